// The media format detector: a table of small inputs built here, each with
// what it shows, run from memory and from a file; the reads the detector
// makes of hostile inputs; global memory blocks; the open failures of
// DetectFile; and the shared corpus when it is present.
#include "controls/common/media_format_detector.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "controls/common/error_codes.h"
#include "platform/file.h"

namespace orvo::controls {
namespace {

using Bytes = std::vector<uint8_t>;

// ------------------------------------------------------------ byte fixtures

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes zeros(size_t n) { return Bytes(n, 0); }
Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void put16(Bytes &b, size_t at, uint16_t v, bool little) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = static_cast<uint8_t>(little ? v : v >> 8);
    b[at + 1] = static_cast<uint8_t>(little ? v >> 8 : v);
}
void put32(Bytes &b, size_t at, uint32_t v, bool little) {
    put16(b, at + (little ? 0 : 2), static_cast<uint16_t>(v), little);
    put16(b, at + (little ? 2 : 0), static_cast<uint16_t>(v >> 16), little);
}
Bytes le32(uint32_t v) {
    Bytes b;
    put32(b, 0, v, true);
    return b;
}
Bytes be32(uint32_t v) {
    Bytes b;
    put32(b, 0, v, false);
    return b;
}

// TIFF: directories at given offsets, chained in the order given; the last
// links to `lastNext` (0 ends the chain).  Each entry holds one value of 16
// bits in the first half of its value field.
struct Entry {
    uint16_t tag, type, value;
};
struct Directory {
    uint32_t offset;
    std::vector<Entry> entries;
};
Bytes tiff(bool little, const std::vector<Directory> &directories, uint32_t lastNext = 0) {
    Bytes b = little ? text("II") : text("MM");
    put16(b, 2, 42, little);
    put32(b, 4, directories.front().offset, little);
    for (size_t i = 0; i < directories.size(); ++i) {
        const Directory &d = directories[i];
        put16(b, d.offset, static_cast<uint16_t>(d.entries.size()), little);
        size_t at = d.offset + 2;
        for (const Entry &e : d.entries) {
            put16(b, at, e.tag, little);
            put16(b, at + 2, e.type, little);
            put32(b, at + 4, 1, little);
            put32(b, at + 8, 0, little);
            put16(b, at + 8, e.value, little);
            at += 12;
        }
        put32(b, at, i + 1 < directories.size() ? directories[i + 1].offset : lastNext, little);
    }
    return b;
}
const std::vector<Entry> kPicture = {{256, 3, 16}, {257, 3, 16}, {259, 3, 1}};  // 16 x 16, uncompressed
const std::vector<Entry> kLzw = {{256, 3, 16}, {257, 3, 16}, {259, 3, 5}};
Bytes padded(Bytes b, size_t size) {
    b.resize(size);
    return b;
}

// A directory whose successor starts inside its own entries: each is sound
// alone, but together they claim more bytes than the input holds.  The
// first (at 8) has ten SHORT entries of count 1 and tag 10 and links to 10;
// read from 10, its first tag (10) is the second's count, its types (1) the
// second's tags and its counts (1) the second's types; the second's link
// takes the high half of the first's link, 0.
Bytes overlappingDirectories() {
    return padded(tiff(true, {{8, std::vector<Entry>(10, Entry{10, 1, 0})}}, 10), 136);
}

// SIA: header bytes, then the two command words at the variant's offsets.
Bytes sia(uint8_t variant, uint32_t second = 0xF4000020) {
    const size_t words = variant == 0xF3 ? 804 : 1060;
    return Bytes{0xF0, variant, '#'} + zeros(words - 3) + be32(0xF5000024) + be32(second);
}

// PCX: a 128-byte ZSoft header.
Bytes pcx(uint8_t version, uint8_t encoding, uint8_t bits, uint8_t paletteType) {
    Bytes b = zeros(128);
    b[0] = 0x0A;
    b[1] = version;
    b[2] = encoding;
    b[3] = bits;
    b[68] = paletteType;
    return b;
}

const Bytes kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
const Bytes kJfif = Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10} + text("JFIF") + zeros(10);
const Bytes kSoi = {0xFF, 0xD8}, kSof0 = {0xFF, 0xC0}, kEoi = {0xFF, 0xD9};

struct DetectCase {
    const char *name;
    Bytes input;
    int32_t format;  // -1 unless error is 0
    int32_t kind;
    int32_t error;
};

