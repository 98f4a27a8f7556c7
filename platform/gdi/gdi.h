// Painting for the components, in the shape of the Win32 drawing calls they
// were written against, drawn by our own code into 32-bit surfaces.
//
// - A surface is a buffer of 32-bit BGRX pixels (blue in the lowest byte,
//   the fourth byte unused and kept 0), addressed top-down through a signed
//   stride, so a bottom-up DIB section is a surface with a negative stride.
//   A window owns one surface (sized to its client area on GetDC /
//   BeginPaint); a memory bitmap owns one.
// - A device context (HDC) draws into the surface of its window or of the
//   bitmap selected into it, through an origin (logical + origin = device)
//   and a clip rectangle (device coordinates; always inside the surface).
// - Each surface has a device depth: 24 or 32 keep pixels as drawn; 16
//   reduces every pixel drawn to 5-6-5 and expands it back; 8 maps every
//   pixel drawn to the nearest entry of the realised (system) palette, as an
//   8-bit screen shows only the colours it has loaded.  Windows and
//   compatible bitmaps take the screen depth of Settings; DIB sections are 32.
// - Handles are 32-bit values from one table (index and generation, with the
//   object's kind checked on every use), never pointers: a deleted object's
//   handle stays invalid.  Stock objects are never deleted.
// - A metafile DC draws nothing: it records each call made on it (its name
//   and integer arguments) for tests to read back.
// - Every call is safe from any thread; calls are serialised by one lock.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/win.h"

namespace orvo::gdi {

using win::DWORD;
using win::HWND;
using win::POINT;
using win::RECT;
using LONG = int32_t;
using WORD = uint16_t;
using BYTE = uint8_t;
// 0x00BBGGRR, as Win32 packs colours.
using COLORREF = uint32_t;

struct HDC__;
struct HBITMAP__;
struct HBRUSH__;
struct HPALETTE__;
struct HMETAFILE__;
using HDC = HDC__ *;
using HBITMAP = HBITMAP__ *;
using HBRUSH = HBRUSH__ *;
using HPALETTE = HPALETTE__ *;
using HMETAFILE = HMETAFILE__ *;
using HGDIOBJ = void *;

inline constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
inline constexpr uint8_t GetRValue(COLORREF c) { return static_cast<uint8_t>(c); }
inline constexpr uint8_t GetGValue(COLORREF c) { return static_cast<uint8_t>(c >> 8); }
inline constexpr uint8_t GetBValue(COLORREF c) { return static_cast<uint8_t>(c >> 16); }

// --- settings ----------------------------------------------------------------

// The screen the layer pretends to drive.  Changing it affects surfaces
// created (or window surfaces resized) afterwards.
struct Settings {
    int bitsPerPixel = 24;  // 8, 16, 24 or 32
    int dpiX = 96, dpiY = 96;
    int screenWidth = 1024, screenHeight = 768;
};
void SetSettings(const Settings &settings);
Settings GetSettings();

// --- surfaces ------------------------------------------------------------------

struct Surface {
    int32_t width = 0, height = 0;
    ptrdiff_t stride = 0;  // bytes from one row to the next one down
    int bitsPerPixel = 32; // device depth (see the top of this file)
    uint8_t *top = nullptr;  // row 0
    std::unique_ptr<uint8_t[]> storage;
    // Window surfaces: a number taken afresh whenever a DC on the window is
    // handed out or given back, and by a surface made anew, so a reader
    // that saw the same stamp before has seen the same pixels (the window's
    // pixels change only through its DCs).  Never reused within a process.
    std::atomic<uint64_t> paintStamp{0};

