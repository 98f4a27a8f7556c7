// orvo edit's tool bar strip: buttons laid out left to right while they
// fit, a click found by position, and the strip a BMP file the image view
// control reads.
#include <gtest/gtest.h>

#include <cstring>

#include "controls/common/media_format_detector.h"
#include "tools/edit_toolbar.h"

namespace orvo::cli {
namespace {

TEST(EditToolBar, ButtonsFitTheWidthAndClicksFindThem) {
    std::vector<ToolButton> buttons = {{"SAVE", 1}, {"ROT R", 2}, {"EMBOSS", 3}};
    layoutToolBar(buttons, 90);
    EXPECT_EQ(buttons[0].left, 2);
    EXPECT_EQ(buttons[0].right, 2 + 4 * 6 - 1 + 12);
    EXPECT_EQ(buttons[1].left, buttons[0].right + 2);
    EXPECT_EQ(buttons[2].right, buttons[2].left);  // past the width: not shown
    EXPECT_EQ(toolBarCommandAt(buttons, 5, 12), 1);
    EXPECT_EQ(toolBarCommandAt(buttons, buttons[1].left + 1, 12), 2);
    EXPECT_EQ(toolBarCommandAt(buttons, buttons[0].right, 12), -1);  // the gap
    EXPECT_EQ(toolBarCommandAt(buttons, 5, kToolBarHeight), -1);
    EXPECT_EQ(toolBarCommandAt(buttons, 85, 12), -1);
}

TEST(EditToolBar, TheStripIsABmpFile) {
    std::vector<ToolButton> buttons = {{"UNDO", 1}};
    layoutToolBar(buttons, 50);
    const std::vector<uint8_t> file = drawToolBar(buttons, 50);
    controls::MediaFormatDetector detector;
    ASSERT_TRUE(detector.DetectMemory(file.data(), file.size()));
    EXPECT_EQ(detector.format(), controls::zplFileBMP);
    int32_t width = 0, height = 0;
    std::memcpy(&width, file.data() + 18, 4);
    std::memcpy(&height, file.data() + 22, 4);
    EXPECT_EQ(width, 50);
    EXPECT_EQ(height, kToolBarHeight);
    // Ink of the label inside the button, the face around it.
    const size_t stride = (50 * 3 + 3) / 4 * 4;
    auto pixel = [&](int x, int y) { return file[54 + stride * (kToolBarHeight - 1 - y) + 3 * x]; };
    EXPECT_EQ(pixel(8, 8), 0x00);  // the top-left of "U"
    EXPECT_EQ(pixel(3, 3), 0xC0);
}

}  // namespace
}  // namespace orvo::cli
