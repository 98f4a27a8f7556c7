// Image arithmetic: a weighted blend of two images and twelve sample-wise
// arithmetic and logical calculations.  The two sources and the destination
// are 8-bit images (else 10); destination sample (x, y) combines source
// samples (x, y) under the environment's match points, over the rectangle
// all three share, band by band (a one-band source serves every band).
#pragma once

#include <cstdint>

#include "core/data/object.h"

namespace orvo {

// out = (p1 w1 + p2 w2 + 128) >> 8 with w1 = trunc(ratio x 256) and w2 =
// trunc((1 - ratio) x 256); the ratio is taken within 0 .. 1, so that every
// result fits a byte.
int blendImages(Environment *env, DataObject *first, DataObject *second, DataObject *destination, double ratio);

// Internal calculation codes.
inline constexpr int32_t kCalcAdd = 7;
inline constexpr int32_t kCalcSubtract = 185;
inline constexpr int32_t kCalcMultiply = 151;
inline constexpr int32_t kCalcDivide = 47;
inline constexpr int32_t kCalcDarker = 146;
inline constexpr int32_t kCalcLighter = 141;
inline constexpr int32_t kCalcDifference = 5;
inline constexpr int32_t kCalcAnd = 126;
inline constexpr int32_t kCalcOr = 130;
inline constexpr int32_t kCalcNand = 127;
inline constexpr int32_t kCalcNor = 128;
inline constexpr int32_t kCalcXor = 131;

// The internal code of a calculate argument 56 .. 67; 0 for anything else.
int32_t calculationCode(int32_t argument);

// Applies calculation `code` (one of the kCalc* codes, else 18).  Saturating
// add, subtract and multiply; divide truncates, and a zero divisor gives 0.
int calculateImages(Environment *env, DataObject *first, DataObject *second, DataObject *destination,
                    int32_t code);

}  // namespace orvo
