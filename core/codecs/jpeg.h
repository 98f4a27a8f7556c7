// Baseline sequential JPEG (ITU-T T.81: 8-bit samples, Huffman coding, one
// interleaved scan) for grey and RGB images: the entropy-coded data of the
// scan with its restart markers.  The tables travel as JPEG attributes of
// the coded object; the file format around the scan is core/formats/jpeg.
//
// Every call builds its own tables: conversions may run at the same time.
#pragma once

#include "core/data/object.h"

namespace orvo {

// Direction codes of jpegCodec.
inline constexpr int32_t kJpegEncode = 88;
inline constexpr int32_t kJpegDecode = 109;

// Encodes the uncompressed `source` into `destination` (direction 88) or
// decodes `source` into `destination` (109).  The coded object must have
// "fileFormat" 235 (else 12); colour needs "samplingFactor" 238, 239 or 240
// (else 12); samples are 8-bit (else 10).  Decoding: 22 for missing or
// broken tables and corrupt data, 8 when the data ends before the picture.
int jpegCodec(Environment *env, DataObject *source, DataObject *destination, int32_t direction);

int encodeJpeg(Environment *env, DataObject *source, DataObject *destination);
int decodeJpeg(Environment *env, DataObject *source, DataObject *destination);

}  // namespace orvo
