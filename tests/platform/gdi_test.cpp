// Painting into surfaces: DIBs stretched, blocks moved, rectangles filled,
// palettes and reduced depths, recording metafiles, PNG pictures.
#include "platform/gdi/gdi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "orvo/orvocore.h"
#include "platform/gdi/snapshot.h"

namespace orvo::gdi {
namespace {

// The pictures below are drawn with letters: each letter a colour, '.'
// the background the surface was cleared to.
uint32_t colourOfLetter(char c) {
    // Values are 0xRRGGBB, the form Canvas::text compares with surface pixels. Any letter not
    // listed, '.' included, maps to 0x808080, the grey that Canvas::clear paints.
    switch (c) {
    case 'A': return 0xFF0000;
    case 'B': return 0x00FF00;
    case 'C': return 0x0000FF;
    case 'D': return 0xFFFF00;
    case 'E': return 0x00FFFF;
    case 'F': return 0xFF00FF;
    case 'W': return 0xFFFFFF;
    case 'K': return 0x000000;
    default: return 0x808080;  // '.'
    }
}

// A packed DIB (header, colour table, rows) of `rows` (top row first), in
// the given depth and row order; the letters index `palette`.
std::vector<uint8_t> makeDib(int bitCount, bool bottomUp, const std::vector<std::string> &rows,
                             const std::string &palette = "ABCDEF") {
    // The width comes from the first row, so every row must be just as long.
    const int width = static_cast<int>(rows[0].size()), height = static_cast<int>(rows.size());
    // Each row is rounded up to a whole number of 32-bit words. For example, 3 pixels at 24 bits
    // are 72 bits, and (72 + 31) / 32 * 4 gives 12 bytes; 10 pixels at 1 bit give 4 bytes.
    const size_t stride = (size_t(width) * bitCount + 31) / 32 * 4;
    // Only depths of 8 or fewer get a colour table, with one entry per palette letter. With
    // "ABCDEF" that is 6 entries.
    const size_t colours = bitCount <= 8 ? palette.size() : 0;
    // The buffer starts zeroed, which the 1- and 4-bit cases rely on because they OR bits into
    // place.
    std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + colours * 4 + stride * height);
    BITMAPINFOHEADER h;
    h.biWidth = width;
    // A negative height marks the rows as top-down; a positive one marks them bottom-up.
    h.biHeight = bottomUp ? height : -height;
    h.biBitCount = static_cast<WORD>(bitCount);
    h.biClrUsed = static_cast<DWORD>(colours);
    std::memcpy(dib.data(), &h, sizeof h);
    uint8_t *table = dib.data() + sizeof h;
    for (size_t i = 0; i < colours; ++i) {
        const uint32_t c = colourOfLetter(palette[i]);
        // Table entries are stored blue, green, red, with the fourth byte left at the zero the
        // buffer started with.
        table[4 * i] = uint8_t(c), table[4 * i + 1] = uint8_t(c >> 8), table[4 * i + 2] = uint8_t(c >> 16);
    }
    uint8_t *bits = table + colours * 4;
    for (int y = 0; y < height; ++y) {
        // Bottom-up rows are stored last picture row first. With a height of 2, picture row 0
        // ("ABC") goes to memory row 1.
        uint8_t *row = bits + size_t(bottomUp ? height - 1 - y : y) * stride;
        for (int x = 0; x < width; ++x) {
            const char letter = rows[y][x];
            const uint32_t c = colourOfLetter(letter);
            // The index is used only at depths 1, 4 and 8; at 24 and 32 bits the colour c is
            // written directly.
            const auto index = static_cast<unsigned>(palette.find(letter));
            switch (bitCount) {
            // The leftmost pixel takes the most significant bit. x = 0 is bit 7 of byte 0, and x =
            // 9 is bit 6 of byte 1.
            case 1: row[x / 8] |= uint8_t(index << (7 - x % 8)); break;
            // Even columns take the high nibble and odd columns the low one.
            case 4: row[x / 2] |= uint8_t(index << (x % 2 ? 0 : 4)); break;
            case 8: row[x] = uint8_t(index); break;
            default:
                // Pixels are stored blue, green, red at byte x * bitCount / 8. At 24 bits, x = 2
                // starts at byte 6.
                row[x * bitCount / 8] = uint8_t(c), row[x * bitCount / 8 + 1] = uint8_t(c >> 8);
                row[x * bitCount / 8 + 2] = uint8_t(c >> 16);
                // A nonzero filler makes the test sensitive to it: if the byte reached the canvas,
                // the pixel would match no letter's colour and text() would show '?'.
                if (bitCount == 32) row[x * 4 + 3] = 0xAB;  // the unused byte is not copied
            }
        }
    }
    return dib;
}

// The packed buffer begins with the header and its colour table, so it serves directly as the
// BITMAPINFO.
const BITMAPINFO *infoOf(const std::vector<uint8_t> &dib) { return reinterpret_cast<const BITMAPINFO *>(dib.data()); }
const void *bitsOf(const std::vector<uint8_t> &dib) {
    const auto *h = reinterpret_cast<const BITMAPINFOHEADER *>(dib.data());
    // The pixels follow biSize bytes of header and biClrUsed four-byte entries. For the 3 x 2
    // 8-bit picture with six colours, that is biSize + 24 bytes in.
    return dib.data() + h->biSize + h->biClrUsed * 4;
}

// A memory DC on a top-down 32-bit bitmap cleared to '.'.
class Canvas {
public:
    // The DC is selected into a fresh 32-bit DIB section, and the displaced object is kept in
    // old_. The destructor puts it back first, because a bitmap still selected cannot be deleted
    // (see HandlesAreCheckedAndNeverReused).
    Canvas(int width, int height) : dc_(CreateCompatibleDC(nullptr)) {
        BITMAPINFO info{};
        info.bmiHeader.biWidth = width;
        // A negative height makes the section top-down, so surface row 0 is the top row.
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biBitCount = 32;
        void *bits = nullptr;
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        old_ = SelectObject(dc_, bitmap_);
        clear();
    }
    // Order matters: deselect, then delete the bitmap, then delete the DC.
    ~Canvas() {
        SelectObject(dc_, old_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    // The clip is reset first so that an earlier IntersectClipRect cannot limit the clearing. The
    // 32768-square rectangle covers any canvas, since fills are clipped to the surface.
    void clear() {
        HBRUSH grey = CreateSolidBrush(RGB(128, 128, 128));
        RECT all{0, 0, 1 << 15, 1 << 15};
        SelectClipRect(dc_, nullptr);
        FillRect(dc_, &all, grey);
        DeleteObject(grey);
    }
    // The surface as letters, rows joined by '/'.
    std::string text() const {
        // Each pixel gets the letter whose colour matches it exactly, or '?' if none does. The
        // nine colours are distinct, so at most one letter can match.
        auto s = GetBitmapSurface(bitmap_);
        std::string out;
        for (int y = 0; y < s->height; ++y) {
            // A 6 x 4 canvas gives four groups of six letters, which is 27 characters in all.
            if (y) out += '/';
            for (int x = 0; x < s->width; ++x) {
                char letter = '?';
                for (char c : std::string("ABCDEFWK.")) {
                    if (colourOfLetter(c) == s->pixel(x, y)) letter = c;
                }
                out += letter;
            }
        }
        return out;
    }
    HDC dc() const { return dc_; }
    HBITMAP bitmap() const { return bitmap_; }

private:
    HDC dc_;
    HBITMAP bitmap_;
    HGDIOBJ old_;
};

// --- StretchDIBits ---------------------------------------------------------

struct StretchCase {
    const char *name;
    // The destination rectangle comes first, then the source rectangle, both in StretchDIBits
    // argument order. Negative sizes mirror the image.
    int xDest, yDest, wDest, hDest, xSrc, ySrc, wSrc, hSrc;
    bool bottomUp;
    const char *expected;  // on a 6 x 4 canvas
};

// The picture ABC over DEF.
const StretchCase kStretchCases[] = {
    {"identity", 0, 0, 3, 2, 0, 0, 3, 2, true, "ABC.../DEF.../....../......"},
    {"mirrorX", 3, 0, -3, 2, 0, 0, 3, 2, true, "CBA.../FED.../....../......"},
    {"mirrorY", 0, 2, 3, -2, 0, 0, 3, 2, true, "DEF.../ABC.../....../......"},
    {"mirrorSource", 0, 0, 3, 2, 3, 2, -3, -2, true, "FED.../CBA.../....../......"},
    {"double", 0, 0, 6, 4, 0, 0, 3, 2, true, "AABBCC/AABBCC/DDEEFF/DDEEFF"},
    {"offset", 2, 1, 3, 2, 0, 0, 3, 2, true, "....../..ABC./..DEF./......"},
    // ySrc counts from the bottom row of a bottom-up DIB.
    {"bottomRowTail", 0, 0, 2, 1, 1, 0, 2, 1, true, "EF..../....../....../......"},
    {"topRowHead", 0, 0, 1, 1, 0, 1, 1, 1, true, "A...../....../....../......"},
    // ... and from the top row of a top-down one.
    {"topDownHead", 0, 0, 1, 1, 0, 0, 1, 1, false, "A...../....../....../......"},
    {"topDownIdentity", 0, 0, 3, 2, 0, 0, 3, 2, false, "ABC.../DEF.../....../......"},
    // One pixel samples the centre of the picture.
    {"shrinkToOne", 0, 0, 1, 1, 0, 0, 3, 2, true, "E...../....../....../......"},
    // Samples outside the DIB leave the destination alone.
    {"pastRightEdge", 0, 0, 2, 2, 2, 0, 2, 2, true, "C...../F...../....../......"},
    {"pastTopEdge", 0, 0, 3, 2, 0, 1, 3, 2, true, "....../ABC.../....../......"},
    // The surface clips.
    {"leftOfSurface", -2, 0, 3, 2, 0, 0, 3, 2, true, "C...../F...../....../......"},
    {"belowSurface", 0, 3, 3, 2, 0, 0, 3, 2, true, "....../....../....../ABC..."},
};

class GdiStretch : public testing::TestWithParam<StretchCase> {};

// The same letters are drawn at four depths, and every depth must give the same picture. One bit
// is left out because it holds only two indices and the picture uses six colours.
TEST_P(GdiStretch, DrawsNearestNeighbourAtEveryDepth) {
    const StretchCase &c = GetParam();
    for (int bitCount : {4, 8, 24, 32}) {
        SCOPED_TRACE(bitCount);
        // A fresh DIB and canvas for each depth keep one depth's drawing out of the next check.
        const auto dib = makeDib(bitCount, c.bottomUp, {"ABC", "DEF"});
        Canvas canvas(6, 4);
        // The return value is the number of source rows, |hSrc|. That holds even when clipping or
        // mirroring leaves fewer rows visible; for example, mirrorSource's -2 still returns 2.
        EXPECT_EQ(StretchDIBits(canvas.dc(), c.xDest, c.yDest, c.wDest, c.hDest, c.xSrc, c.ySrc, c.wSrc, c.hSrc,
                                bitsOf(dib), infoOf(dib), DIB_RGB_COLORS, SRCCOPY),
                  std::abs(c.hSrc));
        EXPECT_EQ(canvas.text(), c.expected);
    }
}

// Test names are taken from each case's name field.
INSTANTIATE_TEST_SUITE_P(GdiCases, GdiStretch, testing::ValuesIn(kStretchCases),
                         [](const auto &info) { return std::string(info.param.name); });

// With palette "KW", K is index 0 and W is index 1. The first row packs as byte 0 = 0xAA
// (WKWKWKWK) and byte 1 = 0x40 (KW), followed by two padding bytes.
TEST(GdiStretchBits, OneBitRowsPastAByteAndPaddedRows) {
    // 10 pixels: two bytes of bits, padded to four; the odd width crosses
    // the byte boundary.
    const auto dib = makeDib(1, true, {"WKWKWKWKKW", "KKKKKKKKWW"}, "KW");
    Canvas canvas(10, 2);
    StretchDIBits(canvas.dc(), 0, 0, 10, 2, 0, 0, 10, 2, bitsOf(dib), infoOf(dib), DIB_RGB_COLORS, SRCCOPY);
    EXPECT_EQ(canvas.text(), "WKWKWKWKKW/KKKKKKKKWW");
}

TEST(GdiStretchBits, ClipAndOriginApply) {
    const auto dib = makeDib(24, true, {"AB", "DE"});
    Canvas canvas(6, 4);
    // Logical coordinates are shifted by (1, 1) into device pixels.
    SetViewportOrgEx(canvas.dc(), 1, 1, nullptr);
    // Logical (0, 0)-(2, 1) is device (1, 1)-(3, 2).
    EXPECT_EQ(IntersectClipRect(canvas.dc(), 0, 0, 2, 1), SIMPLEREGION);
    // Two source columns stretched over four make each source column two pixels wide. The clip
    // lets through only device columns 1-2 of row 1, and both of those sample A.
    StretchDIBits(canvas.dc(), 0, 0, 4, 2, 0, 0, 2, 2, bitsOf(dib), infoOf(dib), DIB_RGB_COLORS, SRCCOPY);
    EXPECT_EQ(canvas.text(), "....../.AA.../....../......");
    RECT box;
    GetClipBox(canvas.dc(), &box);
    // The clip box is reported in logical coordinates, so it comes back exactly as it was given,
    // without the viewport shift.
    EXPECT_EQ(box, (RECT{0, 0, 2, 1}));
}

// Headers and arguments that must be refused before anything is drawn.
struct HostileCase {
    const char *name;
    // The spoil function alters one field of an otherwise valid header. usage and rop default to
    // valid values, so each case breaks exactly one thing.
    void (*spoil)(BITMAPINFOHEADER &);
    UINT usage = DIB_RGB_COLORS;
    DWORD rop = SRCCOPY;
};

// imageSizeShort: 3 pixels at 24 bits need 9 bytes, padded to 12, so 2 rows need 24 bytes.
// firstWidthTooWide and tooManyPixels bracket the size limit: 32769 is one past 32768, and 32768 x
// 16385 is one row past 32768 x 16384. INT_MIN has no positive int counterpart.
const HostileCase kHostileCases[] = {
    {"bitCount16", [](BITMAPINFOHEADER &h) { h.biBitCount = 16; }},
    {"compressed", [](BITMAPINFOHEADER &h) { h.biCompression = 1; }},
    {"twoPlanes", [](BITMAPINFOHEADER &h) { h.biPlanes = 2; }},
    {"shortHeader", [](BITMAPINFOHEADER &h) { h.biSize = 12; }},
    {"zeroWidth", [](BITMAPINFOHEADER &h) { h.biWidth = 0; }},
    {"negativeWidth", [](BITMAPINFOHEADER &h) { h.biWidth = -3; }},
    {"smallestHeight", [](BITMAPINFOHEADER &h) { h.biHeight = INT_MIN; }},
    {"firstWidthTooWide", [](BITMAPINFOHEADER &h) { h.biWidth = 32769; }},
    {"tooManyPixels", [](BITMAPINFOHEADER &h) { h.biWidth = 32768, h.biHeight = 16385; }},
    {"imageSizeShort", [](BITMAPINFOHEADER &h) { h.biSizeImage = 23; }},  // rows need 24 bytes
    {"paletteColours", [](BITMAPINFOHEADER &) {}, DIB_PAL_COLORS},
    {"otherRop", [](BITMAPINFOHEADER &) {}, DIB_RGB_COLORS, PATCOPY},
};

class GdiHostile : public testing::TestWithParam<HostileCase> {};

TEST_P(GdiHostile, RefusedAndNothingDrawn) {
    auto dib = makeDib(24, true, {"ABC", "DEF"});
    auto *h = reinterpret_cast<BITMAPINFOHEADER *>(dib.data());
    // The header is altered in the buffer before bitsOf and infoOf read it.
    GetParam().spoil(*h);
    Canvas canvas(4, 2);
    EXPECT_EQ(StretchDIBits(canvas.dc(), 0, 0, 4, 2, 0, 0, 3, 2, bitsOf(dib), infoOf(dib), GetParam().usage,
                            GetParam().rop),
              0);
    // A refused call must leave the whole 4 x 2 canvas grey.
    EXPECT_EQ(canvas.text(), "..../....");
}

INSTANTIATE_TEST_SUITE_P(GdiCases, GdiHostile, testing::ValuesIn(kHostileCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(GdiStretchBits, ExtremeRectanglesStayInBounds) {
    // Run under the sanitizers: no read outside the 3 x 2 DIB, no write
    // outside the canvas, no overflow.
    const auto dib = makeDib(8, true, {"ABC", "DEF"});
    Canvas canvas(6, 4);
    // These are both ends of the int32 range and their neighbours, where sums, differences and
    // negations of coordinates overflow.
    const int32_t extremes[] = {INT_MIN, INT_MIN + 1, -1, 0, 1, 5, INT_MAX - 1, INT_MAX};
    for (int32_t a : extremes)
        for (int32_t b : extremes) {
            // Each pair is used for origins and sizes, in both orders, so zero, negative and huge
            // sizes all occur. The results are not checked; what the test asks is that the calls
            // stay in bounds.
            StretchDIBits(canvas.dc(), a, b, b, a, a, b, b, a, bitsOf(dib), infoOf(dib), DIB_RGB_COLORS, SRCCOPY);
            StretchDIBits(canvas.dc(), 0, 0, a, b, 0, 0, b, a, bitsOf(dib), infoOf(dib), DIB_RGB_COLORS, SRCCOPY);
        }
    // A huge destination of a picture still samples it whole.
    canvas.clear();
    // The destination runs from -1073741824 over 2147483647 columns, which places canvas columns
    // 0-5 near its middle. They therefore sample source column 1, which is B and E.
    StretchDIBits(canvas.dc(), INT_MIN / 2, 0, INT_MAX, 2, 0, 0, 3, 2, bitsOf(dib), infoOf(dib), DIB_RGB_COLORS,
                  SRCCOPY);
    EXPECT_EQ(canvas.text(), "BBBBBB/EEEEEE/....../......");
}

TEST(GdiStretchBits, SetDIBitsToDeviceCopiesOneToOne) {
    const auto dib = makeDib(24, true, {"ABC", "DEF"});
    Canvas canvas(4, 2);
    // Source columns 1-2 of both rows (BC and EF) land in canvas columns 1-2, and 2 scan lines are
    // reported.
    EXPECT_EQ(SetDIBitsToDevice(canvas.dc(), 1, 0, 2, 2, 1, 0, 0, 2, bitsOf(dib), infoOf(dib), DIB_RGB_COLORS), 2);
    EXPECT_EQ(canvas.text(), ".BC./.EF.");
    // Asking for 1 scan line of this 2-row DIB draws nothing and returns 0.
    EXPECT_EQ(SetDIBitsToDevice(canvas.dc(), 0, 0, 2, 2, 0, 0, 1, 1, bitsOf(dib), infoOf(dib), DIB_RGB_COLORS), 0);
}

// --- blocks, rectangles, objects -------------------------------------------

TEST(GdiBlit, CopiesBetweenAndWithinSurfaces) {
    const auto dib = makeDib(24, true, {"ABC", "DEF"});
    Canvas source(3, 2), target(5, 3);
    StretchDIBits(source.dc(), 0, 0, 3, 2, 0, 0, 3, 2, bitsOf(dib), infoOf(dib), DIB_RGB_COLORS, SRCCOPY);
    // Clipped by both surfaces.
    EXPECT_TRUE(BitBlt(target.dc(), 3, 1, 5, 5, source.dc(), 0, 0, SRCCOPY));
    EXPECT_EQ(target.text(), "...../...AB/...DE");
    // Within one surface, overlapping both ways.
    EXPECT_TRUE(BitBlt(source.dc(), 1, 0, 2, 2, source.dc(), 0, 0, SRCCOPY));
    EXPECT_EQ(source.text(), "AAB/DDE");
    EXPECT_TRUE(BitBlt(source.dc(), 0, 0, 3, 1, source.dc(), 0, 1, SRCCOPY));
    EXPECT_EQ(source.text(), "DDE/DDE");
}

TEST(GdiBlit, ScrollMovesPixelsAndReportsTheUncoveredStrip) {
    struct Case {
        const char *name;
        int32_t dx, dy;
        // In the column cases, the same rectangle serves as both scroll and clip rectangle, so
        // column 0 never changes.
        bool whole;         // scroll the clip box (null rectangles) rather than columns 1-4
        const char *moved;  // the surface afterwards ('.' is nothing drawn yet)
        // The update rectangle is the part the move left uncovered.
        RECT update;
    };
    const Case cases[] = {
        {"left", -2, 0, false, "ADEDE/DABAB/BDEDE", RECT{3, 0, 5, 3}},
        {"right", 1, 0, false, "ABBCD/DEEFA/BBBCD", RECT{1, 0, 2, 3}},
        {"up", 0, -1, true, "DEFAB/BBCDE/BBCDE", RECT{0, 2, 5, 3}},
        {"diagonal", 1, 1, true, "ABCDE/DABCD/BDEFA", RECT{0, 0, 5, 3}},
        {"beyond", 7, 0, false, "ABCDE/DEFAB/BBCDE", RECT{1, 0, 5, 3}},
        {"still", 0, 0, true, "ABCDE/DEFAB/BBCDE", RECT{}},
    };
    const auto dib = makeDib(24, true, {"ABCDE", "DEFAB", "BBCDE"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas(5, 3);
        StretchDIBits(canvas.dc(), 0, 0, 5, 3, 0, 0, 5, 3, bitsOf(dib), infoOf(dib), DIB_RGB_COLORS, SRCCOPY);
        ASSERT_EQ(canvas.text(), "ABCDE/DEFAB/BBCDE");
        const RECT columns{1, 0, 5, 3};
        // The sentinel 9s would survive if the call never wrote the update. "still" expects all
        // zeros, so even a zero move must write an empty rectangle.
        RECT update{9, 9, 9, 9};
        EXPECT_TRUE(ScrollDC(canvas.dc(), c.dx, c.dy, c.whole ? nullptr : &columns, c.whole ? nullptr : &columns,
                             &update));
        // Uncovered pixels keep their old content. In "left", row 0 becomes A D E D E: columns 1-2
        // take old columns 3-4, and columns 3-4 are left as they were.
        EXPECT_EQ(canvas.text(), c.moved);
        EXPECT_EQ(update.left, c.update.left);
        EXPECT_EQ(update.top, c.update.top);
        EXPECT_EQ(update.right, c.update.right);
        EXPECT_EQ(update.bottom, c.update.bottom);
    }
    // The DC's clip rectangle bounds the move as a narrower clip would.
    Canvas canvas(5, 3);
    StretchDIBits(canvas.dc(), 0, 0, 5, 3, 0, 0, 5, 3, bitsOf(dib), infoOf(dib), DIB_RGB_COLORS, SRCCOPY);
    // Only row 0 stays inside the clip, so only row 0 moves. Its uncovered strip is column 4 of
    // row 0.
    IntersectClipRect(canvas.dc(), 0, 0, 5, 1);
    RECT update{};
    EXPECT_TRUE(ScrollDC(canvas.dc(), -1, 0, nullptr, nullptr, &update));
    EXPECT_EQ(canvas.text(), "BCDEE/DEFAB/BBCDE");
    EXPECT_EQ(update.left, 4);
    EXPECT_EQ(update.bottom, 1);
    // With a null DC the call fails.
    EXPECT_FALSE(ScrollDC(nullptr, 1, 0, nullptr, nullptr, nullptr));
}

TEST(GdiBlit, PatternAndConstantOperations) {
    Canvas canvas(4, 1);
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    HGDIOBJ old = SelectObject(canvas.dc(), blue);
    // A fresh memory DC starts with the white stock brush selected.
    EXPECT_EQ(old, GetStockObject(WHITE_BRUSH));
    // Operations that use no source need no source DC. PATCOPY paints the selected blue brush, and
    // BLACKNESS and WHITENESS paint constants.
    EXPECT_TRUE(BitBlt(canvas.dc(), 0, 0, 1, 1, nullptr, 0, 0, PATCOPY));
    EXPECT_TRUE(BitBlt(canvas.dc(), 1, 0, 1, 1, nullptr, 0, 0, BLACKNESS));
    EXPECT_TRUE(BitBlt(canvas.dc(), 2, 0, 1, 1, nullptr, 0, 0, WHITENESS));
    // SRCCOPY with no source DC is refused, and its pixel stays '.'.
    EXPECT_FALSE(BitBlt(canvas.dc(), 3, 0, 1, 1, nullptr, 0, 0, SRCCOPY));
    EXPECT_EQ(canvas.text(), "CKW.");
    SelectObject(canvas.dc(), old);
    EXPECT_TRUE(DeleteObject(blue));
}

TEST(GdiFill, RectanglesAsGivenAndClipped) {
    Canvas canvas(4, 3);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    const RECT inverted{3, 0, 1, 2}, partly{-5, 1, 2, 9};
    // Here right < left, and row 0 stays grey: a reversed rectangle is not swapped round but fills
    // nothing.
    FillRect(canvas.dc(), &inverted, red);
    // This rectangle is clipped to columns 0-1, rows 1-2.
    FillRect(canvas.dc(), &partly, red);
    EXPECT_EQ(canvas.text(), "..../AA../AA..");
    EXPECT_EQ(GetPixel(canvas.dc(), 0, 1), RGB(255, 0, 0));
    // Column 4 is outside the 4-wide canvas.
    EXPECT_EQ(GetPixel(canvas.dc(), 4, 0), CLR_INVALID);
    DeleteObject(red);
}

TEST(GdiObjects, HandlesAreCheckedAndNeverReused) {
    HDC a = CreateCompatibleDC(nullptr), b = CreateCompatibleDC(nullptr);
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 8, 8);
    // The first selection returns the DC's initial bitmap, which is restored later.
    HGDIOBJ stock = SelectObject(a, bitmap);
    ASSERT_NE(stock, nullptr);
    // One DC at a time; not deleted while selected.
    EXPECT_EQ(SelectObject(b, bitmap), nullptr);
    EXPECT_FALSE(DeleteObject(bitmap));
    // The wrong kind of handle is refused.
    EXPECT_EQ(GetBitmapSurface(reinterpret_cast<HBITMAP>(a)), nullptr);
    // DeleteObject refuses a DC handle.
    EXPECT_FALSE(DeleteObject(a));
    EXPECT_EQ(SelectObject(a, stock), bitmap);
    EXPECT_TRUE(DeleteObject(bitmap));
    // A deleted handle stays dead even once its slot is used again.
    HBITMAP next = CreateCompatibleBitmap(screen, 8, 8);
    EXPECT_EQ(GetBitmapSurface(bitmap), nullptr);
    EXPECT_FALSE(DeleteObject(bitmap));
    EXPECT_NE(GetBitmapSurface(next), nullptr);
    // Stock objects outlive DeleteObject; oversized bitmaps are refused.
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));
    EXPECT_NE(SelectObject(b, GetStockObject(BLACK_BRUSH)), nullptr);
    EXPECT_EQ(CreateCompatibleBitmap(screen, 32769, 1), nullptr);
    EXPECT_EQ(CreateCompatibleBitmap(screen, 32768, 16385), nullptr);
    DeleteObject(next);
    DeleteDC(a);
    DeleteDC(b);
    ReleaseDC(nullptr, screen);
    // A second DeleteDC on the same handle fails.
    EXPECT_FALSE(DeleteDC(a));
}

TEST(GdiObjects, BottomUpDibSectionShowsRowsInItsOrder) {
    BITMAPINFO info{};
    info.bmiHeader.biWidth = 1;
    info.bmiHeader.biHeight = 2;
    info.bmiHeader.biBitCount = 32;
    void *bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    SetPixel(dc, 0, 0, RGB(255, 0, 0));  // the top row: last in memory
    // With a width of 1, each row is one 32-bit word, so index 1 is the second row in memory. In a
    // bottom-up section, that is the top row.
    EXPECT_EQ(static_cast<uint32_t *>(bits)[1], 0xFF0000u);
    EXPECT_EQ(static_cast<uint32_t *>(bits)[0], 0u);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

// --- depths and palettes -------------------------------------------------------

class GdiDepth : public testing::Test {
protected:
    // Settings and the screen palette are global. Resetting both keeps later tests from inheriting
    // an 8-bit or 16-bit mode or a realised palette.
    void TearDown() override {
        SetSettings(Settings{});
        HDC screen = GetDC(nullptr);
        SelectPalette(screen, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), 0);
        RealizePalette(screen);
        ReleaseDC(nullptr, screen);
    }
};

TEST_F(GdiDepth, DeviceCapsFollowSettings) {
    struct Case {
        int bits;
        int rasterPalette;
        int sizePalette;
    };
    for (const Case &c : {Case{8, RC_PALETTE, 256}, Case{16, 0, 0}, Case{24, 0, 0}}) {
        Settings s;
        s.bitsPerPixel = c.bits;
        // Only the horizontal DPI is set. The vertical one keeps its default of 96.
        s.dpiX = 120;
        SetSettings(s);
        HDC dc = GetDC(nullptr);
        EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), c.bits);
        EXPECT_EQ(GetDeviceCaps(dc, PLANES), 1);
        EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 120);
        EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 96);
        EXPECT_EQ(GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE, c.rasterPalette);
        EXPECT_EQ(GetDeviceCaps(dc, SIZEPALETTE), c.sizePalette);
        ReleaseDC(nullptr, dc);
    }
}

