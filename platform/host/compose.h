// What the screen shows of a window: each window paints into a surface of
// its own (platform/gdi), and a screen shows a window with its visible
// children drawn over it at their places, each clipped to its parent.
// These helpers put that picture together for snapshots and for the
// display backend.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win/win.h"

namespace orvo::host {

// Pixels 0x00RRGGBB, top-down rows without padding.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;
};

// The width x height area of `window`'s client area whose top-left corner
// is (left, top) in client coordinates, with the window's visible
// descendants over it.  A window that has never painted shows white.
// False for a window that is gone or an empty area.
bool ComposeWindow(win::HWND window, int32_t left, int32_t top, int32_t width, int32_t height, Picture &picture);

// The deepest visible descendant of `window` under the client point
// (x, y), and the point in that window's client coordinates; `window`
// itself when no child is there.
win::HWND ChildAtPoint(win::HWND window, int32_t &x, int32_t &y);

// The offset of `descendant`'s client area within `ancestor`'s; false when
// it is not a descendant.
bool OffsetWithin(win::HWND ancestor, win::HWND descendant, int32_t &dx, int32_t &dy);

}  // namespace orvo::host
