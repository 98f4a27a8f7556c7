// The neighbourhood operations of the driver: each builds the kernel or
// mask it needs and runs one filter.  The fixed 3 x 3 kernels are objects
// over constant tables (caller memory, stored in the machine's byte order);
// the find-edges kernels and the masks are made in work space and filled
// by fillKernel and fillMask.
#include <bit>
#include <cstdint>
#include <initializer_list>

#include "core/data/codes.h"
#include "core/process/filters.h"

namespace orvo {
namespace {

constexpr int32_t kDirectionHorizontal = 54;  // lower row minus upper row
constexpr int32_t kDirectionVertical = 55;    // left column minus right column

constexpr int16_t kBox[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
constexpr int16_t kEdgeEnhance[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};
constexpr int16_t kEmboss[9] = {1, 0, 0, 0, 0, 0, 0, 0, -1};
constexpr int16_t kEdgeRows[9] = {-1, -2, -1, 0, 0, 0, 1, 2, 1};
constexpr int16_t kEdgeColumns[9] = {1, 0, -1, 2, 0, -2, 1, 0, -1};

constexpr int32_t kNativeByteOrder =
    std::endian::native == std::endian::little ? code::kLeastSignificantFirst : code::kMostSignificantFirst;

// The objects made for one operation go when it ends, so that repeated
// operations in one environment do not pile them up.
int releaseAll(Environment *env, std::initializer_list<DataObject *> objects) {
    int result = kOk;
    for (DataObject *object : objects) {
        const int code = destroyObject(env, object);
        if (result == kOk) result = code;
    }
    return result;
}

// A 3 x 3 kernel over `table`.
int constantKernel(Environment *env, const int16_t (&table)[9], int32_t scale, DataObject **kernel) {
    const CmiAttribute list[] = {
        {"repository", code::kApplicationAddressSpace},
        {"applicationAddressSpace", reinterpret_cast<intptr_t>(table)},
        {"size", static_cast<intptr_t>(sizeof table)},
        {"byteOrder", kNativeByteOrder},
        {"xDimension", 3},
        {"yDimension", 3},
        {"scaleFactor", scale},
    };
    *kernel = createObject(env, nullptr, ObjectClass::ImpulseResponseArray, nullptr, list);
    if (*kernel == nullptr) return lastErrorOr(env, kSystemError);
    markInited(*kernel, true);
    return kOk;
}

// A 3 x 3 find-edges kernel of `code` in work space.
int edgeKernel(Environment *env, int32_t code, DataObject **kernel) {
    const CmiAttribute list[] = {{"repository", code::kWorkSpace}, {"xDimension", 3}, {"yDimension", 3}};
    *kernel = createObject(env, nullptr, ObjectClass::ImpulseResponseArray, nullptr, list);
    if (*kernel == nullptr) return lastErrorOr(env, kSystemError);
    return fillKernel(env, *kernel, code);
}

// A filled square mask of side 2 x size + 1 in work space.
int squareMask(Environment *env, int32_t size, DataObject **mask) {
    const intptr_t side = 2 * intptr_t{size} + 1;
    const CmiAttribute list[] = {
        {"repository", code::kWorkSpace}, {"dataPrecision", 8}, {"xDimension", side}, {"yDimension", side}};
    *mask = createObject(env, nullptr, ObjectClass::MaskArray, nullptr, list);
    if (*mask == nullptr) return lastErrorOr(env, kSystemError);
    return fillMask(env, *mask);
}

int convolveWith(Environment *env, const int16_t (&table)[9], int32_t scale, DataObject *source,
                 DataObject *destination) {
    DataObject *kernel;
    if (int code = constantKernel(env, table, scale, &kernel)) return code;
    const int code = convolve(env, source, destination, kernel);
    const int released = releaseAll(env, {kernel});
    return code != kOk ? code : released;
}

int blendWith(Environment *env, const int16_t (&table)[9], int32_t scale, double a, double b, double c,
              DataObject *source, DataObject *destination) {
    DataObject *kernel;
    if (int code = constantKernel(env, table, scale, &kernel)) return code;
    const int code = convolveBlend(env, source, destination, kernel, a, b, c);
    const int released = releaseAll(env, {kernel});
    return code != kOk ? code : released;
}

int findEdges(Environment *env, DataObject *source, DataObject *destination) {
    DataObject *horizontal, *vertical;
    if (int code = edgeKernel(env, kKernelHorizontalEdges, &horizontal)) return code;
    if (int code = edgeKernel(env, kKernelVerticalEdges, &vertical)) return code;
    // Dark edges on white.
    const int code = invertedGradientMagnitude(env, source, destination, horizontal, vertical, kGradientAbsoluteSum);
    const int released = releaseAll(env, {horizontal, vertical});
    return code != kOk ? code : released;
}

int rankWith(Environment *env, const NeighbourhoodParameters &parameters, bool median, DataObject *source,
             DataObject *destination) {
    if (parameters.size < 1 || parameters.size > 7) return fail(env, kRefusedArgument);
    DataObject *mask;
    if (int code = squareMask(env, parameters.size, &mask)) return code;
    const int code = median ? medianFilter(env, source, destination, mask)
                            : rankFilter(env, source, destination, mask, parameters.rank);
    const int released = releaseAll(env, {mask});
    return code != kOk ? code : released;
}

}  // namespace

int runFilterOperation(Environment *env, int32_t operation, const NeighbourhoodParameters &parameters,
                       DataObject *source, DataObject *destination) {
    if (int code = checkEnvironment(env)) return code;
    switch (operation) {
    case kOpBlur: return convolveWith(env, kBox, 9, source, destination);
    case kOpSharpen: return blendWith(env, kBox, 9, 3.0, -2.0, 0.0, source, destination);
    case kOpEdgeEnhance: return convolveWith(env, kEdgeEnhance, 1, source, destination);
    case kOpEmboss: return blendWith(env, kEmboss, 1, 0.0, 1.0, 128.0, source, destination);
    case kOpEdgeDetection:
        if (parameters.direction == kDirectionHorizontal) return convolveWith(env, kEdgeRows, 4, source, destination);
        if (parameters.direction == kDirectionVertical) return convolveWith(env, kEdgeColumns, 4, source, destination);
        return fail(env, kRefusedArgument);
    case kOpFindEdges: return findEdges(env, source, destination);
    case kOpMedian: return rankWith(env, parameters, true, source, destination);
    case kOpRankOrder: return rankWith(env, parameters, false, source, destination);
    default: return fail(env, kRefusedArgument);
    }
}

}  // namespace orvo
