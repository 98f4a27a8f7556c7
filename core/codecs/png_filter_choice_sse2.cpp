// SSE2 variant of the filter choice kernels (see png_filter_kernels.h): 16
// bytes a step from the first byte with a left neighbour.  Average's floor
// is pavgb less the carried-in low bit; Paeth's three distances (up to 510)
// are taken in 16-bit lanes and its choice made by masks in the scalar
// order; costs are |v| = min(v, -v) as unsigned bytes, summed exactly by
// psadbw into 64-bit lanes.  The scalar pieces finish each row.
#include "core/codecs/png_filter_kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <emmintrin.h>

#define ORVO_SSE2 __attribute__((target("sse2")))

namespace orvo::png {
namespace {

ORVO_SSE2 inline __m128i load(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

ORVO_SSE2 inline __m128i averageFloor(__m128i a, __m128i b) {
    const __m128i carry = _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1));
    return _mm_sub_epi8(_mm_avg_epu8(a, b), carry);
}

ORVO_SSE2 inline __m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// The Paeth predictions of eight bytes held in 16-bit lanes.
ORVO_SSE2 inline __m128i paethHalf(__m128i a, __m128i b, __m128i c) {
    const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
    const __m128i pa = abs16(bc), pb = abs16(ac), pc = abs16(_mm_add_epi16(bc, ac));
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i notB = _mm_cmpgt_epi16(pb, pc);
    const __m128i bOrC = _mm_or_si128(_mm_andnot_si128(notB, b), _mm_and_si128(notB, c));
    return _mm_or_si128(_mm_andnot_si128(notA, a), _mm_and_si128(notA, bOrC));
}

ORVO_SSE2 inline __m128i paeth(__m128i a, __m128i b, __m128i c) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = paethHalf(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
    const __m128i high = paethHalf(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
    return _mm_packus_epi16(low, high);
}

// Adds the magnitudes of 16 filtered bytes to two 64-bit lanes.
ORVO_SSE2 inline __m128i addCost(__m128i sums, __m128i v) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i magnitude = _mm_min_epu8(v, _mm_sub_epi8(zero, v));
    return _mm_add_epi64(sums, _mm_sad_epu8(magnitude, zero));
}

ORVO_SSE2 inline uint64_t total(__m128i sums) {
    alignas(32) uint64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), sums);
    uint64_t sum = 0;
    for (uint64_t lane : lanes) sum += lane;
    return sum;
}

ORVO_SSE2 void costsSse2(const uint8_t *row, const uint8_t *previous, size_t bytes, size_t bpp, uint64_t costs[5]) {
    for (int f = 0; f < 5; ++f) costs[f] = 0;
    addHeadCosts(row, previous, bytes, bpp, costs);
    __m128i sums[5];
    for (__m128i &s : sums) s = _mm_setzero_si128();
    size_t i = bpp;
    for (; i + 16 <= bytes; i += 16) {
        const __m128i x = load(row + i), a = load(row + i - bpp);
        const __m128i b = load(previous + i), c = load(previous + i - bpp);
        sums[kNone] = addCost(sums[kNone], x);
        sums[kSub] = addCost(sums[kSub], _mm_sub_epi8(x, a));
        sums[kUp] = addCost(sums[kUp], _mm_sub_epi8(x, b));
        sums[kAverage] = addCost(sums[kAverage], _mm_sub_epi8(x, averageFloor(a, b)));
        sums[kPaeth] = addCost(sums[kPaeth], _mm_sub_epi8(x, paeth(a, b, c)));
    }
    for (int f = 0; f < 5; ++f) costs[f] += total(sums[f]);
    addCostsFrom(row, previous, i, bytes, bpp, costs);
}

template <uint8_t Type>
ORVO_SSE2 size_t applyRun(const uint8_t *row, const uint8_t *previous, size_t bytes, size_t bpp, uint8_t *out) {
    size_t i = bpp;
    for (; i + 16 <= bytes; i += 16) {
        const __m128i x = load(row + i);
        __m128i predicted;
        if constexpr (Type == kSub) {
            predicted = load(row + i - bpp);
        } else if constexpr (Type == kUp) {
            predicted = load(previous + i);
        } else if constexpr (Type == kAverage) {
            predicted = averageFloor(load(row + i - bpp), load(previous + i));
        } else {
            predicted = paeth(load(row + i - bpp), load(previous + i), load(previous + i - bpp));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_sub_epi8(x, predicted));
    }
    return i;
}

ORVO_SSE2 void applySse2(uint8_t type, const uint8_t *row, const uint8_t *previous, size_t bytes, size_t bpp,
                         uint8_t *out) {
    filterHead(type, row, previous, bytes, bpp, out);
    size_t i = bpp;
    switch (type) {
    case kSub: i = applyRun<kSub>(row, previous, bytes, bpp, out); break;
    case kUp: i = applyRun<kUp>(row, previous, bytes, bpp, out); break;
    case kAverage: i = applyRun<kAverage>(row, previous, bytes, bpp, out); break;
    case kPaeth: i = applyRun<kPaeth>(row, previous, bytes, bpp, out); break;
    default: break;
    }
    filterFrom(type, row, previous, i, bytes, bpp, out);
}

}  // namespace

FilterKernels sse2FilterKernels() { return FilterKernels{costsSse2, applySse2}; }

}  // namespace orvo::png

#else

namespace orvo::png {
FilterKernels sse2FilterKernels() { return FilterKernels{}; }
}  // namespace orvo::png

#endif
