// The JPEG codec and JFIF files: pinned vectors of the integer arithmetic
// (tables, coefficients, coded bytes, decoded samples), the transforms
// against the exact DCT, file layout, malformed files, and two threads
// coding at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "core/codecs/compression.h"
#include "core/codecs/jpeg_colour.h"
#include "core/codecs/jpeg_entropy.h"
#include "core/codecs/jpeg_tables.h"
#include "core/codecs/jpeg_transform.h"
#include "core/data/codes.h"
#include "core/pipeline/dispatch.h"
#include "tests/support/core_fixtures.h"

namespace orvo {
namespace {

using namespace jpeg;
using test::Bytes;
using test::ScopedEnvironment;
using test::ScratchFolder;

// --- Tables ------------------------------------------------------------------

struct QualityCase {
    // Quality factor given to qualityTable with kLuminanceBase. The cases cover 1, 2, 0, two
    // negative values and 400, so both ends of the 8-bit entry range are reached.
    int32_t quality;
    std::array<uint8_t, 8> firstZigzag;  // the luminance table's first entries in zigzag order
    uint8_t last;                        // its last entry (row 7, column 7)
};

// Value-parameterized fixture: each QualityCase below becomes one ZigzagEntries test, named by the
// generator lambda of the instantiation.
class QualityTables : public testing::TestWithParam<QualityCase> {};

TEST_P(QualityTables, ZigzagEntries) {
    const QualityCase &c = GetParam();
    // The table comes back in row-major order, 64 entries, so index 63 is row 7, column 7.
    const auto table = qualityTable(kLuminanceBase, c.quality);
    // kZigzag[i] is the row-major index of the i-th coefficient in coding order, so this walks the
    // table's first eight entries as a JPEG file would list them.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(table[kZigzag[i]], c.firstZigzag[i]) << "entry " << i;
    EXPECT_EQ(table[63], c.last);
}

// The pinned entries of both negative cases fit 1 + |q| (1 + r + c): for -2 that is 3 + 2 (r + c),
// and for -17 it is 18 + 17 (r + c). At row 7, column 7 that gives 1 + 17 x 15 = 256, which is
// clamped to 255. Quality 2 halves rounding up, so 16 becomes 8 and 99 becomes 50.
INSTANTIATE_TEST_SUITE_P(
    Jpeg, QualityTables,
    testing::Values(QualityCase{1, {16, 11, 12, 14, 12, 10, 16, 14}, 99},  // Annex K.1
                    QualityCase{2, {8, 6, 6, 7, 6, 5, 8, 7}, 50},          // (entry + 1) / 2
                    QualityCase{0, {1, 1, 1, 1, 1, 1, 1, 1}, 1},
                    QualityCase{-2, {3, 5, 5, 7, 7, 7, 9, 9}, 31},         // 3 + 2 (r + c)
                    QualityCase{-17, {18, 35, 35, 52, 52, 52, 69, 69}, 255},  // clamped to 8 bits
                    QualityCase{400, {1, 1, 1, 1, 1, 1, 1, 1}, 1}),         // never 0
    [](const testing::TestParamInfo<QualityCase> &info) {
        const int32_t q = info.param.quality;
        // Test names may hold only letters, digits and underscores, so a minus sign is spelled
        // out: -17 gives "quality_minus17" and 400 gives "quality400".
        return (q < 0 ? "quality_minus" : "quality") + std::to_string(q < 0 ? -q : q);
    });

TEST(JpegTables, HuffmanDecoderRefusesOverfullCounts) {
    std::array<uint8_t, 16> bits{};
    // Only two codes of one bit exist (0 and 1), so a count of three overflows the code space and
    // building must fail.
    bits[0] = 3;  // three codes of one bit
    const uint8_t values[3] = {0, 1, 2};
    HuffmanDecoder decoder;
    // The decoder is reused for all three builds; only the last one, with the full Annex K value
    // list, is expected to succeed.
    EXPECT_FALSE(buildDecoder(bits, values, &decoder));
    // The DC bit counts announce 12 values (the DHT length check further down adds 17 + 12), but
    // only three are given, so the count and the value list disagree.
    EXPECT_FALSE(buildDecoder(kLuminanceDcBits, std::span<const uint8_t>(values, 3), &decoder));  // HUFFVAL short
    EXPECT_TRUE(buildDecoder(kLuminanceDcBits, kLuminanceDcValues, &decoder));
}

// --- Transforms ----------------------------------------------------------------

double exactDct(const int32_t *samples, int v, int u) {
    // The textbook 2-D DCT-II in doubles, for samples in row-major order: v is the vertical
    // frequency (rows, y) and u the horizontal one (columns, x).
    double sum = 0;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            sum += samples[8 * y + x] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
        }
    }
    // The usual normalization: frequency 0 gets 1/sqrt 2 on each axis, and the whole sum is
    // divided by 4.
    const double cu = u == 0 ? M_SQRT1_2 : 1, cv = v == 0 ? M_SQRT1_2 : 1;
    return cu * cv * sum / 4;
}

// s(u) s(v): the scale between the transform's outputs and the exact DCT.
double scale(int v, int u) {
    // For u = v = 0 the product is 1/8, so the tests expect the transform's DC output to be eight
    // times the exact DC. For k = 1 the factor is 1 / (4 cos(pi/16)), about 0.2549.
    auto s = [](int k) { return k == 0 ? 1 / (2 * std::sqrt(2.0)) : 1 / (4 * std::cos(k * M_PI / 16)); };
    return s(u) * s(v);
}

TEST(JpegTransform, ForwardMatchesTheExactDctWithinItsPrecision) {
    // Noise blocks: the worst case for the 8-bit constants (about 1% of the
    // largest coefficients).
    std::mt19937 random(7);
    for (int trial = 0; trial < 200; ++trial) {
        int32_t samples[64], block[64];
        // Samples are level-shifted into -128..127, the range the forward transform is fed in the
        // encoder.
        for (int i = 0; i < 64; ++i) samples[i] = static_cast<int32_t>(random() % 256) - 128;
        std::memcpy(block, samples, sizeof block);
        // Works in place; the outputs are unnormalized and stored in permuted positions, so they
        // are read back through kPermutation and scale().
        forwardTransform(block);
        for (int v = 0; v < 8; ++v) {
            for (int u = 0; u < 8; ++u) {
                // kPermutation[v] is the storage row of vertical frequency v (and likewise for
                // columns), so this picks the output for (v, u) and scales it onto the exact DCT.
                const double got = block[8 * kPermutation[v] + kPermutation[u]] * scale(v, u);
                // The tolerance of 10 covers the error of the transform's 8-bit constants on
                // noise, which the comment above puts at about 1% of the largest coefficients.
                EXPECT_NEAR(got, exactDct(samples, v, u), 10.0) << v << "," << u;
            }
        }
    }
}

