// The thumbnail list window (see thumbnail_list.h).  Items own their DIBs
// (copies of the caller's, or the caller's own when adopted); the window
// owns the list object and deletes it on WM_NCDESTROY.
#include "libs/disc/thumbnail_list.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/ctl/ctl.h"
#include "platform/gdi/gdi.h"
#include "platform/settings.h"

namespace orvo::disc {
namespace {

// The registered class name; `of` compares a window's class against it before trusting its user
// data.
constexpr const char *kClassName = "ZplcThumbnailList";
// Added to both thumbnail dimensions to get a cell's size; when painting, half of it sits above
// the thumbnail box.
constexpr int kCellMargin = 20;
// Extra cell height kept for the caption line, only when captions are on.
constexpr int kCaptionHeight = 16;
constexpr int kScrollBarId = 1;
// System colour indexes passed straight to GetSysColor, alongside the named gdi constants.
constexpr int kColorAppWorkspace = 12;
constexpr int kColorHighlightText = 14;
// Key-state bits tested in the wParam of WM_LBUTTONDOWN.
constexpr win::UINT kControlKey = 0x0008;  // MK_CONTROL
constexpr win::UINT kShiftKey = 0x0004;    // MK_SHIFT
// Virtual-key code compared with WM_KEYDOWN's wParam to click the focused item.
constexpr win::UINT kSpaceKey = 0x20;

// Makes a movable block of the same size with the same bytes; null when the source cannot be
// locked or the allocation fails.
HGLOBAL copyBlock(HGLOBAL block) {
    const SIZE_T size = GlobalSize(block);
    const void *source = GlobalLock(block);
    if (source == nullptr) return nullptr;
    HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size);
    // The lock is tried only after a successful allocation, so a failed GlobalAlloc skips the copy
    // and null is returned.
    if (void *target = copy != nullptr ? GlobalLock(copy) : nullptr) {
        std::memcpy(target, source, size);
        GlobalUnlock(copy);
    }
    // The source stays locked until the copy is made.
    GlobalUnlock(block);
    return copy;
}

}  // namespace

ThumbnailList *ThumbnailList::create(win::HWND parent, int32_t id, const win::RECT &rect, int thumbnailWidth,
                                     int thumbnailHeight, bool captions, bool horizontal) {
    // The function-local static runs the common-control setup and class registration once, on the
    // first create.
    static const bool registered = [] {
        ctl::InitCommonControls();
        win::RegisterClass(kClassName, &ThumbnailList::procedure);
        return true;
    }();
    (void)registered;
    // Fields are set before CreateWindowEx because messages arrive during that call; the list
    // pointer is the creation parameter that procedure stores in GWLP_USERDATA.
    auto *list = new ThumbnailList;
    list->thumbnailWidth_ = thumbnailWidth;
    list->thumbnailHeight_ = thumbnailHeight;
    // For example, 96 x 72 thumbnails with captions give 116 x 108 cells (72 + 20 + 16).
    list->cellWidth_ = thumbnailWidth + kCellMargin;
    list->cellHeight_ = thumbnailHeight + kCellMargin + (captions ? kCaptionHeight : 0);
    list->horizontal_ = horizontal;
    list->captions_ = captions;
    list->window_ = win::CreateWindowEx(0, kClassName, "ThumbnailWindow", win::WS_CHILD | win::WS_VISIBLE, rect.left,
                                        rect.top, rect.right - rect.left, rect.bottom - rect.top, parent, id, list);
    // Only here does create delete the object; once the window exists, WM_NCDESTROY in procedure
    // deletes it.
    if (list->window_ == nullptr) {
        delete list;
        return nullptr;
    }
    return list;
}

// Checking the class first keeps another window's GWLP_USERDATA from being read as a list.
ThumbnailList *ThumbnailList::of(win::HWND window) {
    if (window == nullptr || win::GetClassName(window) != kClassName) return nullptr;
    return reinterpret_cast<ThumbnailList *>(win::GetWindowLongPtr(window, win::GWLP_USERDATA));
}

// Each item's DIB belongs to the list (copied by add or taken by adopt), so all are freed here,
// with the palette from makePalette.
ThumbnailList::~ThumbnailList() {
    for (Item &item : items_) GlobalFree(item.dib);
    if (palette_ != nullptr) gdi::DeleteObject(palette_);
}

