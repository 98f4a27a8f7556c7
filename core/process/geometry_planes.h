// The pieces the geometric operators share (internal to them): the check,
// opening and closing of source and destination, the match-point offset,
// the band rule and the rows a band of worker-thread work takes.
//
// Every operator works on whole planes (Planes): bytes per sample, boolean
// samples unpacked to 0 and 1.  Destination pixels whose source position
// falls outside the source are never written (they keep the fill of a
// canvas).
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/data/object.h"
#include "core/data/thread_pool.h"
#include "core/process/planes.h"

namespace orvo::geometric {

// Both boolean, or both 8-bit samples (nonnegative integers stored in 8
// bits), else 10.
int checkPair(Environment *env, DataObject *source, DataObject *destination);

// The alignment rule of sample copies: with "matchPointState" 1, source sample
// (x, y) lands on destination sample (x + dxm - sxm, y + dym - sym).
void matchOffset(const Environment *env, const DataObject *source, const DataObject *destination, int64_t *dx,
                 int64_t *dy);

// Opens both planes; the source for reading, the destination for writing
// (keeping what it holds).
int openPair(Environment *env, DataObject *source, DataObject *destination, Planes &in, Planes &out);
// Closes both; a failed operator (code not 0) stores nothing and returns
// its code.
int closePair(Planes &in, Planes &out, int code);

// The fewest destination rows a band of `forEachBand` takes when a row
// writes `rowBytes` bytes (all planes of the row together): about 64 KiB of
// output, so that a small picture stays on the calling thread.  Every
// output row of the geometric operators depends on source rows alone, so
// their bands are independent and the bytes never depend on the cut.
inline int64_t bandRows(int64_t rowBytes) {
    constexpr int64_t kBandBytes = int64_t{64} << 10;
    return std::max<int64_t>(kBandBytes / std::max<int64_t>(rowBytes, 1), 1);
}

// Source band of destination band b by the nearest-neighbour rule.
inline int64_t sourceBand(int64_t b, int64_t sourceBands, int64_t destinationBands) {
    if (sourceBands == destinationBands) return b;
    const double s = static_cast<double>(sourceBands) / static_cast<double>(destinationBands);
    return std::min<int64_t>(static_cast<int64_t>((static_cast<double>(b) + 0.5) * s), sourceBands - 1);
}

}  // namespace orvo::geometric
