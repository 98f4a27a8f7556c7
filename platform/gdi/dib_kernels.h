// The row kernels of StretchDIBits for 24- and 32-bit DIBs, with their
// scalar references and the variant chosen for this processor.
//
// Each kernel writes n destination pixels as 0x00RRGGBB, pixel i taken from
// the source row at byte offset offsets[i] (the column times 3 or 4,
// worked out once per call, so no kernel multiplies per pixel).  The
// kernels load four bytes per pixel and drop the top byte: for 24-bit rows
// the caller guarantees that the byte after every sampled pixel is still
// inside the DIB (true on every row but the last one in memory, which goes
// through pick24Exact).  Every variant gives exactly the scalar result.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvo::gdi::detail {

using PickRow = void (*)(const uint8_t *row, const uint32_t *offsets, size_t n, uint32_t *dst);

struct DibKernels {
    PickRow pick24;  // 3 bytes B, G, R at each offset; reads one byte past
    PickRow pick32;  // 4 bytes B, G, R, unused at each offset
};

// The scalar references.
const DibKernels &scalarDibKernels();
// The AVX2 variants, or null when the processor lacks AVX2.
const DibKernels *avx2DibKernels();
// The kernels used for drawing: chosen on first use and kept for the
// process; the scalar ones when ORVO_FORCE_SCALAR is set to anything but
// "0".  Thread-safe.
const DibKernels &activeDibKernels();

// 24-bit pixels read byte by byte: for the last row in memory, where a
// four-byte load could run past the DIB.
void pick24Exact(const uint8_t *row, const uint32_t *offsets, size_t n, uint32_t *dst);

}  // namespace orvo::gdi::detail