    uint32_t *row(int32_t y) { return reinterpret_cast<uint32_t *>(top + y * stride); }
    const uint32_t *row(int32_t y) const { return reinterpret_cast<const uint32_t *>(top + y * stride); }
    // 0x00RRGGBB.
    uint32_t pixel(int32_t x, int32_t y) const { return row(y)[x]; }
};

// The surface a DC draws into, a bitmap's or a window's (null for a bad
// handle, a metafile DC or a window without a surface yet).  Shared: it
// stays readable after the object is gone.
std::shared_ptr<const Surface> GetDCSurface(HDC dc);
std::shared_ptr<const Surface> GetBitmapSurface(HBITMAP bitmap);
std::shared_ptr<const Surface> GetWindowSurface(HWND window);

// --- device contexts ---------------------------------------------------------

// A DC on the window's client area (null window: the screen), sized to it.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);

struct PAINTSTRUCT {
    HDC hdc = nullptr;
    BOOL fErase = 0;
    RECT rcPaint;  // the paint bounds; the DC is clipped to them
};
// Takes the window's update rectangle (validating it) as the paint bounds.
HDC BeginPaint(HWND window, PAINTSTRUCT *paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT *paint);

// A memory DC holding a stock 1 x 1 bitmap; `dc` may be null (the screen).
HDC CreateCompatibleDC(HDC dc);
// Deselects what the DC holds (a metafile DC's records are dropped).
BOOL DeleteDC(HDC dc);

enum : int { HORZRES = 8, VERTRES = 10, BITSPIXEL = 12, PLANES = 14, NUMCOLORS = 24, RASTERCAPS = 38,
             LOGPIXELSX = 88, LOGPIXELSY = 90, SIZEPALETTE = 104 };
enum : int { RC_PALETTE = 0x0100, RC_STRETCHDIB = 0x2000, RC_DI_BITMAP = 0x0080 };
// The screen's capabilities (metafile DCs answer as the screen does).
int GetDeviceCaps(HDC dc, int index);

enum : int { BLACKONWHITE = 1, WHITEONBLACK = 2, COLORONCOLOR = 3, HALFTONE = 4 };
// Returns the previous mode, 0 on failure.  Every mode draws nearest
// neighbour; the mode is kept for the callers that read it back.
int SetStretchBltMode(HDC dc, int mode);
int GetStretchBltMode(HDC dc);

BOOL SetViewportOrgEx(HDC dc, int32_t x, int32_t y, POINT *previous);
// Narrows the clip rectangle (logical coordinates).  Returns the region
// kind: NULLREGION, SIMPLEREGION or ERROR (0).
int IntersectClipRect(HDC dc, int32_t left, int32_t top, int32_t right, int32_t bottom);
// Null: the whole surface again; else the rectangle (device coordinates).
int SelectClipRect(HDC dc, const RECT *rect);
// The clip rectangle in logical coordinates.
int GetClipBox(HDC dc, RECT *rect);
enum : int { NULLREGION = 1, SIMPLEREGION = 2 };

// --- objects -------------------------------------------------------------------

enum : int { WHITE_BRUSH = 0, LTGRAY_BRUSH = 1, GRAY_BRUSH = 2, DKGRAY_BRUSH = 3, BLACK_BRUSH = 4,
             DEFAULT_PALETTE = 15 };
HGDIOBJ GetStockObject(int which);

HBRUSH CreateSolidBrush(COLORREF colour);
// A bitmap of the screen's depth (the DC's kind does not matter), zeroed.
HBITMAP CreateCompatibleBitmap(HDC dc, int32_t width, int32_t height);
// Selects a bitmap (memory DCs only; a bitmap sits in one DC at a time),
// a brush or a palette; returns the previous object of that kind, null on
// failure.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Refuses objects selected into a DC; stock objects are kept (TRUE).
BOOL DeleteObject(HGDIOBJ object);

// --- bitmap formats -----------------------------------------------------

#pragma pack(push, 1)
struct BITMAPINFOHEADER {
    DWORD biSize = 40;
    LONG biWidth = 0;
    LONG biHeight = 0;  // > 0: bottom-up rows; < 0: top-down
    WORD biPlanes = 1;
    WORD biBitCount = 0;
    DWORD biCompression = 0;
    DWORD biSizeImage = 0;  // 0, or at least the rows' bytes
    LONG biXPelsPerMeter = 0;
    LONG biYPelsPerMeter = 0;
    DWORD biClrUsed = 0;
    DWORD biClrImportant = 0;
};
struct RGBQUAD {
    BYTE rgbBlue = 0, rgbGreen = 0, rgbRed = 0, rgbReserved = 0;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40);
// The colour table follows the header (biSize bytes after its start), as in
// a packed DIB; it is read from there, however long it is.
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};
enum : DWORD { BI_RGB = 0 };
enum : UINT { DIB_RGB_COLORS = 0, DIB_PAL_COLORS = 1 };

