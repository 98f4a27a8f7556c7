// Windows, queues, timers and registered messages (see win.h).
//
// One table holds every window; a handle is (generation << 16) | (slot + 1),
// so a stale handle never reaches a reused slot.  The table is guarded by
// one mutex, held only while records are read or changed, never while a
// window procedure runs (procedures call back into this layer).  Each
// thread's queue lives in a registry by thread id, so that PostMessage from
// any thread finds it; its own mutex and condition variable guard the posted
// messages and wake GetMessage.
#include "platform/win/win.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"

namespace orvo::win {

namespace {

// A timer lives in its thread's queue; `due` is an absolute time in milliseconds of
// platform::clock(), and `window` keeps the raw handle value so that a timer can be matched after
// its window is gone.
struct Timer {
    uint32_t window = 0;  // handle value; 0 for a thread timer
    UINT_PTR id = 0;
    UINT interval = 0;
    uint64_t due = 0;
    TIMERPROC proc = nullptr;
};

// A message sent from another thread, waiting for this thread to run it.
struct Sent {
    // The message to run on the receiving thread; `msg.hwnd` names the target window.
    MSG msg;
    LRESULT result = 0;
    bool done = false;  // guarded by the receiving queue's mutex
    // The sender waits on this with the receiving queue's mutex, since that mutex guards `done`;
    // the item lives on the sender's stack and must not be touched once `done` is set.
    std::condition_variable finished;
};

// One per thread, shared between the thread-local holder and the registry, so a poster that found
// it under the registry mutex can still use it after the thread ends.
struct Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<MSG> posted;  // guarded by mutex
    std::deque<Sent *> sent;  // guarded by mutex
    // Set under the mutex when the thread's holder is destroyed; SendMessage checks it before
    // queueing, so no sender is left waiting on a thread that will never run its item.
    bool gone = false;        // the thread has ended; guarded by mutex
    // A flag rather than a queued message: PeekMessage reports WM_QUIT only after every matching
    // posted message, and a second PostQuitMessage just replaces the code.
    bool quit = false;       // guarded by mutex
    int quitCode = 0;
    // Touched only by the owning thread:
    std::vector<Timer> timers;
    // Ids for thread timers (null window) come from this counter; the id the caller passes is then
    // ignored.
    UINT_PTR nextThreadTimer = 1;
    // These three may name windows already destroyed; GetCapture, GetFocus and GetActiveWindow
    // clear a stale handle when asked.
    HWND capture = nullptr;
    HWND focus = nullptr;
    HWND active = nullptr;
    std::function<void()> idle;
    std::function<void(HWND, UINT, WPARAM, LPARAM)> log;
    std::vector<WaitSource *> sources;  // guarded by mutex (woken from other threads)
};

// A slot of the registry table; a freed slot keeps its `generation` so the next window there gets
// a new one.
struct Window {
    uint16_t generation = 0;
    bool alive = false;
    std::string className;
    WNDPROC proc = nullptr;
    // Handle value of the parent, 0 for a top-level window; `children` holds handle values in
    // creation order, which GetWindow and GetDlgItem walk.
    uint32_t parent = 0;
    std::vector<uint32_t> children;
    int32_t id = 0;
    DWORD style = 0, exStyle = 0;
    std::string text;
    RECT rect;  // in the parent's client coordinates
    bool shown = false, enabled = true;
    std::thread::id thread;
    intptr_t userData = 0;
    // `update` is in client coordinates and means something only while `invalid` is set.
    bool invalid = false;
    RECT update;
};

struct Registry {
    std::mutex mutex;
    std::vector<Window> windows;
    std::vector<uint32_t> freeSlots;
    // Keyed by the lower-cased name, the value keeps the name as registered (what GetClassName
    // returns) and the procedure.
    std::unordered_map<std::string, std::pair<std::string, WNDPROC>> classes;  // by lower-case name
    // Ids are given as 0xC000 plus the count of names so far, so they never repeat while names are
    // only added.
    std::map<std::string, UINT> messages;               // lower-case names
    std::unordered_map<std::thread::id, std::shared_ptr<Queue>> queues;
};

Registry &registry() {
    static Registry *r = new Registry;  // never destroyed: threads may outlive statics
    return *r;
}

// ASCII-only lower-casing, used for class and message names; a null name becomes empty and so
// never matches a registered one.
std::string lower(const char *text) {
    std::string s = text != nullptr ? text : "";
    for (char &c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// A handle is the 32-bit value itself carried in a pointer; it is never dereferenced.
uint32_t valueOf(HWND window) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window)); }
HWND handleOf(uint32_t value) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(value)); }

// The live record of `value`, or null; the registry mutex must be held.
Window *lookup(Registry &r, uint32_t value) {
    // Example: the window in table index 2 with generation 5 has the value (5 << 16) | 3 =
    // 0x50003; here slot = 3, index 2 is read and its generation must still be 5.
    const uint32_t slot = (value & 0xFFFF);
    if (slot == 0 || slot > r.windows.size()) return nullptr;
    Window &w = r.windows[slot - 1];
    if (!w.alive || w.generation != (value >> 16)) return nullptr;
    return &w;
}

