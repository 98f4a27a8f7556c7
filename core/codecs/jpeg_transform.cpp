// Scalar reference transforms and colour conversions of the JPEG codec.
//
// Forward: pre-additions P on rows and columns, a multiplication stage that
// applies the factorisation's cosine products to the two-dimensional array
// at once, and post-additions Q on rows and columns.  Constants are the
// cosine products times 256 (or 128 and 512), truncated; products are
// shifted right (rounding toward minus infinity) in the forward direction
// and divided (toward zero) in the inverse direction.
#include "core/codecs/jpeg_transform.h"

#include <algorithm>
#include <utility>

namespace orvo::jpeg {
namespace {

void transpose(int32_t *m) {
    for (int i = 0; i < 8; ++i) {
        for (int j = i + 1; j < 8; ++j) std::swap(m[8 * i + j], m[8 * j + i]);
    }
}

void preAddition(int32_t *x) {
    const int32_t t0 = x[0] + x[7], t1 = x[1] + x[6], t2 = x[2] + x[5], t3 = x[3] + x[4];
    const int32_t t4 = x[3] - x[4], t5 = x[2] - x[5], t6 = x[1] - x[6], t7 = x[0] - x[7];
    x[0] = (t0 + t3) + (t1 + t2);
    x[1] = (t0 + t3) - (t1 + t2);
    x[2] = (t1 - t2) + (t0 - t3);
    x[3] = t0 - t3;
    x[4] = -(t4 + t5);
    x[5] = t5 + t6;
    x[6] = t6 + t7;
    x[7] = t7;
}

void postAddition(int32_t *r) {
    const int32_t r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3], r4 = r[4], r5 = r[5], r6 = r[6], r7 = r[7];
    r[0] = r0;
    r[1] = r1;
    r[2] = r2 + r3;
    r[3] = r3 - r2;
    r[4] = (r7 - r5) + r4;
    r[5] = (r7 + r5) + r6;
    r[6] = (r7 + r5) - r6;
    r[7] = (r7 - r5) - r4;
}

// The rotation of the odd pair (4, 6), with its constants scaled by the
// factor of the other dimension: (138, 97, 334) for 1, (97, 69, 236) for
// cos(pi/4).
inline void forwardRotation(int32_t &a, int32_t &b, bool scaled) {
    const int32_t z = (scaled ? 69 : 97) * (a + b);
    const int32_t na = (-((scaled ? 97 : 138) * a + z)) >> 8;
    const int32_t nb = ((scaled ? 236 : 334) * b - z) >> 8;
    a = na;
    b = nb;
}

void forwardMultiplication(int32_t *w) {
    for (int j : {0, 1, 3, 7}) {
        int32_t *r = w + 8 * j;
        r[2] = (181 * r[2]) >> 8;
        r[5] = (181 * r[5]) >> 8;
        forwardRotation(r[4], r[6], false);
    }
    for (int j : {2, 5}) {
        int32_t *r = w + 8 * j;
        for (int k : {0, 1, 3, 7}) r[k] = (181 * r[k]) >> 8;
        r[2] >>= 1;
        r[5] >>= 1;
        forwardRotation(r[4], r[6], true);
    }
    int32_t *r4 = w + 32, *r6 = w + 48;
    for (int k : {0, 1, 3, 7}) forwardRotation(r4[k], r6[k], false);
    for (int k : {2, 5}) forwardRotation(r4[k], r6[k], true);
    const int32_t a = r4[4], b = r6[4], c = r4[6], d = r6[6];
    const int32_t p = (90 * (a - d + b + c)) >> 8;
    const int32_t q = (90 * (a - d - b - c)) >> 8;
    const int32_t h = (a + d) >> 1;
    const int32_t g = (b - c) >> 1;
    r4[4] = p + h;
    r6[4] = q - g;
    r4[6] = q + g;
    r6[6] = h - p;
}

void inversePostAddition(int32_t *r) {
    const int32_t r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3], r4 = r[4], r5 = r[5], r6 = r[6], r7 = r[7];
    r[0] = 4 * r0;
    r[1] = 4 * r1;
    r[2] = 2 * (r2 - r3);
    r[3] = 2 * (r3 + r2);
    r[4] = 2 * (r4 - r7);
    r[5] = (r6 + r5) - (r7 + r4);
    r[6] = 2 * (r5 - r6);
    r[7] = (r6 + r5) + (r7 + r4);
}

inline void inverseRotation(int32_t &a, int32_t &b, bool scaled) {
    if (!scaled) {
        const int32_t z = 97 * (a - b);
        const int32_t na = -((334 * a - z) / 256);
        const int32_t nb = -((z - 138 * b) / 256);
        a = na;
        b = nb;
    } else {
        const int32_t z = 69 * (a - b);
        const int32_t na = 2 * (z - 236 * a) / 256;
        const int32_t nb = 2 * (97 * b - z) / 256;
        a = na;
        b = nb;
    }
}

