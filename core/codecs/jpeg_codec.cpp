// The JPEG codec's entry: the objects checked, the direction chosen, and
// the geometry both directions share.  The encoder is jpeg_encoder.cpp, the
// decoder jpeg_decoder.cpp; quantization and Huffman tables are exchanged
// with the file format as attributes of the coded object.
#include "core/codecs/jpeg.h"

#include <algorithm>

#include "core/codecs/jpeg_geometry.h"
#include "core/data/codes.h"

namespace orvo {
namespace jpeg {
namespace {

// The three samplingFactor values accepted for colour images: 238 keeps the 8 by 8 unit, 239
// widens the unit to 16 columns, and 240 makes it 16 by 16.
constexpr int32_t kSampling444 = 238;
constexpr int32_t kSampling422 = 239;
constexpr int32_t kSampling420 = 240;

}  // namespace

// Checks run in a fixed order, and the first failure sets the error on env. The order is the coded
// fileFormat, then the data types and 8-bit precision, then the sizes of 1 to 65535, then a single
// z and t plane, then the sampling factor. The fields of g are filled as the checks pass.
int geometryOf(Environment *env, DataObject *image, DataObject *coded, Geometry *g) {
    if (coded->get32(Attr::fileFormat) != code::kFormatJPEG) return fail(env, kNonPermissibleOption);
    if (image->get32(Attr::dataType) != code::kNonnegativeInteger ||
        coded->get32(Attr::dataType) != code::kNonnegativeInteger || image->get32(Attr::dataPrecision) != 8) {
        return fail(env, kMismatchDataType);
    }
    g->width = image->get(Attr::xDimension);
    g->height = image->get(Attr::yDimension);
    const int64_t bands = image->get(Attr::bDimension);
    if (g->width < 1 || g->height < 1 || g->width > 65535 || g->height > 65535 || bands < 1) {
        return fail(env, kOutOfRange);
    }
    if (image->get(Attr::zDimension) > 1 || image->get(Attr::tDimension) > 1) return fail(env, kNonPermissibleOption);
    // Colour needs at least three bands on both objects. Otherwise the image is coded as grey and
    // samplingFactor is never read.
    g->colour = coded->get(Attr::bDimension) >= 3 && bands >= 3;
    if (g->colour) {
        switch (coded->get32(Attr::samplingFactor)) {
        case kSampling444: break;
        case kSampling422: g->mcuWidth = 16; break;
        case kSampling420: g->mcuWidth = g->mcuHeight = 16; break;
        default: return fail(env, kNonPermissibleOption);
        }
    }
    // Both counts round up. For example, a width of 100 with 16-column units gives (100 + 15) / 16
    // = 7 units across and a paddedWidth of 112.
    g->mcusAcross = (g->width + g->mcuWidth - 1) / g->mcuWidth;
    g->mcuRows = (g->height + g->mcuHeight - 1) / g->mcuHeight;
    g->paddedWidth = g->mcusAcross * g->mcuWidth;
    const intptr_t interval = formatWord(coded, "restartInterval");
    // An interval outside 1 to 65535 becomes 0.
    g->restartInterval = interval > 0 && interval <= 65535 ? static_cast<uint32_t>(interval) : 0;
    return kOk;
}

// Gives the number of unit rows per chunk, so that a chunk holds at least 2^17 pixels, clamped to
// 1..mcuRows. For example, a paddedWidth of 112 with 16-row units gives 1792 pixels per row, and
// (131072 + 1791) / 1792 = 74 rows.
int chunkRowsFor(const Geometry &g) {
    const int64_t perRow = g.paddedWidth * g.mcuHeight;
    return static_cast<int>(std::clamp<int64_t>(((int64_t{1} << 17) + perRow - 1) / perRow, 1, g.mcuRows));
}

bool inMemory(const DataAccess *a) {
    return a->repository == code::kApplicationAddressSpace || a->repository == code::kWorkSpace;
}

}  // namespace jpeg

// Both objects are checked before the direction, so an unknown direction reports kOutOfRange only
// once they pass.
int jpegCodec(Environment *env, DataObject *source, DataObject *destination, int32_t direction) {
    if (int code = checkObject(env, source)) return code;
    if (int code = checkObject(env, destination)) return code;
    if (direction == kJpegEncode) return jpeg::encodeScan(env, source, destination);
    if (direction == kJpegDecode) return jpeg::decodeScan(env, source, destination);
    return fail(env, kOutOfRange);
}

int encodeJpeg(Environment *env, DataObject *source, DataObject *destination) {
    return jpegCodec(env, source, destination, kJpegEncode);
}

int decodeJpeg(Environment *env, DataObject *source, DataObject *destination) {
    return jpegCodec(env, source, destination, kJpegDecode);
}

}  // namespace orvo