// The queue of the calling thread, made on first use and dropped from the
// registry when the thread ends.
struct QueueHolder {
    // Made when the thread first touches its queue; its constructor registers it so that other
    // threads can find it by thread id.
    std::shared_ptr<Queue> queue = std::make_shared<Queue>();
    QueueHolder() {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        r.queues[std::this_thread::get_id()] = queue;
    }
    ~QueueHolder() {
        {
            Registry &r = registry();
            std::lock_guard lock(r.mutex);
            // Removed from the registry first so that no new poster or sender finds the queue;
            // senders that already found it then see `gone`.
            r.queues.erase(std::this_thread::get_id());
        }
        // Senders still waiting on this thread get 0, as for a window that
        // went away.
        std::lock_guard lock(queue->mutex);
        queue->gone = true;
        for (Sent *each : queue->sent) {
            each->done = true;
            each->finished.notify_all();
        }
        queue->sent.clear();
    }
};

Queue &ownQueue() {
    // thread_local, so each thread gets its own queue, and the destructor runs when that thread
    // exits.
    thread_local QueueHolder holder;
    return *holder.queue;
}

// A (0, 0) range means every message; otherwise both bounds are inclusive.
bool matches(const MSG &msg, HWND window, UINT min, UINT max) {
    if (window != nullptr && msg.hwnd != window) return false;
    if (min == 0 && max == 0) return true;
    return msg.message >= min && msg.message <= max;
}

DWORD ticks() { return static_cast<DWORD>(platform::clock().nowMs()); }

// Calls a window's procedure, if the window still lives.
LRESULT callProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Only the procedure is copied under the registry mutex; the call itself runs unlocked because
    // procedures call back into this layer, and std::mutex is not recursive.
    WNDPROC proc = nullptr;
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        if (Window *w = lookup(r, valueOf(window))) proc = w->proc;
    }
    if (proc == nullptr) return 0;
    Queue &q = ownQueue();
    // The log of the thread doing the call, not of the window's owner; a sent message from another
    // thread is logged on the receiving thread, which is the one that runs it.
    if (q.log) q.log(window, message, wParam, lParam);
    return proc(window, message, wParam, lParam);
}

// Packs two 16-bit values the way mouse and size messages carry them: x = -1, y = 2 gives low
// 0xFFFF and high 0x0002, that is 0x2FFFF, and GET_X_LPARAM gives back -1.
LPARAM pointLParam(int32_t x, int32_t y) {
    return static_cast<LPARAM>((static_cast<uint32_t>(y & 0xFFFF) << 16) | static_cast<uint32_t>(x & 0xFFFF));
}

void unionRect(RECT &into, const RECT &add) {
    // An empty rectangle in `into` is replaced rather than joined, so an empty RECT{} at the start
    // does not drag the union to (0, 0).
    if (into.right <= into.left || into.bottom <= into.top) {
        into = add;
        return;
    }
    into.left = std::min(into.left, add.left);
    into.top = std::min(into.top, add.top);
    into.right = std::max(into.right, add.right);
    into.bottom = std::max(into.bottom, add.bottom);
}

// A WM_PAINT for the first visible invalid window of this thread that the
// filter takes.
bool paintMessage(HWND window, UINT min, UINT max, MSG *msg) {
    // Nothing to give when the filter range leaves WM_PAINT out.
    if (!(min == 0 && max == 0) && (WM_PAINT < min || WM_PAINT > max)) return false;
    std::vector<uint32_t> candidates;
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        for (size_t i = 0; i < r.windows.size(); ++i) {
            const Window &w = r.windows[i];
            // Windows are taken in table order, so the one in the lowest slot wins, not the
            // earliest invalidated.
            if (w.alive && w.invalid && w.thread == std::this_thread::get_id()) {
                candidates.push_back((uint32_t{w.generation} << 16) | static_cast<uint32_t>(i + 1));
            }
        }
    }
    // Visibility is checked after the registry lock is released, since IsWindowVisible takes that
    // lock itself. The window is not validated here: WM_PAINT repeats until its handler calls
    // ValidateRect (as DefWindowProc does).
    for (uint32_t value : candidates) {
        HWND h = handleOf(value);
        if ((window == nullptr || h == window) && IsWindowVisible(h)) {
            *msg = MSG{h, WM_PAINT, 0, 0, ticks(), {}};
            return true;
        }
    }
    return false;
}

// A WM_TIMER for the earliest due timer the filter takes; its next due time
// stays on its schedule, intervals already missed are dropped.
bool timerMessage(Queue &q, HWND window, UINT min, UINT max, bool remove, MSG *msg) {
    if (!(min == 0 && max == 0) && (WM_TIMER < min || WM_TIMER > max)) return false;
    const uint64_t now = platform::clock().nowMs();
    Timer *earliest = nullptr;
    for (Timer &t : q.timers) {
        // Timers not yet due, and with a window filter those of other windows, are skipped; among
        // the rest the earliest due wins.
        if (t.due > now || (window != nullptr && handleOf(t.window) != window)) continue;
        if (earliest == nullptr || t.due < earliest->due) earliest = &t;
    }
    if (earliest == nullptr) return false;
    *msg = MSG{handleOf(earliest->window), WM_TIMER, earliest->id,
               reinterpret_cast<LPARAM>(earliest->proc), static_cast<DWORD>(now), {}};
    if (remove) {
        const uint64_t interval = std::max<UINT>(earliest->interval, 1);
        // Advances past `now` in whole intervals: due 100, interval 30, now 175 gives (75 / 30) +
        // 1 = 3 steps, so the next due is 190 and the ticks at 130 and 160 are dropped. An
        // interval of 0 counts as 1.
        earliest->due += interval * ((now - earliest->due) / interval + 1);
    }
    return true;
}