TEST_F(GdiDepth, SixteenBitsKeepFiveSixFive) {
    Settings s;
    s.bitsPerPixel = 16;
    SetSettings(s);
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 2, 1);
    HGDIOBJ old = SelectObject(dc, bitmap);
    // 0x12 → 0x10 | 0x10 >> 5 (red, blue); 0x35 → 0x34 | 0x34 >> 6 (green).
    SetPixel(dc, 0, 0, RGB(0x12, 0x35, 0xFF));
    // Blue 0xFF survives: 0xF8 | 0xF8 >> 5 gives 0xFF.
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0x10, 0x34, 0xFF));
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
}

TEST_F(GdiDepth, EightBitsShowOnlyTheRealisedPalette) {
    Settings s;
    s.bitsPerPixel = 8;
    SetSettings(s);
    // A grey ramp and some colours, drawn on an 8-bit screen surface with a
    // four-entry palette realised.
    std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + 256 * 4 + 256);
    BITMAPINFOHEADER h;
    h.biWidth = 256;
    h.biHeight = 1;
    h.biBitCount = 8;
    std::memcpy(dib.data(), &h, sizeof h);
    for (int i = 0; i < 256; ++i) {
        uint8_t *q = dib.data() + sizeof h + 4 * i;
        // Entry i is blue i, green i * 7 mod 256, red 255 - i, and pixel i uses entry i. For pixel
        // 255 that gives (0, 249, 255).
        q[0] = uint8_t(i), q[1] = uint8_t(i * 7), q[2] = uint8_t(255 - i);
        dib[sizeof h + 1024 + i] = uint8_t(i);
    }
    // LOGPALETTE already holds one entry, so three more make four.
    std::vector<uint8_t> logical(sizeof(LOGPALETTE) + 3 * sizeof(PALETTEENTRY));
    auto *lp = reinterpret_cast<LOGPALETTE *>(logical.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = 4;
    const PALETTEENTRY entries[4] = {{0, 0, 0, 0}, {255, 255, 255, 0}, {200, 30, 30, 0}, {30, 30, 200, 0}};
    std::memcpy(lp->palPalEntry, entries, sizeof entries);
    HPALETTE palette = CreatePalette(lp);
    ASSERT_NE(palette, nullptr);

    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 256, 2);
    HGDIOBJ old = SelectObject(dc, bitmap);
    SelectPalette(dc, palette, 0);
    // The counter is zeroed so the check below counts only this realisation.
    ResetRealizationCount();
    EXPECT_EQ(RealizePalette(dc), 4u);
    EXPECT_EQ(GetRealizationCount(), 1u);
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchDIBits(dc, 0, 0, 256, 1, 0, 0, 256, 1, dib.data() + sizeof h + 1024, reinterpret_cast<BITMAPINFO *>(dib.data()),
                  DIB_RGB_COLORS, SRCCOPY);
    HBRUSH brush = CreateSolidBrush(RGB(200, 30, 30));
    const RECT second{0, 1, 256, 2};
    FillRect(dc, &second, brush);
    auto surface = GetBitmapSurface(bitmap);
    // Every pixel must equal the palette entry nearest to it; that is, only the four realised
    // colours may appear.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 256; ++x) {
            const uint32_t p = surface->pixel(x, y);
            // The surface pixel is 0xRRGGBB, unpacked here into a COLORREF for the palette lookup.
            const COLORREF c = RGB(uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p));
            const UINT nearest = GetNearestPaletteIndex(palette, c);
            ASSERT_EQ(c, RGB(entries[nearest].peRed, entries[nearest].peGreen, entries[nearest].peBlue))
                << x << "," << y;
        }
    // A palette colour drawn stays itself; others go to the nearest entry.
    EXPECT_EQ(GetPixel(dc, 0, 1), RGB(200, 30, 30));
    EXPECT_EQ(GetPixel(dc, 255, 0), RGB(30, 30, 200));  // drawn as (0, 249, 255)
    EXPECT_EQ(GetNearestPaletteIndex(palette, RGB(20, 20, 20)), 0u);
    EXPECT_EQ(GetNearestPaletteIndex(palette, RGB(20, 20, 160)), 3u);
    // Not deleted while selected.
    EXPECT_FALSE(DeleteObject(palette));
    // Selecting the default palette releases this one, so the second delete succeeds.
    SelectPalette(dc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), 0);
    EXPECT_TRUE(DeleteObject(palette));
    SelectObject(dc, old);
    DeleteObject(brush);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
}

