// view_walk_bench: what `orvo view` does when it opens a folder and when
// Space shows the next picture, timed through the same pieces (the folder
// walk, the background decoder, the image view hosted through liborvoctl
// in an 800x600 headless window):
//  - the first picture of a folder of many files against a folder of one:
//    walk started, first picture set, view painted (the listing of the big
//    folder still running or not; its full time is shown beside);
//  - Space after a dwell: the next picture (a big JPEG) decoded ahead
//    during the dwell, then handed to the view and painted, against the
//    view decoding it itself (its reduced first paint).
//
//   view_walk_bench BIG_FOLDER ONE_FOLDER NEXT.jpg [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "orvo/orvoctl.h"
#include "tools/picture_walk.h"
#include "tools/prefetch.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvo::cli::PictureWalk;
using orvo::cli::PrefetchedBlock;
using orvo::cli::Prefetcher;

orvoctl_control gView = 0;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool showFile(const std::string &path) {
    orvoctl_variant name{};
    name.type = ORVOCTL_VT_BSTR;
    name.value.text = path.c_str();
    orvoctl_exception error{};
    if (orvoctl_put(gView, "FileName", &name, &error) != ORVOCTL_OK) {
        std::fprintf(stderr, "view_walk_bench: %s: %s\n", path.c_str(), error.description);
        return false;
    }
    return orvoctl_pump() == ORVOCTL_OK;
}

bool showBlock(const PrefetchedBlock &picture) {
    orvoctl_variant args[2] = {};
    args[0].type = ORVOCTL_VT_HANDLE;
    args[0].value.handle = reinterpret_cast<intptr_t>(picture.block());
    args[1].type = ORVOCTL_VT_I4;
    args[1].value.i4 = static_cast<int32_t>(picture.bytes());
    orvoctl_variant result{};
    orvoctl_exception error{};
    if (orvoctl_call(gView, "SetMemHandle", args, 2, &result, &error) != ORVOCTL_OK || result.value.b == 0) {
        std::fprintf(stderr, "view_walk_bench: SetMemHandle: %s\n", error.description);
        return false;
    }
    return orvoctl_pump() == ORVOCTL_OK;
}

// The first picture of `folder`: milliseconds, and whether the listing had
// ended by then.
bool firstPicture(const std::string &folder, double &ms, bool &listed, double &listing) {
    const Clock::time_point start = Clock::now();
    PictureWalk walk(folder);
    if (!walk.start() || !showFile(walk.current())) return false;
    ms = msSince(start);
    listed = walk.listingComplete();
    walk.waitListed();
    listing = msSince(start);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: view_walk_bench BIG_FOLDER ONE_FOLDER NEXT.jpg [ROUNDS]\n");
        return 2;
    }
    const std::string big = argv[1], one = argv[2], next = argv[3];
    const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 11;
    orvoctl_host host = 0;
    if (orvoctl_init(ORVOCTL_VERSION, 0) != ORVOCTL_OK ||
        orvoctl_host_create(800, 600, "view_walk_bench", 0, &host) != ORVOCTL_OK ||
        orvoctl_control_create(host, "ORVOVIEW.ImgViewCtrl.1", 0, 0, 0, 0, 0, &gView) != ORVOCTL_OK) {
        std::fprintf(stderr, "view_walk_bench: no image view control\n");
        return 1;
    }

    std::vector<double> bigFirst, oneFirst, bigListing;
    int listedFirst = 0;
    for (int round = 0; round <= rounds; ++round) {
        double ms = 0, listing = 0;
        bool listed = false;
        if (!firstPicture(big, ms, listed, listing)) return 1;
        if (round > 0) bigFirst.push_back(ms), bigListing.push_back(listing), listedFirst += listed ? 1 : 0;
        if (!firstPicture(one, ms, listed, listing)) return 1;
        if (round > 0) oneFirst.push_back(ms);
    }
    std::printf("== first picture shown (%d rounds)\n", rounds);
    std::printf("   folder of many   median %8.2f ms  (whole listing %.2f ms; listed before the picture in %d "
                "rounds)\n",
                median(bigFirst), median(bigListing), listedFirst);
    std::printf("   folder of one    median %8.2f ms\n", median(oneFirst));
    std::printf("   many/one         %.2f\n", median(bigFirst) / median(oneFirst));

    // As `orvo view` decodes ahead for its fitted 800x600 window.
    Prefetcher prefetcher(orvo::cli::pictureBlockDecoder(800, 600), Prefetcher::kDefaultBudget);
    PictureWalk restingWalk(one);
    if (!restingWalk.start()) return 1;
    const std::string resting = restingWalk.current();
    std::vector<double> ahead, direct, dwell;
    for (int round = 0; round <= rounds; ++round) {
        if (!showFile(resting)) return 1;
        // The dwell: the next picture decodes while this one is shown.
        const Clock::time_point dwellStart = Clock::now();
        prefetcher.want({next});
        prefetcher.settle();
        if (round > 0) dwell.push_back(msSince(dwellStart));
        const auto picture = std::dynamic_pointer_cast<const PrefetchedBlock>(prefetcher.ready(next));
        if (picture == nullptr) {
            std::fprintf(stderr, "view_walk_bench: %s was not decoded ahead\n", next.c_str());
            return 1;
        }
        Clock::time_point start = Clock::now();
        if (!showBlock(*picture)) return 1;
        if (round > 0) ahead.push_back(msSince(start));
        prefetcher.want({});
        if (!showFile(resting)) return 1;
        start = Clock::now();
        if (!showFile(next)) return 1;
        if (round > 0) direct.push_back(msSince(start));
    }
    std::printf("== Space to the next picture shown, %s (%d rounds)\n", next.c_str(), rounds);
    std::printf("   decoded ahead    median %8.2f ms  (the aim: one 16 ms frame; the dwell's decode %.1f ms)\n",
                median(ahead), median(dwell));
    std::printf("   decoded on Space median %8.2f ms  (the view's own reduced first paint)\n", median(direct));
    orvoctl_shutdown();
    return 0;
}
