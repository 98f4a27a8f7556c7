// Point operators.  Every operator opens its source and destination as
// whole planes (Planes), works out the rectangle the two share under the
// environment's match points, and runs one row loop over that rectangle and
// every band the two have in common.  Most operators reduce to a 256-entry
// table built once per call; colour balance works with one table per band
// and hue/saturation with per-pixel double arithmetic on three bands (its
// results kept for the colours met again).
//
// The row loops run in bands of rows on the core's worker threads
// (forEachBand); a band writes only its own destination rows, so the bytes
// do not depend on the number of threads.  Equalization counts its
// histogram band by band and adds the counts up before any row is mapped.
#include "core/process/point.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/data/interleave.h"
#include "core/data/thread_pool.h"
#include "core/process/hue_saturation.h"
#include "core/process/planes.h"

namespace orvo {
namespace {

// Opens both images, 8-bit (or, with `allowBoolean`, both boolean); 10 for
// anything else.  `out` keeps what the destination already holds outside
// the shared rectangle.
int openPair(Environment *env, DataObject *source, DataObject *destination, bool allowBoolean, Planes *in,
             Planes *out) {
    if (int code = checkEnvironment(env)) return code;
    if (int code = checkObject(env, source)) return code;
    if (int code = checkObject(env, destination)) return code;
    // Checked before the destination is opened, so that a refused call
    // leaves it as it was.
    const bool booleanSource = source->get32(Attr::dataType) == code::kBoolean;
    const bool booleanDestination = destination->get32(Attr::dataType) == code::kBoolean;
    if (booleanSource != booleanDestination || (booleanSource && !allowBoolean)) return fail(env, kMismatchDataType);
    if (int code = in->open(env, source, false)) return code;
    return out->open(env, destination, true);
}

int closePair(Planes *in, Planes *out) {
    int written = out->close();
    int read = in->close();
    return written != kOk ? written : read;
}

// Runs `rowOp(sourceRow, destinationRow, length, band)` over the shared
// rectangle of every common band, in bands of rows on the worker threads
// (rowOp is called from several threads at once).
template <class RowOp>
void forEachRow(const Overlap &o, Planes &in, Planes &out, RowOp &&rowOp) {
    if (o.width <= 0 || o.bands <= 0) return;
    forEachBand(o.height, minimumBandRows(o.width * o.bands), [&](int64_t first, int64_t end) {
        for (int64_t b = 0; b < o.bands; ++b) {
            for (int64_t y = first; y < end; ++y) {
                rowOp(in.row(b, o.sourceY + y) + o.sourceX, out.row(b, o.destinationY + y) + o.destinationX, o.width,
                      b);
            }
        }
    });
}

void tableRow(const uint8_t *src, uint8_t *dst, int64_t length, const uint8_t *table) {
    int64_t i = 0;
    for (; i + 4 <= length; i += 4) {
        const uint8_t a = table[src[i]], b = table[src[i + 1]], c = table[src[i + 2]], d = table[src[i + 3]];
        dst[i] = a;
        dst[i + 1] = b;
        dst[i + 2] = c;
        dst[i + 3] = d;
    }
    for (; i < length; ++i) dst[i] = table[src[i]];
}

// A double already scaled to 0 .. 255, truncated; NaN counts as 0.
uint8_t clampTruncate(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(v);
}

// Three-band 8-bit pair for the colour operators.
int openColourPair(Environment *env, DataObject *source, DataObject *destination, Planes *in, Planes *out) {
    if (int code = checkObject(env, source)) return code;
    if (int code = checkObject(env, destination)) return code;
    if (source->get(Attr::bDimension) != 3 || destination->get(Attr::bDimension) != 3) {
        return fail(env, kMismatchDataType);
    }
    return openPair(env, source, destination, false, in, out);
}

}  // namespace

int applyTable(Environment *env, DataObject *source, DataObject *destination, const uint8_t table[256]) {
    Planes in, out;
    if (int code = openPair(env, source, destination, false, &in, &out)) return code;
    const Overlap o = overlapOf(env, source, destination, in, out);
    forEachRow(o, in, out, [table](const uint8_t *src, uint8_t *dst, int64_t length, int64_t) {
        tableRow(src, dst, length, table);
    });
    return closePair(&in, &out);
}

int applyTable(Environment *env, DataObject *source, DataObject *destination, DataObject *table) {
    if (int code = checkEnvironment(env)) return code;
    if (int code = checkObject(env, table)) return code;
    if (table->get32(Attr::dataType) != code::kNonnegativeInteger || storagePrecision(env, table) != 8) {
        return fail(env, kMismatchDataType);
    }
    if (table->get(Attr::xDimension) < 256 || table->get(Attr::bDimension) < 1) return fail(env, kInsufficientSize);
    uint8_t entries[256];
    DataAccess *access;
    if (int code = openAccess(env, table, AccessMode::Read, 1, {}, &access)) return code;
    int code = readBytes(access, 0, entries, sizeof entries);
    int closed = closeAccess(env, access);
    if (code != kOk || closed != kOk) return code != kOk ? code : closed;
    return applyTable(env, source, destination, entries);
}

int invertImage(Environment *env, DataObject *source, DataObject *destination) {
    Planes in, out;
    if (int code = openPair(env, source, destination, true, &in, &out)) return code;
    const Overlap o = overlapOf(env, source, destination, in, out);
    // Boolean planes hold bytes 0 and 1.
    const uint8_t mask = in.boolean() ? 1 : 255;
    forEachRow(o, in, out, [mask](const uint8_t *src, uint8_t *dst, int64_t length, int64_t) {
        for (int64_t i = 0; i < length; ++i) dst[i] = static_cast<uint8_t>(src[i] ^ mask);
    });
    return closePair(&in, &out);
}

void brightnessContrastTable(double brightness, double contrast, uint8_t table[256]) {
    constexpr int n = 256;
    const double scale = n - 1;
    const double T = 0.5 - 0.2 * brightness;
    const double U = 0.5 + 0.2 * brightness;
    const double G = contrast + 1.0;
    const double E1 = G * T / U;
    const double E2 = G * (1.0 - T) / (1.0 - U);
    const double K1 = U * std::pow(T, -E1);
    const double K2 = -(1.0 - U) * std::pow(1.0 - T, -E2);
    for (int i = 1; i < n - 1; ++i) {
        const double t = i / scale;
        if (t < T) table[i] = clampTruncate(K1 * std::pow(t, E1) * scale);
        else table[i] = clampTruncate((K2 * std::pow(1.0 - t, E2) + 1.0) * scale);
    }
    // The end entries repeat their neighbours.
    table[0] = table[1];
    table[n - 1] = table[n - 2];
}

int brightnessContrast(Environment *env, DataObject *source, DataObject *destination, double brightness,
                       double contrast) {
    uint8_t table[256];
    brightnessContrastTable(brightness, contrast, table);
    return applyTable(env, source, destination, table);
}

void gammaCorrectionTable(double exponent, uint8_t table[256]) {
    for (int i = 0; i < 256; ++i) {
        const double x = i * 0.00392156862745098;
        const double v = 255.0 * std::pow(x, exponent) + 0.5;
        table[i] = clampTruncate(v);
    }
}

int gammaTable(Environment *env, DataObject *source, DataObject *destination, double exponent) {
    uint8_t table[256];
    gammaCorrectionTable(exponent, table);
    return applyTable(env, source, destination, table);
}

int solarize(Environment *env, DataObject *source, DataObject *destination) {
    uint8_t table[256];
    for (int v = 0; v < 256; ++v) table[v] = static_cast<uint8_t>(v < 128 ? v : 255 - v);
    return applyTable(env, source, destination, table);
}

int32_t colourBalanceOffset(int32_t value) {
    const int64_t magnitude = value < 0 ? -int64_t{value} : int64_t{value};
    const int64_t offset = std::min<int64_t>((magnitude * 255 + 50) / 100, 255);
    return static_cast<int32_t>(value < 0 ? -offset : offset);
}

namespace {

// The colour balance table of each band (red, green, blue).
void colourBalanceTables(int32_t red, int32_t green, int32_t blue, uint8_t tables[3][256]) {
    const int32_t offsets[3] = {colourBalanceOffset(red), colourBalanceOffset(green), colourBalanceOffset(blue)};
    for (int b = 0; b < 3; ++b) {
        for (int v = 0; v < 256; ++v) tables[b][v] = static_cast<uint8_t>(std::clamp(v + offsets[b], 0, 255));
    }
}

}  // namespace

int colourBalance(Environment *env, DataObject *source, DataObject *destination, int32_t red, int32_t green,
                  int32_t blue) {
    Planes in, out;
    if (int code = openColourPair(env, source, destination, &in, &out)) return code;
    uint8_t tables[3][256];
    colourBalanceTables(red, green, blue, tables);
    const Overlap o = overlapOf(env, source, destination, in, out);
    forEachRow(o, in, out, [&tables](const uint8_t *src, uint8_t *dst, int64_t length, int64_t band) {
        tableRow(src, dst, length, tables[band]);
    });
    return closePair(&in, &out);
}

namespace {

// The results of colours met before, in slots chosen by a hash of the
// colour: a photograph repeats many of its colours, and a look-up costs a
// small part of the transform.  A slot holds a colour (kEmpty: none) and its
// result; a colour that finds its slot taken replaces it.  Without the
// slots (no memory for them) every colour is transformed.
class ColourCache {
public:
    // Room for about a sixteenth of `pixels` colours, 2^10 to 2^18 slots.
    ColourCache(const HueSaturationTransform &transform, int64_t pixels) : transform_(transform) {
        while (bits_ < 18 && (int64_t{1} << (bits_ + 4)) < pixels) ++bits_;
        try {
            slots_.assign(size_t{1} << bits_, Slot{});
        } catch (const std::bad_alloc &) {
            slots_.clear();
        }
    }

