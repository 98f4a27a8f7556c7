// Pinch and spherize: their warp coefficients against the closed forms, and
// what the distortions keep in place.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/data/codes.h"
#include "core/process/distort.h"
#include "core/process/frame.h"
#include "tests/support/core_fixtures.h"

namespace orvo {
namespace {

using test::ScopedEnvironment;

// Sample (x, y) of a width x height picture: every pixel different.
std::vector<uint8_t> pattern(int width, int height) {
    // One byte per pixel, row by row, with the value i*7 + i/13 kept to a byte. For example, i =
    // 13 gives 92, so consecutive pixels differ.
    std::vector<uint8_t> v(static_cast<size_t>(width * height));
    for (int i = 0; i < width * height; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + i / 13);
    return v;
}

// Compares a 16-coefficient row with a sparse list of expected terms; every coefficient not listed
// must be 0. The tolerance is 1e-12 scaled by 1 + |expected|, and the failure message names the
// coefficient's index.
void expectRow(const double *row, const std::vector<std::pair<int, double>> &terms, const char *what) {
    double expected[16] = {};
    for (const auto &[k, value] : terms) expected[k] = value;
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(row[k], expected[k], 1e-12 * (1 + std::fabs(expected[k]))) << what << k;
}

TEST(PinchRows, MatchTheClosedFormsOfTheUpperQuadrants) {
    // Amount 40 is checked against A = -0.4, with cx and cy half the width and height of 100 x 60.
    const int32_t amount = 40;
    const double A = -0.4, cx = 50.0, cy = 30.0;  // a 100 x 60 image
    double p[16], q[16];
    // Quadrant 0 gives the rows labelled top-left below, and quadrant 1 those labelled top-right.
    pinchRows(amount, 100, 60, 0, p, q);
    expectRow(p, {{1, 1.0}, {7, A / (cx * cy)}, {8, A / (cy * cy)}, {10, -A / (cx * cx * cy)}, {11, -A / (cx * cy * cy)}},
              "top-left P");
    expectRow(q, {{2, 1.0}, {7, A / (cx * cx)}, {8, A / (cx * cy)}, {11, -A / (cx * cx * cy)}, {12, -A / (cx * cy * cy)}},
              "top-left Q");
    pinchRows(amount, 100, 60, 1, p, q);
    expectRow(p, {{1, 1.0}, {2, 4 * A * cx / cy}, {4, -8 * A / cy}, {5, 2 * A * cx / (cy * cy)}, {7, 5 * A / (cx * cy)},
                  {8, -3 * A / (cy * cy)}, {10, -A / (cx * cx * cy)}, {11, A / (cx * cy * cy)}},
              "top-right P");
    expectRow(q, {{2, 1 + 4 * A}, {4, -4 * A / cx}, {5, -2 * A / cy}, {7, A / (cx * cx)}, {8, 3 * A / (cx * cy)},
                  {9, -2 * A / (cy * cy)}, {11, -A / (cx * cx * cy)}, {12, A / (cx * cy * cy)}},
              "top-right Q");
}

TEST(SpherizeRows, MatchTheClosedForms) {
    // The closed forms for amount 60 on a 100 x 60 image use B = 60/110.
    const double B = 60.0 / 110.0, cx = 50.0, cy = 30.0;
    double p[16], q[16];
    // Direction 0 puts terms in both P and Q: the case labelled sphere.
    spherizeRows(0, 60, 100, 60, p, q);
    expectRow(p, {{0, -B * cx}, {1, 1 + 3 * B}, {2, 2 * B * cx / cy}, {3, -3 * B / cx}, {4, -2 * B / cy},
                  {5, -B * cx / (cy * cy)}, {6, B / (cx * cx)}, {8, B / (cy * cy)}},
              "sphere P");
    expectRow(q, {{0, -B * cy}, {1, 2 * B * cy / cx}, {2, 1 + 3 * B}, {3, -B * cy / (cx * cx)}, {4, -2 * B / cx},
                  {5, -3 * B / cy}, {7, B / (cx * cx)}, {9, B / (cy * cy)}},
              "sphere Q");
    // Direction 48 leaves Q as just the y term, so only x is warped: the case labelled cylinder.
    spherizeRows(48, 60, 100, 60, p, q);
    expectRow(p, {{1, 1 + 2 * B}, {3, -3 * B / cx}, {6, B / (cx * cx)}}, "cylinder P");
    expectRow(q, {{2, 1.0}}, "cylinder Q");
    // Direction 49 with amount -40 is checked against Bn = -0.2. P stays just the x term, so only
    // y moves.
    const double Bn = -40 * 0.005;
    spherizeRows(49, -40, 100, 60, p, q);
    expectRow(p, {{1, 1.0}}, "vertical P");
    expectRow(q, {{2, 1 + 2 * Bn}, {5, -3 * Bn / cy}, {9, Bn / (cy * cy)}}, "vertical Q");
}

// With amount 0, each distortion must give back the stored bytes exactly. This holds under nearest
// and bilinear sampling, for byte images and for packed one-bit images.
TEST(Distortions, AmountZeroIsTheIdentity) {
    for (int32_t interpolation : {kNearest, kBilinear}) {
        for (int32_t type : {code::kNonnegativeInteger, code::kBoolean}) {
            ScopedEnvironment env;
            setEnvAttr(env, EnvAttr::interpolation, interpolation);
            const int w = 17, h = 9;
            std::vector<uint8_t> input = pattern(w, h);
            if (type == code::kBoolean) {
                // Packed without row padding; the bits past the last pixel stay clear.
                input.resize(static_cast<size_t>((w * h + 7) / 8));
                // 17*9 = 153 pixels fill 20 bytes, the last holding a single pixel. Since 153 % 8
                // = 1, the mask is 0xFF00 >> 1 = 0x7F80, whose low byte 0x80 keeps only the top
                // bit.
                input.back() &= static_cast<uint8_t>(0xFF00 >> (w * h % 8));
            }
            DataObject *source = test::sampleImage(env, w, h, 1, input, type);
            // Each run derives a fresh destination from the same source, so one operation's result
            // never feeds the next.
            auto run = [&](auto op) {
                DataObject *out = deriveImage(env, source);
                EXPECT_EQ(op(out), kOk);
                EXPECT_EQ(test::storedSamples(env, out), test::storedSamples(env, source)) << interpolation << " " << type;
            };
            run([&](DataObject *out) { return pinchImage(env, source, out, 0); });
            // Directions 0, 48 and 49 are the sphere, cylinder and vertical forms whose rows
            // SpherizeRows checks.
            for (int32_t direction : {0, 48, 49}) {
                run([&](DataObject *out) { return spherizeImage(env, source, out, direction, 0); });
            }
        }
    }
}

TEST(Pinch, KeepsTheLeftAndTopBordersAndTheCentre) {
    // Positive, negative and odd amounts must all keep row 0, column 0 and the centre pixel, and
    // still change something.
    for (int32_t amount : {100, -100, 37}) {
        ScopedEnvironment env;
        setEnvAttr(env, EnvAttr::interpolation, kNearest);
        const int w = 40, h = 30;
        const std::vector<uint8_t> input = pattern(w, h);
        DataObject *source = test::sampleImage(env, w, h, 1, input);
        DataObject *out = deriveImage(env, source);
        ASSERT_EQ(pinchImage(env, source, out, amount), kOk);
        const std::vector<uint8_t> result = test::storedSamples(env, out);
        for (int x = 0; x < w; ++x) EXPECT_EQ(result[x], input[x]) << amount << " top " << x;
        for (int y = 0; y < h; ++y) EXPECT_EQ(result[y * w], input[y * w]) << amount << " left " << y;
        // For 40 x 30 the centre is (20, 15), at index 15*40 + 20 = 620.
        const int centre = (h / 2) * w + w / 2;
        EXPECT_EQ(result[centre], input[centre]) << amount;
        EXPECT_NE(result, input) << amount;
    }
}

TEST(Spherize, SphereChangesOnlyTheInscribedEllipse) {
    ScopedEnvironment env;
    setEnvAttr(env, EnvAttr::interpolation, kBilinear);
    const int w = 41, h = 23;
    const std::vector<uint8_t> input = pattern(w, h);
    DataObject *source = test::sampleImage(env, w, h, 1, input);
    DataObject *out = deriveImage(env, source);
    ASSERT_EQ(spherizeImage(env, source, out, 0, 100), kOk);
    const std::vector<uint8_t> result = test::storedSamples(env, out);
    int changed = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Integer halves of 41 x 23 put the centre at (20, 11). Pixels outside 4dx²/w² +
            // 4dy²/h² <= 1 must come out untouched.
            const double dx = x - w / 2, dy = y - h / 2;
            const bool inside = 4 * dx * dx / (w * w) + 4 * dy * dy / (h * h) <= 1.0;
            if (!inside) EXPECT_EQ(result[y * w + x], input[y * w + x]) << x << "," << y;
            changed += result[y * w + x] != input[y * w + x];
        }
    }
    // Stops the test from passing when the operation changed nothing at all.
    EXPECT_GT(changed, 0);
}

