// Speed of the image view's repaint: the 4000 x 3000 photograph of the
// benchmark workloads (photo_q75_420.jpg) in a 1024 x 768 headless view,
// driven through liborvoctl as a program drives it: one property put, then
// the pump that dispatches the repaint it causes.
//
//   scroll  the picture fitted to the view and zoomed in one step (Zoom
//           125, as `orvo view`'s + key), HorzScrollPos moved by one step
//           of 32 picture pixels (`orvo view`'s arrow keys), back and forth;
//   screen  the same view scrolled by 32 screen pixels rather than 32
//           picture pixels (here 100 picture pixels: ViewportWidth 3200
//           over the 1024 display pixels), back and forth: a move by whole
//           display pixels, which the view makes by moving the frame it
//           shows and drawing the 32-pixel strip it uncovers (32 picture
//           pixels are 10.24 display pixels, which no move can give);
//   zoom    the same view, Zoom between 100 and 125 (fitted and one step
//           in), back and forth.
//
// Each is set against the floor of copying the frame's bytes (the window
// surface's 1024 x 768 pixels of 4 bytes) with memcpy in the same run.
// Each runs five times; the ratios of the medians are printed at the end,
// and the aim is at most 3.
//
// first   the first paint of a 100-megapixel JPEG (the photograph tiled to
//         11547 x 8660, $BENCH_BIG_JPEG as bench/first-paint.sh makes it) in
//         a fresh 1024 x 768 view: the FileName put and the pump that
//         paints, timed.  The view paints it from a reduced decode and
//         refines it in the background; tearing the control down, which
//         waits for that refinement, is not timed.  The aim is 150 ms.
//
// The photograph is looked for in $BENCH_WORK, then in the places
// bench/common.sh builds the workloads (../shared/bench/work beside the
// sources, or build/bench-work); run bench/view.sh once to make it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame_floor.h"
#include "orvo/orvoctl.h"

namespace {

constexpr int kFrameWidth = 1024, kFrameHeight = 768;
constexpr int32_t kScrollStep = 32;

orvoctl_host gHost = 0;
orvoctl_control gView = 0;


bool exists(const std::string &path) {
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
        return true;
    }
    return false;
}

std::string findWorkload(const std::string &name) {
    std::vector<std::string> folders;
    if (const char *work = std::getenv("BENCH_WORK"); work != nullptr && *work != '\0') folders.emplace_back(work);
    folders.emplace_back(ORVO_SOURCE_DIR "/../shared/bench/work");
    folders.emplace_back(ORVO_SOURCE_DIR "/build/bench-work");
    for (const std::string &folder : folders)
        if (exists(folder + "/" + name)) return folder + "/" + name;
    return {};
}

orvoctl_variant i4(int32_t value) {
    orvoctl_variant v{};
    v.type = ORVOCTL_VT_I4;
    v.value.i4 = value;
    return v;
}

bool put(const char *name, orvoctl_variant value) {
    orvoctl_exception error{};
    if (orvoctl_put(gView, name, &value, &error) == ORVOCTL_OK) return true;
    std::fprintf(stderr, "view_bench: %s: %s\n", name, error.description);
    return false;
}

int32_t get(const char *name) {
    orvoctl_variant value{};
    int32_t out = 0;
    if (orvoctl_get(gView, name, nullptr, 0, &value, nullptr) == ORVOCTL_OK)
        out = value.type == ORVOCTL_VT_I2 ? value.value.i2 : value.type == ORVOCTL_VT_I4 ? value.value.i4 : 0;
    orvoctl_variant_clear(&value);
    return out;
}

// The view as `orvo view --fit` shows it, zoomed in one step, painted.
bool openView(const std::string &photo) {
    if (orvoctl_init(ORVOCTL_VERSION, 0) != ORVOCTL_OK ||
        orvoctl_host_create(kFrameWidth, kFrameHeight, "view_bench", 0, &gHost) != ORVOCTL_OK ||
        orvoctl_control_create(gHost, "ORVOVIEW.ImgViewCtrl.1", 0, 0, 0, 0, 0, &gView) != ORVOCTL_OK) {
        std::fprintf(stderr, "view_bench: no image view control\n");
        return false;
    }
    orvoctl_variant name{};
    name.type = ORVOCTL_VT_BSTR;
    name.value.text = photo.c_str();
    if (!put("FileName", name) || !put("Zoom", i4(125))) return false;
    if (orvoctl_pump() != ORVOCTL_OK || get("ImageWidth") != 4000) {
        std::fprintf(stderr, "view_bench: %s did not load\n", photo.c_str());
        return false;
    }
    return true;
}

