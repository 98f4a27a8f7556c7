// Fixed-order fields of a byte array: 16-, 32- and 64-bit values loaded from and
// stored into bytes least significant first (le) or most significant first
// (be), whatever the machine's own order.  Compilers turn each into one
// load or store (with a byte swap where needed).  The caller has checked
// that the 2, 4 or 8 bytes at `p` are there.
#pragma once

#include <cstdint>

namespace orvo {

constexpr uint16_t le16At(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
constexpr uint16_t be16At(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
constexpr uint32_t le32At(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
constexpr uint32_t be32At(const uint8_t *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

constexpr uint64_t be64At(const uint8_t *p) { return (static_cast<uint64_t>(be32At(p)) << 32) | be32At(p + 4); }

// The stores keep the low 16 or 32 bits of `v`.
constexpr void putLe16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
constexpr void putBe16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
constexpr void putLe32(uint8_t *p, uint32_t v) {
    putLe16(p, v);
    putLe16(p + 2, v >> 16);
}
constexpr void putBe32(uint8_t *p, uint32_t v) {
    putBe16(p, v >> 16);
    putBe16(p + 2, v);
}
constexpr void putBe64(uint8_t *p, uint64_t v) {
    putBe32(p, static_cast<uint32_t>(v >> 32));
    putBe32(p + 4, static_cast<uint32_t>(v));
}

// The same with the order chosen when the data is read (TIFF's "II" or
// "MM"): most significant first when `bigEndian`.
constexpr uint16_t u16At(const uint8_t *p, bool bigEndian) { return bigEndian ? be16At(p) : le16At(p); }
constexpr uint32_t u32At(const uint8_t *p, bool bigEndian) { return bigEndian ? be32At(p) : le32At(p); }
constexpr void putU16(uint8_t *p, uint32_t v, bool bigEndian) {
    if (bigEndian) putBe16(p, v);
    else putLe16(p, v);
}
constexpr void putU32(uint8_t *p, uint32_t v, bool bigEndian) {
    if (bigEndian) putBe32(p, v);
    else putLe32(p, v);
}

}  // namespace orvo