TEST(GdiPalette, HalftoneIsTheCubeAndDistinctGreys) {
    HPALETTE halftone = CreateHalftonePalette(nullptr);
    std::vector<PALETTEENTRY> entries(256);
    ASSERT_EQ(GetPaletteEntries(halftone, 0, 256, entries.data()), 256u);
    // With a count of 0 and a null buffer, the call returns the palette's size.
    EXPECT_EQ(GetPaletteEntries(halftone, 0, 0, nullptr), 256u);
    std::vector<COLORREF> colours;
    for (const auto &e : entries) colours.push_back(RGB(e.peRed, e.peGreen, e.peBlue));
    std::sort(colours.begin(), colours.end());
    EXPECT_EQ(std::unique(colours.begin(), colours.end()), colours.end());
    // The expectations read as 36 x red level + 6 x green level + blue level, over six levels per
    // channel. Pure red is level 5, giving 180; (104, 0, 150) lands on levels 2 and 3, giving 75.
    EXPECT_EQ(GetNearestPaletteIndex(halftone, RGB(255, 0, 0)), 36u * 5);
    EXPECT_EQ(GetNearestPaletteIndex(halftone, RGB(104, 0, 150)), 36u * 2 + 3);
    // Near-black maps to entry 216 rather than the cube's black at entry 0, so a grey placed after
    // the 216 cube entries lies nearer.
    EXPECT_EQ(GetNearestPaletteIndex(halftone, RGB(6, 6, 6)), 216u);
    DeleteObject(halftone);
}

