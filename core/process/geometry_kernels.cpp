// Scalar reference loops of the geometric operators, and the choice between
// them and the AVX2 variants.  These loops define the results: every
// variant must produce the same bytes.
#include "core/process/geometry_kernels.h"

#include "core/data/cpu.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace orvo {
namespace {

template <int Taps>
void horizontalScalar(const uint8_t *row, int64_t length, const int32_t *index, const int32_t *weight, int64_t n,
                      int32_t *sums) {
    for (int64_t j = 0; j < n; ++j) {
        int32_t sum = 0;
        for (int t = 0; t < Taps; ++t) sum += row[index[j * Taps + t]] * weight[j * Taps + t];
        sums[j] = sum;
    }
}

template <int Taps>
void verticalScalar(const int32_t *const *rows, const int32_t *weight, int64_t n, uint8_t *out) {
    for (int64_t j = 0; j < n; ++j) {
        int32_t sum = 0;
        for (int t = 0; t < Taps; ++t) sum += rows[t][j] * weight[t];
        // Each sum is in 1/65536, because the horizontal pass and these weights are both in 1/256,
        // so adding 32768 and shifting right by 16 rounds half up. For example, 100 × 256 × 256 =
        // 6553600 gives 100. Negative sums from the cubic kernels' negative lobes shift to
        // negative values and clamp to 0.
        const int32_t v = (sum + 32768) >> 16;
        out[j] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
}

void gatherScalar(const uint8_t *row, int64_t length, const int32_t *index, int64_t n, uint8_t *out) {
    for (int64_t j = 0; j < n; ++j) out[j] = row[index[j]];
}

void reverseScalar(const uint8_t *last, uint8_t *dst, int64_t n) {
    for (int64_t j = 0; j < n; ++j) dst[j] = last[-j];
}

// Square tiles keep both the rows read and the rows written in cache.
constexpr int64_t kTile = 32;

// Destination row r reads source column r - oy from the bottom upward. For example, with
// sourceHeight 4 and ox 0, destination column 0 takes source row 3. The tiles only change the
// visiting order, not the bytes written.
void clockwiseScalar(const QuarterBlock &q) {
    for (int64_t rb = q.r0; rb < q.r1; rb += kTile) {
        const int64_t re = std::min(rb + kTile, q.r1);
        for (int64_t cb = q.c0; cb < q.c1; cb += kTile) {
            const int64_t ce = std::min(cb + kTile, q.c1);
            for (int64_t r = rb; r < re; ++r) {
                const uint8_t *src = q.source + (r - q.oy);  // source column r - oy
                uint8_t *dst = q.destination + r * q.destinationWidth;
                for (int64_t c = cb; c < ce; ++c) dst[c] = src[(q.sourceHeight - 1 - (c - q.ox)) * q.sourceWidth];
            }
        }
    }
}

void counterClockwiseScalar(const QuarterBlock &q) {
    for (int64_t rb = q.r0; rb < q.r1; rb += kTile) {
        const int64_t re = std::min(rb + kTile, q.r1);
        for (int64_t cb = q.c0; cb < q.c1; cb += kTile) {
            const int64_t ce = std::min(cb + kTile, q.c1);
            for (int64_t r = rb; r < re; ++r) {
                // Destination row r reads source column W - 1 - (r - oy) from the top down, so
                // destination column c takes source row c - ox.
                const uint8_t *src = q.source + (q.sourceWidth - 1 - (r - q.oy));
                uint8_t *dst = q.destination + r * q.destinationWidth;
                for (int64_t c = cb; c < ce; ++c) dst[c] = src[(c - q.ox) * q.sourceWidth];
            }
        }
    }
}

void warpRowScalar(const WarpRow &w) {
    const double width = static_cast<double>(w.sourceWidth);
    const double height = static_cast<double>(w.sourceHeight);
    const int64_t sw = w.sourceWidth;
    for (int64_t x = 0; x < w.count; ++x) {
        const double sx = w.columnX[x] + w.rowX;
        const double sy = w.columnY[x] + w.rowY;
        // truncate() lands inside the source exactly when -1 < s < size.
        if (!(sx > -1.0 && sx < width && sy > -1.0 && sy < height)) continue;
        const int64_t ix = static_cast<int64_t>(sx);
        const int64_t iy = static_cast<int64_t>(sy);
        if (!w.bilinear) {
            // Nearest sampling copies the truncated position. Any position in (-1, 0) maps to
            // pixel 0.
            for (int b = 0; b < w.bands; ++b) w.destination[b][x] = w.source[b][iy * sw + ix];
            continue;
        }
        // For s in (-1, 0], truncation gives index 0 and the raw fraction would be negative.
        // Forcing the fraction to 0 gives pixel 0 the full weight. For example, sx = -0.5 gives ix
        // 0, fx 0 and wx0 256.
        const double fx = sx > 0.0 ? sx - static_cast<double>(ix) : 0.0;
        const double fy = sy > 0.0 ? sy - static_cast<double>(iy) : 0.0;
        // Truncating each weight to 1/256 can make a pair sum to 255. For example, fx = 0.3 gives
        // 179 and 76.
        const int32_t wx0 = static_cast<int32_t>((1.0 - fx) * 256.0), wx1 = static_cast<int32_t>(fx * 256.0);
        const int32_t wy0 = static_cast<int32_t>((1.0 - fy) * 256.0), wy1 = static_cast<int32_t>(fy * 256.0);
        // At the last column or row the neighbour index clamps to the pixel itself, so reads stay
        // inside the plane.
        const int64_t ix1 = std::min(ix + 1, sw - 1);
        const int64_t iy1 = std::min(iy + 1, w.sourceHeight - 1);
        const int64_t a = iy * sw + ix, bpos = iy * sw + ix1, c = iy1 * sw + ix, d = iy1 * sw + ix1;
        for (int b = 0; b < w.bands; ++b) {
            const uint8_t *s = w.source[b];
            // A boolean sample becomes 1 when the weights of its set corners reach half of 65536.
            // For example, one set corner with fx = fy = 0 gives 256 × 256 = 65536, which yields
            // 1.
            if (w.boolean) {
                int32_t sum = 0;
                if (s[a] != 0) sum += wx0 * wy0;
                if (s[bpos] != 0) sum += wx1 * wy0;
                if (s[c] != 0) sum += wx0 * wy1;
                if (s[d] != 0) sum += wx1 * wy1;
                w.destination[b][x] = sum >= 32768 ? 1 : 0;
            } else {
                const int32_t v = s[a] * wx0 * wy0 + s[bpos] * wx1 * wy0 + s[c] * wx0 * wy1 + s[d] * wx1 * wy1;
                w.destination[b][x] = static_cast<uint8_t>((v + 32768) >> 16);
            }
        }
    }
}

// A position that is an integer but for rounding (the sum of large terms
// that cancel, as at the fixed points of a distortion) is taken as that
// integer, so that truncation does not move it a whole pixel.
double snapped(double v) {
    const double nearest = std::nearbyint(v);
    // The tolerance grows with |v|. For example, 2.9999999999 lies 1e-10 from 3, within 1e-9 × 4,
    // so it becomes 3 and truncates to 3 rather than 2.
    return std::fabs(v - nearest) <= 1e-9 * (1.0 + std::fabs(v)) ? nearest : v;
}

void warpPositionsScalar(const WarpPositions &p) {
    for (int64_t x = 0; x < p.count; ++x) {
        const double x1 = p.x1[x], x2 = p.x2[x], x3 = p.x3[x];
        const double y1 = p.y, y2 = y1 * y1, y3 = y2 * y1;
        const double m[16] = {1.0,     x1,      y1,      x2,      x1 * y1, y2,      x3,      x2 * y1,
                              x1 * y2, y3,      x3 * y1, x2 * y2, x1 * y3, x2 * y3, x3 * y2, x3 * y3};
        double a = 0.0, c = 0.0;
        // The terms are added in the fixed order k = 0..15. The AVX2 variant adds in the same
        // order. Reordering the additions changes the rounding and the resulting positions.
        for (int k = 0; k < 16; ++k) {
            a += p.xRow[k] * m[k];
            c += p.yRow[k] * m[k];
        }
        p.sx[x] = snapped(a);
        p.sy[x] = snapped(c);
    }
}

// Index 0 of each table holds the 2-tap kernel and index 1 the 4-tap kernel. The tap count
// therefore chooses the entry.
constexpr ResizeKernels kScalarResize = {{horizontalScalar<2>, horizontalScalar<4>},
                                         {verticalScalar<2>, verticalScalar<4>},
                                         gatherScalar};
constexpr QuarterKernels kScalarQuarter = {reverseScalar, clockwiseScalar, counterClockwiseScalar};
constexpr WarpKernels kScalarWarp = {warpRowScalar, warpPositionsScalar};

}  // namespace

const ResizeKernels &scalarResizeKernels() { return kScalarResize; }
const QuarterKernels &scalarQuarterKernels() { return kScalarQuarter; }
const WarpKernels &scalarWarpKernels() { return kScalarWarp; }

// This reports the same condition that resizeKernels uses to pick the AVX2 table.
bool geometrySimdActive() { return usableInstructionSets().avx2 && avx2ResizeKernels() != nullptr; }

const ResizeKernels &resizeKernels() {
    // The function-local static is initialised once, on the first call, and that initialisation is
    // thread-safe. Every later call returns the same table.
    static const ResizeKernels *chosen =
        usableInstructionSets().avx2 && avx2ResizeKernels() ? avx2ResizeKernels() : &kScalarResize;
    return *chosen;
}

const QuarterKernels &quarterKernels() {
    static const QuarterKernels *chosen =
        usableInstructionSets().avx2 && avx2QuarterKernels() ? avx2QuarterKernels() : &kScalarQuarter;
    return *chosen;
}

const WarpKernels &warpKernels() {
    // The warp choice is made independently of the other two families, by the same test.
    static const WarpKernels *chosen =
        usableInstructionSets().avx2 && avx2WarpKernels() ? avx2WarpKernels() : &kScalarWarp;
    return *chosen;
}

}  // namespace orvo
