// The pieces the neighbourhood filters share (internal to the filters):
// the checks and opening of source and destination, the boundary rule, the
// window source that hands out tap pointers for whole runs of a row, and
// the kernel and mask objects read into tap lists.
//
// A row is split into the interior columns, whose windows lie inside the
// source in x, and the edge columns on either side.  Interior windows read
// the source rows in place through a table of row pointers (one per tap);
// edge windows read short padded copies of the rows built with the boundary
// rule, so the inner loops never test coordinates.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/data/object.h"
#include "core/process/filters.h"
#include "core/process/planes.h"

namespace orvo::neighbourhood {

// An image the filters take: 8-bit nonnegative samples, else 10.
int checkImage(Environment *env, DataObject *image);

// Opens both images (checked first, so a refused call leaves the
// destination alone).
int openPair(Environment *env, DataObject *source, DataObject *destination, Planes *in, Planes *out);
int closePair(Planes *in, Planes *out);

// Index i of -inf .. inf mirrored into 0 .. n - 1 (-1 -> 0, n -> n - 1).
inline int64_t mirrorIndex(int64_t i, int64_t n) {
    const int64_t period = 2 * n;
    int64_t m = i % period;
    if (m < 0) m += period;
    return m < n ? m : period - 1 - m;
}

// The environment's "boundaryCondition": 51, 165, or 231 for any other.
int32_t boundaryOf(const Environment *env);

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
inline int columnRanges(int64_t x0, int64_t x1, int64_t width, int halfWidth, ColumnRange ranges[3]) {
    const int64_t inner0 = std::clamp<int64_t>(halfWidth, x0, x1);
    const int64_t inner1 = std::clamp<int64_t>(width - halfWidth, inner0, x1);
    int n = 0;
    if (inner0 > x0) ranges[n++] = {x0, inner0, true};
    if (inner1 > inner0) ranges[n++] = {inner0, inner1, false};
    if (x1 > inner1) ranges[n++] = {inner1, x1, true};
    return n;
}

// Scratch band copy for a source that shares memory with the destination.
const uint8_t *separateBand(const Planes &in, const Planes &out, int64_t band, std::vector<uint8_t> *copy);

// --- Kernels and masks (kernels_and_masks.cpp) ---------------------------------------

struct Kernel {
    int width = 0, height = 0;
    int32_t scale = 1;
    Taps taps;
};

// Kernel objects: 16-bit signed, odd dimensions below 16.
int checkKernelObject(Environment *env, DataObject *kernel);
// The kernel's taps (its non-zero entries) and scale factor.
int readKernel(Environment *env, DataObject *kernel, Kernel *k);

struct Mask {
    int side = 0;
    int64_t entries = 0;   // non-zero entries
    int64_t scale = 0;     // "scaleFactor"
    Taps taps;
};

// Mask objects: square, 8-bit nonnegative, odd side below 256.
int checkMaskObject(Environment *env, DataObject *mask);
// The mask's taps (its non-zero entries) and scale factor.
int readMask(Environment *env, DataObject *mask, Mask *m);

}  // namespace orvo::neighbourhood
