// Format detection, routing of reads and writes to the formats, the write
// pipeline's all-or-nothing file, and TIFF page counting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/data/codes.h"
#include "core/pipeline/dispatch.h"
#include "core/formats/registry.h"
#include "tests/support/core_fixtures.h"
#include "tests/support/images.h"

namespace orvo {
namespace {

using test::Bytes;
using test::pointerPair;
using test::ScopedEnvironment;
using test::ScratchFolder;

// Builds a detection sample from leading bytes, padded with zeros up to `total` (16 by default),
// which is long enough for the memory detector's 10-byte minimum. A head longer than `total` is
// kept whole, not cut.
std::vector<uint8_t> bytesOf(std::initializer_list<uint8_t> head, size_t total = 16) {
    std::vector<uint8_t> bytes(head);
    if (bytes.size() < total) bytes.resize(total, 0);
    return bytes;
}

// Same as bytesOf, but the head comes from a C string without its terminating zero. For example,
// "BM" with the default total gives 'B', 'M' and then 14 zero bytes.
std::vector<uint8_t> textThenZeros(const char *text, size_t total = 16) {
    std::vector<uint8_t> bytes(text, text + std::strlen(text));
    if (bytes.size() < total) bytes.resize(total, 0);
    return bytes;
}

// ---------------------------------------------------------------------------
// Detection

struct DetectCase {
    // Becomes the instance name's suffix through the lambda at the end of the instantiation, so it
    // may hold only letters, digits and underscores.
    const char *name;
    std::vector<uint8_t> bytes;
    // This also decides the error the test expects: a known format must leave kOk, and 0 must
    // leave some other reason.
    int32_t format;  // 0: unknown
};

// Parameterized fixture: each DetectCase of the Signatures instantiation runs as its own test.
class DispatchDetect : public testing::TestWithParam<DetectCase> {};

// The memory path and the file path must give the same code for the same bytes. Only the memory
// path's error is checked here.
TEST_P(DispatchDetect, SignatureGivesTheFormatInMemoryAndInFiles) {
    const DetectCase &c = GetParam();
    ScopedEnvironment env;
    EXPECT_EQ(detectMemoryFormat(env, c.bytes.data(), c.bytes.size()), c.format);
    if (c.format != 0) EXPECT_EQ(lastError(env), kOk);
    else EXPECT_NE(lastError(env), kOk) << "an unknown format leaves a reason";

    // The same bytes go through a scratch file, so both detectors are tested on identical content.
    ScratchFolder folder;
    const std::string path = folder.file("image");
    ASSERT_TRUE(test::putFile(path, c.bytes));
    EXPECT_EQ(detectFileFormat(env, path.c_str()), c.format);
}

// The zero cases each differ from an accepted signature in one spot: the GIF version digits, the
// PCX third byte, the third byte after F0 F3, the last PNG byte, or letter case. A detector that
// matches too loosely fails them.
INSTANTIATE_TEST_SUITE_P(
    Signatures, DispatchDetect,
    testing::Values(
        DetectCase{"bmp", textThenZeros("BM"), 225},
        DetectCase{"gif87a", textThenZeros("GIF87a"), 92},
        DetectCase{"gif89a", textThenZeros("GIF89a"), 92},
        DetectCase{"tiff_little_endian", textThenZeros("II*"), 207},
        DetectCase{"tiff_big_endian", textThenZeros("MM"), 207},
        DetectCase{"jpeg", bytesOf({0xFF, 0xD8, 0xFF, 0xE0}), 235},
        DetectCase{"pcx", bytesOf({0x0A, 0x05, 0x01, 0x08}), 246},
        DetectCase{"pcx_any_version", bytesOf({0x0A, 0x00, 0x01}), 246},
        DetectCase{"sia_f0_f3_23", bytesOf({0xF0, 0xF3, 0x23}), 216},
        DetectCase{"sia_f0_f4", bytesOf({0xF0, 0xF4, 0x99}), 216},
        DetectCase{"png", bytesOf({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}), 259},
        DetectCase{"gif_other_version", textThenZeros("GIF90a"), 0},
        DetectCase{"pcx_without_encoding_byte", bytesOf({0x0A, 0x05, 0x02}), 0},
        DetectCase{"sia_wrong_third_byte", bytesOf({0xF0, 0xF3, 0x24}), 0},
        DetectCase{"png_signature_damaged", bytesOf({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x00}), 0},
        DetectCase{"lower_case_bmp", textThenZeros("bm"), 0},
        DetectCase{"plain_text", textThenZeros("hello, world"), 0}),
    [](const auto &info) { return std::string(info.param.name); });

// Memory detection needs at least 10 bytes. Nine bytes starting with "BM" give 0 and
// kInsufficientSize, while ten give 225, the BMP code of these cases. A null pointer is refused
// with kNonPermissibleOption even when the size given is 100.
TEST(DispatchDetectMemory, ShortOrMissingMemoryIsRefused) {
    ScopedEnvironment env;
    const std::vector<uint8_t> nine = textThenZeros("BM", 9);
    EXPECT_EQ(detectMemoryFormat(env, nine.data(), nine.size()), 0);
    EXPECT_EQ(lastError(env), kInsufficientSize);
    const std::vector<uint8_t> ten = textThenZeros("BM", 10);
    EXPECT_EQ(detectMemoryFormat(env, ten.data(), ten.size()), 225);
    EXPECT_EQ(detectMemoryFormat(env, nullptr, 100), 0);
    EXPECT_EQ(lastError(env), kNonPermissibleOption);
}

// Unlike memory, a short file is not refused for its length. The 3-byte file "BM\x01" still
// detects as 225. An empty file gives 0, and a missing file gives 0 with kFileOpenFailure.
TEST(DispatchDetectFile, ShortFilesAreTestedOnWhatTheyHold) {
    ScopedEnvironment env;
    ScratchFolder folder;
    const std::string shortBmp = folder.file("short.bmp"), empty = folder.file("empty");
    ASSERT_TRUE(test::putFile(shortBmp, {'B', 'M', 1}));
    ASSERT_TRUE(test::putFile(empty, {}));
    EXPECT_EQ(detectFileFormat(env, shortBmp.c_str()), 225);
    EXPECT_EQ(detectFileFormat(env, empty.c_str()), 0);
    EXPECT_EQ(detectFileFormat(env, folder.file("missing").c_str()), 0);
    EXPECT_EQ(lastError(env), kFileOpenFailure);
}

// The environment is given a log path. Detection that tries formats and finds none must not create
// that file, and error reporting must read 1 afterwards.
TEST(DispatchDetectLog, TrialParsesDoNotWriteTheLog) {
    ScratchFolder folder;
    const std::string log = folder.file("errors.log");
    ScopedEnvironment env(log.c_str());
    const std::vector<uint8_t> unknown = textThenZeros("no image here");
    EXPECT_EQ(detectMemoryFormat(env, unknown.data(), unknown.size()), 0);
    EXPECT_EQ(envAttr(env, EnvAttr::errorReportingState), 1) << "reporting is restored";
    EXPECT_FALSE(std::filesystem::exists(log));
}

// Detection goes by the signature alone, so this damaged BMP still detects as 225. The damage
// appears only when reading, as kSyntaxError, both returned and kept as the last error.
TEST(DispatchDetectFile, BrokenBmpIsStillBmpAndItsErrorIsReported) {
    ScopedEnvironment env;
    ScratchFolder folder;
    const std::string path = folder.file("broken.bmp");
    // "BM", a file header, then an information header of an unknown size.
    ASSERT_TRUE(test::putFile(path, Bytes().text("BM").u32(70).u32(0).u32(54).u32(7).zeros(50).data()));
    ASSERT_EQ(detectFileFormat(env, path.c_str()), 225);
    DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(readImage(env, path.c_str(), image, 225, {}), kSyntaxError);
    EXPECT_EQ(lastError(env), kSyntaxError);
}

// ---------------------------------------------------------------------------
// Routing

TEST(DispatchRoute, FormatsWithoutAReaderEndWith18) {
    ScopedEnvironment env;
    ScratchFolder folder;
    const std::string path = folder.file("image");
    // All 64 bytes start with the little-endian TIFF signature and are offered to every code in
    // the loop, both as a file and from memory.
    const std::vector<uint8_t> bytes = textThenZeros("II*", 64);
    ASSERT_TRUE(test::putFile(path, bytes));
    // Write-only formats (271 DIB header, 269 SGI), codes that are not formats,
    // and whichever readable formats have no reader built in yet.
    int refused = 0;
    // Codes whose registry entry has a reader are skipped, so the set actually checked shrinks as
    // readers are added.
    for (int32_t format : {271, 269, 0, 4242, 207, 259, 92, 235, 246, 216, 215}) {
        const FormatEntry *entry = findFormat(format);
        if (entry != nullptr && entry->reader != nullptr) continue;
        SCOPED_TRACE(format);
        ++refused;
        DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(readImage(env, path.c_str(), image, format, {}), kOutOfRange);
        EXPECT_EQ(lastError(env), kOutOfRange);
        // The destination's file format stays 0 after a refused read.
        EXPECT_EQ(image->get(Attr::fileFormat), 0) << "a refused read leaves the destination alone";
        EXPECT_EQ(readImageFromMemory(env, bytes.data(), bytes.size(), image, format, {}), kOutOfRange);
        // Destroyed at the end of each pass, so every code starts with a fresh destination.
        ASSERT_EQ(destroyObject(env, image), kOk);
    }
    // At least 4 codes must reach the refusal; the four named as write-only or not formats are
    // expected to stay without a reader. A smaller count means the skip condition let those codes
    // through.
    EXPECT_GE(refused, 4);
}

TEST(DispatchRoute, UnknownParseModesEndWith18) {
    ScopedEnvironment env;
    std::vector<uint8_t> bmp = test::makeBmp(1, 1, 24, {}, {1, 2, 3, 0});
    DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr);
    ASSERT_NE(image, nullptr);
    // A memory source is described by two attributes, the block's address and its byte size.
    // MissingSizeIsRefused drops the size.
    const CmiAttribute memory[] = {pointerPair("applicationAddressSpace", bmp.data()),
                                   {"size", static_cast<intptr_t>(bmp.size())}};
    // The modes 1, 170, 173 and -1 are each refused with kOutOfRange for the BMP code. The same
    // list with mode 172 then reads the 1 x 1, 24-bit bitmap and gives bDimension 3.
    for (int32_t mode : {1, 170, 173, -1}) {
        EXPECT_EQ(parseImage(env, nullptr, image, 225, mode, memory), kOutOfRange) << mode;
    }
    EXPECT_EQ(parseImage(env, nullptr, image, 225, 172, memory), kOk);
    EXPECT_EQ(image->get(Attr::bDimension), 3);
}

// A memory source given without its length is refused: nothing else could
// bound the reads to the caller's block.
TEST(DispatchMemorySource, MissingSizeIsRefused) {
    ScopedEnvironment env;
    const std::vector<uint8_t> bmp = test::makeBmp(64, 64, 24, {}, {1, 2, 3, 0});
    std::vector<uint8_t> block(bmp);  // exactly the bytes the caller owns
    // A 100 x 100, 3-band work-space destination, larger than the 64 x 64 source bitmap.
    const CmiAttribute destList[] = {
        {"repository", code::kWorkSpace}, {"xDimension", 100}, {"yDimension", 100}, {"bDimension", 3}};
    DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, destList);
    ASSERT_NE(image, nullptr);
    const CmiAttribute list[] = {pointerPair("applicationAddressSpace", block.data())};
    // Mode 0 with only the address in the list: the call must end with kInsufficientSize.
    EXPECT_EQ(parseImage(env, nullptr, image, 225, 0, list), kInsufficientSize);
}

