// PNG output through the public writing and converting functions: files,
// buffers and handles hold the same bytes, read back to the same pixels,
// and conversions from PNG sources drop what a bitmap cannot hold.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "orvo/orvocore.h"
#include "tests/support/images.h"

namespace {

namespace fs = std::filesystem;
using orvo::test::Rgb;

// Parses BMP bytes into a bitmap handle; exactly one picture must be read.
HGLOBAL readBmp(const std::vector<uint8_t> &file) {
    HGLOBAL handle = nullptr;
    int32_t status = -7;
    EXPECT_EQ(CmiImportAndParse(file.data(), &handle, 1, CMI_FORMAT_BMP, 0, static_cast<int32_t>(file.size()), nullptr,
                                0, &status),
              1);
    return handle;
}

// A 7 x 5 BMP of the given depth; depths up to 8 get a palette of 1 << depth four-byte entries.
std::vector<uint8_t> bitmapFile(uint16_t depth) {
    const int width = 7, height = 5;
    std::vector<uint8_t> palette;
    if (depth <= 8) {
        for (int i = 0; i < (1 << depth); ++i) palette.insert(palette.end(), {uint8_t(i * 3), uint8_t(i * 5), uint8_t(255 - i), 0});
    }
    // Rows are padded to whole 32-bit words. At depth 1, seven pixels take 7 bits and the stride
    // is 4; at depth 24 they take 168 bits and the stride is 24.
    const size_t stride = (size_t(width) * depth + 31) / 32 * 4;
    std::vector<uint8_t> rows(stride * height);
    // Fixed but varied bytes, so every run writes the same picture.
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 29 + i / 7);
    // Padding bits and bytes past the row are not pixels: keep them clear.
    for (int y = 0; y < height; ++y) {
        // Bytes that hold pixels: at depth 4, 28 bits use 4 bytes; at depth 24, 21 bytes are used
        // and 3 are cleared.
        const size_t used = (size_t(width) * depth + 7) / 8;
        std::memset(rows.data() + y * stride + used, 0, stride - used);
        // A partly used last byte keeps only its high bits. At depth 1 the row uses 7 bits, and
        // the mask 0xFF << 1 truncates to 0xFE.
        if ((width * depth) % 8) rows[y * stride + used - 1] &= uint8_t(0xFF << (8 - (width * depth) % 8));
    }
    return orvo::test::makeBmp(width, height, depth, palette, rows);
}

