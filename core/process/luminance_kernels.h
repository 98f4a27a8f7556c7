// The luminance row kernel: d[x] = (r[x] wR + g[x] wG + b[x] wB + 16384) >> 15
// for x < width, with 15-bit weights whose sum is at most 2^15.  The scalar
// reference (luminance_kernels.cpp) defines the result; the SSE2 variant
// (luminance_sse2.cpp) gives the same bytes.  The variant is chosen once, at
// first use, through usableInstructionSets(), so ORVO_FORCE_SCALAR forces
// the reference.
//
// Rows of 24-bit bitmaps (blue, green, red a pixel) go through the same
// kernel: a chunk of pixels at a time is split into three planes on the
// stack (splitTriples) and weighed there, so a bitmap row gives the bytes
// its planes would.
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

// The 15-bit weights of the colour space `colourSpace` ("colourSpace" 118 ..
// 122): false for any other.
struct LuminanceWeights {
    uint32_t red = 0, green = 0, blue = 0;
};
bool luminanceWeightsOf(int32_t colourSpace, LuminanceWeights *weights);

// d[x] = the luminance of pixel x of `pixels`, a bitmap row of `width`
// pixels stored blue, green, red, through the kernel in use.
void bitmapLuminanceRow(const uint8_t *pixels, uint8_t *d, int64_t width, const LuminanceWeights &weights);

}  // namespace orvo
