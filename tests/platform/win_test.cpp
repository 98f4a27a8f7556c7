// Windows, messages and timers on a virtual clock.
#include "platform/win/win.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"

namespace orvo::win {
namespace {

// Every message a window of class "Recorder" receives, in order.
std::vector<std::pair<HWND, UINT>> gReceived;

LRESULT recorder(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    gReceived.emplace_back(window, message);
    return DefWindowProc(window, message, wParam, lParam);
}

// Refuses to be created.
LRESULT refuser(HWND, UINT message, WPARAM, LPARAM) { return message == WM_CREATE ? -1 : 0; }

class Win : public testing::Test {
protected:
    void SetUp() override {
        // Both classes are registered again before each test, and gReceived is emptied after that
        // so a test sees only the messages of its own windows.
        RegisterClass("Recorder", recorder);
        RegisterClass("Refuser", refuser);
        gReceived.clear();
    }
    void TearDown() override {
        // Drops the idle hook first so that a lambda holding a finished test's locals by reference
        // can never run during a later wait.
        SetIdleHook({});
        MSG msg;
        // Drains whatever a test left behind (posts, a quit, due timers) so the next test starts
        // with an empty queue.
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    // Keeps only one window's entries from gReceived, in the order they arrived, dropping the
    // handle.
    std::vector<UINT> messagesOf(HWND window) const {
        std::vector<UINT> out;
        for (const auto &[w, m] : gReceived) {
            if (w == window) out.push_back(m);
        }
        return out;
    }

    // The virtual clock starts at 1000 ms. It is declared before scoped_, so it is built first and
    // destroyed last, outliving the scope that installs it.
    platform::VirtualClock clock_{1000};
    // Makes clock_ the clock the window layer reads for as long as the fixture lives, so timers
    // move only when a test advances it or GetMessage does.
    platform::ScopedClock scoped_{clock_};
};

TEST_F(Win, CreationTreeAndDestructionOrder) {
    // The class is named in lower case here. Later the test expects GetClassName to report the
    // registered spelling "Recorder", so the lookup must ignore case.
    HWND top = CreateWindowEx(0, "recorder", "top", WS_VISIBLE, 10, 20, 320, 240, nullptr, 0, nullptr);
    ASSERT_NE(top, nullptr);
    // The menu argument of a child is its control id (100, 101, 7 here), which GetDlgItem and
    // GetDlgCtrlID read back.
    HWND first = CreateWindowEx(0, "Recorder", nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 16, 100, top, 100, nullptr);
    HWND second = CreateWindowEx(0, "Recorder", nullptr, WS_CHILD, 0, 100, 300, 16, top, 101, nullptr);
    HWND inner = CreateWindowEx(0, "Recorder", nullptr, WS_CHILD | WS_VISIBLE, 1, 1, 4, 4, first, 7, nullptr);
    // Creation tells a top-level window WM_CREATE, then WM_SIZE, then WM_MOVE, in that order.
    EXPECT_EQ(messagesOf(top), (std::vector<UINT>{WM_CREATE, WM_SIZE, WM_MOVE}));
    EXPECT_EQ(GetParent(first), top);
    // Children are listed in creation order: GW_CHILD gives the first one made, and GW_HWNDNEXT
    // gives the one made after it.
    EXPECT_EQ(GetWindow(top, GW_CHILD), first);
    EXPECT_EQ(GetWindow(first, GW_HWNDNEXT), second);
    EXPECT_EQ(GetDlgItem(top, 101), second);
    EXPECT_EQ(GetDlgCtrlID(inner), 7);
    EXPECT_EQ(GetClassName(top), "Recorder");
    EXPECT_EQ(GetWindowText(top), "top");
    RECT client, placed;
    ASSERT_TRUE(GetClientRect(second, &client));
    // The client rectangle always starts at 0,0 and spans the window's size, 300 by 16.
    EXPECT_EQ(client, (RECT{0, 0, 300, 16}));
    ASSERT_TRUE(GetWindowRect(second, &placed));
    // The window rectangle is the creation position 0,100 plus the size 300,16, giving
    // 0,100,300,116. The test expects it not to be shifted by the parent's own 10,20 position.
    EXPECT_EQ(placed, (RECT{0, 100, 300, 116}));
    EXPECT_TRUE(IsWindowVisible(inner));
    // second was created without WS_VISIBLE. inner counts as visible only while it and every
    // ancestor carry WS_VISIBLE, so hiding top hides inner through first.
    EXPECT_FALSE(IsWindowVisible(second));
    ShowWindow(top, SW_HIDE);
    EXPECT_FALSE(IsWindowVisible(inner));

    // A procedure that answers WM_CREATE with -1 makes creation fail with a null handle, and an
    // unregistered class fails the same way.
    EXPECT_EQ(CreateWindowEx(0, "Refuser", nullptr, 0, 0, 0, 1, 1, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(CreateWindowEx(0, "NoSuchClass", nullptr, 0, 0, 0, 1, 1, nullptr, 0, nullptr), nullptr);

    // Cleared so that only the destruction messages are compared below.
    gReceived.clear();
    ASSERT_TRUE(DestroyWindow(top));
    // WM_DESTROY parents first, WM_NCDESTROY children first.
    const std::vector<std::pair<HWND, UINT>> expected = {
        {top, WM_DESTROY},       {first, WM_DESTROY},       {second, WM_DESTROY},  {inner, WM_DESTROY},
        {inner, WM_NCDESTROY},   {second, WM_NCDESTROY},    {first, WM_NCDESTROY}, {top, WM_NCDESTROY},
    };
    EXPECT_EQ(gReceived, expected);
    // Destroying the parent destroys the whole tree, so every handle in it stops being a window.
    for (HWND gone : {top, first, second, inner}) EXPECT_FALSE(IsWindow(gone));
    // A new window never takes a dead one's handle.
    HWND again = CreateWindowEx(0, "Recorder", nullptr, 0, 0, 0, 1, 1, nullptr, 0, nullptr);
    // A fresh window gets a handle different from the dead top, so a stale handle cannot reach a
    // new window.
    EXPECT_NE(again, top);
    EXPECT_FALSE(IsWindow(top));
    DestroyWindow(again);
}

// GetMessage hands out posted messages first, then the quit, then WM_PAINT, then timers, even
// though the timer became due before anything was posted.
TEST_F(Win, PostedMessagesThenQuitThenPaintThenTimers) {
    HWND window = CreateWindowEx(0, "Recorder", nullptr, WS_VISIBLE, 0, 0, 50, 50, nullptr, 0, nullptr);
    // A nonzero return means the timer (id 200, 100 ms) was set.
    ASSERT_NE(SetTimer(window, 200, 100, nullptr), 0u);
    // At 1100 ms the timer is due before anything else is queued.
    clock_.advance(100);
    // A null rectangle invalidates the whole client area; WM_PAINT comes from that pending region,
    // not from the queue.
    InvalidateRect(window, nullptr, 0);
    PostMessage(window, WM_USER + 2, 5, 6);
    PostQuitMessage(3);
    MSG msg;
    ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 2));
    EXPECT_EQ(msg.wParam, 5u);
    // A quit makes GetMessage return 0, with the code given to PostQuitMessage (3) in wParam. The
    // queue stays usable afterwards.
    ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.wParam, 3u);
    ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_PAINT));
    DispatchMessage(&msg);  // DefWindowProc validates
    // Because the dispatch validated the window, WM_PAINT does not come back and the due timer is
    // next.
    ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
    EXPECT_EQ(msg.wParam, 200u);
    DestroyWindow(window);
}

