// The common controls driven as people drive them (mouse, keys, timers on a
// virtual clock) and by their messages, read back through what the parent
// hears, their getters and their pixels.
#include "platform/ctl/ctl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/settings.h"

namespace orvo::ctl {
namespace {

using win::MAKELPARAM;

// What a parent hears from its controls.
struct Heard {
    // Only WM_HSCROLL, WM_VSCROLL and WM_COMMAND are recorded, so only those three messages appear
    // here.
    UINT message;
    int code;     // LOWORD(wParam)
    int value;    // HIWORD(wParam)
    // Taken from lParam, so each record names the child that sent it. The defaulted operator==
    // lets a whole sequence of records be compared in one EXPECT_EQ.
    HWND control;
    bool operator==(const Heard &) const = default;
};
// Global because parentProc is a plain window procedure with no object to write to. SetUp clears
// it, and tests clear it again between cases so each check sees only its own messages.
std::vector<Heard> gHeard;
// When set, the parent scrolls its scroll bars as an owner does.
bool gParentScrolls = false;

// Records every scroll or command notification in gHeard and returns 0 for it. When gParentScrolls
// is set, it also moves a scroll bar for line, page and thumb-release codes, because the bar
// itself never changes its own position on a click.
LRESULT parentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == win::WM_HSCROLL || message == win::WM_VSCROLL || message == win::WM_COMMAND) {
        HWND control = reinterpret_cast<HWND>(lParam);
        gHeard.push_back({message, win::LOWORD(wParam), win::HIWORD(wParam), control});
        // WM_COMMAND comes from the tool bar, which has no scroll state, so it is only recorded.
        if (gParentScrolls && message != win::WM_COMMAND) {
            // SIF_ALL is needed because page steps read nPage and thumb releases read nTrackPos.
            SCROLLINFO info;
            info.fMask = SIF_ALL;
            GetScrollInfo(control, SB_CTL, &info);
            int32_t pos = info.nPos;
            // Any other code, such as SB_THUMBTRACK or SB_ENDSCROLL, leaves pos unchanged, so the
            // SetScrollPos below rewrites the same value. For example, position 0 with page 10
            // becomes 10 on SB_PAGEDOWN.
            switch (win::LOWORD(wParam)) {
            case SB_LINEUP: pos -= 1; break;
            case SB_LINEDOWN: pos += 1; break;
            case SB_PAGEUP: pos -= static_cast<int32_t>(info.nPage); break;
            case SB_PAGEDOWN: pos += static_cast<int32_t>(info.nPage); break;
            case SB_THUMBPOSITION: pos = info.nTrackPos; break;
            }
            // Writing the position back here is what makes a held page click move the thumb toward
            // the mouse in HeldPageRepeatsUntilTheThumbReachesTheMouse.
            SetScrollPos(control, SB_CTL, pos, 1);
        }
        return 0;
    }
    return win::DefWindowProc(window, message, wParam, lParam);
}

// Gives each test a visible 400 x 300 parent whose procedure is parentProc, and a virtual clock
// that only moves when a test moves it. Timers and repeats therefore run only inside advance().
class Ctl : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(InitCommonControls());
        win::RegisterClass("CtlParent", parentProc);
        parent_ = win::CreateWindowEx(0, "CtlParent", "", win::WS_VISIBLE, 0, 0, 400, 300, nullptr, 0, nullptr);
        ASSERT_NE(parent_, nullptr);
        // gHeard and gParentScrolls outlive each test, so they are reset here.
        gHeard.clear();
        gParentScrolls = false;
    }
    void TearDown() override {
        win::DestroyWindow(parent_);
        // Drains whatever is still queued so that nothing left by this test is dispatched during
        // the next one.
        pump();
    }
    // The id goes where CreateWindowEx takes a child's identifier. It is the value a control
    // reports to its parent.
    HWND child(const char *className, DWORD style, int32_t x, int32_t y, int32_t w, int32_t h, int32_t id) {
        return win::CreateWindowEx(0, className, "", win::WS_CHILD | win::WS_VISIBLE | style, x, y, w, h, parent_, id,
                                   nullptr);
    }
    // Dispatches what is queued (paints and due timers) without moving the clock.
    void pump() {
        // With PM_REMOVE the loop ends once the queue is empty. Timers that are not yet due on the
        // virtual clock stay pending.
        win::MSG msg;
        while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&msg);
    }
    // Moves the clock in 10 ms steps, dispatching as it goes.
    void advance(uint64_t ms) {
        // The clock moves in whole 10 ms steps, so ms is rounded up. A call with 15 runs the loop
        // at t = 0 and t = 10, which moves the clock 20 ms.
        for (uint64_t t = 0; t < ms; t += 10) {
            clock_.advance(10);
            pump();
        }
    }
    // SendMessage returns only after the control has handled the event. A wParam of 0 means no
    // buttons or modifier keys are reported as held.
    static void mouse(HWND w, UINT message, int32_t x, int32_t y) { win::SendMessage(w, message, 0, MAKELPARAM(x, y)); }
    static void click(HWND w, int32_t x, int32_t y) {
        mouse(w, win::WM_LBUTTONDOWN, x, y);
        mouse(w, win::WM_LBUTTONUP, x, y);
    }
    // The surface only reflects the latest state after a pump() has dispatched the pending paint.
    static uint32_t pixel(HWND w, int32_t x, int32_t y) { return gdi::GetWindowSurface(w)->pixel(x, y); }
    // Keeps only the LOWORD codes, for tests where the HIWORD value does not matter.
    std::vector<int> codes() const {
        std::vector<int> out;
        for (const Heard &h : gHeard) out.push_back(h.code);
        return out;
    }

    // clock_ is declared before scoped_, so the clock exists before ScopedClock takes it and
    // outlives it on destruction.
    platform::VirtualClock clock_{1000};
    platform::ScopedClock scoped_{clock_};
    HWND parent_ = nullptr;
};

