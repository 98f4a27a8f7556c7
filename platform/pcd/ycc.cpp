// Interpolation, reduction and colour conversion of PhotoYCC planes.  The
// loops are plain integer C++, compiled twice: for the baseline and for
// AVX2, where the compiler vectorises them (32-bit multiplies and byte
// averages; the row conversion also packs its pixels with a byte shuffle);
// the variant is chosen once by the processor, and
// ORVO_FORCE_SCALAR keeps the baseline.  Both give the same bytes.
#include "platform/pcd/ycc.h"

#include <bit>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/cpu.h"
#include "platform/pcd/pcd_format.h"

namespace orvo::pcd {

namespace {

// Pairs of bytes are moved as 16-bit words (little-endian: the first byte
// low), so that the loops have no interleaved byte stores to hold the
// compiler back.
static_assert(std::endian::native == std::endian::little);

inline uint16_t load16(const uint8_t *at) {
    uint16_t word;
    std::memcpy(&word, at, 2);
    return word;
}
inline void store16(uint8_t *at, uint32_t low, uint32_t high) {
    const auto word = static_cast<uint16_t>(low | (high << 8));
    std::memcpy(at, &word, 2);
}

__attribute__((always_inline)) inline void upsamplePlane(const uint8_t *in, int width, int height, uint8_t *out) {
    const size_t outWidth = static_cast<size_t>(width) * 2;
    // Even rows: the input row with odd columns interpolated.
    for (int y = 0; y < height; ++y) {
        const uint8_t *source = in + static_cast<size_t>(y) * width;
        uint8_t *row = out + static_cast<size_t>(2 * y) * outWidth;
        for (int x = 0; x + 1 < width; ++x)
            store16(row + 2 * x, source[x], (source[x] + source[x + 1] + 1u) >> 1);
        store16(row + 2 * width - 2, source[width - 1], source[width - 1]);
    }
    // Odd rows: even columns the mean of the two samples above and below,
    // odd columns the mean of the four input samples around them (the last
    // row and column repeat past the edge).
    for (int y = 0; y < height; ++y) {
        uint8_t *row = out + static_cast<size_t>(2 * y + 1) * outWidth;
        const uint8_t *above = row - outWidth;
        const uint8_t *below = y + 1 < height ? row + outWidth : above;
        const uint8_t *top = in + static_cast<size_t>(y) * width;
        const uint8_t *bottom = y + 1 < height ? top + width : top;
        for (int x = 0; x + 1 < width; ++x)
            store16(row + 2 * x, ((load16(above + 2 * x) & 0xFFu) + (load16(below + 2 * x) & 0xFFu) + 1) >> 1,
                    (top[x] + top[x + 1] + bottom[x] + bottom[x + 1] + 2u) >> 2);
        const int last = width - 1;
        store16(row + 2 * last, (above[2 * last] + below[2 * last] + 1u) >> 1,
                (2u * top[last] + 2u * bottom[last] + 2) >> 2);
    }
}

__attribute__((always_inline)) inline void reducePlane(const uint8_t *in, int width, int height, uint8_t *out) {
    const int outWidth = width / 2;
    for (int y = 0; y < height / 2; ++y) {
        const uint8_t *top = in + static_cast<size_t>(2 * y) * width;
        const uint8_t *bottom = top + width;
        uint8_t *row = out + static_cast<size_t>(y) * outWidth;
        for (int x = 0; x < outWidth; ++x) {
            const uint32_t upper = load16(top + 2 * x), lower = load16(bottom + 2 * x);
            row[x] = static_cast<uint8_t>(((upper & 0xFF) + (upper >> 8) + (lower & 0xFF) + (lower >> 8) + 2) >> 2);
        }
    }
}

void upsamplePlain(const uint8_t *in, int width, int height, uint8_t *out) { upsamplePlane(in, width, height, out); }
void reducePlain(const uint8_t *in, int width, int height, uint8_t *out) { reducePlane(in, width, height, out); }

#if defined(__x86_64__)
__attribute__((target("avx2"))) void upsampleAvx2(const uint8_t *in, int width, int height, uint8_t *out) {
    upsamplePlane(in, width, height, out);
}
__attribute__((target("avx2"))) void reduceAvx2(const uint8_t *in, int width, int height, uint8_t *out) {
    reducePlane(in, width, height, out);
}
#endif

bool useAvx2() {
#if defined(__x86_64__)
    static const bool avx2 = !platform::scalarKernelsForced() && platform::processorInstructionSets().avx2;
    return avx2;
#else
    return false;
#endif
}

}  // namespace

void upsample(const uint8_t *in, int width, int height, uint8_t *out) {
#if defined(__x86_64__)
    if (useAvx2()) return upsampleAvx2(in, width, height, out);
#endif
    upsamplePlain(in, width, height, out);
}

void reduce(const uint8_t *in, int width, int height, uint8_t *out) {
#if defined(__x86_64__)
    if (useAvx2()) return reduceAvx2(in, width, height, out);
#endif
    reducePlain(in, width, height, out);
}

YccPlanes upsampleLevel(const YccPlanes &planes) {
    YccPlanes out;
    out.width = planes.width * 2;
    out.height = planes.height * 2;
    out.luma.resize(static_cast<size_t>(out.width) * out.height);
    out.chroma1.resize(static_cast<size_t>(planes.width) * planes.height);
    out.chroma2.resize(out.chroma1.size());
    upsample(planes.luma.data(), planes.width, planes.height, out.luma.data());
    upsample(planes.chroma1.data(), planes.width / 2, planes.height / 2, out.chroma1.data());
    upsample(planes.chroma2.data(), planes.width / 2, planes.height / 2, out.chroma2.data());
    return out;
}

YccPlanes reduceLevel(const YccPlanes &planes) {
    YccPlanes out;
    out.width = planes.width / 2;
    out.height = planes.height / 2;
    out.luma.resize(static_cast<size_t>(out.width) * out.height);
    out.chroma1.resize(static_cast<size_t>(out.width / 2) * (out.height / 2));
    out.chroma2.resize(out.chroma1.size());
    reduce(planes.luma.data(), planes.width, planes.height, out.luma.data());
    reduce(planes.chroma1.data(), planes.width / 2, planes.height / 2, out.chroma1.data());
    reduce(planes.chroma2.data(), planes.width / 2, planes.height / 2, out.chroma2.data());
    return out;
}

YccToRgb::YccToRgb() {
    for (int i = 0; i < 256; ++i) {
        luma_[i] = kLumaCoefficient * i;
        red2_[i] = kRedChroma2 * (i - kChroma2Zero);
        green1_[i] = kGreenChroma1 * (i - kChroma1Zero);
        green2_[i] = kGreenChroma2 * (i - kChroma2Zero);
        blue1_[i] = kBlueChroma1 * (i - kChroma1Zero);
    }
}

namespace {

// Pixels are computed in blocks as 32-bit words, blue, green and red in
// the low three bytes (plain integer arithmetic the compiler vectorises),
// then stored three bytes each.
constexpr int kBlock = 64;

__attribute__((always_inline)) inline void computeWords(const uint8_t *y, const uint8_t *c1, const uint8_t *c2, int n,
                                                        uint32_t *words) {
    const auto clip = [](int32_t fixed) {
        const int32_t value = (fixed + 0x8000) >> 16;
        return static_cast<uint32_t>(value < 0 ? 0 : value > 255 ? 255 : value);
    };
    for (int i = 0; i < n; ++i) {
        const int32_t l = kLumaCoefficient * y[i];
        const int32_t u = c1[i] - kChroma1Zero;
        const int32_t v = c2[i] - kChroma2Zero;
        words[i] = clip(l + kBlueChroma1 * u) | (clip(l + kGreenChroma1 * u + kGreenChroma2 * v) << 8) |
                   (clip(l + kRedChroma2 * v) << 16);
    }
}

// Words `from` to n - 1 of a block stored at `out` (the block's first
// pixel): each as 4 bytes whose fourth the next pixel overwrites, the
// row's last pixel (`endsRow`) as three bytes.
__attribute__((always_inline)) inline void storeWords(const uint32_t *words, int from, int n, bool endsRow,
                                                      uint8_t *out) {
    const int whole = endsRow ? n - 1 : n;
    for (int i = from; i < whole; ++i) std::memcpy(out + 3 * i, &words[i], 4);
    if (whole < n && whole >= from) {
        const uint32_t word = words[whole];
        out[3 * whole] = static_cast<uint8_t>(word);
        out[3 * whole + 1] = static_cast<uint8_t>(word >> 8);
        out[3 * whole + 2] = static_cast<uint8_t>(word >> 16);
    }
}

void convertRowPlain(const uint8_t *luma, const uint8_t *chroma1, const uint8_t *chroma2, int count, uint8_t *bgr) {
    uint32_t words[kBlock];
    for (int start = 0; start < count; start += kBlock) {
        const int n = count - start < kBlock ? count - start : kBlock;
        computeWords(luma + start, chroma1 + start, chroma2 + start, n, words);
        storeWords(words, 0, n, start + n == count, bgr + 3 * static_cast<size_t>(start));
    }
}

#if defined(__x86_64__)
// 32-bit multiplies vectorise well only from AVX2 on.  Eight words at a
// time are packed to 24 bytes by a byte shuffle within each 16-byte lane
// and stored as two 16-byte pieces 12 bytes apart, while 16 bytes fit
// before the row's end; the rest as above.
__attribute__((target("avx2"))) void convertRowAvx2(const uint8_t *luma, const uint8_t *chroma1,
                                                    const uint8_t *chroma2, int count, uint8_t *bgr) {
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                          0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    alignas(32) uint32_t words[kBlock];
    const size_t rowBytes = 3 * static_cast<size_t>(count);
    for (int start = 0; start < count; start += kBlock) {
        const int n = count - start < kBlock ? count - start : kBlock;
        computeWords(luma + start, chroma1 + start, chroma2 + start, n, words);
        uint8_t *out = bgr + 3 * static_cast<size_t>(start);
        int i = 0;
        // Eight pixels write bytes 3 i .. 3 i + 27 of the block.
        for (; i + 8 <= n && 3 * static_cast<size_t>(start + i) + 28 <= rowBytes; i += 8) {
            const __m256i packed =
                _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i *>(words + i)), pack);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 3 * i), _mm256_castsi256_si128(packed));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 3 * i + 12), _mm256_extracti128_si256(packed, 1));
        }
        storeWords(words, i, n, start + n == count, out);
    }
}
#endif

