// The headless backend, and the store of last frames both backends keep
// (see display.h).
#include "platform/display/frames.h"

#include <algorithm>
#include <cstring>

namespace orvo::display {

// Rejects frames without pixels, with no area, or with rows shorter than 4 bytes per pixel. It
// then copies the rows packed, dropping stride padding: width 3 with stride 16 copies 12 of every
// 16 bytes.
bool FrameStore::keep(win::HWND window, const Frame &frame) {
    if (frame.pixels == nullptr || frame.width <= 0 || frame.height <= 0 ||
        frame.stride < static_cast<ptrdiff_t>(frame.width) * 4) {
        return false;
    }
    // operator[] creates the entry on first use; resize reuses the existing buffer.
    Stored &stored = frames_[window];
    const size_t row = static_cast<size_t>(frame.width) * 4;
    stored.width = frame.width;
    stored.height = frame.height;
    stored.pixels.resize(row * static_cast<size_t>(frame.height));
    for (int32_t y = 0; y < frame.height; ++y) {
        std::memcpy(stored.pixels.data() + row * static_cast<size_t>(y), frame.pixels + frame.stride * y, row);
    }
    return true;
}

bool FrameStore::keepChanged(win::HWND window, const Frame &frame, std::span<const win::RECT> changed) {
    const auto found = frames_.find(window);
    // With no kept frame, or one of another size, the changed rectangles cannot be patched in, so
    // the frame is copied whole.
    if (found == frames_.end() || found->second.width != frame.width || found->second.height != frame.height)
        return keep(window, frame);
    // Width and height need no check here because they equal a kept frame's, which keep already
    // required to be positive.
    if (frame.pixels == nullptr || frame.stride < static_cast<ptrdiff_t>(frame.width) * 4) return false;
    const size_t row = static_cast<size_t>(frame.width) * 4;
    for (const win::RECT &part : changed) {
        // Clipping to the frame: {-5, 2, 10, 4} on a width-8 frame copies columns 0..8 of rows 2
        // and 3. A rectangle left empty after clipping copies nothing.
        const int32_t left = std::max(0, part.left), right = std::min(frame.width, part.right);
        const int32_t top = std::max(0, part.top), bottom = std::min(frame.height, part.bottom);
        for (int32_t y = top; y < bottom && left < right; ++y) {
            std::memcpy(found->second.pixels.data() + row * static_cast<size_t>(y) + static_cast<size_t>(left) * 4,
                        frame.pixels + frame.stride * y + ptrdiff_t{left} * 4, static_cast<size_t>(right - left) * 4);
        }
    }
    return true;
}

// Erasing a window that has no kept frame does nothing.
void FrameStore::drop(win::HWND window) { frames_.erase(window); }

bool FrameStore::last(win::HWND window, std::vector<uint8_t> &pixels, int32_t &width, int32_t &height) const {
    const auto found = frames_.find(window);
    if (found == frames_.end()) return false;
    // Copies the packed rows out (width*height*4 bytes), so the caller owns them.
    pixels = found->second.pixels;
    width = found->second.width;
    height = found->second.height;
    return true;
}

namespace {

class Headless final : public Backend {
public:
    // A handle that IsWindow does not accept gets no frame, so a destroyed window does not
    // reappear in the store.
    bool present(win::HWND window, const Frame &frame) override { return win::IsWindow(window) && store_.keep(window, frame); }
    bool presentChanged(win::HWND window, const Frame &frame, std::span<const win::RECT> changed) override {
        return win::IsWindow(window) && store_.keepChanged(window, frame, changed);
    }
    void close(win::HWND window) override { store_.drop(window); }
    bool lastFrame(win::HWND window, std::vector<uint8_t> &pixels, int32_t &width, int32_t &height) const override {
        return store_.last(window, pixels, width, height);
    }

private:
    FrameStore store_;
};

}  // namespace

std::unique_ptr<Backend> makeHeadlessBackend() { return std::make_unique<Headless>(); }

}  // namespace orvo::display