// ---------------------------------------------------------------------------
// Writing: the target is complete or absent

DataObject *smallImage(Environment *env, std::vector<CmiAttribute> list) {
    // The case's attributes come first, then the fixed work-space repository and the 3 x 2
    // geometry; band count and data type come from the case or the object's defaults.
    list.push_back({"repository", code::kWorkSpace});
    list.push_back({"xDimension", 3});
    list.push_back({"yDimension", 2});
    DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, list);
    if (image == nullptr) return nullptr;
    // The object reports its own byte size, which depends on the data type and bands the list
    // chose, so the buffer fits whatever was created.
    uint64_t size = 0;
    dataSize(env, image, &size);
    std::vector<uint8_t> samples(static_cast<size_t>(size));
    // Fills with i*40 + 3 kept to a byte: 3, 43, 83, ..., 243, then 27 (283 mod 256). Neighbouring
    // samples therefore differ.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 40 + 3);
    // A failed fill returns null like a failed creation, and the test then stops at ASSERT_NE.
    if (test::writeAllSamples(env, image, samples) != kOk) return nullptr;
    return image;
}

struct WriteFailure {
    const char *name;
    // Extra attributes of the source image, passed on to smallImage.
    std::vector<CmiAttribute> source;
    int32_t format;
    // Write options passed to writeImage.
    std::vector<CmiAttribute> options;
    // The status writeImage must return, and also leave as the environment's last error.
    int expected;
};

