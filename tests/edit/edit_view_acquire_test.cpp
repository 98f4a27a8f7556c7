// The edit control with a window: its "EditView" child (scroll bars, line
// steps, dragging the band reported in image coordinates, the stock mouse
// events), and acquisition end to end from SANE's test backend through the
// TWAIN manager module and from Photo CD trees made in code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "controls/common/error_codes.h"
#include "controls/edit/edit_view.h"
#include "libs/disc/pcd_acq_wnd.h"
#include "platform/ctl/ctl.h"
#include "platform/loader.h"
#include "platform/twain/twain_module.h"
#include "tests/disc/disc_fixtures.h"
#include "tests/edit/edit_fixture.h"

namespace orvo::edit::test {
namespace {

using namespace orvo::controls;

// EditWindow gives the edit control a real window inside a 200 x 150 parent, so that its EditView
// child exists. mouse() sends a message straight to that child with the point packed into lParam.
// rect() reads the four long arguments of a fired band event in the order they were fired.
class EditWindow : public EditHost {
protected:
    void SetUp() override {
        EditHost::SetUp();
        win::RegisterClass("EditTestParent", win::DefWindowProc);
        // The parent and the control share the 200 x 150 size. The view widths used below, such as
        // page = 200 - kBarThickness, follow from it.
        parent_ = win::CreateWindowEx(0, "EditTestParent", "parent", win::WS_VISIBLE, 0, 0, 200, 150, nullptr, 0,
                                      nullptr);
        // Every test here goes through view(), which needs the control's window to exist, so a
        // null result ends the test at once.
        ASSERT_NE(control_.CreateControlWindow(parent_, {0, 0, 200, 150}), nullptr);
    }
    void TearDown() override {
        // The control's window is taken down through the control before the parent window is
        // destroyed, then the host fixture tears down what it set up.
        control_.DestroyControlWindow();
        win::DestroyWindow(parent_);
        EditHost::TearDown();
    }
    void mouse(win::UINT message, int32_t x, int32_t y) {
        win::SendMessage(control_.view()->hwnd(), message, 0, win::MAKELPARAM(x, y));
    }
    static std::vector<int32_t> rect(const Fired *f) {
        return {f->args[0].lVal(), f->args[1].lVal(), f->args[2].lVal(), f->args[3].lVal()};
    }
    win::HWND parent_ = nullptr;
};

// At Zoom 200 each screen pixel is half an image pixel. The press at (10,10) and the move to
// (30,20) give the dragging band {5,5,15,10}. The release at (40,30) gives the dragged band
// {5,5,20,15}. The stock MouseDown and MouseUp events fire once each alongside.
TEST_F(EditWindow, DraggingTheBandReportsImageCoordinates) {
    ASSERT_NE(control_.view(), nullptr);
    EXPECT_EQ(win::GetClassName(control_.view()->hwnd()), "EditView");
    ASSERT_TRUE(load(writeImage(folder_, "a.bmp", 60, 40, 12)));
    ASSERT_EQ(put("Zoom", Variant(int16_t{200})), ole::S_OK);
    events_.fired.clear();
    mouse(win::WM_LBUTTONDOWN, 10, 10);
    mouse(win::WM_MOUSEMOVE, 30, 20);
    mouse(win::WM_LBUTTONUP, 40, 30);
    const auto dragging = events_.of(CZPLIImgEditCtrl::eventidNotifyDraggingRect);
    const auto dragged = events_.of(CZPLIImgEditCtrl::eventidNotifyDraggedRect);
    ASSERT_FALSE(dragging.empty());
    EXPECT_EQ(rect(dragging[0]), (std::vector<int32_t>{5, 5, 15, 10}));
    ASSERT_EQ(dragged.size(), 1u);
    EXPECT_EQ(rect(dragged[0]), (std::vector<int32_t>{5, 5, 20, 15}));
    EXPECT_EQ(events_.of(ole::DISPID_MOUSEDOWN).size(), 1u);
    EXPECT_EQ(events_.of(ole::DISPID_MOUSEUP).size(), 1u);

    // Inside the band it moves; on a handle it resizes from there.
    mouse(win::WM_MOUSEMOVE, 20, 20);
    // With the band at {5,5,20,15}, screen (20,20) is image (10,10), which lies inside the band,
    // so the cursor is the move cursor. Screen (40,30) is the band's bottom-right corner, so it
    // gets the diagonal size cursor.
    EXPECT_EQ(control_.view()->cursor(), EditView::kMove);
    mouse(win::WM_MOUSEMOVE, 40, 30);
    EXPECT_EQ(control_.view()->cursor(), EditView::kSizeNwse);
    events_.fired.clear();
    mouse(win::WM_LBUTTONDOWN, 20, 20);
    mouse(win::WM_LBUTTONUP, 24, 22);
    // A move from (20,20) to (24,22) is (4,2) on screen, which is (2,1) in the image. The band
    // shifts to {5+2, 5+1, 20+2, 15+1} = {7,6,22,16}.
    EXPECT_EQ(rect(events_.of(CZPLIImgEditCtrl::eventidNotifyDraggedRect).at(0)), (std::vector<int32_t>{7, 6, 22, 16}));
    events_.fired.clear();
    // The band {7,6,22,16} puts its bottom-right corner at screen (44,32). Dragging that corner to
    // (60,40) sets the right and bottom to image (30,20) and leaves the left and top as they were.
    mouse(win::WM_LBUTTONDOWN, 44, 32);  // the bottom-right handle
    mouse(win::WM_LBUTTONUP, 60, 40);
    EXPECT_EQ(rect(events_.of(CZPLIImgEditCtrl::eventidNotifyDraggedRect).at(0)), (std::vector<int32_t>{7, 6, 30, 20}));

    // A click without a drag leaves no band and says so.
    events_.fired.clear();
    // Screen (100,70) lies outside the band's screen extent of 14..44 by 12..32. The press
    // therefore starts a new drag, and releasing it at the same point cancels it.
    mouse(win::WM_LBUTTONDOWN, 100, 70);
    mouse(win::WM_LBUTTONUP, 100, 70);
    EXPECT_FALSE(control_.rubberBand().active());
    EXPECT_EQ(events_.of(CZPLIImgEditCtrl::eventidNotifyCancelDrag).size(), 1u);
}

// A 100 x 60 image at 100% fits in the 200 x 150 view, so neither bar exists until the zoom grows.
TEST_F(EditWindow, ScrollBarsAppearWhenTheImageExceedsTheView) {
    ASSERT_TRUE(load(writeImage(folder_, "a.bmp", 100, 60, 12)));
    EXPECT_EQ(control_.view()->bar(0), nullptr);
    EXPECT_EQ(control_.view()->bar(1), nullptr);
    // 300 x 180 shown in 200 x 150: both bars (the horizontal one takes
    // height from the vertical test).
    ASSERT_EQ(put("Zoom", Variant(int16_t{300})), ole::S_OK);
    ASSERT_NE(control_.view()->bar(0), nullptr);
    ASSERT_NE(control_.view()->bar(1), nullptr);
    // The page is the visible width that is left once the vertical bar takes its thickness.
    const int32_t page = 200 - EditView::kBarThickness;
    // One line step is a sixteenth of the page, rounded down by integer division.
    EXPECT_EQ(control_.view()->lineStep(0), page / 16);
    // Here lParam carries the horizontal bar's handle. One SB_LINEDOWN scrolls by exactly one line
    // step.
    win::SendMessage(control_.view()->hwnd(), win::WM_HSCROLL, ctl::SB_LINEDOWN,
                     reinterpret_cast<win::LPARAM>(control_.view()->bar(0)));
    EXPECT_EQ(control_.view()->scrollX(), page / 16);
    // With lParam 0 the message still scrolls the horizontal axis. SB_BOTTOM stops at 300 - page,
    // where the page's right edge meets the image's right edge.
    win::SendMessage(control_.view()->hwnd(), win::WM_HSCROLL, ctl::SB_BOTTOM, 0);
    EXPECT_EQ(control_.view()->scrollX(), 300 - page);
    // Dragging while scrolled still reports image coordinates.
    events_.fired.clear();
    // With scrollX at 300 - page and no vertical scroll, screen (0,0) maps to image ((300 -
    // page)/3, 0) at Zoom 300. Screen (30,30) maps to ((300 - page + 30)/3, 10).
    mouse(win::WM_LBUTTONDOWN, 0, 0);
    mouse(win::WM_LBUTTONUP, 30, 30);
    EXPECT_EQ(rect(events_.of(CZPLIImgEditCtrl::eventidNotifyDraggedRect).at(0)),
              (std::vector<int32_t>{(300 - page) / 3, 0, (300 - page + 30) / 3, 10}));
    // Back at 100% the image fits again, and the horizontal bar is removed rather than left idle.
    ASSERT_EQ(put("Zoom", Variant(int16_t{100})), ole::S_OK);
    EXPECT_EQ(control_.view()->bar(0), nullptr);
}

// --- acquisition ------------------------------------------------------------------------

class EditScan : public EditHost {
protected:
    // Without SANE the suite is skipped before anything is loaded. SANE_CONFIG_DIR is set,
    // overwriting any existing value, before the host fixture starts and before the TWAIN manager
    // module is loaded, so anything that reads it afterwards sees the tests' configuration.
    void SetUp() override {
#ifndef ORVO_HAVE_SANE
        GTEST_SKIP() << "built without SANE";
#endif
        setenv("SANE_CONFIG_DIR", ORVO_SANE_CONFIG_DIR, 1);
        EditHost::SetUp();
        module_ = platform::loadModule("TWAIN_32.DLL");
        ASSERT_NE(module_, nullptr);
        // DSM_SetSources is looked up by name in the loaded module. Passing "sane" chooses the
        // source set that the manager lists to the control.
        setSources_ = reinterpret_cast<DSM_SetSourcesProc>(platform::findFunction(module_, "DSM_SetSources"));
        ASSERT_NE(setSources_, nullptr);
        setSources_("sane");
    }
    void TearDown() override {
        // setSources_ stays null when SetUp stopped before the lookup, so the reset to nullptr
        // only runs once the function was found.
        if (setSources_ != nullptr) setSources_(nullptr);
        platform::freeModule(module_);
        EditHost::TearDown();
    }
    platform::Module *module_ = nullptr;
    DSM_SetSourcesProc setSources_ = nullptr;
};

TEST_F(EditScan, AcquiresFromTheTestBackendThroughTheCallbackWindow) {
    // The tests' SANE configuration yields two sources.
    EXPECT_EQ(getLong("TwainSourceCount"), 2);
    // Without a window of its own, the control owns a callback window titled "CallbackWnd" with
    // control ID 1000.
    ASSERT_NE(control_.callbackWindow(), nullptr);
    EXPECT_EQ(win::GetWindowText(control_.callbackWindow()), "CallbackWnd");
    EXPECT_EQ(win::GetDlgCtrlID(control_.callbackWindow()), 1000);
    EXPECT_EQ(get("TwainSourceName").vt(), ole::VT_EMPTY);  // an indexed property: no index, no value
    // 2 is the input source used by both scanner fixtures; EditPhotoCd uses 3 for Photo CD.
    ASSERT_EQ(put("InputSource", Variant(int16_t{2})), ole::S_OK);
    ASSERT_EQ(put("ShowUI", Variant::Bool(false)), ole::S_OK);
    ASSERT_EQ(put("TwainSelectSourceName", Variant("test:1")), ole::S_OK);
    ASSERT_EQ(put("TwainPaperSize", Variant(int16_t{2})), ole::S_OK);
    ASSERT_EQ(put("InputSrcUnit", Variant(int16_t{3})), ole::S_OK);
    ASSERT_EQ(put("InputSrcLeft", Variant(1.0f)), ole::S_OK);
    ASSERT_EQ(put("InputSrcTop", Variant(2.0f)), ole::S_OK);
    ASSERT_EQ(put("InputSrcWidth", Variant(3.0f)), ole::S_OK);
    ASSERT_EQ(put("InputSrcHeight", Variant(3.0f)), ole::S_OK);
    ASSERT_EQ(put("TwainResolution", Variant(int16_t{75})), ole::S_OK);
    ASSERT_EQ(put("TwainColorDepth", Variant(int16_t{9})), ole::S_OK);
    ASSERT_TRUE(call("Load")) << errorCode();
    EXPECT_EQ(getLong("ColorDepth"), 9);
    // 3 cm is 3 / 2.54 × 75 ≈ 88.6 pixels. The tolerance of 2 allows for how the backend rounds
    // the frame.
    EXPECT_NEAR(getLong("ImageWidth"), 89, 2);  // 3 cm at 75 dpi
    EXPECT_NEAR(getLong("ImageHeight"), 89, 2);
    // An acquired image has no file format and no compression, and both are reported as -1.
    EXPECT_EQ(getLong("MediaFormat"), -1);
    EXPECT_EQ(getLong("Compression"), -1);
    // The acquired image is the reset image.
    ASSERT_TRUE(call("Invert"));
    ASSERT_TRUE(call("Reset"));
    EXPECT_EQ(blockBytes(control_.workingImage()), blockBytes(control_.resetImage()));

    // With a window of its own the control takes the notifications itself.
    win::RegisterClass("EditScanParent", win::DefWindowProc);
    win::HWND parent = win::CreateWindowEx(0, "EditScanParent", "", win::WS_VISIBLE, 0, 0, 100, 100, nullptr, 0, nullptr);
    ASSERT_NE(control_.CreateControlWindow(parent, {0, 0, 100, 100}), nullptr);
    EXPECT_EQ(control_.callbackWindow(), nullptr);
    // A second scan at depth 12 then succeeds with no callback window, through the control's own
    // window.
    ASSERT_EQ(put("TwainColorDepth", Variant(int16_t{12})), ole::S_OK);
    ASSERT_TRUE(call("Load")) << errorCode();
    EXPECT_EQ(getLong("ColorDepth"), 12);
    // The fixture's TearDown does not know about this parent, so the window is torn down here.
    control_.DestroyControlWindow();
    win::DestroyWindow(parent);
}

// The source's own dialog (ShowUI), with the manager's scripted source.
class EditScanDialog : public EditHost {
protected:
    // The scripted source is the only one listed. It is selected by the name the control reports,
    // so the test never depends on the script's own naming.
    void SetUp() override {
        EditHost::SetUp();
        module_ = platform::loadModule("TWAIN_32.DLL");
        ASSERT_NE(module_, nullptr);
        setSources_ = reinterpret_cast<DSM_SetSourcesProc>(platform::findFunction(module_, "DSM_SetSources"));
        ASSERT_NE(setSources_, nullptr);
        setSources_("scripted:res=50");
        ASSERT_EQ(control_.GetTwainSourceCount(), 1);
        const std::string name = control_.GetTwainSourceName(0);
        ASSERT_FALSE(name.empty());
        ASSERT_EQ(put("TwainSelectSourceName", Variant(name)), ole::S_OK);
        ASSERT_EQ(put("InputSource", Variant(int16_t{2})), ole::S_OK);
    }
    void TearDown() override {
        if (setSources_ != nullptr) setSources_(nullptr);
        platform::freeModule(module_);
        EditHost::TearDown();
    }
    // Clicks the dialog's button `command` (1 scan, 2 cancel) once it shows.
    void clickWhenShown(int command) {
        // The idle hook runs whenever the message loop goes idle. It searches the callback
        // window's children for the source dialog's class and posts, rather than sends, the
        // command, so the dialog's own loop handles it. The hook replaces any hook installed
        // earlier.
        win::SetIdleHook([this, command] {
            // The callback window is the owner because this fixture never gives the control a
            // window of its own.
            win::HWND owner = control_.callbackWindow();
            for (win::HWND child = win::GetWindow(owner, win::GW_CHILD); child != nullptr;
                 child = win::GetWindow(child, win::GW_HWNDNEXT))
                if (win::GetClassName(child) == "OrvoTwainSourceDialog") {
                    win::PostMessage(child, win::WM_COMMAND, command, 0);
                    return;
                }
        });
    }
    platform::Module *module_ = nullptr;
    DSM_SetSourcesProc setSources_ = nullptr;
};

// Cancelling first shows that an aborted Load reports zplErrUserAbort and leaves no working image.
// The scan that follows then fills both the working and reset images.
TEST_F(EditScanDialog, TheDialogFormAcquiresOrIsCancelled) {
    clickWhenShown(2);
    EXPECT_FALSE(call("Load"));
    EXPECT_EQ(errorCode(), zplErrUserAbort);
    EXPECT_EQ(control_.workingImage(), nullptr);
    clickWhenShown(1);
    ASSERT_TRUE(call("Load")) << errorCode();
    EXPECT_GT(getLong("ImageWidth"), 0);
    EXPECT_NE(control_.resetImage(), nullptr);
}

class EditPhotoCd : public EditHost {
protected:
    // The three image packs and their thumbnails are built once for the whole suite from seeds 0,
    // 1 and 2. Each thumbnail is two reduceLevel steps below kBase. Every SetUp writes them as a
    // fresh disc into its own TempFolder.
    static void SetUpTestSuite() {
        for (int seed = 0; seed < 3; ++seed) {
            const pcd::YccPlanes planes = disc::test::makePlanes(pcd::kBase, seed);
            packs_.push_back(pcd::writeImagePack(planes, pcd::kBase, 0));
            thumbnails_.push_back(pcd::reduceLevel(pcd::reduceLevel(planes)));
        }
    }
    void SetUp() override {
        EditHost::SetUp();
        disc::test::writeDisc(disc_.path(), packs_, thumbnails_);
        // PcdPath is the folder the disc tree was just written to, given with a trailing
        // separator.
        ASSERT_EQ(put("PcdPath", Variant(disc_.path() + "/")), ole::S_OK);
        ASSERT_EQ(put("InputSource", Variant(int16_t{3})), ole::S_OK);
    }
    static inline std::vector<std::vector<uint8_t>> packs_;
    static inline std::vector<pcd::YccPlanes> thumbnails_;
    disc::test::TempFolder disc_;
};

TEST_F(EditPhotoCd, LoadsTheChosenImageInBatchForm) {
    EXPECT_EQ(getLong("PcdImageCount"), 3);
    EXPECT_GT(getLong("PcdDataSizeCount"), 0);
    ASSERT_EQ(put("ShowUI", Variant::Bool(false)), ole::S_OK);
    ASSERT_EQ(put("PcdSelectImageNo", Variant(int16_t{2})), ole::S_OK);
    // Data size 3 selects the 384 x 256 level checked below; the selection window test's data size
    // 2 gives 192 wide.
    ASSERT_EQ(put("PcdSelectDataSize", Variant(int16_t{3})), ole::S_OK);
    ASSERT_EQ(put("PcdSelectColorDepth", Variant(int16_t{9})), ole::S_OK);
    ASSERT_TRUE(call("Load")) << errorCode();
    EXPECT_EQ(getLong("ImageWidth"), 384);
    EXPECT_EQ(getLong("ImageHeight"), 256);
    EXPECT_EQ(getLong("ColorDepth"), 9);
    // An image beyond the disc fails and keeps the image.
    ASSERT_EQ(put("PcdSelectImageNo", Variant(int16_t{9})), ole::S_OK);
    EXPECT_FALSE(call("Load"));
    EXPECT_NE(errorCode(), 0);
    EXPECT_EQ(getLong("ImageWidth"), 384);
}

TEST_F(EditPhotoCd, TheSelectionWindowAcquiresOrIsCancelled) {
    ASSERT_EQ(put("PcdSelectDataSize", Variant(int16_t{2})), ole::S_OK);
    // ShowUI is left at its default here, so Load opens a PcdAcquireWindow. The hook posts Acquire
    // to its frame once current() returns one.
    win::SetIdleHook([] {
        if (disc::PcdAcquireWindow *window = disc::PcdAcquireWindow::current())
            win::PostMessage(window->frame(), win::WM_COMMAND, disc::kCommandAcquire, 0);
    });
    ASSERT_TRUE(call("Load")) << errorCode();
    EXPECT_EQ(getLong("ImageWidth"), 192);
    // No colour depth is set in this test, so 12 is what the window's acquisition yields by
    // default.
    EXPECT_EQ(getLong("ColorDepth"), 12);
    // The second Load posts Exit instead. It fails with a user abort, and the 192-wide image from
    // the first Load is kept.
    win::SetIdleHook([] {
        if (disc::PcdAcquireWindow *window = disc::PcdAcquireWindow::current())
            win::PostMessage(window->frame(), win::WM_COMMAND, disc::kCommandExit, 0);
    });
    EXPECT_FALSE(call("Load"));
    EXPECT_EQ(errorCode(), zplErrUserAbort);
    EXPECT_EQ(getLong("ImageWidth"), 192);
}

}  // namespace
}  // namespace orvo::edit::test
