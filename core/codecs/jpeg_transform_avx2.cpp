// AVX2 variants of the JPEG transforms and the YCbCr to RGB conversion.
// The transforms are the kernels of jpeg_transform_kernels.h over eight
// 32-bit lanes, one block a lane, so every lane runs exactly the scalar
// operations: products are exact 32-bit products, shifts are arithmetic,
// and divisions by powers of two add 2^s - 1 to negative values before the
// shift, which is truncation toward zero.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "core/codecs/jpeg_transform.h"

#if defined(__x86_64__) || defined(__i386__)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "core/codecs/jpeg_transform_kernels.h"

namespace orvo::jpeg {
namespace lanes8 {

struct Vec {
    __m256i v;
};

inline Vec operator+(Vec a, Vec b) { return {_mm256_add_epi32(a.v, b.v)}; }
inline Vec operator-(Vec a, Vec b) { return {_mm256_sub_epi32(a.v, b.v)}; }
inline Vec operator+(Vec a, int c) { return {_mm256_add_epi32(a.v, _mm256_set1_epi32(c))}; }
inline Vec operator-(Vec a) { return {_mm256_sub_epi32(_mm256_setzero_si256(), a.v)}; }
inline Vec operator*(int c, Vec a) { return {_mm256_mullo_epi32(_mm256_set1_epi32(c), a.v)}; }
inline Vec operator>>(Vec a, int s) { return {_mm256_sra_epi32(a.v, _mm_cvtsi32_si128(s))}; }
inline Vec divideShift(Vec x, int s) {
    const __m256i bias = _mm256_srl_epi32(_mm256_srai_epi32(x.v, 31), _mm_cvtsi32_si128(32 - s));
    return {_mm256_sra_epi32(_mm256_add_epi32(x.v, bias), _mm_cvtsi32_si128(s))};
}

// Transposes eight rows of eight 32-bit values.
inline void transpose8(__m256i r[8]) {
    __m256i t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
        u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
        u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
        u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
    for (int i = 0; i < 4; ++i) {
        r[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
        r[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
    }
}

// Eight bytes as 32-bit values.
inline __m256i loadBytes(const uint8_t *from) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(from)));
}

// Eight values clamped to 0..255 into bytes.
inline void storeBytes(uint8_t *to, __m256i v) {
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(to), _mm_packus_epi16(words, words));
}

}  // namespace lanes8

namespace avx2 {

using lanes8::Vec;

void rgbToYcc(const uint8_t *r, const uint8_t *g, const uint8_t *b, size_t n, uint8_t *y, uint8_t *cb, uint8_t *cr) {
    const __m256i k77 = _mm256_set1_epi32(77), k150 = _mm256_set1_epi32(150), k29 = _mm256_set1_epi32(29),
                  k128 = _mm256_set1_epi32(128), k43 = _mm256_set1_epi32(43), k85 = _mm256_set1_epi32(85),
                  k107 = _mm256_set1_epi32(107), k21 = _mm256_set1_epi32(21), k32768 = _mm256_set1_epi32(32768);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i R = lanes8::loadBytes(r + i), G = lanes8::loadBytes(g + i), B = lanes8::loadBytes(b + i);
        const __m256i Y = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(k77, R), _mm256_mullo_epi32(k150, G)),
                             _mm256_add_epi32(_mm256_mullo_epi32(k29, B), k128)),
            8);
        const __m256i Cb = _mm256_srai_epi32(
            _mm256_sub_epi32(_mm256_add_epi32(_mm256_mullo_epi32(k128, B), k32768),
                             _mm256_add_epi32(_mm256_mullo_epi32(k43, R), _mm256_mullo_epi32(k85, G))),
            8);
        const __m256i Cr = _mm256_srai_epi32(
            _mm256_sub_epi32(_mm256_add_epi32(_mm256_mullo_epi32(k128, R), k32768),
                             _mm256_add_epi32(_mm256_mullo_epi32(k107, G), _mm256_mullo_epi32(k21, B))),
            8);
        lanes8::storeBytes(y + i, Y);
        lanes8::storeBytes(cb + i, Cb);
        lanes8::storeBytes(cr + i, Cr);
    }
    if (i < n) scalar::rgbToYcc(r + i, g + i, b + i, n - i, y + i, cb + i, cr + i);
}

