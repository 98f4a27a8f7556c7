// The pixel kernels of the image view: nearest-neighbour scaling at the
// source depth (with the pixel correction of bilevel pictures), bilinear
// scaling, expansion to 24 bits and the ordered dither onto the fixed
// 125-colour palette of 8-bit screens.
//
// Every kernel works on whole rows of planes given top-down (a bottom-up
// DIB is passed with `top` at its last row and a negative step).  The
// source column of every destination column is computed once per call, the
// source row once per destination row; the loops inside call nothing.
// Callers check the rectangles: the source rectangle lies inside the source
// plane, the destination is not empty.  No kernel allocates beyond its
// column tables, and none throws (allocation failure gives false).
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvo::view {

struct BgrxColour {
    uint8_t blue = 0, green = 0, red = 0, reserved = 0;
};

// One picture's rows.  `colours` holds the colour table of 1-, 4- and 8-bit
// planes (`colourCount` entries; indices beyond it read as black).
struct Plane {
    uint8_t *top = nullptr;  // row 0, the top row
    ptrdiff_t step = 0;      // bytes from a row to the one below it
    int32_t width = 0;
    int32_t height = 0;
    int bitCount = 0;        // 1, 4, 8 or 24
    const BgrxColour *colours = nullptr;
    int32_t colourCount = 0;

    uint8_t *row(int32_t y) const { return top + static_cast<ptrdiff_t>(y) * step; }
};

struct SourceRect {
    int32_t left = 0, top = 0, width = 0, height = 0;
};

// Pixel correction of 1-bit pictures under nearest-neighbour scaling
// (MorphologyConstants).
enum Morphology : int16_t { kMorphologyNone = 1, kMorphologyOn = 2, kMorphologyOff = 3 };

// Nearest neighbour at the source depth: the destination (same bit count)
// samples rect's pixel under each destination pixel.  For 1-bit sources
// kMorphologyOn and kMorphologyOff decide each bit from the block of
// source bits it covers (steps in 12-bit fixed point): set when
// count·4/total > 0 (on) or >= 3 (off).
bool scaleNearest(const Plane &source, const SourceRect &rect, const Plane &destination, int16_t morphology);

// Bilinear with 8-bit weights (0-256) from the four neighbours.  1-bit
// sources give an 8-bit destination whose value is the weight of the set
// bits (Σ products / 256, at most 255); the caller gives it a colour table
// running from colour 0 to colour 1.  4-, 8- and 24-bit sources give a
// 24-bit destination.
bool scaleBilinear(const Plane &source, const SourceRect &rect, const Plane &destination);

// Copies a 1-, 4-, 8- or 24-bit plane into a 24-bit plane of the same size.
void expandTo24(const Plane &source, const Plane &destination);

// The fixed display palette of 8-bit screens: entry 25·b + 5·g + r holds
// the levels 0, 64, 128, 192, 255 of blue, green and red.
inline constexpr int32_t kDitherPaletteSize = 125;
void ditherPalette(BgrxColour (&palette)[kDitherPaletteSize]);

// Reduces a 24-bit plane onto that palette (8-bit destination of the same
// size) with the 4 x 4 ordered dither: each component of pixel (x, y), y
// from the top, gains M[(y mod 4)·4 + x mod 4] and its level index is the
// sum div 64.
void ditherTo125(const Plane &source, const Plane &destination);

}  // namespace orvo::view
