// The Photo CD selection window (class "CZPLIPcdAcqWnd"): a frame with a
// menu, a tool bar, a status bar and, filling the rest, the thumbnail list
// of every image of the disc, from which the user picks the images to
// acquire.  One per process.
//
// The frame is sized to show (2/3 of the screen width) / 100 columns and
// (screen height) / 200 rows of 100 x 100 cells, fewer when the images fit
// in fewer, plus a scroll bar's width when they do not all fit, and centred
// on the screen.  Commands: 32772 acquire, 32773 exit, 32774 select all,
// 32775 clear the selection (menu 132 holds the first two, menu 133 adds
// the edit menu).  The window is done when accepted (acquire, or a
// double-click in single selection) or cancelled (exit, or closing it).
#pragma once

#include <cstdint>
#include <vector>

#include "libs/disc/thumbnail_list.h"
#include "platform/ctl/ctl.h"
#include "platform/gdi/gdi.h"
#include "platform/win/win.h"

namespace orvo::disc {

inline constexpr win::UINT kCommandAcquire = 32772;
inline constexpr win::UINT kCommandExit = 32773;
inline constexpr win::UINT kCommandSelectAll = 32774;
inline constexpr win::UINT kCommandClear = 32775;
inline constexpr int kThumbnailCell = 100;

class PcdAcquireWindow {
public:
    // The window open in this process, or null.
    static PcdAcquireWindow *current();

    // Creates the frame for `images` thumbnails, owned by `parent`, in
    // single selection when `limit` is 1, else toggle selection of at most
    // `limit` (0: any number).  Null when the window cannot be made.
    static PcdAcquireWindow *create(win::HWND parent, int images, int limit);
    ~PcdAcquireWindow();  // destroys the window

    win::HWND frame() const { return frame_; }
    ThumbnailList *list() const { return list_; }
    win::HWND statusBar() const { return statusBar_; }
    win::HWND toolBar() const { return toolBar_; }
    win::HWND progressBar() const { return progress_; }
    ctl::Menu &menu() { return menu_; }
    int menuId() const { return menuId_; }

    // Adds a loaded thumbnail, which the list then owns: the list, the
    // progress bar and the counter.
    void addThumbnail(HGLOBAL dib);
    // Removes the progress bar once every thumbnail is in.
    void endLoading();
    // Pumps messages until the window is done; true when accepted.
    bool runModal();

private:
    static win::LRESULT procedure(win::HWND, win::UINT, win::WPARAM, win::LPARAM);
    win::LRESULT handle(win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
    void updateAcquire();

    win::HWND frame_ = nullptr;
    win::HWND toolBar_ = nullptr;
    win::HWND statusBar_ = nullptr;
    win::HWND progress_ = nullptr;
    ThumbnailList *list_ = nullptr;
    gdi::HBITMAP toolImages_ = nullptr;  // the tool bar's strip (toolbar_images.h)
    ctl::Menu menu_;
    int menuId_ = 0;
    bool single_ = false;
    bool done_ = false;
    bool accepted_ = false;
    int loaded_ = 0;
};

}  // namespace orvo::disc
