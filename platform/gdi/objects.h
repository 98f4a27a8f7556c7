// The object table behind the GDI handles, shared by the files of this
// folder only.  Everything here is used with the table's lock held
// (lockTable()).
#pragma once

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/gdi/gdi.h"

namespace orvo::gdi::detail {

struct Bitmap {
    std::shared_ptr<Surface> surface;
    uint32_t selectedInto = 0;  // the DC holding it (0: none)
    bool stock = false;
};

struct Brush {
    COLORREF colour = 0;
    bool stock = false;
};

struct Palette {
    std::vector<PALETTEENTRY> entries;
    uint32_t selections = 0;  // DCs holding it
    bool stock = false;
};

struct Dc {
    enum class Kind { window, memory, meta } kind = Kind::memory;
    std::shared_ptr<Surface> surface;  // null for a metafile DC
    uint32_t window = 0;               // window DCs: the window's handle value
    uint32_t bitmap = 0, brush = 0, palette = 0;
    RECT clip;  // device coordinates, inside the surface
    POINT origin;
    int stretchMode = BLACKONWHITE;
    std::vector<MetaRecord> records;  // metafile DCs
};

struct MetaFile {
    std::vector<MetaRecord> records;
};

std::unique_lock<std::mutex> lockTable();
// The live object of that kind, or null.
Dc *findDc(HDC dc);

// Records a call on a metafile DC.
void record(Dc &dc, const char *name, std::initializer_list<int64_t> args);

// The device rectangle `rect` (inside the surface) was drawn: bring it to
// the surface's depth (see gdi.h).
void reduceToDepth(Surface &surface, const RECT &rect);
// Loads the system palette (8-bit surfaces draw with it).
void setSystemPalette(const std::vector<PALETTEENTRY> &entries);
// The 20 colours of the default palette.
const std::vector<PALETTEENTRY> &defaultPaletteEntries();

// Palette calls that need the table (gdi.cpp); palette.cpp wraps them.
UINT realize(HDC dc);
HPALETTE selectPalette(HDC dc, HPALETTE palette);
HPALETTE addPalette(std::vector<PALETTEENTRY> &&entries);
Palette *findPalette(HPALETTE palette);
uint64_t realizationCount(bool reset);

// Intersection of two rectangles (empty: right <= left or bottom <= top).
inline RECT intersect(const RECT &a, const RECT &b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    return r;
}
inline bool isEmpty(const RECT &r) { return r.right <= r.left || r.bottom <= r.top; }

}  // namespace orvo::gdi::detail
