// Linear neighbourhood filters: convolution, convolution blended with the
// source, and gradient magnitude of two kernels.  Each source row's window
// sums come from the accumulate kernel over tap pointers (neighbourhood.h)
// into a 32-bit buffer; the finish kernel turns them into samples.
//
// The rows of a band run in bands of rows on the core's worker threads
// (forEachBand), each with its own window source and sum buffers; an output
// row depends only on the source, so the bytes do not depend on the bands.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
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

// The window sums of one kernel for source row `y`, columns [x0, x1).
class SumRow {
public:
    // The narrow flag tells the accumulate kernel that every window sum stays within 16 signed
    // bits, since a sample is at most 255. For example, magnitude 128 gives 32640, which is
    // narrow, and magnitude 129 gives 32895, which is not. Pointer and weight buffers get one slot
    // per tap here, once, so compute does not allocate per row.
    SumRow(const Kernel &kernel, const FilterKernels &kernels) : kernel_(kernel), kernels_(kernels) {
        narrow_ = kernel.taps.magnitude * 255 <= 32767;
        pointers_.resize(static_cast<size_t>(kernel.taps.size()));
        weights_.resize(static_cast<size_t>(kernel.taps.size()));
    }

    void compute(WindowSource &source, int64_t y, int64_t x0, int64_t x1, int32_t *sums) {
        const Taps &taps = kernel_.taps;
        const bool zero = source.boundary() == kBoundaryZero;
        // With the zero boundary, a row whose window reaches past the top or bottom sums to zero
        // across the whole row. For example, with halfHeight 1 and height 100, rows 0 and 99 are
        // zeroed.
        if (zero && (y < taps.halfHeight || y >= source.height() - taps.halfHeight)) {
            std::fill(sums, sums + (x1 - x0), 0);
            return;
        }
        ColumnRange ranges[3];
        // The requested columns are split into at most three ranges. Ranges flagged as edge get
        // all-zero sums under the zero boundary. Otherwise they go to pointers with the edge flag,
        // which fills one pointer and weight per used tap.
        const int n = columnRanges(x0, x1, source.width(), taps.halfWidth, ranges);
        for (int i = 0; i < n; ++i) {
            const ColumnRange &r = ranges[i];
            // Sums are indexed from x0, so each range writes at its offset from x0.
            int32_t *dst = sums + (r.x0 - x0);
            if (zero && r.edge) {
                std::fill(dst, dst + (r.x1 - r.x0), 0);
                continue;
            }
            const int count = source.pointers(taps, y, r.x0, r.x1, r.edge, pointers_.data(), weights_.data());
            kernels_.accumulate(pointers_.data(), weights_.data(), count, r.x1 - r.x0, narrow_, dst);
        }
    }

private:
    // These are references: the kernel and kernel table must outlive the SumRow. In runLinear both
    // come from the caller or filterKernels() and outlast every worker.
    const Kernel &kernel_;
    const FilterKernels &kernels_;
    bool narrow_ = false;
    std::vector<const uint8_t *> pointers_;
    std::vector<int32_t> weights_;
};

// The blend coefficients as exact integers when they are whole numbers
// small enough that a p + b K + c cannot leave 32 bits: then the integer
// result is the double result.
bool integerBlend(double a, double b, double c, const Kernel &kernel, FinishRow *row) {
    // A coefficient counts only if it is finite, has no fractional part and is within its limit.
    auto whole = [](double v, double limit) { return std::isfinite(v) && std::trunc(v) == v && std::fabs(v) <= limit; };
    if (!whole(a, 1 << 20) || !whole(b, 1 << 20) || !whole(c, 1 << 30)) return false;
    // kMax is a bound on |K|, the scaled sum. For example, magnitude 16 and scale 16 give
    // 16·255/16 + 1 = 256.
    const int64_t kMax = kernel.taps.magnitude * 255 / std::llabs(int64_t{kernel.scale}) + 1;
    const int64_t ia = static_cast<int64_t>(a), ib = static_cast<int64_t>(b), ic = static_cast<int64_t>(c);
    // With a = 1, b = 1, c = 0 and kMax 256, the bound is 255 + 256 = 511. That is below 2^31, so
    // the blend runs in integers.
    if (std::llabs(ia) * 255 + std::llabs(ib) * kMax + std::llabs(ic) >= (int64_t{1} << 31)) return false;
    row->a = static_cast<int32_t>(ia);
    row->b = static_cast<int32_t>(ib);
    row->c = static_cast<int32_t>(ic);
    return true;
}

