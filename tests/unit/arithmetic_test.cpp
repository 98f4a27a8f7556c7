// Blend and the calculate operations on image objects made in code.
#include <gtest/gtest.h>

#include <vector>

#include "core/data/codes.h"
#include "core/process/arithmetic.h"
#include "tests/support/core_fixtures.h"

namespace orvo {
namespace {

using test::ScopedEnvironment;

// One sample pair through one operation.
int calculateOne(int32_t code, uint8_t p1, uint8_t p2, int *status) {
    // Each call gets its own environment, so objects from one case never reach the next.
    ScopedEnvironment env;
    DataObject *a = test::sampleImage(env, 1, 1, 1, {p1});
    DataObject *b = test::sampleImage(env, 1, 1, 1, {p2});
    // The destination starts at 77, a value no case expects, so a result that was never stored
    // shows up as a mismatch instead of passing by chance.
    DataObject *out = test::sampleImage(env, 1, 1, 1, {77});
    *status = calculateImages(env, a, b, out, code);
    // The stored sample is returned whatever status is; the caller checks status on its own.
    return test::storedSamples(env, out)[0];
}

TEST(Calculate, EveryOperationOnSamplePairs) {
    struct Case {
        int32_t argument;
        uint8_t p1, p2, expected;
    };
    // Each row is an argument, two source samples and the expected stored sample. Arguments go
    // through calculationCode before use, so a wrong mapping also fails here. Every expected
    // result stays within 0 .. 255; for example, the first row's 200 and 100 give 255.
    const Case cases[] = {
        {56, 200, 100, 255}, {56, 20, 30, 50},     {57, 100, 200, 0},   {57, 200, 100, 100},
        {58, 16, 16, 255},   {58, 2, 3, 6},        {59, 200, 3, 66},    {59, 200, 0, 0},
        {59, 0, 0, 0},       {59, 255, 255, 1},    {60, 10, 250, 10},   {61, 10, 250, 250},
        {62, 10, 250, 240},  {62, 250, 10, 240},   {63, 0xF0, 0x3C, 0x30}, {64, 0xF0, 0x3C, 0xFC},
        {65, 0xF0, 0x3C, 0xCF}, {66, 0xF0, 0x3C, 0x03}, {67, 0xF0, 0x3C, 0xCC},
    };
    for (const Case &c : cases) {
        int status = -1;
        EXPECT_EQ(calculateOne(calculationCode(c.argument), c.p1, c.p2, &status), c.expected)
            << c.argument << ": " << int{c.p1} << ", " << int{c.p2};
        EXPECT_EQ(status, kOk);
    }
}

TEST(Calculate, ArgumentsMapToTheirInternalCodes) {
    // The index is the argument minus 56, so expected[0] belongs to 56 and expected[11] to 67.
    const int32_t expected[] = {7, 185, 151, 47, 146, 141, 5, 126, 130, 127, 128, 131};
    for (int32_t argument = 56; argument <= 67; ++argument) {
        EXPECT_EQ(calculationCode(argument), expected[argument - 56]) << argument;
    }
    // Arguments just outside 56 .. 67 give 0.
    EXPECT_EQ(calculationCode(55), 0);
    EXPECT_EQ(calculationCode(68), 0);
}

TEST(Blend, WeightsTruncateAndRound) {
    struct Case {
        double ratio;
        uint8_t p1, p2, expected;
    };
    // The same formula at 0.5 gives both weights 128. So 3 and 4 give (384 + 512 + 128) >> 8 = 4,
    // and 255 and 0 give (32640 + 128) >> 8 = 128.
    const Case cases[] = {
        {0.25, 200, 100, 125},  // w1 64, w2 192: (12800 + 19200 + 128) >> 8
        {1.0, 200, 100, 200},  {0.0, 200, 100, 100}, {0.5, 255, 0, 128}, {0.5, 3, 4, 4},
        // Outside 0 .. 1 the ratio is taken at the nearer end.
        {2.0, 200, 100, 200},  {-1.0, 200, 100, 100},
    };
    for (const Case &c : cases) {
        ScopedEnvironment env;
        DataObject *a = test::sampleImage(env, 1, 1, 1, {c.p1});
        DataObject *b = test::sampleImage(env, 1, 1, 1, {c.p2});
        DataObject *out = test::sampleImage(env, 1, 1, 1, {0});
        ASSERT_EQ(blendImages(env, a, b, out, c.ratio), kOk);
        EXPECT_EQ(test::storedSamples(env, out)[0], c.expected) << c.ratio;
    }
}

TEST(Calculate, CoversTheSharedRectangleBandByBand) {
    ScopedEnvironment env;
    // 3 x 2 three-band and 2 x 3 one-band sources into a 3 x 3 destination:
    // only the 2 x 2 all three share changes; the one-band source serves
    // every band.
    DataObject *a = test::sampleImage(env, 3, 2, 3, {1, 2, 3, 4, 5, 6, 10, 20, 30, 40, 50, 60, 100, 100, 100, 100, 100, 100});
    DataObject *b = test::sampleImage(env, 2, 3, 1, {1, 1, 2, 2, 3, 3});
    DataObject *out = test::sampleImage(env, 3, 3, 3, std::vector<uint8_t>(27, 9));
    ASSERT_EQ(calculateImages(env, a, b, out, kCalcAdd), kOk);
    // Band 0 of a has rows {1,2,3} and {4,5,6}, and b has rows {1,1}, {2,2}, {3,3}. So row 0 gets
    // 1+1 and 2+1, and row 1 gets 4+2 and 5+2. Column 2 and row 2 keep 9. Bands 1 and 2 reuse the
    // same b: 10+1=11, 40+2=42, 100+1=101, 100+2=102.
    const std::vector<uint8_t> expected = {2,  3,  9, 6,  7,  9, 9, 9, 9,    // band 0
                                           11, 21, 9, 42, 52, 9, 9, 9, 9,    // band 1
                                           101, 101, 9, 102, 102, 9, 9, 9, 9};
    EXPECT_EQ(test::storedSamples(env, out), expected);
}

TEST(Calculate, FollowsMatchPoints) {
    ScopedEnvironment env;
    DataObject *a = test::sampleImage(env, 2, 1, 1, {10, 20});
    DataObject *b = test::sampleImage(env, 2, 1, 1, {1, 2});
    DataObject *out = test::sampleImage(env, 3, 1, 1, {0, 0, 0});
    // Sets the environment attribute this test needs for the destination's match point to take
    // effect.
    setEnvAttr(env, EnvAttr::matchPointState, 1);
    out->put(Attr::xMatchPoint, 1);  // both sources land one pixel to the right
    ASSERT_EQ(calculateImages(env, a, b, out, kCalcAdd), kOk);
    // out[0] lies left of both shifted sources and keeps 0; out[1] = 10 + 1 and out[2] = 20 + 2.
    EXPECT_EQ(test::storedSamples(env, out), (std::vector<uint8_t>{0, 11, 22}));
}

TEST(Calculate, WritesIntoEitherSource) {
    ScopedEnvironment env;
    DataObject *a = test::sampleImage(env, 3, 1, 1, {10, 20, 30});
    DataObject *b = test::sampleImage(env, 3, 1, 1, {1, 2, 3});
    // The destination is the first source, so a becomes 10-1, 20-2, 30-3.
    ASSERT_EQ(calculateImages(env, a, b, a, kCalcSubtract), kOk);
    EXPECT_EQ(test::storedSamples(env, a), (std::vector<uint8_t>{9, 18, 27}));
    // This call sees the already updated a, so b becomes 9-1, 18-2, 27-3, not a difference of the
    // starting values.
    ASSERT_EQ(calculateImages(env, a, b, b, kCalcSubtract), kOk);
    EXPECT_EQ(test::storedSamples(env, b), (std::vector<uint8_t>{8, 16, 24}));
}

TEST(Calculate, RefusesOtherSamplesAndCodes) {
    ScopedEnvironment env;
    DataObject *a = test::sampleImage(env, 8, 1, 1, {});
    // Only this image gets code::kBoolean; the other two keep the fixture's default sample type.
    DataObject *bits = test::sampleImage(env, 8, 1, 1, {}, code::kBoolean);
    DataObject *out = test::sampleImage(env, 8, 1, 1, std::vector<uint8_t>(8, 5));
    EXPECT_EQ(calculateImages(env, a, bits, out, kCalcAdd), kMismatchDataType);
    EXPECT_EQ(blendImages(env, bits, a, out, 0.5), kMismatchDataType);
    // 999 is passed without going through calculationCode and is not a code the call accepts.
    EXPECT_EQ(calculateImages(env, a, a, out, 999), kOutOfRange);
    // None of the three refused calls writes to out, which still holds its starting 5s.
    EXPECT_EQ(test::storedSamples(env, out), std::vector<uint8_t>(8, 5));
}

}  // namespace
}  // namespace orvo
