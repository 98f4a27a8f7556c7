// The hue and saturation transform on four pixels at a time (see
// hue_saturation.h).  Intensity, the opponent point and its radius are the
// scalar products and sums in the scalar order (no fused multiply-add); the
// radius's power is exp(e log C) from series: log through the mantissa in
// [sqrt(1/2), sqrt(2)) and atanh's series, exp through a power of two and
// Taylor's series on |r| <= ln 2 / 2, both far inside 1e-12 of pow.  A level
// within the margin of a rounding step, a zero radius, or anything not
// finite sends its pixel to the defining computation.
#include "core/process/hue_saturation.h"

#include "core/data/cpu.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <array>

#define ORVO_AVX2 __attribute__((target("avx2")))

namespace orvo {
namespace {

// 1 / (2 i + 1) for i = 0 .. 11, and 1 / i! for i = 0 .. 16.
constexpr auto kOddReciprocals = [] {
    std::array<double, 12> c{};
    for (int i = 0; i < 12; ++i) c[static_cast<size_t>(i)] = 1.0 / (2 * i + 1);
    return c;
}();
constexpr auto kFactorialReciprocals = [] {
    std::array<double, 17> c{};
    double factorial = 1.0;
    for (int i = 0; i < 17; ++i) {
        if (i > 0) factorial *= i;
        c[static_cast<size_t>(i)] = 1.0 / factorial;
    }
    return c;
}();

// Vectors in flight at once: the series are chains of dependent steps, and
// four of them side by side keep the multipliers busy.
constexpr int kVectors = 4;
using Batch = __m256d[kVectors];

// log(c) for c > 0 normal.
ORVO_AVX2 inline void logOf(const Batch c, Batch out) {
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d magic = _mm256_set1_pd(4503599627370496.0);  // 2^52
    Batch s2, twoS, k;
    for (int j = 0; j < kVectors; ++j) {
        const __m256i bits = _mm256_castpd_si256(c[j]);
        // c = m 2^k with m in [1, 2); then m in [sqrt(1/2), sqrt(2)).
        const __m256i exponent = _mm256_srli_epi64(bits, 52);
        __m256d m = _mm256_castsi256_pd(_mm256_or_si256(
            _mm256_and_si256(bits, _mm256_set1_epi64x(0x000FFFFFFFFFFFFFll)), _mm256_set1_epi64x(0x3FF0000000000000ll)));
        // k as a double: the exponent field (0 .. 2047) placed in a 2^52 mantissa.
        k[j] = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(exponent, _mm256_castpd_si256(magic))), magic);
        k[j] = _mm256_sub_pd(k[j], _mm256_set1_pd(1023.0));
        const __m256d high = _mm256_cmp_pd(m, _mm256_set1_pd(1.4142135623730951), _CMP_GT_OQ);
        m = _mm256_blendv_pd(m, _mm256_mul_pd(m, _mm256_set1_pd(0.5)), high);
        k[j] = _mm256_add_pd(k[j], _mm256_and_pd(high, one));
        // log m = 2 atanh(s), s = (m - 1) / (m + 1), |s| < 0.1716: the series
        // to s^23 leaves less than 1e-18.
        const __m256d s = _mm256_div_pd(_mm256_sub_pd(m, one), _mm256_add_pd(m, one));
        s2[j] = _mm256_mul_pd(s, s);
        twoS[j] = _mm256_add_pd(s, s);
    }
    Batch sum;
    for (int j = 0; j < kVectors; ++j) sum[j] = _mm256_set1_pd(kOddReciprocals[11]);
    for (int i = 10; i >= 0; --i) {
        const __m256d term = _mm256_set1_pd(kOddReciprocals[static_cast<size_t>(i)]);
        for (int j = 0; j < kVectors; ++j) sum[j] = _mm256_add_pd(_mm256_mul_pd(sum[j], s2[j]), term);
    }
    for (int j = 0; j < kVectors; ++j) {
        out[j] = _mm256_add_pd(_mm256_mul_pd(k[j], _mm256_set1_pd(0.6931471805599453)), _mm256_mul_pd(twoS[j], sum[j]));
    }
}

