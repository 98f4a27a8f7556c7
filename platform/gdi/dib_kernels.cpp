// Scalar row kernels of StretchDIBits and the choice of variant.  The
// choice reads ORVO_FORCE_SCALAR through platform/cpu.h, as the core library
// does, rather than borrowing the core's answer: the platform layer does not
// depend on the core.
#include "platform/gdi/dib_kernels.h"

#include <cstring>
#include <new>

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

bool planWindowGroups(const uint32_t *offsets, size_t n, size_t rowBytes, std::vector<WindowGroup> &groups) {
    groups.clear();
    if (rowBytes < kWindowBytes) return false;
    const size_t count = n / kWindowPixels;
    try {
        groups.resize(count);
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (size_t g = 0; g < count; ++g) {
        const uint32_t *at = offsets + g * kWindowPixels;
        uint32_t low = at[0], high = at[0];
        for (size_t i = 1; i < kWindowPixels; ++i) {
            low = at[i] < low ? at[i] : low;
            high = at[i] > high ? at[i] : high;
        }
        // The window starts at the lowest pixel, or ends at the row's end
        // when that would run past it.
        const size_t base = low + kWindowBytes <= rowBytes ? low : rowBytes - kWindowBytes;
        if (size_t{high} + 3 > base + kWindowBytes || size_t{high} + 3 > rowBytes) {
            groups.clear();
            return false;
        }
        WindowGroup &group = groups[g];
        group.base = static_cast<uint32_t>(base);
        for (size_t i = 0; i < kWindowPixels; ++i) {
            const auto first = static_cast<uint8_t>(at[i] - base);
            group.control[4 * i] = first;
            group.control[4 * i + 1] = static_cast<uint8_t>(first + 1);
            group.control[4 * i + 2] = static_cast<uint8_t>(first + 2);
            group.control[4 * i + 3] = 0;  // masked to zero by every variant
        }
    }
    return true;
}

void gatherWindowsScalar(const uint8_t *row, const WindowGroup *groups, size_t count, uint32_t *dst, ptrdiff_t) {
    for (size_t g = 0; g < count; ++g) {
        const uint8_t *window = row + groups[g].base;
        const uint8_t *control = groups[g].control;
        for (size_t i = 0; i < kWindowPixels; ++i, control += 4)
            *dst++ = (uint32_t{window[control[2]]} << 16) | (uint32_t{window[control[1]]} << 8) | window[control[0]];
    }
}

GatherRow activeWindowGather() {
    static const GatherRow chosen = platform::scalarKernelsForced() ? nullptr : avx512WindowGather();
    return chosen;
}

const DibKernels &activeDibKernels() {
    static const DibKernels *const chosen = [] {
        const DibKernels *fast = avx2DibKernels();
        return platform::scalarKernelsForced() || fast == nullptr ? &kScalarKernels : fast;
    }();
    return *chosen;
}

}  // namespace orvo::gdi::detail