std::vector<DetectCase> detectCases() {
    Bytes straddling = padded(tiff(true, {{1015, kPicture}}), 1100);  // entries cross offset 1024
    Bytes lzwFar = padded(tiff(true, {{100000, kLzw}}), 100100);
    Bytes lzwThird = tiff(true, {{8, kPicture}, {60, kPicture}, {120, kLzw}});
    Bytes firstAtEnd = padded(tiff(true, {{8, kPicture}}), 50);
    put32(firstAtEnd, 4, 48, true);  // length - 2
    Bytes entriesCut = tiff(true, {{8, kPicture}});
    put16(entriesCut, 8, 5, true);  // five entries claimed, three present
    entriesCut.resize(47);          // and the fourth cut after its tag
    return {
        // RIFF forms; another form goes on to the later tests.
        {"RIFF WAVE", text("RIFF") + le32(12) + text("WAVEfmt ") + zeros(4), zplFileWAVE, zplMediaSound, 0},
        {"RIFF RMID is MIDI", text("RIFF") + le32(12) + text("RMIDdata") + zeros(4), zplFileMIDI, zplMediaSound, 0},
        {"RIFF AVI", text("RIFF") + le32(12) + text("AVI LIST") + zeros(4), zplFileAVI, zplMediaMovie, 0},
        {"RIFF WEBP holding a JPEG stream", text("RIFF") + le32(12) + text("WEBP") + kSoi + kSof0, zplFileJPEG,
         zplMediaImage, 0},
        // Standard MIDI files: the header length's high byte is 0.
        {"MThd then 0", text("MThd") + Bytes{0, 0, 0, 6} + zeros(6), zplFileMIDI, zplMediaSound, 0},
        {"MThd then 1 is not MIDI", text("MThd") + Bytes{1, 0, 0, 6} + zeros(6), -1, -1, 2001},
        // MPEG start codes.
        {"MPEG sequence header", Bytes{0, 0, 1, 0xB3} + zeros(8), zplFileMPEG, zplMediaMovie, 0},
        {"MPEG pack header", Bytes{0, 0, 1, 0xBA} + zeros(8), zplFileMPEG, zplMediaMovie, 0},
        {"MPEG other start code", Bytes{0, 0, 1, 0xB5} + zeros(8), -1, -1, 2001},
        // BMP: the declared file size against the real length.
        {"BMP, size as declared", text("BM") + le32(40) + zeros(34), zplFileBMP, zplMediaImage, 0},
        {"BMP, declared size 0", text("BM") + le32(0) + zeros(34), zplFileBMP, zplMediaImage, 0},
        {"BMP, declared size past the end", text("BM") + le32(41) + zeros(34), -1, -1, 2001},
        {"BM alone: its size field is past the end", text("BM"), -1, -1, 2001},
        // TIFF byte orders and field types.
        {"TIFF II", tiff(true, {{8, kPicture}}), zplFileTIFF, zplMediaImage, 0},
        {"TIFF MM", tiff(false, {{8, kPicture}}), zplFileTIFF, zplMediaImage, 0},
        {"TIFF II, types 1..12",
         tiff(true, {{8, {{256, 1, 0}, {257, 2, 0}, {258, 3, 0}, {259, 4, 0}, {262, 5, 0}, {263, 6, 0},
                          {264, 7, 0}, {265, 8, 0}, {266, 9, 0}, {269, 10, 0}, {270, 11, 0}, {271, 12, 0}}}}),
         zplFileTIFF, zplMediaImage, 0},
        {"TIFF II, SSHORT field", tiff(true, {{8, {{256, 3, 16}, {300, 8, 1}}}}), zplFileTIFF, zplMediaImage, 0},
        {"TIFF MM, SSHORT field is not TIFF", tiff(false, {{8, {{256, 3, 16}, {300, 8, 1}}}}), -1, -1, 2001},
        {"TIFF MM, RATIONAL field", tiff(false, {{8, {{282, 5, 72}}}}), zplFileTIFF, zplMediaImage, 0},
        {"TIFF II, type 13 is not TIFF", tiff(true, {{8, {{330, 13, 0}}}}), -1, -1, 2001},
        {"TIFF II, type 0 is not TIFF", tiff(true, {{8, {{256, 0, 0}}}}), -1, -1, 2001},
        {"TIFF II, first directory at length - 2", firstAtEnd, -1, -1, 2001},
        // LZW anywhere refuses the file.
        {"TIFF II LZW", tiff(true, {{8, kLzw}}), -1, -1, 2000},
        {"TIFF MM LZW", tiff(false, {{8, kLzw}}), -1, -1, 2000},
        {"TIFF LZW in the third directory", lzwThird, -1, -1, 2000},
        {"TIFF LZW 100 KB in", lzwFar, -1, -1, 2000},
        // Directories anywhere, through the moving window.
        {"TIFF chain going back and forth past 1024",
         padded(tiff(true, {{3000, kPicture}, {1500, kPicture}, {2500, kPicture}}), 3100), zplFileTIFF,
         zplMediaImage, 0},
        {"TIFF entries across the window edge", straddling, zplFileTIFF, zplMediaImage, 0},
        {"TIFF link with the sign bit set ends the chain", tiff(true, {{8, kPicture}}, 0x80000000u),
         zplFileTIFF, zplMediaImage, 0},
        // Broken chains.
        {"TIFF link past the end", tiff(true, {{8, kPicture}}, 5000), -1, -1, 2001},
        {"TIFF entries past the end", entriesCut, -1, -1, 2001},
        {"TIFF directory linking to itself", tiff(true, {{8, kPicture}}, 8), -1, -1, 2001},
        {"TIFF loop back to the first directory", tiff(true, {{8, kPicture}, {60, kPicture}}, 8), -1, -1, 2001},
        {"TIFF loop entered after two directories",
         tiff(true, {{8, kPicture}, {60, kPicture}, {120, kPicture}, {180, kPicture}}, 120), -1, -1, 2001},
        {"TIFF overlapping directories", overlappingDirectories(), -1, -1, 2001},
        // GIF is refused.
        {"GIF87a", text("GIF87a") + zeros(7), -1, -1, 2000},
        {"GIF89a", text("GIF89a") + zeros(7), -1, -1, 2000},
        {"GIF88a is nothing", text("GIF88a") + zeros(7), -1, -1, 2001},
        // PNG.
        {"PNG", kPngSignature + zeros(8), zplFilePNG, zplMediaImage, 0},
        {"PNG signature with a wrong last byte", Bytes(kPngSignature.begin(), kPngSignature.end() - 1) +
                                                      Bytes{'\r'} + zeros(8), -1, -1, 2001},
        // JPEG at the start, with JFIF or without.
        {"JFIF", kJfif, zplFileJPEG, zplMediaImage, 0},
        {"FF D8 FF without JFIF (Exif)", Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0, 0x10} + text("Exif") + zeros(6),
         zplFileJPEG, zplMediaImage, 0},
        {"FF D8 FF alone: the first test's read passes the end, which sticks", Bytes{0xFF, 0xD8, 0xFF}, -1, -1,
         2001},
        // SIA in both variants.
        {"SIA F3", sia(0xF3), zplFileSIA, zplMediaImage, 0},
        {"SIA F4", sia(0xF4), zplFileSIA, zplMediaImage, 0},
        {"SIA F3, wrong second word", sia(0xF3, 0xF4000021), -1, -1, 2001},
        {"SIA header cut short, a JPEG stream after it", Bytes{0xF0, 0xF3, '#'} + kSoi + kSof0, -1, -1, 2001},
        // PCX header fields.
        {"PCX", pcx(5, 1, 8, 1), zplFilePCX, zplMediaImage, 0},
        {"PCX version 0, 1 bit, palette type 2", pcx(0, 1, 1, 2), zplFilePCX, zplMediaImage, 0},
        {"PCX version 4", pcx(4, 1, 8, 1), -1, -1, 2001},
        {"PCX without run-length encoding", pcx(5, 0, 8, 1), -1, -1, 2001},
        {"PCX with 24 bits", pcx(5, 1, 24, 1), -1, -1, 2001},
        {"PCX palette type 0", pcx(5, 1, 8, 0), -1, -1, 2001},
        // The marker scan: a JPEG stream after other bytes.
        {"JPEG stream after 700 bytes", zeros(700) + kSoi + Bytes{0xFF, 0xE1, 0, 2} + kSof0, zplFileJPEG,
         zplMediaImage, 0},
        {"JPEG stream with stuffed and fill bytes",
         text("ab") + Bytes{0xFF, 0x00} + kSoi + Bytes{0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xC2}, zplFileJPEG,
         zplMediaImage, 0},
        {"JPEG stream, a table marker follows", text("ab") + kSoi + Bytes{0xFF, 0xC4}, zplFileJPEG, zplMediaImage,
         0},
        {"JPEG stream, 0xFF at the end of the window", zeros(1023) + Bytes{0xFF, 0xD8} + kSof0, zplFileJPEG,
         zplMediaImage, 0},
        {"JPEG stream, 0xFF at the end of the head", zeros(511) + kSoi + kSof0, zplFileJPEG, zplMediaImage, 0},
        {"JPEG stream, 0xFF at the end of a scan window (1024 + 32 KiB)", zeros(33791) + kSoi + kSof0, zplFileJPEG,
         zplMediaImage, 0},
        {"frame marker before the start of image", text("ab") + kSof0 + kSoi + kSof0, -1, -1, 2001},
        {"second start of image", text("ab") + kSoi + kSoi + kSof0, -1, -1, 2001},
        {"end of image before the frame marker", text("ab") + kSoi + kEoi + kSof0, -1, -1, 2001},
        {"start of image at the very end", text("abcd") + kSoi, -1, -1, 2001},
        {"0xFF as the last byte", text("abcd") + kSoi + Bytes{0xFF}, -1, -1, 2001},
        // Nothing.
        {"empty", {}, -1, -1, 2001},
        {"text", text("plain text, nothing more\n"), -1, -1, 2001},
    };
}

