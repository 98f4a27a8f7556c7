// Kernels of the PNG writer's filter choice (PNG specification, second
// edition, sections 9.2 and 12.8): the cost of a row under each of the five
// filters (the sum of the filtered bytes' magnitudes read as signed values)
// and the row filtered with the one chosen.
//
// Encoding reads only unfiltered bytes (the row, its left neighbours and the
// row above), so every byte's five predictions are independent and a kernel
// may take a row in any order and any width of step.  The scalar reference
// (png_filter_choice.cpp) defines the results; the SSE2 variant
// (png_filter_choice_sse2.cpp) gives the same costs and bytes, and finish each row with the scalar pieces below.  The
// variant is chosen once through usableInstructionSets(), so
// ORVO_FORCE_SCALAR forces the reference.
//
// Rows hold `bytes` bytes and `bpp` >= 1 is the bytes of a whole pixel (1
// for pixels below a byte); `previous` is the row above, all zero for the
// first row of a pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/codecs/png_rows.h"

namespace orvo::png {

// costs[f] for the filter types f = 0 (None) to 4 (Paeth).
using FilterCostKernel = void (*)(const uint8_t *row, const uint8_t *previous, size_t bytes, size_t bpp,
                                  uint64_t costs[5]);
// `row` filtered with `type` (0 to 4) into `out` (bytes long).
using FilterApplyKernel = void (*)(uint8_t type, const uint8_t *row, const uint8_t *previous, size_t bytes, size_t bpp,
                                   uint8_t *out);

struct FilterKernels {
    FilterCostKernel costs = nullptr;
    FilterApplyKernel apply = nullptr;
};

// The kernels in use, chosen at first use.
const FilterKernels &filterKernels();

// The scalar reference, and the SSE2 variant (both members null when the
// build has none for this processor family; the caller checks the
// processor).  Filtering is a few percent of an encode, the rest being the
// compressor, so a wider variant would not pay.
FilterKernels scalarFilterKernels();
FilterKernels sse2FilterKernels();

// --- Scalar pieces shared by every variant ----------------------------------

// The Paeth predictor as the writer computes it: p = a + b - c and the
// distances |p - a| = |b - c|, |p - b| = |a - c|, |p - c| = |a + b - 2c|;
// ties go to a, then b.
inline int paethPredictor(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// |v| of a filtered byte read as a signed value.
inline uint32_t signedMagnitude(uint8_t v) { return v < 128 ? v : 256u - v; }

// Adds the costs of bytes 0 .. min(bpp, bytes) - 1, which have no left
// neighbour (a = c = 0).
inline void addHeadCosts(const uint8_t *row, const uint8_t *previous, size_t bytes, size_t bpp, uint64_t costs[5]) {
    const size_t head = bpp < bytes ? bpp : bytes;
    for (size_t i = 0; i < head; ++i) {
        const uint8_t x = row[i], b = previous[i];
        costs[kNone] += signedMagnitude(x);
        costs[kSub] += signedMagnitude(x);
        costs[kUp] += signedMagnitude(uint8_t(x - b));
        costs[kAverage] += signedMagnitude(uint8_t(x - (b >> 1)));
        costs[kPaeth] += signedMagnitude(uint8_t(x - b));
    }
}

// Adds the costs of bytes from .. bytes - 1, with from >= bpp.
inline void addCostsFrom(const uint8_t *row, const uint8_t *previous, size_t from, size_t bytes, size_t bpp,
                         uint64_t costs[5]) {
    for (size_t i = from; i < bytes; ++i) {
        const uint8_t x = row[i], a = row[i - bpp], b = previous[i], c = previous[i - bpp];
        costs[kNone] += signedMagnitude(x);
        costs[kSub] += signedMagnitude(uint8_t(x - a));
        costs[kUp] += signedMagnitude(uint8_t(x - b));
        costs[kAverage] += signedMagnitude(uint8_t(x - ((unsigned(a) + b) >> 1)));
        costs[kPaeth] += signedMagnitude(uint8_t(x - paethPredictor(a, b, c)));
    }
}

// Filters bytes 0 .. min(bpp, bytes) - 1 with `type`.
inline void filterHead(uint8_t type, const uint8_t *row, const uint8_t *previous, size_t bytes, size_t bpp,
                       uint8_t *out) {
    const size_t head = bpp < bytes ? bpp : bytes;
    for (size_t i = 0; i < head; ++i) {
        const uint8_t x = row[i], b = previous[i];
        switch (type) {
        case kUp:
        case kPaeth: out[i] = uint8_t(x - b); break;
        case kAverage: out[i] = uint8_t(x - (b >> 1)); break;
        default: out[i] = x; break;
        }
    }
}

// Filters bytes from .. bytes - 1 with `type`, with from >= bpp.
inline void filterFrom(uint8_t type, const uint8_t *row, const uint8_t *previous, size_t from, size_t bytes, size_t bpp,
                       uint8_t *out) {
    switch (type) {
    case kSub:
        for (size_t i = from; i < bytes; ++i) out[i] = uint8_t(row[i] - row[i - bpp]);
        break;
    case kUp:
        for (size_t i = from; i < bytes; ++i) out[i] = uint8_t(row[i] - previous[i]);
        break;
    case kAverage:
        for (size_t i = from; i < bytes; ++i) out[i] = uint8_t(row[i] - ((unsigned(row[i - bpp]) + previous[i]) >> 1));
        break;
    case kPaeth:
        for (size_t i = from; i < bytes; ++i) {
            out[i] = uint8_t(row[i] - paethPredictor(row[i - bpp], previous[i], previous[i - bpp]));
        }
        break;
    default:
        for (size_t i = from; i < bytes; ++i) out[i] = row[i];
        break;
    }
}

}  // namespace orvo::png
