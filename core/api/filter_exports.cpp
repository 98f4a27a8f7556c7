// The filter exports (ordinals 28 to 39): blend and calculate of two
// pictures, the neighbourhood filters, pinch and spherize.  Each checks its
// arguments (status -100 before any work) and hands the call to its driver;
// the distortions run the processing frame themselves.
#include "core/api/exported.h"
#include "core/process/arithmetic.h"
#include "core/process/colourmode.h"
#include "core/process/distort.h"
#include "core/api/export_checks.h"
#include "core/process/frame.h"

namespace orvo {
namespace {

// A neighbourhood filter whose own arguments were `accepted`; the driver
// checks the mode.
HGLOBAL neighbourhood(bool accepted, HGLOBAL image, int32_t mode, int32_t operation,
                      const NeighbourhoodParameters &parameters, const CmiAttribute *attrs, int32_t count,
                      int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> HGLOBAL {
        if (!accepted) return refused(st);
        return runNeighbourhoodOperation(image, mode, operation, parameters, attrs, count, st);
    });
}

// Pinch and spherize: the picture (or its region) distorted by `op`.
template <class Operator>
HGLOBAL distortion(HGLOBAL image, int32_t kernel, const CmiAttribute *attrs, int32_t count, int32_t *status,
                   Operator &&op) {
    ProcessCall call(image, attrs, count, status);
    if (!call.begin()) return nullptr;
    setEnvAttr(call.env(), EnvAttr::interpolation, kernel);
    const Region region = readRegion(attrs, count, call.width(), call.height());
    if (region.given) return processRegion(call, region.box, op);
    return processWhole(call, op);
}

}  // namespace
}  // namespace orvo

using namespace orvo;

extern "C" {

HGLOBAL CmiBlend(HGLOBAL image1, HGLOBAL image2, int32_t mode, int32_t target, double ratio,
                 const CmiAttribute *attrs, int32_t count, int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> HGLOBAL {
        if (mode != kModeGray && mode != kModeRGB) return refused(st);
        return runPairOperation(image1, image2, target, kOpBlend, 0, ratio, attrs, count, st);
    });
}

HGLOBAL CmiCalculate(HGLOBAL image1, HGLOBAL image2, int32_t mode, int32_t target, int32_t operation,
                     const CmiAttribute *attrs, int32_t count, int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> HGLOBAL {
        const int32_t calculation = calculationCode(operation);
        if ((mode != kModeGray && mode != kModeRGB) || calculation == 0) return refused(st);
        return runPairOperation(image1, image2, target, kOpCalculate, calculation, 0.0, attrs, count, st);
    });
}

HGLOBAL CmiBlur(HGLOBAL image, int32_t mode, const CmiAttribute *attrs, int32_t count, int32_t *status) {
    return neighbourhood(true, image, mode, kOpBlur, {}, attrs, count, status);
}

HGLOBAL CmiSharpen(HGLOBAL image, int32_t mode, const CmiAttribute *attrs, int32_t count, int32_t *status) {
    return neighbourhood(true, image, mode, kOpSharpen, {}, attrs, count, status);
}

HGLOBAL CmiMedian(HGLOBAL image, int32_t mode, int32_t size, const CmiAttribute *attrs, int32_t count,
                  int32_t *status) {
    return neighbourhood(within(size, 1, 7), image, mode, kOpMedian, {.size = size}, attrs, count, status);
}

HGLOBAL CmiFindEdges(HGLOBAL image, int32_t mode, const CmiAttribute *attrs, int32_t count, int32_t *status) {
    return neighbourhood(true, image, mode, kOpFindEdges, {}, attrs, count, status);
}

HGLOBAL CmiEdgeEnhance(HGLOBAL image, int32_t mode, const CmiAttribute *attrs, int32_t count, int32_t *status) {
    return neighbourhood(true, image, mode, kOpEdgeEnhance, {}, attrs, count, status);
}

HGLOBAL CmiEdgeDetection(HGLOBAL image, int32_t mode, int32_t direction, const CmiAttribute *attrs, int32_t count,
                         int32_t *status) {
    return neighbourhood(direction == 54 || direction == 55, image, mode, kOpEdgeDetection, {.direction = direction}, attrs, count, status);
}

HGLOBAL CmiPinch(HGLOBAL image, int32_t amount, const CmiAttribute *attrs, int32_t count, int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> HGLOBAL {
        const int32_t kernel = warpInterpolation(attrs, count);
        if (kernel == 0 || !within(amount, -100, 100)) return refused(st);
        return distortion(image, kernel, attrs, count, st,
                          [amount](Environment *env, DataObject *source, DataObject *destination) {
                              return pinchImage(env, source, destination, amount);
                          });
    });
}

HGLOBAL CmiSpherize(HGLOBAL image, int32_t direction, int32_t amount, const CmiAttribute *attrs, int32_t count,
                    int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> HGLOBAL {
        const int32_t kernel = warpInterpolation(attrs, count);
        if (kernel == 0 || !within(amount, -100, 100) || (direction != 0 && direction != 48 && direction != 49)) {
            return refused(st);
        }
        return distortion(image, kernel, attrs, count, st,
                          [direction, amount](Environment *env, DataObject *source, DataObject *destination) {
                              return spherizeImage(env, source, destination, direction, amount);
                          });
    });
}

HGLOBAL CmiRankOrder(HGLOBAL image, int32_t mode, int32_t which, int32_t size, const CmiAttribute *attrs,
                     int32_t count, int32_t *status) {
    const bool accepted = within(size, 1, 7) && (which == 52 || which == 53);
    const int32_t side = 2 * size + 1;
    const int32_t rank = which == 52 ? side * side : 1;
    return neighbourhood(accepted, image, mode, kOpRankOrder, {.rank = rank, .size = size}, attrs, count, status);
}

HGLOBAL CmiEmboss(HGLOBAL image, int32_t mode, const CmiAttribute *attrs, int32_t count, int32_t *status) {
    return neighbourhood(true, image, mode, kOpEmboss, {}, attrs, count, status);
}

}  // extern "C"
