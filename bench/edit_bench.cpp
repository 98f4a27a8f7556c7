// What the image edit control adds to an edit: Rotate(1), Blur() and
// ChangeColorDepth(8) on a 4000 x 3000 full-colour picture through the
// control (each followed by Undo, which only swaps handles back), beside
// the same ORVOCORE call made directly on the same block (its result
// freed).  The control adds handle bookkeeping, not work; the goal is at
// most 1.2 times the direct call.
//
// After the Google Benchmark runs, each pair is timed again as the median
// of interleaved runs and the ratio printed, so one run shows both.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "controls/edit/edit_control.h"
#include "libs/scan/twain_ctrl.h"
#include "orvo/orvocore.h"

namespace {

using namespace orvo;

constexpr int32_t kWidth = 4000, kHeight = 3000;

// A smooth picture with some noise, as a packed 24-bit DIB.
HGLOBAL makePhoto() {
    const size_t stride = (static_cast<size_t>(kWidth) * 3 + 3) / 4 * 4;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + stride * kHeight);
    auto *p = static_cast<uint8_t *>(GlobalLock(block));
    const int32_t header[] = {40, kWidth, kHeight};
    std::memcpy(p, header, sizeof header);
    const uint16_t planes = 1, bits = 24;
    std::memcpy(p + 12, &planes, 2);
    std::memcpy(p + 14, &bits, 2);
    std::mt19937 random(1);
    for (int32_t y = 0; y < kHeight; ++y) {
        uint8_t *row = p + 40 + stride * y;
        for (int32_t x = 0; x < kWidth; ++x)
            for (int b = 0; b < 3; ++b) row[3 * x + b] = static_cast<uint8_t>((x * (b + 1) / 7 + y / 5 + (random() & 15)) & 255);
    }
    GlobalUnlock(block);
    return block;
}

struct Setup {
    HGLOBAL photo = makePhoto();
    edit::CZPLIImgEditCtrl control;
    Setup() {
        scan::AcquireNotify record{photo, scan::kAcquireImage, 12};
        control.onAcquireNotify(reinterpret_cast<win::LPARAM>(&record));
    }
    ~Setup() { GlobalFree(photo); }
};

Setup &setup() {
    static Setup s;
    return s;
}

const CmiAttribute kRegion[] = {{"sourceHeight", kHeight}, {"sourceWidth", kWidth}, {"sourceXPoint", 0},
                                {"sourceYPoint", 0}};

struct Pair {
    const char *name;
    std::function<bool()> control;
    std::function<HGLOBAL(HGLOBAL, int32_t *)> direct;
};

const std::vector<Pair> &pairs() {
    static const std::vector<Pair> list = {
        {"Rotate(1)", [] { return setup().control.Rotate(1) && setup().control.Undo(); },
         [](HGLOBAL src, int32_t *status) { return CmiRotate(src, kHeight, kWidth, 1, nullptr, 0, status); }},
        {"Blur()", [] { return setup().control.Blur() && setup().control.Undo(); },
         [](HGLOBAL src, int32_t *status) { return CmiBlur(src, CMI_MODE_RGB, kRegion, 4, status); }},
        {"ChangeColorDepth(8)", [] { return setup().control.ChangeColorDepth(8) && setup().control.Undo(); },
         [](HGLOBAL src, int32_t *status) {
             return CmiModeIndexedColor256(src, CMI_MODE_RGB, CMI_METHOD_ERROR_DIFFUSION, CMI_QUANTIZE_POPULARITY, 8, 8,
                                           4, nullptr, 0, status);
         }},
    };
    return list;
}

void BM_Control(benchmark::State &state) {
    const Pair &pair = pairs()[static_cast<size_t>(state.range(0))];
    state.SetLabel(pair.name);
    for (auto _ : state)
        if (!pair.control()) state.SkipWithError("the control's edit failed");
}

void BM_Direct(benchmark::State &state) {
    const Pair &pair = pairs()[static_cast<size_t>(state.range(0))];
    state.SetLabel(pair.name);
    HGLOBAL source = setup().control.workingImage();
    for (auto _ : state) {
        int32_t status = 0;
        HGLOBAL result = pair.direct(source, &status);
        if (result == nullptr) state.SkipWithError("the direct call failed");
        else GlobalFree(result);
    }
}

BENCHMARK(BM_Control)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Direct)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

double milliseconds(const std::function<void()> &run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%-22s %12s %12s %8s\n", "edit 4000x3000 RGB", "control ms", "direct ms", "ratio");
    for (const Pair &pair : pairs()) {
        std::vector<double> viaControl, direct;
        for (int i = 0; i < 5; ++i) {
            viaControl.push_back(milliseconds([&] { pair.control(); }));
            direct.push_back(milliseconds([&] {
                int32_t status = 0;
                if (HGLOBAL r = pair.direct(setup().control.workingImage(), &status)) GlobalFree(r);
            }));
        }
        std::sort(viaControl.begin(), viaControl.end());
        std::sort(direct.begin(), direct.end());
        const double c = viaControl[2], d = direct[2];
        std::printf("%-22s %12.2f %12.2f %8.3f%s\n", pair.name, c, d, c / d, c / d <= 1.2 ? "" : "  (over 1.2)");
    }
    benchmark::Shutdown();
    return 0;
}
