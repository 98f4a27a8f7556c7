// A window's picture kept up to date from the windows that painted since
// the last composition, and frames shown in part: the results must be
// those of composing and showing everything again.
#include <gtest/gtest.h>

#include <vector>

#include "platform/display/display.h"
#include "platform/gdi/gdi.h"
#include "platform/host/compose.h"

namespace orvo::host {
namespace {

// Window procedure for every test window. It hands each message to the default handler, so the
// windows hold only what paint() puts into them.
win::LRESULT plain(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    return win::DefWindowProc(window, message, wParam, lParam);
}

// Fills the window's whole client area with one colour. The brush is deleted and the DC released
// before returning, so repeated calls hold no GDI objects. Each call is also what ComposeChanges
// later sees as that window having painted.
void paint(win::HWND window, gdi::COLORREF colour) {
    gdi::HDC dc = gdi::GetDC(window);
    win::RECT client;
    win::GetClientRect(window, &client);
    gdi::HBRUSH brush = gdi::CreateSolidBrush(colour);
    gdi::FillRect(dc, &client, brush);
    gdi::DeleteObject(brush);
    gdi::ReleaseDC(window, dc);
}

// A 120 x 90 top window holding a stage (with a picture inside it) and a
// bar below, as the player lays them out.
struct Windows {
    // In top's coordinates the stage covers {10, 5, 110, 65}. The inner window sits at (20, 10)
    // within the stage, so it covers {30, 15, 60, 35}. The bar covers {0, 70, 120, 90}.
    win::HWND top, stage, inner, bar;
    Windows() {
        win::RegisterClass("ComposeChangesWindow", plain);
        top = win::CreateWindowEx(0, "ComposeChangesWindow", "", win::WS_VISIBLE, 0, 0, 120, 90, nullptr, 0, nullptr);
        stage = win::CreateWindowEx(0, "ComposeChangesWindow", "", win::WS_CHILD | win::WS_VISIBLE, 10, 5, 100, 60,
                                    top, 0, nullptr);
        inner = win::CreateWindowEx(0, "ComposeChangesWindow", "", win::WS_CHILD | win::WS_VISIBLE, 20, 10, 30, 20,
                                    stage, 0, nullptr);
        bar = win::CreateWindowEx(0, "ComposeChangesWindow", "", win::WS_CHILD | win::WS_VISIBLE, 0, 70, 120, 20, top, 0,
                                  nullptr);
        // Parents are painted before children, so each child's colour is the one left on top in
        // its own area.
        paint(top, gdi::RGB(200, 200, 200));
        paint(stage, gdi::RGB(0, 0, 0));
        paint(inner, gdi::RGB(255, 0, 0));
        paint(bar, gdi::RGB(0, 0, 255));
    }
    ~Windows() { win::DestroyWindow(top); }
    // Composes the whole 120 x 90 client area into a fresh Picture. This gives the reference that
    // an incrementally kept picture must equal pixel for pixel.
    std::vector<uint32_t> whole() const {
        Picture picture;
        EXPECT_TRUE(ComposeWindow(top, 0, 0, 120, 90, picture));
        return picture.pixels;
    }
};

TEST(ComposeChanges, RedrawsOnlyWhatPaintedAndMatchesAFullComposition) {
    Windows w;
    Picture picture;
    ComposedLayout layout;
    std::vector<win::RECT> changed;
    // With an empty layout, the first call has nothing to compare against and reports the full
    // client rectangle.
    ASSERT_TRUE(ComposeChanges(w.top, picture, layout, changed));
    EXPECT_EQ(changed, (std::vector<win::RECT>{{0, 0, 120, 90}}));
    EXPECT_EQ(picture.pixels, w.whole());

    // Nothing has painted since the last call, so no rectangle is reported.
    ASSERT_TRUE(ComposeChanges(w.top, picture, layout, changed));
    EXPECT_TRUE(changed.empty());

    // A new frame on the stage: the stage's rectangle, the picture inside
    // it drawn over it again.
    paint(w.stage, gdi::RGB(0, 128, 0));
    ASSERT_TRUE(ComposeChanges(w.top, picture, layout, changed));
    EXPECT_EQ(changed, (std::vector<win::RECT>{{10, 5, 110, 65}}));
    EXPECT_EQ(picture.pixels, w.whole());
    // Pixels are stored row by row, 120 to a row, as 0xRRGGBB values.
    auto at = [&](int32_t x, int32_t y) { return picture.pixels[static_cast<size_t>(y) * 120 + static_cast<size_t>(x)]; };
    // (40, 20) lies inside the inner window, so it is still red even though only the stage
    // painted. The inner window was drawn over the stage again.
    EXPECT_EQ(at(40, 20), 0xFF0000u);
    // (15, 8) is inside the stage but outside the inner window, so it shows the stage's new green.
    EXPECT_EQ(at(15, 8), 0x008000u);
    // (5, 8) is left of the stage, so it shows top's grey, 200 = 0xC8 in each channel.
    EXPECT_EQ(at(5, 8), 0xC8C8C8u);
    EXPECT_EQ(at(5, 80), 0x0000FFu);

    // Windows apart from one another: each alone; one inside another: the
    // outer one's rectangle.
    paint(w.inner, gdi::RGB(0, 255, 0));
    paint(w.bar, gdi::RGB(255, 255, 0));
    ASSERT_TRUE(ComposeChanges(w.top, picture, layout, changed));
    // The inner window and the bar do not overlap, so each is reported with its own rectangle, the
    // inner one first.
    EXPECT_EQ(changed, (std::vector<win::RECT>{{30, 15, 60, 35}, {0, 70, 120, 90}}));
    EXPECT_EQ(picture.pixels, w.whole());
    paint(w.inner, gdi::RGB(0, 0, 255));
    paint(w.stage, gdi::RGB(0, 0, 0));
    // The inner window lies within the stage, so when both paint only the stage's rectangle is
    // reported.
    ASSERT_TRUE(ComposeChanges(w.top, picture, layout, changed));
    EXPECT_EQ(changed, (std::vector<win::RECT>{{10, 5, 110, 65}}));
    EXPECT_EQ(picture.pixels, w.whole());
}

TEST(ComposeChanges, RedrawsEverythingWhenTheLayoutChanges) {
    Windows w;
    Picture picture;
    ComposedLayout layout;
    std::vector<win::RECT> changed;
    // The first call records the layout that the later changes are compared against.
    ASSERT_TRUE(ComposeChanges(w.top, picture, layout, changed));
    // The unary plus turns each capture-less lambda into a plain function pointer, so the braced
    // list has one element type. The three changes alter a position, a visibility and the top
    // window's size.
    const auto moves = {
        +[](Windows &w) { win::MoveWindow(w.inner, 30, 12, 30, 20, 0); },
        +[](Windows &w) { win::ShowWindow(w.bar, win::SW_HIDE); },
        +[](Windows &w) { win::MoveWindow(w.top, 0, 0, 130, 90, 0); },
    };
    for (auto move : moves) {
        move(w);
        ASSERT_TRUE(ComposeChanges(w.top, picture, layout, changed));
        win::RECT client;
        win::GetClientRect(w.top, &client);
        // Any layout change reports the whole client area. The current client size is used because
        // the third change widens top to 130.
        EXPECT_EQ(changed, (std::vector<win::RECT>{{0, 0, client.right, client.bottom}}));
        Picture full;
        ASSERT_TRUE(ComposeWindow(w.top, 0, 0, client.right, client.bottom, full));
        EXPECT_EQ(picture.pixels, full.pixels);
    }
    // After the stage is destroyed, the call must still succeed, and the picture keeps the 130 x
    // 90 size of the widened top window.
    win::DestroyWindow(w.stage);
    EXPECT_TRUE(ComposeChanges(w.top, picture, layout, changed));
    EXPECT_EQ(picture.pixels.size(), static_cast<size_t>(130) * 90);
}

TEST(ComposeChanges, ShowsAFrameChangedInPartAsTheWholeFrame) {
    win::RegisterClass("ComposeChangesWindow", plain);
    // A 4 x 3 window, so the frames below are 12 pixels with a 16-byte row stride.
    win::HWND window = win::CreateWindowEx(0, "ComposeChangesWindow", "", win::WS_VISIBLE, 0, 0, 4, 3, nullptr, 0, nullptr);
    auto backend = display::makeHeadlessBackend();
    std::vector<uint32_t> pixels(12, 0x111111);
    // A full present first, so the backend already keeps a frame that the partial present can
    // update.
    ASSERT_TRUE(backend->present(window, display::Frame{reinterpret_cast<uint8_t *>(pixels.data()), 4, 3, 16}));
    // With 4 pixels to a row, indices 5 and 6 are (1, 1) and (2, 1). These are exactly the pixels
    // covered by the rectangle {1, 1, 3, 2}.
    pixels[5] = pixels[6] = 0x222222;
    pixels[0] = 0x333333;  // outside what is said to have changed: not shown
    const win::RECT part{1, 1, 3, 2};
    ASSERT_TRUE(backend->presentChanged(window, display::Frame{reinterpret_cast<uint8_t *>(pixels.data()), 4, 3, 16},
                                        {&part, 1}));
    std::vector<uint8_t> kept;
    int32_t width = 0, height = 0;
    ASSERT_TRUE(backend->lastFrame(window, kept, width, height));
    std::vector<uint32_t> expected(12, 0x111111);
    expected[5] = expected[6] = 0x222222;
    // 4 x 3 pixels of 4 bytes each is 48 bytes.
    ASSERT_EQ(kept.size(), 48u);
    EXPECT_EQ(std::vector<uint32_t>(reinterpret_cast<uint32_t *>(kept.data()), reinterpret_cast<uint32_t *>(kept.data()) + 12),
              expected);
    // A frame of another size replaces the one kept, whatever the area.
    std::vector<uint32_t> small(2, 0x444444);
    // This rectangle covers only the first pixel. The size check below shows that the whole 2 x 1
    // frame is kept anyway.
    const win::RECT corner{0, 0, 1, 1};
    ASSERT_TRUE(backend->presentChanged(window, display::Frame{reinterpret_cast<uint8_t *>(small.data()), 2, 1, 8},
                                        {&corner, 1}));
    ASSERT_TRUE(backend->lastFrame(window, kept, width, height));
    EXPECT_EQ(width, 2);
    // 2 x 1 pixels of 4 bytes each is 8 bytes. Byte 4 below begins the second pixel, which lies
    // outside the corner yet still holds the new frame's data.
    EXPECT_EQ(kept.size(), 8u);
    EXPECT_EQ(kept[4], 0x44);
    win::DestroyWindow(window);
}

}  // namespace
}  // namespace orvo::host
