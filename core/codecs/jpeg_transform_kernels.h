// The JPEG transforms written once over a value type T, so that the scalar
// reference (T = int32_t, one block) and the vector variant (T = eight
// 32-bit lanes, one block per lane) run the same operations in the same
// order and give the same values.  T provides +, -, unary -, products with
// int constants, arithmetic right shifts (rounding toward minus infinity)
// and divideShift(x, s), a division by 2^s that truncates toward zero.
//
// Forward: pre-additions P on rows and columns, a multiplication stage that
// applies the factorisation's cosine products to the two-dimensional array
// at once, and post-additions Q on rows and columns.  Constants are the
// cosine products times 256 (or 128 and 512), truncated.
//
// Only T-typed code belongs here: the vector variant includes this header
// with its instruction set enabled.
#pragma once

#include <cstdint>

#include "core/codecs/jpeg_transform.h"

namespace orvo::jpeg::kernels {

// The scalar division (internal linkage: each file that includes this
// header compiles its own).
static inline int32_t divideShift(int32_t x, int s) { return x / (1 << s); }

// Indexes whose factor of the factorisation is 1, and cos(pi/4).
inline constexpr int kPlain[4] = {0, 1, 3, 7};
inline constexpr int kScaled[2] = {2, 5};

template <class T>
inline void transpose(T *m) {
    for (int i = 0; i < 8; ++i) {
        for (int j = i + 1; j < 8; ++j) {
            const T t = m[8 * i + j];
            m[8 * i + j] = m[8 * j + i];
            m[8 * j + i] = t;
        }
    }
}

template <class T>
inline void preAddition(T *x) {
    const T t0 = x[0] + x[7], t1 = x[1] + x[6], t2 = x[2] + x[5], t3 = x[3] + x[4];
    const T t4 = x[3] - x[4], t5 = x[2] - x[5], t6 = x[1] - x[6], t7 = x[0] - x[7];
    x[0] = (t0 + t3) + (t1 + t2);
    x[1] = (t0 + t3) - (t1 + t2);
    x[2] = (t1 - t2) + (t0 - t3);
    x[3] = t0 - t3;
    x[4] = -(t4 + t5);
    x[5] = t5 + t6;
    x[6] = t6 + t7;
    x[7] = t7;
}

template <class T>
inline void postAddition(T *r) {
    const T r2 = r[2], r3 = r[3], r4 = r[4], r5 = r[5], r6 = r[6], r7 = r[7];
    r[2] = r2 + r3;
    r[3] = r3 - r2;
    r[4] = (r7 - r5) + r4;
    r[5] = (r7 + r5) + r6;
    r[6] = (r7 + r5) - r6;
    r[7] = (r7 - r5) - r4;
}

// The rotation of the odd pair (4, 6), its constants scaled by the factor
// of the other dimension: (138, 97, 334) for 1, (97, 69, 236) for cos(pi/4).
template <class T>
inline void forwardRotation(T &a, T &b, bool scaled) {
    const T z = (scaled ? 69 : 97) * (a + b);
    const T na = (-((scaled ? 97 : 138) * a + z)) >> 8;
    const T nb = ((scaled ? 236 : 334) * b - z) >> 8;
    a = na;
    b = nb;
}

template <class T>
inline void forwardMultiplication(T *w) {
    for (int j : kPlain) {
        T *r = w + 8 * j;
        r[2] = (181 * r[2]) >> 8;
        r[5] = (181 * r[5]) >> 8;
        forwardRotation(r[4], r[6], false);
    }
    for (int j : kScaled) {
        T *r = w + 8 * j;
        for (int k : kPlain) r[k] = (181 * r[k]) >> 8;
        r[2] = r[2] >> 1;
        r[5] = r[5] >> 1;
        forwardRotation(r[4], r[6], true);
    }
    T *r4 = w + 32, *r6 = w + 48;
    for (int k : kPlain) forwardRotation(r4[k], r6[k], false);
    for (int k : kScaled) forwardRotation(r4[k], r6[k], true);
    const T a = r4[4], b = r6[4], c = r4[6], d = r6[6];
    const T p = (90 * (a - d + b + c)) >> 8;
    const T q = (90 * (a - d - b - c)) >> 8;
    const T h = (a + d) >> 1;
    const T g = (b - c) >> 1;
    r4[4] = p + h;
    r6[4] = q - g;
    r4[6] = q + g;
    r6[6] = h - p;
}

template <class T>
inline void forward(T *block) {
    for (int i = 0; i < 8; ++i) preAddition(block + 8 * i);
    transpose(block);
    for (int i = 0; i < 8; ++i) preAddition(block + 8 * i);
    forwardMultiplication(block);
    for (int i = 0; i < 8; ++i) postAddition(block + 8 * i);
    transpose(block);
    for (int i = 0; i < 8; ++i) postAddition(block + 8 * i);
}

template <class T>
inline void inversePostAddition(T *r) {
    const T r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3], r4 = r[4], r5 = r[5], r6 = r[6], r7 = r[7];
    r[0] = 4 * r0;
    r[1] = 4 * r1;
    r[2] = 2 * (r2 - r3);
    r[3] = 2 * (r3 + r2);
    r[4] = 2 * (r4 - r7);
    r[5] = (r6 + r5) - (r7 + r4);
    r[6] = 2 * (r5 - r6);
    r[7] = (r6 + r5) + (r7 + r4);
}

