// The luminance row kernel: d[x] = (r[x] wR + g[x] wG + b[x] wB + 16384) >> 15
// for x < width, with 15-bit weights whose sum is at most 2^15.  The scalar
// reference (luminance_kernels.cpp) defines the result; the SSE2 variant
// (luminance_sse2.cpp) gives the same bytes.  The variant is chosen once, at
// first use, through usableInstructionSets(), so ORVO_FORCE_SCALAR forces
// the reference.
#pragma once

#include <cstdint>

namespace orvo {

using LuminanceRowKernel = void (*)(const uint8_t *r, const uint8_t *g, const uint8_t *b, uint8_t *d, int64_t width,
                                    uint32_t wr, uint32_t wg, uint32_t wb);

// The kernel in use.
LuminanceRowKernel luminanceRowKernel();

// The scalar reference, and the SSE2 variant (null when the build has none).
void scalarLuminanceRow(const uint8_t *r, const uint8_t *g, const uint8_t *b, uint8_t *d, int64_t width, uint32_t wr,
                        uint32_t wg, uint32_t wb);
LuminanceRowKernel sse2LuminanceRow();

}  // namespace orvo
