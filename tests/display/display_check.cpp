// Shows a known picture in a real window through the SDL2 backend, for
// sdl-window.sh to read back from the X server: draws it with the painting
// layer into a window at (0, 0), presents it, writes what it drew as a PPM
// file (OUT.ppm), prints "ready", and keeps the window up, pumping its
// events, until standard input closes.
//
//   orvo_display_check OUT.ppm
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/display/display.h"
#include "platform/gdi/gdi.h"
#include "platform/win/win.h"

namespace {

using namespace orvo;

win::LRESULT plain(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    return win::DefWindowProc(window, message, wParam, lParam);
}

// Colour bands, and a 4 x 3 palette picture stretched over the middle.
void draw(win::HWND window) {
    gdi::HDC dc = gdi::GetDC(window);
    const gdi::COLORREF bands[] = {gdi::RGB(255, 0, 0), gdi::RGB(0, 255, 0), gdi::RGB(0, 0, 255),
                                   gdi::RGB(255, 255, 255), gdi::RGB(17, 34, 51), gdi::RGB(0, 0, 0)};
    for (int i = 0; i < 6; ++i) {
        gdi::HBRUSH brush = gdi::CreateSolidBrush(bands[i]);
        const gdi::RECT band{i * 40, 0, i * 40 + 40, 160};
        gdi::FillRect(dc, &band, brush);
        gdi::DeleteObject(brush);
    }
    struct {
        gdi::BITMAPINFOHEADER header;
        gdi::RGBQUAD colours[4];
    } info{};
    info.header.biSize = sizeof(gdi::BITMAPINFOHEADER);
    info.header.biWidth = 4;
    info.header.biHeight = 3;
    info.header.biPlanes = 1;
    info.header.biBitCount = 8;
    info.header.biClrUsed = 4;
    info.colours[0] = {0, 0, 0, 0};
    info.colours[1] = {255, 255, 0, 0};
    info.colours[2] = {0, 128, 255, 0};
    info.colours[3] = {200, 100, 50, 0};
    const uint8_t rows[3 * 4] = {0, 1, 2, 3, 3, 2, 1, 0, 1, 3, 0, 2};
    gdi::SetStretchBltMode(dc, gdi::COLORONCOLOR);
    gdi::StretchDIBits(dc, 40, 30, 160, 90, 0, 0, 4, 3, rows, reinterpret_cast<const gdi::BITMAPINFO *>(&info),
                       gdi::DIB_RGB_COLORS, gdi::SRCCOPY);
    gdi::ReleaseDC(window, dc);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvo_display_check OUT.ppm\n");
        return 2;
    }
    std::string why;
    auto backend = display::makeSdlBackend(&why);
    if (!backend) {
        std::fprintf(stderr, "orvo_display_check: no SDL2 display: %s\n", why.c_str());
        return 77;
    }
    win::RegisterClass("DisplayCheck", plain);
    win::HWND window = win::CreateWindowEx(0, "DisplayCheck", "Orvo display check", win::WS_VISIBLE, 0, 0, 240, 160,
                                           nullptr, 0, nullptr);
    draw(window);
    auto surface = gdi::GetWindowSurface(window);
    if (!surface) return 1;
    const display::Frame frame{surface->top, surface->width, surface->height, surface->stride};
    if (!backend->present(window, frame)) return 1;

    std::FILE *out = std::fopen(argv[1], "wb");
    if (out == nullptr) return 1;
    std::fprintf(out, "P6\n%d %d\n255\n", surface->width, surface->height);
    for (int32_t y = 0; y < surface->height; ++y) {
        for (int32_t x = 0; x < surface->width; ++x) {
            const uint32_t p = surface->pixel(x, y);
            const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                          static_cast<unsigned char>(p)};
            std::fwrite(rgb, 1, 3, out);
        }
    }
    std::fclose(out);
    std::printf("ready\n");
    std::fflush(stdout);

    // Keep the window up, answering its events and repainting on exposure,
    // until standard input closes.
    for (;;) {
        win::MSG msg;
        while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&msg);
        win::ValidateRect(window, nullptr);
        backend->present(window, frame);
        pollfd input{0, POLLIN, 0};
        if (poll(&input, 1, 50) > 0) {
            char buffer[64];
            if (read(0, buffer, sizeof buffer) <= 0) break;
        }
    }
    backend->close(window);
    win::DestroyWindow(window);
    return 0;
}
