// The handle table, device contexts, bitmaps, brushes, block transfers and
// metafile recording.  StretchDIBits lives in dib.cpp, palettes and the
// reduction to the device depth in palette.cpp.
//
// A handle is (generation << 16) | (slot + 1) over one table of objects; a
// slot's generation moves on when its object is deleted, so a stale handle
// never reaches the slot's next object, and every lookup checks the kind.
// Coordinates are widened to 64 bits before the origin is added and clamped
// back, so no caller value can overflow a rectangle.
#include "platform/gdi/gdi.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>
#include <utility>
#include <variant>

#include "platform/gdi/objects.h"
#include "platform/settings.h"

namespace orvo::gdi {
namespace detail {
namespace {

using Object = std::variant<Bitmap, Brush, Palette, Dc, MetaFile>;

// One entry of the handle table. The generation goes into the high 16 bits of every handle issued
// for this slot and is raised each time add reuses the slot, so a handle from an earlier occupant
// fails lookup's comparison. A null object marks a free slot.
struct Slot {
    uint16_t generation = 0;
    std::unique_ptr<Object> object;
};

// All shared GDI state, guarded by mutex. Its slots are indexed by the low 16 bits of a handle
// minus one. freeSlots is a stack of vacated indices that add reuses before growing slots.
// windowSurfaces maps a window's 32-bit handle value to its backing surface. screen backs every
// GetDC(nullptr).
struct Table {
    std::mutex mutex;
    std::vector<Slot> slots;
    std::vector<uint32_t> freeSlots;
    std::unordered_map<uint32_t, std::shared_ptr<Surface>> windowSurfaces;
    uint32_t stockBrushes[5] = {};
    uint32_t stockPalette = 0;
    uint32_t stockBitmap = 0;
    uint64_t realizations = 0;
    std::shared_ptr<Surface> screen;
};

// Handles are stored as 32-bit table values. A pointer with anything above bit 31 maps to 0, and
// lookup rejects 0 because its slot part is 0.
uint32_t valueOf(const void *handle) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(handle);
    return v > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(v);
}
template <typename H>
H handleOf(uint32_t value) {
    return reinterpret_cast<H>(static_cast<uintptr_t>(value));
}

// Decodes value as (generation << 16) | (slot + 1). For example, 0x30003 means slot index 2 and
// generation 3. The result is null when the slot part is 0 or beyond the table, when the slot is
// free, or when the generation differs.
Object *lookup(Table &t, uint32_t value) {
    const uint32_t slot = value & 0xFFFF;
    if (slot == 0 || slot > t.slots.size()) return nullptr;
    Slot &s = t.slots[slot - 1];
    if (!s.object || s.generation != (value >> 16)) return nullptr;
    return s.object.get();
}

// Like lookup, but also null when the object is not of kind T. This is the check that stops, for
// example, a brush handle from being used as a DC.
template <typename T>
T *find(Table &t, uint32_t value) {
    Object *o = lookup(t, value);
    return o != nullptr ? std::get_if<T>(o) : nullptr;
}

// Stores object and returns its handle, or 0 when 0xFFFF slots are already in use, which keeps
// slot + 1 within the low 16 bits. A slot from freeSlots gets the next generation, so a handle
// returned earlier for it no longer matches.
uint32_t add(Table &t, Object &&object) {
    uint32_t slot;
    if (!t.freeSlots.empty()) {
        slot = t.freeSlots.back();
        t.freeSlots.pop_back();
    } else {
        if (t.slots.size() >= 0xFFFF) return 0;
        t.slots.emplace_back();
        slot = static_cast<uint32_t>(t.slots.size() - 1);
    }
    Slot &s = t.slots[slot];
    s.generation = static_cast<uint16_t>(s.generation + 1 == 0 ? 1 : s.generation + 1);
    s.object = std::make_unique<Object>(std::move(object));
    return (uint32_t{s.generation} << 16) | (slot + 1);
}

// Takes no checks: callers pass only a value that lookup or find has just accepted. The slot's
// generation is left as it is until add reuses it.
void remove(Table &t, uint32_t value) {
    const uint32_t slot = (value & 0xFFFF) - 1;
    t.slots[slot].object.reset();
    t.freeSlots.push_back(slot);
}

// Zeroed pixels; null when the size is refused.
std::shared_ptr<Surface> makeSurface(int32_t width, int32_t height, int bitsPerPixel) {
    // Refuses negative sizes, either side above 32768, and more than 2^28 pixels. The pixel limit
    // caps the buffer at 1 GiB, since every pixel takes four bytes whatever bitsPerPixel says.
    if (width < 0 || height < 0 || width > 32768 || height > 32768 ||
        int64_t{width} * height > (int64_t{1} << 28))
        return nullptr;
    auto s = std::make_shared<Surface>();
    s->width = width;
    s->height = height;
    // Rows start top-down with a positive stride. CreateDIBSection flips this for bottom-up
    // bitmaps.
    s->stride = ptrdiff_t{width} * 4;
    s->bitsPerPixel = bitsPerPixel;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    // A zero-area surface gets no storage, so its top pointer is null.
    if (bytes != 0) {
        s->storage.reset(new (std::nothrow) uint8_t[bytes]());
        if (!s->storage) return nullptr;
    }
    s->top = s->storage.get();
    return s;
}

// Built once, with the thread-safe static initialisation, and never destroyed. The five stock
// brushes from white to black take slots 0 to 4, then the stock palette and the 1 x 1 stock
// bitmap.
Table &table() {
    static Table *t = [] {
        auto *n = new Table;
        const COLORREF greys[5] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128), RGB(64, 64, 64),
                                   RGB(0, 0, 0)};
        for (int i = 0; i < 5; ++i) n->stockBrushes[i] = add(*n, Brush{greys[i], true});
        n->stockPalette = add(*n, Palette{defaultPaletteEntries(), 0, true});
        n->stockBitmap = add(*n, Bitmap{makeSurface(1, 1, 32), 0, true});
        return n;
    }();
    return *t;
}

