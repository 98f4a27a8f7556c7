// The scroll bar control ("ScrollBar", SBS_HORZ or SBS_VERT).
//
// Everything is computed along the bar: for a vertical bar "along" is y and
// "across" is x.  The bar keeps the range, page and position its owner sets
// and, while the thumb is dragged, the track position; the mouse only ever
// produces notifications (see ctl.h).
#include <strings.h>

#include <algorithm>
#include <utility>

#include "platform/ctl/internal.h"

namespace orvo::ctl {

using namespace detail;

namespace {

// The smallest thumb length in pixels. geometryOf raises a proportional thumb to at least this,
// and shows no thumb at all if even this does not fit the track.
constexpr int32_t kMinThumb = 8;

// The parts of the bar in order along it. hitTest maps a point to one of them, and `pressed`
// remembers the part a press started on; none means no press, or a point with no active part.
enum class Part { none, lineUp, pageUp, thumb, pageDown, lineDown };

// Per-window state, attached on WM_CREATE and freed on WM_NCDESTROY. normalise brings min, max,
// page and pos back into rule after every message that sets them. The remaining fields only matter
// while a mouse press lasts.
struct ScrollBar {
    int32_t min = 0, max = 0;
    UINT page = 0;
    int32_t pos = 0;
    // The position the dragged thumb stands for. While pressed is thumb, geometryOf and
    // SBM_GETSCROLLINFO use it in place of pos, because pos changes only when the owner sets it.
    int32_t trackPos = 0;
    Part pressed = Part::none;
    bool over = false;        // the mouse is on the pressed part
    bool repeating = false;   // past the first repeat delay
    bool sent = false;        // a notification went out since the press
    // The last mouse point, kept in along/across coordinates so that the timer-driven repeat can
    // hit-test without a fresh mouse message.
    int32_t mouseAlong = 0, mouseAcross = 0;
    int32_t dragOffset = 0;   // mouse − thumb start at the press
};

// The pixel layout along the bar. geometryOf recomputes it from the client rectangle and the state
// on every use, so a resize or a range change leaves no stored layout to update.
struct Geometry {
    int32_t length = 0, thickness = 0;
    int32_t arrow = 0;                  // each arrow button's length
    int32_t trackStart = 0, trackEnd = 0;
    int32_t thumbStart = 0, thumbLength = 0;  // 0: no thumb
};

bool isVertical(HWND window) { return (win::GetWindowStyle(window) & SBS_VERT) != 0; }

// The largest position the thumb can reach. With a page, the last page must still fit: max − (page
// − 1). For example, min 0, max 99 and page 10 give 90. Without a page it is max itself.
int32_t maxPos(const ScrollBar &bar) { return bar.max - (bar.page > 0 ? static_cast<int32_t>(bar.page) - 1 : 0); }

// The thumb's start for position `pos`.
int32_t thumbStartFor(const ScrollBar &bar, const Geometry &g, int32_t pos) {
    // Computed in 64 bits so that maxPos − min cannot overflow even when the range spans all of
    // int32.
    const int64_t span = int64_t{maxPos(bar)} - bar.min;
    // With nothing to scroll, the thumb rests at the track's start; this also avoids a division by
    // zero.
    if (span <= 0) return g.trackStart;
    // Maps pos linearly from [min, maxPos] onto the room left by the thumb. Example: track
    // 16..116, thumb 20, min 0, maxPos 90, pos 45 gives 16 + 80·45/90 = 56.
    return g.trackStart + static_cast<int32_t>((int64_t{g.trackEnd - g.trackStart - g.thumbLength} *
                                                (int64_t{pos} - bar.min)) / span);
}

Geometry geometryOf(HWND window, const ScrollBar &bar) {
    RECT client;
    // The client rectangle starts at 0,0, so right and bottom are the width and height.
    win::GetClientRect(window, &client);
    Geometry g;
    const bool vertical = isVertical(window);
    g.length = vertical ? client.bottom : client.right;
    g.thickness = vertical ? client.right : client.bottom;
    // The arrows are square, one thickness long, unless the bar is shorter than two thicknesses.
    // Then each arrow takes half: a 30 px long, 17 px thick bar gets 15 px arrows and an empty
    // track.
    g.arrow = g.length < 2 * g.thickness ? g.length / 2 : g.thickness;
    g.trackStart = g.arrow;
    g.trackEnd = g.length - g.arrow;
    const int32_t track = g.trackEnd - g.trackStart;
    // The number of positions, counted inclusively, in 64 bits for the same overflow reason as
    // above.
    const int64_t range = int64_t{bar.max} - bar.min + 1;
    // A thumb appears only when there is something to scroll.
    if (maxPos(bar) > bar.min) {
        // The thumb shows the visible fraction page/range of the track: track 100, page 10 and
        // range 100 give 10 px. Without a page the thumb is square, one thickness long.
        int64_t thumb = bar.page > 0 ? int64_t{track} * bar.page / range : g.thickness;
        thumb = std::max<int64_t>(thumb, kMinThumb);
        // If the thumb would fill the track, thumbLength stays 0. No thumb is drawn, and hitTest
        // treats the whole track as none.
        if (thumb < track) {
            g.thumbLength = static_cast<int32_t>(thumb);
            // thumbLength must be set first, because thumbStartFor subtracts it from the track.
            g.thumbStart = thumbStartFor(bar, g, bar.pressed == Part::thumb ? bar.trackPos : bar.pos);
        }
    }
    return g;
}

// Both coordinates are along/across. A point outside the bar's rectangle is none. The arrows are
// tested before the thumb, so they still work when the track is empty.
Part hitTest(const Geometry &g, int32_t along, int32_t across) {
    if (across < 0 || across >= g.thickness || along < 0 || along >= g.length) return Part::none;
    if (along < g.trackStart) return Part::lineUp;
    if (along >= g.trackEnd) return Part::lineDown;
    // With no thumb, a click on the track does nothing.
    if (g.thumbLength == 0) return Part::none;
    if (along < g.thumbStart) return Part::pageUp;
    if (along < g.thumbStart + g.thumbLength) return Part::thumb;
    return Part::pageDown;
}

// Gives the notification code for a repeating part. The thumb and none give -1; callers pass only
// line or page parts.
int codeOf(Part part) {
    switch (part) {
    case Part::lineUp: return SB_LINEUP;
    case Part::lineDown: return SB_LINEDOWN;
    case Part::pageUp: return SB_PAGEUP;
    case Part::pageDown: return SB_PAGEDOWN;
    default: return -1;
    }
}

// Applies the range, page and position rules of SetScrollInfo.
void normalise(ScrollBar &bar) {
    // An inverted range collapses to the single position min.
    bar.max = std::max(bar.max, bar.min);
    const int64_t range = int64_t{bar.max} - bar.min + 1;
    // The page cannot exceed the number of positions. The UINT32_MAX bound keeps the cast in
    // range.
    if (bar.page > range) bar.page = static_cast<UINT>(std::min<int64_t>(range, UINT32_MAX));
    // This clamp comes last because maxPos depends on the corrected page. Example: min 0, max 99,
    // page 10 and pos 95 end with pos 90.
    bar.pos = std::clamp(bar.pos, bar.min, maxPos(bar));
}

// Every notification from a mouse press goes through here. `sent` records it so that endPress
// knows to follow with SB_ENDSCROLL.
void send(HWND window, ScrollBar &bar, int code, int32_t pos = 0) {
    bar.sent = true;
    notifyScroll(window, isVertical(window), code, pos);
}

// The press of a line or page part is repeated while the mouse stays on it
// (for a page part: until the thumb, which the owner moves, reaches it).
void repeat(HWND window, ScrollBar &bar) {
    // The geometry is recomputed on each tick because the owner has moved the thumb in answer to
    // the last notification. Once the thumb grows over the mouse, the held page part is no longer
    // under it and the repeating stops.
    const Geometry g = geometryOf(window, bar);
    // `over` is stored so that paint shows the part pushed only while the mouse is on it.
    bar.over = hitTest(g, bar.mouseAlong, bar.mouseAcross) == bar.pressed;
    if (bar.over) send(window, bar, codeOf(bar.pressed));
}

void endPress(HWND window, ScrollBar &bar) {
    // pressed is cleared before anything else, so the repaint and any message this triggers see no
    // press.
    const Part pressed = std::exchange(bar.pressed, Part::none);
    win::KillTimer(window, kRepeatTimer);
    // A second end of the same press stops here. This happens when the button-up's ReleaseCapture
    // brings WM_CAPTURECHANGED, so SB_ENDSCROLL goes out at most once per press.
    if (pressed == Part::none) return;
    // SB_ENDSCROLL follows only a press that produced some notification.
    if (bar.sent) send(window, bar, SB_ENDSCROLL);
    win::InvalidateRect(window, nullptr, 0);
}

void paint(HWND window, const ScrollBar &bar) {
    gdi::PAINTSTRUCT ps;
    gdi::HDC dc = gdi::BeginPaint(window, &ps);
    if (dc == nullptr) return;
    const Geometry g = geometryOf(window, bar);
    const bool vertical = isVertical(window);
    // A rectangle from along-coordinates [a, b) across the whole bar.
    auto span = [&](int32_t a, int32_t b) {
        return vertical ? RECT{0, a, g.thickness, b} : RECT{a, 0, b, g.thickness};
    };
    // The bar is drawn greyed when the window is disabled or when there is nothing to scroll.
    const bool inactive = !win::IsWindowEnabled(window) || maxPos(bar) <= bar.min;
    const UINT disabled = inactive ? UINT{gdi::DFCS_INACTIVE} : 0u;
    RECT up = span(0, g.arrow), down = span(g.length - g.arrow, g.length);
    gdi::DrawFrameControl(dc, &up, gdi::DFC_SCROLL,
                          (vertical ? gdi::DFCS_SCROLLUP : gdi::DFCS_SCROLLLEFT) | disabled |
                              (bar.pressed == Part::lineUp && bar.over ? UINT{gdi::DFCS_PUSHED} : 0u));
    gdi::DrawFrameControl(dc, &down, gdi::DFC_SCROLL,
                          (vertical ? gdi::DFCS_SCROLLDOWN : gdi::DFCS_SCROLLRIGHT) | disabled |
                              (bar.pressed == Part::lineDown && bar.over ? UINT{gdi::DFCS_PUSHED} : 0u));
    // pressedShaft darkens the page area being held.
    const gdi::COLORREF shaft = gdi::GetSysColor(0), pressedShaft = gdi::GetSysColor(gdi::COLOR_3DDKSHADOW);
    // With no thumb, the whole track is plain shaft. The fill is skipped when the arrows use up
    // the whole length.
    if (g.thumbLength == 0) {
        if (g.trackEnd > g.trackStart) fillRect(dc, span(g.trackStart, g.trackEnd), shaft);
    } else {
        const int32_t thumbEnd = g.thumbStart + g.thumbLength;
        // The shaft on each side of the thumb darkens only while its page part is pressed and the
        // mouse is over it.
        fillRect(dc, span(g.trackStart, g.thumbStart),
                 bar.pressed == Part::pageUp && bar.over ? pressedShaft : shaft);
        fillRect(dc, span(thumbEnd, g.trackEnd), bar.pressed == Part::pageDown && bar.over ? pressedShaft : shaft);
        RECT thumb = span(g.thumbStart, thumbEnd);
        // BF_MIDDLE fills the thumb's face as well as drawing its raised edge.
        gdi::DrawEdge(dc, &thumb, gdi::EDGE_RAISED, gdi::BF_RECT | gdi::BF_MIDDLE);
    }
    gdi::EndPaint(window, &ps);
}

// Left/up and right/down give the same codes, so one table serves horizontal and vertical bars.
// Home and End give SB_TOP and SB_BOTTOM; other keys give -1.
int keyCode(WPARAM key) {
    switch (key) {
    case VK_LEFT:
    case VK_UP: return SB_LINEUP;
    case VK_RIGHT:
    case VK_DOWN: return SB_LINEDOWN;
    case VK_PRIOR: return SB_PAGEUP;
    case VK_NEXT: return SB_PAGEDOWN;
    case VK_HOME: return SB_TOP;
    case VK_END: return SB_BOTTOM;
    default: return -1;
    }
}

// Messages that arrive before the state is attached, or after it is freed, fall through to
// DefWindowProc.
LRESULT scrollBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    ScrollBar *bar = stateOf<ScrollBar>(window);
    switch (message) {
    case win::WM_CREATE: attachState<ScrollBar>(window); return 0;
    case win::WM_NCDESTROY: freeState<ScrollBar>(window); return 0;
    }
    if (bar == nullptr) return win::DefWindowProc(window, message, wParam, lParam);
    const bool vertical = isVertical(window);
    switch (message) {
    case win::WM_PAINT: paint(window, *bar); return 0;
    case win::WM_SIZE:
    case win::WM_ENABLE: win::InvalidateRect(window, nullptr, 0); return 0;
    case win::WM_LBUTTONDOWN: {
        // A second press while one is active is ignored, as is any press on a disabled bar.
        if (!win::IsWindowEnabled(window) || bar->pressed != Part::none) return 0;
        const int32_t x = win::GET_X_LPARAM(lParam), y = win::GET_Y_LPARAM(lParam);
        bar->mouseAlong = vertical ? y : x;
        bar->mouseAcross = vertical ? x : y;
        const Geometry g = geometryOf(window, *bar);
        const Part part = hitTest(g, bar->mouseAlong, bar->mouseAcross);
        // A click on a track with no thumb starts nothing.
        if (part == Part::none) return 0;
        bar->pressed = part;
        bar->over = true;
        bar->sent = false;
        bar->repeating = false;
        // Capture keeps the moves and the release coming to the bar after the pointer leaves it.
        win::SetCapture(window);
        if (part == Part::thumb) {
            bar->trackPos = bar->pos;
            // dragOffset keeps the grabbed point of the thumb under the mouse for the whole drag.
            bar->dragOffset = bar->mouseAlong - g.thumbStart;
        } else {
            // The first notification goes out at once. The timer then waits the longer first delay
            // before the repeats begin.
            send(window, *bar, codeOf(part));
            win::SetTimer(window, kRepeatTimer, kRepeatFirstMs, nullptr);
        }
        win::InvalidateRect(window, nullptr, 0);
        return 0;
    }
    case win::WM_MOUSEMOVE: {
        if (bar->pressed == Part::none) return 0;
        const int32_t x = win::GET_X_LPARAM(lParam), y = win::GET_Y_LPARAM(lParam);
        bar->mouseAlong = vertical ? y : x;
        bar->mouseAcross = vertical ? x : y;
        const Geometry g = geometryOf(window, *bar);
        if (bar->pressed == Part::thumb) {
            // room is the number of pixels the thumb's start can travel.
            const int32_t room = g.trackEnd - g.trackStart - g.thumbLength;
            const int64_t span = int64_t{maxPos(*bar)} - bar->min;
            // The thumb's start relative to the track, clamped to [0, room]. max(room, 0) keeps
            // clamp's bounds in order when room is negative.
            const int32_t start = std::clamp(bar->mouseAlong - bar->dragOffset - g.trackStart, 0, std::max(room, 0));
            // Nearest position to the thumb's pixel start.
            const int32_t pos =
                room > 0 ? bar->min + static_cast<int32_t>((int64_t{start} * span + room / 2) / room) : bar->min;
            // Example of the rounding: room 80, span 90, start 41 gives (3690 + 40) / 80 = 46.
            // Only a change of position sends SB_THUMBTRACK and repaints, so pixel moves within
            // one position are silent.
            if (pos != bar->trackPos) {
                bar->trackPos = pos;
                send(window, *bar, SB_THUMBTRACK, pos);
                win::InvalidateRect(window, nullptr, 0);
            }
        } else {
            // For the other parts only the pushed look changes here; the timer decides whether to
            // repeat.
            const bool over = hitTest(g, bar->mouseAlong, bar->mouseAcross) == bar->pressed;
            if (over != bar->over) {
                bar->over = over;
                win::InvalidateRect(window, nullptr, 0);
            }
        }
        return 0;
    }
    case win::WM_LBUTTONUP: {
        if (bar->pressed == Part::none) return 0;
        // The release reports the final track position. pos itself stays as it is until the owner
        // sets it.
        if (bar->pressed == Part::thumb) send(window, *bar, SB_THUMBPOSITION, bar->trackPos);
        // endPress runs before ReleaseCapture, so the WM_CAPTURECHANGED that the release triggers
        // finds no press.
        endPress(window, *bar);
        win::ReleaseCapture();
        return 0;
    }
    case win::WM_CAPTURECHANGED:
        // Capture taken away mid-press: the press ends where it is.
        if (reinterpret_cast<HWND>(lParam) != window) endPress(window, *bar);
        return 0;
    case win::WM_TIMER:
        // Ticks from other timers, ticks after the press has ended, and ticks during a thumb drag
        // do nothing.
        if (wParam != kRepeatTimer || bar->pressed == Part::none || bar->pressed == Part::thumb) return 0;
        if (!bar->repeating) {
            bar->repeating = true;
            // On the first tick the timer is set again under the same id with the shorter repeat
            // interval.
            win::SetTimer(window, kRepeatTimer, kRepeatNextMs, nullptr);
        }
        repeat(window, *bar);
        return 0;
    case win::WM_KEYDOWN: {
        const int code = keyCode(wParam);
        // Keys notify the owner directly rather than through send, since no mouse press is active.
        // The owner then moves the position.
        if (code >= 0 && win::IsWindowEnabled(window)) notifyScroll(window, vertical, code, 0);
        return 0;
    }
    case win::WM_KEYUP:
        // Each key release that keyCode recognises closes the scroll with SB_ENDSCROLL.
        if (keyCode(wParam) >= 0 && win::IsWindowEnabled(window)) notifyScroll(window, vertical, SB_ENDSCROLL, 0);
        return 0;
    case SBM_SETSCROLLINFO: {
        const auto *info = reinterpret_cast<const SCROLLINFO *>(lParam);
        // Without an info structure nothing changes, and the current position is returned.
        if (info == nullptr) return bar->pos;
        if (info->fMask & SIF_RANGE) {
            bar->min = info->nMin;
            bar->max = info->nMax;
        }
        if (info->fMask & SIF_PAGE) bar->page = info->nPage;
        if (info->fMask & SIF_POS) bar->pos = info->nPos;
        // All the chosen fields are applied before normalising, so a new range and a new position
        // are checked together.
        normalise(*bar);
        // wParam carries the redraw flag.
        if (wParam) win::InvalidateRect(window, nullptr, 0);
        return bar->pos;
    }
    case SBM_GETSCROLLINFO: {
        auto *info = reinterpret_cast<SCROLLINFO *>(lParam);
        if (info == nullptr) return 0;
        if (info->fMask & SIF_RANGE) {
            info->nMin = bar->min;
            info->nMax = bar->max;
        }
        if (info->fMask & SIF_PAGE) info->nPage = bar->page;
        if (info->fMask & SIF_POS) info->nPos = bar->pos;
        // With no drag in progress, the track position falls back to pos.
        if (info->fMask & SIF_TRACKPOS) info->nTrackPos = bar->pressed == Part::thumb ? bar->trackPos : bar->pos;
        return 1;
    }
    case SBM_SETPOS: {
        // The return value is the position before the change, not the clamped new one.
        const int32_t previous = bar->pos;
        bar->pos = static_cast<int32_t>(wParam);
        normalise(*bar);
        if (lParam) win::InvalidateRect(window, nullptr, 0);
        return previous;
    }
    case SBM_GETPOS: return bar->pos;
    case SBM_SETRANGE:
    // Both messages set the range, but only the REDRAW variant repaints. normalise may also shrink
    // the page and clamp the position.
    case SBM_SETRANGEREDRAW: {
        const int32_t previous = bar->pos;
        bar->min = static_cast<int32_t>(wParam);
        bar->max = static_cast<int32_t>(lParam);
        normalise(*bar);
        if (message == SBM_SETRANGEREDRAW) win::InvalidateRect(window, nullptr, 0);
        return previous;
    }
    case SBM_GETRANGE:
        // Either out-pointer may be zero to skip that value.
        if (wParam != 0) *reinterpret_cast<int32_t *>(wParam) = bar->min;
        if (lParam != 0) *reinterpret_cast<int32_t *>(lParam) = bar->max;
        return 0;
    }
    return win::DefWindowProc(window, message, wParam, lParam);
}

// The scroll bar control behind `window` for `bar`, or null.
HWND controlOf(HWND window, int bar) {
    // Only SB_CTL is handled, and the window must itself be a scroll bar control. For anything
    // else this returns null, and the public functions below return 0.
    if (bar != SB_CTL || !win::IsWindow(window)) return nullptr;
    // The class name is compared without regard to case.
    return strcasecmp(win::GetClassName(window).c_str(), WC_SCROLLBAR) == 0 ? window : nullptr;
}

}  // namespace

