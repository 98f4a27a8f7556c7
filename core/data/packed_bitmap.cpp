// The packed bitmap's information header: one reader, one writer, one
// validator.  Offsets 0 size, 4 width, 8 height, 12 planes, 14 bits per
// pixel, 16 compression, 20 image size, 24 and 28 pixels per metre, 32
// colours used, 36 colours important, all little-endian.
#include "core/data/packed_bitmap.h"

#include "core/data/byte_order.h"

namespace orvo {

// Reads fixed offsets with no bounds check, so the caller must guarantee 40 readable bytes.
InfoHeader readInfoHeader(const uint8_t *b) {
    InfoHeader h;
    h.width = static_cast<int32_t>(le32At(b + 4));
    h.height = static_cast<int32_t>(le32At(b + 8));
    h.planes = le16At(b + 12);
    h.bitCount = le16At(b + 14);
    h.compression = le32At(b + 16);
    h.imageSize = le32At(b + 20);
    h.xPixelsPerMetre = static_cast<int32_t>(le32At(b + 24));
    h.yPixelsPerMetre = static_cast<int32_t>(le32At(b + 28));
    h.coloursUsed = le32At(b + 32);
    h.coloursImportant = le32At(b + 36);
    return h;
}

void writeInfoHeader(uint8_t *b, const InfoHeader &h) {
    // The size field comes from the constant, not from `h`, so a written header always claims 40
    // bytes.
    putLe32(b, kInfoHeaderSize);
    putLe32(b + 4, static_cast<uint32_t>(h.width));
    putLe32(b + 8, static_cast<uint32_t>(h.height));
    putLe16(b + 12, h.planes);
    putLe16(b + 14, h.bitCount);
    putLe32(b + 16, h.compression);
    putLe32(b + 20, h.imageSize);
    putLe32(b + 24, static_cast<uint32_t>(h.xPixelsPerMetre));
    putLe32(b + 28, static_cast<uint32_t>(h.yPixelsPerMetre));
    putLe32(b + 32, h.coloursUsed);
    putLe32(b + 36, h.coloursImportant);
}

PackedBitmapStatus checkPackedBitmap(const uint8_t *bitmap, uint64_t size, PackedBitmapCheck check,
                                     PackedBitmapLayout *layout) {
    // The length is tested before any byte is read. A first word other than 40 rejects the larger
    // header variants as well.
    if (bitmap == nullptr || size < kInfoHeaderSize || le32At(bitmap) != kInfoHeaderSize) {
        return PackedBitmapStatus::notInfoHeader;
    }
    const InfoHeader h = readInfoHeader(bitmap);
    // The plane count is tested only for input. A copied bitmap keeps any plane count.
    if (h.width < 1 || h.height < 1 || (check == PackedBitmapCheck::asRead && h.planes != 1)) {
        return PackedBitmapStatus::notInfoHeader;
    }
    const uint32_t bits = h.bitCount;
    if ((bits != 1 && bits != 4 && bits != 8 && bits != 24) || h.compression != 0) {
        return PackedBitmapStatus::otherKind;
    }
    // A 24-bit header with coloursUsed 0 declares no table at all.
    const uint64_t colours = declaredColourCount(bits, h.coloursUsed);
    // For example, an 8-bit header listing 300 colours is refused when copied, since 300 exceeds
    // 256. When read as input it is accepted, since 300 is within 65536.
    const bool tooMany = check == PackedBitmapCheck::asRead ? colours > kMostColoursRead
                                                             : bits <= 8 && colours > (uint64_t{1} << bits);
    if (tooMany) return PackedBitmapStatus::tooManyColours;
    // Width and height are below 2^31 and the table below 2^32 entries, so
    // only the rows can pass 64 bits; they are checked anyway.
    const uint64_t stride = packedRowStride(bits, static_cast<uint64_t>(h.width));
    // Each table entry is 4 bytes, so an 8-bit bitmap with 256 colours has its pixels at 40 + 1024
    // = 1064.
    const uint64_t pixelOffset = kInfoHeaderSize + 4 * colours;
    uint64_t rows, total;
    // For example, 3 pixels at 24 bits give a stride of (72 + 31) / 32 * 4 = 12 bytes. Then 12 *
    // height + pixelOffset must not pass `size`.
    if (__builtin_mul_overflow(stride, static_cast<uint64_t>(h.height), &rows) ||
        __builtin_add_overflow(pixelOffset, rows, &total) || total > size) {
        return PackedBitmapStatus::truncated;
    }
    // `layout` is written only on success. On every other status it keeps its previous contents.
    layout->width = h.width;
    layout->height = h.height;
    layout->bitCount = bits;
    layout->colourCount = colours;
    layout->rowStride = stride;
    layout->pixelOffset = pixelOffset;
    layout->totalBytes = total;
    return PackedBitmapStatus::ok;
}

}  // namespace orvo
