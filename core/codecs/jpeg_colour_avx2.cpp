// AVX2 variants of the JPEG colour conversions.
//
// RGB to YCbCr runs in unsigned 16-bit lanes: every sum of the equations
// (jpeg_colour.h) lies in 0..65408 before its shift, so products and sums
// taken modulo 2^16 are exact.  YCbCr to RGB pairs each sample with a
// chroma value for _mm256_madd_epi16, whose 32-bit sums of two products are
// exact for all 16-bit inputs; saturating packs then clamp to 0..255 as the
// scalar reference does.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "core/codecs/jpeg_colour.h"

#if defined(__x86_64__) || defined(__i386__)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace orvo::jpeg::avx2 {
namespace {

inline __m256i load32(const void *from) { return _mm256_loadu_si256(static_cast<const __m256i *>(from)); }
inline __m128i load16(const void *from) { return _mm_loadu_si128(static_cast<const __m128i *>(from)); }
inline void store32(void *to, __m256i v) { _mm256_storeu_si256(static_cast<__m256i *>(to), v); }
inline void store16(void *to, __m128i v) { _mm_storeu_si128(static_cast<__m128i *>(to), v); }

// Y, Cb and Cr of 16-bit samples (one sample a lane, 0..255).
inline __m256i luma16(__m256i r, __m256i g, __m256i b) {
    const __m256i sum = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(r, _mm256_set1_epi16(77)), _mm256_mullo_epi16(g, _mm256_set1_epi16(150))),
        _mm256_add_epi16(_mm256_mullo_epi16(b, _mm256_set1_epi16(29)), _mm256_set1_epi16(128)));
    return _mm256_srli_epi16(sum, 8);
}
inline __m256i blue16(__m256i r, __m256i g, __m256i b) {
    const __m256i plus = _mm256_add_epi16(_mm256_slli_epi16(b, 7), _mm256_set1_epi16(static_cast<int16_t>(0x8000)));
    const __m256i minus =
        _mm256_add_epi16(_mm256_mullo_epi16(r, _mm256_set1_epi16(43)), _mm256_mullo_epi16(g, _mm256_set1_epi16(85)));
    return _mm256_srli_epi16(_mm256_sub_epi16(plus, minus), 8);
}
inline __m256i red16(__m256i r, __m256i g, __m256i b) {
    const __m256i plus = _mm256_add_epi16(_mm256_slli_epi16(r, 7), _mm256_set1_epi16(static_cast<int16_t>(0x8000)));
    const __m256i minus =
        _mm256_add_epi16(_mm256_mullo_epi16(g, _mm256_set1_epi16(107)), _mm256_mullo_epi16(b, _mm256_set1_epi16(21)));
    return _mm256_srli_epi16(_mm256_sub_epi16(plus, minus), 8);
}

// The 16 words of v (each 0..255) as 16 bytes in order.
inline __m128i packWords(__m256i v) {
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08));
}

// Y of 32 pixels: the bytes unpacked within each 128-bit half and packed
// back the same way, so the order is kept.
inline __m256i luma32(__m256i r, __m256i g, __m256i b) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i low = luma16(_mm256_unpacklo_epi8(r, zero), _mm256_unpacklo_epi8(g, zero), _mm256_unpacklo_epi8(b, zero));
    const __m256i high =
        luma16(_mm256_unpackhi_epi8(r, zero), _mm256_unpackhi_epi8(g, zero), _mm256_unpackhi_epi8(b, zero));
    return _mm256_packus_epi16(low, high);
}

// 16 samples less 128 as bytes: R, G or B from 32-bit sums before the
// shift by 8, in two registers as _mm256_madd_epi16 leaves them (pixels
// 0-3 and 8-11, then 4-7 and 12-15).
inline __m128i toBytes(__m256i low, __m256i high) {
    const __m256i words = _mm256_packs_epi32(_mm256_srai_epi32(low, 8), _mm256_srai_epi32(high, 8));
    return packWords(words);
}

// R, G and B of 16 pixels from 16 luma and 16 chroma samples (less 128).
inline void rgb16(__m256i y, __m256i cb, __m256i cr, uint8_t *r, uint8_t *g, uint8_t *b) {
    // 256 (y + 128) + 128 = 256 y + 257 x 128.
    const __m256i k128 = _mm256_set1_epi16(128);
    const __m256i yrLow = _mm256_unpacklo_epi16(y, cr), yrHigh = _mm256_unpackhi_epi16(y, cr);
    const __m256i ybLow = _mm256_unpacklo_epi16(y, cb), ybHigh = _mm256_unpackhi_epi16(y, cb);
    const __m256i crLow = _mm256_unpacklo_epi16(cr, k128), crHigh = _mm256_unpackhi_epi16(cr, k128);
    const __m256i bias = _mm256_set1_epi32(257 * 128);
    const __m256i kR = _mm256_set1_epi32((359 << 16) | 256);
    const __m256i kB = _mm256_set1_epi32((454 << 16) | 256);
    const __m256i kG = _mm256_set1_epi32((-88 * 65536) | 256);
    const __m256i kGr = _mm256_set1_epi32((257 << 16) | (-183 & 0xFFFF));
    store16(r, toBytes(_mm256_add_epi32(_mm256_madd_epi16(yrLow, kR), bias),
                       _mm256_add_epi32(_mm256_madd_epi16(yrHigh, kR), bias)));
    store16(b, toBytes(_mm256_add_epi32(_mm256_madd_epi16(ybLow, kB), bias),
                       _mm256_add_epi32(_mm256_madd_epi16(ybHigh, kB), bias)));
    store16(g, toBytes(_mm256_add_epi32(_mm256_madd_epi16(ybLow, kG), _mm256_madd_epi16(crLow, kGr)),
                       _mm256_add_epi32(_mm256_madd_epi16(ybHigh, kG), _mm256_madd_epi16(crHigh, kGr))));
}

