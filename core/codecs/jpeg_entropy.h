// Entropy coding of baseline JPEG blocks (ITU-T T.81 F.1.2 and F.2.2): a
// bit writer that stuffs a 0x00 after every 0xFF, a bit reader over the
// coded bytes in memory that removes the stuffing and stops at markers, and
// the coding of one block's DC difference and AC run/size symbols.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/codecs/jpeg_tables.h"

namespace orvo::jpeg {

// Collects coded bytes.  Bits gather in a 64-bit word that goes out whole,
// eight bytes at a time when none of them is 0xFF, through a raw pointer
// into a small staging area; the staged bytes move to `bytes` when the
// area fills, and at padToByte, putMarker and takeStaged.  The owner drains
// `bytes` from time to time.
class BitWriter {
public:
    BitWriter() { bytes.reserve(1 << 16); }
    BitWriter(const BitWriter &) = delete;
    BitWriter &operator=(const BitWriter &) = delete;

    // Appends the low `count` (0..27) bits of `value`, most significant first.
    void put(uint32_t value, int count) { putClean(value & ((1u << count) - 1u), count); }
    // The same for a value with no bits above the low `count`.
    void putClean(uint32_t value, int count) {
        if (count < free_) {
            accumulator_ = (accumulator_ << count) | value;
            free_ -= count;
            return;
        }
        // The word fills: its last free_ bits are the top of `value`, and the
        // rest starts the next word (higher bits of `value` left in the
        // accumulator are shifted out before that word goes).
        const int rest = count - free_;
        accumulator_ = (accumulator_ << free_) | (value >> rest);
        emitWord(accumulator_);
        accumulator_ = value;
        free_ = 64 - rest;
    }
    // Completes a partial byte with one bits and moves everything to `bytes`.
    void padToByte();
    void putMarker(uint8_t code);
    // Moves the staged bytes to `bytes` (whole bytes only: bits of a partial
    // byte stay behind).
    void takeStaged();

    std::vector<uint8_t> bytes;

private:
    static constexpr size_t kStaging = 4096;

