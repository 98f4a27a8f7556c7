// The Photo CD selection window (see pcd_acq_wnd.h).
#include "libs/disc/pcd_acq_wnd.h"

#include <algorithm>
#include <cstdio>

#include "libs/disc/toolbar_images.h"
#include "platform/settings.h"

namespace orvo::disc {
namespace {

// Registered once, on the first create, under this name, and then used again as the frame's class
// when the frame is made.
constexpr const char *kClassName = "CZPLIPcdAcqWnd";
constexpr const char *kTitle = "Photo CD イメージ一覧";  // string resource 32776
constexpr int32_t kListId = 0xE900;                      // the frame's first pane
constexpr int32_t kToolBarId = 0xE800;
constexpr int32_t kStatusBarId = 0xE801;
constexpr int32_t kProgressId = 1;

// Set only when create succeeds. The destructor clears it only if it still points at that window,
// so a later create takes over the slot without being cleared by an older window's destruction.
PcdAcquireWindow *gCurrent = nullptr;

// With withEdit the bar gains the edit popup as well, giving the two-menu layout that menuId_ 133
// stands for; without it only the file popup is there, matching 132.
ctl::Menu buildMenu(bool withEdit) {
    ctl::Menu file;
    ctl::AppendMenu(file, ctl::MF_STRING, kCommandAcquire, "取り込み(&A)");
    ctl::AppendMenu(file, ctl::MF_STRING, kCommandExit, "終了(&E)");
    ctl::Menu menu;
    ctl::AppendPopup(menu, "ﾌｧｲﾙ(&F)", file);
    if (withEdit) {
        ctl::Menu edit;
        ctl::AppendMenu(edit, ctl::MF_STRING, kCommandSelectAll, "すべて選択(&S)");
        ctl::AppendMenu(edit, ctl::MF_STRING, kCommandClear, "選択解除(&C)");
        ctl::AppendPopup(menu, "編集(&E)", edit);
    }
    return menu;
}

}  // namespace

PcdAcquireWindow *PcdAcquireWindow::current() { return gCurrent; }

// The registration in the static lambda runs on the first call only. For example, on a 1024 x 768
// screen there are (682 / 100) = 6 columns and 768 / 200 = 3 rows. Ten images fit in those 18
// cells, so rows become (10 + 5) / 6 = 2 and the list is 600 x 200. Four images give one row, so
// columns drop to 4 and the list is 400 wide. Thirty images do not fit, so the list keeps 6 x 3
// cells and adds a scroll bar's width.
PcdAcquireWindow *PcdAcquireWindow::create(win::HWND parent, int images, int limit) {
    static const bool registered = [] {
        ctl::InitCommonControls();
        win::RegisterClass(kClassName, &PcdAcquireWindow::procedure);
        return true;
    }();
    (void)registered;
    const platform::Settings settings = platform::settings();
    // Columns and rows of cells.
    int columns = std::max(1, (2 * settings.screenWidth / 3) / kThumbnailCell);
    int rows = std::max(1, settings.screenHeight / (2 * kThumbnailCell));
    const bool allFit = images <= columns * rows;
    if (allFit) {
        rows = std::max(1, (images + columns - 1) / columns);
        if (rows == 1) columns = std::max(1, images);
    }
    const int listWidth = columns * kThumbnailCell + (allFit ? 0 : settings.scrollBarWidth);
    const int listHeight = rows * kThumbnailCell;

    // The object has to exist before the frame does, because it is passed as the creation
    // parameter that procedure stores at WM_CREATE.
    auto *window = new PcdAcquireWindow;
    window->single_ = limit == 1;
    window->menuId_ = window->single_ ? 132 : 133;
    window->menu_ = buildMenu(!window->single_);
    const int toolHeight = 22 + 6;
    const int statusHeight = settings.statusBarHeight;
    const int width = listWidth;
    const int height = listHeight + toolHeight + statusHeight;
    const int x = (settings.screenWidth - width) / 2;
    const int y = (settings.screenHeight - height) / 2;
    window->frame_ = win::CreateWindowEx(0, kClassName, kTitle, win::WS_VISIBLE, x, y, width, height, parent, 0, window);
    // frame_ is still null here, so the destructor destroys no window and frees nothing but the
    // object.
    if (window->frame_ == nullptr) {
        delete window;
        return nullptr;
    }
    window->toolBar_ = win::CreateWindowEx(0, ctl::TOOLBARCLASSNAME, "", win::WS_CHILD | win::WS_VISIBLE, 0, 0, width,
                                           toolHeight, window->frame_, kToolBarId, nullptr);
    window->toolImages_ = makeToolBarImages();
    if (window->toolImages_ != nullptr) {
        ctl::TBADDBITMAP strip;
        strip.nID = window->toolImages_;
        win::SendMessage(window->toolBar_, ctl::TB_ADDBITMAP, kToolImageCount, reinterpret_cast<win::LPARAM>(&strip));
    }
    std::vector<ctl::TBBUTTON> buttons;
    const auto button = [](int image, win::UINT command) {
        ctl::TBBUTTON b{};
        b.iBitmap = image;
        b.idCommand = static_cast<int>(command);
        b.fsState = ctl::TBSTATE_ENABLED;
        b.fsStyle = ctl::TBSTYLE_BUTTON;
        return b;
    };
    buttons.push_back(button(kToolImageAcquire, kCommandAcquire));
    if (!window->single_) {
        buttons.push_back(button(kToolImageSelectAll, kCommandSelectAll));
        buttons.push_back(button(kToolImageClear, kCommandClear));
    }
    win::SendMessage(window->toolBar_, ctl::TB_ADDBUTTONS, buttons.size(), reinterpret_cast<win::LPARAM>(buttons.data()));
    window->statusBar_ = win::CreateWindowEx(0, ctl::STATUSCLASSNAME, "", win::WS_CHILD | win::WS_VISIBLE, 0,
                                             height - statusHeight, width, statusHeight, window->frame_, kStatusBarId,
                                             nullptr);
    // Part 0 holds the progress bar. Part 1 runs to the right edge, because -1 stretches the last
    // part, and holds the loaded-image counter that addThumbnail writes.
    const int32_t parts[2] = {width / 2, -1};
    win::SendMessage(window->statusBar_, ctl::SB_SETPARTS, 2, reinterpret_cast<win::LPARAM>(parts));
    // The bar is a child of the status bar and sits inside part 0 with a 2-pixel margin. Its range
    // is 0 to images, and each addThumbnail steps it by 1.
    window->progress_ = win::CreateWindowEx(0, ctl::PROGRESS_CLASS, "", win::WS_CHILD | win::WS_VISIBLE, 2, 2,
                                            width / 2 - 4, statusHeight - 4, window->statusBar_, kProgressId, nullptr);
    win::SendMessage(window->progress_, ctl::PBM_SETRANGE32, 0, images);
    win::SendMessage(window->progress_, ctl::PBM_SETSTEP, 1, 0);
    const win::RECT listRect{0, toolHeight, listWidth, toolHeight + listHeight};
    // Each thumbnail is kThumbnailCell - 20 = 80 pixels on a side, so a margin is left within each
    // 100-pixel cell.
    window->list_ = ThumbnailList::create(window->frame_, kListId, listRect, kThumbnailCell - 20,
                                          kThumbnailCell - 20, false, false);
    // frame_ is set by now, so deleting the object also destroys the frame and the tool bar with
    // it, and frees the tool images.
    if (window->list_ == nullptr) {
        delete window;
        return nullptr;
    }
    window->list_->setMode(window->single_ ? ThumbnailList::kSingle : ThumbnailList::kToggle, limit);
    // The select-all item only where it can be obeyed; single selection
    // has no edit buttons and starts on the first image; multiple
    // selection starts with nothing to acquire.
    if (!window->single_ && limit != 0 && limit != images) {
        ctl::DeleteMenu(window->menu_, kCommandSelectAll, ctl::MF_BYCOMMAND);
        const auto index = win::SendMessage(window->toolBar_, ctl::TB_COMMANDTOINDEX, kCommandSelectAll, 0);
        if (index >= 0) win::SendMessage(window->toolBar_, ctl::TB_DELETEBUTTON, static_cast<win::WPARAM>(index), 0);
    }
    // The list is still empty at this point, so this greys the acquire item and its button until
    // something is selected.
    if (!window->single_) window->updateAcquire();
    gCurrent = window;
    return window;
}

PcdAcquireWindow::~PcdAcquireWindow() {
    // The comparison keeps a newer window registered as current when an older one is destroyed.
    if (gCurrent == this) gCurrent = nullptr;
    if (frame_ != nullptr) {
        // The stored pointer is cleared first, so any message sent during DestroyWindow goes to
        // DefWindowProc rather than to handle on an object that is being torn down.
        win::SetWindowLongPtr(frame_, win::GWLP_USERDATA, 0);
        win::DestroyWindow(frame_);
    }
    // The tool bar is gone with the frame; its images after it.
    if (toolImages_ != nullptr) gdi::DeleteObject(toolImages_);
}

void PcdAcquireWindow::addThumbnail(HGLOBAL dib) {
    list_->adopt(dib);
    // In single selection the first thumbnail to arrive becomes the selection, so acquire has
    // something to act on right away.
    if (single_ && list_->count() == 1) list_->select(0, true);
    ++loaded_;
    win::SendMessage(progress_, ctl::PBM_STEPIT, 0, 0);
    char counter[32];
    // The counter shows the running total with a space on each side, for example " 3 ".
    std::snprintf(counter, sizeof counter, " %d ", loaded_);
    win::SendMessage(statusBar_, ctl::SB_SETTEXT, 1, reinterpret_cast<win::LPARAM>(counter));
}

// Calling this more than once does no harm, because progress_ is nulled after it is destroyed.
void PcdAcquireWindow::endLoading() {
    if (progress_ != nullptr) win::DestroyWindow(progress_);
    progress_ = nullptr;
}

// The menu item and the tool button are kept in step. Both are enabled only while the list's
// selection is not empty.
void PcdAcquireWindow::updateAcquire() {
    const bool any = !list_->selection().empty();
    ctl::EnableMenuItem(menu_, kCommandAcquire, ctl::MF_BYCOMMAND | (any ? ctl::MF_ENABLED : ctl::MF_GRAYED));
    win::SendMessage(toolBar_, ctl::TB_ENABLEBUTTON, kCommandAcquire, any ? 1 : 0);
}

bool PcdAcquireWindow::runModal() {
    // The loop ends once handle sets done_. accepted_ stays false unless acquire or a double-click
    // in single selection set it.
    win::RunModalLoop(nullptr, [this] { return done_; });
    return accepted_;
}

win::LRESULT PcdAcquireWindow::procedure(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    // Messages that arrive before WM_CREATE find no pointer stored yet, and fall through to
    // DefWindowProc below.
    if (message == win::WM_CREATE) {
        const auto *create = reinterpret_cast<const win::CREATESTRUCT *>(lParam);
        win::SetWindowLongPtr(window, win::GWLP_USERDATA, reinterpret_cast<intptr_t>(create->lpCreateParams));
        return 0;
    }
    auto *self = reinterpret_cast<PcdAcquireWindow *>(win::GetWindowLongPtr(window, win::GWLP_USERDATA));
    if (self == nullptr) return win::DefWindowProc(window, message, wParam, lParam);
    return self->handle(message, wParam, lParam);
}

win::LRESULT PcdAcquireWindow::handle(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    // Registered message numbers are only known at run time, so they cannot be case labels. They
    // are fetched once and tested before the switch.
    static const win::UINT selectionChanged = win::RegisterWindowMessage("Zplc_Thumb_SelChangeMsg");
    static const win::UINT doubleClicked = win::RegisterWindowMessage("Zplc_Thumb_ItemDblclkMsg");
    if (message == selectionChanged) {
        if (!single_) updateAcquire();
        return 0;
    }
    if (message == doubleClicked) {
        // In toggle selection a double-click only toggles, which the list handles itself. Only
        // single selection treats it as acceptance.
        if (single_) {
            done_ = true;
            accepted_ = true;
        }
        return 0;
    }
    switch (message) {
    case win::WM_COMMAND:
        switch (win::LOWORD(wParam)) {
        case kCommandAcquire:
            // Single selection skips the emptiness test. Toggle selection accepts only with at
            // least one image chosen.
            if (single_ || !list_->selection().empty()) {
                done_ = true;
                accepted_ = true;
            }
            return 0;
        case kCommandExit:
            done_ = true;
            return 0;
        case kCommandSelectAll:
            // The check reads the menu, not the mode, so the command is ignored wherever create
            // removed the item.
            if (ctl::GetMenuState(menu_, kCommandSelectAll, ctl::MF_BYCOMMAND) != ctl::kMenuError) list_->selectAll();
            return 0;
        case kCommandClear:
            if (!single_) list_->clearSelection();
            return 0;
        default: return 0;
        }
    case win::WM_CLOSE:
        done_ = true;
        return 0;
    case win::WM_QUERYNEWPALETTE:
    case win::WM_PALETTECHANGED:
        // Palette messages go on to the list.
        return win::SendMessage(list_->window(), message, wParam, lParam);
    // Any other message gets default handling for the frame.
    default: return win::DefWindowProc(frame_, message, wParam, lParam);
    }
}

}  // namespace orvo::disc