// One band at a time, the rows of the overlap are split among workers. Each worker builds its own
// sum buffers, window source and SumRows, because those hold mutable buffers. With one kernel, the
// second SumRow is built but never computed, so sums2 stays zeroed.
int runLinear(Environment *env, DataObject *source, DataObject *destination, const Kernel *kernels, int kernelCount,
              const FinishRow &shape) {
    Planes in, out;
    if (int code = openPair(env, source, destination, &in, &out)) return code;
    const Overlap o = overlapOf(env, source, destination, in, out);
    const int32_t boundary = boundaryOf(env);
    const FilterKernels &rowKernels = filterKernels();
    const int64_t minimumRows = minimumBandRows(o.width);
    // Allocation failure inside a worker is caught there and only raises this flag. The flag is
    // read after forEachBand returns for the band, and the call then fails with kSystemError.
    std::atomic<bool> outOfMemory{false};
    try {
        std::vector<uint8_t> copy;
        // Zero width skips every band at once.
        for (int64_t band = 0; band < o.bands && o.width > 0; ++band) {
            const uint8_t *plane = separateBand(in, out, band, &copy);
            forEachBand(o.height, minimumRows, [&](int64_t from, int64_t end) {
                try {
                    std::vector<int32_t> sums(static_cast<size_t>(o.width)), sums2(static_cast<size_t>(o.width));
                    WindowSource window(plane, in.width(), in.height(), boundary);
                    SumRow first(kernels[0], rowKernels);
                    SumRow second(kernels[kernelCount - 1], rowKernels);
                    for (int64_t i = from; i < end; ++i) {
                        const int64_t y = o.sourceY + i;
                        first.compute(window, y, o.sourceX, o.sourceX + o.width, sums.data());
                        if (kernelCount > 1) second.compute(window, y, o.sourceX, o.sourceX + o.width, sums2.data());
                        // The shared shape is copied per row, and only the row's pointers and
                        // count are filled in.
                        FinishRow row = shape;
                        row.sums = sums.data();
                        row.sums2 = sums2.data();
                        // The source row at the overlap is also given to the finish kernel
                        // alongside the sums.
                        row.centre = window.row(y) + o.sourceX;
                        row.count = o.width;
                        row.out = out.row(band, o.destinationY + i) + o.destinationX;
                        rowKernels.finish(row);
                    }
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

// Divisors are made only for positive scales. A scale of zero or below leaves the divisor as
// FinishRow has it.
void setScales(const Kernel &first, const Kernel &second, FinishRow *row) {
    row->scale = first.scale;
    row->scale2 = second.scale;
    if (first.scale > 0) row->divisor = makeDivisor(static_cast<uint32_t>(first.scale));
    if (second.scale > 0) row->divisor2 = makeDivisor(static_cast<uint32_t>(second.scale));
}

}  // namespace

int convolve(Environment *env, DataObject *source, DataObject *destination, DataObject *kernel) {
    if (int code = checkEnvironment(env)) return code;
    Kernel k;
    try {
        if (int code = readKernel(env, kernel, &k)) return code;
        FinishRow shape;
        shape.kind = FinishKind::Clamp;
        // A single kernel serves as both first and second kernel, and the output is clamped.
        setScales(k, k, &shape);
        return runLinear(env, source, destination, &k, 1, shape);
    } catch (const std::bad_alloc &) {
        return fail(env, kSystemError);
    }
}

int convolveBlend(Environment *env, DataObject *source, DataObject *destination, DataObject *kernel, double a,
                  double b, double c) {
    if (int code = checkEnvironment(env)) return code;
    Kernel k;
    try {
        if (int code = readKernel(env, kernel, &k)) return code;
        FinishRow shape;
        setScales(k, k, &shape);
        // Exact integer coefficients are used only when integerBlend accepts them. The doubles ra,
        // rb and rc are stored in both cases.
        shape.kind = integerBlend(a, b, c, k, &shape) ? FinishKind::BlendInteger : FinishKind::BlendReal;
        shape.ra = a;
        shape.rb = b;
        shape.rc = c;
        return runLinear(env, source, destination, &k, 1, shape);
    } catch (const std::bad_alloc &) {
        return fail(env, kSystemError);
    }
}

namespace {

int runGradient(Environment *env, DataObject *source, DataObject *destination, DataObject *kernelX,
                DataObject *kernelY, int32_t combination, bool inverted) {
    if (int code = checkEnvironment(env)) return code;
    // The combination is checked before either kernel is read, so a bad code fails without reading
    // them.
    if (combination != kGradientAbsoluteSum && combination != kGradientEuclidean) return fail(env, kOutOfRange);
    Kernel k[2];
    try {
        if (int code = readKernel(env, kernelX, &k[0])) return code;
        if (int code = readKernel(env, kernelY, &k[1])) return code;
        FinishRow shape;
        shape.kind = combination == kGradientAbsoluteSum ? FinishKind::GradientSum : FinishKind::GradientRoot;
        shape.inverted = inverted;
        setScales(k[0], k[1], &shape);
        // With two kernels, runLinear's first SumRow uses the X kernel and its second uses the Y
        // kernel.
        return runLinear(env, source, destination, k, 2, shape);
    } catch (const std::bad_alloc &) {
        return fail(env, kSystemError);
    }
}

}  // namespace

int gradientMagnitude(Environment *env, DataObject *source, DataObject *destination, DataObject *kernelX,
                      DataObject *kernelY, int32_t combination) {
    return runGradient(env, source, destination, kernelX, kernelY, combination, false);
}

// This differs from gradientMagnitude only in passing inverted as true to the finish row.
int invertedGradientMagnitude(Environment *env, DataObject *source, DataObject *destination, DataObject *kernelX,
                              DataObject *kernelY, int32_t combination) {
    return runGradient(env, source, destination, kernelX, kernelY, combination, true);
}

}  // namespace orvo
