// PBM, PGM and PPM through the public interface: recognised, inquired and
// read in both forms and at any maxval, written from bitmaps of every
// depth, converted to the other formats as their bitmaps are, and hostile
// headers refused with their statuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "orvo/orvocore.h"
#include "tests/support/images.h"

namespace {

namespace fs = std::filesystem;
using orvo::test::Rgb;

// The bytes of a netpbm file that is written as a string.
std::vector<uint8_t> bytesOf(const std::string &text) { return {text.begin(), text.end()}; }

// Reads the netpbm bytes as `format`: the status, and the picture.
Rgb readNetpbm(const std::vector<uint8_t> &file, int32_t format, int32_t *status, int *depth = nullptr) {
    // Gives an empty picture when parsing does not yield exactly one picture; the status is left
    // as the call set it.
    HGLOBAL handle = nullptr;
    *status = -7;
    Rgb image;
    if (CmiImportAndParse(file.data(), &handle, 1, format, 0, static_cast<int32_t>(file.size()), nullptr, 0,
                          status) == 1) {
        EXPECT_TRUE(orvo::test::handleToRgb(handle, &image));
        if (depth != nullptr) {
            auto *dib = static_cast<const uint8_t *>(GlobalLock(handle));
            *depth = dib[14];
            GlobalUnlock(handle);
        }
        GlobalFree(handle);
    }
    return image;
}

// One readable file: its bytes, the format it must be read as, the bitmap depth the reader must
// choose, and the expected RGB pixels.
struct ReadCase {
    const char *name;
    std::string file;
    int32_t format;
    int depth;
    std::vector<uint8_t> rgb;  // top row first
};

class NetpbmRead : public testing::TestWithParam<ReadCase> {};

TEST_P(NetpbmRead, GivesThePixels) {
    const ReadCase &c = GetParam();
    const std::vector<uint8_t> file = bytesOf(c.file);
    int32_t status, depth = 0;
    const Rgb image = readNetpbm(file, c.format, &status, &depth);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(depth, c.depth);
    EXPECT_EQ(image.pixels, c.rgb);
    // Recognising the bytes from their contents must give the same format.
    EXPECT_EQ(CmiInquireAddressSpaceFormat(file.data(), static_cast<int32_t>(file.size()), nullptr, 0, &status),
              c.format);
    int32_t mode = 0;
    CmiAttribute values[] = {{"colorMode", reinterpret_cast<intptr_t>(&mode)}};
    CmiInquireValuesAddressSpace(file.data(), 1, 0, c.format, static_cast<int32_t>(file.size()), values, 1, &status);
    EXPECT_EQ(status, 0);
    // Depth 1 must report a bitmap mode, 8 greyscale and 24 RGB.
    EXPECT_EQ(mode, c.depth == 1 ? CMI_MODE_BITMAP : c.depth == 8 ? CMI_MODE_GRAYSCALE : CMI_MODE_RGB);
}

// Three pixels: white, black, white.
const std::vector<uint8_t> kWhiteBlack = {255, 255, 255, 0, 0, 0, 255, 255, 255};

// In PBM a set bit is black, so the top bits 0, 1, 0 of the binary byte give white, black, white,
// just as the plain "010" does. Samples are scaled from maxval to 255: 15 becomes 255, and 2 at
// maxval 3 becomes 170. A 16-bit sample keeps its high byte, so 0x1234 reads as 0x12. Comments are
// allowed, and a single whitespace byte ends the header.
INSTANTIATE_TEST_SUITE_P(
    Netpbm, NetpbmRead,
    testing::Values(
        ReadCase{"binary_pbm", std::string("P4 # one row\n3 1\n") + char(0x5F), CMI_FORMAT_PBM, 1, kWhiteBlack},
        ReadCase{"plain_pbm", "P1 # a comment\n3 1\n010", CMI_FORMAT_PBM, 1, kWhiteBlack},
        ReadCase{"binary_pgm", std::string("P5 2 1 255 ") + char(7) + char(200), CMI_FORMAT_PGM, 8,
                 {7, 7, 7, 200, 200, 200}},
        ReadCase{"plain_pgm_maxval_15", "P2\n2 1\n15\n0 15\n", CMI_FORMAT_PGM, 8, {0, 0, 0, 255, 255, 255}},
        ReadCase{"binary_pgm_16_bit", std::string("P5 1 1 65535\n") + char(0x12) + char(0x34), CMI_FORMAT_PGM, 8,
                 {0x12, 0x12, 0x12}},
        ReadCase{"binary_ppm", std::string("P6\n1 2\n255\n") + "\x01\x02\x03\x04\x05\x06", CMI_FORMAT_PPM, 24,
                 {1, 2, 3, 4, 5, 6}},
        ReadCase{"plain_ppm_maxval_3", "P3 1 1 3 1 2 3", CMI_FORMAT_PPM, 24, {85, 170, 255}}),
    [](const testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

// A file that must be refused, and the status it must give.
struct RefusedCase {
    const char *name;
    std::string file;
    int32_t format;
    int32_t status;
};

class NetpbmRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(NetpbmRefused, WithTheStatus) {
    const RefusedCase &c = GetParam();
    int32_t status;
    // An empty picture, width 0, shows that nothing was read.
    const Rgb image = readNetpbm(bytesOf(c.file), c.format, &status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(image.width, 0);
}

// truncated_raster holds 9 of the 12 bytes a 2 x 2 PPM needs and gives 8. A width too large gives
// 18. sample_above_maxval holds 10 with maxval 9, and another_kind is a PGM read as PPM. These and
// the other header faults give 22.
INSTANTIATE_TEST_SUITE_P(
    Netpbm, NetpbmRefused,
    testing::Values(RefusedCase{"truncated_raster", "P6 2 2 255\nabcdefghi", CMI_FORMAT_PPM, 8},
                    RefusedCase{"zero_width", "P5 0 2 255\n", CMI_FORMAT_PGM, 22},
                    RefusedCase{"no_maxval", "P5 1 1 \n", CMI_FORMAT_PGM, 22},
                    RefusedCase{"maxval_too_large", "P5 1 1 65536\nxx", CMI_FORMAT_PGM, 22},
                    RefusedCase{"huge_width", "P4 99999999 1\n", CMI_FORMAT_PBM, 18},
                    RefusedCase{"sample_above_maxval", "P5 1 1 9\n\x0A", CMI_FORMAT_PGM, 22},
                    RefusedCase{"plain_sample_not_a_number", "P2 2 1 255\n1 x", CMI_FORMAT_PGM, 22},
                    RefusedCase{"plain_bit_not_0_or_1", "P1 2 1\n12", CMI_FORMAT_PBM, 22},
                    RefusedCase{"no_space_before_raster", "P5 1 1 255", CMI_FORMAT_PGM, 22},
                    RefusedCase{"another_kind", "P5 1 1 255\n\x01", CMI_FORMAT_PPM, 22}),
    [](const testing::TestParamInfo<RefusedCase> &info) { return std::string(info.param.name); });

TEST(Netpbm, PicturesOverThePixelLimitAreRefusedBeforeTheirRaster) {
    // The limit comes from the environment: 10 pixels, below this 4 x 4 picture's 16, even though
    // its 16-byte raster is complete.
    setenv("ORVO_MAX_PIXELS", "10", 1);
    int32_t status;
    readNetpbm(bytesOf("P5 4 4 255\n0123456789abcdef"), CMI_FORMAT_PGM, &status);
    // Unset straight after the read so that later tests run without the limit.
    unsetenv("ORVO_MAX_PIXELS");
    // Only a non-zero status is required, not a particular one.
    EXPECT_NE(status, 0);
}

// A 24-bit bitmap of `width` x 3 pixels with colours and grey levels.
HGLOBAL colourBitmap(int width) {
    std::vector<uint8_t> rows;
    // Rows are padded to four bytes: width 9 needs 27 bytes and gets 28.
    const int stride = (3 * width + 3) / 4 * 4;
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < width; ++x) {
            rows.insert(rows.end(), {uint8_t(x * 40), uint8_t(y * 90), uint8_t(255 - x * 20)});  // blue, green, red
        }
        // resize pads each finished row with zeros up to its stride.
        rows.resize(static_cast<size_t>(stride) * (y + 1));
    }
    // Builds the handle directly from the rows, without a BMP file.
    return orvo::test::makePackedBlock(width, 3, 24, {}, rows);
}

std::vector<uint8_t> written(HGLOBAL bitmap, int32_t format) {
    // One path per process, removed once its bytes are read, so each call overwrites the last.
    const fs::path path = fs::temp_directory_path() / ("orvo_pnm_api_" + std::to_string(getpid()));
    int32_t status = -7;
    CmiGenerateAndWrite(&bitmap, 1, path.c_str(), format, nullptr, 0, &status);
    EXPECT_EQ(status, 0);
    std::vector<uint8_t> file = orvo::test::readFile(path.string());
    fs::remove(path);
    return file;
}

TEST(Netpbm, BitmapsAreWrittenInTheBinaryForms) {
    HGLOBAL bitmap = colourBitmap(9);
    const std::vector<uint8_t> ppm = written(bitmap, CMI_FORMAT_PPM);
    const std::vector<uint8_t> pgm = written(bitmap, CMI_FORMAT_PGM);
    const std::vector<uint8_t> pbm = written(bitmap, CMI_FORMAT_PBM);
    Rgb original;
    ASSERT_TRUE(orvo::test::handleToRgb(bitmap, &original));
    GlobalFree(bitmap);
    // Each header holds the magic, the width and height, and for the grey and colour forms the
    // maxval, with each line ended by a newline.
    ASSERT_EQ(std::string(ppm.begin(), ppm.begin() + 11), "P6\n9 3\n255\n");
    ASSERT_EQ(std::string(pgm.begin(), pgm.begin() + 11), "P5\n9 3\n255\n");
    ASSERT_EQ(std::string(pbm.begin(), pbm.begin() + 7), "P4\n9 3\n");
    // The PPM raster must be the bitmap's RGB pixels unchanged.
    EXPECT_EQ(std::vector<uint8_t>(ppm.begin() + 11, ppm.end()), original.pixels);
    // 27 pixels: one byte each in PGM, and in PBM two bytes for each 9-pixel row.
    ASSERT_EQ(pgm.size(), 11u + 27);
    ASSERT_EQ(pbm.size(), 7u + 2 * 3);
    for (size_t i = 0; i < 27; ++i) {
        const uint8_t *p = &original.pixels[3 * i];
        // Grey is a rounded weighted sum of red, green and blue whose weights add to 256, so white
        // gives (256 * 255 + 128) >> 8 = 255.
        const uint8_t grey = uint8_t((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
        EXPECT_EQ(pgm[11 + i], grey) << i;
        // Pixel i lies at row i / 9 and column i % 9. With two bytes per row, pixel 17 (row 1,
        // column 8) is the high bit of raster byte 3, which is file byte 10.
        const bool black = (pbm[7 + (i / 9) * 2 + (i % 9) / 8] >> (7 - (i % 9) % 8)) & 1;
        // A pixel is black in the PBM exactly when its grey is below 128.
        EXPECT_EQ(black, grey < 128) << i;
    }
    // And back: the same pixels.
    int32_t status;
    // Reading the PPM back must give the original pixels.
    EXPECT_EQ(readNetpbm(ppm, CMI_FORMAT_PPM, &status).pixels, original.pixels);
}

TEST(Netpbm, ConvertsToJpegAsItsBitmapDoes) {
    // Width 21, whose 63-byte rows are padded to 64.
    HGLOBAL bitmap = colourBitmap(21);
    const fs::path dir = fs::temp_directory_path() / ("orvo_pnm_convert_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string ppm = (dir / "a.ppm").string(), bmp = (dir / "a.bmp").string();
    int32_t status = -7;
    CmiGenerateAndWrite(&bitmap, 1, ppm.c_str(), CMI_FORMAT_PPM, nullptr, 0, &status);
    ASSERT_EQ(status, 0);
    CmiGenerateAndWrite(&bitmap, 1, bmp.c_str(), CMI_FORMAT_BMP, nullptr, 0, &status);
    ASSERT_EQ(status, 0);
    GlobalFree(bitmap);
    // Converting the PPM to each target must give exactly the bytes that converting a BMP of the
    // same bitmap gives.
    for (int32_t target : {CMI_FORMAT_JPEG, CMI_FORMAT_PNG, CMI_FORMAT_TIFF, CMI_FORMAT_PCX}) {
        const std::string fromPpm = (dir / "p.out").string(), fromBmp = (dir / "b.out").string();
        CmiFileFormatConvert(ppm.c_str(), fromPpm.c_str(), CMI_FORMAT_PPM, target, nullptr, 0, &status);
        EXPECT_EQ(status, 0) << target;
        CmiFileFormatConvert(bmp.c_str(), fromBmp.c_str(), CMI_FORMAT_BMP, target, nullptr, 0, &status);
        EXPECT_EQ(status, 0) << target;
        EXPECT_EQ(orvo::test::readFile(fromPpm), orvo::test::readFile(fromBmp)) << target;
    }
    const std::string back = (dir / "back.ppm").string();
    // Converting the BMP to PPM must reproduce the PPM written directly from the bitmap.
    CmiFileFormatConvert(bmp.c_str(), back.c_str(), CMI_FORMAT_BMP, CMI_FORMAT_PPM, nullptr, 0, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(orvo::test::readFile(back), orvo::test::readFile(ppm));
    fs::remove_all(dir);
}

}  // namespace
