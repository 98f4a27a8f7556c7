// JPEG, PNG and TIFF files as rows (orvorows.h): rows coded a band at a
// time give the bytes of writing the picture whole with the same options,
// for every JPEG sampling, grey and colour, PNG and uncompressed TIFF
// colour, palettes and resolutions, TIFF in every coding rows take, sizes that cut MCUs and bands
// unevenly; JPEG rows
// read a band at a time, at every reduction, are the rows of the
// whole-picture decode; a file cut short fails with the whole decode's
// status and leaves no output; rows out of order, short or of another
// kind are refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "orvo/orvocore.h"
#include "orvo/orvorows.h"
#include "tests/support/images.h"

namespace {

namespace fs = std::filesystem;

class RowsJpeg : public testing::Test {
protected:
    void SetUp() override {
        // The directory name carries the process id so test processes running at once do not share
        // files; TearDown removes it with everything written in it.
        dir_ = fs::temp_directory_path() / ("orvo_rows_jpeg_" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Every file a test writes goes through path, which is what lets the refusal test check dir_
    // for emptiness.
    std::string path(const std::string &name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

// Rows of a 24-bit or 8-bit (grey ramp, or `colours` colours) or 1-bit
// picture with edges and gradients, top row first, with the info that
// describes them.
std::vector<uint8_t> pictureRows(int width, int height, int bits, CmiRowsInfo *info, int colours = 0) {
    *info = CmiRowsInfo{};
    // Every field not set below, including the fourth byte of each palette entry, keeps the zero
    // from the value-initialised CmiRowsInfo.
    info->width = width;
    info->height = height;
    info->bitCount = bits;
    // Rows are padded to whole 32-bit words: 37 pixels at 24 bits are 888 bits, rounded up to 896,
    // giving 112 bytes, and 29 pixels at 1 bit take 4 bytes.
    info->rowBytes = (width * bits + 31) / 32 * 4;
    // An 8-bit picture with no colour count gets the 256-entry grey ramp; a 1-bit picture gets two
    // entries and other depths below 24 get `colours` entries from the formulas below; 24-bit
    // pictures get none.
    if (bits == 8 && colours == 0) {
        info->colours = 256;
        for (int i = 0; i < 256; ++i) std::memset(info->palette[i], i, 3);
    } else if (bits < 24) {
        info->colours = bits == 1 ? 2 : colours;
        for (int i = 0; i < info->colours; ++i) {
            // Products past 255 wrap in the cast, so entry 7 gets 259 mod 256 = 3 as its first
            // byte.
            info->palette[i][0] = static_cast<uint8_t>(i * 37);
            info->palette[i][1] = static_cast<uint8_t>(255 - i);
            info->palette[i][2] = static_cast<uint8_t>(i * 11 + 5);
        }
    }
    // The buffer is zero-filled so the padding bytes after each row's pixel data stay zero.
    std::vector<uint8_t> rows(static_cast<size_t>(info->rowBytes) * height, 0);
    for (int y = 0; y < height; ++y) {
        uint8_t *row = rows.data() + static_cast<size_t>(y) * info->rowBytes;
        for (int x = 0; x < (width * bits + 7) / 8; ++x) {
            // Bytes alternate between bases 30 and 200 in blocks of 5 bytes by 3 rows, plus a
            // ripple of (3x + 7y) mod 40: byte (0, 0) is 30 and byte (5, 0) is 200 + 15 = 215.
            row[x] = static_cast<uint8_t>(((x / 5 + y / 3) % 2 ? 200 : 30) + (x * 3 + y * 7) % 40);
            // With a partial palette each value is reduced to a valid index, so with 16 colours
            // 215 becomes 7.
            if (bits == 8 && info->colours < 256) row[x] = static_cast<uint8_t>(row[x] % info->colours);
        }
        // Bits past the last pixel of a 1-bit row stay clear.
        if (bits == 1 && width % 8 != 0) row[width / 8] &= static_cast<uint8_t>(0xFF00 >> (width % 8));
    }
    return rows;
}

// The same rows as a packed bitmap (bottom-up).
HGLOBAL bitmapOf(const std::vector<uint8_t> &rows, const CmiRowsInfo &info) {
    std::vector<uint8_t> bottomUp(rows.size());
    for (int y = 0; y < info.height; ++y) {
        // The packed bitmap stores the bottom row first, so top-down row y goes to position height
        // - 1 - y.
        std::memcpy(bottomUp.data() + static_cast<size_t>(info.height - 1 - y) * info.rowBytes,
                    rows.data() + static_cast<size_t>(y) * info.rowBytes, static_cast<size_t>(info.rowBytes));
    }
    std::vector<uint8_t> palette;
    // Four bytes per entry are copied, so the zero fourth byte goes in with each colour.
    for (int i = 0; i < info.colours; ++i) palette.insert(palette.end(), info.palette[i], info.palette[i] + 4);
    // Only an 8-bit picture with fewer than 256 colours passes its count to makeBmp; every other
    // picture passes 0.
    const bool partial = info.bitCount == 8 && info.colours < 256;
    const std::vector<uint8_t> file =
        orvo::test::makeBmp(info.width, info.height, static_cast<uint16_t>(info.bitCount), palette, bottomUp, 0,
                            partial ? static_cast<uint32_t>(info.colours) : 0);
    // As in the point tests, the block holds the bitmap without its 14-byte file header.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, file.size() - 14);
    std::memcpy(GlobalLock(block), file.data() + 14, file.size() - 14);
    GlobalUnlock(block);
    return block;
}

struct WriteCase {
    int width, height, bits;
    int32_t sampling;  // CMI_SAMPLING_*; 0: the default
    int32_t quality;   // 0: the default
};

class RowsJpegWrites : public RowsJpeg, public testing::WithParamInterface<WriteCase> {};

// Each case writes the picture whole with CmiGenerateAndWrite and then by rows with the same
// options, and the two files must match byte for byte at every band size.
TEST_P(RowsJpegWrites, GiveTheBytesOfWholePictures) {
    const WriteCase &c = GetParam();
    CmiRowsInfo info;
    const std::vector<uint8_t> rows = pictureRows(c.width, c.height, c.bits, &info);
    std::vector<CmiAttribute> options;
    // Options are added only when set, so a case of zeros writes with no options at all, both
    // ways.
    if (c.sampling != 0) options.push_back({"samplingFactor", c.sampling});
    if (c.quality != 0) options.push_back({"quarityFactor", c.quality});
    HGLOBAL bitmap = bitmapOf(rows, info);
    int32_t status = -7;
    CmiGenerateAndWrite(&bitmap, 1, path("whole.jpg").c_str(), CMI_FORMAT_JPEG, options.data(),
                        static_cast<int32_t>(options.size()), &status);
    GlobalFree(bitmap);
    ASSERT_EQ(status, 0);
    const std::vector<uint8_t> whole = orvo::test::readFile(path("whole.jpg"));
    // A band of 1 writes row by row, 7 splits 23 rows as 7, 7, 7 and 2, and 1000 exceeds every
    // height here, so the picture goes in one call.
    for (int band : {1, 7, 16, 1000}) {
        CmiRowWriter *writer = CmiRowsCreateWith(path("rows.jpg").c_str(), CMI_FORMAT_JPEG, &info, options.data(),
                                                 static_cast<int32_t>(options.size()), &status);
        ASSERT_NE(writer, nullptr) << status;
        for (int y = 0; y < c.height; y += band) {
            const int n = std::min(band, c.height - y);
            // The last argument 0 writes downward, while the refusal test shows 1 asking for an
            // upward order; each call must start at the row after the previous one.
            ASSERT_EQ(CmiRowsWrite(writer, rows.data() + static_cast<size_t>(y) * info.rowBytes, n, y, 0, &status), 0);
        }
        // Finish must return 0 before the file is compared, and rows.jpg is overwritten for each
        // band size.
        ASSERT_EQ(CmiRowsFinish(writer, &status), 0);
        EXPECT_EQ(orvo::test::readFile(path("rows.jpg")), whole) << "bands of " << band;
    }
}

// Sizes such as 37 x 23 and 33 x 17 are not multiples of 8 or 16; the cases also cover samplings
// 37 to 39, qualities 20, -5 and 50, an 8 x 1 grey strip and a picture 1100 pixels wide.
INSTANTIATE_TEST_SUITE_P(Rows, RowsJpegWrites,
                         testing::Values(WriteCase{37, 23, 24, 0, 0}, WriteCase{61, 47, 24, 37, 0},
                                         WriteCase{61, 47, 24, 38, 20}, WriteCase{33, 17, 24, 39, -5},
                                         WriteCase{16, 16, 24, 0, 0}, WriteCase{45, 29, 8, 0, 0},
                                         WriteCase{8, 1, 8, 0, 50}, WriteCase{1100, 40, 24, 0, 0}));

struct PaletteCase {
    int width, height, bits, colours;
    bool blackThenWhite = false;  // a 1-bit colour table of black, then white
};

class RowsPaletteWrites : public RowsJpeg, public testing::WithParamInterface<PaletteCase> {};

// Writes the case's picture whole and by rows as `format`; both files' bytes.
void bothWays(const PaletteCase &c, int32_t format, const std::string &whole, const std::string &rowsFile,
              int32_t compression = CMI_COMPRESSION_NONE) {
    const CmiAttribute coding[] = {{"compression", compression}};
    // The uncompressed case passes no options at all, so it also covers writing without any coding
    // attribute.
    const int32_t options = compression == CMI_COMPRESSION_NONE ? 0 : 1;
    CmiRowsInfo info;
    const std::vector<uint8_t> rows = pictureRows(c.width, c.height, c.bits, &info, c.colours);
    if (c.blackThenWhite) {
        std::memset(info.palette[0], 0, 3);
        std::memset(info.palette[1], 255, 3);
    }
    info.xPixelsPerMetre = c.colours == 16 ? 3780 : 0;  // 96 dpi
    info.yPixelsPerMetre = c.colours == 16 ? 2835 : 0;  // 72 dpi
    HGLOBAL bitmap = bitmapOf(rows, info);
    auto *header = static_cast<uint8_t *>(GlobalLock(bitmap));
    // Eight bytes go from xPixelsPerMetre into header offsets 24 to 31, relying on yPixelsPerMetre
    // following it in CmiRowsInfo; the whole-picture write thereby sees the same resolutions the
    // row writer gets through info.
    std::memcpy(header + 24, &info.xPixelsPerMetre, 8);
    GlobalUnlock(bitmap);
    int32_t status = -7;
    CmiGenerateAndWrite(&bitmap, 1, whole.c_str(), format, coding, options, &status);
    GlobalFree(bitmap);
    ASSERT_EQ(status, 0);
    const std::vector<uint8_t> wholeBytes = orvo::test::readFile(whole);
    // Bands of 1, 6 and 1000 rows: 6 splits 23 or 29 rows unevenly, and 1000 writes any of these
    // pictures in one call.
    for (int band : {1, 6, 1000}) {
        CmiRowWriter *writer = CmiRowsCreateWith(rowsFile.c_str(), format, &info, coding, options, &status);
        ASSERT_NE(writer, nullptr) << status;
        for (int y = 0; y < c.height; y += band) {
            const int n = std::min(band, c.height - y);
            ASSERT_EQ(CmiRowsWrite(writer, rows.data() + static_cast<size_t>(y) * info.rowBytes, n, y, 0, &status), 0);
        }
        ASSERT_EQ(CmiRowsFinish(writer, &status), 0);
        EXPECT_EQ(orvo::test::readFile(rowsFile), wholeBytes) << "bands of " << band;
    }
}

TEST_P(RowsPaletteWrites, TiffGivesTheBytesOfWholePicturesInEveryCoding) {
    const PaletteCase &c = GetParam();
    for (int32_t compression : {CMI_COMPRESSION_NONE, CMI_COMPRESSION_PACKBITS, CMI_COMPRESSION_MH, CMI_COMPRESSION_G3,
                                CMI_COMPRESSION_G3_2D, CMI_COMPRESSION_G4}) {
        // Only 1-bit pictures are written with MH, G3, G3 2D and G4; other depths try just none
        // and PackBits.
        if (c.bits != 1 && compression != CMI_COMPRESSION_NONE && compression != CMI_COMPRESSION_PACKBITS) continue;
        SCOPED_TRACE(compression);
        bothWays(c, CMI_FORMAT_TIFF, path("whole.tif"), path("rows.tif"), compression);
    }
}

// The PNG writes take no options on either side, and the writer comes from CmiRowsCreate rather
// than CmiRowsCreateWith.
TEST_P(RowsPaletteWrites, GiveTheBytesOfWholePictures) {
    const PaletteCase &c = GetParam();
    CmiRowsInfo info;
    const std::vector<uint8_t> rows = pictureRows(c.width, c.height, c.bits, &info, c.colours);
    HGLOBAL bitmap = bitmapOf(rows, info);
    int32_t status = -7;
    CmiGenerateAndWrite(&bitmap, 1, path("whole.png").c_str(), CMI_FORMAT_PNG, nullptr, 0, &status);
    GlobalFree(bitmap);
    ASSERT_EQ(status, 0);
    const std::vector<uint8_t> whole = orvo::test::readFile(path("whole.png"));
    for (int band : {1, 6, 1000}) {
        CmiRowWriter *writer = CmiRowsCreate(path("rows.png").c_str(), CMI_FORMAT_PNG, &info, &status);
        ASSERT_NE(writer, nullptr) << status;
        for (int y = 0; y < c.height; y += band) {
            const int n = std::min(band, c.height - y);
            ASSERT_EQ(CmiRowsWrite(writer, rows.data() + static_cast<size_t>(y) * info.rowBytes, n, y, 0, &status), 0);
        }
        ASSERT_EQ(CmiRowsFinish(writer, &status), 0);
        EXPECT_EQ(orvo::test::readFile(path("rows.png")), whole) << "bands of " << band;
    }
}

// The 64-wide 1-bit case has rows of whole bytes and a black-then-white table; 29 x 13 leaves
// three unused bits at the end of each row, and 700 x 300 is the larger colour picture.
INSTANTIATE_TEST_SUITE_P(Rows, RowsPaletteWrites,
                         testing::Values(PaletteCase{37, 23, 24, 0}, PaletteCase{45, 29, 8, 0},
                                         PaletteCase{45, 29, 8, 16},
                                         PaletteCase{29, 13, 1, 2}, PaletteCase{64, 40, 1, 2, true},
                                         PaletteCase{700, 300, 24, 0}));

// Reads `file` reduced by `scale` in bands of `band` rows; the rows, top
// first, or empty with *status on failure.
std::vector<uint8_t> readRows(const std::string &file, int32_t scale, int band, CmiRowsInfo *info, int32_t *status) {
    const CmiAttribute options[] = {{"scaleDenominator", scale}};
    CmiRowReader *reader = CmiRowsOpenWith(file.c_str(), info, options, 1, status);
    if (reader == nullptr) return {};
    std::vector<uint8_t> rows(static_cast<size_t>(info->rowBytes) * info->height);
    // next holds the row the coming band must start at; first starts at -1 so a reader that never
    // sets it fails the check.
    int32_t first = -1, got, next = 0;
    std::vector<uint8_t> buffer(static_cast<size_t>(band) * info->rowBytes);
    // Reading stops at the first call giving no rows, whether at the end or on failure; the status
    // then tells which.
    while ((got = CmiRowsRead(reader, buffer.data(), band, &first, status)) > 0) {
        EXPECT_EQ(first, next);
        std::memcpy(rows.data() + static_cast<size_t>(first) * info->rowBytes, buffer.data(),
                    static_cast<size_t>(got) * info->rowBytes);
        next += got;
    }
    CmiRowsClose(reader);
    // On failure the partly filled rows are dropped and an empty vector is returned.
    if (*status != 0) return {};
    // Success must have delivered every row exactly once and in order, so next ends at the height.
    EXPECT_EQ(next, info->height);
    return rows;
}

TEST_F(RowsJpeg, RowsReadAreThoseOfTheWholeDecodeAtEveryReduction) {
    // The wide picture is decoded in several chunks of MCU rows, each
    // converted while the next is decoded when there are threads.
    for (const auto &[bits, width, height] : {std::tuple{24, 75, 53}, {8, 75, 53}, {24, 1100, 300}}) {
        CmiRowsInfo made;
        const std::vector<uint8_t> picture = pictureRows(width, height, bits, &made);
        HGLOBAL bitmap = bitmapOf(picture, made);
        int32_t status = -7;
        CmiGenerateAndWrite(&bitmap, 1, path("p.jpg").c_str(), CMI_FORMAT_JPEG, nullptr, 0, &status);
        GlobalFree(bitmap);
        ASSERT_EQ(status, 0);
        for (int32_t scale : {1, 2, 4, 8}) {
            const CmiAttribute options[] = {{"scaleDenominator", scale}};
            HGLOBAL handle = nullptr;
            // CmiReadAndParse returns the number of images read, 1 here, and the handle holds the
            // reduced picture as a packed bitmap.
            ASSERT_EQ(CmiReadAndParse(path("p.jpg").c_str(), &handle, 1, CMI_FORMAT_JPEG, 0, options, 1, &status), 1);
            const auto *dib = static_cast<const uint8_t *>(GlobalLock(handle));
            // The decoded size comes from the info header at offsets 4 and 8, and the row reader
            // and the whole decode must agree on it at every scale.
            const int32_t width = static_cast<int32_t>(orvo::test::le32(dib + 4));
            const int32_t height = static_cast<int32_t>(orvo::test::le32(dib + 8));
            // Pixels follow the 40-byte header, plus a 256-entry, 1024-byte palette for 8-bit
            // pictures.
            const uint8_t *pixels = dib + 40 + (bits == 8 ? 1024 : 0);
            for (int band : {1, 3, 8, 100}) {
                CmiRowsInfo info;
                const std::vector<uint8_t> rows = readRows(path("p.jpg"), scale, band, &info, &status);
                ASSERT_EQ(status, 0);
                ASSERT_EQ(info.width, width);
                ASSERT_EQ(info.height, height);
                EXPECT_EQ(info.bitCount, bits);
                EXPECT_EQ(info.bottomUp, 0);
                // The reader gives rows top first while the decoded bitmap stores the bottom row
                // first, hence row height - 1 - y on the bitmap side.
                for (int y = 0; y < height; ++y) {
                    // The comparison uses the reader's rowBytes on both sides, so it also requires
                    // the reader's stride to equal the bitmap's.
                    ASSERT_EQ(std::memcmp(rows.data() + static_cast<size_t>(y) * info.rowBytes,
                                          pixels + static_cast<size_t>(height - 1 - y) * info.rowBytes,
                                          static_cast<size_t>(info.rowBytes)),
                              0)
                        << bits << " bits at 1/" << scale << ", bands of " << band << ", row " << y;
                }
            }
            // Each scale's decode is unlocked and freed before the next scale is read.
            GlobalUnlock(handle);
            GlobalFree(handle);
        }
    }
}

TEST_F(RowsJpeg, AFileCutShortFailsWithTheWholeDecodesStatusAndLeavesNoOutput) {
    CmiRowsInfo made;
    const std::vector<uint8_t> picture = pictureRows(1100, 300, 24, &made);
    HGLOBAL bitmap = bitmapOf(picture, made);
    int32_t status = -7;
    CmiGenerateAndWrite(&bitmap, 1, path("full.jpg").c_str(), CMI_FORMAT_JPEG, nullptr, 0, &status);
    GlobalFree(bitmap);
    const std::vector<uint8_t> full = orvo::test::readFile(path("full.jpg"));
    {
        std::FILE *out = std::fopen(path("cut.jpg").c_str(), "wb");
        ASSERT_NE(out, nullptr);
        // Only the first two thirds of the JPEG are kept; the row reader still opens it, as
        // asserted below, and fails partway through the rows.
        std::fwrite(full.data(), 1, full.size() * 2 / 3, out);
        std::fclose(out);
    }
    HGLOBAL handle = nullptr;
    int32_t wholeStatus = -7;
    // The whole decode returns 0 images and a nonzero status, the value the row path must end
    // with.
    EXPECT_EQ(CmiReadAndParse(path("cut.jpg").c_str(), &handle, 1, CMI_FORMAT_JPEG, 0, nullptr, 0, &wholeStatus), 0);
    EXPECT_NE(wholeStatus, 0);
    CmiRowsInfo info;
    CmiRowReader *reader = CmiRowsOpen(path("cut.jpg").c_str(), &info, &status);
    ASSERT_NE(reader, nullptr);
    CmiRowWriter *writer = CmiRowsCreate(path("out.ppm").c_str(), CMI_FORMAT_PPM, &info, &status);
    ASSERT_NE(writer, nullptr);
    std::vector<uint8_t> rows(static_cast<size_t>(info.rowBytes) * 16);
    int32_t first = 0, got;
    // Each band goes to the PPM writer as soon as it is read, at the row the reader reports in
    // first.
    while ((got = CmiRowsRead(reader, rows.data(), 16, &first, &status)) > 0) {
        ASSERT_EQ(CmiRowsWrite(writer, rows.data(), got, first, 0, &status), 0);
    }
    // status holds the reader's failure here, since the loop stopped on it.
    EXPECT_EQ(status, wholeStatus);
    CmiRowsClose(reader);
    // The writer got fewer rows than the height, so Finish returns 8 and no out.ppm is left.
    EXPECT_EQ(CmiRowsFinish(writer, &status), 8);
    EXPECT_FALSE(fs::exists(path("out.ppm")));
}

TEST_F(RowsJpeg, WritersRefuseRowsOutOfOrderShortOrOfAnotherKind) {
    CmiRowsInfo info;
    const std::vector<uint8_t> rows = pictureRows(20, 20, 24, &info);
    int32_t status = -7;
    CmiRowWriter *writer = CmiRowsCreate(path("o.jpg").c_str(), CMI_FORMAT_JPEG, &info, &status);
    ASSERT_NE(writer, nullptr);
    // Rows 0 to 3 are accepted, so the writer next expects row 4.
    EXPECT_EQ(CmiRowsWrite(writer, rows.data(), 4, 0, 0, &status), 0);
    EXPECT_EQ(CmiRowsWrite(writer, rows.data(), 4, 8, 0, &status), -100);  // a gap
    EXPECT_EQ(CmiRowsWrite(writer, rows.data(), 4, 7, 1, &status), -100);  // upward
    // The two refusals did not move the writer on, so rows 4 to 7 are still accepted.
    EXPECT_EQ(CmiRowsWrite(writer, rows.data(), 4, 4, 0, &status), 0);
    // With 8 of 20 rows written, Finish returns 8 and leaves no o.jpg; the emptiness check covers
    // every file made so far.
    EXPECT_EQ(CmiRowsFinish(writer, &status), 8);
    EXPECT_TRUE(fs::is_empty(dir_));

    CmiRowsInfo coloured;
    // Only the info with its grey ramp is kept; the 8-bit rows themselves are discarded.
    pictureRows(20, 20, 8, &coloured);
    coloured.palette[3][0] = 9;  // no longer the grey ramp
    // One changed byte in entry 3 is enough for the JPEG writer to refuse 8-bit rows with -100.
    EXPECT_EQ(CmiRowsCreate(path("p.jpg").c_str(), CMI_FORMAT_JPEG, &coloured, &status), nullptr);
    EXPECT_EQ(status, -100);
    const CmiAttribute badSampling[] = {{"samplingFactor", 12}};
    // A samplingFactor of 12 is refused at creation with -100, unlike 37 to 39 in the write cases.
    EXPECT_EQ(CmiRowsCreateWith(path("p.jpg").c_str(), CMI_FORMAT_JPEG, &info, badSampling, 1, &status), nullptr);
    EXPECT_EQ(status, -100);
    // Interlaced PNG files and LZW TIFF files are written whole.
    const CmiAttribute interlaced[] = {{"interlaced", 1}};
    EXPECT_EQ(CmiRowsCreateWith(path("p.png").c_str(), CMI_FORMAT_PNG, &info, interlaced, 1, &status), nullptr);
    EXPECT_EQ(status, -100);
    const CmiAttribute lzw[] = {{"compression", CMI_COMPRESSION_LZW}};
    EXPECT_EQ(CmiRowsCreateWith(path("p.tif").c_str(), CMI_FORMAT_TIFF, &info, lzw, 1, &status), nullptr);
    EXPECT_EQ(status, -100);
    // Only JPEG files are read reduced.
    const CmiAttribute half[] = {{"scaleDenominator", 2}};
    HGLOBAL bitmap = bitmapOf(rows, info);
    // The BMP is written first so that the file exists; opening it with scaleDenominator 2 must
    // still give null and -100.
    CmiGenerateAndWrite(&bitmap, 1, path("p.bmp").c_str(), CMI_FORMAT_BMP, nullptr, 0, &status);
    GlobalFree(bitmap);
    EXPECT_EQ(CmiRowsOpenWith(path("p.bmp").c_str(), &info, half, 1, &status), nullptr);
    EXPECT_EQ(status, -100);
}

}  // namespace
