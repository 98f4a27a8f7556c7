// KOL1 bilevel files (format 215): a 27-byte big-endian header and rows
// coded with the KOL1 run code (compression 217).  No external format code:
// reachable through the core's pipelines and detection only.
#pragma once

#include <cstdint>

#include "core/data/object.h"

namespace orvo {

// Reader: 22 for a bad magic or header bytes, 11 for a file object of
// another class, 10 when samples are asked into objects that are not
// boolean.  Writer: 12 for a source not coded with 217, 10 for data that is
// not boolean, 18 for pictures larger than the header can describe.
int readKol1(Environment *env, DataObject *file, DataObject *destination, int32_t mode, int32_t format);
int writeKol1(Environment *env, DataObject *source, DataObject *target, int32_t format);

}  // namespace orvo
