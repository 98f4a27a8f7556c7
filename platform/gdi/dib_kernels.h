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
#include <vector>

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

// Window gathers: eight destination pixels at a time picked by a byte
// shuffle out of one 128-byte window of the row, for 24- and 32-bit rows
// alike (the low three bytes of each pixel, the fourth byte zero: exactly
// what pick24 and pick32 give).  A group's window starts at `base` and ends
// inside the row's `rowBytes`, so no gather reads past the row, the last
// row in memory included.  control[4i + k] is the window byte that becomes
// byte k of pixel i (k < 3).
struct WindowGroup {
    uint32_t base = 0;
    uint8_t control[32] = {};
};
inline constexpr size_t kWindowBytes = 128;
inline constexpr size_t kWindowPixels = 8;

// `ahead`: bytes from `row` to the row to be drawn next, whose windows a
// variant may ask the cache for meanwhile (0: none; a prefetch of an
// address outside the DIB is harmless, it reads nothing).
using GatherRow = void (*)(const uint8_t *row, const WindowGroup *groups, size_t count, uint32_t *dst,
                           ptrdiff_t ahead);

// The groups of the first n / 8 * 8 pixels at `offsets` (each pixel's
// three bytes inside `rowBytes`).  False, leaving `groups` empty, when a
// group's pixels spread over more than a window (a shrink beyond about
// 5:1), when the row is shorter than a window, or when memory is short.
bool planWindowGroups(const uint32_t *offsets, size_t n, size_t rowBytes, std::vector<WindowGroup> &groups);

// The reference window gather, byte by byte through the control bytes.
void gatherWindowsScalar(const uint8_t *row, const WindowGroup *groups, size_t count, uint32_t *dst,
                         ptrdiff_t ahead);
// The AVX-512 VBMI variant (one two-register byte permute a group), or null
// when the processor lacks it or ORVO_FORCE_SCALAR is set.  Thread-safe.
GatherRow activeWindowGather();
// The same variant whatever ORVO_FORCE_SCALAR says (for the tests).
GatherRow avx512WindowGather();

// 24-bit pixels read byte by byte: for the last row in memory, where a
// four-byte load could run past the DIB.
void pick24Exact(const uint8_t *row, const uint32_t *offsets, size_t n, uint32_t *dst);

}  // namespace orvo::gdi::detail
