// Speed of StretchDIBits: a 4000 x 3000 24-bit picture shrunk into a
// 1024 x 768 surface (nearest neighbour), against the floor of copying the
// destination frame's bytes (1024 x 768 x 4) with memcpy in the same run.
// Each runs five times; the ratio of the two medians is printed at the end,
// and the aim is at most 4.  The draw shares its rows with a helper thread,
// so on a machine whose other processor is busy it runs at about the
// single-thread speed; ORVO_FORCE_SCALAR=1 times the scalar row kernels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "frame_floor.h"
#include "platform/gdi/gdi.h"

namespace {

using namespace orvo::gdi;

constexpr int kSourceWidth = 4000, kSourceHeight = 3000;
constexpr int kFrameWidth = 1024, kFrameHeight = 768;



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
BENCHMARK(BM_StretchDIBits24Down)->Unit(benchmark::kMillisecond)->Repetitions(5);

using orvo::bench::BM_FrameMemcpyFloor;
BENCHMARK_CAPTURE(BM_FrameMemcpyFloor, frame, size_t(kFrameWidth) * kFrameHeight * 4)
    ->Name("BM_FrameMemcpyFloor")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);


}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    orvo::bench::RepetitionTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    benchmark::Shutdown();
    const double stretch = times.median("BM_StretchDIBits24Down"), copy = times.median("BM_FrameMemcpyFloor");
    if (stretch > 0 && copy > 0)
        std::printf("StretchDIBits 4000x3000x24 -> 1024x768: %.3f ms; memcpy floor %.3f ms; ratio %.2f (aim <= 4; "
                    "medians of %zu and %zu runs)\n",
                    stretch * 1e3, copy * 1e3, stretch / copy, times.repetitions("BM_StretchDIBits24Down"),
                    times.repetitions("BM_FrameMemcpyFloor"));
    return 0;
}
