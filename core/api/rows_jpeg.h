// JPEG files as bands of rows, for the row readers and writers of
// rows_exports.cpp: a reader decodes the scan of a mapped file an MCU row at
// a time and hands out its rows; a writer gathers rows into bands of whole
// MCU rows, codes each band as it fills and hands back the coded bytes.
// Both keep their own environment and objects for their whole life.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/pipeline/write_pages.h"
#include "orvo/orvorows.h"

namespace orvo {

struct JpegRowSource;
struct JpegRowSink;
struct JpegRowsDeleter {
    void operator()(JpegRowSource *source) const;
    void operator()(JpegRowSink *sink) const;
};

// Whether `head` (`size` bytes, the file's start) starts a JPEG file.
bool startsJpeg(const uint8_t *head, uint64_t size);

// Opens the JPEG file `fileName` at 1 / `scale` of its size and describes
// its rows (24-bit, or 8-bit under the grey ramp, top row first).  The
// statuses of reading it whole, given before the scan is decoded.
int openJpegRows(const char *fileName, int32_t scale, CmiRowsInfo *info,
                 std::unique_ptr<JpegRowSource, JpegRowsDeleter> *out);

// Reads the next `count` rows into `rows` (`stride` bytes apart); *got is
// the number read, 0 at the end.  0, or the status of decoding whole.
int readJpegRows(JpegRowSource &source, uint8_t *rows, int32_t count, int64_t stride, int32_t *got);

// Starts coding the rows `info` describes (24-bit, or 8-bit under the grey
// ramp) with the quality and sampling of `o`: -100 for other rows.
int createJpegRows(const CmiRowsInfo &info, const WriteOptions &o, std::vector<uint8_t> *header,
                   std::unique_ptr<JpegRowSink, JpegRowsDeleter> *out);

// Takes the next `count` rows (`stride` bytes apart) from the top; coded
// bytes gather in jpegRowBytes.  The last call completes the scan.
void writeJpegRows(JpegRowSink &sink, const uint8_t *rows, int32_t count, int64_t stride);

// The coded bytes not yet taken (the caller clears them); after the
// picture's last row, they end with the end-of-image marker.
std::vector<uint8_t> &jpegRowBytes(JpegRowSink &sink);

}  // namespace orvo
