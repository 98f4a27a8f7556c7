// Text, 3-D edges, scroll arrows and focus rectangles on the surfaces of
// gdi.cpp.
//
// Fonts live in a table of their own (values tagged 0xF0000000 so that they
// never look like the object table's handles), and so does the text state
// of each DC (font, colours, background mode), keyed by the DC's handle
// value; entries of DCs that are gone are dropped whenever a new one is
// made.  Everything runs under the object table's one lock, so the public
// calls of gdi.cpp must not be used from here: the pixels are written
// directly, clipped to the DC's clip rectangle, and brought to the
// surface's depth afterwards as gdi.cpp does.
#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/gdi/objects.h"
#include "platform/text/font.h"

namespace orvo::gdi {

using namespace detail;

namespace {

// Every font value carries these top four bits over a serial number; the first font gets
// 0xF0000001.
constexpr uint32_t kFontTag = 0xF0000000u;
constexpr int32_t kDefaultEm = 12;
// Text a face must show to count as covering Japanese: kana and kanji.
constexpr std::string_view kJapaneseSample = "あア漢字";

// The classic colours, indices 0-24 (COLORREF).
constexpr COLORREF kSysColours[25] = {
    0xC8C8C8, 0x808000, 0x800000, 0x808080, 0xC0C0C0, 0xFFFFFF, 0x000000, 0x000000, 0x000000,
    0xFFFFFF, 0xC0C0C0, 0xC0C0C0, 0x808080, 0x800000, 0xFFFFFF, 0xC0C0C0, 0x808080, 0x808080,
    0x000000, 0xC0C0C0, 0xFFFFFF, 0x000000, 0xDFDFDF, 0x000000, 0xE1FFFF,
};

// The state a DC gets on its first stateOf call. Font 0 stands for the stock font.
struct TextState {
    uint32_t font = 0;  // 0: the stock font
    COLORREF textColour = RGB(0, 0, 0);
    COLORREF bkColour = RGB(255, 255, 255);
    int bkMode = OPAQUE;
};

// Holds every font, keyed by its tagged value, and the text state of each DC, keyed by the DC's
// handle value. stockTried limits the stock font to one attempt, so a failed attempt leaves stock
// at 0 and is not repeated.
struct Fonts {
    std::unordered_map<uint32_t, std::unique_ptr<text::Font>> fonts;
    uint32_t next = 1;
    uint32_t stock = 0;  // 0 until made
    bool stockTried = false;
    std::unordered_map<uintptr_t, TextState> dcs;
};

// The table is allocated once and never deleted. Every public caller in this file reaches it with
// lockTable() held.
Fonts &fonts() {
    static Fonts *f = new Fonts;
    return *f;
}

uint32_t fontValue(HFONT font) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(font)); }
HFONT fontHandle(uint32_t value) { return reinterpret_cast<HFONT>(static_cast<uintptr_t>(value)); }
uintptr_t dcKey(HDC dc) { return reinterpret_cast<uintptr_t>(dc); }

// Opens `path` so that the font is `height` pixels high (see CreateFont).
std::unique_ptr<text::Font> openFont(const std::string &path, int32_t height) {
    if (path.empty()) return nullptr;
    auto font = std::make_unique<text::Font>();
    // A negative height is the em itself, so -12 gives 12. Zero falls back to the default em. A
    // positive height is tried first as the em and may be shrunk below.
    int32_t em = height < 0 ? -height : height == 0 ? kDefaultEm : height;
    if (!font->open(path, em)) return nullptr;
    // A positive height bounds the cell: shrink the em until it fits.
    for (int tries = 0; height > 0 && tries < 4; ++tries) {
        const int32_t cell = font->ascent() + font->descent();
        if (cell <= height || em <= 1) break;
        em = std::max(1, static_cast<int32_t>(int64_t{em} * height / cell));
        if (!font->open(path, em)) return nullptr;
    }
    return font;
}

