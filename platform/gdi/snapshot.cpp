// Surfaces to PNG through the core's writer (see snapshot.h).
#include "platform/gdi/snapshot.h"

#include <cstring>

#include "orvo/globalmem.h"
#include "orvo/orvocore.h"

namespace orvo::gdi {

// The header goes at the start of the locked block and the pixel rows follow it directly, so the
// block holds a packed DIB with no colour table.
int32_t WriteSurfacePng(const Surface &surface, const char *path) {
    if (path == nullptr || surface.width <= 0 || surface.height <= 0) return -100;
    // Each row takes 3 bytes per pixel, rounded up to a multiple of 4: a width of 5 gives 15
    // bytes, which becomes 16.
    const size_t stride = (size_t(surface.width) * 3 + 3) & ~size_t{3};
    const size_t bytes = sizeof(BITMAPINFOHEADER) + stride * size_t(surface.height);
    // GHND asks for a movable, zero-initialised block, so the padding bytes at the end of each row
    // start as zero.
    HGLOBAL block = GlobalAlloc(GHND, bytes);
    if (block == nullptr) return -1;
    auto *p = static_cast<uint8_t *>(GlobalLock(block));
    if (p == nullptr) {
        GlobalFree(block);
        return -1;
    }
    BITMAPINFOHEADER header;
    header.biWidth = surface.width;
    header.biHeight = surface.height;
    header.biBitCount = 24;
    header.biSizeImage = static_cast<DWORD>(stride * size_t(surface.height));
    header.biXPelsPerMeter = header.biYPelsPerMeter = 3780;  // 96 dpi
    std::memcpy(p, &header, sizeof header);
    uint8_t *rows = p + sizeof header;
    for (int32_t y = 0; y < surface.height; ++y) {
        // Bottom-up: the surface's top row is the block's last.
        uint8_t *out = rows + size_t(surface.height - 1 - y) * stride;
        const uint32_t *in = surface.row(y);
        for (int32_t x = 0; x < surface.width; ++x) {
            // A surface pixel is 0x00RRGGBB, and the DIB stores each pixel as the bytes B, G, R,
            // taken from bits 0, 8 and 16.
            out[3 * x] = static_cast<uint8_t>(in[x]);
            out[3 * x + 1] = static_cast<uint8_t>(in[x] >> 8);
            out[3 * x + 2] = static_cast<uint8_t>(in[x] >> 16);
        }
    }
    // The block is unlocked before the writer gets it and freed afterwards, whatever status the
    // writer sets.
    GlobalUnlock(block);
    int32_t status = 0;
    CmiGenerateAndWrite(&block, 1, path, CMI_FORMAT_PNG, nullptr, 0, &status);
    GlobalFree(block);
    return status;
}

int32_t WriteDCPng(HDC dc, const char *path) {
    auto surface = GetDCSurface(dc);
    // A DC with no surface gives the same -100 as an empty surface.
    return surface ? WriteSurfacePng(*surface, path) : -100;
}

}  // namespace orvo::gdi