void forwardQuantizeBatch(const uint8_t *const src[8], const ptrdiff_t stride[8], const uint32_t *const recip[8],
                          int count, int32_t out[][64]) {
    Vec w[64];
    const __m256i c128 = _mm256_set1_epi32(128);
    for (int y = 0; y < 8; ++y) {
        __m256i rows[8];
        for (int j = 0; j < 8; ++j) {
            rows[j] = j < count ? _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64(
                                                       reinterpret_cast<const __m128i *>(src[j] + y * stride[j]))),
                                                   c128)
                                : _mm256_setzero_si256();
        }
        lanes8::transpose8(rows);  // rows[x]: sample (x, y) of every block
        for (int x = 0; x < 8; ++x) w[8 * y + x].v = rows[x];
    }
    kernels::forward(w);
    for (int r = 0; r < 8; ++r) {
        __m256i rows[8];
        for (int x = 0; x < 8; ++x) rows[x] = w[8 * r + x].v;
        lanes8::transpose8(rows);  // rows[j]: values 8 r to 8 r + 7 of block j
        for (int j = 0; j < count; ++j) {
            const __m256i x = rows[j];
            const __m256i ax = _mm256_abs_epi32(x);
            const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(recip[j] + 8 * r));
            const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(ax, m), 31);
            const __m256i odd =
                _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(ax, 32), _mm256_srli_epi64(m, 32)), 31);
            const __m256i q = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out[j] + 8 * r), _mm256_sign_epi32(q, x));
        }
    }
}

void forwardTransformBatch(int32_t lanes[8 * 64]) {
    Vec w[64];
    for (int p = 0; p < 64; ++p) w[p].v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(lanes + 8 * p));
    kernels::forward(w);
    for (int p = 0; p < 64; ++p) _mm256_storeu_si256(reinterpret_cast<__m256i *>(lanes + 8 * p), w[p].v);
}

void inverseTransformBatch(int32_t lanes[8 * 64], int count, int16_t *const out[8], ptrdiff_t stride) {
    Vec w[64];
    const __m256i zero = _mm256_setzero_si256();
    for (int p = 0; p < 64; ++p) {
        auto *at = reinterpret_cast<__m256i *>(lanes + 8 * p);
        w[p].v = _mm256_loadu_si256(at);
        _mm256_storeu_si256(at, zero);
    }
    kernels::inverse(w);
    for (int y = 0; y < 8; ++y) {
        __m256i rows[8];
        for (int x = 0; x < 8; ++x) rows[x] = w[8 * y + x].v;
        lanes8::transpose8(rows);  // rows[j]: row y of block j
        for (int j = 0; j < count; ++j) {
            const __m128i packed =
                _mm_packs_epi32(_mm256_castsi256_si128(rows[j]), _mm256_extracti128_si256(rows[j], 1));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out[j] + y * stride), packed);
        }
    }
}

void yccToRgb(const int16_t *y, const int16_t *cb, const int16_t *cr, size_t n, uint8_t *r, uint8_t *g, uint8_t *b) {
    const __m256i c128 = _mm256_set1_epi32(128), k359 = _mm256_set1_epi32(359), k88 = _mm256_set1_epi32(88),
                  k183 = _mm256_set1_epi32(183), k454 = _mm256_set1_epi32(454);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i Y = _mm256_slli_epi32(
            _mm256_add_epi32(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(y + i))), c128), 8);
        const __m256i Cb = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(cb + i)));
        const __m256i Cr = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(cr + i)));
        const __m256i base = _mm256_add_epi32(Y, c128);
        const __m256i R = _mm256_srai_epi32(_mm256_add_epi32(base, _mm256_mullo_epi32(k359, Cr)), 8);
        const __m256i G = _mm256_srai_epi32(
            _mm256_sub_epi32(_mm256_sub_epi32(base, _mm256_mullo_epi32(k88, Cb)), _mm256_mullo_epi32(k183, Cr)), 8);
        const __m256i B = _mm256_srai_epi32(_mm256_add_epi32(base, _mm256_mullo_epi32(k454, Cb)), 8);
        lanes8::storeBytes(r + i, R);
        lanes8::storeBytes(g + i, G);
        lanes8::storeBytes(b + i, B);
    }
    if (i < n) scalar::yccToRgb(y + i, cb + i, cr + i, n - i, r + i, g + i, b + i);
}

}  // namespace avx2
}  // namespace orvo::jpeg

#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif

#endif
