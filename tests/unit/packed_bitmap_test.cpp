// The packed bitmap's header validator on hostile headers (sizes past the
// block, colour counts beyond the depth, dimensions below 1, rows whose size
// needs all 64 bits), under both checks, and the header writer's byte
// layout.  The validator reads the 40 header bytes only, so a case claims a
// block size without the block being there.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/data/packed_bitmap.h"

namespace orvo {
namespace {

using Status = PackedBitmapStatus;
using Check = PackedBitmapCheck;

// The defaults describe a 1 by 1, one-plane, 8-bit uncompressed header whose block is exactly what
// it needs, which both checks accept. Each case overrides only what it tests, and asRead and
// asCopied are the statuses expected under the two checks.
struct HeaderCase {
    const char *name;
    uint32_t sizeField = kInfoHeaderSize;
    int32_t width = 1, height = 1;
    uint16_t planes = 1, bits = 8;
    uint32_t compression = 0, coloursUsed = 0;
    int64_t blockDelta = 0;  // added to the bytes the header needs (header, table, rows)
    Status asRead = Status::ok;
    Status asCopied = Status::ok;
    uint64_t colours = 0, stride = 0;  // the layout when ok
};

// writeInfoHeader fills the fields, then the first four bytes are overwritten with sizeField,
// least significant byte first. This lets a case claim header sizes the writer itself would not
// produce.
std::vector<uint8_t> headerOf(const HeaderCase &c) {
    std::vector<uint8_t> bytes(kInfoHeaderSize);
    InfoHeader h;
    h.width = c.width;
    h.height = c.height;
    h.planes = c.planes;
    h.bitCount = c.bits;
    h.compression = c.compression;
    h.coloursUsed = c.coloursUsed;
    writeInfoHeader(bytes.data(), h);
    for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(c.sizeField >> (8 * i));
    return bytes;
}

// The block size the case claims: what a well-formed header needs, moved by
// the delta; dimensions below 1 need only the header.
uint64_t blockOf(const HeaderCase &c) {
    // Example for FourBitsOddWidth: 16 colours and a stride of 8 over 3 rows give 40 + 4 * 16 + 8
    // * 3 = 128 bytes.
    uint64_t needed = kInfoHeaderSize;
    if (c.width > 0 && c.height > 0) {
        needed += 4 * declaredColourCount(c.bits, c.coloursUsed) +
                  packedRowStride(c.bits, static_cast<uint64_t>(c.width)) * static_cast<uint64_t>(c.height);
    }
    // A negative delta is cast to uint64 and wraps, and the addition wraps back, so -1 yields
    // needed - 1. For BlockShorterThanHeader, the default 256 colours and a stride of 4 give 40 +
    // 1024 + 4 = 1068, and -1029 leaves 39.
    return needed + static_cast<uint64_t>(c.blockDelta);
}

// Some rows differ between the checks. TableBeyondDepth and TableOfLargestReadSize pass as read
// but fail as copied. FullColourWithTable fails only as read, and so does ZeroPlanes.
// TableClaimsAllOfMemory gives tooManyColours as read but truncated as copied.
const HeaderCase kCases[] = {
    {.name = "OneBitOnePixel", .bits = 1, .colours = 2, .stride = 4},
    {.name = "FourBitsOddWidth", .width = 9, .height = 3, .bits = 4, .colours = 16, .stride = 8},
    {.name = "FullColourPaddedRows", .width = 3, .height = 2, .bits = 24, .colours = 0, .stride = 12},
    {.name = "FullColourWithTable", .width = 2, .bits = 24, .coloursUsed = 70000, .asRead = Status::tooManyColours,
     .colours = 70000, .stride = 8},
    {.name = "SpareBytesAfterRows", .width = 5, .bits = 8, .blockDelta = 100, .colours = 256, .stride = 8},
    {.name = "ShortTable", .bits = 8, .coloursUsed = 2, .colours = 2, .stride = 4},
    {.name = "TableBeyondDepth", .bits = 8, .coloursUsed = 257, .asCopied = Status::tooManyColours, .colours = 257,
     .stride = 4},
    {.name = "TableOfLargestReadSize", .bits = 4, .coloursUsed = 65536, .asCopied = Status::tooManyColours,
     .colours = 65536, .stride = 4},
    {.name = "TableBeyondLargestReadSize", .bits = 8, .coloursUsed = 65537, .asRead = Status::tooManyColours,
     .asCopied = Status::tooManyColours},
    {.name = "OneByteShort", .width = 7, .height = 5, .bits = 24, .blockDelta = -1, .asRead = Status::truncated,
     .asCopied = Status::truncated},
    {.name = "TableClaimsAllOfMemory", .bits = 24, .coloursUsed = 0xFFFFFFFF, .blockDelta = -1,
     .asRead = Status::tooManyColours, .asCopied = Status::truncated},
    {.name = "RowsNeedAll64Bits", .width = INT32_MAX, .height = INT32_MAX, .bits = 24, .blockDelta = -1,
     .asRead = Status::truncated, .asCopied = Status::truncated},
    // 39 of the 1068 bytes the header asks for.
    {.name = "BlockShorterThanHeader", .blockDelta = -1029, .asRead = Status::notInfoHeader,
     .asCopied = Status::notInfoHeader},
    {.name = "CoreHeaderSize", .sizeField = 12, .asRead = Status::notInfoHeader, .asCopied = Status::notInfoHeader},
    {.name = "LongerHeaderSize", .sizeField = 124, .asRead = Status::notInfoHeader,
     .asCopied = Status::notInfoHeader},
    {.name = "ZeroWidth", .width = 0, .asRead = Status::notInfoHeader, .asCopied = Status::notInfoHeader},
    {.name = "NegativeWidth", .width = -4, .asRead = Status::notInfoHeader, .asCopied = Status::notInfoHeader},
    {.name = "TopDown", .height = -1, .asRead = Status::notInfoHeader, .asCopied = Status::notInfoHeader},
    {.name = "ZeroPlanes", .planes = 0, .asRead = Status::notInfoHeader, .colours = 256, .stride = 4},
    {.name = "SixteenBits", .bits = 16, .asRead = Status::otherKind, .asCopied = Status::otherKind},
    {.name = "RunLengthRows", .compression = 1, .asRead = Status::otherKind, .asCopied = Status::otherKind},
};

class PackedBitmapHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(PackedBitmapHeader, IsCheckedAgainstTheBlock) {
    const HeaderCase &c = GetParam();
    const std::vector<uint8_t> header = headerOf(c);
    // The same header and claimed block are checked under both checks, and each check has its own
    // expected status.
    for (Check check : {Check::asRead, Check::asCopied}) {
        const Status expected = check == Check::asRead ? c.asRead : c.asCopied;
        PackedBitmapLayout layout;
        // ASSERT ends the case at the first wrong status, so no layout from a failed check is
        // compared.
        ASSERT_EQ(checkPackedBitmap(header.data(), blockOf(c), check, &layout), expected)
            << (check == Check::asRead ? "as read" : "as copied");
        if (expected != Status::ok) continue;
        EXPECT_EQ(layout.width, c.width);
        EXPECT_EQ(layout.height, c.height);
        EXPECT_EQ(layout.bitCount, c.bits);
        EXPECT_EQ(layout.colourCount, c.colours);
        EXPECT_EQ(layout.rowStride, c.stride);
        // The pixels follow the header and four bytes per colour. For FullColourWithTable as
        // copied, that offset is kInfoHeaderSize + 280000.
        EXPECT_EQ(layout.pixelOffset, kInfoHeaderSize + 4 * c.colours);
        // The total is the pixel offset plus the stride times the rows. For FourBitsOddWidth that
        // is the header + 64 + 8 * 3.
        EXPECT_EQ(layout.totalBytes, layout.pixelOffset + c.stride * static_cast<uint64_t>(c.height));
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, PackedBitmapHeader, testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Every multi-byte field is written at its fixed offset, least significant byte first. For
// example, width 0x01020304 appears as 04 03 02 01, and yPixelsPerMetre of -1 appears as four 0xFF
// bytes.
TEST(PackedBitmapHeaderWriter, StoresLeastSignificantByteFirst) {
    InfoHeader h;
    h.width = 0x01020304;
    h.height = 0x05060708;
    h.planes = 1;
    h.bitCount = 24;
    h.compression = 0;
    h.imageSize = 0x090A0B0C;
    h.xPixelsPerMetre = 2835;
    h.yPixelsPerMetre = -1;
    h.coloursUsed = 0x11121314;
    h.coloursImportant = 0x15161718;
    uint8_t bytes[kInfoHeaderSize];
    writeInfoHeader(bytes, h);
    const uint8_t expected[kInfoHeaderSize] = {
        40,   0,    0,    0,    0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05, 1,    0,
        24,   0,    0,    0,    0,    0,    0x0C, 0x0B, 0x0A, 0x09, 0x13, 0x0B, 0,    0,
        0xFF, 0xFF, 0xFF, 0xFF, 0x14, 0x13, 0x12, 0x11, 0x18, 0x17, 0x16, 0x15,
    };
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + kInfoHeaderSize),
              std::vector<uint8_t>(expected, expected + kInfoHeaderSize));
    // readInfoHeader must invert writeInfoHeader, including the signed fields.
    const InfoHeader back = readInfoHeader(bytes);
    EXPECT_EQ(back.width, h.width);
    EXPECT_EQ(back.height, h.height);
    EXPECT_EQ(back.imageSize, h.imageSize);
    EXPECT_EQ(back.yPixelsPerMetre, h.yPixelsPerMetre);
    EXPECT_EQ(back.coloursImportant, h.coloursImportant);
}

}  // namespace
}  // namespace orvo
