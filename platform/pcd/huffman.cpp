// Huffman tables of the residual levels: parsing, the lookup by the next 16
// bits, and the table bytes the writer stores.
#include "platform/pcd/huffman.h"

namespace orvo::pcd {

bool HuffmanTable::build(std::span<const HuffmanCode> codes) {
    lookup_.assign(size_t{1} << 16, 0);
    for (const HuffmanCode &entry : codes) {
        if (entry.length < 1 || entry.length > 16) return false;
        // The code's bits below its length must be zero, or two entries
        // could claim the same slots under different spellings.
        const uint32_t span = uint32_t{1} << (16 - entry.length);
        if ((entry.code & (span - 1)) != 0) return false;
        const uint16_t value = static_cast<uint16_t>((entry.length << 8) | static_cast<uint8_t>(entry.delta));
        for (uint32_t slot = entry.code; slot < entry.code + span; ++slot) {
            if (lookup_[slot] != 0) return false;  // a duplicate or a prefix of another code
            lookup_[slot] = value;
        }
    }
    return true;
}

bool HuffmanTable::parse(std::span<const uint8_t> bytes, size_t *used) {
    if (bytes.empty()) return false;
    const size_t count = size_t{bytes[0]} + 1;
    const size_t size = 1 + count * 4;
    if (bytes.size() < size) return false;
    std::vector<HuffmanCode> codes(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *entry = bytes.data() + 1 + i * 4;
        codes[i].length = static_cast<uint8_t>(entry[0] + 1);  // stored as length - 1; 256 is refused below
        if (entry[0] >= 16) return false;
        codes[i].code = static_cast<uint16_t>((entry[1] << 8) | entry[2]);
        codes[i].delta = static_cast<int8_t>(entry[3]);
    }
    if (!build(codes)) return false;
    *used = size;
    return true;
}

std::vector<uint8_t> serializeTable(std::span<const HuffmanCode> codes) {
    std::vector<uint8_t> bytes;
    if (codes.empty() || codes.size() > 256) return bytes;
    bytes.push_back(static_cast<uint8_t>(codes.size() - 1));
    for (const HuffmanCode &entry : codes) {
        bytes.push_back(static_cast<uint8_t>(entry.length - 1));
        bytes.push_back(static_cast<uint8_t>(entry.code >> 8));
        bytes.push_back(static_cast<uint8_t>(entry.code & 0xFF));
        bytes.push_back(static_cast<uint8_t>(entry.delta));
    }
    return bytes;
}

}  // namespace orvo::pcd