// A 32-bit DIB section: `*bits` receives its pixels (bottom-up for a
// positive height, as a DIB's rows are), which stay the caller's to write
// while the bitmap lives.  Only 32-bit BI_RGB.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO *info, UINT usage, void **bits, void *section, DWORD offset);

// --- drawing -----------------------------------------------------------------

enum : DWORD { SRCCOPY = 0x00CC0020, PATCOPY = 0x00F00021, BLACKNESS = 0x00000042, WHITENESS = 0x00FF0062 };

// Draws the source rectangle of a packed DIB (1, 4, 8, 24 or 32 bits,
// BI_RGB; colour table for 8 bits or fewer) into the destination rectangle,
// nearest neighbour (each destination pixel samples the source pixel under
// its centre).  Win32's conventions: ySrc counts from the bottom row of a
// bottom-up DIB (from the top row of a top-down one); a negative wDest or
// hDest mirrors.  Destination pixels whose sample falls outside the DIB are
// left alone.  The rows read lie within the header's width x height.
// Returns the source height drawn, 0 on failure (bad handle or header, a
// DIB over 2^15 pixels a side or 2^28 pixels, usage or rop unsupported).
int StretchDIBits(HDC dc, int32_t xDest, int32_t yDest, int32_t wDest, int32_t hDest, int32_t xSrc,
                  int32_t ySrc, int32_t wSrc, int32_t hSrc, const void *bits, const BITMAPINFO *info, UINT usage,
                  DWORD rop);
// The same 1:1, with the source rectangle's bottom-left at (xSrc, ySrc).
// The DIB's rows are all given (startScan 0, lines = |height|).
int SetDIBitsToDevice(HDC dc, int32_t xDest, int32_t yDest, DWORD width, DWORD height, int32_t xSrc,
                      int32_t ySrc, UINT startScan, UINT lines, const void *bits, const BITMAPINFO *info,
                      UINT usage);

// SRCCOPY from a DC (same DC allowed, overlap handled), PATCOPY with the
// DC's brush, BLACKNESS, WHITENESS (source ignored).
BOOL BitBlt(HDC dc, int32_t x, int32_t y, int32_t width, int32_t height, HDC source, int32_t xSrc, int32_t ySrc,
            DWORD rop);
// Scrolls the pixels of `scroll` (null: the clip box) by (dx, dy), writing
// only inside `clip` (null: no narrower than the DC's clip rectangle), as a
// BitBlt of the DC onto itself.  `update` (may be null) receives the
// bounding rectangle of what the move left uncovered inside scroll ∩ clip,
// the part the caller must draw afresh; empty when nothing was.  Logical
// coordinates.  No update regions; 0 for a bad or metafile DC.
BOOL ScrollDC(HDC dc, int32_t dx, int32_t dy, const RECT *scroll, const RECT *clip, RECT *update);
int FillRect(HDC dc, const RECT *rect, HBRUSH brush);
// CLR_INVALID outside the clip rectangle.
COLORREF GetPixel(HDC dc, int32_t x, int32_t y);
COLORREF SetPixel(HDC dc, int32_t x, int32_t y, COLORREF colour);
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// --- palettes -----------------------------------------------------------------

struct PALETTEENTRY {
    BYTE peRed = 0, peGreen = 0, peBlue = 0, peFlags = 0;
};
struct LOGPALETTE {
    WORD palVersion = 0x300;
    WORD palNumEntries = 0;
    PALETTEENTRY palPalEntry[1];  // palNumEntries entries follow
};
// 1..256 entries, read from palPalEntry onwards.
HPALETTE CreatePalette(const LOGPALETTE *palette);
// 256 entries: the 6 x 6 x 6 cube of the levels 0, 51, 102, 153, 204, 255
// (entry 36·r + 6·g + b by level index), then 40 greys round((i+1)·255/41),
// i = 0..39, none of which lies on the cube's grey diagonal.
HPALETTE CreateHalftonePalette(HDC dc);
HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL forceBackground);
// Loads the DC's palette into the system palette, which 8-bit surfaces draw
// with; returns the number of entries realised (GDI_ERROR on failure).
UINT RealizePalette(HDC dc);
inline constexpr UINT GDI_ERROR = 0xFFFFFFFF;
UINT GetNearestPaletteIndex(HPALETTE palette, COLORREF colour);
UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY *entries);
// Palette realisations since start (or the last reset), for tests.
uint64_t GetRealizationCount();
void ResetRealizationCount();

