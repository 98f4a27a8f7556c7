// The C interface for hosting the suite's controls (include/orvo/orvoctl.h).
//
// The library keeps two tables, of host windows and of controls, whose
// handles are an index and a generation, so a stale handle is refused.  A
// host is a top-level window of class "OrvoHostWindow"; a control is an
// ole::ControlBase with a Container and an EventSink of ours.  Callbacks
// may call back into the interface, even to destroy the control whose call
// is under way: what is destroyed leaves its table at once and is deleted
// when the outermost interface call returns.
//
// The host window routes input as a container does: mouse messages to the
// deepest window under the pointer (or the mouse capture), keys and the
// wheel to the focused control, a close to the running loop.  Windowless
// controls are painted by the host into its DC, its origin at the control's
// corner and clipped to its rectangle: the image view through its OnDraw,
// other controls through WM_PAINT with the DC in wParam.
#include "orvo/orvoctl.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "orvo/orvocore.h"
#include "platform/clock.h"
#include "platform/display/display.h"
#include "platform/gdi/gdi.h"
#include "platform/host/compose.h"
#include "platform/host/values.h"
#include "platform/ole/control.h"
#include "platform/ole/registry.h"
#include "platform/win/win.h"

#if ORVO_HAVE_VIEW
#include "controls/view/view_control.h"
#endif
#if ORVO_HAVE_EDIT
#include "controls/edit/edit_control.h"
#endif
#if ORVO_HAVE_BATCH
#include "controls/batch/acquire_control.h"
#endif
#if ORVO_HAVE_PLAYER
#include "controls/player/player_control.h"
#endif
#if ORVO_HAVE_SHOW
#include "controls/show/show_control.h"
#endif
#if ORVO_HAVE_SDL
#include <SDL2/SDL.h>
#endif

namespace orvo::host {
namespace {

// The window class that orvoctl_init registers with hostWindowProc; each host window made under it
// keeps its table handle in GWLP_USERDATA, which is how hostOfWindow finds its Host again.
constexpr const char *kHostClass = "OrvoHostWindow";
// Upper bound on host sides and on a control's size and position, checked by orvoctl_host_create,
// orvoctl_host_resize and orvoctl_control_create before any window is made.
constexpr int32_t kMaxSide = 16384;

// hostWindowProc takes every message from WM_MOUSEFIRST through WM_MBUTTONDBLCLK as mouse input,
// so the range's two ends are what matter here.
enum : win::UINT {
    WM_MBUTTONDOWN = 0x0207,
    WM_MBUTTONDBLCLK = 0x0209,
    WM_MOUSEFIRST = 0x0200,
};

// Handles: generation in the high 16 bits, slot index + 1 in the low 16.
template <class T>
class Table {
public:
    // Reuses the first empty slot before growing the table. It returns 0 when all 0xFFFF slots are
    // taken, and 0 can never be a live handle, because place keeps the generation at 1 or more and
    // the low half is index + 1.
    uint32_t add(std::unique_ptr<T> item) {
        for (size_t i = 0; i < slots_.size(); ++i) {
            if (!slots_[i].item) return place(i, std::move(item));
        }
        // The slot count stops at 0xFFFF so that index + 1 always fits in the handle's low 16
        // bits.
        if (slots_.size() >= 0xFFFF) return 0;
        slots_.emplace_back();
        return place(slots_.size() - 1, std::move(item));
    }
    // A handle is refused when its low half is 0 or past the table, when its slot is empty, or
    // when the generation differs. Example: slot 0 first gives 0x00010001; after take and a new
    // add it gives 0x00020001, so the old handle now misses on generation 1 against 2.
    T *find(uint32_t handle) const {
        const size_t index = (handle & 0xFFFF);
        if (index == 0 || index > slots_.size()) return nullptr;
        const Slot &slot = slots_[index - 1];
        return slot.item && slot.generation == (handle >> 16) ? slot.item.get() : nullptr;
    }
    // Moves the item out and leaves the slot empty for add to reuse. The generation stays, so the
    // next place bumps it and old handles to this slot stop matching.
    std::unique_ptr<T> take(uint32_t handle) {
        if (find(handle) == nullptr) return nullptr;
        return std::move(slots_[(handle & 0xFFFF) - 1].item);
    }
    // Returns a copy of the live handles, so callers such as orvoctl_shutdown and presentAll can
    // destroy entries while they walk the list. Each handle must still be checked with find.
    std::vector<uint32_t> handles() const {
        std::vector<uint32_t> out;
        for (size_t i = 0; i < slots_.size(); ++i) {
            if (slots_[i].item) out.push_back((uint32_t{slots_[i].generation} << 16) | static_cast<uint32_t>(i + 1));
        }
        return out;
    }

private:
    struct Slot {
        uint16_t generation = 0;
        std::unique_ptr<T> item;
    };
    // Bumps the slot's generation and skips 0 when it wraps (0xFFFF + 1 would give 0, so it
    // becomes 1). This is why no handle this makes is ever 0.
    uint32_t place(size_t index, std::unique_ptr<T> item) {
        Slot &slot = slots_[index];
        slot.generation = static_cast<uint16_t>(slot.generation + 1 == 0 ? 1 : slot.generation + 1);
        slot.item = std::move(item);
        return (uint32_t{slot.generation} << 16) | static_cast<uint32_t>(index + 1);
    }
    std::vector<Slot> slots_;
};

// One host window. handle is its own entry in Library::hosts, and it is also stored in the
// window's GWLP_USERDATA.
struct Host {
    uint32_t handle = 0;
    win::HWND window = nullptr;
    // When set, presentHost sends the composed client area to the display backend. A host without
    // it is only drawn into surfaces, for snapshots.
    bool show = false;
    // Sees mouse, key, wheel and close messages before the host routes them. A nonzero return
    // stops the host from routing the message.
    orvoctl_input_fn input = nullptr;
    void *inputUser = nullptr;
    std::vector<uint32_t> controls;  // in creation order; the first has the focus
};

// The site one ole control sees: it is the control's container and its event sink. host is a table
// handle rather than a pointer, so each use looks the host up and finds nothing once the host is
// gone.
class Control final : public ole::Container, public ole::EventSink {
public:
    uint32_t handle = 0;
    uint32_t host = 0;
    win::RECT rect;  // in the host's client area
    // A control made with width or height 0. Its rect follows the host's client area on every
    // WM_SIZE, through layoutFilling.
    bool fill = false;
    // Windowless controls get their messages through OnWindowMessage and are drawn by paintHost
    // into the host's DC. The others have a child window of the host and get messages with
    // SendMessage.
    bool windowless = false;
    orvoctl_event_fn event = nullptr;
    void *eventUser = nullptr;
    std::unique_ptr<ole::ControlBase> control;