// Reads the packed BITMAPINFOHEADER at the block's start: offset 14 is biBitCount, 32 biClrUsed,
// and the colour table follows the 40-byte header.
void ThumbnailList::makePalette(HGLOBAL dib) {
    const auto *bytes = static_cast<const uint8_t *>(GlobalLock(dib));
    if (bytes == nullptr) return;
    uint16_t bits = 0;
    uint32_t colours = 0;
    std::memcpy(&bits, bytes + 14, 2);
    std::memcpy(&colours, bytes + 32, 4);
    const bool table = bits <= 8;
    // An 8-bit DIB whose biClrUsed is 0 or above 256 gets 256 entries; a 4-bit one claiming 10
    // keeps 10.
    if (table && (colours == 0 || colours > (1u << bits))) colours = 1u << bits;
    // Above 8 bits per pixel there is no table to read, so a fixed 256-entry palette is built.
    if (!table) colours = 256;
    // Sized for the LOGPALETTE header plus one PALETTEENTRY per colour.
    std::vector<uint8_t> storage(sizeof(gdi::LOGPALETTE) + colours * sizeof(gdi::PALETTEENTRY));
    auto *logical = reinterpret_cast<gdi::LOGPALETTE *>(storage.data());
    logical->palVersion = 0x300;
    logical->palNumEntries = static_cast<uint16_t>(colours);
    for (uint32_t i = 0; i < colours; ++i) {
        gdi::PALETTEENTRY &entry = logical->palPalEntry[i];
        if (table) {
            const uint8_t *quad = bytes + 40 + 4 * i;
            // RGBQUAD stores blue, green, red, so the bytes are reordered into PALETTEENTRY's red,
            // green, blue.
            entry = {quad[2], quad[1], quad[0], 0};
        } else {  // 3-3-2
            // The low three bits of i give red, the next three green, the top two blue; i = 255
            // gives 224, 224, 192.
            entry = {static_cast<uint8_t>((i & 7) * 32), static_cast<uint8_t>(((i >> 3) & 7) * 32),
                     static_cast<uint8_t>((i >> 6) * 64), 0};
        }
    }
    GlobalUnlock(dib);
    // Made after the block is unlocked; a null result leaves palette_ null and painting goes on
    // without a palette.
    palette_ = gdi::CreatePalette(logical);
}

// Selects the palette as a foreground palette, then repaints without erasing so the cells take up
// the realised colours.
void ThumbnailList::realizePalette() {
    if (palette_ == nullptr) return;
    gdi::HDC dc = gdi::GetDC(window_);
    if (dc == nullptr) return;
    gdi::SelectPalette(dc, static_cast<gdi::HPALETTE>(palette_), 0);
    gdi::RealizePalette(dc);
    gdi::ReleaseDC(window_, dc);
    win::InvalidateRect(window_, nullptr, 0);
}

bool ThumbnailList::add(HGLOBAL dib, const std::string &caption) {
    // If copying fails the caller's block is untouched and false is returned; otherwise adopt owns
    // the copy, even when it fails.
    HGLOBAL copy = copyBlock(dib);
    return copy != nullptr && adopt(copy, caption);
}

bool ThumbnailList::adopt(HGLOBAL dib, const std::string &caption) {
    if (dib == nullptr) return false;
    try {
        // An empty caption becomes the one-based position, so the third item added is captioned
        // "3".
        items_.push_back({dib, caption.empty() ? std::to_string(items_.size() + 1) : caption, false});
    } catch (const std::bad_alloc &) {
        // Ownership has already passed to the list, so the block is freed when it cannot be
        // stored.
        GlobalFree(dib);
        return false;
    }
    // Only the first item's DIB defines the palette; later items are drawn through it.
    if (items_.size() == 1 && palette_ == nullptr) makePalette(dib);
    // layout adds the scroll bar once the rows overflow; the erasing invalidate then repaints the
    // grid with the new cell.
    layout();
    win::InvalidateRect(window_, nullptr, 1);
    return true;
}

// The current selection is kept as it is; the maximum is checked only when a further item is
// selected.
void ThumbnailList::setMode(Mode mode, int maximum) {
    mode_ = mode;
    maximum_ = maximum;
}

bool ThumbnailList::isSelected(int item) const {
    return item >= 0 && item < count() && items_[static_cast<size_t>(item)].selected;
}