// --- metafiles -----------------------------------------------------------------

// One recorded call: its name and its arguments (handles as their values,
// a DIB as its width, height and bit count).
struct MetaRecord {
    std::string name;
    std::vector<int64_t> args;
    bool operator==(const MetaRecord &) const = default;
};
// A recording DC (the file name is ignored: records stay in memory).
HDC CreateMetaFile(const char *fileName);
// Ends the recording; the DC is gone and the records pass to the metafile.
HMETAFILE CloseMetaFile(HDC dc);
BOOL DeleteMetaFile(HMETAFILE metafile);
// The calls recorded so far, by an open metafile DC or a closed metafile.
std::vector<MetaRecord> GetMetaRecords(HDC dc);
std::vector<MetaRecord> GetMetaRecords(HMETAFILE metafile);

}  // namespace orvo::gdi

// --- text ----------------------------------------------------------------------

// Text, 3-D edges, scroll arrows and focus rectangles (text.cpp).  Fonts are
// FreeType faces kept in a table of their own: a font handle is never a
// handle of the table above, and SelectObject, DeleteObject and the font
// calls below take HFONT.  A fresh DC draws with the default font, black
// text, a white background and OPAQUE mode, as Win32's DCs do.  Text is
// blended from the glyphs' coverage into the surface in the text colour,
// per channel: (old·(255 − a) + colour·a + 127) / 255, inside the clip
// rectangle only.

#include <string_view>

namespace orvo::gdi {

struct HFONT__;
using HFONT = HFONT__ *;

struct SIZE {
    int32_t cx = 0, cy = 0;
    bool operator==(const SIZE &) const = default;
};

struct TEXTMETRIC {
    int32_t tmHeight = 0;   // ascent + descent
    int32_t tmAscent = 0;
    int32_t tmDescent = 0;
    int32_t tmExternalLeading = 0;  // line height − tmHeight, at least 0
    int32_t tmAveCharWidth = 0;     // the advance of "x"
};

enum : int32_t { FW_DONTCARE = 0, FW_NORMAL = 400, FW_BOLD = 700 };
enum : DWORD { ANSI_CHARSET = 0, DEFAULT_CHARSET = 1, SHIFTJIS_CHARSET = 128 };

// The families the default face is chosen from, first that fontconfig has.
inline constexpr const char *kDefaultFaces = "IPAGothic,DejaVu Sans,sans-serif";

// A font `height` pixels high: negative, the em size (|height|); positive,
// the cell (ascent + descent) at most that high; 0, 12-pixel em.  `face` is
// a font file path (it contains a '/'), a fontconfig family name, or null
// or empty for kDefaultFaces.  A weight of 600 and up asks fontconfig for
// the bold face of a family (a path is taken as it is).  SHIFTJIS_CHARSET
// insists on a face that covers Japanese.  Null when no font file opens.
HFONT CreateFont(int32_t height, int32_t weight, const char *face, DWORD charset = DEFAULT_CHARSET);
// The stock font a fresh DC holds (kDefaultFaces, 12-pixel em, covering
// Japanese when such a face is installed); null when text support is
// missing.  Never deleted.
HFONT GetDefaultFont();
// Selects a font into a DC; returns the previous one, null on failure.
HFONT SelectObject(HDC dc, HFONT font);
// Refuses a font selected into a live DC; the stock font is kept (TRUE).
BOOL DeleteObject(HFONT font);

// The previous value, CLR_INVALID (or 0 for SetBkMode) on failure.
COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF colour);
COLORREF GetBkColor(HDC dc);
enum : int { TRANSPARENT = 1, OPAQUE = 2 };
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);

