// What the controls of this folder share: their state behind
// GWLP_USERDATA, the parent notifications and a few painting helpers.
#pragma once

#include <memory>

#include "platform/ctl/ctl.h"

namespace orvo::ctl::detail {

// The control's state, made on WM_CREATE and freed on WM_NCDESTROY.
template <class State>
State *stateOf(HWND window) {
    return reinterpret_cast<State *>(win::GetWindowLongPtr(window, win::GWLP_USERDATA));
}
template <class State>
State *attachState(HWND window) {
    auto *state = new State;
    win::SetWindowLongPtr(window, win::GWLP_USERDATA, reinterpret_cast<intptr_t>(state));
    return state;
}
template <class State>
void freeState(HWND window) {
    delete stateOf<State>(window);
    win::SetWindowLongPtr(window, win::GWLP_USERDATA, 0);
}

// WM_HSCROLL or WM_VSCROLL to the parent, `pos` in the high word.
void notifyScroll(HWND control, bool vertical, int code, int32_t pos);

inline bool contains(const RECT &r, int32_t x, int32_t y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// FillRect in a plain colour.
void fillRect(gdi::HDC dc, const RECT &rect, gdi::COLORREF colour);

// Keeps a bar across the top or bottom of its parent as its CCS_* style
// says (`topByDefault` without one), `height` high; nothing with
// CCS_NORESIZE or CCS_NOPARENTALIGN.
void alignToParent(HWND window, int32_t height, bool topByDefault);

// Timer ids of the repeating presses.
enum : uintptr_t { kRepeatTimer = 1 };
inline constexpr UINT kRepeatFirstMs = 200;
inline constexpr UINT kRepeatNextMs = 50;

bool registerScrollBar();
bool registerTrackBar();
bool registerStatusBar();
bool registerProgressBar();
bool registerToolBar();

}  // namespace orvo::ctl::detail
