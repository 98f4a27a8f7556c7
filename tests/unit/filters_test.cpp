// The neighbourhood filters on images made in code: the driver operations
// on small pictures with known answers, the three boundary rules, every
// rank path against a brute-force window selection, linear filters against
// a brute-force window sum, the refusals, and the SIMD row kernels against
// the scalar ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/data/codes.h"
#include "core/data/samples.h"
#include "core/process/filters.h"
#include "tests/support/core_fixtures.h"

namespace orvo {
namespace {

using test::ScopedEnvironment;

// Kernels are handed over as raw int16_t values in host memory, so the declared byte order has to
// be the host's own; this picks the code for that order.
constexpr int32_t kNativeOrder =
    std::endian::native == std::endian::little ? code::kLeastSignificantFirst : code::kMostSignificantFirst;

// A kernel over `entries` (kept alive by the caller).
DataObject *makeKernel(Environment *env, const std::vector<int16_t> &entries, int32_t width, int32_t height,
                       int32_t scale, int32_t dataType = code::kSignedInteger) {
    // The list gives the address of the vector's storage and its length in bytes, two per int16_t
    // entry, so a 3 x 3 kernel declares 18 bytes.
    const CmiAttribute list[] = {{"repository", code::kApplicationAddressSpace},
                                 {"applicationAddressSpace", reinterpret_cast<intptr_t>(entries.data())},
                                 {"size", static_cast<intptr_t>(entries.size() * 2)},
                                 {"byteOrder", kNativeOrder},
                                 {"dataType", dataType},
                                 {"dataPrecision", 16},
                                 {"xDimension", width},
                                 {"yDimension", height},
                                 {"scaleFactor", scale}};
    // createObject can return nullptr; markInited is only called on a real object, and the nullptr
    // is passed through unchanged to the caller.
    DataObject *kernel = createObject(env, nullptr, ObjectClass::ImpulseResponseArray, nullptr, list);
    if (kernel != nullptr) markInited(kernel, true);
    return kernel;
}

// Builds a mask the same way as makeKernel, but with one byte per entry and no byte order or data
// type. Callers pass the number of set entries as the scale (9 for a full 3 x 3, 25 for a full 5 x
// 5).
DataObject *makeMask(Environment *env, const std::vector<uint8_t> &entries, int32_t width, int32_t height,
                     int32_t scale) {
    const CmiAttribute list[] = {{"repository", code::kApplicationAddressSpace},
                                 {"applicationAddressSpace", reinterpret_cast<intptr_t>(entries.data())},
                                 {"size", static_cast<intptr_t>(entries.size())},
                                 {"dataPrecision", 8},
                                 {"xDimension", width},
                                 {"yDimension", height},
                                 {"scaleFactor", scale}};
    DataObject *mask = createObject(env, nullptr, ObjectClass::MaskArray, nullptr, list);
    if (mask != nullptr) markInited(mask, true);
    return mask;
}

// The same seed always gives the same picture, so a failure can be reproduced. Each sample keeps
// the low eight bits of one 32-bit draw.
std::vector<uint8_t> randomSamples(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> v(count);
    for (uint8_t &s : v) s = static_cast<uint8_t>(random());
    return v;
}

// --- Driver operations ------------------------------------------------------------------

// A 7 x 7 grey picture: `background` with `centre` at (3, 3), or a vertical
// step (columns 0..3 `background`, 4..6 `centre`).
struct OperationCase {
    // Used both as the test's instance name and in failure messages.
    const char *name;
    int32_t operation;
    NeighbourhoodParameters parameters;
    // Chooses between the vertical step (true) and the single centre pixel (false).
    bool step;
    uint8_t background, centre;
    // The expected sample at (x, y).
    std::function<int(int, int)> expected;
};

// The 3 x 3 block around (3, 3): every pixel whose 3 x 3 window reaches the centre pixel.
bool nearCentre(int x, int y) { return std::abs(x - 3) <= 1 && std::abs(y - 3) <= 1; }

class FilterOperations : public testing::TestWithParam<OperationCase> {};

TEST_P(FilterOperations, GiveTheKnownPicture) {
    const OperationCase &c = GetParam();
    ScopedEnvironment env;
    std::vector<uint8_t> samples(49, c.background);
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 7; ++x) {
            // In step mode every row gets `centre` in columns 4 to 6. Otherwise only (3, 3) does.
            if (c.step ? x >= 4 : (x == 3 && y == 3)) samples[y * 7 + x] = c.centre;
        }
    }
    DataObject *in = test::sampleImage(env, 7, 7, 1, samples);
    DataObject *out = test::sampleImage(env, 7, 7, 1);
    // Mirroring gives full windows at the border, so flat regions stay flat right up to the edge.
    // Each expected picture relies on this rule.
    setEnvAttr(env, EnvAttr::boundaryCondition, kBoundaryMirror);
    ASSERT_EQ(runFilterOperation(env, c.operation, c.parameters, in, out), kOk);
    const std::vector<uint8_t> result = test::storedSamples(env, out);
    for (int y = 0; y < 7; ++y) {
        // Every one of the 49 samples is compared, so a stray value anywhere in the border also
        // fails.
        for (int x = 0; x < 7; ++x) EXPECT_EQ(result[y * 7 + x], c.expected(x, y)) << c.name << " at " << x << "," << y;
    }
}

