// What the image view draws and how it scrolls: pictures drawn at chosen
// zoom, placement, interpolation and pixel correction compared with pixels
// computed here; the 125-colour dither of 8-bit screens; the rules of the
// scroll bars and the control bar; scroll positions; NotifyPos; the
// designer's pictures of the bars.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/ctl/ctl.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "tests/controls/view_fixtures.h"

namespace orvo::view::test {
namespace {

using ole::S_OK;
// SetUp stores BackColor as 0x00332211, a COLORREF with red in the low byte, so the surfaces must
// hold the same colour as 0x112233 with red in the high byte; every background check compares
// against this.
constexpr uint32_t kBack = 0x112233;  // the back colour, as surfaces hold it (0x00RRGGBB)

// Window procedure of the frame class: it handles nothing itself and passes every message to the
// default handler.
win::LRESULT frameProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    return win::DefWindowProc(window, message, wParam, lParam);
}

// Every test in this fixture starts with the back colour set. A test that calls window() leaves
// frame_ set, and TearDown destroys it.
class ViewPaint : public ViewHost {
protected:
    void SetUp() override {
        ViewHost::SetUp();
        // Asserting here stops the test, so no background comparison runs against a colour that
        // was never set.
        ASSERT_EQ(put("BackColor", Variant(int32_t{0x00332211})), S_OK);
    }
    void TearDown() override {
        // Destroying the frame also destroys the control's window, which is its child; tests that
        // only use draw() leave frame_ null.
        if (frame_ != nullptr) win::DestroyWindow(frame_);
    }
    // Uses EXPECT rather than ASSERT, so a failed write is reported but the path is still returned
    // and the caller's property put goes on.
    std::string picture(const std::string &name, std::vector<DibImage> pictures, int32_t format = CMI_FORMAT_BMP) {
        EXPECT_EQ(writePictures(pictures, folder_.file(name), format), 0);
        return folder_.file(name);
    }
    // One 24-bit picture of w x h, written as a BMP under the given name.
    std::string rgb(const std::string &name, int32_t w, int32_t h) {
        std::vector<DibImage> p;
        p.push_back(makePicture(w, h, 24));
        return picture(name, std::move(p));
    }
    // Draws the windowless control, w x h, into a new bitmap of the screen's
    // depth and returns what it holds.
    std::shared_ptr<const gdi::Surface> draw(int32_t w, int32_t h) {
        // Both steps are repeated on every call, so each draw lays the control out at the size of
        // the bitmap it paints into.
        control_.SetWindowlessActivation(true);
        control_.SetControlSize(w, h);
        gdi::HDC dc = gdi::CreateCompatibleDC(nullptr);
        gdi::HBITMAP bitmap = gdi::CreateCompatibleBitmap(dc, w, h);
        gdi::HGDIOBJ old = gdi::SelectObject(dc, bitmap);
        control_.OnDraw(dc, win::RECT{0, 0, w, h});
        // The surface is read while the bitmap is still selected, before it is deselected and
        // deleted.
        auto surface = gdi::GetBitmapSurface(bitmap);
        gdi::SelectObject(dc, old);
        gdi::DeleteObject(bitmap);
        gdi::DeleteDC(dc);
        return surface;
    }
    // The control in a window of its own, w x h, in a frame.
    win::HWND window(int32_t w, int32_t h) {
        // The frame is 400 x 300 at the origin; the control is a child covering only the w x h
        // rectangle at its top left.
        win::RegisterClass("ViewPaintFrame", frameProc);
        frame_ = win::CreateWindowEx(0, "ViewPaintFrame", "", win::WS_VISIBLE, 0, 0, 400, 300, nullptr, 0, nullptr);
        return control_.CreateControlWindow(frame_, win::RECT{0, 0, w, h});
    }
    // Drains the queue without waiting. Property changes that show or hide bars, or that repaint,
    // take effect only once this has run.
    static void pump() {
        win::MSG msg;
        while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&msg);
    }
    // A bar that was never created and one that is hidden both count as not shown. The tests use
    // ids 100, 101 and 102 for the horizontal bar, the vertical bar and the control bar.
    static bool shown(win::HWND control, int32_t id) {
        win::HWND bar = win::GetDlgItem(control, id);
        return bar != nullptr && win::IsWindowVisible(bar);
    }

    // Null until window() runs; TearDown checks it before destroying.
    win::HWND frame_ = nullptr;
};

