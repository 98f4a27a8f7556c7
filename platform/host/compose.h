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

// What a window's picture was made of: each visible window in drawing
// order with its place in the picture and the paint stamp its surface had.
struct ComposedLayout {
    struct Part {
        win::HWND window;
        int32_t left, top, width, height;  // client area, picture coordinates
        uint64_t stamp;                    // 0: no surface yet
        bool operator==(const Part &) const = default;
    };
    std::vector<Part> parts;
};

// Brings `picture`, the whole client area of `window` as ComposeWindow
// gives it, up to date with what the windows painted since the call that
// left `layout`: only the windows whose surfaces changed are drawn again,
// unless a window moved, appeared, went or changed size, or the picture has
// another size, when all is drawn.  `changed` receives the rectangles drawn
// again, apart from one another (client coordinates; none when nothing
// changed).  False as ComposeWindow.
bool ComposeChanges(win::HWND window, Picture &picture, ComposedLayout &layout, std::vector<win::RECT> &changed);

// The deepest visible descendant of `window` under the client point
// (x, y), and the point in that window's client coordinates; `window`
// itself when no child is there.
win::HWND ChildAtPoint(win::HWND window, int32_t &x, int32_t &y);

// The offset of `descendant`'s client area within `ancestor`'s; false when
// it is not a descendant.
bool OffsetWithin(win::HWND ancestor, win::HWND descendant, int32_t &dx, int32_t &dy);

}  // namespace orvo::host