// --- scroll bar ---------------------------------------------------------------------

TEST_F(Ctl, ScrollInfoKeepsRangePageAndPositionConsistent) {
    HWND bar = child(WC_SCROLLBAR, SBS_HORZ, 0, 0, 200, 16, 100);
    struct Case {
        int32_t min, max;
        UINT page;
        int32_t pos;
        int32_t wantMax;
        UINT wantPage;
        int32_t wantPos;
    } cases[] = {
        {0, 100, 10, 95, 100, 10, 91},   // the last page ends at the maximum
        {0, 100, 0, 150, 100, 0, 100},
        {0, 100, 0, -5, 100, 0, 0},
        {0, 9, 20, 5, 9, 10, 0},         // the page is cut to the range
        {10, 5, 0, 7, 10, 0, 10},        // a reversed range collapses
        {-50, 50, 11, 60, 50, 11, 40},
    };
    // Every case sets range, page and position together, so cases do not depend on one another.
    // The highest position is max − page + 1. For 0..100 page 10 that is 91, so 95 clamps to 91.
    // For −50..50 page 11 it is 40. For 0..9 the page is cut to the 10-value range, so the highest
    // position is 0.
    for (const Case &c : cases) {
        SCROLLINFO in;
        in.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        in.nMin = c.min, in.nMax = c.max, in.nPage = c.page, in.nPos = c.pos;
        // SetScrollInfo returns the position after clamping, not the one requested.
        EXPECT_EQ(SetScrollInfo(bar, SB_CTL, &in, 1), c.wantPos) << c.min << ".." << c.max;
        SCROLLINFO out;
        out.fMask = SIF_ALL;
        ASSERT_TRUE(GetScrollInfo(bar, SB_CTL, &out));
        EXPECT_EQ(out.nMin, c.min);
        EXPECT_EQ(out.nMax, c.wantMax);
        EXPECT_EQ(out.nPage, c.wantPage);
        EXPECT_EQ(out.nPos, c.wantPos);
        // With no drag under way, the track position follows the position.
        EXPECT_EQ(out.nTrackPos, c.wantPos);
    }
    // SetScrollPos returns the previous position, which is 40 from the last case. The new value 3
    // lies inside −50..50, so it is kept as given.
    EXPECT_EQ(SetScrollPos(bar, SB_CTL, 3, 0), 40);
    EXPECT_EQ(GetScrollPos(bar, SB_CTL), 3);
    EXPECT_EQ(SetScrollInfo(parent_, SB_CTL, nullptr, 0), 0) << "not a scroll bar";
    // Here the call names SB_HORZ instead of SB_CTL and passes no SCROLLINFO, and it reports
    // failure.
    EXPECT_FALSE(GetScrollInfo(bar, SB_HORZ, nullptr));
}

// A 200 x 16 bar, range 0..100, page 10, position 50: arrows of 16 pixels,
// a 16-pixel thumb at 99..115.
class CtlScrollBar : public Ctl {
protected:
    // The horizontal bar sits on the parent's bottom edge (284 + 16 = 300) and the vertical bar on
    // its right edge (384 + 16 = 400). Both get the same range, page and position, so their
    // geometry is the same, only rotated.
    void SetUp() override {
        Ctl::SetUp();
        bar_ = child(WC_SCROLLBAR, SBS_HORZ, 0, 284, 200, 16, 100);
        vbar_ = child(WC_SCROLLBAR, SBS_VERT, 384, 0, 16, 200, 101);
        for (HWND b : {bar_, vbar_}) {
            SCROLLINFO info;
            info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
            info.nMax = 100, info.nPage = 10, info.nPos = 50;
            SetScrollInfo(b, SB_CTL, &info, 1);
        }
    }
    HWND bar_ = nullptr, vbar_ = nullptr;
};