RECT surfaceRect(const Surface *s) { return s != nullptr ? RECT{0, 0, s->width, s->height} : RECT{}; }

// Pins a 64-bit coordinate sum into int32_t. For example, INT32_MAX + 10 becomes INT32_MAX instead
// of wrapping to a negative value.
int32_t clamp32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// A logical rectangle (normalised) in device coordinates, inside the clip.
RECT deviceRect(const Dc &dc, int64_t left, int64_t top, int64_t right, int64_t bottom) {
    // Normalising first means left 10, right 5 with origin.x 100 becomes the span 105 to 110 in
    // device space before it is clipped.
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);
    RECT r{clamp32(left + dc.origin.x), clamp32(top + dc.origin.y), clamp32(right + dc.origin.x),
           clamp32(bottom + dc.origin.y)};
    return intersect(r, dc.clip);
}

// Writes pixel into every row of r, then hands the same rectangle to reduceToDepth. An empty
// rectangle touches nothing.
void fill(Surface &s, const RECT &r, uint32_t pixel) {
    if (isEmpty(r)) return;
    for (int32_t y = r.top; y < r.bottom; ++y) std::fill_n(s.row(y) + r.left, r.right - r.left, pixel);
    reduceToDepth(s, r);
}

// Pixels are 0x00RRGGBB, while a COLORREF keeps red in its low byte. For example, RGB(1, 2, 3)
// becomes 0x010203.
uint32_t pixelOf(COLORREF c) { return (uint32_t{GetRValue(c)} << 16) | (uint32_t{GetGValue(c)} << 8) | GetBValue(c); }
COLORREF colourOf(uint32_t p) { return RGB(static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)); }

// A process-wide counter. Each stampPainted call takes the next value, so a larger paintStamp
// always means a later stamp, across all surfaces.
std::atomic<uint64_t> gPaintStamps{0};
void stampPainted(Surface &s) { s.paintStamp.store(++gPaintStamps, std::memory_order_relaxed); }

// The window's surface at its client size (content kept where it overlaps).
std::shared_ptr<Surface> windowSurface(Table &t, HWND window) {
    // A failed GetClientRect yields null. The client rectangle's right and bottom are used as the
    // surface's width and height.
    RECT client;
    if (!win::GetClientRect(window, &client)) return nullptr;
    const uint32_t key = valueOf(window);
    // Windows destroyed since: drop their surfaces (a DC still holding one
    // keeps it alive).
    std::erase_if(t.windowSurfaces, [](const auto &entry) { return !win::IsWindow(handleOf<HWND>(entry.first)); });
    // The sweep runs before operator[] inserts or finds this window's entry. A reference into an
    // unordered_map stays valid across that insertion.
    std::shared_ptr<Surface> &slot = t.windowSurfaces[key];
    const int depth = GetSettings().bitsPerPixel;
    // The surface is reused only when size and depth both still match the settings. Any change of
    // either produces a new zeroed surface.
    if (slot && slot->width == client.right && slot->height == client.bottom && slot->bitsPerPixel == depth)
        return slot;
    auto fresh = makeSurface(client.right, client.bottom, depth);
    if (!fresh) return nullptr;
    if (slot) {
        // Copies the overlap of old and new. For example, 100 x 50 resized to 80 x 60 copies 80
        // pixels of each of the first 50 rows.
        const int32_t w = std::min(slot->width, fresh->width), h = std::min(slot->height, fresh->height);
        for (int32_t y = 0; y < h; ++y) std::memcpy(fresh->row(y), slot->row(y), size_t(w) * 4);
    }
    slot = fresh;
    stampPainted(*slot);
    return slot;
}

