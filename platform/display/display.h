// Where the components' windows appear.  Every pixel is drawn by our own
// painting code into 32-bit BGRX frames; a backend only shows those frames
// and brings input back:
// - the headless backend keeps the last frame of each window (tests,
//   snapshots, no display needed);
// - the SDL2 backend shows each top-level window in a real window (X11 or
//   Wayland) and turns mouse, keyboard and window events into the layer's
//   messages (WM_LBUTTONDOWN, WM_KEYDOWN, WM_CLOSE, a repaint...), posted to
//   the window they belong to.  It is a wait source of the message loop:
//   GetMessage pumps SDL's events and waits on them.
// The same frame shows the same pixels in both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/win/win.h"

namespace orvo::display {

// 32-bit pixels, bytes B, G, R, X; top-down rows of `stride` bytes.
struct Frame {
    const uint8_t *pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    ptrdiff_t stride = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    // Shows `frame` as the content of the top-level window `window` (its
    // title is the window's text), making the real window on first use.
    virtual bool present(win::HWND window, const Frame &frame) = 0;
    // The same, when the frame differs from the last one presented for
    // `window` only inside the `changed` rectangles (frame coordinates): a
    // backend may copy and show those parts alone.
    virtual bool presentChanged(win::HWND window, const Frame &frame, std::span<const win::RECT> changed) {
        (void)changed;
        return present(window, frame);
    }
    // Drops what shows `window`.
    virtual void close(win::HWND window) = 0;
    // The last frame presented for `window`, as BGRX rows without padding.
    virtual bool lastFrame(win::HWND window, std::vector<uint8_t> &pixels, int32_t &width, int32_t &height) const = 0;
};

std::unique_ptr<Backend> makeHeadlessBackend();

// The SDL2 backend, or null when it cannot start (no display, or built
// without SDL2); `why` says what failed.
std::unique_ptr<Backend> makeSdlBackend(std::string *why = nullptr);

}  // namespace orvo::display