// The cases sample each part of the 200-pixel bar. At 5 and 195 they hit the 16-pixel arrows. At
// 30 they hit the shaft before the thumb at 99..115, at 150 the shaft after it, and at 105 the
// thumb itself. The vertical bar is clicked at the same distance along it, at its middle across.
TEST_F(CtlScrollBar, ClicksSendLineAndPageCodesThenEndScroll) {
    struct Case {
        int32_t along;
        int code;
    } cases[] = {{5, SB_LINELEFT}, {195, SB_LINERIGHT}, {30, SB_PAGELEFT}, {150, SB_PAGERIGHT},
                 {105, SB_THUMBPOSITION}};  // a thumb clicked in place stays at 50
    for (const Case &c : cases) {
        for (HWND b : {bar_, vbar_}) {
            const bool vertical = b == vbar_;
            gHeard.clear();
            click(b, vertical ? 8 : c.along, vertical ? c.along : 8);
            const UINT message = vertical ? win::WM_VSCROLL : win::WM_HSCROLL;
            // Only SB_THUMBPOSITION carries a position in HIWORD. The other codes carry 0.
            const int value = c.code == SB_THUMBPOSITION ? 50 : 0;
            const std::vector<Heard> want = {{message, c.code, value, b}, {message, SB_ENDSCROLL, 0, b}};
            EXPECT_EQ(gHeard, want) << c.along << (vertical ? " vertical" : " horizontal");
        }
    }
    // gParentScrolls is off, so nothing wrote the position back after the clicks.
    EXPECT_EQ(GetScrollPos(bar_, SB_CTL), 50) << "the bar leaves its position to the owner";
    // Capture is released on button-up, whichever part was pressed.
    EXPECT_EQ(win::GetCapture(), nullptr);
}

TEST_F(CtlScrollBar, ThumbDragTracksThenSetsThePosition) {
    mouse(bar_, win::WM_LBUTTONDOWN, 105, 8);
    mouse(bar_, win::WM_MOUSEMOVE, 143, 8);  // thumb start 121 − 16 of a 152-pixel run: 72.9
    SCROLLINFO info;
    info.fMask = SIF_POS | SIF_TRACKPOS;
    GetScrollInfo(bar_, SB_CTL, &info);
    // During a drag only the track position moves. nPos stays at 50 until the parent sets it.
    EXPECT_EQ(info.nTrackPos, 72);
    EXPECT_EQ(info.nPos, 50);
    mouse(bar_, win::WM_MOUSEMOVE, 143, 8);  // no change, no message
    // The position is clamped to the highest one, 100 − 10 + 1 = 91.
    mouse(bar_, win::WM_MOUSEMOVE, 400, 8);  // past the end: the last position
    mouse(bar_, win::WM_LBUTTONUP, 400, 8);
    // The repeated move at 143 adds nothing, so there are exactly two THUMBTRACK messages. The
    // release reports the last tracked position, 91.
    EXPECT_EQ(gHeard, (std::vector<Heard>{{win::WM_HSCROLL, SB_THUMBTRACK, 72, bar_},
                                          {win::WM_HSCROLL, SB_THUMBTRACK, 91, bar_},
                                          {win::WM_HSCROLL, SB_THUMBPOSITION, 91, bar_},
                                          {win::WM_HSCROLL, SB_ENDSCROLL, 0, bar_}}));
}

// The press on the right arrow sends one SB_LINERIGHT at once. The repeats come only from timers
// that fire as the virtual clock advances.
TEST_F(CtlScrollBar, HeldArrowRepeatsOnTheClock) {
    mouse(bar_, win::WM_LBUTTONDOWN, 195, 8);
    advance(190);
    EXPECT_EQ(gHeard.size(), 1u) << "nothing before the first delay";
    // After 400 ms in all, there are six messages: the one sent on press and five repeats.
    advance(10 + 4 * 50);
    EXPECT_EQ(gHeard.size(), 6u) << "then every 50 ms";
    mouse(bar_, win::WM_MOUSEMOVE, 100, 30);  // off the arrow: the repeat pauses
    advance(200);
    // The repeat stays silent while the mouse is off the arrow, even though the button is still
    // down.
    EXPECT_EQ(gHeard.size(), 6u);
    mouse(bar_, win::WM_LBUTTONUP, 100, 30);
    // Code 1 is SB_LINERIGHT. The release adds the single SB_ENDSCROLL.
    EXPECT_EQ(codes(), (std::vector<int>{1, 1, 1, 1, 1, 1, SB_ENDSCROLL}));
    advance(200);
    // Advancing further adds nothing, so the release stopped the repeat timer.
    EXPECT_EQ(gHeard.size(), 7u) << "the timer is gone";
}

// At position 0 the thumb covers 16..32. Each SB_PAGERIGHT then adds 10 through parentProc. At 70
// the thumb is at 132..148, still short of x 150, so one more page reaches 80. That gives eight
// code-3 messages, and the rest of the 1000 ms sends none.
TEST_F(CtlScrollBar, HeldPageRepeatsUntilTheThumbReachesTheMouse) {
    gParentScrolls = true;
    SetScrollPos(bar_, SB_CTL, 0, 1);
    mouse(bar_, win::WM_LBUTTONDOWN, 150, 8);
    advance(1000);
    mouse(bar_, win::WM_LBUTTONUP, 150, 8);
    // Position 80 puts the thumb at 149..165, under the mouse.
    EXPECT_EQ(GetScrollPos(bar_, SB_CTL), 80);
    EXPECT_EQ(codes(), (std::vector<int>{3, 3, 3, 3, 3, 3, 3, 3, SB_ENDSCROLL}));
}

