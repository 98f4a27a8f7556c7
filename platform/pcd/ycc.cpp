// Interpolation, reduction and colour conversion of PhotoYCC planes.  The
// plane loops are plain integer C++, compiled twice: for the baseline and
// for AVX2, where the compiler vectorises them (byte averages and sums).
// The row kernels (halving, chroma interpolation, conversion to BGR) have
// a scalar reference and AVX2 intrinsics that give its bytes.  The variant
// is chosen once by the processor, and ORVO_FORCE_SCALAR keeps the
// baseline.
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

// The scalar row kernels of the one-pass thumbnail.
void halveRowsPlain(const uint8_t *top, const uint8_t *bottom, int outWidth, uint8_t *out) {
    for (int x = 0; x < outWidth; ++x)
        out[x] = static_cast<uint8_t>((top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1] + 2u) >> 2);
}

void interpolateRowsPlain(const uint8_t *upper, const uint8_t *lower, int width, uint8_t *even, uint8_t *odd) {
    for (int x = 0; x < width; ++x) {
        even[2 * x] = upper[x];
        even[2 * x + 1] = static_cast<uint8_t>((upper[x] + upper[x + 1] + 1u) >> 1);
        odd[2 * x] = static_cast<uint8_t>((upper[x] + lower[x] + 1u) >> 1);
        odd[2 * x + 1] = static_cast<uint8_t>((upper[x] + upper[x + 1] + lower[x] + lower[x + 1] + 2u) >> 2);
    }
}

#if defined(__x86_64__)
// AVX2 kernels with intrinsics.
//
// halve sums byte pairs with a multiply-add by ones; interpolate uses the
// byte average (exactly (a + b + 1) >> 1) and 16-bit sums for the
// four-sample means.
//
// convert needs the 32-bit sums of the 16.16 conversion without 32-bit
// multiplies.  With the chroma zero points and the rounding 0x8000 folded
// into constants, each sum is split into a multiple of 65536 and a rest
// whose coefficients fit 16 bits (Y, C1, C2 the stored bytes):
//   blue  = 89024 Y + 145352 (C1 - 156) + 0x8000
//         = 65536 (Y + 2 C1) + 23488 Y + 14280 C1 - 22642144
//   green = 89024 Y - 28198 (C1 - 156) - 60761 (C2 - 137) + 0x8000
//         = 65536 (Y - C2) + 23488 Y - 28198 C1 + 4775 C2 + 12755913
//   red   = 89024 Y + 119374 (C2 - 137) + 0x8000
//         = 65536 (Y + 2 C2) + 23488 Y - 11698 C2 - 16321470
// The multiple of 65536 passes through the shift by 16 unchanged, so each
// channel is its whole part plus (rest >> 16), the rest coming from 16-bit
// multiply-adds of the pairs (Y, C1) and (Y, C2).  The unsigned saturating
// pack clips to 0..255 as the scalar clip does.
constexpr int32_t pairOf(int low, int high) {
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16) |
                                static_cast<uint16_t>(low));
}

#define ORVO_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// Sixteen rounded 2 x 2 means of 32 bytes of two rows, in 16 bits.
ORVO_AVX2_INLINE __m256i halvedSums(const uint8_t *upper, const uint8_t *lower) {
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i a = _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(upper)), ones);
    const __m256i b = _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(lower)), ones);
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(a, b), _mm256_set1_epi16(2)), 2);
}

// Rounded means of four rows of eight samples widened to 16 bits.
ORVO_AVX2_INLINE __m128i fourMeans(__m128i a, __m128i b, __m128i c, __m128i d) {
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, d));
    return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(2)), 2);
}

ORVO_AVX2_INLINE __m256i loadWidened(const uint8_t *plane) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(plane)));
}

// The rests of the four pixels of each 32-bit half, rounded down by 16
// bits and packed back to 16 bits in pixel order (the unpacks before and
// the pack both work within 128-bit lanes).
ORVO_AVX2_INLINE __m256i rests(__m256i low, __m256i high) {
    return _mm256_packs_epi32(_mm256_srai_epi32(low, 16), _mm256_srai_epi32(high, 16));
}

__attribute__((target("avx2"))) void halveRowsAvx2(const uint8_t *top, const uint8_t *bottom, int outWidth,
                                                    uint8_t *out) {
    int x = 0;
    for (; x + 32 <= outWidth; x += 32) {
        const __m256i first = halvedSums(top + 2 * x, bottom + 2 * x);
        const __m256i second = halvedSums(top + 2 * x + 32, bottom + 2 * x + 32);
        // The pack interleaves the halves' 128-bit lanes; the permute
        // puts them back in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), packed);
    }
    for (; x + 16 <= outWidth; x += 16) {
        const __m256i means = halvedSums(top + 2 * x, bottom + 2 * x);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(means, means), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm256_castsi256_si128(packed));
    }
    halveRowsPlain(top + 2 * x, bottom + 2 * x, outWidth - x, out + x);
}