std::string faceFile(const char *face, int32_t weight, bool japanese) {
    std::string name = face != nullptr && *face != '\0' ? face : kDefaultFaces;
    // A name that contains '/' is used as a path as it stands, with no bold suffix and no coverage
    // check.
    if (name.find('/') != std::string::npos) return name;
    if (weight >= 600) name += ":bold";
    return text::findFontFile(name, japanese ? kJapaneseSample : std::string_view{});
}

uint32_t addFont(std::unique_ptr<text::Font> font) {
    Fonts &f = fonts();
    // The serial is masked to the low 28 bits, so the tag always survives, even when next passes
    // them.
    const uint32_t value = kFontTag | (f.next++ & ~kFontTag);
    f.fonts[value] = std::move(font);
    return value;
}

uint32_t stockFont() {
    Fonts &f = fonts();
    // The stock font first asks for a default face that covers kana and kanji, then for any
    // default face. A failure leaves 0, which callers treat as no font.
    if (!f.stockTried) {
        f.stockTried = true;
        std::string path = faceFile(nullptr, FW_NORMAL, true);
        if (path.empty()) path = faceFile(nullptr, FW_NORMAL, false);
        if (auto font = openFont(path, -kDefaultEm)) f.stock = addFont(std::move(font));
    }
    return f.stock;
}

// The text state of a live DC (made on first use), null for a bad handle.
TextState *stateOf(HDC hdc) {
    // A handle that the object table does not know gets no state. Entries of DCs that are gone are
    // pruned only here, just before a new entry is made, so the map does not grow with dead DCs.
    if (findDc(hdc) == nullptr) return nullptr;
    Fonts &f = fonts();
    auto it = f.dcs.find(dcKey(hdc));
    if (it != f.dcs.end()) return &it->second;
    std::erase_if(f.dcs, [](const auto &entry) { return findDc(reinterpret_cast<HDC>(entry.first)) == nullptr; });
    return &f.dcs[dcKey(hdc)];
}

const text::Font *fontOf(const TextState &state) {
    Fonts &f = fonts();
    const uint32_t value = state.font != 0 ? state.font : stockFont();
    auto it = f.fonts.find(value);
    // This is null when the value is not in the table (for example, a stock font that could not be
    // opened) or when the font is not open.
    return it != f.fonts.end() && it->second->isOpen() ? it->second.get() : nullptr;
}

// COLORREF is 0x00BBGGRR, while a surface pixel is 0x00RRGGBB: RGB(255, 0, 0) = 0x0000FF becomes
// 0xFF0000.
uint32_t pixelOf(COLORREF c) { return (uint32_t{GetRValue(c)} << 16) | (uint32_t{GetGValue(c)} << 8) | GetBValue(c); }

int32_t clamp32(int64_t v) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// A logical rectangle in device coordinates (not clipped).
RECT toDevice(const Dc &dc, const RECT &r) {
    // The origin is added in 64 bits and the result is saturated to int32, so coordinates near the
    // limits stick at the edge instead of wrapping.
    return RECT{clamp32(int64_t{r.left} + dc.origin.x), clamp32(int64_t{r.top} + dc.origin.y),
                clamp32(int64_t{r.right} + dc.origin.x), clamp32(int64_t{r.bottom} + dc.origin.y)};
}

// Fills a device rectangle, clipped to `clip`.
void fillDevice(Surface &s, const RECT &rect, const RECT &clip, COLORREF colour) {
    const RECT r = intersect(rect, clip);
    if (isEmpty(r)) return;
    const uint32_t pixel = pixelOf(colour);
    // Only the clipped rectangle is filled and then brought to the surface's depth.
    for (int32_t y = r.top; y < r.bottom; ++y) std::fill_n(s.row(y) + r.left, r.right - r.left, pixel);
    reduceToDepth(s, r);
}

// Fills a logical rectangle in the DC's clip.
void fillLogical(Dc &dc, const RECT &rect, COLORREF colour) {
    fillDevice(*dc.surface, toDevice(dc, rect), dc.clip, colour);
}