TEST(JpegTransform, InverseRestoresSamplesFromExactCoefficients) {
    std::mt19937 random(11);
    for (int trial = 0; trial < 200; ++trial) {
        int32_t samples[64], block[64] = {};
        // Smooth blocks, as pictures have them.
        const int a = static_cast<int>(random() % 200) - 100, bx = static_cast<int>(random() % 9) - 4,
                  by = static_cast<int>(random() % 9) - 4;
        // A plane with an offset a in -100..99 and slopes of -4..4 per pixel, clamped to the
        // signed sample range so that no input leaves 8 bits.
        for (int i = 0; i < 64; ++i) samples[i] = std::clamp(a + bx * (i % 8) + by * (i / 8), -128, 127);
        for (int v = 0; v < 8; ++v) {
            for (int u = 0; u < 8; ++u) {
                // The inverse takes its input in the forward transform's permuted layout, with
                // kQuantizerFractionBits fraction bits and divided by s(u) s(v). Here it is built
                // from exact coefficients, so only the inverse's own rounding is measured.
                block[8 * kPermutation[v] + kPermutation[u]] = static_cast<int32_t>(
                    std::lround(std::ldexp(exactDct(samples, v, u), kQuantizerFractionBits) / scale(v, u)));
            }
        }
        inverseTransform(block);
        // After the inverse the block holds samples, still level-shifted, so they compare directly
        // with the clamped plane.
        for (int i = 0; i < 64; ++i) EXPECT_NEAR(block[i], samples[i], 1) << i;
    }
}

TEST(JpegTransform, DcShortcutEqualsTheFullInverse) {
    // Steps of 37 from -kCoefficientLimit. The std::min makes the last step land exactly on
    // +kCoefficientLimit, so both extremes are tested, and the break below then ends the loop.
    for (int32_t dc = -kCoefficientLimit;; dc = std::min(dc + 37, kCoefficientLimit)) {
        int32_t block[64] = {};
        block[0] = dc;
        inverseTransform(block);
        const int32_t shortcut = inverseTransformDc(dc);
        // Every one of the 64 outputs of a DC-only block must equal the single value of the
        // shortcut, for every DC tried, including both limits.
        for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], shortcut) << "dc " << dc;
        if (dc == kCoefficientLimit) break;
    }
}

TEST(JpegTransform, InverseOfTheLargestInputsStaysInRange) {
    // The inputs whose multiplication stage makes the largest product,
    // 181 x 64 kCoefficientLimit (signs of W[4][4] - W[6][6] + W[4][6] +
    // W[6][4] after the post-additions), then others at the limit: a signed
    // overflow would stop the sanitized build.
    const int8_t corner[4][4] = {{1, 1, -1, -1}, {1, -1, 1, -1}, {-1, 1, -1, 1}, {-1, -1, 1, 1}};
    // Both signs, because products of the opposite sign reach the negative end of the 32-bit
    // range.
    for (int32_t sign : {1, -1}) {
        int32_t block[64] = {};
        for (int r = 0; r < 4; ++r) {
            // Fills the lower-right quadrant (storage rows and columns 4..7) with the sign pattern
            // of corner, scaled to the coefficient limit.
            for (int c = 0; c < 4; ++c) block[8 * (4 + r) + 4 + c] = sign * corner[r][c] * kCoefficientLimit;
        }
        // No output is checked and the block is overwritten before each next call: each call only
        // has to run without a signed overflow trap.
        inverseTransform(block);
        for (int32_t &v : block) v = sign * kCoefficientLimit;
        inverseTransform(block);
        // Because 7 is 1 modulo 3, i * 7 % 3 == 0 exactly when i is a multiple of 3, so every
        // third coefficient gets +limit and the others -limit (flipped by sign).
        for (int i = 0; i < 64; ++i) block[i] = (i * 7 % 3 == 0 ? 1 : -1) * sign * kCoefficientLimit;
        inverseTransform(block);
    }
}

#if defined(__x86_64__) || defined(__i386__)
TEST(JpegTransform, Avx2VariantsEqualTheScalarReference) {
    // The check runs at run time, so a build with AVX2 code still passes on processors without it.
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 random(5);
    for (int trial = 0; trial < 300; ++trial) {
        // Forward: samples less 128.  Inverse: coefficients up to the
        // decoder's clamp, sparse or dense.
        alignas(32) int32_t a[8 * 64], b[8 * 64];
        for (int i = 0; i < 8 * 64; ++i) a[i] = static_cast<int32_t>(random() % 256) - 128;
        std::memcpy(b, a, sizeof a);
        scalar::forwardTransformBatch(a);
        avx2::forwardTransformBatch(b);
        // Bit-for-bit equality, not closeness: the vector code must reproduce the scalar integer
        // arithmetic exactly.
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "forward, trial " << trial;

        // Transform and quantization from samples, with every divisor size.
        uint8_t samples[8][64];
        uint32_t recip[2][64];
        for (auto &block : samples) {
            for (auto &v : block) v = static_cast<uint8_t>(random());
        }
        for (int i = 0; i < 64; ++i) {
            // Divisors with kQuantizerFractionBits fraction bits, 5 to 32000.
            const uint64_t d = 5 + random() % (trial % 2 ? 15996 : 20);
            // The reciprocal of d rounded up, with 31 + kQuantizerFractionBits bits. Odd trials
            // draw d from 5..16000 and even trials from 5..24, so both large and small divisors
            // are exercised.
            recip[0][i] = static_cast<uint32_t>(((uint64_t{1} << (31 + kQuantizerFractionBits)) + d - 1) / d);
            // The same for 2d, so the second table reaches divisors up to 32000, matching the
            // range stated above.
            recip[1][i] = static_cast<uint32_t>(((uint64_t{1} << (31 + kQuantizerFractionBits)) + 2 * d - 1) / (2 * d));
        }
        const uint8_t *src[8];
        ptrdiff_t stride[8];
        const uint32_t *tables[8];
        for (int j = 0; j < 8; ++j) {
            src[j] = samples[j];
            stride[j] = 8;
            // Even blocks use the first reciprocal table and odd blocks the second, so a batch
            // mixes tables.
            tables[j] = recip[j % 2];
        }
        int32_t qa[8][64], qb[8][64];
        scalar::forwardQuantizeBatch(src, stride, tables, 8, qa);
        avx2::forwardQuantizeBatch(src, stride, tables, 8, qb);
        ASSERT_EQ(0, std::memcmp(qa, qb, sizeof qa)) << "quantized, trial " << trial;

        // The coefficient range cycles through the decoder's clamp, 2000 and 100 from one trial to
        // the next.
        const int32_t range = trial % 3 == 0 ? kCoefficientLimit : trial % 3 == 1 ? 2000 : 100;
        for (int i = 0; i < 8 * 64; ++i) {
            // About one coefficient in four is nonzero, so blocks are mostly sparse, as they are
            // in coded pictures.
            a[i] = random() % 4 == 0 ? static_cast<int32_t>(random() % (2 * range + 1)) - range : 0;
        }
        std::memcpy(b, a, sizeof a);
        int16_t outA[8][64], outB[8][64];
        int16_t *pa[8], *pb[8];
        for (int j = 0; j < 8; ++j) {
            pa[j] = outA[j];
            pb[j] = outB[j];
        }
        scalar::inverseTransformBatch(a, 8, pa, 8);
        avx2::inverseTransformBatch(b, 8, pb, 8);
        ASSERT_EQ(0, std::memcmp(outA, outB, sizeof outA)) << "inverse, trial " << trial;
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a));  // both left zero
    }
    // 1003 is not a multiple of any vector width, so the final partial group goes through the tail
    // code.
    std::vector<int16_t> y(1003), cb(1003), cr(1003);
    for (size_t i = 0; i < y.size(); ++i) {
        y[i] = static_cast<int16_t>(random() % 1200) - 600;
        cb[i] = static_cast<int16_t>(random() % 1200) - 600;
        // Every seventh Cr sample is 32767 and other multiples of 11 are -32768, driving the
        // conversion into its clamps.
        cr[i] = static_cast<int16_t>(i % 7 == 0 ? 32767 : i % 11 == 0 ? -32768 : static_cast<int>(random() % 1200) - 600);
    }
    std::vector<uint8_t> s[3], v[3];
    for (int c = 0; c < 3; ++c) s[c].resize(y.size()), v[c].resize(y.size());
    scalar::yccToRgb(y.data(), cb.data(), cr.data(), y.size(), s[0].data(), s[1].data(), s[2].data());
    avx2::yccToRgb(y.data(), cb.data(), cr.data(), y.size(), v[0].data(), v[1].data(), v[2].data());
    for (int c = 0; c < 3; ++c) EXPECT_EQ(s[c], v[c]);
    std::vector<uint8_t> rgb[3];
    for (auto &plane : rgb) {
        plane.resize(1003);
        for (auto &value : plane) value = static_cast<uint8_t>(random());
    }
    // The outputs are reset so that nothing left over from the YCbCr test can hide a difference.
    for (int c = 0; c < 3; ++c) s[c].assign(1003, 0), v[c].assign(1003, 0);
    scalar::rgbToYcc(rgb[0].data(), rgb[1].data(), rgb[2].data(), 1003, s[0].data(), s[1].data(), s[2].data());
    avx2::rgbToYcc(rgb[0].data(), rgb[1].data(), rgb[2].data(), 1003, v[0].data(), v[1].data(), v[2].data());
    for (int c = 0; c < 3; ++c) EXPECT_EQ(s[c], v[c]);
}

