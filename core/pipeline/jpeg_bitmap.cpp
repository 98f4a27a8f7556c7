// JFIF files straight into packed bitmaps: the codec decodes MCU rows and
// writes each finished row into the bitmap block (bottom-up, blue green red
// for colour, grey bytes indexing the grey palette), with no image planes in
// between.  The checks and their order are those of reading through an
// image object (header, plausible size, scan, decoding), so every file gets
// the status it gets there; only a picture whose bitmap cannot exist (over
// 4 GiB) is refused before its scan is decoded.
//
// The other way, a packed bitmap whose rows the encoder can take as they
// stand (24-bit, or 8-bit under the grey ramp) is coded from its rows, with
// no image planes in between either: the same file as through an image.
#include <algorithm>

#include "core/codecs/compression.h"
#include "core/data/codes.h"
#include "core/data/environment.h"
#include "core/data/packed_bitmap.h"
#include "core/pipeline/dispatch.h"
#include "core/pipeline/packed_bitmaps.h"
#include "core/formats/jpeg.h"
#include "core/formats/pnm.h"

namespace orvo {

int readJpegBitmap(Environment *env, const uint8_t *data, uint64_t size, int32_t repository, HGLOBAL *out,
                   int32_t scaleDenominator) {
    *out = nullptr;
    const CmiAttribute source[] = {{"applicationAddressSpace", reinterpret_cast<intptr_t>(data)},
                                   {"size", static_cast<intptr_t>(size)}};
    // What the bitmap will be: the file's attributes, and no palette object
    // (grey pictures get the grey ramp).
    const CmiAttribute shapeList[] = {{"repository", code::kWorkSpace}, {"lut", 0}};
    DataObject *shape = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, shapeList);
    if (shape == nullptr) return lastError(env);
    if (int code = parseImage(env, nullptr, shape, code::kFormatJPEG, code::kParseHeaderOnly, source)) return code;
    // Nothing the size of the picture is allocated before the coded data is
    // found large enough to make it (the same test as for image planes).
    uint64_t samples = 0;
    if (!dataSize(env, shape, &samples)) return fail(env, kOutOfRange);
    const uint64_t declared = static_cast<uint64_t>(std::max<intptr_t>(shape->get(Attr::size), 0));
    if (!plausibleExpansion(shape->get32(Attr::compression), declared, samples)) return fail(env, kSemanticError);

    // Coded bytes stay in memory unless they outgrow the samples and working
    // data is to be kept in files.
    const bool memory = declared < samples || repository != code::kFile;
    const CmiAttribute codedList[] = {{"repository", memory ? code::kWorkSpace : code::kFile}};
    DataObject *coded = createObject(env, nullptr, ObjectClass::GenericImage, shape, codedList);
    if (coded == nullptr) return lastError(env);
    if (int code = parseImage(env, nullptr, coded, code::kFormatJPEG, code::kParseAll, source)) return code;
    if (int code = setAttribute(env, shape, "compression", code::kNoCompression)) return code;
    if (scaleDenominator > 1) {
        const intptr_t s = scaleDenominator;
        const CmiAttribute reduced[] = {{"xDimension", (shape->get(Attr::xDimension) + s - 1) / s},
                                        {"yDimension", (shape->get(Attr::yDimension) + s - 1) / s}};
        if (int code = setAttributes(env, shape, reduced)) return code;
        if (int code = setAttribute(env, coded, "scaleDenominator", s)) return code;
    }
    return decodeIntoBitmap(env, shape, coded, out);
}

namespace {

// Whether the colour table of an 8-bit bitmap is the 256 grey levels in
// order, which the coder takes as the grey samples themselves.
bool greyRamp(const uint8_t *table, uint64_t entries) {
    if (entries != 256) return false;
    for (uint32_t i = 0; i < 256; ++i) {
        const uint8_t *entry = table + 4 * i;  // blue, green, red, reserved
        if (entry[0] != i || entry[1] != i || entry[2] != i) return false;
    }
    return true;
}

// Codes rows that stand in memory as the encoder takes them: `height`
// rows `stride` bytes apart, of three interleaved 8-bit samples (`colour`)
// or one, in `rowOrder`.  The rows are marked as the image's samples, so
// nothing is copied.
int writeJpegRows(Environment *env, const char *fileName, const WriteOptions &o, intptr_t width, intptr_t height,
                  bool colour, const uint8_t *rows, intptr_t rowsSize, intptr_t stride, int32_t rowOrder) {
    const CmiAttribute shapeList[] = {
        {"repository", code::kWorkSpace},
        {"xDimension", width},
        {"yDimension", height},
        {"bDimension", colour ? 3 : 1},
        {"dataType", code::kNonnegativeInteger},
        {"dataPrecision", 8},
        {"lut", 0},
    };
    DataObject *shape = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, shapeList);
    if (shape == nullptr) return lastError(env);
    const CmiAttribute rowList[] = {
        {"repository", code::kApplicationAddressSpace},
        {"applicationAddressSpace", reinterpret_cast<intptr_t>(rows)},
        {"size", rowsSize},
        {"xDimension", stride},
        {"yDimension", height},
        {"bDimension", 1},
        {"dataType", code::kNonnegativeInteger},
        {"dataPrecision", 8},
        {"pixelInterpretation", rowOrder},
    };
    DataObject *rowObject = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, rowList);
    if (rowObject == nullptr) return lastError(env);
    markInited(rowObject, true);
    const CmiAttribute list[] = {{"quarityFactor", o.quality}, {"samplingFactor", o.samplingFactor}};
    int code = writeImage(env, shape, fileName, code::kFormatJPEG, list, rowObject);
    destroyObject(env, rowObject);
    destroyObject(env, shape);
    return code;
}

}  // namespace

int writeJpegFromNetpbm(Environment *env, const uint8_t *file, uint64_t size, const char *fileName,
                        const WriteOptions &o, bool *written) {
    *written = false;
    PnmHeader h;
    if (parsePnmHeader(file, size, &h) != kOk || h.plain || h.format == code::kFormatPBM || h.maxval != 255 ||
        exceedsPixelLimit(h.width, h.height)) {
        return kOk;  // the general path gives these their statuses
    }
    *written = true;
    const bool colour = h.format == code::kFormatPPM;
    return writeJpegRows(env, fileName, o, static_cast<intptr_t>(h.width), static_cast<intptr_t>(h.height), colour,
                         file + h.rasterAt, static_cast<intptr_t>(h.rowBytes() * h.height),
                         static_cast<intptr_t>(h.rowBytes()), code::kFileRowOrder);
}

int writeJpegFromBitmap(Environment *env, const uint8_t *bitmap, uint64_t size, const char *fileName,
                        const WriteOptions &o, bool *written) {
    *written = false;
    PackedBitmapLayout l;
    if (checkPackedBitmap(bitmap, size, PackedBitmapCheck::asRead, &l) != PackedBitmapStatus::ok) return kOk;
    const bool colour = l.bitCount == 24 && l.colourCount == 0;
    if (!colour && !(l.bitCount == 8 && greyRamp(bitmap + kInfoHeaderSize, l.colourCount))) return kOk;
    if (exceedsPixelLimit(static_cast<uint64_t>(l.width), static_cast<uint64_t>(l.height))) return kOk;
    *written = true;
    return writeJpegRows(env, fileName, o, l.width, l.height, colour, bitmap + l.pixelOffset,
                         static_cast<intptr_t>(l.totalBytes - l.pixelOffset), static_cast<intptr_t>(l.rowStride),
                         code::kDibRowOrder);
}

}  // namespace orvo