class DispatchWriteFailure : public testing::TestWithParam<WriteFailure> {};

// Each case runs twice. Into an empty folder, nothing may remain after the failure. Over an
// existing 4-byte file, that file must stay the folder's only entry with its bytes intact, so
// neither a partial target nor a temporary file beside it is allowed.
TEST_P(DispatchWriteFailure, LeavesNoFileAndKeepsAnExistingOne) {
    const WriteFailure &c = GetParam();
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over an existing file" : "new file");
        ScopedEnvironment env;
        ScratchFolder folder;
        const std::string path = folder.file("out.bmp");
        const std::vector<uint8_t> previous = {'k', 'e', 'e', 'p'};
        if (existing) ASSERT_TRUE(test::putFile(path, previous));
        DataObject *source = smallImage(env, c.source);
        ASSERT_NE(source, nullptr);

        EXPECT_EQ(writeImage(env, source, path.c_str(), c.format, c.options), c.expected);
        EXPECT_EQ(lastError(env), c.expected);
        if (existing) {
            // Comparing the whole listing, not just the target, also catches a leftover file with
            // another name.
            EXPECT_EQ(folder.entries(), std::vector<std::string>{"out.bmp"});
            EXPECT_EQ(test::fileBytes(path), previous);
        } else {
            EXPECT_TRUE(folder.entries().empty());
        }
    }
}

