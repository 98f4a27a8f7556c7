// AVX2 variants of the neighbourhood filter row kernels (see filters.h).
// Each gives exactly the bytes of its scalar reference: window sums are the
// same exact integer sums (16-bit lanes only where the kernel's magnitude
// proves that no partial sum leaves 16 bits), the rounded quotient is an
// exact division by multiplication, and the comparator networks are the same
// networks on 32 pixels at once.  Finishes in doubles, negative scales and
// the tails of rows shorter than a vector use the scalar loops.
#include "core/process/filters.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <algorithm>

// Lets only the functions marked with it use AVX2 instructions, without building the whole file
// for AVX2.
#define ORVO_AVX2 __attribute__((target("avx2")))

namespace orvo {
namespace {

// Tap pointers moved on by `offset`, for handing a tail to the scalar loops.
struct ShiftedTaps {
    // Holds at most 256 taps; the constructor fills the first `count` entries without checking
    // that `count` fits.
    const uint8_t *pointers[256];
    ShiftedTaps(const uint8_t *const *taps, int count, int64_t offset) {
        for (int t = 0; t < count; ++t) pointers[t] = taps[t] + offset;
    }
};

// Computes sums[x] = Σ weights[t] × taps[t][x] for each pixel. A weight of +1 or -1 costs an add
// or a subtract instead of a multiply. On the narrow path the weight is cut to int16 and products
// wrap at 16 bits, so `narrow` must be set only when every partial sum fits in 16 bits.
ORVO_AVX2 void accumulate(const uint8_t *const *taps, const int32_t *weights, int tapCount, int64_t count,
                          bool narrow, int32_t *sums) {
    int64_t x = 0;
    if (narrow) {
        // Sixteen pixels per step: 16 source bytes are zero-extended into 16 uint16 lanes.
        for (; x + 16 <= count; x += 16) {
            __m256i acc = _mm256_setzero_si256();
            for (int t = 0; t < tapCount; ++t) {
                const __m256i v =
                    _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(taps[t] + x)));
                const int32_t w = weights[t];
                if (w == 1) acc = _mm256_add_epi16(acc, v);
                else if (w == -1) acc = _mm256_sub_epi16(acc, v);
                else acc = _mm256_add_epi16(acc, _mm256_mullo_epi16(v, _mm256_set1_epi16(static_cast<int16_t>(w))));
            }
            // Sign extension to int32 keeps negative sums negative. The lower eight lanes go to
            // sums[x..x+7] and the upper eight to sums[x+8..x+15].
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(sums + x),
                                _mm256_cvtepi16_epi32(_mm256_castsi256_si128(acc)));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(sums + x + 8),
                                _mm256_cvtepi16_epi32(_mm256_extracti128_si256(acc, 1)));
        }
    } else {
        // Eight pixels per step in exact 32-bit lanes.
        for (; x + 8 <= count; x += 8) {
            __m256i acc = _mm256_setzero_si256();
            for (int t = 0; t < tapCount; ++t) {
                const __m256i v =
                    _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(taps[t] + x)));
                const int32_t w = weights[t];
                if (w == 1) acc = _mm256_add_epi32(acc, v);
                else if (w == -1) acc = _mm256_sub_epi32(acc, v);
                else acc = _mm256_add_epi32(acc, _mm256_mullo_epi32(v, _mm256_set1_epi32(w)));
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(sums + x), acc);
        }
    }
    // Pixels past the last whole vector go to the scalar loop with every tap moved on by x. For
    // example, count 37 on the narrow path: two steps cover pixels 0..31, and the scalar loop does
    // 5 pixels from offset 32.
    if (x < count) {
        const ShiftedTaps rest(taps, tapCount, x);
        scalarFilterKernels().accumulate(rest.pointers, weights, tapCount, count - x, narrow, sums + x);
    }
}

// The rounded quotient K of eight window sums (divisor >= 1).
struct VectorDivisor {
    // `half` is divisor / 2 in every lane. Both shifts sit in the low 32 bits of a 128-bit
    // register, the form _mm256_srl_epi32 takes its count in.
    __m256i multiplier, half;
    __m128i shift1, shift2;
};

ORVO_AVX2 VectorDivisor vectorDivisor(const UnsignedDivisor &d) {
    // divisor / 2 is an integer division: a divisor of 5 gives 2.
    return {_mm256_set1_epi32(static_cast<int32_t>(d.multiplier)), _mm256_set1_epi32(static_cast<int32_t>(d.divisor / 2)),
            _mm_cvtsi32_si128(d.shift1), _mm_cvtsi32_si128(d.shift2)};
}

// _mm256_mul_epu32 multiplies only the even 32-bit lanes. Shifting the 64-bit product right by 32
// leaves the high half of n × multiplier in each even lane. Shifting n first moves the odd lanes
// into even position, and their product's high half already lands in the odd lane. The blend
// merges the two. Example: S = -7, divisor 2 gives n = 8, q = 4, K = -4, so halves round away from
// zero.
ORVO_AVX2 inline __m256i quotient(__m256i sums, const VectorDivisor &d) {
    // n = |S| + s / 2 < 2^32; q = n / s; K = q with the sign of S.
    const __m256i n = _mm256_add_epi32(_mm256_abs_epi32(sums), d.half);
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(n, d.multiplier), 32);
    const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(n, 32), d.multiplier);
    const __m256i t = _mm256_blend_epi32(even, odd, 0xAA);
    const __m256i q = _mm256_srl_epi32(_mm256_add_epi32(t, _mm256_srl_epi32(_mm256_sub_epi32(n, t), d.shift1)), d.shift2);
    return _mm256_sign_epi32(q, sums);
}

