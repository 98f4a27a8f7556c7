// PCX, GIF and KOL1 files through every reading, writing and converting
// export, as a host uses them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "orvo/orvocore.h"
#include "tests/support/images.h"

namespace {

namespace fs = std::filesystem;
using orvo::test::Rgb;

// Root of the shared corpus, set at build time; the tests that need it skip when their file is
// absent.
const std::string kCorpus = ORVO_CORPUS_DIR;

// A failed conversion is recorded as a failure but does not stop the test, so callers go on to
// compare whatever came back.
Rgb pixelsOf(HGLOBAL handle) {
    Rgb image;
    EXPECT_TRUE(orvo::test::handleToRgb(handle, &image));
    return image;
}

// Parses BMP bytes into a bitmap handle; parsing returns the number of pictures read, which must
// be 1.
HGLOBAL bitmapOf(const std::vector<uint8_t> &bmp) {
    HGLOBAL handle = nullptr;
    // The status starts at -7, which no expectation in these tests accepts, so a call that never
    // writes the status cannot pass.
    int32_t status = -7;
    EXPECT_EQ(CmiImportAndParse(bmp.data(), &handle, 1, CMI_FORMAT_BMP, 0, static_cast<int32_t>(bmp.size()), nullptr,
                                0, &status),
              1);
    return handle;
}

// Bitmaps of the three PCX kinds: 1, 8 (palette) and 24 bits, odd widths.
std::vector<std::vector<uint8_t>> pictures() {
    std::vector<uint8_t> rows1, rows8, rows24, palette8;
    for (int y = 0; y < 5; ++y) {
        // A 1-bit row of 17 pixels needs three bytes, and the fourth pads it to a multiple of
        // four; the first byte changes with y so that the rows differ.
        rows1.insert(rows1.end(), {static_cast<uint8_t>(0xA5 ^ y), 0x3C, 0x80, 0});  // 17 wide
        // Twelve bytes per row: eleven palette indices and one pad byte.
        for (int x = 0; x < 12; ++x) rows8.push_back(static_cast<uint8_t>(x * 20 + y));  // 11 wide and a pad byte
        // Seven 3-byte pixels make 21 bytes, and three zero bytes pad the row to 24.
        for (int x = 0; x < 7; ++x) rows24.insert(rows24.end(), {uint8_t(x * 30), uint8_t(y * 50), uint8_t(x + y)});
        rows24.insert(rows24.end(), {0, 0, 0});
    }
    // 256 palette entries of four bytes each for the 8-bit picture.
    for (int i = 0; i < 256; ++i) palette8.insert(palette8.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0});
    // The returned order matters: index 0 is the 1-bit picture with its two-entry black and white
    // palette, 1 is the 8-bit one and 2 is the 24-bit one without a palette. Later tests pick
    // pictures()[1] and pictures()[2].
    return {orvo::test::makeBmp(17, 5, 1, {0, 0, 0, 0, 255, 255, 255, 0}, rows1),
            orvo::test::makeBmp(11, 5, 8, palette8, rows8), orvo::test::makeBmp(7, 5, 24, {}, rows24)};
}

