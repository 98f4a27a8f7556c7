// The thumbnail list on its own, headless: captions (the item number or
// the item's text, under the thumbnail) read back from the window's
// surface, and the horizontal layout (items down columns, columns
// scrolling sideways under a horizontal scroll bar).
#include <gtest/gtest.h>

#include <cstring>

#include "libs/disc/thumbnail_list.h"
#include "platform/clock.h"
#include "platform/ctl/ctl.h"
#include "platform/gdi/gdi.h"
#include "platform/settings.h"

namespace orvo::disc::test {
namespace {

constexpr int kThumbnail = 80;  // cells of 100 x 100, 116 high with captions

// A 24-bit DIB of one colour in global memory.
HGLOBAL solidDib(int width, int height, uint8_t red, uint8_t green, uint8_t blue) {
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
    HGLOBAL block = GlobalAlloc(GHND, 40 + stride * height);
    auto *bytes = static_cast<uint8_t *>(GlobalLock(block));
    const int32_t header[3] = {40, width, height};
    std::memcpy(bytes, header, sizeof header);
    bytes[12] = 1;
    bytes[14] = 24;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t *pixel = bytes + 40 + y * stride + 3 * x;
            pixel[0] = blue;
            pixel[1] = green;
            pixel[2] = red;
        }
    GlobalUnlock(block);
    return block;
}

class ThumbnailListTest : public ::testing::Test {
protected:
    void SetUp() override {
        win::RegisterClass("OrvoThumbnailParent", [](win::HWND w, win::UINT m, win::WPARAM wp, win::LPARAM lp) {
            return win::DefWindowProc(w, m, wp, lp);
        });
        parent_ = win::CreateWindowEx(0, "OrvoThumbnailParent", "", win::WS_VISIBLE, 0, 0, 600, 400, nullptr, 0, nullptr);
    }
    void TearDown() override {
        win::DestroyWindow(parent_);
        win::UnregisterClass("OrvoThumbnailParent");
    }
    ThumbnailList *makeList(const win::RECT &rect, bool captions, bool horizontal, int items) {
        ThumbnailList *list = ThumbnailList::create(parent_, 7, rect, kThumbnail, kThumbnail, captions, horizontal);
        for (int i = 0; i < items; ++i) {
            HGLOBAL dib = solidDib(40, 30, 200, 40, 40);
            list->add(dib, i == 1 ? "Harbour at dusk" : "");
            GlobalFree(dib);
        }
        return list;
    }
    // Pixels of the caption line of `item` that are not the cell's own
    // colour: the text drawn there.
    static int captionInk(ThumbnailList *list, int item, uint32_t cellColour) {
        win::SendMessage(list->window(), win::WM_PAINT, 0, 0);
        const auto surface = gdi::GetWindowSurface(list->window());
        const win::RECT cell = list->cellRect(item);
        int ink = 0;
        for (int y = cell.top + 10 + kThumbnail + 3; y < cell.bottom - 4; ++y)
            for (int x = cell.left + 4; x < cell.right - 4; ++x) ink += surface->pixel(x, y) != cellColour;
        return ink;
    }
    static uint32_t surfaceColour(int index) {
        const gdi::COLORREF c = gdi::GetSysColor(index);
        return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
    }