// The last lambda names each instance after its `name` field, so the names must stay unique and
// valid as test names.
INSTANTIATE_TEST_SUITE_P(
    Filters, FilterOperations,
    testing::Values(
        // (255 + 4) / 9 = 28 at the pixel and its neighbours.
        OperationCase{"BlurOfOneWhitePixel", kOpBlur, {}, false, 0, 255,
                      [](int x, int y) { return nearCentre(x, y) ? 28 : 0; }},
        // 3 x 90 - 2 x 10 = 250; the neighbours go negative.
        OperationCase{"SharpenOfOnePixel", kOpSharpen, {}, false, 0, 90,
                      [](int x, int y) { return x == 3 && y == 3 ? 250 : 0; }},
        OperationCase{"SharpenOfFlatIsFlat", kOpSharpen, {}, false, 77, 77, [](int, int) { return 77; }},
        OperationCase{"EmbossOfFlatIsMidGrey", kOpEmboss, {}, false, 200, 200, [](int, int) { return 128; }},
        // 5 x 200 - 4 x 0 at the pixel, -200 at the cross neighbours.
        OperationCase{"EdgeEnhanceOfOnePixel", kOpEdgeEnhance, {}, false, 0, 50,
                      [](int x, int y) { return x == 3 && y == 3 ? 250 : 0; }},
        // Rising step: the response is negative; falling: (4 x 255) / 4.
        OperationCase{"EdgeDetectionOfARisingStep", kOpEdgeDetection, {.direction = 55}, true, 0, 255,
                      [](int, int) { return 0; }},
        OperationCase{"EdgeDetectionOfAFallingStep", kOpEdgeDetection, {.direction = 55}, true, 255, 0,
                      [](int x, int) { return x == 3 || x == 4 ? 255 : 0; }},
        OperationCase{"EdgeDetectionAcrossRowsOfAStep", kOpEdgeDetection, {.direction = 54}, true, 255, 0,
                      [](int, int) { return 0; }},
        // Columns 3 and 4: |gx| = (2 x 3 x 255 + 3) / 6 = 255, inverted to 0.
        OperationCase{"FindEdgesOfAStep", kOpFindEdges, {}, true, 0, 255,
                      [](int x, int) { return x == 3 || x == 4 ? 0 : 255; }},
        OperationCase{"MedianRemovesOnePixel", kOpMedian, {.size = 1}, false, 0, 255, [](int, int) { return 0; }},
        OperationCase{"MaximumGrowsOnePixel", kOpRankOrder, {.rank = 9, .size = 1}, false, 0, 255,
                      [](int x, int y) { return nearCentre(x, y) ? 255 : 0; }},
        OperationCase{"MinimumRemovesOnePixel", kOpRankOrder, {.rank = 1, .size = 1}, false, 0, 255,
                      [](int, int) { return 0; }},
        // A 15 x 15 mirrored window of the 7 x 7 picture holds the pixel
        // once per mirror image: far fewer than 113 of 225.
        OperationCase{"LargestMedianRemovesOnePixel", kOpMedian, {.size = 7}, false, 10, 255,
                      [](int, int) { return 10; }}),
    [](const testing::TestParamInfo<OperationCase> &info) { return std::string(info.param.name); });

// The test expects a non-filter operation, direction 53 and median size 8 all to be refused. Size
// 7, the 15 x 15 window in the cases above, is accepted.
TEST(FilterOperation, RefusesUnknownOperationsAndArguments) {
    ScopedEnvironment env;
    DataObject *in = test::sampleImage(env, 4, 4, 1, std::vector<uint8_t>(16, 1));
    DataObject *out = test::sampleImage(env, 4, 4, 1);
    EXPECT_EQ(runFilterOperation(env, kOpEqualize, {}, in, out), kRefusedArgument);
    EXPECT_EQ(runFilterOperation(env, kOpEdgeDetection, {.direction = 53}, in, out), kRefusedArgument);
    EXPECT_EQ(runFilterOperation(env, kOpMedian, {.size = 8}, in, out), kRefusedArgument);
}

