// Photo CD reading through the access library module, as ORVODISC reaches
// it (the loader resolves "PCDLIB32.DLL" to the libpcdlib32.so built beside
// this program):
//
//   BM_Base16FromPack       a Base/16 thumbnail (192 x 128, RGB) read from
//                           sector 4 of a full pack (every level to 16Base):
//                           open, set the level, load, close
//   BM_Base16ThroughOrvoDisc  the same thumbnail through ORVODISC's
//                           AcquireImageEx (resolution 2)
//   BM_OverviewBytes        the bytes of a 100-image overview file, read()
//   BM_OverviewThumbnails   those 100 thumbnails (96 x 64, RGB) decoded by
//                           the module alone, as the window asks for them
//   BM_SelectionThumbnails  the selection window filled with those 100
//                           thumbnails (made, loaded, left by its exit
//                           command and destroyed)
//
// bench/pcd.sh prints the thumbnails' time over the overview's bytes.  The
// disc is written once, from code, into a temporary folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "libs/disc/pcd_acq_wnd.h"
#include "libs/disc/pcd_ctrl.h"
#include "libs/disc/pcd_library.h"
#include "platform/pcd/pcd_format.h"
#include "platform/pcd/pcd_writer.h"
#include "platform/safe_file.h"

namespace {

using namespace orvo;

constexpr int kImages = 100;

std::vector<uint8_t> picture(int width, int height, int seed) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t *pixel = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            pixel[0] = static_cast<uint8_t>(x * 255 / width + seed * 40);
            pixel[1] = static_cast<uint8_t>(y * 255 / height);
            pixel[2] = static_cast<uint8_t>(128 + ((x / 3 + y / 5 + seed) % 7) * 12);
        }
    return rgb;
}

void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    if (!platform::replaceWholeFile(path.c_str(), {std::span<const uint8_t>(bytes)})) {
        std::fprintf(stderr, "pcd_bench: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// The disc: img0001.pcd a full pack, the others Base-only copies of one
// small pack (only the overview's thumbnails are read from them).
struct Disc {
    std::string root;
    Disc() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvo-pcd-bench-XXXXXX").string();
        root = mkdtemp(pattern.data());
        const std::string images = root + "/PHOTO_CD/IMAGES";
        mkdir((root + "/PHOTO_CD").c_str(), 0755);
        mkdir(images.c_str(), 0755);
        const std::vector<uint8_t> rgb = picture(3072, 2048, 0);
        writeFile(images + "/img0001.pcd",
                  pcd::writeImagePack(pcd::planesFromRgb(rgb.data(), 3072, 2048, pcd::k16Base), pcd::k16Base, 0));
        std::vector<pcd::YccPlanes> thumbnails;
        for (int i = 0; i < kImages; ++i) {
            const std::vector<uint8_t> small = picture(192, 128, i);
            thumbnails.push_back(pcd::planesFromRgb(small.data(), 192, 128, pcd::kBase16));
        }
        writeFile(root + "/PHOTO_CD/OVERVIEW.PCD", pcd::writeOverview(thumbnails));
        writeFile(root + "/PHOTO_CD/INFO.PCD", pcd::writeInformation("ORVO00000100", kImages));
    }
    ~Disc() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

const Disc &disc() {
    static const Disc made;
    return made;
}

void BM_Base16FromPack(benchmark::State &state) {
    disc::PcdLibrary library;
    const std::string pack = disc().root + "/PHOTO_CD/IMAGES/img0001.pcd";
    for (auto _ : state) {
        HGLOBAL dib = nullptr;
        int32_t error = library.open(pack.c_str());
        if (error == 0) error = library.setFormat(PCD_FORMAT_RGB);
        if (error == 0) error = library.setResolution(pcd::kBase16);
        if (error == 0) error = library.loadImage(nullptr, &dib);
        library.close();
        if (error != 0) state.SkipWithError("the Base/16 thumbnail was not read");
        GlobalFree(dib);
    }
}

// The same through ORVODISC, which asks the pack for its levels first (and
// so walks the 4Base stream to learn whether 4Base and 16Base are there).
void BM_Base16ThroughOrvoDisc(benchmark::State &state) {
    disc::InitOrvoDisc();
    disc::CZPLIPcdCtrl ctrl;
    const std::string pack = disc().root + "/PHOTO_CD/IMAGES/img0001.pcd";
    for (auto _ : state) {
        HGLOBAL dib = ctrl.AcquireImageEx(pack, 2, 12, nullptr, nullptr);
        if (dib == nullptr) state.SkipWithError("the Base/16 thumbnail was not read");
        GlobalFree(dib);
    }
}

void BM_OverviewBytes(benchmark::State &state) {
    const std::string path = disc().root + "/PHOTO_CD/OVERVIEW.PCD";
    std::vector<uint8_t> bytes(std::filesystem::file_size(path));
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        size_t got = 0;
        for (ssize_t n; fd >= 0 && got < bytes.size() && (n = ::read(fd, bytes.data() + got, bytes.size() - got)) > 0;)
            got += static_cast<size_t>(n);
        if (fd >= 0) ::close(fd);
        if (got != bytes.size()) state.SkipWithError("the overview was not read");
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void BM_OverviewThumbnails(benchmark::State &state) {
    disc::PcdLibrary library;
    const std::string path = disc().root + "/PHOTO_CD/OVERVIEW.PCD";
    for (auto _ : state) {
        int32_t error = library.overviewOpen(path.c_str());
        for (int i = 1; i <= kImages && error == 0; ++i) {
            HGLOBAL dib = nullptr;
            error = library.overviewSetSelect(i);
            if (error == 0) error = library.overviewSetFormat(PCD_FORMAT_RGB);
            if (error == 0) error = library.overviewSetResolution(0);
            if (error == 0) error = library.overviewLoadImage(&dib);
            GlobalFree(dib);
        }
        library.overviewClose();
        if (error != 0) state.SkipWithError("a thumbnail was not read");
    }
}

void BM_SelectionThumbnails(benchmark::State &state) {
    disc::InitOrvoDisc();
    disc::CZPLIPcdCtrl ctrl;
    const std::string root = disc().root + "/";
    int shown = 0;
    // Once the window waits for the user, every thumbnail is in: leave.
    win::SetIdleHook([&] {
        disc::PcdAcquireWindow *window = disc::PcdAcquireWindow::current();
        if (window == nullptr) return;
        shown = window->list()->count();
        win::PostMessage(window->frame(), win::WM_COMMAND, disc::kCommandExit, 0);
    });
    for (auto _ : state) {
        shown = 0;
        ctrl.AcquireImage(root, nullptr, nullptr, 0, 0, 1, 12, nullptr);
        if (shown != kImages) state.SkipWithError("the window did not show every thumbnail");
    }
    win::SetIdleHook({});
}

BENCHMARK(BM_Base16FromPack)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Base16ThroughOrvoDisc)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OverviewBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OverviewThumbnails)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectionThumbnails)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
