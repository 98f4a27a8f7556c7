// The netpbm formats, after the netpbm format pages (pbm(5), pgm(5),
// ppm(5)): PBM (format 317, "P1" plain, "P4" binary), PGM (318, "P2", "P5")
// and PPM (319, "P3", "P6").  A header of whitespace-separated decimal
// fields with '#' comments up to the end of a line, then one whitespace
// character and the raster (binary forms: packed bits, 1 = black, rows
// padded to a byte; or samples of one byte, two big-endian bytes above a
// maxval of 255), or decimal samples (plain forms).
//
// A PBM picture is a bitmap (boolean samples, 1 = black) whose palette is
// white, black; a PGM picture one band of 8-bit samples under the 256 grey
// levels; a PPM picture three bands of 8-bit samples.  Samples of a maxval
// other than 255 are scaled to 0..255 as they are read (65535 by taking the
// high byte, any other m as (v 255 + m / 2) / m); a sample above the
// maxval is an error.  Only the first image of a multi-image stream is
// read.  The writer frames binary forms only: P4 from a one-band boolean
// picture, P5 from one band of 8-bit samples, P6 from three.
//
// Every size comes from the file and is checked against the bytes really
// present before anything the size of the picture exists.
#pragma once

#include <cstdint>
#include <vector>

#include "core/data/codes.h"
#include "core/data/object.h"

namespace orvo {

// The largest width or height a netpbm header may give.
inline constexpr uint64_t kPnmLargestSide = uint64_t{1} << 20;

// What a netpbm header says.
struct PnmHeader {
    int32_t format = 0;  // 317, 318 or 319
    bool plain = false;
    uint64_t width = 0, height = 0, maxval = 1;
    uint64_t rasterAt = 0;  // where the raster begins
    int channels() const { return format == code::kFormatPPM ? 3 : 1; }
    // Bytes of one row as nextRow gives it: packed bits, grey bytes, or
    // red-green-blue triples.
    uint64_t rowBytes() const { return format == code::kFormatPBM ? (width + 7) / 8 : width * channels(); }
};

// The netpbm format `bytes` begin with ("P1" to "P6" and a whitespace
// character), or 0.
int32_t pnmFormatOf(const uint8_t *bytes, uint64_t size);

// Reads the header of the netpbm file `bytes` (`size` bytes): 0; 22 when it
// is malformed (a magic, width, height or maxval that is not one, no
// whitespace before a binary raster); 18 for a width or height above
// kPnmLargestSide; 8 when the file is too short for the raster.  With a
// `fileSize` beyond `size`, `bytes` are the first bytes of a file that long:
// the header is read from them, the raster measured against the file.
int parsePnmHeader(const uint8_t *bytes, uint64_t size, PnmHeader *header, uint64_t fileSize = 0);

// The rows of a raster in order from the top, each in the form rowBytes
// gives (the padding bits of a PBM row cleared).  The header must be
// parsePnmHeader's for the same bytes.
class PnmRows {
public:
    PnmRows(const uint8_t *bytes, uint64_t size, const PnmHeader &header);
    // The next row into `row` (header.rowBytes() bytes): 0, or 22 for a
    // plain sample that is not a number up to the maxval (0 or 1 for PBM)
    // or a sample above the maxval, 8 for a raster that ends early.
    int next(uint8_t *row);

private:
    const uint8_t *bytes_;
    uint64_t size_, at_;
    PnmHeader h_;
    std::vector<uint8_t> scale_;  // maxval levels to 0..255; empty at 255
};

// Reader and writer of the format table (see registry.h).  The reader
// fills generic, monochrome or colour images as the header says (11 for
// another class of destination); the writer takes uncompressed pictures
// that fit the format as they stand (10 otherwise).
int readPnm(Environment *env, DataObject *file, DataObject *destination, int32_t mode, int32_t format);
int writePnm(Environment *env, DataObject *source, DataObject *target, int32_t format);

}  // namespace orvo
