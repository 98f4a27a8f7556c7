// SSE2 variant of the PackBits row coder: the end of a literal run is
// searched 16 neighbour pairs at a time, the first equal pair found by one
// compare and a bit scan, which is where the scalar search stops too.
#include "core/codecs/packbits_kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <emmintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse2"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("sse2")
#endif

namespace orvo::packbits {
namespace {

struct Sse2Literals {
    static size_t length(const uint8_t *p, size_t cap) {
        size_t j = 1;
        // Loads stay below p + cap + 1, which is readable.
        for (; j + 16 <= cap; j += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + j));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + j + 1));
            const unsigned equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
            if (equal != 0) return j + static_cast<size_t>(__builtin_ctz(equal));
        }
        return literalTail(p, j, cap);
    }
};

size_t codeRowSse2(const uint8_t *row, size_t n, uint8_t mask, uint8_t *out) {
    return codeRow<Sse2Literals>(row, n, mask, out);
}

}  // namespace
}  // namespace orvo::packbits

#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif

namespace orvo::packbits {
RowCoder sse2RowCoder() { return codeRowSse2; }
}  // namespace orvo::packbits

#else

namespace orvo::packbits {
RowCoder sse2RowCoder() { return nullptr; }
}  // namespace orvo::packbits

#endif
