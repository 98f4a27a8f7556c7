// ORVODISC over the access library module, on discs written in temporary
// folders: disc discovery, the information file, capability lists, DIBs of
// every format and resolution, batches with their error rules,
// notification by function and by registered message, and the order of
// the library calls.
#include <gtest/gtest.h>

#include <cstring>

#include "controls/common/error_codes.h"
#include "disc_fixtures.h"
#include "libs/disc/pcd_ctrl.h"
#include "platform/loader.h"
#include "platform/pcd/pcdlib.h"
#include "platform/settings.h"

namespace orvo::disc::test {
namespace {

using namespace orvo::controls;
using pcd::kBase;
using pcd::k16Base;

// Opens the protected members for the tests of discovery and paths.
class TestCtrl : public CZPLIPcdCtrl {
public:
    using CZPLIPcdCtrl::CZPLIPcdCtrl;
    using CZPLIPcdCtrl::CheckPathName;
    using CZPLIPcdCtrl::GetFilePath;
};

// Built once and shared by every test: three Base-level packs from seeds 0 to 2, each pack's
// planes reduced twice with pcd::reduceLevel as the overview thumbnails, and one pack holding
// every level up to 16Base from seed 7.
struct Packs {
    std::vector<std::vector<uint8_t>> base;  // three Base packs
    std::vector<pcd::YccPlanes> thumbnails;
    std::vector<uint8_t> sixteenBase;
};
// The function-local static runs the lambda on the first call only, so the packs are encoded once
// per test process and every test reads the same bytes.
const Packs &packs() {
    static const Packs fixture = [] {
        Packs made;
        for (int seed = 0; seed < 3; ++seed) {
            const pcd::YccPlanes planes = makePlanes(kBase, seed);
            made.base.push_back(pcd::writeImagePack(planes, kBase, 0));
            made.thumbnails.push_back(pcd::reduceLevel(pcd::reduceLevel(planes)));
        }
        made.sixteenBase = pcd::writeImagePack(makePlanes(k16Base, 7), k16Base, 0);
        return made;
    }();
    return fixture;
}

// What the notifications delivered.
struct Delivery {
    // Copied from the record. In the tests below a delivered image has kind 1, and a failed image
    // has kind 2 with colour code -1.
    int16_t kind;
    int16_t colorCode;
    int32_t width = 0, height = 0, bitCount = 0, colours = 0;
};
// When cancelAfterFirst is set, collect calls CancelAcquire on that control from inside each
// notification, so a batch ends after its first delivery.
struct Collector {
    std::vector<Delivery> deliveries;
    CZPLIPcdCtrl *cancelAfterFirst = nullptr;
};
// A global because the notification is a plain function pointer that carries only a 32-bit user
// value. SetUp points it at the fixture's collector and TearDown clears it, so a notification
// outside a test would dereference null.
Collector *gCollector = nullptr;

// Reads the DIB's BITMAPINFOHEADER at fixed offsets: biWidth at 4, biHeight at 8, biBitCount at 14
// and biClrUsed at 32. A failure notification has no image, so only kind and colour code are set
// and the sizes stay 0.
Delivery describe(const AcquireNotifyRecord &record) {
    Delivery delivery{record.kind, record.colorCode};
    if (record.image != nullptr) {
        const auto *dib = static_cast<const uint8_t *>(GlobalLock(record.image));
        std::memcpy(&delivery.width, dib + 4, 4);
        std::memcpy(&delivery.height, dib + 8, 4);
        uint16_t bits = 0;
        std::memcpy(&bits, dib + 14, 2);
        delivery.bitCount = bits;
        std::memcpy(&delivery.colours, dib + 32, 4);
        GlobalUnlock(record.image);
    }
    return delivery;
}

// Checking 77 ties this function to SetCallback(77, 2, ...) in SetUp. Mode 2 registers a function
// here, while mode 1 registers a window in NotificationByRegisteredMessage.
void collect(uint32_t userData, AcquireNotifyRecord *record) {
    EXPECT_EQ(userData, 77u);
    gCollector->deliveries.push_back(describe(*record));
    if (gCollector->cancelAfterFirst != nullptr) gCollector->cancelAfterFirst->CancelAcquire();
}

class PcdCtrl : public ::testing::Test {
protected:
    // root_ ends in a slash, so tests can append "PHOTO_CD/..." or "PHOTO_CD\\..." to it directly.
    void SetUp() override {
        writeDisc(disc_.path(), packs().base, packs().thumbnails);
        root_ = disc_.path() + "/";
        gCollector = &collector_;
        ctrl_.SetCallback(77, 2, reinterpret_cast<intptr_t>(&collect));
    }
    void TearDown() override { gCollector = nullptr; }