// --- metafiles ------------------------------------------------------------------

TEST(GdiMetafile, RecordsCallsInsteadOfDrawing) {
    const auto dib = makeDib(8, true, {"ABC", "DEF"});
    HDC meta = CreateMetaFile(nullptr);
    HPALETTE halftone = CreateHalftonePalette(meta);
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    SetStretchBltMode(meta, COLORONCOLOR);
    SelectPalette(meta, halftone, 0);
    RealizePalette(meta);
    // Nothing is drawn, but the call still reports the 2 source rows.
    EXPECT_EQ(StretchDIBits(meta, 1, 2, 30, 20, 0, 0, 3, 2, bitsOf(dib), infoOf(dib), DIB_RGB_COLORS, SRCCOPY), 2);
    const RECT r{0, 0, 5, 5};
    FillRect(meta, &r, brush);
    EXPECT_EQ(GetDCSurface(meta), nullptr);
    // The palette is recorded by its handle value taken as an integer.
    const auto palette = static_cast<int64_t>(reinterpret_cast<uintptr_t>(halftone));
    const std::vector<MetaRecord> expected = {
        {"SetStretchBltMode", {COLORONCOLOR}},
        {"SelectPalette", {palette}},
        {"RealizePalette", {}},
        {"StretchDIBits", {1, 2, 30, 20, 0, 0, 3, 2, 3, 2, 8, DIB_RGB_COLORS, SRCCOPY}},
        {"FillRect", {0, 0, 5, 5, RGB(1, 2, 3)}},
    };
    EXPECT_EQ(GetMetaRecords(meta), expected);
    // This selection adds one more record, which explains size + 1 below. It also releases the
    // halftone palette so that it can be deleted at the end.
    SelectPalette(meta, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), 0);
    HMETAFILE file = CloseMetaFile(meta);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(GetMetaRecords(file).size(), expected.size() + 1);
    // Once closed, the recording DC has no records left.
    EXPECT_TRUE(GetMetaRecords(meta).empty());
    EXPECT_TRUE(DeleteMetaFile(file));
    EXPECT_FALSE(DeleteMetaFile(file));
    DeleteObject(brush);
    EXPECT_TRUE(DeleteObject(halftone));
}