// exp(y) for y <= 0; below -708 the result is 0.
ORVO_AVX2 inline void expOf(const Batch y, Batch out) {
    const __m256d floorY = _mm256_set1_pd(-708.0);
    const __m256d magic = _mm256_set1_pd(4503599627370496.0);
    Batch r, scale, tiny;
    for (int j = 0; j < kVectors; ++j) {
        tiny[j] = _mm256_cmp_pd(y[j], floorY, _CMP_LT_OQ);
        const __m256d v = _mm256_max_pd(y[j], floorY);
        // v = n ln 2 + r, |r| <= ln 2 / 2 (ln 2 in two parts, n ln2High exact).
        const __m256d n = _mm256_round_pd(_mm256_mul_pd(v, _mm256_set1_pd(1.4426950408889634)),
                                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        r[j] = _mm256_sub_pd(_mm256_sub_pd(v, _mm256_mul_pd(n, _mm256_set1_pd(0.693145751953125))),
                             _mm256_mul_pd(n, _mm256_set1_pd(1.4286068203094173e-06)));
        // 2^n for n in -1022 .. 0: the exponent field n + 1023.
        const __m256i field =
            _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(n, _mm256_add_pd(magic, _mm256_set1_pd(1023.0)))),
                             _mm256_castpd_si256(magic));
        scale[j] = _mm256_castsi256_pd(_mm256_slli_epi64(field, 52));
    }
    // Taylor's series to r^16 / 16!: the rest is below 1e-22.
    Batch sum;
    for (int j = 0; j < kVectors; ++j) sum[j] = _mm256_set1_pd(kFactorialReciprocals[16]);
    for (int i = 15; i >= 0; --i) {
        const __m256d term = _mm256_set1_pd(kFactorialReciprocals[static_cast<size_t>(i)]);
        for (int j = 0; j < kVectors; ++j) sum[j] = _mm256_add_pd(_mm256_mul_pd(sum[j], r[j]), term);
    }
    for (int j = 0; j < kVectors; ++j) out[j] = _mm256_andnot_pd(tiny[j], _mm256_mul_pd(sum[j], scale[j]));
}

// Lanes farther than the margin from every step of the level's rounding.
ORVO_AVX2 inline __m256d clearOfSteps(__m256d w) {
    const __m256d margin = _mm256_set1_pd(HueSaturationTransform::kMargin);
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d t = _mm256_add_pd(w, _mm256_set1_pd(0.5));
    const __m256d below = _mm256_floor_pd(t);
    __m256d clear = _mm256_cmp_pd(_mm256_andnot_pd(sign, w), margin, _CMP_GT_OQ);
    clear = _mm256_and_pd(clear, _mm256_cmp_pd(_mm256_andnot_pd(sign, _mm256_sub_pd(w, _mm256_set1_pd(255.0))),
                                               margin, _CMP_GT_OQ));
    clear = _mm256_and_pd(clear, _mm256_cmp_pd(_mm256_sub_pd(t, below), margin, _CMP_GT_OQ));
    return _mm256_and_pd(clear, _mm256_cmp_pd(_mm256_sub_pd(_mm256_add_pd(below, _mm256_set1_pd(1.0)), t), margin,
                                               _CMP_GT_OQ));
}

// The level of each lane (0 .. 255) as 32-bit integers in the low lanes.
ORVO_AVX2 inline __m128i levels(__m256d w) {
    const __m256d t = _mm256_add_pd(w, _mm256_set1_pd(0.5));
    return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(t, _mm256_setzero_pd()), _mm256_set1_pd(255.0)));
}

ORVO_AVX2 inline __m256d loadLevels(const uint8_t *p) {
    int32_t word;
    __builtin_memcpy(&word, p, 4);
    return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(word)));
}

ORVO_AVX2 inline void storeLevels(__m128i v, uint8_t *p) {
    const __m128i bytes = _mm_shuffle_epi8(v, _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                          -1, -1));
    const int32_t word = _mm_cvtsi128_si32(bytes);
    __builtin_memcpy(p, &word, 4);
}

