// Luminance of three 8-bit bands (R, G, B) by the weights of the source's
// "colourSpace", in 15-bit fixed point so that the result is exact:
// gray = (R wR + G wG + B wB + 16384) >> 15.  The row kernel is chosen once
// (luminance_kernels.h).  Rows are independent, so bands of them run on the
// core's threads; the bytes are the same on any number.
#include <cstring>

#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/data/thread_pool.h"
#include "core/process/colour_planes.h"
#include "core/process/colourmode.h"
#include "core/process/luminance_kernels.h"

namespace orvo {
namespace {

// Luminance weights by "colourSpace", as 15-bit fixed point (truncated).
struct ColourSpaceWeights {
    int32_t colourSpace;
    double red, green, blue;
};
constexpr ColourSpaceWeights kLuminanceWeights[] = {
    {118, 0.21261719, 0.71520276, 0.07218005}, {119, 0.17701522, 0.81232418, 0.0106606},
    {120, 0.23272304, 0.68867804, 0.07859892}, {121, 0.29889531, 0.58662247, 0.11448223},
    {122, 0.21235295, 0.70109788, 0.08654917},
};
constexpr int32_t fixedWeight(double weight) { return static_cast<int32_t>(weight * 32768.0); }
static_assert(fixedWeight(0.29889531) == 9794 && fixedWeight(0.58662247) == 19222 &&
              fixedWeight(0.11448223) == 3751);

}  // namespace

bool luminanceWeightsOf(int32_t colourSpace, LuminanceWeights *weights) {
    for (const ColourSpaceWeights &w : kLuminanceWeights) {
        if (w.colourSpace != colourSpace) continue;
        weights->red = static_cast<uint32_t>(fixedWeight(w.red));
        weights->green = static_cast<uint32_t>(fixedWeight(w.green));
        weights->blue = static_cast<uint32_t>(fixedWeight(w.blue));
        return true;
    }
    return false;
}

int toLuminance(Environment *env, DataObject *source, DataObject *destination) {
    if (int code = checkEnvironment(env)) return code;
    if (int code = checkObject(env, source)) return code;
    LuminanceWeights w;
    if (!luminanceWeightsOf(source->get32(Attr::colourSpace), &w)) return fail(env, kNonPermissibleOption);
    PlanePair p;
    if (int code = p.open(env, source, destination)) return p.finish(code);
    if (!isEightBit(p.source) || !isEightBit(p.destination) || p.source.bands() < 3) {
        return p.finish(fail(env, kMismatchDataType));
    }
    const Overlap &o = p.overlap;
    const LuminanceRowKernel row = luminanceRowKernel();
    forEachBand(o.height, minimumBandRows(o.width), [&](int64_t first, int64_t end) {
        for (int64_t y = first; y < end; ++y) {
            const uint8_t *r = p.source.row(0, o.sourceY + y) + o.sourceX;
            const uint8_t *g = p.source.row(1, o.sourceY + y) + o.sourceX;
            const uint8_t *b = p.source.row(2, o.sourceY + y) + o.sourceX;
            uint8_t *d = p.destination.row(0, o.destinationY + y) + o.destinationX;
            row(r, g, b, d, o.width, w.red, w.green, w.blue);
        }
    });
    return p.finish(kOk);
}

void greyFromBitmapRows(const uint8_t *rows, uint64_t stride, int64_t width, int64_t height, uint8_t *grey,
                        uint64_t greyStride) {
    LuminanceWeights w;
    luminanceWeightsOf(code::kRGB, &w);
    const size_t padding = static_cast<size_t>(greyStride - static_cast<uint64_t>(width));
    forEachBand(height, minimumBandRows(width), [&](int64_t first, int64_t end) {
        for (int64_t y = first; y < end; ++y) {
            uint8_t *d = grey + static_cast<uint64_t>(y) * greyStride;
            bitmapLuminanceRow(rows + static_cast<uint64_t>(y) * stride, d, width, w);
            std::memset(d + width, 0, padding);
        }
    });
}

}  // namespace orvo