    void OnInvalidateRect(const win::RECT *part) override;
    void OnEvent(ole::DISPID dispid, std::string_view name, std::span<ole::Variant> args) override;
};

// All of the interface's state. There is one, reached only through lib(), and it is used only on
// the thread that called orvoctl_init.
struct Library {
    // Set last in orvoctl_init and cleared by orvoctl_shutdown. While it is false, every Call
    // refuses.
    bool started = false;
    unsigned flags = 0;
    std::thread::id thread;
    // Installed as the platform clock unless ORVOCTL_INIT_REAL_CLOCK is given. previousClock holds
    // what installClock returned, and orvoctl_shutdown puts it back.
    platform::VirtualClock virtualClock{1000};
    platform::Clock *previousClock = nullptr;
    std::unique_ptr<display::Backend> backend;
    Table<Host> hosts;
    Table<Control> controls;
    // What was destroyed while a call was under way, deleted when the
    // outermost call returns.
    std::vector<std::unique_ptr<Control>> doomedControls;
    // The number of live, accepted Call objects, that is, how deeply interface calls are nested
    // through callbacks. 1 means only the outermost call is running.
    int depth = 0;
};

Library &lib() {
    static Library *library = new Library();  // outlives every static destructor
    return *library;
}

// Marks an interface call: refuses calls before init or from another
// thread, and deletes what was destroyed meanwhile when the outermost call
// ends.
class Call {
public:
    // A call counts only when the library is started and the caller is on the init thread. depth
    // is raised only in that case, so the destructor's decrement always pairs with it.
    Call() : ok_(lib().started && lib().thread == std::this_thread::get_id()) {
        if (ok_) ++lib().depth;
    }
    ~Call() {
        if (!ok_) return;
        // When the outermost call ends, the controls destroyed during it are finally deleted,
        // because no call further up can still be using them.
        if (--lib().depth == 0) lib().doomedControls.clear();
    }
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;
    explicit operator bool() const { return ok_; }

private:
    bool ok_;
};

// --- painting the display ---------------------------------------------------------

void presentHost(Host &host) {
    // Composes the whole client area afresh and hands it to the backend as 32-bit rows, stride
    // width * 4. Nothing is done for hosts that are not shown, or when there is no backend.
    if (!host.show || !lib().backend) return;
    win::RECT client;
    if (!win::GetClientRect(host.window, &client)) return;
    Picture picture;
    if (!ComposeWindow(host.window, 0, 0, client.right, client.bottom, picture)) return;
    lib().backend->present(host.window, display::Frame{reinterpret_cast<const uint8_t *>(picture.pixels.data()),
                                                       picture.width, picture.height,
                                                       static_cast<ptrdiff_t>(picture.width) * 4});
}

void presentAll() {
    if (!lib().backend) return;
    // Walks a snapshot of the handles and looks each one up again.
    for (uint32_t handle : lib().hosts.handles()) {
        if (Host *host = lib().hosts.find(handle)) presentHost(*host);
    }
}

// After a dispatch: once nothing else is ready, what the windows painted
// goes to the screen.
void afterDispatch() {
    if (!lib().backend) return;
    win::MSG next;
    // PM_NOREMOVE only looks at the queue. The screen is updated only once the queue is empty, so
    // a burst of messages is presented once, after its last message.
    if (!win::PeekMessage(&next, nullptr, 0, 0, win::PM_NOREMOVE)) presentAll();
}

// --- the host window ------------------------------------------------------------------

Host *hostOfWindow(win::HWND window) {
    // Reads back the handle stored at creation. destroyHost sets it to 0, and find(0) returns
    // null, so later messages to that window fall through to DefWindowProc.
    return lib().hosts.find(static_cast<uint32_t>(win::GetWindowLongPtr(window, win::GWLP_USERDATA)));
}

// Moves a point packed in lParam into another window's coordinates. Example: (120, 80) with a
// control whose corner is at (100, 50) becomes (20, 30).
win::LPARAM shiftPoint(win::LPARAM lParam, int32_t dx, int32_t dy) {
    return win::MAKELPARAM(win::GET_X_LPARAM(lParam) - dx, win::GET_Y_LPARAM(lParam) - dy);
}

bool contains(const win::RECT &r, int32_t x, int32_t y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// Sends a message to a control the way it takes them: windowless controls directly, windowed ones
// through their own window. The result is whatever the control returns.
win::LRESULT toControl(Control &c, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    if (c.windowless) return c.control->OnWindowMessage(message, wParam, lParam);
    return win::SendMessage(c.control->GetHwnd(), message, wParam, lParam);
}

// A windowless control draws into the host's DC, its origin at the
// control's corner: the image view through its drawing entry, any other
// control through WM_PAINT with the DC in wParam.
void drawWindowless(Control &c, gdi::HDC dc) {
#if ORVO_HAVE_VIEW
    // The dynamic_cast chooses the path. The rectangle is the control's own size at origin 0,
    // because paintHost has already moved the viewport to the control's corner.
    if (auto *view = dynamic_cast<view::CQuillonImgViewCtrl *>(c.control.get())) {
        view->OnDraw(dc, win::RECT{0, 0, c.rect.right - c.rect.left, c.rect.bottom - c.rect.top});
        return;
    }
#endif
#if ORVO_HAVE_EDIT
    if (auto *edit = dynamic_cast<edit::CZPLIImgEditCtrl *>(c.control.get())) {
        edit->OnDraw(dc, win::RECT{0, 0, c.rect.right - c.rect.left, c.rect.bottom - c.rect.top});
        return;
    }
#endif
    // Any other windowless control gets WM_PAINT with the host's DC in wParam and lParam 0.
    c.control->OnWindowMessage(win::WM_PAINT, reinterpret_cast<win::WPARAM>(dc), 0);
}

// Fills the invalid area with the button-face colour, then draws the windowless controls in
// creation order, so a later control is drawn over an earlier one. Child windows are not drawn
// here; they have surfaces of their own.
void paintHost(Host &host, win::HWND window) {
    gdi::PAINTSTRUCT paint;
    gdi::HDC dc = gdi::BeginPaint(window, &paint);
    if (dc == nullptr) return;
    gdi::HBRUSH face = gdi::CreateSolidBrush(gdi::GetSysColor(gdi::COLOR_BTNFACE));
    gdi::FillRect(dc, &paint.rcPaint, face);
    gdi::DeleteObject(face);
    for (uint32_t handle : host.controls) {
        Control *c = lib().controls.find(handle);
        if (c == nullptr || !c->windowless) continue;
        // The clip is the control's rectangle narrowed to the area being painted, so a control
        // cannot draw outside either one.
        gdi::SelectClipRect(dc, &c->rect);
        gdi::IntersectClipRect(dc, paint.rcPaint.left, paint.rcPaint.top, paint.rcPaint.right, paint.rcPaint.bottom);
        // The origin is moved so the control draws at (0, 0). Both the origin and the clip are
        // reset after each control, so the next one starts from the host's own coordinates.
        gdi::SetViewportOrgEx(dc, c->rect.left, c->rect.top, nullptr);
        drawWindowless(*c, dc);
        gdi::SetViewportOrgEx(dc, 0, 0, nullptr);
        gdi::SelectClipRect(dc, nullptr);
    }
    gdi::EndPaint(window, &paint);
}

// Chooses the target in this order: the window holding the mouse capture, then the deepest window
// under the point, then the topmost windowless control there. A point that none of them covers is
// dropped.
void routeMouse(Host &host, win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    int32_t x = win::GET_X_LPARAM(lParam), y = win::GET_Y_LPARAM(lParam);
    win::HWND target = win::GetCapture();
    int32_t dx = 0, dy = 0;
    // The capture counts only when it is a descendant of the host. OffsetWithin gives the offset
    // of its client area, and the point is shifted by that offset. A capture held by the host
    // itself, or outside it, is ignored.
    if (target != nullptr && target != window && OffsetWithin(window, target, dx, dy)) {
        win::SendMessage(target, message, wParam, shiftPoint(lParam, dx, dy));
        return;
    }
    // ChildAtPoint rewrites x and y into the found window's client coordinates, so the target gets
    // a point relative to itself.
    target = ChildAtPoint(window, x, y);
    if (target != window) {
        win::SendMessage(target, message, wParam, win::MAKELPARAM(x, y));
        return;
    }
    // Over no window: the topmost windowless control there.
    x = win::GET_X_LPARAM(lParam);
    y = win::GET_Y_LPARAM(lParam);
    // The walk goes backwards because paintHost draws later controls over earlier ones, so the
    // control that shows on top at the point is the one that gets the mouse.
    for (auto it = host.controls.rbegin(); it != host.controls.rend(); ++it) {
        Control *c = lib().controls.find(*it);
        if (c != nullptr && c->windowless && contains(c->rect, x, y)) {
            c->control->OnWindowMessage(message, wParam, shiftPoint(lParam, c->rect.left, c->rect.top));
            return;
        }
    }
}

// Runs on WM_SIZE. Filling controls are given the new client size: windowless ones only change
// their rect and their control size, while windowed ones move their window and repaint it.
void layoutFilling(Host &host, int32_t width, int32_t height) {
    for (uint32_t handle : host.controls) {
        Control *c = lib().controls.find(handle);
        if (c == nullptr || !c->fill) continue;
        c->rect = win::RECT{0, 0, width, height};
        if (c->windowless) c->control->SetControlSize(width, height);
        else win::MoveWindow(c->control->GetHwnd(), 0, 0, width, height, 1);
    }
}

win::LRESULT hostWindowProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    Host *host = hostOfWindow(window);
    if (host == nullptr) return win::DefWindowProc(window, message, wParam, lParam);
    // Key messages and the wheel go to the first control. Mouse messages go through routeMouse,
    // and a close ends the running loop.
    const bool mouse = message >= WM_MOUSEFIRST && message <= WM_MBUTTONDBLCLK;
    const bool key = message == win::WM_KEYDOWN || message == win::WM_KEYUP || message == win::WM_CHAR;
    if (mouse || key || message == win::WM_MOUSEWHEEL || message == win::WM_CLOSE) {
        if (host->input != nullptr) {
            // The handle is copied first, because the callback may destroy the host and free
            // *host. The host is then looked up again by that handle.
            const uint32_t handle = host->handle;
            if (host->input(host->inputUser, handle, message, wParam, lParam) != 0) return 0;
            host = lib().hosts.find(handle);  // the callback may have destroyed it
            if (host == nullptr) return 0;
        }
        if (message == win::WM_CLOSE) {
            // A close only posts a quit message and destroys nothing. The loop that takes the quit
            // (orvoctl_run, orvoctl_advance or orvoctl_pump) returns ORVOCTL_E_QUIT.
            win::PostQuitMessage(0);
            return 0;
        }
        if (mouse) {
            routeMouse(*host, window, message, wParam, lParam);
            return 0;
        }
        // The first control created holds the focus, so all keys and the wheel go to it. A host
        // without controls drops them.
        if (!host->controls.empty()) {
            if (Control *c = lib().controls.find(host->controls.front())) toControl(*c, message, wParam, lParam);
        }
        return 0;
    }
    switch (message) {
    case win::WM_PAINT: paintHost(*host, window); return 0;
    case win::WM_SIZE:
        // For WM_SIZE, lParam carries the new client width in its low word and the height in its
        // high word.
        layoutFilling(*host, win::LOWORD(static_cast<uintptr_t>(lParam)), win::HIWORD(static_cast<uintptr_t>(lParam)));
        return 0;
    default: return win::DefWindowProc(window, message, wParam, lParam);
    }
}

// --- the control's site ----------------------------------------------------------------

void Control::OnInvalidateRect(const win::RECT *part) {
    ++invalidations;
    Host *h = lib().hosts.find(host);
    if (h == nullptr) return;
    // part is in the control's own coordinates. It is moved into host coordinates and clamped to
    // the control. Example: rect (100,50)-(300,250) and part (-10,0)-(50,20) give
    // (90,50)-(150,70), clamped to (100,50)-(150,70). A null part invalidates the whole rect.
    win::RECT r = rect;
    if (part != nullptr) {
        r = win::RECT{rect.left + part->left, rect.top + part->top, rect.left + part->right, rect.top + part->bottom};
        r.left = std::max(r.left, rect.left);
        r.top = std::max(r.top, rect.top);
        r.right = std::min(r.right, rect.right);
        r.bottom = std::min(r.bottom, rect.bottom);
    }
    win::InvalidateRect(h->window, &r, 1);
}

void Control::OnEvent(ole::DISPID dispid, std::string_view name, std::span<ole::Variant> args) {
    if (event == nullptr) return;
    // Copied into a std::string so that the callback gets a NUL-terminated name; a string_view
    // need not end in one.
    const std::string eventName(name);
    // By-reference arguments are shown through holders the callback may
    // write; what it leaves there goes back to the control.
    std::vector<orvoctl_variant> values(args.size()), holders(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        // A by-reference argument whose target is null is passed on as the argument itself, not
        // through a holder, so nothing is copied back for it.
        if (args[i].IsByRef() && args[i].pvarVal() != nullptr) {
            holders[i] = ToBorrowedC(*args[i].pvarVal());
            values[i].type = ORVOCTL_VT_BYREF;
            values[i].value.ref = &holders[i];
        } else {
            values[i] = ToBorrowedC(args[i]);
        }
    }
    event(eventUser, handle, dispid, eventName.c_str(), values.data(), values.size());
    // Only by-reference entries are copied back. When a holder does not convert, the control's
    // variable keeps the value it had.
    for (size_t i = 0; i < args.size(); ++i) {
        if (values[i].type != ORVOCTL_VT_BYREF) continue;
        ole::Variant answer;
        if (ToVariant(holders[i], answer)) *args[i].pvarVal() = std::move(answer);
    }
}

// --- helpers of the calls -------------------------------------------------------------------

void destroyControl(uint32_t handle) {
    // take comes first, so the handle is refused at once, even by callbacks that the steps below
    // trigger. Unadvise stops any further events from reaching this site.
    std::unique_ptr<Control> c = lib().controls.take(handle);
    if (!c) return;
    if (Host *h = lib().hosts.find(c->host)) std::erase(h->controls, handle);
    c->control->Unadvise(c.get());
    c->control->DestroyControlWindow();
    // The host paints windowless controls itself, so their former area is invalidated to have the
    // background drawn over it.
    if (c->windowless) {
        if (Host *h = lib().hosts.find(c->host)) win::InvalidateRect(h->window, &c->rect, 1);
    }
    lib().doomedControls.push_back(std::move(c));
    // At depth 1 or below only the current call could be using the control, so it is deleted now.
    // Deeper down it waits until the outermost Call ends.
    if (lib().depth <= 1) lib().doomedControls.clear();
}

void destroyHost(uint32_t handle) {
    Host *h = lib().hosts.find(handle);
    if (h == nullptr) return;
    // A copy, because destroyControl erases each handle from h->controls while this loop walks it.
    const std::vector<uint32_t> controls = h->controls;
    for (uint32_t c : controls) destroyControl(c);
    std::unique_ptr<Host> host = lib().hosts.take(handle);
    if (lib().backend) lib().backend->close(host->window);
    // Clearing the user data before DestroyWindow makes any message sent during destruction fall
    // through to DefWindowProc, since the host has already left its table.
    win::SetWindowLongPtr(host->window, win::GWLP_USERDATA, 0);
    win::DestroyWindow(host->window);
}

// Dispatches whatever is ready; a quit stays queued for the loop that runs.
int pumpReady() {
    win::MSG msg;
    // A message that keeps posting itself must not hold the caller forever.
    for (int i = 0; i < 1000000; ++i) {
        // It peeks first without removing, so a WM_QUIT is seen and left queued for the loop that
        // runs. Only other messages are then removed and dispatched.
        if (!win::PeekMessage(&msg, nullptr, 0, 0, win::PM_NOREMOVE)) break;
        if (msg.message == win::WM_QUIT) return ORVOCTL_E_QUIT;
        win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE);
        win::DispatchMessage(&msg);
    }
    // The screen is updated once at the end, even when nothing was dispatched.
    presentAll();
    return ORVOCTL_OK;
}

bool gSpanEnded = false;
void endOfSpan(win::HWND, win::UINT, win::UINT_PTR, win::DWORD) { gSpanEnded = true; }

// A span of 0 just pumps. Otherwise a thread timer is set, and when its message is dispatched,
// endOfSpan ends the loop below. Messages are dispatched until then, and the screen is updated
// whenever the queue empties.
int runSpan(uint32_t ms) {
    if (ms == 0) return pumpReady();
    gSpanEnded = false;
    const win::UINT_PTR timer = win::SetTimer(nullptr, 0, ms, endOfSpan);
    if (timer == 0) return ORVOCTL_E_NO_MEMORY;
    int code = ORVOCTL_OK;
    while (!gSpanEnded) {
        win::MSG msg;
        const int got = win::GetMessage(&msg, nullptr, 0, 0);
        if (got == 0) {
            // GetMessage returned 0, so the quit message has been taken from the queue. Posting it
            // again with the same exit code lets the outer loop see it too.
            win::PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop outside
            code = ORVOCTL_E_QUIT;
            break;
        }
        // When GetMessage fails, the loop is left with code still ORVOCTL_OK, so the final pump
        // runs.
        if (got < 0) break;
        win::DispatchMessage(&msg);
        afterDispatch();
    }
    win::KillTimer(nullptr, timer);
    if (code == ORVOCTL_OK) {
        // What fell due at the span's last moment runs too.
        code = pumpReady();
    }
    return code;
}

// The picture of what a control shows.
bool pictureOf(Control &c, Picture &picture) {
    // A windowed control is composed from its own window's client area. A windowless one is cut
    // out of the host's picture at its rect, together with whatever windows lie over that rect.
    Host *h = lib().hosts.find(c.host);
    if (h == nullptr) return false;
    if (!c.windowless) {
        win::RECT client;
        const win::HWND window = c.control->GetHwnd();
        if (window == nullptr || !win::GetClientRect(window, &client)) return false;
        return ComposeWindow(window, 0, 0, client.right, client.bottom, picture);
    }
    return ComposeWindow(h->window, c.rect.left, c.rect.top, c.rect.right - c.rect.left, c.rect.bottom - c.rect.top,
                         picture);
}

// A 24-bit packed DIB of the picture in a new movable block.
HGLOBAL packedDib(const Picture &picture) {
    // Each row is 3 bytes per pixel, rounded up to a multiple of 4. Example: width 5 gives 15
    // bytes, (15 + 3) & ~3 = 16.
    const size_t stride = (static_cast<size_t>(picture.width) * 3 + 3) & ~size_t{3};
    const size_t bytes = sizeof(gdi::BITMAPINFOHEADER) + stride * static_cast<size_t>(picture.height);
    // GHND gives a movable, zero-filled block. The caller owns it and frees it with GlobalFree.
    HGLOBAL block = GlobalAlloc(GHND, bytes);
    if (block == nullptr) return nullptr;
    auto *p = static_cast<uint8_t *>(GlobalLock(block));
    if (p == nullptr) {
        GlobalFree(block);
        return nullptr;
    }
    gdi::BITMAPINFOHEADER header;
    header.biWidth = picture.width;
    header.biHeight = picture.height;
    header.biBitCount = 24;
    header.biSizeImage = static_cast<gdi::DWORD>(stride * static_cast<size_t>(picture.height));
    header.biXPelsPerMeter = header.biYPelsPerMeter = 3780;  // 96 dpi
    std::memcpy(p, &header, sizeof header);
    uint8_t *rows = p + sizeof header;
    for (int32_t y = 0; y < picture.height; ++y) {
        uint8_t *out = rows + static_cast<size_t>(picture.height - 1 - y) * stride;  // bottom-up
        const uint32_t *in = picture.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(picture.width);
        for (int32_t x = 0; x < picture.width; ++x) {
            // Picture pixels are 0x00RRGGBB, so the low byte is blue. Each pixel is written as
            // blue, green, red, which is the byte order of a 24-bit DIB.
            out[3 * x] = static_cast<uint8_t>(in[x]);
            out[3 * x + 1] = static_cast<uint8_t>(in[x] >> 8);
            out[3 * x + 2] = static_cast<uint8_t>(in[x] >> 16);
        }
    }
    GlobalUnlock(block);
    return block;
}

int invoke(Control &c, ole::DISPID dispid, ole::InvokeKind kind, const orvoctl_variant *args, size_t count,
           orvoctl_variant *result, orvoctl_exception *exception) {
    // result is cleared before anything can fail, so a failed call leaves it empty rather than
    // leaving old contents there.
    if (count > 0 && args == nullptr) return ORVOCTL_E_ARGUMENT;
    if (result != nullptr) *result = orvoctl_variant{};
    // Outputs are written into holders first, then handed to the caller's
    // variants once the call is over.
    std::vector<ole::Variant> holders(count), converted(count);
    for (size_t i = 0; i < count; ++i) {
        // For a by-reference argument the control gets a reference to a fresh, empty holder, not
        // the value the caller's ref points to. The caller's variant is written only after a
        // successful call.
        if (args[i].type == ORVOCTL_VT_BYREF) {
            if (args[i].value.ref == nullptr) return ORVOCTL_E_ARGUMENT;
            converted[i] = ole::Variant::Ref(&holders[i]);
        } else if (!ToVariant(args[i], converted[i])) {
            return ORVOCTL_E_ARGUMENT;
        }
    }
    ole::Variant value;
    ole::ExcepInfo error;
    // The control lives on while its call runs, even when a callback
    // destroys it (it then waits among the doomed).
    ole::ControlBase *control = c.control.get();
    const ole::HRESULT hr = control->Invoke(dispid, kind, converted, &value, &error);
    // On failure, a DISP_E_EXCEPTION brings the control's own error text and source. Any other
    // status is described by its status text and the control's error source.
    const int code = CodeOfStatus(hr);
    if (code != ORVOCTL_OK) {
        if (hr == ole::DISP_E_EXCEPTION) FillException(exception, error.scode, error.description, error.source);
        else FillException(exception, hr, StatusText(hr), control->ErrorSource());
        return code;
    }
    // Outputs are written only when the call succeeded. If a conversion runs out of memory part
    // way, the by-reference outputs before it have already been written.
    for (size_t i = 0; i < count; ++i) {
        if (args[i].type != ORVOCTL_VT_BYREF) continue;
        if (!ToOwnedC(holders[i], *args[i].value.ref)) return ORVOCTL_E_NO_MEMORY;
    }
    if (result != nullptr && !ToOwnedC(value, *result)) return ORVOCTL_E_NO_MEMORY;
    return ORVOCTL_OK;
}

int byName(orvoctl_control control, const char *name, ole::InvokeKind kind, const orvoctl_variant *args,
           size_t count, orvoctl_variant *result, orvoctl_exception *exception) {
    // All three by-name entries come through here, so they get the same state, handle and name
    // checks as orvoctl_invoke.
    Call call;
    if (!call) return ORVOCTL_E_STATE;
    Control *c = lib().controls.find(control);
    if (c == nullptr) return ORVOCTL_E_HANDLE;
    if (name == nullptr) return ORVOCTL_E_ARGUMENT;
    const ole::DISPID dispid = c->control->GetIDsOfNames(name);
    if (dispid == ole::DISPID_UNKNOWN) {
        FillException(exception, ole::DISP_E_UNKNOWNNAME, StatusText(ole::DISP_E_UNKNOWNNAME),
                      c->control->ErrorSource());
        return ORVOCTL_E_MEMBER;
    }
    return invoke(*c, dispid, kind, args, count, result, exception);
}

// Maps the control's member types to the interface's codes. VT_I8 is reported as a handle, and any
// type not listed reads as empty.
uint16_t interfaceType(uint16_t vt) {
    switch (vt) {
    case ole::VT_I2: return ORVOCTL_VT_I2;
    case ole::VT_I4: return ORVOCTL_VT_I4;
    case ole::VT_R4: return ORVOCTL_VT_R4;
    case ole::VT_R8: return ORVOCTL_VT_R8;
    case ole::VT_BSTR: return ORVOCTL_VT_BSTR;
    case ole::VT_BOOL: return ORVOCTL_VT_BOOL;
    case ole::VT_I8: return ORVOCTL_VT_HANDLE;
    case ole::VT_BYREF | ole::VT_VARIANT: return ORVOCTL_VT_BYREF;
    default: return ORVOCTL_VT_EMPTY;
    }
}

#if ORVO_HAVE_SDL
// The display backend names a real window after the window's text when it
// makes it and offers no call to rename it: the real window is found by
// its current title among SDL's windows.
void retitleShownWindow(const std::string &previous, const char *title) {
    // Tries window ids 1 to 1023 and renames the first window whose title equals the old one. If
    // two shown hosts share a title, the window with the lower id is renamed.
    for (uint32_t id = 1; id < 1024; ++id) {
        SDL_Window *window = SDL_GetWindowFromID(id);
        if (window != nullptr && previous == SDL_GetWindowTitle(window)) {
            SDL_SetWindowTitle(window, title);
            return;
        }
    }
}
#endif

template <class F>
int guarded(F &&f) {
    try {
        return f();
    } catch (const std::bad_alloc &) {
        return ORVOCTL_E_NO_MEMORY;
    } catch (...) {
        return ORVOCTL_E_FAILED;
    }
}

}  // namespace
}  // namespace orvo::host

