// Speed of the geometric operators and exports on synthetic 4000 x 3000
// full-colour pictures: resize to 1000 x 750 and 8000 x 6000 (bilinear,
// cubic convolution), quarter turn, rotation by 17 degrees.
//
// The operator benchmarks time the operator alone on image objects in work
// space; the export benchmarks time the whole call (parse of the packed
// bitmap, operator, generation of the new block).  ORVO_FORCE_SCALAR=1
// times the scalar loops.  Every benchmark runs on one thread ("threads:1")
// and on the default number ("threads:0": ORVO_THREADS, else the processor
// count), so that the speed-up of the worker threads reads off side by side.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/data/codes.h"
#include "core/data/environment.h"
#include "core/data/object.h"
#include "core/data/thread_pool.h"
#include "core/process/frame.h"
#include "core/process/geometry.h"
#include "bench/pictures.h"
#include "core/process/planes.h"
#include "orvo/orvocore.h"

namespace {

using namespace orvo;

constexpr int64_t kWidth = 4000, kHeight = 3000;

// The thread count of a benchmark, its last argument (0: the default), for
// as long as it runs.
struct Threads {
    explicit Threads(const benchmark::State &state, int argument) {
        setThreadCount(static_cast<int>(state.range(argument)));
    }
    ~Threads() { setThreadCount(0); }
};

struct Fixture {
    Environment *env = openEnvironment();
    DataObject *source = bench::picture(env, kWidth, kHeight, true, 15);
    ~Fixture() { closeEnvironment(env); }
};

void resizeTo(benchmark::State &state, int32_t kernel, int64_t w, int64_t h) {
    Threads threads(state, 0);
    Fixture f;
    DataObject *destination = bench::picture(f.env, w, h, false, 15);
    setEnvAttr(f.env, EnvAttr::interpolation, kernel);
    for (auto _ : state) {
        if (resizeImage(f.env, f.source, destination, nullptr, nullptr) != kOk) state.SkipWithError("resize failed");
    }
    state.SetItemsProcessed(state.iterations() * w * h * 3);
}

void BM_ResizeDownBilinear(benchmark::State &s) { resizeTo(s, kBilinear, 1000, 750); }
void BM_ResizeDownCubic(benchmark::State &s) { resizeTo(s, kCubicConvolution, 1000, 750); }
void BM_ResizeUpBilinear(benchmark::State &s) { resizeTo(s, kBilinear, 8000, 6000); }
void BM_ResizeUpCubic(benchmark::State &s) { resizeTo(s, kCubicConvolution, 8000, 6000); }
void BM_ResizeUpNearest(benchmark::State &s) { resizeTo(s, kNearest, 8000, 6000); }

void BM_RotateQuarter(benchmark::State &state) {
    Threads threads(state, 0);
    Fixture f;
    DataObject *destination = bench::picture(f.env, kHeight, kWidth, false, 15);
    for (auto _ : state) rotateQuarter(f.env, f.source, destination, kQuarterCounterClockwise);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight * 3);
}

void BM_HalfTurn(benchmark::State &state) {
    Threads threads(state, 0);
    Fixture f;
    DataObject *destination = bench::picture(f.env, kWidth, kHeight, false, 15);
    for (auto _ : state) rotateQuarter(f.env, f.source, destination, kHalfTurn);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight * 3);
}

// Rotation about the centre by state.range(0) degrees (0: the same warp
// with a straight walk through the source).
void rotateBy(benchmark::State &state, int32_t kernel) {
    Threads threads(state, 1);
    Fixture f;
    DataObject *destination = bench::picture(f.env, kWidth, kHeight, false, 15);
    setEnvAttr(f.env, EnvAttr::interpolation, kernel);
    const double angle = static_cast<double>(state.range(0)) * 0.017453292519943292;
    for (auto _ : state) rotateAbout(f.env, f.source, destination, kWidth / 2, kHeight / 2, angle);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight * 3);
}
void BM_RotateNearest(benchmark::State &s) { rotateBy(s, kNearest); }
void BM_RotateBilinear(benchmark::State &s) { rotateBy(s, kBilinear); }

