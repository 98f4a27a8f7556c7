// Small facts about packed DIB blocks the edit control holds: the header's
// size and bit count read through a bounded lock, and byte copies.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "orvo/globalmem.h"

namespace orvo::edit {

struct DibFacts {
    int32_t width = 0, height = 0;
    int32_t bitCount = 0;
    bool valid = false;
};

// The header of the DIB in `block`; valid false for a null or short block.
inline DibFacts dibFacts(HGLOBAL block) {
    DibFacts facts;
    if (block == nullptr || GlobalSize(block) < 40) return facts;
    const auto *bytes = static_cast<const uint8_t *>(GlobalLock(block));
    if (bytes == nullptr) return facts;
    int32_t w = 0, h = 0;
    uint16_t bits = 0;
    std::memcpy(&w, bytes + 4, 4);
    std::memcpy(&h, bytes + 8, 4);
    std::memcpy(&bits, bytes + 14, 2);
    GlobalUnlock(block);
    facts.width = w;
    facts.height = h == INT32_MIN ? 0 : (h < 0 ? -h : h);
    facts.bitCount = bits;
    facts.valid = w > 0 && facts.height > 0;
    return facts;
}

// A new movable block with the bytes of `block`; null on failure.
inline HGLOBAL copyBlock(HGLOBAL block) {
    if (block == nullptr) return nullptr;
    const SIZE_T size = GlobalSize(block);
    HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size);
    if (copy == nullptr) return nullptr;
    const void *from = GlobalLock(block);
    void *to = GlobalLock(copy);
    if (from == nullptr || to == nullptr) {
        if (from != nullptr) GlobalUnlock(block);
        if (to != nullptr) GlobalUnlock(copy);
        GlobalFree(copy);
        return nullptr;
    }
    std::memcpy(to, from, size);
    GlobalUnlock(copy);
    GlobalUnlock(block);
    return copy;
}

inline void freeBlock(HGLOBAL &block) {
    if (block != nullptr) GlobalFree(block);
    block = nullptr;
}

}  // namespace orvo::edit
