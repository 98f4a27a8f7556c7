// Resize with four kernels (nearest, bilinear, B-spline, cubic
// convolution) and the pixel correction of bitmaps.
//
// Arithmetic is fixed point: weights are integers in 1/256, products of an
// x and a y weight in 1/65536, one rounding shift per sample.
//
// Resize computes, per call, the source indices and weights of every
// destination column (and of every destination row) once; indices are
// checked once per row and column, never per sample.  For the bilinear and
// cubic kernels on 8-bit samples the horizontal sums of a source row
// (Σ p × wx, exact integers) are computed once into an int32 row cache and
// reused by every destination row that needs that source row; the vertical
// sum over the cached rows is then the defining formula unchanged, because
// it adds horizontal sums first and weights them by row.  The inner loops
// live in geometry_kernels.cpp (scalar reference) and
// geometry_kernels_avx2.cpp (same bytes, chosen at run time).
//
// Destination rows are cut into bands for the worker threads
// (forEachBand); each band keeps its own row cache, so a band's first rows
// compute horizontal sums the band above may also have computed, and the
// bytes are the same for any cut.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/data/environment.h"
#include "core/process/frame.h"
#include "core/process/geometry.h"
#include "core/process/geometry_kernels.h"
#include "core/process/geometry_planes.h"