TEST(JpegTransform, Avx2CodingOrderQuantizationEqualsTheScalarReference) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 random(9);
    for (int trial = 0; trial < 200; ++trial) {
        // Flat, smooth and noisy blocks; every batch size.
        uint8_t samples[8][64];
        for (int j = 0; j < 8; ++j) {
            for (int i = 0; i < 64; ++i) {
                // j % 3 picks the block's kind: 0 gives a flat 200, 1 a ramp of 4 per column and 3
                // per row from 40, and 2 noise.
                samples[j][i] = static_cast<uint8_t>(j % 3 == 0 ? 200 : j % 3 == 1 ? 4 * (i % 8) + 3 * (i / 8) + 40
                                                                                   : random());
            }
        }
        uint32_t layout[64], zigzag[64];
        for (int k = 0; k < 64; ++k) {
            // Drawn once per coefficient, from the same two divisor ranges as in the test above.
            const uint64_t d = 5 + random() % (trial % 2 ? 15996 : 20);
            zigzag[k] = static_cast<uint32_t>(((uint64_t{1} << (31 + kQuantizerFractionBits)) + d - 1) / d);
            // One set of divisors held two ways: by coding position k, and by the layout index
            // kCodingLayout[k] that the layout-order reference expects.
            layout[kCodingLayout[k]] = zigzag[k];
        }
        const uint8_t *src[8];
        ptrdiff_t stride[8];
        const uint32_t *inLayout[8], *inZigzag[8];
        for (int j = 0; j < 8; ++j) {
            src[j] = samples[j];
            stride[j] = 8;
            inLayout[j] = layout;
            inZigzag[j] = zigzag;
        }
        // count runs 1..8 over the trials, so every batch size up to eight is used.
        const int count = 1 + trial % 8;
        int32_t reference[8][64];
        // The existing scalar quantizer in layout order is the reference. The zigzag variants must
        // give the same values reordered by kCodingLayout, as 16-bit integers.
        scalar::forwardQuantizeBatch(src, stride, inLayout, count, reference);
        int16_t a[8][64] = {}, b[8][64] = {};
        uint64_t maskA[8] = {}, maskB[8] = {};
        // Besides the coefficients, each block gets a 64-bit mask whose bit k is set when
        // coefficient k, in coding order, is nonzero.
        scalar::forwardQuantizeZigzagBatch(src, stride, inZigzag, count, a, maskA);
        avx2::forwardQuantizeZigzagBatch(src, stride, inZigzag, count, b, maskB);
        for (int j = 0; j < count; ++j) {
            for (int k = 0; k < 64; ++k) {
                ASSERT_EQ(a[j][k], reference[j][kCodingLayout[k]]) << "trial " << trial << " block " << j << " at " << k;
                ASSERT_EQ((maskA[j] >> k) & 1, a[j][k] != 0 ? 1u : 0u);
            }
            // Only the first count blocks are compared; the rest of a and b stay zero-initialized.
            ASSERT_EQ(0, std::memcmp(a[j], b[j], sizeof a[j])) << "trial " << trial << " block " << j;
            ASSERT_EQ(maskA[j], maskB[j]) << "trial " << trial << " block " << j;
        }
    }
}

TEST(JpegColour, Avx2VariantsEqualTheScalarReference) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 random(11);
    // Odd lengths leave tails for the scalar code; the extremes of every
    // input reach the clamps.
    for (const size_t n : {size_t{1}, size_t{31}, size_t{64}, size_t{1003}}) {
        std::vector<uint8_t> rgb[3];
        for (auto &plane : rgb) {
            plane.resize(n);
            // Every fifth sample is 0 or 255 in turn (i = 0 gives 0, i = 5 gives 255, i = 10 gives
            // 0), reaching both ends of every input.
            for (size_t i = 0; i < n; ++i) plane[i] = static_cast<uint8_t>(i % 5 == 0 ? 255 * (i % 2) : random());
        }
        std::vector<uint8_t> s[3], v[3];
        for (int c = 0; c < 3; ++c) s[c].assign(n, 0), v[c].assign(n, 0);
        scalar::rgbToYccHalf(rgb[0].data(), rgb[1].data(), rgb[2].data(), n, s[0].data(), s[1].data(), s[2].data());
        avx2::rgbToYccHalf(rgb[0].data(), rgb[1].data(), rgb[2].data(), n, v[0].data(), v[1].data(), v[2].data());
        for (int c = 0; c < 3; ++c) EXPECT_EQ(s[c], v[c]) << "half, n " << n << " component " << c;
        scalar::rgbToLuma(rgb[0].data(), rgb[1].data(), rgb[2].data(), n, s[0].data());
        avx2::rgbToLuma(rgb[0].data(), rgb[1].data(), rgb[2].data(), n, v[0].data());
        EXPECT_EQ(s[0], v[0]) << "luma, n " << n;
        scalar::rgbToYcc(rgb[0].data(), rgb[1].data(), rgb[2].data(), n, s[0].data(), s[1].data(), s[2].data());
        avx2::rgbToYcc(rgb[0].data(), rgb[1].data(), rgb[2].data(), n, v[0].data(), v[1].data(), v[2].data());
        for (int c = 0; c < 3; ++c) EXPECT_EQ(s[c], v[c]) << "full, n " << n << " component " << c;

        // Samples less 128 anywhere in 16 bits, the extremes included.
        std::vector<int16_t> ycc[3];
        for (auto &plane : ycc) {
            plane.resize(n);
            for (size_t i = 0; i < n; ++i) {
                // Every seventh value is 32767, other multiples of 11 are -32768, other multiples
                // of 3 take a full random() truncated to 16 bits, and the rest lie in -300..299.
                plane[i] = static_cast<int16_t>(i % 7 == 0 ? 32767 : i % 11 == 0 ? -32768 : i % 3 == 0 ? random()
                                                : static_cast<int>(random() % 600) - 300);
            }
        }
        scalar::yccHalfToRgb(ycc[0].data(), ycc[1].data(), ycc[2].data(), n, s[0].data(), s[1].data(), s[2].data());
        avx2::yccHalfToRgb(ycc[0].data(), ycc[1].data(), ycc[2].data(), n, v[0].data(), v[1].data(), v[2].data());
        for (int c = 0; c < 3; ++c) EXPECT_EQ(s[c], v[c]) << "to RGB, half, n " << n << " component " << c;
        scalar::yccToRgb(ycc[0].data(), ycc[1].data(), ycc[2].data(), n, s[0].data(), s[1].data(), s[2].data());
        avx2::yccToRgb(ycc[0].data(), ycc[1].data(), ycc[2].data(), n, v[0].data(), v[1].data(), v[2].data());
        for (int c = 0; c < 3; ++c) EXPECT_EQ(s[c], v[c]) << "to RGB, n " << n << " component " << c;
        // Uses only the first plane's samples, converting them back to bytes.
        scalar::samplesToBytes(ycc[0].data(), n, s[0].data());
        avx2::samplesToBytes(ycc[0].data(), n, v[0].data());
        EXPECT_EQ(s[0], v[0]) << "bytes, n " << n;
    }
}
#endif

