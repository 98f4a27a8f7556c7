// Residual decoding for 4Base and 16Base (see residuals.h).
#include "platform/pcd/residuals.h"

#include <algorithm>
#include <cstring>

#include "platform/pcd/huffman.h"
#include "platform/pcd/pcdlib.h"

namespace orvo::pcd {
namespace {

// True only when the next 24 bits are exactly the sync; after a row, this tells whether its codes
// ended where the next packet starts.
bool atSync(const BitReader &bits) { return bits.peek(kSyncBits) == kSync; }

// Moves to the next sync at or after the current bit; false at the end.
bool findSync(BitReader &bits) {
    const size_t last = bits.bitCount();
    // Stops once fewer than 24 bits remain, so each peek covers a complete candidate sync.
    while (bits.position() + kSyncBits <= last) {
        // A sync starting within the next 8 bits has ones at bits 7..22
        // of these 24; without them, skip a byte.
        const uint32_t next = bits.peek(kSyncBits);
        if (next == kSync) return true;
        if (((next >> 1) & 0xFFFF) != 0xFFFF) {
            bits.skip(8);
            continue;
        }
        // The 16 ones are present, so the sync may start at any of the next 8 bits; step one bit
        // at a time.
        bits.skip(1);
    }
    return false;
}

}  // namespace

size_t residualStreamBytes(size_t closingSyncBit) {
    // Rounds the bit just past the sync, header and one further byte up to whole bytes; a sync at
    // bit 100 gives (100 + 24 + 16 + 8 + 7) / 8 = 19.
    return (closingSyncBit + kSyncBits + kPacketHeaderBits + 8 + 7) / 8;
}

int findStreamEnd(std::span<const uint8_t> pack, size_t start, int tables, int height, ResidualStream *stream) {
    if (start >= pack.size() || (tables != 1 && tables != 3)) return PCD_ERR_DAMAGED;
    const std::span<const uint8_t> data = pack.subspan(start);
    size_t offset = 0;
    for (int i = 0; i < tables; ++i) {
        HuffmanTable table;
        size_t used = 0;
        // Tables are parsed only to learn their length; any that fails to parse fails the search.
        if (!table.parse(data.subspan(offset), &used)) return PCD_ERR_DAMAGED;
        offset += used;
    }
    *stream = {};
    const uint8_t *bytes = data.data();
    for (size_t i = offset; i + 1 < data.size(); ++i) {
        // The search length stops one byte short so that bytes[i + 1] below stays inside the data.
        const void *hit = std::memchr(bytes + i, 0xFF, data.size() - 1 - i);
        if (hit == nullptr) break;
        // Jumps i to the found 0xFF; the loop's ++i then resumes the search just past it.
        i = static_cast<size_t>(static_cast<const uint8_t *>(hit) - bytes);
        if (bytes[i + 1] != 0xFF) continue;
        // A sync whose first whole byte is byte i starts 0 to 7 bits
        // before it, and never before the codes.
        const size_t earliest = 8 * i >= 7 ? 8 * i - 7 : 0;
        for (size_t bit = std::max(earliest, 8 * offset); bit <= 8 * i; ++bit) {
            BitReader at(data, bit);
            if (at.peek(kSyncBits) != kSync) continue;
            at.skip(kSyncBits);
            // The row number is header bits 1..13; only a packet whose row equals the height
            // closes the stream.
            if (static_cast<int>((at.peek(kPacketHeaderBits) >> 1) & 0x1FFF) != height) continue;
            at.skip(kPacketHeaderBits);
            // A closing packet with no data after it is treated as damaged, as applyResiduals
            // treats it.
            if (at.exhausted()) return PCD_ERR_DAMAGED;
            stream->endByte = residualStreamBytes(bit);
            return PCD_OK;
        }
    }
    return PCD_ERR_DAMAGED;
}

int applyResiduals(std::span<const uint8_t> pack, size_t start, int tables, int width, int height,
                   YccPlanes *planes, ResidualStream *stream) {
    if (start >= pack.size() || (tables != 1 && tables != 3)) return PCD_ERR_DAMAGED;
    const std::span<const uint8_t> data = pack.subspan(start);
    HuffmanTable table[3];
    size_t offset = 0;
    for (int i = 0; i < tables; ++i) {
        size_t used = 0;
        if (!table[i].parse(data.subspan(offset), &used)) return PCD_ERR_DAMAGED;
        offset += used;
    }
    BitReader bits(data, offset * 8);
    *stream = {};
    for (;;) {
        // Running out of data before the closing packet fails the whole level.
        if (!findSync(bits)) return PCD_ERR_DAMAGED;
        const size_t syncAt = bits.position();
        bits.skip(kSyncBits);
        const uint32_t header = bits.peek(kPacketHeaderBits);
        // Header 0x8014 gives plane 0x8014 >> 14 = 2 and row (0x8014 >> 1) & 0x1FFF = 10.
        const int plane = static_cast<int>(header >> 14);
        const int row = static_cast<int>((header >> 1) & 0x1FFF);
        bits.skip(kPacketHeaderBits);
        if (row == height) {
            stream->endByte = residualStreamBytes(syncAt);
            return bits.exhausted() ? PCD_ERR_DAMAGED : PCD_OK;
        }
        // Plane 2 uses table 1 and plane 3 table 2; with a single table, both chroma planes fall
        // outside it and are dropped below.
        const int tableIndex = plane == 0 ? 0 : plane - 1;
        if (row > height || plane == 1 || tableIndex >= tables) {
            ++stream->damagedRows;
            continue;
        }
        uint8_t *samples = nullptr;
        int count = width;
        if (planes != nullptr) {
            if (plane == 0) {
                samples = planes->luma.data() + static_cast<size_t>(row) * width;
            } else {
                std::vector<uint8_t> &chroma = plane == 2 ? planes->chroma1 : planes->chroma2;
                samples = chroma.data() + static_cast<size_t>(row / 2) * (width / 2);
            }
        }
        // The count is set even when planes is null, so walking the stream consumes the same codes
        // as decoding it.
        if (plane != 0) count = width / 2;
        const HuffmanTable &codes = table[tableIndex];
        int done = 0;
        for (; done < count; ++done) {
            // The top 24 bits are tested for a sync, and the top 16 index the code tables.
            const uint32_t next = bits.peek(32);
            if ((next >> 8) == kSync) break;  // a short row: the rest keeps its prediction
            const uint16_t next16 = static_cast<uint16_t>(next >> 16);
            const uint8_t length = codes.length(next16);
            if (length == 0 || bits.exhausted()) break;
            if (samples != nullptr) {
                const int sum = samples[done] + codes.delta(next16);
                // The residual is added to the interpolated sample and clipped; 250 + 10 gives
                // 255.
                samples[done] = static_cast<uint8_t>(sum < 0 ? 0 : sum > 255 ? 255 : sum);
            }
            bits.skip(length);
        }
        if (!atSync(bits)) ++stream->damagedRows;  // a bad code or a row too long
    }
}

}  // namespace orvo::pcd