// An 8 x 6 picture at zoom 200 is drawn 16 x 12. HorzPos 1 and VertPos 2 place it centred
// horizontally and at the bottom.
TEST_F(ViewPaint, NearestNeighbourAtZoomAndPlacement) {
    ASSERT_EQ(put("FileName", Variant(rgb("a.bmp", 8, 6))), S_OK);
    ASSERT_EQ(put("Stretch", Variant::Bool(false)), S_OK);
    ASSERT_EQ(put("Zoom", Variant(int16_t{200})), S_OK);
    ASSERT_EQ(put("HorzPos", Variant(int16_t{1})), S_OK);
    ASSERT_EQ(put("VertPos", Variant(int16_t{2})), S_OK);
    auto s = draw(100, 80);
    ASSERT_NE(s, nullptr);
    // 16 x 12, centred horizontally, at the bottom.
    const int32_t left = (100 - 16) / 2, top = 80 - 12;
    for (int32_t y = 0; y < 80; ++y)
        for (int32_t x = 0; x < 100; ++x) {
            const bool inside = x >= left && x < left + 16 && y >= top && y < top + 12;
            // Each 2 x 2 block repeats one source pixel: for example, (44, 70) maps to source (1,
            // 1). Everything outside the 16 x 12 block must be the back colour.
            const uint32_t want = inside ? rgbOf(testColour((x - left) / 2, (y - top) / 2)) : kBack;
            ASSERT_EQ(s->pixel(x, y), want) << x << "," << y;
        }
}

// Stretch is left at its default here. Each case gives the offset and the whole-number factors the
// picture must be scaled by.
TEST_F(ViewPaint, StretchFitsTheViewWithOrWithoutAspect) {
    struct Case {
        int32_t width, height;
        bool aspect;
        int32_t left, drawnWidth, scaleX, scaleY;  // the picture at left, scaled by whole factors
    };
    // 80 x 60 with aspect scales by 10 both ways and fills the view. 80 x 30 without aspect scales
    // by 10 across and 5 down. 80 x 30 with aspect scales by 5 both ways, giving 40 x 30, centred
    // at (80 - 40) / 2 = 20.
    const Case cases[] = {{80, 60, true, 0, 80, 10, 10}, {80, 30, false, 0, 80, 10, 5}, {80, 30, true, 20, 40, 5, 5}};
    ASSERT_EQ(put("FileName", Variant(rgb("a.bmp", 8, 6))), S_OK);
    ASSERT_EQ(put("HorzPos", Variant(int16_t{1})), S_OK);
    for (const Case &c : cases) {
        ASSERT_EQ(put("AspectRatio", Variant::Bool(c.aspect)), S_OK);
        auto s = draw(c.width, c.height);
        ASSERT_NE(s, nullptr);
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x) {
                // Only the horizontal bounds are checked, because every case fills the full
                // height.
                const bool inside = x >= c.left && x < c.left + c.drawnWidth;
                const uint32_t want = inside ? rgbOf(testColour((x - c.left) / c.scaleX, y / c.scaleY)) : kBack;
                ASSERT_EQ(s->pixel(x, y), want) << c.width << "x" << c.height << " " << x << "," << y;
            }
    }
}

// In design mode the Effect value is stored and read back, but loading a picture starts no effect.
// After design mode is left, the next load does start one.
TEST_F(ViewPaint, NoEffectPlaysInTheDesigner) {
    setDesignMode(true);
    ASSERT_EQ(put("Effect", Variant(int16_t{21})), S_OK);
    EXPECT_EQ(getLong("Effect"), 21);
    ASSERT_EQ(put("FileName", Variant(rgb("a.bmp", 8, 6))), S_OK);
    EXPECT_FALSE(control_.engine().effects().running());
    setDesignMode(false);
    ASSERT_EQ(put("FileName", Variant(rgb("b.bmp", 8, 6))), S_OK);
    EXPECT_TRUE(control_.engine().effects().running());
}