TEST(JpegEntropy, BitWriterStuffsAndPadsAsBytesOneAtATime) {
    // Runs of one bits make 0xFF bytes at every alignment; the words the
    // writer sends whole must give the bytes of the plain definition: the
    // bits padded with ones to a byte, 0x00 after each 0xFF, markers as they
    // are.
    std::mt19937 random(13);
    BitWriter out;
    std::vector<bool> bits;
    std::vector<uint8_t> expected;
    // The reference encoder: bits are collected one by one, padded with ones to a whole byte,
    // packed most significant bit first, and each 0xFF byte is followed by 0x00.
    const auto endSegment = [&] {
        while (bits.size() % 8 != 0) bits.push_back(true);
        for (size_t i = 0; i < bits.size(); i += 8) {
            uint8_t byte = 0;
            for (size_t b = 0; b < 8; ++b) byte = static_cast<uint8_t>(byte << 1 | bits[i + b]);
            expected.push_back(byte);
            if (byte == 0xFF) expected.push_back(0x00);
        }
        bits.clear();
    };
    for (int i = 0; i < 40000; ++i) {
        // Lengths 0..27 bits, including empty puts.
        const int count = static_cast<int>(random() % 28);
        // A third of the values are all ones, so runs of ones, and thus 0xFF bytes, fall at every
        // bit alignment.
        const uint32_t value = random() % 3 == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(random());
        out.put(value, count);
        // Only the low count bits of value are written, most significant first.
        for (int b = count - 1; b >= 0; --b) bits.push_back((value >> b) & 1);
        if (i % 5000 == 4999) {
            out.padToByte();
            out.putMarker(0xD3);
            endSegment();
            // A marker after padToByte is written raw: its 0xFF gets no 0x00 after it.
            expected.insert(expected.end(), {0xFF, 0xD3});
        }
    }
    out.padToByte();
    endSegment();
    // The size is checked first so that a mismatch reports the lengths rather than a long
    // element-by-element diff.
    ASSERT_EQ(out.bytes.size(), expected.size());
    EXPECT_TRUE(out.bytes == expected);
}

// --- Pinned coding vectors -----------------------------------------------------

// A 8 x 8 grey ramp with a bright spot, coded with quality factor 1.
std::vector<uint8_t> rampBlock() {
    std::vector<uint8_t> samples(64);
    // Sample = 16 x column + 8 x row, from 0 at the top-left to 168 at the bottom-right.
    for (int i = 0; i < 64; ++i) samples[i] = static_cast<uint8_t>(16 * (i % 8) + 8 * (i / 8));
    // Index 27 is row 3, column 3; 250 stands well above its ramp value of 72.
    samples[27] = 250;
    return samples;
}

TEST(JpegVectors, RampBlockCoefficientsAndBytes) {
    const std::vector<uint8_t> samples = rampBlock();
    int32_t block[64];
    // Level shift into the signed range, as the encoder does before the forward transform.
    for (int i = 0; i < 64; ++i) block[i] = samples[i] - 128;
    forwardTransform(block);
    // Quality 1 gives the Annex K luminance table, per the first QualityCase; scaledTable turns it
    // into divisors in row-major order.
    const auto divisors = scaledTable(qualityTable(kLuminanceBase, 1));
    int32_t coefficients[64];
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            // The output is taken from its permuted position and given kQuantizerFractionBits
            // fraction bits before dividing. Integer division truncates toward zero, so e.g. -20.6
            // would become -20.
            coefficients[8 * v + u] =
                block[8 * kPermutation[v] + kPermutation[u]] * (1 << kQuantizerFractionBits) / divisors[8 * v + u];
        }
    }
    const int32_t expectedCoefficients[64] = {-20, -25, -2, -2, 0, 0, 0, 0, -11, 0, 0, 0, 0, 0, 0, 0, -2, 0, 2, 0, 0, 0, 0, 0, -2, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(coefficients, coefficients + 64, expectedCoefficients));
    // First row, u = 0 to 7: 16 / (s(0) s(u)) and so on, in eighths.
    const int32_t expectedDivisors[8] = {1024, 976, 836, 1204, 1536, 2011, 1766, 1077};
    EXPECT_TRUE(std::equal(divisors.begin(), divisors.begin() + 8, expectedDivisors));

    HuffmanEncoder dc, ac;
    ASSERT_TRUE(buildEncoder(kLuminanceDcBits, kLuminanceDcValues, &dc));
    ASSERT_TRUE(buildEncoder(kLuminanceAcBits, kLuminanceAcValues, &ac));
    BitWriter out;
    int32_t predictor = 0;
    // The coefficients are in row-major order, so kZigzag gives the order to code them in. With
    // the predictor at 0, the DC difference coded is the DC itself, -20.
    encodeBlock(out, coefficients, kZigzag.data(), &predictor, dc, ac);
    out.padToByte();
    const std::vector<uint8_t> expectedBytes = {0xCB, 0xD1, 0xAD, 0x17, 0x6A, 0xFC, 0xA7, 0x77, 0xAD, 0x7F};
    EXPECT_EQ(out.bytes, expectedBytes);
}