// Every new DC starts clipped to its whole surface, with the white stock brush and the stock
// palette. The palette's selection count is raised, which releaseSelections later balances.
HDC newDc(Table &t, Dc &&dc) {
    dc.clip = surfaceRect(dc.surface.get());
    dc.brush = t.stockBrushes[WHITE_BRUSH];
    dc.palette = t.stockPalette;
    if (Palette *p = find<Palette>(t, dc.palette)) ++p->selections;
    return handleOf<HDC>(add(t, std::move(dc)));
}

// Clearing selectedInto lets the bitmap be selected elsewhere or deleted. The palette count never
// drops below zero.
void releaseSelections(Table &t, Dc &dc) {
    if (Bitmap *b = find<Bitmap>(t, dc.bitmap)) b->selectedInto = 0;
    if (Palette *p = find<Palette>(t, dc.palette); p != nullptr && p->selections > 0) --p->selections;
}

}  // namespace

// Public functions hold this lock for as long as they use any table pointer. The detail helpers
// below take no lock of their own.
std::unique_lock<std::mutex> lockTable() { return std::unique_lock(table().mutex); }

Dc *findDc(HDC dc) { return find<Dc>(table(), valueOf(dc)); }

// Every argument is widened to int64_t, so the handles, coordinates and colours of all recorded
// calls share one vector type.
void record(Dc &dc, const char *name, std::initializer_list<int64_t> args) {
    dc.records.push_back(MetaRecord{name, std::vector<int64_t>(args)});
}

// Public, but here for the table's internals.
uint64_t realizationCount(bool reset) {
    Table &t = table();
    const uint64_t n = t.realizations;
    if (reset) t.realizations = 0;
    return n;
}

// RealizePalette's work: the DC's palette entries become the system palette.
UINT realize(HDC hdc) {
    // On a metafile DC the call is only recorded and reports 0 entries. Otherwise the result is
    // the number of entries the palette handed to setSystemPalette.
    Table &t = table();
    Dc *dc = find<Dc>(t, valueOf(hdc));
    if (dc == nullptr) return GDI_ERROR;
    if (dc->kind == Dc::Kind::meta) {
        record(*dc, "RealizePalette", {});
        return 0;
    }
    Palette *p = find<Palette>(t, dc->palette);
    if (p == nullptr) return GDI_ERROR;
    setSystemPalette(p->entries);
    ++t.realizations;
    return static_cast<UINT>(p->entries.size());
}

// A metafile DC records the call but also changes its palette below. Selecting the current palette
// again lowers and then raises its count, leaving it unchanged.
HPALETTE selectPalette(HDC hdc, HPALETTE palette) {
    Table &t = table();
    Dc *dc = find<Dc>(t, valueOf(hdc));
    Palette *p = find<Palette>(t, valueOf(palette));
    if (dc == nullptr || p == nullptr) return nullptr;
    if (dc->kind == Dc::Kind::meta) record(*dc, "SelectPalette", {valueOf(palette)});
    const uint32_t previous = dc->palette;
    if (Palette *old = find<Palette>(t, previous); old != nullptr && old->selections > 0) --old->selections;
    ++p->selections;
    dc->palette = valueOf(palette);
    return handleOf<HPALETTE>(previous);
}

// A new palette starts with no selections, so DeleteObject accepts it until a DC selects it.
HPALETTE addPalette(std::vector<PALETTEENTRY> &&entries) {
    return handleOf<HPALETTE>(add(table(), Palette{std::move(entries), 0, false}));
}

Palette *findPalette(HPALETTE palette) { return find<Palette>(table(), valueOf(palette)); }

}  // namespace detail

using namespace detail;

// The screen is part of the platform's settings, which every component
// reads; these calls see and change that part of them.
void SetSettings(const Settings &settings) {
    // Read-modify-write of the whole platform settings. Only the screen fields are replaced, so
    // other components' settings are carried over unchanged.
    platform::Settings all = platform::settings();
    all.screenBitsPerPixel = settings.bitsPerPixel;
    all.dpiX = settings.dpiX;
    all.dpiY = settings.dpiY;
    all.screenWidth = settings.screenWidth;
    all.screenHeight = settings.screenHeight;
    platform::installSettings(all);
}

Settings GetSettings() {
    const platform::Settings all = platform::settings();
    return Settings{all.screenBitsPerPixel, all.dpiX, all.dpiY, all.screenWidth, all.screenHeight};
}