// When the next timer of the thread falls due; false when there is none.
bool nextDue(const Queue &q, HWND window, uint64_t *due) {
    // Includes timers already due, so GetMessage sees a due time at or before now and does not
    // sleep.
    bool any = false;
    for (const Timer &t : q.timers) {
        if (window != nullptr && handleOf(t.window) != window) continue;
        if (!any || t.due < *due) *due = t.due;
        any = true;
    }
    return any;
}

// Runs the messages other threads have sent to this one, in order; true
// when there was one.
bool runSent(Queue &q) {
    bool ran = false;
    for (;;) {
        Sent *item = nullptr;
        {
            std::lock_guard lock(q.mutex);
            // Items are taken one at a time under the lock and run unlocked, so a procedure may
            // itself send or post to this thread.
            if (q.sent.empty()) return ran;
            item = q.sent.front();
            q.sent.pop_front();
        }
        const LRESULT result = callProc(item->msg.hwnd, item->msg.message, item->msg.wParam, item->msg.lParam);
        std::lock_guard lock(q.mutex);
        item->result = result;
        // Set under the receiving queue's mutex, which is the one the sender waits with, so the
        // wakeup cannot be missed.
        item->done = true;
        item->finished.notify_all();
        ran = true;
    }
}

// Pumps every wait source of the thread; the first still busy, or null.
WaitSource *pumpSources(Queue &q) {
    std::vector<WaitSource *> sources;
    {
        std::lock_guard lock(q.mutex);
        // A copy, so that a source's pump may add or remove sources (which lock this mutex)
        // without deadlock.
        sources = q.sources;
    }
    WaitSource *busy = nullptr;
    for (WaitSource *source : sources) {
        source->pump();
        if (busy == nullptr && source->busy()) busy = source;
    }
    return busy;
}

}  // namespace

// --- classes and windows ----------------------------------------------------

BOOL RegisterClass(const char *className, WNDPROC proc) {
    // A null or empty name, or a null procedure, is refused.
    if (className == nullptr || *className == '\0' || proc == nullptr) return 0;
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    // emplace does not replace an existing key, so a name already taken in any letter case returns
    // 0 and keeps the first procedure.
    return r.classes.emplace(lower(className), std::pair{std::string(className), proc}).second ? 1 : 0;
}

BOOL UnregisterClass(const char *className) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    return r.classes.erase(lower(className)) != 0 ? 1 : 0;
}

HWND CreateWindowEx(DWORD exStyle, const char *className, const char *text, DWORD style, int32_t x, int32_t y,
                    int32_t width, int32_t height, HWND parent, int32_t id, void *param) {
    uint32_t value = 0;
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        auto found = r.classes.find(lower(className));
        if (found == r.classes.end()) return nullptr;
        // A parent that is not a live window refuses the creation.
        if (parent != nullptr && lookup(r, valueOf(parent)) == nullptr) return nullptr;
        uint32_t slot;
        if (!r.freeSlots.empty()) {
            slot = r.freeSlots.back();
            r.freeSlots.pop_back();
        } else {
            // Slot + 1 must fit in the low 16 bits of a handle, so the table stops at 0xFFFF
            // records.
            if (r.windows.size() >= 0xFFFF) return nullptr;
            r.windows.emplace_back();
            slot = static_cast<uint32_t>(r.windows.size() - 1);
        }
        Window &w = r.windows[slot];
        // The generation skips 0 when it wraps, and a handle from the slot's earlier window no
        // longer passes lookup.
        const uint16_t generation = static_cast<uint16_t>(w.generation + 1 == 0 ? 1 : w.generation + 1);
        w = Window{};
        w.generation = generation;
        w.alive = true;
        w.className = found->second.first;
        w.proc = found->second.second;
        w.parent = valueOf(parent);
        w.id = id;
        w.style = style;
        w.exStyle = exStyle;
        w.text = text != nullptr ? text : "";
        // A negative width or height is kept as 0 in the rectangle and in WM_SIZE; CREATESTRUCT
        // still gets the values as passed.
        w.rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
        w.shown = (style & WS_VISIBLE) != 0;
        w.enabled = (style & WS_DISABLED) == 0;
        w.thread = std::this_thread::get_id();
        // The record is fully set before the lock is released, so WM_CREATE's procedure can
        // already query its own window.
        value = (uint32_t{generation} << 16) | (slot + 1);
        if (Window *p = lookup(r, valueOf(parent))) p->children.push_back(value);
    }
    HWND window = handleOf(value);
    CREATESTRUCT create{param, parent, id, x, y, width, height, style, text, className};
    // A procedure answering -1 refuses the window; it is destroyed through the normal path, so it
    // also gets WM_DESTROY and WM_NCDESTROY.
    if (callProc(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        DestroyWindow(window);
        return nullptr;
    }
    callProc(window, WM_SIZE, 0, pointLParam(std::max(width, 0), std::max(height, 0)));
    callProc(window, WM_MOVE, 0, pointLParam(x, y));
    if (!IsWindow(window)) return nullptr;  // destroyed by its own creation messages
    return window;
}