// Draws one line with its cell's top-left at logical (x, y), inside the
// device rectangle `clip`.
void drawLine(Dc &dc, const TextState &state, const text::Font &font, int32_t x, int32_t y, std::string_view utf8,
              const RECT &clip) {
    const text::Coverage cover = font.render(utf8);
    const int32_t cellHeight = font.ascent() + font.descent();
    // The cell is as wide as the rendered text and as high as ascent plus descent. In OPAQUE mode
    // the whole cell, clipped, is painted with the background colour before the glyphs are drawn.
    const RECT cell = toDevice(dc, RECT{x, y, clamp32(int64_t{x} + cover.width), clamp32(int64_t{y} + cellHeight)});
    if (state.bkMode == OPAQUE) fillDevice(*dc.surface, cell, clip, state.bkColour);
    // Glyphs are drawn only where the cell, the clip and the coverage bitmap's own extent all
    // overlap, so the coverage is never read past its rows.
    const RECT r = intersect(intersect(cell, clip), RECT{cell.left, cell.top, cell.left + cover.width,
                                                         cell.top + cover.height});
    if (isEmpty(r) || cover.alpha.empty()) return;
    // The colour is held in B, G, R order to match channel shifts 0, 8 and 16 of the surface
    // pixel.
    const uint32_t colour[3] = {GetBValue(state.textColour), GetGValue(state.textColour), GetRValue(state.textColour)};
    Surface &s = *dc.surface;
    for (int32_t y0 = r.top; y0 < r.bottom; ++y0) {
        const uint8_t *alpha = cover.alpha.data() + static_cast<size_t>(y0 - cell.top) * cover.width;
        uint32_t *row = s.row(y0);
        for (int32_t x0 = r.left; x0 < r.right; ++x0) {
            const uint32_t a = alpha[x0 - cell.left];
            if (a == 0) continue;
            const uint32_t old = row[x0];
            uint32_t out = 0;
            for (int channel = 0; channel < 3; ++channel) {
                const uint32_t o = (old >> (8 * channel)) & 0xFF;
                // This is a rounded alpha blend. With old 0, colour 255 and a = 128, it gives (0 +
                // 32640 + 127) / 255 = 128.
                out |= ((o * (255 - a) + colour[channel] * a + 127) / 255) << (8 * channel);
            }
            row[x0] = out;
        }
    }
    reduceToDepth(s, r);
}