// The shared_ptr keeps the surface alive after the lock is released, even if the DC is deleted
// meanwhile.
std::shared_ptr<const Surface> GetDCSurface(HDC hdc) {
    auto lock = lockTable();
    Dc *dc = findDc(hdc);
    return dc != nullptr ? dc->surface : nullptr;
}

std::shared_ptr<const Surface> GetBitmapSurface(HBITMAP bitmap) {
    auto lock = lockTable();
    Bitmap *b = find<Bitmap>(table(), valueOf(bitmap));
    return b != nullptr ? b->surface : nullptr;
}

// Never creates a surface. A destroyed window yields null even while its entry still waits for
// windowSurface's next sweep.
std::shared_ptr<const Surface> GetWindowSurface(HWND window) {
    auto lock = lockTable();
    auto found = table().windowSurfaces.find(valueOf(window));
    if (found == table().windowSurfaces.end() || !win::IsWindow(window)) return nullptr;
    return found->second;
}

// --- device contexts ---------------------------------------------------------

HDC GetDC(HWND window) {
    auto lock = lockTable();
    Table &t = table();
    Dc dc;
    dc.kind = Dc::Kind::window;
    // The screen surface is rebuilt, zeroed, whenever its size or depth no longer matches the
    // settings. Earlier screen DCs keep the old surface.
    if (window == nullptr) {
        const Settings s = GetSettings();
        if (!t.screen || t.screen->width != s.screenWidth || t.screen->height != s.screenHeight ||
            t.screen->bitsPerPixel != s.bitsPerPixel)
            t.screen = makeSurface(s.screenWidth, s.screenHeight, s.bitsPerPixel);
        dc.surface = t.screen;
    } else {
        dc.surface = windowSurface(t, window);
        dc.window = valueOf(window);
        if (dc.surface) stampPainted(*dc.surface);
    }
    // A refused size or a failed allocation leaves no DC behind.
    if (!dc.surface) return nullptr;
    return newDc(t, std::move(dc));
}

int ReleaseDC(HWND window, HDC hdc) {
    auto lock = lockTable();
    Table &t = table();
    Dc *dc = findDc(hdc);
    // Only window-kind DCs are released here, and only with the window they came from. A screen DC
    // has window 0, matched by a null window.
    if (dc == nullptr || dc->kind != Dc::Kind::window || dc->window != valueOf(window)) return 0;
    if (dc->window != 0 && dc->surface) stampPainted(*dc->surface);
    releaseSelections(t, *dc);
    remove(t, valueOf(hdc));
    return 1;
}

HDC BeginPaint(HWND window, PAINTSTRUCT *paint) {
    if (paint == nullptr) return nullptr;
    // The update rectangle is read before ValidateRect clears it. With no update region the clip
    // becomes empty, so the paint DC draws nothing.
    RECT update;
    if (!win::GetUpdateRect(window, &update, 0)) update = RECT{};
    win::ValidateRect(window, nullptr);
    HDC hdc = GetDC(window);
    if (hdc == nullptr) return nullptr;
    // Locked only after GetDC returns, because GetDC takes the same non-recursive mutex itself.
    auto lock = lockTable();
    Dc *dc = findDc(hdc);
    dc->clip = intersect(dc->clip, update);
    *paint = PAINTSTRUCT{hdc, 1, dc->clip};
    return hdc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT *paint) {
    return paint != nullptr && ReleaseDC(window, paint->hdc) ? 1 : 0;
}

HDC CreateCompatibleDC(HDC hdc) {
    auto lock = lockTable();
    Table &t = table();
    // A null hdc is accepted, and a given one is only checked for validity. Every memory DC starts
    // on the shared 1 x 1 stock bitmap.
    if (hdc != nullptr && findDc(hdc) == nullptr) return nullptr;
    Bitmap *stock = find<Bitmap>(t, t.stockBitmap);
    Dc dc;
    dc.kind = Dc::Kind::memory;
    dc.surface = stock->surface;
    dc.bitmap = t.stockBitmap;
    return newDc(t, std::move(dc));
}

// Accepts every kind of DC. An open metafile DC's records are discarded with it.
BOOL DeleteDC(HDC hdc) {
    auto lock = lockTable();
    Table &t = table();
    Dc *dc = findDc(hdc);
    if (dc == nullptr) return 0;
    if (dc->kind == Dc::Kind::window && dc->window != 0 && dc->surface) stampPainted(*dc->surface);
    releaseSelections(t, *dc);
    remove(t, valueOf(hdc));
    return 1;
}

