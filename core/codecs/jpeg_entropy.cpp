// Huffman coding of one block (ITU-T T.81 F.1.2.1, F.1.2.2, F.2.2).
#include "core/codecs/jpeg_entropy.h"

#include "core/codecs/jpeg_transform.h"
#include "core/data/status.h"

namespace orvo::jpeg {
namespace {

// Magnitude category of v: the number of bits of |v|.
inline int category(int32_t v) {
    const uint32_t a = static_cast<uint32_t>(v < 0 ? -v : v);
    return a == 0 ? 0 : 32 - __builtin_clz(a);
}

// Decodes one Huffman symbol; -1 when the bits match no code.
inline int decodeSymbol(BitReader &in, const HuffmanDecoder &table) {
    if (in.available() < 16) in.fill();
    const uint16_t hit = table.fast[in.peek(kLookupBits)];
    if (hit != 0) {
        in.drop(hit >> 8);
        return hit & 0xFF;
    }
    for (int length = kLookupBits + 1; length <= 16; ++length) {
        const int32_t code = static_cast<int32_t>(in.peek(length));
        if (table.maxcode[length] >= 0 && code <= table.maxcode[length] && code >= table.mincode[length]) {
            in.drop(length);
            return table.values[table.valptr[length] + code - table.mincode[length]];
        }
    }
    return -1;
}

// The signed value of `size` magnitude bits (T.81 F.2.2.1 EXTEND).
inline int32_t receiveExtend(BitReader &in, int size) {
    if (size == 0) return 0;
    if (in.available() < size) in.fill();
    const int32_t v = static_cast<int32_t>(in.peek(size));
    in.drop(size);
    return v < (1 << (size - 1)) ? v - (1 << size) + 1 : v;
}

// Keeps dequantized values where no later stage of the inverse transform
// can overflow (kCoefficientLimit); coefficients of any real picture stay
// inside.
inline int32_t clampCoefficient(int64_t v) {
    constexpr int64_t kLimit = kCoefficientLimit;
    return static_cast<int32_t>(v < -kLimit ? -kLimit : v > kLimit ? kLimit : v);
}

}  // namespace

void BitWriter::emitStuffed(uint64_t word) {
    for (int shift = 56; shift >= 0; shift -= 8) {
        const uint8_t byte = static_cast<uint8_t>(word >> shift);
        *cursor_++ = byte;
        if (byte == 0xFF) *cursor_++ = 0x00;
    }
}

void BitWriter::padToByte() {
    int pending = 64 - free_;
    if (pending % 8 != 0) {
        const int ones = 8 - pending % 8;
        putClean((1u << ones) - 1u, ones);
        pending = 64 - free_;
    }
    // Whole bytes left in the word (none when the padding filled it).
    for (int shift = pending - 8; shift >= 0; shift -= 8) {
        const uint8_t byte = static_cast<uint8_t>(accumulator_ >> shift);
        *cursor_++ = byte;
        if (byte == 0xFF) *cursor_++ = 0x00;
    }
    accumulator_ = 0;
    free_ = 64;
    takeStaged();
}

void BitWriter::putMarker(uint8_t code) {
    *cursor_++ = 0xFF;
    *cursor_++ = code;
    takeStaged();
}

void BitWriter::takeStaged() {
    bytes.insert(bytes.end(), staging_, cursor_);
    cursor_ = staging_;
}

void encodeQuantizedBlock(BitWriter &out, const int16_t zigzag[64], uint64_t nonZero, int32_t *predictor,
                          const HuffmanEncoder &dc, const HuffmanEncoder &ac) {
    // The typical tables code DC differences up to category 11 and AC values
    // up to category 10; extreme quantization settings are held inside them.
    // Each symbol goes out with its magnitude bits in one put: at most 16 +
    // 11 bits.  A negative value v is sent as the low bits of v - 1 (T.81
    // F.1.2.1).
    const int32_t first = zigzag[0];
    int32_t diff = first - *predictor;
    *predictor = first;
    diff = diff < -2047 ? -2047 : diff > 2047 ? 2047 : diff;
    int size = category(diff);
    uint32_t bits = static_cast<uint32_t>(diff + (diff >> 31)) & ((1u << size) - 1u);
    out.putClean((static_cast<uint32_t>(dc.code[size]) << size) | bits, dc.length[size] + size);
    nonZero &= ~uint64_t{1};
    int last = 0;  // index of the last coefficient coded
    while (nonZero != 0) {
        const int k = __builtin_ctzll(nonZero);
        nonZero &= nonZero - 1;
        int run = k - last - 1;
        while (run > 15) {
            out.putClean(ac.code[0xF0], ac.length[0xF0]);
            run -= 16;
        }
        int32_t v = zigzag[k];
        v = v < -1023 ? -1023 : v > 1023 ? 1023 : v;
        size = category(v);
        const int symbol = (run << 4) | size;
        bits = static_cast<uint32_t>(v + (v >> 31)) & ((1u << size) - 1u);
        out.putClean((static_cast<uint32_t>(ac.code[symbol]) << size) | bits, ac.length[symbol] + size);
        last = k;
    }
    if (last < 63) out.putClean(ac.code[0x00], ac.length[0x00]);
}

void encodeBlock(BitWriter &out, const int32_t coefficients[64], const uint8_t order[64], int32_t *predictor,
                 const HuffmanEncoder &dc, const HuffmanEncoder &ac) {
    // The coefficients in coding order, held inside the tables' categories
    // (the DC value within 16 bits).
    int16_t zigzag[64];
    uint64_t nonZero = 0;
    const int32_t first = coefficients[order[0]];
    zigzag[0] = static_cast<int16_t>(first < -32768 ? -32768 : first > 32767 ? 32767 : first);
    for (int k = 1; k < 64; ++k) {
        const int32_t v = coefficients[order[k]];
        zigzag[k] = static_cast<int16_t>(v < -1023 ? -1023 : v > 1023 ? 1023 : v);
        nonZero |= static_cast<uint64_t>(v != 0) << k;
    }
    encodeQuantizedBlock(out, zigzag, nonZero, predictor, dc, ac);
}

int decodeBlock(BitReader &in, int32_t block[64], int32_t *predictor, const HuffmanDecoder &dc,
                const HuffmanDecoder &ac, const int32_t multipliers[64], const uint16_t placement[64],
                bool *acPresent) {
    const int s = decodeSymbol(in, dc);
    if (s < 0 || s > 11) return kSyntaxError;
    // Wrapping arithmetic: a hostile stream may pile up differences.
    *predictor = static_cast<int32_t>(static_cast<uint32_t>(*predictor) + static_cast<uint32_t>(receiveExtend(in, s)));
    block[placement[0]] = clampCoefficient(static_cast<int64_t>(*predictor) * multipliers[0]);
    bool any = false;
    for (int k = 1; k < 64;) {
        // 32 bits cover a code and its magnitude bits (16 + 15).
        if (in.available() < 32) in.fill();
        const int32_t fast = ac.fastAc[in.peek(kLookupBits)];
        if (fast != 0) {
            in.drop(fast & 15);
            k += (fast >> 4) & 15;
            if (k > 63) return kSyntaxError;
            block[placement[k]] = clampCoefficient(static_cast<int64_t>(fast >> 8) * multipliers[k]);
            any = true;
            ++k;
            continue;
        }
        const int rs = decodeSymbol(in, ac);
        if (rs < 0) return kSyntaxError;
        const int run = rs >> 4, size = rs & 15;
        if (size == 0) {
            if (run != 15) break;  // end of block
            k += 16;
            if (k > 63) return kSyntaxError;  // zeros past the block: an end of block belongs here
            continue;
        }
        k += run;
        if (k > 63) return kSyntaxError;
        block[placement[k]] = clampCoefficient(static_cast<int64_t>(receiveExtend(in, size)) * multipliers[k]);
        any = true;
        ++k;
    }
    *acPresent = any;
    return kOk;
}

int decodeBlockDc(BitReader &in, int32_t *predictor, const HuffmanDecoder &dc, const HuffmanDecoder &ac,
                  int32_t multiplier, int32_t *dcCoefficient) {
    const int s = decodeSymbol(in, dc);
    if (s < 0 || s > 11) return kSyntaxError;
    *predictor = static_cast<int32_t>(static_cast<uint32_t>(*predictor) + static_cast<uint32_t>(receiveExtend(in, s)));
    *dcCoefficient = clampCoefficient(static_cast<int64_t>(*predictor) * multiplier);
    // The AC coefficients are passed over: their codes and magnitude bits
    // dropped, with the checks of decodeBlock.
    for (int k = 1; k < 64;) {
        if (in.available() < 32) in.fill();
        const uint32_t skip = ac.skipAc[in.peek(kSkipBits)];
        if (skip != 0) {
            in.drop(static_cast<int>(skip & 31));
            k += static_cast<int>((skip >> 8) & 255);
            if (k > static_cast<int>(skip >> 16)) return kSyntaxError;
            continue;
        }
        const int rs = decodeSymbol(in, ac);
        if (rs < 0) return kSyntaxError;
        const int run = rs >> 4, size = rs & 15;
        if (size == 0) {
            if (run != 15) break;
            k += 16;
            if (k > 63) return kSyntaxError;
            continue;
        }
        k += run;
        if (k > 63) return kSyntaxError;
        if (in.available() < size) in.fill();
        in.drop(size);
        ++k;
    }
    return kOk;
}

}  // namespace orvo::jpeg
