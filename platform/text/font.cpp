// Text through FreeType and fontconfig (see font.h).
//
// Glyphs are rendered anti-aliased (FT_LOAD_RENDER, 8-bit grey) one after
// the other along the baseline, kerned where the font says so, and merged
// into one coverage mask by taking the larger coverage where glyphs touch.
// Every glyph bitmap is clipped to the mask, whatever bearings a font file
// claims.
#include "platform/text/font.h"

#include <algorithm>

#if ORVO_HAVE_FREETYPE
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#endif

namespace orvo::text {

// Each ill-formed part becomes one U+FFFD: a byte that cannot start a
// sequence, or the longest start of a sequence that then breaks off (the
// practice the Unicode standard recommends, chapter 3, "U+FFFD
// Substitution of Maximal Subparts").
std::vector<char32_t> decodeUtf8(std::string_view utf8) {
    std::vector<char32_t> out;
    // At most one code point comes from each byte, so the input size is an upper bound for the
    // output.
    out.reserve(utf8.size());
    const size_t size = utf8.size();
    size_t i = 0;
    while (i < size) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        int more = 0;
        // The second byte's range narrows for four leads: E0 and F0 reject overlong forms, ED
        // rejects surrogates, F4 rejects values past U+10FFFF. For example, E0 80 fails on 80, so
        // E0 alone becomes one U+FFFD.
        unsigned char low = 0x80, high = 0xBF;  // the second byte's range
        char32_t value = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
            value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            value = lead & 0x0F;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            value = lead & 0x07;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
        } else {
            out.push_back(U'\uFFFD');
            ++i;
            continue;
        }
        size_t at = i + 1;
        int taken = 0;
        // The loop stops at the first byte that does not fit or at the end of the input, and
        // leaves `at` on that byte so it is read again as a lead. For example, E3 81 41 gives
        // U+FFFD then 'A', and a sequence cut off at the end gives one U+FFFD.
        for (; taken < more && at < size; ++taken, ++at) {
            const auto next = static_cast<unsigned char>(utf8[at]);
            const bool fits = taken == 0 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
            if (!fits) break;
            value = (value << 6) | (next & 0x3F);
        }
        out.push_back(taken == more ? value : U'\uFFFD');
        i = at;
    }
    return out;
}

#if ORVO_HAVE_FREETYPE

// Each Font owns its own FreeType library. The face is released before the library because it
// belongs to that library.
struct Font::Face {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~Face() {
        if (face != nullptr) FT_Done_Face(face);
        if (library != nullptr) FT_Done_FreeType(library);
    }
};

Font::Font() = default;
Font::~Font() = default;
Font::Font(Font &&) noexcept = default;
Font &Font::operator=(Font &&) noexcept = default;

bool Font::open(const std::string &path, int32_t pixels) {
    // The font is closed first, so a failed open leaves no font. A partly built Face is freed by
    // its unique_ptr with whatever it holds.
    face_.reset();
    if (pixels <= 0 || pixels > 1000) return false;
    auto face = std::make_unique<Face>();
    if (FT_Init_FreeType(&face->library) != 0) return false;
    if (FT_New_Face(face->library, path.c_str(), 0, &face->face) != 0) return false;
    if (FT_Set_Pixel_Sizes(face->face, 0, static_cast<FT_UInt>(pixels)) != 0) return false;
    face_ = std::move(face);
    return true;
}

bool Font::isOpen() const { return face_ != nullptr; }

// The metrics are 26.6 fixed point; adding 63 and shifting by 6 rounds up to whole pixels. For
// example, 832 gives 13 and 833 gives 14.
int32_t Font::ascent() const { return face_ ? static_cast<int32_t>((face_->face->size->metrics.ascender + 63) >> 6) : 0; }

int32_t Font::descent() const {
    // FreeType's descender is negative below the baseline, so it is negated to give a positive
    // count.
    return face_ ? static_cast<int32_t>((-face_->face->size->metrics.descender + 63) >> 6) : 0;
}

int32_t Font::lineHeight() const {
    return face_ ? static_cast<int32_t>((face_->face->size->metrics.height + 63) >> 6) : 0;
}

namespace {

// The glyph of `c`, U+FFFD's when the font lacks it and has that, else 0
// (the missing-glyph box).
FT_UInt glyphOf(FT_Face face, char32_t c) {
    // Index 0 means the font has no glyph for the character.
    FT_UInt index = FT_Get_Char_Index(face, c);
    if (index == 0 && c != U'\uFFFD') index = FT_Get_Char_Index(face, U'\uFFFD');
    return index;
}

// Walks the string along the baseline: calls `place(glyph, penX)` for each
// glyph and returns the total advance in pixels.
template <class Place>
int32_t layout(FT_Face face, std::string_view utf8, Place &&place) {
    const std::vector<char32_t> text = decodeUtf8(utf8);
    const bool kerning = FT_HAS_KERNING(face);
    // The pen stays in 26.6 units so sub-pixel advances and kerning add up without rounding. Only
    // `place` gets a whole-pixel position, truncated.
    FT_Pos pen = 0;  // 26.6
    FT_UInt previous = 0;
    for (char32_t c : text) {
        const FT_UInt glyph = glyphOf(face, c);
        // Kerning is applied only between two found glyphs. A glyph that fails to load is skipped
        // but still counts as `previous`.
        if (kerning && previous != 0 && glyph != 0) {
            FT_Vector delta{};
            if (FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &delta) == 0) pen += delta.x;
        }
        if (FT_Load_Glyph(face, glyph, FT_LOAD_DEFAULT) == 0) {
            // FT_Load_Glyph leaves the glyph in face->glyph, which `place` reads.
            place(glyph, static_cast<int32_t>(pen >> 6));
            pen += face->glyph->advance.x;
        }
        previous = glyph;
    }
    return static_cast<int32_t>((pen + 63) >> 6);
}

}  // namespace

