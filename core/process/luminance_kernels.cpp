// The scalar luminance row, and the choice of the kernel in use (see
// luminance_kernels.h).
#include "core/process/luminance_kernels.h"

#include <algorithm>

#include "core/data/cpu.h"
#include "core/data/interleave.h"

namespace orvo {

void scalarLuminanceRow(const uint8_t *r, const uint8_t *g, const uint8_t *b, uint8_t *d, int64_t width, uint32_t wr,
                        uint32_t wg, uint32_t wb) {
    for (int64_t x = 0; x < width; ++x) {
        d[x] = static_cast<uint8_t>((r[x] * wr + g[x] * wg + b[x] * wb + 16384u) >> 15);
    }
}

LuminanceRowKernel luminanceRowKernel() {
    static const LuminanceRowKernel kernel =
        usableInstructionSets().sse2 && sse2LuminanceRow() != nullptr ? sse2LuminanceRow() : &scalarLuminanceRow;
    return kernel;
}

void bitmapLuminanceRow(const uint8_t *pixels, uint8_t *d, int64_t width, const LuminanceWeights &weights) {
    // Planes of a chunk, small enough for the stack and the first-level cache.
    constexpr int64_t kChunk = 1024;
    uint8_t red[kChunk], green[kChunk], blue[kChunk];
    const LuminanceRowKernel row = luminanceRowKernel();
    for (int64_t x = 0; x < width; x += kChunk) {
        const int64_t count = std::min(kChunk, width - x);
        splitTriples(pixels + 3 * x, static_cast<size_t>(count), blue, green, red);
        row(red, green, blue, d + x, count, weights.red, weights.green, weights.blue);
    }
}

}  // namespace orvo
