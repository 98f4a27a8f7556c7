// The edit control's view child (see edit_view.h).
//
// Layout: the shown image is max(1, W · zoom / 100) by max(1, H · zoom /
// 100) pixels.  A bar is needed along an axis when the image exceeds the
// client area on it; a vertical bar narrows the area for the horizontal
// test and the other way round, so the two tests run again once.  Scroll
// positions are pixel offsets in 0 .. shown − page.
//
// Drawing fills the background, draws the image with StretchDIBits
// (COLORONCOLOR) through a logical palette made from the DIB's colour table
// when it has one, then the band: a dotted black outline and eight 4 × 4
// black handles.
#include "controls/edit/edit_view.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "controls/edit/dib_block.h"
#include "controls/edit/edit_control.h"
#include "platform/ctl/ctl.h"

namespace orvo::edit {
namespace {

// Keeps a child window whose image and zoom setters rerun layout before invalidating, so the bars,
// the page size and the clamped scroll offsets match the current image before the next paint.
// layout creates, moves or destroys the two scroll-bar children and gives them range, page and
// position; scroll answers their notifications. Painting goes through the static paintInto, which
// uses no member state. Mouse points are shifted by the scroll offsets into displayed pixels and
// fed to the shared rubber band. The owning control gets the band's results and also the raw mouse
// messages.
constexpr int32_t kHorzBarId = 1, kVertBarId = 2;

// Multiplies in 64 bits so a large size cannot overflow, then clamps to at least 1 so a tiny image
// still shows a pixel. For example, 640 at zoom 25 gives 160, and 3 at zoom 10 gives 0, which
// becomes 1. An empty axis stays 0, so layout asks for no bar.
int32_t shownSize(int32_t size, int16_t zoom) {
    if (size <= 0) return 0;
    return static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(size) * zoom / 100, 1, INT32_MAX / 2));
}

void fill(gdi::HDC dc, const win::RECT &r, gdi::HBRUSH brush) {
    if (r.right > r.left && r.bottom > r.top) gdi::FillRect(dc, &r, brush);
}

// A dotted outline: alternating 1-pixel dots along each edge.
void dottedOutline(gdi::HDC dc, const win::RECT &r, gdi::HBRUSH black) {
    for (int32_t x = r.left; x <= r.right; x += 2) {
        fill(dc, {x, r.top, x + 1, r.top + 1}, black);
        fill(dc, {x, r.bottom, x + 1, r.bottom + 1}, black);
    }
    for (int32_t y = r.top; y <= r.bottom; y += 2) {
        fill(dc, {r.left, y, r.left + 1, y + 1}, black);
        fill(dc, {r.right, y, r.right + 1, y + 1}, black);
    }
}

}  // namespace

// The back pointer is cleared before destruction, so messages sent while the window is destroyed
// reach DefWindowProc instead of this object.
EditView::~EditView() {
    if (hwnd_ != nullptr && win::IsWindow(hwnd_)) {
        win::SetWindowLongPtr(hwnd_, win::GWLP_USERDATA, 0);
        win::DestroyWindow(hwnd_);
    }
}

bool EditView::create(win::HWND parent, const win::RECT &rect) {
    static const bool registered = [] {
        ctl::InitCommonControls();
        win::RegisterClass(kClassName, &EditView::windowProc);
        return true;
    }();
    (void)registered;
    hwnd_ = win::CreateWindowEx(0, kClassName, "", win::WS_CHILD | win::WS_VISIBLE, rect.left, rect.top,
                                rect.right - rect.left, rect.bottom - rect.top, parent, 1, this);
    return hwnd_ != nullptr;
}

