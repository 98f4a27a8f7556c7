// The background decoder: the budget, eviction farthest first, the picture
// shown next being the one decoded ahead, failures.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <tuple>

#include "orvo/orvocore.h"
#include "picture_walk.h"
#include "prefetch.h"
#include "walk_fixtures.h"

namespace orvo::cli::test {
namespace {

// A decoded picture that holds only the byte count it was made with, which is what the prefetcher
// weighs against its budget.
class FakePicture final : public Prefetched {
public:
    explicit FakePicture(size_t bytes) : bytes_(bytes) {}
    size_t bytes() const override { return bytes_; }

private:
    size_t bytes_;
};

// Pictures named "<size>" or "bad"; decodes are counted.
struct FakeDecoder {
    // Atomic because the decode callback may run on the prefetcher's own thread while the test
    // reads the count.
    std::atomic<int> decodes{0};
    // The number before any '#' is the picture's size in bytes, so "100#a" and "100#b" are
    // distinct paths of equal size. "bad" decodes to null, and with estimates on it is guessed at
    // 0 bytes. With estimates off, the estimate callback is left unset.
    PrefetchDecoder decoder(bool estimates) {
        PrefetchDecoder d;
        d.decode = [this](const std::string &path) -> std::shared_ptr<const Prefetched> {
            ++decodes;
            if (path == "bad") return nullptr;
            return std::make_shared<FakePicture>(std::stoul(path.substr(0, path.find('#'))));
        };
        if (estimates)
            d.estimate = [](const std::string &path) -> size_t {
                return path == "bad" ? 0 : std::stoul(path.substr(0, path.find('#')));
            };
        return d;
    }
};

// Runs each budget test twice, once with the estimate callback set and once without it, named by
// the instantiation below.
class Budget : public testing::TestWithParam<bool> {};

// The budget is 250 and four pictures of 100, 100, 100 and 10 bytes are wanted, nearest first. a
// and b take 200. c would bring the total to 300, so it is left out. d would fit at 210, but it
// lies beyond c and is not taken either.
TEST_P(Budget, HoldsTheNearestThatFitAndNothingBeyond) {
    FakeDecoder fake;
    Prefetcher prefetcher(fake.decoder(GetParam()), 250);
    prefetcher.want({"100#a", "100#b", "100#c", "10#d"});
    prefetcher.settle();
    EXPECT_LE(prefetcher.heldBytes(), prefetcher.budget());
    EXPECT_NE(prefetcher.ready("100#a"), nullptr);
    EXPECT_NE(prefetcher.ready("100#b"), nullptr);
    EXPECT_EQ(prefetcher.ready("100#c"), nullptr);
    // Nothing farther than what did not fit, though it would have.
    EXPECT_EQ(prefetcher.ready("10#d"), nullptr);
    EXPECT_EQ(prefetcher.wait("10#d"), nullptr);
}

// a and b first fill 200 bytes. Then x is wanted ahead of them. x plus a make 200, so b, now
// farthest, is evicted rather than x being refused, and the total stays at 200.
TEST_P(Budget, ANearerPictureEvictsTheFarthest) {
    FakeDecoder fake;
    Prefetcher prefetcher(fake.decoder(GetParam()), 250);
    prefetcher.want({"100#a", "100#b"});
    prefetcher.settle();
    prefetcher.want({"100#x", "100#a", "100#b"});
    prefetcher.settle();
    EXPECT_NE(prefetcher.ready("100#x"), nullptr);
    EXPECT_NE(prefetcher.ready("100#a"), nullptr);
    EXPECT_EQ(prefetcher.ready("100#b"), nullptr);
    EXPECT_EQ(prefetcher.heldBytes(), 200u);
}

// At 300 bytes the picture exceeds the 250 budget on its own, so it is not kept even with nothing
// else held, and wait yields null.
TEST_P(Budget, APictureLargerThanTheBudgetIsNotHeld) {
    FakeDecoder fake;
    Prefetcher prefetcher(fake.decoder(GetParam()), 250);
    prefetcher.want({"300#huge"});
    EXPECT_EQ(prefetcher.wait("300#huge"), nullptr);
    EXPECT_EQ(prefetcher.heldBytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Estimates, Budget, testing::Bool(),
                         [](const auto &info) { return info.param ? "Estimated" : "Measured"; });

// Shrinking the wanted list drops a at once, with no settle in between, and leaves only b's 50
// bytes counted.
TEST(Prefetcher, PicturesNoLongerWantedAreDropped) {
    FakeDecoder fake;
    Prefetcher prefetcher(fake.decoder(false), 1000);
    prefetcher.want({"100#a", "50#b"});
    prefetcher.settle();
    const std::shared_ptr<const Prefetched> kept = prefetcher.ready("100#a");
    prefetcher.want({"50#b"});
    EXPECT_EQ(prefetcher.ready("100#a"), nullptr);
    EXPECT_EQ(prefetcher.heldBytes(), 50u);
    // The caller's share outlives the eviction.
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->bytes(), 100u);
}

// "bad" is decoded once and its failure is kept. Wanting it again, at another place in the list,
// does not decode it again, so the count is one for "bad" plus one for "10#a". A path that was
// never wanted gives null from wait.
TEST(Prefetcher, AFailedDecodeIsRememberedNotRetried) {
    FakeDecoder fake;
    Prefetcher prefetcher(fake.decoder(false), 1000);
    prefetcher.want({"bad", "10#a"});
    EXPECT_EQ(prefetcher.wait("bad"), nullptr);
    prefetcher.settle();
    prefetcher.want({"10#a", "bad"});
    prefetcher.settle();
    EXPECT_EQ(fake.decodes.load(), 2);
    EXPECT_NE(prefetcher.ready("10#a"), nullptr);
    EXPECT_EQ(prefetcher.wait("unwanted"), nullptr);
}

// The walk starts at 2.ppm, so the wanted list is 2, then 3 ahead, then 1 behind. After next() the
// current picture is 3.ppm, and ready returns the very same shared object that was decoded before
// the move.
TEST(Prefetcher, ThePictureDecodedAheadIsTheOneShownNext) {
    ScratchFolder folder;
    folder.picture("1.ppm", 3, 2, 0x10);
    folder.picture("2.ppm", 5, 4, 0x20);
    folder.picture("3.ppm", 7, 6, 0x30);
    PictureWalk walk(folder.file("2.ppm"));
    ASSERT_TRUE(walk.start());
    walk.waitListed();
    Prefetcher prefetcher(pictureBlockDecoder(), Prefetcher::kDefaultBudget, 2);
    const auto wanted = [&] {
        std::vector<std::string> paths{walk.current()};
        for (const std::string &path : walk.following(1)) paths.push_back(path);
        for (const std::string &path : walk.preceding(1)) paths.push_back(path);
        return paths;
    };
    prefetcher.want(wanted());
    prefetcher.settle();
    // Only the block decoder's pictures are PrefetchedBlock, so a picture of any other kind would
    // also fail the assertion as null.
    const auto ahead = std::dynamic_pointer_cast<const PrefetchedBlock>(prefetcher.ready(folder.file("3.ppm")));
    ASSERT_NE(ahead, nullptr);
    ASSERT_TRUE(walk.next());
    prefetcher.want(wanted());
    EXPECT_EQ(prefetcher.ready(walk.current()), ahead);
    // A BMP file of the 7 x 6 picture.
    const auto *bytes = static_cast<const uint8_t *>(GlobalLock(ahead->block()));
    ASSERT_NE(bytes, nullptr);
    int32_t width = 0, height = 0;
    // In a BMP file the 14-byte file header is followed by the info header, whose width and height
    // sit at file offsets 18 and 22.
    std::memcpy(&width, bytes + 18, 4);
    std::memcpy(&height, bytes + 22, 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(bytes), 2), "BM");
    EXPECT_EQ(width, 7);
    EXPECT_EQ(height, 6);
    GlobalUnlock(ahead->block());
    // The size charged to the budget is the whole memory block, headers included.
    EXPECT_EQ(ahead->bytes(), GlobalSize(ahead->block()));
}

// A file with a picture's extension but text inside, and a path that does not exist, both end as
// null from wait.
TEST(Prefetcher, AFileThatIsNoPictureGivesNothing) {
    ScratchFolder folder;
    {
        std::ofstream out(folder.file("fake.jpg"), std::ios::binary);
        out << "not a picture at all";
    }
    Prefetcher prefetcher(pictureBlockDecoder(), Prefetcher::kDefaultBudget);
    prefetcher.want({folder.file("fake.jpg"), folder.file("missing.png")});
    EXPECT_EQ(prefetcher.wait(folder.file("fake.jpg")), nullptr);
    EXPECT_EQ(prefetcher.wait(folder.file("missing.png")), nullptr);
}

}  // namespace
}  // namespace orvo::cli::test