// Splits at '\n' (a '\r' before it is dropped).
std::vector<std::string_view> linesOf(std::string_view utf8) {
    // For "a\r\nb\n" this gives "a", "b" and "". Empty input gives one empty line, and a trailing
    // newline adds a final empty line, which DrawText counts in its height.
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (true) {
        const size_t end = utf8.find('\n', start);
        std::string_view line = utf8.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

// A horizontal or vertical run of pixels [from, to) at a fixed coordinate.
void hline(Dc &dc, int32_t left, int32_t right, int32_t y, COLORREF colour) {
    if (right > left) fillLogical(dc, RECT{left, y, right, y + 1}, colour);
}
void vline(Dc &dc, int32_t x, int32_t top, int32_t bottom, COLORREF colour) {
    if (bottom > top) fillLogical(dc, RECT{x, top, x + 1, bottom}, colour);
}

// One ring of a 3-D edge on the sides in `flags`; shrinks `r` past it.
void edgeRing(Dc &dc, RECT &r, UINT flags, COLORREF topLeft, COLORREF bottomRight) {
    if (isEmpty(r)) return;
    // Top and left stop short of the far corners, which the bottom and
    // right lines own.
    if (flags & BF_TOP) hline(dc, r.left, r.right - 1, r.top, topLeft);
    if (flags & BF_LEFT) vline(dc, r.left, r.top, r.bottom - 1, topLeft);
    if (flags & BF_BOTTOM) hline(dc, r.left, r.right, r.bottom - 1, bottomRight);
    if (flags & BF_RIGHT) vline(dc, r.right - 1, r.top, r.bottom, bottomRight);
    // The rectangle shrinks only on the sides that were drawn, so the next ring falls just inside
    // this one.
    if (flags & BF_TOP) ++r.top;
    if (flags & BF_LEFT) ++r.left;
    if (flags & BF_BOTTOM) --r.bottom;
    if (flags & BF_RIGHT) --r.right;
}

void drawEdge(Dc &dc, RECT &r, UINT edge, UINT flags) {
    // Index 0 colours the top and left sides, and index 1 colours the bottom and right sides. A
    // raised outer ring is light at the top left and dark shadow at the bottom right; a sunken one
    // is shadow against highlight.
    COLORREF outer[2], inner[2];
    if (flags & BF_FLAT) {
        outer[0] = outer[1] = kSysColours[COLOR_BTNSHADOW];
        inner[0] = inner[1] = kSysColours[COLOR_BTNFACE];
    } else {
        const bool outerRaised = (edge & BDR_RAISEDOUTER) != 0;
        outer[0] = outerRaised ? kSysColours[COLOR_3DLIGHT] : kSysColours[COLOR_BTNSHADOW];
        outer[1] = outerRaised ? kSysColours[COLOR_3DDKSHADOW] : kSysColours[COLOR_BTNHIGHLIGHT];
        const bool innerRaised = (edge & BDR_RAISEDINNER) != 0;
        inner[0] = innerRaised ? kSysColours[COLOR_BTNHIGHLIGHT] : kSysColours[COLOR_3DDKSHADOW];
        inner[1] = innerRaised ? kSysColours[COLOR_BTNSHADOW] : kSysColours[COLOR_3DLIGHT];
    }
    // The outer ring is drawn first and the inner ring inside it. Whatever r is left is filled for
    // BF_MIDDLE and handed back to the caller.
    if (edge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER)) edgeRing(dc, r, flags, outer[0], outer[1]);
    if (edge & (BDR_RAISEDINNER | BDR_SUNKENINNER)) edgeRing(dc, r, flags, inner[0], inner[1]);
    if ((flags & BF_MIDDLE) && !isEmpty(r)) fillLogical(dc, r, kSysColours[COLOR_BTNFACE]);
}

// A triangle pointing in `direction` (DFCS_SCROLLUP..RIGHT) centred in r,
// offset by `shift` pixels down and right.
void arrow(Dc &dc, const RECT &r, UINT direction, int32_t shift, COLORREF colour) {
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    // A 16 by 16 button gives 4 rows with the centre at column 7 and row 7; a shift of 1 moves the
    // triangle one pixel down and right.
    const int32_t size = std::max(1, std::min(w, h) / 4);  // rows from apex to base
    const int32_t cx = r.left + (w - 1) / 2 + shift, cy = r.top + (h - 1) / 2 + shift;
    for (int32_t k = 0; k < size; ++k) {
        // Row k from the apex is 2k + 1 pixels wide; the triangle's depth
        // is centred on the button's middle.
        const int32_t depth = k - size / 2;
        switch (direction) {
        case DFCS_SCROLLUP: hline(dc, cx - k, cx + k + 1, cy + depth, colour); break;
        case DFCS_SCROLLDOWN: hline(dc, cx - k, cx + k + 1, cy - depth, colour); break;
        case DFCS_SCROLLLEFT: vline(dc, cx + depth, cy - k, cy + k + 1, colour); break;
        // Right and any unknown direction land here.
        default: vline(dc, cx - depth, cy - k, cy + k + 1, colour); break;
        }
    }
}

}  // namespace

// --- fonts ----------------------------------------------------------------------

HFONT CreateFont(int32_t height, int32_t weight, const char *face, DWORD charset) {
    // The font file is found and opened before the table lock is taken; only the insertion runs
    // under the lock. SHIFTJIS_CHARSET asks for a face that covers Japanese.
    const std::string path = faceFile(face, weight, charset == SHIFTJIS_CHARSET);
    auto font = openFont(path, height);
    if (!font) return nullptr;
    auto lock = lockTable();
    return fontHandle(addFont(std::move(font)));
}

HFONT GetDefaultFont() {
    auto lock = lockTable();
    const uint32_t value = stockFont();
    return value != 0 ? fontHandle(value) : nullptr;
}

