// The forward and inverse 8 x 8 transforms of the JPEG codec, in the
// integer arithmetic of a scaled Arai-Agui-Nakajima factorisation
// (jpeg_transform_kernels.h), and the colour conversions between RGB and
// YCbCr.
//
// The arithmetic is fixed bit for bit (coded files and decoded pixels are
// reproducible across builds and processors): the scalar functions are the
// reference, and the AVX2 variants, chosen at run time (ORVO_FORCE_SCALAR=1
// forces the scalar ones), give the same values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvo::jpeg {

// Where the transforms keep the coefficient of vertical frequency v and
// horizontal frequency u: row kPermutation[v], column kPermutation[u].
inline constexpr int kPermutation[8] = {0, 5, 2, 7, 1, 4, 3, 6};

// Forward transform of one block of samples less 128 (row-major, y * 8 + x)
// in place; the scaled coefficient (v, u) ends at 8 kPermutation[v] +
// kPermutation[u].
void forwardTransform(int32_t block[64]);

// Inverse transform of one block of scaled coefficients laid out as
// forwardTransform leaves them; yields the samples less 128, row-major.
void inverseTransform(int32_t block[64]);

// The same as inverseTransform for a block whose only non-zero coefficient
// is the first: every sample is the returned value.
int32_t inverseTransformDc(int32_t dc);

// Batches of eight blocks, one a lane: value p of block j is lanes[8 p + j].
inline constexpr int kBatch = 8;

// forwardTransform of each of the eight blocks, in place.
void forwardTransformBatch(int32_t lanes[8 * 64]);

// Forward transform and quantization of `count` (up to 8) blocks of 8-bit
// samples: block j at src[j], rows stride[j] apart, with the reciprocals
// recip[j] of its divisors (64 values m = ceil(2^31 / d), d < 2^12, laid
// out as the coefficients).  The quotients, truncated toward zero as
// division truncates, go to out[j] in the same layout.
void forwardQuantizeBatch(const uint8_t *const src[8], const ptrdiff_t stride[8], const uint32_t *const recip[8],
                          int count, int32_t out[][64]);

// inverseTransform of the first `count` blocks; block j's samples less 128,
// clamped to 16 bits, go to rows of `stride` values at out[j].  The lanes
// are left zero.
void inverseTransformBatch(int32_t lanes[8 * 64], int count, int16_t *const out[8], ptrdiff_t stride);

// Colour conversion of n pixels (in place allowed: r, g, b may be y, cb, cr).
void rgbToYcc(const uint8_t *r, const uint8_t *g, const uint8_t *b, size_t n, uint8_t *y, uint8_t *cb, uint8_t *cr);
// y, cb, cr are samples less 128, unclamped; outputs are clamped to 0..255.
void yccToRgb(const int16_t *y, const int16_t *cb, const int16_t *cr, size_t n, uint8_t *r, uint8_t *g, uint8_t *b);

namespace scalar {
void rgbToYcc(const uint8_t *r, const uint8_t *g, const uint8_t *b, size_t n, uint8_t *y, uint8_t *cb, uint8_t *cr);
void forwardQuantizeBatch(const uint8_t *const src[8], const ptrdiff_t stride[8], const uint32_t *const recip[8],
                          int count, int32_t out[][64]);
void forwardTransformBatch(int32_t lanes[8 * 64]);
void inverseTransformBatch(int32_t lanes[8 * 64], int count, int16_t *const out[8], ptrdiff_t stride);
void yccToRgb(const int16_t *y, const int16_t *cb, const int16_t *cr, size_t n, uint8_t *r, uint8_t *g, uint8_t *b);
}  // namespace scalar

#if defined(__x86_64__) || defined(__i386__)
namespace avx2 {
void rgbToYcc(const uint8_t *r, const uint8_t *g, const uint8_t *b, size_t n, uint8_t *y, uint8_t *cb, uint8_t *cr);
void forwardQuantizeBatch(const uint8_t *const src[8], const ptrdiff_t stride[8], const uint32_t *const recip[8],
                          int count, int32_t out[][64]);
void forwardTransformBatch(int32_t lanes[8 * 64]);
void inverseTransformBatch(int32_t lanes[8 * 64], int count, int16_t *const out[8], ptrdiff_t stride);
void yccToRgb(const int16_t *y, const int16_t *cb, const int16_t *cr, size_t n, uint8_t *r, uint8_t *g, uint8_t *b);
}  // namespace avx2
#endif

}  // namespace orvo::jpeg