// Bilinear interpolation at zoom 200, with no placement set: the picture sits at the top left, so
// column 16 is already background.
TEST_F(ViewPaint, BilinearBlendsTheFourNeighbours) {
    ASSERT_EQ(put("FileName", Variant(rgb("a.bmp", 8, 6))), S_OK);
    ASSERT_EQ(put("Stretch", Variant::Bool(false)), S_OK);
    ASSERT_EQ(put("Zoom", Variant(int16_t{200})), S_OK);
    ASSERT_EQ(put("Interpolation", Variant(int16_t{2})), S_OK);
    auto s = draw(100, 80);
    ASSERT_NE(s, nullptr);
    // Destination x samples source x/2 and, for odd x, half of x/2 + 1 (the
    // last column repeats); the same vertically.
    auto channel = [](BgrxColour c, int k) { return k == 0 ? c.red : k == 1 ? c.green : c.blue; };
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            // Example: x = 3 gives x0 = 1, x1 = 2 and half of each. x = 15 gives x0 = x1 = 7, so
            // the last column repeats; the last row works the same way.
            const int32_t x0 = x / 2, x1 = std::min(x0 + 1, 7), y0 = y / 2, y1 = std::min(y0 + 1, 5);
            // The weights are out of 256: even destination pixels take all of their first
            // neighbour, odd ones take half of each neighbour.
            const int wx = (x % 2) * 128, wy = (y % 2) * 128;
            uint32_t want = 0;
            for (int k = 0; k < 3; ++k) {
                // The product of two 256-scale weights is divided by 65536 and truncated.
                const int v = (channel(testColour(x0, y0), k) * (256 - wx) * (256 - wy) +
                               channel(testColour(x1, y0), k) * wx * (256 - wy) +
                               channel(testColour(x0, y1), k) * (256 - wx) * wy + channel(testColour(x1, y1), k) * wx * wy) /
                              65536;
                want = (want << 8) | static_cast<uint32_t>(v);
            }
            ASSERT_EQ(s->pixel(x, y), want) << x << "," << y;
        }
    EXPECT_EQ(s->pixel(16, 0), kBack);
}

// A 2 x 1 one-bit picture at zoom 200 with bilinear interpolation. The expected rows mirror each
// other: the halfway grey is 0x808080 when index 1 is white and 0x7F7F7F (255 - 0x80 per channel)
// when index 1 is black.
TEST_F(ViewPaint, BilinearBilevelGivesGreysBetweenItsTwoColours) {
    struct Case {
        std::vector<BgrxColour> table;
        uint32_t row[4];
    };
    const Case cases[] = {{{{0, 0, 0, 0}, {255, 255, 255, 0}}, {0x000000, 0x808080, 0xFFFFFF, 0xFFFFFF}},
                          {{{255, 255, 255, 0}, {0, 0, 0, 0}}, {0xFFFFFF, 0x7F7F7F, 0x000000, 0x000000}}};
    int n = 0;
    for (const Case &c : cases) {
        std::vector<DibImage> p;
        // The generator returns x, so pixel 0 has index 0 and pixel 1 has index 1 of the case's
        // table.
        p.push_back(makePicture(2, 1, 1, c.table, [](int32_t x, int32_t) { return x; }));
        // Each case is written to a file of its own name.
        ASSERT_EQ(put("FileName", Variant(picture("bits" + std::to_string(n++) + ".bmp", std::move(p)))), S_OK);
        ASSERT_EQ(put("Stretch", Variant::Bool(false)), S_OK);
        ASSERT_EQ(put("Zoom", Variant(int16_t{200})), S_OK);
        ASSERT_EQ(put("Interpolation", Variant(int16_t{2})), S_OK);
        auto s = draw(20, 10);
        ASSERT_NE(s, nullptr);
        // Rows 0 and 1 must match because the single source row is doubled. Column 3 equals column
        // 2 because the last column repeats.
        for (int32_t x = 0; x < 4; ++x) {
            EXPECT_EQ(s->pixel(x, 0), c.row[x]) << x;
            EXPECT_EQ(s->pixel(x, 1), c.row[x]) << x;
        }
        EXPECT_EQ(s->pixel(4, 0), kBack);
    }
}

// With an 8-bit screen the picture is drawn through a 4 x 4 ordered dither to five levels per
// channel, 125 colours in all. ScopedSettings keeps the 8-bit depth only within this test.
TEST_F(ViewPaint, EightBitScreenShowsTheOrderedDither) {
    platform::Settings settings = platform::settings();
    settings.screenBitsPerPixel = 8;
    platform::ScopedSettings eightBits(settings);
    ASSERT_EQ(put("FileName", Variant(rgb("a.bmp", 24, 20))), S_OK);
    ASSERT_EQ(put("Stretch", Variant::Bool(false)), S_OK);
    auto s = draw(60, 40);
    ASSERT_NE(s, nullptr);
    // Offsets run from 2 to 62, so (255 + 62) / 64 = 4 is the highest level index and stays inside
    // kLevels.
    static const int kMatrix[16] = {62, 30, 54, 22, 14, 46, 6, 38, 50, 18, 58, 26, 2, 34, 10, 42};
    static const uint32_t kLevels[5] = {0, 64, 128, 192, 255};
    std::set<uint32_t> colours;
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 24; ++x) {
            const BgrxColour c = testColour(x, y);
            const int offset = kMatrix[(y % 4) * 4 + x % 4];
            // Example: at (1, 0) the offset is kMatrix[1] = 30. A red of 100 gives (100 + 30) / 64
            // = 2, so the red level is 128.
            const uint32_t want = (kLevels[(c.red + offset) / 64] << 16) | (kLevels[(c.green + offset) / 64] << 8) |
                                  kLevels[(c.blue + offset) / 64];
            ASSERT_EQ(s->pixel(x, y), want) << x << "," << y;
            colours.insert(want);
        }
    // More than ten distinct colours shows the dither spreads the picture across many of the 125
    // rather than collapsing to a few.
    EXPECT_GT(colours.size(), 10u);
}