using namespace orvo;
using namespace orvo::host;

extern "C" {

uint32_t orvoctl_version(void) { return ORVOCTL_VERSION; }

// The texts are static strings, so callers must not free them.
const char *orvoctl_error_text(int code) {
    switch (code) {
    case ORVOCTL_OK: return "no error";
    case ORVOCTL_E_ARGUMENT: return "an argument is missing or out of range";
    case ORVOCTL_E_VERSION: return "the library does not serve that interface version";
    case ORVOCTL_E_STATE: return "the library is not started on this thread, or not in that mode";
    case ORVOCTL_E_NO_MEMORY: return "out of memory";
    case ORVOCTL_E_NO_DISPLAY: return "no display could be opened";
    case ORVOCTL_E_CLASS: return "no control class is registered under that name";
    case ORVOCTL_E_WINDOW: return "a window could not be made";
    case ORVOCTL_E_HANDLE: return "not a live host or control";
    case ORVOCTL_E_MEMBER: return "no such member";
    case ORVOCTL_E_EXCEPTION: return "the control raised an error";
    case ORVOCTL_E_TYPE: return "an argument does not convert to the member's type";
    case ORVOCTL_E_PARAM_COUNT: return "wrong number of arguments";
    case ORVOCTL_E_OVERFLOW: return "an argument is out of the member's range";
    case ORVOCTL_E_FORMAT: return "the property text does not read";
    case ORVOCTL_E_FILE: return "the file could not be written";
    case ORVOCTL_E_FAILED: return "the control failed";
    case ORVOCTL_E_QUIT: return "the message loop was asked to quit";
    default: return "unknown error code";
    }
}

int orvoctl_init(uint32_t version, unsigned flags) {
    // The request's major version must equal ORVOCTL_VERSION_MAJOR exactly. Its minor version may
    // be anything up to ORVOCTL_VERSION_MINOR, since an older minor asks for less than this
    // library serves.
    if ((version >> 16) != ORVOCTL_VERSION_MAJOR || (version & 0xFFFF) > ORVOCTL_VERSION_MINOR)
        return ORVOCTL_E_VERSION;
    if ((flags & ~(ORVOCTL_INIT_REAL_CLOCK | ORVOCTL_INIT_DISPLAY)) != 0) return ORVOCTL_E_ARGUMENT;
    Library &l = lib();
    if (l.started) return ORVOCTL_E_STATE;
    // The display backend is made first. If it cannot be made, nothing is registered or installed
    // and the library stays unstarted.
    return guarded([&] {
        if (flags & ORVOCTL_INIT_DISPLAY) {
            l.backend = display::makeSdlBackend();
            if (!l.backend) return ORVOCTL_E_NO_DISPLAY;
        }
        win::RegisterClass(kHostClass, hostWindowProc);  // false when already there
#if ORVO_HAVE_VIEW
        view::RegisterImageViewClass();
#endif
#if ORVO_HAVE_EDIT
        edit::RegisterImageEditClass();
#endif
#if ORVO_HAVE_BATCH
        batch::RegisterImageAcquireClass();
#endif
#if ORVO_HAVE_PLAYER
        player::RegisterMSPlayClass();
#endif
#if ORVO_HAVE_SHOW
        show::RegisterMultimediaPlayClass();
#endif
        l.flags = flags;
        // The thread recorded here is the only thread that Call accepts.
        l.thread = std::this_thread::get_id();
        l.previousClock = platform::installClock(
            (flags & ORVOCTL_INIT_REAL_CLOCK) ? nullptr : static_cast<platform::Clock *>(&l.virtualClock));
        // Set last, so a failure earlier in init leaves every entry point refusing.
        l.started = true;
        return ORVOCTL_OK;
    });
}

int orvoctl_shutdown(void) {
    {
        Call call;
        if (!call || lib().depth > 1) return ORVOCTL_E_STATE;  // not from inside a callback
        // Destroys every host and, with each host, its controls.
        for (uint32_t handle : lib().hosts.handles()) destroyHost(handle);
        // Messages left for windows that are gone are dropped.
        win::MSG msg;
        // The drain is bounded, so messages that keep posting themselves cannot hold up shutdown.
        for (int i = 0; i < 100000 && win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE); ++i) {
        }
    }
    // This runs after the Call's scope has ended. Its destructor has already emptied
    // doomedControls, and the backend and clock are released only after every window is gone.
    Library &l = lib();
    l.doomedControls.clear();
    l.backend.reset();
    platform::installClock(l.previousClock);
    l.started = false;
    return ORVOCTL_OK;
}