// Different cases fail at different points: format-code checks with kOutOfRange, option and source
// checks with kNonPermissibleOption, and a sample-type mismatch with kMismatchDataType, which its
// name places after the header.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchWriteFailure,
    testing::Values(
        WriteFailure{"sixteen_bit_single_band", {{"dataType", 174}}, 225, {}, kNonPermissibleOption},
        WriteFailure{"sixteen_bit_requested", {}, 225, {{"dataPrecision", 16}}, kNonPermissibleOption},
        WriteFailure{"signed_samples_after_the_header", {{"dataType", 174}, {"dataPrecision", 8}}, 225, {},
                     kMismatchDataType},
        WriteFailure{"coding_without_a_codec", {}, 225, {{"compression", 136}}, kNonPermissibleOption},
        WriteFailure{"compressed_source", {{"compression", 234}}, 225, {}, kNonPermissibleOption},
        WriteFailure{"format_without_a_writer", {}, 216, {}, kOutOfRange},
        WriteFailure{"not_a_format", {}, 4242, {}, kOutOfRange}),
    [](const auto &info) { return std::string(info.param.name); });

// A 3 x 2, 3-band colour image is written as BMP (225) and read back. It must give the same
// dimensions and samples, both as a new file and over a larger existing one.
TEST(DispatchWrite, BmpRoundTripsThroughAFile) {
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over an existing file" : "new file");
        ScopedEnvironment env;
        ScratchFolder folder;
        const std::string path = folder.file("out.bmp");
        // 4000 bytes of 0x55, much longer than the result, so the size check below shows that no
        // old content is left past the new end.
        if (existing) ASSERT_TRUE(test::putFile(path, std::vector<uint8_t>(4000, 0x55)));
        const CmiAttribute list[] = {{"repository", code::kWorkSpace}, {"xDimension", 3}, {"yDimension", 2},
                                     {"bDimension", 3}};
        DataObject *source = createObject(env, nullptr, ObjectClass::ColourImage, nullptr, list);
        ASSERT_NE(source, nullptr);
        // 18 samples in the object's own order; the readback must equal them exactly.
        const std::vector<uint8_t> samples = {10, 20, 30, 40, 50, 60, 1, 2, 3, 4, 5, 6, 200, 210, 220, 230, 240, 250};
        ASSERT_EQ(test::writeAllSamples(env, source, samples), kOk);

        ASSERT_EQ(writeImage(env, source, path.c_str(), 225, {}), kOk);
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"out.bmp"});
        // 54 header bytes plus 2 rows of 12. Three pixels of 3 bytes make 9 bytes, which BMP rows
        // pad to the next multiple of 4.
        EXPECT_EQ(test::fileBytes(path).size(), 54u + 2 * 12);
        EXPECT_EQ(detectFileFormat(env, path.c_str()), 225);

        // Only the repository is given, so the dimensions checked below must come from the file.
        const CmiAttribute destList[] = {{"repository", code::kWorkSpace}};
        DataObject *back = createObject(env, nullptr, ObjectClass::ColourImage, nullptr, destList);
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(readImage(env, path.c_str(), back, 225, {}), kOk);
        EXPECT_EQ(back->get(Attr::xDimension), 3);
        EXPECT_EQ(back->get(Attr::yDimension), 2);
        EXPECT_EQ(back->get(Attr::bDimension), 3);
        std::vector<uint8_t> read;
        ASSERT_EQ(test::readAllSamples(env, back, &read), kOk);
        EXPECT_EQ(read, samples);
    }
}