// 1000 + 350 = 1350 passes three 100 ms intervals but queues a single WM_TIMER. A message at 1400
// shows that the schedule stays anchored at 1000 rather than restarting from the 1350 delivery,
// which would put the next tick at 1450.
TEST_F(Win, TimersCoalesceAndKeepTheirSchedule) {
    HWND window = CreateWindowEx(0, "Recorder", nullptr, 0, 0, 0, 10, 10, nullptr, 0, nullptr);
    SetTimer(window, 1, 100, nullptr);
    MSG msg;
    // At 1000 ms nothing is due yet.
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    clock_.advance(350);  // three intervals: one WM_TIMER
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    clock_.advance(50);  // the schedule's next point is 1000 + 400
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    // The clock now reads 1000 + 350 + 50 = 1400, and the message is stamped with that time.
    EXPECT_EQ(msg.time, 1400u);
    // KillTimer succeeds for a live timer; after it, even 1000 ms more queues nothing.
    ASSERT_TRUE(KillTimer(window, 1));
    clock_.advance(1000);
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    // A window's timers go with it.
    SetTimer(window, 2, 10, nullptr);
    // The window is destroyed while its 10 ms timer is still set; 100 ms later nothing arrives for
    // it.
    DestroyWindow(window);
    clock_.advance(100);
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
}

