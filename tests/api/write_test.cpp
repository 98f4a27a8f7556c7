// Writing packed bitmaps as files, buffers and handles through the public
// interface, and reading them back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "orvo/orvocore.h"
#include "tests/support/images.h"

namespace {

namespace fs = std::filesystem;
using orvo::test::Rgb;

// Parses an in-memory BMP through the public reader and returns the bitmap handle, which the
// caller must free with GlobalFree. EXPECT is used rather than ASSERT because gtest's fatal
// assertions only work in functions returning void. On failure the test goes on with whatever
// handle the call left.
HGLOBAL readBitmap(const std::vector<uint8_t> &file) {
    HGLOBAL handle = nullptr;
    // Starts nonzero, so a call that never writes its status fails the zero check instead of
    // passing on a leftover value.
    int32_t status = -7;
    EXPECT_EQ(CmiImportAndParse(file.data(), &handle, 1, CMI_FORMAT_BMP, 0, static_cast<int32_t>(file.size()), nullptr,
                                0, &status),
              1);
    EXPECT_EQ(status, 0);
    return handle;
}

// An 8-bit bitmap with a 4-entry palette and a 24-bit one, both 5 x 3.
std::vector<uint8_t> palette8File() {
    // Four palette entries of four bytes each, sixteen bytes in all; every index in the rows below
    // stays within 0..3.
    std::vector<uint8_t> palette = {0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0};
    // Three rows of eight bytes each: five one-byte indices, then three zero bytes, since BMP rows
    // are padded to a multiple of four bytes.
    std::vector<uint8_t> rows = {0, 1, 2, 3, 0, 0, 0, 0, 3, 3, 2, 1, 0, 0, 0, 0, 1, 1, 1, 1, 2, 0, 0, 0};
    return orvo::test::makeBmp(5, 3, 8, palette, rows, 0, 4);
}
// A 5 x 3 picture whose three bytes per pixel are x*40, y*90 and x*y*10. Every pixel in a row
// differs, and so does every row; for x=4, y=2 the bytes are 160, 180, 80.
std::vector<uint8_t> rgb24File() {
    std::vector<uint8_t> rows;
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) rows.insert(rows.end(), {uint8_t(x * 40), uint8_t(y * 90), uint8_t(x * y * 10)});
        // Five pixels of three bytes make 15 bytes; one zero byte pads each row to 16, the next
        // multiple of four.
        rows.push_back(0);
    }
    return orvo::test::makeBmp(5, 3, 24, {}, rows);
}