BOOL DestroyWindow(HWND window) {
    // The window and its descendants, parents before children.
    std::vector<uint32_t> order;
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        Window *w = lookup(r, valueOf(window));
        // Only the creating thread may destroy a window; any other thread gets 0 and nothing
        // changes.
        if (w == nullptr || w->thread != std::this_thread::get_id()) return 0;
        order.push_back(valueOf(window));
        // `order` grows while being read, so each window's children are appended after it: the
        // whole tree level by level, parents before children.
        for (size_t i = 0; i < order.size(); ++i) {
            if (Window *each = lookup(r, order[i])) {
                order.insert(order.end(), each->children.begin(), each->children.end());
            }
        }
    }
    Queue &q = ownQueue();
    if (q.capture != nullptr && std::find(order.begin(), order.end(), valueOf(q.capture)) != order.end()) {
        // Capture inside the tree is released first, so its window gets WM_CAPTURECHANGED while
        // still alive.
        ReleaseCapture();
    }
    for (uint32_t value : order) callProc(handleOf(value), WM_DESTROY, 0, 0);
    for (auto it = order.rbegin(); it != order.rend(); ++it) callProc(handleOf(*it), WM_NCDESTROY, 0, 0);
    // Thread timers (window 0) are kept; only those of destroyed windows go.
    std::erase_if(q.timers, [&](const Timer &t) {
        return t.window != 0 && std::find(order.begin(), order.end(), t.window) != order.end();
    });
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    // Unlinked from a parent that lives on; the descendants' parents are dying as well.
    if (Window *w = lookup(r, valueOf(window))) {
        if (Window *p = lookup(r, w->parent)) std::erase(p->children, valueOf(window));
    }
    for (uint32_t value : order) {
        // lookup skips windows that a WM_DESTROY or WM_NCDESTROY handler already destroyed, so no
        // slot is put on the free list twice.
        if (Window *w = lookup(r, value)) {
            w->alive = false;
            w->children.clear();
            w->text.clear();
            r.freeSlots.push_back((value & 0xFFFF) - 1);
        }
    }
    return 1;
}

BOOL IsWindow(HWND window) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    return lookup(r, valueOf(window)) != nullptr ? 1 : 0;
}

HWND GetParent(HWND window) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    Window *w = lookup(r, valueOf(window));
    return w != nullptr ? handleOf(w->parent) : nullptr;
}

HWND GetWindow(HWND window, UINT relation) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    Window *w = lookup(r, valueOf(window));
    if (w == nullptr) return nullptr;
    // GW_CHILD gives the first child created; GW_HWNDNEXT gives the next one in the parent's list,
    // so a top-level window has no next.
    if (relation == GW_CHILD) return w->children.empty() ? nullptr : handleOf(w->children.front());
    if (relation == GW_HWNDNEXT) {
        Window *p = lookup(r, w->parent);
        if (p == nullptr) return nullptr;
        auto it = std::find(p->children.begin(), p->children.end(), valueOf(window));
        if (it == p->children.end() || ++it == p->children.end()) return nullptr;
        return handleOf(*it);
    }
    return nullptr;
}

HWND GetDlgItem(HWND parent, int32_t id) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    Window *p = lookup(r, valueOf(parent));
    if (p == nullptr) return nullptr;
    // The first child with that id in creation order; grandchildren are not searched.
    for (uint32_t child : p->children) {
        if (Window *c = lookup(r, child); c != nullptr && c->id == id) return handleOf(child);
    }
    return nullptr;
}

int32_t GetDlgCtrlID(HWND window) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    Window *w = lookup(r, valueOf(window));
    return w != nullptr ? w->id : 0;
}

std::string GetClassName(HWND window) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    Window *w = lookup(r, valueOf(window));
    return w != nullptr ? w->className : std::string();
}

BOOL GetClientRect(HWND window, RECT *rect) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    Window *w = lookup(r, valueOf(window));
    if (w == nullptr || rect == nullptr) return 0;
    *rect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    return 1;
}

BOOL GetWindowRect(HWND window, RECT *rect) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    Window *w = lookup(r, valueOf(window));
    if (w == nullptr || rect == nullptr) return 0;
    *rect = w->rect;
    return 1;
}