namespace orvo {

using namespace geometric;

namespace {

int tapsOf(int32_t kernel) {
    switch (kernel) {
    case kNearest: return 1;
    case kBilinear: return 2;
    default: return 4;
    }
}

// Kernel weights in 1/256 at x = f + 1, f, f - 1, f - 2.
double bSpline(double x) {
    const double a = std::fabs(x);
    if (a <= 1.0) return 0.6666666666666666 - x * x + a * a * a * 0.5;
    if (a <= 2.0) {
        const double r = 2.0 - a;
        return r * r * r * 0.16666666666666666;
    }
    return 0.0;
}

double cubicConvolution(double x) {
    const double a = std::fabs(x);
    if (a <= 1.0) return 1.0 - 2.5 * x * x + 1.5 * a * a * a;
    if (a <= 2.0) return 2.0 - 4.0 * a + 2.5 * x * x - 0.5 * a * a * a;
    return 0.0;
}

}  // namespace

void resizeWeights(int32_t kernel, double f, int32_t weights[4]) {
    switch (kernel) {
    case kBilinear:
        weights[0] = static_cast<int32_t>((1.0 - f) * 256.0);
        weights[1] = static_cast<int32_t>(f * 256.0);
        weights[2] = weights[3] = 0;
        break;
    case kBSpline:
    case kCubicConvolution: {
        double (*k)(double) = kernel == kBSpline ? bSpline : cubicConvolution;
        weights[0] = static_cast<int32_t>(k(f + 1.0) * 256.0);
        weights[1] = static_cast<int32_t>(k(f) * 256.0);
        weights[2] = static_cast<int32_t>(k(f - 1.0) * 256.0);
        weights[3] = static_cast<int32_t>(k(f - 2.0) * 256.0);
        break;
    }
    default:
        weights[0] = 256;
        weights[1] = weights[2] = weights[3] = 0;
        break;
    }
}

int64_t pixelCorrectionThreshold(int32_t morphology, int32_t kernel, int32_t ramp, double xFactor,
                                 double yFactor) {
    if (morphology == 0) return 32768;
    const double h = kernel == kBilinear ? 1.0 : 3.0;
    auto factor = [&](double s) {
        if (s < 1.0) return 1.0;
        if (s - 1.0 > h) return 0.0;
        const double q = (1.0 + h - s) / h;
        switch (ramp) {
        case 42: return q * q * q;
        case 181: return q * q;
        case 211: return q;
        default: {
            const double x = (s - 1.0) * 3.141592653589793;
            const double n = 2.0 * h;
            return 0.34 + 0.5 * std::cos(2.0 * x / n) + 0.16 * std::cos(4.0 * x / n);
        }
        }
    };
    double t = 65536.0 * 0.5 * factor(xFactor) * factor(yFactor);
    if (!(t > 0.0)) t = std::numeric_limits<double>::denorm_min();
    if (t < 1.0) t = 1.0;
    return static_cast<int64_t>(t);
}

int buildAxis(int32_t kernel, int64_t sourceSize, int64_t sourceOffset, int64_t destinationSize,
              int64_t destinationOffset, int64_t destinationLimit, int64_t sourceLimit, ResizeAxis *axis) {
    axis->taps = tapsOf(kernel);
    axis->begin = axis->end = 0;
    axis->index.clear();
    axis->weight.clear();
    const double s = static_cast<double>(sourceSize) / static_cast<double>(destinationSize);
    const int64_t lo = std::max<int64_t>(destinationOffset, 0);
    const int64_t hi = std::min<int64_t>(destinationOffset + destinationSize, destinationLimit);
    const double last = static_cast<double>(sourceLimit);
    // The mapping is monotone in d (IEEE arithmetic is), so the destination
    // indices with a source index inside the source form one run.
    bool started = false;
    for (int64_t d = lo; d < hi; ++d) {
        double u = (static_cast<double>(d) + 0.5 - static_cast<double>(destinationOffset)) * s +
                   static_cast<double>(sourceOffset);
        if (kernel != kNearest) u -= 0.5;
        // truncate(u) lies in 0 .. sourceLimit - 1 exactly when -1 < u < sourceLimit.
        if (!(u > -1.0 && u < last)) {
            if (started) break;
            continue;
        }
        if (!started) {
            axis->begin = d;
            started = true;
        }
        axis->end = d + 1;
        const int64_t i = static_cast<int64_t>(u);
        const double f = u > 0.0 ? u - static_cast<double>(i) : 0.0;
        int32_t w[4];
        resizeWeights(kernel, f, w);
        const int64_t top = sourceLimit - 1;
        int64_t taps[4];
        switch (axis->taps) {
        case 1: taps[0] = i; break;
        case 2:
            taps[0] = i;
            taps[1] = std::min(i + 1, top);
            break;
        default:
            taps[0] = i > 0 ? i - 1 : i;  // an index before the first is replaced by i
            taps[1] = i;
            taps[2] = std::min(i + 1, top);
            taps[3] = std::min(i + 2, top);
            break;
        }
        for (int t = 0; t < axis->taps; ++t) {
            axis->index.push_back(static_cast<int32_t>(taps[t]));
            axis->weight.push_back(w[t]);
        }
    }
    return kOk;
}

namespace {

// The row cache of resizeSmooth8: the horizontal sums of up to four source
// rows.  Each band of worker-thread work has its own.
struct RowCache {
    struct Slot {
        int64_t row = -1;
        std::vector<int32_t> sums;
    };
    Slot slots[4];

