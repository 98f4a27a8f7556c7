// Composing one 1024 x 768 frame of a transition, as a repaint does while
// the effect plays, against a floor measured in the same run: a plain
// memcpy of the frame's bytes.  Each effect is held at a middle tick (fades
// halfway, geometric effects after 7 of 14 ticks, the random wipe with half
// its cells shown).  After the usual table a summary prints the median of
// each benchmark and its ratio to the floor.  The fade kernel in use is
// the fastest the processor runs (ORVO_FORCE_SCALAR=1 forces the scalar
// one); the scalar kernel is also timed on its own for comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "controls/common/effect_player.h"

namespace {

using namespace orvo::controls;

constexpr int32_t kWidth = 1024;
constexpr int32_t kHeight = 768;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 3;

std::vector<uint8_t> makePicture(uint32_t seed) {
    std::vector<uint8_t> bytes(kFrameBytes);
    uint32_t noise = seed;
    for (size_t i = 0; i < bytes.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        bytes[i] = static_cast<uint8_t>((i / 3 % kWidth) / 4 + (noise >> 27));
    }
    return bytes;
}

struct Pictures {
    std::vector<uint8_t> fresh = makePicture(1);
    std::vector<uint8_t> old = makePicture(2);
    std::vector<uint8_t> frame = std::vector<uint8_t>(kFrameBytes);

    ConstBgrPicture freshView() const { return {fresh.data(), kWidth, kHeight, 3 * kWidth}; }
    ConstBgrPicture oldView() const { return {old.data(), kWidth, kHeight, 3 * kWidth}; }
    BgrPicture frameView() { return {frame.data(), kWidth, kHeight, 3 * kWidth}; }
};

Pictures &pictures() {
    static Pictures p;
    return p;
}

void BM_MemcpyFloor(benchmark::State &state) {
    Pictures &p = pictures();
    for (auto _ : state) {
        std::memcpy(p.frame.data(), p.fresh.data(), kFrameBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}

void composeAt(benchmark::State &state, int32_t effect, int ticks) {
    Pictures &p = pictures();
    EffectPlayer player;
    player.setEffect(effect);
    player.setBackground({40, 80, 120});
    uint32_t counts = 1;
    player.setTickSource([&counts] { return counts = counts * 1664525u + 1013904223u; });
    player.start();
    for (int t = 0; t < ticks; ++t) player.step();
    if (!player.running()) state.SkipWithError("the effect is not playing");
    for (auto _ : state) {
        if (!player.compose(p.frameView(), p.freshView(), p.oldView())) state.SkipWithError("compose failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}

void BM_FadeIn(benchmark::State &s) { composeAt(s, zplEffectFadeIn, 4); }
void BM_FadeChange(benchmark::State &s) { composeAt(s, zplEffectFadeChange, 4); }
void BM_Wipe(benchmark::State &s) { composeAt(s, zplEffectWipe1, 7); }
void BM_ScrollIn(benchmark::State &s) { composeAt(s, zplEffectScrollIn4, 7); }
void BM_Slide(benchmark::State &s) { composeAt(s, zplEffectSlide3, 7); }
void BM_RandomWipe(benchmark::State &s) { composeAt(s, zplEffectRandomWipe1, 16); }

// The cross-fade through one kernel variant, row by row as compose does.
void crossFadeThrough(benchmark::State &state, const FadeKernels *kernels) {
    if (kernels == nullptr) {
        state.SkipWithError("not on this processor");
        return;
    }
    Pictures &p = pictures();
    const size_t row = 3 * size_t{kWidth};
    for (auto _ : state) {
        const FadeTables tables = makeFadeTables(128, {40, 80, 120});
        for (int32_t y = 0; y < kHeight; ++y) {
            kernels->twoPictures(p.frame.data() + y * row, p.old.data() + y * row, p.fresh.data() + y * row, row,
                                 tables);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}

void BM_FadeChangeScalarKernel(benchmark::State &state) { crossFadeThrough(state, &scalarFadeKernels()); }
void BM_FadeChangeAvx2Kernel(benchmark::State &state) { crossFadeThrough(state, avx2FadeKernels()); }

constexpr int kRepetitions = 9;
BENCHMARK(BM_MemcpyFloor)->Repetitions(kRepetitions)->DisplayAggregatesOnly(true);
BENCHMARK(BM_FadeIn)->Repetitions(kRepetitions)->DisplayAggregatesOnly(true);
BENCHMARK(BM_FadeChange)->Repetitions(kRepetitions)->DisplayAggregatesOnly(true);
BENCHMARK(BM_Wipe)->Repetitions(kRepetitions)->DisplayAggregatesOnly(true);
BENCHMARK(BM_ScrollIn)->Repetitions(kRepetitions)->DisplayAggregatesOnly(true);
BENCHMARK(BM_Slide)->Repetitions(kRepetitions)->DisplayAggregatesOnly(true);
BENCHMARK(BM_RandomWipe)->Repetitions(kRepetitions)->DisplayAggregatesOnly(true);
BENCHMARK(BM_FadeChangeScalarKernel)->Repetitions(kRepetitions)->DisplayAggregatesOnly(true);
BENCHMARK(BM_FadeChangeAvx2Kernel)->Repetitions(kRepetitions)->DisplayAggregatesOnly(true);

// The console table, then the medians side by side with their ratio to the
// floor.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    static constexpr const char *kFloor = "BM_MemcpyFloor";

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
                medians_.emplace_back(run.run_name.function_name, seconds * 1e9);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The floor first, the rest by name.
    void printSummary() {
        std::sort(medians_.begin(), medians_.end(), [](const auto &x, const auto &y) {
            return std::make_pair(x.first != kFloor, x.first) < std::make_pair(y.first != kFloor, y.first);
        });
        const double floor = !medians_.empty() && medians_.front().first == kFloor ? medians_.front().second : 0;
        std::printf("\n%-28s %14s %10s\n", "median per 1024x768 frame", "ns", "x memcpy");
        for (const auto &[name, ns] : medians_) {
            if (floor > 0) {
                std::printf("%-28s %14.0f %10.2f\n", name.c_str(), ns, ns / floor);
            } else {
                std::printf("%-28s %14.0f %10s\n", name.c_str(), ns, "-");
            }
        }
    }

private:
    std::vector<std::pair<std::string, double>> medians_;
};

}  // namespace

int main(int argc, char **argv) {
    // Repetitions of the floor and the effects interleaved in random order,
    // so that a busy moment of the machine does not fall on one of them
    // alone (a flag given on the command line wins).
    std::vector<char *> arguments(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave);
    int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