int32_t Font::measure(std::string_view utf8) const {
    if (!face_) return 0;
    // The callback does nothing, but every glyph is still loaded, so measuring costs one glyph
    // load per character.
    return layout(face_->face, utf8, [](FT_UInt, int32_t) {});
}

Coverage Font::render(std::string_view utf8) const {
    Coverage out;
    if (!face_) return out;
    FT_Face face = face_->face;
    // The width is the rounded-up total advance from a first layout pass, and a second pass draws
    // into the mask. An empty string gives width 0 and an empty alpha.
    out.width = measure(utf8);
    out.ascent = ascent();
    out.height = out.ascent + descent();
    if (out.width <= 0 || out.height <= 0) return out;
    out.alpha.assign(static_cast<size_t>(out.width) * static_cast<size_t>(out.height), 0);
    layout(face, utf8, [&](FT_UInt, int32_t penX) {
        // The slot was loaded by layout. Glyphs that do not render to 8-bit grey, such as
        // monochrome bitmaps, are skipped.
        if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) return;
        const FT_Bitmap &bitmap = face->glyph->bitmap;
        if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return;
        const int32_t left = penX + face->glyph->bitmap_left;
        // bitmap_top counts rows above the baseline, so it is subtracted from the mask's ascent
        // row.
        const int32_t top = out.ascent - face->glyph->bitmap_top;
        for (int32_t row = 0; row < static_cast<int32_t>(bitmap.rows); ++row) {
            const int32_t y = top + row;
            if (y < 0 || y >= out.height) continue;
            const uint8_t *source = bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch;
            uint8_t *target = out.alpha.data() + static_cast<size_t>(y) * static_cast<size_t>(out.width);
            // Columns are clipped to the mask. For example, left -2, bitmap width 10 and mask
            // width 6 give first 2 and last 8, so glyph columns 2..7 land at mask columns 0..5.
            const int32_t first = std::max(0, -left);
            const int32_t last = std::min(static_cast<int32_t>(bitmap.width), out.width - left);
            for (int32_t column = first; column < last; ++column) {
                // Taking the maximum keeps overlapping glyph edges from adding up past full
                // coverage.
                target[left + column] = std::max(target[left + column], source[column]);
            }
        }
    });
    return out;
}

std::string findFontFile(const std::string &family, std::string_view mustCover) {
    // A fresh configuration is loaded on each call and destroyed before returning.
    FcConfig *config = FcInitLoadConfigAndFonts();
    if (config == nullptr) return {};
    FcPattern *pattern = FcNameParse(reinterpret_cast<const FcChar8 *>(family.c_str()));
    std::string file;
    if (pattern != nullptr) {
        FcCharSet *cover = nullptr;
        // The code points to cover go into the pattern to steer the match. The result is still
        // checked afterwards, because FcFontMatch returns its best font even when that font lacks
        // some of them.
        if (!mustCover.empty()) {
            cover = FcCharSetCreate();
            for (char32_t c : decodeUtf8(mustCover)) FcCharSetAddChar(cover, c);
            FcPatternAddCharSet(pattern, FC_CHARSET, cover);
        }
        // Configuration substitution, then default substitution, must run before FcFontMatch for
        // the pattern to match as fontconfig intends.
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        if (FcPattern *match = FcFontMatch(config, pattern, &result)) {
            FcChar8 *path = nullptr;
            FcCharSet *has = nullptr;
            const bool covers = cover == nullptr ||
                                (FcPatternGetCharSet(match, FC_CHARSET, 0, &has) == FcResultMatch &&
                                 FcCharSetIsSubset(cover, has));
            // The path belongs to `match`, so it is copied into `file` before FcPatternDestroy.
            if (covers && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path != nullptr) {
                file = reinterpret_cast<const char *>(path);
            }
            FcPatternDestroy(match);
        }
        if (cover != nullptr) FcCharSetDestroy(cover);
        FcPatternDestroy(pattern);
    }
    FcConfigDestroy(config);
    return file;
}

#else  // built without FreeType: no font opens

struct Font::Face {};
Font::Font() = default;
Font::~Font() = default;
Font::Font(Font &&) noexcept = default;
Font &Font::operator=(Font &&) noexcept = default;
bool Font::open(const std::string &, int32_t) { return false; }
bool Font::isOpen() const { return false; }
int32_t Font::ascent() const { return 0; }
int32_t Font::descent() const { return 0; }
int32_t Font::lineHeight() const { return 0; }
int32_t Font::measure(std::string_view) const { return 0; }
Coverage Font::render(std::string_view) const { return {}; }
std::string findFontFile(const std::string &, std::string_view) { return {}; }

#endif

}  // namespace orvo::text
