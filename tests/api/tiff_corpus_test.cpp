// The TIFF files of the shared corpus through the public reading functions:
// page counts, every page of every file this reader decodes compared with
// its reference exactly, and clean refusals for what it cannot decode.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>

#include "orvo/orvocore.h"
#include "tests/support/images.h"

namespace {

using orvo::test::Rgb;

// The outcome each corpus file must give, which decides the branch PagesDecodeFromFileAndMemory
// takes: Pixels compares every decoded page with its reference, while Refused checks for a
// non-zero status, a count of zero and every handle slot still null.
enum class Expect {
    Pixels,   // every page equals its reference
    Refused,  // a non-zero status and no handle
};

// One corpus file: its path relative to ORVO_CORPUS_DIR, the page count both inquiry calls must
// report, the expected outcome, and a reason that is printed with any failure.
struct TiffCase {
    const char *path;
    int32_t pages;
    Expect expect;
    const char *why;
};

// Each file's references sit beside it as .ref.ppm or .ref.pgm; entries with more than one page
// whose expectation is Pixels also run in TiffCorpusPages.
const TiffCase kCases[] = {
    {"libtiff/minisblack-1c-8b.tiff", 1, Expect::Pixels, "8-bit grey"},
    {"libtiff/miniswhite-1c-1b.tiff", 1, Expect::Pixels, "1 bit, minimum is white"},
    {"libtiff/palette-1c-1b.tiff", 1, Expect::Pixels, "1-bit palette"},
    {"libtiff/palette-1c-4b.tiff", 1, Expect::Pixels, "4-bit palette"},
    {"libtiff/rgb-3c-8b.tiff", 1, Expect::Pixels, "chunky RGB"},
    {"libtiff/test_two_ifds.tif", 2, Expect::Pixels, "two directories"},
    {"image-tiff/seq/seq-1c-1b-71f6a21a.tiff", 1, Expect::Pixels, "1 bit"},
    {"image-tiff/seq/seq-1c-4b-fb92dcae.tiff", 1, Expect::Pixels, "4-bit grey"},
    {"image-tiff/seq/seq-1c-8b-bigendian-20f3db0c.tiff", 1, Expect::Pixels, "big-endian grey"},
    {"image-tiff/seq/seq-1c-8b-multipage-adeefdcc.tiff", 3, Expect::Pixels, "three pages"},
    {"image-tiff/seq/seq-1c-8b-multistrip-20f3db0c.tiff", 1, Expect::Pixels, "several strips"},
    {"image-tiff/seq/seq-1c-8b-packbits-20f3db0c.tiff", 1, Expect::Pixels, "PackBits"},
    {"image-tiff/seq/seq-1c-8b-palette-89b39bc3.tiff", 1, Expect::Pixels, "8-bit palette"},
    {"image-tiff/seq/seq-1c-8b-tiled-20f3db0c.tiff", 1, Expect::Pixels, "one tile as wide as the image"},
    {"image-tiff/seq/seq-3c-8b-bigendian-8743c999.tiff", 1, Expect::Pixels, "big-endian RGB"},
    {"libtiffpic/cramps.tif", 1, Expect::Pixels, "PackBits, minimum is white"},
    {"libtiffpic/jello.tif", 1, Expect::Pixels, "PackBits palette"},
    {"libtiffpic/jim___ah.tif", 1, Expect::Pixels, "1 bit, minimum is white"},
    {"twelvemonkeys/tiff/sm_colors_pb.tif", 1, Expect::Pixels, "PackBits RGB"},
    // 16-bit grey as the high bytes, which here equal the reference's rounding.
    {"image-tiff/seq/seq-1c-16b-bigendian-68f373a0.tiff", 1, Expect::Pixels, "16 bits per sample"},
    {"image-tiff/issue_69_packbits.tiff", 1, Expect::Pixels, "16-bit PackBits strips"},
    {"image-tiff/fax4.tiff", 1, Expect::Pixels, "T.6, minimum is black, big-endian"},
    {"image-tiff/seq/seq-1c-1b-fax3-71f6a21a.tiff", 1, Expect::Pixels, "T.4 one-dimensional"},
    {"libtiffpic/fax2d.tif", 1, Expect::Pixels, "T.4 with fill bits, fill order 2, big-endian"},
    {"pillow/compression.tif", 2, Expect::Pixels, "modified Huffman page, then PackBits"},
    {"pillow/g4-fillorder-test.tif", 1, Expect::Pixels, "T.6, fill order 2"},
    {"pillow/g4_orientation_1.tif", 1, Expect::Pixels, "T.6"},
    {"pillow/hopper_g4.tif", 1, Expect::Pixels, "T.6"},
    {"twelvemonkeys/tiff/17-tiff-binary-ccitt-group3.tif", 1, Expect::Pixels, "T.4 with fill bits"},
    {"twelvemonkeys/tiff/group3_1d.tif", 1, Expect::Pixels, "T.4 one-dimensional"},
    {"twelvemonkeys/tiff/group3_2d.tif", 1, Expect::Pixels, "T.4 two-dimensional"},
    {"twelvemonkeys/tiff/group4.tif", 1, Expect::Pixels, "T.6"},
    {"zigimg/tiff/ccitt_rle.tiff", 1, Expect::Pixels, "modified Huffman, one row a strip"},
};

// Shared by both corpus suites; SetUp skips any case whose file is absent, so the tests pass on a
// machine without the corpus.
class TiffCorpus : public testing::TestWithParam<TiffCase> {
protected:
    void SetUp() override {
        dir_ = std::filesystem::path(ORVO_CORPUS_DIR);
        // GTEST_SKIP in SetUp keeps the test body from running, so dir_ is only used when the file
        // exists.
        if (!std::filesystem::exists(dir_ / GetParam().path)) GTEST_SKIP() << "shared corpus not found at " << dir_;
    }
    std::filesystem::path dir_;
};

bool readReference(const std::string &base, int page, Rgb *image) {
    const std::string stem = page == 0 ? base : base + ".page" + std::to_string(page + 1);
    return orvo::test::readPnm(stem + ".ref.ppm", image) || orvo::test::readPnm(stem + ".ref.pgm", image);
}

TEST_P(TiffCorpus, PagesDecodeFromFileAndMemory) {
    const TiffCase &c = GetParam();
    const std::string path = (dir_ / c.path).string();
    const std::vector<uint8_t> bytes = orvo::test::readFile(path);
    int32_t status = -7;
    EXPECT_EQ(CmiInquireFileFormat(path.c_str(), nullptr, 0, &status), CMI_FORMAT_TIFF);
    // The count from the file and the count from the bytes in memory must both equal the table's
    // page count.
    EXPECT_EQ(CmiInquireImageNumber(path.c_str(), CMI_FORMAT_TIFF, nullptr, 0, &status), c.pages);
    EXPECT_EQ(CmiInquireImageNumberAddressSpace(bytes.data(), CMI_FORMAT_TIFF, static_cast<int32_t>(bytes.size()),
                                                nullptr, 0, &status),
              c.pages);

    // Ask for more pages than there are: the count read is the page count.
    std::vector<HGLOBAL> fromFile(c.pages + 2, nullptr), fromMemory(c.pages + 2, nullptr);
    int32_t fileStatus = -7, memoryStatus = -7;
    int32_t fileCount = CmiReadAndParse(path.c_str(), fromFile.data(), c.pages + 2, CMI_FORMAT_TIFF, 0, nullptr, 0,
                                        &fileStatus);
    int32_t memoryCount = CmiImportAndParse(bytes.data(), fromMemory.data(), c.pages + 2, CMI_FORMAT_TIFF, 0,
                                            static_cast<int32_t>(bytes.size()), nullptr, 0, &memoryStatus);
    // Reading from a file and from memory must succeed or fail alike, with the same status and the
    // same number of pages.
    EXPECT_EQ(fileStatus, memoryStatus);
    EXPECT_EQ(fileCount, memoryCount);
    if (c.expect == Expect::Refused) {
        EXPECT_NE(fileStatus, 0) << c.why;
        EXPECT_EQ(fileCount, 0);
        // This covers the two extra slots too, so a refused file must leave no partial page
        // behind.
        for (HGLOBAL h : fromFile) EXPECT_EQ(h, nullptr);
        return;
    }
    ASSERT_EQ(fileStatus, 0) << c.why << ": " << OrvoStatusText(fileStatus);
    ASSERT_EQ(fileCount, c.pages);
    // Each page is checked twice: the file and memory decodes must hold identical pixels, then the
    // sizes and pixels must match the reference.
    for (int page = 0; page < c.pages; ++page) {
        Rgb decoded, again, reference;
        ASSERT_TRUE(orvo::test::handleToRgb(fromFile[page], &decoded));
        ASSERT_TRUE(orvo::test::handleToRgb(fromMemory[page], &again));
        EXPECT_TRUE(decoded.pixels == again.pixels);
        ASSERT_TRUE(readReference(path, page, &reference));
        EXPECT_EQ(decoded.width, reference.width);
        EXPECT_EQ(decoded.height, reference.height);
        if (c.expect == Expect::Pixels) EXPECT_TRUE(decoded.pixels == reference.pixels) << c.why << ", page " << page;
        GlobalFree(fromFile[page]);
        GlobalFree(fromMemory[page]);
    }
}

// The same fixture under a separate name, so that it can be instantiated with only the multi-page
// cases.
class TiffCorpusPages : public TiffCorpus {};

TEST_P(TiffCorpusPages, LaterPagesAloneMatchTheirReference) {
    const TiffCase &c = GetParam();
    const std::string path = (dir_ / c.path).string();
    HGLOBAL handle = nullptr;
    int32_t status = -7;
    // The fifth argument is a zero-based first page, so c.pages - 1 reads only the last page, for
    // example page 2 of the three-page file.
    ASSERT_EQ(CmiReadAndParse(path.c_str(), &handle, 1, CMI_FORMAT_TIFF, c.pages - 1, nullptr, 0, &status), 1);
    Rgb decoded, reference;
    ASSERT_TRUE(orvo::test::handleToRgb(handle, &decoded));
    ASSERT_TRUE(readReference(path, c.pages - 1, &reference));
    EXPECT_TRUE(decoded.pixels == reference.pixels);
    GlobalFree(handle);
    // One past the last page is refused.
    EXPECT_EQ(CmiReadAndParse(path.c_str(), &handle, 1, CMI_FORMAT_TIFF, c.pages, nullptr, 0, &status), 0);
    EXPECT_NE(status, 0);
}

// Every page converted into a new TIFF, uncompressed and PackBits: the copy
// of stored rows and the general path (ORVO_FORCE_DECODE) give the same
// file, or fail alike.
TEST_P(TiffCorpus, CopiesOfThePagesMatchTheGeneralPath) {
    const TiffCase &c = GetParam();
    const std::string path = (dir_ / c.path).string();
    // The process id keeps parallel test processes from writing the same output file.
    const std::string out = testing::TempDir() + "orvo-corpus-copy-" + std::to_string(::getpid());
    for (int32_t compression : {CMI_COMPRESSION_NONE, CMI_COMPRESSION_PACKBITS}) {
        // entries is set to the page count so that every page of the source goes into the new
        // file.
        const CmiAttribute options[] = {{"compression", compression}, {"entries", c.pages}};
        std::vector<uint8_t> files[2];
        int32_t statuses[2] = {-7, -7};
        for (int decode = 0; decode < 2; ++decode) {
            // The second pass sets ORVO_FORCE_DECODE to take the general path. It is unset
            // straight after the call, so the next compression and later tests use the copy of
            // stored rows.
            if (decode) setenv("ORVO_FORCE_DECODE", "1", 1);
            CmiFileFormatConvert(path.c_str(), out.c_str(), CMI_FORMAT_TIFF, CMI_FORMAT_TIFF, options, 2,
                                 &statuses[decode]);
            unsetenv("ORVO_FORCE_DECODE");
            // A failed conversion leaves its slot empty, so two failures with equal statuses still
            // compare equal.
            if (statuses[decode] == 0) files[decode] = orvo::test::readFile(out);
            // The output is removed after every pass so that a failing pass cannot read the file
            // left by the one before.
            std::remove(out.c_str());
        }
        EXPECT_EQ(statuses[0], statuses[1]) << c.why << ", compression " << compression;
        EXPECT_TRUE(files[0] == files[1]) << c.why << ", compression " << compression;
    }
}

std::string caseName(const testing::TestParamInfo<TiffCase> &info) { return orvo::test::testNameOf(info.param.path); }

// Keeps the entries of kCases with more than one page and an expectation of Pixels; with the table
// as given, these are test_two_ifds.tif, the three-page seq file and pillow/compression.tif.
std::vector<TiffCase> multiPageCases() {
    std::vector<TiffCase> cases;
    for (const TiffCase &c : kCases) {
        if (c.pages > 1 && c.expect == Expect::Pixels) cases.push_back(c);
    }
    return cases;
}

// TiffCorpus runs both of its tests on every table entry; TiffCorpusPages runs only on the
// filtered list.
INSTANTIATE_TEST_SUITE_P(Suite, TiffCorpus, testing::ValuesIn(kCases), caseName);
INSTANTIATE_TEST_SUITE_P(Suite, TiffCorpusPages, testing::ValuesIn(multiPageCases()), caseName);

}  // namespace

