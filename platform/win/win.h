// Windows, messages and timers for the components, in the shape of the
// Win32 calls they were written against, so that each component maps onto
// this layer line by line.
//
// - A window belongs to the thread that created it; each thread has one
//   message queue.  Posting to a window is safe from any thread; everything
//   else is called on the window's thread.
// - Handles are 32-bit values from a table (index and generation), never
//   pointers: a destroyed window's handle stays invalid.
// - Time comes from platform::clock(): timers fire when the clock passes
//   their due time, and as WM_TIMER does, they are generated only when no
//   posted message waits, at most one pending per timer (missed intervals
//   are dropped).  An invalidated window gets WM_PAINT likewise, before any
//   timer.
// - GetMessage waits: on the real clock for a post or the next due timer;
//   on a virtual clock it calls the thread's idle hook (tests act there) and
//   then moves the clock to the next due timer, and returns -1 when nothing
//   can ever arrive, so that a test never hangs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "orvo/globalmem.h"

namespace orvo::win {

using UINT = ::UINT;
using BOOL = ::BOOL;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using DWORD = uint32_t;
using UINT_PTR = uintptr_t;
struct HWND__;
using HWND = HWND__ *;

struct POINT {
    int32_t x = 0, y = 0;
};
struct RECT {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const RECT &) const = default;
};

struct MSG {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;
    POINT pt;
};

inline constexpr LPARAM MAKELPARAM(int32_t low, int32_t high) {
    return static_cast<LPARAM>((static_cast<uint32_t>(high & 0xFFFF) << 16) | static_cast<uint32_t>(low & 0xFFFF));
}
inline constexpr uint16_t LOWORD(uintptr_t value) { return static_cast<uint16_t>(value & 0xFFFF); }
inline constexpr uint16_t HIWORD(uintptr_t value) { return static_cast<uint16_t>((value >> 16) & 0xFFFF); }
// Signed coordinates of a mouse message.
inline constexpr int32_t GET_X_LPARAM(LPARAM value) { return static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(value))); }
inline constexpr int32_t GET_Y_LPARAM(LPARAM value) { return static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(value))); }

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

// Message numbers, as Win32 has them.
enum : UINT {
    WM_NULL = 0x0000,
    WM_CREATE = 0x0001,
    WM_DESTROY = 0x0002,
    WM_MOVE = 0x0003,
    WM_SIZE = 0x0005,
    WM_ACTIVATE = 0x0006,
    WM_SETFOCUS = 0x0007,
    WM_KILLFOCUS = 0x0008,
    WM_ENABLE = 0x000A,
    WM_SETTEXT = 0x000C,
    WM_GETTEXT = 0x000D,
    WM_PAINT = 0x000F,
    WM_CLOSE = 0x0010,
    WM_QUIT = 0x0012,
    WM_ERASEBKGND = 0x0014,
    WM_SHOWWINDOW = 0x0018,
    WM_NCDESTROY = 0x0082,
    WM_KEYDOWN = 0x0100,
    WM_KEYUP = 0x0101,
    WM_CHAR = 0x0102,
    WM_COMMAND = 0x0111,
    WM_TIMER = 0x0113,
    WM_HSCROLL = 0x0114,
    WM_VSCROLL = 0x0115,
    WM_MOUSEMOVE = 0x0200,
    WM_LBUTTONDOWN = 0x0201,
    WM_LBUTTONUP = 0x0202,
    WM_LBUTTONDBLCLK = 0x0203,
    WM_RBUTTONDOWN = 0x0204,
    WM_RBUTTONUP = 0x0205,
    WM_MOUSEWHEEL = 0x020A,
    WM_CAPTURECHANGED = 0x0215,
    WM_QUERYNEWPALETTE = 0x030F,
    WM_PALETTECHANGED = 0x0311,
    WM_USER = 0x0400,
};

// Window styles the components use.
enum : DWORD {
    WS_CHILD = 0x40000000,
    WS_VISIBLE = 0x10000000,
    WS_DISABLED = 0x08000000,
    WS_POPUP = 0x80000000,
};