// A procedure for the thread-timer case. It does nothing; only its address is checked when it
// comes back in lParam.
void countTick(HWND, UINT, UINT_PTR, DWORD) {}

// With an empty queue and a virtual clock, GetMessage first calls the idle hook once. It then
// moves the clock to the earliest due timer, 1000 + 250 = 1250, and no further.
TEST_F(Win, GetMessageMovesAVirtualClockToTheNextTimerOnly) {
    HWND window = CreateWindowEx(0, "Recorder", nullptr, 0, 0, 0, 10, 10, nullptr, 0, nullptr);
    SetTimer(window, 9, 250, nullptr);
    int idleCalls = 0;
    SetIdleHook([&] { ++idleCalls; });
    MSG msg;
    ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
    EXPECT_EQ(clock_.nowMs(), 1250u);
    EXPECT_EQ(idleCalls, 1);
    // With the only timer gone, no message can ever become due.
    KillTimer(window, 9);
    // Nothing can arrive: no hang.
    EXPECT_EQ(GetMessage(&msg, nullptr, 0, 0), -1);
    // The idle hook can give the loop its work, as a test clicking a button.
    SetIdleHook([&] { PostMessage(window, WM_COMMAND, 32772, 0); });
    // The hook runs while GetMessage waits, and the WM_COMMAND it posts is what GetMessage
    // returns.
    ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.wParam, 32772u);
    // A thread timer with a procedure is dispatched to the procedure.
    SetIdleHook({});
    // With no window and id 0, SetTimer picks the id itself and returns it; 0 would mean failure.
    const UINT_PTR id = SetTimer(nullptr, 0, 10, countTick);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), 1);
    // The WM_TIMER of a thread timer has no window, and its lParam carries the timer procedure's
    // address.
    EXPECT_EQ(msg.hwnd, nullptr);
    EXPECT_EQ(msg.lParam, reinterpret_cast<LPARAM>(countTick));
    KillTimer(nullptr, id);
    DestroyWindow(window);
}

TEST_F(Win, PostFromAnotherThreadWakesTheOwner) {
    platform::RealClock real;  // GetMessage waits for the post
    // Replaces the fixture's virtual clock with a real one until the end of the test.
    platform::ScopedClock useReal(real);
    HWND window = CreateWindowEx(0, "Recorder", nullptr, 0, 0, 0, 10, 10, nullptr, 0, nullptr);
    // The post is not synchronized with the wait: GetMessage may start waiting before or after it,
    // and must return the message either way.
    std::thread poster([window] { PostMessage(window, WM_USER + 7, 1, 2); });
    MSG msg;
    ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), 1);
    // Joined only after GetMessage returned, so the poster has finished before the window is
    // destroyed.
    poster.join();
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 7));
    DispatchMessage(&msg);
    // DispatchMessage ran the Recorder procedure on this thread, so the posted message is the last
    // one recorded.
    EXPECT_EQ(messagesOf(window).back(), static_cast<UINT>(WM_USER + 7));
    DestroyWindow(window);
}