// Gives each test a scratch directory under gtest's temporary directory, created before the test
// and removed with all its contents afterwards, so later tests start from an empty directory.
class WriteFiles : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps separate test processes that share one temporary directory, such as
        // sharded runs, out of each other's files.
        dir_ = fs::path(testing::TempDir()) / ("orvo-write-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

// The BMP writer must emit the parsed DIB unchanged, prefixed only by the 14-byte
// BITMAPFILEHEADER; both the total length and the bytes after that header are checked.
TEST_F(WriteFiles, PlainBmpIsTheBitmapBehindAFileHeader) {
    HGLOBAL bitmap = readBitmap(palette8File());
    const std::string out = (dir_ / "out.bmp").string();
    int32_t status = -7;
    EXPECT_EQ(CmiGenerateAndWrite(&bitmap, 1, out.c_str(), CMI_FORMAT_BMP, nullptr, 0, &status), 0);
    EXPECT_EQ(status, 0);
    std::vector<uint8_t> file = orvo::test::readFile(out);
    auto *dib = static_cast<const uint8_t *>(GlobalLock(bitmap));
    ASSERT_EQ(file.size(), 14 + GlobalSize(bitmap));
    EXPECT_EQ(0, std::memcmp(file.data() + 14, dib, GlobalSize(bitmap)));
    GlobalUnlock(bitmap);
    GlobalFree(bitmap);
}

// One round-trip case: the name used as test suffix, the output format, the writer's options, and
// whether to start from the 24-bit picture rather than the palette one.
struct RoundTrip {
    const char *name;
    int32_t format;
    std::vector<CmiAttribute> options;
    bool rgb;
};

class WriteRoundTrips : public WriteFiles, public testing::WithParamInterface<RoundTrip> {};

// Writes the parsed bitmap, reads the file back in the same format and compares the Rgb pixel
// arrays the helper makes from each handle, rather than the stored bytes. A run-length file is
// thus judged by its pixels.
TEST_P(WriteRoundTrips, ReadBackGivesTheSamePixels) {
    const RoundTrip &c = GetParam();
    HGLOBAL bitmap = readBitmap(c.rgb ? rgb24File() : palette8File());
    const std::string out = (dir_ / "out").string();
    int32_t status = -7;
    // Only the status is checked; the return value is ignored. OrvoStatusText puts a failing
    // status into the message as text.
    CmiGenerateAndWrite(&bitmap, 1, out.c_str(), c.format, c.options.data(), static_cast<int32_t>(c.options.size()),
                        &status);
    ASSERT_EQ(status, 0) << OrvoStatusText(status);
    HGLOBAL back = nullptr;
    ASSERT_EQ(CmiReadAndParse(out.c_str(), &back, 1, c.format, 0, nullptr, 0, &status), 1) << status;
    Rgb original, again;
    ASSERT_TRUE(orvo::test::handleToRgb(bitmap, &original));
    ASSERT_TRUE(orvo::test::handleToRgb(back, &again));
    EXPECT_TRUE(original.pixels == again.pixels);
    GlobalFree(bitmap);
    GlobalFree(back);
}

// The lambda makes the case name the test suffix, as in
// Formats/WriteRoundTrips.ReadBackGivesTheSamePixels/bmp_run_length.
INSTANTIATE_TEST_SUITE_P(
    Formats, WriteRoundTrips,
    testing::Values(RoundTrip{"bmp_palette", CMI_FORMAT_BMP, {}, false},
                    RoundTrip{"bmp_rgb", CMI_FORMAT_BMP, {}, true},
                    RoundTrip{"bmp_run_length", CMI_FORMAT_BMP, {{"compression", CMI_COMPRESSION_BMP_RLE}}, false}),
    [](const auto &info) { return std::string(info.param.name); });

// The expected picture of a conversion, from the source picture.
using Expect = Rgb (*)(const Rgb &source);

struct ConvertCase {
    const char *name;
    std::vector<CmiAttribute> options;
    int depth;                // bits per pixel of the result
    Expect expect;            // null: only the depth is checked
};

// Appends the three bytes of pixel (x, y) to out. Pixels are packed row after row with no padding,
// so for x=4, y=2 in a 5-wide image they start at (2*5+4)*3 = 42. Nothing checks that x and y lie
// inside the image.
Rgb pixelAt(const Rgb &image, int x, int y, Rgb *out) {
    const size_t at = (static_cast<size_t>(y) * image.width + x) * 3;
    out->pixels.insert(out->pixels.end(), image.pixels.begin() + at, image.pixels.begin() + at + 3);
    return *out;
}

class ConvertTransforms : public WriteFiles, public testing::WithParamInterface<ConvertCase> {};

// Writes the 24-bit picture to disk and converts it BMP to BMP with the case's options. It then
// checks the bit depth in the result's header and, when the case has an expect function, the
// decoded pixels and size.
TEST_P(ConvertTransforms, ScaleAndColourModeReachTheFile) {
    const ConvertCase &c = GetParam();
    const std::string in = (dir_ / "in.bmp").string(), out = (dir_ / "out.bmp").string();
    {
        // The temporary ofstream is destroyed at the end of its statement, so the file is complete
        // and closed before the conversion opens it; the block only scopes the bytes.
        const std::vector<uint8_t> bytes = rgb24File();
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                  static_cast<std::streamsize>(bytes.size()));
    }
    int32_t status = -7;
    ASSERT_EQ(CmiFileFormatConvert(in.c_str(), out.c_str(), CMI_FORMAT_BMP, CMI_FORMAT_BMP, c.options.data(),
                                   static_cast<int32_t>(c.options.size()), &status),
              0);
    const std::vector<uint8_t> file = orvo::test::readFile(out);
    // 54 bytes are the 14-byte file header plus the 40-byte BITMAPINFOHEADER, so offset 28 below
    // exists.
    ASSERT_GT(file.size(), 54u);
    // Offset 28 is biBitCount: 14 bytes of file header plus 14 into the info header. Only its low
    // byte is compared, which holds every depth used here.
    EXPECT_EQ(file[28], c.depth);
    if (c.expect == nullptr) return;
    HGLOBAL source = readBitmap(rgb24File()), result = readBitmap(file);
    Rgb original, converted;
    ASSERT_TRUE(orvo::test::handleToRgb(source, &original));
    ASSERT_TRUE(orvo::test::handleToRgb(result, &converted));
    // The expected picture is built from the decoded source, so source and result go through the
    // same helper. Width and height are compared apart, so a wrong size shows before the pixel
    // compare.
    const Rgb expected = c.expect(original);
    EXPECT_EQ(converted.width, expected.width);
    EXPECT_EQ(converted.height, expected.height);
    EXPECT_TRUE(converted.pixels == expected.pixels);
    GlobalFree(source);
    GlobalFree(result);
}