// ---------------------------------------------------------------------------
// TIFF page counting

struct TiffChain {
    const char *name;
    bool littleEndian;
    // The number of one-entry directories after the 8-byte header. With 0, the header's first
    // offset is written as 0.
    int directories;
    int loopTo;           // index the last directory points back to, or -1
    size_t cutBytes;      // bytes removed from the end of the file
    int32_t pages;        // 0: not counted, reason 22
};

// Header, then `directories` directories of one entry each, chained in order.
std::vector<uint8_t> buildTiff(const TiffChain &c) {
    // Each directory is a 2-byte entry count, one 12-byte entry and a 4-byte next offset: 18 bytes
    // in all.
    constexpr uint32_t kDirectoryBytes = 2 + 12 + 4;
    Bytes b(c.littleEndian);
    // The first directory starts right after the 8-byte header, at offset 8.
    b.text(c.littleEndian ? "II" : "MM").u16(42).u32(c.directories > 0 ? 8 : 0);
    for (int i = 0; i < c.directories; ++i) {
        // Directory i sits at 8 + 18*i. Each next offset points at the following directory; the
        // last one points at directory loopTo, or is 0 to end the chain. For example, 3
        // directories with loopTo 1 give the offsets 26, 44 and then 26 again.
        uint32_t next = i + 1 < c.directories ? 8 + kDirectoryBytes * (i + 1)
                        : c.loopTo >= 0      ? 8 + kDirectoryBytes * c.loopTo
                                             : 0;
        b.u16(1);                                    // one entry:
        b.u16(256).u16(3).u32(1).u16(1).u16(0);      // ImageWidth, SHORT, 1
        b.u32(next);
    }
    std::vector<uint8_t> bytes = b.data();
    // Cutting bytes from the end gives a truncated file. The min makes a cutBytes larger than the
    // file give an empty vector instead of an underflow.
    bytes.resize(bytes.size() - std::min(c.cutBytes, bytes.size()));
    return bytes;
}

class DispatchTiffPages : public testing::TestWithParam<TiffChain> {};