// Frees what the library handed out with malloc, such as the text from orvoctl_save_text.
void orvoctl_free(void *memory) { std::free(memory); }

int orvoctl_set_screen_depth(int bits_per_pixel) {
    Call call;
    if (!call) return ORVOCTL_E_STATE;
    // Only 8, 16, 24 and 32 bits per pixel are accepted. The change is made to the GDI's global
    // settings, so it applies to every host and control.
    if (bits_per_pixel != 8 && bits_per_pixel != 16 && bits_per_pixel != 24 && bits_per_pixel != 32)
        return ORVOCTL_E_ARGUMENT;
    gdi::Settings settings = gdi::GetSettings();
    settings.bitsPerPixel = bits_per_pixel;
    gdi::SetSettings(settings);
    return ORVOCTL_OK;
}

int orvoctl_host_create(int32_t width, int32_t height, const char *title, unsigned flags, orvoctl_host *host) {
    Call call;
    if (!call) return ORVOCTL_E_STATE;
    if (host == nullptr || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide ||
        (flags & ~ORVOCTL_HOST_SHOW) != 0)
        return ORVOCTL_E_ARGUMENT;
    *host = 0;
    // A shown host needs the backend, which exists only when orvoctl_init was given
    // ORVOCTL_INIT_DISPLAY.
    if ((flags & ORVOCTL_HOST_SHOW) && !lib().backend) return ORVOCTL_E_NO_DISPLAY;
    return guarded([&] {
        auto h = std::make_unique<Host>();
        h->show = (flags & ORVOCTL_HOST_SHOW) != 0;
        Host *raw = h.get();
        // The host enters the table before its window exists, so the window can carry the handle.
        // If the window cannot be made, take removes the Host again and deletes it.
        const uint32_t handle = lib().hosts.add(std::move(h));
        if (handle == 0) return ORVOCTL_E_NO_MEMORY;
        raw->handle = handle;
        raw->window = win::CreateWindowEx(0, kHostClass, title ? title : "", win::WS_VISIBLE, 0, 0, width, height,
                                          nullptr, 0, nullptr);
        if (raw->window == nullptr) {
            lib().hosts.take(handle);
            return ORVOCTL_E_WINDOW;
        }
        win::SetWindowLongPtr(raw->window, win::GWLP_USERDATA, static_cast<intptr_t>(handle));
        // The whole client area is invalidated, so the first WM_PAINT fills the background and
        // draws any windowless controls.
        win::InvalidateRect(raw->window, nullptr, 1);
        *host = handle;
        return ORVOCTL_OK;
    });
}

