// Splitting and merging three-sample pixels, at every length around the
// vector width.
#include <gtest/gtest.h>

#include <vector>

#include "core/data/interleave.h"

namespace orvo {
namespace {

TEST(Interleave, SplitAndMergeMatchThePlainLoops) {
    // Lengths from 0 to 50 include full vector-width chunks and every leftover tail.
    for (size_t n = 0; n <= 50; ++n) {
        std::vector<uint8_t> pixels(3 * n);
        // Adding n makes each length's bytes differ, so output left over from an earlier length
        // cannot pass.
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + n);
        // The planes have one extra byte holding 0xEE, so a write past sample n - 1 shows.
        std::vector<uint8_t> a(n + 1, 0xEE), b(n + 1, 0xEE), c(n + 1, 0xEE);
        splitTriples(pixels.data(), n, a.data(), b.data(), c.data());
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(a[i], pixels[3 * i]) << n;
            ASSERT_EQ(b[i], pixels[3 * i + 1]) << n;
            ASSERT_EQ(c[i], pixels[3 * i + 2]) << n;
        }
        EXPECT_EQ(a[n], 0xEE) << "wrote past the plane, length " << n;
        std::vector<uint8_t> back(3 * n + 1, 0xEE);
        mergeTriples(a.data(), b.data(), c.data(), n, back.data());
        // Compares all bytes except the trailing guard byte.
        EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end() - 1), pixels) << n;
        EXPECT_EQ(back.back(), 0xEE) << "wrote past the pixels, length " << n;
    }
}

}  // namespace
}  // namespace orvo
