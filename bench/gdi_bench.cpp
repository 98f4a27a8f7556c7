// Speed of StretchDIBits: a 4000 x 3000 24-bit picture shrunk into a
// 1024 x 768 surface (nearest neighbour), against the floor of copying the
// destination frame's bytes (1024 x 768 x 4) with memcpy in the same run.
// The ratio of the two is printed at the end; the aim is at most 4.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "platform/gdi/gdi.h"

namespace {

using namespace orvo::gdi;

constexpr int kSourceWidth = 4000, kSourceHeight = 3000;
constexpr int kFrameWidth = 1024, kFrameHeight = 768;

double gStretchSeconds = 0, gCopySeconds = 0;

struct Picture {
    BITMAPINFO info{};
    std::vector<uint8_t> bits;
    Picture() {
        info.bmiHeader.biWidth = kSourceWidth;
        info.bmiHeader.biHeight = kSourceHeight;
        info.bmiHeader.biBitCount = 24;
        bits.resize(size_t(kSourceWidth) * 3 * kSourceHeight);
        std::mt19937 random(15);
        for (auto &b : bits) b = static_cast<uint8_t>(random());
    }
};

void BM_StretchDIBits24Down(benchmark::State &state) {
    Picture picture;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP frame = CreateCompatibleBitmap(screen, kFrameWidth, kFrameHeight);
    HGDIOBJ old = SelectObject(dc, frame);
    SetStretchBltMode(dc, COLORONCOLOR);
    for (auto _ : state) {
        if (StretchDIBits(dc, 0, 0, kFrameWidth, kFrameHeight, 0, 0, kSourceWidth, kSourceHeight,
                          picture.bits.data(), &picture.info, DIB_RGB_COLORS, SRCCOPY) == 0)
            state.SkipWithError("StretchDIBits failed");
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrameWidth * kFrameHeight);
    SelectObject(dc, old);
    DeleteObject(frame);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
}
BENCHMARK(BM_StretchDIBits24Down)->Unit(benchmark::kMillisecond);

void BM_FrameMemcpyFloor(benchmark::State &state) {
    const size_t bytes = size_t(kFrameWidth) * kFrameHeight * 4;
    std::vector<uint8_t> from(bytes, 0x5A), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(bytes));
}
BENCHMARK(BM_FrameMemcpyFloor)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's best mean time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.iterations == 0 || run.run_type != Run::RT_Iteration) continue;
            const double seconds = run.real_accumulated_time / double(run.iterations);
            const std::string name = run.benchmark_name();
            if (name.rfind("BM_StretchDIBits24Down", 0) == 0) gStretchSeconds = seconds;
            if (name.rfind("BM_FrameMemcpyFloor", 0) == 0) gCopySeconds = seconds;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (gStretchSeconds > 0 && gCopySeconds > 0)
        std::printf("StretchDIBits 4000x3000x24 -> 1024x768: %.3f ms; memcpy floor %.3f ms; ratio %.2f (aim <= 4)\n",
                    gStretchSeconds * 1e3, gCopySeconds * 1e3, gStretchSeconds / gCopySeconds);
    return 0;
}
