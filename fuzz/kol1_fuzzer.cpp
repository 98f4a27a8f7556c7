// Drives the KOL1 run code and KOL1 files.  The first two bytes choose a
// small picture size; the rest is used three ways: as a coded stream for the
// decoder (hostile input), as the bits of a picture that must come back
// unchanged through the encoder and the decoder, and, whole, as a KOL1 file
// read from memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/codecs/compression.h"
#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/pipeline/dispatch.h"

using namespace orvo;

namespace {

DataObject *bilevel(Environment *env, int32_t width, int32_t height) {
    const CmiAttribute list[] = {{"xDimension", width}, {"yDimension", height}, {"dataType", code::kBoolean},
                                 {"dataPrecision", 1},  {"bitOrder", code::kMostSignificantFirst},
                                 {"repository", code::kWorkSpace}};
    return createObject(env, nullptr, ObjectClass::GenericImage, nullptr, list);
}

bool samplesOf(Environment *env, DataObject *image, std::vector<uint8_t> *bytes) {
    uint64_t size = 0;
    if (!dataSize(env, image, &size)) return false;
    bytes->assign(static_cast<size_t>(size), 0);
    DataAccess *in;
    if (openAccess(env, image, AccessMode::Read, 0, {}, &in) != kOk) return false;
    const bool ok = readBytes(in, 0, bytes->data(), bytes->size()) == kOk;
    closeAccess(env, in);
    return ok;
}

int decodeStream(Environment *env, const uint8_t *stream, size_t length, DataObject *image) {
    const CmiAttribute list[] = {{"compression", code::kKOL1RunCode},
                                 {"repository", code::kApplicationAddressSpace},
                                 {"applicationAddressSpace", reinterpret_cast<intptr_t>(stream)},
                                 {"size", static_cast<intptr_t>(length)},
                                 {"inited", 1}};
    DataObject *coded = createObject(env, nullptr, ObjectClass::GenericImage, image, list);
    if (coded == nullptr) return lastError(env);
    image->put(Attr::compression, 0);
    return decompressImage(env, coded, image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3 || size > (1u << 20)) return 0;
    const int32_t width = 1 + data[0] % 250, height = 1 + data[1] % 40;
    const uint8_t *rest = data + 2;
    const size_t length = size - 2;
    Environment *env = openEnvironment();
    if (env == nullptr) return 0;

    // Hostile coded data.
    if (DataObject *image = bilevel(env, width, height)) decodeStream(env, rest, length, image);

    // A picture made of the bytes must survive coding.
    DataObject *picture = bilevel(env, width, height);
    uint64_t bytes = 0;
    if (picture != nullptr && dataSize(env, picture, &bytes)) {
        std::vector<uint8_t> bits(static_cast<size_t>(bytes), 0);
        for (size_t i = 0; i < bits.size(); ++i) bits[i] = rest[i % length];
        DataAccess *out;
        if (openAccess(env, picture, AccessMode::Write, 0, {}, &out) == kOk) {
            writeBytes(out, 0, bits.data(), bits.size());
            closeAccess(env, out);
        }
        const CmiAttribute list[] = {{"compression", code::kKOL1RunCode}, {"repository", code::kWorkSpace}};
        DataObject *coded = createObject(env, nullptr, ObjectClass::GenericImage, picture, list);
        std::vector<uint8_t> stream, before, after;
        if (coded != nullptr && compressImage(env, picture, coded) == kOk) {
            stream.resize(static_cast<size_t>(coded->get(Attr::size)));
            DataAccess *in;
            if (openAccess(env, coded, AccessMode::Read, 0, {}, &in) == kOk) {
                readBytes(in, 0, stream.data(), stream.size());
                closeAccess(env, in);
            }
            DataObject *back = bilevel(env, width, height);
            if (back == nullptr || decodeStream(env, stream.data(), stream.size(), back) != kOk) std::abort();
            samplesOf(env, picture, &before);
            samplesOf(env, back, &after);
            // Bits past the last pixel are not part of the picture.
            const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
            for (size_t i = 0; i < pixels; ++i) {
                const uint8_t mask = static_cast<uint8_t>(0x80 >> (i % 8));
                if ((before[i / 8] & mask) != (after[i / 8] & mask)) std::abort();
            }
        }
    }

    // The whole input as a KOL1 file.
    const CmiAttribute lutList[] = {{"bDimension", 3}};
    DataObject *lut = createObject(env, nullptr, ObjectClass::LookupTable, nullptr, lutList);
    const CmiAttribute imageList[] = {{"repository", code::kWorkSpace}, {"lut", reinterpret_cast<intptr_t>(lut)}};
    DataObject *file = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, imageList);
    if (file != nullptr) readImageFromMemory(env, data, size, file, code::kFormatKOL1, {});
    closeEnvironment(env);
    return 0;
}
