// The image edit control as a host drives it: property limits and
// persistence, loads from files and blocks, the save check, saving, memory
// blocks and who owns them, undo and reset, page choice of multi-page TIFF
// files, the band, design-time and missing-core refusals.
#include <algorithm>
#include <string>
#include <vector>

#include "controls/common/error_codes.h"
#include "controls/edit/page_window.h"
#include "libs/disc/thumbnail_list.h"
#include "libs/scan/twain_ctrl.h"
#include "platform/loader.h"
#include "platform/ole/property_bag.h"
#include "tests/edit/edit_fixture.h"

namespace orvo::edit::test {
namespace {

using namespace orvo::controls;

class EditControl : public EditHost {};

// Each case names one property with a value the control must refuse and one it must take. A
// property listed twice is probed at both ends of its range; for SaveQuality, 11 and 0 are refused
// while 10 and 1 are taken. The values are int16_t so that every Variant carries a short, the type
// these properties take.
TEST_F(EditControl, RangeCheckedPropertiesRefuseOutsideValues) {
    struct Case {
        const char *name;
        int16_t bad, good;
    };
    for (const Case &c : {Case{"HorzPos", 2, 5}, Case{"HorzPos", 0, 1}, Case{"VertPos", 4, 3},
                          Case{"ImageSelectPage", 0, 3}, Case{"InputSrcUnit", 4, 3}, Case{"Interpolation", 5, 4},
                          Case{"Morphology", 0, 3}, Case{"PcdSelectColorDepth", 1, 9}, Case{"PcdSelectDataSize", 8, 7},
                          Case{"PcdSelectImageNo", 0, 2}, Case{"SaveCompression", 201, 206},
                          Case{"SaveCompression", 102, 101}, Case{"SaveInterlacedImage", 3, 2},
                          Case{"SaveMediaFormat", 105, 106}, Case{"SaveMediaFormat", 107, 104},
                          Case{"SaveQuality", 11, 10}, Case{"SaveQuality", 0, 1}, Case{"Threshold", 256, 255},
                          Case{"TwainColorDepth", 2, 12}, Case{"TwainPaperSize", 17, 16},
                          Case{"TwainResolution", -1, 300}, Case{"Zoom", 0, 1}, Case{"Zoom", 10001, 10000},
                          Case{"InputSource", 4, 3}, Case{"ColorReduction", 5, 4}}) {
        // The value is read before the refused put so the test can show that a refusal leaves the
        // property as it was. For a property's second case, this is the good value its first case
        // left behind.
        const int32_t before = getLong(c.name);
        EXPECT_EQ(put(c.name, Variant(c.bad)), ole::DISP_E_EXCEPTION) << c.name << " " << c.bad;
        // error_ is the exception information the fixture keeps from the last failed put. A
        // refusal must carry CTL_E_INVALIDPROPERTYVALUE, not just any DISP_E_EXCEPTION.
        EXPECT_EQ(error_.scode, ole::CTL_E_INVALIDPROPERTYVALUE) << c.name;
        EXPECT_EQ(getLong(c.name), before) << c.name;
        EXPECT_EQ(put(c.name, Variant(c.good)), ole::S_OK) << c.name;
        EXPECT_EQ(getLong(c.name), c.good) << c.name;
    }
    // InputSrcWidth takes a float, so it cannot share the int16_t table; only the refusal of a
    // negative width is checked here.
    EXPECT_EQ(put("InputSrcWidth", Variant(-0.5f)), ole::DISP_E_EXCEPTION);
    EXPECT_EQ(error_.scode, ole::CTL_E_INVALIDPROPERTYVALUE);
}

// The names the control writes must keep exactly this order. The aspect ratio flag must be stored
// under hAspectRatio and never under its property name, AspectRatio.
TEST_F(EditControl, PersistsInItsOrderWithTheAspectRatioFlagAsHAspectRatio) {
    ole::PropertyBag bag;
    ASSERT_EQ(control_.Save(bag, true), ole::S_OK);
    const std::vector<std::string> names = bag.Names();
    const std::vector<std::string> order = {
        "SaveMediaFormat", "SaveCompression", "SaveInterlacedImage", "SaveQuality", "HorzPos", "VertPos",
        "hAspectRatio", "Interpolation", "Morphology", "ColorReduction", "Threshold", "FillingColor", "ShowUI",
        "ImageSelectPage", "InputFileName", "InputSource", "InputSrcUnit", "InputSrcLeft", "InputSrcTop",
        "InputSrcWidth", "InputSrcHeight", "TwainAutoFeeder", "TwainResolution", "TwainColorDepth",
        "TwainSelectSourceName", "TwainPaperSize", "PcdSelectColorDepth", "PcdSelectDataSize", "PcdPath",
        "PcdSelectImageNo", "AutoColorDecrease", "Zoom"};
    // Only the names in the list are kept from the bag, so other entries the bag holds do not
    // matter. The listed ones must appear in this relative order, with none missing.
    std::vector<std::string> ours;
    for (const std::string &n : names)
        if (std::find(order.begin(), order.end(), n) != order.end()) ours.push_back(n);
    EXPECT_EQ(ours, order);
    EXPECT_EQ(std::count(names.begin(), names.end(), "AspectRatio"), 0);

    // The flag comes back from the bag.
    ASSERT_EQ(put("AspectRatio", Variant::Bool(false)), ole::S_OK);
    ASSERT_EQ(control_.Save(bag, true), ole::S_OK);
    CZPLIImgEditCtrl other;
    ASSERT_EQ(other.Load(bag), ole::S_OK);
    EXPECT_FALSE(other.GetAspectRatio());
}

TEST_F(EditControl, FivePropertyPagesEditRealProperties) {
    // Pages come back in a fixed order, and each must match its programmatic identifier and title
    // byte for byte. MissingPageProperties being empty means no property that a page edits is
    // absent from the control's dispatch table.
    const auto pages = ImageEditPropertyPages();
    ASSERT_EQ(pages.size(), 5u);
    const char *ids[] = {"ORVOEDIT.ImgEditPropPage.1", "ORVOEDIT.CEditSizePropPage", "ORVOEDIT.CEditColorPropPage",
                         "ORVOEDIT.CEditTwainPropPage", "ORVOEDIT.CEditPcdPropPage"};
    const char *titles[] = {"全般", "ｻｲｽﾞ変更ｵﾌﾟｼｮﾝ", "減色ｵﾌﾟｼｮﾝ", "TWAIN機器", "Photo CD"};
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(pages[i].progId, ids[i]);
        EXPECT_EQ(pages[i].title, titles[i]);
        EXPECT_TRUE(ole::MissingPageProperties(pages[i], control_.GetDispatchTable()).empty()) << pages[i].title;
    }
}

TEST_F(EditControl, LoadsAFileAndReportsItsFacts) {
    // writeImage's last argument is the colour code that ColorDepth reports back. A BMP file
    // reports MediaFormat 101, compression 1, InterlacedImage -1 and one page.
    ASSERT_TRUE(load(writeImage(folder_, "a.bmp", 12, 7, 12)));
    EXPECT_EQ(getLong("ImageWidth"), 12);
    EXPECT_EQ(getLong("ImageHeight"), 7);
    EXPECT_EQ(getLong("ColorDepth"), 12);
    EXPECT_EQ(getLong("MediaFormat"), 101);
    EXPECT_EQ(getLong("Compression"), 1);
    EXPECT_EQ(getLong("InterlacedImage"), -1);
    EXPECT_EQ(getLong("ImageTotalPage"), 1);
    // A file URL names the same file; a refused file keeps the image.
    ASSERT_TRUE(load("file://" + writeImage(folder_, "b c.bmp", 5, 3, 9)));
    EXPECT_EQ(getLong("ImageWidth"), 5);
    EXPECT_EQ(getLong("ColorDepth"), 9);
    EXPECT_FALSE(load(folder_.file("missing.bmp")));
    EXPECT_EQ(errorCode(), zplErrFileNotFound);
    EXPECT_EQ(getLong("ImageWidth"), 5);
}

// format and compression are SaveMediaFormat and SaveCompression codes, and colour is the colour
// code of the loaded image. allowed says whether the save check lets the combination through.
struct SaveCase {
    int16_t format, compression, colour;
    bool allowed;
};

class SaveCheck : public EditHost, public testing::WithParamInterface<SaveCase> {};

// The output name has no extension, so only the format property picks the format. An allowed case
// has only to pass the format check: whether the file is written is not asserted.
TEST_P(SaveCheck, FollowsTheFormatCompressionColourRules) {
    const SaveCase c = GetParam();
    ASSERT_TRUE(load(writeImage(folder_, "in.bmp", 16, 8, c.colour)));
    ASSERT_EQ(getLong("ColorDepth"), c.colour);
    ASSERT_EQ(put("SaveMediaFormat", Variant(c.format)), ole::S_OK);
    ASSERT_EQ(put("SaveCompression", Variant(c.compression)), ole::S_OK);
    const bool saved = call("Save", {Variant(folder_.file("out"))});
    if (c.allowed) EXPECT_NE(errorCode(), zplErrInvalidSaveFormat);
    else {
        EXPECT_FALSE(saved);
        EXPECT_EQ(errorCode(), zplErrInvalidSaveFormat);
    }
    // GetMemHandle makes the same check.
    Variant handle, size;
    // GetMemHandle returns the handle as a 64-bit integer. The caller owns the block it returns,
    // so the test frees it.
    call("GetMemHandle", {Variant::Ref(&handle), Variant::Ref(&size)});
    EXPECT_EQ(errorCode() == zplErrInvalidSaveFormat, !c.allowed);
    if (handle.llVal() != 0) GlobalFree(reinterpret_cast<HGLOBAL>(handle.llVal()));
}

// Under format 101, compression 1 takes colour codes 1 and 12, while compression 101 takes only 4,
// 8 and 9. Under format 103, only codes 9 and 12 are taken. Under format 106, all five codes are
// taken.
INSTANTIATE_TEST_SUITE_P(
    Rules, SaveCheck,
    testing::Values(SaveCase{101, 1, 1, true}, SaveCase{101, 1, 12, true}, SaveCase{101, 101, 4, true},
                    SaveCase{101, 101, 8, true}, SaveCase{101, 101, 9, true}, SaveCase{101, 101, 1, false},
                    SaveCase{101, 101, 12, false}, SaveCase{101, 202, 8, false}, SaveCase{102, 1, 12, true},
                    SaveCase{102, 202, 8, true}, SaveCase{102, 203, 1, true}, SaveCase{102, 204, 1, true},
                    SaveCase{102, 205, 1, true}, SaveCase{102, 206, 1, true}, SaveCase{102, 206, 9, false},
                    SaveCase{102, 203, 12, false}, SaveCase{102, 101, 1, false}, SaveCase{103, 1, 9, true},
                    SaveCase{103, 1, 12, true}, SaveCase{103, 1, 8, false}, SaveCase{103, 1, 1, false},
                    SaveCase{103, 1, 4, false}, SaveCase{104, 1, 1, true}, SaveCase{104, 1, 8, true},
                    SaveCase{104, 1, 12, true}, SaveCase{104, 1, 4, false}, SaveCase{106, 1, 1, true},
                    SaveCase{106, 1, 4, true}, SaveCase{106, 1, 8, true}, SaveCase{106, 1, 9, true},
                    SaveCase{106, 1, 12, true}));

// SaveMediaFormat is set before the load, which shows that loading does not reset it. Colour code
// 8 is refused and no file is created. Code 9 saves, and reading the file back gives format 103
// and code 9.
TEST_F(EditControl, JpegOfGreySavesAndOf256ColoursIsRefused) {
    ASSERT_EQ(put("SaveMediaFormat", Variant(int16_t{103})), ole::S_OK);
    ASSERT_TRUE(load(writeImage(folder_, "p.bmp", 16, 16, 8)));
    EXPECT_FALSE(call("Save", {Variant(folder_.file("p.jpg"))}));
    EXPECT_EQ(errorCode(), zplErrInvalidSaveFormat);
    EXPECT_FALSE(std::filesystem::exists(folder_.file("p.jpg")));
    ASSERT_TRUE(load(writeImage(folder_, "g.bmp", 16, 16, 9)));
    ASSERT_TRUE(call("Save", {Variant(folder_.file("g.jpg"))}));
    EXPECT_EQ(errorCode(), 0);
    ASSERT_TRUE(load(folder_.file("g.jpg")));
    EXPECT_EQ(getLong("MediaFormat"), 103);
    EXPECT_EQ(getLong("ColorDepth"), 9);
}

// The target exists first. A save the format check refuses (format 103 with code 8) must leave its
// size as it was. A path whose folder does not exist fails with zplErrFileIOError. Only after that
// does a good save replace the target, and reading it back shows the 16-pixel-wide, code 8 image.
TEST_F(EditControl, SaveReplacesAFileOnlyWithACompleteOne) {
    const std::string target = writeImage(folder_, "target.bmp", 7, 5, 12);
    const auto before = std::filesystem::file_size(target);
    ASSERT_TRUE(load(writeImage(folder_, "p.bmp", 16, 16, 8)));
    ASSERT_EQ(put("SaveMediaFormat", Variant(int16_t{103})), ole::S_OK);
    EXPECT_FALSE(call("Save", {Variant(target)}));
    EXPECT_EQ(std::filesystem::file_size(target), before);
    ASSERT_EQ(put("SaveMediaFormat", Variant(int16_t{101})), ole::S_OK);
    EXPECT_FALSE(call("Save", {Variant(folder_.file("no folder/out.bmp"))}));
    EXPECT_EQ(errorCode(), zplErrFileIOError);
    ASSERT_TRUE(call("Save", {Variant(target)}));
    ASSERT_TRUE(load(target));
    EXPECT_EQ(getLong("ImageWidth"), 16);
    EXPECT_EQ(getLong("ColorDepth"), 8);
}

TEST_F(EditControl, WithoutImageEveryImageMethodGives1101) {
    // With nothing loaded, every method in this list returns false with zplErrUnsetMediaData. This
    // holds whatever arguments it is given.
    for (const auto &[name, args] : std::vector<std::pair<const char *, std::vector<Variant>>>{
             {"Save", {Variant(folder_.file("x.bmp"))}},
             {"Undo", {}},
             {"Reset", {}},
             {"Rotate", {Variant(int16_t{1})}},
             {"Blur", {}},
             {"ChangeColorDepth", {Variant(int16_t{9})}},
             {"SetRubberBand", {Variant(0), Variant(0), Variant(1), Variant(1)}}}) {
        EXPECT_FALSE(call(name, args)) << name;
        EXPECT_EQ(errorCode(), zplErrUnsetMediaData) << name;
    }
    // The outputs start at 5, not 0, so the test can show that a failed GetMemHandle zeroes both
    // the handle and the size.
    Variant handle(int64_t{5}), size(int32_t{5});
    EXPECT_FALSE(call("GetMemHandle", {Variant::Ref(&handle), Variant::Ref(&size)}));
    EXPECT_EQ(errorCode(), zplErrUnsetMediaData);
    EXPECT_EQ(handle.llVal(), 0);
    EXPECT_EQ(size.lVal(), 0);
}

// The bytes of the loaded image are the reference for both Undo and Reset. Rotate(1) swaps the
// sides, so the width goes from 20 to 10. One Undo brings back width 20 and the exact bytes; a
// second Undo fails with zplErrSequenceError.
TEST_F(EditControl, UndoIsOneLevelAndResetReturnsTheAcquiredImage) {
    ASSERT_TRUE(load(writeImage(folder_, "a.bmp", 20, 10, 12)));
    const std::vector<uint8_t> acquired = blockBytes(control_.workingImage());
    ASSERT_TRUE(call("Rotate", {Variant(int16_t{1})}));
    EXPECT_EQ(getLong("ImageWidth"), 10);
    ASSERT_TRUE(call("Undo"));
    EXPECT_EQ(getLong("ImageWidth"), 20);
    EXPECT_EQ(blockBytes(control_.workingImage()), acquired);
    EXPECT_FALSE(call("Undo"));
    EXPECT_EQ(errorCode(), zplErrSequenceError);

    ASSERT_TRUE(call("Rotate", {Variant(int16_t{1})}));
    ASSERT_TRUE(call("Invert"));
    ASSERT_TRUE(call("ChangeColorDepth", {Variant(int16_t{9})}));
    EXPECT_EQ(getLong("ColorDepth"), 9);
    // After three changes in a row, Reset returns the loaded image's bytes, colour code 12 and
    // width 20. It also leaves nothing to undo.
    ASSERT_TRUE(call("Reset"));
    EXPECT_EQ(blockBytes(control_.workingImage()), acquired);
    EXPECT_EQ(getLong("ColorDepth"), 12);
    EXPECT_EQ(getLong("ImageWidth"), 20);
    EXPECT_FALSE(call("Undo"));
    EXPECT_EQ(errorCode(), zplErrSequenceError);
}

TEST_F(EditControl, DeleteEmptiesEverything) {
    ASSERT_TRUE(load(writeImage(folder_, "a.bmp", 8, 8, 12)));
    ASSERT_TRUE(call("Invert"));
    ASSERT_TRUE(call("Delete"));
    // Delete clears the working, undo and reset images alike. Afterwards ImageWidth reads 0, while
    // ColorDepth and MediaFormat read -1.
    EXPECT_EQ(control_.workingImage(), nullptr);
    EXPECT_EQ(control_.undoImage(), nullptr);
    EXPECT_EQ(control_.resetImage(), nullptr);
    EXPECT_EQ(getLong("ImageWidth"), 0);
    EXPECT_EQ(getLong("ColorDepth"), -1);
    EXPECT_EQ(getLong("MediaFormat"), -1);
}

TEST_F(EditControl, MemoryBlocksStayWithTheirOwners) {
    ASSERT_TRUE(load(writeImage(folder_, "a.bmp", 9, 4, 12)));
    ASSERT_EQ(put("SaveMediaFormat", Variant(int16_t{106})), ole::S_OK);
    Variant handle, size;
    // GetMemHandle encodes the image in the save format (106 here) into a new block. The block is
    // distinct from the working image.
    ASSERT_TRUE(call("GetMemHandle", {Variant::Ref(&handle), Variant::Ref(&size)}));
    auto *block = reinterpret_cast<HGLOBAL>(handle.llVal());
    ASSERT_NE(block, nullptr);
    EXPECT_GT(size.lVal(), 0);
    EXPECT_NE(block, control_.workingImage());
    const std::vector<uint8_t> before = blockBytes(block);

    // The host's block is read, not taken: it is still the host's afterwards.
    CZPLIImgEditCtrl other;
    // The second control builds its own working image from the host's block. The block's bytes
    // stay unchanged.
    ASSERT_TRUE(other.SetMemHandle(handle.llVal(), size.lVal()));
    EXPECT_EQ(other.GetImageWidth(), 9);
    EXPECT_EQ(other.GetMediaFormat(), 106);
    EXPECT_NE(other.workingImage(), block);
    EXPECT_EQ(blockBytes(block), before);
    // GlobalFree returns null on success, so this shows the block was still live and the host
    // could free it.
    EXPECT_EQ(GlobalFree(block), nullptr);  // the host frees its own block

    // A claimed size beyond the block is cut to the block.
    HGLOBAL small = GlobalAlloc(GMEM_MOVEABLE, 16);
    // The load fails, and the second control keeps the 9-pixel-wide image from its earlier load. A
    // null handle is refused with zplErrInvalidParam.
    EXPECT_FALSE(other.SetMemHandle(reinterpret_cast<intptr_t>(small), 1 << 20));
    EXPECT_EQ(other.GetImageWidth(), 9);
    GlobalFree(small);
    EXPECT_FALSE(other.SetMemHandle(0, 10));
    EXPECT_EQ(other.GetErrorCode(), zplErrInvalidParam);
}

class EditPages : public EditHost {
protected:
    // threePages writes three pages, 10, 11 and 12 pixels wide and 6 high, into one TIFF, and
    // frees its blocks once the file is written. The widths tell which page a load took.
    std::string threePages() {
        std::vector<HGLOBAL> pages = {makeDib(10, 6, 12), makeDib(11, 6, 12), makeDib(12, 6, 12)};
        EXPECT_EQ(writeDibs(pages, folder_.file("three.tif"), CMI_FORMAT_TIFF), 0);
        for (HGLOBAL p : pages) GlobalFree(p);
        return folder_.file("three.tif");
    }
};

TEST_F(EditPages, ImageSelectPageChoosesThePageWithoutTheWindow) {
    // With ShowUI off, ImageSelectPage picks the page and counts from 1: page 2 gives width 11.
    // The value 5 is accepted when it is put but fails at load with zplErrInvalidIndex, because
    // the file has three pages.
    ASSERT_EQ(put("ShowUI", Variant::Bool(false)), ole::S_OK);
    ASSERT_EQ(put("ImageSelectPage", Variant(int16_t{5})), ole::S_OK);
    const std::string path = threePages();
    EXPECT_FALSE(load(path));
    EXPECT_EQ(errorCode(), zplErrInvalidIndex);
    ASSERT_EQ(put("ImageSelectPage", Variant(int16_t{2})), ole::S_OK);
    ASSERT_TRUE(load(path));
    EXPECT_EQ(getLong("ImageWidth"), 11);
    EXPECT_EQ(getLong("ImageTotalPage"), 3);
    EXPECT_EQ(getLong("MediaFormat"), 102);
}

TEST_F(EditPages, ThePageWindowChoosesOrIsCancelled) {
    // ShowUI keeps its value from the fixture here. Each hook runs while the page window's loop is
    // idle, reads what it needs from that window, and posts a command to end the loop.
    const std::string path = threePages();
    int thumbnails = 0, biggest = 0;
    std::string title, className, menu;
    win::SetIdleHook([&] {
        PageWindow *window = PageWindow::current();
        if (window == nullptr) return;
        title = win::GetWindowText(window->frame());
        className = win::GetClassName(window->frame());
        menu = ctl::GetMenuString(window->menu(), 0, ctl::MF_BYPOSITION);
        thumbnails = window->list()->count();
        // Cancelled: the exit command.
        win::PostMessage(window->frame(), win::WM_COMMAND, kPageCommandClose, 0);
    });
    // Closing the window cancels the load with zplErrUserAbort. The window shows all three pages
    // as thumbnails and uses the file name without its folder as its title.
    EXPECT_FALSE(load(path));
    EXPECT_EQ(errorCode(), zplErrUserAbort);
    EXPECT_EQ(thumbnails, 3);
    EXPECT_EQ(title, "three.tif");
    EXPECT_EQ(className, kPageWindowClass);
    EXPECT_EQ(menu, "ﾌｧｲﾙ(&F)");

    // One page window at a time in the process.
    int nested = -1;
    // While one page window is open, a second control loading the same file fails at once with
    // zplErrSequenceError. The outer load is then cancelled, so no image is left.
    win::SetIdleHook([&] {
        PageWindow *window = PageWindow::current();
        if (window == nullptr) return;
        CZPLIImgEditCtrl other;
        other.SetInputFileName(path);
        other.Load();
        nested = other.GetErrorCode();
        win::PostMessage(window->frame(), win::WM_COMMAND, kPageCommandClose, 0);
    });
    EXPECT_FALSE(load(path));
    EXPECT_EQ(nested, zplErrSequenceError);
    EXPECT_EQ(control_.workingImage(), nullptr);

    // Accepting takes the selected page.
    win::SetIdleHook([&] {
        PageWindow *window = PageWindow::current();
        if (window == nullptr) return;
        // The list counts from 0, so selecting item 1 and accepting gives the second page, 11
        // pixels wide.
        window->list()->select(1, true);
        win::PostMessage(window->frame(), win::WM_COMMAND, kPageCommandAccept, 0);
    });
    ASSERT_TRUE(load(path));
    EXPECT_EQ(getLong("ImageWidth"), 11);

    // A chooser in place of the window: thumbnails fit 90 x 90, the answer is the page.
    win::SetIdleHook({});
    control_.setPageChooser([&](const std::string &, const std::vector<HGLOBAL> &pages) {
        for (HGLOBAL p : pages) {
            const auto bytes = blockBytes(p);
            int32_t w = 0, h = 0;
            // Bytes 4 and 8 of each thumbnail DIB are its width and height. The largest side seen
            // is 90, although the pages are at most 12 pixels wide, so thumbnails are enlarged to
            // fit.
            std::memcpy(&w, bytes.data() + 4, 4);
            std::memcpy(&h, bytes.data() + 8, 4);
            biggest = std::max({biggest, w, h});
        }
        return 3;
    });
    ASSERT_TRUE(load(path));
    EXPECT_EQ(getLong("ImageWidth"), 12);
    EXPECT_EQ(biggest, 90);
}

TEST_F(EditControl, SetRubberBandChecksTheShownImageAndReportsImageCoordinates) {
    ASSERT_TRUE(load(writeImage(folder_, "a.bmp", 40, 30, 12)));
    ASSERT_EQ(put("Zoom", Variant(int16_t{200})), ole::S_OK);
    // Corners are given in image pixels. A right edge of 41 lies outside the 40-pixel-wide image,
    // so the band is refused with zplErrInvalidRectValue and stays inactive.
    EXPECT_FALSE(call("SetRubberBand", {Variant(0), Variant(0), Variant(41), Variant(10)}));
    EXPECT_EQ(errorCode(), zplErrInvalidRectValue);
    EXPECT_FALSE(control_.rubberBand().active());
    events_.fired.clear();
    // The corners come in either order: (30, 20, 10, 5) becomes image rectangle 10, 5, 30, 20. At
    // zoom 200 that shows as 20, 10, 60, 40 in the window, while NotifyDraggedRect reports the
    // image coordinates.
    ASSERT_TRUE(call("SetRubberBand", {Variant(30), Variant(20), Variant(10), Variant(5)}));
    EXPECT_EQ(control_.rubberBand().rect(), (win::RECT{20, 10, 60, 40}));
    const auto dragged = events_.of(CZPLIImgEditCtrl::eventidNotifyDraggedRect);
    ASSERT_EQ(dragged.size(), 1u);
    EXPECT_EQ(dragged[0]->args[0].lVal(), 10);
    EXPECT_EQ(dragged[0]->args[1].lVal(), 5);
    EXPECT_EQ(dragged[0]->args[2].lVal(), 30);
    EXPECT_EQ(dragged[0]->args[3].lVal(), 20);
    // The band follows the zoom; a load removes it and says so.
    ASSERT_EQ(put("Zoom", Variant(int16_t{100})), ole::S_OK);
    EXPECT_EQ(control_.rubberBand().rect(), (win::RECT{10, 5, 30, 20}));
    events_.fired.clear();
    ASSERT_TRUE(load(writeImage(folder_, "b.bmp", 8, 8, 12)));
    EXPECT_FALSE(control_.rubberBand().active());
    EXPECT_EQ(events_.of(CZPLIImgEditCtrl::eventidNotifyCancelDrag).size(), 1u);
}

TEST_F(EditControl, AWindowlessControlDragsTheBandItself) {
    ASSERT_TRUE(load(writeImage(folder_, "a.bmp", 40, 30, 12)));
    ASSERT_EQ(put("Zoom", Variant(int16_t{50})), ole::S_OK);
    events_.fired.clear();
    // The messages carry window coordinates at zoom 50, so the press at (2, 3) becomes image point
    // (4, 6). The release at (50, 50) lies past the 20 x 15 shown image, so it becomes the image's
    // far corner, 40, 30.
    control_.OnWindowMessage(win::WM_LBUTTONDOWN, 0, win::MAKELPARAM(2, 3));
    control_.OnWindowMessage(win::WM_MOUSEMOVE, 0, win::MAKELPARAM(10, 8));
    control_.OnWindowMessage(win::WM_LBUTTONUP, 0, win::MAKELPARAM(50, 50));  // held at the shown edge
    const auto dragged = events_.of(CZPLIImgEditCtrl::eventidNotifyDraggedRect);
    ASSERT_EQ(dragged.size(), 1u);
    EXPECT_EQ(dragged[0]->args[0].lVal(), 4);
    EXPECT_EQ(dragged[0]->args[1].lVal(), 6);
    EXPECT_EQ(dragged[0]->args[2].lVal(), 40);
    EXPECT_EQ(dragged[0]->args[3].lVal(), 30);
    // The one mouse move gives one NotifyDraggingRect, and the press also fires the stock
    // MouseDown event.
    EXPECT_EQ(events_.of(CZPLIImgEditCtrl::eventidNotifyDraggingRect).size(), 1u);
    EXPECT_EQ(events_.of(ole::DISPID_MOUSEDOWN).size(), 1u);
}

TEST_F(EditControl, AcquisitionIsRefusedAtDesignTime) {
    // In design mode, both source values 2 and 3 are refused at Load with zplErrSequenceError, and
    // no callback window is created.
    setDesignMode(true);
    for (int16_t source : {int16_t{2}, int16_t{3}}) {
        ASSERT_EQ(put("InputSource", Variant(source)), ole::S_OK);
        EXPECT_FALSE(call("Load")) << source;
        EXPECT_EQ(errorCode(), zplErrSequenceError) << source;
        EXPECT_EQ(control_.callbackWindow(), nullptr);
    }
    // A property read in design mode gives an empty Variant and a failing result.
    EXPECT_EQ(get("ImageWidth").vt(), ole::VT_EMPTY);
    EXPECT_NE(lastGet_, ole::S_OK);
}

TEST_F(EditControl, AnAcquiredImageWithoutAColourCodeTakesItsBitCount) {
    HGLOBAL dib = makeDib(6, 4, 12);
    // The record's last field, a colour code, is 0 here, so ColorDepth comes from the DIB itself
    // and reads 12. An acquired image has no file format, so MediaFormat is -1. Blur succeeding
    // after the free shows the control works on its own copy.
    scan::AcquireNotify record{dib, scan::kAcquireImage, 0};
    control_.onAcquireNotify(reinterpret_cast<win::LPARAM>(&record));
    GlobalFree(dib);  // the library frees its block: the control has a copy
    EXPECT_EQ(getLong("ColorDepth"), 12);
    EXPECT_EQ(getLong("MediaFormat"), -1);
    EXPECT_TRUE(call("Blur"));
}

TEST_F(EditControl, WithoutTheCoreEveryOperationGives9910) {
    // Hiding the core module makes Load fail with zplErrSystemNotFound. An acquired image still
    // becomes the working image, but rotating, blurring and saving it fail with that same code.
    platform::setModuleHidden("Orvocore.dll", true);
    CZPLIImgEditCtrl bare;
    const std::string path = writeImage(folder_, "a.bmp", 8, 8, 12);
    bare.SetInputFileName(path);
    EXPECT_FALSE(bare.Load());
    EXPECT_EQ(bare.GetErrorCode(), zplErrSystemNotFound);
    // An image that arrives without the core (an acquisition) cannot be edited or saved.
    HGLOBAL dib = makeDib(8, 8, 12);
    scan::AcquireNotify record{dib, scan::kAcquireImage, 12};
    bare.onAcquireNotify(reinterpret_cast<win::LPARAM>(&record));
    GlobalFree(dib);
    ASSERT_NE(bare.workingImage(), nullptr);
    EXPECT_FALSE(bare.Rotate(1));
    EXPECT_EQ(bare.GetErrorCode(), zplErrSystemNotFound);
    EXPECT_FALSE(bare.Blur());
    EXPECT_EQ(bare.GetErrorCode(), zplErrSystemNotFound);
    EXPECT_FALSE(bare.Save(folder_.file("b.bmp")));
    EXPECT_EQ(bare.GetErrorCode(), zplErrSystemNotFound);
    // The module is shown again so that later tests in the process find the core.
    platform::setModuleHidden("Orvocore.dll", false);
}

}  // namespace
}  // namespace orvo::edit::test
