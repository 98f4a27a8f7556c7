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
#include <cstring>
#include <limits>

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

inline uint32_t load24(const uint8_t *p) { return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0]; }
inline uint32_t load32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// One destination row from one source row; `columns` holds the source
// column of each destination pixel.
void drawRow(const DibLayout &dib, const uint8_t *src, bool lastInMemory, const int32_t *columns, size_t n,
             bool identity, uint32_t *dst) {
    switch (dib.bitCount) {
    case 32:
        if (identity) {
            std::memcpy(dst, src + size_t(columns[0]) * 4, n * 4);
            for (size_t i = 0; i < n; ++i) dst[i] &= 0xFFFFFF;
        } else {
            for (size_t i = 0; i < n; ++i) dst[i] = load32(src + size_t(columns[i]) * 4) & 0xFFFFFF;
        }
        break;
    case 24:
        // A 4-byte load reads one byte past the pixel: inside the buffer on
        // every row but the last one in memory.
        if (!lastInMemory) {
            for (size_t i = 0; i < n; ++i) dst[i] = load32(src + size_t(columns[i]) * 3) & 0xFFFFFF;
        } else {
            for (size_t i = 0; i < n; ++i) dst[i] = load24(src + size_t(columns[i]) * 3);
        }
        break;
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

    const size_t n = static_cast<size_t>(right - left);
    std::vector<int32_t> columns(n);
    for (size_t i = 0; i < n; ++i) columns[i] = static_cast<int32_t>(columnOf(left + int64_t(i)));
    const bool identity = !flipX && sw == dw;

    Surface &surface = *dc->surface;
    const auto *base = static_cast<const uint8_t *>(bits);
    int64_t previousRow = -1;
    for (int64_t y = top; y < bottom; ++y) {
        const int64_t imageRow = rowOf(y);
        const int64_t memoryRow = dib.bottomUp ? dib.height - 1 - imageRow : imageRow;
        uint32_t *dst = surface.row(static_cast<int32_t>(y)) + left;
        if (memoryRow == previousRow) {
            std::memcpy(dst, surface.row(static_cast<int32_t>(y - 1)) + left, n * 4);
            continue;
        }
        drawRow(dib, base + static_cast<size_t>(memoryRow) * dib.stride, memoryRow == dib.height - 1,
                columns.data(), n, identity, dst);
        previousRow = memoryRow;
    }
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
