// 16-bit decoding: the scale of the 16-bit conversion, highlights above
// reference white kept where 8-bit output clips, rectangles, turns and
// refusals; and the Base/16 path reading nothing past the sectors of
// Base/16 (the rest of the pack is made unreadable with mprotect).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "disc_fixtures.h"
#include "platform/pcd/pcd_deep.h"
#include "platform/pcd/pcd_file.h"
#include "platform/pcd/pcdlib.h"

namespace orvo::disc::test {
namespace {

using namespace orvo::pcd;

// Base planes whose luma rises along each row from 150 to 255 (codes from
// 188 up are above reference white), chroma neutral.
YccPlanes highlightPlanes() {
    YccPlanes planes;
    planes.width = levelWidth(kBase);
    planes.height = levelHeight(kBase);
    planes.luma.resize(static_cast<size_t>(planes.width) * planes.height);
    for (int y = 0; y < planes.height; ++y)
        for (int x = 0; x < planes.width; ++x)
            planes.luma[static_cast<size_t>(y) * planes.width + x] = static_cast<uint8_t>(150 + x * 106 / planes.width);
    planes.chroma1.assign(planes.luma.size() / 4, kChroma1Zero);
    planes.chroma2.assign(planes.luma.size() / 4, kChroma2Zero);
    return planes;
}

TEST(YccToRgb16, LumaScalesBy257AndReferenceWhiteFallsBetweenCodes187And188) {
    const YccToRgb &eight = yccToRgb();
    const YccToRgb16 &sixteen = yccToRgb16();
    for (int y = 0; y < 256; ++y) {
        const auto code = static_cast<uint8_t>(y);
        EXPECT_EQ(sixteen.grey(code), 257 * y) << y;
        const Rgb16 rgb = sixteen.convert(code, kChroma1Zero, kChroma2Zero);
        EXPECT_EQ(rgb.red, 257 * y);
        EXPECT_EQ(rgb.green, 257 * y);
        EXPECT_EQ(rgb.blue, 257 * y);
    }
    EXPECT_LT(eight.grey(187), 255);
    EXPECT_EQ(eight.grey(188), 255);
    EXPECT_LT(sixteen.grey(187), kReferenceWhite16);
    EXPECT_GT(sixteen.grey(188), kReferenceWhite16);
    EXPECT_EQ(sixteen.grey(255), 65535);
    // Colours keep the 8-bit conversion's proportions: what 8-bit gives
    // unclipped, 16-bit gives scaled by kReferenceWhite16 / 255.
    const Rgb colour = eight.convert(120, 100, 180);
    const Rgb16 deep = sixteen.convert(120, 100, 180);
    EXPECT_NEAR(deep.red, colour.red * kReferenceWhite16 / 255.0, 200);
    EXPECT_NEAR(deep.green, colour.green * kReferenceWhite16 / 255.0, 200);
    EXPECT_NEAR(deep.blue, colour.blue * kReferenceWhite16 / 255.0, 200);
}

TEST(YccToRgb, RowConversionGivesThePerPixelBytes) {
    // Every luma code against chroma from one end to the other, in rows of
    // lengths that end inside and at the end of a block.
    for (int length : {1, 63, 64, 65, 256}) {
        std::vector<uint8_t> luma(length), c1(length), c2(length), bgr(3 * static_cast<size_t>(length));
        for (int chroma = 0; chroma < 256; chroma += 15) {
            for (int i = 0; i < length; ++i) {
                luma[i] = static_cast<uint8_t>(i * 255 / std::max(1, length - 1));
                c1[i] = static_cast<uint8_t>(chroma);
                c2[i] = static_cast<uint8_t>(255 - (chroma + i) % 256);
            }
            convertRow(luma.data(), c1.data(), c2.data(), length, bgr.data());
            for (int i = 0; i < length; ++i) {
                const Rgb rgb = yccToRgb().convert(luma[i], c1[i], c2[i]);
                ASSERT_EQ(bgr[3 * i], rgb.blue) << length << " " << i;
                ASSERT_EQ(bgr[3 * i + 1], rgb.green) << length << " " << i;
                ASSERT_EQ(bgr[3 * i + 2], rgb.red) << length << " " << i;
            }
        }
    }
}

class PcdDeep : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = folder_.path() + "/img0001.pcd";
        writeFile(path_, writeImagePack(highlightPlanes(), kBase, 0));
        turned_ = folder_.path() + "/img0002.pcd";
        writeFile(turned_, writeImagePack(highlightPlanes(), kBase, 1));
    }
    TempFolder folder_;
    std::string path_, turned_;
};

TEST_F(PcdDeep, HighlightsAboveWhiteKeepDistinctValuesWhere8BitClips) {
    DeepPicture picture;
    ASSERT_EQ(decodeDeep(path_.c_str(), kBase, nullptr, PCD_FORMAT_RGB, &picture), PCD_OK);
    ASSERT_EQ(picture.width, 768);
    ASSERT_EQ(picture.height, 512);
    ASSERT_EQ(picture.channels, 3);
    std::set<uint16_t> above;
    std::set<uint8_t> clipped;
    const uint16_t *row = picture.samples.data() + static_cast<size_t>(100) * 768 * 3;
    for (int x = 0; x < 768; ++x) {
        const int code = 150 + x * 106 / 768;
        EXPECT_EQ(row[3 * x], 257 * code) << x;
        if (code < 188) continue;
        above.insert(row[3 * x]);
        clipped.insert(yccToRgb().convert(static_cast<uint8_t>(code), kChroma1Zero, kChroma2Zero).red);
    }
    EXPECT_EQ(above.size(), 68u);  // codes 188 .. 255, every step kept
    EXPECT_GT(*above.begin(), kReferenceWhite16);
    EXPECT_EQ(*above.rbegin(), 65535);
    EXPECT_EQ(clipped, std::set<uint8_t>{255});
}

