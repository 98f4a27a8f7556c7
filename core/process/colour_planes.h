// The plumbing the colour mode operators share: a source and a destination
// opened together as whole planes (Planes) over the rectangle they share,
// and the checks of sample kinds and levels.
//
// The rectangle follows the environment's "matchPointState": with 1 the
// source's match point lands on the destination's, otherwise both top-left
// corners coincide.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/data/object.h"
#include "core/process/colourmode.h"
#include "core/process/planes.h"

namespace orvo {

inline bool isEightBit(const Planes &p) { return !p.boolean(); }

// 2^precision - 1 of an 8-bit-stored image (precision 1..8).
inline int32_t sampleMaximum(const DataObject *image) {
    const int32_t precision = std::clamp(image->get32(Attr::dataPrecision), 1, 8);
    return (1 << precision) - 1;
}

// True when the rectangle of the source that lands on the destination holds
// no pixel.
inline bool isEmpty(const Overlap &o) { return o.width <= 0 || o.height <= 0; }

// Source and destination opened together; closed (destination stored) by
// finish().
struct PlanePair {
    Planes source, destination;
    Overlap overlap;

    int open(Environment *env, DataObject *src, DataObject *dst) {
        if (int code = source.open(env, src, false)) return code;
        if (int code = destination.open(env, dst, true)) return code;
        overlap = overlapOf(env, src, dst, source, destination);
        return kOk;
    }
    int finish(int code) {
        int closedDestination = destination.close();
        int closedSource = source.close();
        if (code != kOk) return code;
        return closedDestination != kOk ? closedDestination : closedSource;
    }
};

inline bool validLevels(const Levels &levels, int32_t bands, int32_t maximum) {
    for (int32_t b = 0; b < std::min(bands, 3); ++b) {
        // A level above maximum + 1 would make the step between levels 0.
        if (levels.level[b] < 2 || levels.level[b] > maximum + 1) return false;
    }
    return true;
}

}  // namespace orvo
