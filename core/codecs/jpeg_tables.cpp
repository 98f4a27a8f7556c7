// Quantization and Huffman tables of baseline JPEG (ITU-T T.81 Annexes C
// and K), built per conversion.
#include "core/codecs/jpeg_tables.h"

#include <cmath>

namespace orvo::jpeg {

std::array<uint8_t, 64> qualityTable(const std::array<uint8_t, 64> &base, int32_t quality) {
    std::array<uint8_t, 64> out{};
    for (int i = 0; i < 64; ++i) {
        int64_t entry;
        if (quality >= 1) {
            entry = (static_cast<int64_t>(base[i]) + quality / 2) / quality;
        } else {
            const int64_t a = -static_cast<int64_t>(quality);
            entry = 1 + a * (1 + i / 8 + i % 8);
        }
        // A zero quantizer divides by zero; a quantizer above 255 does not fit
        // an 8-bit table.
        out[i] = static_cast<uint8_t>(entry < 1 ? 1 : entry > 255 ? 255 : entry);
    }
    return out;
}

std::array<int32_t, 64> scaledTable(const std::array<uint8_t, 64> &natural) {
    double s[8];
    s[0] = 1.0 / (2.0 * std::sqrt(2.0));
    for (int k = 1; k < 8; ++k) s[k] = 1.0 / (4.0 * std::cos(k * M_PI / 16.0));
    std::array<int32_t, 64> out{};
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            const double x = std::ldexp(natural[8 * v + u], kQuantizerFractionBits) / (s[u] * s[v]);
            out[8 * v + u] = static_cast<int32_t>(std::floor(x + 0.5));  // positive: half away from zero
        }
    }
    return out;
}

namespace {

// Canonical codes of T.81 C.2: sizes and codes in HUFFVAL order.  False
// when a length holds more codes than are left, or the lists disagree.
bool generateCodes(std::span<const uint8_t> bits, std::span<const uint8_t> values, uint16_t *codes,
                   uint8_t *lengths, int *count) {
    if (bits.size() != 16) return false;
    int total = 0;
    for (uint8_t b : bits) total += b;
    if (total == 0 || total > 256 || values.size() < static_cast<size_t>(total)) return false;
    uint32_t code = 0;
    int k = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < bits[length - 1]; ++i) {
            if (code >= (1u << length)) return false;
            codes[k] = static_cast<uint16_t>(code);
            lengths[k] = static_cast<uint8_t>(length);
            ++k;
            ++code;
        }
        code <<= 1;
    }
    *count = total;
    return true;
}

}  // namespace

bool buildEncoder(std::span<const uint8_t> bits, std::span<const uint8_t> values, HuffmanEncoder *out) {
    uint16_t codes[256];
    uint8_t lengths[256];
    int count;
    if (!generateCodes(bits, values, codes, lengths, &count)) return false;
    *out = HuffmanEncoder{};
    for (int i = 0; i < count; ++i) {
        out->code[values[i]] = codes[i];
        out->length[values[i]] = lengths[i];
    }
    return true;
}

bool buildDecoder(std::span<const uint8_t> bits, std::span<const uint8_t> values, HuffmanDecoder *out) {
    uint16_t codes[256];
    uint8_t lengths[256];
    int count;
    if (!generateCodes(bits, values, codes, lengths, &count)) return false;
    *out = HuffmanDecoder{};
    for (int i = 0; i < count; ++i) out->values[i] = values[i];
    int k = 0;
    for (int length = 1; length <= 16; ++length) {
        if (bits[length - 1] == 0) {
            out->maxcode[length] = -1;
            continue;
        }
        out->valptr[length] = k;
        out->mincode[length] = codes[k];
        k += bits[length - 1];
        out->maxcode[length] = codes[k - 1];
    }
    out->maxcode[17] = INT32_MAX;  // sentinel: ends the search of longer codes
    for (int i = 0; i < count; ++i) {
        const int run = values[i] >> 4, size = values[i] & 15;
        const int length = lengths[i] + size;
        if (length > kSkipBits) continue;
        // A coefficient steps over its run and itself and must land inside
        // the block; sixteen zeros must leave room for what follows; any
        // other symbol without magnitude bits ends the block, stepping past
        // its end.
        const uint32_t step = size != 0 ? run + 1 : run == 15 ? 16 : 64;
        const uint32_t limit = size != 0 ? 64 : run == 15 ? 63 : 127;
        const uint32_t first = static_cast<uint32_t>(codes[i]) << (kSkipBits - lengths[i]);
        for (uint32_t j = 0; j < (1u << (kSkipBits - lengths[i])); ++j) {
            out->skipAc[first + j] = limit << 16 | step << 8 | static_cast<uint32_t>(length);
        }
    }
    for (int i = 0; i < count; ++i) {
        if (lengths[i] > kLookupBits) continue;
        const int shift = kLookupBits - lengths[i];
        const uint32_t first = static_cast<uint32_t>(codes[i]) << shift;
        for (uint32_t j = 0; j < (1u << shift); ++j) {
            out->fast[first + j] = static_cast<uint16_t>((lengths[i] << 8) | values[i]);
        }
        const int run = values[i] >> 4, size = values[i] & 15;
        if (size == 0 || lengths[i] + size > kLookupBits) continue;
        for (uint32_t j = 0; j < (1u << shift); ++j) {
            // The magnitude bits follow the code (T.81 F.2.2.1 EXTEND).
            const int32_t bits = static_cast<int32_t>(j >> (shift - size));
            const int32_t value = bits < (1 << (size - 1)) ? bits - (1 << size) + 1 : bits;
            out->fastAc[first + j] = value * 256 + (run << 4) + lengths[i] + size;
        }
    }
    out->present = true;
    return true;
}

}  // namespace orvo::jpeg