// --- Whole exports on a 24-bit packed bitmap ---------------------------------------

HGLOBAL bitmap() {
    const size_t row = (kWidth * 3 + 3) / 4 * 4;
    HGLOBAL block = GlobalAlloc(GHND, 40 + row * kHeight);
    auto *p = static_cast<uint8_t *>(GlobalLock(block));
    auto put32 = [p](size_t at, uint32_t v) { std::memcpy(p + at, &v, 4); };
    put32(0, 40);
    put32(4, kWidth);
    put32(8, kHeight);
    p[12] = 1;
    p[14] = 24;
    std::mt19937 random(2);
    for (int64_t y = 0; y < kHeight; ++y) {
        uint8_t *r = p + 40 + row * static_cast<size_t>(y);
        for (int64_t x = 0; x < kWidth; ++x) {
            for (int64_t b = 0; b < 3; ++b) r[3 * x + b] = bench::sampleAt(x, y, b, random() & 15);
        }
    }
    GlobalUnlock(block);
    return block;
}

template <class Call>
void exportCall(benchmark::State &state, Call call) {
    Threads threads(state, 0);
    HGLOBAL input = bitmap();
    for (auto _ : state) {
        int32_t status = 0;
        HGLOBAL out = call(input, &status);
        if (out == nullptr || status != 0) state.SkipWithError("call failed");
        GlobalFree(out);
    }
    GlobalFree(input);
}

void BM_CmiResizeDownBilinear(benchmark::State &s) {
    exportCall(s, [](HGLOBAL in, int32_t *st) { return CmiResize(in, 1000, 750, 9, 0, nullptr, 0, st); });
}
void BM_CmiResizeUpCubic(benchmark::State &s) {
    exportCall(s, [](HGLOBAL in, int32_t *st) { return CmiResize(in, 8000, 6000, 11, 0, nullptr, 0, st); });
}
void BM_CmiRotate90(benchmark::State &s) {
    exportCall(s, [](HGLOBAL in, int32_t *st) { return CmiRotate(in, kHeight, kWidth, 1, nullptr, 0, st); });
}
void BM_CmiRotateArbitrary17(benchmark::State &s) {
    const CmiAttribute bilinear[] = {{"interpolation", 9}};
    exportCall(s, [&](HGLOBAL in, int32_t *st) {
        return CmiRotateArbitrary(in, kWidth, kHeight, 17.0, bilinear, 1, st);
    });
}

// One thread and the default number, timed by the clock on the wall: the
// work spreads over threads the benchmark's own CPU time does not count.
void onThreads(benchmark::internal::Benchmark *b) {
    b->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
}
void rotationsOnThreads(benchmark::internal::Benchmark *b) {
    b->ArgNames({"degrees", "threads"})->ArgsProduct({{17, 0}, {1, 0}})->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_ResizeDownBilinear)->Apply(onThreads);
BENCHMARK(BM_ResizeDownCubic)->Apply(onThreads);
BENCHMARK(BM_ResizeUpBilinear)->Apply(onThreads);
BENCHMARK(BM_ResizeUpCubic)->Apply(onThreads);
BENCHMARK(BM_ResizeUpNearest)->Apply(onThreads);
BENCHMARK(BM_RotateQuarter)->Apply(onThreads);
BENCHMARK(BM_HalfTurn)->Apply(onThreads);
BENCHMARK(BM_RotateNearest)->Apply(rotationsOnThreads);
BENCHMARK(BM_RotateBilinear)->Apply(rotationsOnThreads);
BENCHMARK(BM_CmiResizeDownBilinear)->Apply(onThreads);
BENCHMARK(BM_CmiResizeUpCubic)->Apply(onThreads);
BENCHMARK(BM_CmiRotate90)->Apply(onThreads);
BENCHMARK(BM_CmiRotateArbitrary17)->Apply(onThreads);

BENCHMARK_MAIN();