BOOL MoveWindow(HWND window, int32_t x, int32_t y, int32_t width, int32_t height, BOOL repaint) {
    bool moved = false, sized = false;
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        Window *w = lookup(r, valueOf(window));
        if (w == nullptr) return 0;
        // Same clamping as at creation; a size change with `repaint` marks the whole new client
        // area, replacing any earlier update rectangle.
        const RECT next{x, y, x + std::max(width, 0), y + std::max(height, 0)};
        moved = next.left != w->rect.left || next.top != w->rect.top;
        sized = (next.right - next.left) != (w->rect.right - w->rect.left) ||
                (next.bottom - next.top) != (w->rect.bottom - w->rect.top);
        w->rect = next;
        if (repaint && sized) {
            w->invalid = true;
            w->update = RECT{0, 0, next.right - next.left, next.bottom - next.top};
        }
    }
    // WM_MOVE before WM_SIZE, each only when that part changed; both are sent after the lock is
    // released.
    if (moved) callProc(window, WM_MOVE, 0, pointLParam(x, y));
    if (sized) callProc(window, WM_SIZE, 0, pointLParam(std::max(width, 0), std::max(height, 0)));
    return 1;
}

BOOL ShowWindow(HWND window, int command) {
    bool was = false, changed = false;
    // Any command but SW_HIDE shows; the result is whether the window was shown before, not
    // whether this call succeeded.
    const bool show = command != SW_HIDE;
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        Window *w = lookup(r, valueOf(window));
        if (w == nullptr) return 0;
        was = w->shown;
        changed = was != show;
        w->shown = show;
        if (show) w->style |= WS_VISIBLE;
        else w->style &= ~DWORD{WS_VISIBLE};
    }
    if (changed) callProc(window, WM_SHOWWINDOW, show ? 1 : 0, 0);
    return was ? 1 : 0;
}

BOOL IsWindowVisible(HWND window) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    // Walks up to the top-level window; a hidden ancestor, or a parent that is no longer alive,
    // makes the window invisible.
    for (Window *w = lookup(r, valueOf(window)); w != nullptr; w = lookup(r, w->parent)) {
        if (!w->shown) return 0;
        if (w->parent == 0) return 1;
    }
    return 0;
}

BOOL EnableWindow(HWND window, BOOL enable) {
    bool wasDisabled = false, changed = false;
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        Window *w = lookup(r, valueOf(window));
        if (w == nullptr) return 0;
        wasDisabled = !w->enabled;
        // The result is whether it was disabled before, matching Win32; WM_ENABLE only when the
        // state changes.
        changed = w->enabled != (enable != 0);
        w->enabled = enable != 0;
        if (enable) w->style &= ~DWORD{WS_DISABLED};
        else w->style |= WS_DISABLED;
    }
    if (changed) callProc(window, WM_ENABLE, enable ? 1 : 0, 0);
    return wasDisabled ? 1 : 0;
}

BOOL IsWindowEnabled(HWND window) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    Window *w = lookup(r, valueOf(window));
    return w != nullptr && w->enabled ? 1 : 0;
}

BOOL SetWindowText(HWND window, const char *text) {
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        Window *w = lookup(r, valueOf(window));
        if (w == nullptr) return 0;
        // The text is stored before WM_SETTEXT, which gets the caller's pointer (possibly null),
        // so the procedure already reads the new text through GetWindowText.
        w->text = text != nullptr ? text : "";
    }
    callProc(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
    return 1;
}

std::string GetWindowText(HWND window) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    Window *w = lookup(r, valueOf(window));
    return w != nullptr ? w->text : std::string();
}

intptr_t SetWindowLongPtr(HWND window, int index, intptr_t value) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    Window *w = lookup(r, valueOf(window));
    if (w == nullptr) return 0;
    intptr_t previous = 0;
    // Only GWLP_USERDATA and GWLP_ID are kept; any other index changes nothing and returns 0.
    if (index == GWLP_USERDATA) {
        previous = w->userData;
        w->userData = value;
    } else if (index == GWLP_ID) {
        previous = w->id;
        w->id = static_cast<int32_t>(value);
    }
    return previous;
}

intptr_t GetWindowLongPtr(HWND window, int index) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    Window *w = lookup(r, valueOf(window));
    if (w == nullptr) return 0;
    return index == GWLP_USERDATA ? w->userData : index == GWLP_ID ? w->id : 0;
}

DWORD GetWindowStyle(HWND window) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    Window *w = lookup(r, valueOf(window));
    return w != nullptr ? w->style : 0;
}