// Eight chroma samples, each twice.
inline __m256i doubled(const int16_t *from) {
    const __m128i c = load16(from);
    return _mm256_set_m128i(_mm_unpackhi_epi16(c, c), _mm_unpacklo_epi16(c, c));
}

}  // namespace

void rgbToYcc(const uint8_t *r, const uint8_t *g, const uint8_t *b, size_t n, uint8_t *y, uint8_t *cb, uint8_t *cr) {
    const __m256i zero = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i R = load32(r + i), G = load32(g + i), B = load32(b + i);
        const __m256i rl = _mm256_unpacklo_epi8(R, zero), gl = _mm256_unpacklo_epi8(G, zero),
                      bl = _mm256_unpacklo_epi8(B, zero);
        const __m256i rh = _mm256_unpackhi_epi8(R, zero), gh = _mm256_unpackhi_epi8(G, zero),
                      bh = _mm256_unpackhi_epi8(B, zero);
        // All loads are done: the outputs may be the inputs.
        store32(y + i, _mm256_packus_epi16(luma16(rl, gl, bl), luma16(rh, gh, bh)));
        store32(cb + i, _mm256_packus_epi16(blue16(rl, gl, bl), blue16(rh, gh, bh)));
        store32(cr + i, _mm256_packus_epi16(red16(rl, gl, bl), red16(rh, gh, bh)));
    }
    if (i < n) scalar::rgbToYcc(r + i, g + i, b + i, n - i, y + i, cb + i, cr + i);
}

void rgbToYccHalf(const uint8_t *r, const uint8_t *g, const uint8_t *b, size_t n, uint8_t *y, uint8_t *cb,
                  uint8_t *cr) {
    const __m256i even = _mm256_set1_epi16(0x00FF);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i R = load32(r + i), G = load32(g + i), B = load32(b + i);
        store32(y + i, luma32(R, G, B));
        const __m256i re = _mm256_and_si256(R, even), ge = _mm256_and_si256(G, even), be = _mm256_and_si256(B, even);
        store16(cb + i / 2, packWords(blue16(re, ge, be)));
        store16(cr + i / 2, packWords(red16(re, ge, be)));
    }
    if (i < n) scalar::rgbToYccHalf(r + i, g + i, b + i, n - i, y + i, cb + i / 2, cr + i / 2);
}

void rgbToLuma(const uint8_t *r, const uint8_t *g, const uint8_t *b, size_t n, uint8_t *y) {
    size_t i = 0;
    for (; i + 32 <= n; i += 32) store32(y + i, luma32(load32(r + i), load32(g + i), load32(b + i)));
    if (i < n) scalar::rgbToLuma(r + i, g + i, b + i, n - i, y + i);
}

void yccToRgb(const int16_t *y, const int16_t *cb, const int16_t *cr, size_t n, uint8_t *r, uint8_t *g, uint8_t *b) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) rgb16(load32(y + i), load32(cb + i), load32(cr + i), r + i, g + i, b + i);
    if (i < n) scalar::yccToRgb(y + i, cb + i, cr + i, n - i, r + i, g + i, b + i);
}

void yccHalfToRgb(const int16_t *y, const int16_t *cb, const int16_t *cr, size_t n, uint8_t *r, uint8_t *g,
                  uint8_t *b) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) rgb16(load32(y + i), doubled(cb + i / 2), doubled(cr + i / 2), r + i, g + i, b + i);
    if (i < n) scalar::yccHalfToRgb(y + i, cb + i / 2, cr + i / 2, n - i, r + i, g + i, b + i);
}

void samplesToBytes(const int16_t *s, size_t n, uint8_t *out) {
    const __m256i k128 = _mm256_set1_epi16(128);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i a = _mm256_adds_epi16(load32(s + i), k128), b = _mm256_adds_epi16(load32(s + i + 16), k128);
        store32(out + i, _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
    }
    if (i < n) scalar::samplesToBytes(s + i, n - i, out + i);
}

}  // namespace orvo::jpeg::avx2

#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif

#endif
