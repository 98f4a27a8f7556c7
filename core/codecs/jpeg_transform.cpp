// Scalar reference transforms of the JPEG codec, and the run-time choice of
// their AVX2 variants.
#include "core/codecs/jpeg_transform.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "core/codecs/jpeg_tables.h"
#include "core/codecs/jpeg_transform_kernels.h"
#include "core/data/cpu.h"

namespace orvo::jpeg {

// The scalar instances of the shared kernels; the AVX2 file runs the same kernels::forward and
// kernels::inverse over eight lanes, which is what keeps both paths alike value for value.
void forwardTransform(int32_t block[64]) { kernels::forward(block); }

void inverseTransform(int32_t block[64]) { kernels::inverse(block); }

// Each division truncates toward zero, so signs are not symmetric: dc = 1000 gives 16008 / 16 =
// 1000, then 125, then 125 / 64 = 1; dc = -1000 gives -15992 / 16 = -999, then -124, then -1.
int32_t inverseTransformDc(int32_t dc) {
    // Only W[0][0] = 16 dc is non-zero through the multiplication; the
    // pre-addition passes then divide by 8 and by 8 2^kQuantizerFractionBits.
    const int32_t w = (16 * dc + 8) / 16;
    return (w / 8) / (8 << kQuantizerFractionBits);
}

// For output n, each frequency u's weight is C(u) / 2 times the cosine basis summed over the box's
// samples weighted by coverage, divided by the box's pixel count, in 2^18ths. Example: factor 8,
// all ones, u = 0: sum 8, (8 / (2 sqrt 2)) / 8 x 2^18 = 92682.
ReducedWeights coverageWeights(int factor, const int coverage[8]) {
    ReducedWeights r;
    r.outputs = 8 / factor;
    for (int n = 0; n < r.outputs; ++n) {
        int covered = 0;
        for (int j = 0; j < factor; ++j) covered += coverage[n * factor + j];
        for (int u = 0; u < 8; ++u) {
            double sum = 0;
            for (int j = 0; j < factor; ++j) {
                const int x = n * factor + j;
                // With covered = 0 (padding only) every sample counts once and the divisor below
                // becomes factor, giving the plain average.
                sum += (covered > 0 ? coverage[x] : 1) * std::cos((2 * x + 1) * u * M_PI / 16.0);
            }
            // C(0) / 2 = 1 / (2 sqrt 2); C(u) / 2 = 1 / 2 otherwise.
            const double scale = u == 0 ? 1.0 / (2.0 * std::sqrt(2.0)) : 0.5;
            r.w[n][u] = static_cast<int32_t>(
                std::lround(std::ldexp(scale * sum / (covered > 0 ? covered : factor), kReducedWeightBits)));
        }
    }
    return r;
}

// Built once, on first call, from all-ones coverage. Other factors round down to the nearest of 1,
// 2, 4, 8: 3 takes the table of 2, 16 that of 8, and anything below 2 that of 1.
const ReducedWeights &boxWeights(int factor) {
    static const std::array<ReducedWeights, 4> tables = [] {
        const int ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        return std::array<ReducedWeights, 4>{coverageWeights(1, ones), coverageWeights(2, ones),
                                             coverageWeights(4, ones), coverageWeights(8, ones)};
    }();
    return tables[factor >= 8 ? 3 : factor >= 4 ? 2 : factor >= 2 ? 1 : 0];
}

// Separable: first each non-zero row of coefficients against the horizontal weights, then the
// vertical weights over those rows only; both weight sets carry 2^18, hence the shift by 36.
void reducedInverseTransform(const int32_t coefficients[64], const ReducedWeights &across,
                             const ReducedWeights &down, int16_t *out, ptrdiff_t stride) {
    const int columns = across.outputs, rows = down.outputs;
    // Rows of coefficients transformed horizontally, each up to its last
    // non-zero coefficient (blocks are sparse); rows of zeros skipped.
    int64_t transformed[8][8];
    int used[8];
    int usedCount = 0;
    for (int v = 0; v < 8; ++v) {
        const int32_t *c = coefficients + 8 * v;
        // Trims trailing zeros only; zeros inside the row still take part in the sum.
        int last = 7;
        while (last >= 0 && c[last] == 0) --last;
        if (last < 0) continue;
        used[usedCount++] = v;
        for (int n = 0; n < columns; ++n) {
            int64_t sum = 0;
            for (int u = 0; u <= last; ++u) sum += static_cast<int64_t>(across.w[n][u]) * c[u];
            transformed[v][n] = sum;
        }
    }
    constexpr int shift = 2 * kReducedWeightBits;
    for (int m = 0; m < rows; ++m) {
        for (int n = 0; n < columns; ++n) {
            int64_t sum = 0;
            // Rows skipped above are all zero, so leaving them out changes no sum.
            for (int i = 0; i < usedCount; ++i) sum += down.w[m][used[i]] * transformed[used[i]][n];
            // Adds half and shifts arithmetically, rounding halves upward: 1.5 x 2^36 gives 2,
            // -1.5 x 2^36 gives -1.
            const int64_t value = (sum + (int64_t{1} << (shift - 1))) >> shift;
            out[m * stride + n] = static_cast<int16_t>(std::clamp<int64_t>(value, -32768, 32767));
        }
    }
}

namespace scalar {

// Recentres each 8-bit sample by 128, transforms, then divides by reciprocal multiply. Example:
// divisor 16 in eighths (2.0), m = 2^34 / 16 = 2^30; (1000 x 2^30) >> 31 = 500, and -1001 gives
// -500, truncated toward zero.
void forwardQuantizeBatch(const uint8_t *const src[8], const ptrdiff_t stride[8], const uint32_t *const recip[8],
                          int count, int32_t out[][64]) {
    for (int j = 0; j < count; ++j) {
        int32_t block[64];
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) block[8 * y + x] = src[j][y * stride[j] + x] - 128;
        }
        forwardTransform(block);
        for (int p = 0; p < 64; ++p) {
            const int32_t v = block[p];
            // Negated in 64 bits so that INT32_MIN has a representable magnitude.
            const uint64_t magnitude = static_cast<uint64_t>(v < 0 ? -static_cast<int64_t>(v) : v);
            const int32_t q = static_cast<int32_t>((magnitude * recip[j][p]) >> 31);
            out[j][p] = v < 0 ? -q : q;
        }
    }
}

