// The access library module called directly through the loader, for what
// ORVODISC's single decodes do not reach: the overview functions, the
// palettes, the transform and the progress function.
#include <gtest/gtest.h>

#include <cstring>

#include "disc_fixtures.h"
#include "platform/loader.h"
#include "platform/pcd/pcdlib.h"

namespace orvo::disc::test {
namespace {

using namespace orvo::pcd;

// Loads the library for each test and frees it in TearDown. function<T> casts the looked-up
// address to the declared prototype's type, so every call goes through the loaded module.
// findFunction gives null for a missing name.
class PcdModule : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = platform::loadModule("PCDLIB32.DLL");
        ASSERT_NE(module_, nullptr);
    }
    void TearDown() override { platform::freeModule(module_); }

    template <class Function>
    Function *function(const char *name) {
        return reinterpret_cast<Function *>(platform::findFunction(module_, name));
    }
    // Header fields of a DIB: width, height, bit count, colours used, and
    // the colour table's first entries as 0xRRGGBB.
    struct Header {
        int32_t width, height, bitCount, colours;
        uint32_t firstColours[2];
    };
    // The colour table starts right after the 40-byte header, and each entry is stored blue,
    // green, red. For example, bytes 0x00, 0x00, 0x20 give 0x200000. Entries beyond biClrUsed stay
    // 0 from Header h{}. The DIB is freed here, so each loaded handle is passed in once.
    static Header header(HGLOBAL dib) {
        const auto *bytes = static_cast<const uint8_t *>(GlobalLock(dib));
        Header h{};
        uint16_t bits;
        std::memcpy(&h.width, bytes + 4, 4);
        std::memcpy(&h.height, bytes + 8, 4);
        std::memcpy(&bits, bytes + 14, 2);
        std::memcpy(&h.colours, bytes + 32, 4);
        h.bitCount = bits;
        for (int i = 0; i < 2 && i < h.colours; ++i)
            h.firstColours[i] = (bytes[40 + 4 * i + 2] << 16) | (bytes[40 + 4 * i + 1] << 8) | bytes[40 + 4 * i];
        GlobalUnlock(dib);
        GlobalFree(dib);
        return h;
    }

    platform::Module *module_ = nullptr;
    TempFolder folder_;
};

// Selection is 1-based: 3 of 3 is accepted and 4 gives no image. Resolution 0 gives 96x64, 1 gives
// 192x128, and 2 is refused. Changing the format to grey makes the next load 8-bit. PCDOgetFriend
// names the pack behind thumbnail 2.
TEST_F(PcdModule, OverviewGivesEveryThumbnailAtBothSizes) {
    std::vector<YccPlanes> thumbnails{makePlanes(kBase16, 1), makePlanes(kBase16, 2), makePlanes(kBase16, 3)};
    const std::string path = folder_.path() + "/OVERVIEW.PCD";
    writeFile(path, writeOverview(thumbnails));
    PCDoviewHdl overview = nullptr;
    ASSERT_EQ(function<decltype(PCDOopen)>("PCDOopen")(path.c_str(), &overview), PCD_OK);
    int32_t count = 0, width = 0, height = 0;
    EXPECT_EQ(function<decltype(PCDOgetCount)>("PCDOgetCount")(overview, &count), PCD_OK);
    EXPECT_EQ(count, 3);
    auto select = function<decltype(PCDOsetSelect)>("PCDOsetSelect");
    auto resolution = function<decltype(PCDOsetResolution)>("PCDOsetResolution");
    auto load = function<decltype(PCDOloadImage)>("PCDOloadImage");
    HGLOBAL dib = nullptr;
    EXPECT_EQ(select(overview, 3), PCD_OK);
    EXPECT_EQ(resolution(overview, 0), PCD_OK);
    ASSERT_EQ(load(overview, &dib), PCD_OK);
    Header h = header(dib);
    EXPECT_EQ(h.width, 96);
    EXPECT_EQ(h.height, 64);
    EXPECT_EQ(resolution(overview, 1), PCD_OK);
    EXPECT_EQ(function<decltype(PCDOgetSize)>("PCDOgetSize")(overview, &width, &height), PCD_OK);
    EXPECT_EQ(width, 192);
    EXPECT_EQ(function<decltype(PCDOsetFormat)>("PCDOsetFormat")(overview, PCD_FORMAT_GREY), PCD_OK);
    ASSERT_EQ(load(overview, &dib), PCD_OK);
    h = header(dib);
    EXPECT_EQ(h.width, 192);
    EXPECT_EQ(h.bitCount, 8);
    EXPECT_EQ(resolution(overview, 2), PCD_ERR_RESOLUTION);
    EXPECT_EQ(select(overview, 4), PCD_ERR_NO_IMAGE);
    char name[16];
    EXPECT_EQ(function<decltype(PCDOgetFriend)>("PCDOgetFriend")(overview, 2, name, sizeof name), PCD_OK);
    EXPECT_STREQ(name, "img0002.pcd");
    EXPECT_EQ(function<decltype(PCDOclose)>("PCDOclose")(overview), PCD_OK);
}