// ------------------------------------------------------------ helpers

// A folder of its own under the temporary folder, removed afterwards.
class DetectorFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = platform::temporaryFolder() + "/orvo-detect-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        folder_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(folder_, ignored);
    }
    std::string write(const std::string &name, const Bytes &bytes) {
        const std::string path = folder_ + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::string folder_;
};

struct Result {
    bool ok;
    int32_t format, kind, error;
    bool operator==(const Result &) const = default;
};
std::ostream &operator<<(std::ostream &out, const Result &r) {
    return out << (r.ok ? "true" : "false") << " format " << r.format << " kind " << r.kind << " error " << r.error;
}
Result resultOf(const MediaFormatDetector &detector, bool ok) {
    return {ok, detector.format(), detector.kind(), detector.error()};
}

// A memory source that records every read, and may claim more bytes than
// it holds (a file cut short while it is read).
class RecordingSource : public ByteSource {
public:
    explicit RecordingSource(const Bytes &bytes, int64_t statedLength = -1)
        : memory_(bytes.data(), bytes.size()), statedLength_(statedLength) {}
    int64_t length() const override { return statedLength_ >= 0 ? statedLength_ : memory_.length(); }
    int64_t position() const override { return memory_.position(); }
    void setPosition(int64_t position) override { memory_.setPosition(position); }
    int64_t readAt(int64_t offset, uint8_t *buffer, size_t count) override {
        if (offset < 0 || offset >= length()) ++outsideReads;
        const int64_t got = memory_.readAt(offset, buffer, count);
        bytesRead += got > 0 ? got : 0;
        return got;
    }
    int outsideReads = 0;
    int64_t bytesRead = 0;

private:
    MemoryByteSource memory_;
    int64_t statedLength_;
};

