// The reduced inverse transform against the definition: blocks of random
// coefficients transformed exactly in double precision (T.81 A.3.3),
// averaged over boxes (whole, and cut by a picture's edge), and rounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "core/codecs/jpeg_transform.h"

namespace {

using namespace orvo::jpeg;

// The samples of the exact inverse transform of `c` (natural order).
void exactInverse(const int32_t c[64], double out[64]) {
    // Computes out[y][x] = 1/4 times the sum of Cu times Cv times c[v][u] times the two cosines,
    // with C = 1/sqrt(2) at index 0 and 1 elsewhere; a block holding only c[0] gives c[0]/8 at
    // every sample.
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            double sum = 0;
            for (int v = 0; v < 8; ++v) {
                for (int u = 0; u < 8; ++u) {
                    const double cu = u == 0 ? 1 / std::sqrt(2.0) : 1, cv = v == 0 ? 1 / std::sqrt(2.0) : 1;
                    sum += cu * cv * c[8 * v + u] * std::cos((2 * x + 1) * u * M_PI / 16) *
                           std::cos((2 * y + 1) * v * M_PI / 16);
                }
            }
            out[8 * y + x] = sum / 4;
        }
    }
}

struct ReducedCase {
    int factorX, factorY;
    // This is the number of picture pixels that one sample spans in each direction.
    int pixelsPerSample;  // behind each sample: 1, or 2 for subsampled chroma
    int extentX, extentY;  // pixels of the picture from the block's start (8 * pixelsPerSample: none cut)
};

class ReducedTransform : public testing::TestWithParam<ReducedCase> {};

TEST_P(ReducedTransform, IsTheRoundedAverageOfTheExactTransform) {
    const ReducedCase &c = GetParam();
    int coverageX[8], coverageY[8];
    for (int i = 0; i < 8; ++i) {
        // Counts how many of sample i's pixels lie inside the picture; for the case 4, 2, 2, 11, 5
        // this gives coverageX 2, 2, 2, 2, 2, 1, 0, 0 and coverageY 2, 2, 1, 0, 0, 0, 0, 0.
        coverageX[i] = std::clamp(c.extentX - i * c.pixelsPerSample, 0, c.pixelsPerSample);
        coverageY[i] = std::clamp(c.extentY - i * c.pixelsPerSample, 0, c.pixelsPerSample);
    }
    // The weights depend only on the case, so they are built once for all trials.
    const ReducedWeights across = coverageWeights(c.factorX, coverageX);
    const ReducedWeights down = coverageWeights(c.factorY, coverageY);
    // The fixed seed makes each trial repeatable when a failure is reported.
    std::mt19937 random(7);
    for (int trial = 0; trial < 300; ++trial) {
        int32_t coefficients[64];
        // Real pictures' range, with the high frequencies smaller.
        for (int k = 0; k < 64; ++k) {
            // For example, coefficient 9 (row 1, column 1) gets the limit 1024 / 3 = 341.
            const int limit = k == 0 ? 1024 : 1024 / (1 + k / 8 + k % 8);
            coefficients[k] = std::uniform_int_distribution<int>(-limit, limit)(random);
        }
        double samples[64];
        exactInverse(coefficients, samples);
        int16_t out[64];
        // The results are read back at out[8 * m + n], which is why the last argument is 8.
        reducedInverseTransform(coefficients, across, down, out, 8);
        for (int m = 0; m < down.outputs; ++m) {
            for (int n = 0; n < across.outputs; ++n) {
                double sum = 0, weight = 0;
                // Each output averages its box of factorY by factorX exact samples, each weighted
                // by how much of the picture it covers; in the case 2, 2, 1, 5, 3, the box at n =
                // 2 spans x = 4 (weight 1) and x = 5 (weight 0).
                for (int y = m * c.factorY; y < (m + 1) * c.factorY; ++y) {
                    for (int x = n * c.factorX; x < (n + 1) * c.factorX; ++x) {
                        sum += coverageX[x] * coverageY[y] * samples[8 * y + x];
                        weight += coverageX[x] * coverageY[y];
                    }
                }
                if (weight == 0) continue;  // padding alone: nothing of the picture
                // Rounding to the nearest integer costs up to 0.5, and 5e-3 leaves a small margin
                // for the transform's own arithmetic.
                EXPECT_NEAR(out[8 * m + n], sum / weight, 0.5 + 5e-3) << trial << " at " << n << "," << m;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Jpeg, ReducedTransform,
                         testing::Values(ReducedCase{1, 1, 1, 8, 8}, ReducedCase{2, 2, 1, 8, 8},
                                         ReducedCase{4, 4, 1, 8, 8}, ReducedCase{8, 8, 1, 8, 8},
                                         ReducedCase{2, 4, 1, 8, 8}, ReducedCase{2, 2, 1, 5, 3},
                                         ReducedCase{8, 8, 1, 3, 7}, ReducedCase{1, 1, 2, 9, 16},
                                         ReducedCase{4, 2, 2, 11, 5}),
                         [](const testing::TestParamInfo<ReducedCase> &info) {
                             const ReducedCase &c = info.param;
                             return "boxes" + std::to_string(c.factorX) + "x" + std::to_string(c.factorY) + "_of" +
                                    std::to_string(c.pixelsPerSample) + "_picture" + std::to_string(c.extentX) + "x" +
                                    std::to_string(c.extentY);
                         });

TEST(ReducedTransform, BoxWeightsAreThoseOfWholeCoverage) {
    // When every sample has full coverage, weighting by coverage must give the plain box weights
    // exactly.
    const int whole[8] = {2, 2, 2, 2, 2, 2, 2, 2};
    for (int factor : {1, 2, 4, 8}) {
        const ReducedWeights a = coverageWeights(factor, whole);
        const ReducedWeights &b = boxWeights(factor);
        // Each factor gives 8 / factor outputs, so factor 4 gives 2 and factor 8 gives 1.
        ASSERT_EQ(a.outputs, 8 / factor);
        ASSERT_EQ(b.outputs, 8 / factor);
        for (int n = 0; n < a.outputs; ++n) {
            for (int u = 0; u < 8; ++u) EXPECT_EQ(a.w[n][u], b.w[n][u]) << factor << " " << n << " " << u;
        }
    }
}

}  // namespace