// Indexes come out in ascending order.
std::vector<int> ThumbnailList::selection() const {
    std::vector<int> selected;
    for (int i = 0; i < count(); ++i)
        if (items_[static_cast<size_t>(i)].selected) selected.push_back(i);
    return selected;
}

bool ThumbnailList::select(int item, bool selected) {
    if (item < 0 || item >= count()) return false;
    Item &entry = items_[static_cast<size_t>(item)];
    // Setting an item to its current state reports success without repainting or notifying.
    if (entry.selected == selected) return true;
    // In single mode the others are cleared silently, so the parent hears only about `item`.
    if (selected && mode_ == kSingle) {
        for (Item &other : items_) other.selected = false;
    } else if (selected && maximum_ > 0 && static_cast<int>(selection().size()) >= maximum_) {
        win::MessageBeep(win::MB_OK);  // the limit is reached
        return false;
    }
    entry.selected = selected;
    win::InvalidateRect(window_, nullptr, 0);
    notify("Zplc_Thumb_SelChangeMsg", item);
    return true;
}

// Stops at the first refusal, so under a maximum only the earliest unselected items up to the
// limit are added; in single mode each select clears the rest, leaving the last item.
void ThumbnailList::selectAll() {
    for (int i = 0; i < count(); ++i)
        if (!select(i, true)) break;
}

void ThumbnailList::clearSelection() {
    // Only items that were selected notify the parent.
    for (int i = 0; i < count(); ++i) select(i, false);
}

// RegisterWindowMessage gives the same id for the same string, so the parent can register the name
// itself to match; wParam carries the control id.
void ThumbnailList::notify(const char *message, int item) {
    win::HWND parent = win::GetParent(window_);
    if (parent != nullptr)
        win::SendMessage(parent, win::RegisterWindowMessage(message),
                         static_cast<win::WPARAM>(win::GetDlgCtrlID(window_)), item);
}

// Items per row, measured across the scroll direction less the scroll bar's thickness when the bar
// exists; never below 1.
int ThumbnailList::columns() const {
    win::RECT client;
    win::GetClientRect(window_, &client);
    if (horizontal_) {
        const int height =
            client.bottom - client.top - (scrollBar_ != nullptr ? scrollBarThickness_ : 0);
        return std::max(1, height / cellHeight_);
    }
    const int width = client.right - client.left - (scrollBar_ != nullptr ? scrollBarThickness_ : 0);
    return std::max(1, width / cellWidth_);
}

// Whole cells along the scroll direction, never below 1; the bar lies along this direction, so
// nothing is taken off.
int ThumbnailList::visibleRows() const {
    win::RECT client;
    win::GetClientRect(window_, &client);
    return horizontal_ ? std::max(1, (client.right - client.left) / cellWidth_)
                       : std::max(1, (client.bottom - client.top) / cellHeight_);
}

// Ceiling division: 7 items in 3 columns give 3 rows, and no items give 0.
int ThumbnailList::rows() const { return (count() + columns() - 1) / columns(); }

// Coordinates are relative to row top_, so items above it get negative positions; in horizontal
// mode a row runs down the window and rows advance left to right.
win::RECT ThumbnailList::cellRect(int item) const {
    // With 3 columns and top_ 2, item 8 is row 0, column 2, so a vertical list puts it at x = 2 *
    // cellWidth_, y = 0.
    const int row = item / columns() - top_;
    const int column = item % columns();
    win::RECT cell;
    if (horizontal_) {
        cell.left = row * cellWidth_;
        cell.top = column * cellHeight_;
    } else {
        cell.left = column * cellWidth_;
        cell.top = row * cellHeight_;
    }
    cell.right = cell.left + cellWidth_;
    cell.bottom = cell.top + cellHeight_;
    return cell;
}

int ThumbnailList::itemAt(int32_t x, int32_t y) const {
    const int along = horizontal_ ? x / cellWidth_ : y / cellHeight_;
    const int across = horizontal_ ? y / cellHeight_ : x / cellWidth_;
    // Division truncates towards zero (-5 / 116 is 0), so negative points are rejected by this
    // separate test.
    if (x < 0 || y < 0 || across >= columns()) return -1;
    // With 4 columns and top_ 1, a point in view row 0, column 2 is item (1 + 0) * 4 + 2 = 6.
    const int item = (top_ + along) * columns() + across;
    return item < count() ? item : -1;
}