class PcxExports : public testing::Test {
protected:
    void SetUp() override {
        // A directory per process keeps parallel runs from sharing files; TearDown removes it with
        // everything written into it.
        dir_ = fs::path(testing::TempDir()) / ("orvo-pcx-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const char *name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

TEST_F(PcxExports, WrittenFilesBuffersAndHandlesReadBackAlike) {
    for (const std::vector<uint8_t> &bmp : pictures()) {
        HGLOBAL bitmap = bitmapOf(bmp);
        const Rgb original = pixelsOf(bitmap);
        // The width tells the three pictures apart in failure messages.
        SCOPED_TRACE(original.width);
        int32_t status = -7;
        const std::string file = path("out.pcx");
        // Writing returns 0 on success.
        ASSERT_EQ(CmiGenerateAndWrite(&bitmap, 1, file.c_str(), CMI_FORMAT_PCX, nullptr, 0, &status), 0);
        const std::vector<uint8_t> written = orvo::test::readFile(file);
        // The written file must be recognised as PCX from its contents.
        EXPECT_EQ(CmiInquireFileFormat(file.c_str(), nullptr, 0, &status), CMI_FORMAT_PCX);

        int32_t size = 0;
        void *buffer = CmiGenerateAndExport(&bitmap, 1, CMI_FORMAT_PCX, &size, nullptr, 0, &status);
        ASSERT_NE(buffer, nullptr);
        // The buffer export must hold exactly the bytes of the written file.
        EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(buffer), static_cast<uint8_t *>(buffer) + size), written);
        HGLOBAL block = CmiGenerateAndExportHandle(&bitmap, 1, CMI_FORMAT_PCX, &size, nullptr, 0, &status);
        ASSERT_NE(block, nullptr);
        // Only the size of the handle export is compared, not its bytes.
        EXPECT_EQ(static_cast<size_t>(size), written.size());

        HGLOBAL fromFile = nullptr, fromMemory = nullptr;
        // The file and the buffer must each parse to one picture carrying the original pixels.
        ASSERT_EQ(CmiReadAndParse(file.c_str(), &fromFile, 1, CMI_FORMAT_PCX, 0, nullptr, 0, &status), 1);
        ASSERT_EQ(CmiImportAndParse(buffer, &fromMemory, 1, CMI_FORMAT_PCX, 0, size, nullptr, 0, &status), 1);
        EXPECT_EQ(pixelsOf(fromFile).pixels, original.pixels);
        EXPECT_EQ(pixelsOf(fromMemory).pixels, original.pixels);

        int32_t width = 0, height = 0, mode = 0;
        // For inquiries, each attribute's value is the address of an int32_t that the call fills
        // in.
        CmiAttribute values[] = {{"xDimension", reinterpret_cast<intptr_t>(&width)},
                                 {"yDimension", reinterpret_cast<intptr_t>(&height)},
                                 {"colorMode", reinterpret_cast<intptr_t>(&mode)}};
        EXPECT_EQ(CmiInquireValuesAddressSpace(buffer, 1, 0, CMI_FORMAT_PCX, size, values, 3, &status), 0);
        EXPECT_EQ(width, original.width);
        EXPECT_EQ(height, original.height);
        // The width identifies the picture: 17 is the 1-bit one, 11 the palette one and 7 the
        // 24-bit one.
        EXPECT_EQ(mode, original.width == 17 ? CMI_MODE_BITMAP : original.width == 11 ? CMI_MODE_256_COLOURS
                                                                                      : CMI_MODE_RGB);
        // Buffers from the library go back through CmiReleaseBuffer, and handles through
        // GlobalFree.
        CmiReleaseBuffer(buffer);
        for (HGLOBAL h : {bitmap, block, fromFile, fromMemory}) GlobalFree(h);
    }
}

TEST_F(PcxExports, ConversionsBothWays) {
    // The 24-bit picture, written out as a BMP file for the file conversions.
    const std::vector<uint8_t> bmp = pictures()[2];
    const std::string bmpFile = path("in.bmp"), pcxFile = path("mid.pcx"), backFile = path("back.bmp");
    {
        std::ofstream out(bmpFile, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
    }
    int32_t status = -7;
    // BMP file to PCX file and back again; both conversions return 0.
    ASSERT_EQ(CmiFileFormatConvert(bmpFile.c_str(), pcxFile.c_str(), CMI_FORMAT_BMP, CMI_FORMAT_PCX, nullptr, 0,
                                   &status), 0);
    ASSERT_EQ(CmiFileFormatConvert(pcxFile.c_str(), backFile.c_str(), CMI_FORMAT_PCX, CMI_FORMAT_BMP, nullptr, 0,
                                   &status), 0);
    HGLOBAL original = bitmapOf(bmp), back = bitmapOf(orvo::test::readFile(backFile));
    // The round trip is judged by decoded pixels, not by the bytes of the BMP written back.
    EXPECT_EQ(pixelsOf(back).pixels, pixelsOf(original).pixels);

    int32_t size = 0;
    // The in-memory conversion must produce the same PCX bytes as the file conversion.
    void *pcx = CmiAddressSpaceFormatConvert(bmp.data(), CMI_FORMAT_BMP, CMI_FORMAT_PCX,
                                             static_cast<int32_t>(bmp.size()), &size, nullptr, 0, &status);
    ASSERT_NE(pcx, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(pcx), static_cast<uint8_t *>(pcx) + size),
              orvo::test::readFile(pcxFile));
    // The PCX bytes are copied into a movable global block, the form the handle conversion takes.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(size));
    std::memcpy(GlobalLock(block), pcx, static_cast<size_t>(size));
    GlobalUnlock(block);
    int32_t bmpSize = 0;
    // The handle conversion takes the source size and reports the converted size through bmpSize.
    HGLOBAL converted = CmiHandleFormatConvert(block, CMI_FORMAT_PCX, CMI_FORMAT_BMP, size, &bmpSize, nullptr, 0,
                                               &status);
    ASSERT_NE(converted, nullptr) << status;
    // The converted block holds a whole BMP file of bmpSize bytes, which is parsed again so its
    // pixels can be compared.
    std::vector<uint8_t> convertedBytes(static_cast<const uint8_t *>(GlobalLock(converted)),
                                        static_cast<const uint8_t *>(GlobalLock(converted)) + bmpSize);
    GlobalUnlock(converted);
    GlobalUnlock(converted);
    HGLOBAL again = bitmapOf(convertedBytes);
    EXPECT_EQ(pixelsOf(again).pixels, pixelsOf(original).pixels);
    CmiReleaseBuffer(pcx);
    for (HGLOBAL h : {original, back, block, converted, again}) GlobalFree(h);
}

// The corpus files of the three kinds read as their references.
class PcxCorpus : public testing::TestWithParam<const char *> {};

TEST_P(PcxCorpus, ReadsAsTheReference) {
    // Each parameter is a path under the corpus, with its reference picture beside it under the
    // same name plus .ref.ppm.
    const std::string file = kCorpus + "/" + GetParam();
    Rgb reference;
    // A missing reference skips the case, since the corpus may not be present.
    if (!orvo::test::readPnm(file + ".ref.ppm", &reference)) GTEST_SKIP() << "corpus not found at " << kCorpus;
    HGLOBAL bitmap = nullptr;
    int32_t status = -7;
    // On failure the status is streamed to show why the read was refused.
    ASSERT_EQ(CmiReadAndParse(file.c_str(), &bitmap, 1, CMI_FORMAT_PCX, 0, nullptr, 0, &status), 1) << status;
    const Rgb read = pixelsOf(bitmap);
    EXPECT_EQ(read.width, reference.width);
    EXPECT_EQ(read.pixels, reference.pixels);
    GlobalFree(bitmap);
}

// testNameOf turns each path into a test name.
INSTANTIATE_TEST_SUITE_P(Files, PcxCorpus,
                         testing::Values("twelvemonkeys/pcx/DARKSTAR.PCX", "twelvemonkeys/pcx/input.pcx",
                                         "pillow/odd_stride.pcx", "kryptan-pcx/gmarbles.pcx",
                                         "zigimg/pcx/test-bpp1.pcx", "zigimg/pcx/test-bpp8.pcx"),
                         [](const auto &info) { return orvo::test::testNameOf(info.param); });

// Sixteen-colour files (four bit planes) are read: corpus_variants_test.cpp.
TEST(PcxCorpusRefusals, CgaIsRefusedWith22) {
    // Only one file for now; the loop takes more names of the same kind.
    for (const char *name : {"kryptan-pcx/CGA_FSD.PCX"}) {
        const std::string file = kCorpus + "/" + name;
        // An empty read means the file is absent, and the case is skipped.
        if (orvo::test::readFile(file).empty()) GTEST_SKIP() << "corpus not found at " << kCorpus;
        HGLOBAL bitmap = nullptr;
        int32_t status = -7;
        // Refusal means no pictures, status 22 and the handle left null.
        EXPECT_EQ(CmiReadAndParse(file.c_str(), &bitmap, 1, CMI_FORMAT_PCX, 0, nullptr, 0, &status), 0);
        EXPECT_EQ(status, 22) << name;
        EXPECT_EQ(bitmap, nullptr);
    }
}

// ---------------------------------------------------------------------------
// GIF: inquiries answer, pixels and writing end with 12.

TEST(GifExports, InquiriesAnswerPixelsEndWith12) {
    const std::string file = kCorpus + "/image-rs/gif/interlaced.gif";
    const std::vector<uint8_t> bytes = orvo::test::readFile(file);
    if (bytes.empty()) GTEST_SKIP() << "corpus not found at " << kCorpus;
    int32_t status = -7;
    // The format and picture-count inquiries answer for GIF even though its pixels cannot be read.
    EXPECT_EQ(CmiInquireFileFormat(file.c_str(), nullptr, 0, &status), CMI_FORMAT_GIF);
    EXPECT_EQ(CmiInquireImageNumber(file.c_str(), CMI_FORMAT_GIF, nullptr, 0, &status), 1);
    // Each output starts at a value other than the one expected, so every expectation shows the
    // inquiry wrote it. Compression must keep its 77, because GIF leaves that word alone.
    int32_t width = 0, height = 0, mode = 0, interlaced = 0, transparency = -1, compression = 77;
    CmiAttribute values[] = {{"xDimension", reinterpret_cast<intptr_t>(&width)},
                             {"yDimension", reinterpret_cast<intptr_t>(&height)},
                             {"colorMode", reinterpret_cast<intptr_t>(&mode)},
                             {"interlaced", reinterpret_cast<intptr_t>(&interlaced)},
                             {"transparency", reinterpret_cast<intptr_t>(&transparency)},
                             {"compression", reinterpret_cast<intptr_t>(&compression)}};
    EXPECT_EQ(CmiInquireValuesAddressSpace(bytes.data(), 1, 0, CMI_FORMAT_GIF, static_cast<int32_t>(bytes.size()),
                                           values, 6, &status), 0);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 32);
    EXPECT_EQ(mode, CMI_MODE_256_COLOURS);
    EXPECT_EQ(interlaced, 1);
    EXPECT_EQ(transparency, 0);
    EXPECT_EQ(compression, 77) << "GIF leaves the compression word alone";

