// The deflate adaptor of the compression stage (method 264): zlib streams
// (RFC 1950/1951) of PNG-filtered rows, coded and decoded through zlib.
#pragma once

#include "core/data/object.h"

namespace orvo {

// Codes `source` (1 or 3 bands) into `destination`, without interlacing,
// with the destination's "compressionLevel" (1 to 9) and "filter" (0: no
// filtering, 270: each row's cheapest of the five PNG filters); other
// values are refused with 12.  Sets the destination's "size".
int encodeDeflate(Environment *env, DataObject *source, DataObject *destination);

// Decodes the stream of `source` (its "size" bytes; Adam7 when its PNG
// "interlacedImage" is 1) into `destination`, which must have the source's
// bands and sample type (else 10), or be one band of bytes with
// "pixelInterpretation" 225: bitmap rows, bottom-up, the pixels packed as in
// the file and three or four samples stored as blue, green, red.  A corrupt
// or short stream is 22.
int decodeDeflate(Environment *env, DataObject *source, DataObject *destination);

}  // namespace orvo
