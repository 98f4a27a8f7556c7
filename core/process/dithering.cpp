// Reduction of sample levels: threshold, Floyd-Steinberg error diffusion
// and the ordered (pattern) dither, to a boolean image or to levels per band.
//
// Arithmetic is integer throughout so that results are exact:
// - Floyd-Steinberg keeps errors scaled by 16 in two row arrays (current
//   and next row), divides them with truncation toward zero, and runs every
//   row left to right;
// - the ordered dither compares v x 16 with the 4 x 4 matrix entry scaled to
//   the sample range.
// Inner loops run over whole rows with per-call tables; nothing is called
// per pixel.
//
// Threshold and ordered dither treat every pixel alone, so bands of rows run
// on the core's threads.  Error diffusion carries errors from pixel to pixel
// and row to row: each colour band is diffused serially, whole, and only
// the colour bands run at once, each on one thread with its own rows of
// errors.  The bytes are the same on any number of threads.
#include <algorithm>
#include <new>
#include <vector>

#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/data/thread_pool.h"
#include "core/process/colour_planes.h"
#include "core/process/colourmode.h"

namespace orvo {
namespace {

// The pattern matrix, rows top to bottom, and its scale.
constexpr int32_t kPattern[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
constexpr int32_t kPatternScale = 16;

// Diffuses one band over the overlap.  `quantize(v)` gives the output value
// of a value already within 0 .. maximum.
// One row of Floyd-Steinberg, one pixel a step.  `above` holds what the
// row above sent to each pixel of this row; `below` receives what this row
// sends down, each entry written once, whole, so nothing needs clearing.
// The error sent right and the sums for the two pixels below that are still
// collecting stay in registers.  `below[-1]` must be writable scratch.
template <bool boolean, class Quantize>
struct DiffusionRow {
    const uint8_t *source;
    uint8_t *out;
    const int32_t *above;
    int32_t *below;
    int32_t maximum;
    Quantize quantize;
    int32_t right = 0;      // 7 x the error of the pixel to the left
    int32_t belowLeft = 0;  // for the pixel below x - 1: its 1 and 5 parts
    int32_t belowHere = 0;  // for the pixel below x: its 1 part

    void step(int64_t x) {
        const int32_t v = source[x] + (above[x] + right) / 16;  // truncation toward zero
        // Branch-free: dithered output is not predictable.
        int32_t value;
        if constexpr (boolean) {
            const int32_t set = (maximum + 1 - 2 * v) >> 31;  // all ones when 2v > M + 1
            value = set & maximum;
            out[x] = static_cast<uint8_t>(set & 1);
        } else {
            value = quantize(std::clamp(v, -1, maximum + 1));
            out[x] = static_cast<uint8_t>(value);
        }
        const int32_t err = v - value;
        right = 7 * err;
        below[x - 1] = belowLeft + 3 * err;
        belowLeft = belowHere + 5 * err;
        belowHere = err;
    }
    void end(int64_t width) { below[width - 1] = belowLeft; }
};

// Diffuses one band.  Rows go two at a time, the second two pixels behind
// the first (a pixel needs the row above done up to its right neighbour),
// so that the two rows' serial chains overlap; the order of additions into
// every error is the same as row after row.
template <bool boolean, class Quantize>
void diffuseBand(const uint8_t *src, int64_t srcStride, uint8_t *dst, int64_t dstStride, int64_t width,
                 int64_t height, int32_t maximum, Quantize quantize, int32_t *rowA, int32_t *rowB, int32_t *rowC) {
    using Row = DiffusionRow<boolean, Quantize>;
    // Each array: one scratch entry, then one per pixel.
    std::fill_n(rowA, width + 1, 0);
    int32_t *fromAbove = rowA + 1;
    int32_t *middle = rowB + 1;
    int32_t *toBelow = rowC + 1;
    int64_t y = 0;
    for (; y + 2 <= height; y += 2) {
        Row first{src + y * srcStride, dst + y * dstStride, fromAbove, middle, maximum, quantize};
        Row second{src + (y + 1) * srcStride, dst + (y + 1) * dstStride, middle, toBelow, maximum, quantize};
        const int64_t lead = std::min<int64_t>(2, width);
        for (int64_t x = 0; x < lead; ++x) first.step(x);
        for (int64_t x = 2; x < width; ++x) {
            first.step(x);
            second.step(x - 2);
        }
        first.end(width);
        for (int64_t x = std::max<int64_t>(width - 2, 0); x < width; ++x) second.step(x);
        second.end(width);
        std::swap(fromAbove, toBelow);
    }
    if (y < height) {
        Row last{src + y * srcStride, dst + y * dstStride, fromAbove, middle, maximum, quantize};
        for (int64_t x = 0; x < width; ++x) last.step(x);
    }
}

}  // namespace

int thresholdImage(Environment *env, DataObject *source, DataObject *destination, int32_t level, int32_t low,
                   int32_t high) {
    if (int code = checkEnvironment(env)) return code;
    PlanePair p;
    if (int code = p.open(env, source, destination)) return p.finish(code);
    if (!isEightBit(p.source) || !p.destination.boolean()) return p.finish(fail(env, kMismatchDataType));
    const uint8_t below = low != 0 ? 1 : 0, above = high != 0 ? 1 : 0;
    uint8_t table[256];
    for (int32_t v = 0; v < 256; ++v) table[v] = v < level ? below : above;
    const Overlap &o = p.overlap;
    const int64_t bands = std::min(p.source.bands(), p.destination.bands());
    if (isEmpty(o)) return p.finish(kOk);
    forEachBand(o.height, minimumBandRows(bands * o.width), [&](int64_t first, int64_t end) {
        for (int64_t y = first; y < end; ++y) {
            for (int64_t band = 0; band < bands; ++band) {
                const uint8_t *s = p.source.row(band, o.sourceY + y) + o.sourceX;
                uint8_t *d = p.destination.row(band, o.destinationY + y) + o.destinationX;
                for (int64_t x = 0; x < o.width; ++x) d[x] = table[s[x]];
            }
        }
    });
    return p.finish(kOk);
}

int errorDiffuse(Environment *env, DataObject *source, DataObject *destination, const Levels *levels) {
    if (int code = checkEnvironment(env)) return code;
    if (envAttr(env, EnvAttr::errorDiffusion) != kFloydSteinberg) return fail(env, kNonPermissibleOption);
    PlanePair p;
    if (int code = p.open(env, source, destination)) return p.finish(code);
    const bool boolean = levels == nullptr;
    if (!isEightBit(p.source) || p.destination.boolean() != boolean) return p.finish(fail(env, kMismatchDataType));
    const int32_t maximum = sampleMaximum(source);
    const int64_t bands = std::min(p.source.bands(), p.destination.bands());
    if (!boolean && !validLevels(*levels, static_cast<int32_t>(bands), maximum)) return p.finish(fail(env, kOutOfRange));
    const Overlap &o = p.overlap;
    if (isEmpty(o)) return p.finish(kOk);
    // Three rows of errors (one scratch entry, then one per pixel) for each
    // colour band, so that the bands can be diffused at once.
    const int64_t rowLength = o.width + 1;
    std::vector<int32_t> errors;
    try {
        errors.resize(static_cast<size_t>(3 * bands * rowLength));
    } catch (const std::bad_alloc &) {
        return p.finish(fail(env, kSystemError));
    }
    auto diffuse = [&](int64_t band) {
        int32_t *rows = errors.data() + 3 * band * rowLength;
        const uint8_t *s = p.source.row(band, o.sourceY) + o.sourceX;
        uint8_t *d = p.destination.row(band, o.destinationY) + o.destinationX;
        if (boolean) {
            diffuseBand<true>(s, p.source.width(), d, p.destination.width(), o.width, o.height, maximum,
                              [](int32_t v) { return v; }, rows, rows + rowLength, rows + 2 * rowLength);
            return;
        }
        // Nearest multiple of the step, exact halves downwards, at most the
        // maximum: tabulated for the values -1 (any value below 0, giving
        // 0) to maximum + 1 (any value above, giving the maximum).
        const int32_t q = maximum / (levels->level[band < 3 ? band : 2] - 1);
        uint8_t levelOf[258];
        uint8_t *table = levelOf + 1;
        table[-1] = 0;
        table[maximum + 1] = static_cast<uint8_t>(maximum);
        for (int32_t v = 0; v <= maximum; ++v) {
            int32_t out = v / q * q;
            if (2 * (v % q) > q) out += q;
            table[v] = static_cast<uint8_t>(std::min(out, maximum));
        }
        diffuseBand<false>(s, p.source.width(), d, p.destination.width(), o.width, o.height, maximum,
                           [table](int32_t v) { return static_cast<int32_t>(table[v]); }, rows, rows + rowLength,
                           rows + 2 * rowLength);
    };
    // A colour band on a thread of its own once it is worth one.
    forEachBand(bands, minimumBandRows(o.width * o.height), [&](int64_t first, int64_t end) {
        for (int64_t band = first; band < end; ++band) diffuse(band);
    });
    return p.finish(kOk);
}

int orderedDither(Environment *env, DataObject *source, DataObject *destination, const Levels *levels) {
    if (int code = checkEnvironment(env)) return code;
    PlanePair p;
    if (int code = p.open(env, source, destination)) return p.finish(code);
    const bool boolean = levels == nullptr;
    if (!isEightBit(p.source) || p.destination.boolean() != boolean) return p.finish(fail(env, kMismatchDataType));
    const int32_t maximum = sampleMaximum(source);
    const int32_t range = maximum + 1;  // 2^precision
    const int64_t bands = std::min(p.source.bands(), p.destination.bands());
    if (!boolean && !validLevels(*levels, static_cast<int32_t>(bands), maximum)) return p.finish(fail(env, kOutOfRange));
    const Overlap &o = p.overlap;
    if (isEmpty(o)) return p.finish(kOk);
    // Per band and value: base = (v / q) q, the next level up, and the
    // scaled remainder (v - base) x S; and the step q.
    struct BandTables {
        int32_t q;
        uint8_t base[256], up[256];
        int32_t remainder[256];
    };
    BandTables tables[4];
    for (int64_t band = 0; band < bands; ++band) {
        BandTables &t = tables[band];
        t.q = boolean ? 1 : maximum / (levels->level[band < 3 ? band : 2] - 1);
        for (int32_t v = 0; v <= maximum; ++v) {
            t.base[v] = static_cast<uint8_t>(v / t.q * t.q);
            t.up[v] = static_cast<uint8_t>(std::min(v / t.q * t.q + t.q, maximum));
            t.remainder[v] = (v - v / t.q * t.q) * kPatternScale;
        }
    }
    forEachBand(o.height, minimumBandRows(bands * o.width), [&](int64_t first, int64_t end) {
        for (int64_t y = first; y < end; ++y) {
            // The matrix row and column follow the destination position.
            const int32_t *pattern = kPattern[(o.destinationY + y) % 4];
            const int64_t phase = o.destinationX;
            for (int64_t band = 0; band < bands; ++band) {
                const BandTables &t = tables[band];
                int32_t limit[4];
                for (int i = 0; i < 4; ++i) limit[i] = pattern[i] * (boolean ? range : t.q);
                const uint8_t *s = p.source.row(band, o.sourceY + y) + o.sourceX;
                uint8_t *d = p.destination.row(band, o.destinationY + y) + o.destinationX;
                if (boolean) {
                    for (int64_t x = 0; x < o.width; ++x) {
                        d[x] = s[x] * kPatternScale > limit[(phase + x) & 3] ? 1 : 0;
                    }
                } else {
                    for (int64_t x = 0; x < o.width; ++x) {
                        const uint8_t v = s[x];
                        d[x] = t.remainder[v] > limit[(phase + x) & 3] ? t.up[v] : t.base[v];
                    }
                }
            }
        }
    });
    return p.finish(kOk);
}

}  // namespace orvo