int orvoctl_host_destroy(orvoctl_host host) {
    Call call;
    if (!call) return ORVOCTL_E_STATE;
    if (lib().hosts.find(host) == nullptr) return ORVOCTL_E_HANDLE;
    return guarded([&] {
        destroyHost(host);
        return ORVOCTL_OK;
    });
}

int orvoctl_host_set_title(orvoctl_host host, const char *title) {
    Call call;
    if (!call) return ORVOCTL_E_STATE;
    Host *h = lib().hosts.find(host);
    if (h == nullptr) return ORVOCTL_E_HANDLE;
    if (title == nullptr) return ORVOCTL_E_ARGUMENT;
    return guarded([&] {
        // The old title is read before it changes, because retitleShownWindow finds the shown
        // window by its old title.
        const std::string previous = win::GetWindowText(h->window);
        win::SetWindowText(h->window, title);
#if ORVO_HAVE_SDL
        if (h->show && lib().backend) retitleShownWindow(previous, title);
#endif
        return ORVOCTL_OK;
    });
}

int orvoctl_host_resize(orvoctl_host host, int32_t width, int32_t height) {
    Call call;
    if (!call) return ORVOCTL_E_STATE;
    Host *h = lib().hosts.find(host);
    if (h == nullptr) return ORVOCTL_E_HANDLE;
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return ORVOCTL_E_ARGUMENT;
    return guarded([&] {
        win::RECT placed;
        win::GetWindowRect(h->window, &placed);
        // The window keeps its position and only its size changes.
        win::MoveWindow(h->window, placed.left, placed.top, width, height, 1);
        win::InvalidateRect(h->window, nullptr, 1);
        return ORVOCTL_OK;
    });
}