void inverseMultiplication(int32_t *w) {
    for (int j : {0, 1, 3, 7}) {
        int32_t *r = w + 8 * j;
        r[2] = 362 * r[2] / 256;
        r[5] = 362 * r[5] / 256;
        inverseRotation(r[4], r[6], false);
    }
    for (int j : {2, 5}) {
        int32_t *r = w + 8 * j;
        for (int k : {0, 1, 3, 7}) r[k] = 362 * r[k] / 256;
        r[2] *= 2;
        r[5] *= 2;
        inverseRotation(r[4], r[6], true);
    }
    int32_t *r4 = w + 32, *r6 = w + 48;
    for (int k : {0, 1, 3, 7}) inverseRotation(r4[k], r6[k], false);
    for (int k : {2, 5}) inverseRotation(r4[k], r6[k], true);
    const int32_t a = r4[4], b = r6[4], c = r4[6], d = r6[6];
    const int32_t p = 181 * ((a - d) + (c + b)) / 256;
    const int32_t q = 181 * ((a - d) - (c + b)) / 256;
    const int32_t h = a + d;
    r4[4] = (p + h) / 2;
    r6[4] = (q + (c - b)) / 2;
    r4[6] = (q + (b - c)) / 2;
    r6[6] = (h - p) / 2;
}

void inversePreAddition(int32_t *r) {
    const int32_t e = 2 * r[3], f = 2 * r[2] - e, g = 4 * r[7], h = 4 * r[6] - g, i = 4 * r[5] - h,
                  j = -4 * r[4] - i;
    const int32_t s = r[0] + r[1], d = r[0] - r[1];
    r[0] = (s + e + g) / 8;
    r[1] = (d + f + h) / 8;
    r[2] = (d - f + i) / 8;
    r[3] = (s - e + j) / 8;
    r[4] = (s - e - j) / 8;
    r[5] = (d - f - i) / 8;
    r[6] = (d + f - h) / 8;
    r[7] = (s + e - g) / 8;
}

inline uint8_t clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

void forwardTransform(int32_t block[64]) {
    for (int i = 0; i < 8; ++i) preAddition(block + 8 * i);
    transpose(block);
    for (int i = 0; i < 8; ++i) preAddition(block + 8 * i);
    forwardMultiplication(block);
    for (int i = 0; i < 8; ++i) postAddition(block + 8 * i);
    transpose(block);
    for (int i = 0; i < 8; ++i) postAddition(block + 8 * i);
}

void inverseTransform(int32_t block[64]) {
    for (int i = 0; i < 8; ++i) inversePostAddition(block + 8 * i);
    transpose(block);
    for (int i = 0; i < 8; ++i) inversePostAddition(block + 8 * i);
    inverseMultiplication(block);
    for (int i = 0; i < 64; ++i) block[i] = (block[i] + 8) / 16;
    for (int i = 0; i < 8; ++i) inversePreAddition(block + 8 * i);
    transpose(block);
    for (int i = 0; i < 8; ++i) inversePreAddition(block + 8 * i);
}

int32_t inverseTransformDc(int32_t dc) {
    // Only W[0][0] = 16 dc is non-zero through the multiplication; each
    // pre-addition pass then divides by 8.
    const int32_t w = (16 * dc + 8) / 16;
    return (w / 8) / 8;
}

void rgbToYcc(const uint8_t *r, const uint8_t *g, const uint8_t *b, size_t n, uint8_t *y, uint8_t *cb,
              uint8_t *cr) {
    for (size_t i = 0; i < n; ++i) {
        const int32_t R = r[i], G = g[i], B = b[i];
        y[i] = static_cast<uint8_t>((77 * R + 150 * G + 29 * B + 128) >> 8);
        cb[i] = static_cast<uint8_t>((128 * B + 32768 - 43 * R - 85 * G) >> 8);
        cr[i] = static_cast<uint8_t>((128 * R + 32768 - 107 * G - 21 * B) >> 8);
    }
}

void yccToRgb(const int16_t *y, const int16_t *cb, const int16_t *cr, size_t n, uint8_t *r, uint8_t *g,
              uint8_t *b) {
    for (size_t i = 0; i < n; ++i) {
        const int32_t Y = 256 * (y[i] + 128), Cb = cb[i], Cr = cr[i];
        r[i] = clamp255((Y + 359 * Cr + 128) >> 8);
        g[i] = clamp255((Y - 88 * Cb - 183 * Cr + 128) >> 8);
        b[i] = clamp255((Y + 454 * Cb + 128) >> 8);
    }
}

}  // namespace orvo::jpeg
