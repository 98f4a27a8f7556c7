// A JPEG larger than the view: painted first from the reduced decode that
// still covers the view, then, once the refinement message has been
// pumped, from the whole decode; the pixels of each stage equal an engine's
// paint of the core's reduced or whole decode of the same file, and what
// the host reads (image size, viewport) is the whole picture's throughout.
// A new load while the refinement runs drops it.  The loop runs on a
// virtual clock; it waits for the worker as for any transfer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/controls/view_fixtures.h"

namespace orvo::view::test {
namespace {

using ole::S_OK;
constexpr int32_t kViewWidth = 100, kViewHeight = 75;
constexpr int32_t kPictureWidth = 640, kPictureHeight = 480;

win::LRESULT frameProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    return win::DefWindowProc(window, message, wParam, lParam);
}

// The pixels of a w x h surface, row by row.
std::vector<uint32_t> pixelsOf(const gdi::Surface &surface, int32_t w, int32_t h) {
    std::vector<uint32_t> out;
    out.reserve(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) out.push_back(surface.pixel(x, y));
    return out;
}

// Paints through `paint` into a new w x h bitmap and returns its pixels.
template <typename Paint>
std::vector<uint32_t> paintPixels(int32_t w, int32_t h, Paint paint) {
    gdi::HDC dc = gdi::CreateCompatibleDC(nullptr);
    gdi::HBITMAP bitmap = gdi::CreateCompatibleBitmap(dc, w, h);
    gdi::HGDIOBJ old = gdi::SelectObject(dc, bitmap);
    paint(dc, win::RECT{0, 0, w, h});
    auto surface = gdi::GetBitmapSurface(bitmap);
    gdi::SelectObject(dc, old);
    gdi::DeleteObject(bitmap);
    gdi::DeleteDC(dc);
    return surface ? pixelsOf(*surface, w, h) : std::vector<uint32_t>{};
}

class ViewReducedPaint : public ViewHost {
protected:
    void SetUp() override {
        ViewHost::SetUp();
        std::vector<DibImage> pictures;
        pictures.push_back(makePicture(kPictureWidth, kPictureHeight, 24));
        jpeg_ = folder_.file("big.jpg");
        ASSERT_EQ(writePictures(pictures, jpeg_, CMI_FORMAT_JPEG), 0);
        win::RegisterClass("ViewReducedFrame", frameProc);
        frame_ = win::CreateWindowEx(0, "ViewReducedFrame", "", win::WS_VISIBLE, 0, 0, 400, 300, nullptr, 0, nullptr);
        ASSERT_NE(control_.CreateControlWindow(frame_, win::RECT{0, 0, kViewWidth, kViewHeight}), nullptr);
    }
    void TearDown() override {
        if (frame_ != nullptr) win::DestroyWindow(frame_);
    }
    // The host's drawing of the control.
    std::vector<uint32_t> paintControl() {
        return paintPixels(kViewWidth, kViewHeight,
                           [this](gdi::HDC dc, const win::RECT &r) { control_.OnDraw(dc, r); });
    }
    // A bare engine of the control's size showing the core's decode of the
    // file at 1/`reduction`.
    std::vector<uint32_t> paintDecode(int32_t reduction) {
        const CmiAttribute scale[] = {{"scaleDenominator", reduction}};
        HGLOBAL handle = nullptr;
        int32_t status = 0;
        EXPECT_EQ(CmiReadAndParse(jpeg_.c_str(), &handle, 1, CMI_FORMAT_JPEG, 0, scale, 1, &status), 1);
        DibImage image;
        EXPECT_TRUE(image.attach(handle));
        ViewEngine engine;
        engine.setBackColour(control_.engine().backColour());
        engine.setClientSize(kViewWidth, kViewHeight);
        engine.makeCurrent(std::move(image));
        engine.relayout();
        return paintPixels(kViewWidth, kViewHeight,
                           [&engine](gdi::HDC dc, const win::RECT &r) { engine.paint(dc, r, false); });
    }
    // Dispatches messages until the refinement has come (or nothing more
    // can arrive).  Repaints of the bars keep the queue busy, so the bound
    // is the worker's real time, not a count of messages.
    void pumpRefinement() {
        win::MSG msg;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (control_.engine().refining() && std::chrono::steady_clock::now() < end) {
            if (win::GetMessage(&msg, nullptr, 0, 0) <= 0) break;
            win::DispatchMessage(&msg);
        }
    }