void ThumbnailList::layout() {
    // The scroll bar appears when not every row fits.
    const bool needed = rows() > visibleRows();
    win::RECT client;
    win::GetClientRect(window_, &client);
    if (needed && scrollBar_ == nullptr) {
        const platform::Settings settings = platform::settings();
        const int32_t thickness = horizontal_ ? settings.scrollBarHeight : settings.scrollBarWidth;
        // Recorded once so columns() keeps subtracting the same amount afterwards.
        scrollBarThickness_ = thickness;
        // A horizontal list gets its bar along the bottom edge, a vertical one along the right,
        // sized to the client rectangle at this moment.
        scrollBar_ = horizontal_
                         ? win::CreateWindowEx(0, ctl::WC_SCROLLBAR, "", win::WS_CHILD | win::WS_VISIBLE | ctl::SBS_HORZ,
                                               0, client.bottom - thickness, client.right, thickness, window_,
                                               kScrollBarId, nullptr)
                         : win::CreateWindowEx(0, ctl::WC_SCROLLBAR, "", win::WS_CHILD | win::WS_VISIBLE | ctl::SBS_VERT,
                                               client.right - thickness, 0, thickness, client.bottom, window_,
                                               kScrollBarId, nullptr);
    }
    if (scrollBar_ != nullptr) {
        ctl::SCROLLINFO info;
        info.fMask = ctl::SIF_RANGE | ctl::SIF_PAGE | ctl::SIF_POS;
        info.nMin = 0;
        // Measured in rows: 10 rows with 4 visible give nMax 9 and nPage 4, so the thumb reaches
        // position 6, the same bound handle clamps top_ to.
        info.nMax = std::max(0, rows() - 1);
        info.nPage = static_cast<win::UINT>(visibleRows());
        info.nPos = top_;
        ctl::SetScrollInfo(scrollBar_, ctl::SB_CTL, &info, 1);
    }
}

// Clamps the target to the items, then scrolls by the fewest rows that bring its row into view.
void ThumbnailList::moveFocus(int item) {
    if (count() == 0) return;
    focus_ = std::clamp(item, 0, count() - 1);
    const int row = focus_ / columns();
    if (row < top_) top_ = row;
    // With 3 visible rows, top_ 0 and the focus on row 4, top_ becomes 2 so rows 2 to 4 show.
    if (row >= top_ + visibleRows()) top_ = row - visibleRows() + 1;
    layout();
    win::InvalidateRect(window_, nullptr, 0);
}

void ThumbnailList::click(int item, bool control, bool shift) {
    // The focus moves first in every mode, even when the selection that follows is refused.
    moveFocus(item);
    switch (mode_) {
    case kSingle: select(item, true); break;
    case kToggle: select(item, !isSelected(item)); break;
    case kExtended:
        if (shift) {
            // The shift branch returns before anchor_ is set, so repeated Shift-clicks pivot on
            // the same item.
            const int from = std::min(anchor_, item), to = std::max(anchor_, item);
            // With Ctrl also held, the range is added to the existing selection.
            if (!control) clearSelection();
            for (int i = from; i <= to; ++i) select(i, true);
            return;
        }
        if (control) {
            select(item, !isSelected(item));
        } else {
            // The others are cleared before the item is selected, so a maximum of one does not
            // refuse the click.
            for (int i = 0; i < count(); ++i)
                if (i != item) select(i, false);
            select(item, true);
        }
        break;
    }
    anchor_ = item;
}

