// Pixel triples with their first and third bytes exchanged: red-green-blue
// to blue-green-red and back, as a device-independent bitmap stores its
// rows.  An SSSE3 path chosen at run time (platform/cpu.h) gives the same
// bytes as the plain loop.  Header-only, like platform/cpu.h, so that the
// program and the class libraries reach it without the core's symbols.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/cpu.h"

namespace orvo::platform {

// `from` and `to` do not overlap.
inline void swapOuterBytesPlain(const uint8_t *from, size_t pixels, uint8_t *to) {
    for (size_t x = 0; x < pixels; ++x) {
        to[3 * x] = from[3 * x + 2];
        to[3 * x + 1] = from[3 * x + 1];
        to[3 * x + 2] = from[3 * x];
    }
}

#if defined(__x86_64__)
// Four pixels a step with one byte shuffle; a step reads and writes 16
// bytes, so it runs while 16 remain and the last pixels go the plain way.
__attribute__((target("ssse3"))) inline void swapOuterBytesSsse3(const uint8_t *from, size_t pixels, uint8_t *to) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
    size_t x = 0;
    for (; 3 * (pixels - x) >= 16; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 3 * x), _mm_shuffle_epi8(v, order));
    }
    swapOuterBytesPlain(from + 3 * x, pixels - x, to + 3 * x);
}
#endif

inline void swapOuterBytes(const uint8_t *from, size_t pixels, uint8_t *to) {
#if defined(__x86_64__)
    static const bool ssse3 = probeUsableInstructionSets().ssse3;
    if (ssse3) return swapOuterBytesSsse3(from, pixels, to);
#endif
    swapOuterBytesPlain(from, pixels, to);
}

}  // namespace orvo::platform