class JpegFiles : public testing::Test {
protected:
    // Codes `samples` (band planes) into a JFIF file in memory.
    std::vector<uint8_t> encode(int32_t width, int32_t height, int32_t bands, const std::vector<uint8_t> &samples,
                                std::vector<CmiAttribute> options, int *status = nullptr) {
        // test::sampleImage builds the image from band planes; it is destroyed below once it has
        // been written.
        DataObject *image = test::sampleImage(env_, width, height, bands, samples);
        const std::string path = scratch_.file("out.jpg");
        const int code = writeImage(env_, image, path.c_str(), code::kFormatJPEG, options);
        // A caller that passes status handles failure itself; otherwise any status but kOk fails
        // the test. Either way a failed write returns an empty vector.
        if (status != nullptr) *status = code;
        else EXPECT_EQ(code, kOk);
        destroyObject(env_, image);
        return code == kOk ? test::fileBytes(path) : std::vector<uint8_t>{};
    }
    // Decodes a file in memory; the samples band after band.
    int decode(const std::vector<uint8_t> &file, std::vector<uint8_t> *samples, DataObject **out = nullptr) {
        // The decoded image is kept in memory (kWorkSpace), where storedSamples can read it back
        // band after band.
        const CmiAttribute list[] = {{"repository", code::kWorkSpace}};
        DataObject *image = createObject(env_, nullptr, ObjectClass::GenericImage, nullptr, list);
        int code = readImageFromMemory(env_, file.data(), file.size(), image, code::kFormatJPEG, {});
        if (code == kOk && samples != nullptr) *samples = test::storedSamples(env_, image);
        // When out is given, ownership of the image passes to the caller, who must destroy it.
        if (out != nullptr) *out = image;
        else destroyObject(env_, image);
        return code;
    }

    ScopedEnvironment env_;
    ScratchFolder scratch_;
};

TEST_F(JpegFiles, PictureHeldInATemporaryFileCodesAsInWorkSpace) {
    // Rows of a stored picture come one band at a time through the access's
    // row buffer; the coded bytes must be those of the same picture in memory.
    constexpr int32_t kWidth = 37, kHeight = 21;
    std::vector<uint8_t> samples(kWidth * kHeight * 3);
    // A pattern that changes from pixel to pixel and row to row, so that a row sent out of order
    // or from the wrong band changes the coded bytes.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 7 + i / 111 * 29);
    // Both layouts: 238 codes 8 x 8 MCUs and 240 codes 16 x 16 MCUs with two-by-two luminance.
    for (const int32_t sampling : {238, 240}) {
        const std::vector<CmiAttribute> options = {{"quarityFactor", 3}, {"samplingFactor", sampling}};
        // The reference bytes come from the same samples held in memory.
        const std::vector<uint8_t> expected = encode(kWidth, kHeight, 3, samples, options);
        const CmiAttribute list[] = {{"repository", code::kFile}, {"dataType", 153}, {"dataPrecision", 8},
                                     {"xDimension", kWidth},      {"yDimension", kHeight}, {"bDimension", 3}};
        DataObject *stored = createObject(env_, nullptr, ObjectClass::GenericImage, nullptr, list);
        ASSERT_NE(stored, nullptr);
        // The picture is filled through the file repository before it is written, so the encoder
        // reads its rows back from the file.
        ASSERT_EQ(test::writeAllSamples(env_, stored, samples), kOk);
        const std::string path = scratch_.file("stored.jpg");
        ASSERT_EQ(writeImage(env_, stored, path.c_str(), code::kFormatJPEG, options), kOk);
        EXPECT_EQ(test::fileBytes(path), expected) << "sampling " << sampling;
        destroyObject(env_, stored);
    }
}

// Offset of the first marker `code` in `file`, or npos.
size_t findMarker(const std::vector<uint8_t> &file, uint8_t code, size_t from = 0) {
    // Scans every byte pair, stopping one short of the end so that file[i + 1] stays in bounds,
    // and returns the first match at or after from.
    for (size_t i = from; i + 1 < file.size(); ++i) {
        if (file[i] == 0xFF && file[i + 1] == code) return i;
    }
    return std::string::npos;
}

TEST_F(JpegFiles, RampBlockDecodesToPinnedSamples) {
    // The decoder's arithmetic: multipliers with three fraction bits and the
    // integer inverse transform that drops them at its last division (each
    // sample within 2 levels of djpeg's decode of the same file).
    std::vector<uint8_t> decoded;
    // Quality 1 again, so the decoder sees the same coefficients pinned in the ramp test above.
    const auto file = encode(8, 8, 1, rampBlock(), {{"quarityFactor", 1}});
    ASSERT_EQ(decode(file, &decoded), kOk);
    const std::vector<uint8_t> expected = {15, 24, 34, 46, 57, 78, 101, 119, 12, 27, 45, 62, 73, 89, 104, 117, 16, 36, 62, 85, 96, 106, 114, 121, 29, 50, 77, 102, 112, 121, 127, 132, 37, 55, 78, 98, 109, 122, 131, 141, 43, 57, 75, 92, 103, 119, 134, 147, 51, 64, 80, 97, 107, 124, 140, 154, 60, 74, 91, 108, 119, 134, 151, 164};
    EXPECT_EQ(decoded, expected);
}

TEST_F(JpegFiles, QualityFactorZeroKeepsFineDetail) {
    // Quality factor 0 makes every quantizer 1: the encoder's divisors and
    // the decoder's multipliers are then smallest (0.61 at u = v = 7), and
    // rounded to integers they brought a checkerboard back up to 32 levels
    // off.  Blocks of the finest detail come back within 2 levels (the
    // quotients are truncated), less than 1 on average.
    std::mt19937 random(9);
    for (int picture = 0; picture < 4; ++picture) {
        std::vector<uint8_t> samples(64);
        for (int i = 0; i < 64; ++i) {
            const int x = i % 8, y = i / 8;
            // Alternating 188 and 68 in a checkerboard, stripes one pixel wide, a hatching where x
            // % 2 == y % 3, and noise in 88..168: detail up to the highest frequencies.
            samples[i] = static_cast<uint8_t>(picture == 0   ? ((x + y) % 2 ? 188 : 68)   // checkerboard
                                              : picture == 1 ? (x % 2 ? 200 : 50)         // one-pixel stripes
                                              : picture == 2 ? (x % 2 == y % 3 ? 230 : 30)  // hatching
                                                             : 88 + random() % 81);       // noise
        }
        std::vector<uint8_t> decoded;
        // Round trip through the public write and read paths with every quantizer 1.
        ASSERT_EQ(decode(encode(8, 8, 1, samples, {{"quarityFactor", 0}}), &decoded), kOk);
        ASSERT_EQ(decoded.size(), 64u);
        int total = 0;
        for (int i = 0; i < 64; ++i) {
            EXPECT_NEAR(decoded[i], samples[i], 2) << "picture " << picture << ", sample " << i;
            total += std::abs(decoded[i] - samples[i]);
        }
        // A total under 64 over 64 samples means an average error below one level.
        EXPECT_LT(total, 64) << "picture " << picture;
    }
}

// A colour picture: smooth gradients and a few edges.
std::vector<uint8_t> colourPicture(int width, int height) {
    // Three planes one after the other: x ramps over the first, y ramps over the second, and 4 x 4
    // squares of 200 and 40 make up the third.
    std::vector<uint8_t> samples(static_cast<size_t>(3 * width * height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y * width + x), plane = static_cast<size_t>(width * height);
            // std::max(1, width - 1) keeps a one-pixel-wide picture from dividing by zero; its
            // single column is then 0.
            samples[i] = static_cast<uint8_t>(x * 255 / std::max(1, width - 1));
            samples[plane + i] = static_cast<uint8_t>(y * 255 / std::max(1, height - 1));
            samples[2 * plane + i] = static_cast<uint8_t>((x / 4 + y / 4) % 2 ? 200 : 40);
        }
    }
    return samples;
}