// ------------------------------------------------------------ tests

// One detector for every case, from memory and from a file: each detection
// starts afresh and the two inputs agree.
TEST_F(DetectorFiles, DetectsEachFormatByContent) {
    MediaFormatDetector detector;
    int index = 0;
    for (const DetectCase &c : detectCases()) {
        SCOPED_TRACE(c.name);
        const Result expected{c.error == 0, c.format, c.kind, c.error};
        const uint8_t *data = c.input.empty() ? reinterpret_cast<const uint8_t *>("") : c.input.data();
        EXPECT_EQ(resultOf(detector, detector.DetectMemory(data, c.input.size())), expected);
        EXPECT_EQ(detector.length(), static_cast<int64_t>(c.input.size()));
        const std::string path = write("case" + std::to_string(index++), c.input);
        EXPECT_EQ(resultOf(detector, detector.DetectFile(path.c_str())), expected);
    }
}

// Hostile inputs are read only inside their length, the scan reads each
// byte once, a loop is left within a few rounds, and the source's position
// is as it was.
TEST(MediaFormatDetector, ReadsStayInsideTheInputAndEndSoon) {
    const size_t size = 1 << 20;
    Bytes noMarker(size, 0x41);  // scanned to the end
    Bytes loop = padded(tiff(true, {{8, kPicture}, {500000, kPicture}, {900000, kPicture}}, 500000), size);
    Bytes entriesPastTheEnd = padded(tiff(true, {{8, kPicture}}), size);
    put32(entriesPastTheEnd, 4, static_cast<uint32_t>(size) - 20, true);
    put16(entriesPastTheEnd, size - 20, 5, true);  // five entries claimed
    put16(entriesPastTheEnd, size - 16, 3, true);  // the first two of type SHORT,
    put16(entriesPastTheEnd, size - 4, 3, true);   // the third's type past the end
    struct ReadCase {
        const char *name;
        const Bytes &input;
        int32_t error;
        int64_t maxBytesRead;
    } cases[] = {
        {"no 0xFF in 1 MB", noMarker, 2001, static_cast<int64_t>(size)},
        {"TIFF loop across 1 MB", loop, 2001, 16 * 1024},
        {"TIFF entries past the end of 1 MB", entriesPastTheEnd, 2001, 4 * 1024},
    };
    MediaFormatDetector detector;
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSource source(c.input);
        source.setPosition(123);
        EXPECT_FALSE(detector.DetectStream(&source));
        EXPECT_EQ(detector.error(), c.error);
        EXPECT_EQ(source.outsideReads, 0);
        EXPECT_LE(source.bytesRead, c.maxBytesRead);
        EXPECT_EQ(source.position(), 123);
    }
}

