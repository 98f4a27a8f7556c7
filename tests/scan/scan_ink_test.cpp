// Blank page scoring: the shuffled sixteen-pixel rows count the ink that
// the plain loop counts, whatever the width's remainder, and whole pages of
// each depth score as their pixels say.
#include "tools/scan_ink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace orvo::cli {
namespace {

class InkRowTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(InkRowTest, TheShuffledRowCountsAsThePlainOne) {
#if defined(__x86_64__)
    if (!__builtin_cpu_supports("ssse3")) GTEST_SKIP() << "no SSSE3";
    const int32_t width = GetParam();
    std::mt19937 random(static_cast<uint32_t>(width));
    std::vector<uint8_t> row(3 * static_cast<size_t>(width));
    for (uint8_t &byte : row) byte = static_cast<uint8_t>(random());
    // Blue, green, red: one dark pixel and one bright.
    if (width >= 2) {
        row[0] = 255, row[1] = 84, row[2] = 144;  // 29*255 + 150*84 + 77*144 = 31083 (ink)
        row[3] = 255, row[4] = 255, row[5] = 0;   // 29*255 + 150*255 = 45645 (paper)
    }
    EXPECT_EQ(inkOfBgrRowSsse3(row.data(), width), inkOfBgrRow(row.data(), width));
#else
    GTEST_SKIP() << "x86-64 only";
#endif
}

INSTANTIATE_TEST_SUITE_P(Widths, InkRowTest, ::testing::Values(1, 15, 16, 17, 47, 2480, 2481));

std::vector<uint8_t> page(uint16_t bits, int32_t width, int32_t height, uint8_t fill) {
    const uint32_t entries = bits == 24 ? 0 : 1u << bits;
    const uint64_t stride = (uint64_t{bits} * static_cast<uint32_t>(width) + 31) / 32 * 4;
    std::vector<uint8_t> bytes(40 + 4 * entries + stride * static_cast<uint32_t>(height), fill);
    const uint32_t headerSize = 40;
    std::memcpy(bytes.data(), &headerSize, 4);
    std::memcpy(bytes.data() + 4, &width, 4);
    std::memcpy(bytes.data() + 8, &height, 4);
    std::memcpy(bytes.data() + 14, &bits, 2);
    std::memcpy(bytes.data() + 32, &entries, 4);
    for (uint32_t i = 0; i < entries; ++i)
        std::memset(bytes.data() + 40 + 4 * i, static_cast<int>(i * 255 / (entries - 1)), 3);
    return bytes;
}

TEST(InkPageTest, WhitePagesHaveNoInkAndBlackPagesAreAllInk) {
    for (uint16_t bits : {1, 4, 8, 24}) {
        EXPECT_EQ(packedDibInkPercent(page(bits, 35, 3, 0xFF)), 0.0) << bits;
        EXPECT_EQ(packedDibInkPercent(page(bits, 35, 3, 0x00)), 100.0) << bits;
    }
    std::vector<uint8_t> cut = page(24, 35, 3, 0xFF);
    cut.pop_back();
    EXPECT_EQ(packedDibInkPercent(cut), -1);
}

}  // namespace
}  // namespace orvo::cli