// Answers come from the screen settings, not from the DC's own surface. The palette entries appear
// only at 8 bits per pixel or fewer. An unknown index yields 0.
int GetDeviceCaps(HDC hdc, int index) {
    auto lock = lockTable();
    if (findDc(hdc) == nullptr) return 0;
    const Settings s = GetSettings();
    switch (index) {
    case HORZRES: return s.screenWidth;
    case VERTRES: return s.screenHeight;
    case BITSPIXEL: return s.bitsPerPixel;
    case PLANES: return 1;
    case NUMCOLORS: return s.bitsPerPixel <= 8 ? 20 : -1;
    case RASTERCAPS: return RC_STRETCHDIB | RC_DI_BITMAP | (s.bitsPerPixel <= 8 ? RC_PALETTE : 0);
    case LOGPIXELSX: return s.dpiX;
    case LOGPIXELSY: return s.dpiY;
    case SIZEPALETTE: return s.bitsPerPixel <= 8 ? 256 : 0;
    default: return 0;
    }
}

int SetStretchBltMode(HDC hdc, int mode) {
    auto lock = lockTable();
    Dc *dc = findDc(hdc);
    // Modes outside BLACKONWHITE to HALFTONE are refused with 0. Otherwise the previous mode is
    // returned, and metafile DCs store the mode as well as recording it.
    if (dc == nullptr || mode < BLACKONWHITE || mode > HALFTONE) return 0;
    if (dc->kind == Dc::Kind::meta) record(*dc, "SetStretchBltMode", {mode});
    return std::exchange(dc->stretchMode, mode);
}

int GetStretchBltMode(HDC hdc) {
    auto lock = lockTable();
    Dc *dc = findDc(hdc);
    return dc != nullptr ? dc->stretchMode : 0;
}

BOOL SetViewportOrgEx(HDC hdc, int32_t x, int32_t y, POINT *previous) {
    auto lock = lockTable();
    Dc *dc = findDc(hdc);
    if (dc == nullptr) return 0;
    if (dc->kind == Dc::Kind::meta) record(*dc, "SetViewportOrgEx", {x, y});
    if (previous != nullptr) *previous = dc->origin;
    // The origin is not applied here. deviceRect adds it to later logical coordinates.
    dc->origin = POINT{x, y};
    return 1;
}

int IntersectClipRect(HDC hdc, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    auto lock = lockTable();
    Dc *dc = findDc(hdc);
    if (dc == nullptr) return 0;
    if (dc->kind == Dc::Kind::meta) {
        record(*dc, "IntersectClipRect", {left, top, right, bottom});
        return SIMPLEREGION;
    }
    // deviceRect intersects with the current clip, so repeated calls only narrow it. On a metafile
    // DC the call is recorded and the clip is left unchanged.
    dc->clip = deviceRect(*dc, left, top, right, bottom);
    return isEmpty(dc->clip) ? NULLREGION : SIMPLEREGION;
}

int SelectClipRect(HDC hdc, const RECT *rect) {
    auto lock = lockTable();
    Dc *dc = findDc(hdc);
    if (dc == nullptr) return 0;
    if (dc->kind == Dc::Kind::meta) {
        if (rect != nullptr) record(*dc, "SelectClipRect", {rect->left, rect->top, rect->right, rect->bottom});
        else record(*dc, "SelectClipRect", {});
        return SIMPLEREGION;
    }
    // The rectangle is taken in device coordinates without the origin. A null rectangle restores
    // the whole surface.
    dc->clip = surfaceRect(dc->surface.get());
    if (rect != nullptr) dc->clip = intersect(dc->clip, *rect);
    return isEmpty(dc->clip) ? NULLREGION : SIMPLEREGION;
}

int GetClipBox(HDC hdc, RECT *rect) {
    auto lock = lockTable();
    Dc *dc = findDc(hdc);
    if (dc == nullptr || rect == nullptr) return 0;
    *rect = RECT{dc->clip.left - dc->origin.x, dc->clip.top - dc->origin.y, dc->clip.right - dc->origin.x,
                 dc->clip.bottom - dc->origin.y};
    return isEmpty(dc->clip) ? NULLREGION : SIMPLEREGION;
}

// --- objects -------------------------------------------------------------------

HGDIOBJ GetStockObject(int which) {
    auto lock = lockTable();
    Table &t = table();
    // stockBrushes is indexed by the constant itself, so this range check keeps which inside the
    // five entries while WHITE_BRUSH to BLACK_BRUSH are 0 to 4.
    if (which >= WHITE_BRUSH && which <= BLACK_BRUSH) return handleOf<HGDIOBJ>(t.stockBrushes[which]);
    if (which == DEFAULT_PALETTE) return handleOf<HGDIOBJ>(t.stockPalette);
    return nullptr;
}

