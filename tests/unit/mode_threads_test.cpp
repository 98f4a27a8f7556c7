// The colour mode conversions give the same bytes on one thread and on
// several, and grey straight from a 24-bit bitmap's rows gives the bytes of
// the conversion through image objects.  The minimum band is shrunk to a
// row, so that pictures of odd sizes are cut into uneven bands.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "core/data/codes.h"
#include "core/data/thread_pool.h"
#include "core/pipeline/packed_bitmaps.h"
#include "core/process/colourmode.h"
#include "core/process/planes.h"
#include "orvo/globalmem.h"
#include "orvo/orvocore.h"
#include "tests/support/banded_pictures.h"
#include "tests/support/core_fixtures.h"

namespace orvo {
namespace {

using Conversion = std::function<HGLOBAL(HGLOBAL, const CmiAttribute *, int32_t, int32_t *)>;

struct ModeCase {
    const char *name;
    int bits;  // of the source
    Conversion convert;
};

Conversion toRgb(int32_t mode) {
    return [mode](HGLOBAL h, const CmiAttribute *a, int32_t n, int32_t *s) { return CmiModeRGBColor(h, mode, a, n, s); };
}
Conversion toGrey(int32_t mode) {
    return [mode](HGLOBAL h, const CmiAttribute *a, int32_t n, int32_t *s) { return CmiModeGrayscale(h, mode, a, n, s); };
}
Conversion toBitmap(int32_t mode, int32_t method) {
    return [mode, method](HGLOBAL h, const CmiAttribute *a, int32_t n, int32_t *s) {
        return CmiModeBitmap(h, mode, method, 120, a, n, s);
    };
}
Conversion to256(int32_t mode, int32_t dither, int32_t quantization) {
    return [=](HGLOBAL h, const CmiAttribute *a, int32_t n, int32_t *s) {
        return CmiModeIndexedColor256(h, mode, dither, quantization, 8, 8, 4, a, n, s);
    };
}
Conversion to16(int32_t mode, int32_t dither, int32_t quantization) {
    return [=](HGLOBAL h, const CmiAttribute *a, int32_t n, int32_t *s) {
        return CmiModeIndexedColor16(h, mode, dither, quantization, 2, 4, 2, a, n, s);
    };
}

const ModeCase kModeCases[] = {
    {"full colour from a bitmap", 1, toRgb(CMI_MODE_BITMAP)},
    {"full colour from 16 colours", 4, toRgb(CMI_MODE_16_COLOURS)},
    {"full colour from 256 colours", 8, toRgb(CMI_MODE_256_COLOURS)},
    {"grey from full colour", 24, toGrey(CMI_MODE_RGB)},
    {"grey from 256 colours", 8, toGrey(CMI_MODE_256_COLOURS)},
    {"inverted grey", 8, toGrey(CMI_MODE_INVERTED_GRAY)},
    {"bitmap by threshold", 24, toBitmap(CMI_MODE_RGB, CMI_METHOD_THRESHOLD)},
    {"bitmap by error diffusion", 24, toBitmap(CMI_MODE_RGB, CMI_METHOD_ERROR_DIFFUSION)},
    {"bitmap by pattern from grey", 8, toBitmap(CMI_MODE_GRAYSCALE, CMI_METHOD_PATTERN)},
    {"256 colours by popularity", 24, to256(CMI_MODE_RGB, CMI_DITHER_NONE, CMI_QUANTIZE_POPULARITY)},
    {"256 colours diffused, popularity", 24, to256(CMI_MODE_RGB, CMI_METHOD_ERROR_DIFFUSION, CMI_QUANTIZE_POPULARITY)},
    {"256 colours by pattern, uniform", 24, to256(CMI_MODE_RGB, CMI_METHOD_PATTERN, CMI_QUANTIZE_UNIFORM)},
    {"256 colours from a bitmap", 1, to256(CMI_MODE_BITMAP, CMI_DITHER_NONE, CMI_QUANTIZE_POPULARITY)},
    {"256 colours from 16", 4, to256(CMI_MODE_16_COLOURS, CMI_DITHER_NONE, CMI_QUANTIZE_POPULARITY)},
    {"16 colours by pattern, popularity", 24, to16(CMI_MODE_RGB, CMI_METHOD_PATTERN, CMI_QUANTIZE_POPULARITY)},
    {"16 colours from 256, uniform", 8, to16(CMI_MODE_256_COLOURS, CMI_DITHER_NONE, CMI_QUANTIZE_UNIFORM)},
    {"16 colours from a bitmap", 1, to16(CMI_MODE_BITMAP, CMI_DITHER_NONE, CMI_QUANTIZE_POPULARITY)},
};

struct Size {
    int32_t width, height;
};
constexpr Size kSizes[] = {{61, 37}, {203, 101}};

TEST_F(BandedThreads, EveryConversionGivesTheBytesOfOneThread) {
    for (const ModeCase &c : kModeCases) {
        for (const Size &size : kSizes) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << size.width << " x " << size.height);
            HGLOBAL picture = noisyPictureBlock(size.width, size.height, c.bits, static_cast<uint32_t>(size.width));
            int32_t status = 0;
            setThreadCount(1);
            const std::vector<uint8_t> expected = takeBlockBytes(c.convert(picture, nullptr, 0, &status));
            ASSERT_EQ(status, 0);
            ASSERT_FALSE(expected.empty());
            for (int threads : kSeveralThreads) {
                setThreadCount(threads);
                EXPECT_EQ(takeBlockBytes(c.convert(picture, nullptr, 0, &status)), expected) << threads << " threads";
                EXPECT_EQ(status, 0);
            }
            GlobalFree(picture);
        }
    }
}