namespace detail {
bool registerScrollBar() {
    // The function-local static registers the class on the first call; later calls return that
    // first result.
    static const bool registered = win::RegisterClass(WC_SCROLLBAR, scrollBarProc);
    return registered;
}
}  // namespace detail

// The public functions forward to the control's own messages, so they and direct messages follow
// one set of rules.
int SetScrollInfo(HWND window, int bar, const SCROLLINFO *info, win::BOOL redraw) {
    HWND control = controlOf(window, bar);
    if (control == nullptr) return 0;
    return static_cast<int>(win::SendMessage(control, SBM_SETSCROLLINFO, redraw ? 1 : 0, reinterpret_cast<LPARAM>(info)));
}

win::BOOL GetScrollInfo(HWND window, int bar, SCROLLINFO *info) {
    HWND control = controlOf(window, bar);
    if (control == nullptr || info == nullptr) return 0;
    return static_cast<win::BOOL>(win::SendMessage(control, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(info)));
}

int SetScrollPos(HWND window, int bar, int32_t pos, win::BOOL redraw) {
    HWND control = controlOf(window, bar);
    if (control == nullptr) return 0;
    // pos travels in wParam and the redraw flag in lParam, matching SBM_SETPOS in the procedure.
    return static_cast<int>(win::SendMessage(control, SBM_SETPOS, static_cast<WPARAM>(pos), redraw ? 1 : 0));
}

int GetScrollPos(HWND window, int bar) {
    HWND control = controlOf(window, bar);
    return control != nullptr ? static_cast<int>(win::SendMessage(control, SBM_GETPOS, 0, 0)) : 0;
}

win::BOOL SetScrollRange(HWND window, int bar, int32_t min, int32_t max, win::BOOL redraw) {
    HWND control = controlOf(window, bar);
    if (control == nullptr) return 0;
    win::SendMessage(control, redraw ? SBM_SETRANGEREDRAW : SBM_SETRANGE, static_cast<WPARAM>(min), max);
    // Returns 1 whenever a control is found, whatever the values.
    return 1;
}

win::BOOL GetScrollRange(HWND window, int bar, int32_t *min, int32_t *max) {
    HWND control = controlOf(window, bar);
    if (control == nullptr) return 0;
    // A null pointer arrives as zero and skips that output.
    win::SendMessage(control, SBM_GETRANGE, reinterpret_cast<WPARAM>(min), reinterpret_cast<LPARAM>(max));
    return 1;
}

}  // namespace orvo::ctl
