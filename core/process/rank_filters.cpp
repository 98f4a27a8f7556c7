// Rank filters: the rank-th smallest sample of a masked square window.
//
// Three ways, chosen per call: a pruned comparator network over up to 49
// taps (the select kernel); a sliding column histogram (coarse and fine
// bins, the fine ones brought up to date lazily) for large full windows;
// and a per-pixel selection for the remaining cases (sparse large masks,
// and windows that lose samples at a clipped border).
//
// The rows of a band run in bands of rows on the core's worker threads
// (forEachBand), each band with its own window source, scratch and, for
// the sliding histograms, histograms primed at its own first row.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/data/thread_pool.h"
#include "core/process/filters.h"
#include "core/process/neighbourhood.h"

namespace orvo {

using namespace neighbourhood;

namespace {

// Batcher's odd-even merge sort on the next power of two, with the
// comparators that touch wires beyond `inputs` left out (those wires would
// hold +infinity and never move), then pruned backwards to what wire
// `output` depends on.
std::vector<Comparator> selectionNetwork(int inputs, int output) {
    int n = 1;
    while (n < inputs) n <<= 1;
    std::vector<Comparator> all;
    for (int p = 1; p < n; p <<= 1) {
        for (int k = p; k >= 1; k >>= 1) {
            for (int j = k % p; j + k < n; j += 2 * k) {
                for (int i = 0; i < std::min(k, n - j - k); ++i) {
                    const int a = i + j, b = i + j + k;
                    if (a / (2 * p) != b / (2 * p) || b >= inputs) continue;
                    all.push_back({static_cast<uint8_t>(a), static_cast<uint8_t>(b), true, true});
                }
            }
        }
    }
    std::vector<bool> needed(static_cast<size_t>(inputs), false);
    needed[output] = true;
    std::vector<Comparator> kept;
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        Comparator c = *it;
        c.keepMin = needed[c.low];
        c.keepMax = needed[c.high];
        if (!c.keepMin && !c.keepMax) continue;
        needed[c.low] = needed[c.high] = true;
        kept.push_back(c);
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

// The rank among `gathered` samples of a window whose full mask holds
// `entries`: the same rank when nothing is missing, else scaled.
inline int64_t scaledRank(int64_t rank, int64_t gathered, int64_t entries) {
    if (gathered == entries) return rank;
    return std::max<int64_t>(1, (rank * gathered + entries - 1) / entries);
}

// One output by gathering the window: mirrored or clipped at the border.
class PixelSelector {
public:
    PixelSelector(const WindowSource &source, const Taps &taps, int64_t rank)
        : source_(source), taps_(taps), rank_(rank) {
        values_.reserve(static_cast<size_t>(taps.size()));
    }

    uint8_t at(int64_t x, int64_t y) {
        values_.clear();
        const int64_t w = source_.width(), h = source_.height();
        const bool mirror = source_.boundary() == kBoundaryMirror;
        for (int t = 0; t < taps_.size(); ++t) {
            int64_t sx = x + taps_.dx[t] - taps_.halfWidth;
            int64_t sy = y + taps_.dy[t] - taps_.halfHeight;
            if (sx < 0 || sx >= w || sy < 0 || sy >= h) {
                if (!mirror) continue;
                sx = mirrorIndex(sx, w);
                sy = mirrorIndex(sy, h);
            }
            values_.push_back(source_.row(sy)[sx]);
        }
        if (values_.empty()) return 0;
        const int64_t k = scaledRank(rank_, static_cast<int64_t>(values_.size()), taps_.size());
        std::nth_element(values_.begin(), values_.begin() + (k - 1), values_.end());
        return values_[static_cast<size_t>(k - 1)];
    }

private:
    const WindowSource &source_;
    const Taps &taps_;
    int64_t rank_;
    std::vector<uint8_t> values_;
};

// Rank `rank` of every full (2r + 1)^2 window: output (x, y) of the
// width x height block reads input rows y .. y + 2r and columns x .. x + 2r
// from `src` (row stride `stride`).
//
// Column histograms (256 fine and 16 coarse bins per input column) slide
// down one row per output row; the window histogram slides right by adding
// one column and taking one away.  Its coarse bins are kept exact; a fine
// segment is brought up to date only when the search enters it, from the
// column it was last brought to.  Columns are taken in stripes so that the
// column histograms stay in cache.
void slidingHistogramRank(const uint8_t *src, int64_t stride, int radius, int64_t rank, int64_t width,
                          int64_t height, uint8_t *dst, int64_t dstStride) {
    const int64_t side = 2 * int64_t{radius} + 1;
    constexpr int64_t kStripe = 512;
    const int64_t stripe = std::min(width, kStripe);
    std::vector<uint16_t> fine(static_cast<size_t>((stripe + 2 * radius) * 256));
    std::vector<uint16_t> coarse(static_cast<size_t>((stripe + 2 * radius) * 16));
    for (int64_t x0 = 0; x0 < width; x0 += stripe) {
        const int64_t w = std::min(stripe, width - x0);
        const int64_t columns = w + 2 * radius;
        std::fill(fine.begin(), fine.end(), 0);
        std::fill(coarse.begin(), coarse.end(), 0);
        auto addRow = [&](const uint8_t *row, int delta) {
            for (int64_t c = 0; c < columns; ++c) {
                const unsigned v = row[c];
                fine[static_cast<size_t>(c * 256 + v)] = static_cast<uint16_t>(fine[c * 256 + v] + delta);
                coarse[static_cast<size_t>(c * 16 + (v >> 4))] =
                    static_cast<uint16_t>(coarse[c * 16 + (v >> 4)] + delta);
            }
        };
        for (int64_t r = 0; r < side - 1; ++r) addRow(src + r * stride + x0, 1);
        for (int64_t y = 0; y < height; ++y) {
            addRow(src + (y + side - 1) * stride + x0, 1);
            if (y > 0) addRow(src + (y - 1) * stride + x0, -1);
            uint16_t windowCoarse[16] = {};
            alignas(32) uint16_t windowFine[256];
            int64_t updated[16];
            std::fill(std::begin(updated), std::end(updated), -side - 1);
            for (int64_t c = 0; c < side; ++c) {
                for (int b = 0; b < 16; ++b) windowCoarse[b] = static_cast<uint16_t>(windowCoarse[b] + coarse[c * 16 + b]);
            }
            uint8_t *out = dst + y * dstStride + x0;
            for (int64_t x = 0; x < w; ++x) {
                if (x > 0) {
                    const uint16_t *in = &coarse[static_cast<size_t>((x + side - 1) * 16)];
                    const uint16_t *gone = &coarse[static_cast<size_t>((x - 1) * 16)];
                    for (int b = 0; b < 16; ++b) windowCoarse[b] = static_cast<uint16_t>(windowCoarse[b] + in[b] - gone[b]);
                }
                int64_t need = rank;
                int segment = 0;
                while (segment < 15 && windowCoarse[segment] < need) need -= windowCoarse[segment++];
                uint16_t *f = windowFine + segment * 16;
                if (updated[segment] <= x - side) {
                    std::fill(f, f + 16, 0);
                    for (int64_t c = x; c < x + side; ++c) {
                        const uint16_t *col = &fine[static_cast<size_t>(c * 256 + segment * 16)];
                        for (int b = 0; b < 16; ++b) f[b] = static_cast<uint16_t>(f[b] + col[b]);
                    }
                } else {
                    for (int64_t c = updated[segment] + 1; c <= x; ++c) {
                        const uint16_t *in = &fine[static_cast<size_t>((c + side - 1) * 256 + segment * 16)];
                        const uint16_t *gone = &fine[static_cast<size_t>((c - 1) * 256 + segment * 16)];
                        for (int b = 0; b < 16; ++b) f[b] = static_cast<uint16_t>(f[b] + in[b] - gone[b]);
                    }
                }
                updated[segment] = x;
                int bin = 0;
                while (bin < 15 && f[bin] < need) need -= f[bin++];
                out[x] = static_cast<uint8_t>(segment * 16 + bin);
            }
        }
    }
}

// Full windows larger than the networks take go to the histograms.
bool useHistogram(const Mask &mask) {
    return mask.entries == int64_t{mask.side} * mask.side && mask.entries > kMaxNetworkInputs;
}

int runRank(Environment *env, DataObject *source, DataObject *destination, const Mask &mask, int64_t rank) {
    Planes in, out;
    if (int code = openPair(env, source, destination, &in, &out)) return code;
    const Overlap o = overlapOf(env, source, destination, in, out);
    const int32_t boundary = boundaryOf(env);
    const FilterKernels &rowKernels = filterKernels();
    const Taps &taps = mask.taps;
    const int radius = mask.side / 2;
    rank = std::clamp<int64_t>(rank, 1, std::max<int64_t>(mask.entries, 1));
    const int64_t w = in.width(), h = in.height();
    std::atomic<bool> outOfMemory{false};
    try {
        const bool histogram = useHistogram(mask);
        const bool network = !histogram && mask.entries > 0 && mask.entries <= kMaxNetworkInputs;
        std::vector<Comparator> comparators;
        if (network) comparators = selectionNetwork(static_cast<int>(mask.entries), static_cast<int>(rank - 1));
        std::vector<uint8_t> copy;
        for (int64_t band = 0; band < o.bands && o.width > 0; ++band) {
            const uint8_t *plane = separateBand(in, out, band, &copy);
            auto destinationRow = [&](int64_t y) { return out.row(band, o.destinationY + (y - o.sourceY)) - o.sourceX + o.destinationX; };
            // Source rows [y0, y1) of the shared rectangle, with scratch of
            // their own.
            auto rows = [&](int64_t y0, int64_t y1) {
                WindowSource window(plane, w, h, boundary);
                PixelSelector pixel(window, taps, rank);
                // Windows that leave the source: 0, or gathered one by one.
                auto border = [&](int64_t y, int64_t x0, int64_t x1) {
                    uint8_t *dst = destinationRow(y);
                    for (int64_t x = x0; x < x1; ++x) dst[x] = boundary == kBoundaryZero ? 0 : pixel.at(x, y);
                };
                if (mask.entries == 0) {
                    for (int64_t y = y0; y < y1; ++y) {
                        std::memset(destinationRow(y) + o.sourceX, 0, static_cast<size_t>(o.width));
                    }
                    return;
                }
                if (histogram) {
                    // The histograms start afresh at the band's first row:
                    // they count exactly, so a window's rank does not depend
                    // on where they started.
                    if (boundary == kBoundaryMirror) {
                        // A mirrored copy of the rows with `radius` extra
                        // samples all round.
                        const int64_t pw = o.width + 2 * radius, ph = y1 - y0 + 2 * radius;
                        std::vector<uint8_t> padded(static_cast<size_t>(pw * ph));
                        for (int64_t py = 0; py < ph; ++py) {
                            const uint8_t *src = window.row(mirrorIndex(y0 + py - radius, h));
                            uint8_t *dst = padded.data() + py * pw;
                            const int64_t first = o.sourceX - radius;
                            for (int64_t px = 0; px < pw; ++px) {
                                const int64_t x = first + px;
                                if (x >= 0 && x < w) {
                                    const int64_t run = std::min(pw - px, w - x);
                                    std::memcpy(dst + px, src + x, static_cast<size_t>(run));
                                    px += run - 1;
                                } else {
                                    dst[px] = src[mirrorIndex(x, w)];
                                }
                            }
                        }
                        slidingHistogramRank(padded.data(), pw, radius, rank, o.width, y1 - y0,
                                             destinationRow(y0) + o.sourceX, out.width());
                        return;
                    }
                    // Interior of the shared rectangle with the histograms,
                    // the rest one window at a time.
                    const int64_t ix0 = std::clamp<int64_t>(radius, o.sourceX, o.sourceX + o.width);
                    const int64_t ix1 = std::clamp<int64_t>(w - radius, ix0, o.sourceX + o.width);
                    const int64_t iy0 = std::clamp<int64_t>(radius, y0, y1);
                    const int64_t iy1 = std::clamp<int64_t>(h - radius, iy0, y1);
                    if (ix1 > ix0 && iy1 > iy0) {
                        slidingHistogramRank(window.row(iy0 - radius) + ix0 - radius, w, radius, rank, ix1 - ix0,
                                             iy1 - iy0, destinationRow(iy0) + ix0, out.width());
                    }
                    for (int64_t y = y0; y < y1; ++y) {
                        if (y < iy0 || y >= iy1 || ix1 <= ix0) {
                            border(y, o.sourceX, o.sourceX + o.width);
                        } else {
                            border(y, o.sourceX, ix0);
                            border(y, ix1, o.sourceX + o.width);
                        }
                    }
                    return;
                }
                std::vector<const uint8_t *> pointers(static_cast<size_t>(taps.size()));
                for (int64_t y = y0; y < y1; ++y) {
                    const bool rowInside = y >= radius && y < h - radius;
                    if (!network) {
                        // Sparse large masks: every window gathered on its own.
                        uint8_t *dst = destinationRow(y);
                        for (int64_t x = o.sourceX; x < o.sourceX + o.width; ++x) {
                            const bool fits = rowInside && x >= radius && x < w - radius;
                            dst[x] = boundary == kBoundaryZero && !fits ? 0 : pixel.at(x, y);
                        }
                        continue;
                    }
                    if (!rowInside && boundary != kBoundaryMirror) {
                        border(y, o.sourceX, o.sourceX + o.width);
                        continue;
                    }
                    ColumnRange ranges[3];
                    const int n = columnRanges(o.sourceX, o.sourceX + o.width, w, radius, ranges);
                    for (int i = 0; i < n; ++i) {
                        const ColumnRange &r = ranges[i];
                        if (r.edge && boundary != kBoundaryMirror) {
                            border(y, r.x0, r.x1);
                            continue;
                        }
                        const int count = window.pointers(taps, y, r.x0, r.x1, r.edge, pointers.data(), nullptr);
                        rowKernels.select(pointers.data(), count, comparators.data(),
                                          static_cast<int>(comparators.size()), static_cast<int>(rank - 1), r.x1 - r.x0,
                                          destinationRow(y) + r.x0);
                    }
                }
            };
            forEachBand(o.height, minimumBandRows(o.width), [&](int64_t from, int64_t end) {
                try {
                    rows(o.sourceY + from, o.sourceY + end);
                } catch (const std::bad_alloc &) {
                    outOfMemory.store(true, std::memory_order_relaxed);
                }
            });
            if (outOfMemory.load(std::memory_order_relaxed)) return fail(env, kSystemError);
        }
    } catch (const std::bad_alloc &) {
        return fail(env, kSystemError);
    }
    return closePair(&in, &out);
}

}  // namespace

int rankFilter(Environment *env, DataObject *source, DataObject *destination, DataObject *mask, int32_t rank) {
    if (int code = checkEnvironment(env)) return code;
    Mask m;
    try {
        if (int code = readMask(env, mask, &m)) return code;
        return runRank(env, source, destination, m, rank);
    } catch (const std::bad_alloc &) {
        return fail(env, kSystemError);
    }
}

int medianFilter(Environment *env, DataObject *source, DataObject *destination, DataObject *mask) {
    if (int code = checkEnvironment(env)) return code;
    if (int code = checkMaskObject(env, mask)) return code;
    const int64_t scale = mask->get(Attr::scaleFactor);
    const int64_t rank = std::clamp<int64_t>((scale + 1) / 2, INT32_MIN, INT32_MAX);
    return rankFilter(env, source, destination, mask, static_cast<int32_t>(rank));
}

}  // namespace orvo