namespace {

// Inputs found by fuzzing, each a file that once made the reader misbehave.
struct Finding {
    // A file name under ORVO_TEST_DATA_DIR.
    const char *file;
    // A description of the input, printed when the test fails.
    const char *what;
};

const Finding kFindings[] = {
    {"tiff-strips-shorter-than-claimed.tif", "second page 805306377 pixels wide in a 244-byte file"},
};

class FuzzFindings : public testing::TestWithParam<Finding> {};

TEST_P(FuzzFindings, AreRefusedCleanly) {
    const std::string path = std::string(ORVO_TEST_DATA_DIR) + "/" + GetParam().file;
    // Four slots, all null at the start, each of which must still be null after the refusal.
    HGLOBAL handles[4] = {};
    // status starts at zero, so the check below passes only if the read itself set a failing
    // status.
    int32_t status = 0;
    EXPECT_EQ(CmiReadAndParse(path.c_str(), handles, 4, CMI_FORMAT_TIFF, 0, nullptr, 0, &status), 0) << GetParam().what;
    EXPECT_NE(status, 0);
    for (HGLOBAL handle : handles) EXPECT_EQ(handle, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Files, FuzzFindings, testing::ValuesIn(kFindings),
                         [](const testing::TestParamInfo<Finding> &info) {
                             std::string name = info.param.file;
                             // Test names may hold only letters, digits and underscores, so
                             // tiff-strips-shorter-than-claimed.tif becomes
                             // tiff_strips_shorter_than_claimed_tif.
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
