// The packed bitmap that crosses every boundary of the core: a 40-byte
// information header, its colour table (4 bytes an entry) and the pixel rows,
// bottom-up, each padded to 4 bytes, in one block.
//
// The header is read and written here only, field by field in little-endian
// order whatever the host, and checked by one validator whose every size is
// computed in 64 bits and bounded by the bytes of the block.
#pragma once

#include <cstdint>

namespace orvo {

inline constexpr uint32_t kInfoHeaderSize = 40;
// The longest colour table a bitmap read as input may list, at any depth.
inline constexpr uint64_t kMostColoursRead = 65536;

// The fields of the 40-byte information header, as stored.
struct InfoHeader {
    int32_t width = 0;
    int32_t height = 0;  // positive: rows stored bottom-up
    uint16_t planes = 1;
    uint16_t bitCount = 0;
    uint32_t compression = 0;  // 0: uncompressed
    uint32_t imageSize = 0;
    int32_t xPixelsPerMetre = 0;
    int32_t yPixelsPerMetre = 0;
    uint32_t coloursUsed = 0;
    uint32_t coloursImportant = 0;
};

// Decodes the 40 bytes at `bytes`; the size field (the first 4 bytes) is
// left to the caller, who has read it to know the header is this one.
InfoHeader readInfoHeader(const uint8_t *bytes);

// Writes `header` as the 40 bytes at `bytes`, the size field 40.
void writeInfoHeader(uint8_t *bytes, const InfoHeader &header);

// Bytes of one row of `width` pixels at `bits` per pixel, padded to 4.
constexpr uint64_t packedRowStride(uint32_t bits, uint64_t width) { return (width * bits + 31) / 32 * 4; }

// Entries of the colour table a header declares: "colours used", or when
// that is 0 the 2^bits entries a depth of 8 bits or less indexes.
constexpr uint64_t declaredColourCount(uint32_t bits, uint32_t coloursUsed) {
    return coloursUsed != 0 ? coloursUsed : bits <= 8 ? uint64_t{1} << bits : 0;
}

// Where the parts of a checked packed bitmap lie.
struct PackedBitmapLayout {
    int32_t width = 0, height = 0;
    uint32_t bitCount = 0;
    uint64_t colourCount = 0;   // entries of the colour table
    uint64_t rowStride = 0;
    uint64_t pixelOffset = 0;   // header and colour table
    uint64_t totalBytes = 0;    // header, colour table and rows
};

// How strictly the colour table and the plane count are checked.
enum class PackedBitmapCheck {
    // Input of processing and of the readers: one plane, and at most 65536
    // table entries whatever the depth.
    asRead,
    // A bitmap copied verbatim into a file: the plane count is copied as it
    // stands, and a table longer than the depth can index (more than 2^bits
    // entries at 8 bits or less) is refused; a full-colour bitmap's table is
    // skipped and bounded only by the block.
    asCopied,
};

enum class PackedBitmapStatus {
    ok,
    notInfoHeader,    // shorter than 40 bytes, another header size, a width or height below 1, a plane count
    otherKind,        // a depth other than 1, 4, 8, 24, or compressed rows
    tooManyColours,   // a colour table the check refuses
    truncated,        // the table or the rows pass the end of the block
};

// Checks that the `size` bytes at `bitmap` start with a 40-byte header of an
// uncompressed, bottom-up bitmap of 1, 4, 8 or 24 bits per pixel whose table
// and rows fit; fills `layout` when it is `ok`.  Nothing is read past `size`.
PackedBitmapStatus checkPackedBitmap(const uint8_t *bitmap, uint64_t size, PackedBitmapCheck check,
                                     PackedBitmapLayout *layout);

}  // namespace orvo