HFONT SelectObject(HDC dc, HFONT font) {
    auto lock = lockTable();
    Fonts &f = fonts();
    TextState *state = stateOf(dc);
    // The call fails for an unknown DC or a value that is not in the font table. It returns the
    // previous font, or the stock font when none was chosen; if the stock font failed, that is
    // null.
    if (state == nullptr || !f.fonts.contains(fontValue(font))) return nullptr;
    const uint32_t previous = state->font != 0 ? state->font : stockFont();
    state->font = fontValue(font);
    return fontHandle(previous);
}

BOOL DeleteObject(HFONT font) {
    auto lock = lockTable();
    Fonts &f = fonts();
    const uint32_t value = fontValue(font);
    // An unknown value returns 0. The stock font reports success but stays. A font chosen by a
    // live DC is refused, while entries of dead DCs do not block deletion.
    if (!f.fonts.contains(value)) return 0;
    if (value == f.stock) return 1;
    for (const auto &[key, state] : f.dcs) {
        if (state.font == value && findDc(reinterpret_cast<HDC>(key)) != nullptr) return 0;
    }
    f.fonts.erase(value);
    return 1;
}

// --- text state -----------------------------------------------------------------

COLORREF SetTextColor(HDC dc, COLORREF colour) {
    auto lock = lockTable();
    TextState *state = stateOf(dc);
    // The colour is masked to 24 bits and the previous colour is returned. A bad DC gives
    // CLR_INVALID.
    return state != nullptr ? std::exchange(state->textColour, colour & 0xFFFFFF) : CLR_INVALID;
}

COLORREF GetTextColor(HDC dc) {
    auto lock = lockTable();
    TextState *state = stateOf(dc);
    return state != nullptr ? state->textColour : CLR_INVALID;
}

COLORREF SetBkColor(HDC dc, COLORREF colour) {
    auto lock = lockTable();
    TextState *state = stateOf(dc);
    return state != nullptr ? std::exchange(state->bkColour, colour & 0xFFFFFF) : CLR_INVALID;
}

COLORREF GetBkColor(HDC dc) {
    auto lock = lockTable();
    TextState *state = stateOf(dc);
    return state != nullptr ? state->bkColour : CLR_INVALID;
}

int SetBkMode(HDC dc, int mode) {
    // Any mode other than these two is refused before the lock is taken, leaving the state
    // unchanged.
    if (mode != TRANSPARENT && mode != OPAQUE) return 0;
    auto lock = lockTable();
    TextState *state = stateOf(dc);
    return state != nullptr ? std::exchange(state->bkMode, mode) : 0;
}

int GetBkMode(HDC dc) {
    auto lock = lockTable();
    TextState *state = stateOf(dc);
    return state != nullptr ? state->bkMode : 0;
}

// --- text -----------------------------------------------------------------------

BOOL TextOut(HDC hdc, int32_t x, int32_t y, std::string_view utf8) {
    auto lock = lockTable();
    Dc *dc = findDc(hdc);
    TextState *state = stateOf(hdc);
    if (dc == nullptr || state == nullptr) return 0;
    // A meta DC records the position and the text's byte length instead of drawing. It still gets
    // a text state from stateOf above.
    if (dc->kind == Dc::Kind::meta) {
        record(*dc, "TextOut", {x, y, static_cast<int64_t>(utf8.size())});
        return 1;
    }
    const text::Font *font = fontOf(*state);
    if (font == nullptr) return 0;
    drawLine(*dc, *state, *font, x, y, utf8, dc->clip);
    return 1;
}

BOOL GetTextExtentPoint32(HDC hdc, std::string_view utf8, SIZE *size) {
    auto lock = lockTable();
    TextState *state = stateOf(hdc);
    const text::Font *font = state != nullptr ? fontOf(*state) : nullptr;
    if (font == nullptr || size == nullptr) return 0;
    *size = SIZE{font->measure(utf8), font->ascent() + font->descent()};
    return 1;
}