    // Members are destroyed in reverse order, so ctrl_ goes before disc_ and the folder is removed
    // last.
    TempFolder disc_;
    std::string root_;
    TestCtrl ctrl_;
    Collector collector_;
};

// GetSerialNumber returns 1 on success. A folder without PHOTO_CD gives a count of 0 and sets file
// not found.
TEST_F(PcdCtrl, InformationFileGivesSerialNumberAndImageCount) {
    std::string serial;
    EXPECT_EQ(ctrl_.GetSerialNumber(root_, serial), 1);
    EXPECT_EQ(serial, "ORVO00000042");
    EXPECT_EQ(ctrl_.GetImageCount(root_), 3u);
    TempFolder empty;
    EXPECT_EQ(ctrl_.GetImageCount(empty.path()), 0u);
    EXPECT_EQ(ctrl_.GetLastErr(), zplErrFileNotFound);
}

// An empty root is resolved through the mount table named in platform::Settings, which applies
// only while a ScopedSettings lives. An empty table makes both the count and an acquire fail with
// CD drive not found.
TEST_F(PcdCtrl, EmptyRootIsTheFirstMountedOpticalDisc) {
    TempFolder mounts;
    const std::string table = mounts.path() + "/mounts";
    platform::Settings settings;
    settings.mountTable = table;
    writeFile(table, {});
    {
        platform::ScopedSettings scoped(settings);
        EXPECT_EQ(ctrl_.GetImageCount(""), 0u);
        EXPECT_EQ(ctrl_.GetLastErr(), zplErrCDDriveNotFound);
        EXPECT_EQ(ctrl_.AcquireImage(1, 1, "", 1, 12, nullptr), 0);
        EXPECT_EQ(ctrl_.GetLastErr(), zplErrCDDriveNotFound);
    }
    // The root filesystem entry comes first but is ext4. The iso9660 entry mounted at the disc
    // folder is the one expected to be chosen.
    const std::string text = "/dev/sda1 / ext4 rw 0 0\n/dev/sr0 " + disc_.path() + " iso9660 ro 0 0\n";
    writeFile(table, std::vector<uint8_t>(text.begin(), text.end()));
    platform::ScopedSettings scoped(settings);
    EXPECT_EQ(ctrl_.GetImageCount(""), 3u);
    std::string path;
    // The built path joins folders with backslashes and numbers the image with four digits: image
    // 2 gives img0002.pcd.
    ASSERT_EQ(ctrl_.GetFilePath(2, "", path), 1);
    EXPECT_EQ(path, disc_.path() + "\\PHOTO_CD\\IMAGES\\img0002.pcd");
}

// The disc is written with lower-case names and the root is given with backslashes, yet the count
// and the resolution query still find the files.
TEST_F(PcdCtrl, NamesAreFoundWhateverTheirCaseAndSeparators) {
    TempFolder lower;
    writeDisc(lower.path(), packs().base, packs().thumbnails, -1,
              DiscNames{"photo_cd", "images", "info.pcd", "overview.pcd"});
    std::string root = lower.path();
    for (char &c : root)
        if (c == '/') c = '\\';
    EXPECT_EQ(ctrl_.GetImageCount(root), 3u);
    EXPECT_EQ(ctrl_.GetResolutionNum(root, 3), 4);
}

// Base packs list resolutions 1 to 4 at indices 0 to 3, and index 4 or -1 gives -1. The
// single-argument overloads take a pack path, so the 16Base pack reports 6 resolutions. Image 9
// does not exist, so the query gives 0 and sets file not found.
TEST_F(PcdCtrl, CapabilityListsFollowTheLibrary) {
    EXPECT_EQ(ctrl_.GetResolutionNum(root_, 1), 4);
    EXPECT_EQ(ctrl_.GetResolution(root_, 1, 0), 1);
    EXPECT_EQ(ctrl_.GetResolution(root_, 1, 3), 4);
    EXPECT_EQ(ctrl_.GetResolution(root_, 1, 4), -1);
    EXPECT_EQ(ctrl_.GetResolution(root_, 1, -1), -1);
    EXPECT_EQ(ctrl_.GetFormatNum(root_, 1), 4);
    const int formats[] = {4, 8, 9, 12};
    for (int16_t i = 0; i < 4; ++i) EXPECT_EQ(ctrl_.GetFormat(root_, 1, i), formats[i]);
    TempFolder big;
    writeFile(big.path() + "/big.pcd", packs().sixteenBase);
    EXPECT_EQ(ctrl_.GetResolutionNum(big.path() + "/big.pcd"), 6);
    EXPECT_EQ(ctrl_.GetResolution(big.path() + "/big.pcd", 5), 6);
    EXPECT_EQ(ctrl_.GetResolutionNum(root_, 9), 0);
    EXPECT_EQ(ctrl_.GetLastErr(), zplErrFileNotFound);
}

// The expected DIB: size, biBitCount, biClrUsed, and the colour code the notification reports.
struct DibCase {
    const char *name;
    int16_t resolution, format;
    int32_t width, height, bitCount, colours;
    int16_t colorCode;
};

class PcdCtrlDib : public PcdCtrl, public ::testing::WithParamInterface<DibCase> {};

// Resolutions above 4 need the 16Base pack, written next to the disc as big.pcd because the disc's
// packs stop at Base. The forward-slash path shows the string-list overload accepts it.
TEST_P(PcdCtrlDib, DeliversTheSizeBitCountAndColourCode) {
    const DibCase &c = GetParam();
    const bool big = c.resolution > 4;
    std::string path = root_ + "PHOTO_CD/IMAGES/img0001.pcd";
    if (big) {
        path = disc_.path() + "/big.pcd";
        writeFile(path, packs().sixteenBase);
    }
    ASSERT_EQ(ctrl_.AcquireImage(std::vector<std::string>{path}, c.resolution, c.format, nullptr), 1);
    ASSERT_EQ(collector_.deliveries.size(), 1u);
    const Delivery &d = collector_.deliveries[0];
    EXPECT_EQ(d.kind, 1);
    EXPECT_EQ(d.colorCode, c.colorCode);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_EQ(d.bitCount, c.bitCount);
    EXPECT_EQ(d.colours, c.colours);
}

// Resolution 1 gives 96x64 and each next resolution doubles both sides, up to 3072x2048 at 6.
// Resolution 0 with format 0 falls back to 768x512 at 24 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, PcdCtrlDib,
    ::testing::Values(DibCase{"base64_rgb", 1, 12, 96, 64, 24, 0, 12}, DibCase{"base16_grey", 2, 9, 192, 128, 8, 256, 9},
                      DibCase{"base4_256", 3, 8, 384, 256, 8, 256, 8},
                      // Without the selection window's palettes a 16-colour
                      // request decodes in the 3-3-2 colours.
                      DibCase{"base_16_colours", 4, 4, 768, 512, 8, 256, 8}, DibCase{"defaults", 0, 0, 768, 512, 24, 0, 12},
                      DibCase{"fourbase_rgb", 5, 12, 1536, 1024, 24, 0, 12},
                      DibCase{"sixteenbase_grey", 6, 9, 3072, 2048, 8, 256, 9}),
    [](const ::testing::TestParamInfo<DibCase> &info) { return info.param.name; });

// AcquireImageEx returns the DIB instead of notifying, so the test builds a record by hand to
// reuse describe and frees the handle itself. On the 768x512 picture the area is cut to the
// picture's edge.
TEST_F(PcdCtrl, AreaCutsTheDecodedRectangle) {
    const win::RECT area{700, 500, 900, 900};  // left, top, right, bottom
    HGLOBAL dib = ctrl_.AcquireImageEx(root_ + "PHOTO_CD\\IMAGES\\img0002.pcd", 4, 12, &area, nullptr);
    ASSERT_NE(dib, nullptr);
    AcquireNotifyRecord record{dib, 1, 12};
    const Delivery d = describe(record);
    EXPECT_EQ(d.width, 68);   // 700 .. 768
    EXPECT_EQ(d.height, 12);  // 500 .. 512
    GlobalFree(dib);
}

// Resolution 7 exists nowhere, and resolution 5 is missing from a Base pack. Both fail with
// invalid parameter before any notification.
TEST_F(PcdCtrl, ResolutionThePackLacksFailsWithoutNotification) {
    EXPECT_EQ(ctrl_.AcquireImage(1, 1, root_, 7, 12, nullptr), 0);
    EXPECT_EQ(ctrl_.GetLastErr(), zplErrInvalidParam);
    EXPECT_TRUE(collector_.deliveries.empty());
    EXPECT_EQ(ctrl_.AcquireImageEx(root_ + "PHOTO_CD\\IMAGES\\img0001.pcd", 5, 12, nullptr, nullptr), nullptr);
    EXPECT_EQ(ctrl_.GetLastErr(), zplErrInvalidParam);
}

// The range 2 to 9 covers three images: images 2 and 3 are delivered, then the call returns 0 with
// acquire not complete. The range 0 to 0 acquires all three and succeeds.
TEST_F(PcdCtrl, BatchPastTheDiscsEndDeliversEveryImageThenFails) {
    EXPECT_EQ(ctrl_.AcquireImage(2, 9, root_, 1, 12, nullptr), 0);
    EXPECT_EQ(ctrl_.GetLastErr(), zplErrAcquireNotComplete);
    ASSERT_EQ(collector_.deliveries.size(), 2u);
    for (const Delivery &d : collector_.deliveries) EXPECT_EQ(d.kind, 1);
    collector_.deliveries.clear();
    EXPECT_EQ(ctrl_.AcquireImage(0, 0, root_, 1, 12, nullptr), 1);
    EXPECT_EQ(collector_.deliveries.size(), 3u);
}

// A start past the count (4 to 5 of 3) and a start after the end (3 to 2) give invalid index. An
// empty list gives invalid parameter. None of these notifies.
TEST_F(PcdCtrl, BatchRangeErrors) {
    EXPECT_EQ(ctrl_.AcquireImage(4, 5, root_, 1, 12, nullptr), 0);
    EXPECT_EQ(ctrl_.GetLastErr(), zplErrInvalidIndex);
    EXPECT_EQ(ctrl_.AcquireImage(3, 2, root_, 1, 12, nullptr), 0);
    EXPECT_EQ(ctrl_.GetLastErr(), zplErrInvalidIndex);
    EXPECT_EQ(ctrl_.AcquireImage(std::vector<uint32_t>{}, root_, 1, 12, nullptr), 0);
    EXPECT_EQ(ctrl_.GetLastErr(), zplErrInvalidParam);
    EXPECT_TRUE(collector_.deliveries.empty());
}

// The cancel comes from inside the first notification of the batch 1 to 3. The batch stops with
// user abort after one delivery.
TEST_F(PcdCtrl, CancelDuringANotificationStopsTheBatch) {
    collector_.cancelAfterFirst = &ctrl_;
    EXPECT_EQ(ctrl_.AcquireImage(1, 3, root_, 1, 12, nullptr), 0);
    EXPECT_EQ(ctrl_.GetLastErr(), zplErrUserAbort);
    EXPECT_EQ(collector_.deliveries.size(), 1u);
}

// In the list 1, 8, 2, image 1 is delivered. The missing image 8 produces a kind-2 notification
// and file not found, and image 2 is never tried.
TEST_F(PcdCtrl, FailedImageStopsTheBatchWithAFailureNotification) {
    EXPECT_EQ(ctrl_.AcquireImage(std::vector<uint32_t>{1, 8, 2}, root_, 1, 9, nullptr), 0);
    EXPECT_EQ(ctrl_.GetLastErr(), zplErrFileNotFound);
    ASSERT_EQ(collector_.deliveries.size(), 2u);
    EXPECT_EQ(collector_.deliveries[0].kind, 1);
    EXPECT_EQ(collector_.deliveries[1].kind, 2);
    EXPECT_EQ(collector_.deliveries[1].colorCode, -1);
}

// The state is static because only a captureless lambda converts to a window procedure. The user
// value 5 arrives as wParam and the record pointer as lParam. Replacing the callback leaves the
// function collector empty.
TEST_F(PcdCtrl, NotificationByRegisteredMessage) {
    static std::vector<Delivery> received;
    static win::UINT message = 0;
    received.clear();
    message = win::RegisterWindowMessage("WM_ZPLI_ACQNOTIFY");
    const auto proc = [](win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) -> win::LRESULT {
        if (msg == message) {
            EXPECT_EQ(wParam, 5u);
            received.push_back(describe(*reinterpret_cast<AcquireNotifyRecord *>(lParam)));
            return 0;
        }
        return win::DefWindowProc(window, msg, wParam, lParam);
    };
    ASSERT_TRUE(win::RegisterClass("OrvoDiscTestSink", proc));
    win::HWND window = win::CreateWindowEx(0, "OrvoDiscTestSink", "", 0, 0, 0, 10, 10, nullptr, 0, nullptr);
    ASSERT_NE(window, nullptr);
    ctrl_.SetCallback(5, 1, reinterpret_cast<intptr_t>(window));
    EXPECT_EQ(ctrl_.AcquireImage(std::vector<uint32_t>{3}, root_, 2, 4, nullptr), 1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].kind, 1);
    EXPECT_EQ(received[0].colorCode, 8);  // a 16-colour request is reported as 256 colours
    EXPECT_TRUE(collector_.deliveries.empty());
    win::DestroyWindow(window);
    win::UnregisterClass("OrvoDiscTestSink");
}

