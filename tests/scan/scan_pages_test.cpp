// The page-by-page TIFF writer of `orvo scan`: one-page TIFF files from the
// library moved to where they land in the multi-page file, the file read
// back page by page, and coded pages that cannot be moved refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "orvo/orvocore.h"
#include "scan_coded.h"
#include "scan_pages.h"

namespace orvo::cli {
namespace {

// A packed 8-bit grey DIB, `width` x `height`, whose samples tell the page.
HGLOBAL greyPage(int32_t width, int32_t height, int page) {
    // Rows of a DIB are padded to a multiple of 4 bytes: a width of 34 gives (34 + 3) / 4 * 4 = 36
    // bytes per row, so the odd widths below leave padding at the end of each row.
    const size_t stride = (static_cast<size_t>(width) + 3) / 4 * 4;
    // The block holds the 40-byte header, a full 256-entry palette of 4 bytes each (1024 bytes),
    // then the rows; GHND makes it zero-filled, so padding bytes and each palette entry's fourth
    // byte stay 0.
    HGLOBAL dib = GlobalAlloc(GHND, 40 + 1024 + stride * static_cast<size_t>(height));
    auto *bytes = static_cast<uint8_t *>(GlobalLock(dib));
    // Header words in order: header size 40, width, a positive height (rows stored bottom-up),
    // planes 1 in the low half and 8 bits per pixel in the high half of one word, no compression,
    // image size, two zero resolutions, 256 colours used, 0 important.
    const uint32_t header[10] = {40, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1u | 8u << 16, 0,
                                 static_cast<uint32_t>(stride * height), 0, 0, 256, 0};
    std::memcpy(bytes, header, sizeof header);
    // Entry i gets blue, green and red all equal to i, so the palette is a grey ramp and a sample
    // reads as its own grey level.
    for (int i = 0; i < 256; ++i) std::memset(bytes + 40 + 4 * i, i, 3);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) bytes[1064 + y * stride + x] = static_cast<uint8_t>(x + 7 * y + 40 * page);
    GlobalUnlock(dib);
    return dib;
}

// A one-page TIFF file of `page` from the library.
std::vector<uint8_t> coded(HGLOBAL page) {
    // Encodes the single DIB as a one-page TIFF held in a library buffer; `size` receives its
    // length and `status` must come back 0.
    int32_t size = 0, status = 0;
    void *bytes = CmiGenerateAndExport(&page, 1, CMI_FORMAT_TIFF, &size, nullptr, 0, &status);
    EXPECT_EQ(status, 0);
    // The bytes are copied into a vector before the library buffer is released, so the returned
    // file does not depend on that buffer.
    std::vector<uint8_t> file(static_cast<const uint8_t *>(bytes), static_cast<const uint8_t *>(bytes) + size);
    CmiReleaseBuffer(bytes);
    return file;
}

// The bottom-left sample and the width of a packed 8-bit DIB.
void firstSample(HGLOBAL dib, int32_t &width, uint8_t &sample) {
    // Width sits at header offset 4 and the colours-used count at offset 32; pixels follow the
    // palette, whose entry count is read as 256 when that field is 0.
    const auto *bytes = static_cast<const uint8_t *>(GlobalLock(dib));
    std::memcpy(&width, bytes + 4, 4);
    uint32_t colors = 0;
    std::memcpy(&colors, bytes + 32, 4);
    // The sample read is the first byte of the first stored row; for a bottom-up DIB that is the
    // bottom-left pixel.
    sample = bytes[40 + 4 * (colors != 0 ? colors : 256)];
    GlobalUnlock(dib);
}

// Three pages of different widths go through begin, add and commit on one writer, and the library
// must then find exactly three pages, each with its own width and first sample.
TEST(ScanPages, TiffPagesAppendedOneByOneReadBackAsTheirPages) {
    const std::string path = ::testing::TempDir() + "scan_pages_test.tif";
    {
        // The writer is made inside a block, so it goes out of scope before the file is read back.
        auto pages = makeTiffPages(true);
        std::string why;
        ASSERT_TRUE(pages->begin(path, why)) << why;
        for (int page = 1; page <= 3; ++page) {
            HGLOBAL dib = greyPage(33 + page, 21, page);  // odd sizes: later pages are moved to word boundaries
            ASSERT_TRUE(pages->add(dib, why)) << why;
            // Each DIB is freed right after add returns, so add must have taken what it needs from
            // the DIB by then.
            GlobalFree(dib);
        }
        ASSERT_TRUE(pages->commit(why)) << why;
    }
    HGLOBAL read[3] = {};
    int32_t status = 0;
    // The read returns how many pages it found; on failure `status` is printed with the message.
    ASSERT_EQ(CmiReadAndParse(path.c_str(), read, 3, CMI_FORMAT_TIFF, 0, nullptr, 0, &status), 3) << status;
    for (int page = 1; page <= 3; ++page) {
        int32_t width = 0;
        uint8_t sample = 0;
        firstSample(read[page - 1], width, sample);
        EXPECT_EQ(width, 33 + page);
        EXPECT_EQ(sample, static_cast<uint8_t>(40 * page)) << "page " << page;  // the first row stored, x 0
        GlobalFree(read[page - 1]);
    }
    // The temporary file is removed only when every ASSERT before this line has held.
    std::remove(path.c_str());
}

// moveTiffOffsets rewrites a one-page file as if it began `base` bytes further in; it reports the
// new directory offset and the byte order found.
TEST(ScanPages, MovingATiffFileMovesEveryOffset) {
    HGLOBAL dib = greyPage(40, 30, 1);
    std::vector<uint8_t> file = coded(dib);
    GlobalFree(dib);
    const std::vector<uint8_t> original = file;
    uint64_t directory = 0;
    bool little = false;
    ASSERT_TRUE(moveTiffOffsets(file.data(), file.size(), 1000, directory, little));
    // Placed 1000 bytes in, behind a header pointing at its moved
    // directory, the moved file reads as the original.
    uint32_t first = 0;
    // The first directory offset is the 32-bit word at bytes 4..7 of the header, read in host
    // order; `little` being true shows the file is little-endian too.
    std::memcpy(&first, original.data() + 4, 4);
    EXPECT_EQ(directory, first + 1000u);
    EXPECT_TRUE(little);
    // 1000 zero bytes followed by the moved file, so every moved offset lands on the same byte as
    // before.
    std::vector<uint8_t> placed(1000, 0);
    placed.insert(placed.end(), file.begin(), file.end());
    // The moved file's first 8 bytes (byte-order mark, version and directory offset) are copied to
    // the front, making a header at offset 0 for the whole block.
    std::memcpy(placed.data(), file.data(), 8);
    HGLOBAL read = nullptr;
    int32_t status = 0;
    // Read from memory with the block's size given explicitly; exactly one page must come back.
    ASSERT_EQ(CmiImportAndParse(placed.data(), &read, 1, CMI_FORMAT_TIFF, 0, static_cast<int32_t>(placed.size()),
                                nullptr, 0, &status),
              1)
        << status;
    int32_t width = 0;
    uint8_t sample = 0;
    firstSample(read, width, sample);
    EXPECT_EQ(width, 40);
    // 40 is page 1's sample at x 0, y 0 (0 + 7*0 + 40*1).
    EXPECT_EQ(sample, 40);
    GlobalFree(read);
}

// One way of spoiling a coded file; `name` names the generated test and `base` is the offset
// passed to moveTiffOffsets.
struct DamageCase {
    const char *name;
    // Changes the coded file so that it cannot be moved.
    void (*damage)(std::vector<uint8_t> &file, uint32_t directory);
    uint64_t base;
};

class MoveRefusal : public ::testing::TestWithParam<DamageCase> {};

// Each case starts from a well-formed one-page file from the library, damages it, and
// moveTiffOffsets must then return false.
TEST_P(MoveRefusal, LeavesTheFileAlone) {
    HGLOBAL dib = greyPage(40, 30, 1);
    std::vector<uint8_t> file = coded(dib);
    GlobalFree(dib);
    uint32_t directory = 0;
    // The first directory's offset, read from header bytes 4..7, so a case can rewrite entries in
    // place.
    std::memcpy(&directory, file.data() + 4, 4);
    GetParam().damage(file, directory);
    uint64_t moved = 0;
    bool little = true;
    EXPECT_FALSE(moveTiffOffsets(file.data(), file.size(), GetParam().base, moved, little));
}

// The first entry of the directory (little-endian files from our writer).
void setEntry(std::vector<uint8_t> &file, uint32_t directory, uint16_t tag, uint16_t type, uint32_t count,
              uint32_t value) {
    // An entry starts 2 bytes into the directory, after its 16-bit entry count; each entry is 12
    // bytes: tag, type, count, then a 4-byte value or offset.
    uint8_t *entry = file.data() + directory + 2;
    std::memcpy(entry, &tag, 2);
    std::memcpy(entry + 2, &type, 2);
    std::memcpy(entry + 4, &count, 4);
    std::memcpy(entry + 8, &value, 4);
}

// Cases: the version word 43 instead of the classic TIFF 42; a directory offset at the end of the
// file; a 3-SHORT BitsPerSample (6 bytes, too large to sit inline) whose values start 2 bytes
// before the end; a StripOffsets entry one byte past the end; a field type of 99; a SubIFDs entry;
// a next-directory link; and a base of 2^32, which moves offsets past what 32 bits hold.
INSTANTIATE_TEST_SUITE_P(
    ScanPages, MoveRefusal,
    ::testing::Values(
        DamageCase{"NotTiff", [](std::vector<uint8_t> &file, uint32_t) { file[2] = 43; }, 8},
        DamageCase{"DirectoryPastTheEnd",
                   [](std::vector<uint8_t> &file, uint32_t) {
                       // The directory offset becomes the file size, so it points one byte past
                       // the last byte.
                       const uint32_t beyond = static_cast<uint32_t>(file.size());
                       std::memcpy(file.data() + 4, &beyond, 4);
                   },
                   8},
        DamageCase{"ValuesPastTheEnd",
                   [](std::vector<uint8_t> &file, uint32_t directory) {
                       // Tag 258 with type 3 (SHORT) and count 3: 6 bytes are stored elsewhere,
                       // but only 2 bytes remain after the offset written here.
                       setEntry(file, directory, 258, 3, 3, static_cast<uint32_t>(file.size()) - 2);
                   },
                   8},
        DamageCase{"StripPastTheEnd",
                   [](std::vector<uint8_t> &file, uint32_t directory) {
                       // Tag 273 (StripOffsets), one LONG whose value is one byte beyond the
                       // file's end.
                       setEntry(file, directory, 273, 4, 1, static_cast<uint32_t>(file.size()) + 1);
                   },
                   8},
        DamageCase{"UnknownFieldType",
                   [](std::vector<uint8_t> &file, uint32_t directory) { setEntry(file, directory, 256, 99, 1, 1); }, 8},
        DamageCase{"SubDirectory",
                   [](std::vector<uint8_t> &file, uint32_t directory) { setEntry(file, directory, 330, 4, 1, 8); }, 8},
        DamageCase{"SecondDirectory",
                   [](std::vector<uint8_t> &file, uint32_t directory) {
                       // The entry count sets where the next-directory link sits: directory + 2 +
                       // 12 * entries.
                       uint16_t entries = 0;
                       std::memcpy(&entries, file.data() + directory, 2);
                       // A nonzero link announces a second directory, which a one-page move
                       // refuses.
                       const uint32_t next = 8;
                       std::memcpy(file.data() + directory + 2 + 12 * entries, &next, 4);
                   },
                   8},
        DamageCase{"PastFourGigabytes", [](std::vector<uint8_t> &, uint32_t) {}, uint64_t{1} << 32}),
    [](const ::testing::TestParamInfo<DamageCase> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvo::cli