HWND SetFocus(HWND window) {
    Queue &q = ownQueue();
    // A stale focus handle counts as none, so it gets no WM_KILLFOCUS.
    HWND previous = q.focus != nullptr && IsWindow(q.focus) ? q.focus : nullptr;
    if (window != nullptr && !IsWindow(window)) return previous;
    if (previous == window) return previous;
    // Stored before the messages, so handlers of WM_KILLFOCUS and WM_SETFOCUS already see the new
    // focus through GetFocus.
    q.focus = window;
    if (previous != nullptr) callProc(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
    if (window != nullptr) callProc(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    return previous;
}

HWND GetFocus() {
    Queue &q = ownQueue();
    if (q.focus != nullptr && !IsWindow(q.focus)) q.focus = nullptr;
    return q.focus;
}

HWND SetActiveWindow(HWND window) {
    Queue &q = ownQueue();
    HWND previous = q.active != nullptr && IsWindow(q.active) ? q.active : nullptr;
    if (window != nullptr && !IsWindow(window)) return previous;
    if (previous == window) return previous;
    q.active = window;
    if (previous != nullptr) callProc(previous, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(window));
    if (window != nullptr) callProc(window, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(previous));
    return previous;
}

HWND GetActiveWindow() {
    Queue &q = ownQueue();
    if (q.active != nullptr && !IsWindow(q.active)) q.active = nullptr;
    return q.active;
}

HWND SetCapture(HWND window) {
    Queue &q = ownQueue();
    HWND previous = q.capture;
    // A dead window leaves the capture as it is; the window losing the capture gets
    // WM_CAPTURECHANGED with the new holder in lParam.
    if (!IsWindow(window)) return previous;
    q.capture = window;
    if (previous != nullptr && previous != window) {
        callProc(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
    }
    return previous;
}

BOOL ReleaseCapture() {
    Queue &q = ownQueue();
    HWND previous = q.capture;
    q.capture = nullptr;
    if (previous != nullptr) callProc(previous, WM_CAPTURECHANGED, 0, 0);
    return 1;
}

HWND GetCapture() {
    Queue &q = ownQueue();
    if (q.capture != nullptr && !IsWindow(q.capture)) q.capture = nullptr;
    return q.capture;
}

BOOL InvalidateRect(HWND window, const RECT *rect, BOOL) {
    Queue *wake = nullptr;
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        Window *w = lookup(r, valueOf(window));
        if (w == nullptr) return 0;
        const RECT all{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
        RECT add = rect != nullptr ? *rect : all;
        // Clipped to the client area: in a 100 x 50 window, (-10, 10, 200, 20) becomes (0, 10,
        // 100, 20); a rectangle left empty changes nothing but still returns 1.
        add.left = std::max(add.left, 0);
        add.top = std::max(add.top, 0);
        add.right = std::min(add.right, all.right);
        add.bottom = std::min(add.bottom, all.bottom);
        if (add.right <= add.left || add.bottom <= add.top) return 1;
        // A leftover update rectangle from a validated window is dropped before the union.
        if (!w->invalid) w->update = RECT{};
        unionRect(w->update, add);
        w->invalid = true;
        auto found = r.queues.find(w->thread);
        if (found != r.queues.end()) wake = found->second.get();
    }
    // Wakes the owning thread's GetMessage so the new WM_PAINT is found without waiting for its
    // timeout.
    if (wake != nullptr) wake->wake.notify_all();
    return 1;
}

BOOL GetUpdateRect(HWND window, RECT *rect, BOOL) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    Window *w = lookup(r, valueOf(window));
    if (w == nullptr || !w->invalid) {
        // With no pending update the rectangle is cleared and the result is 0.
        if (rect != nullptr) *rect = RECT{};
        return 0;
    }
    if (rect != nullptr) *rect = w->update;
    return 1;
}

BOOL ValidateRect(HWND window, const RECT *rect) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    Window *w = lookup(r, valueOf(window));
    if (w == nullptr) return 0;
    // A part validated leaves the bounding rectangle of the rest; only a
    // whole validation ends the repaint.
    if (rect == nullptr || (rect->left <= w->update.left && rect->top <= w->update.top &&
                            rect->right >= w->update.right && rect->bottom >= w->update.bottom)) {
        w->invalid = false;
        w->update = RECT{};
    }
    return 1;
}

// --- messages --------------------------------------------------------------

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<Queue> target;
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        Window *w = lookup(r, valueOf(window));
        // A window that is gone, or whose thread has no queue any more, answers 0.
        if (w == nullptr) return 0;
        if (w->thread != std::this_thread::get_id()) {
            auto found = r.queues.find(w->thread);
            if (found == r.queues.end()) return 0;
            target = found->second;
        }
    }
    // On the window's own thread the procedure runs at once, like a plain call.
    if (target == nullptr) return callProc(window, message, wParam, lParam);
    // Another thread's window: the message waits in that thread's queue and
    // runs when it next looks at its messages; meanwhile this thread still
    // answers what is sent to it, so two threads sending to each other do
    // not wait for ever.
    Sent item;
    item.msg = MSG{window, message, wParam, lParam, ticks(), {}};
    {
        std::lock_guard lock(target->mutex);
        // Checked under the same mutex the holder's destructor takes, so the item is either queued
        // before the thread ends (and then released by it) or never queued.
        if (target->gone) return 0;
        target->sent.push_back(&item);
        // Wait sources are woken as well, since a thread blocked in a source's wait does not watch
        // the condition variable.
        for (WaitSource *source : target->sources) source->wake();
    }
    target->wake.notify_all();
    Queue &own = ownQueue();
    for (;;) {
        {
            std::unique_lock lock(target->mutex);
            // Waits at most 5 ms at a time so this thread can run what is sent to it in between;
            // without that, two threads sending to each other would both wait for ever.
            if (item.finished.wait_for(lock, std::chrono::milliseconds(5), [&] { return item.done; })) break;
        }
        runSent(own);
    }
    // 0 when the receiving thread ended before running the message.
    return item.result;
}

BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<Queue> target;
    if (window == nullptr) {
        // The calling thread's own queue (a thread message).
        Queue &q = ownQueue();
        std::lock_guard lock(q.mutex);
        // No wake is needed: only the calling thread reads this queue, and it is not waiting while
        // it posts.
        q.posted.push_back(MSG{nullptr, message, wParam, lParam, ticks(), {}});
        return 1;
    }
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        Window *w = lookup(r, valueOf(window));
        // Posting fails for a dead window or one whose thread has ended; the message is then
        // dropped.
        if (w == nullptr) return 0;
        auto found = r.queues.find(w->thread);
        if (found == r.queues.end()) return 0;
        target = found->second;
    }
    {
        std::lock_guard lock(target->mutex);
        target->posted.push_back(MSG{window, message, wParam, lParam, ticks(), {}});
        for (WaitSource *source : target->sources) source->wake();
    }
    target->wake.notify_all();
    return 1;
}

void PostQuitMessage(int exitCode) {
    Queue &q = ownQueue();
    std::lock_guard lock(q.mutex);
    q.quit = true;
    q.quitCode = exitCode;
}

BOOL PeekMessage(MSG *msg, HWND window, UINT min, UINT max, UINT remove) {
    if (msg == nullptr) return 0;
    Queue &q = ownQueue();
    // Runs sent messages before anything is looked at, so a sender is never held up by posted
    // work.
    runSent(q);  // sent messages never wait behind posted ones
    {
        std::lock_guard lock(q.mutex);
        for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
            if (!matches(*it, window, min, max)) continue;
            *msg = *it;
            // With PM_NOREMOVE the message stays in place and the next peek returns the same one.
            if (remove & PM_REMOVE) q.posted.erase(it);
            return 1;
        }
        // WM_QUIT only for a peek without a window filter, and only after every matching posted
        // message.
        if (q.quit && window == nullptr) {
            *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, ticks(), {}};
            if (remove & PM_REMOVE) q.quit = false;
            return 1;
        }
    }
    // Paints come before timers, so a window that keeps invalidating itself would starve its
    // timers.
    if (paintMessage(window, min, max, msg)) return 1;
    return timerMessage(q, window, min, max, (remove & PM_REMOVE) != 0, msg) ? 1 : 0;
}

int GetMessage(MSG *msg, HWND window, UINT min, UINT max) {
    if (msg == nullptr) return -1;
    Queue &q = ownQueue();
    for (;;) {
        // WM_QUIT gives 0 and any other message 1; the caller's filters apply to every peek.
        if (PeekMessage(msg, window, min, max, PM_REMOVE)) return msg->message == WM_QUIT ? 0 : 1;
        // Sources are pumped every round, and their callbacks may post, hence the peek right
        // after.
        WaitSource *busy = pumpSources(q);
        if (PeekMessage(msg, window, min, max, PM_REMOVE)) return msg->message == WM_QUIT ? 0 : 1;
        if (q.idle) {
            q.idle();
            if (PeekMessage(msg, window, min, max, PM_REMOVE)) return msg->message == WM_QUIT ? 0 : 1;
        }
        platform::Clock &clock = platform::clock();
        uint64_t due = 0;
        const bool timer = nextDue(q, window, &due);
        if (busy != nullptr) {
            // A transfer is under way: it happens in real time whatever the
            // clock, so wait for it (or a post), but not past a due timer.
            int timeout = 100;
            if (timer) {
                const uint64_t now = clock.nowMs();
                if (due <= now) {
                    // On a virtual clock a due timer needs no wait; looping lets the next peek
                    // take it.
                    if (clock.isVirtual()) continue;
                    timeout = 0;
                } else if (!clock.isVirtual()) {
                    timeout = static_cast<int>(std::min<uint64_t>(due - now, 100));
                }
            }
            busy->wait(timeout);
            continue;
        }
        if (clock.isVirtual()) {
            // Time moves only here, to the next timer; with none, nothing
            // can ever arrive.
            if (!timer) return -1;
            // Jumping the virtual clock to the due time makes that timer fire on the next peek,
            // without sleeping.
            static_cast<platform::VirtualClock &>(clock).set(due);
            continue;
        }
        std::unique_lock lock(q.mutex);
        // Checked under the queue mutex, the same one posters hold when they push, so a post
        // between the last peek and the wait still wakes this thread.
        if (!q.posted.empty() || q.quit || !q.sent.empty()) continue;
        if (timer) {
            const uint64_t now = clock.nowMs();
            // On the real clock, sleeps until the next timer or a notification.
            if (due > now) q.wake.wait_for(lock, std::chrono::milliseconds(due - now));
        } else {
            q.wake.wait_for(lock, std::chrono::milliseconds(100));  // also looks for repaints
        }
    }
}

void AddWaitSource(WaitSource *source) {
    if (source == nullptr) return;
    Queue &q = ownQueue();
    std::lock_guard lock(q.mutex);
    // A source added twice is kept once; it is pumped on each round of GetMessage until removed.
    if (std::find(q.sources.begin(), q.sources.end(), source) == q.sources.end()) q.sources.push_back(source);
}

void RemoveWaitSource(WaitSource *source) {
    Queue &q = ownQueue();
    std::lock_guard lock(q.mutex);
    std::erase(q.sources, source);
}

