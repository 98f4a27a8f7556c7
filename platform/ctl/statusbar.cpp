// The status bar control ("msctls_statusbar32"): parts of text along the
// bottom of a window.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ctl/internal.h"
#include "platform/settings.h"

namespace orvo::ctl {

using namespace detail;

namespace {

constexpr int32_t kTopBorder = 2;     // above the parts
constexpr int32_t kPartSpacing = 2;   // between two parts
constexpr int32_t kTextInset = 2;     // inside a part's border
// SB_SETPARTS refuses more parts than this.
constexpr size_t kMaxParts = 256;

struct Part {
    std::string text;
    UINT flags = 0;  // SBT_*
};

// Per-window state. SB_SETPARTS keeps edges and parts the same length; a new bar starts with one
// part whose edge is -1.
struct StatusBar {
    // Each part's right edge in client x. -1 makes the part reach the window's right side.
    std::vector<int32_t> edges{-1};
    std::vector<Part> parts{Part{}};
    // The single part drawn in place of all the others in simple mode; it is addressed as
    // SB_SIMPLEID.
    Part simple;
    bool simpleMode = false;
    int32_t minHeight = 0;
    // Guards against re-entry when aligning the bar sizes it and WM_SIZE calls align again.
    bool aligning = false;  // inside our own MoveWindow
};

int32_t heightOf(const StatusBar &bar) {
    // The larger of the platform default and the requested minimum plus the borders above and
    // below.
    return std::max(StatusBarDefaultHeight(), bar.minHeight + 2 * kTopBorder);
}

// Part `index`'s rectangle in a client area `width` x `height`.
RECT partRect(const StatusBar &bar, size_t index, int32_t width, int32_t height) {
    // A part starts after the previous part's edge plus the spacing; an edge of -1 counts as 0.
    // Example: edges {100, -1} at width 300 give part 1 the span 102..300.
    const int32_t left = index == 0 ? 0 : std::max(0, bar.edges[index - 1]) + kPartSpacing;
    const int32_t right = bar.edges[index] < 0 ? width : bar.edges[index];
    // min keeps left ≤ right when edges are out of order or a part is narrower than the spacing.
    return RECT{std::min(left, right), kTopBorder, right, height};
}

// Draws `text` in `inside`: left, then after a '\t' centred, after a second
// '\t' right-aligned.
void drawPartText(gdi::HDC dc, const std::string &text, RECT inside) {
    const UINT align[3] = {gdi::DT_LEFT, gdi::DT_CENTER, gdi::DT_RIGHT};
    size_t start = 0;
    // There are at most three pieces. `start <= size` stops the loop once the text is used up.
    for (int piece = 0; piece < 3 && start <= text.size(); ++piece) {
        // Only the first two pieces end at a tab; the third takes the rest, tabs included.
        // "a\tb\tc\td" gives "a", "b" and "c\td".
        size_t end = piece < 2 ? text.find('\t', start) : std::string::npos;
        const std::string_view s = std::string_view(text).substr(start, end == std::string::npos ? std::string::npos
                                                                                                  : end - start);
        // Each piece draws into the whole rectangle with its own alignment, so long pieces can
        // overlap.
        if (!s.empty()) gdi::DrawText(dc, s, &inside, align[piece] | gdi::DT_VCENTER | gdi::DT_SINGLELINE);
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

void paint(HWND window, const StatusBar &bar) {
    gdi::PAINTSTRUCT ps;
    gdi::HDC dc = gdi::BeginPaint(window, &ps);
    if (dc == nullptr) return;
    RECT client;
    win::GetClientRect(window, &client);
    fillRect(dc, client, gdi::GetSysColor(gdi::COLOR_BTNFACE));
    // Transparent mode lets the text lie on the face colour without painting a box behind it.
    gdi::SetBkMode(dc, gdi::TRANSPARENT);
    gdi::SetTextColor(dc, gdi::GetSysColor(gdi::COLOR_BTNTEXT));
    auto drawPart = [&](const Part &part, RECT r) {
        if (!(part.flags & SBT_NOBORDERS)) {
            // BF_ADJUST shrinks r to inside the edge, so the text inset is measured from within
            // the border.
            gdi::DrawEdge(dc, &r, (part.flags & SBT_POPOUT) ? gdi::BDR_RAISEDINNER : gdi::BDR_SUNKENOUTER,
                          gdi::BF_RECT | gdi::BF_ADJUST);
        }
        r.left += kTextInset;
        r.right -= kTextInset;
        drawPartText(dc, part.text, r);
    };
    if (bar.simpleMode) {
        drawPart(bar.simple, RECT{0, kTopBorder, client.right, client.bottom});
    } else {
        for (size_t i = 0; i < bar.parts.size(); ++i) drawPart(bar.parts[i], partRect(bar, i, client.right, client.bottom));
    }
    gdi::EndPaint(window, &ps);
}

Part *partOf(StatusBar &bar, WPARAM index) {
    // Only the low byte of wParam picks the part. SB_SETTEXT carries its SBT_ flags in the same
    // wParam.
    const size_t i = index & 0xFF;
    if (i == SB_SIMPLEID) return &bar.simple;
    return i < bar.parts.size() ? &bar.parts[i] : nullptr;
}

void align(HWND window, StatusBar &bar) {
    if (bar.aligning) return;
    bar.aligning = true;
    alignToParent(window, heightOf(bar), false);
    bar.aligning = false;
}

LRESULT statusBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    StatusBar *bar = stateOf<StatusBar>(window);
    switch (message) {
    case win::WM_CREATE: {
        bar = attachState<StatusBar>(window);
        const auto *create = reinterpret_cast<const win::CREATESTRUCT *>(lParam);
        if (create != nullptr && create->lpszName != nullptr) bar->parts[0].text = create->lpszName;
        // The bar takes its height and place from the parent as soon as it exists.
        align(window, *bar);
        return 0;
    }
    case win::WM_NCDESTROY: freeState<StatusBar>(window); return 0;
    }
    if (bar == nullptr) return win::DefWindowProc(window, message, wParam, lParam);
    switch (message) {
    case win::WM_PAINT: paint(window, *bar); return 0;
    case win::WM_SIZE:
        align(window, *bar);
        win::InvalidateRect(window, nullptr, 0);
        return 0;
    case win::WM_SETTEXT:
        // WM_SETTEXT and part 0 share one text; a null pointer gives an empty one.
        bar->parts[0].text = lParam != 0 ? reinterpret_cast<const char *>(lParam) : "";
        win::InvalidateRect(window, nullptr, 0);
        return 1;
    case SB_SETTEXT: {
        Part *part = partOf(*bar, wParam);
        if (part == nullptr) return 0;
        part->text = lParam != 0 ? reinterpret_cast<const char *>(lParam) : "";
        // Setting the text replaces the flags too, so they must be passed again with each set.
        part->flags = static_cast<UINT>(wParam) & (SBT_NOBORDERS | SBT_POPOUT);
        win::InvalidateRect(window, nullptr, 0);
        return 1;
    }
    case SB_GETTEXT:
    case SB_GETTEXTLENGTH: {
        const Part *part = partOf(*bar, wParam);
        if (part == nullptr) return 0;
        if (message == SB_GETTEXT && lParam != 0) {
            std::memcpy(reinterpret_cast<char *>(lParam), part->text.c_str(), part->text.size() + 1);
        }
        // The length goes in the low word and the flags in the high word; GetStatusText reads only
        // the low word.
        return win::MAKELPARAM(static_cast<int32_t>(part->text.size()), static_cast<int32_t>(part->flags));
    }
    case SB_SETPARTS: {
        const auto *edges = reinterpret_cast<const int32_t *>(lParam);
        // A count of zero, a count above kMaxParts or a missing array is refused, and the parts
        // stay unchanged.
        if (wParam == 0 || wParam > kMaxParts || edges == nullptr) return 0;
        bar->edges.assign(edges, edges + wParam);
        // Resizing keeps the text and flags of the parts that remain; added parts start empty.
        bar->parts.resize(wParam);
        win::InvalidateRect(window, nullptr, 0);
        return 1;
    }
    case SB_GETPARTS: {
        auto *edges = reinterpret_cast<int32_t *>(lParam);
        // Copies at most wParam edges, but always returns the full count so that the caller can
        // size a buffer.
        if (edges != nullptr) std::copy_n(bar->edges.begin(), std::min<size_t>(wParam, bar->edges.size()), edges);
        return static_cast<LRESULT>(bar->edges.size());
    }
    case SB_GETRECT: {
        auto *rect = reinterpret_cast<RECT *>(lParam);
        // The simple part and out-of-range indices have no rectangle here.
        if (rect == nullptr || wParam >= bar->parts.size()) return 0;
        RECT client;
        win::GetClientRect(window, &client);
        *rect = partRect(*bar, wParam, client.right, client.bottom);
        return 1;
    }
    case SB_SETMINHEIGHT:
        // Takes effect at the next align, for example on WM_SIZE; it causes no resize or repaint
        // by itself.
        bar->minHeight = static_cast<int32_t>(wParam);
        return 0;
    case SB_SIMPLE:
        // The parts keep their data during simple mode and show again when it ends.
        bar->simpleMode = wParam != 0;
        win::InvalidateRect(window, nullptr, 0);
        return 0;
    }
    return win::DefWindowProc(window, message, wParam, lParam);
}

}  // namespace

namespace detail {
bool registerStatusBar() {
    // The function-local static registers the class on the first call; later calls return that
    // first result.
    static const bool registered = win::RegisterClass(STATUSCLASSNAME, statusBarProc);
    return registered;
}
}  // namespace detail

int32_t StatusBarDefaultHeight() {
    return platform::settings().statusBarHeight;
}

std::string GetStatusText(HWND statusBar, int part) {
    // First asks for the length, then copies the text into a string of that length. The string's
    // own terminator slot takes the null that SB_GETTEXT copies.
    const auto length = win::LOWORD(static_cast<uintptr_t>(win::SendMessage(statusBar, SB_GETTEXTLENGTH, part, 0)));
    std::string text(length, '\0');
    win::SendMessage(statusBar, SB_GETTEXT, part, reinterpret_cast<LPARAM>(text.data()));
    return text;
}

}  // namespace orvo::ctl
