// The command's checks of netpbm files (PBM, PGM, PPM), which the library
// reads and writes: the header, and the raster of plain or scaled files,
// are read here first so that what is wrong with a file is told in words
// (the library answers with a status).  The picture read is the library's:
// a PBM becomes a 1-bit bitmap whose palette is white then black, a PGM an
// 8-bit bitmap with a grey ramp palette, a PPM a 24-bit bitmap.  Binary
// (P4, P5, P6) and plain (P1, P2, P3) forms are read; samples of a maxval
// other than 255 are scaled to 0..255 (65535 by taking the high byte).  Only
// the first image of a multi-image stream is read.
//
// Every size comes from the file and is checked against the bytes really
// present, and against the pixel limit, before anything is allocated.  No
// state; safe on several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvo::cli {

enum class PnmKind : int { None = 0, Bitmap, Grey, Colour, Any };

// The kind of netpbm file `bytes` begin with ("P1".."P6"), or None.
PnmKind pnmKindOf(std::span<const uint8_t> bytes);

// A netpbm file's header, as far as the picture's layout needs it.
struct PnmHeader {
    PnmKind kind = PnmKind::None;
    bool plain = false;
    uint64_t width = 0, height = 0, maxval = 1;
    size_t rasterAt = 0;      // where the raster begins
    uint64_t packedSize = 0;  // bytes of the packed bitmap it becomes
};

// Reads the header of the netpbm image in `bytes` and checks that the
// raster can be there (`maxPixels`, 0 for no limit, refuses larger
// pictures).  On failure returns false with `why` saying what is wrong.
// With a `fileSize` beyond the bytes, they are the first bytes of a file
// that long, against which the raster is measured.
bool readPnmHeader(std::span<const uint8_t> bytes, uint64_t maxPixels, PnmHeader &header, std::string &why,
                   uint64_t fileSize = 0, bool bitmapBound = true);

// Reads the raster of `bytes`, whose header is `header`, into `packed`
// (header.packedSize bytes, of any content): a packed bitmap, 40-byte
// information header, palette, bottom-up rows padded to 4 bytes.  On
// failure returns false with `why`; `packed` then holds nothing of use.
bool readPnmRaster(std::span<const uint8_t> bytes, const PnmHeader &header, std::span<uint8_t> packed,
                   std::string &why);

// The pieces of readPnmRaster, for a picture made a few rows at a time:
// the bytes of a row and the offset of the first (the size of the
// information header and palette), the header and palette written to
// `prelude`, and rows `first` to `first + count - 1` read from `at` in
// `bytes` (moved on past them; rows in order from the first) into `rows`,
// `count` rows bottom-up, the last first.
uint64_t pnmStride(const PnmHeader &header);
size_t pnmPixelOffset(const PnmHeader &header);
void startPnmBitmap(const PnmHeader &header, uint8_t *prelude);
bool readPnmRows(std::span<const uint8_t> bytes, const PnmHeader &header, size_t &at, uint64_t first,
                 uint64_t count, uint8_t *rows, std::string &why);

// Both of the above, into a vector.
bool readPnm(std::span<const uint8_t> bytes, uint64_t maxPixels, std::vector<uint8_t> &packed, std::string &why);

}  // namespace orvo::cli