// Reads the transform output at kCodingLayout[k], so out[j][k] and recip[j][k] are both in coding
// order.
void forwardQuantizeZigzagBatch(const uint8_t *const src[8], const ptrdiff_t stride[8],
                                const uint32_t *const recip[8], int count, int16_t out[][64], uint64_t nonZero[]) {
    for (int j = 0; j < count; ++j) {
        int32_t block[64];
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) block[8 * y + x] = src[j][y * stride[j] + x] - 128;
        }
        forwardTransform(block);
        uint64_t mask = 0;
        for (int k = 0; k < 64; ++k) {
            const int32_t v = block[kCodingLayout[k]];
            const uint64_t magnitude = static_cast<uint64_t>(v < 0 ? -static_cast<int64_t>(v) : v);
            const int32_t q = static_cast<int32_t>((magnitude * recip[j][k]) >> 31);
            out[j][k] = static_cast<int16_t>(v < 0 ? -q : q);
            // Built from the quotient, not the coefficient: a small coefficient that quantizes to
            // zero leaves its bit clear.
            mask |= static_cast<uint64_t>(q != 0) << k;
        }
        nonZero[j] = mask;
    }
}

// Transforms all kBatch lanes whatever they hold, gathering lane j from every eighth value.
void forwardTransformBatch(int32_t lanes[8 * 64]) {
    for (int j = 0; j < kBatch; ++j) {
        int32_t block[64];
        for (int p = 0; p < 64; ++p) block[p] = lanes[8 * p + j];
        forwardTransform(block);
        for (int p = 0; p < 64; ++p) lanes[8 * p + j] = block[p];
    }
}

// Only the first count lanes are transformed and written.
void inverseTransformBatch(int32_t lanes[8 * 64], int count, int16_t *const out[8], ptrdiff_t stride) {
    for (int j = 0; j < count; ++j) {
        int32_t block[64];
        for (int p = 0; p < 64; ++p) block[p] = lanes[8 * p + j];
        inverseTransform(block);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                // The clamp gives the same values as the saturating pack of the AVX2 variant.
                out[j][y * stride + x] = static_cast<int16_t>(std::clamp(block[8 * y + x], -32768, 32767));
            }
        }
    }
    // Every lane, used or not, is cleared, so the next batch can be filled into zeroed lanes.
    std::memset(lanes, 0, sizeof(int32_t) * 8 * 64);
}

}  // namespace scalar

#if defined(__x86_64__) || defined(__i386__)
// Queries usableInstructionSets() on each call and takes the AVX2 variant when it reports avx2,
// the scalar one otherwise.
void forwardQuantizeBatch(const uint8_t *const src[8], const ptrdiff_t stride[8], const uint32_t *const recip[8],
                          int count, int32_t out[][64]) {
    usableInstructionSets().avx2 ? avx2::forwardQuantizeBatch(src, stride, recip, count, out)
                  : scalar::forwardQuantizeBatch(src, stride, recip, count, out);
}
void forwardQuantizeZigzagBatch(const uint8_t *const src[8], const ptrdiff_t stride[8],
                                const uint32_t *const recip[8], int count, int16_t out[][64], uint64_t nonZero[]) {
    usableInstructionSets().avx2 ? avx2::forwardQuantizeZigzagBatch(src, stride, recip, count, out, nonZero)
                                 : scalar::forwardQuantizeZigzagBatch(src, stride, recip, count, out, nonZero);
}
void forwardTransformBatch(int32_t lanes[8 * 64]) {
    usableInstructionSets().avx2 ? avx2::forwardTransformBatch(lanes) : scalar::forwardTransformBatch(lanes);
}
void inverseTransformBatch(int32_t lanes[8 * 64], int count, int16_t *const out[8], ptrdiff_t stride) {
    usableInstructionSets().avx2 ? avx2::inverseTransformBatch(lanes, count, out, stride)
                  : scalar::inverseTransformBatch(lanes, count, out, stride);
}
#else
// Builds for other processors always run the scalar reference.
void forwardQuantizeBatch(const uint8_t *const src[8], const ptrdiff_t stride[8], const uint32_t *const recip[8],
                          int count, int32_t out[][64]) {
    scalar::forwardQuantizeBatch(src, stride, recip, count, out);
}
void forwardQuantizeZigzagBatch(const uint8_t *const src[8], const ptrdiff_t stride[8],
                                const uint32_t *const recip[8], int count, int16_t out[][64], uint64_t nonZero[]) {
    scalar::forwardQuantizeZigzagBatch(src, stride, recip, count, out, nonZero);
}
void forwardTransformBatch(int32_t lanes[8 * 64]) { scalar::forwardTransformBatch(lanes); }
void inverseTransformBatch(int32_t lanes[8 * 64], int count, int16_t *const out[8], ptrdiff_t stride) {
    scalar::inverseTransformBatch(lanes, count, out, stride);
}
#endif

}  // namespace orvo::jpeg