// gParentScrolls is off, so the keys leave the position at 50. The thumb is therefore still
// painted at 99..115 when the pixels are read below.
TEST_F(CtlScrollBar, KeysScrollAndPaintShowsArrowsShaftAndThumb) {
    for (auto [key, code] : {std::pair{VK_LEFT, SB_LINELEFT}, {VK_NEXT, SB_PAGERIGHT}, {VK_HOME, SB_TOP},
                             {VK_END, SB_BOTTOM}}) {
        gHeard.clear();
        win::SendMessage(bar_, win::WM_KEYDOWN, key, 0);
        win::SendMessage(bar_, win::WM_KEYUP, key, 0);
        // Each key press gives its own code. The key release adds SB_ENDSCROLL.
        EXPECT_EQ(codes(), (std::vector<int>{code, SB_ENDSCROLL})) << key;
    }
    // Dispatches the paint that the pixel reads below depend on.
    pump();
    EXPECT_EQ(pixel(bar_, 5, 7), 0x000000u) << "left arrow's apex";
    EXPECT_EQ(pixel(bar_, 193, 7), 0x000000u) << "right arrow's apex";
    EXPECT_EQ(pixel(bar_, 50, 8), 0xC8C8C8u) << "shaft";
    EXPECT_EQ(pixel(bar_, 107, 8), 0xC0C0C0u) << "thumb face";
    EXPECT_EQ(pixel(bar_, 99, 0), 0xDFDFDFu) << "thumb's raised edge";
    EXPECT_EQ(pixel(vbar_, 7, 5), 0x000000u) << "up arrow's apex";
    // Pressing the page part darkens it while held.
    mouse(bar_, win::WM_LBUTTONDOWN, 30, 8);
    pump();
    EXPECT_EQ(pixel(bar_, 50, 8), 0x000000u);
    mouse(bar_, win::WM_LBUTTONUP, 30, 8);
    // The repaint after release brings back the ordinary shaft colour.
    pump();
    EXPECT_EQ(pixel(bar_, 50, 8), 0xC8C8C8u);
}

// --- track bar ------------------------------------------------------------------------

class CtlTrackBar : public Ctl {
protected:
    // Range 0..200 is set through the separate min and max messages. With the 8..208 channel this
    // maps one position to one pixel, so pixel = 8 + position.
    void SetUp() override {
        Ctl::SetUp();
        track_ = child(TRACKBAR_CLASS, TBS_BOTH | TBS_NOTICKS, 0, 0, 216, 32, 1);
        win::SendMessage(track_, TBM_SETRANGEMIN, 0, 0);
        win::SendMessage(track_, TBM_SETRANGEMAX, 1, 200);
        win::SendMessage(track_, TBM_SETPAGESIZE, 0, 20);
        win::SendMessage(track_, TBM_SETPOS, 1, 100);
    }
    int32_t pos() const { return static_cast<int32_t>(win::SendMessage(track_, TBM_GETPOS, 0, 0)); }
    HWND track_ = nullptr;
};