// A put and the repaint it causes, alternating between two values.
void repaintAfter(benchmark::State &state, const char *property, int32_t first, int32_t second) {
    if (!put(property, i4(first)) || orvoctl_pump() != ORVOCTL_OK) {
        state.SkipWithError("the view refused the value");
        return;
    }
    bool atFirst = true;
    for (auto _ : state) {
        atFirst = !atFirst;
        if (!put(property, i4(atFirst ? first : second)) || orvoctl_pump() != ORVOCTL_OK) {
            state.SkipWithError("the view refused the value");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrameWidth * kFrameHeight);
}

void BM_ViewRepaintAfterScroll(benchmark::State &state) {
    put("Zoom", i4(125));
    repaintAfter(state, "HorzScrollPos", 4 * kScrollStep, 5 * kScrollStep);
}
BENCHMARK(BM_ViewRepaintAfterScroll)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_ViewRepaintAfterScreenStep(benchmark::State &state) {
    put("Zoom", i4(125));
    put("HorzScrollPos", i4(0));
    orvoctl_pump();
    // The view shows no scroll bars: the display is the whole frame.
    const int32_t step = kScrollStep * get("ViewportWidth") / kFrameWidth;
    repaintAfter(state, "HorzScrollPos", 4 * step, 5 * step);
}
BENCHMARK(BM_ViewRepaintAfterScreenStep)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_ViewRepaintAfterZoom(benchmark::State &state) {
    put("HorzScrollPos", i4(0));
    repaintAfter(state, "Zoom", 100, 125);
}
BENCHMARK(BM_ViewRepaintAfterZoom)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_ViewFirstPaint(benchmark::State &state, const std::string &path) {
    orvoctl_variant name{};
    name.type = ORVOCTL_VT_BSTR;
    name.value.text = path.c_str();
    for (auto _ : state) {
        state.PauseTiming();
        orvoctl_control view = 0;
        if (orvoctl_control_create(gHost, "ORVOVIEW.ImgViewCtrl.1", 0, 0, 0, 0, 0, &view) != ORVOCTL_OK) {
            state.SkipWithError("no image view control");
            break;
        }
        orvoctl_pump();
        state.ResumeTiming();
        orvoctl_exception error{};
        const bool loaded = orvoctl_put(view, "FileName", &name, &error) == ORVOCTL_OK && orvoctl_pump() == ORVOCTL_OK;
        state.PauseTiming();
        orvoctl_control_destroy(view);
        orvoctl_pump();
        state.ResumeTiming();
        if (!loaded) {
            state.SkipWithError("the view did not load the picture");
            break;
        }
    }
}

using orvo::bench::BM_FrameMemcpyFloor;
BENCHMARK_CAPTURE(BM_FrameMemcpyFloor, frame, size_t(kFrameWidth) * kFrameHeight * 4)
    ->Name("BM_FrameMemcpyFloor")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);


}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    const std::string photo = findWorkload("photo_q75_420.jpg");
    if (photo.empty()) {
        std::fprintf(stderr, "view_bench: photo_q75_420.jpg not found (set BENCH_WORK, or run bench/view.sh once)\n");
        return 1;
    }
    if (!openView(photo)) return 1;
    const char *bigPath = std::getenv("BENCH_BIG_JPEG");
    const std::string big = bigPath != nullptr && exists(bigPath) ? std::string(bigPath) : findWorkload("big_q75_420.jpg");
    if (big.empty())
        std::fprintf(stderr, "view_bench: big_q75_420.jpg not found: no first paint (run bench/first-paint.sh once)\n");
    else
        benchmark::RegisterBenchmark("BM_ViewFirstPaint100MP", BM_ViewFirstPaint, big)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3)
            ->Repetitions(5);
    orvo::bench::RepetitionTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    benchmark::Shutdown();
    orvoctl_shutdown();
    const double scroll = times.median("BM_ViewRepaintAfterScroll"), zoom = times.median("BM_ViewRepaintAfterZoom"),
                 screen = times.median("BM_ViewRepaintAfterScreenStep"), copy = times.median("BM_FrameMemcpyFloor");
    if (copy > 0) {
        if (scroll > 0)
            std::printf("repaint after a scroll step, 4000x3000 photo in 1024x768: %.3f ms; memcpy floor %.3f ms; "
                        "ratio %.2f (aim <= 3)\n",
                        scroll * 1e3, copy * 1e3, scroll / copy);
        if (screen > 0)
            std::printf("repaint after a scroll step of 32 screen pixels, 4000x3000 photo in 1024x768: %.3f ms; memcpy "
                        "floor %.3f ms; ratio %.2f (aim <= 3)\n",
                        screen * 1e3, copy * 1e3, screen / copy);
        if (zoom > 0)
            std::printf("repaint after a zoom step, 4000x3000 photo in 1024x768: %.3f ms; memcpy floor %.3f ms; "
                        "ratio %.2f (aim <= 3)\n",
                        zoom * 1e3, copy * 1e3, zoom / copy);
    }
    if (const double first = times.median("BM_ViewFirstPaint100MP"); first > 0)
        std::printf("first paint of a 100 MP JPEG (11547x8660 4:2:0 q75) in 1024x768: %.1f ms (aim <= 150)\n",
                    first * 1e3);
    return 0;
}
