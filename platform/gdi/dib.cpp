// StretchDIBits and SetDIBitsToDevice: packed DIBs drawn nearest neighbour.
//
// Geometry is worked out once per call in 64-bit integers: the destination
// rectangle is clipped to the DC, every remaining destination column gets
// its source column (the pixel under the column's centre:
// src = left + ((2t + 1)·srcWidth) / (2·destWidth), t counted from the
// mirrored side when mirroring), and the columns and rows whose sample
// falls outside the DIB are trimmed off (the mapping is monotonic, so what
// remains is one rectangle).  The row loop then reads only inside the DIB's
// rows; a destination row sampling the same source row as the one above it
// is a memcpy of that row.  Every argument is bounded so that no product
// overflows 64 bits: sizes are at most 2^31, DIBs at most 2^15 a side.
//
// Speed: a large shrink is bound by fetching the sampled source rows (a
// 4000-pixel 24-bit row is 12 KB, all of whose cache lines a 1024-pixel
// destination row touches) and by one load per pixel.  So 24- and 32-bit
// columns become byte offsets once per call, rows go through the row
// kernels of dib_kernels.h (SIMD where the processor has it: with AVX-512
// VBMI eight pixels are shuffled out of one 128-byte window of the row at
// once, for any scale down to about 5:1), and draws of
// 256 K pixels or more share their rows with a helper thread
// (dib_split.h); each range of rows is drawn exactly as the single-threaded
// loop would, so the picture does not depend on who drew which row.
// Software prefetch of the rows a few destination rows ahead gave the pick
// kernels nothing over the hardware's own stream prefetch; the window
// gathers, which leave the loads as the only bound, prefetch the next row's
// windows while they read a row (about a quarter off a 4000 x 3000 shrink).
#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/gdi/dib_kernels.h"
#include "platform/gdi/dib_split.h"
#include "platform/gdi/objects.h"

namespace orvo::gdi {
namespace detail {
namespace {

struct DibLayout {
    int32_t width = 0, height = 0;  // height > 0
    bool bottomUp = true;
    int bitCount = 0;
    size_t stride = 0;
    uint32_t colours[256] = {};  // colour table as 0x00RRGGBB; missing entries black
};

// Checks the header and reads its colour table; false when refused.
bool readLayout(const BITMAPINFO *info, DibLayout &out) {
    const BITMAPINFOHEADER &h = info->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > 1024 || h.biPlanes != 1 || h.biCompression != BI_RGB)
        return false;
    if (h.biBitCount != 1 && h.biBitCount != 4 && h.biBitCount != 8 && h.biBitCount != 24 && h.biBitCount != 32)
        return false;
    const int64_t width = h.biWidth, height = h.biHeight < 0 ? -int64_t{h.biHeight} : int64_t{h.biHeight};
    if (width < 1 || height < 1 || width > 32768 || height > 32768 || width * height > (int64_t{1} << 28))
        return false;
    out.width = static_cast<int32_t>(width);
    out.height = static_cast<int32_t>(height);
    out.bottomUp = h.biHeight > 0;
    out.bitCount = h.biBitCount;
    out.stride = static_cast<size_t>((width * h.biBitCount + 31) / 32 * 4);
    if (h.biSizeImage != 0 && uint64_t{h.biSizeImage} < out.stride * static_cast<uint64_t>(height)) return false;
    if (out.bitCount <= 8) {
        const uint32_t most = 1u << out.bitCount;
        const uint32_t count = h.biClrUsed != 0 && h.biClrUsed < most ? h.biClrUsed : most;
        const auto *table = reinterpret_cast<const uint8_t *>(info) + h.biSize;
        for (uint32_t i = 0; i < count; ++i)
            out.colours[i] = (uint32_t{table[4 * i + 2]} << 16) | (uint32_t{table[4 * i + 1]} << 8) | table[4 * i];
    }
    return true;
}

// Palette rows (1, 4 and 8 bits); `columns` holds the source column of
// each destination pixel.
void drawPaletteRow(const DibLayout &dib, const uint8_t *src, const int32_t *columns, size_t n, uint32_t *dst) {
    switch (dib.bitCount) {
    case 8:
        for (size_t i = 0; i < n; ++i) dst[i] = dib.colours[src[columns[i]]];
        break;
    case 4:
        for (size_t i = 0; i < n; ++i) {
            const int32_t c = columns[i];
            dst[i] = dib.colours[(src[c >> 1] >> ((c & 1) ? 0 : 4)) & 15];
        }
        break;
    default:
        for (size_t i = 0; i < n; ++i) {
            const int32_t c = columns[i];
            dst[i] = dib.colours[(src[c >> 3] >> (7 - (c & 7))) & 1];
        }
        break;
    }
}

// Source coordinate of destination step t (0-based, of `destExtent`).
inline int64_t sample(int64_t start, int64_t t, int64_t srcExtent, int64_t destExtent) {
    return start + static_cast<int64_t>((static_cast<uint64_t>(2 * t + 1) * static_cast<uint64_t>(srcExtent)) /
                                        static_cast<uint64_t>(2 * destExtent));
}

// Everything the row loop needs, fixed for the call.
struct RowPlan {
    const DibLayout *dib = nullptr;
    const uint8_t *base = nullptr;
    Surface *surface = nullptr;
    int64_t left = 0;
    size_t n = 0;
    int64_t sourceTop = 0, sourceHeight = 0, destTop = 0, destHeight = 0;
    bool flipY = false;
    std::vector<int32_t> columns;   // palette depths: source column per pixel
    std::vector<uint32_t> offsets;  // 24 and 32 bits: source byte offset per pixel
    bool identity = false;          // 32 bits one to one: a copy
    const DibKernels *kernels = nullptr;
    GatherRow gather = nullptr;       // 24 and 32 bits: window gathers of `groups`, when they fit
    std::vector<WindowGroup> groups;  // the first groups.size() * 8 pixels
    int64_t rowBase = 0;            // first device row, for drawRowsOf

