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

// Reads the netpbm image in `bytes` into `packed` (a packed bitmap: 40-byte
// information header, palette, bottom-up rows padded to 4 bytes).
// `maxPixels` (0: no limit) refuses larger pictures before allocating.  On
// failure returns false with `why` saying what is wrong with the file.
bool readPnm(std::span<const uint8_t> bytes, uint64_t maxPixels, std::vector<uint8_t> &packed, std::string &why);

// Writes the packed bitmap `packed` (1, 4, 8, 24 or 32 bits per pixel, as
// the library returns them) as a binary netpbm file of `kind` into `out`:
// Bitmap (black where the luminance is below 128), Grey (the luminance),
// Colour, or Any (PBM for a black-and-white bitmap, PGM for grey levels, PPM
// otherwise).  False with `why` for a bitmap it cannot take.
bool writePnm(std::span<const uint8_t> packed, PnmKind kind, std::vector<uint8_t> &out, std::string &why);

}  // namespace orvo::cli