class PngWrite : public testing::TestWithParam<std::pair<uint16_t, bool>> {
protected:
    void SetUp() override {
        // One directory per process, removed in TearDown.
        dir_ = fs::path(testing::TempDir()) / ("orvo-png-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_P(PngWrite, FileBufferAndHandleHoldOnePictureThatReadsBack) {
    // Each case is a bit depth and whether to interlace.
    const auto [depth, interlaced] = GetParam();
    HGLOBAL bitmap = readBmp(bitmapFile(depth));
    // For options, the value is the setting itself, not an address.
    const CmiAttribute options[] = {{"interlaced", interlaced ? 1 : 0}};
    const std::string out = (dir_ / "out.png").string();
    int32_t status = -7;
    // The return value is not checked; success is judged by the status.
    CmiGenerateAndWrite(&bitmap, 1, out.c_str(), CMI_FORMAT_PNG, options, 1, &status);
    ASSERT_EQ(status, 0) << OrvoStatusText(status);
    const std::vector<uint8_t> file = orvo::test::readFile(out);
    ASSERT_GT(file.size(), 8u);
    // Byte 28 of a PNG is the IHDR interlace method. Before it come 8 signature bytes, 4 of chunk
    // length and 4 of chunk type, 4 each of width and height, then one byte each of bit depth,
    // colour type, compression and filter.
    EXPECT_EQ(file[28], interlaced ? 1 : 0);

    int32_t size = 0;
    void *buffer = CmiGenerateAndExport(&bitmap, 1, CMI_FORMAT_PNG, &size, options, 1, &status);
    ASSERT_NE(buffer, nullptr);
    // The buffer must be the written file, byte for byte.
    ASSERT_EQ(size, static_cast<int32_t>(file.size()));
    EXPECT_EQ(std::memcmp(buffer, file.data(), file.size()), 0);
    CmiReleaseBuffer(buffer);
    HGLOBAL handle = CmiGenerateAndExportHandle(&bitmap, 1, CMI_FORMAT_PNG, &size, options, 1, &status);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(size, static_cast<int32_t>(file.size()));
    // So must the handle's contents.
    EXPECT_EQ(std::memcmp(GlobalLock(handle), file.data(), file.size()), 0);
    GlobalUnlock(handle);
    GlobalFree(handle);

    // Read back with working data in memory, and in temporary files (which
    // the decoder streams through zlib).
    Rgb original;
    ASSERT_TRUE(orvo::test::handleToRgb(bitmap, &original));
    const CmiAttribute inFiles[] = {{"repository", 83}};
    // With count 0 the repository option is not passed and working data stays in memory; with
    // count 1 it is passed.
    for (int32_t count : {0, 1}) {
        HGLOBAL back = nullptr;
        ASSERT_EQ(CmiReadAndParse(out.c_str(), &back, 1, CMI_FORMAT_PNG, 0, inFiles, count, &status), 1) << status;
        Rgb again;
        ASSERT_TRUE(orvo::test::handleToRgb(back, &again));
        // Both ways must give the pixels the bitmap had before it was written.
        EXPECT_TRUE(original.pixels == again.pixels) << (count ? "temporary files" : "memory");
        GlobalFree(back);
    }
    GlobalFree(bitmap);
}

INSTANTIATE_TEST_SUITE_P(Depths, PngWrite,
                         testing::Values(std::pair<uint16_t, bool>{1, false}, std::pair<uint16_t, bool>{4, true},
                                         std::pair<uint16_t, bool>{8, false}, std::pair<uint16_t, bool>{24, false},
                                         std::pair<uint16_t, bool>{24, true}),
                         [](const auto &info) {
                             // Gives test names such as depth4_interlaced.
                             return "depth" + std::to_string(info.param.first) + (info.param.second ? "_interlaced" : "");
                         });

TEST(PngConvert, AnRgbaPngBecomesAnRgbBitmapAndTiff) {
    const fs::path corpus = fs::path(ORVO_CORPUS_DIR) / "pngsuite";
    if (!fs::exists(corpus)) GTEST_SKIP() << "shared corpus not found at " << corpus;
    const std::string source = (corpus / "basi6a08.png").string();
    Rgb reference;
    // basi6a08 is an interlaced colour file with alpha; its reference holds RGB pixels without the
    // alpha.
    ASSERT_TRUE(orvo::test::readPnm(source + ".ref.ppm", &reference));
    const std::vector<uint8_t> bytes = orvo::test::readFile(source);
    int32_t status = -7, size = 0;
    // The PNG bytes go into a movable global block, the form CmiHandleFormatConvert takes.
    HGLOBAL png = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(png), bytes.data(), bytes.size());
    GlobalUnlock(png);
    HGLOBAL tiff = CmiHandleFormatConvert(png, CMI_FORMAT_PNG, CMI_FORMAT_TIFF, static_cast<int32_t>(bytes.size()),
                                          &size, nullptr, 0, &status);
    ASSERT_NE(tiff, nullptr) << status;
    HGLOBAL back = nullptr;
    // The TIFF handle is locked only while it is parsed.
    ASSERT_EQ(CmiImportAndParse(GlobalLock(tiff), &back, 1, CMI_FORMAT_TIFF, 0, size, nullptr, 0, &status), 1);
    GlobalUnlock(tiff);
    Rgb decoded;
    ASSERT_TRUE(orvo::test::handleToRgb(back, &decoded));
    // Matching the RGB reference requires the alpha channel to have been dropped along the way.
    EXPECT_TRUE(decoded.pixels == reference.pixels);
    GlobalFree(back);
    GlobalFree(tiff);
    GlobalFree(png);
}

}  // namespace
