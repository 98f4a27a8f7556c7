// The common controls the components use, as window classes with Win32's
// class names and message shapes: the scroll bar, the track bar, the status
// bar, the progress bar and the tool bar, plus menus kept as plain data.
//
// - Each control paints itself with the gdi layer on WM_PAINT and is driven
//   by its messages and by the mouse and keys as people know them.  What a
//   control tells its parent arrives as Win32 has it: WM_HSCROLL or
//   WM_VSCROLL with the code in the low word of wParam and the control in
//   lParam (scroll and track bars), WM_COMMAND with the command id in the
//   low word of wParam and the tool bar in lParam.
// - Repeats (a held arrow or page click) run on timers, hence on
//   platform::clock(): a virtual clock makes them deterministic.
// - Like every window, a control is used on the thread that created it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/win/win.h"

namespace orvo::ctl {

using win::DWORD;
using win::HWND;
using win::LPARAM;
using win::LRESULT;
using win::RECT;
using win::UINT;
using win::WPARAM;

// Registers every class below; true when all are registered (also when
// they already were).  Call once per process before creating controls.
bool InitCommonControls();

inline constexpr const char *WC_SCROLLBAR = "ScrollBar";
inline constexpr const char *TRACKBAR_CLASS = "msctls_trackbar32";
inline constexpr const char *STATUSCLASSNAME = "msctls_statusbar32";
inline constexpr const char *PROGRESS_CLASS = "msctls_progress32";
inline constexpr const char *TOOLBARCLASSNAME = "ToolbarWindow32";

inline constexpr WPARAM MAKEWPARAM(int32_t low, int32_t high) {
    return static_cast<WPARAM>((static_cast<uint32_t>(high & 0xFFFF) << 16) | static_cast<uint32_t>(low & 0xFFFF));
}

// Virtual keys the controls answer.
enum : UINT { VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26,
              VK_RIGHT = 0x27, VK_DOWN = 0x28 };

// Layout styles shared by the bars: where they align in their parent.
enum : DWORD { CCS_TOP = 0x1, CCS_NOMOVEY = 0x2, CCS_BOTTOM = 0x3, CCS_NORESIZE = 0x4, CCS_NOPARENTALIGN = 0x8 };

// --- scroll bar -------------------------------------------------------------------
//
// The bar never moves its own position in answer to the mouse: it tells the
// parent, which calls SetScrollInfo (or SetScrollPos).  Geometry: two square
// arrow buttons (two half-length ones when the bar is shorter than two
// squares), the track between them, and a thumb whose length is
// track · page / (max − min + 1) (the bar's thickness without a page), at
// least 8 pixels; no thumb when the track is too short for it or the range
// is empty.  A press repeats after 200 ms and then every 50 ms while the
// mouse stays on the part; a page repeat stops when the thumb reaches the
// mouse.

enum : DWORD { SBS_HORZ = 0x0, SBS_VERT = 0x1 };
enum : int { SB_HORZ = 0, SB_VERT = 1, SB_CTL = 2 };
enum : int {
    SB_LINEUP = 0, SB_LINELEFT = 0, SB_LINEDOWN = 1, SB_LINERIGHT = 1, SB_PAGEUP = 2, SB_PAGELEFT = 2,
    SB_PAGEDOWN = 3, SB_PAGERIGHT = 3, SB_THUMBPOSITION = 4, SB_THUMBTRACK = 5, SB_TOP = 6, SB_LEFT = 6,
    SB_BOTTOM = 7, SB_RIGHT = 7, SB_ENDSCROLL = 8,
};
enum : UINT {
    SBM_SETPOS = 0x00E0, SBM_GETPOS = 0x00E1, SBM_SETRANGE = 0x00E2, SBM_GETRANGE = 0x00E3,
    SBM_SETRANGEREDRAW = 0x00E6, SBM_SETSCROLLINFO = 0x00E9, SBM_GETSCROLLINFO = 0x00EA,
};
enum : UINT { SIF_RANGE = 0x1, SIF_PAGE = 0x2, SIF_POS = 0x4, SIF_DISABLENOSCROLL = 0x8, SIF_TRACKPOS = 0x10,
              SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS };

struct SCROLLINFO {
    UINT cbSize = sizeof(SCROLLINFO);
    UINT fMask = 0;
    int32_t nMin = 0;
    int32_t nMax = 0;
    UINT nPage = 0;
    int32_t nPos = 0;
    int32_t nTrackPos = 0;  // while the thumb is dragged; else nPos
};

// Bars of the SB_CTL kind only (`bar` must be SB_CTL; windows have no
// built-in bars here).  The rules, as Win32's: a range with nMax < nMin
// becomes nMin..nMin; the page is cut to max − min + 1; the position is
// kept in min .. max − max(page − 1, 0).  SetScrollInfo returns the
// position after the change (0 for a window that is no scroll bar).
int SetScrollInfo(HWND window, int bar, const SCROLLINFO *info, win::BOOL redraw);
win::BOOL GetScrollInfo(HWND window, int bar, SCROLLINFO *info);
// The previous position.
int SetScrollPos(HWND window, int bar, int32_t pos, win::BOOL redraw);
int GetScrollPos(HWND window, int bar);
win::BOOL SetScrollRange(HWND window, int bar, int32_t min, int32_t max, win::BOOL redraw);
win::BOOL GetScrollRange(HWND window, int bar, int32_t *min, int32_t *max);

// --- track bar ----------------------------------------------------------------------
//
// Unlike the scroll bar, the track bar moves its own position and then
// tells the parent.  The channel runs from 8 pixels inside either end; the
// thumb is 11 pixels along it and centred on the position.  Clicking the
// channel beside the thumb pages towards the mouse (repeating as the scroll
// bar does); dragging the thumb sends TB_THUMBTRACK for each position, then
// TB_THUMBPOSITION and TB_ENDTRACK on release.  Keys: arrows step by the
// line size, Page Up/Down by the page size, Home/End go to the ends; the key
// going up sends TB_ENDTRACK.  Ticks (unless TBS_NOTICKS) are the ends and
// every tick frequency from the minimum.

enum : DWORD { TBS_AUTOTICKS = 0x1, TBS_HORZ = 0x0, TBS_VERT = 0x2, TBS_TOP = 0x4, TBS_LEFT = 0x4, TBS_BOTH = 0x8,
               TBS_NOTICKS = 0x10 };
enum : int { TB_LINEUP = 0, TB_LINEDOWN = 1, TB_PAGEUP = 2, TB_PAGEDOWN = 3, TB_THUMBPOSITION = 4,
             TB_THUMBTRACK = 5, TB_TOP = 6, TB_BOTTOM = 7, TB_ENDTRACK = 8 };
enum : UINT {
    TBM_GETPOS = win::WM_USER, TBM_GETRANGEMIN = win::WM_USER + 1, TBM_GETRANGEMAX = win::WM_USER + 2,
    TBM_SETPOS = win::WM_USER + 5,       // wParam redraw, lParam position (clamped)
    TBM_SETRANGE = win::WM_USER + 6,     // lParam MAKELPARAM(min, max)
    TBM_SETRANGEMIN = win::WM_USER + 7, TBM_SETRANGEMAX = win::WM_USER + 8, TBM_CLEARTICS = win::WM_USER + 9,
    TBM_GETNUMTICS = win::WM_USER + 16,
    TBM_SETTICFREQ = win::WM_USER + 20,  // wParam frequency
    TBM_SETPAGESIZE = win::WM_USER + 21, // lParam size; returns the previous one
    TBM_GETPAGESIZE = win::WM_USER + 22, TBM_SETLINESIZE = win::WM_USER + 23, TBM_GETLINESIZE = win::WM_USER + 24,
    TBM_GETTHUMBRECT = win::WM_USER + 25,   // lParam RECT*
    TBM_GETCHANNELRECT = win::WM_USER + 26, // lParam RECT*
};

// --- status bar ---------------------------------------------------------------------
//
// Unless CCS_NORESIZE or CCS_NOPARENTALIGN, the bar keeps itself across the
// bottom (CCS_TOP: top) of its parent at its default height, on creation and
// whenever it receives WM_SIZE (send it one when the parent is resized).
// Parts: right edges in client coordinates, -1 for "to the end"; one part
// to the end by default.  A part's text is drawn from 2 pixels inside its
// sunken border, vertically centred; a '\t' centres what follows it, a
// second '\t' right-aligns.  WM_SETTEXT sets part 0.

enum : UINT {
    SB_SETTEXT = win::WM_USER + 1,        // wParam part | SBT_* flags, lParam const char* (UTF-8)
    SB_GETTEXT = win::WM_USER + 2,        // wParam part, lParam char* buffer (length + 1 bytes);
                                          // returns MAKELONG(length, flags)
    SB_GETTEXTLENGTH = win::WM_USER + 3,  // wParam part; returns MAKELONG(length, flags)
    SB_SETPARTS = win::WM_USER + 4,       // wParam count (1..256), lParam const int32_t* right edges
    SB_GETPARTS = win::WM_USER + 6,       // wParam count, lParam int32_t* (may be null); returns the count
    SB_SETMINHEIGHT = win::WM_USER + 8,   // wParam minimum height of the drawing area
    SB_SIMPLE = win::WM_USER + 9,         // wParam: show only the simple part (SB_SIMPLEID)
    SB_GETRECT = win::WM_USER + 10,       // wParam part, lParam RECT*
};
enum : UINT { SBT_NOBORDERS = 0x100, SBT_POPOUT = 0x200, SB_SIMPLEID = 0xFF };
// The height a status bar takes: the system's scroll bar height plus an
// edge above and below (20 with the default settings).
int32_t StatusBarDefaultHeight();
// The text of a part (convenience over SB_GETTEXTLENGTH and SB_GETTEXT).
std::string GetStatusText(HWND statusBar, int part);

// --- progress bar -------------------------------------------------------------------
//
// A sunken box filled from the left to (pos − min) / (max − min) of its
// inside in the bar colour: in blocks two-thirds of the inside height wide
// with 2-pixel gaps, or solid with PBS_SMOOTH.  The position is kept in the
// range; PBM_STEPIT past the maximum starts again from the minimum.

enum : DWORD { PBS_SMOOTH = 0x1, PBS_VERTICAL = 0x4 };
enum : UINT {
    PBM_SETRANGE = win::WM_USER + 1,    // lParam MAKELPARAM(min, max); returns the previous pair
    PBM_SETPOS = win::WM_USER + 2,      // wParam position; returns the previous one
    PBM_DELTAPOS = win::WM_USER + 3, PBM_SETSTEP = win::WM_USER + 4, PBM_STEPIT = win::WM_USER + 5,
    PBM_SETRANGE32 = win::WM_USER + 6,  // wParam min, lParam max
    PBM_GETRANGE = win::WM_USER + 7,    // wParam: true for the minimum; lParam PBRANGE* (may be null)
    PBM_GETPOS = win::WM_USER + 8,
    PBM_SETBARCOLOR = win::WM_USER + 9, // lParam COLORREF; returns the previous one
    PBM_SETBKCOLOR = 0x2001,            // lParam COLORREF; returns the previous one
};
struct PBRANGE {
    int32_t iLow = 0, iHigh = 0;
};

// --- tool bar -----------------------------------------------------------------------
//
// Items are laid out left to right from (0, 2): a button takes the button
// size (24 x 22 unless TB_SETBUTTONSIZE), a separator its iBitmap pixels
// (8 when 0) at the button height, a hidden item nothing.  Images are cut
// from the bitmaps added with TB_ADDBITMAP (strips of bitmap-size images,
// 16 x 15 by default), centred on the button; a disabled button shows its
// image embossed.  Pressing an enabled button draws it sunken while the
// mouse stays on it; releasing on it sends WM_COMMAND to the parent
// (a TBSTYLE_CHECK button toggles first; in a TBSTYLE_GROUP run the others
// are released).  Unless CCS_NORESIZE the bar spans its parent's width at
// the top, button height + 6 high, on creation and on TB_AUTOSIZE.

enum : uint8_t { TBSTATE_CHECKED = 0x1, TBSTATE_PRESSED = 0x2, TBSTATE_ENABLED = 0x4, TBSTATE_HIDDEN = 0x8 };
enum : uint8_t { TBSTYLE_BUTTON = 0x0, TBSTYLE_SEP = 0x1, TBSTYLE_CHECK = 0x2, TBSTYLE_GROUP = 0x4,
                 TBSTYLE_CHECKGROUP = 0x6 };
enum : DWORD { TBSTYLE_TOOLTIPS = 0x100, TBSTYLE_FLAT = 0x800 };

struct TBBUTTON {
    int32_t iBitmap = 0;  // image index; a separator's width
    int32_t idCommand = 0;
    uint8_t fsState = 0;
    uint8_t fsStyle = 0;
    uintptr_t dwData = 0;
    intptr_t iString = 0;  // unused: the bars have no labels
};
// A strip of images: the bitmap stays the caller's and must outlive the
// tool bar.
struct TBADDBITMAP {
    void *hInst = nullptr;  // must be null
    gdi::HBITMAP nID = nullptr;
};
struct TBBUTTONINFO {
    UINT cbSize = sizeof(TBBUTTONINFO);
    DWORD dwMask = 0;
    int32_t idCommand = 0;
    int32_t iImage = 0;
    uint8_t fsState = 0;
    uint8_t fsStyle = 0;
    uint16_t cx = 0;
};
enum : DWORD { TBIF_IMAGE = 0x1, TBIF_STATE = 0x4, TBIF_STYLE = 0x8, TBIF_COMMAND = 0x20, TBIF_SIZE = 0x40,
               TBIF_BYINDEX = 0x80000000 };

enum : UINT {
    TB_ENABLEBUTTON = win::WM_USER + 1,   // wParam id, lParam enable
    TB_CHECKBUTTON = win::WM_USER + 2,    // wParam id, lParam check
    TB_PRESSBUTTON = win::WM_USER + 3, TB_HIDEBUTTON = win::WM_USER + 4,
    TB_ISBUTTONENABLED = win::WM_USER + 9, TB_ISBUTTONCHECKED = win::WM_USER + 10,
    TB_ISBUTTONPRESSED = win::WM_USER + 11, TB_ISBUTTONHIDDEN = win::WM_USER + 12,
    TB_SETSTATE = win::WM_USER + 17, TB_GETSTATE = win::WM_USER + 18,  // -1 for an unknown id
    TB_ADDBITMAP = win::WM_USER + 19,     // wParam image count, lParam TBADDBITMAP*; returns the first index
    TB_ADDBUTTONS = win::WM_USER + 20,    // wParam count, lParam TBBUTTON*
    TB_INSERTBUTTON = win::WM_USER + 21,  // wParam index, lParam TBBUTTON*
    TB_DELETEBUTTON = win::WM_USER + 22,  // wParam index
    TB_GETBUTTON = win::WM_USER + 23,     // wParam index, lParam TBBUTTON*
    TB_BUTTONCOUNT = win::WM_USER + 24, TB_COMMANDTOINDEX = win::WM_USER + 25,
    TB_GETITEMRECT = win::WM_USER + 29,   // wParam index, lParam RECT*; false for a bad index
    TB_BUTTONSTRUCTSIZE = win::WM_USER + 30,
    TB_SETBUTTONSIZE = win::WM_USER + 31, // lParam MAKELPARAM(cx, cy)
    TB_SETBITMAPSIZE = win::WM_USER + 32, // lParam MAKELPARAM(cx, cy)
    TB_AUTOSIZE = win::WM_USER + 33,
    TB_SETBUTTONINFO = win::WM_USER + 64, // wParam id (index with TBIF_BYINDEX), lParam TBBUTTONINFO*
};

// --- menus ----------------------------------------------------------------------
//
// Menus as data: nothing draws them; the components build them, enable,
// check and delete their items, and tests read them back.

enum : UINT {
    MF_BYCOMMAND = 0x0, MF_BYPOSITION = 0x400, MF_ENABLED = 0x0, MF_GRAYED = 0x1, MF_DISABLED = 0x2,
    MF_UNCHECKED = 0x0, MF_CHECKED = 0x8, MF_POPUP = 0x10, MF_SEPARATOR = 0x800, MF_STRING = 0x0,
};
inline constexpr UINT kMenuError = 0xFFFFFFFF;

struct MenuItem;
struct Menu {
    std::vector<MenuItem> items;
};
struct MenuItem {
    UINT id = 0;
    std::string text;
    UINT flags = 0;  // MF_GRAYED, MF_DISABLED, MF_CHECKED, MF_SEPARATOR, MF_POPUP
    Menu popup;      // with MF_POPUP
};

// Appends an item (MF_STRING or MF_SEPARATOR, with state flags).
void AppendMenu(Menu &menu, UINT flags, UINT id, const char *text);
// Appends a sub-menu under `text`.
void AppendPopup(Menu &menu, const char *text, Menu popup);
// By command (searching sub-menus too) or by position.  The previous state
// (MF_GRAYED | MF_DISABLED bits), kMenuError when there is no such item.
UINT EnableMenuItem(Menu &menu, UINT item, UINT flags);
// The previous MF_CHECKED bit, kMenuError when there is no such item.
UINT CheckMenuItem(Menu &menu, UINT item, UINT flags);
// Removes the item (and its sub-menu); false when there is no such item.
bool DeleteMenu(Menu &menu, UINT item, UINT flags);
// The item's flags; for a sub-menu by position, its item count in the high
// byte as Win32 has it.  kMenuError when there is no such item.
UINT GetMenuState(const Menu &menu, UINT item, UINT flags);
int GetMenuItemCount(const Menu &menu);
// kMenuError for a sub-menu or a bad position.
UINT GetMenuItemID(const Menu &menu, int position);
// Null for a bad position or an item without a sub-menu.
Menu *GetSubMenu(Menu &menu, int position);
// Empty when there is no such item.
std::string GetMenuString(const Menu &menu, UINT item, UINT flags);

}  // namespace orvo::ctl
