// The writer's filter choice: each row's five costs through the kernels in
// use, the cheapest filter kept (ties to the earlier type), and the row
// filtered with it.  The scalar kernels here are the reference the SIMD
// variants match.
#include <cstring>

#include "core/codecs/png_filter_kernels.h"
#include "core/data/cpu.h"

namespace orvo::png {
namespace {

void scalarCosts(const uint8_t *row, const uint8_t *previous, size_t bytes, size_t bpp, uint64_t costs[5]) {
    for (int f = 0; f < 5; ++f) costs[f] = 0;
    addHeadCosts(row, previous, bytes, bpp, costs);
    addCostsFrom(row, previous, bpp, bytes, bpp, costs);
}

void scalarApply(uint8_t type, const uint8_t *row, const uint8_t *previous, size_t bytes, size_t bpp, uint8_t *out) {
    filterHead(type, row, previous, bytes, bpp, out);
    filterFrom(type, row, previous, bpp, bytes, bpp, out);
}

FilterKernels chooseFilterKernels() {
    if (usableInstructionSets().sse2) {
        const FilterKernels sse2 = sse2FilterKernels();
        if (sse2.costs != nullptr) return sse2;
    }
    return scalarFilterKernels();
}

}  // namespace

FilterKernels scalarFilterKernels() { return FilterKernels{scalarCosts, scalarApply}; }

const FilterKernels &filterKernels() {
    static const FilterKernels kernels = chooseFilterKernels();
    return kernels;
}

uint8_t filterCheapestRow(const uint8_t *row, const uint8_t *previous, size_t bytes, size_t bpp, uint32_t filters,
                          uint8_t *out) {
    if (filters == kFilterSetNone) {
        out[0] = kNone;
        std::memcpy(out + 1, row, bytes);
        return kNone;
    }
    const FilterKernels &kernels = filterKernels();
    uint64_t costs[5];
    kernels.costs(row, previous, bytes, bpp, costs);
    // Type f is in the set when its flag, 0x08 << f, is.
    uint8_t best = kNone;
    for (uint8_t f = kSub; f <= kPaeth; ++f) {
        if ((filters & (kFilterSetNone << f)) != 0 && costs[f] < costs[best]) best = f;
    }
    out[0] = best;
    kernels.apply(best, row, previous, bytes, bpp, out + 1);
    return best;
}

}  // namespace orvo::png
