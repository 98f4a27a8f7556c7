// The JPEG codec on several threads: coding and decoding must give the
// bytes of one thread whatever the number of threads, for every sampling,
// sizes that cut MCU rows, chunks and bands unevenly, restart intervals,
// pictures in memory and in files, bitmap rows, and damaged scans.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/data/codes.h"
#include "core/data/thread_pool.h"
#include "core/pipeline/dispatch.h"
#include "core/pipeline/packed_bitmaps.h"
#include "tests/support/core_fixtures.h"

namespace orvo {
namespace {

using test::ScopedEnvironment;
using test::ScratchFolder;

// One test parameter: picture size, sampling code and restart interval. `name` also becomes the
// gtest case name through the lambda given to INSTANTIATE_TEST_SUITE_P.
struct ThreadCase {
    const char *name;
    int width, height;
    int32_t sampling;  // 238 4:4:4, 239 4:2:2, 240 4:2:0, 0 grey
    int32_t restart;   // MCUs between restart markers, 0 for none
};

// Gradients, an edge, flat areas (blocks of a constant) and noise.
std::vector<uint8_t> picture(const ThreadCase &c) {
    // Grey cases have one band and the three samplings have three. Samples are laid out band after
    // band, each band top row first, so `i` walks the vector in that same order.
    const int bands = c.sampling == 0 ? 1 : 3;
    std::vector<uint8_t> samples(size_t(c.width) * size_t(c.height) * size_t(bands));
    // The seed is fixed, so every run and every thread count codes exactly the same picture.
    uint32_t noise = 2463534242u;
    size_t i = 0;
    for (int b = 0; b < bands; ++b) {
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x, ++i) {
                // The three shift-xor steps are a xorshift generator. They give cheap noise that
                // repeats from run to run.
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                // This makes a checkerboard of 24 x 24 squares in which every third diagonal is
                // flat. For example (0,0) gives 0 % 3 == 0 and is flat, (48,24) gives 2 + 1 = 3
                // and is flat, and (30,10) gives 1 and is not.
                const bool flat = (x / 24 + y / 24) % 3 == 0;
                // Non-flat values can exceed 255, and the uint8_t cast wraps them. The +90 step at
                // half the width makes a sharp vertical edge.
                const int value = flat ? 40 * b + 60
                                       : (x * (b + 1) * 3 + y * 2 + (x > c.width / 2 ? 90 : 0) + int(noise % 40));
                samples[i] = uint8_t(value);
            }
        }
    }
    return samples;
}

// What one thread count makes of a case.
struct Results {
    std::vector<uint8_t> fromMemory, fromFile;  // coded files
    std::vector<uint8_t> toMemory, toFile;      // decoded samples
    std::vector<uint8_t> bitmap;                // decoded bitmap block
    // Damaged files (cut short, a marker or a changed byte inside the scan):
    // the status and block of each.
    std::vector<std::pair<int, std::vector<uint8_t>>> damaged;
};

std::vector<uint8_t> encodeFrom(Environment *env, const ThreadCase &c, int32_t repository,
                                const std::vector<uint8_t> &samples, const std::string &path) {
    const int bands = c.sampling == 0 ? 1 : 3;
    // The image is made in the requested repository with the size and band count of the case, so
    // the same samples are coded once from memory and once from a file repository.
    const CmiAttribute list[] = {{"repository", repository}, {"dataType", 153},      {"dataPrecision", 8},
                                 {"xDimension", c.width},   {"yDimension", c.height}, {"bDimension", bands}};
    DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, list);
    EXPECT_NE(image, nullptr);
    EXPECT_EQ(test::writeAllSamples(env, image, samples), kOk);
    // A grey case still passes 238 for samplingFactor rather than its own 0.
    const CmiAttribute options[] = {{"quarityFactor", 2},
                                    {"samplingFactor", c.sampling == 0 ? 238 : c.sampling},
                                    {"restartInterval", c.restart}};
    // The JPEG is written to `path` and then read back as bytes, so both repositories end in byte
    // vectors that can be compared.
    EXPECT_EQ(writeImage(env, image, path.c_str(), code::kFormatJPEG, options), kOk);
    destroyObject(env, image);
    return test::fileBytes(path);
}

std::vector<uint8_t> decodeTo(Environment *env, const std::vector<uint8_t> &file, int32_t repository) {
    const CmiAttribute list[] = {{"repository", repository}};
    DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, list);
    // Each decode reads the same in-memory file bytes, and only the repository of the destination
    // image differs.
    EXPECT_EQ(readImageFromMemory(env, file.data(), file.size(), image, code::kFormatJPEG, {}), kOk);
    std::vector<uint8_t> samples = test::storedSamples(env, image);
    destroyObject(env, image);
    return samples;
}

