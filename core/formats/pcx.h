// ZSoft PCX files (format 246): two-colour (1 bit, one plane), 16-colour
// (1 bit, four planes; read as 4-bit palette images), 256-colour or grey
// (8 bits, one plane) and full colour (8 bits, three planes) images.
// The reader copies the run-length coded rows unchanged into the coded
// object; the PCX run-length codec decodes them.
#pragma once

#include <cstdint>

#include "core/data/object.h"

namespace orvo {

// Format reader and writer of the table.  The reader answers 22 for a header
// that is not a PCX header of the four kinds, 19 for 4 bits a pixel, 11 for
// a destination of another class; the writer 12 for a source that is not
// PCX run-length coded or of another kind, 19 for 4-bit pictures.
int readPcx(Environment *env, DataObject *file, DataObject *destination, int32_t mode, int32_t format);
int writePcx(Environment *env, DataObject *source, DataObject *target, int32_t format);

}  // namespace orvo