INSTANTIATE_TEST_SUITE_P(
    Options, ConvertTransforms,
    testing::Values(
        ConvertCase{"double_size_nearest", {{"xDimension", 10}, {"yDimension", 6}}, 24,
                    [](const Rgb &s) {
                        // Nearest-neighbour doubling: output (x, y) takes source (x/2, y/2), so
                        // output columns 8 and 9 both come from source column 4.
                        Rgb e{10, 6, {}};
                        for (int y = 0; y < 6; ++y)
                            for (int x = 0; x < 10; ++x) pixelAt(s, x / 2, y / 2, &e);
                        return e;
                    }},
        ConvertCase{"width_only_keeps_height", {{"xDimension", 10}}, 24,
                    [](const Rgb &s) {
                        // Only xDimension is given, so the height stays 3 and only columns are
                        // doubled; output x=7 takes source column 3.
                        Rgb e{10, 3, {}};
                        for (int y = 0; y < 3; ++y)
                            for (int x = 0; x < 10; ++x) pixelAt(s, x / 2, y, &e);
                        return e;
                    }},
        ConvertCase{"rectangle_on_filled_canvas",
                    {{"xDimension", 7}, {"yDimension", 5}, {"destinationXPoint", 1}, {"destinationYPoint", 1},
                     {"destinationWidth", 5}, {"destinationHeight", 3}, {"constantLevel", 10},
                     {"constantLevel2", 20}, {"constantLevel3", 30}},
                    24,
                    [](const Rgb &s) {
                        // The 5 x 3 source goes unscaled into the 5 x 3 rectangle at (1, 1) of a 7
                        // x 5 canvas, and everything else takes the levels 10, 20, 30. Output (5,
                        // 3) is source (4, 2), while (0, 0) and (6, 4) are 10, 20, 30.
                        Rgb e{7, 5, {}};
                        for (int y = 0; y < 5; ++y)
                            for (int x = 0; x < 7; ++x) {
                                // This range is exactly the destination rectangle, so x - 1 and y
                                // - 1 stay within the 5 x 3 source.
                                if (x >= 1 && x <= 5 && y >= 1 && y <= 3) pixelAt(s, x - 1, y - 1, &e);
                                else e.pixels.insert(e.pixels.end(), {10, 20, 30});
                            }
                        return e;
                    }},
        ConvertCase{"grey", {{"colorMode", CMI_MODE_GRAYSCALE}}, 8,
                    [](const Rgb &s) {
                        // The expected grey is a fixed-point weighted sum of each pixel's three
                        // bytes. The weights add up to 32767, so adding 16384 before shifting by
                        // 15 rounds, and the result stays within 0..255. For 255, 255, 255:
                        // (255*32767 + 16384) >> 15 = 255.
                        Rgb e{s.width, s.height, {}};
                        for (size_t i = 0; i < s.pixels.size(); i += 3) {
                            const int v = (s.pixels[i] * 9794 + s.pixels[i + 1] * 19222 + s.pixels[i + 2] * 3751 +
                                           16384) >> 15;
                            e.pixels.insert(e.pixels.end(), {uint8_t(v), uint8_t(v), uint8_t(v)});
                        }
                        return e;
                    }},
        ConvertCase{"bitmap_by_threshold", {{"colorMode", CMI_MODE_BITMAP}, {"modeMethod", 19}, {"modeValue", 60}},
                    1,
                    [](const Rgb &s) {
                        Rgb e{s.width, s.height, {}};
                        for (size_t i = 0; i < s.pixels.size(); i += 3) {
                            const int v = (s.pixels[i] * 9794 + s.pixels[i + 1] * 19222 + s.pixels[i + 2] * 3751 +
                                           16384) >> 15;
                            // Uses the same grey value as the grey case, then applies the
                            // threshold: 60 and above becomes 255, below becomes 0, and the file
                            // must be 1-bit. The pixel made from x=0, y=0 is 0, 0, 0, so it
                            // becomes 0.
                            const uint8_t level = v >= 60 ? 255 : 0;
                            e.pixels.insert(e.pixels.end(), {level, level, level});
                        }
                        return e;
                    }},
        ConvertCase{"palette_then_scale", {{"colorMode", CMI_MODE_256_COLOURS}, {"xDimension", 3},
                                           {"internalOperation", 47}},
                    8, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// Each refused or failing write must report its status and leave no file at the target. The same
// path is reused for every case, so a file left by one case would also fail the checks of the
// later ones.
TEST_F(WriteFiles, RefusalsAndFailuresLeaveNoFile) {
    HGLOBAL bitmap = readBitmap(rgb24File());
    const std::string out = (dir_ / "never").string();
    struct Case {
        int32_t format;
        std::vector<CmiAttribute> options;
        int32_t status;
    };
    const Case cases[] = {
        {CMI_FORMAT_SIA, {}, CMI_STATUS_REFUSED_ARGUMENT},                                 // readable only
        {CMI_FORMAT_BMP, {{"compression", CMI_COMPRESSION_PACKBITS}}, CMI_STATUS_REFUSED_ARGUMENT},
        {CMI_FORMAT_BMP, {{"compression", CMI_COMPRESSION_BMP_RLE}}, 12},                  // 24 bits cannot be run-length coded
        {CMI_FORMAT_GIF, {}, 10},                                                          // GIF of three bands
    };
    // The writer's return value is not checked; only its status and the absence of the target are.
    for (const Case &c : cases) {
        int32_t status = -7;
        CmiGenerateAndWrite(&bitmap, 1, out.c_str(), c.format, c.options.data(), static_cast<int32_t>(c.options.size()),
                            &status);
        EXPECT_EQ(status, c.status) << "format " << c.format;
        EXPECT_FALSE(fs::exists(out));
    }
    // A one-band GIF reaches its LZW coding, which does not exist here.
    HGLOBAL palette = readBitmap(palette8File());
    int32_t status = -7;
    // The 8-bit palette bitmap gets past the checks that stopped the 24-bit one, so this failure
    // comes from a later stage of the GIF writer.
    CmiGenerateAndWrite(&palette, 1, out.c_str(), CMI_FORMAT_GIF, nullptr, 0, &status);
    EXPECT_EQ(status, 12);
    // Counting every directory entry also catches temporary or differently named files a failed
    // write could leave, not only the target path.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 0) << "no partial files";
    GlobalFree(palette);
    GlobalFree(bitmap);
}

// The file written by CmiGenerateAndWrite is the reference; the buffer and handle exports of the
// same bitmap must match it in length and in every byte.
TEST_F(WriteFiles, ExportsHoldTheFileBytes) {
    HGLOBAL bitmap = readBitmap(palette8File());
    const std::string out = (dir_ / "ref.bmp").string();
    int32_t status = -7, size = 0, handleSize = 0;
    CmiGenerateAndWrite(&bitmap, 1, out.c_str(), CMI_FORMAT_BMP, nullptr, 0, &status);
    const std::vector<uint8_t> file = orvo::test::readFile(out);

    // The returned buffer goes back through CmiReleaseBuffer after the comparison; size receives
    // its length in bytes.
    void *buffer = CmiGenerateAndExport(&bitmap, 1, CMI_FORMAT_BMP, &size, nullptr, 0, &status);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(size, static_cast<int32_t>(file.size()));
    EXPECT_EQ(0, std::memcmp(buffer, file.data(), file.size()));
    CmiReleaseBuffer(buffer);

    HGLOBAL handle = CmiGenerateAndExportHandle(&bitmap, 1, CMI_FORMAT_BMP, &handleSize, nullptr, 0, &status);
    ASSERT_NE(handle, nullptr);
    // GMEM_LOCKCOUNT masks the lock count in GlobalFlags, so zero means the handle comes back with
    // no outstanding lock before the GlobalLock below.
    EXPECT_EQ(GlobalFlags(handle) & GMEM_LOCKCOUNT, 0u) << "returned unlocked";
    ASSERT_EQ(handleSize, static_cast<int32_t>(file.size()));
    EXPECT_EQ(0, std::memcmp(GlobalLock(handle), file.data(), file.size()));
    GlobalUnlock(handle);
    GlobalFree(handle);
    GlobalFree(bitmap);
}

}  // namespace

namespace {

// TIFF output: single and multi-page files read back by this reader and by
// libtiff's own tools, and page editing.
class TiffPages : public WriteFiles {
protected:
    // Alternates the two test pictures, palette for even i and 24-bit for odd i, so bitmaps(3)
    // gives palette, rgb, palette. The caller frees every handle.
    std::vector<HGLOBAL> bitmaps(int n) {
        std::vector<HGLOBAL> handles;
        for (int i = 0; i < n; ++i) handles.push_back(readBitmap(i % 2 ? rgb24File() : palette8File()));
        return handles;
    }
    // The page count as CmiInquireImageNumber returns it; the status is not inspected.
    int32_t pages(const std::string &file) {
        int32_t status = 0;
        return CmiInquireImageNumber(file.c_str(), CMI_FORMAT_TIFF, nullptr, 0, &status);
    }
    // Pixels of page `page` of `file` equal those of `bitmap`.
    bool samePixels(const std::string &file, int page, HGLOBAL bitmap) {
        HGLOBAL back = nullptr;
        int32_t status = 0;
        // Returns false when the page cannot be read. Otherwise it compares the Rgb pixel arrays,
        // and the read-back handle is freed whatever the comparison gives.
        if (CmiReadAndParse(file.c_str(), &back, 1, CMI_FORMAT_TIFF, page, nullptr, 0, &status) != 1) return false;
        Rgb a, b;
        bool same = orvo::test::handleToRgb(bitmap, &a) && orvo::test::handleToRgb(back, &b) && a.pixels == b.pixels;
        GlobalFree(back);
        return same;
    }
    // With no tiffinfo the check passes without running anything. Otherwise the file is accepted
    // only when tiffinfo -D writes nothing to stderr.
    static bool libtiffAccepts(const std::string &file) {
        if (std::system("command -v tiffinfo >/dev/null 2>&1") != 0) return true;
        // Redirection order matters: 2>&1 first points stderr at the pipe, then >/dev/null drops
        // stdout, so grep sees only diagnostics, and any line it finds becomes exit 1. The path
        // sits in single quotes for the shell.
        const std::string command = "tiffinfo -D '" + file + "' 2>&1 >/dev/null | grep -q . && exit 1 || exit 0";
        return std::system(command.c_str()) == 0;
    }
};

TEST_F(TiffPages, MultiPageFilesReadBackPageByPage) {
    // Both codings go through the same checks, each in a file named after its compression value.
    for (int32_t compression : {CMI_COMPRESSION_NONE, CMI_COMPRESSION_PACKBITS}) {
        std::vector<HGLOBAL> handles = bitmaps(3);
        const std::string out = (dir_ / ("pages" + std::to_string(compression) + ".tif")).string();
        const CmiAttribute options[] = {{"compression", compression}, {"newSubfileType", CMI_SUBFILE_PAGE}};
        int32_t status = -7;
        CmiGenerateAndWrite(handles.data(), 3, out.c_str(), CMI_FORMAT_TIFF, options, 2, &status);
        ASSERT_EQ(status, 0) << OrvoStatusText(status);
        EXPECT_EQ(pages(out), 3);
        EXPECT_TRUE(libtiffAccepts(out));
        // Pages keep the order of the handles: pages 0 and 2 hold the palette picture, page 1 the
        // 24-bit one.
        for (int page = 0; page < 3; ++page) EXPECT_TRUE(samePixels(out, page, handles[page])) << page;
        for (HGLOBAL h : handles) GlobalFree(h);
    }
}

TEST_F(TiffPages, EditingKeepsTheOtherPages) {
    std::vector<HGLOBAL> handles = bitmaps(2);  // palette, rgb
    const std::string file = (dir_ / "edit.tif").string();
    int32_t status = -7;
    // Returns the status the call wrote, not its return value; status is captured by reference and
    // overwritten by each edit.
    auto edit = [&](int32_t operation, int32_t index, HGLOBAL *images, int32_t count) {
        CmiGenerateAndWriteAndControl(images, count, file.c_str(), CMI_FORMAT_TIFF, operation, index, nullptr, 0,
                                      &status);
        return status;
    };
    EXPECT_EQ(edit(CMI_PAGES_INSERT, 0, &handles[0], 1), 26) << "no file to insert into";
    ASSERT_EQ(edit(CMI_PAGES_APPEND, 0, &handles[0], 1), 0);  // creates the file
    ASSERT_EQ(edit(CMI_PAGES_APPEND, 0, &handles[0], 1), 0);
    ASSERT_EQ(edit(CMI_PAGES_INSERT, 0, &handles[1], 1), 0);  // rgb, palette, palette
    ASSERT_EQ(pages(file), 3);
    // Checks both ends after the insert: the rgb page pushed in at 0, and the last appended
    // palette page now at 2.
    EXPECT_TRUE(samePixels(file, 0, handles[1]));
    EXPECT_TRUE(samePixels(file, 2, handles[0]));
    ASSERT_EQ(edit(CMI_PAGES_REPLACE, 2, &handles[1], 1), 0);  // rgb, palette, rgb
    EXPECT_TRUE(samePixels(file, 2, handles[1]));
    // Index 2 with count 2 would reach a fourth page; the refusal must leave all three pages for
    // the steps below.
    EXPECT_EQ(edit(CMI_PAGES_DELETE, 2, nullptr, 2), CMI_STATUS_REFUSED_ARGUMENT) << "past the last page";
    // Removing page 1 moves the old page 2, the rgb page that replaced it above, down to index 1.
    ASSERT_EQ(edit(CMI_PAGES_DELETE, 1, nullptr, 1), 0);  // rgb, rgb
    EXPECT_EQ(pages(file), 2);
    EXPECT_TRUE(samePixels(file, 1, handles[1]));
    EXPECT_TRUE(libtiffAccepts(file));
    // Index 0 with count 2 covers both remaining pages.
    ASSERT_EQ(edit(CMI_PAGES_DELETE, 0, nullptr, 2), 0);
    EXPECT_FALSE(fs::exists(file)) << "deleting every page removes the file";
    for (HGLOBAL h : handles) GlobalFree(h);
}

TEST_F(TiffPages, ConversionsBetweenBmpAndTiff) {
    HGLOBAL bitmap = readBitmap(palette8File());
    const std::string bmp = (dir_ / "in.bmp").string(), tif = (dir_ / "out.tif").string();
    const std::string back = (dir_ / "back.bmp").string();
    int32_t status = -7;
    CmiGenerateAndWrite(&bitmap, 1, bmp.c_str(), CMI_FORMAT_BMP, nullptr, 0, &status);
    const CmiAttribute packbits[] = {{"compression", CMI_COMPRESSION_PACKBITS}};
    // The palette picture written as BMP becomes a PackBits TIFF, whose first page must hold the
    // parsed bitmap's pixels.
    EXPECT_EQ(CmiFileFormatConvert(bmp.c_str(), tif.c_str(), CMI_FORMAT_BMP, CMI_FORMAT_TIFF, packbits, 1, &status), 0);
    EXPECT_TRUE(samePixels(tif, 0, bitmap));
    // Converting back to BMP without options must give the same pixels as the original bitmap,
    // parsed from the new file's bytes.
    EXPECT_EQ(CmiFileFormatConvert(tif.c_str(), back.c_str(), CMI_FORMAT_TIFF, CMI_FORMAT_BMP, nullptr, 0, &status), 0);
    HGLOBAL again = readBitmap(orvo::test::readFile(back));
    Rgb original, converted;
    ASSERT_TRUE(orvo::test::handleToRgb(bitmap, &original));
    ASSERT_TRUE(orvo::test::handleToRgb(again, &converted));
    EXPECT_TRUE(original.pixels == converted.pixels);
    GlobalFree(again);

    // In memory and through handles, with the same result.
    const std::vector<uint8_t> bytes = orvo::test::readFile(bmp);
    int32_t size = 0;
    // The in-memory conversion gets the BMP bytes and the same PackBits option. It must give
    // exactly the bytes of the TIFF converted from disk, with size receiving their length.
    void *inMemory = CmiAddressSpaceFormatConvert(bytes.data(), CMI_FORMAT_BMP, CMI_FORMAT_TIFF,
                                                   static_cast<int32_t>(bytes.size()), &size, packbits, 1, &status);
    ASSERT_NE(inMemory, nullptr);
    const std::vector<uint8_t> file = orvo::test::readFile(tif);
    ASSERT_EQ(size, static_cast<int32_t>(file.size()));
    EXPECT_EQ(0, std::memcmp(inMemory, file.data(), file.size()));
    CmiReleaseBuffer(inMemory);

    // Refused before any file is touched.
    const CmiAttribute rgbGif[] = {{"colorMode", CMI_MODE_RGB}};
    // Here the refusal is read from the return value, and the missing x.gif shows the target was
    // never created.
    EXPECT_EQ(CmiFileFormatConvert(bmp.c_str(), (dir_ / "x.gif").c_str(), CMI_FORMAT_BMP, CMI_FORMAT_GIF, rgbGif, 1,
                                   &status),
              CMI_STATUS_REFUSED_ARGUMENT);
    EXPECT_FALSE(fs::exists(dir_ / "x.gif"));
    GlobalFree(bitmap);
}

// TIFF to TIFF conversions that keep the pages as they are copy the stored
// rows without reading them into images.  Whatever they copy must be the
// very file the general path writes: every case runs both ways
// (ORVO_FORCE_DECODE switches the copy off) and the files must be equal,
// byte for byte, or fail alike.

// One page of a TIFF file made in code.  Samples are made up per row, with
// set padding bits that a writer must clear; PackBits pages are coded in
// short literal runs, not as this library's coder would code them.
struct StoredPage {
    // Only width, height, bits and samples lack defaults. The page constants below fill the fields
    // in declaration order and stop where the defaults suffice.
    uint32_t width, height;
    uint16_t bits, samples;
    uint16_t photometric;        // 0 min-is-white, 1 min-is-black, 2 RGB, 3 palette
    uint16_t compression = 1;    // 1 or 32773
    uint16_t fillOrder = 1;
    uint32_t rowsPerStrip = 0;   // 0: one strip
    int32_t cutShort = 0;        // bytes taken off the last strip
};

// Builds one unpacked row of ceil(width*bits*samples / 8) bytes. A 5-wide 4-bit page needs 20 bits
// in 3 bytes; the pattern fills the last padding nibble like any other bits, so it may be nonzero.
// Rows depend on y, so every row differs.
std::vector<uint8_t> storedRow(const StoredPage &p, uint32_t y) {
    const size_t bytes = (size_t(p.width) * p.bits * p.samples + 7) / 8;
    std::vector<uint8_t> row(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        // Runs of equal bytes and changing bytes, both.
        row[i] = (i / 5) % 2 ? uint8_t(0x3C + y) : uint8_t((i * 37 + y * 11) ^ (i >> 2));
    }
    return row;
}

// Codes rows first to first+rows-1 of a page. Uncompressed pages copy the rows as they are; any
// other compression value is coded as PackBits.
std::vector<uint8_t> codedStrip(const StoredPage &p, uint32_t first, uint32_t rows) {
    std::vector<uint8_t> strip;
    for (uint32_t y = first; y < first + rows; ++y) {
        const std::vector<uint8_t> row = storedRow(p, y);
        if (p.compression == 1) {
            strip.insert(strip.end(), row.begin(), row.end());
            continue;
        }
        // Every run is a literal: a header byte n-1, then n bytes, at most three. A 15-byte row
        // becomes five runs of four bytes, 20 in all, and runs never cross a row end.
        for (size_t i = 0; i < row.size(); i += 3) {
            const size_t n = std::min<size_t>(3, row.size() - i);
            strip.push_back(static_cast<uint8_t>(n - 1));
            strip.insert(strip.end(), row.begin() + i, row.begin() + i + n);
        }
    }
    return strip;
}

// Lays out a little- or big-endian TIFF page by page: strip data first, then the out-of-line
// arrays, then the directory. Each directory's offset is patched into the field that points to it:
// the header for the first page, the previous directory's next-offset for the others.
std::vector<uint8_t> tiffFile(const std::vector<StoredPage> &pages, bool bigEndian) {
    // Eight header bytes: the byte-order mark, II or MM, then two bytes for the magic number set
    // below, then four for the first directory offset, filled in once that directory is placed.
    std::vector<uint8_t> f = {uint8_t(bigEndian ? 'M' : 'I'), uint8_t(bigEndian ? 'M' : 'I'), 0, 0, 0, 0, 0, 0};
    // Writes the low n bytes of v at offset at in the file's byte order; the bytes must already
    // exist, which append ensures by growing f first.
    auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) f[at + i] = uint8_t(v >> (bigEndian ? 8 * (n - 1 - i) : 8 * i));
    };
    auto append = [&](uint32_t v, int n) {
        f.resize(f.size() + n);
        put(f.size() - n, v, n);
    };
    put(2, 42, 2);
    size_t link = 4;
    for (const StoredPage &p : pages) {
        // Zero rows per strip means one strip for the whole height. For kRgb, 4 rows at 2 per
        // strip give strips starting at rows 0 and 2.
        const uint32_t rps = p.rowsPerStrip ? p.rowsPerStrip : p.height;
        std::vector<uint32_t> offsets, counts;
        for (uint32_t y = 0; y < p.height; y += rps) {
            std::vector<uint8_t> strip = codedStrip(p, y, std::min(rps, p.height - y));
            // Only the final strip is shortened by cutShort bytes; for kShortStrip its 21 bytes
            // become 19.
            if (y + rps >= p.height) strip.resize(strip.size() - p.cutShort);
            offsets.push_back(uint32_t(f.size()));
            counts.push_back(uint32_t(strip.size()));
            f.insert(f.end(), strip.begin(), strip.end());
            // Keeps every following strip, array and directory at an even offset, since TIFF
            // offsets are word-aligned.
            if (f.size() % 2) f.push_back(0);
        }
        // Values that do not fit an entry.
        auto array = [&](const std::vector<uint32_t> &values, int n) {
            const uint32_t at = uint32_t(f.size());
            for (uint32_t v : values) append(v, n);
            return at;
        };
        // Arrays are written for every page, but a directory entry points at one only when its
        // values do not fit the 4-byte field.
        const uint32_t offsetsAt = array(offsets, 4), countsAt = array(counts, 4);
        const uint32_t bitsAt = array(std::vector<uint32_t>(p.samples, p.bits), 2);
        std::vector<uint32_t> map;
        for (int plane = 0; plane < 3; ++plane) {
            // The colour map has three planes of 2^bits 16-bit entries, each 8-bit level
            // multiplied by 257. For plane 1, entry 2: (2*110) % 256 = 220, stored as 56540. It is
            // built for every page but written only for palette pages.
            for (uint32_t i = 0; i < (1u << p.bits); ++i) map.push_back((i * (40 + 70 * plane)) % 256 * 257);
        }
        const uint32_t mapAt = p.photometric == 3 ? array(map, 2) : 0;
        struct Entry {
            uint16_t tag, type;
            uint32_t count, value;
        };
        const uint32_t strips = uint32_t(offsets.size());
        // Tags ImageWidth, ImageLength, BitsPerSample, Compression, PhotometricInterpretation,
        // FillOrder, StripOffsets, SamplesPerPixel, RowsPerStrip and StripByteCounts, in the
        // ascending order TIFF requires; type 3 is SHORT, 4 is LONG. A single strip puts its
        // offset and count inline, and one sample puts its bit count inline.
        std::vector<Entry> entries = {
            {256, 4, 1, p.width}, {257, 4, 1, p.height},
            {258, 3, p.samples, p.samples > 2 ? bitsAt : p.bits}, {259, 3, 1, p.compression},
            {262, 3, 1, p.photometric}, {266, 3, 1, p.fillOrder},
            {273, 4, strips, strips > 1 ? offsetsAt : offsets[0]}, {277, 3, 1, p.samples},
            {278, 4, 1, rps}, {279, 4, strips, strips > 1 ? countsAt : counts[0]}};
        // ColorMap comes last, keeping the tags ascending; its count is 3 * 2^bits.
        if (p.photometric == 3) entries.push_back({320, 3, uint32_t(map.size()), mapAt});
        const uint32_t directory = uint32_t(f.size());
        put(link, directory, 4);
        append(uint32_t(entries.size()), 2);
        for (const Entry &e : entries) {
            append(e.tag, 2);
            append(e.type, 2);
            append(e.count, 4);
            // A single SHORT sits in the first two bytes of the field.
            if (e.type == 3 && e.count == 1) {
                append(e.value, 2);
                append(0, 2);
            } else {
                append(e.value, 4);
            }
        }
        // Remembers where this directory's next-offset field lies. It stays zero, ending the
        // chain, unless another page follows.
        link = f.size();
        append(0, 4);
    }
    return f;
}

struct CopyCase {
    const char *name;
    std::vector<StoredPage> pages;
    bool bigEndian;
    int32_t compression;           // of the conversion
    int32_t first, count;          // the pages converted, from 0
};

// Fields go in StoredPage order: width, height, bits, samples, photometric, then compression, fill
// order and rows per strip where given. kRgb is 5 x 4 RGB, uncompressed, in strips of 2 rows.
const StoredPage kRgb = {5, 4, 8, 3, 2, 1, 1, 2};
const StoredPage kGrey = {7, 3, 8, 1, 1};
const StoredPage kPalette4 = {5, 3, 4, 1, 3};         // odd width: a padding nibble
const StoredPage kPalette8 = {3, 3, 8, 1, 3};
const StoredPage kWhiteBits = {13, 5, 1, 1, 0, 1, 1, 2};  // 3 padding bits, 3 strips
const StoredPage kBlackBitsLsb = {11, 3, 1, 1, 1, 1, 2};   // fill order 2
// PackBits at 3 rows per strip gives strips of 3 rows and 1 row.
const StoredPage kRgbPackBits = {5, 4, 8, 3, 2, 32773, 1, 3};
const StoredPage kBitsPackBits = {13, 5, 1, 1, 0, 32773, 1, 2};
const StoredPage kPalette4PackBits = {5, 3, 4, 1, 3, 32773};
const StoredPage kShortStrip = {7, 3, 8, 1, 1, 1, 1, 0, 2};
// Each 15-byte row codes to 20 bytes. Cutting 3 from the single strip leaves the last run's
// header, which announces three bytes, with none after it.
const StoredPage kShortPackBits = {5, 4, 8, 3, 2, 32773, 1, 0, 3};

// Cases that end in a failure status are checked only for equal statuses and untouched targets,
// not for page counts.
const CopyCase kCopyCases[] = {
    {"Rgb", {kRgb}, false, CMI_COMPRESSION_NONE, 0, 1},
    {"GreyBigEndian", {kGrey}, true, CMI_COMPRESSION_NONE, 0, 1},
    {"Palette4", {kPalette4}, false, CMI_COMPRESSION_NONE, 0, 1},
    {"Palette8BigEndian", {kPalette8}, true, CMI_COMPRESSION_NONE, 0, 1},
    {"WhiteBits", {kWhiteBits}, false, CMI_COMPRESSION_NONE, 0, 1},
    {"BitsLeastSignificantFirst", {kBlackBitsLsb}, false, CMI_COMPRESSION_NONE, 0, 1},
    {"Palette4LeastSignificantFirst", {{5, 3, 4, 1, 3, 1, 2}}, false, CMI_COMPRESSION_NONE, 0, 1},
    {"ThreeOfFourPages", {kWhiteBits, kRgb, kGrey, kPalette4}, false, CMI_COMPRESSION_NONE, 1, 3},
    {"PagesOfTwoFillOrders", {kWhiteBits, kBlackBitsLsb}, true, CMI_COMPRESSION_NONE, 0, 2},
    {"PackBitsRgb", {kRgbPackBits}, false, CMI_COMPRESSION_PACKBITS, 0, 1},
    {"PackBitsPages", {kBitsPackBits, kPalette4PackBits, kRgbPackBits}, true, CMI_COMPRESSION_PACKBITS, 0, 3},
    {"PackBitsIntoNone", {kRgbPackBits}, false, CMI_COMPRESSION_NONE, 0, 1},
    {"NoneIntoPackBits", {kRgb}, false, CMI_COMPRESSION_PACKBITS, 0, 1},
    {"MixedCodings", {kRgb, kRgbPackBits}, false, CMI_COMPRESSION_PACKBITS, 0, 2},
    {"MixedCodingsIntoNone", {kBitsPackBits, kPalette4, kRgbPackBits}, true, CMI_COMPRESSION_NONE, 0, 3},
    {"BitsAndPalette4IntoPackBits", {kWhiteBits, kPalette4, kBlackBitsLsb}, false, CMI_COMPRESSION_PACKBITS, 0, 3},
    {"StripShortOfItsRows", {kGrey, kShortStrip}, false, CMI_COMPRESSION_NONE, 0, 2},
    {"PackBitsEndingEarly", {kShortPackBits}, false, CMI_COMPRESSION_PACKBITS, 0, 1},
    {"PastTheLastPage", {kGrey}, false, CMI_COMPRESSION_NONE, 1, 1},
};

// gtest calls this to print a parameter in failure messages, so a case shows as its name instead
// of a byte dump.
void PrintTo(const CopyCase &c, std::ostream *os) { *os << c.name; }

class StoredRowCopies : public WriteFiles, public testing::WithParamInterface<CopyCase> {
protected:
    // Converts `in` into `out` with the copy of stored rows allowed or not.
    int32_t convert(const std::string &in, const std::string &out, bool decode) {
        const CopyCase &c = GetParam();
        // index and entries select the pages converted; compression is the output coding.
        const CmiAttribute options[] = {{"compression", c.compression}, {"index", c.first}, {"entries", c.count}};
        // The variable is set only for the decoding run and removed right after the call, so a
        // later copying run sees no leftover setting.
        if (decode) setenv("ORVO_FORCE_DECODE", "1", 1);
        int32_t status = -7;
        CmiFileFormatConvert(in.c_str(), out.c_str(), CMI_FORMAT_TIFF, CMI_FORMAT_TIFF, options, 3, &status);
        unsetenv("ORVO_FORCE_DECODE");
        return status;
    }
};

// Builds the case's TIFF and converts it once with decoding forced and once with the copy allowed.
// Statuses and output bytes must be equal. On success it also checks the page count and, when
// tiffinfo exists, that libtiff reports nothing.
TEST_P(StoredRowCopies, GiveTheFileOfTheGeneralPath) {
    const CopyCase &c = GetParam();
    const std::string in = (dir_ / "in.tif").string();
    const std::string copied = (dir_ / "copied.tif").string(), decoded = (dir_ / "decoded.tif").string();
    auto write = [](const std::string &path, const std::vector<uint8_t> &bytes) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    };
    write(in, tiffFile(c.pages, c.bigEndian));
    // Both targets exist: replaced when the conversion succeeds, unchanged
    // when it fails.
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    // The same three bytes in both targets show whether a failed conversion left them untouched.
    write(copied, old);
    write(decoded, old);
    const int32_t decodedStatus = convert(in, decoded, true);
    const int32_t copiedStatus = convert(in, copied, false);
    EXPECT_EQ(copiedStatus, decodedStatus);
    // No temporary named after the target with .ipi-partial may remain once the copying run ends.
    EXPECT_FALSE(fs::exists(copied + ".ipi-partial"));
    const std::vector<uint8_t> result = orvo::test::readFile(copied);
    // After a failure this compares two files that should both still be old; the next check
    // confirms they are.
    EXPECT_TRUE(result == orvo::test::readFile(decoded));
    if (decodedStatus != 0) {
        EXPECT_TRUE(result == old);
        return;
    }
    int32_t status = -7;
    // The output holds exactly the converted range, c.count pages.
    EXPECT_EQ(CmiInquireImageNumber(copied.c_str(), CMI_FORMAT_TIFF, nullptr, 0, &status), c.count);
    if (std::system("command -v tiffinfo >/dev/null 2>&1") == 0) {
        const std::string command = "tiffinfo -D '" + copied + "' 2>&1 >/dev/null | grep -q . && exit 1 || exit 0";
        EXPECT_EQ(std::system(command.c_str()), 0) << "libtiff complains about " << copied;
    }
}

// Test names end in the case name, as in
// Suite/StoredRowCopies.GiveTheFileOfTheGeneralPath/PackBitsRgb.
INSTANTIATE_TEST_SUITE_P(Suite, StoredRowCopies, testing::ValuesIn(kCopyCases),
                         [](const testing::TestParamInfo<CopyCase> &info) { return std::string(info.param.name); });

}  // namespace
