// Small helpers shared by the readers and writers of the simpler formats
// (PCX, GIF, JPEG, KOL1, SGI): fixed-endian fields of a header held in a byte
// array, and block copies of stored bytes between two accesses.
#pragma once

#include <cstdint>

#include "core/env/access.h"

namespace orvo {

inline uint16_t le16At(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint16_t be16At(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t be32At(const uint8_t *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline void putLe16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putBe16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void putBe32(uint8_t *p, uint32_t v) {
    putBe16(p, v >> 16);
    putBe16(p + 2, v);
}

// Copies `count` bytes from `from` at `fromOffset` to `to` at `toOffset` in
// blocks of 16 KiB; the access layer's code when a read or write fails.
int copyStoredBytes(DataAccess *from, uint64_t fromOffset, DataAccess *to, uint64_t toOffset, uint64_t count);

// Copies `count` bytes of `from` at `fromOffset` into `destination` from its
// start (opened for writing and closed here).
int copyIntoObject(Environment *env, DataAccess *from, uint64_t fromOffset, DataObject *destination,
                   uint64_t count);

}  // namespace orvo