    HGLOBAL bitmap = nullptr;
    // Reading a GIF, whether from a file or from memory, gives no picture and status 12.
    EXPECT_EQ(CmiReadAndParse(file.c_str(), &bitmap, 1, CMI_FORMAT_GIF, 0, nullptr, 0, &status), 0);
    EXPECT_EQ(status, 12);
    EXPECT_EQ(CmiImportAndParse(bytes.data(), &bitmap, 1, CMI_FORMAT_GIF, 0, static_cast<int32_t>(bytes.size()),
                                nullptr, 0, &status), 0);
    EXPECT_EQ(status, 12);
    // Neither read may leave a handle behind.
    EXPECT_EQ(bitmap, nullptr);

    HGLOBAL picture = bitmapOf(pictures()[1]);
    int32_t size = 0;
    // Writing a GIF is refused the same way: no buffer and status 12.
    EXPECT_EQ(CmiGenerateAndExport(&picture, 1, CMI_FORMAT_GIF, &size, nullptr, 0, &status), nullptr);
    EXPECT_EQ(status, 12);
    GlobalFree(picture);
}

// KOL1 files are recognised but have no external code.
TEST(Kol1Exports, RecognisedWithoutAnExternalCode) {
    // Twelve bytes beginning with the KOL1 tag, zero-padded to 20, then 19 more bytes.
    std::vector<uint8_t> file = {'K', 'O', 'L', '1', 0, 0, 0, 12, 0, 3, 0, 0};
    file.resize(20, 0);
    file.insert(file.end(), {0xC1, 0, 1, 0, 16, 0, 0, 0x7F, 0, 0, 0x7E, 0, 0x7E, 0, 0, 0x7F, 0x7F, 0, 0});
    int32_t status = -7;
    // The format inquiry gives 0 and status -100, which is how a recognised KOL1 buffer is
    // reported.
    EXPECT_EQ(CmiInquireAddressSpaceFormat(file.data(), static_cast<int32_t>(file.size()), nullptr, 0, &status), 0);
    EXPECT_EQ(status, -100);
}

}  // namespace