// A 16 x 16 one-bit picture with a white vertical line at column 4, drawn at zoom 25, so each
// reduced pixel covers 4 x 4 source pixels.
TEST_F(ViewPaint, BilevelCorrectionKeepsOrDropsThinLines) {
    struct Case {
        int lineWidth;
        int16_t morphology;
        bool lineShown;  // the reduced column that holds the line is white
    };
    // From the table: Morphology 2 keeps the 1- and 3-pixel lines. Morphology 3 keeps only the
    // 3-pixel line. Morphology 1 drops the 1- and 2-pixel lines.
    const Case cases[] = {{1, 1, false}, {1, 2, true}, {1, 3, false}, {2, 3, false},
                          {3, 3, true},  {3, 2, true}, {2, 1, false}};
    std::vector<BgrxColour> blackWhite = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    for (const Case &c : cases) {
        std::vector<DibImage> p;
        p.push_back(makePicture(16, 16, 1, blackWhite,
                                [&](int32_t x, int32_t) { return x >= 4 && x < 4 + c.lineWidth ? 1 : 0; }));
        // The file name depends only on the width, so cases of the same width rewrite the same
        // content.
        ASSERT_EQ(put("FileName", Variant(picture("line" + std::to_string(c.lineWidth) + ".bmp", std::move(p)))), S_OK);
        ASSERT_EQ(put("Stretch", Variant::Bool(false)), S_OK);
        ASSERT_EQ(put("Zoom", Variant(int16_t{25})), S_OK);
        ASSERT_EQ(put("Morphology", Variant(c.morphology)), S_OK);
        auto s = draw(100, 80);
        ASSERT_NE(s, nullptr);
        // 16 x 16 at a quarter: 4 x 4, the line in column 1.
        for (int32_t y = 0; y < 4; ++y) {
            EXPECT_EQ(s->pixel(1, y), c.lineShown ? 0xFFFFFFu : 0u) << c.lineWidth << " " << c.morphology;
            EXPECT_EQ(s->pixel(0, y), 0u);
            EXPECT_EQ(s->pixel(2, y), 0u);
        }
        // The reduced picture is 4 x 4, so column 4 is background.
        EXPECT_EQ(s->pixel(4, 0), kBack);
    }
}

// Interpolation 3 and 4 at zoom 400 turn 8 x 6 into 32 x 24. Only the extent, and one pixel
// against a tolerance, is checked.
TEST_F(ViewPaint, CubicThroughTheCoreFillsTheView) {
    ASSERT_EQ(put("FileName", Variant(rgb("a.bmp", 8, 6))), S_OK);
    ASSERT_EQ(put("Stretch", Variant::Bool(false)), S_OK);
    ASSERT_EQ(put("Zoom", Variant(int16_t{400})), S_OK);
    for (int16_t interpolation : {int16_t{3}, int16_t{4}}) {
        ASSERT_EQ(put("Interpolation", Variant(interpolation)), S_OK);
        auto s = draw(100, 80);
        ASSERT_NE(s, nullptr);
        // 32 x 24 of picture, smooth but near the source at pixel centres.
        EXPECT_NE(s->pixel(31, 23), kBack);
        EXPECT_EQ(s->pixel(32, 0), kBack);
        // The centre of source pixel (3, 2) is display pixel (4*3+2, 4*2+2) = (14, 10); each
        // channel may differ from the source by up to 40.
        const uint32_t centre = s->pixel(4 * 3 + 2, 4 * 2 + 2), source = rgbOf(testColour(3, 2));
        for (int shift : {0, 8, 16})
            EXPECT_NEAR(static_cast<int>((centre >> shift) & 0xFF), static_cast<int>((source >> shift) & 0xFF), 40);
    }
}

