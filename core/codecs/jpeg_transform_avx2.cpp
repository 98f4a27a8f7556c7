// AVX2 variants of the JPEG transforms.
// The transforms are the kernels of jpeg_transform_kernels.h over eight
// 32-bit lanes, one block a lane, so every lane runs exactly the scalar
// operations: products are exact 32-bit products, shifts are arithmetic,
// and divisions by powers of two add 2^s - 1 to negative values before the
// shift, which is truncation toward zero.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "core/codecs/jpeg_tables.h"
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

// Samples less 128 of `count` blocks, one block a lane (lanes past count
// zero), and their forward transform.
inline void forwardBlocks(const uint8_t *const src[8], const ptrdiff_t stride[8], int count, Vec w[64]) {
    const __m256i c128 = _mm256_set1_epi32(128);
    for (int y = 0; y < 8; ++y) {
        __m256i rows[8];
        for (int j = 0; j < 8; ++j) {
            rows[j] = j < count ? _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64(
                                                       reinterpret_cast<const __m128i *>(src[j] + y * stride[j]))),
                                                   c128)
                                : _mm256_setzero_si256();
        }
        transpose8(rows);  // rows[x]: sample (x, y) of every block
        for (int x = 0; x < 8; ++x) w[8 * y + x].v = rows[x];
    }
    kernels::forward(w);
}

// sign(x) floor(|x| m / 2^31) in each lane.
inline __m256i quantize(__m256i x, const uint32_t *reciprocals) {
    const __m256i ax = _mm256_abs_epi32(x);
    const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(reciprocals));
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(ax, m), 31);
    const __m256i odd = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(ax, 32), _mm256_srli_epi64(m, 32)), 31);
    const __m256i q = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
    return _mm256_sign_epi32(q, x);
}

}  // namespace lanes8

namespace avx2 {

using lanes8::Vec;

void forwardQuantizeBatch(const uint8_t *const src[8], const ptrdiff_t stride[8], const uint32_t *const recip[8],
                          int count, int32_t out[][64]) {
    Vec w[64];
    lanes8::forwardBlocks(src, stride, count, w);
    for (int r = 0; r < 8; ++r) {
        __m256i rows[8];
        for (int x = 0; x < 8; ++x) rows[x] = w[8 * r + x].v;
        lanes8::transpose8(rows);  // rows[j]: values 8 r to 8 r + 7 of block j
        for (int j = 0; j < count; ++j) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out[j] + 8 * r), lanes8::quantize(rows[j], recip[j] + 8 * r));
        }
    }
}

void forwardQuantizeZigzagBatch(const uint8_t *const src[8], const ptrdiff_t stride[8],
                                const uint32_t *const recip[8], int count, int16_t out[][64], uint64_t nonZero[]) {
    Vec w[64];
    lanes8::forwardBlocks(src, stride, count, w);
    // The coding order is a fixed choice of the transform's outputs: the
    // rows gathered in that order and transposed are the blocks' coefficients
    // in coding order, eight at a time.
    for (int r = 0; r < 8; r += 2) {
        __m256i first[8], second[8];
        for (int x = 0; x < 8; ++x) {
            first[x] = w[kCodingLayout[8 * r + x]].v;
            second[x] = w[kCodingLayout[8 * r + 8 + x]].v;
        }
        lanes8::transpose8(first);
        lanes8::transpose8(second);
        for (int j = 0; j < count; ++j) {
            const __m256i a = lanes8::quantize(first[j], recip[j] + 8 * r);
            const __m256i b = lanes8::quantize(second[j], recip[j] + 8 * r + 8);
            // packs interleaves the halves of a and b; the permutation
            // restores the order.
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out[j] + 8 * r),
                                _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8));
        }
    }
    const __m256i zero = _mm256_setzero_si256();
    for (int j = 0; j < count; ++j) {
        const auto *q = reinterpret_cast<const __m256i *>(out[j]);
        uint64_t zeros = 0;
        for (int h = 0; h < 2; ++h) {
            const __m256i a = _mm256_cmpeq_epi16(_mm256_loadu_si256(q + 2 * h), zero);
            const __m256i b = _mm256_cmpeq_epi16(_mm256_loadu_si256(q + 2 * h + 1), zero);
            const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8);
            zeros |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(bytes))) << (32 * h);
        }
        nonZero[j] = ~zeros;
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

}  // namespace avx2
}  // namespace orvo::jpeg

#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif

#endif