int orvoctl_host_set_input(orvoctl_host host, orvoctl_input_fn callback, void *user) {
    Call call;
    if (!call) return ORVOCTL_E_STATE;
    Host *h = lib().hosts.find(host);
    if (h == nullptr) return ORVOCTL_E_HANDLE;
    // A null callback turns input watching off, and the host then routes everything itself.
    h->input = callback;
    h->inputUser = user;
    return ORVOCTL_OK;
}

int orvoctl_control_create(orvoctl_host host, const char *progid, int32_t x, int32_t y, int32_t width,
                           int32_t height, unsigned flags, orvoctl_control *control) {
    Call call;
    if (!call) return ORVOCTL_E_STATE;
    if (control == nullptr) return ORVOCTL_E_ARGUMENT;
    *control = 0;
    Host *h = lib().hosts.find(host);
    if (h == nullptr) return ORVOCTL_E_HANDLE;
    // A width or height of 0 makes a filling control, so only negative sizes are refused. x and y
    // may be negative, which places the control partly outside the host.
    if (progid == nullptr || *progid == '\0' || width < 0 || height < 0 || width > kMaxSide || height > kMaxSide ||
        x < -kMaxSide || y < -kMaxSide || x > kMaxSide || y > kMaxSide || (flags & ~ORVOCTL_CONTROL_WINDOWLESS) != 0)
        return ORVOCTL_E_ARGUMENT;
    return guarded([&] {
        ole::HRESULT hr = ole::S_OK;
        auto made = ole::CreateControl(progid, &hr);
        // An unregistered class is reported as ORVOCTL_E_CLASS. Every other creation failure is
        // reported as ORVOCTL_E_FAILED.
        if (!made) return hr == ole::REGDB_E_CLASSNOTREG ? ORVOCTL_E_CLASS : ORVOCTL_E_FAILED;
        auto c = std::make_unique<Control>();
        c->host = host;
        c->windowless = (flags & ORVOCTL_CONTROL_WINDOWLESS) != 0;
        c->fill = width == 0 || height == 0;
        if (c->fill) {
            win::RECT client;
            win::GetClientRect(h->window, &client);
            c->rect = client;
        } else {
            c->rect = win::RECT{x, y, x + width, y + height};
        }
        c->control = std::move(made);
        // User mode is set as an ambient property before the control has a site, so it already
        // holds when the control first reads its ambient properties.
        c->SetAmbientProperty(ole::DISPID_AMBIENT_USERMODE, ole::Variant::Bool(true));
        Control *raw = c.get();
        const uint32_t handle = lib().controls.add(std::move(c));
        if (handle == 0) return ORVOCTL_E_NO_MEMORY;
        // The handle is set before the control gets its site or sink, so any events the control
        // raises during setup carry the right handle.
        raw->handle = handle;
        ole::ControlBase &object = *raw->control;
        object.SetClientSite(raw);
        object.Advise(raw);
        object.SetWindowlessActivation(raw->windowless);
        object.SetControlSize(raw->rect.right - raw->rect.left, raw->rect.bottom - raw->rect.top);
        // A new control takes its defaults before it is shown, as a
        // container's first initialisation does.
        object.ResetState();
        // If the window cannot be made, the control only has to leave the table, because it has
        // not yet been added to the host's list.
        if (!raw->windowless && object.CreateControlWindow(h->window, raw->rect) == nullptr) {
            lib().controls.take(handle);
            return ORVOCTL_E_WINDOW;
        }
        if (raw->windowless) win::InvalidateRect(h->window, &raw->rect, 1);
        else win::InvalidateRect(object.GetHwnd(), nullptr, 1);
        // The control is added to the host's list last, so the list only ever holds controls that
        // were fully made. The first control in it holds the focus.
        h->controls.push_back(handle);
        *control = handle;
        return ORVOCTL_OK;
    });
}

