// Drives the PNG reader and the deflate decoder from memory.  An input that
// starts with the PNG signature is a file: its attributes are parsed, then
// it is read straight into a packed bitmap and into an image (working
// images in memory or in a temporary file by the parity of its length),
// and the image is written again as PNG.  Any other input is a
// bare stream of method 264: its first four bytes choose the sample kind,
// interlacing and a small image size, the rest is the zlib stream.  Every
// decoded sample is touched.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/codecs/compression.h"
#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/pipeline/dispatch.h"
#include "core/pipeline/packed_bitmaps.h"
#include "core/formats/png.h"
#include "platform/safe_file.h"

using namespace orvo;

namespace {

void touchSamples(Environment *env, DataObject *image) {
    uint64_t bytes = 0;
    if (!dataSize(env, image, &bytes)) return;
    DataAccess *in;
    if (openAccess(env, image, AccessMode::Read, 0, {}, &in) != kOk) return;
    uint8_t buffer[4096];
    volatile uint8_t sum = 0;
    for (uint64_t at = 0; at < bytes; at += sizeof buffer) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, bytes - at));
        if (readBytes(in, at, buffer, n) != kOk) break;
        for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + buffer[i]);
    }
    closeAccess(env, in);
}

void fuzzFile(Environment *env, const uint8_t *data, size_t size) {
    const int32_t repository = (size & 1) ? code::kFile : code::kWorkSpace;
    DataObject *lut = createObject(env, nullptr, ObjectClass::LookupTable, nullptr);
    const CmiAttribute imageList[] = {{"repository", repository}, {"lut", reinterpret_cast<intptr_t>(lut)}};
    DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, imageList);
    if (image == nullptr) return;
    const CmiAttribute source[] = {{"applicationAddressSpace", reinterpret_cast<intptr_t>(data)},
                                   {"size", static_cast<intptr_t>(size)}};
    if (parseImage(env, nullptr, image, code::kFormatPNG, code::kParseHeaderOnly, source) != kOk) return;
    // Large images are the pipeline's size checks' concern, tested apart;
    // here they only slow the search.
    if (int64_t(image->get(Attr::xDimension)) * image->get(Attr::yDimension) > (int64_t(1) << 22)) return;
    HGLOBAL bitmap = nullptr;
    if (readPngBitmap(env, data, size, repository, &bitmap) == kOk) {
        const auto *bytes = static_cast<const volatile uint8_t *>(GlobalLock(bitmap));
        volatile uint8_t sum = 0;
        for (size_t i = 0, n = GlobalSize(bitmap); i < n; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
        GlobalUnlock(bitmap);
        GlobalFree(bitmap);
    }
    if (readImageFromMemory(env, data, size, image, code::kFormatPNG, {}) != kOk) return;
    touchSamples(env, image);
    platform::WorkFile work;
    if (!work.create()) return;
    const CmiAttribute list[] = {{"interlacedImage", static_cast<intptr_t>(size & 2 ? 1 : 0)}};
    writeImage(env, image, work.path(), code::kFormatPNG, list);
}

void fuzzStream(Environment *env, const uint8_t *data, size_t size) {
    if (size < 4) return;
    const int kind = data[0] % 5;  // bits, 4-bit, 8-bit grey, RGB, RGBA
    static constexpr int32_t kPrecision[5] = {1, 4, 8, 8, 8};
    static constexpr int32_t kBands[5] = {1, 1, 1, 3, 4};
    const int32_t width = 1 + data[1] % 67, height = 1 + data[2] % 43;
    const CmiAttribute imageList[] = {
        {"xDimension", width},
        {"yDimension", height},
        {"bDimension", kBands[kind]},
        {"dataType", kind == 0 ? code::kBoolean : code::kNonnegativeInteger},
        {"dataPrecision", kPrecision[kind]},
        {"repository", code::kWorkSpace},
        {"pixelInterpretation", (data[3] & 2) ? code::kDibRowOrder : code::kMinIsWhite},
        {"fileFormat", code::kFormatPNG},
        {"interlacedImage", data[3] & 1},
    };
    DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, imageList);
    const uint8_t *stream = data + 4;
    const size_t length = size - 4;
    const CmiAttribute codedList[] = {{"compression", code::kDeflate},
                                      {"size", static_cast<intptr_t>(length)},
                                      {"repository", code::kApplicationAddressSpace},
                                      {"applicationAddressSpace", reinterpret_cast<intptr_t>(length ? stream : data)},
                                      {"inited", 1}};
    DataObject *coded = image != nullptr ? createObject(env, nullptr, ObjectClass::GenericImage, image, codedList)
                                         : nullptr;
    if (coded == nullptr) return;
    const CmiAttribute plain[] = {{"compression", 0}};
    setAttributes(env, image, plain);
    if (decompressImage(env, coded, image) != kOk) return;
    touchSamples(env, image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (4u << 20)) return 0;
    Environment *env = openEnvironment();
    if (env == nullptr) return 0;
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= 8 && std::memcmp(data, kSignature, 8) == 0) {
        fuzzFile(env, data, size);
    } else {
        fuzzStream(env, data, size);
    }
    closeEnvironment(env);
    return 0;
}
