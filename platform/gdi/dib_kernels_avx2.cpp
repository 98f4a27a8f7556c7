// AVX2 variants of the StretchDIBits row kernels: eight pixels a step, the
// four-byte words at the precomputed byte offsets inserted into two
// 128-bit halves, the top byte masked off and all eight stored at once,
// exactly the scalar kernels' loads and mask.  (The hardware gather was
// slower here: its loads wait on each other when the row is not cached.)
// The tail of fewer than eight pixels uses the scalar expression.
#include "platform/gdi/dib_kernels.h"

#include <cstring>

#include "platform/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace orvo::gdi::detail {
namespace {

inline int load32(const uint8_t *p) {
    int v;
    std::memcpy(&v, p, 4);
    return v;
}

void pickAvx2(const uint8_t *row, const uint32_t *offsets, size_t n, uint32_t *dst) {
    const __m256i low24 = _mm256_set1_epi32(0xFFFFFF);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint32_t *at = offsets + i;
        __m128i low = _mm_cvtsi32_si128(load32(row + at[0]));
        __m128i high = _mm_cvtsi32_si128(load32(row + at[4]));
        low = _mm_insert_epi32(low, load32(row + at[1]), 1);
        high = _mm_insert_epi32(high, load32(row + at[5]), 1);
        low = _mm_insert_epi32(low, load32(row + at[2]), 2);
        high = _mm_insert_epi32(high, load32(row + at[6]), 2);
        low = _mm_insert_epi32(low, load32(row + at[3]), 3);
        high = _mm_insert_epi32(high, load32(row + at[7]), 3);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + i), _mm256_and_si256(_mm256_set_m128i(high, low), low24));
    }
    for (; i < n; ++i) dst[i] = static_cast<uint32_t>(load32(row + offsets[i])) & 0xFFFFFF;
}

constexpr DibKernels kAvx2Kernels{pickAvx2, pickAvx2};

}  // namespace

const DibKernels *avx2DibKernels() {
    static const bool supported = platform::processorInstructionSets().avx2;
    return supported ? &kAvx2Kernels : nullptr;
}

}  // namespace orvo::gdi::detail

#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif

#else

namespace orvo::gdi::detail {
const DibKernels *avx2DibKernels() { return nullptr; }
}  // namespace orvo::gdi::detail

#endif