// --- windows and pictures -------------------------------------------------------

win::LRESULT plainWindow(HWND w, UINT m, win::WPARAM wp, win::LPARAM lp) { return win::DefWindowProc(w, m, wp, lp); }

TEST(GdiWindow, PaintsIntoTheClientSurfaceWithinTheUpdate) {
    win::RegisterClass("GdiPlain", plainWindow);
    HWND window = win::CreateWindowEx(0, "GdiPlain", "", win::WS_VISIBLE, 0, 0, 5, 3, nullptr, 0, nullptr);
    ASSERT_NE(window, nullptr);
    const RECT dirty{1, 1, 3, 2};
    // The whole window is validated, so the update area is exactly the dirty rectangle.
    win::ValidateRect(window, nullptr);
    win::InvalidateRect(window, &dirty, 0);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(ps.rcPaint, dirty);
    const RECT all{0, 0, 5, 3};
    // The fill asks for the whole client area, but only the update area is painted. (1, 1) turns
    // white, while (0, 0) and (3, 1), which lies past the exclusive right edge 3, stay 0.
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    EndPaint(window, &ps);
    RECT still;
    EXPECT_FALSE(win::GetUpdateRect(window, &still, 0));
    auto surface = GetWindowSurface(window);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->width, 5);
    EXPECT_EQ(surface->height, 3);
    EXPECT_EQ(surface->pixel(0, 0), 0u);
    EXPECT_EQ(surface->pixel(1, 1), 0xFFFFFFu);
    EXPECT_EQ(surface->pixel(3, 1), 0u);
    win::DestroyWindow(window);
    // A destroyed window has no surface.
    EXPECT_EQ(GetWindowSurface(window), nullptr);
    win::UnregisterClass("GdiPlain");
}