TEST_F(JpegFiles, ColourScanIsPinned) {
    // 4:2:0, quality factor 3, a restart marker after every MCU.
    const auto file = encode(20, 18, 3, colourPicture(20, 18),
                             {{"quarityFactor", 3}, {"samplingFactor", 240}, {"restartInterval", 1}});
    const size_t sos = findMarker(file, 0xDA);
    ASSERT_NE(sos, std::string::npos);
    uint32_t hash = 2166136261u;  // FNV-1a of the scan and EOI: the encoder's arithmetic
    // For three components the SOS segment is 2 marker bytes plus a length of 6 + 2 x 3 = 12, so
    // hashing starts at the first entropy-coded byte. The 2166136261 and 16777619 used here are
    // the 32-bit FNV-1a offset basis and prime.
    for (size_t i = sos + 14; i < file.size(); ++i) hash = (hash ^ file[i]) * 16777619u;
    // The scan's bytes plus the two bytes of EOI.
    EXPECT_EQ(file.size() - sos - 14, 205u);
    EXPECT_EQ(hash, 673046664u);
    std::vector<uint8_t> decoded;
    ASSERT_EQ(decode(file, &decoded), kOk);
    hash = 2166136261u;  // FNV-1a of the decoded samples: the decoder's arithmetic
    for (uint8_t b : decoded) hash = (hash ^ b) * 16777619u;
    EXPECT_EQ(hash, 2719641925u);
}

TEST_F(JpegFiles, NineByNineMcusAndRestartMarkers) {
    // Sampling 238 makes 2 x 2 MCUs of 8 x 8, 240 one MCU of 16 x 16; with
    // interval 1 a marker follows every MCU, the last one included.
    struct Case {
        int32_t sampling;
        std::vector<uint8_t> markers;
    };
    // 9 x 9 with 8 x 8 MCUs takes 2 x 2 = 4 MCUs, so markers D0..D3 follow; a single 16 x 16 MCU
    // covers the picture and only D0 follows it. Restart markers count D0..D7 in turn.
    for (const Case &c : {Case{238, {0xD0, 0xD1, 0xD2, 0xD3}}, Case{240, {0xD0}}}) {
        const auto file = encode(9, 9, 3, colourPicture(9, 9),
                                 {{"quarityFactor", 2}, {"samplingFactor", c.sampling}, {"restartInterval", 1}});
        std::vector<uint8_t> markers;
        // Starts past the SOS marker; the scan is searched from there to the end of the file.
        for (size_t at = findMarker(file, 0xDA) + 2; at + 1 < file.size(); ++at) {
            // Only restart markers are collected. Stuffed 0xFF 0x00 pairs and EOI fall outside
            // D0..D7.
            if (file[at] == 0xFF && file[at + 1] >= 0xD0 && file[at + 1] <= 0xD7) markers.push_back(file[at + 1]);
        }
        EXPECT_EQ(markers, c.markers) << c.sampling;
        std::vector<uint8_t> decoded;
        // The restart markers must also be accepted when the file is read back.
        EXPECT_EQ(decode(file, &decoded), kOk);
    }
}

TEST_F(JpegFiles, GreyLayoutIgnoresSamplingAndWritesZeroInterval) {
    const auto file = encode(9, 9, 1, std::vector<uint8_t>(81, 90), {{"samplingFactor", 240}});
    // SOI, then a JFIF APP0 segment of length 16, version 1.1, units 0, density 1 x 1 and no
    // thumbnail, then a DQT of length 67 (2 + 1 + 64) for table 0 with 8-bit entries.
    const uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01,
                            0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xDB, 0x00, 67, 0x00};
    ASSERT_GT(file.size(), sizeof head);
    EXPECT_TRUE(std::equal(head, head + sizeof head, file.begin()));
    const size_t dht = findMarker(file, 0xC4);
    ASSERT_NE(dht, std::string::npos);
    // One DHT segment holding both luminance tables, each an id byte, 16 counts and its values (12
    // for DC, 162 for AC).
    EXPECT_EQ(file[dht + 2] << 8 | file[dht + 3], 2 + (17 + 12) + (17 + 162));  // two tables
    const size_t dri = findMarker(file, 0xDD);
    ASSERT_NE(dri, std::string::npos);
    // A DRI segment of length 4 with interval 0 is written even though no restart interval was
    // asked for.
    EXPECT_TRUE(std::equal(file.begin() + dri, file.begin() + dri + 6, std::vector<uint8_t>{0xFF, 0xDD, 0, 4, 0, 0}.begin()));
    const size_t sof = findMarker(file, 0xC0);
    // SOF0 of length 11: precision 8, height 9, width 9, one component with id 1, sampling 0x11
    // and quantizer table 0. The samplingFactor 240 given has no effect on a grey picture.
    const std::vector<uint8_t> frame = {0xFF, 0xC0, 0, 11, 8, 0, 9, 0, 9, 1, 1, 0x11, 0};
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), file.begin() + sof));
    const size_t sos = findMarker(file, 0xDA);
    // SOS for one component (id 1, tables 0/0), spectral range 0..63, and no successive
    // approximation.
    const std::vector<uint8_t> scan = {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 0x3F, 0};
    EXPECT_TRUE(std::equal(scan.begin(), scan.end(), file.begin() + sos));
    // The file ends with EOI.
    EXPECT_EQ(file[file.size() - 2], 0xFF);
    EXPECT_EQ(file.back(), 0xD9);
}

// --- Reading: headers and malformed files ----------------------------------------

