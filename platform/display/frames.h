// The last frame of each window, kept by both backends.
#pragma once

#include <map>
#include <vector>

#include "platform/display/display.h"

namespace orvo::display {

class FrameStore {
public:
    // Copies the frame; false for a frame that is not one.
    bool keep(win::HWND window, const Frame &frame);
    // The same when only the `changed` rectangles differ from the frame
    // kept last; a kept frame of another size is replaced whole.
    bool keepChanged(win::HWND window, const Frame &frame, std::span<const win::RECT> changed);
    void drop(win::HWND window);
    bool last(win::HWND window, std::vector<uint8_t> &pixels, int32_t &width, int32_t &height) const;

private:
    struct Stored {
        int32_t width = 0, height = 0;
        std::vector<uint8_t> pixels;
    };
    std::map<win::HWND, Stored> frames_;
};

}  // namespace orvo::display
