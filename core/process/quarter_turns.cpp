// Quarter turns, the half turn and the two mirrors: row reversals and
// copies, and for quarter turns a transpose with one axis reversed, through
// the kernels of geometry_kernels.h.  Destination rows are cut into bands
// for the worker threads; each row is a copy of source samples, so the cut
// never changes a byte.
#include <algorithm>
#include <cstring>

#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/process/geometry.h"
#include "core/process/geometry_kernels.h"
#include "core/process/geometry_planes.h"

namespace orvo {

using namespace geometric;

namespace {

// Destination rectangle [c0, c1) x [r0, r1) of a rotated picture of
// rw x rh placed at (ox, oy) in a dw x dh destination.
struct Span2 {
    int64_t c0, c1, r0, r1;
};

Span2 placed(int64_t ox, int64_t oy, int64_t rw, int64_t rh, int64_t dw, int64_t dh) {
    return {std::max<int64_t>(ox, 0), std::min(ox + rw, dw), std::max<int64_t>(oy, 0), std::min(oy + rh, dh)};
}

}  // namespace

int rotateQuarter(Environment *env, DataObject *source, DataObject *destination, int32_t code) {
    if (int check = checkEnvironment(env)) return check;
    if (code != kHalfTurn && code != kQuarterClockwise && code != kQuarterCounterClockwise &&
        code != kMirrorLeftRight && code != kMirrorTopBottom) {
        return kOk;
    }
    if (int check = checkPair(env, source, destination)) return check;
    Planes in, out;
    if (int check = openPair(env, source, destination, in, out)) return closePair(in, out, check);
    int64_t ox, oy;
    matchOffset(env, source, destination, &ox, &oy);
    const int64_t w = in.width(), h = in.height();
    const bool quarter = code == kQuarterClockwise || code == kQuarterCounterClockwise;
    const int64_t rw = quarter ? h : w, rh = quarter ? w : h;
    const Span2 s = placed(ox, oy, rw, rh, out.width(), out.height());
    const QuarterKernels &kernels = quarterKernels();
    if (s.c0 < s.c1 && s.r0 < s.r1) {
        // Bands of destination rows for the worker threads, every plane of a
        // row in the same band.  Quarter turns cut at multiples of the
        // kernels' 32-row tiles, so that a band's rows fill whole tiles.
        const int64_t bands = out.bands(), dw = out.width(), n = s.c1 - s.c0;
        const int64_t step = quarter ? 32 : 1;
        const int64_t units = (s.r1 - s.r0 + step - 1) / step;
        const int64_t minimumUnits = (bandRows(n * bands) + step - 1) / step;
        forEachBand(units, minimumUnits, [&](int64_t firstUnit, int64_t endUnit) {
            const int64_t r0 = s.r0 + firstUnit * step, r1 = std::min(s.r0 + endUnit * step, s.r1);
            for (int64_t b = 0; b < bands; ++b) {
                const uint8_t *src = in.plane(sourceBand(b, in.bands(), bands));
                uint8_t *dst = out.plane(b);
                if (!quarter) {
                    // Row by row: (c, r) from (W-1-c', H-1-r'), (W-1-c', r') or
                    // (c', H-1-r'), with c' = c - ox, r' = r - oy.
                    for (int64_t r = r0; r < r1; ++r) {
                        const int64_t rr = r - oy, cc = s.c0 - ox;
                        uint8_t *drow = dst + r * dw + s.c0;
                        switch (code) {
                        case kHalfTurn: kernels.reverse(src + (h - 1 - rr) * w + (w - 1 - cc), drow, n); break;
                        case kMirrorLeftRight: kernels.reverse(src + rr * w + (w - 1 - cc), drow, n); break;
                        default: std::memcpy(drow, src + (h - 1 - rr) * w + cc, static_cast<size_t>(n)); break;
                        }
                    }
                } else {
                    // Destination (c, r) from source (W-1-r', c') (counter-clockwise)
                    // or (r', H-1-c') (clockwise), r' = r - oy, c' = c - ox: a
                    // transpose with one axis reversed.
                    QuarterBlock block{src, w, h, dst, dw, s.c0, s.c1, r0, r1, ox, oy};
                    if (code == kQuarterCounterClockwise) kernels.counterClockwise(block);
                    else kernels.clockwise(block);
                }
            }
        });
    }
    return closePair(in, out, kOk);
}

}  // namespace orvo
