// The deflate stage (method 264): zlib streams (RFC 1950/1951) of
// PNG-filtered rows, Adam7-interlaced or not, coded and decoded through
// zlib (or libdeflate for whole images).  The coded side is an object of
// stream bytes (encodeDeflate, decodeDeflate) or, for the PNG writer that
// frames the stream in chunks, a sink of bytes (ImageDeflater).
#pragma once

#include "core/codecs/png_rows.h"
#include "core/codecs/png_rows_image.h"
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

// The rows of one image coded as a zlib stream: read as packed PNG rows,
// filtered as the format's filter set says, taken pass by pass when it is
// interlaced, deflated at its level and strategy, and handed to a sink in
// pieces of at most png::PngRowWriter::kOutputBuffer bytes.  The image stays
// open for reading from open() until the deflater is destroyed.
class ImageDeflater {
public:
    explicit ImageDeflater(Environment *env) : env_(env), rows_(env) {}

    // Opens `image`, whose rows `format` describes (pngRowFormatOf with the
    // coding options set), for reading.
    int open(DataObject *image, const png::RowFormat &format);

    // Codes every row into `sink`.  A zlib failure is 22, lack of memory -1
    // (both recorded in the environment); the image's and the sink's own
    // failures come back as they were reported.
    int deflate(png::ByteSink *sink);

private:
    Environment *env_;
    ImageRowSource rows_;
    png::RowFormat format_;
};

}  // namespace orvo
