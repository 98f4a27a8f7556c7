// The point operators on image objects made in code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/data/codes.h"
#include "core/data/samples.h"
#include "core/process/hue_saturation.h"
#include "core/process/point.h"
#include "tests/support/core_fixtures.h"

namespace orvo {
namespace {

using test::ScopedEnvironment;

// Each byte value appears once, so a 16 x 16 image built from it holds every 8-bit level.
std::vector<uint8_t> ramp() {
    std::vector<uint8_t> v(256);
    for (int i = 0; i < 256; ++i) v[i] = static_cast<uint8_t>(i);
    return v;
}

// Zero brightness and contrast keep levels 1 to 254 unchanged, while 0 maps to 1 and 255 maps to
// 254, so each end value is produced twice.
TEST(BrightnessContrastTable, NeutralIsIdentityInsideWithRepeatedEnds) {
    uint8_t table[256];
    brightnessContrastTable(0.0, 0.0, table);
    EXPECT_EQ(table[0], 1);
    EXPECT_EQ(table[255], 254);
    for (int i = 1; i <= 254; ++i) EXPECT_EQ(table[i], i) << i;
}

TEST(BrightnessContrastTable, LowestContrastIsFlatAtThePivot) {
    struct Case {
        double brightness;
        int level;  // truncate((0.5 + 0.2 b) x 255)
    };
    for (const Case &c : {Case{0.0, 127}, Case{1.0, 178}, Case{-1.0, 76}}) {
        uint8_t table[256];
        brightnessContrastTable(c.brightness, -1.0, table);
        for (int i = 0; i < 256; ++i) EXPECT_EQ(table[i], c.level) << c.brightness << " " << i;
    }
}

// The table takes the exponent itself, so 1/2 is a square root. 255 x (64 / 255)^0.5 is about
// 127.75 and is stored as 128, so values are rounded rather than truncated; 0 and 255 stay fixed.
TEST(GammaTable, OneIsIdentityAndTwoLiftsTheMiddle) {
    uint8_t identity[256], two[256];
    gammaCorrectionTable(1.0, identity);
    gammaCorrectionTable(1.0 / 2.0, two);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(identity[i], i) << i;
    EXPECT_EQ(two[0], 0);
    EXPECT_EQ(two[64], 128);
    EXPECT_EQ(two[255], 255);
}

// The offset scales its argument by 2.55, with halves rounded away from zero: 50 gives 127.5 and
// then 128, 10 gives 25.5 and 26, and -30 gives -76.5 and -77. Arguments beyond 100 or -100 clamp
// to 255 or -255, INT32_MIN included.
TEST(ColourBalanceOffset, RoundsHalvesUpAndKeepsTheSign) {
    const int32_t cases[][2] = {{100, 255}, {50, 128}, {10, 26}, {1, 3}, {-30, -77}, {0, 0}, {-100, -255},
                                {1000, 255}, {INT32_MIN, -255}};
    for (const auto &c : cases) EXPECT_EQ(colourBalanceOffset(c[0]), c[1]) << c[0];
}

// Each test gets its own environment through ScopedEnvironment.
class PointOperators : public testing::Test {
protected:
    ScopedEnvironment env_;
};

// Levels up to 127 pass through, and levels from 128 up become 255 minus the level, so 128 gives
// 127 and 255 gives 0.
TEST_F(PointOperators, SolarizeFoldsTheUpperHalf) {
    DataObject *in = test::sampleImage(env_, 4, 1, 1, {0, 127, 128, 255});
    DataObject *out = test::sampleImage(env_, 4, 1, 1);
    ASSERT_EQ(solarize(env_, in, out), kOk);
    EXPECT_EQ(test::storedSamples(env_, out), (std::vector<uint8_t>{0, 127, 127, 0}));
}

// Byte samples become 255 minus the value.
TEST_F(PointOperators, InvertComplementsBytesAndBits) {
    DataObject *bytesIn = test::sampleImage(env_, 3, 1, 1, {0, 100, 255});
    DataObject *bytesOut = test::sampleImage(env_, 3, 1, 1);
    ASSERT_EQ(invertImage(env_, bytesIn, bytesOut), kOk);
    EXPECT_EQ(test::storedSamples(env_, bytesOut), (std::vector<uint8_t>{255, 155, 0}));

    // 10 bits: 1011001110 packed top bit first.
    DataObject *bitsIn = test::sampleImage(env_, 10, 1, 1, {0xB3, 0x80}, code::kBoolean);
    DataObject *bitsOut = test::sampleImage(env_, 10, 1, 1, {}, code::kBoolean);
    ASSERT_EQ(invertImage(env_, bitsIn, bitsOut), kOk);
    std::vector<uint8_t> bits = test::storedSamples(env_, bitsOut);
    ASSERT_EQ(bits.size(), 2u);
    // Inverting 1011001110 gives 0100110001. The first eight bits make 0x4C, and the last two are
    // the top bits of the second byte, 01, so only those two bits are checked.
    EXPECT_EQ(bits[0], 0x4C);
    EXPECT_EQ(bits[1] & 0xC0, 0x40);
}

// Bit images are refused by each operator called here, and one-band images by colourBalance and
// hueSaturation. equalizeHistogram with the argument 212 is refused as out of range instead.
TEST_F(PointOperators, EveryOperatorRefusesOtherData) {
    DataObject *bits = test::sampleImage(env_, 4, 1, 3, {}, code::kBoolean);
    DataObject *bytes = test::sampleImage(env_, 4, 1, 3);
    DataObject *grey = test::sampleImage(env_, 4, 1, 1);
    DataObject *greyOut = test::sampleImage(env_, 4, 1, 1);
    EXPECT_EQ(invertImage(env_, bits, bytes), kMismatchDataType);
    EXPECT_EQ(solarize(env_, bits, bytes), kMismatchDataType);
    EXPECT_EQ(brightnessContrast(env_, bytes, bits, 0.0, 0.0), kMismatchDataType);
    EXPECT_EQ(gammaTable(env_, bits, bits, 1.0), kMismatchDataType);
    EXPECT_EQ(equalize(env_, bits, bytes), kMismatchDataType);
    EXPECT_EQ(colourBalance(env_, bits, bits, 0, 0, 0), kMismatchDataType);
    EXPECT_EQ(colourBalance(env_, grey, greyOut, 0, 0, 0), kMismatchDataType);
    EXPECT_EQ(hueSaturation(env_, grey, greyOut, 0, 0, 0), kMismatchDataType);
    EXPECT_EQ(equalizeHistogram(env_, grey, greyOut, 212, 0, 255), kOutOfRange);
}

// The table object holds 256 entries in reverse order, so the ramp passed through it comes back as
// 255 down to 0.
TEST_F(PointOperators, ApplyTableTakesALookupTableObject) {
    std::vector<uint8_t> reversed(256);
    for (int i = 0; i < 256; ++i) reversed[i] = static_cast<uint8_t>(255 - i);
    DataObject *table = createObject(env_, nullptr, ObjectClass::LookupTable, nullptr);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(test::writeAllSamples(env_, table, reversed), kOk);
    DataObject *in = test::sampleImage(env_, 16, 16, 1, ramp());
    DataObject *out = test::sampleImage(env_, 16, 16, 1);
    ASSERT_EQ(applyTable(env_, in, out, table), kOk);
    EXPECT_EQ(test::storedSamples(env_, out), reversed);

    // A lookup table only 16 entries long is refused with kInsufficientSize against 8-bit input.
    const CmiAttribute shortList[] = {{"xDimension", 16}};
    DataObject *shortTable = createObject(env_, nullptr, ObjectClass::LookupTable, nullptr, shortList);
    EXPECT_EQ(applyTable(env_, in, out, shortTable), kInsufficientSize);
}

// With match points on and xMatchPoint 1 on the output, input column 0 lines up with output column
// 1. Only output columns 1 and 2 are written, from input columns 0 and 1 inverted, and column 0
// keeps its 9s.
TEST_F(PointOperators, MatchPointsShiftTheSharedRectangle) {
    DataObject *in = test::sampleImage(env_, 3, 2, 1, {1, 2, 3, 4, 5, 6});
    DataObject *out = test::sampleImage(env_, 3, 2, 1, {9, 9, 9, 9, 9, 9});
    setEnvAttr(env_, EnvAttr::matchPointState, 1);
    out->put(Attr::xMatchPoint, 1);
    ASSERT_EQ(invertImage(env_, in, out), kOk);
    EXPECT_EQ(test::storedSamples(env_, out), (std::vector<uint8_t>{9, 254, 253, 9, 251, 250}));
}

// Offsets 100 and -100 become 255 and -255, so 10 + 255 clamps to 255 and 200 - 255 clamps to 0.
// Then 10, -30 and 1 become 26, -77 and 3, giving 36, 20 - 77 clamped to 0, and 203.
TEST_F(PointOperators, ColourBalanceAddsClampedOffsets) {
    DataObject *in = test::sampleImage(env_, 1, 1, 3, {10, 20, 200});
    DataObject *out = test::sampleImage(env_, 1, 1, 3);
    ASSERT_EQ(colourBalance(env_, in, out, 100, 0, -100), kOk);
    EXPECT_EQ(test::storedSamples(env_, out), (std::vector<uint8_t>{255, 20, 0}));
    ASSERT_EQ(colourBalance(env_, in, out, 10, -30, 1), kOk);
    EXPECT_EQ(test::storedSamples(env_, out), (std::vector<uint8_t>{36, 0, 203}));
}

TEST_F(PointOperators, HueSaturationAtRestKeepsEveryColour) {
    // Every red and green level against a spread of blue levels.
    const int32_t width = 256, height = 256;
    // Samples are stored band after band: all red, then all green, then all blue, each plane width
    // x height bytes.
    std::vector<uint8_t> samples(static_cast<size_t>(width) * height * 3);
    const size_t plane = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < plane; ++i) {
        samples[i] = static_cast<uint8_t>(i % 256);
        samples[plane + i] = static_cast<uint8_t>(i / 256);
        // Blue mixes the index with the row number, so it changes both along rows and between
        // them.
        samples[2 * plane + i] = static_cast<uint8_t>((i * 7 + i / 256 * 13) % 256);
    }
    DataObject *in = test::sampleImage(env_, width, height, 3, samples);
    DataObject *out = test::sampleImage(env_, width, height, 3);
    // Zero hue, saturation and lightness must leave all 196608 bytes exactly as they were.
    ASSERT_EQ(hueSaturation(env_, in, out, 0, 0, 0), kOk);
    EXPECT_EQ(test::storedSamples(env_, out), samples);
}

// Single-pixel cases at the extremes of each setting. A grey pixel has no saturation to raise, and
// a 180-degree hue turn takes pure red to equal green and blue.
TEST_F(PointOperators, HueSaturationCases) {
    struct Case {
        const char *name;
        int32_t hue, saturation, lightness;
        std::vector<uint8_t> in, out;  // one pixel R, G, B
    };
    const Case cases[] = {
        {"lightness_full_is_white", 0, 0, 100, {10, 128, 250}, {255, 255, 255}},
        {"lightness_lowest_is_black", 0, 0, -100, {10, 128, 250}, {0, 0, 0}},
        {"desaturated_is_grey", 0, -100, 0, {30, 60, 90}, {60, 60, 60}},
        {"grey_stays_grey_when_saturated", 0, 100, 0, {77, 77, 77}, {77, 77, 77}},
        {"half_turn_swaps_opponents", 180, 0, 0, {255, 0, 0}, {0, 170, 170}},
    };
    for (const Case &c : cases) {
        DataObject *in = test::sampleImage(env_, 1, 1, 3, c.in);
        DataObject *out = test::sampleImage(env_, 1, 1, 3);
        ASSERT_EQ(hueSaturation(env_, in, out, c.hue, c.saturation, c.lightness), kOk) << c.name;
        EXPECT_EQ(test::storedSamples(env_, out), c.out) << c.name;
    }
}

// A single level accounts for all samples, so its cumulative share is 1 and every sample becomes
// 255.
TEST_F(PointOperators, EqualizeCountsAllBandsTogether) {
    DataObject *flat = test::sampleImage(env_, 5, 3, 1, std::vector<uint8_t>(15, 7));
    DataObject *flatOut = test::sampleImage(env_, 5, 3, 1);
    ASSERT_EQ(equalize(env_, flat, flatOut), kOk);
    EXPECT_EQ(test::storedSamples(env_, flatOut), std::vector<uint8_t>(15, 255));

    // Two pixels, six samples: 0 twice, 100 three times, 200 once.
    DataObject *colour = test::sampleImage(env_, 2, 1, 3, {0, 100, 100, 0, 100, 200});
    DataObject *colourOut = test::sampleImage(env_, 2, 1, 3);
    // The values in the comment below are F x 255 + 0.5 truncated, so each level maps to its
    // cumulative share of all six samples times 255, rounded.
    ASSERT_EQ(equalize(env_, colour, colourOut), kOk);
    // F = 2/6, 5/6, 1: 85.5, 213, 255.5 truncated.
    EXPECT_EQ(test::storedSamples(env_, colourOut), (std::vector<uint8_t>{85, 213, 213, 85, 213, 255}));
}

// The transform's fast paths against its defining computation (atan2, cos,
// sin and pow): the scalar one and the AVX2 row, also with the output rows
// the input rows, on a lattice of colours under settings that send some
// levels near a rounding step.
TEST(HueSaturationTransform, FastPathsGiveTheDefiningBytes) {
    // The lattice takes every red level, green in steps of 5 and blue in steps of 7: 256 x 52 x 37
    // = 492544 colours before the trim.
    std::vector<uint8_t> red, green, blue;
    for (int b = 0; b < 256; b += 7) {
        for (int g = 0; g < 256; g += 5) {
            for (int r = 0; r < 256; ++r) {
                red.push_back(uint8_t(r));
                green.push_back(uint8_t(g));
                blue.push_back(uint8_t(b));
            }
        }
    }
    // Only red is trimmed, leaving 492539; green and blue keep five extra entries that n never
    // reaches.
    red.resize(red.size() - 5);  // a row that is not a whole number of vectors
    const size_t n = red.size();
    const int settings[][3] = {{40, 30, 0}, {180, -50, 10}, {-90, 100, -20}, {0, 0, 0}, {7, -100, 3}, {359, -99, 0}};
    for (const auto &[hue, saturation, lightness] : settings) {
        SCOPED_TRACE(testing::Message() << "hue " << hue << ", saturation " << saturation << ", lightness "
                                        << lightness);
        // The transform is built once per setting and shared by the exact, scalar and AVX2 paths,
        // so all three use the same parameters.
        const HueSaturationTransform t(hue, saturation, lightness);
        std::vector<uint8_t> expected(3 * n), fast(3 * n), simd(3 * n);
        for (size_t i = 0; i < n; ++i) {
            t.applyExact(red[i], green[i], blue[i], &expected[i], &expected[n + i], &expected[2 * n + i]);
            t.apply(red[i], green[i], blue[i], &fast[i], &fast[n + i], &fast[2 * n + i]);
        }
        EXPECT_EQ(fast, expected);
        // Returns false where the processor lacks AVX2, and the setting is then judged on the
        // scalar path alone.
        if (!hueSaturationRowAvx2(t, red.data(), green.data(), blue.data(), n, simd.data(), simd.data() + n,
                                  simd.data() + 2 * n)) {
            continue;  // no AVX2 here
        }
        EXPECT_EQ(simd, expected);
        // Green and blue are cut to n, so that the three planes joined together line up with
        // expected's layout of three planes of n bytes.
        std::vector<uint8_t> r = red, g(green.begin(), green.begin() + long(n)), b(blue.begin(), blue.begin() + long(n));
        // The output pointers equal the input pointers, so the row is computed in place and must
        // still give the defining bytes.
        hueSaturationRowAvx2(t, r.data(), g.data(), b.data(), n, r.data(), g.data(), b.data());
        std::vector<uint8_t> inPlace = r;
        inPlace.insert(inPlace.end(), g.begin(), g.end());
        inPlace.insert(inPlace.end(), b.begin(), b.end());
        EXPECT_EQ(inPlace, expected);
    }
}

}  // namespace
}  // namespace orvo
