// The tool bar strip of `orvo edit` (see edit_toolbar.h): raised buttons
// (white top-left edge, grey bottom-right edge) on the button face, each
// label in black, centred.
#include "edit_toolbar.h"

#include <algorithm>
#include <cstring>

namespace orvo::cli {
namespace {

// kAdvance is one glyph plus a blank column, kPadding is the face left and right of a label, and
// kGap is the space before the first button and between buttons; all are in pixels.
constexpr int32_t kGlyphWidth = 5, kGlyphHeight = 7, kAdvance = 6, kPadding = 6, kGap = 2;

// Each of the seven rows is a five-character string, one character per pixel column.
struct Glyph {
    char c;
    const char *rows[kGlyphHeight];
};

// '#' is ink.
constexpr Glyph kFont[] = {
    {'A', {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'B', {"#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "}},
    {'C', {" ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### "}},
    {'D', {"#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### "}},
    {'E', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"}},
    {'F', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "}},
    {'G', {" ### ", "#   #", "#    ", "# ###", "#   #", "#   #", " ####"}},
    {'H', {"#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'I', {" ### ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'L', {"#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"}},
    {'M', {"#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"}},
    {'N', {"#   #", "##  #", "# # #", "#  ##", "#   #", "#   #", "#   #"}},
    {'O', {" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'P', {"#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "}},
    {'Q', {" ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #"}},
    {'R', {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"}},
    {'S', {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "}},
    {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'U', {"#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'V', {"#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "}},
    {'X', {"#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"}},
    {'Y', {"#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'1', {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'2', {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}},
    {'5', {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "}},
    {'6', {"  ## ", " #   ", "#    ", "#### ", "#   #", "#   #", " ### "}},
    {'/', {"    #", "    #", "   # ", "  #  ", " #   ", "#    ", "#    "}},
    {'+', {"     ", "  #  ", "  #  ", "#####", "  #  ", "  #  ", "     "}},
    {'-', {"     ", "     ", "     ", "#####", "     ", "     ", "     "}},
};

// This is a linear search of kFont, so a lower-case letter or any other character that is not
// listed draws nothing, although drawToolBar still advances past it.
const Glyph *glyphOf(char c) {
    for (const Glyph &g : kFont)
        if (g.c == c) return &g;
    return nullptr;  // space, or a character without a glyph: blank
}

// A 24-bit pixel buffer whose rows are padded to a multiple of four bytes, as BMP rows must be: a
// width of 10 needs 30 bytes and gets a stride of 32.
struct Canvas {
    int32_t width, height;
    size_t stride;
    std::vector<uint8_t> rows;  // top-down here; the BMP is written bottom-up
    Canvas(int32_t w, int32_t h) : width(w), height(h), stride((static_cast<size_t>(w) * 3 + 3) / 4 * 4) {
        rows.assign(stride * h, 0);
    }
    // Fills the half-open rectangle [left, right) x [top, bottom), clipped to the canvas. The
    // 0xRRGGBB value is stored blue, green, red, which is the byte order of a 24-bit BMP pixel.
    void fill(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t rgb) {
        for (int32_t y = std::max(top, 0); y < std::min(bottom, height); ++y)
            for (int32_t x = std::max(left, 0); x < std::min(right, width); ++x) {
                uint8_t *p = rows.data() + stride * y + 3 * x;
                p[0] = static_cast<uint8_t>(rgb), p[1] = static_cast<uint8_t>(rgb >> 8),
                p[2] = static_cast<uint8_t>(rgb >> 16);
            }
    }
};

// The colours are 0xRRGGBB.
constexpr uint32_t kFace = 0xC0C0C0, kLight = 0xFFFFFF, kShadow = 0x808080, kInk = 0x000000, kBack = 0xA0A0A0;

}  // namespace

// Buttons are placed in their vector's order. A button that does not fit does not move x, so a
// shorter button after it can still take the space.
void layoutToolBar(std::vector<ToolButton> &buttons, int32_t width) {
    int32_t x = kGap;
    for (ToolButton &b : buttons) {
        // The -1 drops the blank column after the last glyph. For example, "ROTATE" is 6 * 6 - 1 +
        // 12 = 47 pixels wide.
        const int32_t w = static_cast<int32_t>(b.label.size()) * kAdvance - 1 + 2 * kPadding;
        if (x + w > width) {
            b.left = b.right = 0;
            continue;
        }
        b.left = x;
        b.right = x + w;
        x += w + kGap;
    }
}

std::vector<uint8_t> drawToolBar(const std::vector<ToolButton> &buttons, int32_t width) {
    Canvas canvas(width, kToolBarHeight);
    canvas.fill(0, 0, width, kToolBarHeight, kBack);
    // One background row is left above and below every button, and toolBarCommandAt tests the same
    // band.
    const int32_t top = 1, bottom = kToolBarHeight - 1;
    for (const ToolButton &b : buttons) {
        // This skips the buttons that layoutToolBar could not place.
        if (b.right <= b.left) continue;
        canvas.fill(b.left, top, b.right, bottom, kFace);
        // The edges are drawn after the face, and the shadow edges last. The shadow overwrites the
        // light edge's pixel at the top-right and bottom-left corners.
        canvas.fill(b.left, top, b.right, top + 1, kLight);
        canvas.fill(b.left, top, b.left + 1, bottom, kLight);
        canvas.fill(b.left, bottom - 1, b.right, bottom, kShadow);
        canvas.fill(b.right - 1, top, b.right, bottom, kShadow);
        int32_t x = b.left + kPadding;
        // With heights of 24 and 7, y0 is 8, so the glyph rows are 8 to 14.
        const int32_t y0 = (kToolBarHeight - kGlyphHeight) / 2;
        for (char c : b.label) {
            if (const Glyph *g = glyphOf(c)) {
                for (int32_t gy = 0; gy < kGlyphHeight; ++gy)
                    for (int32_t gx = 0; gx < kGlyphWidth; ++gx)
                        if (g->rows[gy][gx] == '#') canvas.fill(x + gx, y0 + gy, x + gx + 1, y0 + gy + 1, kInk);
            }
            x += kAdvance;
        }
    }
    // BITMAPFILEHEADER, BITMAPINFOHEADER, bottom-up rows.
    const uint32_t imageSize = static_cast<uint32_t>(canvas.stride * kToolBarHeight);
    // A 14-byte file header and a 40-byte info header, followed by the pixels. Fields that are not
    // set, such as compression, stay zero.
    std::vector<uint8_t> file(14 + 40 + imageSize, 0);
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(file.data() + at, &v, 2); };
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(file.data() + at, &v, 4); };
    file[0] = 'B', file[1] = 'M';
    put32(2, static_cast<uint32_t>(file.size()));
    put32(10, 14 + 40);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    // A positive height marks the rows as stored bottom-up.
    put32(22, static_cast<uint32_t>(kToolBarHeight));
    put16(26, 1);
    put16(28, 24);
    put32(34, imageSize);
    // Canvas row y goes to file row kToolBarHeight - 1 - y, so the top of the strip comes last in
    // the file.
    for (int32_t y = 0; y < kToolBarHeight; ++y)
        std::memcpy(file.data() + 54 + canvas.stride * (kToolBarHeight - 1 - y), canvas.rows.data() + canvas.stride * y,
                    canvas.stride);
    return file;
}

// A button that is not placed has left == right == 0, so it can never match. Where extents
// overlap, the first button in the vector wins.
int toolBarCommandAt(const std::vector<ToolButton> &buttons, int32_t x, int32_t y) {
    if (y < 1 || y >= kToolBarHeight - 1) return -1;
    for (const ToolButton &b : buttons)
        if (x >= b.left && x < b.right) return b.command;
    return -1;
}

}  // namespace orvo::cli
