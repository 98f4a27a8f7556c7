// Turning decoded PhotoYCC planes into the packed DIBs the access library
// returns: a rectangle of the level, in grey, RGB or palette colours,
// turned upright by quarter turns, bottom-up rows padded to 4 bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "orvo/globalmem.h"
#include "platform/pcd/pcdlib.h"
#include "platform/pcd/ycc.h"

namespace orvo::pcd {

// A palette of at most 256 colours, with the index of the nearest colour
// for every RGB cell of 5 bits per component.
struct Palette {
    std::vector<Rgb> colours;
    bool threeThreeTwo = false;  // the 3-3-2 colours, indexed directly
    std::vector<uint8_t> nearest;  // 32 x 32 x 32, for the other palettes
};

Palette makeThreeThreeTwoPalette();
// From PhotoYCC triplets (Y, C1, C2).
Palette makeYccPalette(const uint8_t *triplets, int colours);

// Bytes of the DIB for a `width` x `height` picture in `format` (with
// `palette` for PCD_FORMAT_PALETTE, null for the 3-3-2 colours).
size_t dibBytes(int width, int height, int format, const Palette *palette);

// Fills a DIB from the rectangle (validated by the caller) of `planes`;
// `quarterTurns` 1 turns a quarter clockwise.  PCD_ERR_MEMORY when the
// global block cannot be had.
int makeDib(const YccPlanes &planes, const PCDrect &rect, int format, const Palette *palette, int quarterTurns,
            HGLOBAL *dib);

// The DIB of a level stored whole (Base/16, Base/4 or Base; `stored` its
// storedLevelBytes, laid out as pcd_format.h describes) halved, made in
// one pass over the stored rows: luminance and chroma halved by rounded
// 2 x 2 means, the chroma interpolated back up and converted, straight
// into the DIB's rows.  The same bytes as readStoredLevelHalved followed
// by makeDib of the whole picture.  PCD_ERR_MEMORY when the global block
// cannot be had.
int makeHalvedDib(const uint8_t *stored, int level, int format, const Palette *palette, HGLOBAL *dib);

}  // namespace orvo::pcd