TEST_F(CtlTrackBar, MessagesKeepRangePositionTicksAndPage) {
    EXPECT_EQ(win::SendMessage(track_, TBM_GETRANGEMAX, 0, 0), 200);
    // TBM_SETPAGESIZE returns the previous page size.
    EXPECT_EQ(win::SendMessage(track_, TBM_SETPAGESIZE, 0, 15), 20);
    EXPECT_EQ(win::SendMessage(track_, TBM_GETPAGESIZE, 0, 0), 15);
    win::SendMessage(track_, TBM_SETPOS, 1, 500);
    // A position beyond the range is clamped to the maximum.
    EXPECT_EQ(pos(), 200);
    // The low word of lParam is the new minimum and the high word the new maximum.
    win::SendMessage(track_, TBM_SETRANGE, 1, MAKELPARAM(10, 50));
    EXPECT_EQ(pos(), 50) << "a narrower range clamps the position";
    EXPECT_EQ(win::SendMessage(track_, TBM_GETRANGEMIN, 0, 0), 10);
    win::SendMessage(track_, TBM_SETTICFREQ, 10, 0);
    EXPECT_EQ(win::SendMessage(track_, TBM_GETNUMTICS, 0, 0), 0) << "TBS_NOTICKS";
    HWND ticked = child(TRACKBAR_CLASS, TBS_AUTOTICKS, 0, 40, 100, 30, 2);
    win::SendMessage(ticked, TBM_SETTICFREQ, 10, 0);
    EXPECT_EQ(win::SendMessage(ticked, TBM_GETNUMTICS, 0, 0), 11) << "0, 10, ..., 90 and 100";
    // The channel runs 8..208 of the 216 pixels; position 50 of 10..50 is its end.
    RECT channel, thumb;
    win::SendMessage(track_, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
    win::SendMessage(track_, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
    EXPECT_EQ(channel, (RECT{8, 14, 208, 18}));
    // The thumb is 11 pixels wide and straddles pixel 208, the channel's right end, where the
    // maximum position sits.
    EXPECT_EQ(thumb, (RECT{203, 4, 214, 28}));
}

// Line keys move 1, page keys move the page size of 20, and Home and End jump to 0 and 200. Both
// notifications carry the new position in HIWORD.
TEST_F(CtlTrackBar, KeysMoveThePositionAndNotify) {
    struct Case {
        UINT key;
        int code;
        int32_t pos;
    } cases[] = {{VK_LEFT, TB_LINEUP, 99},   {VK_DOWN, TB_LINEDOWN, 101}, {VK_PRIOR, TB_PAGEUP, 80},
                 {VK_NEXT, TB_PAGEDOWN, 120}, {VK_HOME, TB_TOP, 0},        {VK_END, TB_BOTTOM, 200}};
    for (const Case &c : cases) {
        // Each case starts again from 100, after gHeard is cleared below, so each delta is
        // measured from the middle.
        win::SendMessage(track_, TBM_SETPOS, 1, 100);
        gHeard.clear();
        win::SendMessage(track_, win::WM_KEYDOWN, c.key, 0);
        win::SendMessage(track_, win::WM_KEYUP, c.key, 0);
        EXPECT_EQ(pos(), c.pos) << c.key;
        EXPECT_EQ(gHeard, (std::vector<Heard>{{win::WM_HSCROLL, c.code, c.pos, track_},
                                              {win::WM_HSCROLL, TB_ENDTRACK, c.pos, track_}}))
            << c.key;
    }
}

TEST_F(CtlTrackBar, ThumbDragAndChannelClicks) {
    // Position 100 of 0..200 puts the thumb's centre at 108.
    mouse(track_, win::WM_LBUTTONDOWN, 108, 16);
    // The thumb follows the mouse one position per pixel: 108 + 50 pixels gives position 150.
    mouse(track_, win::WM_MOUSEMOVE, 158, 16);
    EXPECT_EQ(pos(), 150);
    // Moving only vertically does not change the position, so no second THUMBTRACK is sent.
    mouse(track_, win::WM_MOUSEMOVE, 158, 20);
    mouse(track_, win::WM_LBUTTONUP, 158, 16);
    EXPECT_EQ(gHeard, (std::vector<Heard>{{win::WM_HSCROLL, TB_THUMBTRACK, 150, track_},
                                          {win::WM_HSCROLL, TB_THUMBPOSITION, 150, track_},
                                          {win::WM_HSCROLL, TB_ENDTRACK, 150, track_}}));
    // Held on the channel left of the thumb: pages until the thumb reaches
    // the mouse (position 30 is at pixel 38).
    gHeard.clear();
    // From 150, pages of 20 give 130, 110, 90, 70, 50 and 30, which is six TB_PAGEUP messages. At
    // 30 the thumb spans about 33..43 and covers x 40, so paging stops. 2000 ms leaves ample time.
    mouse(track_, win::WM_LBUTTONDOWN, 40, 16);
    advance(2000);
    mouse(track_, win::WM_LBUTTONUP, 40, 16);
    EXPECT_EQ(pos(), 30);
    EXPECT_EQ(codes(), (std::vector<int>{TB_PAGEUP, TB_PAGEUP, TB_PAGEUP, TB_PAGEUP, TB_PAGEUP, TB_PAGEUP,
                                         TB_ENDTRACK}));
    pump();
    // x 38 is the thumb's centre at position 30.
    EXPECT_EQ(pixel(track_, 38, 16), 0xC0C0C0u) << "the thumb's face";
    // x 100 is clear of the thumb, so the channel's edge shows there.
    EXPECT_EQ(pixel(track_, 100, 14), 0x808080u) << "the sunken channel's top";
}

// --- status bar -------------------------------------------------------------------------

TEST_F(Ctl, StatusBarPartsTextAndPlacement) {
    // The 10 x 10 size given here is ignored. The status bar places itself across the parent's
    // bottom at its default height.
    HWND status = child(STATUSCLASSNAME, 0, 0, 0, 10, 10, 3);
    ASSERT_NE(status, nullptr);
    const int32_t height = StatusBarDefaultHeight();
    EXPECT_EQ(height, platform::settings().scrollBarHeight + 2 * platform::settings().edge);
    RECT placed;
    win::GetWindowRect(status, &placed);
    EXPECT_EQ(placed, (RECT{0, 300 - height, 400, 300})) << "across the parent's bottom";
    win::MoveWindow(parent_, 0, 0, 500, 200, 1);
    // The WM_SIZE is sent to the status bar itself, which then takes the parent's new width of 500
    // and its new bottom of 200.
    win::SendMessage(status, win::WM_SIZE, 0, 0);
    win::GetWindowRect(status, &placed);
    EXPECT_EQ(placed, (RECT{0, 200 - height, 500, 200}));

    // Each value is a part's right edge. The −1 makes the last part run to the bar's end, which is
    // 500 here. Each following part starts 2 pixels past the previous edge, so part 1 starts at
    // 102 and part 2 at 252.
    const int32_t edges[] = {100, 250, -1};
    ASSERT_TRUE(win::SendMessage(status, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(edges)));
    EXPECT_EQ(win::SendMessage(status, SB_GETPARTS, 0, 0), 3);
    win::SendMessage(status, SB_SETTEXT, 0, reinterpret_cast<LPARAM>("  00:00:01 / 00:01:00 Play"));
    // The low bits of wParam give the part index and SBT_NOBORDERS is OR'd in beside it.
    win::SendMessage(status, SB_SETTEXT, 2 | SBT_NOBORDERS, reinterpret_cast<LPARAM>("再生"));
    EXPECT_EQ(GetStatusText(status, 0), "  00:00:01 / 00:01:00 Play");
    EXPECT_EQ(GetStatusText(status, 1), "");
    EXPECT_EQ(GetStatusText(status, 2), "再生");
    // The low word is the text length and the high word the flags set with the text. A length of 6
    // for the two characters means the count is in bytes.
    EXPECT_EQ(win::SendMessage(status, SB_GETTEXTLENGTH, 2, 0), MAKELPARAM(6, SBT_NOBORDERS));
    // Index 3 is beyond the three parts, so the text is refused.
    EXPECT_FALSE(win::SendMessage(status, SB_SETTEXT, 3, reinterpret_cast<LPARAM>("x")));
    RECT part;
    ASSERT_TRUE(win::SendMessage(status, SB_GETRECT, 1, reinterpret_cast<LPARAM>(&part)));
    EXPECT_EQ(part, (RECT{102, 2, 250, height}));
    ASSERT_TRUE(win::SendMessage(status, SB_GETRECT, 2, reinterpret_cast<LPARAM>(&part)));
    EXPECT_EQ(part, (RECT{252, 2, 500, height}));

    pump();
    // A sunken border is dark at the top-left and white at the bottom-right of the part.
    EXPECT_EQ(pixel(status, 0, 2), 0x808080u) << "part 0's sunken border";
    EXPECT_EQ(pixel(status, 99, height - 1), 0xFFFFFFu);
    EXPECT_EQ(pixel(status, 252, 2), 0xC0C0C0u) << "part 2 has no border";
    // Text pixels are checked only when a default font exists. The count is the number of pixels
    // inside part 0's border that differ from the face colour.
    if (gdi::GetDefaultFont() != nullptr) {
        int inked = 0;
        for (int32_t x = 2; x < 98; ++x) {
            for (int32_t y = 3; y < height - 1; ++y) inked += pixel(status, x, y) != 0xC0C0C0u;
        }
        EXPECT_GT(inked, 0) << "part 0's text";
    }
}

// --- progress bar ---------------------------------------------------------------------

TEST_F(Ctl, ProgressBarRangePositionAndFill) {
    // The 102-pixel width leaves a 100-pixel interior inside a 1-pixel border.
    HWND progress = child(PROGRESS_CLASS, PBS_SMOOTH, 0, 0, 102, 12, 4);
    // The previous range, 0..100, comes back packed as MAKELPARAM(min, max).
    EXPECT_EQ(win::SendMessage(progress, PBM_SETRANGE, 0, MAKELPARAM(0, 200)), MAKELPARAM(0, 100));
    struct Case {
        UINT message;
        WPARAM wParam;
        int32_t previous, pos;
    } cases[] = {
        {PBM_SETPOS, 50, 0, 50},      {PBM_SETPOS, 300, 50, 200}, {PBM_SETPOS, static_cast<WPARAM>(-4), 200, 0},
        {PBM_DELTAPOS, 30, 0, 30},    {PBM_STEPIT, 0, 30, 40},    {PBM_SETPOS, 195, 40, 195},
        {PBM_STEPIT, 0, 195, 5},      // past the maximum: round again from the minimum
    };
    for (const Case &c : cases) {
        EXPECT_EQ(win::SendMessage(progress, c.message, c.wParam, 0), c.previous) << c.message;
        EXPECT_EQ(win::SendMessage(progress, PBM_GETPOS, 0, 0), c.pos) << c.message;
    }
    PBRANGE range;
    // With wParam 1 the return value is the low limit, 0 here. The PBRANGE structure receives both
    // limits.
    EXPECT_EQ(win::SendMessage(progress, PBM_GETRANGE, 1, reinterpret_cast<LPARAM>(&range)), 0);
    EXPECT_EQ(range.iHigh, 200);
    // 100 of 0..200 is half, so 50 of the 100 interior pixels, x 1..50, are filled.
    win::SendMessage(progress, PBM_SETPOS, 100, 0);
    pump();
    // Inside the 1-pixel border, 100 pixels: half of them filled.
    EXPECT_EQ(pixel(progress, 1, 6), 0x000080u);
    EXPECT_EQ(pixel(progress, 50, 6), 0x000080u);
    EXPECT_EQ(pixel(progress, 51, 6), 0xC0C0C0u);
    EXPECT_EQ(pixel(progress, 0, 0), 0x808080u);
}

// --- tool bar ---------------------------------------------------------------------------

class CtlToolBar : public Ctl {
protected:
    void SetUp() override {
        Ctl::SetUp();
        // CCS_NORESIZE keeps the 300 x 34 size given here.
        tool_ = child(TOOLBARCLASSNAME, CCS_NORESIZE, 0, 0, 300, 34, 5);
        win::SendMessage(tool_, TB_SETBUTTONSIZE, 0, MAKELPARAM(24, 22));
        win::SendMessage(tool_, TB_SETBITMAPSIZE, 0, MAKELPARAM(16, 15));
        // Five 16 x 15 images, each a black square on the button face.
        gdi::HDC memory = gdi::CreateCompatibleDC(nullptr);
        images_ = gdi::CreateCompatibleBitmap(memory, 80, 15);
        gdi::HGDIOBJ previous = gdi::SelectObject(memory, static_cast<gdi::HGDIOBJ>(images_));
        const RECT all{0, 0, 80, 15};
        gdi::FillRect(memory, &all, static_cast<gdi::HBRUSH>(gdi::GetStockObject(gdi::LTGRAY_BRUSH)));
        for (int i = 0; i < 5; ++i) {
            const RECT square{16 * i + 4, 4, 16 * i + 12, 11};
            gdi::FillRect(memory, &square, static_cast<gdi::HBRUSH>(gdi::GetStockObject(gdi::BLACK_BRUSH)));
        }
        // The previous object is selected back before the DC is deleted, so images_ is not left
        // selected in a deleted DC.
        gdi::SelectObject(memory, previous);
        gdi::DeleteDC(memory);
        TBADDBITMAP add{nullptr, images_};
        // TB_ADDBITMAP returns the index of the first added image, which is 0.
        ASSERT_EQ(win::SendMessage(tool_, TB_ADDBITMAP, 5, reinterpret_cast<LPARAM>(&add)), 0);
        // A separator's first field is its width. The leading separator is 7 wide and the last one
        // is 100 wide. The five buttons use images 0..4 and commands 32769..32773.
        std::vector<TBBUTTON> buttons = {{7, 0, TBSTATE_ENABLED, TBSTYLE_SEP}};
        for (int i = 0; i < 5; ++i) buttons.push_back({i, 32769 + i, TBSTATE_ENABLED, TBSTYLE_BUTTON});
        buttons.push_back({100, 32774, TBSTATE_ENABLED, TBSTYLE_SEP});
        win::SendMessage(tool_, TB_ADDBUTTONS, buttons.size(), reinterpret_cast<LPARAM>(buttons.data()));
    }
    void TearDown() override {
        Ctl::TearDown();
        // The bitmap is deleted only after Ctl::TearDown has destroyed the tool bar that draws
        // from it.
        gdi::DeleteObject(static_cast<gdi::HGDIOBJ>(images_));
    }
    RECT itemRect(int index) const {
        RECT r{};
        // EXPECT, not ASSERT, so a failure is recorded and a zeroed rectangle comes back to the
        // caller.
        EXPECT_TRUE(win::SendMessage(tool_, TB_GETITEMRECT, index, reinterpret_cast<LPARAM>(&r)));
        return r;
    }
    HWND tool_ = nullptr;
    gdi::HBITMAP images_ = nullptr;
};

TEST_F(CtlToolBar, ItemRectanglesOfButtonsAndSeparators) {
    EXPECT_EQ(win::SendMessage(tool_, TB_BUTTONCOUNT, 0, 0), 7);
    // The 7-pixel separator comes first, then five 24-pixel buttons from 7 to 127, then the
    // 100-pixel separator to 227. All are 22 tall starting at y 2.
    const RECT want[] = {{0, 2, 7, 24},    {7, 2, 31, 24},   {31, 2, 55, 24},  {55, 2, 79, 24},
                         {79, 2, 103, 24}, {103, 2, 127, 24}, {127, 2, 227, 24}};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(itemRect(i), want[i]) << i;
    RECT none;
    EXPECT_FALSE(win::SendMessage(tool_, TB_GETITEMRECT, 7, reinterpret_cast<LPARAM>(&none)));
    // The track bar's separator takes the rest of the bar.
    TBBUTTONINFO info;
    info.dwMask = TBIF_SIZE;
    info.cx = 300 - 127;
    // The item is addressed by its command 32774, not by its index.
    ASSERT_TRUE(win::SendMessage(tool_, TB_SETBUTTONINFO, 32774, reinterpret_cast<LPARAM>(&info)));
    EXPECT_EQ(itemRect(6), (RECT{127, 2, 300, 24}));
    // A hidden button takes no room.
    win::SendMessage(tool_, TB_HIDEBUTTON, 32770, 1);
    // Hiding Pause (32770, index 2) moves Stop, at index 3, into Pause's old slot, 31..55.
    EXPECT_EQ(itemRect(3), (RECT{31, 2, 55, 24}));
    // Hidden items keep their indexes, so the last separator is still at index 6.
    EXPECT_EQ(win::SendMessage(tool_, TB_COMMANDTOINDEX, 32774, 0), 6);
}

TEST_F(CtlToolBar, ReleaseOnAnEnabledButtonSendsItsCommand) {
    const HWND t = tool_;
    click(t, 40, 10);  // Pause
    // The command id travels in LOWORD of wParam, with 0 in HIWORD.
    EXPECT_EQ(gHeard, (std::vector<Heard>{{win::WM_COMMAND, 32770, 0, t}}));
    gHeard.clear();
    ASSERT_TRUE(win::SendMessage(t, TB_ENABLEBUTTON, 32771, 0));
    EXPECT_FALSE(win::SendMessage(t, TB_ISBUTTONENABLED, 32771, 0));
    // x 60 lies in Stop's 55..79, and Stop is disabled just above.
    click(t, 60, 10);                                  // Stop, disabled
    click(t, 3, 10);                                   // the separator
    mouse(t, win::WM_LBUTTONDOWN, 85, 10);             // Reverse, released elsewhere
    EXPECT_TRUE(win::SendMessage(t, TB_ISBUTTONPRESSED, 32772, 0));
    mouse(t, win::WM_MOUSEMOVE, 150, 10);
    // Moving to x 150 leaves Reverse's 79..103, which releases the pressed look while the button
    // is still held.
    EXPECT_FALSE(win::SendMessage(t, TB_ISBUTTONPRESSED, 32772, 0)) << "pressed only while the mouse is on it";
    mouse(t, win::WM_LBUTTONUP, 150, 10);
    // None of the disabled, separator or moved-away releases sent a command.
    EXPECT_TRUE(gHeard.empty());
    EXPECT_EQ(win::GetCapture(), nullptr);
}

TEST_F(CtlToolBar, PaintShowsRaisedButtonsImagesAndDisabledOnes) {
    win::SendMessage(tool_, TB_ENABLEBUTTON, 32771, 0);
    mouse(tool_, win::WM_LBUTTONDOWN, 40, 10);
    pump();
    // Play (7..31): raised, its black square centred (image at 11, 5).
    EXPECT_EQ(pixel(tool_, 7, 2), 0xDFDFDFu);
    EXPECT_EQ(pixel(tool_, 30, 23), 0x000000u);
    EXPECT_EQ(pixel(tool_, 15, 9), 0x000000u);
    EXPECT_EQ(pixel(tool_, 14, 9), 0xC0C0C0u);
    // Pause (31..55), held down: sunken, the image one pixel down and right.
    EXPECT_EQ(pixel(tool_, 31, 2), 0x808080u);
    // Sunken, the image sits at (36, 6), so its square starts at (40, 10).
    EXPECT_EQ(pixel(tool_, 40, 10), 0x000000u);
    EXPECT_EQ(pixel(tool_, 39, 9), 0xC0C0C0u);
    // Stop (55..79), disabled: the square in grey over a white shadow.
    EXPECT_EQ(pixel(tool_, 63, 9), 0x808080u);
    // The white shadow is offset one pixel down and to the right, to 64..71 by 10..16. Pixel (71,
    // 16) lies in the shadow only, outside the grey square at 63..70 by 9..15.
    EXPECT_EQ(pixel(tool_, 71, 16), 0xFFFFFFu);
    // The release keeps Pause from being left pressed with the mouse still captured.
    mouse(tool_, win::WM_LBUTTONUP, 40, 10);
}

// --- menus ---------------------------------------------------------------------------------

TEST(CtlMenu, EnableDeleteAndStateByCommandAndPosition) {
    // The two popups are attached to bar below. Commands can be looked up through bar even though
    // they live in its sub-menus.
    Menu file;
    AppendMenu(file, MF_STRING, 32772, "取り込み(&A)");
    AppendMenu(file, MF_SEPARATOR, 0, nullptr);
    AppendMenu(file, MF_STRING, 32773, "終了(&E)");
    Menu edit;
    AppendMenu(edit, MF_STRING, 32774, "すべて選択(&S)");
    AppendMenu(edit, MF_STRING | MF_GRAYED, 32775, "選択解除(&C)");
    Menu bar;
    AppendPopup(bar, "ﾌｧｲﾙ(&F)", file);
    AppendPopup(bar, "編集(&E)", edit);

    // EnableMenuItem returns the item's previous state.
    EXPECT_EQ(EnableMenuItem(bar, 32772, MF_BYCOMMAND | MF_GRAYED), MF_ENABLED);
    EXPECT_EQ(GetMenuState(bar, 32772, MF_BYCOMMAND), MF_GRAYED);
    EXPECT_EQ(EnableMenuItem(bar, 32775, MF_BYCOMMAND | MF_ENABLED), MF_GRAYED);
    // For a popup, the state holds MF_POPUP with the sub-menu's item count, 2 here, in bits 8 and
    // above.
    EXPECT_EQ(GetMenuState(bar, 1, MF_BYPOSITION), MF_POPUP | (2u << 8));
    EXPECT_EQ(GetMenuState(*GetSubMenu(bar, 0), 1, MF_BYPOSITION), MF_SEPARATOR);
    // CheckMenuItem also returns the previous state.
    EXPECT_EQ(CheckMenuItem(bar, 32773, MF_CHECKED), MF_UNCHECKED);
    EXPECT_EQ(GetMenuState(bar, 32773, MF_BYCOMMAND), MF_CHECKED);

    // Deleting by command reaches into the sub-menu, leaving only 32775 there.
    EXPECT_TRUE(DeleteMenu(bar, 32774, MF_BYCOMMAND));
    EXPECT_EQ(GetMenuItemCount(*GetSubMenu(bar, 1)), 1);
    EXPECT_EQ(GetMenuItemID(*GetSubMenu(bar, 1), 0), 32775u);
    EXPECT_EQ(GetMenuString(bar, 32775, MF_BYCOMMAND), "選択解除(&C)");
    // A second delete of the same command fails, because the command no longer exists.
    EXPECT_FALSE(DeleteMenu(bar, 32774, MF_BYCOMMAND));
    EXPECT_EQ(GetMenuState(bar, 32774, MF_BYCOMMAND), kMenuError);
    // Position 9 is beyond the bar's two items.
    EXPECT_EQ(EnableMenuItem(bar, 9, MF_BYPOSITION), kMenuError);
    EXPECT_EQ(GetMenuItemID(bar, 0), kMenuError) << "a sub-menu has no id";
    // Deleting the first popup by position leaves the second one as position 0.
    EXPECT_TRUE(DeleteMenu(bar, 0, MF_BYPOSITION));
    EXPECT_EQ(GetMenuItemCount(bar), 1);
    EXPECT_EQ(GetMenuString(bar, 0, MF_BYPOSITION), "編集(&E)");
}

}  // namespace
}  // namespace orvo::ctl
