// The filter exports through the public interface: argument checks, the
// pair driver's regions and target, the neighbourhood filters' wiring, and
// the distortions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "orvo/orvocore.h"
#include "tests/support/images.h"

namespace {

using orvo::test::Rgb;

// A packed bitmap of `width` x `height` in a new movable block: 8-bit with a
// grey ramp palette when `rgb` is false, else 24-bit; `pixel(x, y, band)`
// gives the samples (band 0 red).
HGLOBAL bitmapOf(int32_t width, int32_t height, bool rgb, const std::function<uint8_t(int, int, int)> &pixel) {
    const int bits = rgb ? 24 : 8;
    // Row bytes are rounded up to a multiple of 4: width 5 takes (40 + 31) / 32 * 4 = 8 bytes at 8
    // bits and (120 + 31) / 32 * 4 = 16 bytes at 24 bits.
    const size_t row = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
    // 256 entries of 4 bytes each; entry i is grey i, and its fourth byte stays 0.
    std::vector<uint8_t> palette(rgb ? 0 : 1024, 0);
    for (size_t i = 0; i < palette.size() / 4; ++i) {
        palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<uint8_t>(i);
    }
    std::vector<uint8_t> rows(row * static_cast<size_t>(height), 0);
    for (int y = 0; y < height; ++y) {
        // Rows are stored bottom-up: picture row 0 goes to the last stored row.
        uint8_t *stored = &rows[row * static_cast<size_t>(height - 1 - y)];
        for (int x = 0; x < width; ++x) {
            if (rgb) {
                // The stored order of the three samples is reversed, so band 0 (red) lands on the
                // third byte of each pixel.
                for (int b = 0; b < 3; ++b) stored[3 * x + 2 - b] = pixel(x, y, b);
            } else {
                stored[x] = pixel(x, y, 0);
            }
        }
    }
    return orvo::test::makePackedBlock(width, height, static_cast<uint16_t>(bits), palette, rows);
}

HGLOBAL flat(int32_t width, int32_t height, bool rgb, uint8_t level) {
    return bitmapOf(width, height, rgb, [level](int, int, int) { return level; });
}

// Every sample different enough to show movement.
HGLOBAL patterned(int32_t width, int32_t height, bool rgb) {
    // Sample values wrap modulo 256 in the cast.
    return bitmapOf(width, height, rgb, [](int x, int y, int b) { return static_cast<uint8_t>(x * 9 + y * 31 + b * 50); });
}

// A conversion failure is recorded by the EXPECT, and the image is returned anyway.
Rgb pixelsOf(HGLOBAL block) {
    Rgb image;
    EXPECT_TRUE(orvo::test::handleToRgb(block, &image));
    return image;
}

// Three interleaved samples per pixel, band 0 first, read without any bounds check.
uint8_t at(const Rgb &image, int x, int y, int band = 0) {
    return image.pixels[(static_cast<size_t>(y) * image.width + x) * 3 + band];
}

class FilterExports : public orvo::test::BlockTest {};

// Each case must return no block and leave -100 in the status.
TEST_F(FilterExports, RefusedArgumentsGiveMinus100) {
    using Call = std::function<HGLOBAL(HGLOBAL, int32_t *)>;
    const CmiAttribute cubic[] = {{"interpolation", 10}};
    struct Case {
        const char *name;
        Call call;
    };
    const Case cases[] = {
        {"blend_mode_16", [](HGLOBAL h, int32_t *s) { return CmiBlend(h, h, 16, 1, 0.5, nullptr, 0, s); }},
        {"calculate_mode_15", [](HGLOBAL h, int32_t *s) { return CmiCalculate(h, h, 15, 1, 56, nullptr, 0, s); }},
        {"calculate_op_55", [](HGLOBAL h, int32_t *s) { return CmiCalculate(h, h, 17, 1, 55, nullptr, 0, s); }},
        {"calculate_op_68", [](HGLOBAL h, int32_t *s) { return CmiCalculate(h, h, 18, 1, 68, nullptr, 0, s); }},
        {"blur_mode_16", [](HGLOBAL h, int32_t *s) { return CmiBlur(h, 16, nullptr, 0, s); }},
        {"emboss_mode_14", [](HGLOBAL h, int32_t *s) { return CmiEmboss(h, 14, nullptr, 0, s); }},
        {"median_size_8", [](HGLOBAL h, int32_t *s) { return CmiMedian(h, 17, 8, nullptr, 0, s); }},
        {"median_size_0", [](HGLOBAL h, int32_t *s) { return CmiMedian(h, 17, 0, nullptr, 0, s); }},
        {"edges_direction_48", [](HGLOBAL h, int32_t *s) { return CmiEdgeDetection(h, 17, 48, nullptr, 0, s); }},
        {"rank_which_54", [](HGLOBAL h, int32_t *s) { return CmiRankOrder(h, 17, 54, 1, nullptr, 0, s); }},
        {"rank_size_8", [](HGLOBAL h, int32_t *s) { return CmiRankOrder(h, 17, 52, 8, nullptr, 0, s); }},
        {"pinch_101", [](HGLOBAL h, int32_t *s) { return CmiPinch(h, 101, nullptr, 0, s); }},
        {"pinch_-101", [](HGLOBAL h, int32_t *s) { return CmiPinch(h, -101, nullptr, 0, s); }},
        {"pinch_cubic", [&cubic](HGLOBAL h, int32_t *s) { return CmiPinch(h, 10, cubic, 1, s); }},
        {"spherize_direction_1", [](HGLOBAL h, int32_t *s) { return CmiSpherize(h, 1, 10, nullptr, 0, s); }},
        {"spherize_101", [](HGLOBAL h, int32_t *s) { return CmiSpherize(h, 0, 101, nullptr, 0, s); }},
    };
    // One 5 x 4 grey input serves every case, and it is passed as both images of the pair calls.
    HGLOBAL input = keep(patterned(5, 4, false));
    for (const Case &c : cases) {
        int32_t status = 0;
        EXPECT_EQ(keep(c.call(input, &status)), nullptr) << c.name;
        EXPECT_EQ(status, -100) << c.name;
    }
}

// The common size of 100 x 80 and 60 x 90 is 60 x 80. Target 1 gives the first image's size and
// target 0 the second's; pixels outside the common size keep the target image's level.
TEST_F(FilterExports, BlendPastesTheCommonSizeIntoTheTarget) {
    HGLOBAL first = keep(flat(100, 80, true, 200));
    HGLOBAL second = keep(flat(60, 90, true, 100));
    struct Case {
        int32_t target;
        int width, height;
    };
    for (const Case &c : {Case{1, 100, 80}, Case{0, 60, 90}}) {
        // The status starts at -1, so a call that never writes it fails the check.
        int32_t status = -1;
        HGLOBAL result = keep(CmiBlend(first, second, CMI_MODE_RGB, c.target, 0.25, nullptr, 0, &status));
        ASSERT_NE(result, nullptr) << c.target;
        EXPECT_EQ(status, 0);
        const Rgb image = pixelsOf(result);
        ASSERT_EQ(image.width, c.width);
        ASSERT_EQ(image.height, c.height);
        const uint8_t untouched = c.target != 0 ? 200 : 100;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const bool blended = x < 60 && y < 80;
                // The expected 125 is 0.25 × 200 + 0.75 × 100, so the factor weights the first
                // image.
                ASSERT_EQ(at(image, x, y, 1), blended ? 125 : untouched) << c.target << ": " << x << "," << y;
            }
        }
    }
}