// The grey bitmap through image objects, as the export made it before it
// read the rows straight: the bitmap parsed into planes, weighed by
// toLuminance and written by the BMP writer.
std::vector<uint8_t> greyThroughPlanes(HGLOBAL picture) {
    test::ScopedEnvironment env;
    const auto *bitmap = static_cast<const uint8_t *>(GlobalLock(picture));
    DataObject *image = nullptr, *grey = nullptr;
    HGLOBAL result = nullptr;
    EXPECT_EQ(dibToImage(env, bitmap, GlobalSize(picture), code::kWorkSpace, &image), kOk);
    GlobalUnlock(picture);
    if (image == nullptr) return {};
    EXPECT_EQ(convertToGrey(env, image, &grey), kOk);
    if (grey != nullptr) EXPECT_EQ(imageToDib(env, grey, &result), kOk);
    return takeBlockBytes(result);
}

// Rows of every padding (widths 1 .. 4 and odd widths around the kernels'
// steps), on one thread and several; the colour mode exports read no
// region, so a region in the options (which keeps to image objects) gives
// the same bitmap.
TEST_F(BandedThreads, GreyFromTheRowsIsTheGreyThroughPlanes) {
    const Size sizes[] = {{1, 1}, {2, 3}, {3, 2}, {4, 5}, {17, 9}, {33, 31}, {1027, 7}, {203, 101}};
    const CmiAttribute region[] = {{"sourceXPoint", 1}, {"sourceYPoint", 0}, {"sourceWidth", 1}, {"sourceHeight", 1}};
    for (const Size &size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        HGLOBAL picture = noisyPictureBlock(size.width, size.height, 24, static_cast<uint32_t>(size.height));
        const std::vector<uint8_t> expected = greyThroughPlanes(picture);
        ASSERT_FALSE(expected.empty());
        for (int threads : {1, 2, 3, 5}) {
            setThreadCount(threads);
            int32_t status = 0;
            EXPECT_EQ(takeBlockBytes(CmiModeGrayscale(picture, CMI_MODE_RGB, nullptr, 0, &status)), expected)
                << threads << " threads";
            EXPECT_EQ(status, 0);
            EXPECT_EQ(takeBlockBytes(CmiModeGrayscale(picture, CMI_MODE_RGB, region, 4, &status)), expected)
                << threads << " threads, with a region";
            EXPECT_EQ(status, 0);
        }
        GlobalFree(picture);
    }
}

}  // namespace
}  // namespace orvo