// Zoom 400 makes the 100 x 80 picture 400 x 320, larger than the view. From the table: the scroll
// bars follow the ScrollBar property, and the control bar appears for the three-page file whatever
// ScrollBar is.
TEST_F(ViewPaint, ScrollBarsFollowTheRules) {
    std::vector<DibImage> pages;
    for (int i = 0; i < 3; ++i) pages.push_back(makePicture(100, 80, 24));
    // TIFF is the format here that holds the three pages in one file.
    const std::string three = picture("three.tif", std::move(pages), CMI_FORMAT_TIFF);
    const std::string one = rgb("one.bmp", 100, 80);
    win::HWND control = window(100, 80);
    ASSERT_NE(control, nullptr);
    struct Case {
        const std::string *file;
        bool scrollBar;
        bool horizontal, vertical, controlBar;
    };
    const Case cases[] = {{&one, false, false, false, false}, {&one, true, true, true, false},
                          {&three, false, false, false, true}, {&three, true, true, true, true}};
    for (const Case &c : cases) {
        ASSERT_EQ(put("FileName", Variant(*c.file)), S_OK);
        ASSERT_EQ(put("ScrollBar", Variant::Bool(c.scrollBar)), S_OK);
        ASSERT_EQ(put("Zoom", Variant(int16_t{400})), S_OK);
        // Bar visibility is checked only after the queued messages have run.
        pump();
        EXPECT_EQ(shown(control, 100), c.horizontal) << *c.file << c.scrollBar;
        EXPECT_EQ(shown(control, 101), c.vertical) << *c.file << c.scrollBar;
        EXPECT_EQ(shown(control, 102), c.controlBar) << *c.file << c.scrollBar;
    }
    // No control bar when it is switched off.
    ASSERT_EQ(put("ControlBar", Variant::Bool(false)), S_OK);
    pump();
    EXPECT_FALSE(shown(control, 102));
}

TEST_F(ViewPaint, ControlBarTurnsThePages) {
    std::vector<DibImage> pages;
    // Pages are 10, 11 and 12 wide, so ImageWidth = 9 + page tells which page is current.
    for (int i = 0; i < 3; ++i) pages.push_back(makePicture(10 + i, 8, 24));
    ASSERT_EQ(put("FileName", Variant(picture("three.tif", std::move(pages), CMI_FORMAT_TIFF))), S_OK);
    win::HWND control = window(100, 80);
    ASSERT_NE(control, nullptr);
    pump();
    win::HWND bar = win::GetDlgItem(control, 102);
    ASSERT_TRUE(shown(control, 102));
    struct Step {
        int code;
        int position;
        int32_t page;
    };
    // Starting at page 1, steps past either end clamp: LINERIGHT at page 3 stays at 3, and
    // THUMBTRACK to 9 lands on 3.
    const Step steps[] = {{ctl::SB_LINERIGHT, 0, 2}, {ctl::SB_PAGERIGHT, 0, 3}, {ctl::SB_LINERIGHT, 0, 3},
                          {ctl::SB_LEFT, 0, 1},      {ctl::SB_RIGHT, 0, 3},     {ctl::SB_THUMBPOSITION, 2, 2},
                          {ctl::SB_LINELEFT, 0, 1},  {ctl::SB_THUMBTRACK, 9, 3}};
    for (const Step &s : steps) {
        // MAKEWPARAM puts the scroll code in the low word and the thumb position in the high word.
        // The bar handle goes in lParam, as a bar sends it.
        win::SendMessage(control, win::WM_HSCROLL, ctl::MAKEWPARAM(s.code, s.position), reinterpret_cast<win::LPARAM>(bar));
        EXPECT_EQ(getLong("Page"), s.page) << s.code;
        EXPECT_EQ(getLong("ImageWidth"), 9 + s.page) << s.code;
        // The bar's position is the page number itself, from 1 to 3.
        EXPECT_EQ(ctl::GetScrollPos(bar, ctl::SB_CTL), s.page) << s.code;
    }
}