using RowConverter = void (*)(const uint8_t *, const uint8_t *, const uint8_t *, int, uint8_t *);

RowConverter chooseRowConverter() {
#if defined(__x86_64__)
    if (!platform::scalarKernelsForced() && platform::processorInstructionSets().avx2) return convertRowAvx2;
#endif
    return convertRowPlain;
}

}  // namespace

void convertRow(const uint8_t *luma, const uint8_t *chroma1, const uint8_t *chroma2, int count, uint8_t *bgr) {
    static const RowConverter converter = chooseRowConverter();
    converter(luma, chroma1, chroma2, count, bgr);
}

const YccToRgb &yccToRgb() {
    static const YccToRgb tables;
    return tables;
}

YccToRgb16::YccToRgb16() {
    // 16-bit units per unit of the 8-bit scale, in 24.8 fixed point.
    constexpr double kOne = 256.0 * 65535.0 / (1.3584 * 255.0);
    for (int i = 0; i < 256; ++i) {
        const double chroma1 = 2.2179 * (i - kChroma1Zero);
        const double chroma2 = 1.8215 * (i - kChroma2Zero);
        luma_[i] = static_cast<int32_t>(std::lround(1.3584 * i * kOne));
        red2_[i] = static_cast<int32_t>(std::lround(chroma2 * kOne));
        green1_[i] = static_cast<int32_t>(std::lround(-0.194 * chroma1 * kOne));
        green2_[i] = static_cast<int32_t>(std::lround(-0.509 * chroma2 * kOne));
        blue1_[i] = static_cast<int32_t>(std::lround(chroma1 * kOne));
    }
}

const YccToRgb16 &yccToRgb16() {
    static const YccToRgb16 tables;
    return tables;
}

}  // namespace orvo::pcd

namespace orvo::pcd {

void rgbToYcc(uint8_t red, uint8_t green, uint8_t blue, uint8_t *y, uint8_t *c1, uint8_t *c2) {
    const double luma = 0.299 * red + 0.587 * green + 0.114 * blue;
    const auto clip = [](double value) {
        const long rounded = std::lround(value);
        return static_cast<uint8_t>(rounded < 0 ? 0 : rounded > 255 ? 255 : rounded);
    };
    *y = clip(luma / 1.3584);
    *c1 = clip((blue - luma) / 2.2179 + kChroma1Zero);
    *c2 = clip((red - luma) / 1.8215 + kChroma2Zero);
}

}  // namespace orvo::pcd