    platform::VirtualClock clock_{1000};
    platform::ScopedClock scoped_{clock_};
    win::HWND parent_ = nullptr;
};

TEST_F(ThumbnailListTest, CaptionsAddALineWithTheNumberOrTheItemsText) {
    if (gdi::GetDefaultFont() == nullptr) GTEST_SKIP() << "no font for text";
    ThumbnailList *list = makeList({0, 0, 400, 300}, true, false, 3);
    EXPECT_EQ(list->cellWidth(), 100);
    EXPECT_EQ(list->cellHeight(), 116);
    const uint32_t face = surfaceColour(gdi::COLOR_BTNFACE);
    const int number = captionInk(list, 0, face);  // "1"
    const int text = captionInk(list, 1, face);    // "Harbour at dusk"
    EXPECT_GT(number, 0);
    EXPECT_GT(text, 3 * number);
    // A selected item's caption is drawn in the highlight text colour
    // (white, blended at the glyphs' edges) on the highlight colour.
    list->setMode(ThumbnailList::kToggle, 0);
    list->select(0, true);
    const uint32_t highlight = surfaceColour(gdi::COLOR_HIGHLIGHT);
    EXPECT_EQ(captionInk(list, 0, highlight), number);
    win::SendMessage(list->window(), win::WM_PAINT, 0, 0);
    const auto surface = gdi::GetWindowSurface(list->window());
    bool lightText = false;
    const win::RECT cell = list->cellRect(0);
    for (int y = cell.top + 93; y < cell.bottom - 4; ++y)
        for (int x = cell.left + 4; x < cell.right - 4; ++x) {
            const uint32_t pixel = surface->pixel(x, y);
            lightText |= ((pixel >> 16) & 0xFF) >= 0x80;  // red, which the highlight and black lack
        }
    EXPECT_TRUE(lightText);
}

TEST_F(ThumbnailListTest, WithoutCaptionsCellsAreTheThumbnailPlusMargin) {
    ThumbnailList *list = makeList({0, 0, 400, 300}, false, false, 3);
    EXPECT_EQ(list->cellHeight(), 100);
    EXPECT_EQ(list->cellRect(1).left, 100);
    EXPECT_EQ(list->cellRect(1).top, 0);
}

TEST_F(ThumbnailListTest, HorizontalListFillsColumnsAndScrollsSideways) {
    // 220 high: two cells a column above the scroll bar; 250 wide: two
    // columns in view of the four that seven items take.
    ThumbnailList *list = makeList({0, 0, 250, 220}, false, true, 7);
    const win::HWND bar = win::GetDlgItem(list->window(), 1);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(win::GetWindowStyle(bar) & ctl::SBS_VERT, 0u);  // horizontal
    win::RECT barRect;
    win::GetWindowRect(bar, &barRect);
    EXPECT_EQ(barRect.bottom - barRect.top, platform::settings().scrollBarHeight);
    EXPECT_EQ(list->cellRect(1).left, 0);
    EXPECT_EQ(list->cellRect(1).top, 100);
    EXPECT_EQ(list->cellRect(2).left, 100);
    EXPECT_EQ(list->cellRect(2).top, 0);

    // Down moves within a column, right by a column; End brings the last
    // column into view.
    const win::HWND window = list->window();
    win::SendMessage(window, win::WM_KEYDOWN, ctl::VK_DOWN, 0);
    EXPECT_EQ(list->focus(), 1);
    win::SendMessage(window, win::WM_KEYDOWN, ctl::VK_RIGHT, 0);
    EXPECT_EQ(list->focus(), 3);
    win::SendMessage(window, win::WM_KEYDOWN, ctl::VK_END, 0);
    EXPECT_EQ(list->focus(), 6);
    EXPECT_EQ(list->firstVisibleRow(), 2);
    EXPECT_EQ(list->cellRect(6).left, 100);

    // The scroll bar moves the columns; a click finds the item under it.
    win::SendMessage(window, win::WM_HSCROLL, ctl::SB_LINEUP, 0);
    EXPECT_EQ(list->firstVisibleRow(), 1);
    list->setMode(ThumbnailList::kSingle, 0);
    win::SendMessage(window, win::WM_LBUTTONDOWN, 0, win::MAKELPARAM(150, 150));
    EXPECT_EQ(list->selection(), std::vector<int>{5});
    win::SendMessage(window, win::WM_HSCROLL, ctl::SB_PAGEDOWN, 0);
    EXPECT_EQ(list->firstVisibleRow(), 2);  // no further than the last page
}

}  // namespace
}  // namespace orvo::disc::test
