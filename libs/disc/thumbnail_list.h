// The thumbnail list window: a child window of cells, each a thumbnail DIB
// scaled to fit (aspect kept, centred, in a 3-D frame) with an optional
// caption, on the highlight colour when selected and the button face
// otherwise, over the application-workspace background; the focused cell
// has a highlight frame.  Rows scroll vertically (or columns horizontally)
// through a scroll bar child.
//
// Selection: mode 0 single (a click selects one), 1 toggle (a click
// toggles; past the maximum a further selection beeps and is refused), 2
// extended (a click replaces the selection unless Ctrl or Shift is held).
// Keys: space selects the focused item, arrows move the focus by an item or
// a row, Page Up / Page Down by a page, Home / End to the ends; the view
// follows the focus.  Every selection change sends the registered message
// "Zplc_Thumb_SelChangeMsg" to the parent (wParam the list's id, lParam the
// item), a double-click "Zplc_Thumb_ItemDblclkMsg".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orvo/globalmem.h"
#include "platform/win/win.h"

namespace orvo::disc {

class ThumbnailList {
public:
    enum Mode { kSingle = 0, kToggle = 1, kExtended = 2 };

    // Creates the list as a child of `parent` filling `rect`; null on failure.
    static ThumbnailList *create(win::HWND parent, int32_t id, const win::RECT &rect, int thumbnailWidth,
                                 int thumbnailHeight, bool captions, bool horizontal);
    // The list of a window made by create, or null.
    static ThumbnailList *of(win::HWND window);

    win::HWND window() const { return window_; }
    // Takes a copy of `dib` (the caller keeps its own); an empty caption
    // shows the item number.
    bool add(HGLOBAL dib, const std::string &caption = {});
    // Takes `dib` itself: the list frees it (also when adding fails).
    bool adopt(HGLOBAL dib, const std::string &caption = {});
    int count() const { return static_cast<int>(items_.size()); }
    void setMode(Mode mode, int maximum);  // maximum 0: no limit
    bool select(int item, bool selected);  // false when refused
    void selectAll();
    void clearSelection();
    bool isSelected(int item) const;
    std::vector<int> selection() const;
    int focus() const { return focus_; }
    int firstVisibleRow() const { return top_; }
    // The rectangle of an item's cell in client coordinates.
    win::RECT cellRect(int item) const;
    int cellWidth() const { return cellWidth_; }
    int cellHeight() const { return cellHeight_; }
    // The logical palette, made from the first thumbnail: its colour table
    // (as many entries as its header says, else 2, 16 or 256 by its bit
    // count), or the 3-3-2 colours for a thumbnail without one.  Null
    // before the first thumbnail.  Realised whenever the list paints and
    // when the palette messages reach it.
    void *palette() const { return palette_; }

    ~ThumbnailList();

private:
    struct Item {
        HGLOBAL dib;
        std::string caption;
        bool selected;
    };
    static win::LRESULT procedure(win::HWND, win::UINT, win::WPARAM, win::LPARAM);
    win::LRESULT handle(win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
    int columns() const;
    int visibleRows() const;
    int rows() const;
    int itemAt(int32_t x, int32_t y) const;
    void click(int item, bool control, bool shift);
    void moveFocus(int item);
    void notify(const char *message, int item);
    void layout();
    void paint();
    void makePalette(HGLOBAL dib);
    void realizePalette();

    win::HWND window_ = nullptr;
    win::HWND scrollBar_ = nullptr;
    int scrollBarThickness_ = 0;  // as the scroll bar was made
    std::vector<Item> items_;
    Mode mode_ = kSingle;
    int maximum_ = 0;
    int focus_ = 0;
    int anchor_ = 0;
    int top_ = 0;  // the first row (column when horizontal) in view
    int thumbnailWidth_, thumbnailHeight_, cellWidth_, cellHeight_;
    bool horizontal_;
    bool captions_ = false;
    void *palette_ = nullptr;  // gdi::HPALETTE
};

}  // namespace orvo::disc