    int64_t memoryRowOf(int64_t y) const {
        const int64_t j = y - destTop;
        const int64_t imageRow = sample(sourceTop, flipY ? destHeight - 1 - j : j, sourceHeight, destHeight);
        return dib->bottomUp ? dib->height - 1 - imageRow : imageRow;
    }
};

// Large draws share their rows with a second thread; below this many
// destination pixels waking it costs more than it saves.
constexpr uint64_t kSplitPixels = 256 * 1024;
// Rows per hand-out: small enough that neither thread waits long for the
// other's last range, large enough that the shared counter is no cost.
constexpr int64_t kSplitChunkRows = 16;

void drawRows(const RowPlan &plan, int64_t first, int64_t last) {
    const DibLayout &dib = *plan.dib;
    Surface &surface = *plan.surface;
    const size_t n = plan.n;
    int64_t previousRow = -1;
    for (int64_t y = first; y < last; ++y) {
        const int64_t memoryRow = plan.memoryRowOf(y);
        uint32_t *dst = surface.row(static_cast<int32_t>(y)) + plan.left;
        if (memoryRow == previousRow) {
            std::memcpy(dst, surface.row(static_cast<int32_t>(y - 1)) + plan.left, n * 4);
            continue;
        }
        const uint8_t *src = plan.base + static_cast<size_t>(memoryRow) * dib.stride;
        // The window gathers (which read only inside the row) take the
        // pixels of whole groups; the pick kernels the rest.
        const size_t gathered = plan.groups.size() * kWindowPixels;
        if (gathered != 0) {
            const ptrdiff_t ahead =
                y + 1 < last ? (plan.memoryRowOf(y + 1) - memoryRow) * static_cast<ptrdiff_t>(dib.stride) : 0;
            plan.gather(src, plan.groups.data(), plan.groups.size(), dst, ahead);
        }
        switch (dib.bitCount) {
        case 32:
            if (plan.identity) {
                // One pass: each pixel is loaded, masked and stored (the
                // compiler makes vectors of it; the row may be unaligned).
                const uint8_t *from = src + plan.offsets[0];
                for (size_t i = 0; i < n; ++i) {
                    uint32_t pixel;
                    std::memcpy(&pixel, from + 4 * i, 4);
                    dst[i] = pixel & 0xFFFFFF;
                }
            } else {
                plan.kernels->pick32(src, plan.offsets.data() + gathered, n - gathered, dst + gathered);
            }
            break;
        case 24:
            // Four-byte loads read one byte past the pixel: inside the
            // buffer on every row but the last one in memory.
            if (memoryRow != dib.height - 1)
                plan.kernels->pick24(src, plan.offsets.data() + gathered, n - gathered, dst + gathered);
            else
                pick24Exact(src, plan.offsets.data() + gathered, n - gathered, dst + gathered);
            break;
        default:
            drawPaletteRow(dib, src, plan.columns.data(), n, dst);
            break;
        }
        previousRow = memoryRow;
    }
}

// splitRows' callback: rows counted from plan.rowBase.
void drawRowsOf(void *context, int64_t first, int64_t last) {
    const auto &plan = *static_cast<const RowPlan *>(context);
    drawRows(plan, plan.rowBase + first, plan.rowBase + last);
}

int drawDib(HDC hdc, const char *name, int32_t xDest, int32_t yDest, int64_t wDest, int64_t hDest, int32_t xSrc,
            int32_t ySrc, int64_t wSrc, int64_t hSrc, const void *bits, const BITMAPINFO *info, UINT usage,
            DWORD rop) {
    if (bits == nullptr || info == nullptr || usage != DIB_RGB_COLORS || rop != SRCCOPY) return 0;
    if (wDest == 0 || hDest == 0 || wSrc == 0 || hSrc == 0) return 0;
    DibLayout dib;
    if (!readLayout(info, dib)) return 0;
    auto lock = lockTable();
    Dc *dc = findDc(hdc);
    if (dc == nullptr) return 0;
    const int result = static_cast<int>(hSrc < 0 ? -hSrc : hSrc);
    if (dc->kind == Dc::Kind::meta) {
        record(*dc, name, {xDest, yDest, wDest, hDest, xSrc, ySrc, wSrc, hSrc, dib.width,
                           info->bmiHeader.biHeight, dib.bitCount, usage, rop});
        return result;
    }

    // Source rectangle in top-down image coordinates.
    const int64_t sw = wSrc < 0 ? -wSrc : wSrc, sh = hSrc < 0 ? -hSrc : hSrc;
    const int64_t sLeft = std::min<int64_t>(xSrc, xSrc + wSrc);
    const int64_t sBottomBased = std::min<int64_t>(ySrc, ySrc + hSrc);
    const int64_t sTop = dib.bottomUp ? dib.height - (sBottomBased + sh) : sBottomBased;
    const bool flipX = (wDest < 0) != (wSrc < 0), flipY = (hDest < 0) != (hSrc < 0);

    // Destination rectangle in device coordinates, then clipped.
    const int64_t dw = wDest < 0 ? -wDest : wDest, dh = hDest < 0 ? -hDest : hDest;
    const int64_t dLeft = std::min<int64_t>(xDest, xDest + wDest) + dc->origin.x;
    const int64_t dTop = std::min<int64_t>(yDest, yDest + hDest) + dc->origin.y;
    int64_t left = std::max<int64_t>(dLeft, dc->clip.left), right = std::min<int64_t>(dLeft + dw, dc->clip.right);
    int64_t top = std::max<int64_t>(dTop, dc->clip.top), bottom = std::min<int64_t>(dTop + dh, dc->clip.bottom);
    if (right <= left || bottom <= top) return result;

    auto columnOf = [&](int64_t x) {
        const int64_t i = x - dLeft;
        return sample(sLeft, flipX ? dw - 1 - i : i, sw, dw);
    };
    auto rowOf = [&](int64_t y) {
        const int64_t j = y - dTop;
        return sample(sTop, flipY ? dh - 1 - j : j, sh, dh);
    };
    auto inside = [](int64_t v, int32_t extent) { return v >= 0 && v < extent; };
    while (left < right && !inside(columnOf(left), dib.width)) ++left;
    while (right > left && !inside(columnOf(right - 1), dib.width)) --right;
    while (top < bottom && !inside(rowOf(top), dib.height)) ++top;
    while (bottom > top && !inside(rowOf(bottom - 1), dib.height)) --bottom;
    if (right <= left || bottom <= top) return result;

    RowPlan plan;
    plan.dib = &dib;
    plan.base = static_cast<const uint8_t *>(bits);
    plan.surface = dc->surface.get();
    plan.left = left;
    plan.n = static_cast<size_t>(right - left);
    plan.sourceTop = sTop, plan.sourceHeight = sh, plan.destTop = dTop, plan.destHeight = dh, plan.flipY = flipY;
    if (dib.bitCount >= 24) {
        const uint32_t bytesPerPixel = static_cast<uint32_t>(dib.bitCount / 8);
        plan.offsets.resize(plan.n);
        for (size_t i = 0; i < plan.n; ++i)
            plan.offsets[i] = static_cast<uint32_t>(columnOf(left + int64_t(i))) * bytesPerPixel;
        plan.identity = dib.bitCount == 32 && !flipX && sw == dw;
        plan.kernels = &activeDibKernels();
        plan.gather = plan.identity ? nullptr : activeWindowGather();
        if (plan.gather != nullptr && !planWindowGroups(plan.offsets.data(), plan.n, dib.stride, plan.groups))
            plan.gather = nullptr;
    } else {
        plan.columns.resize(plan.n);
        for (size_t i = 0; i < plan.n; ++i) plan.columns[i] = static_cast<int32_t>(columnOf(left + int64_t(i)));
    }

    const int64_t rows = bottom - top;
    // A straight copy of 32-bit rows is bound by memory, which a second
    // thread does not widen: it stays on this one.
    if (!plan.identity && static_cast<uint64_t>(rows) * plan.n >= kSplitPixels) {
        plan.rowBase = top;
        splitRows(rows, kSplitChunkRows, drawRowsOf, &plan);
    } else {
        drawRows(plan, top, bottom);
    }
    Surface &surface = *dc->surface;
    reduceToDepth(surface, RECT{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                                static_cast<int32_t>(bottom)});
    return result;
}

}  // namespace
}  // namespace detail

