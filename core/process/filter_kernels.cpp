// The row kernels of the neighbourhood filters: the scalar references,
// which define the results, and the choice of the kernels in use (the AVX2
// variants of filters_avx2.cpp when the processor has AVX2 and
// ORVO_FORCE_SCALAR is not set).
//
// Linear filters accumulate the exact integer window sum of a row into a
// 32-bit buffer (|S| <= 225 x 32768 x 255 < 2^31) and then turn the sums
// into samples; rank filters run a pruned comparator network over up to 49
// taps.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/data/cpu.h"
#include "core/process/filters.h"

namespace orvo {

// --- Exact division --------------------------------------------------------------

UnsignedDivisor makeDivisor(uint32_t divisor) {
    // Round-up multiplier for all 32-bit dividends: with l = ceil(log2 d),
    // m = floor(2^32 (2^l - d) / d) + 1 and t = mulhi(m, n),
    // n / d = (t + ((n - t) >> 1)) >> (l - 1) (Granlund and Montgomery,
    // "Division by invariant integers using multiplication", figure 4.1).
    UnsignedDivisor d;
    d.divisor = divisor == 0 ? 1 : divisor;
    int l = 0;
    while (l < 32 && (uint64_t{1} << l) < d.divisor) ++l;
    d.multiplier = static_cast<uint32_t>(((uint64_t{1} << 32) * ((uint64_t{1} << l) - d.divisor)) / d.divisor + 1);
    d.shift1 = std::min(l, 1);
    d.shift2 = std::max(l - 1, 0);
    return d;
}

namespace {

// --- Scalar row kernels -------------------------------------------------------------

void accumulateScalar(const uint8_t *const *taps, const int32_t *weights, int tapCount, int64_t count, bool,
                      int32_t *sums) {
    std::fill(sums, sums + count, 0);
    for (int t = 0; t < tapCount; ++t) {
        const uint8_t *src = taps[t];
        const int32_t w = weights[t];
        if (w == 1) {
            for (int64_t x = 0; x < count; ++x) sums[x] += src[x];
        } else if (w == -1) {
            for (int64_t x = 0; x < count; ++x) sums[x] -= src[x];
        } else {
            for (int64_t x = 0; x < count; ++x) sums[x] += w * src[x];
        }
    }
}

// K of the kernel sum: the quotient rounded half away from zero.
inline int64_t roundedQuotient(int64_t sum, int64_t scale) {
    const int64_t half = scale / 2;
    return sum >= 0 ? (sum + half) / scale : (sum - half) / scale;
}

inline uint8_t clampByte(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

// A double truncated and clamped to 0 .. 255; NaN counts as 0.
inline uint8_t clampTruncate(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(v);
}

void finishScalar(const FinishRow &r) {
    switch (r.kind) {
    case FinishKind::Clamp:
        for (int64_t x = 0; x < r.count; ++x) r.out[x] = clampByte(roundedQuotient(r.sums[x], r.scale));
        break;
    case FinishKind::BlendInteger:
        for (int64_t x = 0; x < r.count; ++x) {
            const int64_t k = roundedQuotient(r.sums[x], r.scale);
            r.out[x] = clampByte(int64_t{r.a} * r.centre[x] + int64_t{r.b} * k + r.c);
        }
        break;
    case FinishKind::BlendReal:
        for (int64_t x = 0; x < r.count; ++x) {
            const double k = static_cast<double>(roundedQuotient(r.sums[x], r.scale));
            // Separate statements: no contraction into a fused multiply-add.
            double v = r.ra * r.centre[x];
            const double t = r.rb * k;
            v = v + t;
            v = v + r.rc;
            r.out[x] = clampTruncate(v);
        }
        break;
    case FinishKind::GradientSum:
        for (int64_t x = 0; x < r.count; ++x) {
            const int64_t gx = std::llabs(roundedQuotient(r.sums[x], r.scale));
            const int64_t gy = std::llabs(roundedQuotient(r.sums2[x], r.scale2));
            r.out[x] = static_cast<uint8_t>(std::min<int64_t>(gx + gy, 255));
        }
        break;
    case FinishKind::GradientRoot:
        for (int64_t x = 0; x < r.count; ++x) {
            const int64_t gx = std::llabs(roundedQuotient(r.sums[x], r.scale));
            const int64_t gy = std::llabs(roundedQuotient(r.sums2[x], r.scale2));
            // Beyond 255 on either axis the result is 255; below, the
            // squares are small and the root is exact enough to truncate.
            if (gx > 255 || gy > 255) {
                r.out[x] = 255;
            } else {
                const double g = std::sqrt(static_cast<double>(gx * gx + gy * gy));
                r.out[x] = static_cast<uint8_t>(std::min(g, 255.0));
            }
        }
        break;
    }
    if (r.inverted) {
        for (int64_t x = 0; x < r.count; ++x) r.out[x] = static_cast<uint8_t>(255 - r.out[x]);
    }
}

// The network over blocks of lanes; the compiler turns the lane loops into
// byte min/max vectors.
void selectScalar(const uint8_t *const *taps, int tapCount, const Comparator *network, int comparators, int output,
                  int64_t count, uint8_t *out) {
    constexpr int kLanes = 32;
    alignas(32) uint8_t wires[kMaxNetworkInputs][kLanes] = {};
    for (int64_t x = 0; x < count; x += kLanes) {
        const int lanes = static_cast<int>(std::min<int64_t>(kLanes, count - x));
        for (int t = 0; t < tapCount; ++t) {
            std::memcpy(wires[t], taps[t] + x, static_cast<size_t>(lanes));
        }
        for (int k = 0; k < comparators; ++k) {
            const Comparator &c = network[k];
            uint8_t *lo = wires[c.low];
            uint8_t *hi = wires[c.high];
            for (int l = 0; l < kLanes; ++l) {
                const uint8_t a = lo[l], b = hi[l];
                lo[l] = a < b ? a : b;
                hi[l] = a < b ? b : a;
            }
        }
        std::memcpy(out + x, wires[output], static_cast<size_t>(lanes));
    }
}

constexpr FilterKernels kScalarKernels = {accumulateScalar, finishScalar, selectScalar};

}  // namespace

// --- Kernel choice ----------------------------------------------------------------------

const FilterKernels &scalarFilterKernels() { return kScalarKernels; }

const FilterKernels &filterKernels() {
    static const FilterKernels *chosen =
        usableInstructionSets().avx2 && avx2FilterKernels() ? avx2FilterKernels() : &kScalarKernels;
    return *chosen;
}

}  // namespace orvo
