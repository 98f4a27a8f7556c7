// JFIF files straight into packed bitmaps: the codec decodes MCU rows and
// writes each finished row into the bitmap block (bottom-up, blue green red
// for colour, grey bytes indexing the grey palette), with no image planes in
// between.  The checks and their order are those of reading through an
// image object (header, plausible size, scan, decoding), so every file gets
// the status it gets there; only a picture whose bitmap cannot exist (over
// 4 GiB) is refused before its scan is decoded.
#include <algorithm>

#include "core/codecs/compression.h"
#include "core/env/codes.h"
#include "core/env/dispatch.h"
#include "core/formats/bmp.h"
#include "core/formats/jpeg.h"

namespace orvo {

int readJpegBitmap(Environment *env, const uint8_t *data, uint64_t size, int32_t repository, HGLOBAL *out) {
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

    uint64_t bytes;
    uint32_t depth;
    if (!dibBlockSize(shape, &bytes, &depth)) return fail(env, kNonPermissibleOption);
    const uint64_t stride = bmpRowLength(depth, static_cast<uint64_t>(shape->get(Attr::xDimension)));
    const uint64_t pixels = stride * static_cast<uint64_t>(shape->get(Attr::yDimension));
    HGLOBAL handle = GlobalAlloc(GHND, static_cast<SIZE_T>(bytes));
    if (handle == nullptr) return fail(env, kSystemError);
    auto *block = static_cast<uint8_t *>(GlobalLock(handle));
    int code = block == nullptr ? fail(env, kSystemError) : kOk;
    const uint64_t headerBytes = bytes - pixels;
    if (code == kOk) {
        // The pixel area as rows of bytes, filled bottom-up by the decoder.
        const CmiAttribute pixelList[] = {
            {"repository", code::kApplicationAddressSpace},
            {"applicationAddressSpace", reinterpret_cast<intptr_t>(block + headerBytes)},
            {"size", static_cast<intptr_t>(pixels)},
            {"xDimension", static_cast<intptr_t>(stride)},
            {"yDimension", shape->get(Attr::yDimension)},
            {"bDimension", 1},
            {"dataType", code::kNonnegativeInteger},
            {"dataPrecision", 8},
            {"pixelInterpretation", code::kDibRowOrder},
        };
        DataObject *rows = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, pixelList);
        code = rows == nullptr ? lastError(env) : decompressImage(env, coded, rows);
    }
    if (code == kOk) {
        const CmiAttribute where[] = {{"applicationAddressSpace", reinterpret_cast<intptr_t>(block)},
                                      {"size", static_cast<intptr_t>(headerBytes)}};
        code = generateImage(env, shape, nullptr, code::kFormatDIBHeader, where);
    }
    if (block != nullptr) GlobalUnlock(handle);
    if (code != kOk) {
        GlobalFree(handle);
        return code;
    }
    *out = handle;
    return kOk;
}

}  // namespace orvo
