// The driven operations (point, colour, pair, neighbourhood and distortion
// families) give the same bytes on one thread and on several: every
// operation runs through its export's driver on pictures whose heights and
// widths cut the bands of rows unevenly, with the minimum band shrunk to a
// row so that small pictures are split too, whole and with a region.  The
// filters' boundary rules the drivers do not use are run on the operators
// themselves.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/api/process_drivers.h"
#include "core/data/codes.h"
#include "core/data/thread_pool.h"
#include "core/process/filters.h"
#include "core/process/planes.h"
#include "orvo/globalmem.h"
#include "tests/support/banded_pictures.h"
#include "tests/support/core_fixtures.h"

namespace orvo {
namespace {

struct DrivenCase {
    const char *name;
    OperationId id;
    // True gives a 24-bit picture, false an 8-bit one. For operations that take modes, it also
    // picks RGB or greyscale mode.
    bool rgb;
    // Left at their defaults unless the case builds them with with().
    OperationArguments arguments;
};

// Lets a table entry set only the fields it needs, through a captureless lambda inside the
// aggregate initializer; every other field keeps OperationArguments' defaults.
OperationArguments with(void (*set)(OperationArguments &)) {
    OperationArguments a;
    set(a);
    return a;
}

// Window sizes follow 2*size + 1, going by the case names: 1 gives 3x3, 2 gives 5x5, 3 gives 7x7
// and 7 gives 15x15.
const DrivenCase kDrivenCases[] = {
    {"invert", OperationId::invert, true, {}},
    {"invert grey", OperationId::invert, false, {}},
    {"brightness and contrast", OperationId::brightnessAndContrast, true,
     with([](OperationArguments &a) { a.brightness = 20;
         a.contrast = -30; })},
    {"gamma grey", OperationId::gammaCorrection, false, with([](OperationArguments &a) { a.gamma = 1.8; })},
    {"solarize", OperationId::solarize, true, {}},
    {"colour balance", OperationId::colourBalance, true,
     with([](OperationArguments &a) { a.red = 10;
         a.green = -20;
         a.blue = 30; })},
    {"hue and saturation", OperationId::hueSaturation, true,
     with([](OperationArguments &a) { a.hue = 40;
         a.saturation = 30;
         a.lightness = -10; })},
    {"equalize", OperationId::equalize, true, {}},
    {"equalize grey", OperationId::equalize, false, {}},
    {"blend", OperationId::blend, true, with([](OperationArguments &a) { a.ratio = 0.3;
         a.target = 1; })},
    {"calculate grey", OperationId::calculate, false,
     with([](OperationArguments &a) { a.calculation = CMI_CALC_DIVIDE;
         a.target = 0; })},
    {"blur", OperationId::blur, true, {}},
    {"sharpen", OperationId::sharpen, true, {}},
    {"find edges", OperationId::findEdges, true, {}},
    {"edge enhance grey", OperationId::edgeEnhance, false, {}},
    {"edge detection", OperationId::edgeDetection, true,
     with([](OperationArguments &a) { a.direction = CMI_EDGES_HORIZONTAL; })},
    {"emboss grey", OperationId::emboss, false, {}},
    {"median 3x3", OperationId::median, true, with([](OperationArguments &a) { a.size = 1; })},
    {"median 5x5", OperationId::median, true, with([](OperationArguments &a) { a.size = 2; })},
    {"median 15x15", OperationId::median, true, with([](OperationArguments &a) { a.size = 7; })},
    {"largest 7x7 grey", OperationId::rankOrder, false,
     with([](OperationArguments &a) { a.which = CMI_RANK_LARGEST;
         a.size = 3; })},
    {"pinch", OperationId::pinch, true, with([](OperationArguments &a) { a.amount = 60; })},
    {"spherize", OperationId::spherize, true, with([](OperationArguments &a) { a.amount = 50; })},
    {"spherize horizontally", OperationId::spherize, false,
     with([](OperationArguments &a) { a.direction = CMI_HORIZONTAL;
         a.amount = -40; })},
};

// Each case, size and form (whole, or with a region) runs once on 1 thread and once for each count
// in kSeveralThreads, and the results must be byte-equal.
TEST_F(BandedThreads, EveryDrivenOperationGivesTheBytesOfOneThread) {
    struct Size {
        int32_t width, height;
    };
    // Heights 101, 61 and 53 split unevenly into bands, and the 1-wide and 1-high pictures take
    // the edge cases.
    const Size sizes[] = {{37, 101}, {257, 61}, {1, 53}, {83, 1}};
    for (const DrivenCase &c : kDrivenCases) {
        const OperationDescriptor &op = describe(c.id);
        // Operations whose descriptor lists no modes get mode 0.
        const int32_t mode = op.modes == 0 ? 0 : c.rgb ? CMI_MODE_RGB : CMI_MODE_GRAYSCALE;
        for (const Size &size : sizes) {
            // Whole, and a region that leaves columns and rows out before
            // and after it where there are any (the pair operations: of
            // both pictures).
            const int32_t x = size.width > 8 ? 3 : 0, y = size.height > 10 ? 5 : 0;
            const int32_t width = size.width - x - (size.width > 8 ? 2 : 0);
            const int32_t height = size.height - y - (size.height > 10 ? 4 : 0);
            // The second picture's origin moves to (1, 2) only where it has more than one column
            // or row.
            const CmiAttribute region[] = {{"sourceXPoint", x},
                                           {"sourceYPoint", y},
                                           {"sourceWidth", width},
                                           {"sourceHeight", height},
                                           {"source2XPoint", size.width > 1 ? 1 : 0},
                                           {"source2YPoint", size.height > 1 ? 2 : 0},
                                           {"interpolation", CMI_INTERPOLATION_BILINEAR}};
            // A count of 0 passes no attributes, so the whole picture is used; a count of 7 passes
            // all seven region attributes.
            for (const int32_t count : {0, 7}) {
                SCOPED_TRACE(testing::Message() << c.name << ", " << size.width << " x " << size.height
                                                << (count != 0 ? ", region" : ""));
                auto run = [&](int threads) {
                    // Set before the pictures are built and the export runs, so the whole run uses
                    // the thread count under test.
                    setThreadCount(threads);
                    // Each run builds its inputs from the same arguments, so only the thread count
                    // differs between runs. The pair operations get a second picture from seed 8.
                    HGLOBAL image = noisyPictureBlock(size.width, size.height, c.rgb ? 24 : 8, 7,
                                                      PaletteKind::greyRamp);
                    const bool pair = op.family == OperationFamily::pair;
                    HGLOBAL second =
                        pair ? noisyPictureBlock(size.width, size.height, c.rgb ? 24 : 8, 8, PaletteKind::greyRamp)
                             : nullptr;
                    // -7 is not 0, so a status the export never wrote fails the check below.
                    int32_t status = -7;
                    HGLOBAL result = runExport(c.id, image, second, mode, c.arguments, region, count, &status);
                    GlobalFree(image);
                    if (second != nullptr) GlobalFree(second);
                    EXPECT_EQ(status, 0);
                    // An empty vector stands for no result, and the one-thread run is asserted to
                    // be non-empty.
                    return result != nullptr ? takeBlockBytes(result) : std::vector<uint8_t>{};
                };
                const std::vector<uint8_t> one = run(1);
                ASSERT_FALSE(one.empty());
                // Compared with == inside EXPECT_TRUE, so a failure reports the thread count
                // rather than the bytes.
                for (const int threads : kSeveralThreads) EXPECT_TRUE(run(threads) == one) << threads << " threads";
            }
        }
    }
}

// The colour operators and the window filters of a 24-bit bitmap without a
// region run straight over its rows (the filters a chunk of rows at a
// time): the bitmap is the one the way through image objects generates
// (taken here by a region larger than the picture, clipped to all of it),
// also from a bitmap whose header has a resolution and a colour table.
TEST_F(BandedThreads, RowPathsGiveTheBitmapOfTheImageObjects) {
    struct RowCase {
        const char *name;
        OperationId id;
        OperationArguments arguments;
    };
    const RowCase cases[] = {
        {"hue and saturation", OperationId::hueSaturation, with([](OperationArguments &a) {
             a.hue = -120;
             a.saturation = 45;
             a.lightness = 5;
         })},
        {"colour balance", OperationId::colourBalance, with([](OperationArguments &a) {
             a.red = -70;
             a.green = 15;
             a.blue = 100;
         })},
        {"blur", OperationId::blur, {}},
        {"find edges", OperationId::findEdges, {}},
        {"edge detection", OperationId::edgeDetection,
         with([](OperationArguments &a) { a.direction = CMI_EDGES_HORIZONTAL; })},
        {"emboss", OperationId::emboss, {}},
        {"median 5x5", OperationId::median, with([](OperationArguments &a) { a.size = 2; })},
        {"median 15x15", OperationId::median, with([](OperationArguments &a) { a.size = 7; })},
        {"smallest 7x7", OperationId::rankOrder, with([](OperationArguments &a) {
             a.which = CMI_RANK_SMALLEST;
             a.size = 3;
         })},
    };
    struct Size {
        int32_t width, height;
    };
    // 37 x 150, a single column, and 6 x 3, which is smaller than the 7x7 and 15x15 windows.
    const Size sizes[] = {{37, 150}, {1, 29}, {6, 3}};
    for (const RowCase &c : cases) {
        for (const Size &size : sizes) {
            for (const bool table : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.name << ", " << size.width << " x " << size.height
                                                << (table ? ", with a colour table" : ""));
                HGLOBAL image = noisyPictureBlock(size.width, size.height, 24, 3, PaletteKind::greyRamp);
                if (table) {
                    // 2 entries of a colour table and a resolution: the rows
                    // move 8 bytes on.
                    const SIZE_T bytes = GlobalSize(image);
                    // The new block is 8 bytes larger and zero-filled, so the two table entries
                    // stay zero.
                    HGLOBAL grown = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes + 8);
                    auto *to = static_cast<uint8_t *>(GlobalLock(grown));
                    const auto *from = static_cast<const uint8_t *>(GlobalLock(image));
                    // Copies the 40-byte header unchanged and everything after it 8 bytes later,
                    // leaving bytes 40 to 47 for the table.
                    std::memcpy(to, from, 40);
                    std::memcpy(to + 48, from + 40, bytes - 40);
                    to[24] = to[28] = 0x13;  // pixels per metre
                    to[32] = 2;              // colours used
                    GlobalUnlock(image);
                    GlobalUnlock(grown);
                    // The old block is freed only after both locks are released; the grown block
                    // replaces it for the rest of this case.
                    GlobalFree(image);
                    image = grown;
                }
                // A width one column larger than the picture is clipped to all of it. With count 1
                // this sends the call through the image-object path, and its bitmap becomes the
                // expected result.
                const CmiAttribute all[] = {{"sourceWidth", size.width + 1}};
                int32_t status = -7;
                HGLOBAL objects = runExport(c.id, image, nullptr, CMI_MODE_RGB, c.arguments, all, 1, &status);
                ASSERT_NE(objects, nullptr) << status;
                const std::vector<uint8_t> expected = takeBlockBytes(objects);
                // The same call without a region, on 1 and on 3 threads, must give the same bytes.
                for (const int threads : {1, 3}) {
                    setThreadCount(threads);
                    HGLOBAL rows = runExport(c.id, image, nullptr, CMI_MODE_RGB, c.arguments, nullptr, 0, &status);
                    EXPECT_EQ(status, 0);
                    ASSERT_NE(rows, nullptr);
                    EXPECT_TRUE(takeBlockBytes(rows) == expected) << threads << " threads";
                }
                // The input block is freed once, after both thread counts have used it.
                GlobalFree(image);
            }
        }
    }
}

