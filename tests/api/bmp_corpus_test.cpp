// The BMP files of the shared corpus through the public reading functions:
// every file this reader accepts decodes to exactly its reference pixels,
// every other file ends with a non-zero status and no handle.
#include <gtest/gtest.h>

#include <filesystem>

#include "orvo/orvocore.h"
#include "tests/support/images.h"

namespace {

using orvo::test::Rgb;

// Whether a corpus file must decode to its reference pixels or be rejected by the reader.
enum class Expect { Pixels, Refused };

// One corpus file, given relative to the bmpsuite directory, with `why` printed beside failed
// expectations.
struct CorpusCase {
    const char *path;
    Expect expect;
    const char *why;
    const char *reference = nullptr;  // when not the file's own reference
};

const CorpusCase kCases[] = {
    {"g/pal1.bmp", Expect::Pixels, "1 bit, black first"},
    {"g/pal1wb.bmp", Expect::Pixels, "1 bit, white first"},
    {"g/pal4.bmp", Expect::Pixels, "4 bits, 12 colours"},
    {"g/pal8.bmp", Expect::Pixels, "8 bits, 252 colours"},
    {"g/pal8os2.bmp", Expect::Pixels, "OS/2 core header, 3-byte palette"},
    {"g/pal8v4.bmp", Expect::Pixels, "V4 header: palette after 108 bytes"},
    {"g/pal8w125.bmp", Expect::Pixels, "odd width"},
    {"g/rgb16.bmp", Expect::Pixels, "5-5-5 pixels become 24 bits"},
    {"g/rgb24.bmp", Expect::Pixels, "plain 24 bits"},
    {"g/rgb32.bmp", Expect::Pixels, "32 bits, fourth byte dropped"},
    {"q/pal1p1.bmp", Expect::Pixels, "one palette entry"},
    {"q/pal8offs.bmp", Expect::Pixels, "gap between palette and pixels"},
    // The stored reference reads this palette as 3-byte entries; the file
    // holds the 4-byte palette of g/pal8.bmp and the same picture.
    {"q/pal8os2v2.bmp", Expect::Pixels, "OS/2 2.x 64-byte header", "g/pal8.bmp.ref.ppm"},
    {"q/rgb16faketrns.bmp", Expect::Pixels, "unused 16-bit top bit set"},
    {"q/rgb24largepal.bmp", Expect::Pixels, "24 bits with a 300-entry palette"},
    {"q/rgb24prof.bmp", Expect::Pixels, "V5 header with a profile"},
    {"q/rgb32fakealpha.bmp", Expect::Pixels, "32 bits, fourth byte not zero"},
    // Bit-field files are read with scaled fields; corpus_variants_test.cpp
    // holds them against references that expand the fields otherwise.
    {"q/pal2.bmp", Expect::Refused, "2 bits per pixel"},
    {"g/pal4rle.bmp", Expect::Pixels, "RLE4"},
    {"g/pal8rle.bmp", Expect::Pixels, "RLE8"},
    // Pixels skipped by delta codes read as palette entry 0.
    {"q/pal4rletrns.bmp", Expect::Pixels, "RLE4 with delta codes"},
    {"bad/badbitcount.bmp", Expect::Refused, "30000 bits per pixel"},
    {"bad/badplanes.bmp", Expect::Refused, "planes not 1"},
    {"bad/badwidth.bmp", Expect::Refused, "negative width"},
    {"bad/rletopdown.bmp", Expect::Refused, "top-down run-length bitmap"},
    {"bad/shortfile.bmp", Expect::Refused, "truncated pixel data"},
};

// Shared fixture that resolves the corpus directory before each case.
class BmpCorpus : public testing::TestWithParam<CorpusCase> {
protected:
    void SetUp() override {
        dir_ = std::filesystem::path(ORVO_CORPUS_DIR) / "bmpsuite";
        // A missing corpus skips every case instead of failing it, so builds without the shared
        // files still pass.
        if (!std::filesystem::exists(dir_)) GTEST_SKIP() << "shared corpus not found at " << dir_;
    }
    std::filesystem::path dir_;
};

TEST_P(BmpCorpus, FileAndMemoryFormsAgree) {
    const CorpusCase &c = GetParam();
    const std::string path = (dir_ / c.path).string();
    ASSERT_TRUE(std::filesystem::exists(path)) << path;

    // Seeded with -7 so a call that never writes the status fails the check against 0.
    int32_t status = -7;
    EXPECT_EQ(CmiInquireFileFormat(path.c_str(), nullptr, 0, &status), CMI_FORMAT_BMP);
    EXPECT_EQ(status, 0);

    // The status, count and pixel results of the file read and the memory read must match for
    // every case, refused or not, before the branch below.
    const orvo::test::BothReads r = orvo::test::readBothWays(path, CMI_FORMAT_BMP);
    EXPECT_EQ(r.fileStatus, r.memoryStatus);
    EXPECT_EQ(r.fileCount, r.memoryCount);
    // Refused files stop here: a non-zero status, zero pictures and no handle left open are all
    // that is checked.
    if (c.expect == Expect::Refused) {
        EXPECT_NE(r.fileStatus, 0) << c.why;
        EXPECT_EQ(r.fileCount, 0);
        EXPECT_FALSE(r.anyHandle);
        return;
    }
    // ASSERT rather than EXPECT, so a failed read ends the case before the picture fields are
    // used.
    ASSERT_EQ(r.fileStatus, 0) << c.why << ": " << OrvoStatusText(r.fileStatus);
    ASSERT_EQ(r.fileCount, 1);
    ASSERT_TRUE(r.pictures);
    Rgb reference;
    // An explicit reference is relative to the corpus directory; otherwise the file's own path
    // gains ".ref.ppm", e.g. "g/pal1.bmp" gives "g/pal1.bmp.ref.ppm", while "q/pal8os2v2.bmp" uses
    // "g/pal8.bmp.ref.ppm".
    const std::string referencePath = c.reference != nullptr ? (dir_ / c.reference).string() : path + ".ref.ppm";
    ASSERT_TRUE(orvo::test::readPnm(referencePath, &reference));
    EXPECT_EQ(r.fromFile.width, reference.width);
    EXPECT_EQ(r.fromFile.height, reference.height);
    EXPECT_TRUE(r.fromFile.pixels == reference.pixels) << c.why;
    // The memory pixels are compared with the file pixels, so their match with the reference
    // follows from the line above.
    EXPECT_TRUE(r.fromMemory.pixels == r.fromFile.pixels);
}

// A separate fixture type lets a second suite run over only the readable cases.
class BmpCorpusReadable : public BmpCorpus {};

TEST_P(BmpCorpusReadable, InquiriesAnswerWhatTheReferenceShows) {
    const CorpusCase &c = GetParam();
    const std::string path = (dir_ / c.path).string();
    // Compression starts at -1 so an attribute the call leaves unwritten shows up as a mismatch.
    int32_t width = 0, height = 0, mode = 0, compression = -1;
    // Each attribute carries the address of its output variable as an integer.
    CmiAttribute values[] = {
        {"xDimension", reinterpret_cast<intptr_t>(&width)},
        {"yDimension", reinterpret_cast<intptr_t>(&height)},
        {"colorMode", reinterpret_cast<intptr_t>(&mode)},
        {"compression", reinterpret_cast<intptr_t>(&compression)},
    };
    int32_t status = -7;
    EXPECT_EQ(CmiInquireValues(path.c_str(), 1, 0, CMI_FORMAT_BMP, values, 4, &status), 0);
    EXPECT_EQ(status, 0);
    Rgb reference;
    // This always reads the file's own ".ref.ppm" and ignores `reference`.
    ASSERT_TRUE(orvo::test::readPnm(path + ".ref.ppm", &reference));
    EXPECT_EQ(width, reference.width);
    EXPECT_EQ(height, reference.height);
    // Expects RLE exactly when the path contains "rle", as in "g/pal8rle.bmp" and
    // "q/pal4rletrns.bmp". "bad/rletopdown.bmp" is refused and so never reaches this suite.
    EXPECT_EQ(compression, std::string(c.path).find("rle") != std::string::npos ? CMI_COMPRESSION_BMP_RLE
                                                                                 : CMI_COMPRESSION_NONE);
    // Only membership in the four colour modes is checked, not which mode matches the file.
    EXPECT_TRUE(mode == CMI_MODE_BITMAP || mode == CMI_MODE_16_COLOURS || mode == CMI_MODE_256_COLOURS ||
                mode == CMI_MODE_RGB);
}

// Test names come from each case's corpus path.
std::string caseName(const testing::TestParamInfo<CorpusCase> &info) { return orvo::test::testNameOf(info.param.path); }

// Keeps the Pixels cases in table order; the Refused cases have no inquiry to check.
std::vector<CorpusCase> readableCases() {
    std::vector<CorpusCase> cases;
    for (const CorpusCase &c : kCases) {
        if (c.expect == Expect::Pixels) cases.push_back(c);
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Suite, BmpCorpus, testing::ValuesIn(kCases), caseName);
INSTANTIATE_TEST_SUITE_P(Suite, BmpCorpusReadable, testing::ValuesIn(readableCases()), caseName);

}  // namespace
