// The folder walk: the first picture before the listing, the walk's order,
// neighbours as the listing arrives.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "picture_walk.h"
#include "walk_fixtures.h"

namespace orvo::cli::test {
namespace {

// A lister of the real folder that stops after `before` names until the
// test opens its gate.
class GatedLister {
public:
    // before_ is the number of names let through before the listing blocks: 0 blocks on the first
    // name, 1 on the second.
    explicit GatedLister(size_t before) : before_(before) {}
    FolderLister lister() {
        return [this](const std::string &directory, const std::function<bool(std::string_view)> &found) {
            size_t seen = 0;
            // The block happens inside the per-name callback. Names already passed to found are
            // therefore visible to the walk while the lister waits.
            return listFolder(directory, [&](std::string_view name) {
                if (seen++ == before_) waitOpen();
                return found(name);
            });
        };
    }
    void waitOpen() {
        std::unique_lock lock(mutex_);
        // The predicate covers both a wake-up without open() and an open() that came before the
        // wait.
        opened_.wait(lock, [this] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        // notify_all releases every waiting lister, and open_ stays true so that later names pass
        // straight through.
        opened_.notify_all();
    }

private:
    const size_t before_;
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// The names run from p0.ppm to p19999.ppm with no zero padding, so only natural order puts p9
// before p10.
std::string nameOf(int index) {
    char name[32];
    std::snprintf(name, sizeof name, "p%d.ppm", index);
    return name;
}

// The 20000 pictures are written once for the whole suite and shared by its tests, which only read
// the folder. TearDownTestSuite removes it.
class LargeFolder : public testing::Test {
protected:
    static constexpr int kFiles = 20000;
    static void SetUpTestSuite() {
        folder_ = new ScratchFolder;
        for (int i = 0; i < kFiles; ++i) folder_->picture(nameOf(i));
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static ScratchFolder *folder_;
};
ScratchFolder *LargeFolder::folder_ = nullptr;

TEST_F(LargeFolder, AFolderShowsAPictureBeforeItIsListed) {
    // One name passes before the gate, so start has a picture to show while the listing is still
    // blocked.
    GatedLister gate(1);
    PictureWalk walk(folder_->path(), gate.lister());
    ASSERT_TRUE(walk.start());
    EXPECT_FALSE(walk.current().empty());
    EXPECT_FALSE(walk.listingComplete());
    gate.open();
    walk.waitListed();
    EXPECT_EQ(walk.listedCount(), static_cast<size_t>(kFiles));
    // Left where it was, a folder given whole starts at its first picture.
    EXPECT_EQ(walk.current(), folder_->file("p0.ppm"));
}

TEST_F(LargeFolder, AFileIsShownBeforeAnythingIsListed) {
    // With the gate at 0 nothing is listed, yet the given file is shown and counted as the one
    // listed. next fails because no neighbour is known yet.
    GatedLister gate(0);
    PictureWalk walk(folder_->file("p500.ppm"), gate.lister());
    ASSERT_TRUE(walk.start());
    EXPECT_EQ(walk.current(), folder_->file("p500.ppm"));
    EXPECT_EQ(walk.listedCount(), 1u);
    EXPECT_FALSE(walk.next());
    gate.open();
    walk.waitListed();
    // Neighbours in natural order once listed: p499 before, p501 after.
    EXPECT_EQ(walk.following(2), (std::vector<std::string>{folder_->file("p501.ppm"), folder_->file("p502.ppm")}));
    EXPECT_EQ(walk.preceding(1), std::vector<std::string>{folder_->file("p499.ppm")});
    EXPECT_TRUE(walk.next());
    EXPECT_EQ(walk.current(), folder_->file("p501.ppm"));
    // Two steps back from p501 pass p500 and land on p499.
    EXPECT_TRUE(walk.previous());
    EXPECT_TRUE(walk.previous());
    EXPECT_EQ(walk.current(), folder_->file("p499.ppm"));
}

// A lister of fixed names (the folder's own entries ignored) that stops
// after the first two until the gate opens.
FolderLister scriptedLister(std::vector<std::string> names, GatedLister &gate) {
    // names is captured by value, so the lister owns its list after scriptedLister returns. The
    // gate is held by reference and must outlive the listing. The lister stops early when found
    // returns false and reports success either way.
    return [names, &gate](const std::string &, const std::function<bool(std::string_view)> &found) {
        for (size_t i = 0; i < names.size(); ++i) {
            if (i == 2) gate.waitOpen();
            if (!found(names[i])) break;
        }
        return true;
    };
}

// The listing order is c, b, notes, a, so start shows c.png. With nothing done, the walk moves to
// a.bmp, the natural first, once all are listed. A previous() while only b and c are known lands
// on b.jpg and stays there. hold keeps c.png. expected is indexed by the enum's values 0, 1 and 2.
TEST(PictureWalk, AFolderStartsAtItsFirstPictureUnlessMovedOrHeldMeanwhile) {
    ScratchFolder folder;
    const std::vector<std::string> names = {"c.png", "b.jpg", "notes.txt", "a.bmp"};
    enum Meanwhile { kNothing, kMove, kHold };
    for (const Meanwhile meanwhile : {kNothing, kMove, kHold}) {
        GatedLister gate(0);
        PictureWalk walk(folder.path(), scriptedLister(names, gate));
        ASSERT_TRUE(walk.start());
        EXPECT_EQ(walk.current(), folder.file("c.png"));
        // The two names before the gate, both listed.
        while (walk.listedCount() < 2) std::this_thread::yield();
        if (meanwhile == kMove) EXPECT_TRUE(walk.previous());
        if (meanwhile == kHold) walk.hold();
        gate.open();
        walk.waitListed();
        EXPECT_EQ(walk.listedCount(), 3u);  // the text file is no picture
        const char *expected[] = {"a.bmp", "b.jpg", "c.png"};
        EXPECT_EQ(walk.current(), folder.file(expected[meanwhile]));
    }
}

// With one picture neither direction moves, and both calls report this by returning false.
TEST(PictureWalk, EndsStayPut) {
    ScratchFolder folder;
    folder.picture("only.jpg");
    PictureWalk walk(folder.file("only.jpg"));
    ASSERT_TRUE(walk.start());
    walk.waitListed();
    EXPECT_FALSE(walk.next());
    EXPECT_FALSE(walk.previous());
    EXPECT_EQ(walk.current(), folder.file("only.jpg"));
}

TEST(PictureWalk, AFolderWithoutPicturesHasNothingToShow) {
    ScratchFolder folder;
    // The file holds PPM bytes, but its name is not a picture's. The folder therefore counts as
    // having no pictures, and start fails with nothing current.
    folder.picture("readme.txt");
    PictureWalk empty(folder.path());
    EXPECT_FALSE(empty.start());
    EXPECT_EQ(empty.current(), "");
}

TEST(PictureWalk, AMissingFileIsStillTheOneToOpen) {
    // Opening it is where its absence is reported.
    ScratchFolder folder;
    PictureWalk missing(folder.file("gone.jpg"));
    EXPECT_TRUE(missing.start());
    EXPECT_EQ(missing.current(), folder.file("gone.jpg"));
}

struct OrderCase {
    const char *name;
    const char *before;
    const char *after;
};

class NaturalOrder : public testing::TestWithParam<OrderCase> {};

// Checking both directions means a pair that compares equal, or in neither direction, fails.
TEST_P(NaturalOrder, PutsTheFirstBeforeTheSecond) {
    EXPECT_TRUE(naturalLess(GetParam().before, GetParam().after));
    EXPECT_FALSE(naturalLess(GetParam().after, GetParam().before));
}

// In LeadingZerosEqualThenBytes, 01 and 1 are equal as numbers, so the tie falls to the bytes,
// where '0' sorts before '1'. In BigNumbers both values exceed a 64-bit integer's range, so the
// order must hold for digit runs too long to parse into one.
INSTANTIATE_TEST_SUITE_P(Names, NaturalOrder,
                         testing::Values(OrderCase{"Letters", "a.jpg", "b.jpg"},
                                         OrderCase{"NumbersByValue", "img2.jpg", "img10.jpg"},
                                         OrderCase{"LeadingZerosEqualThenBytes", "img01.jpg", "img1.jpg"},
                                         OrderCase{"PrefixFirst", "img", "img1"},
                                         OrderCase{"BigNumbers", "99999999999999999999", "100000000000000000000"},
                                         OrderCase{"DigitsAfterText", "x9y2", "x9y10"}),
                         [](const auto &info) { return std::string(info.param.name); });

struct NameCase {
    const char *name;
    const char *file;
    bool picture;
};

class PictureNames : public testing::TestWithParam<NameCase> {};

// Names count as pictures by extension alone, with case ignored. A name that is only an extension
// ("jpg", ".png") does not count, and neither does an extension with trailing letters ("a.jpegs").
TEST_P(PictureNames, AreTheReadFormatsExtensions) {
    EXPECT_EQ(isPictureName(GetParam().file), GetParam().picture);
}

INSTANTIATE_TEST_SUITE_P(Extensions, PictureNames,
                         testing::Values(NameCase{"Jpeg", "a.jpg", true}, NameCase{"UpperCase", "A.JPEG", true},
                                         NameCase{"Tiff", "scan.tif", true}, NameCase{"Netpbm", "x.pgm", true},
                                         NameCase{"Text", "a.txt", false}, NameCase{"NoExtension", "jpg", false},
                                         NameCase{"DotFile", ".png", false}, NameCase{"Long", "a.jpegs", false}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvo::cli::test
