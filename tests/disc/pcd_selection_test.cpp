// The Photo CD selection window, headless on a virtual clock: the test
// acts from the idle hook as a user would (clicks on thumbnails, menu
// commands) and reads the window meanwhile.
#include <gtest/gtest.h>

#include <cstring>

#include "controls/common/error_codes.h"
#include "disc_fixtures.h"
#include "libs/disc/pcd_acq_wnd.h"
#include "libs/disc/pcd_ctrl.h"
#include "platform/clock.h"
#include "platform/gdi/gdi.h"
#include "platform/loader.h"
#include "platform/settings.h"

namespace orvo::disc::test {
namespace {

using namespace orvo::controls;

// Notification kinds from every callback of the current test, in order; SetUp empties it.
std::vector<int16_t> gKinds;
// A plain function, so its address can be passed to SetCallback as an integer.
void record(uint32_t, AcquireNotifyRecord *notification) { gKinds.push_back(notification->kind); }

class PcdSelection : public ::testing::Test {
protected:
    // The five packs (seeds 0 to 4) and their thumbnails, Base reduced twice, are built once for
    // the whole suite.
    static void SetUpTestSuite() {
        for (int seed = 0; seed < 5; ++seed) {
            const pcd::YccPlanes planes = makePlanes(pcd::kBase, seed);
            packs_.push_back(pcd::writeImagePack(planes, pcd::kBase, 0));
            thumbnails_.push_back(pcd::reduceLevel(pcd::reduceLevel(planes)));
        }
    }
    void SetUp() override {
        // Each test gets a fresh disc in its own temporary folder. root_ ends in a slash because
        // the library paths are appended to it.
        writeDisc(disc_.path(), packs_, thumbnails_);
        root_ = disc_.path() + "/";
        gKinds.clear();
        // Every test starts with `record` as the callback; a test may replace it.
        ctrl_.SetCallback(0, 2, reinterpret_cast<intptr_t>(&record));
    }
    // Clearing the hook keeps a lambda that captured one test's locals from running in a later
    // test's window.
    void TearDown() override { win::SetIdleHook({}); }