// An input that ends before its stated length ends where its bytes end: a
// BMP size that the stated length could hold but the bytes cannot is
// refused, and a window past the bytes is never used.
TEST(MediaFormatDetector, InputShorterThanItsStatedLength) {
    MediaFormatDetector detector;
    const Bytes bmp = text("BM") + le32(2000) + zeros(94);
    RecordingSource cut(bmp, 2048);
    EXPECT_EQ(resultOf(detector, detector.DetectStream(&cut)), (Result{false, -1, -1, 2001}));
    EXPECT_EQ(detector.length(), 100);

    // The window moves to the first directory and is filled short; the
    // next directory lies past the bytes, within the window's span.
    const Bytes tif = padded(tiff(true, {{1100, kPicture}}, 1300), 1200);
    RecordingSource cutTiff(tif, 4096);
    EXPECT_EQ(resultOf(detector, detector.DetectStream(&cutTiff)), (Result{false, -1, -1, 2001}));
}

// A global block is examined up to its allocated size: the bytes past what
// was written count as input (here zeros), so a declared BMP size that
// exceeds the data but not the block is accepted.
TEST(MediaFormatDetector, MemoryBlockToItsAllocatedSize) {
    MediaFormatDetector detector;
    HGLOBAL block = GlobalAlloc(GHND, 4096);
    ASSERT_NE(block, nullptr);
    auto *bytes = static_cast<uint8_t *>(GlobalLock(block));
    const Bytes header = text("BM") + le32(4000);
    std::memcpy(bytes, header.data(), header.size());
    EXPECT_FALSE(detector.DetectMemory(bytes, header.size()));  // the written bytes alone
    EXPECT_EQ(detector.error(), 2001);
    GlobalUnlock(block);

    EXPECT_EQ(resultOf(detector, detector.DetectMemoryHandle(block)), (Result{true, zplFileBMP, zplMediaImage, 0}));
    EXPECT_EQ(detector.length(), 4096);
    EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 0u) << "the block is left unlocked";
    GlobalFree(block);
}

// Missing inputs: 1001 where the caller passed nothing, 9900 where a handle
// or path the caller passed gave no input.
TEST(MediaFormatDetector, MissingInputs) {
    MediaFormatDetector detector;
    const Result invalidParam{false, -1, -1, zplErrInvalidParam}, systemError{false, -1, -1, zplErrSystemError};
    EXPECT_EQ(resultOf(detector, detector.DetectStream(nullptr)), invalidParam);
    EXPECT_EQ(resultOf(detector, detector.DetectMemory(nullptr, 16)), invalidParam);
    EXPECT_EQ(resultOf(detector, detector.DetectMemoryHandle(nullptr)), invalidParam);
    EXPECT_EQ(resultOf(detector, detector.DetectFile(nullptr)), systemError);

    HGLOBAL empty = GlobalAlloc(GMEM_MOVEABLE, 0);  // locks to no address
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(resultOf(detector, detector.DetectMemoryHandle(empty)), systemError);
    EXPECT_EQ(GlobalFlags(empty) & GMEM_LOCKCOUNT, 0u);
    GlobalFree(empty);
    EXPECT_EQ(resultOf(detector, detector.DetectMemoryHandle(empty)), systemError) << "a freed handle";

    const uint8_t one = 0;
    EXPECT_EQ(resultOf(detector, detector.DetectMemory(&one, 0)), (Result{false, -1, -1, 2001})) << "empty block";
}