// Registered messages are numbered from 0xC000 to 0xFFFF. A name matched without case gets the
// same number, and a different name gets a different number.
TEST_F(Win, RegisteredMessagesEnableCaptureAndInvalidation) {
    const UINT stop = RegisterWindowMessage("ZPLC_URL_STOPBIND");
    EXPECT_GE(stop, 0xC000u);
    EXPECT_LE(stop, 0xFFFFu);
    EXPECT_EQ(RegisterWindowMessage("zplc_url_stopbind"), stop);
    EXPECT_NE(RegisterWindowMessage("WM_ZPLI_ACQNOTIFY"), stop);

    HWND window = CreateWindowEx(0, "Recorder", nullptr, WS_VISIBLE, 0, 0, 100, 80, nullptr, 0, nullptr);
    HWND other = CreateWindowEx(0, "Recorder", nullptr, WS_VISIBLE, 0, 0, 10, 10, nullptr, 0, nullptr);
    gReceived.clear();
    // EnableWindow returns whether the window was disabled before the call. Each of the two
    // changes sends one WM_ENABLE.
    EXPECT_FALSE(EnableWindow(window, 0));  // was enabled
    EXPECT_FALSE(IsWindowEnabled(window));
    EXPECT_TRUE(EnableWindow(window, 1));   // was disabled
    EXPECT_EQ(messagesOf(window), (std::vector<UINT>{WM_ENABLE, WM_ENABLE}));

    SetCapture(window);
    EXPECT_EQ(GetCapture(), window);
    // Taking the capture for another window sends WM_CAPTURECHANGED to the one that held it.
    SetCapture(other);  // the first learns it lost the mouse
    EXPECT_EQ(messagesOf(window).back(), static_cast<UINT>(WM_CAPTURECHANGED));
    DestroyWindow(other);
    // Destroying the window that holds the capture releases it.
    EXPECT_EQ(GetCapture(), nullptr);

    RECT update;
    // A new window has no update region, so GetUpdateRect returns false.
    EXPECT_FALSE(GetUpdateRect(window, &update, 0));
    const RECT a{10, 10, 20, 20}, b{50, 5, 200, 30};
    InvalidateRect(window, &a, 0);
    InvalidateRect(window, &b, 0);  // clipped to the client area
    ASSERT_TRUE(GetUpdateRect(window, &update, 0));
    // The result is the union of a and b, clipped to the 100 by 80 client area: left
    // min(10,50)=10, top min(10,5)=5, right min(200,100)=100, bottom max(20,30)=30.
    EXPECT_EQ(update, (RECT{10, 5, 100, 30}));
    // A null rectangle validates the whole area, emptying the update region.
    ValidateRect(window, nullptr);
    EXPECT_FALSE(GetUpdateRect(window, &update, 0));
    DestroyWindow(window);
}

}  // namespace
}  // namespace orvo::win