// Binds the object passed to CreateWindowEx on WM_CREATE. Messages before that, or after the
// destructor clears the pointer, go to DefWindowProc.
win::LRESULT EditView::windowProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    if (message == win::WM_CREATE) {
        const auto *create = reinterpret_cast<const win::CREATESTRUCT *>(lParam);
        auto *self = static_cast<EditView *>(create->lpCreateParams);
        win::SetWindowLongPtr(window, win::GWLP_USERDATA, reinterpret_cast<intptr_t>(self));
        self->hwnd_ = window;
        return 0;
    }
    auto *self = reinterpret_cast<EditView *>(win::GetWindowLongPtr(window, win::GWLP_USERDATA));
    if (self == nullptr) return win::DefWindowProc(window, message, wParam, lParam);
    return self->onMessage(message, wParam, lParam);
}

void EditView::resize(int32_t width, int32_t height) {
    if (hwnd_ != nullptr) win::MoveWindow(hwnd_, 0, 0, width, height, 1);
}

// The caller keeps the block. A block that dibFacts rejects counts as 0 by 0, so layout removes
// both bars. Offsets are reset only for null; otherwise layout clamps them to the new size.
void EditView::setImage(HGLOBAL dib) {
    image_ = dib;
    const DibFacts facts = dibFacts(dib);
    imageWidth_ = facts.valid ? facts.width : 0;
    imageHeight_ = facts.valid ? facts.height : 0;
    if (dib == nullptr) scrollX_ = scrollY_ = 0;
    layout();
    invalidate();
}

void EditView::setZoom(int16_t zoom) {
    zoom_ = std::max<int16_t>(zoom, 1);
    layout();
    invalidate();
}

void EditView::setBackColour(gdi::COLORREF colour) {
    back_ = colour;
    invalidate();
}

void EditView::bandChanged() {
    // If the control changed the band while a drag held the mouse capture, the capture is released
    // once the band reports no drag.
    if (!band_.dragging() && hwnd_ != nullptr && win::GetCapture() == hwnd_) win::ReleaseCapture();
    invalidate();
}

void EditView::invalidate() {
    if (hwnd_ != nullptr) win::InvalidateRect(hwnd_, nullptr, 0);
}

// A 300-pixel page steps 18 pixels per line; any page under 32 pixels steps 1.
int32_t EditView::lineStep(int which) const { return std::max(1, (which == 0 ? pageWidth_ : pageHeight_) / 16); }

win::RECT EditView::shownBounds() const {
    return {0, 0, shownSize(imageWidth_, zoom_), shownSize(imageHeight_, zoom_)};
}

void EditView::layout() {
    if (hwnd_ == nullptr) return;
    win::RECT client;
    win::GetClientRect(hwnd_, &client);
    clientWidth_ = client.right;
    clientHeight_ = client.bottom;
    const int32_t shownW = shownSize(imageWidth_, zoom_), shownH = shownSize(imageHeight_, zoom_);
    // Example: a 300 by 200 client and a 290 by 250 shown image. The width fits, so horz is first
    // false. 250 exceeds 200, so vert is true. The width is retested against 284 and horz turns
    // true. The page becomes 284 by 184, and the offsets clamp to 0..6 and 0..66.
    bool horz = shownW > clientWidth_;
    bool vert = shownH > clientHeight_ - (horz ? kBarThickness : 0);
    horz = shownW > clientWidth_ - (vert ? kBarThickness : 0);
    pageWidth_ = std::max(0, clientWidth_ - (vert ? kBarThickness : 0));
    pageHeight_ = std::max(0, clientHeight_ - (horz ? kBarThickness : 0));
    // An axis without a bar resets its offset to 0. With a bar, the shown size always exceeds the
    // page, so the clamp's upper bound is positive.
    scrollX_ = horz ? std::clamp(scrollX_, 0, shownW - pageWidth_) : 0;
    scrollY_ = vert ? std::clamp(scrollY_, 0, shownH - pageHeight_) : 0;

    // The range 0..shown−1 with the page size limits the thumb to 0..shown−page, the same range
    // the offsets are clamped to.
    auto place = [&](win::HWND &bar, bool needed, bool vertical, const win::RECT &r, int32_t shown, int32_t page,
                     int32_t pos) {
        if (!needed) {
            if (bar != nullptr) win::DestroyWindow(bar);
            bar = nullptr;
            return;
        }
        if (bar == nullptr)
            bar = win::CreateWindowEx(0, ctl::WC_SCROLLBAR, "",
                                      win::WS_CHILD | win::WS_VISIBLE | (vertical ? ctl::SBS_VERT : ctl::SBS_HORZ),
                                      r.left, r.top, r.right - r.left, r.bottom - r.top, hwnd_,
                                      vertical ? kVertBarId : kHorzBarId, nullptr);
        else win::MoveWindow(bar, r.left, r.top, r.right - r.left, r.bottom - r.top, 1);
        ctl::SCROLLINFO info;
        info.fMask = ctl::SIF_RANGE | ctl::SIF_PAGE | ctl::SIF_POS;
        info.nMin = 0;
        info.nMax = shown - 1;
        info.nPage = static_cast<win::UINT>(page);
        info.nPos = pos;
        ctl::SetScrollInfo(bar, ctl::SB_CTL, &info, 1);
    };
    place(horzBar_, horz, false, {0, pageHeight_, pageWidth_, clientHeight_}, shownW, pageWidth_, scrollX_);
    place(vertBar_, vert, true, {pageWidth_, 0, clientWidth_, pageHeight_}, shownH, pageHeight_, scrollY_);
}