// One palette is 256 colours in 3-3-2, and the other is built from a table of 16 YCC triples whose
// entries come out through yccToRgb. A 3-3-3 request for 256 colours is refused and leaves its
// handle null.
TEST_F(PcdModule, PalettesGiveFourAndEightBitDibs) {
    const std::string path = folder_.path() + "/img0001.pcd";
    writeFile(path, writeImagePack(makePlanes(kBase, 1), kBase, 0));
    auto create = function<decltype(PCDcreatePalette)>("PCDcreatePalette");
    static const uint8_t kTable[16 * 3] = {0, 156, 137, 27, 139, 184, 55, 122, 95, 83, 105, 145, 10, 207, 129, 39,
                                           190, 178, 66, 173, 88, 141, 156, 137, 91, 156, 137, 56, 121, 235, 110, 88,
                                           55, 166, 54, 153, 22, 255, 121, 78, 223, 219, 132, 190, 38, 188, 156, 137};
    PCDpaletteHdl palette256 = nullptr, palette16 = nullptr, refused = nullptr;
    ASSERT_EQ(create(nullptr, 0, 0, 256, 0, 3, 3, 2, 1, 1, 1, &palette256), PCD_OK);
    ASSERT_EQ(create(kTable, 1, 3, 16, 0, 4, 4, 3, 0, 0, 1, &palette16), PCD_OK);
    EXPECT_EQ(create(nullptr, 0, 0, 256, 0, 3, 3, 3, 1, 1, 1, &refused), PCD_ERR_FORMAT);
    EXPECT_EQ(refused, nullptr);

    PCDphotoHdl image = nullptr;
    ASSERT_EQ(function<decltype(PCDopen)>("PCDopen")(path.c_str(), &image), PCD_OK);
    auto setPalette = function<decltype(PCDsetPalette)>("PCDsetPalette");
    auto load = function<decltype(PCDloadImage)>("PCDloadImage");
    ASSERT_EQ(function<decltype(PCDsetFormat)>("PCDsetFormat")(image, PCD_FORMAT_PALETTE), PCD_OK);
    ASSERT_EQ(function<decltype(PCDsetResolution)>("PCDsetResolution")(image, 1), PCD_OK);
    HGLOBAL dib = nullptr;
    // The same open image is loaded twice, switching palettes in between. The 16-colour palette
    // gives a 4-bit DIB with 16 table entries, and the 3-3-2 palette gives an 8-bit DIB with 256.
    ASSERT_EQ(setPalette(image, palette16), PCD_OK);
    ASSERT_EQ(load(image, nullptr, &dib), PCD_OK);
    Header h = header(dib);
    EXPECT_EQ(h.bitCount, 4);
    EXPECT_EQ(h.colours, 16);
    const Rgb second = yccToRgb().convert(27, 139, 184);
    EXPECT_EQ(h.firstColours[0], 0u);  // (0, 156, 137) is black
    EXPECT_EQ(h.firstColours[1], static_cast<uint32_t>((second.red << 16) | (second.green << 8) | second.blue));
    ASSERT_EQ(setPalette(image, palette256), PCD_OK);
    ASSERT_EQ(load(image, nullptr, &dib), PCD_OK);
    h = header(dib);
    EXPECT_EQ(h.bitCount, 8);
    EXPECT_EQ(h.colours, 256);
    EXPECT_EQ(h.firstColours[1], 0x200000u);  // 3-3-2: red (1 & 7) * 32
    EXPECT_EQ(function<decltype(PCDclose)>("PCDclose")(image), PCD_OK);
    EXPECT_EQ(function<decltype(PCDfreePalette)>("PCDfreePalette")(palette16), PCD_OK);
    EXPECT_EQ(function<decltype(PCDfreePalette)>("PCDfreePalette")(palette256), PCD_OK);
}

// The pack is stored with orientation 1, which PCDgetRotation reports. Loads are upright by
// default, 512 wide; after PCDsetTransform(0) they are as stored, 768 wide. A progress function
// returning 1 cancels the load, and passing null removes it.
TEST_F(PcdModule, TransformAndProgress) {
    const std::string path = folder_.path() + "/img0001.pcd";
    writeFile(path, writeImagePack(makePlanes(kBase, 1), kBase, 1));
    PCDphotoHdl image = nullptr;
    ASSERT_EQ(function<decltype(PCDopen)>("PCDopen")(path.c_str(), &image), PCD_OK);
    auto load = function<decltype(PCDloadImage)>("PCDloadImage");
    int32_t turns = 0;
    EXPECT_EQ(function<decltype(PCDgetRotation)>("PCDgetRotation")(image, &turns), PCD_OK);
    EXPECT_EQ(turns, 1);
    HGLOBAL dib = nullptr;
    ASSERT_EQ(load(image, nullptr, &dib), PCD_OK);
    EXPECT_EQ(header(dib).width, 512);  // shown upright
    ASSERT_EQ(function<decltype(PCDsetTransform)>("PCDsetTransform")(image, 0), PCD_OK);
    ASSERT_EQ(load(image, nullptr, &dib), PCD_OK);
    EXPECT_EQ(header(dib).width, 768);  // as stored
    const PCDprogressProc stop = [](int32_t, int32_t, void *) { return 1; };
    ASSERT_EQ(function<decltype(PCDsetProgress)>("PCDsetProgress")(image, stop, nullptr), PCD_OK);
    EXPECT_EQ(load(image, nullptr, &dib), PCD_ERR_CANCELLED);
    // The top of 600 lies past the Base level's 512 rows, so the load is refused as a resolution
    // error. Opening a missing file or a folder fails with an open error.
    const PCDrect outside{600, 0, 700, 100};  // starts below the level
    ASSERT_EQ(function<decltype(PCDsetProgress)>("PCDsetProgress")(image, nullptr, nullptr), PCD_OK);
    EXPECT_EQ(load(image, &outside, &dib), PCD_ERR_RESOLUTION);
    EXPECT_EQ(function<decltype(PCDclose)>("PCDclose")(image), PCD_OK);
    EXPECT_EQ(function<decltype(PCDopen)>("PCDopen")((folder_.path() + "/none.pcd").c_str(), &image), PCD_ERR_OPEN);
    EXPECT_EQ(function<decltype(PCDopen)>("PCDopen")(folder_.path().c_str(), &image), PCD_ERR_OPEN);
}

}  // namespace
}  // namespace orvo::disc::test
