// The tool bar strip (see toolbar_images.h), painted from character maps:
// '.' the button face, '#' black, 'b' dark blue, 'w' white.
#include "libs/disc/toolbar_images.h"

namespace orvo::disc {
namespace {

// Each image's size in pixels; the strip holds kToolImageCount of them side by side.
constexpr int kWidth = 16;
constexpr int kHeight = 15;

// clang-format off
constexpr const char *kImages[kToolImageCount][kHeight] = {
    {"................",
     "......####......",
     "......#bb#......",
     "......#bb#......",
     "......#bb#......",
     "...####bb####...",
     "....#bbbbbb#....",
     ".....#bbbb#.....",
     "......#bb#......",
     ".......##.......",
     "................",
     ".#............#.",
     ".#............#.",
     ".##############.",
     "................"},
    {"................",
     ".######.######..",
     ".#bbbb#.#bbbb#..",
     ".#bbbb#.#bbbb#..",
     ".#bbbb#.#bbbb#..",
     ".#bbbb#.#bbbb#..",
     ".######.######..",
     "................",
     ".######.######..",
     ".#bbbb#.#bbbb#..",
     ".#bbbb#.#bbbb#..",
     ".#bbbb#.#bbbb#..",
     ".#bbbb#.#bbbb#..",
     ".######.######..",
     "................"},
    {"................",
     ".######.######..",
     ".#wwww#.#wwww#..",
     ".#wwww#.#wwww#..",
     ".#wwww#.#wwww#..",
     ".#wwww#.#wwww#..",
     ".######.######..",
     "................",
     ".######.######..",
     ".#wwww#.#wwww#..",
     ".#wwww#.#wwww#..",
     ".#wwww#.#wwww#..",
     ".#wwww#.#wwww#..",
     ".######.######..",
     "................"},
};
// clang-format on

// 0x00RRGGBB of a COLORREF (0x00BBGGRR).
uint32_t pixelOf(gdi::COLORREF colour) {
    // Swaps the red and blue bytes: COLORREF 0x00336699 becomes 0x00996633.
    return ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
}

}  // namespace

gdi::HBITMAP makeToolBarImages() {
    gdi::BITMAPINFO info{};
    info.bmiHeader.biWidth = kWidth * kToolImageCount;
    // A negative height makes the first stored row the top row, so the map rows are copied in
    // order.
    info.bmiHeader.biHeight = -kHeight;  // top-down
    info.bmiHeader.biBitCount = 32;
    void *bits = nullptr;
    gdi::HBITMAP strip = gdi::CreateDIBSection(nullptr, &info, gdi::DIB_RGB_COLORS, &bits, nullptr, 0);
    if (strip == nullptr || bits == nullptr) return strip;
    // '.' pixels take the button face colour read at this moment, so the strip matches the colour
    // scheme in force when it is made.
    const uint32_t face = pixelOf(gdi::GetSysColor(gdi::COLOR_BTNFACE));
    auto *pixels = static_cast<uint32_t *>(bits);
    for (int image = 0; image < kToolImageCount; ++image)
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint32_t pixel = face;
                switch (kImages[image][y][x]) {
                // Values are written as 0x00RRGGBB, the layout pixelOf produces.
                case '#': pixel = 0x000000; break;
                case 'b': pixel = 0x000080; break;
                case 'w': pixel = 0xFFFFFF; break;
                default: break;
                }
                // The row stride is the whole strip width and image n starts at column 16 * n:
                // pixel (3, 2) of image 1 is index 2 * 48 + 16 + 3 = 115.
                pixels[static_cast<size_t>(y) * kWidth * kToolImageCount + image * kWidth + x] = pixel;
            }
    return strip;
}

}  // namespace orvo::disc