// While DispDelay is on, the second file and the new HorzPos are held back. ImageWidth still reads
// 8, and the first picture is still drawn at the left.
TEST_F(ViewPaint, DispDelayHoldsTheNextPictureAndPlacementBack) {
    ASSERT_EQ(put("FileName", Variant(rgb("first.bmp", 8, 6))), S_OK);
    ASSERT_EQ(put("Stretch", Variant::Bool(false)), S_OK);
    ASSERT_EQ(put("DispDelay", Variant::Bool(true)), S_OK);
    ASSERT_EQ(put("FileName", Variant(rgb("second.bmp", 5, 4))), S_OK);
    ASSERT_EQ(put("HorzPos", Variant(int16_t{2})), S_OK);
    EXPECT_EQ(getLong("ImageWidth"), 8);
    auto s = draw(100, 80);
    EXPECT_EQ(s->pixel(0, 0), rgbOf(testColour(0, 0)));
    EXPECT_EQ(s->pixel(99, 0), kBack);
    // Turning DispDelay off applies both: the 5-wide picture is placed at the right, and its first
    // column is at 100 - 5 = 95.
    ASSERT_EQ(put("DispDelay", Variant::Bool(false)), S_OK);
    EXPECT_EQ(getLong("ImageWidth"), 5);
    s = draw(100, 80);
    EXPECT_EQ(s->pixel(0, 0), kBack);
    EXPECT_EQ(s->pixel(95, 0), rgbOf(testColour(0, 0)));
}

TEST_F(ViewPaint, PaletteMessagesRealiseThePicturesPalette) {
    platform::Settings settings = platform::settings();
    settings.screenBitsPerPixel = 8;
    platform::ScopedSettings eightBits(settings);
    ASSERT_EQ(put("FileName", Variant(rgb("a.bmp", 8, 6))), S_OK);
    win::HWND control = window(40, 30);
    ASSERT_NE(control, nullptr);
    pump();
    // The counter is reset before each message, so every check counts only what that message
    // realised.
    gdi::ResetRealizationCount();
    EXPECT_EQ(win::SendMessage(control, win::WM_QUERYNEWPALETTE, 0, 0), 1);
    EXPECT_GE(gdi::GetRealizationCount(), 1u);
    gdi::ResetRealizationCount();
    // wParam names the window whose palette change caused the message. When it is the control
    // itself, nothing is realised; when it is the frame, the palette is realised again.
    win::SendMessage(control, win::WM_PALETTECHANGED, reinterpret_cast<win::WPARAM>(control), 0);
    EXPECT_EQ(gdi::GetRealizationCount(), 0u);  // its own change
    win::SendMessage(control, win::WM_PALETTECHANGED, reinterpret_cast<win::WPARAM>(frame_), 0);
    EXPECT_GE(gdi::GetRealizationCount(), 1u);
}

// At zoom 200, with both bars 16 pixels thick, the 84 x 64 display shows 42 x 32 of the 100 x 80
// picture.
TEST_F(ViewPaint, ScrollPositionsArePixelOffsetsWhenMinEqualsMax) {
    ASSERT_EQ(put("FileName", Variant(rgb("a.bmp", 100, 80))), S_OK);
    win::HWND control = window(100, 80);
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(put("ScrollBar", Variant::Bool(true)), S_OK);
    ASSERT_EQ(put("Stretch", Variant::Bool(false)), S_OK);
    ASSERT_EQ(put("Zoom", Variant(int16_t{200})), S_OK);
    pump();
    // Both bars: the display is 84 x 64, showing 42 x 32 of 100 x 80.
    ASSERT_EQ(put("HorzScrollPos", Variant(int16_t{1000})), S_OK);
    EXPECT_EQ(getLong("HorzScrollPos"), 58);
    EXPECT_EQ(getLong("ViewportLeft"), 58);
    EXPECT_EQ(getLong("ViewportWidth"), 42);
    ASSERT_EQ(put("VertScrollPos", Variant(int16_t{-3})), S_OK);
    EXPECT_EQ(getLong("VertScrollPos"), 0);
    ASSERT_EQ(put("VertScrollPos", Variant(int16_t{5})), S_OK);
    EXPECT_EQ(getLong("ViewportTop"), 5);
    EXPECT_EQ(getLong("ViewportHeight"), 32);
    pump();
    int32_t min = -1, max = -1;
    // The bar's range runs from 0 to the hidden width, and its position follows the property.
    ASSERT_TRUE(ctl::GetScrollRange(win::GetDlgItem(control, 100), ctl::SB_CTL, &min, &max));
    EXPECT_EQ(min, 0);
    EXPECT_EQ(max, 58);
    EXPECT_EQ(ctl::GetScrollPos(win::GetDlgItem(control, 100), ctl::SB_CTL), 58);
    // The window shows the picture from (58, 5) on, at twice its size.
    auto surface = gdi::GetWindowSurface(control);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->pixel(0, 0), rgbOf(testColour(58, 5)));
    // The bottom-right display pixel (83, 63) shows source (99, 36): each source pixel covers two
    // display pixels.
    EXPECT_EQ(surface->pixel(83, 63), rgbOf(testColour(58 + 41, 5 + 31)));
    // A line to the left from the bar, as a click on its arrow sends it.
    win::SendMessage(control, win::WM_HSCROLL, ctl::SB_LINELEFT,
                     reinterpret_cast<win::LPARAM>(win::GetDlgItem(control, 100)));
    EXPECT_EQ(getLong("HorzScrollPos"), 57);
    // With a range, the position is a share of the hidden width.
    ASSERT_EQ(put("HorzScrollMax", Variant(int16_t{100})), S_OK);
    ASSERT_EQ(put("HorzScrollPos", Variant(int16_t{50})), S_OK);
    EXPECT_EQ(getLong("ViewportLeft"), 29);
}

