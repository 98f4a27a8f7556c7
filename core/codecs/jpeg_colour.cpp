// Scalar reference colour conversions of the JPEG codec, and the run-time
// choice of their AVX2 variants.
#include "core/codecs/jpeg_colour.h"

#include "core/data/cpu.h"

namespace orvo::jpeg {
namespace scalar {
namespace {

// Maps to 0..255 before narrowing, so an out-of-range value saturates and never wraps.
inline uint8_t clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The weights sum to 256, so grey stays grey: R = G = B = v gives (256 v + 128) >> 8 = v, and 255
// stays 255.
inline uint8_t luma(int32_t r, int32_t g, int32_t b) { return static_cast<uint8_t>((77 * r + 150 * g + 29 * b + 128) >> 8); }
// The negative weights sum to 128, so grey gives 128. The extremes reach only 0 (B = 0, R = G =
// 255: (32768 - 32640) >> 8) and 255, so no clamp is needed.
inline uint8_t blueDifference(int32_t r, int32_t g, int32_t b) {
    return static_cast<uint8_t>((128 * b + 32768 - 43 * r - 85 * g) >> 8);
}
// The same balance as blueDifference: 107 + 21 = 128, so the result stays within 0..255 without a
// clamp.
inline uint8_t redDifference(int32_t r, int32_t g, int32_t b) {
    return static_cast<uint8_t>((128 * r + 32768 - 107 * g - 21 * b) >> 8);
}

inline void toRgb(int32_t y, int32_t cb, int32_t cr, uint8_t *r, uint8_t *g, uint8_t *b) {
    // Adds 128 back to y and 128 for rounding. For example, y = cb = cr = 0 gives 32896 >> 8 =
    // 128.
    const int32_t base = 256 * (y + 128) + 128;
    *r = clamp255((base + 359 * cr) >> 8);
    *g = clamp255((base - 88 * cb - 183 * cr) >> 8);
    *b = clamp255((base + 454 * cb) >> 8);
}

}  // namespace

// All three inputs of a pixel are read into locals before any output is written. This is what lets
// the outputs alias the inputs.
void rgbToYcc(const uint8_t *r, const uint8_t *g, const uint8_t *b, size_t n, uint8_t *y, uint8_t *cb, uint8_t *cr) {
    for (size_t i = 0; i < n; ++i) {
        const int32_t R = r[i], G = g[i], B = b[i];
        y[i] = luma(R, G, B);
        cb[i] = blueDifference(R, G, B);
        cr[i] = redDifference(R, G, B);
    }
}

// For the chroma, 2 * i < n yields (n + 1) / 2 values. For example, n = 5 gives i = 0, 1 and 2.
// The chroma reads r, g and b after the luma pass has written y, which is why y must not overlap
// them.
void rgbToYccHalf(const uint8_t *r, const uint8_t *g, const uint8_t *b, size_t n, uint8_t *y, uint8_t *cb,
                  uint8_t *cr) {
    // Unqualified lookup inside namespace scalar finds scalar::rgbToLuma, so the reference path
    // never dispatches to AVX2.
    rgbToLuma(r, g, b, n, y);
    for (size_t i = 0; 2 * i < n; ++i) {
        const int32_t R = r[2 * i], G = g[2 * i], B = b[2 * i];
        cb[i] = blueDifference(R, G, B);
        cr[i] = redDifference(R, G, B);
    }
}

void rgbToLuma(const uint8_t *r, const uint8_t *g, const uint8_t *b, size_t n, uint8_t *y) {
    for (size_t i = 0; i < n; ++i) y[i] = luma(r[i], g[i], b[i]);
}

void yccToRgb(const int16_t *y, const int16_t *cb, const int16_t *cr, size_t n, uint8_t *r, uint8_t *g, uint8_t *b) {
    for (size_t i = 0; i < n; ++i) toRgb(y[i], cb[i], cr[i], r + i, g + i, b + i);
}

void yccHalfToRgb(const int16_t *y, const int16_t *cb, const int16_t *cr, size_t n, uint8_t *r, uint8_t *g,
                  uint8_t *b) {
    // Each chroma pair drives two neighbouring pixels.
    for (size_t i = 0; i < n; ++i) toRgb(y[i], cb[i / 2], cr[i / 2], r + i, g + i, b + i);
}

void samplesToBytes(const int16_t *s, size_t n, uint8_t *out) {
    // The 128 is added in int, so values far below -128 or above 127 saturate.
    for (size_t i = 0; i < n; ++i) out[i] = clamp255(s[i] + 128);
}

}  // namespace scalar

#if defined(__x86_64__) || defined(__i386__)
// The instruction-set test runs on every call. Builds for other processors always use the scalar
// code.
#define ORVO_JPEG_COLOUR(name, ...) (usableInstructionSets().avx2 ? avx2::name(__VA_ARGS__) : scalar::name(__VA_ARGS__))
#else
#define ORVO_JPEG_COLOUR(name, ...) scalar::name(__VA_ARGS__)
#endif

// Each entry point forwards its arguments unchanged to the chosen variant.
void rgbToYcc(const uint8_t *r, const uint8_t *g, const uint8_t *b, size_t n, uint8_t *y, uint8_t *cb, uint8_t *cr) {
    ORVO_JPEG_COLOUR(rgbToYcc, r, g, b, n, y, cb, cr);
}
void rgbToYccHalf(const uint8_t *r, const uint8_t *g, const uint8_t *b, size_t n, uint8_t *y, uint8_t *cb,
                  uint8_t *cr) {
    ORVO_JPEG_COLOUR(rgbToYccHalf, r, g, b, n, y, cb, cr);
}
void rgbToLuma(const uint8_t *r, const uint8_t *g, const uint8_t *b, size_t n, uint8_t *y) {
    ORVO_JPEG_COLOUR(rgbToLuma, r, g, b, n, y);
}
void yccToRgb(const int16_t *y, const int16_t *cb, const int16_t *cr, size_t n, uint8_t *r, uint8_t *g, uint8_t *b) {
    ORVO_JPEG_COLOUR(yccToRgb, y, cb, cr, n, r, g, b);
}
void yccHalfToRgb(const int16_t *y, const int16_t *cb, const int16_t *cr, size_t n, uint8_t *r, uint8_t *g,
                  uint8_t *b) {
    ORVO_JPEG_COLOUR(yccHalfToRgb, y, cb, cr, n, r, g, b);
}
void samplesToBytes(const int16_t *s, size_t n, uint8_t *out) { ORVO_JPEG_COLOUR(samplesToBytes, s, n, out); }

#undef ORVO_JPEG_COLOUR

}  // namespace orvo::jpeg
