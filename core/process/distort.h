// Distortions built from the polynomial warp: pinch (towards or away from
// the centre, quadrant by quadrant) and spherize (a sphere inside the
// inscribed ellipse, or a cylinder along one axis).  Sources and
// destinations are boolean or 8-bit images of equal size; the environment's
// "interpolation" (191 or 192) samples the source.
#pragma once

#include <cstdint>

#include "core/data/object.h"

namespace orvo {

// Coefficient rows of the warp (16 terms each, in the order 1, x, y, x², xy,
// y², x³, x²y, xy², y³, x³y, x²y², xy³, x²y³, x³y², x³y³) for a width x
// height image.  Pinch quadrants: 0 top-left, 1 top-right, 2 bottom-left,
// 3 bottom-right; `amount` -100 .. 100.
void pinchRows(int32_t amount, int64_t width, int64_t height, int quadrant, double xRow[16], double yRow[16]);
// Directions 0 (both axes), 48 (horizontal) and 49 (vertical).
void spherizeRows(int32_t direction, int32_t amount, int64_t width, int64_t height, double xRow[16],
                  double yRow[16]);

// Shape code of `ellipseMask`.
inline constexpr int32_t kEllipse = 210;

// Sets to 255 every sample (x, y) of the 8-bit `mask` with 4 (x - cx)² / w²
// + 4 (y - cy)² / h² <= 1, leaving the others; shapes other than kEllipse
// leave the mask as it is.
int ellipseMask(Environment *env, DataObject *mask, int32_t shape, const int64_t centre[2], const int64_t size[2]);

int pinchImage(Environment *env, DataObject *source, DataObject *destination, int32_t amount);
int spherizeImage(Environment *env, DataObject *source, DataObject *destination, int32_t direction,
                  int32_t amount);

}  // namespace orvo
