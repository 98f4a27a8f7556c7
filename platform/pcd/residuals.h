// The residual stream of a Photo CD level above Base (4Base, 16Base).
//
// The stream opens with its Huffman tables (one: luminance only; three:
// luminance, chroma 1, chroma 2), then packets: the 24-bit sync 0xFFFFFE,
// two bits of plane (0 luminance, 2 chroma 1, 3 chroma 2; 1 is invalid),
// the 13-bit row number, one spare bit, then one code per sample of the
// row.  A chroma packet's row number counts luminance rows (chroma row =
// row / 2).  A packet whose row number equals the level's height ends the
// stream.  Each residual is added to the interpolated sample and the sum
// clipped to 0..255.
//
// Damage (an unknown code, a row out of range, plane 1 or a plane without
// table, a row running past its width) loses only the rest of that row:
// decoding resumes at the next sync, searched bit by bit.  Tables that do
// not parse, or a stream that ends without its closing packet, fail the
// level.  No code starts with 23 one bits, so a sync is looked for only
// where a code would start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/pcd/ycc.h"

namespace orvo::pcd {

inline constexpr uint32_t kSync = 0xFFFFFE;
inline constexpr int kSyncBits = 24;
inline constexpr int kPacketHeaderBits = 16;

struct ResidualStream {
    size_t endByte = 0;       // bytes from the stream's start the reader reached (see endSector)
    int damagedRows = 0;      // packets dropped and resynchronised over
};

// Decodes the stream starting at byte `start` of `pack` into `planes`
// (already the interpolated level; null only walks the stream).  `tables`
// is 1 or 3.  Returns 0 or the access library's status for damaged data.
int applyResiduals(std::span<const uint8_t> pack, size_t start, int tables, int width, int height,
                   YccPlanes *planes, ResidualStream *stream);

// Finds the stream's closing packet without decoding its codes, for
// telling which levels a pack holds: the tables must parse, then the first
// sync whose row number equals `height` ends the stream.  A sync (23 one
// bits and a zero) always holds two whole 0xFF bytes, so only where such a
// pair lies is a sync looked for.  0 with stream->endByte set as
// applyResiduals sets it, or PCD_ERR_DAMAGED.  The codes are not checked:
// a stream found here may still turn out damaged when it is decoded.
int findStreamEnd(std::span<const uint8_t> pack, size_t start, int tables, int height, ResidualStream *stream);

// The byte count a reader of whole 2048-byte sectors has taken from a
// stream whose closing sync starts at bit `closingSyncBit`: the sync, the
// packet header and the following byte.  The next level's tables start
// k16BaseGapSectors after the last of those sectors.
size_t residualStreamBytes(size_t closingSyncBit);

}  // namespace orvo::pcd