// A minimal baseline file: grey 8 x 8 or colour 16 x 16 with the given
// luminance sampling byte, every quantizer `quantizer`, Annex K Huffman
// tables, and `scan` as its data.
std::vector<uint8_t> handMade(int components, uint8_t lumaSampling, const std::vector<uint8_t> &scan,
                              uint8_t sof = 0xC0, bool huffman = true, uint8_t quantizer = 16) {
    Bytes b(false);
    b.u8s({0xFF, 0xD8});
    // DQT of length 2 + 65 x 2: two tables, each an id byte and 64 entries all equal to quantizer.
    b.u8s({0xFF, 0xDB}).u16(2 + 65 * 2);
    for (int t = 0; t < 2; ++t) {
        b.u8(t);
        for (int i = 0; i < 64; ++i) b.u8(quantizer);
    }
    if (huffman) {
        const std::span<const uint8_t> tables[4][2] = {{kLuminanceDcBits, kLuminanceDcValues},
                                                       {kLuminanceAcBits, kLuminanceAcValues},
                                                       {kChrominanceDcBits, kChrominanceDcValues},
                                                       {kChrominanceAcBits, kChrominanceAcValues}};
        // The high nibble is the class (0 for DC, 1 for AC) and the low nibble the destination: 0
        // for luminance, 1 for chrominance.
        const uint8_t ids[4] = {0x00, 0x10, 0x01, 0x11};
        for (int t = 0; t < 4; ++t) {
            // Segment length: 2 for the length field, 1 for the id, 16 counts and the values.
            b.u8s({0xFF, 0xC4}).u16(static_cast<uint32_t>(2 + 17 + tables[t][1].size())).u8(ids[t]);
            for (uint8_t v : tables[t][0]) b.u8(v);
            for (uint8_t v : tables[t][1]) b.u8(v);
        }
    }
    const int size = components == 1 ? 8 : 16;
    // sof picks the frame type (0xC0 baseline unless a caller gives another). Its length is 8 + 3
    // per component, followed by precision 8, height, width and the component count.
    b.u8s({0xFF, sof}).u16(8 + 3 * components).u8(8).u16(size).u16(size).u8(components);
    // Component 1 takes the sampling byte under test and quantizer table 0.
    b.u8(1).u8(lumaSampling).u8(0);
    // Chroma components 2 and 3 are always 0x11, with quantizer table 1.
    if (components == 3) b.u8s({2, 0x11, 1, 3, 0x11, 1});
    // Luminance uses Huffman tables 0/0 and chroma 1/1.
    b.u8s({0xFF, 0xDA}).u16(6 + 2 * components).u8(components).u8s({1, 0x00});
    if (components == 3) b.u8s({2, 0x11, 3, 0x11});
    // Spectral selection 0..63 and Ah/Al 0, as in baseline coding.
    b.u8s({0, 63, 0});
    for (uint8_t v : scan) b.u8(v);
    // EOI follows the scan bytes directly, so scan data that stops short runs into this marker.
    b.u8s({0xFF, 0xD9});
    return b.data();
}

// Scan bytes from (code, length) pairs, padded with ones.
std::vector<uint8_t> scanBits(std::initializer_list<std::pair<uint32_t, int>> codes) {
    BitWriter out;
    for (const auto &[code, length] : codes) out.put(code, length);
    // Padding with ones matches what the encoder writes at the end of a scan.
    out.padToByte();
    return out.bytes;
}

std::vector<uint8_t> cut(std::vector<uint8_t> file, size_t size) {
    // Truncates the file, or zero-extends it if size is larger.
    file.resize(size);
    return file;
}

TEST_F(JpegFiles, HandMadeGreyBlockDecodesFlat) {
    std::vector<uint8_t> decoded;
    // DC category 0 ("00"), end of block ("1010").
    ASSERT_EQ(decode(handMade(1, 0x11, scanBits({{0b00, 2}, {0b1010, 4}})), &decoded), kOk);
    // With every coefficient zero, the inverse gives 0 and the level shift makes every sample 128.
    EXPECT_EQ(decoded, std::vector<uint8_t>(64, 128));
}

TEST_F(JpegFiles, QuantizersOfOneDecodeCloseToTheExactInverseDct) {
    // Quantizers of 1 make the smallest dequantization multipliers (0.61 at
    // u = v = 7, 1.19 at 6, 7); rounded to integers they were up to 64% off
    // and a checkerboard decoded tens of levels wrong.  A checkerboard and noise
    // blocks, coded as the rounded exact DCT of their samples, decode close
    // to the exact inverse DCT of those coefficients: each sample within the
    // two levels the transform's own 8-bit constants and truncations allow,
    // and about half a level off on average.
    HuffmanEncoder dc, ac;
    ASSERT_TRUE(buildEncoder(kLuminanceDcBits, kLuminanceDcValues, &dc));
    ASSERT_TRUE(buildEncoder(kLuminanceAcBits, kLuminanceAcValues, &ac));
    std::mt19937 random(3);
    long total = 0;
    constexpr int kTrials = 12;
    for (int trial = 0; trial < kTrials; ++trial) {
        int32_t samples[64], coefficients[64];
        for (int i = 0; i < 64; ++i) {
            // Trial 0 is a ±60 checkerboard, the block whose energy sits at the highest
            // frequencies; the other trials are noise in -40..40.
            samples[i] = trial == 0 ? ((i / 8 + i % 8) % 2 ? 60 : -60) : static_cast<int32_t>(random() % 81) - 40;
        }
        for (int v = 0; v < 8; ++v) {
            // Rounded exact DCT coefficients in row-major order. With every quantizer 1 in the
            // file, these are also the values the decoder dequantizes.
            for (int u = 0; u < 8; ++u) coefficients[8 * v + u] = static_cast<int32_t>(std::lround(exactDct(samples, v, u)));
        }
        BitWriter out;
        int32_t predictor = 0;
        // A fresh BitWriter and predictor for each trial, since every file holds a single block.
        encodeBlock(out, coefficients, kZigzag.data(), &predictor, dc, ac);
        out.padToByte();
        std::vector<uint8_t> decoded;
        // The last argument makes every quantizer 1.
        ASSERT_EQ(decode(handMade(1, 0x11, out.bytes, 0xC0, true, 1), &decoded), kOk);
        ASSERT_EQ(decoded.size(), 64u);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                double sum = 0;
                for (int v = 0; v < 8; ++v) {
                    for (int u = 0; u < 8; ++u) {
                        sum += (u == 0 ? M_SQRT1_2 : 1) * (v == 0 ? M_SQRT1_2 : 1) * coefficients[8 * v + u] *
                               std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
                    }
                }
                // The exact inverse DCT of the same integer coefficients, level-shifted and
                // clamped to 0..255 as the decoder's output is.
                const long exact = std::clamp(std::lround(sum / 4) + 128, 0L, 255L);
                EXPECT_NEAR(decoded[8 * y + x], exact, 2) << "trial " << trial << " at " << x << "," << y;
                total += std::abs(decoded[8 * y + x] - exact);
            }
        }
    }
    // The mean error over all 768 samples has to stay below 0.75 of a level.
    EXPECT_LT(static_cast<double>(total) / (64 * kTrials), 0.75);
}

struct HeaderCase {
    const char *name;
    std::vector<uint8_t> file;
    // The value parseImage must return for this file.
    int status;
    int32_t sampling;  // expected "samplingFactor" when the status is 0
};

class JpegHeaders : public testing::TestWithParam<HeaderCase> {};

// Only the header is parsed, so files without any scan bytes can still pass. The file is given as
// a pointer and a size through the attribute list.
TEST_P(JpegHeaders, ParseStatusAndSampling) {
    const HeaderCase &c = GetParam();
    ScopedEnvironment env;
    const CmiAttribute list[] = {{"repository", code::kWorkSpace}};
    DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, list);
    const CmiAttribute where[] = {test::pointerPair("applicationAddressSpace", c.file.data()),
                                  {"size", static_cast<intptr_t>(c.file.size())}};
    EXPECT_EQ(parseImage(env, nullptr, image, code::kFormatJPEG, code::kParseHeaderOnly, where), c.status);
    if (c.status == kOk) {
        // The parsed sampling is reported as one code, the same kind written through the
        // samplingFactor option.
        EXPECT_EQ(image->get32(Attr::samplingFactor), c.sampling);
    }
}

// An Adobe APP14 segment with colour transform `transform` after SOI.
std::vector<uint8_t> adobe(std::vector<uint8_t> file, uint8_t transform) {
    // APP14 of length 14: "Adobe", version 100, two flag words of 0, and the transform byte last.
    const std::vector<uint8_t> segment = {0xFF, 0xEE, 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, transform};
    // Inserted right after the two SOI bytes, before the DQT.
    file.insert(file.begin() + 2, segment.begin(), segment.end());
    return file;
}

