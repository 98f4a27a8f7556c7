// The writer's filter choice kernels: the SSE2 variant gives the
// scalar reference's five costs and filtered bytes for every pixel size the
// writer takes (1 to 8 bytes, and rows of packed sub-byte pixels) at row
// lengths around their steps; the choice matches filterRow and filterCost.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/codecs/png_filter_kernels.h"

namespace orvo {
namespace {

using png::FilterKernels;

// Rows of one kind: random bytes, extremes (0, 255 and 128, where a byte's
// magnitude is largest), or a smooth ramp whose Paeth distances tie.
std::vector<uint8_t> rowOf(int kind, size_t bytes, uint32_t seed) {
    std::vector<uint8_t> row(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        seed = seed * 1103515245u + 12345u;
        switch (kind) {
        case 0: row[i] = static_cast<uint8_t>(seed >> 16); break;
        case 1: row[i] = (seed >> 16) % 3 == 0 ? 0 : (seed >> 16) % 3 == 1 ? 255 : 128; break;
        default: row[i] = static_cast<uint8_t>(i * 3 + (seed >> 30)); break;
        }
    }
    return row;
}

struct Variant {
    const char *name;
    FilterKernels kernels;
    bool usable;
};

std::vector<Variant> variants() {
    return {{"SSE2", png::sse2FilterKernels(), __builtin_cpu_supports("sse2") != 0}};
}

// Pixel sizes of the writer's kinds: grey or packed pixels (1), grey with
// alpha or 16-bit grey (2), RGB (3), RGBA or 16-bit grey with alpha (4),
// 16-bit RGB (6) and 16-bit RGBA (8).
class FilterKernelVariants : public testing::TestWithParam<size_t> {};

TEST_P(FilterKernelVariants, GiveTheScalarCostsAndBytes) {
    const size_t bpp = GetParam();
    const FilterKernels scalar = png::scalarFilterKernels();
    int checked = 0;
    for (const Variant &v : variants()) {
        if (v.kernels.costs == nullptr || !v.usable) continue;
        ++checked;
        for (size_t bytes = bpp; bytes <= 3 * 32 + 2 * bpp; ++bytes) {
            for (int kind = 0; kind < 3; ++kind) {
                const std::vector<uint8_t> row = rowOf(kind, bytes, uint32_t(bytes)), above = rowOf(kind, bytes, 7);
                uint64_t expected[5], got[5];
                scalar.costs(row.data(), above.data(), bytes, bpp, expected);
                v.kernels.costs(row.data(), above.data(), bytes, bpp, got);
                for (int f = 0; f < 5; ++f) {
                    ASSERT_EQ(got[f], expected[f])
                        << v.name << ", " << bytes << " bytes, kind " << kind << ", filter " << f;
                }
                for (uint8_t type = 0; type < 5; ++type) {
                    std::vector<uint8_t> want(bytes + 1, 0xA5), out(bytes + 1, 0xA5);
                    scalar.apply(type, row.data(), above.data(), bytes, bpp, want.data());
                    v.kernels.apply(type, row.data(), above.data(), bytes, bpp, out.data());
                    ASSERT_EQ(out, want) << v.name << ", " << bytes << " bytes, kind " << kind << ", filter "
                                         << int(type);
                }
            }
        }
    }
    if (checked == 0) GTEST_SKIP() << "no SIMD variant on this machine";
}

INSTANTIATE_TEST_SUITE_P(PixelBytes, FilterKernelVariants, testing::Values(1, 2, 3, 4, 6, 8),
                         [](const testing::TestParamInfo<size_t> &info) { return "bpp" + std::to_string(info.param); });

// The kernels in use choose as the reference filters and costs do: the
// cheapest row of the set, ties to the earlier type.
TEST(FilterChoice, MatchesFilterRowAndFilterCost) {
    for (size_t bpp : {1, 3, 8}) {
        for (size_t bytes : {bpp, 5 * bpp, 37 * bpp}) {
            for (int kind = 0; kind < 3; ++kind) {
                const std::vector<uint8_t> row = rowOf(kind, bytes, 3), above = rowOf(kind, bytes, 4);
                for (uint32_t filters : {png::kFilterSetAll, png::kFilterSetNone, 0x08u | 0x20u | 0x80u}) {
                    uint8_t best = png::kNone;
                    uint64_t bestCost = UINT64_MAX;
                    std::vector<uint8_t> expected(bytes + 1), candidate(bytes);
                    for (uint8_t type = 0; type < 5; ++type) {
                        if (type != png::kNone && (filters & (0x08u << type)) == 0) continue;
                        png::filterRow(type, row.data(), above.data(), bytes, bpp, candidate.data());
                        const uint64_t cost = png::filterCost(candidate.data(), bytes);
                        if (cost < bestCost) {
                            best = type;
                            bestCost = cost;
                            std::copy(candidate.begin(), candidate.end(), expected.begin() + 1);
                        }
                    }
                    expected[0] = best;
                    std::vector<uint8_t> out(bytes + 1);
                    EXPECT_EQ(png::filterCheapestRow(row.data(), above.data(), bytes, bpp, filters, out.data()), best);
                    ASSERT_EQ(out, expected)
                        << "bpp " << bpp << ", " << bytes << " bytes, kind " << kind << ", filters " << filters;
                }
            }
        }
    }
}

}  // namespace
}  // namespace orvo
