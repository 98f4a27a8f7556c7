// The tool bar of `orvo edit`: a strip of labelled buttons drawn here as a
// BMP file in memory, which the image view control shows above the image
// edit control; the host maps a click on the strip to its button.  The
// labels are drawn with a 5 x 7 pixel font of our own, so the command needs
// no text stack of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvo::cli {

inline constexpr int32_t kToolBarHeight = 24;

struct ToolButton {
    std::string label;  // upper-case letters, digits, space and "/+-"
    int command;        // the host's own number for it
    int32_t left = 0, right = 0;  // laid out by layoutToolBar
};

// Places the buttons left to right from x = 2; those past `width` get an
// empty extent.
void layoutToolBar(std::vector<ToolButton> &buttons, int32_t width);
// The strip `width` x kToolBarHeight as the bytes of a 24-bit BMP file.
std::vector<uint8_t> drawToolBar(const std::vector<ToolButton> &buttons, int32_t width);
// The command of the button under (x, y) of the strip; -1 for none.
int toolBarCommandAt(const std::vector<ToolButton> &buttons, int32_t x, int32_t y);

}  // namespace orvo::cli
