// Text for the components' windows: UTF-8 strings rasterised through
// FreeType into 8-bit coverage masks, which the painting layer blends into
// its surfaces in the text colour.  Fonts are files (fontconfig finds one
// by family name, or a caller gives the path); the Japanese texts of the
// components need a font with their glyphs, such as IPA Gothic.
//
// A Font is used on one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::text {

// A rendered string: coverage 0..255, `width` x `height`, top-down rows;
// the baseline lies `ascent` rows from the top.
struct Coverage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t ascent = 0;
    std::vector<uint8_t> alpha;
};

class Font {
public:
    Font();
    ~Font();
    Font(const Font &) = delete;
    Font &operator=(const Font &) = delete;
    Font(Font &&) noexcept;
    Font &operator=(Font &&) noexcept;

    // Opens the font file at `path` at a height of `pixels` per em; false
    // when the file is no font (or the text support is not built).
    bool open(const std::string &path, int32_t pixels);
    bool isOpen() const;
    // Line metrics in pixels.
    int32_t ascent() const;
    int32_t descent() const;  // positive, below the baseline
    int32_t lineHeight() const;
    // The advance width of `utf8` in pixels.
    int32_t measure(std::string_view utf8) const;
    // Renders `utf8` (invalid UTF-8 becomes U+FFFD; a character the font
    // lacks, its missing-glyph box).
    Coverage render(std::string_view utf8) const;

private:
    struct Face;
    std::unique_ptr<Face> face_;
};

// The file of the font fontconfig picks for `family` (and, when given,
// text it must cover, e.g. Japanese); empty when none.
std::string findFontFile(const std::string &family, std::string_view mustCover = {});

// Decodes UTF-8 into code points; an invalid sequence gives U+FFFD.
std::vector<char32_t> decodeUtf8(std::string_view utf8);

}  // namespace orvo::text
