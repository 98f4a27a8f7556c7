// Colour conversion between RGB and YCbCr for the JPEG codec, with the
// chroma resampling folded in: the encoder takes chroma from the even
// positions of a row when it is subsampled horizontally, the decoder
// repeats each chroma sample over two positions.
//
// The conversions use 8-bit fixed-point constants (the JFIF equations times
// 256, rounded):
//   Y  = (77 R + 150 G + 29 B + 128) >> 8
//   Cb = (128 B - 43 R - 85 G + 32768) >> 8
//   Cr = (128 R - 107 G - 21 B + 32768) >> 8
// and back, from samples less 128,
//   R = (256 (Y + 128) + 359 Cr + 128) >> 8
//   G = (256 (Y + 128) - 88 Cb - 183 Cr + 128) >> 8
//   B = (256 (Y + 128) + 454 Cb + 128) >> 8, each clamped to 0..255.
// The scalar functions are the reference; the AVX2 variants, chosen at run
// time (ORVO_FORCE_SCALAR=1 forces the scalar ones), give the same bytes for
// every input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvo::jpeg {

// Conversion of n pixels (in place allowed: r, g, b may be y, cb, cr).
void rgbToYcc(const uint8_t *r, const uint8_t *g, const uint8_t *b, size_t n, uint8_t *y, uint8_t *cb, uint8_t *cr);
// Y of n pixels, and Cb and Cr of pixels 0, 2, 4 and so on ((n + 1) / 2
// values each).  No overlap between inputs and outputs.
void rgbToYccHalf(const uint8_t *r, const uint8_t *g, const uint8_t *b, size_t n, uint8_t *y, uint8_t *cb,
                  uint8_t *cr);
// Y alone of n pixels.
void rgbToLuma(const uint8_t *r, const uint8_t *g, const uint8_t *b, size_t n, uint8_t *y);

// y, cb, cr are samples less 128, unclamped; outputs are clamped to 0..255.
void yccToRgb(const int16_t *y, const int16_t *cb, const int16_t *cr, size_t n, uint8_t *r, uint8_t *g, uint8_t *b);
// The same with chroma at half the horizontal resolution: pixel x takes
// cb[x / 2] and cr[x / 2].
void yccHalfToRgb(const int16_t *y, const int16_t *cb, const int16_t *cr, size_t n, uint8_t *r, uint8_t *g,
                  uint8_t *b);
// n samples less 128 to bytes: s + 128 clamped to 0..255.
void samplesToBytes(const int16_t *s, size_t n, uint8_t *out);

namespace scalar {
void rgbToYcc(const uint8_t *r, const uint8_t *g, const uint8_t *b, size_t n, uint8_t *y, uint8_t *cb, uint8_t *cr);
void rgbToYccHalf(const uint8_t *r, const uint8_t *g, const uint8_t *b, size_t n, uint8_t *y, uint8_t *cb,
                  uint8_t *cr);
void rgbToLuma(const uint8_t *r, const uint8_t *g, const uint8_t *b, size_t n, uint8_t *y);
void yccToRgb(const int16_t *y, const int16_t *cb, const int16_t *cr, size_t n, uint8_t *r, uint8_t *g, uint8_t *b);
void yccHalfToRgb(const int16_t *y, const int16_t *cb, const int16_t *cr, size_t n, uint8_t *r, uint8_t *g,
                  uint8_t *b);
void samplesToBytes(const int16_t *s, size_t n, uint8_t *out);
}  // namespace scalar

#if defined(__x86_64__) || defined(__i386__)
namespace avx2 {
void rgbToYcc(const uint8_t *r, const uint8_t *g, const uint8_t *b, size_t n, uint8_t *y, uint8_t *cb, uint8_t *cr);
void rgbToYccHalf(const uint8_t *r, const uint8_t *g, const uint8_t *b, size_t n, uint8_t *y, uint8_t *cb,
                  uint8_t *cr);
void rgbToLuma(const uint8_t *r, const uint8_t *g, const uint8_t *b, size_t n, uint8_t *y);
void yccToRgb(const int16_t *y, const int16_t *cb, const int16_t *cr, size_t n, uint8_t *r, uint8_t *g, uint8_t *b);
void yccHalfToRgb(const int16_t *y, const int16_t *cb, const int16_t *cr, size_t n, uint8_t *r, uint8_t *g,
                  uint8_t *b);
void samplesToBytes(const int16_t *s, size_t n, uint8_t *out);
}  // namespace avx2
#endif

}  // namespace orvo::jpeg