namespace orvo::win {
namespace {

// While RunModalLoop runs, the owner and its top-level ancestor are disabled; both are enabled
// again when it returns, and the owner is left active.
TEST_F(Win, ModalLoopsDisableTheirOwnerUntilDone) {
    HWND frame = CreateWindowEx(0, "Recorder", nullptr, WS_VISIBLE, 0, 0, 100, 100, nullptr, 0, nullptr);
    HWND owner = CreateWindowEx(0, "Recorder", nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, frame, 1, nullptr);
    HWND dialog = CreateWindowEx(0, "Recorder", nullptr, WS_VISIBLE, 10, 10, 40, 40, nullptr, 0, nullptr);
    // A test answers the dialog from the idle hook, as a user would click
    // its button, and reads the owner's state meanwhile.
    bool ownerWasEnabled = true, frameWasEnabled = true, answered = false;
    // The hook runs each time the modal loop's queue is empty. It samples both windows' enabled
    // state mid-loop, then posts the dialog's answer.
    SetIdleHook([&] {
        ownerWasEnabled = IsWindowEnabled(owner) != 0;
        frameWasEnabled = IsWindowEnabled(frame) != 0;
        PostMessage(dialog, WM_COMMAND, 32772, 0);
    });
    // The first callable ends the loop once it returns true. The second is given each message the
    // loop retrieves; here it sets answered when the dialog's WM_COMMAND arrives.
    const int result = RunModalLoop(owner, [&] { return answered; }, [&](const MSG &msg) {
        if (msg.hwnd == dialog && msg.message == WM_COMMAND) answered = true;
        return false;
    });
    // 0 is the result when the done callable ended the loop.
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(ownerWasEnabled);
    EXPECT_FALSE(frameWasEnabled);
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_TRUE(IsWindowEnabled(frame));
    EXPECT_EQ(GetActiveWindow(), owner);

    // A quit ends the loop and is left for the loop outside.
    SetIdleHook([] { PostQuitMessage(4); });
    // A quit ends the loop with 1 and is posted again, so the outer GetMessage below still sees it
    // with its code 4.
    EXPECT_EQ(RunModalLoop(owner, [] { return false; }), 1);
    // Cleared so that later waits post no further quit.
    SetIdleHook({});
    MSG msg;
    ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.wParam, 4u);
    // Nothing can arrive: the loop ends rather than hang.
    EXPECT_EQ(RunModalLoop(owner, [] { return false; }), -1);
    // owner is a child of frame and is destroyed with it.
    for (HWND window : {dialog, frame}) DestroyWindow(window);
}

// SetFocus returns the window that had the focus. A move tells the old window WM_KILLFOCUS before
// the new one gets WM_SETFOCUS, and destroying the focused window leaves no focus.
TEST_F(Win, FocusAndActivationTellBothWindows) {
    HWND a = CreateWindowEx(0, "Recorder", nullptr, 0, 0, 0, 10, 10, nullptr, 0, nullptr);
    HWND b = CreateWindowEx(0, "Recorder", nullptr, 0, 0, 0, 10, 10, nullptr, 0, nullptr);
    gReceived.clear();
    SetFocus(a);
    EXPECT_EQ(SetFocus(b), a);
    EXPECT_EQ(GetFocus(), b);
    const std::vector<std::pair<HWND, UINT>> expected = {{a, WM_SETFOCUS}, {a, WM_KILLFOCUS}, {b, WM_SETFOCUS}};
    EXPECT_EQ(gReceived, expected);
    DestroyWindow(b);
    EXPECT_EQ(GetFocus(), nullptr);
    DestroyWindow(a);
}

}  // namespace
}  // namespace orvo::win

namespace orvo::win {
namespace {

// Procedure for class "Doubler": it answers WM_USER + 9 with twice wParam, so 21 gives 42, and
// leaves every other message to the default handling.
LRESULT doubler(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER + 9) return static_cast<LRESULT>(wParam * 2);
    return DefWindowProc(window, message, wParam, lParam);
}

// A plain test with no fixture: it installs its own real clock and registers Doubler itself, and
// nothing drains the queue or clears the hook afterwards.
TEST(WinThreads, SendFromAnotherThreadRunsOnTheWindowsThread) {
    platform::RealClock real;
    platform::ScopedClock useReal(real);
    RegisterClass("Doubler", doubler);
    HWND window = CreateWindowEx(0, "Doubler", nullptr, 0, 0, 0, 10, 10, nullptr, 0, nullptr);
    LRESULT answer = 0;
    std::thread sender([&] {
        // A send from another thread blocks until the window's own thread runs the procedure,
        // which happens inside that thread's GetMessage.
        answer = SendMessage(window, WM_USER + 9, 21, 0);
        PostMessage(window, WM_USER + 10, 0, 0);  // tells the owner it is done
    });
    MSG msg;
    // The sent message runs inside GetMessage; only the post comes out.
    ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 10));
    sender.join();
    EXPECT_EQ(answer, 42);
    // Destroyed before the late send, so that send finds no window.
    DestroyWindow(window);
    // To a window that is gone, 0 at once.
    std::thread late([&] { answer = SendMessage(window, WM_USER + 9, 21, 0); });
    late.join();
    EXPECT_EQ(answer, 0);
}

}  // namespace
}  // namespace orvo::win
