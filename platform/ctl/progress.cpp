// The progress bar control ("msctls_progress32").
#include <algorithm>
#include <utility>

#include "platform/ctl/internal.h"

namespace orvo::ctl {

using namespace detail;

namespace {

constexpr int32_t kBlockGap = 2;
// Marks a colour as unset, so paint uses the system colour. Setting this value again restores the
// system colour.
constexpr gdi::COLORREF kDefault = 0xFF000000;  // "the system colour"

struct ProgressBar {
    int32_t min = 0, max = 100;
    int32_t pos = 0;
    int32_t step = 10;
    gdi::COLORREF barColour = kDefault, bkColour = kDefault;
};

void paint(HWND window, const ProgressBar &bar) {
    gdi::PAINTSTRUCT ps;
    gdi::HDC dc = gdi::BeginPaint(window, &ps);
    if (dc == nullptr) return;
    RECT inside;
    win::GetClientRect(window, &inside);
    gdi::DrawEdge(dc, &inside, gdi::BDR_SUNKENOUTER, gdi::BF_RECT | gdi::BF_ADJUST);
    fillRect(dc, inside, bar.bkColour == kDefault ? gdi::GetSysColor(gdi::COLOR_BTNFACE) : bar.bkColour);
    const gdi::COLORREF colour = bar.barColour == kDefault ? gdi::GetSysColor(gdi::COLOR_HIGHLIGHT) : bar.barColour;
    const bool vertical = (win::GetWindowStyle(window) & PBS_VERTICAL) != 0;
    const int32_t length = vertical ? inside.bottom - inside.top : inside.right - inside.left;
    const int32_t thickness = vertical ? inside.right - inside.left : inside.bottom - inside.top;
    const int64_t span = int64_t{bar.max} - bar.min;
    // The 64-bit math keeps length times position from overflowing. Length 200, range 0 to 100 and
    // pos 37 fill 74 pixels. An empty or reversed range fills nothing.
    const int32_t filled =
        span > 0 ? static_cast<int32_t>(int64_t{length} * (int64_t{bar.pos} - bar.min) / span) : 0;
    // A run [a, b) along the bar, from the left (or the bottom).
    auto run = [&](int32_t a, int32_t b) {
        // A vertical bar grows upward, so its runs are measured from the bottom edge.
        return vertical ? RECT{inside.left, inside.bottom - b, inside.right, inside.bottom - a}
                        : RECT{inside.left + a, inside.top, inside.left + b, inside.bottom};
    };
    if (win::GetWindowStyle(window) & PBS_SMOOTH) {
        if (filled > 0) fillRect(dc, run(0, filled), colour);
    } else {
        // Blocks are two thirds of the thickness, at least 1: thickness 18 gives 12-pixel blocks
        // at 0, 14, 28 and so on. Each block that starts below the filled length is drawn whole,
        // cut only at the bar's end, so 74 filled pixels show blocks up to 82.
        const int32_t block = std::max(1, thickness * 2 / 3);
        for (int32_t a = 0; a < filled; a += block + kBlockGap) fillRect(dc, run(a, std::min(a + block, length)), colour);
    }
    gdi::EndPaint(window, &ps);
}

// Sets the position (kept in the range); returns the previous one.
LRESULT setPos(HWND window, ProgressBar &bar, int64_t pos) {
    const int32_t previous = bar.pos;
    // The upper bound is max(min, max), so a reversed range pins the position at min. It repaints
    // only when the value changes.
    bar.pos = static_cast<int32_t>(std::clamp<int64_t>(pos, bar.min, std::max(bar.min, bar.max)));
    if (bar.pos != previous) win::InvalidateRect(window, nullptr, 0);
    return previous;
}

LRESULT setRange(HWND window, ProgressBar &bar, int32_t min, int32_t max) {
    const LRESULT previous = win::MAKELPARAM(bar.min, bar.max);
    bar.min = min;
    bar.max = max;
    // Re-clamps the current position into the new range. The old range is returned packed, with
    // min in the low word and max in the high word.
    setPos(window, bar, bar.pos);
    win::InvalidateRect(window, nullptr, 0);
    return previous;
}

LRESULT progressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The state is read before the switch, so it is null on WM_CREATE. Messages that arrive before
    // WM_CREATE or after WM_NCDESTROY go to DefWindowProc.
    ProgressBar *bar = stateOf<ProgressBar>(window);
    switch (message) {
    case win::WM_CREATE: attachState<ProgressBar>(window); return 0;
    case win::WM_NCDESTROY: freeState<ProgressBar>(window); return 0;
    }
    if (bar == nullptr) return win::DefWindowProc(window, message, wParam, lParam);
    switch (message) {
    case win::WM_PAINT: paint(window, *bar); return 0;
    // The whole picture scales with the client size, so a resize repaints all of it. Invalidations
    // pass 0 for erase because paint fills the whole client area itself.
    case win::WM_SIZE: win::InvalidateRect(window, nullptr, 0); return 0;
    // 0xFFFF in either word gives 65535, not -1.
    case PBM_SETRANGE:
        // 16-bit bounds, unsigned as Win32 reads them.
        return setRange(window, *bar, win::LOWORD(static_cast<uintptr_t>(lParam)),
                        win::HIWORD(static_cast<uintptr_t>(lParam)));
    case PBM_SETRANGE32: return setRange(window, *bar, static_cast<int32_t>(wParam), static_cast<int32_t>(lParam));
    case PBM_GETRANGE: {
        if (auto *range = reinterpret_cast<PBRANGE *>(lParam)) *range = PBRANGE{bar->min, bar->max};
        // Fills the PBRANGE when one is given. A nonzero wParam asks for the low bound and zero
        // asks for the high one.
        return wParam ? bar->min : bar->max;
    }
    case PBM_SETPOS: return setPos(window, *bar, static_cast<int32_t>(wParam));
    case PBM_GETPOS: return bar->pos;
    // Adds the signed delta in 64 bits before clamping, so a large delta cannot wrap.
    case PBM_DELTAPOS: return setPos(window, *bar, int64_t{bar->pos} + static_cast<int32_t>(wParam));
    case PBM_SETSTEP: return std::exchange(bar->step, static_cast<int32_t>(wParam));
    case PBM_STEPIT: {
        int64_t next = int64_t{bar->pos} + bar->step;
        // Stepping past either end wraps by the overshoot: range 0 to 100, pos 95 and step 10 give
        // 105, then 5. When a step is larger than the range, setPos's clamp settles the result.
        if (next > bar->max) next = bar->min + (next - bar->max);
        if (next < bar->min) next = bar->max - (bar->min - next);
        return setPos(window, *bar, next);
    }
    case PBM_SETBARCOLOR:
    case PBM_SETBKCOLOR: {
        // Both colours share one path and return the previous colour, which is kDefault if none
        // was set.
        gdi::COLORREF &slot = message == PBM_SETBARCOLOR ? bar->barColour : bar->bkColour;
        const gdi::COLORREF previous = std::exchange(slot, static_cast<gdi::COLORREF>(lParam));
        win::InvalidateRect(window, nullptr, 0);
        return previous;
    }
    }
    return win::DefWindowProc(window, message, wParam, lParam);
}

}  // namespace

namespace detail {
bool registerProgressBar() {
    // The static makes registration run once per process; later calls return the first result.
    static const bool registered = win::RegisterClass(PROGRESS_CLASS, progressProc);
    return registered;
}
}  // namespace detail

}  // namespace orvo::ctl
