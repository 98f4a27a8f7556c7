// Helpers for the tests that compare one thread with several: a fixture
// that lets small pictures be cut into bands, and packed bitmaps of noisy
// samples in movable blocks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/data/thread_pool.h"
#include "core/process/planes.h"
#include "orvo/globalmem.h"
#include "tests/support/images.h"

namespace orvo {

constexpr int kSeveralThreads[] = {2, 3, 5};

// Bands as short as a row while a test runs; the thread count and the band
// size are put back when it ends.
class BandedThreads : public testing::Test {
protected:
    void SetUp() override { setMinimumBandBytes(1); }
    void TearDown() override {
        setThreadCount(0);
        setMinimumBandBytes(0);
    }
};

enum class PaletteKind { greyRamp, random };

// A bottom-up packed bitmap of `bits` per pixel (1, 4, 8 or 24) in a new
// movable block; below 24 bits it has a full palette of `palette`.  Samples
// come in short runs (as in drawings) with noise between them (as in
// photographs); padding bytes and bits are left 0.
inline HGLOBAL noisyPictureBlock(int32_t width, int32_t height, int bits, uint32_t seed,
                                 PaletteKind palette = PaletteKind::random) {
    const size_t row = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
    const size_t entries = bits == 24 ? 0 : size_t{1} << bits;
    std::mt19937 random(seed);
    std::vector<uint8_t> table(4 * entries);
    for (size_t i = 0; i < table.size(); ++i) {
        const auto grey = static_cast<uint8_t>(i / 4 * 255 / (entries - 1));
        table[i] = i % 4 == 3 ? 0 : palette == PaletteKind::greyRamp ? grey : static_cast<uint8_t>(random());
    }
    std::vector<uint8_t> rows(row * static_cast<size_t>(height), 0);
    const size_t used = (static_cast<size_t>(width) * bits + 7) / 8;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t *stored = &rows[row * static_cast<size_t>(y)];
        for (size_t i = 0; i < used; ++i) {
            const bool repeat = i >= 3 && random() % 4 != 0;
            stored[i] = repeat ? stored[i - 3] : static_cast<uint8_t>(random());
        }
        const size_t spare = used * 8 - static_cast<size_t>(width) * bits;
        stored[used - 1] = static_cast<uint8_t>(stored[used - 1] & (0xFF << spare));
    }
    return test::makePackedBlock(width, height, static_cast<uint16_t>(bits), table, rows);
}

// The bytes of `block`, which is freed; empty for a null block.
inline std::vector<uint8_t> takeBlockBytes(HGLOBAL block) {
    if (block == nullptr) return {};
    std::vector<uint8_t> bytes(GlobalSize(block));
    std::memcpy(bytes.data(), GlobalLock(block), bytes.size());
    GlobalUnlock(block);
    GlobalFree(block);
    return bytes;
}

}  // namespace orvo