TEST(FilterOperation, FiltersEveryBandOnItsOwn) {
    ScopedEnvironment env;
    std::vector<uint8_t> samples(3 * 25, 0);
    // Index 12 is (2, 2), the centre of the 5 x 5 band.
    samples[0 * 25 + 12] = 255;  // band 0: one white pixel
    std::fill(samples.begin() + 25, samples.begin() + 50, 90);
    DataObject *in = test::sampleImage(env, 5, 5, 3, samples);
    DataObject *out = test::sampleImage(env, 5, 5, 3);
    setEnvAttr(env, EnvAttr::boundaryCondition, kBoundaryMirror);
    ASSERT_EQ(runFilterOperation(env, kOpBlur, {}, in, out), kOk);
    const std::vector<uint8_t> result = test::storedSamples(env, out);
    // Index 6 is (1, 1), a neighbour of the white pixel, so it gets (255 + 4) / 9 = 28. Index 0,
    // the corner, lies outside the centre's 3 x 3 block and stays 0.
    EXPECT_EQ(result[6], 28);
    EXPECT_EQ(result[0], 0);
    // Band 1 (flat 90) and band 2 (all 0) must come out unchanged. Any mixing of samples from
    // other bands would change them.
    EXPECT_EQ(std::count(result.begin() + 25, result.begin() + 50, 90), 25);
    EXPECT_EQ(std::count(result.begin() + 50, result.end(), 0), 25);
}

// --- Boundary rules ----------------------------------------------------------------------

TEST(FilterBoundary, BlurOfAFlatPictureUnderEachRule) {
    // 4 x 3 of 90: mirrored windows are full; clipped ones sum 4 or 6
    // samples ((360 + 4) / 9 = 40, (540 + 4) / 9 = 60); zero gives 0 where
    // the window does not fit.
    struct Case {
        // A boundary code, paired with the full row-major picture it should produce.
        int32_t boundary;
        std::vector<uint8_t> expected;
    };
    // Rows are four samples wide, so the only samples whose whole 3 x 3 window fits are indexes 5
    // and 6. Under clipping, corners gather 2 x 2 samples and edges 2 x 3 or 3 x 2, but the
    // divisor stays 9.
    const Case cases[] = {
        {kBoundaryMirror, std::vector<uint8_t>(12, 90)},
        {kBoundaryClip, {40, 60, 60, 40, 60, 90, 90, 60, 40, 60, 60, 40}},
        {kBoundaryZero, {0, 0, 0, 0, 0, 90, 90, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        // Each rule gets a fresh environment, so one case's boundary setting cannot leak into the
        // next.
        ScopedEnvironment env;
        DataObject *in = test::sampleImage(env, 4, 3, 1, std::vector<uint8_t>(12, 90));
        DataObject *out = test::sampleImage(env, 4, 3, 1);
        setEnvAttr(env, EnvAttr::boundaryCondition, c.boundary);
        ASSERT_EQ(runFilterOperation(env, kOpBlur, {}, in, out), kOk);
        EXPECT_EQ(test::storedSamples(env, out), c.expected) << c.boundary;
    }
}

TEST(FilterBoundary, ClippedRankIsScaledToTheSamplesGathered) {
    // 3 x 3 median (rank 5 of 9): the corner window holds 4 samples and
    // takes rank ceil(5 x 4 / 9) = 3; an edge window holds 6 and takes 4.
    ScopedEnvironment env;
    DataObject *in = test::sampleImage(env, 3, 3, 1, {10, 20, 30, 40, 50, 60, 70, 80, 90});
    DataObject *out = test::sampleImage(env, 3, 3, 1);
    const std::vector<uint8_t> ones(9, 1);
    // Nine set entries with scale 9: a full 3 x 3 window.
    DataObject *mask = makeMask(env, ones, 3, 3, 9);
    setEnvAttr(env, EnvAttr::boundaryCondition, kBoundaryClip);
    ASSERT_EQ(medianFilter(env, in, out, mask), kOk);
    // (0,0): {10,20,40,50} -> 40; (1,0): {10,20,30,40,50,60} -> 40.
    EXPECT_EQ(test::storedSamples(env, out), (std::vector<uint8_t>{40, 40, 50, 50, 50, 60, 70, 70, 80}));
}

// The output declares an x match point of 2, and match points are switched on, so the identity
// kernel puts input sample x at output x + 2. The first two output samples keep their prior 1s,
// which the test expects to be left untouched.
TEST(FilterBoundary, MatchPointsShiftTheResult) {
    ScopedEnvironment env;
    DataObject *in = test::sampleImage(env, 4, 1, 1, {10, 20, 30, 40});
    DataObject *out = test::sampleImage(env, 4, 1, 1, {1, 1, 1, 1});
    std::vector<int16_t> identity = {0, 0, 0, 0, 1, 0, 0, 0, 0};
    DataObject *kernel = makeKernel(env, identity, 3, 3, 1);
    ASSERT_EQ(setAttribute(env, out, "xMatchPoint", 2), kOk);
    setEnvAttr(env, EnvAttr::matchPointState, 1);
    ASSERT_EQ(convolve(env, in, out, kernel), kOk);
    EXPECT_EQ(test::storedSamples(env, out), (std::vector<uint8_t>{1, 1, 10, 20}));
}

// --- Rank paths against brute force ---------------------------------------------------------

int64_t mirrored(int64_t i, int64_t n) {
    while (i < 0 || i >= n) i = i < 0 ? -i - 1 : 2 * n - 1 - i;
    // Reflects with the edge sample repeated: -1 maps to 0, -2 to 1 and n to n - 1. The loop
    // repeats for windows wider than the image. With n = 3, -5 maps to 4, then 4 maps to 1.
    return i;
}

// Reference rank filter: it gathers the set mask entries of each window, sorts them and takes the
// rank-th smallest (1-based). The zero rule writes 0 wherever the whole window does not fit.
// Clipping drops samples outside the picture, and mirroring reflects them back in.
std::vector<uint8_t> bruteRank(const std::vector<uint8_t> &src, int w, int h, const std::vector<uint8_t> &mask,
                               int side, int64_t rank, int32_t boundary) {
    const int r = side / 2;
    // Counts the set entries, which is the size of a full gather and the baseline for scaling the
    // rank.
    const int64_t entries = std::count_if(mask.begin(), mask.end(), [](uint8_t m) { return m != 0; });
    std::vector<uint8_t> out(src.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool fits = x >= r && x < w - r && y >= r && y < h - r;
            if (boundary == kBoundaryZero && !fits) {
                out[y * w + x] = 0;
                continue;
            }
            std::vector<uint8_t> v;
            for (int dy = 0; dy < side; ++dy) {
                for (int dx = 0; dx < side; ++dx) {
                    if (mask[dy * side + dx] == 0) continue;
                    int64_t sx = x + dx - r, sy = y + dy - r;
                    if (sx < 0 || sx >= w || sy < 0 || sy >= h) {
                        if (boundary != kBoundaryMirror) continue;
                        sx = mirrored(sx, w);
                        // Both coordinates go through mirrored(); one that is already in range
                        // comes back unchanged.
                        sy = mirrored(sy, h);
                    }
                    v.push_back(src[sy * w + sx]);
                }
            }
            std::sort(v.begin(), v.end());
            const int64_t n = static_cast<int64_t>(v.size());
            // A short gather scales the rank to ceil(rank x n / entries), never below 1. For rank
            // 5 of 9 with 4 samples this is (20 + 8) / 9 = 3.
            const int64_t k = n == entries ? rank : std::max<int64_t>(1, (rank * n + entries - 1) / entries);
            // Avoids indexing into an empty gather.
            out[y * w + x] = v.empty() ? 0 : v[k - 1];
        }
    }
    return out;
}

struct RankCase {
    const char *name;
    int side;
    // Cleared entries sit at indexes 0, 3, 6 and so on. A sparse 5 x 5 mask keeps 16 of its 25
    // entries.
    bool sparse;  // every third entry cleared
};

class FilterRankPaths : public testing::TestWithParam<RankCase> {};

TEST_P(FilterRankPaths, MatchBruteForceForEveryRuleAndSomeRanks) {
    const RankCase &c = GetParam();
    // The picture has 41 x 23 samples, wide enough for the 15 x 15 windows to have interior pixels
    // in both directions.
    const int w = 41, h = 23;
    const std::vector<uint8_t> samples = randomSamples(w * h, 7);
    std::vector<uint8_t> mask(c.side * c.side, 1);
    if (c.sparse) {
        for (size_t i = 0; i < mask.size(); i += 3) mask[i] = 0;
    }
    // Mask entries are only 0 or 1, so this equals the number of set entries.
    const int64_t entries = std::count(mask.begin(), mask.end(), 1);
    for (int32_t boundary : {kBoundaryZero, kBoundaryMirror, kBoundaryClip}) {
        // The minimum, the median, one below the maximum, and the maximum. For a sparse 5 x 5 (16
        // entries) these are 1, 8, 15 and 16.
        for (int64_t rank : {int64_t{1}, (entries + 1) / 2, entries - 1, entries}) {
            ScopedEnvironment env;
            DataObject *in = test::sampleImage(env, w, h, 1, samples);
            DataObject *out = test::sampleImage(env, w, h, 1);
            // The scale carries the set-entry count, which is the rank baseline that bruteRank
            // also uses.
            DataObject *m = makeMask(env, mask, c.side, c.side, static_cast<int32_t>(entries));
            setEnvAttr(env, EnvAttr::boundaryCondition, boundary);
            ASSERT_EQ(rankFilter(env, in, out, m, static_cast<int32_t>(rank)), kOk);
            EXPECT_EQ(test::storedSamples(env, out), bruteRank(samples, w, h, mask, c.side, rank, boundary))
                << c.name << " boundary " << boundary << " rank " << rank;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Filters, FilterRankPaths,
                         testing::Values(RankCase{"Network3", 3, false}, RankCase{"Network5", 5, false},
                                         RankCase{"Network7", 7, false}, RankCase{"Histogram9", 9, false},
                                         RankCase{"Histogram15", 15, false}, RankCase{"SparseNetwork5", 5, true},
                                         RankCase{"SparseGathered11", 11, true}),
                         [](const testing::TestParamInfo<RankCase> &info) { return std::string(info.param.name); });

TEST(FilterRank, LargestMedianIsRank113Of225) {
    // 0 .. 224 shuffled in a 15 x 15 picture: the one full window's median
    // is 112.
    std::vector<uint8_t> samples(225);
    for (int i = 0; i < 225; ++i) samples[i] = static_cast<uint8_t>(i);
    // Seeding the shuffle makes the order arbitrary but the same on every run.
    std::shuffle(samples.begin(), samples.end(), std::mt19937(3));
    ScopedEnvironment env;
    DataObject *in = test::sampleImage(env, 15, 15, 1, samples);
    DataObject *out = test::sampleImage(env, 15, 15, 1);
    const std::vector<uint8_t> ones(225, 1);
    DataObject *mask = makeMask(env, ones, 15, 15, 225);
    // Under the zero rule, (7, 7) is the only pixel whose 15 x 15 window fits. Every other pixel
    // must come out 0.
    setEnvAttr(env, EnvAttr::boundaryCondition, kBoundaryZero);
    ASSERT_EQ(medianFilter(env, in, out, mask), kOk);
    const std::vector<uint8_t> result = test::storedSamples(env, out);
    EXPECT_EQ(result[7 * 15 + 7], 112);
    // Exactly 224, because the one filtered sample, 112, is not 0.
    EXPECT_EQ(std::count(result.begin(), result.end(), 0), 224);
}

// --- Linear filters against brute force ------------------------------------------------------

std::vector<uint8_t> bruteConvolve(const std::vector<uint8_t> &src, int w, int h, const std::vector<int16_t> &k,
                                   int kw, int kh, int64_t scale, int32_t boundary) {
    // Reference convolution. It sums entry times sample over the window, with the same three
    // boundary rules as bruteRank, then rounds and clamps to 0..255.
    std::vector<uint8_t> out(src.size());
    const int hw = kw / 2, hh = kh / 2;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int64_t s = 0;
            const bool fits = x >= hw && x < w - hw && y >= hh && y < h - hh;
            // Under the zero rule, a window that does not fit keeps a sum of 0 and so writes 0.
            if (boundary != kBoundaryZero || fits) {
                for (int dy = -hh; dy <= hh; ++dy) {
                    for (int dx = -hw; dx <= hw; ++dx) {
                        int64_t sx = x + dx, sy = y + dy;
                        if (sx < 0 || sx >= w || sy < 0 || sy >= h) {
                            if (boundary != kBoundaryMirror) continue;
                            sx = mirrored(sx, w);
                            sy = mirrored(sy, h);
                        }
                        // Entries are stored row-major, kernel row hh + dy and column hw + dx. The
                        // product is widened to 64 bits before the multiply.
                        s += int64_t{k[(hh + dy) * kw + hw + dx]} * src[sy * w + sx];
                    }
                }
            }
            // With a positive scale this rounds halves away from zero. For scale 3, a sum of 7
            // gives (7 + 1) / 3 = 2 and a sum of -7 gives -8 / 3 = -2, which then clamps to 0.
            const int64_t q = s >= 0 ? (s + scale / 2) / scale : (s - scale / 2) / scale;
            out[y * w + x] = static_cast<uint8_t>(std::clamp<int64_t>(q, 0, 255));
        }
    }
    return out;
}

TEST(FilterLinear, ConvolveMatchesBruteForce) {
    struct Case {
        int kw, kh;
        // The entry range is inclusive at both ends; {1, 1} makes every entry 1.
        int16_t low, high;  // entry range
        int32_t scale;
    };
    // Small entries take the 16-bit sums, large ones the 32-bit sums; a
    // negative scale the scalar finish.
    const Case cases[] = {{3, 3, -2, 2, 3}, {5, 3, -9, 9, 1}, {15, 15, -32768, 32767, 12345}, {1, 7, 1, 1, 7},
                          {3, 5, -300, 300, -5}};
    const int w = 45, h = 19;
    const std::vector<uint8_t> samples = randomSamples(w * h, 11);
    // A single generator serves all cases, so each kernel depends on the order of the cases before
    // it.
    std::mt19937 random(5);
    for (const Case &c : cases) {
        std::vector<int16_t> entries(static_cast<size_t>(c.kw * c.kh));
        std::uniform_int_distribution<int> pick(c.low, c.high);
        // The same kernel is checked under all three boundary rules.
        for (int16_t &e : entries) e = static_cast<int16_t>(pick(random));
        for (int32_t boundary : {kBoundaryZero, kBoundaryMirror, kBoundaryClip}) {
            ScopedEnvironment env;
            DataObject *in = test::sampleImage(env, w, h, 1, samples);
            DataObject *out = test::sampleImage(env, w, h, 1);
            DataObject *kernel = makeKernel(env, entries, c.kw, c.kh, c.scale);
            setEnvAttr(env, EnvAttr::boundaryCondition, boundary);
            ASSERT_EQ(convolve(env, in, out, kernel), kOk);
            EXPECT_EQ(test::storedSamples(env, out), bruteConvolve(samples, w, h, entries, c.kw, c.kh, c.scale, boundary))
                << c.kw << "x" << c.kh << " boundary " << boundary;
        }
    }
}

TEST(FilterLinear, BlendAndGradientFollowTheirFormulas) {
    // One row of 3 samples, identity-like kernels so that K is known.
    ScopedEnvironment env;
    DataObject *in = test::sampleImage(env, 3, 1, 1, {10, 100, 200});
    DataObject *out = test::sampleImage(env, 3, 1, 1);
    // Only the centre entry is set, so the kernel result is just a multiple of each sample. On a
    // one-row picture the boundary rule has no effect on the result.
    std::vector<int16_t> twice = {0, 0, 0, 0, 2, 0, 0, 0, 0};
    std::vector<int16_t> negative = {0, 0, 0, 0, -3, 0, 0, 0, 0};
    DataObject *k2 = makeKernel(env, twice, 3, 3, 1);
    DataObject *kNeg = makeKernel(env, negative, 3, 3, 1);
    setEnvAttr(env, EnvAttr::boundaryCondition, kBoundaryMirror);
    // 0.5 p + 0.25 x 2p + 0.7, truncated: 10.7, 100.7, 200.7.
    ASSERT_EQ(convolveBlend(env, in, out, k2, 0.5, 0.25, 0.7), kOk);
    EXPECT_EQ(test::storedSamples(env, out), (std::vector<uint8_t>{10, 100, 200}));
    // Integer coefficients: p - 2p + 300.
    ASSERT_EQ(convolveBlend(env, in, out, k2, 1.0, -1.0, 300.0), kOk);
    // 300 - p gives 290, clamped to 255, then 200 and 100.
    EXPECT_EQ(test::storedSamples(env, out), (std::vector<uint8_t>{255, 200, 100}));
    // |2p| + |-3p| and sqrt(4p^2 + 9p^2), capped at 255.
    ASSERT_EQ(gradientMagnitude(env, in, out, k2, kNeg, kGradientAbsoluteSum), kOk);
    // The absolute sum is 5p: 50, then 500 and 1000, both capped at 255.
    EXPECT_EQ(test::storedSamples(env, out), (std::vector<uint8_t>{50, 255, 255}));
    ASSERT_EQ(gradientMagnitude(env, in, out, k2, kNeg, kGradientEuclidean), kOk);
    // sqrt(13) x 10 is about 36.06, which gives 36. The larger samples go past 255 and are capped.
    EXPECT_EQ(test::storedSamples(env, out), (std::vector<uint8_t>{36, 255, 255}));
}

// --- Kernels, masks and refusals ---------------------------------------------------------------

TEST(FilterKernelFill, FindEdgesKernelsOfAnyOddSize) {
    ScopedEnvironment env;
    const CmiAttribute list[] = {{"repository", code::kWorkSpace}, {"xDimension", 5}, {"yDimension", 3}};
    DataObject *kernel = createObject(env, nullptr, ObjectClass::ImpulseResponseArray, nullptr, list);
    ASSERT_NE(kernel, nullptr);
    // Each call opens a fresh read access and closes it again, so it sees whatever the latest
    // fillKernel call wrote.
    auto entries = [&] {
        std::vector<int> v;
        DataAccess *a;
        EXPECT_EQ(openAccess(env, kernel, AccessMode::Read, 1, {}, &a), kOk);
        for (int i = 0; i < 15; ++i) {
            uint32_t e = 0;
            EXPECT_EQ(readElement(a, i, &e), kOk);
            // The element comes back as 32 bits. Narrowing it to int16_t brings back the sign, so
            // -2 reads as -2.
            v.push_back(static_cast<int16_t>(e));
        }
        closeAccess(env, a);
        return v;
    };
    ASSERT_EQ(fillKernel(env, kernel, kKernelHorizontalEdges), kOk);
    // Columns 2, 2, 0, -2, -2 repeat down the three rows. The scale of 12 that follows equals the
    // sum of the positive entries.
    EXPECT_EQ(entries(), (std::vector<int>{2, 2, 0, -2, -2, 2, 2, 0, -2, -2, 2, 2, 0, -2, -2}));
    EXPECT_EQ(kernel->get(Attr::scaleFactor), 12);
    ASSERT_EQ(fillKernel(env, kernel, kKernelVerticalEdges), kOk);
    // Rows of -2, 0 and 2. The positive entries sum to 10, which is the scale checked next.
    EXPECT_EQ(entries(), (std::vector<int>{-2, -2, -2, -2, -2, 0, 0, 0, 0, 0, 2, 2, 2, 2, 2}));
    EXPECT_EQ(kernel->get(Attr::scaleFactor), 10);
    // The test expects an unrecognised kind, 100, still to return kOk and to leave the scale at
    // 10.
    ASSERT_EQ(fillKernel(env, kernel, 100), kOk);
    EXPECT_EQ(kernel->get(Attr::scaleFactor), 10);
}

TEST(FilterRefusals, KernelsMasksImagesAndCombinations) {
    ScopedEnvironment env;
    DataObject *in = test::sampleImage(env, 4, 4, 1, std::vector<uint8_t>(16, 1));
    DataObject *out = test::sampleImage(env, 4, 4, 1);
    DataObject *bits = test::sampleImage(env, 4, 4, 1, {}, code::kBoolean);
    // Holds 17 x 17 entries, enough storage for every kernel shape requested below.
    std::vector<int16_t> entries(17 * 17, 1);
    // A valid 3 x 3 kernel, so the checks that use it can only fail because of the image or the
    // gradient kind.
    DataObject *square = makeKernel(env, entries, 3, 3, 9);
    EXPECT_EQ(convolve(env, in, out, makeKernel(env, entries, 4, 3, 1)), kNotPositiveOdd);
    EXPECT_EQ(convolve(env, in, out, makeKernel(env, entries, 3, 16, 1)), kNotPositiveOdd);
    // 17 wide is refused as too large, while 15 x 15 kernels are accepted in the linear tests
    // above.
    EXPECT_EQ(convolve(env, in, out, makeKernel(env, entries, 17, 3, 1)), kExceedImplementation);
    EXPECT_EQ(convolve(env, in, out, makeKernel(env, entries, 3, 3, 0)), kDivisionByZero);
    EXPECT_EQ(convolve(env, in, out, makeKernel(env, entries, 3, 3, 1, code::kNonnegativeInteger)),
              kMismatchDataType);
    EXPECT_EQ(convolve(env, bits, out, square), kMismatchDataType);
    EXPECT_EQ(convolve(env, in, bits, square), kMismatchDataType);
    EXPECT_EQ(gradientMagnitude(env, in, out, square, square, 138), kOutOfRange);
    const std::vector<uint8_t> ones(25, 1);
    // The test expects a non-square 5 x 3 mask and an even 4 x 4 mask both to be refused with the
    // same code. The 25 bytes are enough for every shape asked for.
    EXPECT_EQ(medianFilter(env, in, out, makeMask(env, ones, 5, 3, 15)), kNotPositiveOdd);
    EXPECT_EQ(medianFilter(env, in, out, makeMask(env, ones, 4, 4, 16)), kNotPositiveOdd);
    // A boolean input is refused for rank filtering as well as for convolution.
    EXPECT_EQ(rankFilter(env, bits, out, makeMask(env, ones, 5, 5, 25), 1), kMismatchDataType);
}

TEST(FilterMask, FillSetsEveryEntryAndTheCount) {
    ScopedEnvironment env;
    const CmiAttribute list[] = {
        {"repository", code::kWorkSpace}, {"dataPrecision", 8}, {"xDimension", 5}, {"yDimension", 5}};
    DataObject *mask = createObject(env, nullptr, ObjectClass::MaskArray, nullptr, list);
    ASSERT_EQ(fillMask(env, mask), kOk);
    // The scale becomes the count of set entries, 25 for a full 5 x 5 mask.
    EXPECT_EQ(mask->get(Attr::scaleFactor), 25);
    EXPECT_EQ(test::storedSamples(env, mask), std::vector<uint8_t>(25, 1));
}

// --- SIMD against scalar -------------------------------------------------------------------------

TEST(FilterKernelsSimd, RowKernelsMatchTheScalarReference) {
    const FilterKernels *simd = avx2FilterKernels();
    // Skips both when no AVX2 kernel table is provided and when the CPU lacks AVX2. The CPU check
    // uses a GCC/Clang builtin.
    if (simd == nullptr || !__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this machine";
    const FilterKernels &scalar = scalarFilterKernels();
    // 1037 samples per row.
    const int64_t n = 1000 + 37;  // a tail after the vectors
    // There are 64 source rows of 1200 bytes. The latest start, 63 x 1200 + 99, plus 1037 ends at
    // 76736, inside the 76800 bytes.
    const std::vector<uint8_t> bytes = randomSamples(64 * 1200, 9);
    std::mt19937 random(13);
    for (int round = 0; round < 40; ++round) {
        // Between 1 and 49 taps per round.
        const int taps = 1 + static_cast<int>(random() % 49);
        // Even rounds use narrow weights in -2..2, with every third tap forced to +1 or -1. Odd
        // rounds draw weights of up to about 32768 in size. The narrow flag is passed to both
        // implementations.
        const bool narrow = round % 2 == 0;
        std::vector<const uint8_t *> pointers(taps);
        std::vector<int32_t> weights(taps);
        for (int t = 0; t < taps; ++t) {
            pointers[t] = bytes.data() + (random() % 64) * 1200 + random() % 100;
            const int32_t range = narrow ? 2 : 32768;
            weights[t] = static_cast<int32_t>(random() % (2 * range + 1)) - range;
            if (narrow && t % 3 == 0) weights[t] = t % 2 ? 1 : -1;
        }
        std::vector<int32_t> a(n), b(n), a2(n), b2(n);
        scalar.accumulate(pointers.data(), weights.data(), taps, n, narrow, a.data());
        simd->accumulate(pointers.data(), weights.data(), taps, n, narrow, b.data());
        ASSERT_EQ(a, b) << "accumulate round " << round;
        // Reversing the weights gives a second, different sum row for the finishes that combine
        // two sums.
        std::reverse(weights.begin(), weights.end());
        scalar.accumulate(pointers.data(), weights.data(), taps, n, narrow, a2.data());

        const FinishKind kinds[] = {FinishKind::Clamp, FinishKind::BlendInteger, FinishKind::BlendReal,
                                    FinishKind::GradientSum, FinishKind::GradientRoot};
        for (FinishKind kind : kinds) {
            FinishRow row;
            row.kind = kind;
            row.sums = a.data();
            row.sums2 = a2.data();
            row.centre = bytes.data();
            row.count = n;
            // Scales vary with the round, and each divisor is built from its own scale, so the
            // quotient paths see many divisors.
            row.scale = narrow ? 1 + round : 7 * round + 1;
            row.scale2 = 3 + round;
            row.divisor = makeDivisor(static_cast<uint32_t>(row.scale));
            row.divisor2 = makeDivisor(static_cast<uint32_t>(row.scale2));
            row.a = 3;
            row.b = -2;
            row.c = 5;
            row.ra = 0.3;
            row.rb = 1.5;
            row.rc = 128.0;
            std::vector<uint8_t> x(n), y(n);
            row.out = x.data();
            // The scalar and SIMD finishes get the same row apart from `out`, so any field either
            // one reads must give the same bytes.
            scalar.finish(row);
            row.out = y.data();
            simd->finish(row);
            ASSERT_EQ(x, y) << "finish round " << round << " kind " << static_cast<int>(kind);
        }
    }
}

TEST(FilterKernelsSimd, DivisionIsExactForAllScales) {
    std::mt19937 random(17);
    for (int i = 0; i < 2000; ++i) {
        // Covers every divisor from 1 to 100, then random odd divisors of many sizes. The random
        // shift shrinks each draw, and `| 1` keeps it non-zero.
        const uint32_t d = i < 100 ? static_cast<uint32_t>(i + 1) : (random() >> (random() % 31)) | 1u;
        const UnsignedDivisor div = makeDivisor(d);
        // Covers the edges around the divisor, zero, the largest 32-bit value and one random
        // numerator.
        for (uint32_t n : {0u, 1u, d - 1, d, d + 1, 0xFFFFFFFFu, static_cast<uint32_t>(random())}) {
            // Takes the high half of the 64-bit product n x multiplier.
            const uint32_t t = static_cast<uint32_t>((uint64_t{n} * div.multiplier) >> 32);
            // Adds half of what is left of n, shifted by shift1, then shifts by shift2. The result
            // must equal exact unsigned division for every pair tried.
            const uint32_t q = (t + ((n - t) >> div.shift1)) >> div.shift2;
            ASSERT_EQ(q, n / d) << n << " / " << d;
        }
    }
}

}  // namespace
}  // namespace orvo
