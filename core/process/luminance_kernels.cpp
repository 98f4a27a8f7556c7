// The scalar luminance row, and the choice of the kernel in use (see
// luminance_kernels.h).
#include "core/process/luminance_kernels.h"

#include "core/data/cpu.h"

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

}  // namespace orvo