    // Clicks thumbnail `item` of the open window.
    static void click(int item) {
        // Valid only while a window is open, that is, from inside the idle hook.
        ThumbnailList *list = PcdAcquireWindow::current()->list();
        const win::RECT cell = list->cellRect(item);
        // SendMessage handles the press before returning, so the selection can be read right
        // after.
        win::SendMessage(list->window(), win::WM_LBUTTONDOWN, 0,
                         win::MAKELPARAM((cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2));
    }
    // PostMessage queues the command, so it runs after the hook returns, following the hook's
    // direct actions.
    static void command(win::UINT id) { win::PostMessage(PcdAcquireWindow::current()->frame(), win::WM_COMMAND, id, 0); }

    static inline std::vector<std::vector<uint8_t>> packs_;
    static inline std::vector<pcd::YccPlanes> thumbnails_;
    // Declared before scoped_ because members are built in declaration order and scoped_ installs
    // clock_.
    platform::VirtualClock clock_{1000};
    platform::ScopedClock scoped_{clock_};
    TempFolder disc_;
    std::string root_;
    CZPLIPcdCtrl ctrl_;
};

TEST_F(PcdSelection, SingleSelectionStartsOnTheFirstImageAndAcquiresIt) {
    int menu = 0, thumbnails = 0, selected = -1;
    std::string counter;
    win::RECT list;
    win::SetIdleHook([&] {
        PcdAcquireWindow *window = PcdAcquireWindow::current();
        menu = window->menuId();
        thumbnails = window->list()->count();
        selected = window->list()->selection().at(0);
        counter = ctl::GetStatusText(window->statusBar(), 1);
        win::GetClientRect(window->list()->window(), &list);
        command(kCommandAcquire);
    });
    // A fifth argument of 1 asks for single selection; a successful acquire returns 1.
    EXPECT_EQ(ctrl_.AcquireImage(root_, nullptr, nullptr, 0, 1, 1, 12, nullptr), 1);
    // 132 is the single-selection menu; with no limit it is 133.
    EXPECT_EQ(menu, 132);
    EXPECT_EQ(thumbnails, 5);
    EXPECT_EQ(selected, 0);
    // Status bar part 1 shows the image count.
    EXPECT_EQ(counter, " 5 ");
    // Five images fit one row of the default 1024 x 768 screen.
    EXPECT_EQ(list.right - list.left, 500);
    EXPECT_EQ(list.bottom - list.top, 100);
    EXPECT_EQ(gKinds, std::vector<int16_t>{1});
    // The window is gone once AcquireImage returns.
    EXPECT_EQ(PcdAcquireWindow::current(), nullptr);
}

TEST_F(PcdSelection, LimitOfThreeRefusesAFourthAndHasNoSelectAll) {
    uint64_t beeps = 0;
    UINT beepType = 1;
    std::vector<int> selection;
    UINT selectAllState = 0, acquireStateBefore = 0;
    win::LRESULT selectAllButton = 0;
    win::SetIdleHook([&] {
        PcdAcquireWindow *window = PcdAcquireWindow::current();
        // Read before any click, so acquire is still disabled.
        acquireStateBefore = ctl::GetMenuState(window->menu(), kCommandAcquire, ctl::MF_BYCOMMAND);
        selectAllState = ctl::GetMenuState(window->menu(), kCommandSelectAll, ctl::MF_BYCOMMAND);
        selectAllButton = win::SendMessage(window->toolBar(), ctl::TB_COMMANDTOINDEX, kCommandSelectAll, 0);
        const uint64_t before = win::BeepCount();
        // With a limit of 3, the fourth click is refused with one beep.
        for (int item : {0, 2, 3, 4}) click(item);
        beeps = win::BeepCount() - before;
        beepType = win::LastBeepType();
        selection = window->list()->selection();
        command(kCommandAcquire);
    });
    EXPECT_EQ(ctrl_.AcquireImage(root_, nullptr, nullptr, 0, 3, 1, 12, nullptr), 1);
    EXPECT_EQ(beeps, 1u);
    EXPECT_EQ(beepType, win::MB_OK);
    EXPECT_EQ(selection, (std::vector<int>{0, 2, 3}));
    // With a limit, select-all exists in neither the menu nor the tool bar.
    EXPECT_EQ(selectAllState, ctl::kMenuError);
    EXPECT_EQ(selectAllButton, -1);
    EXPECT_NE(acquireStateBefore & ctl::MF_GRAYED, 0u);  // nothing selected yet
    // One notification per acquired image.
    EXPECT_EQ(gKinds.size(), 3u);
}

TEST_F(PcdSelection, SelectAllWithoutLimitAcquiresEveryImage) {
    int menu = 0;
    win::SetIdleHook([&] {
        menu = PcdAcquireWindow::current()->menuId();
        command(kCommandSelectAll);
        command(kCommandAcquire);
    });
    // A limit of 0 means no limit, so select-all is offered.
    EXPECT_EQ(ctrl_.AcquireImage(root_, nullptr, nullptr, 0, 0, 1, 9, nullptr), 1);
    EXPECT_EQ(menu, 133);
    EXPECT_EQ(gKinds.size(), 5u);
}

TEST_F(PcdSelection, ExitCancelsAndASecondWindowIsRefused) {
    bool ownerDisabled = false;
    int nested = -1, nestedError = 0;
    // An owner window with default handling only, used to observe that it is disabled while the
    // selection window is up.
    win::RegisterClass("OrvoDiscOwner", [](win::HWND w, win::UINT m, win::WPARAM wp, win::LPARAM lp) {
        return win::DefWindowProc(w, m, wp, lp);
    });
    win::HWND owner = win::CreateWindowEx(0, "OrvoDiscOwner", "", win::WS_VISIBLE, 0, 0, 100, 100, nullptr, 0, nullptr);
    win::SetIdleHook([&] {
        ownerDisabled = !win::IsWindowEnabled(owner);
        CZPLIPcdCtrl other;
        // A second control that tries to open a window while one is open is refused as busy.
        nested = other.AcquireImage(root_, nullptr, nullptr, 0, 1, 1, 12, nullptr);
        nestedError = other.GetLastErr();
        command(kCommandExit);
    });
    // Exit closes the window without acquiring, giving 0, user abort and no notification.
    EXPECT_EQ(ctrl_.AcquireImage(root_, owner, owner, 1, 2, 1, 12, nullptr), 0);
    EXPECT_EQ(ctrl_.GetLastErr(), zplErrUserAbort);
    EXPECT_TRUE(ownerDisabled);
    // The owner is enabled again after the window closes.
    EXPECT_TRUE(win::IsWindowEnabled(owner));
    EXPECT_EQ(nested, 0);
    EXPECT_EQ(nestedError, zplErrDeviceBusy);
    EXPECT_TRUE(gKinds.empty());
    win::DestroyWindow(owner);
    win::UnregisterClass("OrvoDiscOwner");
}

TEST_F(PcdSelection, DoubleClickInSingleSelectionAcquiresThatImage) {
    win::SetIdleHook([&] {
        click(3);
        ThumbnailList *list = PcdAcquireWindow::current()->list();
        const win::RECT cell = list->cellRect(3);
        // Posted, so the double click follows the click that was already handled.
        win::PostMessage(list->window(), win::WM_LBUTTONDBLCLK, 0, win::MAKELPARAM(cell.left + 5, cell.top + 5));
    });
    // Resolution 2 of image 4 only: the area is cut at the level's edge.
    const win::RECT area{150, 100, 400, 300};
    // Static because the + turns a captureless lambda into a function pointer, which cannot
    // capture locals.
    static int width = 0;
    ctrl_.SetCallback(0, 2, reinterpret_cast<intptr_t>(+[](uint32_t, AcquireNotifyRecord *notification) {
        const auto *dib = static_cast<const uint8_t *>(GlobalLock(notification->image));
        // Offset 4 of a Windows DIB header holds its width.
        std::memcpy(&width, dib + 4, 4);
        GlobalUnlock(notification->image);
    }));
    EXPECT_EQ(ctrl_.AcquireImage(root_, nullptr, nullptr, 0, 1, 2, 12, &area), 1);
    EXPECT_EQ(width, 42);  // 150 .. 192
}

// Dark blue and white pixels of each tool bar button, as painted.
struct ButtonInk {
    int blue = 0, white = 0;
};

TEST_F(PcdSelection, ToolBarButtonsShowTheImagesDrawnForThem) {
    std::vector<ButtonInk> ink;
    win::SetIdleHook([&] {
        PcdAcquireWindow *window = PcdAcquireWindow::current();
        window->list()->selectAll();  // the acquire button enabled, not embossed
        const win::HWND bar = window->toolBar();
        // Painting directly fills the bar's surface before the pixels are counted.
        win::SendMessage(bar, win::WM_PAINT, 0, 0);
        const auto surface = gdi::GetWindowSurface(bar);
        const auto count = win::SendMessage(bar, ctl::TB_BUTTONCOUNT, 0, 0);
        for (win::WPARAM i = 0; i < static_cast<win::WPARAM>(count); ++i) {
            win::RECT r;
            win::SendMessage(bar, ctl::TB_GETITEMRECT, i, reinterpret_cast<win::LPARAM>(&r));
            ButtonInk button;
            for (int y = r.top; y < r.bottom; ++y)
                for (int x = r.left; x < r.right; ++x) {
                    // 0x000080 is the dark blue and 0xFFFFFF is white.
                    button.blue += surface->pixel(x, y) == 0x000080;
                    button.white += surface->pixel(x, y) == 0xFFFFFF;
                }
            ink.push_back(button);
        }
        command(kCommandExit);
    });
    ctrl_.AcquireImage(root_, nullptr, nullptr, 0, 0, 1, 12, nullptr);
    ASSERT_EQ(ink.size(), 3u);
    // Every pixel of each image shows: the arrow's 20 blue pixels, the
    // four filled frames' 64, the four empty frames' 64 white ones.
    EXPECT_EQ(ink[0].blue, 20);
    EXPECT_EQ(ink[1].blue, 64);
    EXPECT_EQ(ink[2].blue, 0);
    // Button 2 shows empty frames where button 1 has filled ones, so its extra white pixels equal
    // those frames' 64.
    EXPECT_EQ(ink[2].white - ink[1].white, 64);
}

struct ScreenCase {
    const char *name;
    int bitsPerPixel;
    unsigned entries;  // of the list's palette
};

class PcdSelectionScreen : public PcdSelection, public ::testing::WithParamInterface<ScreenCase> {};

// RGB thumbnails on a deep screen give the list the 3-3-2 colours; on 4-
// and 8-bit screens the thumbnails come in the palette of the screen's
// depth, whose colour table the list takes.
TEST_P(PcdSelectionScreen, ListPaletteFollowsTheFirstThumbnail) {
    // The screen depth for this case; ScopedSettings holds it until the test ends.
    platform::Settings settings;
    settings.screenBitsPerPixel = GetParam().bitsPerPixel;
    platform::ScopedSettings scoped(settings);
    std::vector<gdi::PALETTEENTRY> entries(256);
    unsigned count = 0;
    win::SetIdleHook([&] {
        auto *palette = static_cast<gdi::HPALETTE>(PcdAcquireWindow::current()->list()->palette());
        count = gdi::GetPaletteEntries(palette, 0, 256, entries.data());
        command(kCommandExit);
    });
    // The window exits without acquiring, so AcquireImage returns 0.
    EXPECT_EQ(ctrl_.AcquireImage(root_, nullptr, nullptr, 0, 1, 1, 12, nullptr), 0);
    ASSERT_EQ(count, GetParam().entries);
    // Entry 0 is black at every depth.
    EXPECT_EQ(entries[0].peRed + entries[0].peGreen + entries[0].peBlue, 0);
    if (count == 256) {  // 3-3-2: entry 9 is red 1, green 1, blue 0
        // Red is the index's low three bits, green the next three and blue the top two, so 9 gives
        // 1, 1, 0, with level 1 shown as 32.
        EXPECT_EQ(entries[9].peRed, 32);
        EXPECT_EQ(entries[9].peGreen, 32);
        EXPECT_EQ(entries[9].peBlue, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PcdSelectionScreen,
                         ::testing::Values(ScreenCase{"rgb_screen", 24, 256}, ScreenCase{"screen_of_256", 8, 256},
                                           ScreenCase{"screen_of_16", 4, 16}),
                         [](const ::testing::TestParamInfo<ScreenCase> &info) { return info.param.name; });

// The access library's calls for a window on an 8-bit screen (thumbnails in
// the palette format, the 256-colour palette on the overview) where the user
// picks the second and fourth images: the disc's count, the overview read
// thumbnail by thumbnail, then each chosen image decoded, the palettes freed.
TEST_F(PcdSelection, LibraryIsCalledInTheOrderOfTheDesign) {
    platform::Settings settings;
    settings.screenBitsPerPixel = 8;
    platform::ScopedSettings scoped(settings);
    // orvoPcdTraceBegin starts recording library calls and orvoPcdTraceEnd copies them into a
    // buffer; both must be found.
    platform::Module *module = platform::loadModule("PCDLIB32.DLL");
    ASSERT_NE(module, nullptr);
    auto begin = reinterpret_cast<void (*)()>(platform::findFunction(module, "orvoPcdTraceBegin"));
    auto end = reinterpret_cast<size_t (*)(char *, size_t)>(platform::findFunction(module, "orvoPcdTraceEnd"));
    ASSERT_NE(begin, nullptr);
    ASSERT_NE(end, nullptr);
    win::SetIdleHook([&] {
        click(1);
        click(3);
        command(kCommandAcquire);
    });
    begin();
    // A limit of 2 allows the two clicks.
    EXPECT_EQ(ctrl_.AcquireImage(root_, nullptr, nullptr, 0, 2, 1, 12, nullptr), 1);
    std::vector<char> trace(8192);
    end(trace.data(), trace.size());
    platform::freeModule(module);
    std::string thumbnails;
    for (int i = 1; i <= 5; ++i)
        thumbnails += "PCDOsetSelect(" + std::to_string(i) + ")\nPCDOsetFormat(13)\nPCDOsetResolution(0)\nPCDOloadImage\n";
    const auto decode = [&](int image) {
        // Click indices 1 and 3 are images 2 and 4 in the one-based file names.
        const std::string pack = root_ + "PHOTO_CD\\IMAGES\\img000" + std::to_string(image) + ".pcd";
        return "PCDopen(" + pack + ")\nPCDgetCount\nPCDsetFormat(13)\nPCDsetFormat(10)\nPCDsetFormat(11)\n"
               "PCDsetFormat(11)\nPCDsetResolution(0)\nPCDloadImage(null)\nPCDclose\n";
    };
    // Both palettes are created before the thumbnails load and are freed only after the last
    // decode.
    EXPECT_EQ(std::string(trace.data()), "PCDreadInfoFile(" + root_ + "PHOTO_CD\\info.pcd)\n"
                                         "PCDOopen(" + root_ + "PHOTO_CD\\OVERVIEW.PCD)\n"
                                         "PCDcreatePalette(0,0,256,0,3,3,2,1,1,1)\n"
                                         "PCDcreatePalette(1,3,16,0,4,4,3,0,0,1)\n"
                                         "PCDOsetPalette\n" +
                                         thumbnails + "PCDOclose\n" + decode(2) + decode(4) +
                                         "PCDfreePalette\nPCDfreePalette\n");
    EXPECT_EQ(gKinds, (std::vector<int16_t>{1, 1}));
}

TEST_F(PcdSelection, KeysMoveTheFocusAndSpaceSelects) {
    int focusAfterEnd = -1, focusAfterLeft = -1;
    std::vector<int> selection;
    win::SetIdleHook([&] {
        ThumbnailList *list = PcdAcquireWindow::current()->list();
        win::SendMessage(list->window(), win::WM_KEYDOWN, ctl::VK_END, 0);
        focusAfterEnd = list->focus();
        win::SendMessage(list->window(), win::WM_KEYDOWN, ctl::VK_LEFT, 0);
        focusAfterLeft = list->focus();
        win::SendMessage(list->window(), win::WM_KEYDOWN, 0x20, 0);
        selection = list->selection();
        command(kCommandAcquire);
    });
    EXPECT_EQ(ctrl_.AcquireImage(root_, nullptr, nullptr, 0, 0, 1, 12, nullptr), 1);
    // End moves the focus to the last of the five images, Left moves it one back, and space
    // selects the focused image.
    EXPECT_EQ(focusAfterEnd, 4);
    EXPECT_EQ(focusAfterLeft, 3);
    EXPECT_EQ(selection, std::vector<int>{3});
}

}  // namespace
}  // namespace orvo::disc::test
