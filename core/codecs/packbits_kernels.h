// The PackBits row coder, shared by the scalar reference (packbits.cpp) and
// the per-instruction-set variants (packbits_sse2.cpp).  A variant differs
// only in how it finds the end of a literal run, and finds the same end, so
// every variant codes every row to the same bytes.
//
// Included by files compiled for other targets: everything here is a
// template or lives in a namespace the including file names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvo::packbits {

// Length of the literal run starting at p[0] (p[0] != p[1]): up to the first
// j >= 1 with p[j] == p[j + 1], at most `cap` bytes, from j = `from` on.
// p[cap] must be readable.
inline size_t literalTail(const uint8_t *p, size_t from, size_t cap) {
    size_t j = from;
    while (j < cap && p[j] != p[j + 1]) ++j;
    return j;
}

// Codes one row of `n` >= 1 bytes into `out` (room for 2 n + 2 bytes), data
// bytes XORed with `mask`; returns the bytes written.  Runs of equal bytes
// take a repeat code, up to 128 bytes each; the bytes between them go out
// as literals, a lone last byte as a literal of its own.
// `Literals::length(p, cap)` is literalTail(p, 1, cap) or an equal answer.
template <class Literals>
size_t codeRow(const uint8_t *p, size_t n, uint8_t mask, uint8_t *out) {
    uint8_t *o = out;
    size_t i = 0;
    while (i < n) {
        if (i == n - 1) {
            *o++ = 0x00;
            *o++ = p[i] ^ mask;
            ++i;
        } else if (p[i] == p[i + 1]) {
            size_t r = 2;
            while (r < 128 && i + r < n && p[i + r] == p[i]) ++r;
            *o++ = static_cast<uint8_t>(1 - static_cast<int>(r));
            *o++ = p[i] ^ mask;
            i += r;
        } else {
            const size_t cap = n - 1 - i < 128 ? n - 1 - i : 128;
            const size_t r = Literals::length(p + i, cap);
            *o++ = static_cast<uint8_t>(r - 1);
            if (mask == 0) {
                std::memcpy(o, p + i, r);
            } else {
                for (size_t k = 0; k < r; ++k) o[k] = p[i + k] ^ mask;
            }
            o += r;
            i += r;
        }
    }
    return static_cast<size_t>(o - out);
}

using RowCoder = size_t (*)(const uint8_t *row, size_t n, uint8_t mask, uint8_t *out);

// The SSE2 variant (packbits_sse2.cpp); null where the processor family has
// no SSE2 build.
RowCoder sse2RowCoder();

}  // namespace orvo::packbits
