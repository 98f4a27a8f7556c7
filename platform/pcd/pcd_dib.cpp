// PhotoYCC planes to packed DIBs (see pcd_dib.h).  The rectangle is
// converted row by row into one byte (grey, palette index) or three bytes
// (blue, green, red) per pixel: straight into the DIB's bottom-up rows when
// the picture is upright and whole bytes, else top-down into a buffer from
// which the turn and the packing into DIB rows follow in one pass.  A
// stored level halved (the overview's thumbnails at Base/64) is made row by
// row from the stored bytes, with row buffers only: each halved chroma row
// is made once and interpolated into the two output rows it serves.
#include "platform/pcd/pcd_dib.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/pcd/pcd_format.h"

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

// A DIB block for an outWidth x outHeight picture, locked, with its header
// and colour table written; `*rows` the first (bottom) row.  Not zeroed by
// the allocator: the caller writes or clears every row byte.  Null when
// the block cannot be had.
HGLOBAL beginDib(int outWidth, int outHeight, int format, const Palette *palette, uint8_t **rows) {
    const int bits = bitCount(format, palette);
    const size_t stride = rowBytes(outWidth, bits);
    const size_t colours = colourCount(format, palette);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, dibBytes(outWidth, outHeight, format, palette));
    if (block == nullptr) return nullptr;
    auto *out = static_cast<uint8_t *>(GlobalLock(block));
    if (out == nullptr) {
        GlobalFree(block);
        return nullptr;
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
    *rows = table + 4 * colours;
    return block;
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
    uint8_t *rows = nullptr;
    HGLOBAL block = beginDib(outWidth, outHeight, format, palette, &rows);
    if (block == nullptr) return PCD_ERR_MEMORY;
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
        // Output pixel (x, y) comes from pixel `from` before the turn.
        for (int y = 0; y < outHeight; ++y) {
            uint8_t *row = rows + static_cast<size_t>(outHeight - 1 - y) * stride;
            for (int x = 0; x < outWidth; ++x) {
                const SourcePixel from = sourceOfTurned(turns, width, height, x, y);
                const uint8_t *pixel = pixels.get() + (static_cast<size_t>(from.y) * width + from.x) * pixelBytes;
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

namespace orvo::pcd {

int makeHalvedDib(const uint8_t *stored, int level, int format, const Palette *palette, HGLOBAL *dib) {
    if (level < kBase16 || level > kBase) return PCD_ERR_RESOLUTION;
    static const Palette threeThreeTwo = makeThreeThreeTwoPalette();
    if (format == PCD_FORMAT_PALETTE && palette == nullptr) palette = &threeThreeTwo;
    const int width = levelWidth(level);
    const int height = levelHeight(level);
    const int outWidth = width / 2;
    const int outHeight = height / 2;
    const int chromaWidth = width / 4;  // of the halved chroma planes
    // A stored pair of rows: two luminance rows, then a row of each chroma
    // plane at half width.
    const size_t pairBytes = 3 * static_cast<size_t>(width);
    const int bits = bitCount(format, palette);
    const size_t stride = rowBytes(outWidth, bits);
    const size_t pixelRowBytes = (static_cast<size_t>(outWidth) * bits + 7) / 8;

    // The first rows are asked for while the block is had; the loop asks
    // for the others a few pairs ahead.
    constexpr int kPrefetchPairs = 8;
    for (size_t at = 0; at < kPrefetchPairs * pairBytes; at += 64) __builtin_prefetch(stored + at);

    uint8_t *rows = nullptr;
    HGLOBAL block = beginDib(outWidth, outHeight, format, palette, &rows);
    if (block == nullptr) return PCD_ERR_MEMORY;
    if (stride > pixelRowBytes)
        for (int y = 0; y < outHeight; ++y) std::memset(rows + y * stride + pixelRowBytes, 0, stride - pixelRowBytes);

    // Row buffers for the widest level halved (Base to Base/4); the halved
    // chroma rows carry one byte more, the edge repeated.
    constexpr int kMaxOut = levelWidth(kBase) / 2;
    alignas(32) uint8_t luma[kMaxOut];
    alignas(32) uint8_t halved[4][kMaxOut / 2 + 1];
    alignas(32) uint8_t chroma[2][2][kMaxOut];  // [plane][even or odd output row]
    alignas(32) uint8_t pixels[3 * kMaxOut];
    const YccRowKernels &kernels = rowKernels();
    const YccToRgb &convert = yccToRgb();
    // The stored rows are read once, from memory rather than cache: asking
    // for them a few pairs ahead keeps the halving from waiting on them.

    // Halved chroma row `row`, from the chroma of stored pairs 2 row and
    // 2 row + 1.
    const auto halveChroma = [&](int row, uint8_t *chroma1, uint8_t *chroma2) {
        const uint8_t *first = stored + 2 * static_cast<size_t>(row) * pairBytes + 2 * static_cast<size_t>(width);
        const uint8_t *second = first + pairBytes;
        kernels.halve(first, second, chromaWidth, chroma1);
        kernels.halve(first + width / 2, second + width / 2, chromaWidth, chroma2);
        chroma1[chromaWidth] = chroma1[chromaWidth - 1];
        chroma2[chromaWidth] = chroma2[chromaWidth - 1];
    };
    // One output row from its luminance and chroma.
    const auto emit = [&](const uint8_t *chroma1, const uint8_t *chroma2, uint8_t *target) {
        if (format == PCD_FORMAT_GREY) {
            for (int x = 0; x < outWidth; ++x) target[x] = convert.grey(luma[x]);
            return;
        }
        if (format == PCD_FORMAT_RGB) {
            kernels.convert(luma, chroma1, chroma2, outWidth, target);
            return;
        }
        kernels.convert(luma, chroma1, chroma2, outWidth, pixels);
        const auto index = [&](int x) {
            return paletteIndex(*palette, {pixels[3 * x + 2], pixels[3 * x + 1], pixels[3 * x]});
        };
        if (bits == 8) {
            for (int x = 0; x < outWidth; ++x) target[x] = index(x);
        } else {
            for (int x = 0; x + 1 < outWidth; x += 2) target[x / 2] = static_cast<uint8_t>((index(x) << 4) | index(x + 1));
            if (outWidth % 2 != 0) target[outWidth / 2] = static_cast<uint8_t>(index(outWidth - 1) << 4);
        }
    };

    uint8_t *upper1 = halved[0], *upper2 = halved[1], *lower1 = halved[2], *lower2 = halved[3];
    const bool colour = format != PCD_FORMAT_GREY;
    if (colour) halveChroma(0, upper1, upper2);
    const int chromaRows = height / 4;
    for (int row = 0; row < chromaRows; ++row) {
        const bool lastRow = row + 1 == chromaRows;
        if (colour) {
            if (!lastRow) halveChroma(row + 1, lower1, lower2);
            kernels.interpolate(upper1, lastRow ? upper1 : lower1, chromaWidth, chroma[0][0], chroma[0][1]);
            kernels.interpolate(upper2, lastRow ? upper2 : lower2, chromaWidth, chroma[1][0], chroma[1][1]);
        }
        for (int half = 0; half < 2; ++half) {
            const int y = 2 * row + half;
            const uint8_t *pair = stored + static_cast<size_t>(y) * pairBytes;
            if (y + kPrefetchPairs < outHeight)
                for (size_t at = 0; at < pairBytes; at += 64) __builtin_prefetch(pair + kPrefetchPairs * pairBytes + at);
            kernels.halve(pair, pair + width, outWidth, luma);
            emit(chroma[0][half], chroma[1][half], rows + static_cast<size_t>(outHeight - 1 - y) * stride);
        }
        std::swap(upper1, lower1);
        std::swap(upper2, lower2);
    }
    GlobalUnlock(block);
    *dib = block;
    return PCD_OK;
}

}  // namespace orvo::pcd
