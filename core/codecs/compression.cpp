// Dispatch of the compression stage: one table row per method.  A method
// listed without functions is known (its files can be inquired) but cannot
// be coded here, and is refused with 12.
#include "core/codecs/compression.h"

#include "core/codecs/deflate.h"
#include "core/codecs/fax.h"
#include "core/codecs/jpeg.h"
#include "core/codecs/kol1.h"
#include "core/codecs/runlength.h"
#include "core/data/codes.h"

namespace orvo {
namespace {

using Codec = int (*)(Environment *, DataObject *, DataObject *);

struct Method {
    int32_t code;
    Codec encode;
    Codec decode;
    uint64_t maxExpansion;  // samples bytes per coded byte, at most
};

constexpr Method kMethods[] = {
    {code::kFaxT4OneD, encodeFax, decodeFax, 1u << 8},  // 12 bits at least for 2560 pixels
    {code::kFaxT4TwoD, encodeFax, decodeFax, 1u << 14},
    {code::kFaxT6, encodeFax, decodeFax, 1u << 16},  // a blank row is one bit
    {code::kFaxModifiedHuffman, encodeFax, decodeFax, 1u << 8},
    {code::kJPEG, encodeJpeg, decodeJpeg, 1u << 12},
    {code::kLZW, nullptr, nullptr, 1u << 10},
    {code::kPackBits, encodePackBits, decodePackBits, 128},
    {code::kKOL1RunCode, encodeKolRuns, decodeKolRuns, 1u << 12},  // a row: its flag and a byte at least
    // Run-length bitmaps can skip whole rows with one code; allow generous
    // expansion but not unbounded.
    {code::kBmpRunLength, encodeBmpRle, decodeBmpRle, 1u << 12},
    {code::kPcxRunLength, encodePcxRle, decodePcxRle, 63},
    // Deflate expands at most 1032 times; 4-bit samples are held in bytes.
    {code::kDeflate, encodeDeflate, decodeDeflate, 1u << 12},
};

const Method *findMethod(int32_t method) {
    for (const Method &m : kMethods) {
        if (m.code == method) return &m;
    }
    return nullptr;
}

}  // namespace

int compressImage(Environment *env, DataObject *source, DataObject *destination) {
    if (int code = checkObject(env, source)) return code;
    if (int code = checkObject(env, destination)) return code;
    if (source->get32(Attr::compression) != code::kNoCompression) return fail(env, kNonPermissibleOption);
    const Method *method = findMethod(destination->get32(Attr::compression));
    if (method == nullptr || method->encode == nullptr) return fail(env, kNonPermissibleOption);
    return method->encode(env, source, destination);
}

int decompressImage(Environment *env, DataObject *source, DataObject *destination) {
    if (int code = checkObject(env, source)) return code;
    if (int code = checkObject(env, destination)) return code;
    if (destination->get32(Attr::compression) != code::kNoCompression) return fail(env, kNonPermissibleOption);
    const Method *method = findMethod(source->get32(Attr::compression));
    if (method == nullptr || method->decode == nullptr) return fail(env, kNonPermissibleOption);
    return method->decode(env, source, destination);
}

bool plausibleExpansion(int32_t method, uint64_t compressedBytes, uint64_t uncompressedBytes) {
    const Method *m = findMethod(method);
    uint64_t ratio = m != nullptr ? m->maxExpansion : 1;
    constexpr uint64_t kSlack = 1u << 20;  // small images are always allowed
    uint64_t allowed;
    if (__builtin_mul_overflow(compressedBytes, ratio, &allowed)) return true;
    return uncompressedBytes <= allowed + kSlack;
}

}  // namespace orvo
