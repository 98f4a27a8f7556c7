// Fixed tables of baseline JPEG (ITU-T T.81) and the per-call working tables
// derived from them: quantization divisors and multipliers for the scaled
// transforms, Huffman code tables for the encoder and lookup tables for the
// decoder.
//
// Nothing here is shared between calls: every conversion builds its own
// JpegTables, so conversions may run at the same time on several threads.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/codecs/jpeg_transform.h"

namespace orvo::jpeg {

// Zigzag order (T.81 figure A.6): kZigzag[i] is the natural index (8 v + u)
// of the i-th coefficient in coding order.
inline constexpr std::array<uint8_t, 64> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// Where the transforms leave coefficient i of the coding order:
// kCodingLayout[i] = 8 kPermutation[v] + kPermutation[u] for kZigzag[i] =
// 8 v + u.
inline constexpr std::array<uint8_t, 64> kCodingLayout = [] {
    std::array<uint8_t, 64> layout{};
    for (int i = 0; i < 64; ++i) {
        layout[i] = static_cast<uint8_t>(8 * kPermutation[kZigzag[i] / 8] + kPermutation[kZigzag[i] % 8]);
    }
    return layout;
}();

// T.81 Annex K.1 and K.2 example quantization tables, natural order.
inline constexpr std::array<uint8_t, 64> kLuminanceBase = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};
inline constexpr std::array<uint8_t, 64> kChrominanceBase = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
};

// T.81 Annex K.3 typical Huffman tables: BITS (codes of each length 1 to
// 16) and HUFFVAL (symbols in code order).
inline constexpr std::array<uint8_t, 16> kLuminanceDcBits = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
inline constexpr std::array<uint8_t, 12> kLuminanceDcValues = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
inline constexpr std::array<uint8_t, 16> kChrominanceDcBits = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
inline constexpr std::array<uint8_t, 12> kChrominanceDcValues = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
inline constexpr std::array<uint8_t, 16> kLuminanceAcBits = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
inline constexpr std::array<uint8_t, 162> kLuminanceAcValues = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa,
};
inline constexpr std::array<uint8_t, 16> kChrominanceAcBits = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
inline constexpr std::array<uint8_t, 162> kChrominanceAcValues = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa,
};

// Quantization table of the quality factor q, natural order: q >= 1 divides
// the base table by q (rounding half up, at least 1); q <= 0 makes
// 1 + |q| (1 + row + column).  Entries above 255 are clamped to 255, the
// most an 8-bit table can hold.
std::array<uint8_t, 64> qualityTable(const std::array<uint8_t, 64> &base, int32_t quality);

// Each entry (natural order, index 8 v + u) divided by s(u) s(v), with
// s(0) = 1 / (2 sqrt 2) and s(k) = 1 / (4 cos(k pi / 16)), with
// kQuantizerFractionBits fraction bits (times 2^3, rounded half away from
// zero): the divisors of the forward transform's coefficients, and the
// multipliers of decoded coefficients before the inverse transform.
// Rounded to integers, the smallest (0.61 for a quantizer of 1 at
// u = v = 7) would be off by up to 64%; with the fraction bits by at most
// 4.6% (1.19 at u = 6, v = 7, kept as 10 / 8).
std::array<int32_t, 64> scaledTable(const std::array<uint8_t, 64> &natural);

// Huffman codes by symbol for the encoder: code bits and length (0: no code).
struct HuffmanEncoder {
    std::array<uint16_t, 256> code{};
    std::array<uint8_t, 256> length{};
};

// Lookup tables of a decoder (T.81 F.2.2.3 with a first-level table): the
// next kLookupBits bits of the stream index `fast`, which holds the symbol
// and code length of every code no longer than kLookupBits; longer codes are
// resolved with maxcode/valptr by length.
inline constexpr int kLookupBits = 9;
inline constexpr int kSkipBits = 11;
struct HuffmanDecoder {
    std::array<uint16_t, 1 << kLookupBits> fast{};  // (length << 8) | symbol; 0: longer or absent
    std::array<int32_t, 18> maxcode{};              // largest code of each length, -1 when none
    std::array<int32_t, 17> valptr{};               // index in values of the first code of each length
    std::array<int32_t, 17> mincode{};
    std::array<uint8_t, 256> values{};
    // For AC coding: where a run/size symbol and its magnitude bits together
    // fit the next kLookupBits bits, (value << 8) | (run << 4) | their
    // length, so that most coefficients decode in one lookup; 0 otherwise,
    // and for end of block and runs of sixteen zeros.
    std::array<int32_t, 1 << kLookupBits> fastAc{};
    // For passing over AC coefficients: where a run/size symbol and its
    // magnitude bits together fit the next kSkipBits bits, their length
    // (bits 0-4), the coefficients they step over (bits 8-15: run + 1, 16
    // for sixteen zeros, 64 for end of block) and the largest index the
    // step may reach in a block (bits 16-23); 0 otherwise.
    std::array<uint32_t, 1 << kSkipBits> skipAc{};
    bool present = false;
};

// Builds the tables from BITS (16 counts) and HUFFVAL.  False when the
// counts do not describe a prefix code (more codes of a length than fit),
// or HUFFVAL is shorter than the counts add up to or longer than 256.
bool buildEncoder(std::span<const uint8_t> bits, std::span<const uint8_t> values, HuffmanEncoder *out);
bool buildDecoder(std::span<const uint8_t> bits, std::span<const uint8_t> values, HuffmanDecoder *out);

}  // namespace orvo::jpeg