TEST_F(FilterExports, CalculateCombinesBothRegionsAtTheTargetsOrigin) {
    HGLOBAL first = keep(bitmapOf(8, 6, false, [](int x, int y, int) { return static_cast<uint8_t>(10 * y + x); }));
    HGLOBAL second = keep(bitmapOf(5, 5, false, [](int x, int y, int) { return static_cast<uint8_t>(100 + 10 * y + x); }));
    // Region 1: 4 x 3 at (2, 1); region 2: 3 x 4 at (1, 1); common size 3 x 3.
    const CmiAttribute list[] = {{"sourceXPoint", 2},  {"sourceYPoint", 1},  {"sourceWidth", 4},  {"sourceHeight", 3},
                                 {"source2XPoint", 1}, {"source2YPoint", 1}, {"source2Width", 3}, {"source2Height", 4}};
    int32_t status = -1;
    // Target 0 gives a result of the second image's 5 x 5 size, and pixels outside the region keep
    // the second image's own samples.
    HGLOBAL result = keep(CmiCalculate(first, second, CMI_MODE_GRAYSCALE, 0, CMI_CALC_ADD, list, 8, &status));
    ASSERT_NE(result, nullptr) << status;
    const Rgb image = pixelsOf(result);
    ASSERT_EQ(image.width, 5);
    ASSERT_EQ(image.height, 5);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 5; ++x) {
            const uint8_t own = static_cast<uint8_t>(100 + 10 * y + x);
            const bool inside = x >= 1 && x < 4 && y >= 1 && y < 4;
            // Result (x, y) is region-2 sample (x - 1, y - 1), which meets
            // region-1 sample (x - 1, y - 1) of the first image at (x + 1, y).
            const int p1 = 10 * y + x + 1;
            // For example, at result (1, 1): the second image's sample at (1, 1) is 111 and the
            // first image's at (2, 1) is 12, which gives 123.
            const uint8_t expected = inside ? static_cast<uint8_t>(std::min(p1 + own, 255)) : own;
            EXPECT_EQ(at(image, x, y), expected) << x << "," << y;
        }
    }
    // Subtraction takes the first image's sample first.
    result = keep(CmiCalculate(second, first, CMI_MODE_GRAYSCALE, 1, CMI_CALC_SUBTRACT, nullptr, 0, &status));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(at(pixelsOf(result), 4, 4), 100);
    result = keep(CmiCalculate(first, second, CMI_MODE_GRAYSCALE, 1, CMI_CALC_SUBTRACT, nullptr, 0, &status));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(at(pixelsOf(result), 4, 4), 0);
}

