// The forward and inverse 8 x 8 transforms of the JPEG codec, in the
// integer arithmetic of a scaled Arai-Agui-Nakajima factorisation
// (jpeg_transform_kernels.h), with the encoder's quantization.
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

// Fraction bits of the scaled quantization tables (quantizer / (s(u) s(v)),
// see scaledTable): the encoder divides by them exactly, and the inverse
// transform takes coefficients 2^kQuantizerFractionBits times the scaled
// ones forwardTransform yields and drops the factor at its last division.
// A fourth bit would push the largest coefficients of real pictures
// (2^4 x 14904, see below) past kCoefficientLimit.
inline constexpr int kQuantizerFractionBits = 3;

// The largest magnitude of an inverse transform input for which no step
// overflows 32 bits.  With inputs within L: each inverse post-addition pass
// at most quadruples the largest magnitude (its outputs are four times one
// input, twice a sum or difference of two, or a sum of four), so the
// multiplication stage sees values within 16 L.  Its largest product is
// 181 ((a - d) + (c + b)) on four of them, within 181 x 64 L = 11584 L; the
// others are smaller (362 x 16 L, 2 (69 (a - b) - 236 a) within
// 2 x 236 x 16 L, 334 a - 97 (a - b) within 334 x 16 L, and their sums
// and differences alike), and every product is made from post-addition
// values, never from rounded ones.  The multiplication's results are within
// 40 L ((p + h) / 2 within (181 x 64 L / 256 + 32 L) / 2), the sixteenths
// within 3 L, and a pre-addition output is a sum of at most 20 values
// (weights 1, 2 and 4 adding up to 20), so the two passes stay within 60 L
// and 150 L.  Hence L = (2^31 - 1) / 11584.
// Real pictures stay inside: the scaled coefficients of 8-bit samples are at
// most 12941 (at u = v = 1), and half a quantizer step adds at most
// 127.5 / (s(1) s(1)) < 1963, so 2^3 x 14904 = 119232 < L.
inline constexpr int32_t kCoefficientLimit = INT32_MAX / 11584;

// Forward transform of one block of samples less 128 (row-major, y * 8 + x)
// in place; the scaled coefficient (v, u) ends at 8 kPermutation[v] +
// kPermutation[u].
void forwardTransform(int32_t block[64]);

// Inverse transform of one block of scaled coefficients times
// 2^kQuantizerFractionBits (within kCoefficientLimit), laid out as
// forwardTransform leaves them; yields the samples less 128, row-major.
void inverseTransform(int32_t block[64]);

// The same as inverseTransform for a block whose only non-zero coefficient
// is the first: every sample is the returned value.
int32_t inverseTransformDc(int32_t dc);

// A box average of the 8-point inverse transform is a transform of its
// own, whose weights are the basis functions C(u) / 2 cos((2x + 1) u pi /
// 16) averaged over the box's samples x.  One direction's weights: output
// n is the sum over u of w[n][u] times coefficient u, in 2^18ths (the
// coefficients within kCoefficientLimit, no sum of the two passes leaves
// 64 bits).
inline constexpr int kReducedWeightBits = 18;
struct ReducedWeights {
    int32_t w[8][8] = {};
    int outputs = 8;
};

// Over boxes of `factor` (1, 2, 4 or 8) samples: 8 / factor outputs.
const ReducedWeights &boxWeights(int factor);

// Over boxes of `factor` samples where sample x stands for coverage[x]
// pixels of the picture (0 for the padding past its edge, 2 for a
// subsampled sample inside it), so that a box cut by the picture's edge
// averages the pixels inside it only.  A box of padding alone gets the
// plain average.
ReducedWeights coverageWeights(int factor, const int coverage[8]);

// The samples less 128 of one block averaged over boxes, straight from its
// dequantized coefficients in natural order (8 v + u, the quantizer's own
// scale, as T.81 A.3.3 defines them): across.outputs x down.outputs values,
// each rounded to the nearest, go to rows of `stride` values at `out`.  The
// result lies within a small fraction of a level of the exact average.
// With boxes of 2, 4 and 8 only 4 x 4, 2 x 2 and 1 x 1 values are made,
// which is what scaled decoding pays for.
void reducedInverseTransform(const int32_t coefficients[64], const ReducedWeights &across,
                             const ReducedWeights &down, int16_t *out, ptrdiff_t stride);

// Batches of eight blocks, one a lane: value p of block j is lanes[8 p + j].
inline constexpr int kBatch = 8;

// forwardTransform of each of the eight blocks, in place.
void forwardTransformBatch(int32_t lanes[8 * 64]);

// Forward transform and quantization of `count` (up to 8) blocks of 8-bit
// samples: block j at src[j], rows stride[j] apart, with the reciprocals
// recip[j] of its divisors laid out as the coefficients.  The quotient of a
// coefficient x is sign(x) floor(|x| m / 2^31), for a reciprocal m =
// ceil(2^(31 + f) / d) the quotient of x by the divisor d / 2^f truncated
// toward zero (exactly, while |x| d < 2^31); the quotients go to out[j] in
// the same layout.
void forwardQuantizeBatch(const uint8_t *const src[8], const ptrdiff_t stride[8], const uint32_t *const recip[8],
                          int count, int32_t out[][64]);

// forwardQuantizeBatch with the quotients in coding order, ready for the
// entropy coder: recip[j] holds the reciprocals in the coding order
// (kZigzag), out[j][k] is the quotient of coefficient k of that order, and
// bit k of nonZero[j] is set when it is not zero.  The quotients fit 16 bits:
// |x| < 2^14 and the divisors are at least 5 / 2^3.
void forwardQuantizeZigzagBatch(const uint8_t *const src[8], const ptrdiff_t stride[8],
                                const uint32_t *const recip[8], int count, int16_t out[][64], uint64_t nonZero[]);

// inverseTransform of the first `count` blocks; block j's samples less 128,
// clamped to 16 bits, go to rows of `stride` values at out[j].  The lanes
// are left zero.
void inverseTransformBatch(int32_t lanes[8 * 64], int count, int16_t *const out[8], ptrdiff_t stride);

namespace scalar {
void forwardQuantizeBatch(const uint8_t *const src[8], const ptrdiff_t stride[8], const uint32_t *const recip[8],
                          int count, int32_t out[][64]);
void forwardQuantizeZigzagBatch(const uint8_t *const src[8], const ptrdiff_t stride[8],
                                const uint32_t *const recip[8], int count, int16_t out[][64], uint64_t nonZero[]);
void forwardTransformBatch(int32_t lanes[8 * 64]);
void inverseTransformBatch(int32_t lanes[8 * 64], int count, int16_t *const out[8], ptrdiff_t stride);
}  // namespace scalar

#if defined(__x86_64__) || defined(__i386__)
namespace avx2 {
void forwardQuantizeBatch(const uint8_t *const src[8], const ptrdiff_t stride[8], const uint32_t *const recip[8],
                          int count, int32_t out[][64]);
void forwardQuantizeZigzagBatch(const uint8_t *const src[8], const ptrdiff_t stride[8],
                                const uint32_t *const recip[8], int count, int16_t out[][64], uint64_t nonZero[]);
void forwardTransformBatch(int32_t lanes[8 * 64]);
void inverseTransformBatch(int32_t lanes[8 * 64], int count, int16_t *const out[8], ptrdiff_t stride);
}  // namespace avx2
#endif

}  // namespace orvo::jpeg
