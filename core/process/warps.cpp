// Polynomial warps (affine and up to the third degree in x and y) and
// rotation about a point, nearest or bilinear.
//
// Warps compute per-column terms once and walk the destination in tiles,
// so that the source area a tile reads stays in cache.  The inner loops
// live in geometry_kernels.cpp (scalar reference) and
// geometry_kernels_avx2.cpp (same bytes, chosen at run time).  Destination
// rows are cut into bands for the worker threads; a pixel's position and
// value depend on its own coordinates alone, so the cut changes no byte.
#include <algorithm>
#include <atomic>
#include <cmath>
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

int warpAffine(Environment *env, DataObject *source, DataObject *destination, const double xRow[16],
               const double yRow[16]) {
    if (int code = checkEnvironment(env)) return code;
    const int32_t kernel = envAttr(env, EnvAttr::interpolation);
    if (kernel != kNearest && kernel != kBilinear) return fail(env, kNonPermissibleOption);
    if (int code = checkPair(env, source, destination)) return code;
    Planes in, out;
    if (int code = openPair(env, source, destination, in, out)) return closePair(in, out, code);
    int64_t ox, oy;
    matchOffset(env, source, destination, &ox, &oy);
    bool affine = true;
    for (int k = 3; k < 16; ++k) affine = affine && xRow[k] == 0.0 && yRow[k] == 0.0;
    const int64_t dw = out.width(), dh = out.height();
    const int64_t bands = out.bands();
    WarpRow row;
    row.sourceWidth = in.width();
    row.sourceHeight = in.height();
    row.bands = static_cast<int>(std::min<int64_t>(bands, 4));
    row.boolean = in.boolean();
    row.bilinear = kernel == kBilinear;
    for (int64_t b = 0; b < row.bands; ++b) row.source[b] = in.plane(sourceBand(b, in.bands(), bands));
    std::vector<double> columnX, columnY, powers;
    try {
        columnX.resize(static_cast<size_t>(dw));
        columnY.resize(static_cast<size_t>(dw));
        if (!affine) powers.resize(static_cast<size_t>(dw) * 3);
    } catch (const std::bad_alloc &) {
        return closePair(in, out, fail(env, kSystemError));
    }
    // Per-column terms: with them sx = (P0 + P1 x) + P2 y, the defining
    // sum in its own order; x, x² and x³ for the polynomial, one row each.
    double *x1 = powers.data(), *x2 = x1 + (affine ? 0 : dw), *x3 = x2 + (affine ? 0 : dw);
    for (int64_t x = 0; x < dw; ++x) {
        const double xx = static_cast<double>(x - ox);
        columnX[static_cast<size_t>(x)] = xRow[0] + xRow[1] * xx;
        columnY[static_cast<size_t>(x)] = yRow[0] + yRow[1] * xx;
        if (!affine) {
            x1[x] = xx;
            x2[x] = xx * xx;
            x3[x] = xx * xx * xx;
        }
    }
    const WarpKernels &kernels = warpKernels();
    // Bands of destination rows for the worker threads, every plane of a
    // row in the same band; each band has its own row description.
    const int64_t minimumRows = bandRows(dw * row.bands);
    if (affine) {
        // Destination tiles keep the source area a tile reads small: a row
        // of a rotated picture crosses hundreds of source rows (and pages).
        constexpr int64_t kTileRows = 64, kTileColumns = 64;
        forEachBand(dh, minimumRows, [&](int64_t first, int64_t end) {
            WarpRow tile = row;
            for (int64_t ty = first; ty < end; ty += kTileRows) {
                const int64_t ye = std::min(ty + kTileRows, end);
                for (int64_t tx = 0; tx < dw; tx += kTileColumns) {
                    tile.count = std::min(kTileColumns, dw - tx);
                    tile.columnX = columnX.data() + tx;
                    tile.columnY = columnY.data() + tx;
                    for (int64_t y = ty; y < ye; ++y) {
                        const double yy = static_cast<double>(y - oy);
                        for (int64_t b = 0; b < tile.bands; ++b) tile.destination[b] = out.row(b, y) + tx;
                        tile.rowX = xRow[2] * yy;
                        tile.rowY = yRow[2] * yy;
                        kernels.row(tile);
                    }
                }
            }
        });
        return closePair(in, out, kOk);
    }
    // The polynomial: each band computes the source positions of its rows
    // into its own pair of rows.
    std::atomic<bool> outOfMemory{false};
    forEachBand(dh, minimumRows, [&](int64_t first, int64_t end) {
        std::vector<double> sx, sy;
        try {
            sx.resize(static_cast<size_t>(dw));
            sy.resize(static_cast<size_t>(dw));
        } catch (const std::bad_alloc &) {
            outOfMemory.store(true, std::memory_order_relaxed);
            return;
        }
        WarpRow line = row;
        for (int64_t y = first; y < end; ++y) {
            for (int64_t b = 0; b < line.bands; ++b) line.destination[b] = out.row(b, y);
            line.count = dw;
            kernels.positions({.x1 = x1, .x2 = x2, .x3 = x3, .y = static_cast<double>(y - oy), .xRow = xRow,
                               .yRow = yRow, .count = dw, .sx = sx.data(), .sy = sy.data()});
            line.columnX = sx.data();
            line.columnY = sy.data();
            line.rowX = 0.0;
            line.rowY = 0.0;
            kernels.row(line);
        }
    });
    return closePair(in, out, outOfMemory.load(std::memory_order_relaxed) ? fail(env, kSystemError) : kOk);
}

int rotateAbout(Environment *env, DataObject *source, DataObject *destination, double centreX, double centreY,
                double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    double xRow[16] = {}, yRow[16] = {};
    xRow[0] = centreX - c * centreX + s * centreY;
    xRow[1] = c;
    xRow[2] = -s;
    yRow[0] = centreY - s * centreX - c * centreY;
    yRow[1] = s;
    yRow[2] = c;
    return warpAffine(env, source, destination, xRow, yRow);
}

}  // namespace orvo
