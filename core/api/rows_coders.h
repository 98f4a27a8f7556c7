// Formats coded a band of rows at a time, for the row readers and writers
// of rows_exports.cpp.  A JPEG reader decodes the scan of a mapped file an
// MCU row at a time and hands out its rows.  A writer (RowCoder) takes rows
// from the top in order and codes them as they come, handing back the
// file's bytes as they are made: JPEG gathers them into bands of whole MCU
// rows, PNG filters and deflates them row by row, TIFF stores them in one
// strip behind the directory.  Each writes the bytes of
// writing the same picture whole with the same options.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/pipeline/write_pages.h"
#include "orvo/orvorows.h"

namespace orvo {

struct JpegRowSource;
struct JpegRowsDeleter {
    void operator()(JpegRowSource *source) const;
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

struct TiffRowSource;
struct TiffRowsDeleter {
    void operator()(TiffRowSource *source) const;
};

// Whether `head` (`size` bytes, the file's start) starts a TIFF file.
bool startsTiff(const uint8_t *head, uint64_t size);

// Opens the first page of the TIFF file `fileName` and describes its rows
// (top row first) as a whole read's packed bitmap holds them: uncompressed
// or PackBits pages of 1-bit, 8-bit or 8-bit RGB pixels; -100 for others.
// The statuses of reading it whole, given before any row is read.
int openTiffRows(const char *fileName, CmiRowsInfo *info, std::unique_ptr<TiffRowSource, TiffRowsDeleter> *out);

// Reads the next `count` rows as readJpegRows does.
int readTiffRows(TiffRowSource &source, uint8_t *rows, int32_t count, int64_t stride, int32_t *got);

struct PngRowSource;
struct PngRowsDeleter {
    void operator()(PngRowSource *source) const;
};

// Whether `head` (`size` bytes, the file's start) starts a PNG file.
bool startsPng(const uint8_t *head, uint64_t size);

// Opens the PNG file `fileName` and describes its rows (top row first) as a
// whole read's packed bitmap holds them; -100 for interlaced files and
// files of 2- or 4-bit samples.  The
// statuses of reading it whole that come before its image data is read.
int openPngRows(const char *fileName, CmiRowsInfo *info, std::unique_ptr<PngRowSource, PngRowsDeleter> *out);

// Reads the next `count` rows as readJpegRows does.
int readPngRows(PngRowSource &source, uint8_t *rows, int32_t count, int64_t stride, int32_t *got);

// Codes a picture's rows, from the top in order, into a file's bytes.
class RowCoder {
public:
    virtual ~RowCoder() = default;
    // Takes the next `count` rows, `stride` bytes apart; the call that
    // takes the last row completes the file.  0, or the status.
    virtual int write(const uint8_t *rows, int32_t count, int64_t stride) = 0;
    // The file's bytes made so far and not yet taken (the caller clears
    // them): from the header on.
    virtual std::vector<uint8_t> &bytes() = 0;
    // Bytes to write over the file's start once the last row is taken
    // (empty: none).
    virtual std::vector<uint8_t> &finalHead() { return none_; }

private:
    std::vector<uint8_t> none_;
};

// A JPEG coder of the rows `info` describes (24-bit, or 8-bit under the
// grey ramp) with the quality and sampling of `o`: -100 for other rows.
int createJpegRows(const CmiRowsInfo &info, const WriteOptions &o, std::unique_ptr<RowCoder> *out);

// A PNG coder (not interlaced) of the rows `info` describes: 24-bit rows
// as RGB, 1- and 8-bit rows as palette pictures under their colour table
// (-100 without one).
int createPngRows(const CmiRowsInfo &info, std::unique_ptr<RowCoder> *out);

// A TIFF coder (one strip) of the rows `info` describes, uncompressed or
// with the PackBits or (1-bit rows) fax compression of `o`: 24-bit rows as
// RGB, 1- and 8-bit rows under their colour map, fax rows white on zero;
// -100 for other rows, another compression, or a directory whose rows
// would not be the rows as given.
int createTiffRows(const CmiRowsInfo &info, const WriteOptions &o, std::unique_ptr<RowCoder> *out);

}  // namespace orvo