// ShowWindow commands.
enum : int { SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOW = 5 };

// PeekMessage flags.
enum : UINT { PM_NOREMOVE = 0, PM_REMOVE = 1 };

// What CreateWindowEx hands WM_CREATE in lParam.
struct CREATESTRUCT {
    void *lpCreateParams = nullptr;
    HWND hwndParent = nullptr;
    int32_t id = 0;
    int32_t x = 0, y = 0, cx = 0, cy = 0;
    DWORD style = 0;
    const char *lpszName = nullptr;
    const char *lpszClass = nullptr;
};

// --- classes and windows ----------------------------------------------------

// Registers a window class by name (case-insensitive); false when the name
// is taken.
BOOL RegisterClass(const char *className, WNDPROC proc);
BOOL UnregisterClass(const char *className);

// Creates a window of a registered class: WM_CREATE (return -1 to refuse),
// then WM_SIZE and WM_MOVE are sent.  A child (WS_CHILD) sits in its
// parent's client area at (x, y); (x, y, w, h) is the client rectangle
// within the parent, or on the screen for a top-level window.  Null on
// failure.
HWND CreateWindowEx(DWORD exStyle, const char *className, const char *text, DWORD style, int32_t x, int32_t y,
                    int32_t width, int32_t height, HWND parent, int32_t id, void *param);
// Destroys the window and its children: WM_DESTROY to the window, then to
// its children (depth first), then WM_NCDESTROY in the reverse order; its
// timers go with it.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
HWND GetParent(HWND window);
// The first child, then its next sibling; null at the end.
HWND GetWindow(HWND window, UINT relation);
enum : UINT { GW_HWNDNEXT = 2, GW_CHILD = 5 };
HWND GetDlgItem(HWND parent, int32_t id);
int32_t GetDlgCtrlID(HWND window);
std::string GetClassName(HWND window);

// The client area, (0, 0, width, height).
BOOL GetClientRect(HWND window, RECT *rect);
// The window's rectangle in its parent's client coordinates (screen for a
// top-level window).
BOOL GetWindowRect(HWND window, RECT *rect);
// Moves and resizes; sends WM_MOVE and WM_SIZE when they change.
BOOL MoveWindow(HWND window, int32_t x, int32_t y, int32_t width, int32_t height, BOOL repaint);
BOOL ShowWindow(HWND window, int command);
// Visible when it and every ancestor are shown.
BOOL IsWindowVisible(HWND window);
// Returns whether the window was disabled before; sends WM_ENABLE on change.
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);
BOOL SetWindowText(HWND window, const char *text);
std::string GetWindowText(HWND window);
// Per-window value slots (GWLP_USERDATA and the like).
intptr_t SetWindowLongPtr(HWND window, int index, intptr_t value);
intptr_t GetWindowLongPtr(HWND window, int index);
enum : int { GWLP_USERDATA = -21, GWLP_ID = -12 };
DWORD GetWindowStyle(HWND window);

// Keyboard focus and the active window of the calling thread: WM_KILLFOCUS
// to the window losing the focus, WM_SETFOCUS to the one gaining it;
// WM_ACTIVATE (WA_INACTIVE, then WA_ACTIVE) likewise.  Each returns the
// previous one.
HWND SetFocus(HWND window);
HWND GetFocus();
HWND SetActiveWindow(HWND window);
HWND GetActiveWindow();
enum : WPARAM { WA_INACTIVE = 0, WA_ACTIVE = 1 };

// Mouse capture of the calling thread.
HWND SetCapture(HWND window);
BOOL ReleaseCapture();
HWND GetCapture();

// Marks (part of) the client area for repainting (null rect: all of it).
BOOL InvalidateRect(HWND window, const RECT *rect, BOOL erase);
// The pending update rectangle; false when none.
BOOL GetUpdateRect(HWND window, RECT *rect, BOOL erase);
BOOL ValidateRect(HWND window, const RECT *rect);