ORVO_AVX2 void rowAvx2(const HueSaturationTransform &t, const uint8_t *red, const uint8_t *green,
                       const uint8_t *blue, size_t n, uint8_t *outRed, uint8_t *outGreen, uint8_t *outBlue) {
    const HueSaturationTransform::Terms k = t.terms();
    const __m256d toUnit = _mm256_set1_pd(0.00392156862745098), third = _mm256_set1_pd(0.3333333333333333);
    const __m256d m1 = _mm256_set1_pd(k.minusOneOverRoot6), o1 = _mm256_set1_pd(k.oneOverRoot6);
    const __m256d two = _mm256_set1_pd(k.twoOverRoot6), root6 = _mm256_set1_pd(k.root6);
    const __m256d half = _mm256_set1_pd(k.halfRoot6), thirdRoot6 = _mm256_set1_pd(k.thirdRoot6);
    const __m256d cosHue = _mm256_set1_pd(k.cosHue), sinHue = _mm256_set1_pd(k.sinHue);
    const __m256d scale255 = _mm256_set1_pd(255.0), zero = _mm256_setzero_pd();
    const __m256d lightness = _mm256_set1_pd(k.lightness * 0.01);
    const double s = k.saturation;
    const double exponent = s > 0.0 ? 1.0 - s * 0.6666666666666666 : s < 0.0 && s != -1.0 ? 1.0 / (1.0 + s) : 1.0;
    const __m256d e = _mm256_set1_pd(exponent);
    const bool power = s > 0.0 || (s < 0.0 && s != -1.0);
    // A zero radius (its pixel goes the defining way) is taken as this one,
    // so that its logarithm stays finite.
    const __m256d smallest = _mm256_set1_pd(1e-300);
    constexpr size_t kStep = 4 * kVectors;
    size_t x = 0;
    for (; x + kStep <= n; x += kStep) {
        // The inputs, kept for the pixels that go the defining way when the
        // output rows are the input rows.
        uint8_t in[3][kStep];
        __builtin_memcpy(in[0], red + x, kStep);
        __builtin_memcpy(in[1], green + x, kStep);
        __builtin_memcpy(in[2], blue + x, kStep);
        Batch I, X, Y, C, logC;
        for (int j = 0; j < kVectors; ++j) {
            const __m256d r = _mm256_mul_pd(loadLevels(in[0] + 4 * j), toUnit);
            const __m256d g = _mm256_mul_pd(loadLevels(in[1] + 4 * j), toUnit);
            const __m256d b = _mm256_mul_pd(loadLevels(in[2] + 4 * j), toUnit);
            I[j] = _mm256_mul_pd(_mm256_add_pd(_mm256_add_pd(r, g), b), third);
            X[j] = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(m1, r), _mm256_mul_pd(m1, g)), _mm256_mul_pd(two, b));
            Y[j] = _mm256_sub_pd(_mm256_mul_pd(o1, r), _mm256_mul_pd(o1, g));
            C[j] = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(X[j], X[j]), _mm256_mul_pd(Y[j], Y[j])));
            if (k.lightness != 0) I[j] = _mm256_add_pd(I[j], lightness);
            logC[j] = _mm256_max_pd(C[j], smallest);
        }
        // The radius after the saturation, over the radius.
        Batch ratio;
        if (power) {
            Batch y;
            logOf(logC, y);
            for (int j = 0; j < kVectors; ++j) y[j] = _mm256_mul_pd(e, y[j]);
            expOf(y, ratio);
            for (int j = 0; j < kVectors; ++j) {
                if (s > 0.0) {
                    const __m256d raised = _mm256_mul_pd(two, ratio[j]);
                    const __m256d kept = _mm256_cmp_pd(C[j], two, _CMP_EQ_OQ);
                    ratio[j] = _mm256_min_pd(_mm256_blendv_pd(raised, C[j], kept), two);
                }
                ratio[j] = _mm256_div_pd(ratio[j], C[j]);
            }
        } else {
            for (int j = 0; j < kVectors; ++j) ratio[j] = s == -1.0 ? zero : _mm256_set1_pd(1.0);
        }
        int uncertain = 0;
        for (int j = 0; j < kVectors; ++j) {
            const __m256d Xp =
                _mm256_mul_pd(ratio[j], _mm256_sub_pd(_mm256_mul_pd(X[j], cosHue), _mm256_mul_pd(Y[j], sinHue)));
            const __m256d Yp =
                _mm256_mul_pd(ratio[j], _mm256_add_pd(_mm256_mul_pd(Y[j], cosHue), _mm256_mul_pd(X[j], sinHue)));
            const __m256d XpOverRoot6 = _mm256_div_pd(Xp, root6);
            const __m256d wr =
                _mm256_mul_pd(_mm256_add_pd(_mm256_sub_pd(I[j], XpOverRoot6), _mm256_mul_pd(Yp, half)), scale255);
            const __m256d wg =
                _mm256_mul_pd(_mm256_sub_pd(_mm256_sub_pd(I[j], XpOverRoot6), _mm256_mul_pd(Yp, half)), scale255);
            const __m256d wb = _mm256_mul_pd(_mm256_add_pd(I[j], _mm256_mul_pd(Xp, thirdRoot6)), scale255);
            const __m256d positive = _mm256_cmp_pd(C[j], zero, _CMP_GT_OQ);
            const __m256d sure = _mm256_and_pd(_mm256_and_pd(positive, clearOfSteps(wr)),
                                               _mm256_and_pd(clearOfSteps(wg), clearOfSteps(wb)));
            storeLevels(levels(wr), outRed + x + 4 * j);
            storeLevels(levels(wg), outGreen + x + 4 * j);
            storeLevels(levels(wb), outBlue + x + 4 * j);
            uncertain |= (~_mm256_movemask_pd(sure) & 0xF) << (4 * j);
        }
        while (uncertain != 0) {
            const int lane = __builtin_ctz(static_cast<unsigned>(uncertain));
            uncertain &= uncertain - 1;
            const size_t at = x + static_cast<size_t>(lane);
            t.applyExact(in[0][lane], in[1][lane], in[2][lane], outRed + at, outGreen + at, outBlue + at);
        }
    }
    for (; x < n; ++x) t.apply(red[x], green[x], blue[x], outRed + x, outGreen + x, outBlue + x);
}

}  // namespace

bool hueSaturationRowAvx2(const HueSaturationTransform &t, const uint8_t *red, const uint8_t *green,
                          const uint8_t *blue, size_t n, uint8_t *outRed, uint8_t *outGreen, uint8_t *outBlue) {
    if (!usableInstructionSets().avx2) return false;
    rowAvx2(t, red, green, blue, n, outRed, outGreen, outBlue);
    return true;
}

}  // namespace orvo

#else

namespace orvo {

bool hueSaturationRowAvx2(const HueSaturationTransform &, const uint8_t *, const uint8_t *, const uint8_t *, size_t,
                          uint8_t *, uint8_t *, uint8_t *) {
    return false;
}

}  // namespace orvo

#endif
