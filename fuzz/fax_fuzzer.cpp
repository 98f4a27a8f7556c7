// Drives the fax decoders (modified Huffman, T.4 one- and two-dimensional,
// T.6) with arbitrary coded bytes, and the encoders with what came out.  The
// first five bytes choose the coding and options (bits 0-1: coding; bit 2:
// TIFF strips; bit 3: fill order 2; bit 4: bottom-up rows; bit 5: two
// planes), the width (bytes 1 and 2), the height (byte 3) and the rows of a
// strip (byte 4); the rest is the coded stream, cut into equal strips.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/codecs/compression.h"
#include "core/data/access.h"
#include "core/data/codes.h"

using namespace orvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5 || size > (1u << 20)) return 0;
    static constexpr int32_t kMethods[] = {code::kFaxModifiedHuffman, code::kFaxT4OneD, code::kFaxT4TwoD,
                                           code::kFaxT6};
    const int32_t method = kMethods[data[0] & 3];
    const bool tiff = (data[0] & 4) != 0 || method == code::kFaxModifiedHuffman;
    const int32_t width = 1 + (data[1] | data[2] << 8) % 4000, height = 1 + data[3] % 80;
    const int32_t bands = (data[0] & 32) ? 2 : 1;
    const int32_t rowsPerStrip = 1 + data[4] % height;
    const uint8_t *stream = data + 5;
    const size_t length = size - 5;

    Environment *env = openEnvironment();
    if (env == nullptr) return 0;
    const CmiAttribute imageList[] = {
        {"xDimension", width},       {"yDimension", height},
        {"bDimension", bands},       {"dataType", code::kBoolean},
        {"dataPrecision", 1},        {"repository", code::kWorkSpace},
        {"pixelInterpretation", (data[0] & 16) ? code::kDibRowOrder : code::kMinIsWhite}};
    DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, imageList);
    const CmiAttribute codedList[] = {
        {"compression", method},
        {"fileFormat", tiff ? code::kFormatTIFF : 0},
        {"k", 2},
        {"bitOrder", (data[0] & 8) ? code::kLeastSignificantFirst : code::kMostSignificantFirst},
        {"size", static_cast<intptr_t>(length)},
        {"repository", code::kApplicationAddressSpace},
        {"applicationAddressSpace", reinterpret_cast<intptr_t>(length ? stream : data)},
        {"inited", 1}};
    DataObject *coded = image != nullptr ? createObject(env, nullptr, ObjectClass::GenericImage, image, codedList)
                                         : nullptr;
    bool ready = coded != nullptr;
    std::vector<uint32_t> counts;
    if (ready && tiff) {
        // Equal strips over the data; the last takes the rest.
        const uint32_t strips = static_cast<uint32_t>((height * bands + rowsPerStrip - 1) / rowsPerStrip);
        counts.assign(strips, static_cast<uint32_t>(length / strips));
        counts.back() += static_cast<uint32_t>(length % strips);
        ready = setAttribute(env, coded, "stripsPerImage", strips) == kOk &&
                setAttribute(env, coded, "rowsPerStrip", rowsPerStrip) == kOk &&
                setAttribute(env, coded, "stripByteCounts", reinterpret_cast<intptr_t>(counts.data())) == kOk;
    }
    if (ready && decompressImage(env, coded, image) == kOk) {
        uint64_t bytes = 0;
        if (dataSize(env, image, &bytes)) {
            volatile uint8_t sum = 0;
            const auto *samples = reinterpret_cast<const uint8_t *>(image->get(Attr::workSpace));
            for (uint64_t i = 0; samples != nullptr && i < bytes; ++i) sum = static_cast<uint8_t>(sum + samples[i]);
        }
        // Code what came out again, with fill bits.
        const CmiAttribute againList[] = {{"compression", method}, {"repository", code::kFile}, {"eolState", 1},
                                          {"inited", 0}};
        DataObject *again = createObject(env, nullptr, ObjectClass::GenericImage, image, againList);
        if (again != nullptr) compressImage(env, image, again);
    }
    closeEnvironment(env);
    return 0;
}
