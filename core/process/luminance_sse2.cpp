// SSE2 variant of the luminance row (see luminance_kernels.h).  The weights
// are below 2^15, so pairs of 16-bit products are summed exactly into 32
// bits by pmaddwd: (R, G) x (wR, wG) and (B, 1) x (wB, 16384), 16 pixels a
// step; the scalar reference finishes the row with the same arithmetic.
#include "core/process/luminance_kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <emmintrin.h>

#define ORVO_SSE2 __attribute__((target("sse2")))

namespace orvo {
namespace {

// Four pixels' sums >> 15 from the low or high four 16-bit lanes.
ORVO_SSE2 inline __m128i fourSums(__m128i r16, __m128i g16, __m128i b16, bool high, __m128i weightsRG,
                                  __m128i weightsB1) {
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i rg = high ? _mm_unpackhi_epi16(r16, g16) : _mm_unpacklo_epi16(r16, g16);
    const __m128i b1 = high ? _mm_unpackhi_epi16(b16, ones) : _mm_unpacklo_epi16(b16, ones);
    const __m128i sum = _mm_add_epi32(_mm_madd_epi16(rg, weightsRG), _mm_madd_epi16(b1, weightsB1));
    return _mm_srli_epi32(sum, 15);
}

ORVO_SSE2 void luminanceRow(const uint8_t *r, const uint8_t *g, const uint8_t *b, uint8_t *d, int64_t width,
                            uint32_t wr, uint32_t wg, uint32_t wb) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i weightsRG = _mm_set1_epi32(static_cast<int32_t>(wr | (wg << 16)));
    const __m128i weightsB1 = _mm_set1_epi32(static_cast<int32_t>(wb | (16384u << 16)));
    int64_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i rv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r + x));
        const __m128i gv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(g + x));
        const __m128i bv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + x));
        const __m128i rLow = _mm_unpacklo_epi8(rv, zero), rHigh = _mm_unpackhi_epi8(rv, zero);
        const __m128i gLow = _mm_unpacklo_epi8(gv, zero), gHigh = _mm_unpackhi_epi8(gv, zero);
        const __m128i bLow = _mm_unpacklo_epi8(bv, zero), bHigh = _mm_unpackhi_epi8(bv, zero);
        const __m128i low = _mm_packs_epi32(fourSums(rLow, gLow, bLow, false, weightsRG, weightsB1),
                                            fourSums(rLow, gLow, bLow, true, weightsRG, weightsB1));
        const __m128i high = _mm_packs_epi32(fourSums(rHigh, gHigh, bHigh, false, weightsRG, weightsB1),
                                             fourSums(rHigh, gHigh, bHigh, true, weightsRG, weightsB1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + x), _mm_packus_epi16(low, high));
    }
    scalarLuminanceRow(r + x, g + x, b + x, d + x, width - x, wr, wg, wb);
}

}  // namespace

LuminanceRowKernel sse2LuminanceRow() { return &luminanceRow; }

}  // namespace orvo

#else

namespace orvo {

LuminanceRowKernel sse2LuminanceRow() { return nullptr; }

}  // namespace orvo

#endif