LRESULT DispatchMessage(const MSG *msg) {
    if (msg == nullptr) return 0;
    // A nonzero lParam on WM_TIMER is the timer's procedure, stored there by timerMessage; it is
    // called instead of the window procedure, with the message time as its last argument.
    if (msg->message == WM_TIMER && msg->lParam != 0) {
        reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
        return 0;
    }
    // Thread messages have no window to go to and are dropped here.
    if (msg->hwnd == nullptr) return 0;
    return callProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT DefWindowProc(HWND window, UINT message, WPARAM, LPARAM) {
    switch (message) {
    // WM_CLOSE destroys the window, and WM_PAINT validates it, which stops the repeated WM_PAINT;
    // everything else answers 0.
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_PAINT: ValidateRect(window, nullptr); return 0;
    default: return 0;
    }
}

UINT RegisterWindowMessage(const char *name) {
    if (name == nullptr || *name == '\0') return 0;
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    const std::string key = lower(name);
    auto found = r.messages.find(key);
    if (found != r.messages.end()) return found->second;
    // The first name registered gets 0xC000, the second 0xC001; after 0x4000 names the next id
    // would be 0x10000, so 0 is returned and the name is not stored.
    const UINT id = static_cast<UINT>(0xC000 + r.messages.size());
    if (id > 0xFFFF) return 0;
    r.messages.emplace(key, id);
    return id;
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
    if (window != nullptr) {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        Window *w = lookup(r, valueOf(window));
        // A window timer may only be set by the window's thread, because timers live in that
        // thread's queue.
        if (w == nullptr || w->thread != std::this_thread::get_id()) return 0;
    }
    Queue &q = ownQueue();
    if (window == nullptr) id = q.nextThreadTimer++;
    // The first due time is one interval from now; an interval of 0 is treated as 1 ms here and in
    // timerMessage.
    const uint64_t due = platform::clock().nowMs() + std::max<UINT>(elapseMs, 1);
    for (Timer &t : q.timers) {
        // An existing timer with the same window and id is replaced, its schedule restarting from
        // now.
        if (t.window == valueOf(window) && t.id == id) {
            t = Timer{valueOf(window), id, elapseMs, due, proc};
            // A window timer with id 0 still reports success as 1.
            return id != 0 ? id : 1;
        }
    }
    q.timers.push_back(Timer{valueOf(window), id, elapseMs, due, proc});
    return id != 0 ? id : 1;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
    Queue &q = ownQueue();
    // Matches both window and id; a thread timer is killed with a null window and the id SetTimer
    // returned.
    return std::erase_if(q.timers, [&](const Timer &t) { return t.window == valueOf(window) && t.id == id; }) != 0
               ? 1
               : 0;
}

int RunModalLoop(HWND owner, const std::function<bool()> &done, const std::function<bool(const MSG &)> &filter) {
    // The owner and its top-level ancestor stop taking input while the
    // loop runs; what was already disabled stays so afterwards.
    std::vector<HWND> disabled;
    for (HWND each = owner; each != nullptr; each = GetParent(each)) {
        // Only the owner and its top-level ancestor are disabled, not the windows between them;
        // windows already disabled are left out of `disabled`, so they stay disabled afterwards.
        if (each == owner || GetParent(each) == nullptr) {
            if (IsWindowEnabled(each)) {
                EnableWindow(each, 0);
                disabled.push_back(each);
            }
        }
    }
    int result = 0;
    // Without a `done` function the loop runs until WM_QUIT or until nothing can arrive.
    while (!done || !done()) {
        MSG msg;
        const int got = GetMessage(&msg, nullptr, 0, 0);
        if (got == 0) {
            // The quit is posted again with its code, so the outer loop's GetMessage sees it too.
            PostQuitMessage(static_cast<int>(msg.wParam));
            result = 1;
            break;
        }
        if (got < 0) {
            result = -1;
            break;
        }
        // A message the filter takes is consumed and never dispatched.
        if (filter && filter(msg)) continue;
        DispatchMessage(&msg);
    }
    // Re-enabled in reverse order, then the owner is made active if it still lives.
    for (auto it = disabled.rbegin(); it != disabled.rend(); ++it) EnableWindow(*it, 1);
    if (owner != nullptr && IsWindow(owner)) SetActiveWindow(owner);
    return result;
}

DWORD GetTickCount() { return ticks(); }

namespace {
std::atomic<uint64_t> gBeeps{0};
std::atomic<UINT> gLastBeep{0};
}  // namespace

BOOL MessageBeep(UINT type) {
    // Relaxed atomics keep the count exact across threads, but a count and a type read back
    // separately need not belong to the same call.
    gLastBeep.store(type, std::memory_order_relaxed);
    gBeeps.fetch_add(1, std::memory_order_relaxed);
    return 1;
}

uint64_t BeepCount() { return gBeeps.load(std::memory_order_relaxed); }

UINT LastBeepType() { return gLastBeep.load(std::memory_order_relaxed); }

// Per thread: the hook and the message log set here affect only the calling thread's GetMessage
// and dispatching.
void SetIdleHook(std::function<void()> hook) { ownQueue().idle = std::move(hook); }

void SetMessageLog(std::function<void(HWND, UINT, WPARAM, LPARAM)> log) { ownQueue().log = std::move(log); }

}  // namespace orvo::win