// which is 0 for horizontal and 1 for vertical. Example: shown 1000, page 300, offset 650.
// SB_PAGEDOWN asks for 950 and is clamped to 700, and SB_BOTTOM asks for 1000 and also lands at
// 700. Other codes, such as SB_ENDSCROLL, change nothing. An unchanged offset skips the bar update
// and the repaint.
void EditView::scroll(int which, int code, int32_t position) {
    const int32_t page = which == 0 ? pageWidth_ : pageHeight_;
    const int32_t shown = which == 0 ? shownSize(imageWidth_, zoom_) : shownSize(imageHeight_, zoom_);
    int32_t &pos = which == 0 ? scrollX_ : scrollY_;
    int32_t next = pos;
    switch (code) {
    case ctl::SB_LINEUP: next -= lineStep(which); break;
    case ctl::SB_LINEDOWN: next += lineStep(which); break;
    case ctl::SB_PAGEUP: next -= page; break;
    case ctl::SB_PAGEDOWN: next += page; break;
    case ctl::SB_THUMBTRACK:
    case ctl::SB_THUMBPOSITION: next = position; break;
    case ctl::SB_TOP: next = 0; break;
    case ctl::SB_BOTTOM: next = shown; break;
    default: return;
    }
    next = std::clamp(next, 0, std::max(0, shown - page));
    if (next == pos) return;
    pos = next;
    win::HWND bar = which == 0 ? horzBar_ : vertBar_;
    if (bar != nullptr) ctl::SetScrollPos(bar, ctl::SB_CTL, pos, 1);
    invalidate();
}

// The point is in displayed pixels. Band handles give the matching sizing cursor and the band's
// inside gives the move cursor. Elsewhere the cross shows over the shown image and the arrow over
// the background.
EditView::Cursor EditView::cursorAt(win::POINT p) const {
    switch (band_.hitTest(p)) {
    case RubberBand::kTopLeft:
    case RubberBand::kBottomRight: return kSizeNwse;
    case RubberBand::kTopRight:
    case RubberBand::kBottomLeft: return kSizeNesw;
    case RubberBand::kLeft:
    case RubberBand::kRight: return kSizeWe;
    case RubberBand::kTop:
    case RubberBand::kBottom: return kSizeNs;
    case RubberBand::kInside: return kMove;
    default: {
        const win::RECT shown = shownBounds();
        return p.x >= 0 && p.y >= 0 && p.x < shown.right && p.y < shown.bottom ? kCross : kArrow;
    }
    }
}