    bool allocate(int taps, int64_t n) {
        try {
            for (int t = 0; t < taps; ++t) slots[t].sums.resize(static_cast<size_t>(n));
        } catch (const std::bad_alloc &) {
            return false;
        }
        return true;
    }
    void forget() {
        for (Slot &slot : slots) slot.row = -1;
    }
};

// 8-bit bilinear or cubic: horizontal sums into the row cache, then the
// weighted sum of the cached rows, for destination rows ys.begin + first ..
// ys.begin + end - 1.
template <int Taps>
void resizeSmooth8(const Planes &in, Planes &out, int64_t sb, int64_t db, const ResizeAxis &xs, const ResizeAxis &ys,
                   const ResizeKernels &kernels, int64_t first, int64_t end, RowCache &cache) {
    const int64_t n = xs.end - xs.begin;
    const int64_t sw = in.width();
    RowCache::Slot *slots = cache.slots;
    cache.forget();
    const uint8_t *source = in.plane(sb);
    uint8_t *destination = out.plane(db);
    const int64_t dw = out.width();
    for (int64_t k = first; k < end; ++k) {
        const int32_t *rowIndex = &ys.index[static_cast<size_t>(k * Taps)];
        const int32_t *rowWeight = &ys.weight[static_cast<size_t>(k * Taps)];
        const int32_t *rows[Taps];
        bool held[Taps] = {};
        // Rows already in the cache.
        for (int t = 0; t < Taps; ++t) {
            rows[t] = nullptr;
            for (int c = 0; c < Taps; ++c) {
                if (slots[c].row == rowIndex[t]) {
                    rows[t] = slots[c].sums.data();
                    held[c] = true;
                    break;
                }
            }
        }
        // The others into slots no needed row occupies.
        for (int t = 0; t < Taps; ++t) {
            if (rows[t] != nullptr) continue;
            int c = 0;
            while (held[c]) ++c;
            held[c] = true;
            slots[c].row = rowIndex[t];
            kernels.horizontal[Taps == 2 ? 0 : 1](source + static_cast<int64_t>(rowIndex[t]) * sw, sw,
                                                   xs.index.data(), xs.weight.data(), n, slots[c].sums.data());
            rows[t] = slots[c].sums.data();
            // Later taps naming the same row share it.
            for (int u = t + 1; u < Taps; ++u) {
                if (rowIndex[u] == rowIndex[t]) rows[u] = rows[t];
            }
        }
        kernels.vertical[Taps == 2 ? 0 : 1](rows, rowWeight, n, destination + (ys.begin + k) * dw + xs.begin);
    }
}

// Boolean bilinear or cubic: the pixel correction.  Weighted products of the
// neighbours of the favoured polarity are added in row-major order; the bit
// is decided as soon as the running sum passes the threshold.  Each
// destination pixel reads only source pixels, so rows are independent.
void resizeBoolean(const Planes &in, Planes &out, int64_t sb, int64_t db, const ResizeAxis &xs, const ResizeAxis &ys,
                   int32_t morphology, int64_t threshold, int64_t first, int64_t end) {
    const int taps = xs.taps;
    const int64_t sw = in.width(), dw = out.width();
    const uint8_t *source = in.plane(sb);
    uint8_t *destination = out.plane(db);
    const bool favourClear = morphology == kFavourClear;
    for (int64_t k = first; k < end; ++k) {
        const int32_t *rowIndex = &ys.index[static_cast<size_t>(k * taps)];
        const int32_t *rowWeight = &ys.weight[static_cast<size_t>(k * taps)];
        uint8_t *drow = destination + (ys.begin + k) * dw + xs.begin;
        for (int64_t j = 0; j < xs.end - xs.begin; ++j) {
            const int32_t *colIndex = &xs.index[static_cast<size_t>(j * taps)];
            const int32_t *colWeight = &xs.weight[static_cast<size_t>(j * taps)];
            int64_t sum = 0;
            uint8_t bit = favourClear ? 1 : 0;
            for (int t = 0; t < taps; ++t) {
                const uint8_t *srow = source + static_cast<int64_t>(rowIndex[t]) * sw;
                for (int u = 0; u < taps; ++u) {
                    const bool set = srow[colIndex[u]] != 0;
                    if (set == favourClear) continue;
                    sum += static_cast<int64_t>(colWeight[u]) * rowWeight[t];
                    if (favourClear ? sum > threshold : sum >= threshold) {
                        bit = favourClear ? 0 : 1;
                        goto decided;
                    }
                }
            }
        decided:
            drow[j] = bit;
        }
    }
}

void resizeNearest(const Planes &in, Planes &out, int64_t sb, int64_t db, const ResizeAxis &xs, const ResizeAxis &ys,
                   const ResizeKernels &kernels, int64_t first, int64_t end) {
    const int64_t sw = in.width(), dw = out.width();
    const int64_t n = xs.end - xs.begin;
    const uint8_t *source = in.plane(sb);
    uint8_t *destination = out.plane(db);
    const int32_t *index = xs.index.data();
    // Columns that copy a run of the source unscaled (offsets of an exact
    // copy) are one block copy.
    const bool straight = n > 0 && index[n - 1] - index[0] == n - 1;
    for (int64_t k = first; k < end; ++k) {
        const uint8_t *srow = source + static_cast<int64_t>(ys.index[static_cast<size_t>(k)]) * sw;
        uint8_t *drow = destination + (ys.begin + k) * dw + xs.begin;
        if (straight) {
            std::memmove(drow, srow + index[0], static_cast<size_t>(n));
            continue;
        }
        kernels.nearest(srow, sw, index, n, drow);
    }
}

}  // namespace

int resizeImage(Environment *env, DataObject *source, DataObject *destination, const Box *sourceBox,
                const Box *destinationBox) {
    if (int code = checkEnvironment(env)) return code;
    const int32_t kernel = envAttr(env, EnvAttr::interpolation);
    if (kernel != kNearest && kernel != kBilinear && kernel != kBSpline && kernel != kCubicConvolution) {
        return fail(env, kNonPermissibleOption);
    }
    if (int code = checkPair(env, source, destination)) return code;
    Planes in, out;
    if (int code = openPair(env, source, destination, in, out)) return closePair(in, out, code);
    const Box from = sourceBox != nullptr ? *sourceBox : Box{0, 0, in.width(), in.height()};
    const Box to = destinationBox != nullptr ? *destinationBox : Box{0, 0, out.width(), out.height()};
    if (from.width <= 0 || from.height <= 0 || to.width <= 0 || to.height <= 0) {
        return closePair(in, out, fail(env, kOutOfRange));
    }
    int64_t mx, my;
    matchOffset(env, source, destination, &mx, &my);
    ResizeAxis xs, ys;
    try {
        buildAxis(kernel, from.width, from.x, to.width, to.x + mx, out.width(), in.width(), &xs);
        buildAxis(kernel, from.height, from.y, to.height, to.y + my, out.height(), in.height(), &ys);
    } catch (const std::bad_alloc &) {
        return closePair(in, out, fail(env, kSystemError));
    }
    const bool boolean = in.boolean();
    int64_t threshold = 0;
    const int32_t morphology = envAttr(env, EnvAttr::morphologicalOperation);
    if (boolean && kernel != kNearest) {
        threshold = pixelCorrectionThreshold(morphology, kernel, envAttr(env, EnvAttr::thresholdRamp),
                                             static_cast<double>(from.width) / static_cast<double>(to.width),
                                             static_cast<double>(from.height) / static_cast<double>(to.height));
    }
    const ResizeKernels &kernels = resizeKernels();
    int code = kOk;
    if (xs.end > xs.begin && ys.end > ys.begin) {
        // Bands of destination rows, every plane of a row in the same band.
        // A band whose row cache cannot be allocated records the failure;
        // the picture is then not stored.
        const int64_t n = xs.end - xs.begin;
        std::atomic<bool> outOfMemory{false};
        const bool smooth = kernel != kNearest && !boolean;
        forEachBand(ys.end - ys.begin, bandRows(n * out.bands()), [&](int64_t first, int64_t end) {
            RowCache cache;
            if (smooth && !cache.allocate(xs.taps, n)) {
                outOfMemory.store(true, std::memory_order_relaxed);
                return;
            }
            for (int64_t b = 0; b < out.bands(); ++b) {
                const int64_t sb = sourceBand(b, in.bands(), out.bands());
                if (kernel == kNearest) resizeNearest(in, out, sb, b, xs, ys, kernels, first, end);
                else if (boolean) resizeBoolean(in, out, sb, b, xs, ys, morphology, threshold, first, end);
                else if (xs.taps == 2) resizeSmooth8<2>(in, out, sb, b, xs, ys, kernels, first, end, cache);
                else resizeSmooth8<4>(in, out, sb, b, xs, ys, kernels, first, end, cache);
            }
        });
        if (outOfMemory.load(std::memory_order_relaxed)) code = kSystemError;
    }
    if (code != kOk) code = fail(env, code);
    return closePair(in, out, code);
}

}  // namespace orvo
