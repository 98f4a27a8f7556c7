// AVX2 variant of the filter choice kernels (see png_filter_kernels.h): 32
// bytes a step from the first byte with a left neighbour, the SSE2
// variant's arithmetic on two 128-bit lanes (unpacking and packing work
// within each lane, so bytes come back in their order).  Average's floor
// is pavgb less the carried-in low bit; Paeth's three distances (up to 510)
// are taken in 16-bit lanes and its choice made by masks in the scalar
// order; costs are |v| = min(v, -v) as unsigned bytes, summed exactly by
// psadbw into 64-bit lanes.  The scalar pieces finish each row.
#include "core/codecs/png_filter_kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define ORVO_AVX2 __attribute__((target("avx2")))

namespace orvo::png {
namespace {

ORVO_AVX2 inline __m256i load(const uint8_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }

ORVO_AVX2 inline __m256i averageFloor(__m256i a, __m256i b) {
    const __m256i carry = _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1));
    return _mm256_sub_epi8(_mm256_avg_epu8(a, b), carry);
}

ORVO_AVX2 inline __m256i abs16(__m256i v) { return _mm256_max_epi16(v, _mm256_sub_epi16(_mm256_setzero_si256(), v)); }

// The Paeth predictions of sixteen bytes held in 16-bit lanes.
ORVO_AVX2 inline __m256i paethHalf(__m256i a, __m256i b, __m256i c) {
    const __m256i bc = _mm256_sub_epi16(b, c), ac = _mm256_sub_epi16(a, c);
    const __m256i pa = abs16(bc), pb = abs16(ac), pc = abs16(_mm256_add_epi16(bc, ac));
    const __m256i notA = _mm256_or_si256(_mm256_cmpgt_epi16(pa, pb), _mm256_cmpgt_epi16(pa, pc));
    const __m256i notB = _mm256_cmpgt_epi16(pb, pc);
    const __m256i bOrC = _mm256_or_si256(_mm256_andnot_si256(notB, b), _mm256_and_si256(notB, c));
    return _mm256_or_si256(_mm256_andnot_si256(notA, a), _mm256_and_si256(notA, bOrC));
}

ORVO_AVX2 inline __m256i paeth(__m256i a, __m256i b, __m256i c) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i low =
        paethHalf(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero), _mm256_unpacklo_epi8(c, zero));
    const __m256i high =
        paethHalf(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero), _mm256_unpackhi_epi8(c, zero));
    return _mm256_packus_epi16(low, high);
}

// Adds the magnitudes of 32 filtered bytes to four 64-bit lanes.
ORVO_AVX2 inline __m256i addCost(__m256i sums, __m256i v) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i magnitude = _mm256_min_epu8(v, _mm256_sub_epi8(zero, v));
    return _mm256_add_epi64(sums, _mm256_sad_epu8(magnitude, zero));
}

ORVO_AVX2 inline uint64_t total(__m256i sums) {
    alignas(32) uint64_t lanes[4];
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(lanes), sums);
    uint64_t sum = 0;
    for (uint64_t lane : lanes) sum += lane;
    return sum;
}

ORVO_AVX2 void costsAvx2(const uint8_t *row, const uint8_t *previous, size_t bytes, size_t bpp, uint64_t costs[5]) {
    for (int f = 0; f < 5; ++f) costs[f] = 0;
    addHeadCosts(row, previous, bytes, bpp, costs);
    __m256i sums[5];
    for (__m256i &s : sums) s = _mm256_setzero_si256();
    size_t i = bpp;
    for (; i + 32 <= bytes; i += 32) {
        const __m256i x = load(row + i), a = load(row + i - bpp);
        const __m256i b = load(previous + i), c = load(previous + i - bpp);
        sums[kNone] = addCost(sums[kNone], x);
        sums[kSub] = addCost(sums[kSub], _mm256_sub_epi8(x, a));
        sums[kUp] = addCost(sums[kUp], _mm256_sub_epi8(x, b));
        sums[kAverage] = addCost(sums[kAverage], _mm256_sub_epi8(x, averageFloor(a, b)));
        sums[kPaeth] = addCost(sums[kPaeth], _mm256_sub_epi8(x, paeth(a, b, c)));
    }
    for (int f = 0; f < 5; ++f) costs[f] += total(sums[f]);
    addCostsFrom(row, previous, i, bytes, bpp, costs);
}

template <uint8_t Type>
ORVO_AVX2 size_t applyRun(const uint8_t *row, const uint8_t *previous, size_t bytes, size_t bpp, uint8_t *out) {
    size_t i = bpp;
    for (; i + 32 <= bytes; i += 32) {
        const __m256i x = load(row + i);
        __m256i predicted;
        if constexpr (Type == kSub) {
            predicted = load(row + i - bpp);
        } else if constexpr (Type == kUp) {
            predicted = load(previous + i);
        } else if constexpr (Type == kAverage) {
            predicted = averageFloor(load(row + i - bpp), load(previous + i));
        } else {
            predicted = paeth(load(row + i - bpp), load(previous + i), load(previous + i - bpp));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), _mm256_sub_epi8(x, predicted));
    }
    return i;
}

ORVO_AVX2 void applyAvx2(uint8_t type, const uint8_t *row, const uint8_t *previous, size_t bytes, size_t bpp,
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

FilterKernels avx2FilterKernels() { return FilterKernels{costsAvx2, applyAvx2}; }

}  // namespace orvo::png

#else

namespace orvo::png {
FilterKernels avx2FilterKernels() { return FilterKernels{}; }
}  // namespace orvo::png

#endif