HBRUSH CreateSolidBrush(COLORREF colour) {
    auto lock = lockTable();
    // The top byte of the COLORREF is dropped, so only the RGB value is kept.
    return handleOf<HBRUSH>(add(table(), Brush{colour & 0xFFFFFF, false}));
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int32_t width, int32_t height) {
    auto lock = lockTable();
    Table &t = table();
    if (findDc(hdc) == nullptr) return nullptr;
    // The depth comes from the current settings, not from hdc, which is only validated.
    auto surface = makeSurface(width, height, GetSettings().bitsPerPixel);
    if (!surface) return nullptr;
    return handleOf<HBITMAP>(add(t, Bitmap{std::move(surface), 0, false}));
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO *info, UINT usage, void **bits, void *section, DWORD offset) {
    if (info == nullptr || usage != DIB_RGB_COLORS || section != nullptr || offset != 0) return nullptr;
    const BITMAPINFOHEADER &h = info->bmiHeader;
    // Only 32-bit, uncompressed, single-plane bitmaps are accepted. LONG's minimum height is
    // refused because std::abs of it overflows.
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biBitCount != 32 || h.biCompression != BI_RGB || h.biPlanes != 1 ||
        h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == std::numeric_limits<LONG>::min())
        return nullptr;
    auto lock = lockTable();
    auto surface = makeSurface(h.biWidth, std::abs(h.biHeight), 32);
    if (!surface) return nullptr;
    // A negative height keeps the top-down layout from makeSurface.
    if (h.biHeight > 0) {
        // Bottom-up, as the caller sees the bits: row 0 is the last in memory.
        surface->top = surface->storage.get() + (surface->height - 1) * surface->stride;
        surface->stride = -surface->stride;
    }
    if (bits != nullptr) *bits = surface->storage.get();
    return handleOf<HBITMAP>(add(table(), Bitmap{std::move(surface), 0, false}));
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
    auto lock = lockTable();
    Table &t = table();
    Dc *dc = findDc(hdc);
    Object *o = lookup(t, valueOf(object));
    if (dc == nullptr || o == nullptr) return nullptr;
    // Palettes leave through SelectPalette after the table lock is released. Nothing after the
    // unlock touches dc or o.
    if (Palette *p = std::get_if<Palette>(o)) {
        (void)p;
        lock.unlock();
        return SelectPalette(hdc, static_cast<HPALETTE>(object), 0);
    }
    if (dc->kind == Dc::Kind::meta) record(*dc, "SelectObject", {valueOf(object)});
    // Brushes go into any kind of DC, and the previous brush handle is returned.
    if (std::get_if<Brush>(o) != nullptr) return handleOf<HGDIOBJ>(std::exchange(dc->brush, valueOf(object)));
    Bitmap *b = std::get_if<Bitmap>(o);
    // Bitmaps go only into memory DCs. On a metafile DC the call has been recorded by this point,
    // but null is returned.
    if (b == nullptr || dc->kind != Dc::Kind::memory) return nullptr;
    if (dc->bitmap == valueOf(object)) return object;
    // A non-stock bitmap lives in one DC at a time. The stock bitmap never sets selectedInto, so
    // any number of DCs can share it.
    if (!b->stock && b->selectedInto != 0) return nullptr;
    if (Bitmap *old = find<Bitmap>(t, dc->bitmap)) old->selectedInto = 0;
    if (!b->stock) b->selectedInto = valueOf(hdc);
    dc->surface = b->surface;
    // The clip is reset to the new bitmap's bounds, dropping any earlier clip on this DC.
    dc->clip = surfaceRect(dc->surface.get());
    return handleOf<HGDIOBJ>(std::exchange(dc->bitmap, valueOf(object)));
}

BOOL DeleteObject(HGDIOBJ object) {
    auto lock = lockTable();
    Table &t = table();
    Object *o = lookup(t, valueOf(object));
    // DCs and metafiles have their own delete calls and are refused here. Stock objects report
    // success but are never removed.
    if (o == nullptr || std::get_if<Dc>(o) != nullptr || std::get_if<MetaFile>(o) != nullptr) return 0;
    if (Bitmap *b = std::get_if<Bitmap>(o)) {
        if (b->stock) return 1;
        if (b->selectedInto != 0) return 0;
    } else if (Brush *br = std::get_if<Brush>(o)) {
        if (br->stock) return 1;
    } else if (Palette *p = std::get_if<Palette>(o)) {
        if (p->stock) return 1;
        if (p->selections != 0) return 0;
    }
    remove(t, valueOf(object));
    return 1;
}

// --- block transfers ---------------------------------------------------------

