// Registration of the controls and the helpers they share.
#include "platform/ctl/internal.h"

namespace orvo::ctl {

// Registers the control classes and holds helpers they share: scroll codes forwarded to the
// parent, a rectangle filled with a temporary brush, and a bar docked at its parent's top or
// bottom.
bool InitCommonControls() {
    // Each class registers once per process (later calls report the first
    // outcome).
    bool ok = true;
    for (bool (*registerClass)() : {detail::registerScrollBar, detail::registerTrackBar, detail::registerStatusBar,
                                    detail::registerProgressBar, detail::registerToolBar}) {
        // The call comes before `&& ok`, so every class is still registered after an earlier one
        // fails.
        ok = registerClass() && ok;
    }
    return ok;
}

namespace detail {

void notifyScroll(HWND control, bool vertical, int code, int32_t pos) {
    HWND parent = win::GetParent(control);
    if (parent == nullptr) return;
    win::SendMessage(parent, vertical ? win::WM_VSCROLL : win::WM_HSCROLL, MAKEWPARAM(code, pos),
                     reinterpret_cast<LPARAM>(control));
}

void fillRect(gdi::HDC dc, const RECT &rect, gdi::COLORREF colour) {
    gdi::HBRUSH brush = gdi::CreateSolidBrush(colour);
    gdi::FillRect(dc, &rect, brush);
    gdi::DeleteObject(brush);
}

void alignToParent(HWND window, int32_t height, bool topByDefault) {
    const DWORD style = win::GetWindowStyle(window);
    if (style & (CCS_NORESIZE | CCS_NOPARENTALIGN)) return;
    HWND parent = win::GetParent(window);
    RECT client;
    if (parent == nullptr || !win::GetClientRect(parent, &client)) return;
    // CCS_BOTTOM covers both low bits, so align is 0, CCS_TOP, CCS_NOMOVEY or CCS_BOTTOM; only 0
    // falls back to topByDefault, and CCS_NOMOVEY docks at the bottom.
    const DWORD align = style & CCS_BOTTOM;
    const bool top = align == CCS_TOP || (align == 0 && topByDefault);
    win::MoveWindow(window, 0, top ? 0 : client.bottom - height, client.right, height, 1);
}

}  // namespace detail
}  // namespace orvo::ctl
