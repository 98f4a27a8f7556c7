// The Huffman tables and bit stream of Photo CD residual levels (4Base,
// 16Base).
//
// A table is a count byte (entries - 1) followed by 4-byte entries: code
// length - 1 (a length of at most 16), the code as 16 bits aligned to the
// left, and the residual it stands for as a signed byte.  A table is
// expanded once into a 65,536-entry lookup by the next 16 bits of the
// stream, so decoding never scans entries; a code that is the prefix of
// another, or a duplicate, makes the table invalid.  Bits are taken most
// significant first; reads past the end give zero bits and mark the reader
// exhausted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvo::pcd {

struct HuffmanCode {
    uint8_t length = 0;  // 1..16
    uint16_t code = 0;   // left-aligned in 16 bits
    int8_t delta = 0;
};

class HuffmanTable {
public:
    // Reads a table from the start of `bytes`; `used` gets its size in bytes.
    // False for a truncated table, a length over 16, or codes that collide.
    bool parse(std::span<const uint8_t> bytes, size_t *used);
    // Builds the lookup from codes (the writer's tables); false on collision.
    bool build(std::span<const HuffmanCode> codes);

    // The code the next 16 bits start with: its length (0: none) and delta.
    uint8_t length(uint16_t next16) const { return static_cast<uint8_t>(lookup_[next16] >> 8); }
    int8_t delta(uint16_t next16) const { return static_cast<int8_t>(lookup_[next16] & 0xFF); }

private:
    std::vector<uint16_t> lookup_;  // (length << 8) | delta byte; 0: no code
};

// The table's bytes as `parse` reads them.
std::vector<uint8_t> serializeTable(std::span<const HuffmanCode> codes);

class BitReader {
public:
    BitReader(std::span<const uint8_t> bytes, size_t bitPosition) : bytes_(bytes), position_(bitPosition) {}
    // The next `count` (1..32) bits, most significant first; zero past the end.
    uint32_t peek(int count) const {
        const size_t byte = position_ >> 3;
        uint64_t window = 0;
        if (byte + 5 <= bytes_.size()) {
            const uint8_t *at = bytes_.data() + byte;
            window = (uint64_t{at[0]} << 32) | (uint64_t{at[1]} << 24) | (uint64_t{at[2]} << 16) |
                     (uint64_t{at[3]} << 8) | at[4];
        } else {
            for (size_t i = 0; i < 5; ++i)
                window = (window << 8) | (byte + i < bytes_.size() ? bytes_[byte + i] : 0u);
        }
        window <<= 24 + (position_ & 7);  // the next bit at bit 63
        return static_cast<uint32_t>(window >> (64 - count));
    }
    void skip(size_t count) { position_ += count; }
    size_t position() const { return position_; }
    bool exhausted() const { return position_ > bytes_.size() * 8; }
    size_t bitCount() const { return bytes_.size() * 8; }

private:
    std::span<const uint8_t> bytes_;
    size_t position_;
};

}  // namespace orvo::pcd