// --- messages --------------------------------------------------------------

// Calls the window procedure and returns its result: now on the window's
// own thread; from another thread, when the window's thread next looks at
// its queue (PeekMessage, GetMessage), the sender waiting meanwhile (and
// answering what is sent to it).  0 for a window that is gone.
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Queues the message for the window's thread; any thread.  A null window
// posts to the calling thread's queue (as PostThreadMessage).
BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// First message for `window` (null: any) in [min, max] (0, 0: all), posted
// messages first, then WM_PAINT, then WM_TIMER.
BOOL PeekMessage(MSG *msg, HWND window, UINT min, UINT max, UINT remove);
// Waits for a message (see the top of this file): > 0 a message, 0 WM_QUIT,
// -1 nothing can arrive (virtual clock) or a bad argument.
int GetMessage(MSG *msg, HWND window, UINT min, UINT max);
LRESULT DispatchMessage(const MSG *msg);
// The default handling of a message (WM_CLOSE destroys the window).
LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The same name always gives the same id, in 0xC000..0xFFFF
// (case-insensitive, as Win32 compares them); 0 when the range is used up.
UINT RegisterWindowMessage(const char *name);

// A timer of `window` (or of the thread when window is null; the id is then
// chosen) firing every `elapseMs`; replaces a timer of the same window and
// id.  With a proc the timer calls it from DispatchMessage instead of the
// window procedure.  Returns the id, 0 on failure.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND window, UINT_PTR id);

// A modal loop, as a window that must be answered before its owner works
// again: disables `owner` and its top-level ancestor, pumps this thread's
// messages (each first offered to `filter`, which returns true to keep it
// from DispatchMessage) until `done()` says so, then enables them again and
// makes the owner active.  A WM_QUIT ends the loop and is posted again for
// the loop outside.  Returns 0 when done, 1 when the queue was closed by
// WM_QUIT, -1 when nothing could ever arrive (a virtual clock with no timer
// and no idle work).
int RunModalLoop(HWND owner, const std::function<bool()> &done,
                 const std::function<bool(const MSG &)> &filter = {});

// Milliseconds of the clock in use, 32 bits (wraps as Win32's does).
DWORD GetTickCount();

// Called on the thread when GetMessage finds nothing to do, before it
// waits; tests post, click or advance the clock there.  One per thread;
// an empty function removes it.
void SetIdleHook(std::function<void()> hook);

// Work besides the queue that GetMessage waits on, such as network
// transfers: the loop pumps a source (which runs its callbacks, on this
// thread) and, while it is busy, waits on it instead of the queue alone; a
// post from another thread wakes it.  Sources belong to the thread that
// adds them.
class WaitSource {
public:
    virtual ~WaitSource() = default;
    // Does the work that is ready; may run callbacks and post messages.
    virtual void pump() = 0;
    // True while work is still to come.
    virtual bool busy() const = 0;
    // Blocks until work is ready, wake() is called or the time passes.
    virtual void wait(int timeoutMs) = 0;
    // From any thread.
    virtual void wake() = 0;
};
void AddWaitSource(WaitSource *source);
void RemoveWaitSource(WaitSource *source);

// The system's alert sounds (MessageBeep's types).
inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_ICONHAND = 0x00000010;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
inline constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
inline constexpr UINT MB_ICONASTERISK = 0x00000040;
inline constexpr UINT kSimpleBeep = 0xFFFFFFFF;

// Sounds an alert of `type`.  There is no speaker to sound here: each
// call is counted in the process, which tests read with BeepCount (and the
// type of the latest with LastBeepType).  Always succeeds.
BOOL MessageBeep(UINT type);
uint64_t BeepCount();
UINT LastBeepType();

// Messages dispatched so far on this thread, for tests: (window, message)
// pairs in order, when logging is on.
void SetMessageLog(std::function<void(HWND, UINT, WPARAM, LPARAM)> log);

}  // namespace orvo::win