int orvoctl_control_destroy(orvoctl_control control) {
    Call call;
    if (!call) return ORVOCTL_E_STATE;
    if (lib().controls.find(control) == nullptr) return ORVOCTL_E_HANDLE;
    return guarded([&] {
        destroyControl(control);
        return ORVOCTL_OK;
    });
}

int orvoctl_set_user_mode(orvoctl_control control, int user_mode) {
    Call call;
    if (!call) return ORVOCTL_E_STATE;
    Control *c = lib().controls.find(control);
    if (c == nullptr) return ORVOCTL_E_HANDLE;
    return guarded([&] {
        // The ambient value is stored first, then the control is told it changed, so it reads the
        // new value.
        c->SetAmbientProperty(ole::DISPID_AMBIENT_USERMODE, ole::Variant::Bool(user_mode != 0));
        c->control->AmbientPropertyChanged(ole::DISPID_AMBIENT_USERMODE);
        return ORVOCTL_OK;
    });
}

void orvoctl_variant_clear(orvoctl_variant *variant) {
    if (variant == nullptr) return;
    // Only text owns memory. The variant is reset to empty afterwards, so clearing it a second
    // time frees nothing.
    if (variant->type == ORVOCTL_VT_BSTR) std::free(const_cast<char *>(variant->value.text));
    *variant = orvoctl_variant{};
}

int orvoctl_dispid(orvoctl_control control, const char *name, int32_t *dispid) {
    Call call;
    if (!call) return ORVOCTL_E_STATE;
    Control *c = lib().controls.find(control);
    if (c == nullptr) return ORVOCTL_E_HANDLE;
    if (name == nullptr || dispid == nullptr) return ORVOCTL_E_ARGUMENT;
    return guarded([&] {
        const ole::DispatchTable &table = c->control->GetDispatchTable();
        // When no property or method has the name, events are searched by name with ASCII case
        // ignored. If several events match, the last one wins.
        ole::DISPID found = table.GetIDOfName(name);
        if (found == ole::DISPID_UNKNOWN) {
            // Events are named too.
            for (const ole::EventInfo &event : table.events()) {
                if (ole::LowerAscii(event.name) == ole::LowerAscii(name)) found = event.dispid;
            }
        }
        *dispid = found;
        return found == ole::DISPID_UNKNOWN ? ORVOCTL_E_MEMBER : ORVOCTL_OK;
    });
}

int orvoctl_describe(orvoctl_control control, const char *name, orvoctl_member *member, uint16_t *param_types,
                     size_t capacity, size_t *count) {
    Call call;
    if (!call) return ORVOCTL_E_STATE;
    Control *c = lib().controls.find(control);
    if (c == nullptr) return ORVOCTL_E_HANDLE;
    if (name == nullptr || member == nullptr || (capacity > 0 && param_types == nullptr)) return ORVOCTL_E_ARGUMENT;
    return guarded([&] {
        const ole::DispatchTable &table = c->control->GetDispatchTable();
        const ole::DispatchMember *m = table.Find(table.GetIDOfName(name));
        if (m == nullptr) return ORVOCTL_E_MEMBER;
        member->dispid = m->dispid;
        member->is_method = m->isMethod ? 1 : 0;
        member->type = interfaceType(m->type);
        // Methods are never read-only. A property is read-only when it has no put, or when it is
        // flagged kMemberReadOnly.
        member->read_only = (!m->isMethod && (!m->put || (m->flags & ole::kMemberReadOnly))) ? 1 : 0;
        // At most capacity types are written, while count gets the full number of parameters, so a
        // call with capacity 0 learns the size needed.
        for (size_t i = 0; i < m->getParams.size() && i < capacity; ++i)
            param_types[i] = interfaceType(m->getParams[i]);
        if (count != nullptr) *count = m->getParams.size();
        return ORVOCTL_OK;
    });
}

int orvoctl_invoke(orvoctl_control control, int32_t dispid, int kind, const orvoctl_variant *args, size_t count,
                   orvoctl_variant *result, orvoctl_exception *exception) {
    Call call;
    if (!call) return ORVOCTL_E_STATE;
    Control *c = lib().controls.find(control);
    if (c == nullptr) return ORVOCTL_E_HANDLE;
    // Only the three kinds are accepted, and they are cast straight to ole::InvokeKind.
    if (kind != ORVOCTL_INVOKE_METHOD && kind != ORVOCTL_INVOKE_GET && kind != ORVOCTL_INVOKE_PUT)
        return ORVOCTL_E_ARGUMENT;
    return guarded(
        [&] { return invoke(*c, dispid, static_cast<ole::InvokeKind>(kind), args, count, result, exception); });
}

int orvoctl_get(orvoctl_control control, const char *name, const orvoctl_variant *indices, size_t count,
                orvoctl_variant *result, orvoctl_exception *exception) {
    return guarded([&] {
        // The indices are passed to the property get as its arguments.
        return byName(control, name, ole::InvokeKind::PropertyGet, indices, count, result, exception);
    });
}

