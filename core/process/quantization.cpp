// Colour quantization of three 8-bit bands into palette indices, by
// "colourQuantization": popularity (158) or uniform (211).
//
// Popularity quantization counts pixels in a coarse colour grid, picks the
// most populated cells by a falling threshold, and resolves every populated
// cell's nearest palette entry once, so that a pixel costs one table lookup
// (plus a short exact search where a cell is equally near several entries).
// Uniform quantization divides each band into its levels by per-band tables.
//
// Rows are counted and mapped in bands on the core's threads: each band
// counts into histograms of its own, summed afterwards (integer sums, so
// the counts are those of one pass), and the palette is chosen once, on the
// calling thread, from the summed counts.  The bytes are the same on any
// number of threads.
#include <algorithm>
#include <atomic>
#include <limits>
#include <vector>

#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/data/palette.h"
#include "core/data/thread_pool.h"
#include "core/process/colour_planes.h"
#include "core/process/colourmode.h"

namespace orvo {
namespace {

// --- Popularity quantization -------------------------------------------

int32_t popularityCellSize(int64_t colours) {
    struct Band {
        int64_t upTo;
        int32_t cell;
    };
    constexpr Band kBands[] = {{13, 52},  {21, 64},  {31, 37},  {45, 32},  {62, 29},  {83, 26},
                               {107, 24}, {137, 22}, {171, 20}, {210, 19}, {255, 18}, {256, 16}};
    if (colours < 8) return 0;
    for (const Band &band : kBands) {
        if (colours <= band.upTo) return band.cell;
    }
    return 0;
}

int32_t cellCentre(int32_t i, int32_t c) { return i * c + c < 255 ? (2 * i * c + c - 1) >> 1 : (i * c + 255) >> 1; }

struct Rgb3 {
    int32_t r, g, b;
};
inline int32_t distance2(const Rgb3 &a, int32_t r, int32_t g, int32_t b) {
    return (a.r - r) * (a.r - r) + (a.g - g) * (a.g - g) + (a.b - b) * (a.b - b);
}

int quantizePopularity(Environment *env, const Planes &s, Planes &d, const Overlap &o, const Levels &levels,
                       int64_t capacity, PaletteData &palette) {
    const int64_t colours = int64_t{levels.level[0]} * levels.level[1] * levels.level[2];
    const int32_t c = popularityCellSize(colours);
    if (c == 0 || colours > capacity) return fail(env, kOutOfRange);
    const int32_t g = 255 / c + 1;
    const int32_t cells = g * g * g;
    uint16_t cellR[256], cellG[256], cellB[256];
    for (int32_t v = 0; v < 256; ++v) {
        cellR[v] = static_cast<uint16_t>(v / c);
        cellG[v] = static_cast<uint16_t>(g * (v / c));
        cellB[v] = static_cast<uint16_t>(g * g * (v / c));
    }
    const uint8_t *red = s.plane(0), *green = s.plane(1), *blue = s.plane(2);
    const int64_t stride = s.width();

    // Each band of rows counts into four partial histograms of its own, so
    // that runs of pixels in one cell do not wait on each other's
    // increments; a band takes the next free set.
    const int64_t minimumRows = minimumBandRows(3 * o.width);
    const int64_t sets = std::max<int64_t>(bandCount(o.height, minimumRows), 1);
    std::vector<int64_t> lanes(static_cast<size_t>(sets * cells * 4), 0);
    std::atomic<int64_t> nextSet{0};
    forEachBand(o.height, minimumRows, [&](int64_t first, int64_t end) {
        int64_t *set = lanes.data() + nextSet.fetch_add(1) * cells * 4;
        int64_t *lane[4] = {set, set + cells, set + 2 * cells, set + 3 * cells};
        for (int64_t y = first; y < end; ++y) {
            const int64_t at = (o.sourceY + y) * stride + o.sourceX;
            const uint8_t *r = red + at, *gr = green + at, *b = blue + at;
            int64_t x = 0;
            for (; x + 4 <= o.width; x += 4) {
                for (int i = 0; i < 4; ++i) ++lane[i][cellR[r[x + i]] + cellG[gr[x + i]] + cellB[b[x + i]]];
            }
            for (; x < o.width; ++x) ++lane[0][cellR[r[x]] + cellG[gr[x]] + cellB[b[x]]];
        }
    });
    std::vector<int64_t> counts(static_cast<size_t>(cells), 0);
    int64_t total = 0;
    for (int32_t cell = 0; cell < cells; ++cell) {
        int64_t &count = counts[static_cast<size_t>(cell)];
        for (int64_t lane = 0; lane < sets * 4; ++lane) count += lanes[static_cast<size_t>(lane * cells + cell)];
        total += count;
    }

    // Choose cells: each walk takes, in index order, every unchosen cell
    // holding at least t pixels, then t falls.  Cells without pixels are
    // never chosen.
    std::vector<int32_t> cellEntry(static_cast<size_t>(cells), -1);
    std::vector<Rgb3> entries;
    auto centreOf = [&](int32_t cell) {
        return Rgb3{cellCentre(cell % g, c), cellCentre(cell / g % g, c), cellCentre(cell / (g * g), c)};
    };
    int64_t k = colours, n = total, t = n / (k + 1), m = 1;
    while (k > 0 && n > 0) {
        int64_t largest = 0;
        for (int32_t cell = 0; cell < cells; ++cell) {
            if (cellEntry[static_cast<size_t>(cell)] < 0) largest = std::max(largest, counts[static_cast<size_t>(cell)]);
        }
        if (largest == 0) break;
        // A walk that would take nothing only lowers t: skip straight to
        // the threshold at which it takes something.
        while (largest < t) {
            const int64_t lower = n / (k + 1);
            if (lower < t) {
                t = lower;
            } else {
                m = std::max(m, n / (t * k) + 1);  // the first m with n / (m k) < t
                t = n / (m * k);
            }
        }
        for (int32_t cell = 0; cell < cells && k > 0 && n > 0; ++cell) {
            const int64_t count = counts[static_cast<size_t>(cell)];
            if (cellEntry[static_cast<size_t>(cell)] >= 0 || count == 0 || count < t) continue;
            cellEntry[static_cast<size_t>(cell)] = static_cast<int32_t>(entries.size());
            entries.push_back(centreOf(cell));
            --k;
            n -= count;
        }
        if (k == 0 || n == 0) break;
        const int64_t lower = n / (k + 1);
        if (lower < t) {
            t = lower;
        } else if (t > 0) {
            m = std::max(m, n / (t * k) + 1);
            t = n / (m * k);
        } else {
            break;  // every populated cell is taken
        }
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        palette.red[i] = static_cast<uint8_t>(entries[i].r);
        palette.green[i] = static_cast<uint8_t>(entries[i].g);
        palette.blue[i] = static_cast<uint8_t>(entries[i].b);
    }

    // Resolve every populated cell once: its own entry, the single nearest
    // entry, or a group of equally near candidates, stored as (count) then
    // (index, red, green, blue) per candidate and marked by `kTied` + the
    // group's offset.
    constexpr int32_t kTied = std::numeric_limits<int32_t>::min() / 2;
    std::vector<int32_t> tied;
    std::vector<int32_t> nearest;
    for (int32_t cell = 0; cell < cells; ++cell) {
        int32_t &entry = cellEntry[static_cast<size_t>(cell)];
        if (entry >= 0 || counts[static_cast<size_t>(cell)] == 0 || entries.empty()) continue;
        const Rgb3 centre = centreOf(cell);
        int32_t best = std::numeric_limits<int32_t>::max();
        nearest.clear();
        for (size_t i = 0; i < entries.size(); ++i) {
            const int32_t dist = distance2(entries[i], centre.r, centre.g, centre.b);
            if (dist < best) {
                best = dist;
                nearest.clear();
            }
            if (dist == best) nearest.push_back(static_cast<int32_t>(i));
        }
        if (nearest.size() == 1) {
            entry = nearest[0];
            continue;
        }
        entry = kTied + static_cast<int32_t>(tied.size());
        tied.push_back(static_cast<int32_t>(nearest.size()));
        for (int32_t i : nearest) {
            const Rgb3 &colour = entries[static_cast<size_t>(i)];
            tied.insert(tied.end(), {i, colour.r, colour.g, colour.b});
        }
    }

    uint8_t *out = d.plane(0);
    const int64_t dstStride = d.width();
    forEachBand(o.height, minimumBandRows(o.width), [&](int64_t first, int64_t end) {
        for (int64_t y = first; y < end; ++y) {
            const int64_t at = (o.sourceY + y) * stride + o.sourceX;
            const uint8_t *r = red + at, *gr = green + at, *b = blue + at;
            uint8_t *row = out + (o.destinationY + y) * dstStride + o.destinationX;
            for (int64_t x = 0; x < o.width; ++x) {
                int32_t entry = cellEntry[static_cast<size_t>(cellR[r[x]] + cellG[gr[x]] + cellB[b[x]])];
                if (entry < 0) {
                    // Equally near candidates: the one nearest to the pixel
                    // itself, the first on ties.
                    const int32_t *group = tied.data() + (entry - kTied);
                    const int32_t pr = r[x], pg = gr[x], pb = b[x];
                    int32_t best = std::numeric_limits<int32_t>::max();
                    for (const int32_t *c4 = group + 1, *last = group + 1 + 4 * group[0]; c4 != last; c4 += 4) {
                        const int32_t dist = (c4[1] - pr) * (c4[1] - pr) + (c4[2] - pg) * (c4[2] - pg) +
                                             (c4[3] - pb) * (c4[3] - pb);
                        if (dist < best) {
                            best = dist;
                            entry = c4[0];
                        }
                    }
                }
                row[x] = static_cast<uint8_t>(entry);
            }
        }
    });
    return kOk;
}

int quantizeUniform(Environment *env, const Planes &s, Planes &d, const Overlap &o, const Levels &levels,
                    int64_t capacity, PaletteData &palette) {
    const int64_t colours = int64_t{levels.level[0]} * levels.level[1] * levels.level[2];
    if (colours > capacity) return fail(env, kOutOfRange);
    const int32_t l0 = levels.level[0], l1 = levels.level[1], l2 = levels.level[2];
    const int32_t q0 = 255 / (l0 - 1), q1 = 255 / (l1 - 1), q2 = 255 / (l2 - 1);
    for (int32_t i2 = 0; i2 < l2; ++i2) {
        for (int32_t i1 = 0; i1 < l1; ++i1) {
            for (int32_t i0 = 0; i0 < l0; ++i0) {
                const size_t e = static_cast<size_t>(i0 + l0 * (i1 + l1 * i2));
                palette.red[e] = static_cast<uint8_t>(i0 * q0);
                palette.green[e] = static_cast<uint8_t>(i1 * q1);
                palette.blue[e] = static_cast<uint8_t>(i2 * q2);
            }
        }
    }
    // Per-band index tables; a value whose quotient passes the top level
    // (possible when 255 / q > L - 1) takes the top level.
    uint8_t indexR[256], indexG[256], indexB[256];
    for (int32_t v = 0; v < 256; ++v) {
        indexR[v] = static_cast<uint8_t>(std::min(v / q0, l0 - 1));
        indexG[v] = static_cast<uint8_t>(l0 * std::min(v / q1, l1 - 1));
        indexB[v] = static_cast<uint8_t>(l0 * l1 * std::min(v / q2, l2 - 1));
    }
    const uint8_t *red = s.plane(0), *green = s.plane(1), *blue = s.plane(2);
    uint8_t *out = d.plane(0);
    forEachBand(o.height, minimumBandRows(o.width), [&](int64_t first, int64_t end) {
        for (int64_t y = first; y < end; ++y) {
            const int64_t at = (o.sourceY + y) * s.width() + o.sourceX;
            const uint8_t *r = red + at, *g = green + at, *b = blue + at;
            uint8_t *row = out + (o.destinationY + y) * d.width() + o.destinationX;
            for (int64_t x = 0; x < o.width; ++x) {
                row[x] = static_cast<uint8_t>(indexR[r[x]] + indexG[g[x]] + indexB[b[x]]);
            }
        }
    });
    return kOk;
}

}  // namespace


int quantizeColours(Environment *env, DataObject *source, DataObject *destination, DataObject *palette,
                    const Levels &levels) {
    if (int code = checkEnvironment(env)) return code;
    const int32_t method = envAttr(env, EnvAttr::colourQuantization);
    if (method != kPopularityQuantization && method != kUniformQuantization) return fail(env, kNonPermissibleOption);
    for (int32_t level : levels.level) {
        // More than 256 levels of a band can never fit a palette.
        if (level < 2 || level > 256) return fail(env, kOutOfRange);
    }
    if (int code = checkObject(env, destination)) return code;
    if (palette == nullptr) palette = destination->lutObject();
    if (palette == nullptr) return fail(env, kNonPermissibleOption);
    if (int code = checkObject(env, palette)) return code;
    PaletteData colours;
    if (int code = readTable(env, palette, &colours)) return code;
    PlanePair p;
    if (int code = p.open(env, source, destination)) return p.finish(code);
    if (!isEightBit(p.source) || !isEightBit(p.destination) || p.source.bands() < 3) {
        return p.finish(fail(env, kMismatchDataType));
    }
    // Indices must fit the destination's samples.
    const int64_t capacity = int64_t{sampleMaximum(destination)} + 1;
    const int64_t colourCount = int64_t{levels.level[0]} * levels.level[1] * levels.level[2];
    if (colourCount > capacity) return p.finish(fail(env, kOutOfRange));
    // The palette keeps its other entries, and holds at least the indices
    // the destination can take.
    PaletteData grown;
    grown.resize(static_cast<int32_t>(std::max<int64_t>(colours.entries, capacity)));
    std::copy(colours.red.begin(), colours.red.end(), grown.red.begin());
    std::copy(colours.green.begin(), colours.green.end(), grown.green.begin());
    std::copy(colours.blue.begin(), colours.blue.end(), grown.blue.begin());
    int code = method == kPopularityQuantization
                   ? quantizePopularity(env, p.source, p.destination, p.overlap, levels, capacity, grown)
                   : quantizeUniform(env, p.source, p.destination, p.overlap, levels, capacity, grown);
    code = p.finish(code);
    if (code != kOk) return code;
    return writeTable(env, palette, grown);
}

}  // namespace orvo