namespace orvo::cli::test {
namespace {

struct CoverCase {
    const char *name;
    int32_t width, height, fitWidth, fitHeight, reduction;
};

class CoveringReduction : public testing::TestWithParam<CoverCase> {};

// Each case's reduction is the one coveringReduction is expected to give for the picture once it
// is fitted into the frame.
TEST_P(CoveringReduction, IsTheLargestThatStillCoversTheFittedSize) {
    const CoverCase &c = GetParam();
    EXPECT_EQ(coveringReduction(c.width, c.height, c.fitWidth, c.fitHeight), c.reduction);
}

// Worked examples: 6000 x 4000 fitted into 800 x 600 is 800 x 533. A quarter, 1500 x 1000, still
// covers it, but an eighth, 750 x 500, does not. 1000 x 8000 fits as 75 x 600, which an eighth,
// 125 x 1000, covers. A zero frame means no fitting, hence 1.
INSTANTIATE_TEST_SUITE_P(Sizes, CoveringReduction,
                         testing::Values(CoverCase{"Photo24MpIn800x600", 6000, 4000, 800, 600, 4},
                                         CoverCase{"SmallerThanTheFrame", 640, 480, 800, 600, 1},
                                         CoverCase{"JustOverTwice", 1601, 1201, 800, 600, 2},
                                         CoverCase{"Tall", 1000, 8000, 800, 600, 8},
                                         CoverCase{"NotFitted", 6000, 4000, 0, 0, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

// The 64 x 48 JPEG fitted into a 10 x 10 frame is 10 x 7.5, which a quarter, 16 x 12, covers, so
// the block stores 16 pixels a row. With no frame it is stored whole at 64. Either way width() and
// height() report the picture's own 64 x 48.
TEST(Prefetcher, AJpegLargerThanTheFrameIsHeldReduced) {
    ScratchFolder folder;
    folder.picture("big.ppm", 64, 48, 0x60);
    int32_t status = 0;
    ASSERT_EQ(CmiFileFormatConvert(folder.file("big.ppm").c_str(), folder.file("big.jpg").c_str(), CMI_FORMAT_PPM,
                                   CMI_FORMAT_JPEG, nullptr, 0, &status),
              0);
    // Each tuple holds the frame side, the expected reduction and the width stored in the block.
    for (const auto &[fit, reduction, width] : {std::tuple{10, 4, 16}, std::tuple{0, 1, 64}}) {
        Prefetcher prefetcher(pictureBlockDecoder(fit, fit), Prefetcher::kDefaultBudget);
        prefetcher.want({folder.file("big.jpg")});
        const auto held = std::dynamic_pointer_cast<const PrefetchedBlock>(prefetcher.wait(folder.file("big.jpg")));
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(held->reduction(), reduction);
        EXPECT_EQ(held->width(), 64);
        EXPECT_EQ(held->height(), 48);
        const auto *bytes = static_cast<const uint8_t *>(GlobalLock(held->block()));
        int32_t stored = 0;
        // Offset 18 of the BMP file is the stored width, as in the test above.
        std::memcpy(&stored, bytes + 18, 4);
        GlobalUnlock(held->block());
        EXPECT_EQ(stored, width);
    }
}

}  // namespace
}  // namespace orvo::cli::test
