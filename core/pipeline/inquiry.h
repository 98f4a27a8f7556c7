// The header values the inquiries answer, in the interface's codes.
#pragma once

#include <cstdint>

#include "core/data/object.h"
#include "core/pipeline/read.h"

namespace orvo {

// Fills the value list the caller gave ("compression", "xDimension",
// "yDimension", "colorMode", ... each value the address of a word per image)
// from the headers of `source` (internal `format`): `imageCount` pages of a
// TIFF from page `first` on, the one image of other formats.  -100 when a
// value cannot be expressed in the interface's codes.
int inquireImageValues(Environment *env, const ImageSource &source, int32_t format, int32_t imageCount,
                       int32_t first, CmiAttribute *values, int32_t valueCount);

}  // namespace orvo
