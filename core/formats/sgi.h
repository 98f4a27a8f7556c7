// SGI image files (format 269), written only: uncompressed, one byte a
// sample, three channels.
#pragma once

#include <cstdint>

#include "core/data/object.h"

namespace orvo {

// 10 when the source or target is not 8-bit nonnegative data or the source
// has not exactly three bands; 18 for pictures larger than the header can
// describe.
int writeSgi(Environment *env, DataObject *source, DataObject *target, int32_t format);

}  // namespace orvo
