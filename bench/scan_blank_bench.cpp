// Blank page scoring of `orvo scan --skip-blank` on 300 dpi A4 pages
// (2480 x 3507) as ORVOSCAN delivers them: packed bitmaps of 24, 8 and 1
// bits.  The pages are a white sheet with a few lines of dark text, made in
// memory, so that the scoring reads every row as it would a scanned page.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tools/scan_ink.h"

namespace {

constexpr int32_t kWidth = 2480, kHeight = 3507;

std::vector<uint8_t> makePage(uint16_t bits) {
    const uint32_t entries = bits == 24 ? 0 : 1u << bits;
    const uint64_t stride = (uint64_t{bits} * kWidth + 31) / 32 * 4;
    std::vector<uint8_t> page(40 + 4 * entries + stride * kHeight, 0);
    const uint32_t headerSize = 40;
    std::memcpy(page.data(), &headerSize, 4);
    std::memcpy(page.data() + 4, &kWidth, 4);
    std::memcpy(page.data() + 8, &kHeight, 4);
    std::memcpy(page.data() + 14, &bits, 2);
    std::memcpy(page.data() + 32, &entries, 4);
    for (uint32_t i = 0; i < entries; ++i)
        std::memset(page.data() + 40 + 4 * i, bits == 1 ? (i == 0 ? 0 : 255) : static_cast<int>(i * 255 / (entries - 1)), 3);
    uint8_t *pixels = page.data() + 40 + 4 * entries;
    std::memset(pixels, 0xFF, stride * kHeight);  // white
    // Text lines: every 60th row band of 20 rows has dark strokes.
    for (int32_t y = 0; y < kHeight; ++y) {
        if (y % 60 >= 20) continue;
        uint8_t *row = pixels + stride * static_cast<uint64_t>(y);
        for (int32_t x = 300; x < kWidth - 300; x += 7) {
            if (bits == 24) std::memset(row + 3 * x, 0x10, 3);
            else if (bits == 8) row[x] = 0x10;
            else row[x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
        }
    }
    return page;
}

void Blank(benchmark::State &state) {
    const std::vector<uint8_t> page = makePage(static_cast<uint16_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(orvo::cli::packedDibInkPercent(page));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}
BENCHMARK(Blank)->Arg(24)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