BOOL BitBlt(HDC hdc, int32_t x, int32_t y, int32_t width, int32_t height, HDC source, int32_t xSrc, int32_t ySrc,
            DWORD rop) {
    auto lock = lockTable();
    Table &t = table();
    Dc *dc = findDc(hdc);
    if (dc == nullptr || width < 0 || height < 0) return 0;
    // Only these four raster operations are accepted. SRCCOPY is the only one that reads a source,
    // and that source cannot be a metafile DC.
    const bool needsSource = rop == SRCCOPY;
    if (rop != SRCCOPY && rop != PATCOPY && rop != BLACKNESS && rop != WHITENESS) return 0;
    Dc *src = needsSource ? findDc(source) : nullptr;
    if (needsSource && (src == nullptr || src->kind == Dc::Kind::meta)) return 0;
    if (dc->kind == Dc::Kind::meta) {
        record(*dc, "BitBlt", {x, y, width, height, valueOf(source), xSrc, ySrc, rop});
        return 1;
    }
    Surface &d = *dc->surface;
    RECT r = deviceRect(*dc, x, y, int64_t{x} + width, int64_t{y} + height);
    if (rop != SRCCOPY) {
        // WHITENESS and BLACKNESS fill with a constant. PATCOPY uses the DC's brush, falling back
        // to white when that brush handle is no longer valid.
        uint32_t pixel = rop == WHITENESS ? 0xFFFFFF : 0;
        if (rop == PATCOPY) {
            Brush *brush = find<Brush>(t, dc->brush);
            pixel = brush != nullptr ? pixelOf(brush->colour) : 0xFFFFFF;
        }
        fill(d, r, pixel);
        return 1;
    }
    // Source offset in device terms: destination device (dx, dy) reads
    // source device (dx + shiftX, dy + shiftY).
    const int64_t shiftX = int64_t{xSrc} + src->origin.x - (int64_t{x} + dc->origin.x);
    const int64_t shiftY = int64_t{ySrc} + src->origin.y - (int64_t{y} + dc->origin.y);
    const Surface &s = *src->surface;
    // Trims r so that every source pixel read lies inside the source surface. For example, with
    // shiftX -10 and a 50-pixel-wide source, r.left becomes at least 10 and r.right at most 60.
    // The source DC's clip is not applied.
    r.left = clamp32(std::max<int64_t>(r.left, -shiftX));
    r.top = clamp32(std::max<int64_t>(r.top, -shiftY));
    r.right = clamp32(std::min<int64_t>(r.right, s.width - shiftX));
    r.bottom = clamp32(std::min<int64_t>(r.bottom, s.height - shiftY));
    if (isEmpty(r)) return 1;
    const size_t bytes = size_t(r.right - r.left) * 4;
    const bool sameSurface = &s == &d;
    // Within one surface, copy rows bottom-up when moving down so that no
    // row is overwritten before it is read; memmove handles each row.
    const bool backwards = sameSurface && shiftY < 0;
    for (int32_t i = 0; i < r.bottom - r.top; ++i) {
        const int32_t dy = backwards ? r.bottom - 1 - i : r.top + i;
        std::memmove(d.row(dy) + r.left, s.row(static_cast<int32_t>(dy + shiftY)) + (r.left + shiftX), bytes);
    }
    reduceToDepth(d, r);
    return 1;
}

BOOL ScrollDC(HDC hdc, int32_t dx, int32_t dy, const RECT *scroll, const RECT *clip, RECT *update) {
    RECT box;
    {
        // The lock is dropped before GetClipBox and BitBlt, which each take the table mutex
        // themselves.
        auto lock = lockTable();
        Dc *dc = findDc(hdc);
        if (dc == nullptr || dc->kind == Dc::Kind::meta) return 0;
    }
    GetClipBox(hdc, &box);
    const RECT from = scroll != nullptr ? *scroll : box;
    // box is in logical coordinates, so the scroll and clip rectangles are taken as logical too.
    RECT area = intersect(from, box);
    if (clip != nullptr) area = intersect(area, *clip);
    // The pixels that land inside the area, and the strips they leave.
    const RECT moved = intersect(RECT{clamp32(int64_t{from.left} + dx), clamp32(int64_t{from.top} + dy),
                                      clamp32(int64_t{from.right} + dx), clamp32(int64_t{from.bottom} + dy)},
                                 area);
    RECT uncovered{};
    // When everything in the area moves out of it, the whole area is left to repaint.
    if (!isEmpty(area) && isEmpty(moved)) {
        uncovered = area;
    } else if (!isEmpty(moved)) {
        BitBlt(hdc, moved.left, moved.top, moved.right - moved.left, moved.bottom - moved.top, hdc, moved.left - dx,
               moved.top - dy, SRCCOPY);
        // This local add, which shadows the table's add, grows uncovered to the bounding box of
        // the non-empty strips. For example, area (0, 0, 100, 100) scrolled with dy 10 leaves only
        // the top strip (0, 0, 100, 10).
        auto add = [&uncovered](const RECT &strip) {
            if (isEmpty(strip)) return;
            if (isEmpty(uncovered)) {
                uncovered = strip;
                return;
            }
            uncovered = RECT{std::min(uncovered.left, strip.left), std::min(uncovered.top, strip.top),
                             std::max(uncovered.right, strip.right), std::max(uncovered.bottom, strip.bottom)};
        };
        add(RECT{area.left, area.top, moved.left, area.bottom});
        add(RECT{moved.right, area.top, area.right, area.bottom});
        add(RECT{area.left, area.top, area.right, moved.top});
        add(RECT{area.left, moved.bottom, area.right, area.bottom});
    }
    if (update != nullptr) *update = uncovered;
    return 1;
}

