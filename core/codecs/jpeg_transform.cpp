// Scalar reference transforms and colour conversions of the JPEG codec, and
// the run-time choice of their AVX2 variants.
#include "core/codecs/jpeg_transform.h"

#include <algorithm>
#include <cstring>

#include "core/codecs/jpeg_transform_kernels.h"
#include "core/data/cpu.h"

namespace orvo::jpeg {
namespace {

inline uint8_t clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

void forwardTransform(int32_t block[64]) { kernels::forward(block); }

void inverseTransform(int32_t block[64]) { kernels::inverse(block); }

int32_t inverseTransformDc(int32_t dc) {
    // Only W[0][0] = 16 dc is non-zero through the multiplication; the
    // pre-addition passes then divide by 8 and by 8 2^kQuantizerFractionBits.
    const int32_t w = (16 * dc + 8) / 16;
    return (w / 8) / (8 << kQuantizerFractionBits);
}

namespace scalar {

void rgbToYcc(const uint8_t *r, const uint8_t *g, const uint8_t *b, size_t n, uint8_t *y, uint8_t *cb,
              uint8_t *cr) {
    for (size_t i = 0; i < n; ++i) {
        const int32_t R = r[i], G = g[i], B = b[i];
        y[i] = static_cast<uint8_t>((77 * R + 150 * G + 29 * B + 128) >> 8);
        cb[i] = static_cast<uint8_t>((128 * B + 32768 - 43 * R - 85 * G) >> 8);
        cr[i] = static_cast<uint8_t>((128 * R + 32768 - 107 * G - 21 * B) >> 8);
    }
}

void forwardQuantizeBatch(const uint8_t *const src[8], const ptrdiff_t stride[8], const uint32_t *const recip[8],
                          int count, int32_t out[][64]) {
    for (int j = 0; j < count; ++j) {
        int32_t block[64];
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) block[8 * y + x] = src[j][y * stride[j] + x] - 128;
        }
        forwardTransform(block);
        for (int p = 0; p < 64; ++p) {
            const int32_t v = block[p];
            const uint64_t magnitude = static_cast<uint64_t>(v < 0 ? -static_cast<int64_t>(v) : v);
            const int32_t q = static_cast<int32_t>((magnitude * recip[j][p]) >> 31);
            out[j][p] = v < 0 ? -q : q;
        }
    }
}

void forwardTransformBatch(int32_t lanes[8 * 64]) {
    for (int j = 0; j < kBatch; ++j) {
        int32_t block[64];
        for (int p = 0; p < 64; ++p) block[p] = lanes[8 * p + j];
        forwardTransform(block);
        for (int p = 0; p < 64; ++p) lanes[8 * p + j] = block[p];
    }
}

void inverseTransformBatch(int32_t lanes[8 * 64], int count, int16_t *const out[8], ptrdiff_t stride) {
    for (int j = 0; j < count; ++j) {
        int32_t block[64];
        for (int p = 0; p < 64; ++p) block[p] = lanes[8 * p + j];
        inverseTransform(block);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                out[j][y * stride + x] = static_cast<int16_t>(std::clamp(block[8 * y + x], -32768, 32767));
            }
        }
    }
    std::memset(lanes, 0, sizeof(int32_t) * 8 * 64);
}

void yccToRgb(const int16_t *y, const int16_t *cb, const int16_t *cr, size_t n, uint8_t *r, uint8_t *g, uint8_t *b) {
    for (size_t i = 0; i < n; ++i) {
        const int32_t Y = 256 * (y[i] + 128), Cb = cb[i], Cr = cr[i];
        r[i] = clamp255((Y + 359 * Cr + 128) >> 8);
        g[i] = clamp255((Y - 88 * Cb - 183 * Cr + 128) >> 8);
        b[i] = clamp255((Y + 454 * Cb + 128) >> 8);
    }
}

}  // namespace scalar

#if defined(__x86_64__) || defined(__i386__)
void rgbToYcc(const uint8_t *r, const uint8_t *g, const uint8_t *b, size_t n, uint8_t *y, uint8_t *cb, uint8_t *cr) {
    usableInstructionSets().avx2 ? avx2::rgbToYcc(r, g, b, n, y, cb, cr) : scalar::rgbToYcc(r, g, b, n, y, cb, cr);
}
void forwardQuantizeBatch(const uint8_t *const src[8], const ptrdiff_t stride[8], const uint32_t *const recip[8],
                          int count, int32_t out[][64]) {
    usableInstructionSets().avx2 ? avx2::forwardQuantizeBatch(src, stride, recip, count, out)
                  : scalar::forwardQuantizeBatch(src, stride, recip, count, out);
}
void forwardTransformBatch(int32_t lanes[8 * 64]) {
    usableInstructionSets().avx2 ? avx2::forwardTransformBatch(lanes) : scalar::forwardTransformBatch(lanes);
}
void inverseTransformBatch(int32_t lanes[8 * 64], int count, int16_t *const out[8], ptrdiff_t stride) {
    usableInstructionSets().avx2 ? avx2::inverseTransformBatch(lanes, count, out, stride)
                  : scalar::inverseTransformBatch(lanes, count, out, stride);
}
void yccToRgb(const int16_t *y, const int16_t *cb, const int16_t *cr, size_t n, uint8_t *r, uint8_t *g, uint8_t *b) {
    usableInstructionSets().avx2 ? avx2::yccToRgb(y, cb, cr, n, r, g, b) : scalar::yccToRgb(y, cb, cr, n, r, g, b);
}
#else
void rgbToYcc(const uint8_t *r, const uint8_t *g, const uint8_t *b, size_t n, uint8_t *y, uint8_t *cb, uint8_t *cr) {
    scalar::rgbToYcc(r, g, b, n, y, cb, cr);
}
void forwardQuantizeBatch(const uint8_t *const src[8], const ptrdiff_t stride[8], const uint32_t *const recip[8],
                          int count, int32_t out[][64]) {
    scalar::forwardQuantizeBatch(src, stride, recip, count, out);
}
void forwardTransformBatch(int32_t lanes[8 * 64]) { scalar::forwardTransformBatch(lanes); }
void inverseTransformBatch(int32_t lanes[8 * 64], int count, int16_t *const out[8], ptrdiff_t stride) {
    scalar::inverseTransformBatch(lanes, count, out, stride);
}
void yccToRgb(const int16_t *y, const int16_t *cb, const int16_t *cr, size_t n, uint8_t *r, uint8_t *g, uint8_t *b) {
    scalar::yccToRgb(y, cb, cr, n, r, g, b);
}
#endif

}  // namespace orvo::jpeg
