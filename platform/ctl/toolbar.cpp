// The tool bar control ("ToolbarWindow32"): a row of image buttons and
// separators that sends WM_COMMAND when a button is clicked.
#include <algorithm>
#include <utility>
#include <vector>

#include "platform/ctl/internal.h"

namespace orvo::ctl {

using namespace detail;

namespace {

constexpr int32_t kTop = 2;                // the buttons' top
constexpr int32_t kDefaultSeparator = 8;   // a separator's width when iBitmap is 0
constexpr int32_t kExtraHeight = 6;        // auto size: button height + this

// One bitmap added by TB_ADDBITMAP, holding a row of images each bitmapWidth wide. Image indices
// run on consecutively from one strip to the next.
struct Strip {
    gdi::HBITMAP bitmap = nullptr;
    int32_t first = 0, count = 0;  // image indices it holds
};

// Per-window state, attached on WM_CREATE and freed on WM_NCDESTROY.
struct ToolBar {
    std::vector<TBBUTTON> buttons;
    std::vector<Strip> strips;
    int32_t imageCount = 0;
    int32_t buttonWidth = 24, buttonHeight = 22;
    int32_t bitmapWidth = 16, bitmapHeight = 15;
    // Reset to -1 whenever buttons are added or removed, so it never indexes a button that has
    // moved.
    int pressed = -1;  // the index held down by the mouse
};

bool isSeparator(const TBBUTTON &b) { return (b.fsStyle & TBSTYLE_SEP) != 0; }

int32_t widthOf(const ToolBar &bar, const TBBUTTON &b) {
    // Hidden items take no room, so the items after them shift left.
    if (b.fsState & TBSTATE_HIDDEN) return 0;
    if (isSeparator(b)) return b.iBitmap > 0 ? b.iBitmap : kDefaultSeparator;
    return bar.buttonWidth;
}

// Items sit left to right with no gaps; x is the sum of the earlier widths. Example: with button
// width 24, the items [button, separator with iBitmap 0, button] put the last one at x = 32.
RECT itemRect(const ToolBar &bar, size_t index) {
    int32_t x = 0;
    for (size_t i = 0; i < index; ++i) x += widthOf(bar, bar.buttons[i]);
    return RECT{x, kTop, x + widthOf(bar, bar.buttons[index]), kTop + bar.buttonHeight};
}

// The enabled, visible button under (x, y), or -1.
int buttonAt(const ToolBar &bar, int32_t x, int32_t y) {
    for (size_t i = 0; i < bar.buttons.size(); ++i) {
        const TBBUTTON &b = bar.buttons[i];
        if (isSeparator(b) || (b.fsState & TBSTATE_HIDDEN)) continue;
        // Items do not overlap, so a disabled button under the point ends the search with -1.
        if (contains(itemRect(bar, i), x, y)) return (b.fsState & TBSTATE_ENABLED) ? static_cast<int>(i) : -1;
    }
    return -1;
}

// Returns the first button with that command id, so duplicate ids resolve to the earliest one; -1
// when there is none.
int indexOf(const ToolBar &bar, WPARAM id) {
    for (size_t i = 0; i < bar.buttons.size(); ++i) {
        if (bar.buttons[i].idCommand == static_cast<int32_t>(id)) return static_cast<int>(i);
    }
    return -1;
}

const Strip *stripOf(const ToolBar &bar, int32_t image) {
    for (const Strip &s : bar.strips) {
        // Image indices that fall in no strip give null, and drawImage then draws nothing.
        if (image >= s.first && image < s.first + s.count) return &s;
    }
    return nullptr;
}

void drawImage(gdi::HDC dc, const ToolBar &bar, int32_t image, int32_t x, int32_t y, bool enabled) {
    const Strip *strip = stripOf(bar, image);
    if (strip == nullptr) return;
    // The image's x offset inside its strip.
    const int32_t sourceX = (image - strip->first) * bar.bitmapWidth;
    if (enabled) {
        gdi::HDC memory = gdi::CreateCompatibleDC(dc);
        // The strip is selected into a memory DC for the copy and deselected again before the DC
        // is deleted.
        gdi::HGDIOBJ previous = gdi::SelectObject(memory, static_cast<gdi::HGDIOBJ>(strip->bitmap));
        gdi::BitBlt(dc, x, y, bar.bitmapWidth, bar.bitmapHeight, memory, sourceX, 0, gdi::SRCCOPY);
        if (previous != nullptr) gdi::SelectObject(memory, previous);
        gdi::DeleteDC(memory);
        return;
    }
    // Embossed: the image's dark pixels in grey over a white copy one pixel
    // down and right.
    auto surface = gdi::GetBitmapSurface(strip->bitmap);
    if (!surface) return;
    // Clipped to the bitmap's surface so that reads stay inside it.
    const int32_t w = std::min(bar.bitmapWidth, surface->width - sourceX), h = std::min(bar.bitmapHeight, surface->height);
    // Pass 0 draws the highlight one pixel down and right; pass 1 draws grey in place over it, so
    // the highlight shows only as an offset rim.
    for (int pass = 0; pass < 2; ++pass) {
        const int32_t shift = pass == 0 ? 1 : 0;
        const gdi::COLORREF colour = gdi::GetSysColor(pass == 0 ? gdi::COLOR_BTNHIGHLIGHT : gdi::COLOR_GRAYTEXT);
        for (int32_t row = 0; row < h; ++row) {
            for (int32_t column = 0; column < w; ++column) {
                const uint32_t p = surface->pixel(sourceX + column, row);
                // The three 8-bit channels are summed. A sum under 3·128 (an average below 128)
                // counts as dark; light pixels are not drawn and leave the face colour.
                const uint32_t sum = ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
                if (sum < 3 * 128) gdi::SetPixel(dc, x + column + shift, y + row + shift, colour);
            }
        }
    }
}

void paint(HWND window, const ToolBar &bar) {
    gdi::PAINTSTRUCT ps;
    gdi::HDC dc = gdi::BeginPaint(window, &ps);
    if (dc == nullptr) return;
    RECT client;
    win::GetClientRect(window, &client);
    fillRect(dc, client, gdi::GetSysColor(gdi::COLOR_BTNFACE));
    // In flat style, idle buttons get no edge; only sunken ones do.
    const bool flat = (win::GetWindowStyle(window) & TBSTYLE_FLAT) != 0;
    for (size_t i = 0; i < bar.buttons.size(); ++i) {
        const TBBUTTON &b = bar.buttons[i];
        if (isSeparator(b) || (b.fsState & TBSTATE_HIDDEN)) continue;
        RECT r = itemRect(bar, i);
        const bool sunken = (b.fsState & (TBSTATE_PRESSED | TBSTATE_CHECKED)) != 0;
        if (sunken) gdi::DrawEdge(dc, &r, flat ? UINT{gdi::BDR_SUNKENOUTER} : UINT{gdi::EDGE_SUNKEN}, gdi::BF_RECT);
        else if (!flat) gdi::DrawEdge(dc, &r, gdi::EDGE_RAISED, gdi::BF_RECT);
        // A sunken button's image moves one pixel down and right.
        const int32_t shift = sunken ? 1 : 0;
        drawImage(dc, bar, b.iBitmap, r.left + (r.right - r.left - bar.bitmapWidth) / 2 + shift,
                  r.top + (r.bottom - r.top - bar.bitmapHeight) / 2 + shift, (b.fsState & TBSTATE_ENABLED) != 0);
    }
    gdi::EndPaint(window, &ps);
}

void autoSize(HWND window, const ToolBar &bar) {
    // The height follows the button height; TB_AUTOSIZE calls this again after the size changes.
    alignToParent(window, bar.buttonHeight + kExtraHeight, true);
}

// Sets or clears `flag` of button `id`; false when there is none.
LRESULT setFlag(HWND window, ToolBar &bar, WPARAM id, uint8_t flag, bool on) {
    const int i = indexOf(bar, id);
    if (i < 0) return 0;
    uint8_t &state = bar.buttons[i].fsState;
    // Only the chosen bit changes, and the rest of the state byte is kept.
    state = on ? (state | flag) : (state & ~flag);
    win::InvalidateRect(window, nullptr, 0);
    return 1;
}

LRESULT hasFlag(const ToolBar &bar, WPARAM id, uint8_t flag) {
    const int i = indexOf(bar, id);
    // An unknown id reads as 0, the same as a cleared flag.
    return i >= 0 && (bar.buttons[i].fsState & flag) ? 1 : 0;
}

// A click released on button `index`: a check button toggles (a group's
// others are released), then the parent hears of it.
void click(HWND window, ToolBar &bar, size_t index) {
    TBBUTTON &b = bar.buttons[index];
    if (b.fsStyle & TBSTYLE_CHECK) {
        // A grouped check button behaves like a radio button within the run of group buttons
        // around it.
        if ((b.fsStyle & TBSTYLE_GROUP) == TBSTYLE_GROUP) {
            // The run of group buttons around this one.
            size_t first = index, last = index;
            while (first > 0 && (bar.buttons[first - 1].fsStyle & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP) --first;
            while (last + 1 < bar.buttons.size() &&
                   (bar.buttons[last + 1].fsStyle & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP) {
                ++last;
            }
            // Clears the whole run and then checks this one, so clicking an already checked group
            // button leaves it checked.
            for (size_t i = first; i <= last; ++i) bar.buttons[i].fsState &= ~TBSTATE_CHECKED;
            b.fsState |= TBSTATE_CHECKED;
        } else {
            // A check button outside a group simply toggles.
            b.fsState ^= TBSTATE_CHECKED;
        }
    }
    const int32_t id = b.idCommand;
    win::InvalidateRect(window, nullptr, 0);
    if (HWND parent = win::GetParent(window)) {
        // The parent gets the command id in the low word of wParam and the tool bar's handle as
        // lParam.
        win::SendMessage(parent, win::WM_COMMAND, MAKEWPARAM(id, 0), reinterpret_cast<LPARAM>(window));
    }
}

LRESULT toolBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    ToolBar *bar = stateOf<ToolBar>(window);
    switch (message) {
    case win::WM_CREATE: autoSize(window, *attachState<ToolBar>(window)); return 0;
    case win::WM_NCDESTROY: freeState<ToolBar>(window); return 0;
    }
    if (bar == nullptr) return win::DefWindowProc(window, message, wParam, lParam);
    switch (message) {
    case win::WM_PAINT: paint(window, *bar); return 0;
    case win::WM_SIZE: win::InvalidateRect(window, nullptr, 0); return 0;
    case win::WM_LBUTTONDOWN: {
        // A second press while one is active is ignored, as is any press on a disabled bar.
        if (!win::IsWindowEnabled(window) || bar->pressed >= 0) return 0;
        bar->pressed = buttonAt(*bar, win::GET_X_LPARAM(lParam), win::GET_Y_LPARAM(lParam));
        if (bar->pressed < 0) return 0;
        // During a press, TBSTATE_PRESSED doubles as "the mouse is over the pressed button".
        bar->buttons[bar->pressed].fsState |= TBSTATE_PRESSED;
        win::SetCapture(window);
        win::InvalidateRect(window, nullptr, 0);
        return 0;
    }
    case win::WM_MOUSEMOVE: {
        if (bar->pressed < 0) return 0;
        const bool over = contains(itemRect(*bar, bar->pressed), win::GET_X_LPARAM(lParam), win::GET_Y_LPARAM(lParam));
        uint8_t &state = bar->buttons[bar->pressed].fsState;
        // The pushed look follows the mouse out of and back into the button.
        if (over != ((state & TBSTATE_PRESSED) != 0)) {
            state ^= TBSTATE_PRESSED;
            win::InvalidateRect(window, nullptr, 0);
        }
        return 0;
    }
    case win::WM_LBUTTONUP: {
        if (bar->pressed < 0) return 0;
        // pressed is cleared first, so nothing this release triggers sees a press still going.
        const size_t index = static_cast<size_t>(std::exchange(bar->pressed, -1));
        uint8_t &state = bar->buttons[index].fsState;
        // A click counts only if the button still looked pressed and the release is inside it.
        const bool over = (state & TBSTATE_PRESSED) != 0 &&
                          contains(itemRect(*bar, index), win::GET_X_LPARAM(lParam), win::GET_Y_LPARAM(lParam));
        state &= ~TBSTATE_PRESSED;
        win::InvalidateRect(window, nullptr, 0);
        // Capture is released before click, so the parent's WM_COMMAND handler runs with no press
        // in progress.
        win::ReleaseCapture();
        if (over) click(window, *bar, index);
        return 0;
    }
    case win::WM_CAPTURECHANGED:
        if (bar->pressed >= 0 && reinterpret_cast<HWND>(lParam) != window) {
            // Losing capture drops the pushed look without a click.
            bar->buttons[std::exchange(bar->pressed, -1)].fsState &= ~TBSTATE_PRESSED;
            win::InvalidateRect(window, nullptr, 0);
        }
        return 0;
    case TB_BUTTONSTRUCTSIZE: return 0;
    case TB_ADDBUTTONS:
    case TB_INSERTBUTTON: {
        const auto *buttons = reinterpret_cast<const TBBUTTON *>(lParam);
        if (buttons == nullptr) return 0;
        if (message == TB_ADDBUTTONS) {
            // TB_ADDBUTTONS appends wParam buttons. TB_INSERTBUTTON inserts one button at index
            // wParam, clamped to the end.
            bar->buttons.insert(bar->buttons.end(), buttons, buttons + wParam);
        } else {
            const size_t at = std::min<size_t>(wParam, bar->buttons.size());
            bar->buttons.insert(bar->buttons.begin() + static_cast<ptrdiff_t>(at), *buttons);
        }
        bar->pressed = -1;
        win::InvalidateRect(window, nullptr, 0);
        return 1;
    }
    case TB_DELETEBUTTON:
        if (wParam >= bar->buttons.size()) return 0;
        // Erasing shifts the later buttons left, which is why pressed is reset.
        bar->buttons.erase(bar->buttons.begin() + static_cast<ptrdiff_t>(wParam));
        bar->pressed = -1;
        win::InvalidateRect(window, nullptr, 0);
        return 1;
    case TB_GETBUTTON:
        if (wParam >= bar->buttons.size() || lParam == 0) return 0;
        *reinterpret_cast<TBBUTTON *>(lParam) = bar->buttons[wParam];
        return 1;
    case TB_BUTTONCOUNT: return static_cast<LRESULT>(bar->buttons.size());
    case TB_COMMANDTOINDEX: return indexOf(*bar, wParam);
    case TB_GETITEMRECT:
        if (wParam >= bar->buttons.size() || lParam == 0) return 0;
        *reinterpret_cast<RECT *>(lParam) = itemRect(*bar, wParam);
        return 1;
    case TB_SETBUTTONSIZE:
    case TB_SETBITMAPSIZE: {
        // Width comes from the low word and height from the high word; a zero in either is
        // refused.
        const int32_t cx = win::LOWORD(static_cast<uintptr_t>(lParam)), cy = win::HIWORD(static_cast<uintptr_t>(lParam));
        if (cx <= 0 || cy <= 0) return 0;
        (message == TB_SETBUTTONSIZE ? bar->buttonWidth : bar->bitmapWidth) = cx;
        (message == TB_SETBUTTONSIZE ? bar->buttonHeight : bar->bitmapHeight) = cy;
        win::InvalidateRect(window, nullptr, 0);
        return 1;
    }
    case TB_AUTOSIZE: autoSize(window, *bar); return 0;
    case TB_ADDBITMAP: {
        const auto *add = reinterpret_cast<const TBADDBITMAP *>(lParam);
        // Only a bitmap handle passed in nID with a null hInst is accepted, and wParam gives its
        // image count; anything else returns -1.
        if (add == nullptr || add->hInst != nullptr || add->nID == nullptr || wParam == 0) return -1;
        bar->strips.push_back(Strip{add->nID, bar->imageCount, static_cast<int32_t>(wParam)});
        // The next strip's images start where this one's end.
        bar->imageCount += static_cast<int32_t>(wParam);
        win::InvalidateRect(window, nullptr, 0);
        // Returns the index of the strip's first image.
        return bar->strips.back().first;
    }
    case TB_ENABLEBUTTON: return setFlag(window, *bar, wParam, TBSTATE_ENABLED, lParam != 0);
    case TB_CHECKBUTTON: return setFlag(window, *bar, wParam, TBSTATE_CHECKED, lParam != 0);
    case TB_PRESSBUTTON: return setFlag(window, *bar, wParam, TBSTATE_PRESSED, lParam != 0);
    case TB_HIDEBUTTON: return setFlag(window, *bar, wParam, TBSTATE_HIDDEN, lParam != 0);
    case TB_ISBUTTONENABLED: return hasFlag(*bar, wParam, TBSTATE_ENABLED);
    case TB_ISBUTTONCHECKED: return hasFlag(*bar, wParam, TBSTATE_CHECKED);
    case TB_ISBUTTONPRESSED: return hasFlag(*bar, wParam, TBSTATE_PRESSED);
    case TB_ISBUTTONHIDDEN: return hasFlag(*bar, wParam, TBSTATE_HIDDEN);
    case TB_SETSTATE: {
        const int i = indexOf(*bar, wParam);
        if (i < 0) return 0;
        // Replaces the whole state byte, not single flags.
        bar->buttons[i].fsState = static_cast<uint8_t>(lParam);
        win::InvalidateRect(window, nullptr, 0);
        return 1;
    }
    case TB_GETSTATE: {
        const int i = indexOf(*bar, wParam);
        // Returns -1 for an unknown id.
        return i < 0 ? -1 : bar->buttons[i].fsState;
    }
    case TB_SETBUTTONINFO: {
        const auto *info = reinterpret_cast<const TBBUTTONINFO *>(lParam);
        if (info == nullptr) return 0;
        // With TBIF_BYINDEX, wParam is a button index; otherwise it is a command id.
        const int i = (info->dwMask & TBIF_BYINDEX) ? (wParam < bar->buttons.size() ? static_cast<int>(wParam) : -1)
                                                    : indexOf(*bar, wParam);
        if (i < 0) return 0;
        TBBUTTON &b = bar->buttons[i];
        if (info->dwMask & TBIF_COMMAND) b.idCommand = info->idCommand;
        if (info->dwMask & TBIF_STATE) b.fsState = info->fsState;
        if (info->dwMask & TBIF_STYLE) b.fsStyle = info->fsStyle;
        if (info->dwMask & TBIF_IMAGE) b.iBitmap = info->iImage;
        // A separator's width is its iBitmap; a button's width is the bar's.
        if ((info->dwMask & TBIF_SIZE) && isSeparator(b)) b.iBitmap = info->cx;
        win::InvalidateRect(window, nullptr, 0);
        return 1;
    }
    }
    return win::DefWindowProc(window, message, wParam, lParam);
}

}  // namespace

namespace detail {
// The function-local static registers the class on the first call; later calls return that first
// result.
bool registerToolBar() {
    static const bool registered = win::RegisterClass(TOOLBARCLASSNAME, toolBarProc);
    return registered;
}
}  // namespace detail

}  // namespace orvo::ctl