void EditView::paintInto(gdi::HDC dc, const win::RECT &bounds, HGLOBAL dib, int16_t zoom, gdi::COLORREF back,
                         const RubberBand &band, int32_t scrollX, int32_t scrollY) {
    gdi::HBRUSH background = gdi::CreateSolidBrush(back);
    fill(dc, bounds, background);
    gdi::DeleteObject(background);
    const DibFacts facts = dibFacts(dib);
    if (facts.valid) {
        const auto *bytes = static_cast<const uint8_t *>(GlobalLock(dib));
        if (bytes != nullptr) {
            const auto *info = reinterpret_cast<const gdi::BITMAPINFO *>(bytes);
            uint32_t colours = 0;
            // Reads biClrUsed at byte 32 of a 40-byte BITMAPINFOHEADER; zero means a full table
            // for depths up to 8 bits. An 8-bit DIB with 0 gets 256 entries, so its pixels start
            // at 40 + 1024 = 1064. A 24-bit DIB with 0 has no table, so its pixels start at 40.
            std::memcpy(&colours, bytes + 32, 4);
            if (colours == 0 && facts.bitCount <= 8) colours = 1u << facts.bitCount;
            const size_t headerSize = 40 + 4 * static_cast<size_t>(colours);
            gdi::HPALETTE palette = nullptr, previous = nullptr;
            // The palette is built only for 1 to 256 entries that lie inside the block, so the
            // loop never reads past the locked memory.
            if (colours > 0 && colours <= 256 && GlobalSize(dib) >= headerSize) {
                // The view's own logical palette, from the DIB's colour table.
                std::vector<uint8_t> storage(sizeof(gdi::LOGPALETTE) + colours * sizeof(gdi::PALETTEENTRY));
                auto *logical = reinterpret_cast<gdi::LOGPALETTE *>(storage.data());
                logical->palNumEntries = static_cast<uint16_t>(colours);
                for (uint32_t i = 0; i < colours; ++i) {
                    const uint8_t *quad = bytes + 40 + 4 * i;
                    // Colour-table entries are stored blue, green, red and are reordered into a
                    // palette entry's red, green, blue.
                    logical->palPalEntry[i] = {quad[2], quad[1], quad[0], 0};
                }
                palette = gdi::CreatePalette(logical);
                if (palette != nullptr) {
                    // The palette is selected in the foreground and realised so StretchDIBits maps
                    // the DIB's colours through it. The previous palette is restored before
                    // deletion, so the new one is no longer selected into the device context when
                    // it is deleted.
                    previous = gdi::SelectPalette(dc, palette, 0);
                    gdi::RealizePalette(dc);
                }
            }
            // Pixels are drawn only if the block holds the header and table. COLORONCOLOR drops
            // rows and columns when shrinking instead of blending them.
            if (GlobalSize(dib) >= headerSize) {
                gdi::SetStretchBltMode(dc, gdi::COLORONCOLOR);
                gdi::StretchDIBits(dc, bounds.left - scrollX, bounds.top - scrollY, shownSize(facts.width, zoom),
                                   shownSize(facts.height, zoom), 0, 0, facts.width, facts.height,
                                   bytes + headerSize, info, gdi::DIB_RGB_COLORS, gdi::SRCCOPY);
            }
            if (palette != nullptr) {
                gdi::SelectPalette(dc, previous, 0);
                gdi::DeleteObject(palette);
            }
            GlobalUnlock(dib);
        }
    }
    if (band.active()) {
        auto *black = static_cast<gdi::HBRUSH>(gdi::GetStockObject(gdi::BLACK_BRUSH));
        const win::RECT r = band.rect();
        // The band and its handles are kept in displayed pixels, so each rectangle is moved by the
        // scroll offsets and the bounds origin before drawing.
        const win::RECT onScreen = {r.left - scrollX + bounds.left, r.top - scrollY + bounds.top,
                                    r.right - scrollX + bounds.left, r.bottom - scrollY + bounds.top};
        dottedOutline(dc, onScreen, black);
        for (int h = RubberBand::kTopLeft; h <= RubberBand::kLeft; ++h) {
            const win::RECT k = band.handle(static_cast<RubberBand::Hit>(h));
            fill(dc,
                 {k.left - scrollX + bounds.left, k.top - scrollY + bounds.top, k.right - scrollX + bounds.left,
                  k.bottom - scrollY + bounds.top},
                 black);
        }
    }
}

