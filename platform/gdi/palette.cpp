// Palettes, the system palette and the reduction of drawn pixels to the
// surface's depth.
//
// An 8-bit surface shows only the colours of the system palette (the one
// last realised; at start the 20 colours of the default palette).  Drawn
// pixels map to it through a table of 32 x 32 x 32 cells (5 bits of each
// component), each holding the entry nearest (squared RGB distance, first
// of equals) to the cell's centre, rebuilt when the palette changes; each
// entry then claims its own cell (first entry first), so that a palette
// colour drawn stays exactly that colour.  GetNearestPaletteIndex searches
// exactly.  A 16-bit surface keeps 5-6-5 bits, expanded back by repeating
// the top bits.
#include <algorithm>
#include <array>
#include <cmath>

#include "platform/gdi/objects.h"

namespace orvo::gdi {
namespace detail {
namespace {

struct SystemPalette {
    std::vector<uint32_t> pixels;  // 0x00RRGGBB
    std::unique_ptr<uint8_t[]> cells;
};

uint32_t pixelOf(const PALETTEENTRY &e) { return (uint32_t{e.peRed} << 16) | (uint32_t{e.peGreen} << 8) | e.peBlue; }

uint32_t distance(int r, int g, int b, uint32_t p) {
    const int dr = r - int((p >> 16) & 0xFF), dg = g - int((p >> 8) & 0xFF), db = b - int(p & 0xFF);
    return uint32_t(dr * dr + dg * dg + db * db);
}

size_t nearest(const std::vector<uint32_t> &pixels, int r, int g, int b) {
    size_t best = 0;
    uint32_t bestDistance = UINT32_MAX;
    for (size_t i = 0; i < pixels.size() && bestDistance != 0; ++i) {
        const uint32_t d = distance(r, g, b, pixels[i]);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

inline uint32_t cellOf(uint32_t p) { return ((p >> 9) & 0x7C00) | ((p >> 6) & 0x3E0) | ((p >> 3) & 0x1F); }

void load(SystemPalette &p, const std::vector<PALETTEENTRY> &entries) {
    std::vector<uint32_t> pixels(entries.size());
    std::transform(entries.begin(), entries.end(), pixels.begin(), pixelOf);
    if (p.cells && pixels == p.pixels) return;
    p.pixels = std::move(pixels);
    if (!p.cells) p.cells.reset(new uint8_t[32768]);
    for (uint32_t cell = 0; cell < 32768; ++cell) {
        const int r = int((cell >> 10) << 3) + 4, g = int(((cell >> 5) & 31) << 3) + 4, b = int((cell & 31) << 3) + 4;
        p.cells[cell] = static_cast<uint8_t>(nearest(p.pixels, r, g, b));
    }
    std::array<bool, 32768> claimed{};
    for (size_t i = 0; i < p.pixels.size(); ++i) {
        const uint32_t cell = cellOf(p.pixels[i]);
        if (!claimed[cell]) p.cells[cell] = static_cast<uint8_t>(i);
        claimed[cell] = true;
    }
}

SystemPalette &systemPalette();

}  // namespace

const std::vector<PALETTEENTRY> &defaultPaletteEntries() {
    // The 16 colours of a VGA screen and 4 softer ones between them.
    static const std::vector<PALETTEENTRY> entries = {
        {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},   {0, 0, 128, 0},
        {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0},
        {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},
        {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
    };
    return entries;
}

namespace {
SystemPalette &systemPalette() {
    static SystemPalette *p = [] {
        auto *n = new SystemPalette;
        load(*n, defaultPaletteEntries());
        return n;
    }();
    return *p;
}
}  // namespace

void setSystemPalette(const std::vector<PALETTEENTRY> &entries) { load(systemPalette(), entries); }

void reduceToDepth(Surface &surface, const RECT &rect) {
    if (surface.bitsPerPixel > 16 || isEmpty(rect)) return;
    const size_t width = size_t(rect.right - rect.left);
    if (surface.bitsPerPixel <= 8) {
        const SystemPalette &p = systemPalette();
        const uint8_t *cells = p.cells.get();
        const uint32_t *pixels = p.pixels.data();
        for (int32_t y = rect.top; y < rect.bottom; ++y) {
            uint32_t *row = surface.row(y) + rect.left;
            for (size_t x = 0; x < width; ++x) row[x] = pixels[cells[cellOf(row[x])]];
        }
        return;
    }
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        uint32_t *row = surface.row(y) + rect.left;
        for (size_t x = 0; x < width; ++x) {
            const uint32_t v = row[x];
            const uint32_t r = (v >> 19) & 31, g = (v >> 10) & 63, b = (v >> 3) & 31;
            row[x] = (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
        }
    }
}

}  // namespace detail

using namespace detail;

HPALETTE CreatePalette(const LOGPALETTE *palette) {
    if (palette == nullptr || palette->palNumEntries == 0 || palette->palNumEntries > 256) return nullptr;
    // The entries run on past the declared array, as a LOGPALETTE is laid out.
    const auto *first = reinterpret_cast<const PALETTEENTRY *>(reinterpret_cast<const uint8_t *>(palette) +
                                                               offsetof(LOGPALETTE, palPalEntry));
    std::vector<PALETTEENTRY> entries(first, first + palette->palNumEntries);
    auto lock = lockTable();
    return addPalette(std::move(entries));
}

HPALETTE CreateHalftonePalette(HDC) {
    static const std::vector<PALETTEENTRY> halftone = [] {
        std::vector<PALETTEENTRY> e;
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    e.push_back({static_cast<BYTE>(r * 51), static_cast<BYTE>(g * 51), static_cast<BYTE>(b * 51), 0});
        for (int i = 0; i < 40; ++i) {
            const auto v = static_cast<BYTE>(std::lround((i + 1) * 255.0 / 41.0));
            e.push_back({v, v, v, 0});
        }
        return e;
    }();
    auto lock = lockTable();
    return addPalette(std::vector<PALETTEENTRY>(halftone));
}

HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL) {
    auto lock = lockTable();
    return selectPalette(dc, palette);
}

UINT RealizePalette(HDC dc) {
    auto lock = lockTable();
    return realize(dc);
}

UINT GetNearestPaletteIndex(HPALETTE palette, COLORREF colour) {
    auto lock = lockTable();
    Palette *p = findPalette(palette);
    if (p == nullptr) return CLR_INVALID;
    std::vector<uint32_t> pixels(p->entries.size());
    std::transform(p->entries.begin(), p->entries.end(), pixels.begin(), pixelOf);
    return static_cast<UINT>(nearest(pixels, GetRValue(colour), GetGValue(colour), GetBValue(colour)));
}

UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY *entries) {
    auto lock = lockTable();
    Palette *p = findPalette(palette);
    if (p == nullptr) return 0;
    if (entries == nullptr) return static_cast<UINT>(p->entries.size());
    if (start >= p->entries.size()) return 0;
    const UINT n = std::min<UINT>(count, static_cast<UINT>(p->entries.size()) - start);
    std::copy_n(p->entries.begin() + start, n, entries);
    return n;
}

uint64_t GetRealizationCount() {
    auto lock = lockTable();
    return realizationCount(false);
}

void ResetRealizationCount() {
    auto lock = lockTable();
    realizationCount(true);
}

}  // namespace orvo::gdi
