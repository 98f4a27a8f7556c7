// Scalar row kernels of StretchDIBits and the choice of variant.  The
// choice reads ORVO_FORCE_SCALAR through platform/cpu.h, as the core library
// does, rather than borrowing the core's answer: the platform layer does not
// depend on the core.
#include "platform/gdi/dib_kernels.h"

#include <cstring>

#include "platform/cpu.h"

namespace orvo::gdi::detail {
namespace {

inline uint32_t load32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void pick24Scalar(const uint8_t *row, const uint32_t *offsets, size_t n, uint32_t *dst) {
    for (size_t i = 0; i < n; ++i) dst[i] = load32(row + offsets[i]) & 0xFFFFFF;
}

void pick32Scalar(const uint8_t *row, const uint32_t *offsets, size_t n, uint32_t *dst) {
    for (size_t i = 0; i < n; ++i) dst[i] = load32(row + offsets[i]) & 0xFFFFFF;
}

constexpr DibKernels kScalarKernels{pick24Scalar, pick32Scalar};

}  // namespace

void pick24Exact(const uint8_t *row, const uint32_t *offsets, size_t n, uint32_t *dst) {
    for (size_t i = 0; i < n; ++i) {
        const uint8_t *p = row + offsets[i];
        dst[i] = (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    }
}

const DibKernels &scalarDibKernels() { return kScalarKernels; }

const DibKernels &activeDibKernels() {
    static const DibKernels *const chosen = [] {
        const DibKernels *fast = avx2DibKernels();
        return platform::scalarKernelsForced() || fast == nullptr ? &kScalarKernels : fast;
    }();
    return *chosen;
}

}  // namespace orvo::gdi::detail
