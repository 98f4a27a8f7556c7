// SSE2 unfiltering of rows of 3- and 4-byte pixels (PNG specification,
// section 9): Sub, Average and Paeth depend on the pixel just decoded, so
// the rows are walked a pixel at a time, but each pixel's bytes are
// predicted together in one register.  Bit for bit the same as the scalar
// loops of png_rows.cpp, which tests compare them with.
#include "core/codecs/png_rows.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#endif

namespace orvo::png {

#if defined(__x86_64__) || defined(__i386__)
namespace {

template <size_t Bpp>
inline __m128i loadPixel(const uint8_t *p) {
    uint32_t v = 0;
    std::memcpy(&v, p, Bpp);
    return _mm_cvtsi32_si128(static_cast<int>(v));
}

template <size_t Bpp>
inline void storePixel(uint8_t *p, __m128i v) {
    const uint32_t bytes = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    std::memcpy(p, &bytes, Bpp);
}

inline __m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

inline __m128i select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

template <size_t Bpp>
void unfilter(uint8_t type, uint8_t *row, const uint8_t *prev, size_t bytes) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero;  // the decoded pixel to the left
    switch (type) {
    case kSub:
        for (size_t i = 0; i + Bpp <= bytes; i += Bpp) {
            a = _mm_add_epi8(loadPixel<Bpp>(row + i), a);
            storePixel<Bpp>(row + i, a);
        }
        break;
    case kAverage:
        for (size_t i = 0; i + Bpp <= bytes; i += Bpp) {
            const __m128i b = loadPixel<Bpp>(prev + i);
            // (a + b) >> 1 without overflow: the rounded-up mean less the odd bit.
            const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
            a = _mm_add_epi8(loadPixel<Bpp>(row + i), mean);
            storePixel<Bpp>(row + i, a);
        }
        break;
    case kPaeth: {
        __m128i c = zero;  // the byte above `a`, as 16-bit lanes
        __m128i a16 = zero;
        for (size_t i = 0; i + Bpp <= bytes; i += Bpp) {
            const __m128i b = _mm_unpacklo_epi8(loadPixel<Bpp>(prev + i), zero);
            const __m128i p = _mm_sub_epi16(b, c);  // pa = |b - c|
            const __m128i q = _mm_sub_epi16(a16, c);  // pb = |a - c|
            const __m128i pa = abs16(p), pb = abs16(q), pc = abs16(_mm_add_epi16(p, q));
            const __m128i smallest = _mm_min_epi16(_mm_min_epi16(pa, pb), pc);
            // a when pa is smallest, else b when pb is, else c.
            __m128i nearest = select(_mm_cmpeq_epi16(pb, smallest), b, c);
            nearest = select(_mm_cmpeq_epi16(pa, smallest), a16, nearest);
            const __m128i decoded = _mm_add_epi8(loadPixel<Bpp>(row + i), _mm_packus_epi16(nearest, nearest));
            storePixel<Bpp>(row + i, decoded);
            a16 = _mm_unpacklo_epi8(decoded, zero);
            c = b;
        }
        break;
    }
    default: break;
    }
}

}  // namespace

bool unfilterRowVector(uint8_t type, uint8_t *row, const uint8_t *previous, size_t bytes, size_t bpp) {
    if ((type != kSub && type != kAverage && type != kPaeth) || (bpp != 3 && bpp != 4) || bytes % bpp != 0) {
        return false;
    }
    if (bpp == 3) unfilter<3>(type, row, previous, bytes);
    else unfilter<4>(type, row, previous, bytes);
    return true;
}
#else
bool unfilterRowVector(uint8_t, uint8_t *, const uint8_t *, size_t, size_t) { return false; }
#endif

}  // namespace orvo::png