TEST_F(ViewPaint, ScrollStepsShowWhatAFreshPaintShows) {
    // The window moves the frame it holds when a step is a whole number of
    // display pixels (zoom 200 and 300: two and three a source pixel; 150:
    // three every two) and draws afresh otherwise; either way it must hold
    // what a paint of the same view into a new bitmap gives.
    struct Step {
        int16_t horz, vert;
    };
    struct Case {
        const char *name;
        int16_t zoom;
        std::vector<Step> steps;
    };
    // For zoom 200, {58, 4} and {57, 48} reach the ends: the horizontal maximum is 58 and the
    // vertical one is 80 - 32 = 48.
    const Case cases[] = {
        {"double", 200, {{1, 0}, {3, 0}, {2, 0}, {2, 2}, {2, 1}, {5, 4}, {58, 4}, {57, 48}, {0, 0}}},
        {"threeHalves", 150, {{1, 0}, {3, 0}, {3, 2}, {4, 3}, {2, 1}, {2, 1}, {40, 1}}},
        {"triple", 300, {{1, 0}, {1, 1}, {3, 3}, {30, 10}, {72, 58}}},
    };
    ASSERT_EQ(put("FileName", Variant(rgb("a.bmp", 100, 80))), S_OK);
    win::HWND control = window(100, 80);
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(put("ScrollBar", Variant::Bool(true)), S_OK);
    ASSERT_EQ(put("Stretch", Variant::Bool(false)), S_OK);
    // One bitmap is reused for every fresh paint; each step overwrites it completely.
    gdi::HDC dc = gdi::CreateCompatibleDC(nullptr);
    gdi::HBITMAP bitmap = gdi::CreateCompatibleBitmap(dc, 100, 80);
    gdi::HGDIOBJ old = gdi::SelectObject(dc, bitmap);
    for (const Case &c : cases) {
        ASSERT_EQ(put("Zoom", Variant(c.zoom)), S_OK);
        // Each case starts at the origin, so a position left from the case before does not carry
        // over.
        ASSERT_EQ(put("HorzScrollPos", Variant(int16_t{0})), S_OK);
        ASSERT_EQ(put("VertScrollPos", Variant(int16_t{0})), S_OK);
        pump();
        for (const Step &step : c.steps) {
            // Names the case and position in any failure inside this step.
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(step.horz) + "," + std::to_string(step.vert));
            ASSERT_EQ(put("HorzScrollPos", Variant(step.horz)), S_OK);
            ASSERT_EQ(put("VertScrollPos", Variant(step.vert)), S_OK);
            pump();
            // The engine paints the same view straight into the reused bitmap, to compare with
            // what the window holds.
            control_.engine().paint(dc, win::RECT{0, 0, 100, 80}, false);
            // Inside this loop `shown` is a surface and hides the fixture's helper of the same
            // name.
            auto shown = gdi::GetWindowSurface(control), fresh = gdi::GetBitmapSurface(bitmap);
            ASSERT_NE(shown, nullptr);
            // The display area: both bars take 16 pixels.
            for (int32_t y = 0; y < 64; ++y)
                for (int32_t x = 0; x < 84; ++x) ASSERT_EQ(shown->pixel(x, y), fresh->pixel(x, y)) << x << "," << y;
        }
    }
    gdi::SelectObject(dc, old);
    gdi::DeleteObject(bitmap);
    gdi::DeleteDC(dc);
}