// The handle is recorded during the notification. After AcquireImage returns, GlobalFlags reports
// it invalid, so a receiver must copy the DIB before returning.
TEST_F(PcdCtrl, ImageIsFreedOnceTheNotificationReturns) {
    static HGLOBAL seen = nullptr;
    static bool validDuringNotification = false;
    ctrl_.SetCallback(0, 2, reinterpret_cast<intptr_t>(+[](uint32_t, AcquireNotifyRecord *record) {
        seen = record->image;
        validDuringNotification = GlobalSize(record->image) > 0;
    }));
    ASSERT_EQ(ctrl_.AcquireImage(1, 1, root_, 1, 12, nullptr), 1);
    EXPECT_TRUE(validDuringNotification);
    EXPECT_EQ(GlobalFlags(seen), GMEM_INVALID_HANDLE);
}

// A control built on a module name that does not load fails with library not found on both the
// count and the single-image path.
TEST_F(PcdCtrl, MissingModuleGives9912) {
    TestCtrl missing("NOPCDLIB.DLL");
    EXPECT_EQ(missing.GetImageCount(root_), 0u);
    EXPECT_EQ(missing.GetLastErr(), zplErrPcdLibNotFound);
    EXPECT_EQ(missing.AcquireImageEx(root_ + "PHOTO_CD\\IMAGES\\img0001.pcd", 1, 12, nullptr, nullptr), nullptr);
    EXPECT_EQ(missing.GetLastErr(), zplErrPcdLibNotFound);
}

