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

orvoctl_control gView = 0;


bool exists(const std::string &path) {
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
        return true;
    }
    return false;
}

std::string findPhoto() {
    std::vector<std::string> folders;
    if (const char *work = std::getenv("BENCH_WORK"); work != nullptr && *work != '\0') folders.emplace_back(work);
    folders.emplace_back(ORVO_SOURCE_DIR "/../shared/bench/work");
    folders.emplace_back(ORVO_SOURCE_DIR "/build/bench-work");
    for (const std::string &folder : folders)
        if (exists(folder + "/photo_q75_420.jpg")) return folder + "/photo_q75_420.jpg";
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
    orvoctl_host host = 0;
    if (orvoctl_init(ORVOCTL_VERSION, 0) != ORVOCTL_OK ||
        orvoctl_host_create(kFrameWidth, kFrameHeight, "view_bench", 0, &host) != ORVOCTL_OK ||
        orvoctl_control_create(host, "ORVOVIEW.ImgViewCtrl.1", 0, 0, 0, 0, 0, &gView) != ORVOCTL_OK) {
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

using orvo::bench::BM_FrameMemcpyFloor;
BENCHMARK_CAPTURE(BM_FrameMemcpyFloor, frame, size_t(kFrameWidth) * kFrameHeight * 4)
    ->Name("BM_FrameMemcpyFloor")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);


}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    const std::string photo = findPhoto();
    if (photo.empty()) {
        std::fprintf(stderr, "view_bench: photo_q75_420.jpg not found (set BENCH_WORK, or run bench/view.sh once)\n");
        return 1;
    }
    if (!openView(photo)) return 1;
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
    return 0;
}
