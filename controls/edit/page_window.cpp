// The page selection window (see page_window.h).
#include "controls/edit/page_window.h"

#include <algorithm>

#include "libs/disc/thumbnail_list.h"
#include "platform/settings.h"

namespace orvo::edit {
namespace {

// Shows one page-picking window at a time. create builds a menu and a frame sized to a grid of
// 100-pixel cells, passes the page images to a single-selection thumbnail list, and records the
// window as current. runModal spins a modal loop until a menu command, a list double-click or
// closing sets done_, then reports the chosen page. The destructor clears the current pointer and
// the frame's back pointer.
constexpr int kCell = 100;
constexpr int32_t kListId = 1;
PageWindow *gCurrent = nullptr;

}  // namespace

PageWindow *PageWindow::current() { return gCurrent; }

PageWindow *PageWindow::create(win::HWND parent, const char *title, const std::vector<HGLOBAL> &pages) {
    // create takes over every page handle. The handles are freed when a second window is refused
    // or creation fails, and otherwise go to the list's adopt.
    auto freeAll = [&] {
        for (HGLOBAL page : pages)
            if (page != nullptr) GlobalFree(page);
    };
    if (gCurrent != nullptr) {
        freeAll();
        return nullptr;
    }
    static const bool registered = [] {
        ctl::InitCommonControls();
        win::RegisterClass(kPageWindowClass, &PageWindow::procedure);
        return true;
    }();
    (void)registered;
    const platform::Settings settings = platform::settings();
    const int count = static_cast<int>(pages.size());
    // Example: on a 1920 by 1080 screen the grid is 12 columns by 5 rows. Seven pages fit, so one
    // row of seven cells gives a 700 by 100 frame. 100 pages do not fit, so the frame keeps 12 by
    // 5 cells and widens by the scroll-bar width.
    int columns = std::max(1, (2 * settings.screenWidth / 3) / kCell);
    int rows = std::max(1, settings.screenHeight / (2 * kCell));
    const bool allFit = count <= columns * rows;
    if (allFit) {
        rows = std::max(1, (count + columns - 1) / columns);
        if (rows == 1) columns = std::max(1, count);
    }
    const int width = columns * kCell + (allFit ? 0 : settings.scrollBarWidth);
    const int height = rows * kCell;

    auto *window = new PageWindow;
    ctl::Menu file;
    ctl::AppendMenu(file, ctl::MF_STRING, kPageCommandAccept, "取り込み(&A)");
    ctl::AppendMenu(file, ctl::MF_STRING, kPageCommandClose, "終了(&E)");
    ctl::AppendPopup(window->menu_, "ﾌｧｲﾙ(&F)", file);
    // The frame is centred on the screen. The object is the creation parameter, so procedure binds
    // it in WM_CREATE.
    window->frame_ = win::CreateWindowEx(0, kPageWindowClass, title, win::WS_VISIBLE, (settings.screenWidth - width) / 2,
                                         (settings.screenHeight - height) / 2, width, height, parent, 0, window);
    if (window->frame_ != nullptr)
        window->list_ = disc::ThumbnailList::create(window->frame_, kListId, {0, 0, width, height}, kCell - 20,
                                                    kCell - 20, false, false);
    // A missing frame leaves list_ null too, so this one test covers both failures.
    if (window->list_ == nullptr) {
        freeAll();
        delete window;
        return nullptr;
    }
    window->list_->setMode(disc::ThumbnailList::kSingle, 1);
    for (HGLOBAL page : pages) {
        if (page != nullptr) window->list_->adopt(page);
    }
    // The first page starts selected, so accepting at once picks page 1.
    if (window->list_->count() > 0) window->list_->select(0, true);
    gCurrent = window;
    return window;
}

PageWindow::~PageWindow() {
    if (gCurrent == this) gCurrent = nullptr;
    if (frame_ != nullptr && win::IsWindow(frame_)) {
        win::SetWindowLongPtr(frame_, win::GWLP_USERDATA, 0);
        win::DestroyWindow(frame_);
    }
}

// Returns the selected page as a 1-based number. It returns 0 when the window closed without
// accepting or nothing is selected.
int PageWindow::runModal() {
    win::RunModalLoop(nullptr, [this] { return done_; });
    if (!accepted_) return 0;
    const std::vector<int> selection = list_->selection();
    return selection.empty() ? 0 : selection.front() + 1;
}

win::LRESULT PageWindow::procedure(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    if (message == win::WM_CREATE) {
        const auto *create = reinterpret_cast<const win::CREATESTRUCT *>(lParam);
        auto *self = static_cast<PageWindow *>(create->lpCreateParams);
        self->frame_ = window;
        win::SetWindowLongPtr(window, win::GWLP_USERDATA, reinterpret_cast<intptr_t>(self));
        return 0;
    }
    auto *self = reinterpret_cast<PageWindow *>(win::GetWindowLongPtr(window, win::GWLP_USERDATA));
    if (self == nullptr) return win::DefWindowProc(window, message, wParam, lParam);
    return self->handle(message, wParam, lParam);
}

win::LRESULT PageWindow::handle(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    // The list's double-click arrives as a registered message and accepts like the menu command.
    static const win::UINT doubleClicked = win::RegisterWindowMessage("Zplc_Thumb_ItemDblclkMsg");
    if (message == doubleClicked) {
        done_ = accepted_ = true;
        return 0;
    }
    switch (message) {
    case win::WM_COMMAND:
        if (win::LOWORD(wParam) == kPageCommandAccept) done_ = accepted_ = true;
        else if (win::LOWORD(wParam) == kPageCommandClose) done_ = true;
        return 0;
    case win::WM_CLOSE: done_ = true; return 0;
    case win::WM_QUERYNEWPALETTE:
    case win::WM_PALETTECHANGED:
        // Palette messages go on to the list that draws the thumbnails.
        return list_ != nullptr ? win::SendMessage(list_->window(), message, wParam, lParam) : 0;
    default: return win::DefWindowProc(frame_, message, wParam, lParam);
    }
}

}  // namespace orvo::edit
