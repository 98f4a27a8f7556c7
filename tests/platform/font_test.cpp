// Text: UTF-8 decoding, and glyphs of Latin and Japanese text from a font
// with both (IPA Gothic; the tests skip without it).
#include "platform/text/font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace orvo::text {
namespace {

constexpr const char *kGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

TEST(Utf8, DecodesAndReplacesWhatIsInvalid) {
    struct Case {
        std::string bytes;
        std::u32string code;
    };
    const Case cases[] = {
        {"Ab", U"Ab"},
        {"\xE3\x83\x95\xE3\x82\xA1", U"ファ"},
        {"\xF0\x9F\x98\x80", U"\U0001F600"},
        {"\xC0\xAF", U"\uFFFD\uFFFD"},              // overlong '/': each byte refused
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},     // a surrogate
        {"\xE3\x83", U"\uFFFD"},                    // cut short: one replacement
        {"\xE3" "A", U"\uFFFDA"},                    // broken by an ASCII byte, which survives
        {"\xFF", U"\uFFFD"},
    };
    for (const Case &c : cases) {
        const std::vector<char32_t> decoded = decodeUtf8(c.bytes);
        EXPECT_EQ(std::u32string(decoded.begin(), decoded.end()), c.code) << c.bytes;
    }
}

class Gothic : public testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kGothic)) GTEST_SKIP() << kGothic << " is not installed";
        ASSERT_TRUE(font_.open(kGothic, 16));
    }
    Font font_;
};

TEST_F(Gothic, LatinAndJapaneseTextHaveGlyphs) {
    EXPECT_GT(font_.ascent(), 0);
    EXPECT_GT(font_.descent(), 0);
    for (const char *text : {"Invalid Param", "ファイルが存在しません。"}) {
        const Coverage coverage = font_.render(text);
        EXPECT_EQ(coverage.width, font_.measure(text)) << text;
        EXPECT_EQ(coverage.height, font_.ascent() + font_.descent()) << text;
        ASSERT_EQ(coverage.alpha.size(), static_cast<size_t>(coverage.width) * coverage.height);
        const auto inked = std::count_if(coverage.alpha.begin(), coverage.alpha.end(), [](uint8_t a) { return a > 128; });
        EXPECT_GT(inked, coverage.width) << text;  // more than a line of ink
    }
    // A full-width character is about a square at 16 pixels.
    EXPECT_GE(font_.measure("フ"), 14);
    EXPECT_LE(font_.measure("フ"), 17);
    EXPECT_EQ(font_.measure(""), 0);
    EXPECT_TRUE(font_.render("").alpha.empty());
}

TEST_F(Gothic, FontconfigFindsAFontForJapanese) {
    const std::string file = findFontFile("IPAGothic", "ファイル");
    EXPECT_FALSE(file.empty());
    Font found;
    EXPECT_TRUE(found.open(file, 12));
    EXPECT_FALSE(found.open("/no/such/font.ttf", 12));
}

}  // namespace
}  // namespace orvo::text
