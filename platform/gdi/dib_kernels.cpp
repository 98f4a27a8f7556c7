// Scalar row kernels of StretchDIBits and the choice of variant.  The
// processor check is made here rather than borrowed from the core library,
// which the platform layer does not depend on.
#include "platform/gdi/dib_kernels.h"

#include <cstdlib>
#include <cstring>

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

bool scalarForced() {
    const char *force = std::getenv("ORVO_FORCE_SCALAR");
    return force != nullptr && *force != '\0' && std::strcmp(force, "0") != 0;
}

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
        return scalarForced() || fast == nullptr ? &kScalarKernels : fast;
    }();
    return *chosen;
}

}  // namespace orvo::gdi::detail