// Copies the whole block as GlobalSize reports it, header and palette included, so a comparison
// covers them too.
std::vector<uint8_t> bytesOf(HGLOBAL block) {
    auto *p = static_cast<const uint8_t *>(GlobalLock(block));
    std::vector<uint8_t> bytes(p, p + GlobalSize(block));
    GlobalUnlock(block);
    return bytes;
}

// Bitmaps of one size and depth take a shortcut over their pixel bytes; it
// must give the bitmap the general path gives (here reached through a second
// picture one column wider, whose extra column lies outside the common size).
TEST_F(FilterExports, WholeBitmapsOfOneSizeCombineAsThePicturesDo) {
    auto first = [](int x, int y, int b) { return static_cast<uint8_t>(x * 37 + y * 11 + b * 90); };
    auto second = [](int x, int y, int b) { return static_cast<uint8_t>(200 - x * 13 + y * 7 + b * 3); };
    using Run = std::function<HGLOBAL(HGLOBAL, HGLOBAL, int32_t, int32_t *)>;
    const std::pair<const char *, Run> runs[] = {
        {"blend", [](HGLOBAL a, HGLOBAL b, int32_t t, int32_t *s) { return CmiBlend(a, b, 18, t, 0.3, nullptr, 0, s); }},
        {"nand", [](HGLOBAL a, HGLOBAL b, int32_t t, int32_t *s) { return CmiCalculate(a, b, 18, t, CMI_CALC_NAND, nullptr, 0, s); }},
        {"divide", [](HGLOBAL a, HGLOBAL b, int32_t t, int32_t *s) { return CmiCalculate(a, b, 18, t, CMI_CALC_DIVIDE, nullptr, 0, s); }},
    };
    for (bool rgb : {true, false}) {
        // The equal-size pair takes the shortcut, while the 6-wide partner forces the general
        // path. The common size is 5 x 3 either way, and the target selects the image that is 5 x
        // 3 in both runs, so the results can be compared byte for byte.
        HGLOBAL a = keep(bitmapOf(5, 3, rgb, first)), b = keep(bitmapOf(5, 3, rgb, second));
        HGLOBAL wideA = keep(bitmapOf(6, 3, rgb, first)), wideB = keep(bitmapOf(6, 3, rgb, second));
        for (const auto &[name, run] : runs) {
            int32_t status = -1;
            // The statuses are not checked; a missing result fails the assertions below.
            HGLOBAL shortcut = keep(run(a, b, 1, &status));
            HGLOBAL general = keep(run(a, wideB, 1, &status));
            ASSERT_NE(shortcut, nullptr) << name;
            ASSERT_NE(general, nullptr) << name;
            EXPECT_EQ(bytesOf(shortcut), bytesOf(general)) << name << (rgb ? " rgb" : " grey") << ", target 1";
            shortcut = keep(run(a, b, 0, &status));
            general = keep(run(wideA, b, 0, &status));
            ASSERT_NE(general, nullptr) << name;
            EXPECT_EQ(bytesOf(shortcut), bytesOf(general)) << name << (rgb ? " rgb" : " grey") << ", target 0";
        }
    }
}