win::LRESULT EditView::onMessage(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    switch (message) {
    case win::WM_SIZE:
        layout();
        invalidate();
        return 0;
    case win::WM_ERASEBKGND: return 1;
    case win::WM_PAINT: {
        gdi::PAINTSTRUCT paint;
        gdi::HDC dc = gdi::BeginPaint(hwnd_, &paint);
        if (dc != nullptr) {
            // The clip keeps the image out from under the scroll bars. It is lifted only to fill
            // the corner square between the two bars.
            gdi::IntersectClipRect(dc, 0, 0, pageWidth_, pageHeight_);
            paintInto(dc, {0, 0, pageWidth_, pageHeight_}, image_, zoom_, back_, band_, scrollX_, scrollY_);
            if (horzBar_ != nullptr && vertBar_ != nullptr) {
                // The corner between the two bars.
                gdi::SelectClipRect(dc, nullptr);
                auto *grey = static_cast<gdi::HBRUSH>(gdi::GetStockObject(gdi::LTGRAY_BRUSH));
                fill(dc, {pageWidth_, pageHeight_, clientWidth_, clientHeight_}, grey);
            }
        }
        gdi::EndPaint(hwnd_, &paint);
        return 0;
    }
    case win::WM_HSCROLL:
    case win::WM_VSCROLL:
        scroll(message == win::WM_HSCROLL ? 0 : 1, win::LOWORD(wParam), static_cast<int16_t>(win::HIWORD(wParam)));
        return 0;
    case win::WM_LBUTTONDOWN: {
        // The control sees the raw press first. A band that starts takes the mouse capture, so
        // moves keep arriving outside the window.
        control_.forwardMouse(message, wParam, lParam);
        const win::POINT p{win::GET_X_LPARAM(lParam) + scrollX_, win::GET_Y_LPARAM(lParam) + scrollY_};
        if (image_ != nullptr && band_.begin(p, shownBounds())) {
            win::SetCapture(hwnd_);
            invalidate();
        }
        return 0;
    }
    case win::WM_MOUSEMOVE: {
        control_.forwardMouse(message, wParam, lParam);
        const win::POINT p{win::GET_X_LPARAM(lParam) + scrollX_, win::GET_Y_LPARAM(lParam) + scrollY_};
        if (band_.dragging()) {
            // Each drag move updates the band and reports the result. The cursor is only stored
            // for cursor(), not set here.
            control_.onBandDragging(band_.moveTo(p));
            invalidate();
        }
        cursor_ = cursorAt(p);
        return 0;
    }
    case win::WM_LBUTTONUP: {
        // The release point is applied before end() decides between a finished band, reported with
        // its rectangle, and a cancelled one. The raw button-up goes to the control after those
        // events.
        if (band_.dragging()) {
            const win::POINT p{win::GET_X_LPARAM(lParam) + scrollX_, win::GET_Y_LPARAM(lParam) + scrollY_};
            band_.moveTo(p);
            if (win::GetCapture() == hwnd_) win::ReleaseCapture();
            if (band_.end()) control_.onBandDragged(band_.rect());
            else control_.onBandCancelled();
            invalidate();
        }
        control_.forwardMouse(message, wParam, lParam);
        return 0;
    }
    case win::WM_LBUTTONDBLCLK:
    case win::WM_RBUTTONDOWN:
    case win::WM_RBUTTONUP: control_.forwardMouse(message, wParam, lParam); return 0;
    case win::WM_QUERYNEWPALETTE:
    // A palette change repaints so the view's palette is realised again; WM_QUERYNEWPALETTE
    // returns 1.
    case win::WM_PALETTECHANGED: invalidate(); return message == win::WM_QUERYNEWPALETTE ? 1 : 0;
    default: break;
    }
    return win::DefWindowProc(hwnd_, message, wParam, lParam);
}

}  // namespace orvo::edit