BOOL GetTextMetrics(HDC hdc, TEXTMETRIC *metrics) {
    auto lock = lockTable();
    TextState *state = stateOf(hdc);
    const text::Font *font = state != nullptr ? fontOf(*state) : nullptr;
    if (font == nullptr || metrics == nullptr) return 0;
    metrics->tmAscent = font->ascent();
    metrics->tmDescent = font->descent();
    metrics->tmHeight = metrics->tmAscent + metrics->tmDescent;
    // The external leading is whatever the line height adds beyond the cell, never below 0. The
    // average width is the measured width of "x".
    metrics->tmExternalLeading = std::max(0, font->lineHeight() - metrics->tmHeight);
    metrics->tmAveCharWidth = font->measure("x");
    return 1;
}

int DrawText(HDC hdc, std::string_view utf8, RECT *rect, UINT format) {
    auto lock = lockTable();
    Dc *dc = findDc(hdc);
    TextState *state = stateOf(hdc);
    if (dc == nullptr || state == nullptr || rect == nullptr) return 0;
    if (dc->kind == Dc::Kind::meta) {
        record(*dc, "DrawText", {rect->left, rect->top, rect->right, rect->bottom, format});
        return 1;
    }
    const text::Font *font = fontOf(*state);
    if (font == nullptr) return 0;
    const bool single = (format & DT_SINGLELINE) != 0;
    // With DT_SINGLELINE the text stays whole, newlines included.
    const std::vector<std::string_view> lines = single ? std::vector<std::string_view>{utf8} : linesOf(utf8);
    const int32_t lineHeight = font->ascent() + font->descent();
    // The height is the cell height times the number of lines: 3 lines of 14 give 42. It is
    // returned both when measuring and when drawing.
    const int32_t height = lineHeight * static_cast<int32_t>(lines.size());
    if (format & DT_CALCRECT) {
        int32_t width = 0;
        for (std::string_view line : lines) width = std::max(width, font->measure(line));
        // DT_CALCRECT moves only the right and bottom edges to fit the widest line, and draws
        // nothing.
        rect->right = clamp32(int64_t{rect->left} + width);
        rect->bottom = clamp32(int64_t{rect->top} + height);
        return height;
    }
    // Without DT_NOCLIP, the text is also clipped to the rectangle, converted to device
    // coordinates.
    const RECT clip = (format & DT_NOCLIP) ? dc->clip : intersect(dc->clip, toDevice(*dc, *rect));
    int32_t top = rect->top;
    // Vertical placement applies only to single lines: a rect from 0 to 20 with a 14-pixel line
    // gives top 3, and DT_BOTTOM gives top 6. Multi-line text always starts at the top.
    if (single && (format & DT_VCENTER)) top = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
    else if (single && (format & DT_BOTTOM)) top = rect->bottom - lineHeight;
    for (size_t i = 0; i < lines.size(); ++i) {
        const int32_t width = font->measure(lines[i]);
        int32_t left = rect->left;
        // Each line is placed on its own: a 30-pixel line in a rect from 0 to 100 starts at 35. A
        // line wider than the rect gets a smaller left, even one below rect->left.
        if (format & DT_CENTER) left = rect->left + (rect->right - rect->left - width) / 2;
        else if (format & DT_RIGHT) left = rect->right - width;
        drawLine(*dc, *state, *font, left, top + lineHeight * static_cast<int32_t>(i), lines[i], clip);
    }
    return height;
}

// --- frames -----------------------------------------------------------------------

COLORREF GetSysColor(int index) { return index >= 0 && index < 25 ? kSysColours[index] : 0; }

BOOL DrawEdge(HDC hdc, RECT *rect, UINT edge, UINT flags) {
    auto lock = lockTable();
    Dc *dc = findDc(hdc);
    if (dc == nullptr || rect == nullptr) return 0;
    // The edge is drawn on a copy, so *rect changes only with BF_ADJUST. For a meta DC the copy is
    // not shrunk, so BF_ADJUST leaves the rect as it was.
    RECT r = *rect;
    if (dc->kind == Dc::Kind::meta) {
        record(*dc, "DrawEdge", {r.left, r.top, r.right, r.bottom, edge, flags});
    } else {
        drawEdge(*dc, r, edge, flags);
    }
    if (flags & BF_ADJUST) *rect = r;
    return 1;
}

