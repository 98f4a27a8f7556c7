// Blank page scoring for `orvo scan --skip-blank`: the share of a packed
// bitmap's pixels that are ink, in percent.  A pixel is ink when its
// luminance (ITU-R BT.601 weights, 77 R + 150 G + 29 B over 256) is below
// half of white; palette pixels by their colour table entry, bilevel rows a
// byte at a time by their count of set bits.  The block is read bounded by
// its own size: -1 for one that is not a whole packed bitmap (a 40-byte
// header, 1, 4, 8 or 24 bits, its table and rows all inside).
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orvo::cli {

// The ink pixels of a row of `width` BGR triples.
inline uint32_t inkOfBgrRow(const uint8_t *row, int32_t width) {
    uint32_t ink = 0;
    for (int32_t x = 0; x < width; ++x)
        ink += 77u * row[3 * x + 2] + 150u * row[3 * x + 1] + 29u * row[3 * x] < 128u * 256u ? 1u : 0u;
    return ink;
}

#if defined(__x86_64__)
// Sixteen pixels a step: the three 16-byte loads are sorted into blue,
// green and red by byte shuffles, the luminance summed in 16 bits (at most
// 256 x 255, so a pixel is bright exactly when the sum's top bit is set),
// and the bright ones counted per lane.
__attribute__((target("ssse3"))) inline uint32_t inkOfBgrRowSsse3(const uint8_t *row, int32_t width) {
    const __m128i blue0 = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i blue1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
    const __m128i blue2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
    const __m128i green0 = _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i green1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1);
    const __m128i green2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14);
    const __m128i red0 = _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i red1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1);
    const __m128i red2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15);
    const __m128i zero = _mm_setzero_si128();
    const __m128i blueWeight = _mm_set1_epi16(29), greenWeight = _mm_set1_epi16(150), redWeight = _mm_set1_epi16(77);
    __m128i bright = zero;  // per lane at most 2 a step: rows under 65536 pixels cannot wrap it
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const uint8_t *at = row + 3 * x;
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 16));
        const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 32));
        const __m128i b = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, blue0), _mm_shuffle_epi8(v1, blue1)),
                                       _mm_shuffle_epi8(v2, blue2));
        const __m128i g = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, green0), _mm_shuffle_epi8(v1, green1)),
                                       _mm_shuffle_epi8(v2, green2));
        const __m128i r = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, red0), _mm_shuffle_epi8(v1, red1)),
                                       _mm_shuffle_epi8(v2, red2));
        auto luminance = [&](__m128i (*unpack)(__m128i, __m128i)) {
            return _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(unpack(b, zero), blueWeight),
                                               _mm_mullo_epi16(unpack(g, zero), greenWeight)),
                                 _mm_mullo_epi16(unpack(r, zero), redWeight));
        };
        bright = _mm_add_epi16(bright, _mm_srli_epi16(luminance(_mm_unpacklo_epi8), 15));
        bright = _mm_add_epi16(bright, _mm_srli_epi16(luminance(_mm_unpackhi_epi8), 15));
    }
    __m128i sums = _mm_madd_epi16(bright, _mm_set1_epi16(1));
    sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2)));
    sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(2, 3, 0, 1)));
    const auto brightCount = static_cast<uint32_t>(_mm_cvtsi128_si32(sums));
    return static_cast<uint32_t>(x) - brightCount + inkOfBgrRow(row + 3 * x, width - x);
}
#endif

inline double packedDibInkPercent(std::span<const uint8_t> bytes) {
    if (bytes.size() < 40) return -1;
    int32_t width, height;
    uint16_t bits;
    uint32_t headerSize, used;
    std::memcpy(&headerSize, bytes.data(), 4);
    std::memcpy(&width, bytes.data() + 4, 4);
    std::memcpy(&height, bytes.data() + 8, 4);
    std::memcpy(&bits, bytes.data() + 14, 2);
    std::memcpy(&used, bytes.data() + 32, 4);
    if (headerSize != 40 || width <= 0 || height <= 0 || (bits != 1 && bits != 4 && bits != 8 && bits != 24)) return -1;
    const uint32_t entries = bits == 24 ? 0 : used != 0 ? used : 1u << bits;
    const uint64_t stride = (uint64_t{bits} * static_cast<uint32_t>(width) + 31) / 32 * 4;
    const uint64_t offset = 40 + uint64_t{entries} * 4;
    if (entries > 256 || offset + stride * static_cast<uint32_t>(height) > bytes.size()) return -1;
    auto dark = [](uint32_t blue, uint32_t green, uint32_t red) { return 77 * red + 150 * green + 29 * blue < 128 * 256; };
    bool inkOf[256] = {};
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t *entry = bytes.data() + 40 + 4 * i;
        inkOf[i] = dark(entry[0], entry[1], entry[2]);
    }
    uint64_t ink = 0;
#if defined(__x86_64__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3") != 0;
#endif
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *row = bytes.data() + offset + stride * static_cast<uint32_t>(y);
        switch (bits) {
        case 24:
#if defined(__x86_64__)
            if (ssse3 && width < 65536) {
                ink += inkOfBgrRowSsse3(row, width);
                break;
            }
#endif
            ink += inkOfBgrRow(row, width);
            break;
        case 8:
            for (int32_t x = 0; x < width; ++x) ink += inkOf[row[x]];
            break;
        case 4:
            for (int32_t x = 0; x < width; ++x) ink += inkOf[(x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2]) & 0x0F];
            break;
        default: {
            // Whole bytes by their count of set bits, then the last bits.
            uint64_t ones = 0;
            const int32_t whole = width / 8;
            int32_t i = 0;
            for (; i + 8 <= whole; i += 8) {
                uint64_t word;
                std::memcpy(&word, row + i, 8);
                ones += static_cast<uint64_t>(__builtin_popcountll(word));
            }
            for (; i < whole; ++i) ones += static_cast<uint64_t>(__builtin_popcount(row[i]));
            if (width % 8 != 0) ones += static_cast<uint64_t>(__builtin_popcount(row[whole] & (0xFF00 >> (width % 8))));
            ink += (inkOf[1] ? ones : 0) + (inkOf[0] ? static_cast<uint64_t>(width) - ones : 0);
            break;
        }
        }
    }
    return 100.0 * static_cast<double>(ink) / (static_cast<double>(width) * height);
}

}  // namespace orvo::cli