// The rank filters and a convolution under every boundary rule (the drivers
// mirror), with the destination placed by match points, on three bands.
TEST_F(BandedThreads, FiltersUnderEveryBoundaryGiveTheBytesOfOneThread) {
    using test::ScopedEnvironment;
    // 61 x 43 with 3 bands; the destination below is 4 columns and 2 rows smaller, 57 x 41.
    constexpr int32_t kWidth = 61, kHeight = 43;
    std::mt19937 random(5);
    std::vector<uint8_t> samples(static_cast<size_t>(kWidth) * kHeight * 3);
    // Seed 5 gives the same samples each time. About 1 in 7 samples is 255, and the rest lie below
    // 64.
    for (uint8_t &s : samples) s = static_cast<uint8_t>(random() % 7 == 0 ? 255 : random() % 64);
    struct FilterCase {
        const char *name;
        int32_t operation;
        NeighbourhoodParameters parameters;
    };
    const FilterCase cases[] = {
        {"sharpen", kOpSharpen, {}},
        {"find edges", kOpFindEdges, {}},
        {"median 5x5", kOpMedian, {.size = 2}},
        {"second smallest of 15x15", kOpRankOrder, {.rank = 2, .size = 7}},
    };
    for (const FilterCase &c : cases) {
        // The drivers use only mirror, so zero and clip are covered by calling runFilterOperation
        // directly.
        for (const int32_t boundary : {kBoundaryZero, kBoundaryMirror, kBoundaryClip}) {
            for (const bool shifted : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.name << ", boundary " << boundary << (shifted ? ", shifted" : ""));
                auto run = [&](int threads) {
                    setThreadCount(threads);
                    // A fresh environment per run, so the match-point and boundary settings of one
                    // run don't carry into the next.
                    ScopedEnvironment env;
                    DataObject *in = test::sampleImage(env, kWidth, kHeight, 3, samples);
                    DataObject *out = test::sampleImage(env, kWidth - 4, kHeight - 2, 3);
                    if (shifted) {
                        // Source (x, y) lands on destination (x - 5, y + 3).
                        setEnvAttr(env, EnvAttr::matchPointState, 1);
                        in->put(Attr::xMatchPoint, 5);
                        out->put(Attr::yMatchPoint, 3);
                    }
                    // Each run's environment carries the boundary under test before the filter
                    // runs.
                    setEnvAttr(env, EnvAttr::boundaryCondition, boundary);
                    EXPECT_EQ(runFilterOperation(env, c.operation, c.parameters, in, out), kOk);
                    return test::storedSamples(env, out);
                };
                const std::vector<uint8_t> one = run(1);
                // Every count in kSeveralThreads must give exactly the bytes of the one-thread
                // run.
                for (const int threads : kSeveralThreads) EXPECT_TRUE(run(threads) == one) << threads << " threads";
            }
        }
    }
}

}  // namespace
}  // namespace orvo