    platform::VirtualClock clock_;
    platform::ScopedClock scopedClock_{clock_};
    std::string jpeg_;
    win::HWND frame_ = nullptr;
};

TEST_F(ViewReducedPaint, FirstPaintFromTheReductionThenFromTheWholeDecode) {
    ASSERT_EQ(put("FileName", Variant(jpeg_)), S_OK);
    // 640 x 480 fitted into 100 x 75: a quarter (160 x 120) is the smallest
    // reduction at least that size.
    ASSERT_EQ(control_.engine().reduction(), 4);
    ASSERT_TRUE(control_.engine().refining());
    EXPECT_EQ(getLong("ImageWidth"), kPictureWidth);
    EXPECT_EQ(getLong("ImageHeight"), kPictureHeight);
    const std::vector<uint32_t> first = paintControl();
    EXPECT_EQ(first, paintDecode(4));

    pumpRefinement();
    ASSERT_FALSE(control_.engine().refining());
    EXPECT_EQ(control_.engine().reduction(), 1);
    EXPECT_EQ(getLong("ImageWidth"), kPictureWidth);
    EXPECT_EQ(getLong("ImageHeight"), kPictureHeight);
    const std::vector<uint32_t> refined = paintControl();
    EXPECT_EQ(refined, paintDecode(1));
    EXPECT_NE(first, refined);
}

TEST_F(ViewReducedPaint, AHostsBlockIsRefinedFromTheControlsOwnCopy) {
    std::ifstream in(jpeg_, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    HGLOBAL host = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    ASSERT_NE(host, nullptr);
    std::memcpy(GlobalLock(host), bytes.data(), bytes.size());
    GlobalUnlock(host);
    Variant ok;
    ASSERT_EQ(call("SetMemHandle", {Variant(static_cast<int64_t>(reinterpret_cast<intptr_t>(host))),
                                    Variant(static_cast<int32_t>(bytes.size()))},
                   &ok),
              S_OK);
    GlobalFree(host);  // the host's block goes at once; the worker reads its own bytes
    EXPECT_EQ(control_.engine().reduction(), 4);
    EXPECT_EQ(paintControl(), paintDecode(4));
    pumpRefinement();
    EXPECT_EQ(control_.engine().reduction(), 1);
    EXPECT_EQ(getLong("ImageWidth"), kPictureWidth);
    EXPECT_EQ(paintControl(), paintDecode(1));
}

TEST_F(ViewReducedPaint, PropertiesSpeakOfTheWholePictureWhileReduced) {
    ASSERT_EQ(put("Zoom", Variant(int16_t{200})), S_OK);
    ASSERT_EQ(put("FileName", Variant(jpeg_)), S_OK);
    // Twice the fit: 200 x 150 is shown, so a half (320 x 240) is read.
    ASSERT_EQ(control_.engine().reduction(), 2);
    paintControl();
    const char *names[] = {"ImageWidth", "ImageHeight", "ViewportLeft", "ViewportTop", "ViewportWidth",
                           "ViewportHeight", "ColorDepth"};
    std::vector<int32_t> reduced;
    for (const char *name : names) reduced.push_back(getLong(name));
    pumpRefinement();
    ASSERT_EQ(control_.engine().reduction(), 1);
    paintControl();
    for (size_t i = 0; i < std::size(names); ++i) EXPECT_EQ(reduced[i], getLong(names[i])) << names[i];
    EXPECT_EQ(reduced[0], kPictureWidth);
    EXPECT_GT(reduced[4], kPictureWidth / 4);  // the viewport is in whole-picture pixels
    // Asking for the picture itself waits for nothing further: it is whole.
    EXPECT_EQ(control_.engine().currentImage().width(), kPictureWidth);
}

TEST_F(ViewReducedPaint, PixelsAskedForWhileReducedAreTheWholePicture) {
    ASSERT_EQ(put("FileName", Variant(jpeg_)), S_OK);
    ASSERT_TRUE(control_.engine().refining());
    EXPECT_EQ(control_.engine().currentImage().width(), kPictureWidth);
    EXPECT_EQ(control_.engine().currentImage().height(), kPictureHeight);
    EXPECT_FALSE(control_.engine().refining());
    // The worker's message, still queued, changes nothing now.
    win::MSG msg;
    while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&msg);
    EXPECT_EQ(paintControl(), paintDecode(1));
}

TEST_F(ViewReducedPaint, TheRefinedMessageWithNoGenerationMakesThePictureWholeNow) {
    ASSERT_EQ(put("FileName", Variant(jpeg_)), S_OK);
    ASSERT_TRUE(control_.engine().refining());
    win::SendMessage(control_.GetHwnd(), CQuillonImgViewCtrl::kRefinedMessage, 0, 0);
    EXPECT_FALSE(control_.engine().refining());
    EXPECT_EQ(control_.engine().reduction(), 1);
    EXPECT_EQ(paintControl(), paintDecode(1));
}

TEST_F(ViewReducedPaint, ANewLoadCancelsTheRefinement) {
    ASSERT_EQ(put("FileName", Variant(jpeg_)), S_OK);
    ASSERT_TRUE(control_.engine().refining());
    std::vector<DibImage> small;
    small.push_back(makePicture(8, 6, 24));
    const std::string bmp = folder_.file("small.bmp");
    ASSERT_EQ(writePictures(small, bmp, CMI_FORMAT_BMP), 0);
    ASSERT_EQ(put("FileName", Variant(bmp)), S_OK);
    EXPECT_FALSE(control_.engine().refining());
    const std::vector<uint32_t> shown = paintControl();
    // Whenever the cancelled worker ends, nothing of it reaches the view.
    clock_.advance(1000);
    win::MSG msg;
    for (int i = 0; i < 20; ++i)
        while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&msg);
    EXPECT_EQ(getLong("ImageWidth"), 8);
    EXPECT_EQ(control_.engine().reduction(), 1);
    EXPECT_EQ(paintControl(), shown);
}

TEST_F(ViewReducedPaint, APictureNoBiggerThanTwiceTheViewIsReadWhole) {
    ASSERT_EQ(put("Stretch", Variant::Bool(false)), S_OK);  // shown at 640 x 480
    ASSERT_EQ(put("FileName", Variant(jpeg_)), S_OK);
    EXPECT_EQ(control_.engine().reduction(), 1);
    EXPECT_FALSE(control_.engine().refining());
}

}  // namespace
}  // namespace orvo::view::test
