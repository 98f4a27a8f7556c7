// The netpbm formats (PBM, PGM, PPM) as the command reads and writes them,
// around the library's packed bitmaps: a PBM becomes a 1-bit bitmap whose
// palette is white then black (so its bits are copied as they stand), a PGM
// an 8-bit bitmap with a grey ramp palette, a PPM a 24-bit bitmap.  Binary
// (P4, P5, P6) and plain (P1, P2, P3) forms are read; samples of a maxval
// other than 255 are scaled to 0..255 (65535 by taking the high byte).  Only
// the first image of a multi-image stream is read.  Binary forms are
// written.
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
bool readPnmHeader(std::span<const uint8_t> bytes, uint64_t maxPixels, PnmHeader &header, std::string &why);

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

// Where a netpbm file is written: pieces in order, false to stop.
class PnmSink {
  public:
    virtual bool put(std::span<const uint8_t> bytes) = 0;

  protected:
    ~PnmSink() = default;
};

// Writes the packed bitmap `packed` (1, 4, 8, 24 or 32 bits per pixel, as
// the library returns them) as a binary netpbm file of `kind` into `out`:
// Bitmap (black where the luminance is below 128), Grey (the luminance),
// Colour, or Any (PBM for a black-and-white bitmap, PGM for grey levels, PPM
// otherwise).  False with `why` for a bitmap it cannot take.
bool writePnm(std::span<const uint8_t> packed, PnmKind kind, std::vector<uint8_t> &out, std::string &why);

// The same written to `out` a few rows at a time.  A bitmap it cannot take
// is refused, with `why`, before anything goes to `out`; false with `why`
// empty when `out` refused a piece.
bool writePnm(std::span<const uint8_t> packed, PnmKind kind, PnmSink &out, std::string &why);

}  // namespace orvo::cli
