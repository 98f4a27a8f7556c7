// The headless backend keeps what each window last showed.
#include "platform/display/display.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvo::display {
namespace {

win::LRESULT plain(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    return win::DefWindowProc(window, message, wParam, lParam);
}

TEST(HeadlessDisplay, KeepsTheLastFrameOfEachWindow) {
    win::RegisterClass("HeadlessFrame", plain);
    win::HWND window = win::CreateWindowEx(0, "HeadlessFrame", nullptr, win::WS_VISIBLE, 0, 0, 3, 2, nullptr, 0, nullptr);
    auto backend = makeHeadlessBackend();
    // Rows of 3 pixels in a stride of 16 bytes: the padding is not kept.
    std::vector<uint8_t> pixels(32, 0xEE);
    for (int i = 0; i < 12; ++i) pixels[i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 12; ++i) pixels[16 + i] = static_cast<uint8_t>(100 + i);
    ASSERT_TRUE(backend->present(window, Frame{pixels.data(), 3, 2, 16}));
    std::vector<uint8_t> kept;
    int32_t width = 0, height = 0;
    ASSERT_TRUE(backend->lastFrame(window, kept, width, height));
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    ASSERT_EQ(kept.size(), 24u);
    EXPECT_EQ(kept[11], 11);
    EXPECT_EQ(kept[12], 100);
    // Frames that are none, and windows that are gone, are refused.
    EXPECT_FALSE(backend->present(window, Frame{pixels.data(), 3, 2, 8}));
    EXPECT_FALSE(backend->present(window, Frame{nullptr, 3, 2, 16}));
    backend->close(window);
    EXPECT_FALSE(backend->lastFrame(window, kept, width, height));
    win::DestroyWindow(window);
    EXPECT_FALSE(backend->present(window, Frame{pixels.data(), 3, 2, 16}));
}

}  // namespace
}  // namespace orvo::display