TEST_F(FilterExports, NeighbourhoodFiltersGiveTheirDocumentedValues) {
    // One white pixel on black, at (3, 3) of 7 x 7.
    auto dot = [](uint8_t level) {
        return bitmapOf(7, 7, false, [level](int x, int y, int) { return x == 3 && y == 3 ? level : uint8_t{0}; });
    };
    HGLOBAL white = keep(dot(255));
    int32_t status = -1;
    // The dot's 255 spread over a 3 x 3 window is 255 / 9 = 28.3, expected as 28 at the dot and
    // its eight neighbours.
    const Rgb blurred = pixelsOf(keep(CmiBlur(white, CMI_MODE_GRAYSCALE, nullptr, 0, &status)));
    EXPECT_EQ(status, 0);
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 7; ++x) {
            const bool near = std::abs(x - 3) <= 1 && std::abs(y - 3) <= 1;
            EXPECT_EQ(at(blurred, x, y), near ? 28 : 0) << x << "," << y;
        }
    }
    const Rgb sharpened = pixelsOf(keep(CmiSharpen(keep(dot(90)), CMI_MODE_GRAYSCALE, nullptr, 0, &status)));
    EXPECT_EQ(at(sharpened, 3, 3), 250);
    EXPECT_EQ(at(sharpened, 2, 3), 0);
    // In a 3 x 3 window only one of the nine samples is nonzero, so the median removes the dot.
    // The rank filter of size 1 below shows that size 1 reaches one pixel out: (2, 2) and (4, 4)
    // light up but (5, 3) does not.
    const Rgb median = pixelsOf(keep(CmiMedian(white, CMI_MODE_GRAYSCALE, 1, nullptr, 0, &status)));
    EXPECT_EQ(at(median, 3, 3), 0);
    const Rgb grown = pixelsOf(keep(CmiRankOrder(white, CMI_MODE_GRAYSCALE, CMI_RANK_LARGEST, 1, nullptr, 0, &status)));
    EXPECT_EQ(at(grown, 2, 2), 255);
    EXPECT_EQ(at(grown, 4, 4), 255);
    EXPECT_EQ(at(grown, 5, 3), 0);
    // A flat image has no differences, so every sample is the 128 the test expects.
    const Rgb embossed = pixelsOf(keep(CmiEmboss(keep(flat(6, 5, true, 77)), CMI_MODE_RGB, nullptr, 0, &status)));
    for (uint8_t v : embossed.pixels) ASSERT_EQ(v, 128);
    // A step from 0 (left) to 255: vertical edge detection answers 0, find
    // edges draws a dark line on white.
    HGLOBAL step = keep(bitmapOf(8, 4, false, [](int x, int, int) { return x < 4 ? uint8_t{0} : uint8_t{255}; }));
    const Rgb edges = pixelsOf(keep(CmiEdgeDetection(step, CMI_MODE_GRAYSCALE, CMI_EDGES_VERTICAL, nullptr, 0, &status)));
    for (uint8_t v : edges.pixels) ASSERT_EQ(v, 0);
    const Rgb found = pixelsOf(keep(CmiFindEdges(step, CMI_MODE_GRAYSCALE, nullptr, 0, &status)));
    // Column 0 lies far from the step and stays white, while columns 3 and 4 on either side of it
    // darken.
    EXPECT_EQ(at(found, 0, 1), 255);
    EXPECT_LT(at(found, 3, 1), 255);
    EXPECT_LT(at(found, 4, 1), 255);
}

TEST_F(FilterExports, RegionsLimitTheFilter) {
    HGLOBAL input = keep(patterned(12, 9, true));
    // The region covers x 3 to 7 and y 2 to 5, as the inside test below encodes.
    const CmiAttribute region[] = {{"sourceXPoint", 3}, {"sourceYPoint", 2}, {"sourceWidth", 5}, {"sourceHeight", 4}};
    int32_t status = -1;
    const Rgb before = pixelsOf(input);
    for (int which = 0; which < 3; ++which) {
        // which selects one of the three filters; each must leave every sample outside the region
        // unchanged and change at least one inside it.
        HGLOBAL result = which == 0   ? CmiBlur(input, CMI_MODE_RGB, region, 4, &status)
                         : which == 1 ? CmiPinch(input, 80, region, 4, &status)
                                      : CmiSpherize(input, 0, 80, region, 4, &status);
        ASSERT_NE(keep(result), nullptr) << which << ": " << status;
        const Rgb after = pixelsOf(result);
        ASSERT_EQ(after.width, 12);
        int changed = 0;
        for (int y = 0; y < 9; ++y) {
            for (int x = 0; x < 12; ++x) {
                const bool inside = x >= 3 && x < 8 && y >= 2 && y < 6;
                for (int b = 0; b < 3; ++b) {
                    if (!inside) ASSERT_EQ(at(after, x, y, b), at(before, x, y, b)) << which << ": " << x << "," << y;
                    changed += at(after, x, y, b) != at(before, x, y, b);
                }
            }
        }
        EXPECT_GT(changed, 0) << which;
    }
}

TEST_F(FilterExports, DistortionsOfAmountZeroReturnTheImage) {
    const CmiAttribute bilinear[] = {{"interpolation", CMI_INTERPOLATION_BILINEAR}};
    for (bool rgb : {false, true}) {
        HGLOBAL input = keep(patterned(13, 10, rgb));
        const Rgb before = pixelsOf(input);
        int32_t status = -1;
        // With amount 0, pinch with bilinear interpolation and spherize in all three directions
        // must give back the same samples.
        EXPECT_EQ(pixelsOf(keep(CmiPinch(input, 0, bilinear, 1, &status))).pixels, before.pixels);
        for (int32_t direction : {0, CMI_HORIZONTAL, CMI_VERTICAL}) {
            EXPECT_EQ(pixelsOf(keep(CmiSpherize(input, direction, 0, nullptr, 0, &status))).pixels, before.pixels)
                << direction;
        }
    }
}

}  // namespace