    void emitWord(uint64_t word) {
        const uint64_t inverted = ~word;
        if (((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) == 0) {
            // No 0xFF byte: no stuffing.
            word = __builtin_bswap64(word);
            std::memcpy(cursor_, &word, 8);
            cursor_ += 8;
        } else {
            emitStuffed(word);
        }
        if (cursor_ >= staging_ + kStaging) takeStaged();
    }
    void emitStuffed(uint64_t word);

    uint64_t accumulator_ = 0;
    int free_ = 64;  // bits of accumulator_ not yet holding output (1..64)
    uint8_t *cursor_ = staging_;
    // A word of eight 0xFF bytes stuffed takes 16 past the mark.
    uint8_t staging_[kStaging + 16];
};

// Reads the entropy-coded bytes of a scan.  At a marker (0xFF followed by
// anything but 0x00) it stops taking bytes and supplies zero bits instead;
// `overrun` then tells whether any of those bits were used, that is whether
// the scan ended before the data it describes.
class BitReader {
public:
    BitReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    // Makes at least 57 bits available (zeros past the end).
    void fill() {
        if (!stopped_ && count_ <= 56 && size_ - at_ >= 8) {
            // Eight bytes at once when none of them is 0xFF.
            uint64_t word;
            std::memcpy(&word, data_ + at_, 8);
            word = __builtin_bswap64(word);
            const uint64_t inverted = ~word;
            const bool anyFF = ((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) != 0;
            if (!anyFF) {
                const int n = (64 - count_) / 8;
                buffer_ |= (n == 8 ? word : word >> (64 - 8 * n)) << (64 - count_ - 8 * n);
                at_ += static_cast<size_t>(n);
                count_ += 8 * n;
                return;
            }
        }
        while (count_ <= 56) {
            uint32_t byte = 0;
            if (at_ < size_ && !stopped_) {
                byte = data_[at_];
                if (byte == 0xFF) {
                    if (at_ + 1 < size_ && data_[at_ + 1] == 0x00) {
                        at_ += 2;
                    } else {
                        stopped_ = true;
                        byte = 0;
                        ghost_ += 8;
                    }
                } else {
                    ++at_;
                }
            } else {
                ghost_ += 8;
            }
            buffer_ |= static_cast<uint64_t>(byte) << (56 - count_);
            count_ += 8;
        }
    }
    int available() const { return count_; }
    uint32_t peek(int n) const { return static_cast<uint32_t>(buffer_ >> (64 - n)); }
    void drop(int n) {
        buffer_ <<= n;
        count_ -= n;
    }
    // Takes n (1..16) bits.
    uint32_t take(int n) {
        if (count_ < n) fill();
        const uint32_t v = peek(n);
        drop(n);
        return v;
    }
    // Whether the bits used so far went past the data.
    bool overrun() const { return count_ < ghost_; }
    // Whether the data ended without a marker (a truncated file) rather than
    // at one.
    bool atMarker() const { return stopped_; }

    // Discards the bits of the current byte and reads a restart marker
    // (0xFF 0xD0 to 0xD7, after optional 0xFF fill bytes).  False when the
    // next bytes are not one.
    bool restart() {
        // Whole bytes still buffered were read ahead past the marker's
        // position only if the data holds no marker here.
        if (count_ - ghost_ >= 8 || overrun()) return false;
        buffer_ = 0;
        count_ = 0;
        ghost_ = 0;
        stopped_ = false;
        while (at_ + 1 < size_ && data_[at_] == 0xFF && data_[at_ + 1] == 0xFF) ++at_;
        if (at_ + 1 >= size_ || data_[at_] != 0xFF || data_[at_ + 1] < 0xD0 || data_[at_ + 1] > 0xD7) return false;
        at_ += 2;
        return true;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
    uint64_t buffer_ = 0;
    int count_ = 0;  // bits in buffer_
    int ghost_ = 0;  // of those, zero bits supplied past the data (the last ones)
    bool stopped_ = false;
};

// Codes one block of quantized coefficients: the DC difference from
// *predictor (which is updated), then the AC coefficients; coefficient k of
// the zigzag order is coefficients[order[k]].
void encodeBlock(BitWriter &out, const int32_t coefficients[64], const uint8_t order[64], int32_t *predictor,
                 const HuffmanEncoder &dc, const HuffmanEncoder &ac);

// Codes one block of quantized coefficients in coding order, as
// forwardQuantizeZigzagBatch leaves them: bit k of nonZero is set when
// zigzag[k] is not zero (bit 0 is ignored).
void encodeQuantizedBlock(BitWriter &out, const int16_t zigzag[64], uint64_t nonZero, int32_t *predictor,
                          const HuffmanEncoder &dc, const HuffmanEncoder &ac);

// Decodes one block: DC difference added to *predictor, AC symbols; each
// coefficient k (zigzag order) is multiplied by multipliers[k] and stored at
// block[placement[k]], which must be zero on entry (placement may spread a
// block over the lanes of a batch).  Returns 0, or 22 for a
// code missing from a table or a run past the block's end; *acPresent is
// set when any AC coefficient was stored.
int decodeBlock(BitReader &in, int32_t block[64], int32_t *predictor, const HuffmanDecoder &dc,
                const HuffmanDecoder &ac, const int32_t multipliers[64], const uint16_t placement[64],
                bool *acPresent);

// Decodes one block for its DC coefficient alone (the predictor updated,
// the coefficient times `multiplier` in *dcCoefficient), passing over its
// AC coefficients; the statuses of decodeBlock for the same bits.
int decodeBlockDc(BitReader &in, int32_t *predictor, const HuffmanDecoder &dc, const HuffmanDecoder &ac,
                  int32_t multiplier, int32_t *dcCoefficient);

}  // namespace orvo::jpeg
