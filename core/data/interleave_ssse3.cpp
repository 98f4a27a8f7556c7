// SSSE3 variant of the three-plane split and merge (see
// interleave_kernels.h): 16 pixels a step through byte shuffles, the plain
// loops finishing each row.
#include "core/data/interleave_kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <tmmintrin.h>

// The target attribute lets these functions use SSSE3 intrinsics without building the whole
// program for SSSE3. They must only run after a CPU check, as splitTriples and mergeTriples make.
#define ORVO_SSSE3 __attribute__((target("ssse3")))

namespace orvo {
namespace {

// Shuffle masks for 16 pixels held in three 16-byte vectors.
struct Masks {
    // split[ch][v]: bytes of input vector v that belong to sample ch, moved
    // to their pixel's position.
    alignas(16) uint8_t split[3][3][16];
    // merge[v][ch]: bytes of output vector v taken from plane ch.
    alignas(16) uint8_t merge[3][3][16];
};

constexpr Masks makeMasks() {
    Masks m{};
    for (int ch = 0; ch < 3; ++ch) {
        for (int v = 0; v < 3; ++v) {
            for (int p = 0; p < 16; ++p) {
                const int k = 3 * p + ch;
                // Sample ch of pixel p is byte k = 3p+ch of the 48 loaded bytes, found in vector
                // k/16 at offset k%16. For ch 1 and p 5, k is 16: vector 1, byte 0. Every other
                // vector's mask holds 0x80, which pshufb turns into a zero byte, so ORing the
                // three shuffles builds the plane.
                m.split[ch][v][p] = k / 16 == v ? static_cast<uint8_t>(k % 16) : 0x80;
            }
        }
    }
    for (int v = 0; v < 3; ++v) {
        for (int ch = 0; ch < 3; ++ch) {
            for (int i = 0; i < 16; ++i) {
                const int k = 16 * v + i;
                // Output byte k = 16v+i is sample k%3 of pixel k/3. For v 2 and i 0, k is 32,
                // which is byte 10 of plane c.
                m.merge[v][ch][i] = k % 3 == ch ? static_cast<uint8_t>(k / 3) : 0x80;
            }
        }
    }
    return m;
}

// The masks are built at compile time. alignas(16) keeps every 16-byte row aligned, as the aligned
// _mm_load_si128 calls need.
constexpr Masks kMasks = makeMasks();

}  // namespace

ORVO_SSSE3 void splitSsse3(const uint8_t *pixels, size_t count, uint8_t *a, uint8_t *b, uint8_t *c) {
    uint8_t *out[3] = {a, b, c};
    size_t i = 0;
    // Each step reads 48 bytes (16 pixels) as three unaligned loads and stores 16 bytes to each
    // plane.
    for (; i + 16 <= count; i += 16) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels + 3 * i));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels + 3 * i + 16));
        const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels + 3 * i + 32));
        for (int ch = 0; ch < 3; ++ch) {
            const __m128i r =
                _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, _mm_load_si128(reinterpret_cast<const __m128i *>(kMasks.split[ch][0]))),
                                          _mm_shuffle_epi8(v1, _mm_load_si128(reinterpret_cast<const __m128i *>(kMasks.split[ch][1])))),
                             _mm_shuffle_epi8(v2, _mm_load_si128(reinterpret_cast<const __m128i *>(kMasks.split[ch][2]))));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out[ch] + i), r);
        }
    }
    // The last count%16 pixels, or all of them when count is below 16, go through the plain loop.
    splitScalar(pixels + 3 * i, count - i, a + i, b + i, c + i);
}

ORVO_SSSE3 void mergeSsse3(const uint8_t *a, const uint8_t *b, const uint8_t *c, size_t count, uint8_t *pixels) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i planes[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i *>(c + i))};
        // Each 16-byte output vector ORs together the bytes it takes from each of the three
        // planes.
        for (int v = 0; v < 3; ++v) {
            const __m128i r = _mm_or_si128(
                _mm_or_si128(
                    _mm_shuffle_epi8(planes[0], _mm_load_si128(reinterpret_cast<const __m128i *>(kMasks.merge[v][0]))),
                    _mm_shuffle_epi8(planes[1], _mm_load_si128(reinterpret_cast<const __m128i *>(kMasks.merge[v][1])))),
                _mm_shuffle_epi8(planes[2], _mm_load_si128(reinterpret_cast<const __m128i *>(kMasks.merge[v][2]))));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(pixels + 3 * i + 16 * v), r);
        }
    }
    // The plain loop writes the remaining pixels, with nothing left when count is a multiple of
    // 16.
    mergeScalar(a + i, b + i, c + i, count - i, pixels + 3 * i);
}

}  // namespace orvo

#endif
