// The names of saved images: the tags, the doubled less-than, the
// unterminated tag, and the automatic 8.3 names with their search for a
// free one.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "controls/batch/file_names.h"

namespace orvo::batch {
namespace {

// Every case shares the folder "out/" and the fixed local time 2026-12-09 07:05:03, which the date
// and time tags and the automatic names are checked against; a mediaFormat of 101 is expected to
// give the extension "bmp".
NameInputs inputs(std::string format, uint32_t number = 1, int16_t mediaFormat = 101) {
    NameInputs in;
    in.folder = "out/";
    in.format = std::move(format);
    in.number = number;
    in.mediaFormat = mediaFormat;
    in.time = LocalTime{2026, 12, 9, 7, 5, 3};
    return in;
}

// The name field becomes the test's suffix through the lambda passed to INSTANTIATE_TEST_SUITE_P,
// so it must be a unique identifier.
struct NameCase {
    const char *name;
    const char *format;
    uint32_t number;
    int16_t mediaFormat;
    const char *expected;
};

class Expansion : public testing::TestWithParam<NameCase> {};

// Only the expansion is checked here, with no exists callback, so taken names and the automatic
// fallback play no part.
TEST_P(Expansion, GivesTheName) {
    const NameCase &c = GetParam();
    EXPECT_EQ(ExpandFileName(inputs(c.format, c.number, c.mediaFormat)), c.expected);
}

// In "p<number:2>" with 1234, the number keeps only its last two digits, giving "34"; a width of
// 11 is treated as no width at all.
INSTANTIATE_TEST_SUITE_P(
    Names, Expansion,
    testing::Values(NameCase{"NumberOfThreeDigits", "scan<number:3>.<ext>", 1, 101, "out/scan001.bmp"},
                    NameCase{"NumberCutToItsDigits", "p<number:2>", 1234, 101, "out/p34"},
                    NameCase{"NumberPlain", "p<number>", 1234, 101, "out/p1234"},
                    NameCase{"NumberOfTooManyDigitsIsPlain", "p<number:11>", 7, 101, "out/p7"},
                    NameCase{"DoubledLessThan", "<<x>", 1, 101, "out/<x>"},
                    NameCase{"UnterminatedTagEndsTheName", "ab<number:3", 1, 101, "out/ab"},
                    NameCase{"TagsIgnoreCase", "<YEAR>-<Month>-<day>", 1, 101, "out/2026-12-09"},
                    NameCase{"TwoDigitYear", "<year:2><hour><minute><second>", 1, 101, "out/26070503"},
                    NameCase{"UnknownTagIsNothing", "a<colour>b", 1, 101, "out/ab"},
                    NameCase{"TagNameOverTenCharacters", "a<numbernumber>b", 1, 101, "out/ab"},
                    NameCase{"ExtensionsByFormat", "<ext><ext>", 1, 102, "out/tiftif"},
                    NameCase{"JpegExtension", "x.<ext>", 1, 103, "out/x.jpg"},
                    NameCase{"PcxExtension", "x.<ext>", 1, 104, "out/x.pcx"},
                    NameCase{"PngExtension", "x.<ext>", 1, 106, "out/x.png"}),
    [](const testing::TestParamInfo<NameCase> &info) { return std::string(info.param.name); });

// The name is taken from the date and a three-digit number, not from the format.
TEST(AutomaticNames, AnEmptyFormatOnTheNinthOfDecemberStartsWithA0C09) {
    NameInputs in = inputs("");
    EXPECT_EQ(ChooseFileName(in), "out/a0c09001.bmp");
    // A format that expands to the folder alone takes the automatic name too.
    in.format = "<nothing>";
    EXPECT_EQ(ChooseFileName(in), "out/a0c09001.bmp");
}

// The lambda holds taken by reference, so names inserted after the first call are seen by the
// second.
TEST(AutomaticNames, TakenNamesMoveOnDigitFirstThenLetter) {
    std::set<std::string> taken = {"out/a0c09001.bmp"};
    NameInputs in = inputs("");
    in.exists = [&](const std::string &path) { return taken.count(path) != 0; };
    // With a0 taken, the digit after the letter moves on first, giving a1.
    EXPECT_EQ(ChooseFileName(in), "out/a1c09001.bmp");
    // This takes the digits 0 to 9 and a to f for letter a, so the letter advances to b with the
    // digit back at 0.
    for (char digit : std::string("0123456789abcdef")) taken.insert(std::string("out/a") + digit + "c09001.bmp");
    EXPECT_EQ(ChooseFileName(in), "out/b0c09001.bmp");
}

TEST(AutomaticNames, WhenAllFourHundredSixteenAreTakenTheTickCountNamesTheFile) {
    NameInputs in = inputs("");
    in.exists = [](const std::string &path) {
        return path.compare(6, 6, "c09001") == 0 || path == "out/0000abcd.bmp";
    };
    // The fallback name is the tick count in eight hex digits; 0000abcd is taken, so the next
    // value, 0000abce, is used.
    in.tickCount = [] { return 0xABCDu; };
    EXPECT_EQ(ChooseFileName(in), "out/0000abce.bmp");
}

// When the expanded name already exists, the automatic 8.3 name is used instead.
TEST(AutomaticNames, AnExpandedNameThatExistsIsNeverOverwritten) {
    NameInputs in = inputs("scan<number:3>.<ext>");
    in.exists = [](const std::string &path) { return path == "out/scan001.bmp"; };
    EXPECT_EQ(ChooseFileName(in), "out/a0c09001.bmp");
}

}  // namespace
}  // namespace orvo::batch