int FillRect(HDC hdc, const RECT *rect, HBRUSH brush) {
    auto lock = lockTable();
    Table &t = table();
    Dc *dc = findDc(hdc);
    Brush *b = find<Brush>(t, valueOf(brush));
    if (dc == nullptr || rect == nullptr || b == nullptr) return 0;
    if (dc->kind == Dc::Kind::meta) {
        record(*dc, "FillRect", {rect->left, rect->top, rect->right, rect->bottom, b->colour});
        return 1;
    }
    // FillRect takes the rectangle as it is: an inverted one fills nothing.
    if (rect->right <= rect->left || rect->bottom <= rect->top) return 1;
    fill(*dc->surface, deviceRect(*dc, rect->left, rect->top, rect->right, rect->bottom), pixelOf(b->colour));
    return 1;
}

COLORREF GetPixel(HDC hdc, int32_t x, int32_t y) {
    auto lock = lockTable();
    Dc *dc = findDc(hdc);
    if (dc == nullptr || dc->kind == Dc::Kind::meta) return CLR_INVALID;
    // A one-pixel rectangle through deviceRect applies the origin and the clip. A pixel outside
    // the clip reads as CLR_INVALID.
    const RECT r = deviceRect(*dc, x, y, int64_t{x} + 1, int64_t{y} + 1);
    if (isEmpty(r)) return CLR_INVALID;
    return colourOf(dc->surface->pixel(r.left, r.top));
}

COLORREF SetPixel(HDC hdc, int32_t x, int32_t y, COLORREF colour) {
    auto lock = lockTable();
    Dc *dc = findDc(hdc);
    if (dc == nullptr) return CLR_INVALID;
    if (dc->kind == Dc::Kind::meta) {
        record(*dc, "SetPixel", {x, y, colour});
        return colour;
    }
    const RECT r = deviceRect(*dc, x, y, int64_t{x} + 1, int64_t{y} + 1);
    if (isEmpty(r)) return CLR_INVALID;
    fill(*dc->surface, r, pixelOf(colour));
    // Returns the colour read back from the surface after fill, not the colour that was requested.
    return colourOf(dc->surface->pixel(r.left, r.top));
}

// --- metafiles -----------------------------------------------------------------

HDC CreateMetaFile(const char *) {
    // The name is ignored. The DC has no surface, so surfaceRect gives it an empty clip, and the
    // drawing calls above only record on it.
    auto lock = lockTable();
    Dc dc;
    dc.kind = Dc::Kind::meta;
    return newDc(table(), std::move(dc));
}

HMETAFILE CloseMetaFile(HDC hdc) {
    auto lock = lockTable();
    Table &t = table();
    Dc *dc = findDc(hdc);
    if (dc == nullptr || dc->kind != Dc::Kind::meta) return nullptr;
    // The records are moved out before remove destroys the Dc. remove frees the DC's slot, which
    // add then reuses for the metafile with the next generation.
    MetaFile file{std::move(dc->records)};
    releaseSelections(t, *dc);
    remove(t, valueOf(hdc));
    return handleOf<HMETAFILE>(add(t, std::move(file)));
}

BOOL DeleteMetaFile(HMETAFILE metafile) {
    auto lock = lockTable();
    Table &t = table();
    if (find<MetaFile>(t, valueOf(metafile)) == nullptr) return 0;
    remove(t, valueOf(metafile));
    return 1;
}

// Copies the records of a recording that is still open, leaving the DC unchanged.
std::vector<MetaRecord> GetMetaRecords(HDC hdc) {
    auto lock = lockTable();
    Dc *dc = findDc(hdc);
    return dc != nullptr && dc->kind == Dc::Kind::meta ? dc->records : std::vector<MetaRecord>{};
}

std::vector<MetaRecord> GetMetaRecords(HMETAFILE metafile) {
    auto lock = lockTable();
    MetaFile *m = find<MetaFile>(table(), valueOf(metafile));
    return m != nullptr ? m->records : std::vector<MetaRecord>{};
}

}  // namespace orvo::gdi
