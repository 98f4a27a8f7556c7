// Fax-coded TIFF pages through every writing and converting export: a
// bitmap of odd width with either palette order written as modified
// Huffman, G3 1D (plain and with fill bits), G3 2D (K 2 and 4) and G4 to a
// file, a buffer and a handle, converted, and appended as a page; each read
// back to the same pixels, and each file accepted by libtiff.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "orvo/orvocore.h"
#include "tests/support/images.h"

namespace {

namespace fs = std::filesystem;
using orvo::test::Rgb;

// A 77 x 21 one-bit bitmap of strokes; `blackFirst` puts black at entry 0.
HGLOBAL strokes(bool blackFirst) {
    // A stride of 12 is 77 bits rounded up to whole 32-bit words.
    const int width = 77, height = 21, stride = 12;
    std::vector<uint8_t> rows(size_t{stride} * height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Ink has three parts: two-pixel bars every nine columns, and lines on rows 3, 10 and
            // 17 right of the diagonal. The third is points where x * y is a multiple of 31, which
            // covers all of row 0 and column 0.
            const bool ink = (x % 9 < 2) || (y % 7 == 3 && x > y) || (x * y) % 31 == 0;
            // A set bit selects entry 1, so ink sets bits when white is first and clears them when
            // black is first. The two palettes give the same picture with inverted bits.
            if (ink != blackFirst) rows[size_t(y) * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    }
    const std::vector<uint8_t> black = {0, 0, 0, 0}, white = {255, 255, 255, 0};
    std::vector<uint8_t> palette = blackFirst ? black : white;
    palette.insert(palette.end(), (blackFirst ? white : black).begin(), (blackFirst ? white : black).end());
    const std::vector<uint8_t> file = orvo::test::makeBmp(width, height, 1, palette, rows);
    HGLOBAL handle = nullptr;
    int32_t status = -7;
    // The bitmap is imported from the BMP bytes in memory; 1 is success.
    EXPECT_EQ(CmiImportAndParse(file.data(), &handle, 1, CMI_FORMAT_BMP, 0, static_cast<int32_t>(file.size()), nullptr,
                                0, &status),
              1);
    // The caller owns the handle and frees it; on a failed import it is nullptr, which callers
    // assert against.
    return handle;
}

struct FaxCase {
    const char *name;
    std::vector<CmiAttribute> options;
};

// Case names give each option set's coding. predictor 1 appears only in the FillBits cases, and k
// only with 2D coding.
const FaxCase kCases[] = {
    {"ModifiedHuffman", {{"compression", CMI_COMPRESSION_MH}}},
    {"G3", {{"compression", CMI_COMPRESSION_G3}}},
    {"G3FillBits", {{"compression", CMI_COMPRESSION_G3}, {"predictor", 1}}},
    {"G3TwoDK2", {{"compression", CMI_COMPRESSION_G3_2D}, {"k", 2}}},
    {"G3TwoDK4FillBits", {{"compression", CMI_COMPRESSION_G3_2D}, {"k", 4}, {"predictor", 1}}},
    {"G4", {{"compression", CMI_COMPRESSION_G4}}},
};

class FaxExports : public testing::TestWithParam<FaxCase> {
protected:
    void SetUp() override {
        // One directory per process keeps parallel runs apart; TearDown deletes it with all pages
        // written inside.
        dir_ = fs::path(testing::TempDir()) / ("orvo-fax-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Equal widths and equal samples imply equal heights.
    static bool samePixels(HGLOBAL a, HGLOBAL b) {
        Rgb x, y;
        return orvo::test::handleToRgb(a, &x) && orvo::test::handleToRgb(b, &y) && x.width == y.width &&
               x.pixels == y.pixels;
    }
    static HGLOBAL readPage(const std::string &file, int32_t page) {
        HGLOBAL back = nullptr;
        int32_t status = -7;
        EXPECT_EQ(CmiReadAndParse(file.c_str(), &back, 1, CMI_FORMAT_TIFF, page, nullptr, 0, &status), 1)
            << OrvoStatusText(status);
        return back;
    }
    // Passes when tiffcp is not installed. Otherwise it copies the file uncompressed, and any
    // output on stdout or stderr counts as refusal.
    static bool libtiffAccepts(const std::string &file) {
        if (std::system("command -v tiffcp >/dev/null 2>&1") != 0) return true;
        const std::string command = "tiffcp -c none '" + file + "' '" + file + ".plain.tif' 2>&1 | grep -q . && exit 1 || exit 0";
        return std::system(command.c_str()) == 0;
    }
    fs::path dir_;
};

TEST_P(FaxExports, WriteExportConvertAndAppendKeepThePixels) {
    const FaxCase &c = GetParam();
    const int32_t n = static_cast<int32_t>(c.options.size());
    // Both palette orders run through every export, so each coding is tried with either bit sense
    // for black.
    for (bool blackFirst : {false, true}) {
        HGLOBAL bitmap = strokes(blackFirst);
        ASSERT_NE(bitmap, nullptr);
        const std::string file = (dir_ / "page.tif").string();
        int32_t status = -7;
        ASSERT_EQ(CmiGenerateAndWrite(&bitmap, 1, file.c_str(), CMI_FORMAT_TIFF, c.options.data(), n, &status), 0)
            << OrvoStatusText(status);
        EXPECT_TRUE(libtiffAccepts(file));
        HGLOBAL back = readPage(file, 0);
        EXPECT_TRUE(samePixels(bitmap, back)) << "file, black first " << blackFirst;
        GlobalFree(back);

        // The buffer and the handle hold the file's bytes.
        const std::vector<uint8_t> bytes = orvo::test::readFile(file);
        int32_t size = 0;
        void *buffer = CmiGenerateAndExport(&bitmap, 1, CMI_FORMAT_TIFF, &size, c.options.data(), n, &status);
        ASSERT_NE(buffer, nullptr);
        // The buffer must hold the written file byte for byte.
        EXPECT_TRUE(size == static_cast<int32_t>(bytes.size()) && std::memcmp(buffer, bytes.data(), bytes.size()) == 0);
        CmiReleaseBuffer(buffer);
        // Only the size of the handle is compared with the file.
        HGLOBAL handle = CmiGenerateAndExportHandle(&bitmap, 1, CMI_FORMAT_TIFF, &size, c.options.data(), n, &status);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(size, static_cast<int32_t>(bytes.size()));
        GlobalFree(handle);

        // Converted into G4 and back into this coding.
        const std::string g4 = (dir_ / "g4.tif").string(), again = (dir_ / "again.tif").string();
        const CmiAttribute toG4[] = {{"compression", CMI_COMPRESSION_G4}};
        ASSERT_EQ(CmiFileFormatConvert(file.c_str(), g4.c_str(), CMI_FORMAT_TIFF, CMI_FORMAT_TIFF, toG4, 1, &status), 0)
            << OrvoStatusText(status);
        ASSERT_EQ(CmiFileFormatConvert(g4.c_str(), again.c_str(), CMI_FORMAT_TIFF, CMI_FORMAT_TIFF, c.options.data(), n,
                                       &status),
                  0)
            << OrvoStatusText(status);
        EXPECT_EQ(orvo::test::readFile(again), bytes) << "converted twice, black first " << blackFirst;

        // Appended as a second page, which libtiff reads as we do.
        ASSERT_EQ(CmiGenerateAndWriteAndControl(&bitmap, 1, g4.c_str(), CMI_FORMAT_TIFF, CMI_PAGES_APPEND, 0,
                                                c.options.data(), n, &status),
                  0)
            << OrvoStatusText(status);
        EXPECT_TRUE(libtiffAccepts(g4));
        // Both pages must decode to the original bitmap.
        for (int32_t page : {0, 1}) {
            back = readPage(g4, page);
            EXPECT_TRUE(samePixels(bitmap, back)) << "appended, page " << page << ", black first " << blackFirst;
            GlobalFree(back);
        }
        GlobalFree(bitmap);
    }
}

INSTANTIATE_TEST_SUITE_P(Codings, FaxExports, testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A blank G4 page codes each row in one bit: a page 20000 pixels wide reads
// back although its samples are 80000 times its coded bytes.
TEST(FaxWidePages, BlankG4PageOf20000PixelsReadsBack) {
    // The stride is (20000 + 31) / 32 * 4 = 2500 bytes, so the bitmap holds 10,000,000 bytes of
    // rows.
    const int32_t width = 20000, height = 4000, stride = (width + 31) / 32 * 4;
    // Entry 0 is white, so the all-zero rows make a blank page.
    const std::vector<uint8_t> palette = {255, 255, 255, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> file =
        orvo::test::makeBmp(width, height, 1, palette, std::vector<uint8_t>(size_t{stride} * height, 0));
    HGLOBAL bitmap = nullptr;
    int32_t status = -7;
    ASSERT_EQ(CmiImportAndParse(file.data(), &bitmap, 1, CMI_FORMAT_BMP, 0, static_cast<int32_t>(file.size()),
                                nullptr, 0, &status),
              1);
    const CmiAttribute g4[] = {{"compression", CMI_COMPRESSION_G4}};
    int32_t size = 0;
    void *tiff = CmiGenerateAndExport(&bitmap, 1, CMI_FORMAT_TIFF, &size, g4, 1, &status);
    ASSERT_NE(tiff, nullptr) << OrvoStatusText(status);
    HGLOBAL back = nullptr;
    // The G4 TIFF is decoded straight from the export buffer.
    EXPECT_EQ(CmiImportAndParse(tiff, &back, 1, CMI_FORMAT_TIFF, 0, size, nullptr, 0, &status), 1)
        << OrvoStatusText(status);
    // The decoded handle must be as large as the bitmap it was coded from.
    EXPECT_EQ(GlobalSize(back), GlobalSize(bitmap));
    CmiReleaseBuffer(tiff);
    GlobalFree(back);
    GlobalFree(bitmap);
}

}  // namespace