void ThumbnailList::paint() {
    gdi::PAINTSTRUCT paint;
    gdi::HDC dc = gdi::BeginPaint(window_, &paint);
    if (dc == nullptr) return;
    // The palette goes into this DC before any filling or DIB drawing, so colours map through it.
    if (palette_ != nullptr) {
        gdi::SelectPalette(dc, static_cast<gdi::HPALETTE>(palette_), 0);
        gdi::RealizePalette(dc);
    }
    // Brushes are made per paint and deleted before EndPaint.
    gdi::HBRUSH background = gdi::CreateSolidBrush(gdi::GetSysColor(kColorAppWorkspace));
    gdi::HBRUSH face = gdi::CreateSolidBrush(gdi::GetSysColor(gdi::COLOR_BTNFACE));
    gdi::HBRUSH highlight = gdi::CreateSolidBrush(gdi::GetSysColor(gdi::COLOR_HIGHLIGHT));
    win::RECT client;
    win::GetClientRect(window_, &client);
    gdi::FillRect(dc, &client, background);
    if (captions_) gdi::SetBkMode(dc, gdi::TRANSPARENT);
    // Runs from the first item of row top_ through one row past those that fit, so a partly shown
    // row at the edge is painted too.
    for (int item = top_ * columns(); item < count() && item < (top_ + visibleRows() + 1) * columns(); ++item) {
        const Item &entry = items_[static_cast<size_t>(item)];
        win::RECT cell = cellRect(item);
        // The two-pixel inset lets the background show between cells.
        win::RECT inside{cell.left + 2, cell.top + 2, cell.right - 2, cell.bottom - 2};
        gdi::FillRect(dc, &inside, entry.selected ? highlight : face);
        if (item == focus_) {  // a two-pixel highlight frame
            const win::RECT sides[4] = {{inside.left, inside.top, inside.right, inside.top + 2},
                                        {inside.left, inside.bottom - 2, inside.right, inside.bottom},
                                        {inside.left, inside.top, inside.left + 2, inside.bottom},
                                        {inside.right - 2, inside.top, inside.right, inside.bottom}};
            for (const win::RECT &side : sides) gdi::FillRect(dc, &side, highlight);
        }
        // Width and height are at BITMAPINFOHEADER offsets 4 and 8; a negative height marks a
        // top-down DIB, so only its magnitude is used for scaling.
        const auto *dib = static_cast<const uint8_t *>(GlobalLock(entry.dib));
        if (dib != nullptr) {
            int32_t width = 0, height = 0;
            std::memcpy(&width, dib + 4, 4);
            std::memcpy(&height, dib + 8, 4);
            height = std::abs(height);
            if (width > 0 && height > 0) {
                // Scaled to fit the thumbnail box, aspect kept, centred.
                const int boxWidth = thumbnailWidth_, boxHeight = thumbnailHeight_;
                // Fits the width first, then the height if too tall: 200 x 100 in a 96 x 72 box
                // gives 96 x 48, and 400 x 400 gives 72 x 72; int64_t keeps the products from
                // overflowing.
                int drawWidth = boxWidth, drawHeight = static_cast<int>(int64_t{height} * boxWidth / width);
                if (drawHeight > boxHeight) {
                    drawHeight = boxHeight;
                    drawWidth = static_cast<int>(int64_t{width} * boxHeight / height);
                }
                // Centred across the cell and within the thumbnail box, which starts kCellMargin /
                // 2 below the cell top.
                const int x = cell.left + (cellWidth_ - drawWidth) / 2;
                const int y = cell.top + (kCellMargin / 2) + (boxHeight - drawHeight) / 2;
                win::RECT frame{x - 2, y - 2, x + drawWidth + 2, y + drawHeight + 2};
                gdi::DrawEdge(dc, &frame, gdi::EDGE_SUNKEN, gdi::BF_RECT);
                uint32_t colours = 0;
                uint16_t bits = 0;
                std::memcpy(&colours, dib + 32, 4);
                std::memcpy(&bits, dib + 14, 2);
                // Pixels follow the 40-byte header and the colour table; an 8-bit DIB with
                // biClrUsed 0 has 256 entries, putting its bits at offset 1064.
                if (colours == 0 && bits <= 8) colours = 1u << bits;
                const auto *info = reinterpret_cast<const gdi::BITMAPINFO *>(dib);
                gdi::StretchDIBits(dc, x, y, drawWidth, drawHeight, 0, 0, width, height, dib + 40 + 4 * colours, info,
                                   gdi::DIB_RGB_COLORS, gdi::SRCCOPY);
            }
            GlobalUnlock(entry.dib);
        }
        if (captions_) {  // one line under the thumbnail box, centred
            // The caption line starts 3 pixels under the thumbnail box and stays inside the cell's
            // inset.
            win::RECT line{inside.left + 2, cell.top + kCellMargin / 2 + thumbnailHeight_ + 3, inside.right - 2,
                           inside.bottom - 2};
            gdi::SetTextColor(dc, gdi::GetSysColor(entry.selected ? kColorHighlightText : gdi::COLOR_BTNTEXT));
            gdi::DrawText(dc, entry.caption, &line, gdi::DT_CENTER | gdi::DT_VCENTER | gdi::DT_SINGLELINE);
        }
    }
    gdi::DeleteObject(background);
    gdi::DeleteObject(face);
    gdi::DeleteObject(highlight);
    gdi::EndPaint(window_, &paint);
}

