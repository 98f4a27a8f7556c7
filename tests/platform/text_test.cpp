// Text in the painting layer (extents, alignment, blending inside the clip)
// and the 3-D edges, scroll arrows and focus rectangles drawn beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/gdi/gdi.h"

namespace orvo::gdi {
namespace {

// Tests that need this face skip when the file is absent.
constexpr const char *kGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
// pixel() packs colours as 0xRRGGBB. Red RGB(255,0,0) therefore reads 0xFF0000, and blue reads
// 0x0000FF.
constexpr uint32_t kWhite = 0xFFFFFF;

// A memory DC on a white 24-bit bitmap.
class Text : public testing::Test {
protected:
    // The bitmap is selected before the fill so that the white lands on it, which makes any ink at
    // all detectable.
    void SetUp() override {
        dc_ = CreateCompatibleDC(nullptr);
        bitmap_ = CreateCompatibleBitmap(dc_, kWidth, kHeight);
        SelectObject(dc_, static_cast<HGDIOBJ>(bitmap_));
        const RECT all{0, 0, kWidth, kHeight};
        FillRect(dc_, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }
    // The DC is deleted first because a font still selected into a live DC cannot be deleted.
    void TearDown() override {
        DeleteDC(dc_);
        DeleteObject(static_cast<HGDIOBJ>(bitmap_));
        if (font_ != nullptr) EXPECT_TRUE(DeleteObject(font_));
    }
    // Selects IPA Gothic at a 16-pixel em; false (the test skips) without it.
    bool selectGothic() {
        if (!std::filesystem::exists(kGothic)) return false;
        font_ = CreateFont(-16, FW_NORMAL, kGothic);
        return font_ != nullptr && SelectObject(dc_, font_) != nullptr;
    }
    uint32_t at(int32_t x, int32_t y) const { return GetDCSurface(dc_)->pixel(x, y); }
    // The bounding box of the pixels that are not white (empty if none).
    RECT inkBounds() const {
        // The box starts inverted, so the first inked pixel sets all four sides. With no ink it
        // stays {kWidth, kHeight, 0, 0}, which the tests use to mean "nothing drawn".
        RECT box{kWidth, kHeight, 0, 0};
        for (int32_t y = 0; y < kHeight; ++y) {
            for (int32_t x = 0; x < kWidth; ++x) {
                if (at(x, y) == kWhite) continue;
                // right and bottom are exclusive, hence x + 1 and y + 1.
                box = RECT{std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                           std::max(box.bottom, y + 1)};
            }
        }
        return box;
    }

    static constexpr int32_t kWidth = 120, kHeight = 48;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HFONT font_ = nullptr;
};

// GTEST_SKIP returns from the test body, so this must come before any check that needs the face.
#define REQUIRE_GOTHIC() \
    if (!selectGothic()) GTEST_SKIP() << kGothic << " is not installed"

TEST_F(Text, TextExtentsFollowTheMonospacedFace) {
    REQUIRE_GOTHIC();
    TEXTMETRIC metrics;
    ASSERT_TRUE(GetTextMetrics(dc_, &metrics));
    EXPECT_EQ(metrics.tmHeight, metrics.tmAscent + metrics.tmDescent);
    // IPA Gothic: Latin letters are half an em, kana and kanji a whole one.
    struct Case {
        const char *text;
        int32_t width;
    } cases[] = {{"", 0}, {"AB", 16}, {"WWii", 32}, {"あい", 32}, {"日本語", 48}, {"A日", 24}};
    for (const Case &c : cases) {
        SIZE size;
        ASSERT_TRUE(GetTextExtentPoint32(dc_, c.text, &size));
        EXPECT_EQ(size, (SIZE{c.width, metrics.tmHeight})) << c.text;
    }
    // The empty rectangle at (5, 7) grows to the widest line, "あいう" at 3 × 16 = 48, and to two
    // lines tall. The return value is that height.
    RECT calc{5, 7, 5, 7};
    EXPECT_EQ(DrawText(dc_, "AB\nあいう", &calc, DT_CALCRECT), 2 * metrics.tmHeight);
    EXPECT_EQ(calc, (RECT{5, 7, 5 + 48, 7 + 2 * metrics.tmHeight}));
    EXPECT_EQ(inkBounds(), (RECT{kWidth, kHeight, 0, 0})) << "DT_CALCRECT draws nothing";
}

TEST_F(Text, TextBlendsInTheTextColourOnlyInsideTheClip) {
    REQUIRE_GOTHIC();
    // In transparent mode only glyph pixels change, so any non-white pixel is ink.
    SetBkMode(dc_, TRANSPARENT);
    SetTextColor(dc_, RGB(255, 0, 0));
    ASSERT_EQ(IntersectClipRect(dc_, 10, 0, 30, kHeight), SIMPLEREGION);
    // Drawing from x = 0, the text straddles the clip's left edge at 10.
    ASSERT_TRUE(TextOut(dc_, 0, 4, "HHHH日本"));
    const RECT ink = inkBounds();
    EXPECT_GE(ink.left, 10);
    EXPECT_LE(ink.right, 30);
    int full = 0, partial = 0;
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 10; x < 30; ++x) {
            const uint32_t p = at(x, y);
            if (p == kWhite) continue;
            // Red over white: red stays 255, green and blue fall together.
            ASSERT_EQ(p >> 16, 0xFFu) << x << "," << y;
            ASSERT_EQ((p >> 8) & 0xFF, p & 0xFF) << x << "," << y;
            (p == 0xFF0000 ? full : partial) += 1;
        }
    }
    EXPECT_GT(full, 0);
    EXPECT_GT(partial, 0) << "anti-aliased edges blend";
}

TEST_F(Text, DrawTextPlacesTheOpaqueCellByTheAlignment) {
    REQUIRE_GOTHIC();
    // The fresh DC is opaque, so the whole text cell is filled blue and inkBounds measures the
    // cell itself, not just the glyphs.
    SetBkColor(dc_, RGB(0, 0, 255));
    SIZE size;
    ASSERT_TRUE(GetTextExtentPoint32(dc_, "ABC", &size));
    const RECT box{10, 4, 110, 44};
    // The box is 100 wide and 40 tall. If "ABC" measured 24 wide, the centred left edge would be
    // 10 + (100 − 24) / 2 = 48.
    struct Case {
        UINT format;
        int32_t left, top;
    } cases[] = {
        {DT_LEFT | DT_SINGLELINE, 10, 4},
        {DT_CENTER | DT_VCENTER | DT_SINGLELINE, 10 + (100 - size.cx) / 2, 4 + (40 - size.cy) / 2},
        {DT_RIGHT | DT_BOTTOM | DT_SINGLELINE, 110 - size.cx, 44 - size.cy},
    };
    for (const Case &c : cases) {
        const RECT all{0, 0, kWidth, kHeight};
        FillRect(dc_, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        RECT r = box;
        // A single line returns exactly its height.
        EXPECT_EQ(DrawText(dc_, "ABC", &r, c.format), size.cy);
        EXPECT_EQ(inkBounds(), (RECT{c.left, c.top, c.left + size.cx, c.top + size.cy})) << c.format;
        EXPECT_EQ(at(c.left, c.top), 0x0000FFu) << "the cell's corner has the background colour";
    }
    // Clipped to the rectangle: a narrow one keeps the text inside it.
    const RECT all{0, 0, kWidth, kHeight};
    FillRect(dc_, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    RECT narrow{20, 0, 30, 40};
    // The text is clipped to the rectangle, so the ink runs from 20 to 30.
    DrawText(dc_, "ABCDEF", &narrow, DT_LEFT | DT_SINGLELINE);
    EXPECT_EQ(inkBounds(), (RECT{20, 0, 30, size.cy}));
}

TEST_F(Text, FontsAreCheckedAndKeptWhileSelected) {
    // This check runs before the skip, so it holds even without the face installed.
    EXPECT_EQ(CreateFont(-12, FW_NORMAL, "/no/such/font.ttf"), nullptr);
    REQUIRE_GOTHIC();
    // Deletion is refused while the font is selected into a DC.
    EXPECT_FALSE(DeleteObject(font_)) << "selected into a live DC";
    // SelectObject returns the font it replaces.
    HFONT previous = SelectObject(dc_, GetDefaultFont());
    EXPECT_EQ(previous, font_);
    EXPECT_EQ(SelectObject(nullptr, font_), nullptr);
    // Deleting the stock font reports success, but it remains available.
    EXPECT_TRUE(DeleteObject(GetDefaultFont())) << "the stock font stays";
    EXPECT_NE(GetDefaultFont(), nullptr);
}

TEST_F(Text, FreshDcStateAndMetafileRecords) {
    // A fresh DC draws black text on a white, opaque background.
    EXPECT_EQ(GetTextColor(dc_), RGB(0, 0, 0));
    EXPECT_EQ(GetBkColor(dc_), RGB(255, 255, 255));
    EXPECT_EQ(GetBkMode(dc_), OPAQUE);
    EXPECT_EQ(SetBkMode(dc_, TRANSPARENT), OPAQUE);
    // An unknown mode returns 0 instead of a previous mode.
    EXPECT_EQ(SetBkMode(dc_, 7), 0);
    EXPECT_EQ(SetTextColor(nullptr, 0), CLR_INVALID);

    // A metafile DC records each call's name and integer parameters instead of drawing pixels.
    HDC meta = CreateMetaFile(nullptr);
    ASSERT_TRUE(TextOut(meta, 3, 4, "abc"));
    RECT r{1, 2, 3, 4};
    ASSERT_TRUE(DrawFocusRect(meta, &r));
    HMETAFILE recorded = CloseMetaFile(meta);
    EXPECT_EQ(GetMetaRecords(recorded),
              (std::vector<MetaRecord>{{"TextOut", {3, 4, 3}}, {"DrawFocusRect", {1, 2, 3, 4}}}));
    DeleteMetaFile(recorded);
}

TEST_F(Text, EdgesTakeTheClassicColours) {
    struct Case {
        UINT edge;
        uint32_t outerTopLeft, innerTopLeft, innerBottomRight, outerBottomRight;
    } cases[] = {
        {EDGE_RAISED, 0xDFDFDF, 0xFFFFFF, 0x808080, 0x000000},
        {EDGE_SUNKEN, 0x808080, 0x000000, 0xDFDFDF, 0xFFFFFF},
    };
    for (const Case &c : cases) {
        // BF_ADJUST pulls the rectangle in by the two-pixel edge on every side, so {10,10,30,20}
        // becomes {12,12,28,18}. A raised edge is light on its top and left, and a sunken edge
        // swaps the four colours.
        RECT r{10, 10, 30, 20};
        ASSERT_TRUE(DrawEdge(dc_, &r, c.edge, BF_RECT | BF_MIDDLE | BF_ADJUST));
        EXPECT_EQ(r, (RECT{12, 12, 28, 18}));
        EXPECT_EQ(at(10, 10), c.outerTopLeft);
        EXPECT_EQ(at(11, 11), c.innerTopLeft);
        // Right and bottom are exclusive, so the outer edge's last pixel is at (29, 19) and the
        // inner one at (28, 18).
        EXPECT_EQ(at(28, 18), c.innerBottomRight);
        EXPECT_EQ(at(29, 19), c.outerBottomRight);
        EXPECT_EQ(at(20, 15), 0xC0C0C0u) << "the middle has the button face";
        EXPECT_EQ(at(9, 9), kWhite);
        EXPECT_EQ(at(30, 20), kWhite);
    }
}

TEST_F(Text, ScrollArrowsPointTheirWay) {
    // A 16 x 16 arrow button: a 4-row triangle centred on (7, 7).
    struct Case {
        UINT state;
        int32_t apexX, apexY, baseX, baseY;  // the apex and one end of the base
    } cases[] = {
        {DFCS_SCROLLUP, 7, 5, 4, 8},
        {DFCS_SCROLLDOWN, 7, 9, 4, 6},
        {DFCS_SCROLLLEFT, 5, 7, 8, 4},
        {DFCS_SCROLLRIGHT, 9, 7, 6, 4},
    };
    for (const Case &c : cases) {
        for (UINT extra : {0u, UINT{DFCS_PUSHED}, UINT{DFCS_INACTIVE}}) {
            RECT r{0, 0, 16, 16};
            ASSERT_TRUE(DrawFrameControl(dc_, &r, DFC_SCROLL, c.state | extra));
            // A pushed button moves the arrow one pixel right and one pixel down, and an inactive
            // one draws it in grey 0x808080.
            const int32_t shift = extra == DFCS_PUSHED ? 1 : 0;
            const uint32_t ink = extra == DFCS_INACTIVE ? 0x808080 : 0x000000;
            EXPECT_EQ(at(c.apexX + shift, c.apexY + shift), ink) << c.state << " " << extra;
            EXPECT_EQ(at(c.baseX + shift, c.baseY + shift), ink) << c.state << " " << extra;
            EXPECT_EQ(at(2, 13), 0xC0C0C0u) << "the face around the arrow";
            // This outer corner reads black normally and grey 0x808080 when pushed.
            EXPECT_EQ(at(15, 15), extra == DFCS_PUSHED ? 0x808080u : 0x000000u) << "the outer corner";
        }
    }
}

TEST_F(Text, FocusRectangleDrawnTwiceRestoresThePicture) {
    RECT r{5, 5, 15, 12};
    ASSERT_TRUE(DrawFocusRect(dc_, &r));
    // The border is dotted on alternate pixels from the corner, so (5,5) and (7,5) are black and
    // (6,5) is left white.
    EXPECT_EQ(at(5, 5), 0x000000u);
    EXPECT_EQ(at(6, 5), kWhite);
    EXPECT_EQ(at(7, 5), 0x000000u);
    EXPECT_EQ(at(5, 7), 0x000000u);
    EXPECT_EQ(at(14, 6), 0x000000u);
    EXPECT_EQ(at(8, 8), kWhite) << "the inside is untouched";
    // The second draw undoes the first pixel for pixel, leaving no ink.
    ASSERT_TRUE(DrawFocusRect(dc_, &r));
    EXPECT_EQ(inkBounds(), (RECT{kWidth, kHeight, 0, 0}));
}

}  // namespace
}  // namespace orvo::gdi
