// PhotoYCC planes to packed DIBs (see pcd_dib.h).  The rectangle is
// converted row by row into one byte (grey, palette index) or three bytes
// (blue, green, red) per pixel: straight into the DIB's bottom-up rows when
// the picture is upright and whole bytes, else top-down into a buffer from
// which the turn and the packing into DIB rows follow in one pass.
#include "platform/pcd/pcd_dib.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace orvo::pcd {
namespace {

constexpr size_t kHeaderBytes = 40;

int bitCount(int format, const Palette *palette) {
    if (format == PCD_FORMAT_RGB) return 24;
    if (format == PCD_FORMAT_PALETTE && palette != nullptr && palette->colours.size() <= 16) return 4;
    return 8;
}

size_t rowBytes(int width, int bits) { return (static_cast<size_t>(width) * bits + 31) / 32 * 4; }

void putLe32(uint8_t *at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
void putLe16(uint8_t *at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

size_t colourCount(int format, const Palette *palette) {
    if (format == PCD_FORMAT_GREY) return 256;
    if (format == PCD_FORMAT_PALETTE) return palette != nullptr ? palette->colours.size() : 256;
    return 0;
}

uint8_t paletteIndex(const Palette &palette, const Rgb &rgb) {
    if (palette.threeThreeTwo) {
        const int red = std::min(7, (rgb.red + 16) >> 5);
        const int green = std::min(7, (rgb.green + 16) >> 5);
        const int blue = std::min(3, (rgb.blue + 32) >> 6);
        return static_cast<uint8_t>(red | (green << 3) | (blue << 6));
    }
    return palette.nearest[(static_cast<size_t>(rgb.red >> 3) << 10) | (static_cast<size_t>(rgb.green >> 3) << 5) |
                           static_cast<size_t>(rgb.blue >> 3)];
}

}  // namespace

Palette makeThreeThreeTwoPalette() {
    Palette palette;
    palette.threeThreeTwo = true;
    for (int i = 0; i < 256; ++i)
        palette.colours.push_back({static_cast<uint8_t>((i & 7) * 32), static_cast<uint8_t>(((i >> 3) & 7) * 32),
                                   static_cast<uint8_t>((i >> 6) * 64)});
    return palette;
}

Palette makeYccPalette(const uint8_t *triplets, int colours) {
    Palette palette;
    for (int i = 0; i < colours; ++i)
        palette.colours.push_back(yccToRgb().convert(triplets[3 * i], triplets[3 * i + 1], triplets[3 * i + 2]));
    palette.nearest.resize(32 * 32 * 32);
    for (size_t cell = 0; cell < palette.nearest.size(); ++cell) {
        const int red = static_cast<int>(((cell >> 10) & 31) * 8 + 4);
        const int green = static_cast<int>(((cell >> 5) & 31) * 8 + 4);
        const int blue = static_cast<int>((cell & 31) * 8 + 4);
        int best = 0;
        int bestDistance = 1 << 30;
        for (int i = 0; i < colours; ++i) {
            const Rgb &entry = palette.colours[static_cast<size_t>(i)];
            const int distance = (red - entry.red) * (red - entry.red) + (green - entry.green) * (green - entry.green) +
                                 (blue - entry.blue) * (blue - entry.blue);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = i;
            }
        }
        palette.nearest[cell] = static_cast<uint8_t>(best);
    }
    return palette;
}

size_t dibBytes(int width, int height, int format, const Palette *palette) {
    return kHeaderBytes + 4 * colourCount(format, palette) + rowBytes(width, bitCount(format, palette)) * height;
}

int makeDib(const YccPlanes &planes, const PCDrect &rect, int format, const Palette *palette, int quarterTurns,
            HGLOBAL *dib) {
    Palette threeThreeTwo;
    if (format == PCD_FORMAT_PALETTE && palette == nullptr) {
        threeThreeTwo = makeThreeThreeTwoPalette();
        palette = &threeThreeTwo;
    }
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    const int pixelBytes = format == PCD_FORMAT_RGB ? 3 : 1;
    const int turns = quarterTurns & 3;
    const bool sideways = (turns & 1) != 0;
    const int outWidth = sideways ? height : width;
    const int outHeight = sideways ? width : height;
    const int bits = bitCount(format, palette);
    const size_t stride = rowBytes(outWidth, bits);
    const size_t colours = colourCount(format, palette);
    const size_t bytes = dibBytes(outWidth, outHeight, format, palette);
    // Upright rows of whole bytes go straight into the DIB, bottom-up; the
    // others are converted top-down first, then turned and packed.
    const bool direct = turns == 0 && bits != 4;
    // The working planes first, so that nothing throws once the DIB is
    // held.  Chroma at full size (without initialising what upsample overwrites).
    std::unique_ptr<uint8_t[]> chroma1, chroma2;
    if (format != PCD_FORMAT_GREY) {
        chroma1.reset(new uint8_t[planes.luma.size()]);
        chroma2.reset(new uint8_t[planes.luma.size()]);
        upsample(planes.chroma1.data(), planes.width / 2, planes.height / 2, chroma1.get());
        upsample(planes.chroma2.data(), planes.width / 2, planes.height / 2, chroma2.get());
    }
    std::unique_ptr<uint8_t[]> pixels;
    if (!direct) pixels.reset(new uint8_t[static_cast<size_t>(width) * height * pixelBytes]);
    // Not zeroed by the allocator: the header, and the rows' padding or the
    // rows of a turned picture, are zeroed below; the pixels are written.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (block == nullptr) return PCD_ERR_MEMORY;
    auto *out = static_cast<uint8_t *>(GlobalLock(block));
    if (out == nullptr) {
        GlobalFree(block);
        return PCD_ERR_MEMORY;
    }
    std::memset(out, 0, kHeaderBytes);
    putLe32(out, kHeaderBytes);
    putLe32(out + 4, static_cast<uint32_t>(outWidth));
    putLe32(out + 8, static_cast<uint32_t>(outHeight));
    putLe16(out + 12, 1);
    putLe16(out + 14, static_cast<uint16_t>(bits));
    putLe32(out + 20, static_cast<uint32_t>(stride * outHeight));
    putLe32(out + 32, static_cast<uint32_t>(colours));
    uint8_t *table = out + kHeaderBytes;
    for (size_t i = 0; i < colours; ++i) {
        if (format == PCD_FORMAT_GREY) {
            table[4 * i] = table[4 * i + 1] = table[4 * i + 2] = static_cast<uint8_t>(i);
        } else {
            const Rgb &entry = palette->colours[i];
            table[4 * i] = entry.blue;
            table[4 * i + 1] = entry.green;
            table[4 * i + 2] = entry.red;
        }
        table[4 * i + 3] = 0;
    }
    uint8_t *rows = table + 4 * colours;
    const size_t pixelRowBytes = static_cast<size_t>(outWidth) * pixelBytes;
    if (!direct) {
        std::memset(rows, 0, stride * outHeight);
    } else if (stride > pixelRowBytes) {
        for (int y = 0; y < outHeight; ++y) std::memset(rows + y * stride + pixelRowBytes, 0, stride - pixelRowBytes);
    }

    const YccToRgb &convert = yccToRgb();
    for (int y = 0; y < height; ++y) {
        const size_t source = static_cast<size_t>(rect.top + y) * planes.width + rect.left;
        const uint8_t *luma = planes.luma.data() + source;
        uint8_t *target = direct ? rows + static_cast<size_t>(height - 1 - y) * stride
                                 : pixels.get() + static_cast<size_t>(y) * width * pixelBytes;
        if (format == PCD_FORMAT_GREY) {
            for (int x = 0; x < width; ++x) target[x] = convert.grey(luma[x]);
        } else if (format == PCD_FORMAT_RGB) {
            convertRow(luma, chroma1.get() + source, chroma2.get() + source, width, target);
        } else {
            const uint8_t *c1 = chroma1.get() + source;
            const uint8_t *c2 = chroma2.get() + source;
            for (int x = 0; x < width; ++x) target[x] = paletteIndex(*palette, convert.convert(luma[x], c1[x], c2[x]));
        }
    }
    if (!direct) {
        // Output pixel (x, y) comes from source pixel (sx, sy) of the turn.
        for (int y = 0; y < outHeight; ++y) {
            uint8_t *row = rows + static_cast<size_t>(outHeight - 1 - y) * stride;
            for (int x = 0; x < outWidth; ++x) {
                int sx = x, sy = y;
                if (turns == 1) {  // a quarter clockwise
                    sx = y;
                    sy = height - 1 - x;
                } else if (turns == 2) {
                    sx = width - 1 - x;
                    sy = height - 1 - y;
                } else if (turns == 3) {
                    sx = width - 1 - y;
                    sy = x;
                }
                const uint8_t *pixel = pixels.get() + (static_cast<size_t>(sy) * width + sx) * pixelBytes;
                if (bits == 24) {
                    std::memcpy(row + 3 * x, pixel, 3);
                } else if (bits == 8) {
                    row[x] = pixel[0];
                } else {
                    row[x / 2] |= static_cast<uint8_t>((x & 1) ? pixel[0] : pixel[0] << 4);
                }
            }
        }
    }
    GlobalUnlock(block);
    *dib = block;
    return PCD_OK;
}

}  // namespace orvo::pcd