int StretchDIBits(HDC dc, int32_t xDest, int32_t yDest, int32_t wDest, int32_t hDest, int32_t xSrc,
                  int32_t ySrc, int32_t wSrc, int32_t hSrc, const void *bits, const BITMAPINFO *info, UINT usage,
                  DWORD rop) {
    return detail::drawDib(dc, "StretchDIBits", xDest, yDest, wDest, hDest, xSrc, ySrc, wSrc, hSrc, bits, info,
                           usage, rop);
}

int SetDIBitsToDevice(HDC dc, int32_t xDest, int32_t yDest, DWORD width, DWORD height, int32_t xSrc,
                      int32_t ySrc, UINT startScan, UINT lines, const void *bits, const BITMAPINFO *info,
                      UINT usage) {
    if (info == nullptr || width > uint32_t{std::numeric_limits<int32_t>::max()} ||
        height > uint32_t{std::numeric_limits<int32_t>::max()})
        return 0;
    const int64_t dibHeight = info->bmiHeader.biHeight;
    if (startScan != 0 || int64_t{lines} != (dibHeight < 0 ? -dibHeight : dibHeight)) return 0;
    return detail::drawDib(dc, "SetDIBitsToDevice", xDest, yDest, width, height, xSrc, ySrc, width, height, bits,
                           info, usage, SRCCOPY);
}

}  // namespace orvo::gdi