struct DeepCase {
    const char *name;
    int level;
    PCDrect rect;  // all zero: no rectangle
    int format;
    bool turned;
    int status;
    int width, height, channels;
};

class PcdDeepCases : public PcdDeep, public ::testing::WithParamInterface<DeepCase> {};

TEST_P(PcdDeepCases, GivesTheSizeOrStatusOfTheAccessLibrary) {
    const DeepCase &c = GetParam();
    const bool whole = c.rect.top == 0 && c.rect.left == 0 && c.rect.bottom == 0 && c.rect.right == 0;
    DeepPicture picture;
    const std::string &path = c.turned ? turned_ : path_;
    ASSERT_EQ(decodeDeep(path.c_str(), c.level, whole ? nullptr : &c.rect, c.format, &picture), c.status);
    if (c.status != PCD_OK) return;
    EXPECT_EQ(picture.width, c.width);
    EXPECT_EQ(picture.height, c.height);
    EXPECT_EQ(picture.channels, c.channels);
    EXPECT_EQ(picture.samples.size(), static_cast<size_t>(c.width) * c.height * c.channels);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PcdDeepCases,
    ::testing::Values(DeepCase{"base_grey", kBase, {}, PCD_FORMAT_GREY, false, PCD_OK, 768, 512, 1},
                      DeepCase{"base16_rgb", kBase16, {}, PCD_FORMAT_RGB, false, PCD_OK, 192, 128, 3},
                      DeepCase{"area", kBase, {20, 10, 70, 110}, PCD_FORMAT_RGB, false, PCD_OK, 100, 50, 3},
                      DeepCase{"area_cut_to_level", kBase, {500, 700, 900, 900}, PCD_FORMAT_GREY, false, PCD_OK,
                               68, 12, 1},
                      DeepCase{"upright", kBase, {}, PCD_FORMAT_RGB, true, PCD_OK, 512, 768, 3},
                      DeepCase{"empty_area", kBase, {30, 30, 30, 40}, PCD_FORMAT_RGB, false, PCD_ERR_RESOLUTION, 0, 0, 0},
                      DeepCase{"no_4base", k4Base, {}, PCD_FORMAT_RGB, false, PCD_ERR_RESOLUTION, 0, 0, 0},
                      DeepCase{"level_7", 7, {}, PCD_FORMAT_RGB, false, PCD_ERR_RESOLUTION, 0, 0, 0},
                      DeepCase{"palette", kBase, {}, PCD_FORMAT_PALETTE, false, PCD_ERR_FORMAT, 0, 0, 0}),
    [](const ::testing::TestParamInfo<DeepCase> &info) { return std::string(info.param.name); });

TEST_F(PcdDeep, UprightTurnPutsTheRowsRampDownTheColumns) {
    // Orientation 1: stored a quarter clockwise, shown a quarter back, so
    // the stored row's ramp (left to right) runs bottom to top.
    DeepPicture picture;
    ASSERT_EQ(decodeDeep(turned_.c_str(), kBase, nullptr, PCD_FORMAT_GREY, &picture), PCD_OK);
    EXPECT_EQ(picture.samples[static_cast<size_t>(767) * 512], 257 * 150);  // bottom left
    EXPECT_EQ(picture.samples[0], 65535);                                  // top left
}

TEST_F(PcdDeep, MissingPackCannotBeOpened) {
    DeepPicture picture;
    const std::string missing = folder_.path() + "/img0009.pcd";
    EXPECT_EQ(decodeDeep(missing.c_str(), kBase, nullptr, PCD_FORMAT_RGB, &picture), PCD_ERR_OPEN);
}

TEST(PcdBase16Path, ReadsNoSectorPastBase16) {
    // A full pack (every level to 16Base) whose pages after Base/16 cannot
    // be read: opening it and decoding Base/16 must not touch them.
    const YccPlanes top = makePlanes(k4Base, 3);
    const std::vector<uint8_t> bytes = writeImagePack(top, k4Base, 0);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t base16End = (kStoredLevelSector[kBase16] + kThumbnailSectors) * kSectorSize;
    const size_t readable = (base16End + page - 1) / page * page;
    const size_t mapped = (bytes.size() + page - 1) / page * page;
    ASSERT_LT(readable, bytes.size());
    void *region = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    auto *copy = static_cast<uint8_t *>(region);
    std::memcpy(copy, bytes.data(), bytes.size());
    ASSERT_EQ(mprotect(copy + readable, mapped - readable, PROT_NONE), 0);

    ImagePack pack;
    ASSERT_EQ(pack.open({copy, bytes.size()}), PCD_OK);
    EXPECT_TRUE(pack.has(kBase16));
    EXPECT_TRUE(pack.has(kBase));  // known from the size alone
    YccPlanes thumbnail;
    EXPECT_EQ(pack.decode(kBase16, &thumbnail), PCD_OK);
    EXPECT_EQ(thumbnail.width, 192);

    // Asking about 4Base reads its stream: readable again, it is found.
    ASSERT_EQ(mprotect(copy + readable, mapped - readable, PROT_READ), 0);
    EXPECT_TRUE(pack.has(k4Base));
    EXPECT_EQ(pack.levels(), 0x1Fu);
    munmap(region, mapped);
}

}  // namespace
}  // namespace orvo::disc::test
