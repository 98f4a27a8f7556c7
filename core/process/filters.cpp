// Neighbourhood filters.
//
// Every operator opens source and destination as whole planes, works out
// the rectangle they share under the match points, and walks it row by
// row, band by band.  A row is split into the interior columns, whose
// windows lie inside the source in x, and the edge columns on either side.
// Interior windows read the source rows in place through a table of row
// pointers (one per tap); edge windows read short padded copies of the rows
// built with the boundary rule, so the inner loops never test coordinates.
//
// Linear filters accumulate the exact integer window sum of a row into a
// 32-bit buffer (|S| <= 225 x 32768 x 255 < 2^31) and then turn the sums
// into samples.  Rank filters use a pruned comparator network over up to
// 49 taps, a sliding column histogram (coarse and fine bins, the fine ones
// brought up to date lazily) for large full windows, and a per-pixel
// selection for the remaining cases (sparse large masks, and windows that
// lose samples at a clipped border).
#include "core/process/filters.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/data/cpu.h"
#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/process/planes.h"

namespace orvo {

// --- Exact division --------------------------------------------------------------

UnsignedDivisor makeDivisor(uint32_t divisor) {
    // Round-up multiplier for all 32-bit dividends: with l = ceil(log2 d),
    // m = floor(2^32 (2^l - d) / d) + 1 and t = mulhi(m, n),
    // n / d = (t + ((n - t) >> 1)) >> (l - 1) (Granlund and Montgomery,
    // "Division by invariant integers using multiplication", figure 4.1).
    UnsignedDivisor d;
    d.divisor = divisor == 0 ? 1 : divisor;
    int l = 0;
    while (l < 32 && (uint64_t{1} << l) < d.divisor) ++l;
    d.multiplier = static_cast<uint32_t>(((uint64_t{1} << 32) * ((uint64_t{1} << l) - d.divisor)) / d.divisor + 1);
    d.shift1 = std::min(l, 1);
    d.shift2 = std::max(l - 1, 0);
    return d;
}

namespace {

// --- Scalar row kernels -------------------------------------------------------------

void accumulateScalar(const uint8_t *const *taps, const int32_t *weights, int tapCount, int64_t count, bool,
                      int32_t *sums) {
    std::fill(sums, sums + count, 0);
    for (int t = 0; t < tapCount; ++t) {
        const uint8_t *src = taps[t];
        const int32_t w = weights[t];
        if (w == 1) {
            for (int64_t x = 0; x < count; ++x) sums[x] += src[x];
        } else if (w == -1) {
            for (int64_t x = 0; x < count; ++x) sums[x] -= src[x];
        } else {
            for (int64_t x = 0; x < count; ++x) sums[x] += w * src[x];
        }
    }
}

// K of the kernel sum: the quotient rounded half away from zero.
inline int64_t roundedQuotient(int64_t sum, int64_t scale) {
    const int64_t half = scale / 2;
    return sum >= 0 ? (sum + half) / scale : (sum - half) / scale;
}

inline uint8_t clampByte(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

// A double truncated and clamped to 0 .. 255; NaN counts as 0.
inline uint8_t clampTruncate(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(v);
}

void finishScalar(const FinishRow &r) {
    switch (r.kind) {
    case FinishKind::Clamp:
        for (int64_t x = 0; x < r.count; ++x) r.out[x] = clampByte(roundedQuotient(r.sums[x], r.scale));
        break;
    case FinishKind::BlendInteger:
        for (int64_t x = 0; x < r.count; ++x) {
            const int64_t k = roundedQuotient(r.sums[x], r.scale);
            r.out[x] = clampByte(int64_t{r.a} * r.centre[x] + int64_t{r.b} * k + r.c);
        }
        break;
    case FinishKind::BlendReal:
        for (int64_t x = 0; x < r.count; ++x) {
            const double k = static_cast<double>(roundedQuotient(r.sums[x], r.scale));
            // Separate statements: no contraction into a fused multiply-add.
            double v = r.ra * r.centre[x];
            const double t = r.rb * k;
            v = v + t;
            v = v + r.rc;
            r.out[x] = clampTruncate(v);
        }
        break;
    case FinishKind::GradientSum:
        for (int64_t x = 0; x < r.count; ++x) {
            const int64_t gx = std::llabs(roundedQuotient(r.sums[x], r.scale));
            const int64_t gy = std::llabs(roundedQuotient(r.sums2[x], r.scale2));
            r.out[x] = static_cast<uint8_t>(std::min<int64_t>(gx + gy, 255));
        }
        break;
    case FinishKind::GradientRoot:
        for (int64_t x = 0; x < r.count; ++x) {
            const int64_t gx = std::llabs(roundedQuotient(r.sums[x], r.scale));
            const int64_t gy = std::llabs(roundedQuotient(r.sums2[x], r.scale2));
            // Beyond 255 on either axis the result is 255; below, the
            // squares are small and the root is exact enough to truncate.
            if (gx > 255 || gy > 255) {
                r.out[x] = 255;
            } else {
                const double g = std::sqrt(static_cast<double>(gx * gx + gy * gy));
                r.out[x] = static_cast<uint8_t>(std::min(g, 255.0));
            }
        }
        break;
    }
}

// The network over blocks of lanes; the compiler turns the lane loops into
// byte min/max vectors.
void selectScalar(const uint8_t *const *taps, int tapCount, const Comparator *network, int comparators, int output,
                  int64_t count, uint8_t *out) {
    constexpr int kLanes = 32;
    alignas(32) uint8_t wires[kMaxNetworkInputs][kLanes] = {};
    for (int64_t x = 0; x < count; x += kLanes) {
        const int lanes = static_cast<int>(std::min<int64_t>(kLanes, count - x));
        for (int t = 0; t < tapCount; ++t) {
            std::memcpy(wires[t], taps[t] + x, static_cast<size_t>(lanes));
        }
        for (int k = 0; k < comparators; ++k) {
            const Comparator &c = network[k];
            uint8_t *lo = wires[c.low];
            uint8_t *hi = wires[c.high];
            for (int l = 0; l < kLanes; ++l) {
                const uint8_t a = lo[l], b = hi[l];
                lo[l] = a < b ? a : b;
                hi[l] = a < b ? b : a;
            }
        }
        std::memcpy(out + x, wires[output], static_cast<size_t>(lanes));
    }
}

constexpr FilterKernels kScalarKernels = {accumulateScalar, finishScalar, selectScalar};

// --- Shared pieces of the operators ---------------------------------------------------

int checkImage(Environment *env, DataObject *image) {
    if (int code = checkObject(env, image)) return code;
    if (image->get32(Attr::dataType) != code::kNonnegativeInteger || storagePrecision(env, image) != 8) {
        return fail(env, kMismatchDataType);
    }
    return kOk;
}

// Opens both images (checked first, so a refused call leaves the
// destination alone).
int openPair(Environment *env, DataObject *source, DataObject *destination, Planes *in, Planes *out) {
    if (int code = checkEnvironment(env)) return code;
    if (int code = checkImage(env, source)) return code;
    if (int code = checkImage(env, destination)) return code;
    if (int code = in->open(env, source, false)) return code;
    return out->open(env, destination, true);
}

int closePair(Planes *in, Planes *out) {
    const int written = out->close();
    const int read = in->close();
    return written != kOk ? written : read;
}

inline int64_t mirrorIndex(int64_t i, int64_t n) {
    const int64_t period = 2 * n;
    int64_t m = i % period;
    if (m < 0) m += period;
    return m < n ? m : period - 1 - m;
}

int32_t boundaryOf(const Environment *env) {
    const int32_t b = envAttr(env, EnvAttr::boundaryCondition);
    return b == kBoundaryZero || b == kBoundaryMirror ? b : kBoundaryClip;
}

// Window positions that take part: kernel entries that are not zero, or
// mask entries that are set.
struct Taps {
    int halfWidth = 0, halfHeight = 0;
    std::vector<int> dy, dx;
    std::vector<int32_t> weight;
    int64_t magnitude = 0;  // sum of |weight|
    int size() const { return static_cast<int>(dx.size()); }
};

// One band of the source, the boundary rule, and the scratch rows that
// edge windows read.
class WindowSource {
public:
    WindowSource(const uint8_t *plane, int64_t width, int64_t height, int32_t boundary)
        : plane_(plane), width_(width), height_(height), boundary_(boundary) {}

    int64_t width() const { return width_; }
    int64_t height() const { return height_; }
    int32_t boundary() const { return boundary_; }
    const uint8_t *row(int64_t y) const { return plane_ + y * width_; }

    // The source row that window row `y` reads, or null when it lies
    // outside and is left out.
    const uint8_t *windowRow(int64_t y) const {
        if (y >= 0 && y < height_) return row(y);
        if (boundary_ == kBoundaryMirror) return row(mirrorIndex(y, height_));
        return nullptr;
    }

    // Tap pointers for the outputs at source columns [x0, x1) of source row
    // `y`; taps on rows left out are dropped.  `edge` columns read padded
    // copies of the rows.  Returns the number of taps.
    int pointers(const Taps &taps, int64_t y, int64_t x0, int64_t x1, bool edge, const uint8_t **out,
                 int32_t *weights) {
        const int rows = 2 * taps.halfHeight + 1;
        const int hw = taps.halfWidth;
        const int64_t length = x1 - x0 + 2 * hw;
        rowStarts_.assign(static_cast<size_t>(rows), nullptr);
        if (edge) scratch_.resize(static_cast<size_t>(rows * length));
        for (int r = 0; r < rows; ++r) {
            const uint8_t *src = windowRow(y + r - taps.halfHeight);
            if (src == nullptr) continue;
            if (!edge) {
                rowStarts_[r] = src + x0 - hw;
                continue;
            }
            // Columns x0 - hw .. x1 + hw - 1 of the row, with the rule.
            uint8_t *dst = scratch_.data() + r * length;
            for (int64_t i = 0; i < length; ++i) {
                const int64_t x = x0 - hw + i;
                if (x >= 0 && x < width_) dst[i] = src[x];
                else dst[i] = boundary_ == kBoundaryMirror ? src[mirrorIndex(x, width_)] : 0;
            }
            rowStarts_[r] = dst;
        }
        int n = 0;
        for (int t = 0; t < taps.size(); ++t) {
            const uint8_t *start = rowStarts_[taps.dy[t]];
            if (start == nullptr) continue;
            out[n] = start + taps.dx[t];
            if (weights != nullptr) weights[n] = taps.weight[t];
            ++n;
        }
        return n;
    }

private:
    const uint8_t *plane_;
    int64_t width_, height_;
    int32_t boundary_;
    std::vector<const uint8_t *> rowStarts_;
    std::vector<uint8_t> scratch_;
};

// The column ranges of an output row: [x0, x1) of source columns split into
// the interior (windows inside in x) and the two edges.
struct ColumnRange {
    int64_t x0, x1;
    bool edge;
};
int columnRanges(int64_t x0, int64_t x1, int64_t width, int halfWidth, ColumnRange ranges[3]) {
    const int64_t inner0 = std::clamp<int64_t>(halfWidth, x0, x1);
    const int64_t inner1 = std::clamp<int64_t>(width - halfWidth, inner0, x1);
    int n = 0;
    if (inner0 > x0) ranges[n++] = {x0, inner0, true};
    if (inner1 > inner0) ranges[n++] = {inner0, inner1, false};
    if (x1 > inner1) ranges[n++] = {inner1, x1, true};
    return n;
}

// Scratch band copy for a source that shares memory with the destination.
const uint8_t *separateBand(const Planes &in, const Planes &out, int64_t band, std::vector<uint8_t> *copy) {
    const uint8_t *src = in.plane(band);
    const auto a = reinterpret_cast<uintptr_t>(src);
    const auto b = reinterpret_cast<uintptr_t>(out.plane(band));
    const auto bytes = static_cast<uintptr_t>(in.planeBytes());
    const auto outBytes = static_cast<uintptr_t>(out.planeBytes());
    if (a < b + outBytes && b < a + bytes) {
        copy->assign(src, src + in.planeBytes());
        return copy->data();
    }
    return src;
}

// --- Kernels and masks ---------------------------------------------------------------

struct Kernel {
    int width = 0, height = 0;
    int32_t scale = 1;
    Taps taps;
};

int checkOddDimension(Environment *env, intptr_t size, intptr_t limit) {
    if (size <= 0 || size % 2 == 0) return fail(env, kNotPositiveOdd);
    if (size >= limit) return fail(env, kExceedImplementation);
    return kOk;
}

int readEntries(Environment *env, DataObject *object, int64_t count, bool isSigned, std::vector<int32_t> *values) {
    DataAccess *access;
    if (int code = openAccess(env, object, AccessMode::Read, 1, {}, &access)) return code;
    int code = kOk;
    values->assign(static_cast<size_t>(count), 0);
    for (int64_t i = 0; i < count && code == kOk; ++i) {
        uint32_t v = 0;
        code = readElement(access, i, &v);
        (*values)[i] = isSigned ? static_cast<int16_t>(v) : static_cast<int32_t>(v & 0xFF);
    }
    const int closed = closeAccess(env, access);
    return code != kOk ? code : closed;
}

int checkKernelObject(Environment *env, DataObject *kernel) {
    if (int code = checkObject(env, kernel)) return code;
    if (kernel->get32(Attr::dataType) != code::kSignedInteger || storagePrecision(env, kernel) != 16) {
        return fail(env, kMismatchDataType);
    }
    if (int code = checkOddDimension(env, kernel->get(Attr::xDimension), 16)) return code;
    return checkOddDimension(env, kernel->get(Attr::yDimension), 16);
}

int readKernel(Environment *env, DataObject *kernel, Kernel *k) {
    if (int code = checkKernelObject(env, kernel)) return code;
    k->width = static_cast<int>(kernel->get(Attr::xDimension));
    k->height = static_cast<int>(kernel->get(Attr::yDimension));
    const intptr_t scale = kernel->get(Attr::scaleFactor);
    if (scale == 0) return fail(env, kDivisionByZero);
    if (scale < INT32_MIN + 1 || scale > INT32_MAX) return fail(env, kOutOfRange);
    k->scale = static_cast<int32_t>(scale);
    std::vector<int32_t> entries;
    if (int code = readEntries(env, kernel, int64_t{k->width} * k->height, true, &entries)) return code;
    Taps &t = k->taps;
    t.halfWidth = k->width / 2;
    t.halfHeight = k->height / 2;
    for (int y = 0; y < k->height; ++y) {
        for (int x = 0; x < k->width; ++x) {
            const int32_t w = entries[static_cast<size_t>(y) * k->width + x];
            if (w == 0) continue;
            t.dy.push_back(y);
            t.dx.push_back(x);
            t.weight.push_back(w);
            t.magnitude += std::abs(w);
        }
    }
    return kOk;
}

struct Mask {
    int side = 0;
    int64_t entries = 0;   // non-zero entries
    int64_t scale = 0;     // "scaleFactor"
    Taps taps;
};

int checkMaskObject(Environment *env, DataObject *mask) {
    if (int code = checkObject(env, mask)) return code;
    if (mask->get32(Attr::dataType) != code::kNonnegativeInteger || storagePrecision(env, mask) != 8) {
        return fail(env, kMismatchDataType);
    }
    const intptr_t side = mask->get(Attr::xDimension);
    if (side != mask->get(Attr::yDimension)) return fail(env, kNotPositiveOdd);
    return checkOddDimension(env, side, 256);
}

int readMask(Environment *env, DataObject *mask, Mask *m) {
    if (int code = checkMaskObject(env, mask)) return code;
    m->side = static_cast<int>(mask->get(Attr::xDimension));
    m->scale = mask->get(Attr::scaleFactor);
    std::vector<int32_t> entries;
    if (int code = readEntries(env, mask, int64_t{m->side} * m->side, false, &entries)) return code;
    Taps &t = m->taps;
    t.halfWidth = t.halfHeight = m->side / 2;
    for (int y = 0; y < m->side; ++y) {
        for (int x = 0; x < m->side; ++x) {
            if (entries[static_cast<size_t>(y) * m->side + x] == 0) continue;
            t.dy.push_back(y);
            t.dx.push_back(x);
            t.weight.push_back(1);
        }
    }
    m->entries = t.size();
    return kOk;
}

// --- Linear filters ---------------------------------------------------------------------

// The window sums of one kernel for source row `y`, columns [x0, x1).
class SumRow {
public:
    SumRow(const Kernel &kernel, const FilterKernels &kernels) : kernel_(kernel), kernels_(kernels) {
        narrow_ = kernel.taps.magnitude * 255 <= 32767;
        pointers_.resize(static_cast<size_t>(kernel.taps.size()));
        weights_.resize(static_cast<size_t>(kernel.taps.size()));
    }

    void compute(WindowSource &source, int64_t y, int64_t x0, int64_t x1, int32_t *sums) {
        const Taps &taps = kernel_.taps;
        const bool zero = source.boundary() == kBoundaryZero;
        if (zero && (y < taps.halfHeight || y >= source.height() - taps.halfHeight)) {
            std::fill(sums, sums + (x1 - x0), 0);
            return;
        }
        ColumnRange ranges[3];
        const int n = columnRanges(x0, x1, source.width(), taps.halfWidth, ranges);
        for (int i = 0; i < n; ++i) {
            const ColumnRange &r = ranges[i];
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
    auto whole = [](double v, double limit) { return std::isfinite(v) && std::trunc(v) == v && std::fabs(v) <= limit; };
    if (!whole(a, 1 << 20) || !whole(b, 1 << 20) || !whole(c, 1 << 30)) return false;
    const int64_t kMax = kernel.taps.magnitude * 255 / std::llabs(int64_t{kernel.scale}) + 1;
    const int64_t ia = static_cast<int64_t>(a), ib = static_cast<int64_t>(b), ic = static_cast<int64_t>(c);
    if (std::llabs(ia) * 255 + std::llabs(ib) * kMax + std::llabs(ic) >= (int64_t{1} << 31)) return false;
    row->a = static_cast<int32_t>(ia);
    row->b = static_cast<int32_t>(ib);
    row->c = static_cast<int32_t>(ic);
    return true;
}

int runLinear(Environment *env, DataObject *source, DataObject *destination, const Kernel *kernels, int kernelCount,
              const FinishRow &shape) {
    Planes in, out;
    if (int code = openPair(env, source, destination, &in, &out)) return code;
    const Overlap o = overlapOf(env, source, destination, in, out);
    const int32_t boundary = boundaryOf(env);
    const FilterKernels &rowKernels = filterKernels();
    try {
        std::vector<int32_t> sums(static_cast<size_t>(o.width)), sums2(static_cast<size_t>(o.width));
        std::vector<uint8_t> copy;
        for (int64_t band = 0; band < o.bands && o.width > 0; ++band) {
            const uint8_t *plane = separateBand(in, out, band, &copy);
            WindowSource window(plane, in.width(), in.height(), boundary);
            SumRow first(kernels[0], rowKernels);
            SumRow second(kernels[kernelCount - 1], rowKernels);
            for (int64_t i = 0; i < o.height; ++i) {
                const int64_t y = o.sourceY + i;
                first.compute(window, y, o.sourceX, o.sourceX + o.width, sums.data());
                if (kernelCount > 1) second.compute(window, y, o.sourceX, o.sourceX + o.width, sums2.data());
                FinishRow row = shape;
                row.sums = sums.data();
                row.sums2 = sums2.data();
                row.centre = window.row(y) + o.sourceX;
                row.count = o.width;
                row.out = out.row(band, o.destinationY + i) + o.destinationX;
                rowKernels.finish(row);
            }
        }
    } catch (const std::bad_alloc &) {
        return fail(env, kSystemError);
    }
    return closePair(&in, &out);
}

void setScales(const Kernel &first, const Kernel &second, FinishRow *row) {
    row->scale = first.scale;
    row->scale2 = second.scale;
    if (first.scale > 0) row->divisor = makeDivisor(static_cast<uint32_t>(first.scale));
    if (second.scale > 0) row->divisor2 = makeDivisor(static_cast<uint32_t>(second.scale));
}

// --- Rank filters -------------------------------------------------------------------------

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
    try {
        const bool histogram = useHistogram(mask);
        const bool network = !histogram && mask.entries > 0 && mask.entries <= kMaxNetworkInputs;
        std::vector<Comparator> comparators;
        if (network) comparators = selectionNetwork(static_cast<int>(mask.entries), static_cast<int>(rank - 1));
        std::vector<uint8_t> copy, padded;
        std::vector<const uint8_t *> pointers(static_cast<size_t>(taps.size()));
        for (int64_t band = 0; band < o.bands && o.width > 0; ++band) {
            const uint8_t *plane = separateBand(in, out, band, &copy);
            WindowSource window(plane, in.width(), in.height(), boundary);
            PixelSelector pixel(window, taps, rank);
            const int64_t w = in.width(), h = in.height();
            auto destinationRow = [&](int64_t y) { return out.row(band, o.destinationY + (y - o.sourceY)) - o.sourceX + o.destinationX; };
            // Windows that leave the source: 0, or gathered one by one.
            auto border = [&](int64_t y, int64_t x0, int64_t x1) {
                uint8_t *dst = destinationRow(y);
                for (int64_t x = x0; x < x1; ++x) dst[x] = boundary == kBoundaryZero ? 0 : pixel.at(x, y);
            };
            if (mask.entries == 0) {
                for (int64_t y = o.sourceY; y < o.sourceY + o.height; ++y) {
                    std::memset(destinationRow(y) + o.sourceX, 0, static_cast<size_t>(o.width));
                }
                continue;
            }
            if (histogram) {
                if (boundary == kBoundaryMirror) {
                    // A mirrored copy with `radius` extra samples all round.
                    const int64_t pw = o.width + 2 * radius, ph = o.height + 2 * radius;
                    padded.resize(static_cast<size_t>(pw * ph));
                    for (int64_t py = 0; py < ph; ++py) {
                        const uint8_t *src = window.row(mirrorIndex(o.sourceY + py - radius, h));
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
                    slidingHistogramRank(padded.data(), pw, radius, rank, o.width, o.height,
                                         destinationRow(o.sourceY) + o.sourceX, out.width());
                    continue;
                }
                // Interior of the shared rectangle with the histograms, the
                // rest one window at a time.
                const int64_t ix0 = std::clamp<int64_t>(radius, o.sourceX, o.sourceX + o.width);
                const int64_t ix1 = std::clamp<int64_t>(w - radius, ix0, o.sourceX + o.width);
                const int64_t iy0 = std::clamp<int64_t>(radius, o.sourceY, o.sourceY + o.height);
                const int64_t iy1 = std::clamp<int64_t>(h - radius, iy0, o.sourceY + o.height);
                if (ix1 > ix0 && iy1 > iy0) {
                    slidingHistogramRank(window.row(iy0 - radius) + ix0 - radius, w, radius, rank, ix1 - ix0,
                                         iy1 - iy0, destinationRow(iy0) + ix0, out.width());
                }
                for (int64_t y = o.sourceY; y < o.sourceY + o.height; ++y) {
                    if (y < iy0 || y >= iy1 || ix1 <= ix0) {
                        border(y, o.sourceX, o.sourceX + o.width);
                    } else {
                        border(y, o.sourceX, ix0);
                        border(y, ix1, o.sourceX + o.width);
                    }
                }
                continue;
            }
            for (int64_t y = o.sourceY; y < o.sourceY + o.height; ++y) {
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
                    rowKernels.select(pointers.data(), count, comparators.data(), static_cast<int>(comparators.size()),
                                      static_cast<int>(rank - 1), r.x1 - r.x0, destinationRow(y) + r.x0);
                }
            }
        }
    } catch (const std::bad_alloc &) {
        return fail(env, kSystemError);
    }
    return closePair(&in, &out);
}

}  // namespace

// --- Kernel choice ----------------------------------------------------------------------

const FilterKernels &scalarFilterKernels() { return kScalarKernels; }

const FilterKernels &filterKernels() {
    static const FilterKernels *chosen =
        usableInstructionSets().avx2 && avx2FilterKernels() ? avx2FilterKernels() : &kScalarKernels;
    return *chosen;
}

// --- Operators ----------------------------------------------------------------------------

int convolve(Environment *env, DataObject *source, DataObject *destination, DataObject *kernel) {
    if (int code = checkEnvironment(env)) return code;
    Kernel k;
    try {
        if (int code = readKernel(env, kernel, &k)) return code;
        FinishRow shape;
        shape.kind = FinishKind::Clamp;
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
        shape.kind = integerBlend(a, b, c, k, &shape) ? FinishKind::BlendInteger : FinishKind::BlendReal;
        shape.ra = a;
        shape.rb = b;
        shape.rc = c;
        return runLinear(env, source, destination, &k, 1, shape);
    } catch (const std::bad_alloc &) {
        return fail(env, kSystemError);
    }
}

int gradientMagnitude(Environment *env, DataObject *source, DataObject *destination, DataObject *kernelX,
                      DataObject *kernelY, int32_t combination) {
    if (int code = checkEnvironment(env)) return code;
    if (combination != kGradientAbsoluteSum && combination != kGradientEuclidean) return fail(env, kOutOfRange);
    Kernel k[2];
    try {
        if (int code = readKernel(env, kernelX, &k[0])) return code;
        if (int code = readKernel(env, kernelY, &k[1])) return code;
        FinishRow shape;
        shape.kind = combination == kGradientAbsoluteSum ? FinishKind::GradientSum : FinishKind::GradientRoot;
        setScales(k[0], k[1], &shape);
        return runLinear(env, source, destination, k, 2, shape);
    } catch (const std::bad_alloc &) {
        return fail(env, kSystemError);
    }
}

int fillKernel(Environment *env, DataObject *kernel, int32_t code) {
    if (int check = checkEnvironment(env)) return check;
    if (int check = checkKernelObject(env, kernel)) return check;
    if (code != kKernelHorizontalEdges && code != kKernelVerticalEdges) return kOk;
    const int64_t width = kernel->get(Attr::xDimension), height = kernel->get(Attr::yDimension);
    const bool horizontal = code == kKernelHorizontalEdges;
    DataAccess *access;
    if (int check = openAccess(env, kernel, AccessMode::Write, 1, {}, &access)) return check;
    int result = kOk;
    for (int64_t y = 0; y < height && result == kOk; ++y) {
        for (int64_t x = 0; x < width && result == kOk; ++x) {
            const int64_t along = horizontal ? x - width / 2 : y - height / 2;
            // Horizontal: 2 left of the centre, -2 right; vertical: -2
            // above, 2 below.
            int32_t v = along == 0 ? 0 : (along < 0 ? 2 : -2);
            if (!horizontal) v = -v;
            result = writeElement(access, y * width + x, static_cast<uint16_t>(static_cast<int16_t>(v)));
        }
    }
    const int closed = closeAccess(env, access);
    if (result != kOk || closed != kOk) return result != kOk ? result : closed;
    kernel->put(Attr::scaleFactor, horizontal ? height * (width - 1) : (height - 1) * width);
    return kOk;
}

int fillMask(Environment *env, DataObject *mask) {
    if (int code = checkEnvironment(env)) return code;
    if (int code = checkMaskObject(env, mask)) return code;
    const int64_t side = mask->get(Attr::xDimension);
    try {
        const std::vector<uint8_t> ones(static_cast<size_t>(side * side), 1);
        DataAccess *access;
        if (int code = openAccess(env, mask, AccessMode::Write, 1, {}, &access)) return code;
        const int written = writeBytes(access, 0, ones.data(), ones.size());
        const int closed = closeAccess(env, access);
        if (written != kOk || closed != kOk) return written != kOk ? written : closed;
    } catch (const std::bad_alloc &) {
        return fail(env, kSystemError);
    }
    mask->put(Attr::scaleFactor, side * side);
    return kOk;
}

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