// The trace hooks are exported by the library itself. The expected trace shows the format set four
// times before the resolution, resolution 3 passed as 2, the area {10, 20, 50, 40} passed as top,
// left, bottom, right, and the information file looked up as PHOTO_CD\info.pcd.
TEST_F(PcdCtrl, LibraryIsCalledInTheOrderOfTheDesign) {
    platform::Module *module = platform::loadModule("PCDLIB32.DLL");
    ASSERT_NE(module, nullptr);
    auto begin = reinterpret_cast<void (*)()>(platform::findFunction(module, "orvoPcdTraceBegin"));
    auto end = reinterpret_cast<size_t (*)(char *, size_t)>(platform::findFunction(module, "orvoPcdTraceEnd"));
    ASSERT_NE(begin, nullptr);
    ASSERT_NE(end, nullptr);
    const std::string path = root_ + "PHOTO_CD\\IMAGES\\img0002.pcd";
    const win::RECT area{10, 20, 50, 40};
    begin();
    ctrl_.AcquireImage(std::vector<std::string>{path}, 3, 9, &area);
    std::string serial;
    ctrl_.GetSerialNumber(root_, serial);
    char trace[2048];
    end(trace, sizeof trace);
    platform::freeModule(module);
    EXPECT_EQ(std::string(trace),
              "PCDopen(" + path + ")\n"
              "PCDgetCount\n"
              "PCDsetFormat(13)\n"
              "PCDsetFormat(10)\n"
              "PCDsetFormat(11)\n"
              "PCDsetFormat(10)\n"
              "PCDsetResolution(2)\n"
              "PCDloadImage(20,10,40,50)\n"
              "PCDclose\n"
              "PCDreadInfoFile(" + root_ + "PHOTO_CD\\info.pcd)\n");
}

// Every entry point the wrapper resolves by name must be exported. Loading by a lower-case module
// name also succeeds.
TEST(PcdModuleExports, EveryFunctionTheWrapperLooksUp) {
    platform::Module *module = platform::loadModule("pcdlib32.dll");
    ASSERT_NE(module, nullptr);
    for (const char *name : {"PCDopen", "PCDclose", "PCDreadInfoFile", "PCDgetCount", "PCDcreatePalette",
                             "PCDfreePalette", "PCDsetPalette", "PCDsetFormat", "PCDsetResolution", "PCDloadImage",
                             "PCDOopen", "PCDOclose", "PCDOsetResolution", "PCDOsetFormat", "PCDOsetPalette",
                             "PCDOsetSelect", "PCDOloadImage", "PCDgetRotation", "PCDsetTransform", "PCDsetProgress",
                             "PCDOgetCount", "PCDOgetSize", "PCDOgetFriend"})
        EXPECT_NE(platform::findFunction(module, name), nullptr) << name;
    platform::freeModule(module);
}

}  // namespace
}  // namespace orvo::disc::test