template <class T>
inline void inverseRotation(T &a, T &b, bool scaled) {
    if (!scaled) {
        const T z = 97 * (a - b);
        const T na = -divideShift(334 * a - z, 8);
        const T nb = -divideShift(z - 138 * b, 8);
        a = na;
        b = nb;
    } else {
        const T z = 69 * (a - b);
        const T na = divideShift(2 * (z - 236 * a), 8);
        const T nb = divideShift(2 * (97 * b - z), 8);
        a = na;
        b = nb;
    }
}

template <class T>
inline void inverseMultiplication(T *w) {
    for (int j : kPlain) {
        T *r = w + 8 * j;
        r[2] = divideShift(362 * r[2], 8);
        r[5] = divideShift(362 * r[5], 8);
        inverseRotation(r[4], r[6], false);
    }
    for (int j : kScaled) {
        T *r = w + 8 * j;
        for (int k : kPlain) r[k] = divideShift(362 * r[k], 8);
        r[2] = 2 * r[2];
        r[5] = 2 * r[5];
        inverseRotation(r[4], r[6], true);
    }
    T *r4 = w + 32, *r6 = w + 48;
    for (int k : kPlain) inverseRotation(r4[k], r6[k], false);
    for (int k : kScaled) inverseRotation(r4[k], r6[k], true);
    const T a = r4[4], b = r6[4], c = r4[6], d = r6[6];
    const T p = divideShift(181 * ((a - d) + (c + b)), 8);
    const T q = divideShift(181 * ((a - d) - (c + b)), 8);
    const T h = a + d;
    r4[4] = divideShift(p + h, 1);
    r6[4] = divideShift(q + (c - b), 1);
    r4[6] = divideShift(q + (b - c), 1);
    r6[6] = divideShift(h - p, 1);
}

// Divides by 2^shift: by 8 on the rows, and on the columns by 8 and the
// multipliers' 2^kQuantizerFractionBits.
template <class T>
inline void inversePreAddition(T *r, int shift) {
    const T e = 2 * r[3], f = 2 * r[2] - e, g = 4 * r[7], h = 4 * r[6] - g, i = 4 * r[5] - h, j = -(4 * r[4]) - i;
    const T s = r[0] + r[1], d = r[0] - r[1];
    r[0] = divideShift(s + e + g, shift);
    r[1] = divideShift(d + f + h, shift);
    r[2] = divideShift(d - f + i, shift);
    r[3] = divideShift(s - e + j, shift);
    r[4] = divideShift(s - e - j, shift);
    r[5] = divideShift(d - f - i, shift);
    r[6] = divideShift(d + f - h, shift);
    r[7] = divideShift(s + e - g, shift);
}

template <class T>
inline void inverse(T *block) {
    for (int i = 0; i < 8; ++i) inversePostAddition(block + 8 * i);
    transpose(block);
    for (int i = 0; i < 8; ++i) inversePostAddition(block + 8 * i);
    inverseMultiplication(block);
    for (int i = 0; i < 64; ++i) block[i] = divideShift(block[i] + 8, 4);
    for (int i = 0; i < 8; ++i) inversePreAddition(block + 8 * i, 3);
    transpose(block);
    for (int i = 0; i < 8; ++i) inversePreAddition(block + 8 * i, 3 + kQuantizerFractionBits);
}

}  // namespace orvo::jpeg::kernels