int decodeBitmap(Environment *env, const std::vector<uint8_t> &file, std::vector<uint8_t> *block) {
    HGLOBAL bitmap = nullptr;
    const int code = readJpegBitmap(env, file.data(), file.size(), code::kWorkSpace, &bitmap);
    // The block is cleared first, so a decode that yields no bitmap leaves it empty. Its state is
    // then the same for every thread count.
    block->clear();
    if (bitmap != nullptr) {
        // The returned global memory block belongs to the caller. It is locked to get a pointer,
        // copied whole by GlobalSize, unlocked and freed.
        const auto *bytes = static_cast<const uint8_t *>(GlobalLock(bitmap));
        block->assign(bytes, bytes + GlobalSize(bitmap));
        GlobalUnlock(bitmap);
        GlobalFree(bitmap);
    }
    return code;
}

Results run(const ThreadCase &c, int threads) {
    // The thread count is set before the environment is created and set back to 0 at the end, so
    // later runs start from that setting.
    setThreadCount(threads);
    ScopedEnvironment env;
    ScratchFolder scratch;
    const std::vector<uint8_t> samples = picture(c);
    Results r;
    r.fromMemory = encodeFrom(env, c, code::kWorkSpace, samples, scratch.file("memory.jpg"));
    r.fromFile = encodeFrom(env, c, code::kFile, samples, scratch.file("file.jpg"));
    r.toMemory = decodeTo(env, r.fromMemory, code::kWorkSpace);
    // The file repository decode also takes the memory-coded bytes. `toFile` must equal
    // `toMemory`, not a decode of `fromFile`.
    r.toFile = decodeTo(env, r.fromMemory, code::kFile);
    EXPECT_EQ(decodeBitmap(env, r.fromMemory, &r.bitmap), kOk);
    const size_t size = r.fromMemory.size();
    // These are three damaged copies. One is cut to 3/5 of its length, one has 0xFF written at
    // 2/5, and one has a byte at the middle xored with 0x5A. For a 1000-byte file that means cut
    // at 600, 0xFF at byte 400, and byte 500 flipped.
    std::vector<std::vector<uint8_t>> damaged(3, r.fromMemory);
    damaged[0].resize(size * 3 / 5);
    damaged[1][size * 2 / 5] = 0xFF;
    damaged[2][size / 2] ^= 0x5A;
    for (const std::vector<uint8_t> &file : damaged) {
        r.damaged.emplace_back();
        // The status and any partial block are recorded as they come. The test requires only that
        // every thread count produces the same ones.
        r.damaged.back().first = decodeBitmap(env, file, &r.damaged.back().second);
    }
    setThreadCount(0);
    return r;
}

class JpegThreadCounts : public testing::TestWithParam<ThreadCase> {};

TEST_P(JpegThreadCounts, EveryCountGivesTheBytesOfOne) {
    const ThreadCase &c = GetParam();
    // One thread is the reference. Within it, coding from a file must match coding from memory,
    // and decoding to a file must match decoding to memory.
    const Results one = run(c, 1);
    ASSERT_FALSE(one.fromMemory.empty());
    EXPECT_EQ(one.fromFile, one.fromMemory);
    EXPECT_EQ(one.toFile, one.toMemory);
    // 2, 3 and 5 threads split the MCU rows in different ways from each other.
    for (const int threads : {2, 3, 5}) {
        const Results many = run(c, threads);
        EXPECT_EQ(many.fromMemory, one.fromMemory) << threads << " threads";
        // This compares with `one.fromMemory`, which the check above already ties to
        // `one.fromFile`.
        EXPECT_EQ(many.fromFile, one.fromMemory) << threads << " threads";
        EXPECT_EQ(many.toMemory, one.toMemory) << threads << " threads";
        EXPECT_EQ(many.toFile, one.toMemory) << threads << " threads";
        EXPECT_EQ(many.bitmap, one.bitmap) << threads << " threads";
        EXPECT_EQ(many.damaged, one.damaged) << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Jpeg, JpegThreadCounts,
    testing::Values(ThreadCase{"one_pixel_420", 1, 1, 240, 0}, ThreadCase{"one_block_444", 8, 8, 238, 1},
                    ThreadCase{"narrow_422", 37, 101, 239, 3}, ThreadCase{"wide_short_420", 1000, 17, 240, 0},
                    ThreadCase{"chunks_420", 613, 437, 240, 0}, ThreadCase{"chunks_422_restarts", 611, 445, 239, 7},
                    ThreadCase{"chunks_444", 509, 301, 238, 0}, ThreadCase{"chunks_grey_restarts", 1001, 411, 0, 13},
                    ThreadCase{"chunks_grey", 257, 1203, 0, 0}),
    [](const testing::TestParamInfo<ThreadCase> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvo
