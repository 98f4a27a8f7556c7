// Blocks handed to DibImage as bitmaps: each malformed header field is
// refused (and the block freed) before a pixel is read.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "controls/view/dib_image.h"

namespace orvo::view {
namespace {

// A 4 x 2 8-bit bitmap with 2 colours, in a block `extra` bytes longer or
// shorter than it needs, after `edit` changed its header.
HGLOBAL makeBlock(const std::function<void(gdi::BITMAPINFOHEADER &)> &edit, int extra = 0) {
    gdi::BITMAPINFOHEADER header;
    header.biWidth = 4;
    header.biHeight = 2;
    header.biBitCount = 8;
    header.biClrUsed = 2;
    edit(header);
    // Header, then two 4-byte table entries, then two rows of four 1-byte pixels: with a 40-byte
    // header that is 40 + 8 + 8 = 56 bytes, plus extra.
    const size_t size = sizeof header + 2 * 4 + 2 * 4 + extra;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    // The min keeps the copy inside the block if extra shrinks it below the header size;
    // GMEM_ZEROINIT leaves the table and pixels zero.
    std::memcpy(GlobalLock(block), &header, std::min(size, sizeof header));
    GlobalUnlock(block);
    return block;
}

// A refused block must leave the image empty and be freed by attach, so GlobalFlags reports
// GMEM_INVALID_HANDLE; an accepted one shows width 4 and 2 colours.
TEST(ViewDibImage, RefusesMalformedBlocks) {
    struct Case {
        const char *what;
        std::function<void(gdi::BITMAPINFOHEADER &)> edit;
        int extra;
        bool accepted;
    };
    // extra -1 cuts the last pixel byte; 200 colours need 800 table bytes, more than the block
    // holds, while 257 is past what 8 bits can index.
    const Case cases[] = {
        {"as made", [](gdi::BITMAPINFOHEADER &) {}, 0, true},
        {"rows cut short", [](gdi::BITMAPINFOHEADER &) {}, -1, false},
        {"header size too small", [](gdi::BITMAPINFOHEADER &h) { h.biSize = 12; }, 0, false},
        {"header size past the block", [](gdi::BITMAPINFOHEADER &h) { h.biSize = 4000; }, 0, false},
        {"16 bits", [](gdi::BITMAPINFOHEADER &h) { h.biBitCount = 16; }, 0, false},
        {"compressed", [](gdi::BITMAPINFOHEADER &h) { h.biCompression = 1; }, 0, false},
        {"top-down", [](gdi::BITMAPINFOHEADER &h) { h.biHeight = -2; }, 0, false},
        {"no width", [](gdi::BITMAPINFOHEADER &h) { h.biWidth = 0; }, 0, false},
        {"more colours than 8 bits hold", [](gdi::BITMAPINFOHEADER &h) { h.biClrUsed = 257; }, 0, false},
        {"colours past the block", [](gdi::BITMAPINFOHEADER &h) { h.biClrUsed = 200; }, 0, false},
        {"huge claim", [](gdi::BITMAPINFOHEADER &h) { h.biWidth = 65535, h.biHeight = 65535; }, 0, false},
        {"side beyond the limit", [](gdi::BITMAPINFOHEADER &h) { h.biWidth = 70000; }, 0, false},
    };
    for (const Case &c : cases) {
        HGLOBAL block = makeBlock(c.edit, c.extra);
        DibImage image;
        EXPECT_EQ(image.attach(block), c.accepted) << c.what;
        if (!c.accepted) {
            EXPECT_TRUE(image.empty()) << c.what;
            EXPECT_EQ(GlobalFlags(block), GMEM_INVALID_HANDLE) << c.what << ": freed";
        } else {
            EXPECT_EQ(image.width(), 4);
            EXPECT_EQ(image.colourCount(), 2);
        }
    }
    DibImage none;
    // A null handle is refused.
    EXPECT_FALSE(none.attach(nullptr));
}

// A white 9 x 3 one-bit picture is widened to 24 bits and reduced to 125 colours, where white
// becomes index 124.
TEST(ViewDibImage, ConvertsAndReducesWholePictures) {
    DibImage grey;
    const BgrxColour table[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    ASSERT_TRUE(grey.create(9, 3, 1, table));
    // 0xFFFFFF is white in a table that holds black and white.
    EXPECT_TRUE(grey.fill(0xFFFFFF));
    DibImage wide;
    ASSERT_TRUE(grey.convertTo24(wide));
    EXPECT_EQ(wide.bitCount(), 24);
    DibImage reduced;
    ASSERT_TRUE(wide.reduceTo125(reduced));
    EXPECT_EQ(reduced.colourCount(), 125);
    DibImage::Pixels pixels(reduced);
    const Plane p = pixels.plane();
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 9; ++x) EXPECT_EQ(p.row(y)[x], 124);  // white stays white
    EXPECT_FALSE(grey.reduceTo125(reduced));  // only 24-bit pictures reduce
}

}  // namespace
}  // namespace orvo::view
