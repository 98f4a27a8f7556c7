// The image view's pixel kernels (see view_kernels.h).
//
// Column tables: nearest neighbour keeps the source column (and for packed
// depths its byte and shift) of every destination column; the bilevel
// correction keeps each column's block of source columns; bilinear keeps the
// left neighbour and its 8-bit weight.  Bilinear expands the two source
// rows it needs to blue-green-red (or 0/1 for bilevel sources) once each
// and blends whole rows from those buffers.
#include "controls/view/view_kernels.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

namespace orvo::view {
namespace {

constexpr int kFixedShift = 12;  // the bilevel correction's block steps

inline uint8_t pixelIndex(const uint8_t *row, int bitCount, int32_t x) {
    switch (bitCount) {
    case 1: return static_cast<uint8_t>((row[x >> 3] >> (7 - (x & 7))) & 1);
    case 4: return static_cast<uint8_t>((row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F);
    default: return row[x];
    }
}

inline BgrxColour colourOf(const Plane &plane, uint8_t index) {
    return index < plane.colourCount ? plane.colours[index] : BgrxColour{};
}

// Expands `count` pixels of a source row from column `left` to B, G, R.
void expandRow(const Plane &source, const uint8_t *row, int32_t left, int32_t count, uint8_t *out) {
    if (source.bitCount == 24) {
        std::memcpy(out, row + static_cast<ptrdiff_t>(left) * 3, static_cast<size_t>(count) * 3);
        return;
    }
    BgrxColour table[256];
    for (int i = 0; i < 256; ++i) table[i] = colourOf(source, static_cast<uint8_t>(i));
    for (int32_t x = 0; x < count; ++x) {
        const BgrxColour c = table[pixelIndex(row, source.bitCount, left + x)];
        out[3 * x] = c.blue;
        out[3 * x + 1] = c.green;
        out[3 * x + 2] = c.red;
    }
}

// Set bits of a 1-bit row from column `from` up to `to`, a byte at a time.
inline int32_t setBits(const uint8_t *row, int32_t from, int32_t to) {
    int32_t count = 0;
    while (from < to) {
        const int32_t bit = from & 7;
        const int32_t take = std::min(8 - bit, to - from);
        const auto byte = static_cast<uint8_t>(row[from >> 3] << bit);
        count += std::popcount(static_cast<uint8_t>(byte >> (8 - take)));
        from += take;
    }
    return count;
}

bool scaleBilevelCorrected(const Plane &source, const SourceRect &rect, const Plane &destination,
                           int16_t morphology) {
    const int32_t dw = destination.width, dh = destination.height;
    std::vector<int32_t> x0, x1;
    try {
        x0.resize(dw);
        x1.resize(dw);
    } catch (const std::bad_alloc &) {
        return false;
    }
    const int64_t stepX = (static_cast<int64_t>(rect.width) << kFixedShift) / dw;
    const int64_t stepY = (static_cast<int64_t>(rect.height) << kFixedShift) / dh;
    for (int32_t x = 0; x < dw; ++x) {
        int32_t a = static_cast<int32_t>((x * stepX) >> kFixedShift);
        int32_t b = static_cast<int32_t>(((x + 1) * stepX) >> kFixedShift);
        a = std::min(a, rect.width - 1);
        b = std::clamp(b, a + 1, rect.width);
        x0[x] = rect.left + a;
        x1[x] = rect.left + b;
    }
    std::vector<int32_t> counts;
    try {
        counts.resize(dw);
    } catch (const std::bad_alloc &) {
        return false;
    }
    const size_t rowBytes = static_cast<size_t>((dw + 7) / 8);
    for (int32_t y = 0; y < dh; ++y) {
        int32_t ya = static_cast<int32_t>((y * stepY) >> kFixedShift);
        int32_t yb = static_cast<int32_t>(((y + 1) * stepY) >> kFixedShift);
        ya = std::min(ya, rect.height - 1);
        yb = std::clamp(yb, ya + 1, rect.height);
        // Set bits per column block, summed over the block's rows.
        std::fill(counts.begin(), counts.end(), 0);
        for (int32_t sy = rect.top + ya; sy < rect.top + yb; ++sy) {
            const uint8_t *in = source.row(sy);
            for (int32_t x = 0; x < dw; ++x) counts[x] += setBits(in, x0[x], x1[x]);
        }
        const int32_t rows = yb - ya;
        uint8_t *out = destination.row(y);
        std::memset(out, 0, rowBytes);
        for (int32_t x = 0; x < dw; ++x) {
            const int32_t share = counts[x] * 4 / ((x1[x] - x0[x]) * rows);
            const bool set = morphology == kMorphologyOn ? share > 0 : share >= 3;
            if (set) out[x >> 3] = static_cast<uint8_t>(out[x >> 3] | (0x80 >> (x & 7)));
        }
    }
    return true;
}

}  // namespace

bool scaleNearest(const Plane &source, const SourceRect &rect, const Plane &destination, int16_t morphology) {
    const int32_t dw = destination.width, dh = destination.height;
    if (dw <= 0 || dh <= 0 || rect.width <= 0 || rect.height <= 0) return false;
    if (source.bitCount == 1 && (morphology == kMorphologyOn || morphology == kMorphologyOff))
        return scaleBilevelCorrected(source, rect, destination, morphology);
    std::vector<int32_t> columns;
    try {
        columns.resize(dw);
    } catch (const std::bad_alloc &) {
        return false;
    }
    // Each destination pixel samples the source pixel under its centre.
    for (int32_t x = 0; x < dw; ++x)
        columns[x] = rect.left + static_cast<int32_t>((static_cast<int64_t>(2 * x + 1) * rect.width) / (2 * dw));
    // 24 bits: a pixel moves as one 4-byte word whose fourth byte the next
    // pixel overwrites.  That holds for every destination column but the
    // last, and reads inside the row for every source column but the last
    // (the columns never decrease, so those form a tail).
    int32_t wordColumns = 0;
    if (source.bitCount == 24) {
        wordColumns = dw - 1;
        while (wordColumns > 0 && columns[wordColumns - 1] >= source.width - 1) --wordColumns;
        for (int32_t x = 0; x < dw; ++x) columns[x] *= 3;
    }
    const size_t packedBytes = static_cast<size_t>((static_cast<int64_t>(dw) * source.bitCount + 7) / 8);
    for (int32_t y = 0; y < dh; ++y) {
        const int32_t sy = rect.top + static_cast<int32_t>((static_cast<int64_t>(2 * y + 1) * rect.height) / (2 * dh));
        const uint8_t *in = source.row(sy);
        uint8_t *out = destination.row(y);
        switch (source.bitCount) {
        case 24: {
            int32_t x = 0;
            for (; x < wordColumns; ++x) {
                uint32_t pixel;
                std::memcpy(&pixel, in + columns[x], 4);
                std::memcpy(out + 3 * static_cast<ptrdiff_t>(x), &pixel, 4);
            }
            for (; x < dw; ++x) {
                const uint8_t *p = in + columns[x];
                out[3 * x] = p[0];
                out[3 * x + 1] = p[1];
                out[3 * x + 2] = p[2];
            }
            break;
        }
        case 8:
            for (int32_t x = 0; x < dw; ++x) out[x] = in[columns[x]];
            break;
        case 4:
            std::memset(out, 0, packedBytes);
            for (int32_t x = 0; x < dw; ++x) {
                const int32_t sx = columns[x];
                const uint8_t v = static_cast<uint8_t>((in[sx >> 1] >> ((sx & 1) ? 0 : 4)) & 0x0F);
                out[x >> 1] = static_cast<uint8_t>(out[x >> 1] | (v << ((x & 1) ? 0 : 4)));
            }
            break;
        default:
            std::memset(out, 0, packedBytes);
            for (int32_t x = 0; x < dw; ++x) {
                const int32_t sx = columns[x];
                if ((in[sx >> 3] >> (7 - (sx & 7))) & 1) out[x >> 3] = static_cast<uint8_t>(out[x >> 3] | (0x80 >> (x & 7)));
            }
            break;
        }
    }
    return true;
}

bool scaleBilinear(const Plane &source, const SourceRect &rect, const Plane &destination) {
    const int32_t dw = destination.width, dh = destination.height;
    if (dw <= 0 || dh <= 0 || rect.width <= 0 || rect.height <= 0) return false;
    const bool bilevel = source.bitCount == 1;
    const int channels = bilevel ? 1 : 3;
    std::vector<int32_t> left, weight;
    std::vector<uint8_t> rows[2];
    try {
        left.resize(dw);
        weight.resize(dw);
        rows[0].resize(static_cast<size_t>(rect.width) * channels);
        rows[1].resize(static_cast<size_t>(rect.width) * channels);
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (int32_t x = 0; x < dw; ++x) {
        const int64_t position = (static_cast<int64_t>(x) * rect.width * 256) / dw;
        left[x] = static_cast<int32_t>(position >> 8);
        weight[x] = static_cast<int32_t>(position & 255);
    }
    int32_t cached[2] = {-1, -1};  // source rows held by rows[0] and rows[1]
    auto rowOf = [&](int32_t sy) -> const uint8_t * {
        for (int i = 0; i < 2; ++i)
            if (cached[i] == sy) return rows[i].data();
        // Rows are asked for in increasing order, the upper one first, so the
        // smaller row held is never the other neighbour.
        const int slot = cached[0] < cached[1] ? 0 : 1;
        const uint8_t *in = source.row(rect.top + sy);
        uint8_t *out = rows[slot].data();
        if (bilevel) {
            for (int32_t x = 0; x < rect.width; ++x) {
                const int32_t sx = rect.left + x;
                out[x] = static_cast<uint8_t>((in[sx >> 3] >> (7 - (sx & 7))) & 1);
            }
        } else {
            expandRow(source, in, rect.left, rect.width, out);
        }
        cached[slot] = sy;
        return out;
    };
    const int32_t lastColumn = rect.width - 1, lastRow = rect.height - 1;
    for (int32_t y = 0; y < dh; ++y) {
        const int64_t position = (static_cast<int64_t>(y) * rect.height * 256) / dh;
        const int32_t y0 = static_cast<int32_t>(position >> 8);
        const int32_t wy = static_cast<int32_t>(position & 255);
        const int32_t y1 = std::min(y0 + 1, lastRow);
        const uint8_t *upper = rowOf(y0);
        const uint8_t *lower = rowOf(y1);
        uint8_t *out = destination.row(y);
        if (bilevel) {
            for (int32_t x = 0; x < dw; ++x) {
                const int32_t x0 = left[x], x1 = std::min(x0 + 1, lastColumn);
                const int32_t wx = weight[x];
                const int32_t sum = (upper[x0] ? (256 - wx) * (256 - wy) : 0) + (upper[x1] ? wx * (256 - wy) : 0) +
                                    (lower[x0] ? (256 - wx) * wy : 0) + (lower[x1] ? wx * wy : 0);
                out[x] = static_cast<uint8_t>(std::min(sum / 256, 255));
            }
            continue;
        }
        // Horizontal blends of both rows, then the vertical one: the same sum
        // of the four products, regrouped.
        for (int32_t x = 0; x < dw; ++x) {
            const int32_t x0 = left[x], x1 = std::min(x0 + 1, lastColumn);
            const int32_t wx = weight[x], vx = 256 - wx;
            const uint8_t *a = upper + 3 * x0, *b = upper + 3 * x1, *c = lower + 3 * x0, *d = lower + 3 * x1;
            for (int k = 0; k < 3; ++k) {
                const int32_t top = a[k] * vx + b[k] * wx, bottom = c[k] * vx + d[k] * wx;
                out[3 * x + k] = static_cast<uint8_t>((top * (256 - wy) + bottom * wy) >> 16);
            }
        }
    }
    return true;
}

void expandTo24(const Plane &source, const Plane &destination) {
    for (int32_t y = 0; y < destination.height; ++y)
        expandRow(source, source.row(y), 0, destination.width, destination.row(y));
}

void ditherPalette(BgrxColour (&palette)[kDitherPaletteSize]) {
    static constexpr uint8_t kLevels[5] = {0, 64, 128, 192, 255};
    for (int b = 0; b < 5; ++b)
        for (int g = 0; g < 5; ++g)
            for (int r = 0; r < 5; ++r) palette[25 * b + 5 * g + r] = BgrxColour{kLevels[b], kLevels[g], kLevels[r], 0};
}

void ditherTo125(const Plane &source, const Plane &destination) {
    static constexpr uint8_t kOffsets[16] = {62, 30, 54, 22, 14, 46, 6, 38, 50, 18, 58, 26, 2, 34, 10, 42};
    // level[o][v] = (v + offset o) / 64, and its weights for blue, green, red.
    struct Tables {
        uint8_t red[16][256], green[16][256], blue[16][256];
        Tables() {
            for (int o = 0; o < 16; ++o)
                for (int v = 0; v < 256; ++v) {
                    const int level = (v + kOffsets[o]) / 64;
                    red[o][v] = static_cast<uint8_t>(level);
                    green[o][v] = static_cast<uint8_t>(5 * level);
                    blue[o][v] = static_cast<uint8_t>(25 * level);
                }
        }
    };
    static const Tables tables;
    for (int32_t y = 0; y < destination.height; ++y) {
        const uint8_t *in = source.row(y);
        uint8_t *out = destination.row(y);
        const int rowBase = (y & 3) * 4;
        for (int32_t x = 0; x < destination.width; ++x) {
            const int o = rowBase + (x & 3);
            out[x] = static_cast<uint8_t>(tables.blue[o][in[3 * x]] + tables.green[o][in[3 * x + 1]] +
                                          tables.red[o][in[3 * x + 2]]);
        }
    }
}

}  // namespace orvo::view
