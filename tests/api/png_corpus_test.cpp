// The PNG test suite of the shared corpus through the public reading
// functions: every file of a kind this reader takes decodes to exactly its
// reference pixels (palettes expanded, alpha dropped), from a file and from
// memory alike; every other file ends with its status and no handle.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "orvo/orvocore.h"
#include "tests/support/images.h"

namespace {

using orvo::test::Rgb;

// Whether a corpus file must decode to its reference or be refused.
enum class Expect { Pixels, Refused };

// One corpus file: its path under pngsuite, what it must do, and a note for failure messages.
struct CorpusCase {
    const char *path;
    Expect expect;
    const char *why;
    // Every refused case in kCases relies on this default.
    int32_t status = 22;  // of a refused file
};

// Paths are relative to the pngsuite directory; the bad/ files must be refused and the rest
// decoded.
const CorpusCase kCases[] = {
    {"basi0g02.png", Expect::Pixels, "2-bit samples"},
    {"basi0g08.png", Expect::Pixels, ""},
    {"basi2c08.png", Expect::Pixels, ""},
    {"basi3p01.png", Expect::Pixels, ""},
    {"basi3p04.png", Expect::Pixels, ""},
    {"basi4a08.png", Expect::Pixels, "grey with alpha"},
    {"basi6a08.png", Expect::Pixels, ""},
    {"basn0g01.png", Expect::Pixels, ""},
    {"basn0g04.png", Expect::Pixels, ""},
    // 16-bit files read as their high bytes, within 1 of these references:
    // corpus_variants_test.cpp holds them.
    {"basn3p02.png", Expect::Pixels, "2-bit samples"},
    {"basn3p08.png", Expect::Pixels, ""},
    {"bgbn4a08.png", Expect::Pixels, "grey with alpha"},
    {"bgwn6a08.png", Expect::Pixels, ""},
    {"ccwn2c08.png", Expect::Pixels, ""},
    {"cdfn2c08.png", Expect::Pixels, ""},
    {"cdsn2c08.png", Expect::Pixels, ""},
    {"ch1n3p04.png", Expect::Pixels, ""},
    {"cm0n0g04.png", Expect::Pixels, ""},
    {"cm9n0g04.png", Expect::Pixels, ""},
    {"cs3n3p08.png", Expect::Pixels, ""},
    {"cs5n3p08.png", Expect::Pixels, ""},
    {"cs8n3p08.png", Expect::Pixels, ""},
    {"ct1n0g04.png", Expect::Pixels, ""},
    {"ctfn0g04.png", Expect::Pixels, ""},
    {"cthn0g04.png", Expect::Pixels, ""},
    {"ctzn0g04.png", Expect::Pixels, ""},
    {"f00n0g08.png", Expect::Pixels, ""},
    {"f01n2c08.png", Expect::Pixels, ""},
    {"f02n0g08.png", Expect::Pixels, ""},
    {"f03n2c08.png", Expect::Pixels, ""},
    {"f04n0g08.png", Expect::Pixels, ""},
    {"g03n3p04.png", Expect::Pixels, ""},
    {"g04n2c08.png", Expect::Pixels, ""},
    {"g05n3p04.png", Expect::Pixels, ""},
    {"g07n2c08.png", Expect::Pixels, ""},
    {"g10n3p04.png", Expect::Pixels, ""},
    {"g25n2c08.png", Expect::Pixels, ""},
    {"ps1n0g08.png", Expect::Pixels, ""},
    {"ps2n0g08.png", Expect::Pixels, ""},
    {"s01n3p01.png", Expect::Pixels, ""},
    {"s02i3p01.png", Expect::Pixels, ""},
    {"s03n3p01.png", Expect::Pixels, ""},
    {"s04i3p01.png", Expect::Pixels, ""},
    {"s05n3p02.png", Expect::Pixels, "2-bit samples"},
    {"s06i3p02.png", Expect::Pixels, "2-bit samples"},
    {"s07n3p02.png", Expect::Pixels, "2-bit samples"},
    {"s08i3p02.png", Expect::Pixels, "2-bit samples"},
    {"s09n3p02.png", Expect::Pixels, "2-bit samples"},
    {"s32i3p04.png", Expect::Pixels, ""},
    {"s33n3p04.png", Expect::Pixels, ""},
    {"s34i3p04.png", Expect::Pixels, ""},
    {"s35n3p04.png", Expect::Pixels, ""},
    {"s36i3p04.png", Expect::Pixels, ""},
    {"s37n3p04.png", Expect::Pixels, ""},
    {"s38i3p04.png", Expect::Pixels, ""},
    {"s39n3p04.png", Expect::Pixels, ""},
    {"s40i3p04.png", Expect::Pixels, ""},
    {"tbbn0g04.png", Expect::Pixels, ""},
    {"tbbn3p08.png", Expect::Pixels, ""},
    {"tbgn3p08.png", Expect::Pixels, ""},
    {"tbyn3p08.png", Expect::Pixels, ""},
    {"tp0n0g08.png", Expect::Pixels, ""},
    {"tp0n3p08.png", Expect::Pixels, ""},
    {"z00n2c08.png", Expect::Pixels, ""},
    {"z06n2c08.png", Expect::Pixels, ""},
    {"bad/xc1n0g08.png", Expect::Refused, "colour type 1"},
    {"bad/xcsn0g01.png", Expect::Refused, "IDAT CRC wrong"},
    {"bad/xdtn0g01.png", Expect::Refused, "no IDAT chunk"},
    {"bad/xs1n0g01.png", Expect::Refused, "signature byte 1 wrong"},
};

class PngCorpus : public testing::TestWithParam<CorpusCase> {
protected:
    // GTEST_SKIP in SetUp also skips the test body, so every case is skipped when the corpus is
    // missing.
    void SetUp() override {
        dir_ = std::filesystem::path(ORVO_CORPUS_DIR) / "pngsuite";
        if (!std::filesystem::exists(dir_)) GTEST_SKIP() << "shared corpus not found at " << dir_;
    }
    std::filesystem::path dir_;
};

TEST_P(PngCorpus, FileAndMemoryFormsAgree) {
    const CorpusCase &c = GetParam();
    const std::string path = (dir_ / c.path).string();
    // Once the corpus directory exists, a listed file that is missing is a failure, not a skip.
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    // readBothWays reads the file by path and again from its bytes in memory; the two results must
    // agree in status and in picture count.
    const orvo::test::BothReads r = orvo::test::readBothWays(path, CMI_FORMAT_PNG);
    EXPECT_EQ(r.fileStatus, r.memoryStatus);
    EXPECT_EQ(r.fileCount, r.memoryCount);
    // A refused file must give its status, no pictures and no handle from either read.
    if (c.expect == Expect::Refused) {
        EXPECT_EQ(r.fileStatus, c.status) << c.why;
        EXPECT_EQ(r.fileCount, 0);
        EXPECT_FALSE(r.anyHandle);
        return;
    }
    // OrvoStatusText turns the status into words for the failure message.
    ASSERT_EQ(r.fileStatus, 0) << c.why << ": " << OrvoStatusText(r.fileStatus);
    ASSERT_EQ(r.fileCount, 1);
    ASSERT_TRUE(r.pictures);
    Rgb reference;
    std::string referencePath = path + ".ref.ppm";
    // Grey files have a .ref.pgm reference instead of .ref.ppm.
    if (!std::filesystem::exists(referencePath)) referencePath = path + ".ref.pgm";
    ASSERT_TRUE(orvo::test::readPnm(referencePath, &reference));
    EXPECT_EQ(r.fromFile.width, reference.width);
    EXPECT_EQ(r.fromFile.height, reference.height);
    // Pixels read from the file must match the reference exactly, and the memory read must match
    // the file read.
    EXPECT_TRUE(r.fromFile.pixels == reference.pixels) << c.path;
    EXPECT_TRUE(r.fromMemory.pixels == r.fromFile.pixels);
}

TEST_P(PngCorpus, InquiriesAnswerWhatTheFileHolds) {
    const CorpusCase &c = GetParam();
    const std::string path = (dir_ / c.path).string();
    int32_t status = -7;
    // Only the xs1n file has a broken signature, so it alone is not recognised and the format
    // inquiry gives 0 for it.
    const bool signature = std::string(c.path).find("xs1n") == std::string::npos;
    EXPECT_EQ(CmiInquireFileFormat(path.c_str(), nullptr, 0, &status), signature ? CMI_FORMAT_PNG : 0);
    int32_t width = 0, height = 0, mode = 0, interlaced = -1;
    CmiAttribute values[] = {
        {"xDimension", reinterpret_cast<intptr_t>(&width)},
        {"yDimension", reinterpret_cast<intptr_t>(&height)},
        {"colorMode", reinterpret_cast<intptr_t>(&mode)},
        {"interlaced", reinterpret_cast<intptr_t>(&interlaced)},
    };
    // The return value is not checked; the status says whether the values were filled.
    CmiInquireValues(path.c_str(), 1, 0, CMI_FORMAT_PNG, values, 4, &status);
    // Only the data of a file is checked when it is read: the CRC of its
    // image data is not an inquiry's concern.
    if (c.expect == Expect::Refused && std::string(c.path) != "bad/xcsn0g01.png") {
        // The other refused files end the inquiry with the same status as their read.
        EXPECT_EQ(status, c.status) << c.why;
        return;
    }
    ASSERT_EQ(status, 0);
    const std::string name = std::filesystem::path(c.path).filename().string();
    // In PngSuite names the fourth letter is 'i' for an interlaced file and 'n' otherwise, as in
    // basi0g02 against basn0g01. This also holds for the refused file that gets this far.
    EXPECT_EQ(interlaced, name[3] == 'i' ? 1 : 0);
    // The refused file that passes the inquiry is checked only for its interlacing.
    if (c.expect == Expect::Refused) return;
    Rgb reference;
    std::string referencePath = path + ".ref.ppm";
    if (!std::filesystem::exists(referencePath)) referencePath = path + ".ref.pgm";
    ASSERT_TRUE(orvo::test::readPnm(referencePath, &reference));
    EXPECT_EQ(width, reference.width);
    EXPECT_EQ(height, reference.height);
    // Any of the four modes is accepted; the mode is not tied to each file's colour type here.
    EXPECT_TRUE(mode == CMI_MODE_BITMAP || mode == CMI_MODE_16_COLOURS || mode == CMI_MODE_256_COLOURS ||
                mode == CMI_MODE_RGB);
}

// testNameOf makes a test name from the path, so the bad/ files get names too.
std::string caseName(const testing::TestParamInfo<CorpusCase> &info) { return orvo::test::testNameOf(info.param.path); }

INSTANTIATE_TEST_SUITE_P(Suite, PngCorpus, testing::ValuesIn(kCases), caseName);

}  // namespace