// The file counter and the memory counter must agree on both the count and the error: a count
// above 0 leaves kOk, and 0 leaves kSyntaxError.
TEST_P(DispatchTiffPages, CountsEachDirectoryOnce) {
    const TiffChain &c = GetParam();
    const std::vector<uint8_t> bytes = buildTiff(c);
    ScopedEnvironment env;
    ScratchFolder folder;
    const std::string path = folder.file("pages.tif");
    ASSERT_TRUE(test::putFile(path, bytes));

    EXPECT_EQ(countTiffPages(env, path.c_str()), c.pages);
    EXPECT_EQ(lastError(env), c.pages > 0 ? kOk : kSyntaxError);
    EXPECT_EQ(countTiffPagesInMemory(env, bytes.data(), bytes.size()), c.pages);
    EXPECT_EQ(lastError(env), c.pages > 0 ? kOk : kSyntaxError);
}

// A chain that points back must stop at the first repeated directory, so 3 looping directories
// count 3 and a directory pointing at itself counts 1. Cutting 5 bytes breaks only the last
// directory: 3 directories count 2, and a lone one counts 0.
INSTANTIATE_TEST_SUITE_P(
    Chains, DispatchTiffPages,
    testing::Values(TiffChain{"little_endian_one_page", true, 1, -1, 0, 1},
                    TiffChain{"big_endian_one_page", false, 1, -1, 0, 1},
                    TiffChain{"little_endian_three_pages", true, 3, -1, 0, 3},
                    TiffChain{"big_endian_three_pages", false, 3, -1, 0, 3},
                    TiffChain{"loop_back_to_the_first", true, 3, 0, 0, 3},
                    TiffChain{"loop_back_to_the_middle", false, 3, 1, 0, 3},
                    TiffChain{"directory_pointing_at_itself", true, 1, 0, 0, 1},
                    TiffChain{"last_directory_truncated", true, 3, -1, 5, 2},
                    TiffChain{"only_directory_truncated", false, 1, -1, 5, 0},
                    TiffChain{"no_directory", true, 0, -1, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DispatchTiffPagesHostile, BadHeadersAndOffsetsCountNothingOrStop) {
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        int32_t pages;
    };
    const Case cases[] = {
        {"bmp", test::makeBmp(1, 1, 24, {}, {0, 0, 0, 0}), 0},
        {"empty", {}, 0},
        {"header_cut", Bytes().text("II").u16(42).data(), 0},
        {"wrong_version", Bytes().text("II").u16(43).u32(8).u16(0).u32(0).data(), 0},
        {"mixed_byte_order", Bytes().text("IM").u16(42).u32(8).u16(0).u32(0).data(), 0},
        {"first_offset_past_the_end", Bytes().text("II").u16(42).u32(0xFFFFFFF0u).data(), 0},
        {"entry_count_past_the_end", Bytes().text("II").u16(42).u32(8).u16(0xFFFF).u32(0).data(), 0},
        {"next_offset_past_the_end", Bytes(false).text("MM").u16(42).u32(8).u16(0).u32(0xFFFFFFFFu).data(), 1},
    };
    ScopedEnvironment env;
    ScratchFolder folder;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty vector's data() may be null, so the empty case is checked only through a file.
        if (!c.bytes.empty()) {
            EXPECT_EQ(countTiffPagesInMemory(env, c.bytes.data(), c.bytes.size()), c.pages);
            // Only a count of 0 fixes the error expected. The last case counts its one valid
            // directory and stops at the next offset that lies past the end.
            if (c.pages == 0) EXPECT_EQ(lastError(env), kSyntaxError);
        }
        const std::string path = folder.file(c.name);
        ASSERT_TRUE(test::putFile(path, c.bytes));
        EXPECT_EQ(countTiffPages(env, path.c_str()), c.pages);
        if (c.pages == 0) EXPECT_EQ(lastError(env), kSyntaxError);
    }
    // A missing file counts 0 with kFileOpenFailure rather than kSyntaxError.
    EXPECT_EQ(countTiffPages(env, folder.file("missing.tif").c_str()), 0);
    EXPECT_EQ(lastError(env), kFileOpenFailure);
}

}  // namespace
}  // namespace orvo
