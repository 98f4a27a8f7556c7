// AVX-512 VBMI window gather of StretchDIBits (see dib_kernels.h): a group's
// 128-byte window is two 64-byte loads, and one two-register byte permute
// (vpermi2b) with a zeroing mask that clears every fourth byte puts its
// eight pixels in place as 0x00RRGGBB.  Against the AVX2 pick kernel, which
// loads and inserts pixel by pixel, this is five instructions per eight
// pixels, and the column offsets are not read at all.
#include "platform/gdi/dib_kernels.h"

#include <cstdint>

#include "platform/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vbmi"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vbmi")
#endif

namespace orvo::gdi::detail {
namespace {

void gatherWindowsVbmi(const uint8_t *row, const WindowGroup *groups, size_t count, uint32_t *dst,
                       ptrdiff_t ahead) {
    constexpr __mmask64 kLowThreeBytes = 0x7777777777777777ull;
    constexpr __mmask16 kEightPixels = 0x00FF;
    constexpr __mmask64 kControlBytes = 0xFFFFFFFFull;  // the 32 control bytes, the rest zero
    for (size_t g = 0; g < count; ++g, dst += kWindowPixels) {
        const uint8_t *window = row + groups[g].base;
        // The same window of the next row, a row's time before it is read:
        // each row is a new run of pages, which the hardware's prefetch
        // does not see coming.  (Pointer arithmetic in integers: the
        // address may lie outside the DIB, where a prefetch does nothing.)
        const auto *next = reinterpret_cast<const char *>(reinterpret_cast<uintptr_t>(window) + ahead);
        _mm_prefetch(next, _MM_HINT_T0);
        _mm_prefetch(next + 64, _MM_HINT_T0);
        const __m512i low = _mm512_loadu_si512(window);
        const __m512i high = _mm512_loadu_si512(window + 64);
        const __m512i control = _mm512_maskz_loadu_epi8(kControlBytes, groups[g].control);
        const __m512i pixels = _mm512_maskz_permutex2var_epi8(kLowThreeBytes, low, control, high);
        _mm512_mask_storeu_epi32(dst, kEightPixels, pixels);
    }
}

}  // namespace
}  // namespace orvo::gdi::detail

#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif

// Outside the region compiled for AVX-512: the probe runs on every processor.
namespace orvo::gdi::detail {
GatherRow avx512WindowGather() {
    static const bool supported = platform::processorInstructionSets().avx512vbmi;
    return supported ? &gatherWindowsVbmi : nullptr;
}
}  // namespace orvo::gdi::detail

#else

namespace orvo::gdi::detail {
GatherRow avx512WindowGather() { return nullptr; }
}  // namespace orvo::gdi::detail

#endif
