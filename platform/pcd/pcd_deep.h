// A level of an image pack decoded to 16-bit samples, keeping the
// highlights PhotoYCC holds above reference white (see YccToRgb16 in
// ycc.h: reference white at kReferenceWhite16, the largest luma code at
// 65535).  This is the path of 16-bit output; the access library's DIBs
// stay 8-bit.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/pcd/pcdlib.h"
#include "platform/pcd/ycc.h"

namespace orvo::pcd {

struct DeepPicture {
    int width = 0;
    int height = 0;
    int channels = 0;               // 1 grey, 3 RGB
    std::vector<uint16_t> samples;  // top-down rows, samples of a pixel adjacent
};

// Cuts `rect` (null: the whole level) to level `level` as the access
// library does: bottom and right cut to the level; PCD_ERR_RESOLUTION when
// nothing is left or top or left are negative.
int cutRectangle(int level, const PCDrect *rect, PCDrect *out);

// The rectangle (already cut) of `planes` in `format` (PCD_FORMAT_GREY or
// PCD_FORMAT_RGB), turned `quarterTurns` quarters clockwise.
void makeDeepPicture(const YccPlanes &planes, const PCDrect &rect, int format, int quarterTurns, DeepPicture *out);

// Opens the image pack at `path` (written as the access library takes
// paths) and decodes `level` (0..6) in `format`, the rectangle `rect` of it
// or all of it, turned upright as the pack's orientation says.  Returns 0
// or a PCD_ERR_* status, as PCDloadImage would.
int decodeDeep(const char *path, int level, const PCDrect *rect, int format, DeepPicture *out);

}  // namespace orvo::pcd