BOOL DrawFrameControl(HDC hdc, RECT *rect, UINT type, UINT state) {
    auto lock = lockTable();
    Dc *dc = findDc(hdc);
    // Only scroll-bar buttons are drawn; any other type returns 0.
    if (dc == nullptr || rect == nullptr || type != DFC_SCROLL) return 0;
    if (dc->kind == Dc::Kind::meta) {
        record(*dc, "DrawFrameControl", {rect->left, rect->top, rect->right, rect->bottom, type, state});
        return 1;
    }
    RECT r = *rect;
    if (isEmpty(r)) return 1;
    // The button face is filled first and the border drawn on a copy, so the arrow is centred in
    // the whole rectangle rather than inside the border.
    fillLogical(*dc, r, kSysColours[COLOR_BTNFACE]);
    const bool pushed = (state & DFCS_PUSHED) != 0;
    if (pushed || (state & DFCS_FLAT)) {
        RECT inside = r;
        drawEdge(*dc, inside, BDR_RAISEDOUTER, BF_RECT | BF_FLAT);
    } else {
        RECT inside = r;
        drawEdge(*dc, inside, EDGE_RAISED, BF_RECT);
    }
    // The low four bits of the state pick the arrow's direction.
    const UINT direction = state & 0xF;
    const int32_t shift = pushed ? 1 : 0;
    if (state & DFCS_INACTIVE) {
        // An inactive arrow is drawn twice: a highlight copy one pixel down and right, then a grey
        // copy over it, which leaves an etched look.
        arrow(*dc, r, direction, shift + 1, kSysColours[COLOR_BTNHIGHLIGHT]);
        arrow(*dc, r, direction, shift, kSysColours[COLOR_GRAYTEXT]);
    } else {
        arrow(*dc, r, direction, shift, kSysColours[COLOR_BTNTEXT]);
    }
    return 1;
}

BOOL DrawFocusRect(HDC hdc, const RECT *rect) {
    auto lock = lockTable();
    Dc *dc = findDc(hdc);
    if (dc == nullptr || rect == nullptr) return 0;
    if (dc->kind == Dc::Kind::meta) {
        record(*dc, "DrawFocusRect", {rect->left, rect->top, rect->right, rect->bottom});
        return 1;
    }
    const RECT r = toDevice(*dc, *rect);
    if (isEmpty(r)) return 1;
    Surface &s = *dc->surface;
    const RECT &clip = dc->clip;
    auto invert = [&](int32_t x, int32_t y) {
        // Only pixels whose offsets from the corner sum to an even number are touched, which makes
        // a dotted line. Each is XORed with white, so drawing the same rectangle twice restores
        // the pixels.
        if (((x - r.left) + (y - r.top)) % 2 != 0) return;
        if (x < clip.left || x >= clip.right || y < clip.top || y >= clip.bottom) return;
        s.row(y)[x] ^= 0x00FFFFFFu;
    };
    // Each outline pixel once: full top and bottom rows, then the sides
    // between them.
    for (int32_t x = r.left; x < r.right; ++x) {
        invert(x, r.top);
        // A rectangle one row high inverts that row once, not twice, which would undo the
        // inversion.
        if (r.bottom - 1 > r.top) invert(x, r.bottom - 1);
    }
    for (int32_t y = r.top + 1; y < r.bottom - 1; ++y) {
        invert(r.left, y);
        if (r.right - 1 > r.left) invert(r.right - 1, y);
    }
    // Only the part of the outline inside the clip changed, so only that part is brought to the
    // surface's depth.
    const RECT drawn = intersect(r, clip);
    if (!isEmpty(drawn)) reduceToDepth(s, drawn);
    return 1;
}

}  // namespace orvo::gdi