TEST(GdiSnapshot, PngReadsBackAsDrawn) {
    const auto dib = makeDib(24, true, {"ABC", "DEF"});
    Canvas canvas(5, 3);
    // The picture is drawn at column 1, so the PNG has grey at both sides.
    StretchDIBits(canvas.dc(), 1, 0, 3, 2, 0, 0, 3, 2, bitsOf(dib), infoOf(dib), DIB_RGB_COLORS, SRCCOPY);
    const std::string path = testing::TempDir() + "gdi_snapshot.png";
    ASSERT_EQ(WriteDCPng(canvas.dc(), path.c_str()), 0);

    HGLOBAL read = nullptr;
    int32_t status = 0;
    ASSERT_EQ(CmiReadAndParse(path.c_str(), &read, 1, CMI_FORMAT_PNG, 0, nullptr, 0, &status), 1) << status;
    const auto *p = static_cast<const uint8_t *>(GlobalLock(read));
    BITMAPINFOHEADER h;
    std::memcpy(&h, p, sizeof h);
    ASSERT_EQ(h.biWidth, 5);
    ASSERT_EQ(h.biHeight, 3);
    ASSERT_EQ(h.biBitCount, 24);
    // The pixels follow the header and any colour table.
    const uint8_t *rows = p + h.biSize + h.biClrUsed * 4;
    auto surface = GetBitmapSurface(canvas.bitmap());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            // The rows read back are bottom-up and 24-bit. Each is 5 x 3 = 15 bytes padded to 16,
            // and row y sits at memory row 2 - y, stored blue, green, red.
            const uint8_t *q = rows + size_t(2 - y) * 16 + size_t(x) * 3;
            EXPECT_EQ((uint32_t{q[2]} << 16) | (uint32_t{q[1]} << 8) | q[0], surface->pixel(x, y)) << x << "," << y;
        }
    GlobalUnlock(read);
    GlobalFree(read);
    std::remove(path.c_str());
}

}  // namespace
}  // namespace orvo::gdi
