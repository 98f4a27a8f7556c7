// SIA files: a fixed header and a binary-encoded picture description
// (ISO/IEC 8632-3) whose one raster is plain or fax-coded.  Read only.
#pragma once

#include <cstdint>

#include "core/data/object.h"

namespace orvo {

// Reads the raster of `file` into `destination` (a GenericImage or
// MonochromeImage, else 11) as the format table's readers do: modes 0, 172
// and 171.  Coded rasters come out as the coded bytes with "compression"
// 80, 81 (with "k") or 82 for the compression stage; plain ones as samples.
// 22 for anything the layout does not allow.
int readSia(Environment *env, DataObject *file, DataObject *destination, int32_t mode, int32_t format);

}  // namespace orvo
