// The luminance row's SSE2 variant against the scalar reference: the same
// bytes for every width around the 16-pixel step, for the weights of the
// colour spaces and the extreme 15-bit weights, and for extreme samples.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/process/luminance_kernels.h"

namespace orvo {
namespace {

TEST(LuminanceRow, Sse2VariantGivesTheScalarBytes) {
    const LuminanceRowKernel sse2 = sse2LuminanceRow();
    if (sse2 == nullptr || !__builtin_cpu_supports("sse2")) GTEST_SKIP() << "no SSE2 on this machine";
    struct Weights {
        uint32_t r, g, b;
    };
    const Weights weights[] = {
        {9798, 19235, 3735},  // ITU-R 601
        {6966, 23436, 2366},  // ITU-R 709
        {6967, 23436, 2365},  // the weights of the colour spaces as the operator truncates them
        {32767, 1, 0},        // the largest 15-bit weights, summing to 2^15
        {0, 1, 32767},
        {10923, 10923, 10922},
    };
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint8_t>(seed >> 16);
    };
    for (int64_t width = 0; width <= 67; ++width) {
        for (int pattern = 0; pattern < 3; ++pattern) {
            std::vector<uint8_t> r(width), g(width), b(width);
            for (int64_t x = 0; x < width; ++x) {
                const uint8_t v = pattern == 0 ? next() : pattern == 1 ? 255 : static_cast<uint8_t>(x & 1 ? 255 : 0);
                r[x] = v;
                g[x] = pattern == 0 ? next() : v;
                b[x] = pattern == 0 ? next() : static_cast<uint8_t>(255 - v);
            }
            for (const Weights &w : weights) {
                std::vector<uint8_t> expected(width + 1, 0x5A), got(width + 1, 0x5A);
                scalarLuminanceRow(r.data(), g.data(), b.data(), expected.data(), width, w.r, w.g, w.b);
                sse2(r.data(), g.data(), b.data(), got.data(), width, w.r, w.g, w.b);
                ASSERT_EQ(got, expected) << "width " << width << ", pattern " << pattern << ", weights " << w.r
                                         << "/" << w.g << "/" << w.b;
            }
        }
    }
}

}  // namespace
}  // namespace orvo