// At zoom 200 with HorzScrollPos 20, a click at (10, 7) maps to image (20 + 10/2, 7/2) = (25, 3).
TEST_F(ViewPaint, NotifyPosGivesImageCoordinates) {
    ASSERT_EQ(put("FileName", Variant(rgb("a.bmp", 100, 80))), S_OK);
    win::HWND control = window(100, 80);
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(put("Stretch", Variant::Bool(false)), S_OK);
    ASSERT_EQ(put("Zoom", Variant(int16_t{200})), S_OK);
    ASSERT_EQ(put("HorzScrollPos", Variant(int16_t{20})), S_OK);
    pump();
    // Collects the first two arguments of every NotifyPos event fired so far. The first click
    // fires none, so after the second click the list holds exactly one pair.
    auto notified = [&] {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (const Fired &f : events_.fired)
            if (f.dispid == CQuillonImgViewCtrl::eventidNotifyPos) out.emplace_back(f.args[0].lVal(), f.args[1].lVal());
        return out;
    };
    // wParam 1 is the left-button flag for the button-down message.
    win::SendMessage(control, win::WM_LBUTTONDOWN, 1, win::MAKELPARAM(10, 7));
    win::SendMessage(control, win::WM_LBUTTONUP, 0, win::MAKELPARAM(10, 7));
    EXPECT_TRUE(notified().empty());  // PositionEvent is 0
    ASSERT_EQ(put("PositionEvent", Variant(int16_t{1})), S_OK);
    win::SendMessage(control, win::WM_LBUTTONDOWN, 1, win::MAKELPARAM(10, 7));
    win::SendMessage(control, win::WM_LBUTTONUP, 0, win::MAKELPARAM(10, 7));
    EXPECT_EQ(notified(), (std::vector<std::pair<int32_t, int32_t>>{{25, 3}}));
}

// In design mode the drawing includes pictures of the scroll bars in 0xC0C0C0. The sample points
// lie 8 pixels in from the bottom and right edges; the top-left corner still shows the picture.
TEST_F(ViewPaint, DesignerSeesPicturesOfTheBars) {
    ASSERT_EQ(put("FileName", Variant(rgb("a.bmp", 100, 80))), S_OK);
    ASSERT_EQ(put("ScrollBar", Variant::Bool(true)), S_OK);
    ASSERT_EQ(put("Zoom", Variant(int16_t{400})), S_OK);
    setDesignMode(true);
    auto s = draw(100, 80);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->pixel(50, 80 - 8), 0xC0C0C0u);   // the horizontal shaft
    EXPECT_EQ(s->pixel(100 - 8, 40), 0xC0C0C0u);  // the vertical shaft
    EXPECT_EQ(s->pixel(2, 2), rgbOf(testColour(0, 0)));
}

TEST_F(ViewPaint, MetafileRecordsThePictureItself) {
    ASSERT_EQ(put("FileName", Variant(rgb("a.bmp", 8, 6))), S_OK);
    control_.SetWindowlessActivation(true);
    gdi::HDC meta = gdi::CreateMetaFile(nullptr);
    control_.OnDraw(meta, win::RECT{0, 0, 80, 60});
    bool drewPicture = false;
    // Any StretchDIBits record in the metafile counts as the picture being drawn into it.
    for (const gdi::MetaRecord &r : gdi::GetMetaRecords(meta)) drewPicture |= r.name == "StretchDIBits";
    EXPECT_TRUE(drewPicture);
    // CloseMetaFile gives the handle that is then deleted; the DC itself is not used after
    // closing.
    gdi::DeleteMetaFile(gdi::CloseMetaFile(meta));
}

// Effect 1 runs on the control window's timer under a virtual clock. Each pass advances 100 ms and
// pumps the queue once.
TEST_F(ViewPaint, FadeRunsEightTicksOnTheTimer) {
    platform::VirtualClock virtualClock;
    platform::ScopedClock useClock(virtualClock);
    // The window must exist before the load, so the effect has a window whose timer it can use.
    win::HWND control = window(40, 30);
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(put("Effect", Variant(int16_t{1})), S_OK);
    ASSERT_EQ(put("FileName", Variant(rgb("a.bmp", 8, 6))), S_OK);
    EXPECT_TRUE(control_.engine().effects().running());
    int ticks = 0;
    // The bound of 50 passes stops an effect that never ends from hanging the test.
    while (control_.engine().effects().running() && ticks < 50) {
        virtualClock.advance(100);
        pump();
        ++ticks;
    }
    EXPECT_FALSE(control_.engine().effects().running());
    // Eight or nine passes: the effect ends on the eighth tick, or on the pass after it.
    EXPECT_GE(ticks, 8);
    EXPECT_LE(ticks, 9);
}

}  // namespace
}  // namespace orvo::view::test