__attribute__((target("avx2"))) void interpolateRowsAvx2(const uint8_t *upper, const uint8_t *lower, int width,
                                                          uint8_t *even, uint8_t *odd) {
    const __m128i zero = _mm_setzero_si128();
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i *>(upper + x));
        const __m128i upNext = _mm_loadu_si128(reinterpret_cast<const __m128i *>(upper + x + 1));
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lower + x));
        const __m128i lowNext = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lower + x + 1));
        const __m128i across = _mm_avg_epu8(up, upNext);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(even + 2 * x), _mm_unpacklo_epi8(up, across));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(even + 2 * x + 16), _mm_unpackhi_epi8(up, across));
        const __m128i down = _mm_avg_epu8(up, low);
        const __m128i centres = _mm_packus_epi16(
            fourMeans(_mm_unpacklo_epi8(up, zero), _mm_unpacklo_epi8(upNext, zero), _mm_unpacklo_epi8(low, zero),
                      _mm_unpacklo_epi8(lowNext, zero)),
            fourMeans(_mm_unpackhi_epi8(up, zero), _mm_unpackhi_epi8(upNext, zero), _mm_unpackhi_epi8(low, zero),
                      _mm_unpackhi_epi8(lowNext, zero)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(odd + 2 * x), _mm_unpacklo_epi8(down, centres));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(odd + 2 * x + 16), _mm_unpackhi_epi8(down, centres));
    }
    interpolateRowsPlain(upper + x, lower + x, width - x, even + 2 * x, odd + 2 * x);
}

__attribute__((target("avx2"))) void convertRowAvx2(const uint8_t *luma, const uint8_t *chroma1,
                                                    const uint8_t *chroma2, int count, uint8_t *bgr) {
    const __m256i blueRest = _mm256_set1_epi32(pairOf(23488, 14280));
    const __m256i greenRest1 = _mm256_set1_epi32(pairOf(23488, -28198));
    const __m256i greenRest2 = _mm256_set1_epi32(pairOf(0, 4775));
    const __m256i redRest = _mm256_set1_epi32(pairOf(23488, -11698));
    const __m256i blueConstant = _mm256_set1_epi32(-22642144);
    const __m256i greenConstant = _mm256_set1_epi32(12755913);
    const __m256i redConstant = _mm256_set1_epi32(-16321470);
    // Within each 128-bit lane: bytes 0-7 blue, 8-15 green of eight pixels
    // (the first shuffle pair) and bytes 0-7 red (the second); the output
    // bytes 0-15 and 16-23 of those pixels.
    const __m256i firstBlueGreen = _mm256_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5,  //
                                                    0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5);
    const __m256i firstRed = _mm256_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1,  //
                                              -1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
    const __m256i secondBlueGreen = _mm256_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                                     13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i secondRed = _mm256_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                               -1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i y = loadWidened(luma + i);
        const __m256i c1 = loadWidened(chroma1 + i);
        const __m256i c2 = loadWidened(chroma2 + i);
        const __m256i yc1Low = _mm256_unpacklo_epi16(y, c1), yc1High = _mm256_unpackhi_epi16(y, c1);
        const __m256i yc2Low = _mm256_unpacklo_epi16(y, c2), yc2High = _mm256_unpackhi_epi16(y, c2);
        const __m256i blue = _mm256_add_epi16(
            _mm256_add_epi16(y, _mm256_add_epi16(c1, c1)),
            rests(_mm256_add_epi32(_mm256_madd_epi16(yc1Low, blueRest), blueConstant),
                  _mm256_add_epi32(_mm256_madd_epi16(yc1High, blueRest), blueConstant)));
        const __m256i green = _mm256_add_epi16(
            _mm256_sub_epi16(y, c2),
            rests(_mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(yc1Low, greenRest1), greenConstant),
                                   _mm256_madd_epi16(yc2Low, greenRest2)),
                  _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(yc1High, greenRest1), greenConstant),
                                   _mm256_madd_epi16(yc2High, greenRest2))));
        const __m256i red = _mm256_add_epi16(
            _mm256_add_epi16(y, _mm256_add_epi16(c2, c2)),
            rests(_mm256_add_epi32(_mm256_madd_epi16(yc2Low, redRest), redConstant),
                  _mm256_add_epi32(_mm256_madd_epi16(yc2High, redRest), redConstant)));
        const __m256i blueGreen = _mm256_packus_epi16(blue, green);
        const __m256i reds = _mm256_packus_epi16(red, red);
        const __m256i first = _mm256_or_si256(_mm256_shuffle_epi8(blueGreen, firstBlueGreen),
                                              _mm256_shuffle_epi8(reds, firstRed));
        const __m256i second = _mm256_or_si256(_mm256_shuffle_epi8(blueGreen, secondBlueGreen),
                                               _mm256_shuffle_epi8(reds, secondRed));
        uint8_t *out = bgr + 3 * static_cast<size_t>(i);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm256_castsi256_si128(first));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 16), _mm256_castsi256_si128(second));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 24), _mm256_extracti128_si256(first, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 40), _mm256_extracti128_si256(second, 1));
    }
    if (i < count) convertRowPlain(luma + i, chroma1 + i, chroma2 + i, count - i, bgr + 3 * static_cast<size_t>(i));
}

const YccRowKernels kAvx2RowKernels{halveRowsAvx2, interpolateRowsAvx2, convertRowAvx2};
#endif

const YccRowKernels kScalarRowKernels{halveRowsPlain, interpolateRowsPlain, convertRowPlain};

}  // namespace

const YccRowKernels &scalarRowKernels() { return kScalarRowKernels; }

const YccRowKernels *avx2RowKernels() {
#if defined(__x86_64__)
    static const bool avx2 = platform::processorInstructionSets().avx2;
    return avx2 ? &kAvx2RowKernels : nullptr;
#else
    return nullptr;
#endif
}

const YccRowKernels &rowKernels() {
    static const YccRowKernels &chosen =
        !platform::scalarKernelsForced() && avx2RowKernels() != nullptr ? *avx2RowKernels() : kScalarRowKernels;
    return chosen;
}

void convertRow(const uint8_t *luma, const uint8_t *chroma1, const uint8_t *chroma2, int count, uint8_t *bgr) {
    rowKernels().convert(luma, chroma1, chroma2, count, bgr);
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
