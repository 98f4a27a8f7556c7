// The filter exports (ordinals 28 to 39): blend and calculate of two
// pictures, the neighbourhood filters, pinch and spherize.  Each names its
// arguments and hands the call to the driver of its descriptor, which
// checks them (status -100 before any work).
#include "core/api/process_drivers.h"

using namespace orvo;

extern "C" {

// Blend takes two pictures; `target` and `ratio` travel in the named arguments for the
// descriptor's driver to check and use.
HGLOBAL CmiBlend(HGLOBAL image1, HGLOBAL image2, int32_t mode, int32_t target, double ratio,
                 const CmiAttribute *attrs, int32_t count, int32_t *status) {
    return runExport(OperationId::blend, image1, image2, mode, {.target = target, .ratio = ratio}, attrs, count,
                     status);
}

// The export's `operation` parameter is passed as the `calculation` argument, next to the target,
// for the two-picture calculate.
HGLOBAL CmiCalculate(HGLOBAL image1, HGLOBAL image2, int32_t mode, int32_t target, int32_t operation,
                     const CmiAttribute *attrs, int32_t count, int32_t *status) {
    return runExport(OperationId::calculate, image1, image2, mode, {.target = target, .calculation = operation},
                     attrs, count, status);
}

// Single-picture filters pass nullptr as the second picture and leave every named argument at its
// default.
HGLOBAL CmiBlur(HGLOBAL image, int32_t mode, const CmiAttribute *attrs, int32_t count, int32_t *status) {
    return runExport(OperationId::blur, image, nullptr, mode, {}, attrs, count, status);
}

HGLOBAL CmiSharpen(HGLOBAL image, int32_t mode, const CmiAttribute *attrs, int32_t count, int32_t *status) {
    return runExport(OperationId::sharpen, image, nullptr, mode, {}, attrs, count, status);
}

// Only `size` is named; any check on its range belongs to the median descriptor.
HGLOBAL CmiMedian(HGLOBAL image, int32_t mode, int32_t size, const CmiAttribute *attrs, int32_t count,
                  int32_t *status) {
    return runExport(OperationId::median, image, nullptr, mode, {.size = size}, attrs, count, status);
}

HGLOBAL CmiFindEdges(HGLOBAL image, int32_t mode, const CmiAttribute *attrs, int32_t count, int32_t *status) {
    return runExport(OperationId::findEdges, image, nullptr, mode, {}, attrs, count, status);
}

HGLOBAL CmiEdgeEnhance(HGLOBAL image, int32_t mode, const CmiAttribute *attrs, int32_t count, int32_t *status) {
    return runExport(OperationId::edgeEnhance, image, nullptr, mode, {}, attrs, count, status);
}

// The direction is the only argument this edge detection carries besides the mode.
HGLOBAL CmiEdgeDetection(HGLOBAL image, int32_t mode, int32_t direction, const CmiAttribute *attrs, int32_t count,
                         int32_t *status) {
    return runExport(OperationId::edgeDetection, image, nullptr, mode, {.direction = direction}, attrs, count,
                     status);
}

// Pinch takes no mode parameter, so mode 0 is passed and only `amount` is named.
HGLOBAL CmiPinch(HGLOBAL image, int32_t amount, const CmiAttribute *attrs, int32_t count, int32_t *status) {
    return runExport(OperationId::pinch, image, nullptr, 0, {.amount = amount}, attrs, count, status);
}

// Spherize also passes mode 0; its direction and amount travel together in one argument block.
HGLOBAL CmiSpherize(HGLOBAL image, int32_t direction, int32_t amount, const CmiAttribute *attrs, int32_t count,
                    int32_t *status) {
    return runExport(OperationId::spherize, image, nullptr, 0, {.direction = direction, .amount = amount}, attrs,
                     count, status);
}

// The export's `which` and `size` fill the rank-order arguments of the same names.
HGLOBAL CmiRankOrder(HGLOBAL image, int32_t mode, int32_t which, int32_t size, const CmiAttribute *attrs,
                     int32_t count, int32_t *status) {
    return runExport(OperationId::rankOrder, image, nullptr, mode, {.size = size, .which = which}, attrs, count,
                     status);
}

// Emboss, like blur and sharpen, names no arguments beyond its mode.
HGLOBAL CmiEmboss(HGLOBAL image, int32_t mode, const CmiAttribute *attrs, int32_t count, int32_t *status) {
    return runExport(OperationId::emboss, image, nullptr, mode, {}, attrs, count, status);
}

}  // extern "C"