// Sixteen int32 to sixteen bytes, each clamped to 0 .. 255 and then xored
// with `flip` (all ones: 255 - the byte).
ORVO_AVX2 inline void storeClamped(uint8_t *out, __m256i low, __m256i high, __m128i flip) {
    // packs_epi32 interleaves per 128-bit half (low 0-3, high 0-3, low 4-7, high 4-7), and the
    // permute restores pixel order. Signed saturation to int16 followed by unsigned saturation
    // gives the clamp: 300 becomes 255 and -5 becomes 0.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_xor_si128(bytes, flip));
}

ORVO_AVX2 inline __m256i loadSums(const int32_t *sums) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sums));
}

// Other kinds, and scales that are not positive, keep x at 0, so the scalar finish handles the
// whole row.
ORVO_AVX2 void finish(const FinishRow &r) {
    const bool vector = r.scale > 0 && (r.kind == FinishKind::Clamp || r.kind == FinishKind::BlendInteger ||
                                        (r.kind == FinishKind::GradientSum && r.scale2 > 0));
    int64_t x = 0;
    if (vector) {
        const VectorDivisor d = vectorDivisor(r.divisor);
        const VectorDivisor d2 = vectorDivisor(r.divisor2);
        const __m256i a = _mm256_set1_epi32(r.a), b = _mm256_set1_epi32(r.b), c = _mm256_set1_epi32(r.c);
        const __m256i limit = _mm256_set1_epi32(255);
        // Xor with all ones turns byte v into 255 - v. Xor with zero leaves it unchanged.
        const __m128i flip = r.inverted ? _mm_set1_epi8(-1) : _mm_setzero_si128();
        for (; x + 16 <= r.count; x += 16) {
            __m256i low = quotient(loadSums(r.sums + x), d);
            __m256i high = quotient(loadSums(r.sums + x + 8), d);
            if (r.kind == FinishKind::BlendInteger) {
                const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r.centre + x));
                const __m256i p0 = _mm256_cvtepu8_epi32(p);
                const __m256i p1 = _mm256_cvtepu8_epi32(_mm_srli_si128(p, 8));
                // a × centre + b × K + c in 32-bit lanes. The result is clamped only when stored.
                low = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(a, p0), _mm256_mullo_epi32(b, low)), c);
                high = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(a, p1), _mm256_mullo_epi32(b, high)), c);
            } else if (r.kind == FinishKind::GradientSum) {
                const __m256i low2 = quotient(loadSums(r.sums2 + x), d2);
                const __m256i high2 = quotient(loadSums(r.sums2 + x + 8), d2);
                // Each |K| is capped at 255 before the two are added. The sum, up to 510, is then
                // clamped to 255 by storeClamped.
                low = _mm256_add_epi32(_mm256_min_epi32(_mm256_abs_epi32(low), limit),
                                       _mm256_min_epi32(_mm256_abs_epi32(low2), limit));
                high = _mm256_add_epi32(_mm256_min_epi32(_mm256_abs_epi32(high), limit),
                                        _mm256_min_epi32(_mm256_abs_epi32(high2), limit));
            }
            storeClamped(r.out + x, low, high, flip);
        }
    }
    // Only the pointers that are present are advanced, because sums2 and centre may be null for
    // kinds that do not use them.
    if (x < r.count) {
        FinishRow rest = r;
        rest.sums += x;
        if (rest.sums2 != nullptr) rest.sums2 += x;
        if (rest.centre != nullptr) rest.centre += x;
        rest.out += x;
        rest.count -= x;
        scalarFilterKernels().finish(rest);
    }
}

// Thirty-two pixels per step, one byte lane each. Every comparator reads both wires before writing
// either, so a comparator that keeps both the min and the max swaps them consistently. Only the
// first tapCount wires are loaded.
ORVO_AVX2 void select(const uint8_t *const *taps, int tapCount, const Comparator *network, int comparators,
                      int output, int64_t count, uint8_t *out) {
    __m256i wires[kMaxNetworkInputs];
    int64_t x = 0;
    for (; x + 32 <= count; x += 32) {
        for (int t = 0; t < tapCount; ++t) {
            wires[t] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(taps[t] + x));
        }
        for (int k = 0; k < comparators; ++k) {
            const Comparator &c = network[k];
            const __m256i lo = wires[c.low], hi = wires[c.high];
            if (c.keepMin) wires[c.low] = _mm256_min_epu8(lo, hi);
            if (c.keepMax) wires[c.high] = _mm256_max_epu8(lo, hi);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), wires[output]);
    }
    if (x < count) {
        const ShiftedTaps rest(taps, tapCount, x);
        scalarFilterKernels().select(rest.pointers, tapCount, network, comparators, output, count - x, out + x);
    }
}

// Positional initialisation: the entries bind to FilterKernels' members in declaration order.
constexpr FilterKernels kKernels = {accumulate, finish, select};

}  // namespace

const FilterKernels *avx2FilterKernels() { return &kKernels; }

}  // namespace orvo

#else

namespace orvo {

// Without x86, null is returned, telling the caller that no AVX2 table exists.
const FilterKernels *avx2FilterKernels() { return nullptr; }

}  // namespace orvo

#endif