std::vector<uint8_t> prefixed(std::vector<uint8_t> file) {
    // 128 bytes of 0x55 before SOI; the "prefixed" case expects these to be skipped.
    file.insert(file.begin(), 128, 0x55);
    return file;
}

INSTANTIATE_TEST_SUITE_P(
    Jpeg, JpegHeaders,
    testing::Values(HeaderCase{"grey", handMade(1, 0x22, {0x2B}), kOk, 238},
                    HeaderCase{"h2v2", handMade(3, 0x22, {}), kOk, 240},
                    HeaderCase{"h2v1", handMade(3, 0x21, {}), kOk, 239},
                    HeaderCase{"h1v2", handMade(3, 0x12, {}), kSyntaxError, 0},
                    HeaderCase{"progressive", handMade(3, 0x22, {}, 0xC2), kSyntaxError, 0},
                    HeaderCase{"arithmetic", handMade(3, 0x22, {}, 0xC9), kSyntaxError, 0},
                    HeaderCase{"prefixed", prefixed(handMade(3, 0x21, {})), kOk, 239},
                    HeaderCase{"adobe-ycc", adobe(handMade(3, 0x22, {}), 1), kOk, 240},
                    HeaderCase{"adobe-rgb", adobe(handMade(3, 0x11, {}), 0), kSyntaxError, 0},
                    HeaderCase{"no-start", std::vector<uint8_t>(300, 0x55), kSyntaxError, 0},
                    HeaderCase{"cut-in-tables", cut(handMade(3, 0x11, {}), 90), kSyntaxError, 0}),
    [](const testing::TestParamInfo<HeaderCase> &info) {
        std::string name = info.param.name;
        // Test names may not contain '-', so "adobe-ycc" becomes "adobe_ycc".
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

struct ScanCase {
    const char *name;
    std::vector<uint8_t> file;
    int status;
};

class JpegBadScans : public testing::TestWithParam<ScanCase> {};

TEST_P(JpegBadScans, RefusedWithStatus) {
    ScopedEnvironment env;
    const CmiAttribute list[] = {{"repository", code::kWorkSpace}};
    DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, list);
    const auto &file = GetParam().file;
    // A full read, so errors in the entropy-coded data reach the status too.
    EXPECT_EQ(readImageFromMemory(env, file.data(), file.size(), image, code::kFormatJPEG, {}), GetParam().status);
}

std::vector<uint8_t> withoutEnd(std::vector<uint8_t> file) {
    file.resize(file.size() - 2);  // no EOI: the data simply ends
    return file;
}

// In missing_code, the 0x00 after each 0xFF is stuffing, so the decoder sees runs of ones. 0x3F is
// "00" (DC category 0) and then ones, so the EOI marker arrives while AC codes are still expected;
// without EOI the same block ends at the end of the data instead and gives kInsufficientSize. Four
// ZRLs of 16 zeros after the DC add up to 64 positions, past the 63 AC coefficients.
INSTANTIATE_TEST_SUITE_P(
    Jpeg, JpegBadScans,
    testing::Values(
        // No Huffman tables at all.
        ScanCase{"absent_tables", handMade(1, 0x11, {0x2B}, 0xC0, false), kSyntaxError},
        // 1111 1111 1 is no luminance DC code.
        ScanCase{"missing_code", handMade(1, 0x11, {0xFF, 0x00, 0xFF, 0x00}), kSyntaxError},
        // A DC code (category 0) and then the marker: the block is cut short.
        ScanCase{"marker_in_block", handMade(1, 0x11, {0x3F}), kSyntaxError},
        // The same with the file simply ending.
        ScanCase{"truncated", withoutEnd(handMade(1, 0x11, {0x3F})), kInsufficientSize},
        // Colour 16 x 16 4:2:0 without any scan bytes.
        ScanCase{"empty_scan", handMade(3, 0x22, {}), kSyntaxError},
        // Four runs of 16 zeros (ZRL, 11111111001) pass the block's end.
        ScanCase{"run_past_block",
                 handMade(1, 0x11, scanBits({{0b00, 2}, {0x7F9, 11}, {0x7F9, 11}, {0x7F9, 11}, {0x7F9, 11}})),
                 kSyntaxError}),
    [](const testing::TestParamInfo<ScanCase> &info) { return std::string(info.param.name); });

// --- Several threads -------------------------------------------------------------

TEST(JpegThreads, TwoConversionsAtOnceGiveTheBytesOfOneAtATime) {
    ScratchFolder scratch;
    // Each run has its own environment, so the only things the two threads share are the scratch
    // folder and the library itself.
    auto job = [&](int which, std::vector<uint8_t> *file, std::vector<uint8_t> *decoded) {
        ScopedEnvironment env;
        const int size = which == 0 ? 64 : 48;
        std::vector<uint8_t> samples = colourPicture(size, size);
        if (which == 1) {
            // The second picture is the first one inverted, at 48 rather than 64, so the two jobs
            // code different data.
            for (auto &s : samples) s = static_cast<uint8_t>(255 - s);
        }
        DataObject *image = test::sampleImage(env, size, size, 3, samples);
        const std::string path = scratch.file("t" + std::to_string(which) + ".jpg");
        // Quality 2 with sampling 239 for one job and quality 5 with 240 for the other, so the two
        // threads use different tables and MCU shapes.
        const CmiAttribute options[] = {{"quarityFactor", which == 0 ? 2 : 5}, {"samplingFactor", 239 + which}};
        // Ten write-and-read rounds per job widen the time in which the threads overlap; only the
        // last round's bytes are kept.
        for (int round = 0; round < 10; ++round) {
            // An ASSERT inside the lambda leaves only the lambda, not the test, but its failure is
            // still recorded.
            ASSERT_EQ(writeImage(env, image, path.c_str(), code::kFormatJPEG, options), kOk);
            *file = test::fileBytes(path);
            const CmiAttribute list[] = {{"repository", code::kWorkSpace}};
            DataObject *out = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, list);
            ASSERT_EQ(readImageFromMemory(env, file->data(), file->size(), out, code::kFormatJPEG, {}), kOk);
            *decoded = test::storedSamples(env, out);
            destroyObject(env, out);
        }
    };
    std::vector<uint8_t> alone[2], aloneDecoded[2], together[2], togetherDecoded[2];
    // Run one after the other first, to get the reference bytes and samples.
    job(0, &alone[0], &aloneDecoded[0]);
    job(1, &alone[1], &aloneDecoded[1]);
    // Then both at once. The file names t0.jpg and t1.jpg differ, so the threads never write the
    // same file.
    std::thread first(job, 0, &together[0], &togetherDecoded[0]);
    std::thread second(job, 1, &together[1], &togetherDecoded[1]);
    first.join();
    second.join();
    for (int i = 0; i < 2; ++i) {
        // The files and the decoded samples must match byte for byte, so neither thread's coding
        // may affect the other's.
        EXPECT_EQ(together[i], alone[i]);
        EXPECT_EQ(togetherDecoded[i], aloneDecoded[i]);
    }
}

}  // namespace
}  // namespace orvo
