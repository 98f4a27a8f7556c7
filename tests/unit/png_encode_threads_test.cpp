// PNG files written with one thread and with several are the same bytes:
// the writer filters bands of rows on the core's threads, so each kind it
// filters (and the unfiltered packed ones) is written at heights that cut
// bands unevenly, with rows long enough for a band to be worth a thread;
// an image held in a file, whose rows are read one by one, gives the same
// bytes, and the one-thread file reads back to the samples (16-bit ones,
// which the reader holds as 8-bit samples, aside).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/data/codes.h"
#include "core/data/thread_pool.h"
#include "core/pipeline/dispatch.h"
#include "tests/support/core_fixtures.h"

namespace orvo {
namespace {

using test::ScopedEnvironment;
using test::ScratchFolder;

struct Kind {
    const char *name;
    int32_t width;
    int32_t bands;
    int32_t precision;  // 1: a bit image
};

const Kind kKinds[] = {
    {"Grey8", 2999, 1, 8},  {"GreyAlpha8", 1501, 2, 8}, {"Rgb8", 1001, 3, 8},
    {"Rgba8", 751, 4, 8},   {"Grey16", 1499, 1, 16},    {"Rgb16", 499, 3, 16},
    {"Rgba16", 377, 4, 16}, {"Grey4", 2999, 1, 4},      {"Bits", 30001, 1, 1},
};

// Samples with smooth stretches and noise, so that each filter wins rows.
std::vector<uint8_t> samplesOf(size_t count, int32_t precision) {
    std::vector<uint8_t> samples(count);
    uint32_t seed = 5;
    for (size_t i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        const uint8_t v =
            (i / 4096) % 3 == 0 ? static_cast<uint8_t>(seed >> 16) : static_cast<uint8_t>(i / 7 + (seed >> 29));
        samples[i] = precision == 4 ? static_cast<uint8_t>(v & 15) : v;
    }
    return samples;
}

DataObject *imageOf(Environment *env, const Kind &k, int32_t height, const std::vector<uint8_t> &samples,
                    int32_t repository) {
    const int32_t type = k.precision == 1 ? code::kBoolean : code::kNonnegativeInteger;
    const CmiAttribute list[] = {{"repository", repository}, {"dataType", type},       {"dataPrecision", k.precision},
                                 {"xDimension", k.width},    {"yDimension", height}, {"bDimension", k.bands}};
    DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, list);
    EXPECT_NE(image, nullptr);
    if (image != nullptr) EXPECT_EQ(test::writeAllSamples(env, image, samples), kOk);
    return image;
}

std::vector<uint8_t> written(Environment *env, DataObject *image, const ScratchFolder &dir, int threads) {
    setThreadCount(threads);
    const std::string path = dir.file("t" + std::to_string(threads) + ".png");
    const int status = writeImage(env, image, path.c_str(), code::kFormatPNG, {});
    setThreadCount(0);
    EXPECT_EQ(status, kOk) << threads << " threads";
    return test::fileBytes(path);
}

class PngEncodeThreads : public testing::TestWithParam<Kind> {};

TEST_P(PngEncodeThreads, SameBytesWhateverTheThreadCount) {
    const Kind &k = GetParam();
    ScopedEnvironment env;
    ScratchFolder dir;
    ASSERT_TRUE(dir.ok());
    for (int32_t height : {37, 101, 257}) {
        const size_t count = k.precision == 1 ? (size_t(k.width) * height + 7) / 8
                                              : size_t(k.width) * height * k.bands * (k.precision == 16 ? 2 : 1);
        std::vector<uint8_t> samples = samplesOf(count, k.precision);
        const size_t spare = count * 8 - size_t(k.width) * height;
        if (k.precision == 1) samples.back() &= static_cast<uint8_t>(0xFF << spare);  // bits past the last sample
        DataObject *image = imageOf(env, k, height, samples, code::kWorkSpace);
        ASSERT_NE(image, nullptr);
        const std::vector<uint8_t> one = written(env, image, dir, 1);
        ASSERT_GT(one.size(), 8u) << height << " rows";
        for (int threads : {2, 3, 5}) {
            EXPECT_EQ(written(env, image, dir, threads), one) << height << " rows, " << threads << " threads";
        }
        // The same image held in a file: its rows are read one at a time.
        DataObject *filed = imageOf(env, k, height, samples, code::kFile);
        ASSERT_NE(filed, nullptr);
        EXPECT_EQ(written(env, filed, dir, 3), one) << height << " rows, held in a file";
        if (k.precision == 16) continue;  // read back as 8-bit samples
        const CmiAttribute list[] = {{"repository", code::kWorkSpace}};
        DataObject *back = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, list);
        ASSERT_EQ(readImageFromMemory(env, one.data(), one.size(), back, code::kFormatPNG, {}), kOk);
        EXPECT_EQ(test::storedSamples(env, back), samples) << height << " rows";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PngEncodeThreads, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<Kind> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvo
