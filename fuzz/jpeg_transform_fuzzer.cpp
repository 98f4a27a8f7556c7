// Drives the lossless JPEG transforms from memory with arbitrary bytes.
// The last byte chooses the operation (low three bits), trim, exact and
// the EXIF orientation (the next three), and whether a crop is taken (the
// top bit; its region from the byte before).  Every byte of a result is
// touched, and a result must itself transform again (with no operation):
// what the transforms write, they read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "orvo/orvocore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Every block costs the scan two bits: 64 KiB bound the work and the
    // memory (256 Ki blocks at most).
    if (size < 2 || size > (1u << 16)) return 0;
    const uint8_t options = data[size - 1], region = data[size - 2];
    CMI_JPEG_TRANSFORM t = {};
    t.operation = options & 7;
    t.trim = (options >> 3) & 1;
    t.exact = (options >> 4) & 1;
    t.applyOrientation = (options >> 5) & 1;
    if (options & 0x80) {
        t.cropX = region & 15;
        t.cropY = region >> 4;
        t.cropWidth = 1 + (region & 31);
        t.cropHeight = 1 + ((region >> 2) & 31);
    }
    void *out = nullptr;
    size_t length = 0;
    if (CmiTransformJpeg(data, size, &t, &out, &length) != 0) {
        if (out != nullptr || length != 0) std::abort();
        return 0;
    }
    unsigned sum = 0;
    for (size_t i = 0; i < length; ++i) sum += static_cast<const uint8_t *>(out)[i];
    const CMI_JPEG_TRANSFORM none = {};
    void *again = nullptr;
    size_t againLength = 0;
    const int status = CmiTransformJpeg(out, length, &none, &again, &againLength);
    CmiReleaseBuffer(out);
    CmiReleaseBuffer(again);
    if (status != 0) std::abort();
    return static_cast<int>(sum & 1) - static_cast<int>(sum & 1);
}
