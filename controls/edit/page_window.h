// The page selection window of multi-page TIFF files (class
// "CZPLITiffAcqWnd"): a frame with the menu "ﾌｧｲﾙ(&F)" -- "取り込み(&A)"
// (accept) and "終了(&E)" (close) -- and, filling it, a thumbnail list of
// the pages in 100 x 100 cells with single selection, the first page
// selected.  Sized like the Photo CD selection window: (2/3 of the screen
// width) / 100 columns and (screen height) / 200 rows, fewer when the pages
// fit in fewer.  One per process.  The window is done when accepted (the
// command, or a double-click on a page) or closed.
#pragma once

#include <vector>

#include "orvo/globalmem.h"
#include "platform/ctl/ctl.h"
#include "platform/win/win.h"

namespace orvo::disc {
class ThumbnailList;
}

namespace orvo::edit {

inline constexpr const char *kPageWindowClass = "CZPLITiffAcqWnd";
inline constexpr win::UINT kPageCommandAccept = 32772;
inline constexpr win::UINT kPageCommandClose = 32773;

class PageWindow {
public:
    // The window open in this process, or null.
    static PageWindow *current();
    // A window titled `title` over the thumbnails `pages` (taken: the list
    // frees them), owned by `parent`; null when one is open already or the
    // window cannot be made (the thumbnails are freed then too).
    static PageWindow *create(win::HWND parent, const char *title, const std::vector<HGLOBAL> &pages);
    ~PageWindow();

    win::HWND frame() const { return frame_; }
    disc::ThumbnailList *list() const { return list_; }
    ctl::Menu &menu() { return menu_; }
    // Pumps messages until the window is done: the chosen page (1-based),
    // 0 when closed.
    int runModal();

private:
    static win::LRESULT procedure(win::HWND, win::UINT, win::WPARAM, win::LPARAM);
    win::LRESULT handle(win::UINT message, win::WPARAM wParam, win::LPARAM lParam);

    win::HWND frame_ = nullptr;
    disc::ThumbnailList *list_ = nullptr;
    ctl::Menu menu_;
    bool done_ = false;
    bool accepted_ = false;
};

}  // namespace orvo::edit