// Open failures by cause.  A folder given as the file is an I/O error
// (2120), as a refused access would be.
TEST_F(DetectorFiles, OpenFailures) {
    const std::string png = write("picture.png", kPngSignature + zeros(8));
    const std::string unreadable = write("unreadable.png", kPngSignature + zeros(8));
    ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
    struct OpenCase {
        std::string path;
        int32_t error;
    } cases[] = {
        {png, 0},
        {folder_ + "/missing.png", zplErrFileNotFound},
        {folder_ + "/no-folder/missing.png", zplErrPathNotFound},
        {png + "/inside-a-file.png", zplErrPathNotFound},
        {"", zplErrPathNotFound},
        {folder_, zplErrFileIOError},
        {"/dev/null", zplErrFileIOError},  // a device
        {unreadable, zplErrFileIOError},
    };
    MediaFormatDetector detector;
    for (const OpenCase &c : cases) {
        SCOPED_TRACE(c.path);
        if (c.path == unreadable && geteuid() == 0) continue;  // root reads it all the same
        EXPECT_EQ(detector.DetectFile(c.path.c_str()), c.error == 0);
        EXPECT_EQ(detector.error(), c.error);
    }
}

// Every picture of the shared corpus in a format the detector knows is
// detected as that format, GIF is refused, and the few whose headers the
// rules reject are listed with the rule.  Files in bad/ folders are left
// out: they are broken on purpose.
TEST(MediaFormatDetector, SharedCorpus) {
    const std::filesystem::path corpus = ORVO_CORPUS_DIR;
    std::error_code error;
    if (!std::filesystem::is_directory(corpus, error)) GTEST_SKIP() << "corpus not found at " << corpus;
    struct Exception {
        const char *file;
        const char *rule;
    } exceptions[] = {
        {"image-tiff/fax4.tiff", "big-endian, fields of type 7"},
        {"zigimg/tiff/big-endian-sample-pal8-raw.tiff", "big-endian, a field of type 7"},
        {"kryptan-pcx/tiny.pcx", "palette type 118"},
        {"twelvemonkeys/pcx/DARKSTAR.PCX", "palette type 0"},
    };
    const std::pair<const char *, int32_t> formats[] = {
        {".bmp", zplFileBMP}, {".tif", zplFileTIFF}, {".tiff", zplFileTIFF}, {".jpg", zplFileJPEG},
        {".pcx", zplFilePCX}, {".png", zplFilePNG},  {".gif", -1},
    };
    MediaFormatDetector detector;
    int checked = 0;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(corpus, error)) {
        const std::string relative = entry.path().lexically_relative(corpus).string();
        if (!entry.is_regular_file() || relative.find(".ref.") != std::string::npos ||
            relative.find("bad/") != std::string::npos)
            continue;
        std::string extension = entry.path().extension().string();
        for (char &c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto *known = std::find_if(std::begin(formats), std::end(formats),
                                         [&](const auto &f) { return extension == f.first; });
        if (known == std::end(formats)) continue;
        SCOPED_TRACE(relative);
        detector.DetectFile(entry.path().c_str());
        const auto *exception = std::find_if(std::begin(exceptions), std::end(exceptions),
                                             [&](const Exception &e) { return relative == e.file; });
        if (exception != std::end(exceptions))
            EXPECT_EQ(detector.error(), 2001) << exception->rule;
        else if (known->second == -1)
            EXPECT_EQ(detector.error(), 2000);
        else
            EXPECT_EQ(detector.format(), known->second) << "error " << detector.error();
        ++checked;
    }
    EXPECT_GT(checked, 0) << "no pictures in " << corpus;
}

}  // namespace
}  // namespace orvo::controls
