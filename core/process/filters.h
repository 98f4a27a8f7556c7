// Neighbourhood filters: each output sample is computed from a window of
// input samples around it.  Linear filters sum a 16-bit kernel over the
// window (convolve, convolveBlend, gradientMagnitude); rank filters pick
// the rank-th smallest sample of a square masked window (rankFilter,
// medianFilter).
//
// Sources and destinations are image objects with 8-bit nonnegative
// samples (else 10); every band common to both is filtered separately.
// When the environment's "matchPointState" is 1, source (x, y) lands on
// destination (x + dxm - sxm, y + dym - sym); only the shared rectangle is
// written.  The environment's "boundaryCondition" decides the positions
// whose window leaves the source: 51 gives a zero sum (rank filters: 0),
// 165 mirrors coordinates (-1 -> 0, W -> W - 1, repeated as needed), any
// other value (231, the default) leaves the outside positions out.
//
// All functions return 0 or an error code, report errors to the
// environment, take no ownership and are safe to run on several threads
// with different environments.
#pragma once

#include <cstdint>

#include "core/data/object.h"
#include "core/process/frame.h"

namespace orvo {

// Boundary conditions.
inline constexpr int32_t kBoundaryZero = 51;
inline constexpr int32_t kBoundaryMirror = 165;
inline constexpr int32_t kBoundaryClip = 231;

// Gradient combinations and find-edges kernel codes.
inline constexpr int32_t kGradientAbsoluteSum = 137;
inline constexpr int32_t kGradientEuclidean = 182;
inline constexpr int32_t kKernelHorizontalEdges = 101;
inline constexpr int32_t kKernelVerticalEdges = 218;

// Kernels are ImpulseResponseArray objects of 16-bit signed entries, row
// after row, with odd dimensions below 16 (even: 16, larger: 3, other data:
// 10) and a non-zero "scaleFactor" s (0: 2).  K = (S + s/2) / s for a
// window sum S >= 0, (S - s/2) / s below, integer division toward zero.

// destination = clamp(K, 0, 255).
int convolve(Environment *env, DataObject *source, DataObject *destination, DataObject *kernel);
// destination = truncate(a x source + b x K + c), clamped to 0 .. 255.
int convolveBlend(Environment *env, DataObject *source, DataObject *destination, DataObject *kernel, double a,
                  double b, double c);
// g = |Kx| + |Ky| (137) or truncate(sqrt(Kx^2 + Ky^2)) (182), above 255
// gives 255; other combinations give 18.
int gradientMagnitude(Environment *env, DataObject *source, DataObject *destination, DataObject *kernelX,
                      DataObject *kernelY, int32_t combination);
// 255 - g, in one pass: the bytes gradientMagnitude into an image derived
// from the source and then invertImage into `destination` give.
int invertedGradientMagnitude(Environment *env, DataObject *source, DataObject *destination, DataObject *kernelX,
                              DataObject *kernelY, int32_t combination);
// Writes the find-edges kernel of code 101 (2 left of the centre column,
// -2 right of it) or 218 (-2 above the centre row, 2 below) into `kernel`
// at its present size, with the matching scale factor; other codes leave
// it unchanged.
int fillKernel(Environment *env, DataObject *kernel, int32_t code);

// Masks are square MaskArray objects of 8-bit entries with an odd side
// below 256 (even or not square: 16, larger: 3, other data: 10); non-zero
// entries take part.
//
// Sets every entry to 1 and "scaleFactor" to the entry count.
int fillMask(Environment *env, DataObject *mask);
// The rank-th smallest (1 = minimum) of the window samples at non-zero
// mask positions; ranks outside 1 .. count are clamped.  Under boundary
// 231 a window that leaves the source holds fewer samples: the rank is
// scaled to them, ceil(rank x gathered / count), so the minimum, median
// and maximum stay what they are.
int rankFilter(Environment *env, DataObject *source, DataObject *destination, DataObject *mask, int32_t rank);
// rankFilter with rank ("scaleFactor" + 1) / 2.
int medianFilter(Environment *env, DataObject *source, DataObject *destination, DataObject *mask);

// Builds the kernel or mask of a neighbourhood operation (kOpEmboss ..
// kOpRankOrder; "direction" 54 or 55 for edge detection, "size" 1 .. 7 and
// "rank" for median and rank order) and runs the filter from `source` into
// `destination`, images of equal geometry.  -100 for an operation it does
// not know or a direction or size it does not take.
int runFilterOperation(Environment *env, int32_t operation, const NeighbourhoodParameters &parameters,
                       DataObject *source, DataObject *destination);

// --- Row kernels ---------------------------------------------------------------
//
// The inner loops, with a scalar reference (filter_kernels.cpp) and an AVX2
// variant (filters_avx2.cpp) that gives the same bytes.  The variant is
// chosen once from the processor; ORVO_FORCE_SCALAR (any value but "0")
// forces the scalar loops.

// Exact division of unsigned 32-bit values by a constant divisor d >= 1:
// q = (t + ((n - t) >> shift1)) >> shift2 with t = (n x multiplier) >> 32.
struct UnsignedDivisor {
    uint32_t divisor = 1;
    uint32_t multiplier = 1;
    int shift1 = 0, shift2 = 0;
};
UnsignedDivisor makeDivisor(uint32_t divisor);

// How window sums become output samples.
enum class FinishKind {
    Clamp,          // clamp(K)
    BlendInteger,   // clamp(a p + b K + c), integers with no overflow possible
    BlendReal,      // clamp(truncate(a p + b K + c)) in doubles
    GradientSum,    // min(|Kx| + |Ky|, 255)
    GradientRoot,   // min(truncate(sqrt(Kx^2 + Ky^2)), 255)
};

struct FinishRow {
    FinishKind kind = FinishKind::Clamp;
    const int32_t *sums = nullptr;
    const int32_t *sums2 = nullptr;    // second kernel (gradients)
    const uint8_t *centre = nullptr;   // source samples (blends)
    int64_t count = 0;
    uint8_t *out = nullptr;
    int32_t scale = 1, scale2 = 1;     // kernel scale factors (non-zero)
    UnsignedDivisor divisor, divisor2; // for positive scales
    int32_t a = 0, b = 0, c = 0;
    double ra = 0.0, rb = 0.0, rc = 0.0;
    bool inverted = false;             // 255 - the sample (dark edges on white)
};

// A comparator network that leaves the rank-th smallest of `inputs` wires
// on wire `output`: comparator (low, high) puts the minimum on `low` and the
// maximum on `high`, computing only the sides still needed.
struct Comparator {
    uint8_t low, high;
    bool keepMin, keepMax;
};
inline constexpr int kMaxNetworkInputs = 49;

struct FilterKernels {
    // sums[x] = sum over t of weights[t] x taps[t][x], x < count.  `narrow`
    // promises that every partial sum fits in 16 bits.
    void (*accumulate)(const uint8_t *const *taps, const int32_t *weights, int tapCount, int64_t count, bool narrow,
                       int32_t *sums);
    void (*finish)(const FinishRow &row);
    // out[x] = rank-th smallest of taps[t][x] over t, through `network`
    // (inputs == tapCount <= kMaxNetworkInputs).
    void (*select)(const uint8_t *const *taps, int tapCount, const Comparator *network, int comparators,
                   int output, int64_t count, uint8_t *out);
};

const FilterKernels &filterKernels();
const FilterKernels &scalarFilterKernels();
const FilterKernels *avx2FilterKernels();  // null when unavailable

}  // namespace orvo