win::LRESULT ThumbnailList::procedure(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    // Messages before WM_CREATE find no stored list and go to DefWindowProc.
    if (message == win::WM_CREATE) {
        const auto *create = reinterpret_cast<const win::CREATESTRUCT *>(lParam);
        win::SetWindowLongPtr(window, win::GWLP_USERDATA, reinterpret_cast<intptr_t>(create->lpCreateParams));
        return 0;
    }
    ThumbnailList *list = of(window);
    if (list == nullptr) return win::DefWindowProc(window, message, wParam, lParam);
    if (message == win::WM_NCDESTROY) {
        // The pointer is cleared before the delete so any later message reaches DefWindowProc
        // rather than the freed list.
        win::SetWindowLongPtr(window, win::GWLP_USERDATA, 0);
        delete list;
        return 0;
    }
    // window_ is still null for messages sent during CreateWindowEx, so it is filled in from the
    // first one; the handlers rely on it.
    if (list->window_ == nullptr) list->window_ = window;
    return list->handle(message, wParam, lParam);
}

win::LRESULT ThumbnailList::handle(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    switch (message) {
    case win::WM_PAINT: paint(); return 0;
    case win::WM_SIZE: layout(); return 0;
    case win::WM_QUERYNEWPALETTE:
    // Nonzero only when a palette exists, telling the system whether this window realised colours.
    case win::WM_PALETTECHANGED: realizePalette(); return palette_ != nullptr;
    case win::WM_LBUTTONDOWN: {
        // Taking keyboard focus lets the arrow keys reach WM_KEYDOWN.
        win::SetFocus(window_);
        const int item = itemAt(win::GET_X_LPARAM(lParam), win::GET_Y_LPARAM(lParam));
        if (item >= 0) click(item, (wParam & kControlKey) != 0, (wParam & kShiftKey) != 0);
        return 0;
    }
    case win::WM_LBUTTONDBLCLK: {
        const int item = itemAt(win::GET_X_LPARAM(lParam), win::GET_Y_LPARAM(lParam));
        if (item >= 0) notify("Zplc_Thumb_ItemDblclkMsg", item);
        return 0;
    }
    case win::WM_KEYDOWN: {
        const int perRow = columns();
        // A page is a screenful of items: 4 columns by 3 rows move the focus by 12.
        const int page = perRow * visibleRows();
        switch (wParam) {
        case kSpaceKey: click(focus_, false, false); break;
        // In horizontal mode rows run down the window, so Left and Right move a whole row of
        // perRow items and Up and Down move by one.
        case ctl::VK_LEFT: moveFocus(focus_ - (horizontal_ ? perRow : 1)); break;
        case ctl::VK_RIGHT: moveFocus(focus_ + (horizontal_ ? perRow : 1)); break;
        case ctl::VK_UP: moveFocus(focus_ - (horizontal_ ? 1 : perRow)); break;
        case ctl::VK_DOWN: moveFocus(focus_ + (horizontal_ ? 1 : perRow)); break;
        case ctl::VK_PRIOR: moveFocus(focus_ - page); break;
        case ctl::VK_NEXT: moveFocus(focus_ + page); break;
        case ctl::VK_HOME: moveFocus(0); break;
        // On an empty list this passes -1, but moveFocus returns at once.
        case ctl::VK_END: moveFocus(count() - 1); break;
        default: break;
        }
        return 0;
    }
    case win::WM_VSCROLL:
    case win::WM_HSCROLL: {
        const int code = win::LOWORD(wParam);
        int top = top_;
        if (code == ctl::SB_LINEUP) --top;
        else if (code == ctl::SB_LINEDOWN) ++top;
        else if (code == ctl::SB_PAGEUP) top -= visibleRows();
        else if (code == ctl::SB_PAGEDOWN) top += visibleRows();
        else if (code == ctl::SB_THUMBPOSITION || code == ctl::SB_THUMBTRACK) top = win::HIWORD(wParam);
        // Clamped so the last page stays full: 10 rows with 4 visible allow top_ from 0 to 6.
        top_ = std::clamp(top, 0, std::max(0, rows() - visibleRows()));
        layout();
        win::InvalidateRect(window_, nullptr, 0);
        return 0;
    }
    default: return win::DefWindowProc(window_, message, wParam, lParam);
    }
}

}  // namespace orvo::disc