TEST(Spherize, CylinderMovesNoPixelVerticallyAndKeepsEdgeAndCentreColumns) {
    ScopedEnvironment env;
    setEnvAttr(env, EnvAttr::interpolation, kNearest);
    const int w = 40, h = 6;
    const std::vector<uint8_t> input = pattern(w, h);
    DataObject *source = test::sampleImage(env, w, h, 1, input);
    DataObject *out = deriveImage(env, source);
    ASSERT_EQ(spherizeImage(env, source, out, 48, 100), kOk);
    const std::vector<uint8_t> result = test::storedSamples(env, out);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Every output sample comes from its own row.
            const auto begin = input.begin() + y * w;
            // Only the value is looked up in the source row, so any sample taken from a neighbour
            // in the same row passes.
            EXPECT_NE(std::find(begin, begin + w, result[y * w + x]), begin + w) << x << "," << y;
        }
        // Column 0 and column w/2 = 20 must come through unchanged in every row.
        EXPECT_EQ(result[y * w], input[y * w]);
        EXPECT_EQ(result[y * w + w / 2], input[y * w + w / 2]);
    }
}

TEST(EllipseMask, MarksTheInscribedEllipseOnly) {
    ScopedEnvironment env;
    // The mask starts as all 1, so pixels left alone stay 1 and marked pixels read 255.
    DataObject *mask = test::sampleImage(env, 5, 3, 1, std::vector<uint8_t>(15, 1));
    // A 5 x 3 ellipse centred on (2, 1), which covers the whole 5 x 3 picture.
    const int64_t centre[2] = {2, 1}, size[2] = {5, 3};
    ASSERT_EQ(ellipseMask(env, mask, kEllipse, centre, size), kOk);
    // 4 dx² / 25 + 4 dy² / 9 <= 1: the corners (dx 2, dy 1) fall outside.
    const std::vector<uint8_t> expected = {1,   255, 255, 255, 1,    //
                                           255, 255, 255, 255, 255,  //
                                           1,   255, 255, 255, 1};
    EXPECT_EQ(test::storedSamples(env, mask), expected);
    ASSERT_EQ(ellipseMask(env, mask, 211, centre, size), kOk);  // another shape: unchanged
    EXPECT_EQ(test::storedSamples(env, mask), expected);
}

}  // namespace
}  // namespace orvo