// Draws one line of UTF-8 text with its cell's top-left at (x, y)
// (logical); in OPAQUE mode the cell is filled with the background colour
// first.  A metafile DC records "TextOut" (x, y, byte count).
BOOL TextOut(HDC dc, int32_t x, int32_t y, std::string_view utf8);
// The advance width and cell height of `utf8` in the DC's font.
BOOL GetTextExtentPoint32(HDC dc, std::string_view utf8, SIZE *size);
BOOL GetTextMetrics(HDC dc, TEXTMETRIC *metrics);

enum : UINT {
    DT_TOP = 0x0000, DT_LEFT = 0x0000, DT_CENTER = 0x0001, DT_RIGHT = 0x0002, DT_VCENTER = 0x0004,
    DT_BOTTOM = 0x0008, DT_SINGLELINE = 0x0020, DT_NOCLIP = 0x0100, DT_CALCRECT = 0x0400,
};
// Draws `utf8` in `rect` (logical), aligned by `format`, clipped to the
// rectangle unless DT_NOCLIP.  Without DT_SINGLELINE the text breaks at
// '\n' only (no word wrapping), one line height apart; DT_VCENTER and
// DT_BOTTOM apply to single lines.  DT_CALCRECT draws nothing and sets
// rect's right and bottom to the text's extent.  Returns the text height,
// 0 on failure.
int DrawText(HDC dc, std::string_view utf8, RECT *rect, UINT format);

// The classic system colours these calls and the common controls paint
// with (COLORREF).
enum : int {
    COLOR_WINDOW = 5, COLOR_WINDOWTEXT = 8, COLOR_HIGHLIGHT = 13, COLOR_BTNFACE = 15, COLOR_BTNSHADOW = 16,
    COLOR_GRAYTEXT = 17, COLOR_BTNTEXT = 18, COLOR_BTNHIGHLIGHT = 20, COLOR_3DDKSHADOW = 21, COLOR_3DLIGHT = 22,
};
// The colour of `index` (0..24); 0 for another index.
COLORREF GetSysColor(int index);

enum : UINT { BDR_RAISEDOUTER = 0x1, BDR_SUNKENOUTER = 0x2, BDR_RAISEDINNER = 0x4, BDR_SUNKENINNER = 0x8 };
enum : UINT { EDGE_RAISED = 0x5, EDGE_SUNKEN = 0xA, EDGE_ETCHED = 0x6, EDGE_BUMP = 0x9 };
enum : UINT { BF_LEFT = 0x1, BF_TOP = 0x2, BF_RIGHT = 0x4, BF_BOTTOM = 0x8, BF_RECT = 0xF, BF_MIDDLE = 0x800,
              BF_FLAT = 0x4000, BF_ADJUST = 0x2000 };
// A 3-D edge on the chosen sides of `rect`: an outer and an inner
// one-pixel line, raised (light top-left, dark bottom-right) or sunken.
// BF_MIDDLE fills the inside with the button face; BF_ADJUST shrinks
// `rect` to the inside.
BOOL DrawEdge(HDC dc, RECT *rect, UINT edge, UINT flags);

enum : UINT { DFC_SCROLL = 3 };
enum : UINT { DFCS_SCROLLUP = 0x0, DFCS_SCROLLDOWN = 0x1, DFCS_SCROLLLEFT = 0x2, DFCS_SCROLLRIGHT = 0x3,
              DFCS_INACTIVE = 0x100, DFCS_PUSHED = 0x200, DFCS_FLAT = 0x4000 };
// A scroll-bar arrow button filling `rect`: button face, raised edge (a
// flat shadow line when pushed, the arrow then one pixel down and right)
// and a centred black triangle (grey with a white shadow when inactive).
BOOL DrawFrameControl(HDC dc, RECT *rect, UINT type, UINT state);

// Inverts every other pixel of the rectangle's outline (each pixel once),
// so that drawing the same rectangle again restores the picture: the focus
// rectangle and the rubber band.
BOOL DrawFocusRect(HDC dc, const RECT *rect);

}  // namespace orvo::gdi
