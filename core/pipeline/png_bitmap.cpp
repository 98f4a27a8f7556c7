// PNG files straight into packed bitmaps: the file's rows are inflated and
// unfiltered directly into the rows of the bitmap block (bottom-up, blue
// green red, alpha dropped), with no image planes in between.
#include <algorithm>

#include "core/codecs/compression.h"
#include "core/data/codes.h"
#include "core/data/packed_bitmap.h"
#include "core/pipeline/dispatch.h"
#include "core/pipeline/packed_bitmaps.h"
#include "core/formats/png.h"

namespace orvo {

int readPngBitmap(Environment *env, const uint8_t *data, uint64_t size, int32_t repository, HGLOBAL *out) {
    *out = nullptr;
    const CmiAttribute source[] = {{"applicationAddressSpace", reinterpret_cast<intptr_t>(data)},
                                   {"size", static_cast<intptr_t>(size)}};
    // What the bitmap will be: the file's attributes, palette and kind.
    const CmiAttribute lutList[] = {{"bDimension", 3}};
    DataObject *lut = createObject(env, nullptr, ObjectClass::LookupTable, nullptr, lutList);
    if (lut == nullptr) return lastError(env);
    const CmiAttribute shapeList[] = {{"repository", code::kWorkSpace}, {"lut", reinterpret_cast<intptr_t>(lut)}};
    DataObject *shape = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, shapeList);
    if (shape == nullptr) return lastError(env);
    if (int code = parseImage(env, nullptr, shape, code::kFormatPNG, code::kParseHeaderOnly, source)) return code;
    if (int code = preparePngForBitmap(env, shape)) return code;
    uint64_t bytes;
    uint32_t depth;
    if (!dibBlockSize(shape, &bytes, &depth)) return fail(env, kNonPermissibleOption);
    const uint64_t stride = packedRowStride(depth, static_cast<uint64_t>(shape->get(Attr::xDimension)));
    const uint64_t pixels = stride * static_cast<uint64_t>(shape->get(Attr::yDimension));
    // Nothing the size of the image is allocated before the coded data is
    // found large enough to make it.
    const uint64_t declared = static_cast<uint64_t>(std::max<intptr_t>(shape->get(Attr::size), 0));
    if (!plausibleExpansion(code::kDeflate, declared, pixels)) return fail(env, kSemanticError);

    const CmiAttribute codedList[] = {{"repository", repository == code::kFile ? code::kFile : code::kWorkSpace},
                                      {"lut", 0}};
    DataObject *coded = createObject(env, nullptr, ObjectClass::GenericImage, shape, codedList);
    if (coded == nullptr) return lastError(env);
    if (int code = parseImage(env, nullptr, coded, code::kFormatPNG, code::kParseAll, source)) return code;

    if (int code = setAttribute(env, shape, "compression", code::kNoCompression)) return code;
    return decodeIntoBitmap(env, shape, coded, out);
}

}  // namespace orvo
