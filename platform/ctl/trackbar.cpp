// The track bar control ("msctls_trackbar32"), horizontal or TBS_VERT.
//
// As in the scroll bar, geometry is computed along the bar ("along" is y for
// a vertical bar); the position maps linearly onto the channel between its
// two ends, the minimum at the left (top).
#include <algorithm>
#include <utility>

#include "platform/ctl/internal.h"

namespace orvo::ctl {

using namespace detail;

namespace {

// The channel runs from kChannelInset pixels past one end of the bar to kChannelInset pixels
// before the other. On a bar shorter than twice the inset, geometryOf shrinks the inset to half
// the length: a 10-pixel bar gives a channel from 5 to 5, so it has no room.
constexpr int32_t kChannelInset = 8;  // channel ends from the bar's ends
constexpr int32_t kThumbLength = 11;  // along the channel
constexpr int32_t kChannelThickness = 4;
// The thumb spans across from kThumbMargin to thickness minus kThumbMargin, and the ticks are
// drawn in these margins outside it.
constexpr int32_t kThumbMargin = 4;   // across, each side

// Says what the held left button started; pageUp and pageDown keep paging on the repeat timer
// until the button is released or capture is lost.
enum class Press { none, thumb, pageUp, pageDown };

// Per-window state, attached at WM_CREATE. The range messages keep min <= max, and every position
// change goes through setPos, which keeps pos inside [min, max].
struct TrackBar {
    int32_t min = 0, max = 100;
    int32_t pos = 0;
    int32_t lineSize = 1;
    int32_t pageSize = 20;
    int32_t ticFrequency = 1;
    Press press = Press::none;
    // False until the first timer tick, which switches the timer from the first delay to the
    // shorter next delay.
    bool repeating = false;
    // Last mouse coordinate along the bar, in client pixels; it is updated on press and move so
    // timer-driven paging can tell whether the thumb has reached the mouse.
    int32_t mouseAlong = 0;
    // Keeps the grabbed pixel under the mouse: positions are computed from the mouse minus this
    // offset, so pressing off-centre does not make the thumb jump.
    int32_t dragOffset = 0;  // mouse − thumb centre at the press
};

struct Geometry {
    bool vertical = false;
    int32_t length = 0, thickness = 0;
    int32_t channelStart = 0, channelEnd = 0;
    int32_t thumbCentre = 0;
};

// Recomputed from the client rectangle and style on every call and never cached, so a resize or
// style change takes effect at the next use.
Geometry geometryOf(HWND window, const TrackBar &bar) {
    RECT client;
    win::GetClientRect(window, &client);
    Geometry g;
    g.vertical = (win::GetWindowStyle(window) & TBS_VERT) != 0;
    g.length = g.vertical ? client.bottom : client.right;
    g.thickness = g.vertical ? client.right : client.bottom;
    g.channelStart = std::min(kChannelInset, g.length / 2);
    g.channelEnd = std::max(g.channelStart, g.length - kChannelInset);
    // Widened to 64 bits because max − min of two int32 values can overflow int32.
    const int64_t span = int64_t{bar.max} - bar.min;
    g.thumbCentre = g.channelStart;
    if (span > 0) {
        // Linear map with truncation: with a channel from 8 to 208 (room 200), range 0..100 and
        // pos 25, the centre is 8 + 200*25/100 = 58.
        g.thumbCentre += static_cast<int32_t>(int64_t{g.channelEnd - g.channelStart} * (int64_t{bar.pos} - bar.min) / span);
    }
    return g;
}

// A rectangle from along [a, b) and across [c, d).
RECT rectOf(const Geometry &g, int32_t a, int32_t b, int32_t c, int32_t d) {
    // RECT is {left, top, right, bottom}, so a vertical bar puts along on y and across on x.
    return g.vertical ? RECT{c, a, d, b} : RECT{a, c, b, d};
}

RECT thumbRect(const Geometry &g) {
    // For a centre of 58 the thumb covers [53, 64): 5 pixels before the centre and 5 after.
    const int32_t start = g.thumbCentre - kThumbLength / 2;
    // The max keeps the far edge from crossing the near one on thin bars; a thickness of 6 gives
    // an empty across span [4, 4).
    return rectOf(g, start, start + kThumbLength, kThumbMargin, std::max(kThumbMargin, g.thickness - kThumbMargin));
}

RECT channelRect(const Geometry &g) {
    // Centres the channel across the bar; a thickness of 20 gives [8, 12).
    const int32_t across = (g.thickness - kChannelThickness) / 2;
    return rectOf(g, g.channelStart, g.channelEnd, across, across + kChannelThickness);
}

// The position nearest to the channel pixel `along`.
int32_t posAt(const TrackBar &bar, const Geometry &g, int32_t along) {
    // Inverts geometryOf's mapping but rounds to the nearest position by adding room/2 before
    // dividing. With room 200 and range 0..100, an offset of 50 gives 25 and an offset of 51 gives
    // (5100+100)/200 = 26.
    const int32_t room = g.channelEnd - g.channelStart;
    // A collapsed channel maps everything to min and avoids dividing by zero.
    if (room <= 0) return bar.min;
    // Pixels before or beyond the channel map to min or max.
    const int64_t offset = std::clamp(along - g.channelStart, 0, room);
    return bar.min + static_cast<int32_t>((offset * (int64_t{bar.max} - bar.min) + room / 2) / room);
}

// Takes int64 so callers can add or subtract line and page sizes without overflowing. It clamps
// into [min, max] and repaints only on a change; it sends no notification, which is left to
// callers.
void setPos(HWND window, TrackBar &bar, int64_t pos) {
    const int32_t clamped = static_cast<int32_t>(std::clamp<int64_t>(pos, bar.min, bar.max));
    if (clamped == bar.pos) return;
    bar.pos = clamped;
    win::InvalidateRect(window, nullptr, 0);
}

void notify(HWND window, const TrackBar &bar, int code) {
    notifyScroll(window, (win::GetWindowStyle(window) & TBS_VERT) != 0, code, bar.pos);
}

// One page towards the mouse, while the thumb has not reached it.
void pageTowardsMouse(HWND window, TrackBar &bar) {
    const Geometry g = geometryOf(window, bar);
    const RECT thumb = thumbRect(g);
    const int32_t start = g.vertical ? thumb.top : thumb.left, end = g.vertical ? thumb.bottom : thumb.right;
    if (bar.press == Press::pageUp && bar.mouseAlong < start) {
        setPos(window, bar, int64_t{bar.pos} - bar.pageSize);
        notify(window, bar, TB_PAGEUP);
    } else if (bar.press == Press::pageDown && bar.mouseAlong >= end) {
        setPos(window, bar, int64_t{bar.pos} + bar.pageSize);
        notify(window, bar, TB_PAGEDOWN);
    }
}

int32_t numTics(HWND window, const TrackBar &bar) {
    // Counts min, max and each tick min + k*frequency strictly below max, matching paint's loop.
    // For 0..100 with frequency 20, inner = 99/20 = 4 (20, 40, 60, 80), giving 6. A frequency of 0
    // gives 2, and an empty range gives 1.
    if (win::GetWindowStyle(window) & TBS_NOTICKS) return 0;
    const int64_t span = int64_t{bar.max} - bar.min;
    if (span <= 0) return 1;
    const int64_t inner = bar.ticFrequency > 0 ? (span - 1) / bar.ticFrequency : 0;
    // Capped because frequency 1 on a range spanning nearly all of int32 counts more ticks than
    // int32 holds.
    return static_cast<int32_t>(std::min<int64_t>(inner + 2, INT32_MAX));
}

// Paints the background, then the sunken channel, then the ticks, and the raised thumb last so it
// overlays the channel.
void paint(HWND window, const TrackBar &bar) {
    gdi::PAINTSTRUCT ps;
    gdi::HDC dc = gdi::BeginPaint(window, &ps);
    // Returns without EndPaint when BeginPaint gives no DC.
    if (dc == nullptr) return;
    RECT client;
    win::GetClientRect(window, &client);
    fillRect(dc, client, gdi::GetSysColor(gdi::COLOR_BTNFACE));
    const Geometry g = geometryOf(window, bar);
    RECT channel = channelRect(g);
    gdi::DrawEdge(dc, &channel, gdi::EDGE_SUNKEN, gdi::BF_RECT);
    const DWORD style = win::GetWindowStyle(window);
    const int64_t span = int64_t{bar.max} - bar.min;
    if (!(style & TBS_NOTICKS) && span > 0) {
        // One-pixel ticks below (right of) the thumb, and above with TBS_BOTH.
        const gdi::COLORREF tick = gdi::GetSysColor(gdi::COLOR_BTNTEXT);
        auto drawTick = [&](int64_t value) {
            // Uses the same truncating formula as thumbCentre, so the tick for a value lines up
            // with the thumb's centre at that value.
            const int32_t at = g.channelStart + static_cast<int32_t>(int64_t{g.channelEnd - g.channelStart} *
                                                                      (value - bar.min) / span);
            // With thickness 20 the tick runs across [17, 19), beyond the thumb's far edge at 16;
            // the TBS_BOTH tick runs across [1, 3), before the thumb's near edge at 4.
            fillRect(dc, rectOf(g, at, at + 1, g.thickness - kThumbMargin + 1, g.thickness - 1), tick);
            if (style & TBS_BOTH) fillRect(dc, rectOf(g, at, at + 1, 1, kThumbMargin - 1), tick);
        };
        drawTick(bar.min);
        if (bar.ticFrequency > 0) {
            // v is 64-bit so adding the frequency near INT32_MAX cannot overflow. The loop stops
            // before max, which is drawn separately.
            for (int64_t v = int64_t{bar.min} + bar.ticFrequency; v < bar.max; v += bar.ticFrequency) drawTick(v);
        }
        drawTick(bar.max);
    }
    RECT thumb = thumbRect(g);
    gdi::DrawEdge(dc, &thumb, gdi::EDGE_RAISED, gdi::BF_RECT | gdi::BF_MIDDLE);
    gdi::EndPaint(window, &ps);
}

LRESULT trackBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    TrackBar *bar = stateOf<TrackBar>(window);
    switch (message) {
    // State is created and freed before the null check; other messages that arrive while no state
    // is attached go to DefWindowProc.
    case win::WM_CREATE: attachState<TrackBar>(window); return 0;
    case win::WM_NCDESTROY: freeState<TrackBar>(window); return 0;
    }
    if (bar == nullptr) return win::DefWindowProc(window, message, wParam, lParam);
    switch (message) {
    case win::WM_PAINT: paint(window, *bar); return 0;
    case win::WM_SIZE:
    case win::WM_ENABLE: win::InvalidateRect(window, nullptr, 0); return 0;
    case win::WM_LBUTTONDOWN: {
        // A second press during one already in progress is ignored.
        if (!win::IsWindowEnabled(window) || bar->press != Press::none) return 0;
        const Geometry g = geometryOf(window, *bar);
        const int32_t x = win::GET_X_LPARAM(lParam), y = win::GET_Y_LPARAM(lParam);
        bar->mouseAlong = g.vertical ? y : x;
        const RECT thumb = thumbRect(g);
        // Capture makes moves and the release outside the control still arrive here.
        win::SetCapture(window);
        bar->repeating = false;
        if (contains(thumb, x, y)) {
            bar->press = Press::thumb;
            bar->dragOffset = bar->mouseAlong - g.thumbCentre;
        } else {
            // A press in the margin level with the thumb's centre picks pageDown, but
            // pageTowardsMouse then pages nothing because the mouse is not past the thumb's end.
            bar->press = bar->mouseAlong < g.thumbCentre ? Press::pageUp : Press::pageDown;
            pageTowardsMouse(window, *bar);
            win::SetTimer(window, kRepeatTimer, kRepeatFirstMs, nullptr);
        }
        return 0;
    }
    case win::WM_MOUSEMOVE: {
        if (bar->press == Press::none) return 0;
        const Geometry g = geometryOf(window, *bar);
        bar->mouseAlong = g.vertical ? win::GET_Y_LPARAM(lParam) : win::GET_X_LPARAM(lParam);
        if (bar->press == Press::thumb) {
            const int32_t pos = posAt(*bar, g, bar->mouseAlong - bar->dragOffset);
            // TB_THUMBTRACK is sent only when the position actually changes, not on every move.
            if (pos != bar->pos) {
                setPos(window, *bar, pos);
                notify(window, *bar, TB_THUMBTRACK);
            }
        }
        return 0;
    }
    case win::WM_LBUTTONUP:
    case win::WM_CAPTURECHANGED: {
        if (bar->press == Press::none) return 0;
        // lParam names the window gaining capture; if that is this control, the drag goes on.
        if (message == win::WM_CAPTURECHANGED && reinterpret_cast<HWND>(lParam) == window) return 0;
        // The press is cleared first, so messages raised by the notifications or ReleaseCapture
        // (WM_CAPTURECHANGED) find no press and return early.
        const Press press = std::exchange(bar->press, Press::none);
        win::KillTimer(window, kRepeatTimer);
        if (press == Press::thumb) notify(window, *bar, TB_THUMBPOSITION);
        notify(window, *bar, TB_ENDTRACK);
        // Only a button release gives up capture; on WM_CAPTURECHANGED it is already lost.
        if (message == win::WM_LBUTTONUP) win::ReleaseCapture();
        return 0;
    }
    case win::WM_TIMER:
        if (wParam != kRepeatTimer || (bar->press != Press::pageUp && bar->press != Press::pageDown)) return 0;
        if (!bar->repeating) {
            bar->repeating = true;
            // SetTimer with the same id replaces the first-delay timer with the repeat interval.
            win::SetTimer(window, kRepeatTimer, kRepeatNextMs, nullptr);
        }
        pageTowardsMouse(window, *bar);
        return 0;
    case win::WM_KEYDOWN: {
        if (!win::IsWindowEnabled(window)) return 0;
        int code = -1;
        int64_t target = bar->pos;
        switch (wParam) {
        case VK_LEFT:
        // Left and Up both decrease the position whatever the orientation; Right and Down both
        // increase it.
        case VK_UP: code = TB_LINEUP; target -= bar->lineSize; break;
        case VK_RIGHT:
        case VK_DOWN: code = TB_LINEDOWN; target += bar->lineSize; break;
        case VK_PRIOR: code = TB_PAGEUP; target -= bar->pageSize; break;
        case VK_NEXT: code = TB_PAGEDOWN; target += bar->pageSize; break;
        case VK_HOME: code = TB_TOP; target = bar->min; break;
        case VK_END: code = TB_BOTTOM; target = bar->max; break;
        default: return 0;
        }
        setPos(window, *bar, target);
        // The notification is sent even when clamping leaves the position unchanged, for example
        // Home at min.
        notify(window, *bar, code);
        return 0;
    }
    case win::WM_KEYUP:
        // VK_PRIOR..VK_DOWN covers the page, End, Home and arrow keys, the same keys WM_KEYDOWN
        // handles.
        if (wParam >= VK_PRIOR && wParam <= VK_DOWN && win::IsWindowEnabled(window)) notify(window, *bar, TB_ENDTRACK);
        return 0;
    case TBM_GETPOS: return bar->pos;
    case TBM_GETRANGEMIN: return bar->min;
    case TBM_GETRANGEMAX: return bar->max;
    case TBM_SETPOS: setPos(window, *bar, static_cast<int32_t>(lParam)); return 0;
    case TBM_SETRANGE:
    case TBM_SETRANGEMIN:
    case TBM_SETRANGEMAX:
        if (message == TBM_SETRANGE) {
            // 16-bit bounds, unsigned as Win32 reads them.
            bar->min = win::LOWORD(static_cast<uintptr_t>(lParam));
            bar->max = win::HIWORD(static_cast<uintptr_t>(lParam));
        } else {
            (message == TBM_SETRANGEMIN ? bar->min : bar->max) = static_cast<int32_t>(lParam);
        }
        // Raising max to min keeps min <= max, and setPos then pulls pos back in. Setting the
        // minimum to 80 on 0..100 with pos 50 moves pos to 80. The repaint below is explicit
        // because setPos repaints only on a change.
        bar->max = std::max(bar->max, bar->min);
        setPos(window, *bar, bar->pos);
        win::InvalidateRect(window, nullptr, 0);
        return 0;
    // A frequency of 0 skips paint's loop, so only the end ticks remain.
    case TBM_CLEARTICS: bar->ticFrequency = 0; win::InvalidateRect(window, nullptr, 0); return 0;
    case TBM_GETNUMTICS: return numTics(window, *bar);
    case TBM_SETTICFREQ:
        bar->ticFrequency = static_cast<int32_t>(wParam);
        win::InvalidateRect(window, nullptr, 0);
        return 0;
    // Returns the previous page size; the line size below does the same.
    case TBM_SETPAGESIZE: return std::exchange(bar->pageSize, static_cast<int32_t>(lParam));
    case TBM_GETPAGESIZE: return bar->pageSize;
    case TBM_SETLINESIZE: return std::exchange(bar->lineSize, static_cast<int32_t>(lParam));
    case TBM_GETLINESIZE: return bar->lineSize;
    case TBM_GETTHUMBRECT:
    case TBM_GETCHANNELRECT: {
        // Writes client coordinates into the caller's RECT; a null pointer is ignored.
        auto *rect = reinterpret_cast<RECT *>(lParam);
        if (rect == nullptr) return 0;
        const Geometry g = geometryOf(window, *bar);
        *rect = message == TBM_GETTHUMBRECT ? thumbRect(g) : channelRect(g);
        return 0;
    }
    }
    return win::DefWindowProc(window, message, wParam, lParam);
}

}  // namespace

namespace detail {
bool registerTrackBar() {
    // The function-local static registers once; later calls return the first result, even a
    // failure.
    static const bool registered = win::RegisterClass(TRACKBAR_CLASS, trackBarProc);
    return registered;
}
}  // namespace detail

}  // namespace orvo::ctl