int orvoctl_put(orvoctl_control control, const char *name, const orvoctl_variant *value,
                orvoctl_exception *exception) {
    // This check comes before any Call, so a null value is refused with ORVOCTL_E_ARGUMENT even
    // when the library is not started.
    if (value == nullptr) return ORVOCTL_E_ARGUMENT;
    return guarded(
        [&] { return byName(control, name, ole::InvokeKind::PropertyPut, value, 1, nullptr, exception); });
}

int orvoctl_call(orvoctl_control control, const char *name, const orvoctl_variant *args, size_t count,
                 orvoctl_variant *result, orvoctl_exception *exception) {
    return guarded([&] { return byName(control, name, ole::InvokeKind::Method, args, count, result, exception); });
}

int orvoctl_set_event_callback(orvoctl_control control, orvoctl_event_fn callback, void *user) {
    Call call;
    if (!call) return ORVOCTL_E_STATE;
    Control *c = lib().controls.find(control);
    if (c == nullptr) return ORVOCTL_E_HANDLE;
    // A null callback stops events from reaching the caller; OnEvent then returns at once.
    c->event = callback;
    c->eventUser = user;
    return ORVOCTL_OK;
}

int orvoctl_save_text(orvoctl_control control, char **text, size_t *length) {
    Call call;
    if (!call) return ORVOCTL_E_STATE;
    Control *c = lib().controls.find(control);
    if (c == nullptr) return ORVOCTL_E_HANDLE;
    if (text == nullptr) return ORVOCTL_E_ARGUMENT;
    *text = nullptr;
    return guarded([&] {
        ole::PropertyBag bag;
        const ole::HRESULT hr = c->control->Save(bag, true);
        if (ole::FAILED(hr)) return CodeOfStatus(hr);
        const std::string form = bag.ToText();
        // The copy is made with malloc so the caller can release it with orvoctl_free. length
        // excludes the terminating NUL.
        char *copy = static_cast<char *>(std::malloc(form.size() + 1));
        if (copy == nullptr) return ORVOCTL_E_NO_MEMORY;
        std::memcpy(copy, form.c_str(), form.size() + 1);
        *text = copy;
        if (length != nullptr) *length = form.size();
        return ORVOCTL_OK;
    });
}

int orvoctl_load_text(orvoctl_control control, const char *text, size_t length, orvoctl_exception *exception) {
    Call call;
    if (!call) return ORVOCTL_E_STATE;
    Control *c = lib().controls.find(control);
    if (c == nullptr) return ORVOCTL_E_HANDLE;
    if (text == nullptr && length > 0) return ORVOCTL_E_ARGUMENT;
    return guarded([&] {
        ole::PropertyBag bag;
        std::string why;
        // A null text with length 0 reads as empty text. When the text does not parse, the reason
        // goes into the exception and the call returns ORVOCTL_E_FORMAT.
        if (!bag.FromText(std::string_view(text ? text : "", length), &why)) {
            FillException(exception, ole::E_INVALIDARG, why, "");
            return ORVOCTL_E_FORMAT;
        }
        ole::ExcepInfo error;
        ole::ControlBase *object = c->control.get();
        const ole::HRESULT hr = object->Load(bag, &error);
        if (hr == ole::DISP_E_EXCEPTION) FillException(exception, error.scode, error.description, error.source);
        else if (ole::FAILED(hr)) FillException(exception, hr, StatusText(hr), object->ErrorSource());
        return CodeOfStatus(hr);
    });
}

int orvoctl_pump(void) {
    Call call;
    if (!call) return ORVOCTL_E_STATE;
    return guarded([] { return pumpReady(); });
}

int orvoctl_advance(uint32_t ms) {
    Call call;
    if (!call) return ORVOCTL_E_STATE;
    return guarded([&] { return runSpan(ms); });
}

int orvoctl_run(void) {
    Call call;
    if (!call) return ORVOCTL_E_STATE;
    return guarded([] {
        for (;;) {
            win::MSG msg;
            const int got = win::GetMessage(&msg, nullptr, 0, 0);
            // A quit, whether from orvoctl_quit or a host being closed, ends the loop with
            // ORVOCTL_E_QUIT. A GetMessage failure ends it with ORVOCTL_OK.
            if (got == 0) return ORVOCTL_E_QUIT;
            if (got < 0) return ORVOCTL_OK;
            win::DispatchMessage(&msg);
            afterDispatch();
        }
    });
}

int orvoctl_quit(void) {
    Call call;
    if (!call) return ORVOCTL_E_STATE;
    // Only posts the quit. It is taken by the next running loop or pump, which then returns
    // ORVOCTL_E_QUIT.
    win::PostQuitMessage(0);
    return ORVOCTL_OK;
}

int orvoctl_now(uint64_t *ms) {
    Call call;
    if (!call) return ORVOCTL_E_STATE;
    if (ms == nullptr) return ORVOCTL_E_ARGUMENT;
    *ms = platform::clock().nowMs();
    return ORVOCTL_OK;
}

int orvoctl_render(orvoctl_control control, HGLOBAL *dib) {
    Call call;
    if (!call) return ORVOCTL_E_STATE;
    if (dib == nullptr) return ORVOCTL_E_ARGUMENT;
    *dib = nullptr;
    if (lib().controls.find(control) == nullptr) return ORVOCTL_E_HANDLE;
    return guarded([&] {
        // Pending repaints are dispatched first, so the control's surfaces are up to date.
        // Callbacks run by this pump may destroy the control, which is why it is looked up again.
        pumpReady();  // the pending repaints first
        Control *c = lib().controls.find(control);
        if (c == nullptr) return ORVOCTL_E_HANDLE;
        Picture picture;
        if (!pictureOf(*c, picture)) return ORVOCTL_E_WINDOW;
        *dib = packedDib(picture);
        return *dib ? ORVOCTL_OK : ORVOCTL_E_NO_MEMORY;
    });
}

int orvoctl_snapshot_png(orvoctl_control control, const char *path) {
    if (path == nullptr || *path == '\0') return ORVOCTL_E_ARGUMENT;
    HGLOBAL dib = nullptr;
    // There is no Call here: orvoctl_render makes its own, and the DIB is freed once it is
    // written. A status of 0 means success, and -1 with errno ENOMEM means no memory. Any other
    // status is a file error.
    if (int code = orvoctl_render(control, &dib); code != ORVOCTL_OK) return code;
    int32_t status = 0;
    CmiGenerateAndWrite(&dib, 1, path, CMI_FORMAT_PNG, nullptr, 0, &status);
    GlobalFree(dib);
    return status == 0 ? ORVOCTL_OK : status == -1 && errno == ENOMEM ? ORVOCTL_E_NO_MEMORY : ORVOCTL_E_FILE;
}

int orvoctl_send_message(orvoctl_control control, uint32_t message, uintptr_t wparam, intptr_t lparam,
                         intptr_t *answer) {
    Call call;
    if (!call) return ORVOCTL_E_STATE;
    Control *c = lib().controls.find(control);
    if (c == nullptr) return ORVOCTL_E_HANDLE;
    return guarded([&] {
        // A windowless control gets the message through OnWindowMessage, a windowed one through
        // SendMessage to its window. The answer is written only when asked for.
        const win::LRESULT result = toControl(*c, message, wparam, lparam);
        if (answer != nullptr) *answer = result;
        return ORVOCTL_OK;
    });
}

}  // extern "C"