    void apply(uint8_t r, uint8_t g, uint8_t b, uint8_t out[3]) {
        if (slots_.empty()) return transform_.apply(r, g, b, &out[0], &out[1], &out[2]);
        const uint32_t colour = uint32_t{r} | uint32_t{g} << 8 | uint32_t{b} << 16;
        Slot &slot = slots_[(colour * 2654435761u) >> (32 - bits_)];
        if (slot.colour != colour) {
            slot.colour = colour;
            transform_.apply(r, g, b, &slot.result[0], &slot.result[1], &slot.result[2]);
        }
        out[0] = slot.result[0];
        out[1] = slot.result[1];
        out[2] = slot.result[2];
    }

private:
    static constexpr uint32_t kEmpty = 0xFFFFFFFF;
    struct Slot {
        uint32_t colour = kEmpty;
        uint8_t result[4] = {};
    };
    const HueSaturationTransform &transform_;
    int bits_ = 10;
    std::vector<Slot> slots_;
};

// A pixel costs some hundred times a table look-up.
constexpr int64_t kHueSaturationWork = 16;

// One row of `width` pixels whose red, green and blue samples are `step`
// bytes apart.
template <int step>
void hueSaturationRow(const uint8_t *const src[3], uint8_t *const dst[3], int64_t width, ColourCache &cache) {
    // Runs of one colour are common; the previous result is reused.
    uint8_t lastIn[3] = {src[0][0], src[1][0], src[2][0]};
    uint8_t lastOut[3];
    cache.apply(lastIn[0], lastIn[1], lastIn[2], lastOut);
    for (int64_t x = 0; x < width * step; x += step) {
        const uint8_t r = src[0][x], g = src[1][x], b = src[2][x];
        if (r != lastIn[0] || g != lastIn[1] || b != lastIn[2]) {
            lastIn[0] = r;
            lastIn[1] = g;
            lastIn[2] = b;
            cache.apply(r, g, b, lastOut);
        }
        dst[0][x] = lastOut[0];
        dst[1][x] = lastOut[1];
        dst[2][x] = lastOut[2];
    }
}

}  // namespace

int hueSaturation(Environment *env, DataObject *source, DataObject *destination, int32_t hue, int32_t saturation,
                  int32_t lightness) {
    Planes in, out;
    if (int code = openColourPair(env, source, destination, &in, &out)) return code;
    const HueSaturationTransform transform(hue, saturation, lightness);
    const Overlap o = overlapOf(env, source, destination, in, out);
    if (o.width <= 0) return closePair(&in, &out);
    const int64_t minimumRows = minimumBandRows(3 * o.width, kHueSaturationWork);
    const bool simd = hueSaturationRowAvx2(transform, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    forEachBand(o.height, minimumRows, [&](int64_t first, int64_t end) {
        ColourCache cache(transform, simd ? 0 : (end - first) * o.width);
        for (int64_t y = first; y < end; ++y) {
            const uint8_t *src[3];
            uint8_t *dst[3];
            for (int b = 0; b < 3; ++b) {
                src[b] = in.row(b, o.sourceY + y) + o.sourceX;
                dst[b] = out.row(b, o.destinationY + y) + o.destinationX;
            }
            if (simd) {
                hueSaturationRowAvx2(transform, src[0], src[1], src[2], static_cast<size_t>(o.width), dst[0], dst[1],
                                     dst[2]);
            } else {
                hueSaturationRow<1>(src, dst, o.width, cache);
            }
        }
    });
    return closePair(&in, &out);
}

void colourBalanceRows(const BitmapRows &rows, int32_t red, int32_t green, int32_t blue) {
    uint8_t tables[3][256];
    colourBalanceTables(red, green, blue, tables);
    forEachBand(rows.height, minimumBandRows(3 * rows.width), [&](int64_t first, int64_t end) {
        for (int64_t y = first; y < end; ++y) {
            const uint8_t *src = rows.source + y * rows.sourceStride;
            uint8_t *dst = rows.destination + y * rows.destinationStride;
            for (int64_t x = 0; x < rows.width; ++x) {
                dst[3 * x] = tables[2][src[3 * x]];
                dst[3 * x + 1] = tables[1][src[3 * x + 1]];
                dst[3 * x + 2] = tables[0][src[3 * x + 2]];
            }
        }
    });
}

void hueSaturationRows(const BitmapRows &rows, int32_t hue, int32_t saturation, int32_t lightness) {
    if (rows.width <= 0) return;
    const HueSaturationTransform transform(hue, saturation, lightness);
    // With AVX2 every pixel is transformed, a piece of a row at a time,
    // without the colour cache.
    const bool simd = hueSaturationRowAvx2(transform, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    constexpr int64_t kPiece = 256;
    forEachBand(rows.height, minimumBandRows(3 * rows.width, kHueSaturationWork), [&](int64_t first, int64_t end) {
        ColourCache cache(transform, simd ? 0 : (end - first) * rows.width);
        uint8_t pieces[6][kPiece];
        uint8_t *planes[6] = {pieces[0], pieces[1], pieces[2], pieces[3], pieces[4], pieces[5]};
        for (int64_t y = first; y < end; ++y) {
            const uint8_t *row = rows.source + y * rows.sourceStride;
            uint8_t *written = rows.destination + y * rows.destinationStride;
            if (simd) {
                // Blue, green and red planes of a piece of the row at a time.
                for (int64_t x = 0; x < rows.width; x += kPiece) {
                    const size_t n = static_cast<size_t>(std::min(kPiece, rows.width - x));
                    splitTriples(row + 3 * x, n, planes[2], planes[1], planes[0]);
                    hueSaturationRowAvx2(transform, planes[0], planes[1], planes[2], n, planes[3], planes[4],
                                         planes[5]);
                    mergeTriples(planes[5], planes[4], planes[3], n, written + 3 * x);
                }
                continue;
            }
            const uint8_t *src[3] = {row + 2, row + 1, row};
            uint8_t *dst[3] = {written + 2, written + 1, written};
            hueSaturationRow<3>(src, dst, rows.width, cache);
        }
    });
}

namespace {

// Adds the values of `count` bytes to `histogram`.  Four partial counts
// keep runs of equal values from waiting on one counter.
void countSamples(const uint8_t *bytes, int64_t count, uint64_t histogram[256]) {
    constexpr int64_t kChunk = int64_t{1} << 30;  // keeps the partial counts within 32 bits
    while (count > 0) {
        const int64_t n = std::min(count, kChunk);
        uint32_t partial[4][256] = {};
        int64_t i = 0;
        for (; i + 4 <= n; i += 4) {
            ++partial[0][bytes[i]];
            ++partial[1][bytes[i + 1]];
            ++partial[2][bytes[i + 2]];
            ++partial[3][bytes[i + 3]];
        }
        for (; i < n; ++i) ++partial[0][bytes[i]];
        for (int v = 0; v < 256; ++v) {
            histogram[v] += uint64_t{partial[0][v]} + partial[1][v] + partial[2][v] + partial[3][v];
        }
        bytes += n;
        count -= n;
    }
}

}  // namespace

int equalizeHistogram(Environment *env, DataObject *source, DataObject *destination, int32_t mode, int32_t low,
                      int32_t high) {
    if (int code = checkEnvironment(env)) return code;
    if (mode != kUniformEqualization) return fail(env, kOutOfRange);
    std::atomic<uint64_t> histogram[256] = {};
    uint64_t total = 0;
    {
        Planes in;
        if (int code = in.open(env, source, false)) return code;
        if (in.boolean()) return fail(env, kMismatchDataType);
        // Each band of rows counts its samples apart; the counts are added
        // up (in any order: integer sums) before the table is made.
        forEachBand(in.height(), minimumBandRows(in.width() * in.bands()), [&](int64_t first, int64_t end) {
            uint64_t counts[256] = {};
            for (int64_t b = 0; b < in.bands(); ++b) countSamples(in.row(b, first), (end - first) * in.width(), counts);
            for (int v = 0; v < 256; ++v) histogram[v].fetch_add(counts[v], std::memory_order_relaxed);
        });
        total = static_cast<uint64_t>(in.planeBytes()) * static_cast<uint64_t>(in.bands());
        if (int code = in.close()) return code;
    }
    uint8_t table[256];
    uint64_t cumulative = 0;
    for (int i = 0; i < 256; ++i) {
        cumulative += histogram[i].load(std::memory_order_relaxed);
        const double fraction = total != 0 ? static_cast<double>(cumulative) / static_cast<double>(total) : 0.0;
        table[i] = clampTruncate(low + (static_cast<double>(high) - low) * fraction + 0.5);
    }
    return applyTable(env, source, destination, table);
}

int equalize(Environment *env, DataObject *source, DataObject *destination) {
    return equalizeHistogram(env, source, destination, kUniformEqualization, 0, 255);
}

}  // namespace orvo
