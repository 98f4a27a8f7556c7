// The kernels of the driven operations and the argument checks derived from
// the descriptors.  Each kernel turns the call's typed arguments into what
// its operator takes (once per call) and runs the operator over whole rows.
#include "core/process/operations.h"

#include <cmath>

#include "core/process/arithmetic.h"
#include "core/process/distort.h"
#include "core/process/filters.h"
#include "core/process/frame.h"
#include "core/process/point.h"

namespace orvo {

bool sizeAccepted(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return false;
    const uint64_t row = (static_cast<uint64_t>(width) * 24 + 31) / 32 * 4;
    return row * static_cast<uint64_t>(height) <= (uint64_t{1} << 31);
}

bool argumentsAccepted(const OperationDescriptor &op, int32_t mode, const OperationArguments &arguments,
                       const CmiAttribute *attrs, int32_t count) {
    if (op.modes != 0 && !op.takesMode(mode)) return false;
    const std::span<const OperationParameter> parameters = op.parameters;
    for (size_t i = 0; i < parameters.size(); ++i) {
        const OperationParameter &p = parameters[i];
        if (p.checkedIn != nullptr && !p.checkedIn(mode, arguments)) continue;
        if (p.kind == ParameterKind::extent) {
            // Extents come in pairs, width before height.
            if (i + 1 >= parameters.size()) return false;
            if (!sizeAccepted(arguments.*p.integer, arguments.*parameters[i + 1].integer)) return false;
            ++i;
        } else if (p.kind != ParameterKind::real && !p.accepts(arguments.*p.integer)) {
            return false;
        }
    }
    return op.sampling != WarpSampling::option || warpInterpolation(attrs, count) != 0;
}

namespace kernels {

int invert(Environment *env, const KernelImages &images, const OperationArguments &) {
    return invertImage(env, images.source, images.destination);
}

int brightnessContrast(Environment *env, const KernelImages &images, const OperationArguments &arguments) {
    return orvo::brightnessContrast(env, images.source, images.destination, arguments.brightness * 0.01,
                                    arguments.contrast * 0.01);
}

int colourBalance(Environment *env, const KernelImages &images, const OperationArguments &arguments) {
    return orvo::colourBalance(env, images.source, images.destination, arguments.red, arguments.green,
                               arguments.blue);
}

int hueSaturation(Environment *env, const KernelImages &images, const OperationArguments &arguments) {
    return orvo::hueSaturation(env, images.source, images.destination, arguments.hue, arguments.saturation,
                               arguments.lightness);
}

int gamma(Environment *env, const KernelImages &images, const OperationArguments &arguments) {
    // Gamma 0 gives an infinite exponent, which the table handles.
    const double exponent = arguments.gamma != 0.0 ? 1.0 / arguments.gamma : HUGE_VAL;
    return gammaTable(env, images.source, images.destination, exponent);
}

int solarize(Environment *env, const KernelImages &images, const OperationArguments &) {
    return orvo::solarize(env, images.source, images.destination);
}

int equalize(Environment *env, const KernelImages &images, const OperationArguments &) {
    return orvo::equalize(env, images.source, images.destination);
}

int blend(Environment *env, const KernelImages &images, const OperationArguments &arguments) {
    return blendImages(env, images.source, images.second, images.destination, arguments.ratio);
}

int calculate(Environment *env, const KernelImages &images, const OperationArguments &arguments) {
    return calculateImages(env, images.source, images.second, images.destination,
                           calculationCode(arguments.calculation));
}

namespace {

int filter(Environment *env, int32_t selector, const NeighbourhoodParameters &parameters,
           const KernelImages &images) {
    return runFilterOperation(env, selector, parameters, images.source, images.destination);
}

}  // namespace

int blur(Environment *env, const KernelImages &images, const OperationArguments &) {
    return filter(env, kOpBlur, {}, images);
}

int sharpen(Environment *env, const KernelImages &images, const OperationArguments &) {
    return filter(env, kOpSharpen, {}, images);
}

int median(Environment *env, const KernelImages &images, const OperationArguments &arguments) {
    return filter(env, kOpMedian, {.size = arguments.size}, images);
}

int findEdges(Environment *env, const KernelImages &images, const OperationArguments &) {
    return filter(env, kOpFindEdges, {}, images);
}

int edgeEnhance(Environment *env, const KernelImages &images, const OperationArguments &) {
    return filter(env, kOpEdgeEnhance, {}, images);
}

int edgeDetection(Environment *env, const KernelImages &images, const OperationArguments &arguments) {
    return filter(env, kOpEdgeDetection, {.direction = arguments.direction}, images);
}

int rankOrder(Environment *env, const KernelImages &images, const OperationArguments &arguments) {
    // The largest of a (2 size + 1)² window is its last rank, the smallest its first.
    const int32_t side = 2 * arguments.size + 1;
    const int32_t rank = arguments.which == CMI_RANK_LARGEST ? side * side : 1;
    return filter(env, kOpRankOrder, {.rank = rank, .size = arguments.size}, images);
}

int emboss(Environment *env, const KernelImages &images, const OperationArguments &) {
    return filter(env, kOpEmboss, {}, images);
}

int pinch(Environment *env, const KernelImages &images, const OperationArguments &arguments) {
    return pinchImage(env, images.source, images.destination, arguments.amount);
}

int spherize(Environment *env, const KernelImages &images, const OperationArguments &arguments) {
    return spherizeImage(env, images.source, images.destination, arguments.direction, arguments.amount);
}

}  // namespace kernels
}  // namespace orvo
