// The PNG reader and writer on files built in code: chunk order, lengths
// and CRCs, the kinds refused, transparency, and hostile sizes.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/data/codes.h"
#include "core/pipeline/dispatch.h"
#include "core/data/palette.h"
#include "core/formats/png.h"
#include "tests/support/allocation_probe.h"
#include "tests/support/core_fixtures.h"

namespace orvo {
namespace {

using test::ScopedEnvironment;
using test::ScratchFolder;

// A PNG file assembled chunk by chunk.
class PngFile {
public:
    // Starts with the 8-byte PNG signature, so the first chunk begins at offset 8, where
    // chunkTypes starts its walk.
    PngFile() { bytes_ = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}; }

    // Appends a chunk as length, type, data, CRC, each number big-endian, and returns the file for
    // chaining; with badCrc the stored CRC has its lowest bit flipped, so it differs from the true
    // one in exactly one bit.
    PngFile &chunk(const char *type, const std::vector<uint8_t> &data, bool badCrc = false) {
        put32(static_cast<uint32_t>(data.size()));
        // The CRC start is taken after the length field, so the CRC covers the type and data but
        // not the length, as PNG requires.
        const size_t start = bytes_.size();
        bytes_.insert(bytes_.end(), type, type + 4);
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        uLong crc = crc32(0L, bytes_.data() + start, static_cast<uInt>(4 + data.size()));
        put32(static_cast<uint32_t>(badCrc ? crc ^ 1 : crc));
        return *this;
    }
    // The IHDR data is 13 bytes: width and height as 4-byte big-endian words, then depth, colour
    // type, compression 0, filter 0 and interlace. The chunk is therefore 25 bytes in all, so the
    // chunk after it starts at byte 33.
    PngFile &header(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType, uint8_t interlace = 0) {
        std::vector<uint8_t> d;
        for (uint32_t v : {width, height}) {
            for (int s = 24; s >= 0; s -= 8) d.push_back(static_cast<uint8_t>(v >> s));
        }
        d.insert(d.end(), {depth, colourType, 0, 0, interlace});
        return chunk("IHDR", d);
    }
    // IEND carries no data, so its chunk is 12 bytes of length, type and CRC.
    PngFile &end() { return chunk("IEND", {}); }
    const std::vector<uint8_t> &bytes() const { return bytes_; }
    // The writable view lets a test patch bytes of a finished file, as the lying-length test does.
    std::vector<uint8_t> &bytes() { return bytes_; }

private:
    // Big-endian: the most significant byte is pushed first, with shifts 24, 16, 8 and 0.
    void put32(uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) bytes_.push_back(static_cast<uint8_t>(v >> s));
    }
    std::vector<uint8_t> bytes_;
};

// Unfiltered rows of `rowBytes` bytes, deflated.
std::vector<uint8_t> deflated(uint32_t rows, size_t rowBytes, uint8_t value = 0x5A) {
    // Each row is a filter byte 0 (no filter) followed by rowBytes copies of value + y, wrapping
    // past 255. For example, deflated(4, 8) builds 4 x (1 + 8) = 36 raw bytes.
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < rows; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rowBytes, static_cast<uint8_t>(value + y));
    }
    // compressBound gives the worst-case output size, so compress cannot run short; its zlib
    // stream is the form that IDAT data takes.
    std::vector<uint8_t> out(compressBound(raw.size()));
    uLongf n = out.size();
    EXPECT_EQ(compress(out.data(), &n, raw.data(), raw.size()), Z_OK);
    out.resize(n);
    return out;
}

// An 8 x 4 grey 8-bit file.
PngFile greyFile() {
    // No IEND is added, so callers finish with end(), and the NoEnd case uses the file as it
    // stands.
    PngFile f;
    f.header(8, 4, 8, 0).chunk("IDAT", deflated(4, 8));
    return f;
}

struct Parsed {
    int status = -7;
    DataObject *image = nullptr;
};

// Gives the image its own lookup table through the lut attribute, then parses straight from the
// caller's buffer, passed as an address and size. The buffer must therefore stay alive for the
// call. The mode selects a header-only inquiry or a fuller parse.
Parsed parse(Environment *env, const std::vector<uint8_t> &file, int32_t mode) {
    Parsed p;
    DataObject *lut = createObject(env, nullptr, ObjectClass::LookupTable, nullptr);
    const CmiAttribute imageList[] = {{"repository", code::kWorkSpace}, {"lut", reinterpret_cast<intptr_t>(lut)}};
    p.image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, imageList);
    const CmiAttribute source[] = {{"applicationAddressSpace", reinterpret_cast<intptr_t>(file.data())},
                                   {"size", static_cast<intptr_t>(file.size())}};
    p.status = parseImage(env, nullptr, p.image, code::kFormatPNG, mode, source);
    return p;
}

// The out pointer is set before the read, so a caller gets the image even when the read fails.
int readWhole(Environment *env, const std::vector<uint8_t> &file, DataObject **image = nullptr) {
    DataObject *lut = createObject(env, nullptr, ObjectClass::LookupTable, nullptr);
    const CmiAttribute imageList[] = {{"repository", code::kWorkSpace}, {"lut", reinterpret_cast<intptr_t>(lut)}};
    DataObject *dest = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, imageList);
    if (image != nullptr) *image = dest;
    return readImageFromMemory(env, file.data(), file.size(), dest, code::kFormatPNG, {});
}

struct ChunkCase {
    const char *name;
    PngFile (*make)();
    int headerStatus;  // attributes only
    int readStatus;    // attributes and samples
};

// Each case pairs a header-only status with a full-read status. Where they differ (kOk against
// kSyntaxError), the fault is one found only while the image data is decoded: a bad data CRC, a
// chunk between IDATs, too few rows, or an unknown filter type.
const ChunkCase kChunkCases[] = {
    {"Plain", [] { return greyFile().end(); }, kOk, kOk},
    {"TextWithBadCrc", [] { return greyFile().chunk("tEXt", {'a', 0, 'b'}, true).end(); }, kSyntaxError,
     kSyntaxError},
    // Data CRCs are checked when the data is copied, not by an inquiry.
    {"DataWithBadCrc",
     [] {
         PngFile f;
         // The CRC flip is on IDAT rather than on an ancillary chunk, which is what lets the
         // header-only parse still succeed.
         return f.header(8, 4, 8, 0).chunk("IDAT", deflated(4, 8), true).end();
     },
     kOk, kSyntaxError},
    {"DigitInType", [] { return greyFile().chunk("tEX1", {1}).end(); }, kSyntaxError, kSyntaxError},
    {"TextBetweenData",
     [] {
         // The one zlib stream is split after 5 bytes across two IDAT chunks. Joined, they are
         // still a whole stream, so only the tEXt chunk placed between them can account for the
         // read failure.
         std::vector<uint8_t> data = deflated(4, 8);
         std::vector<uint8_t> first(data.begin(), data.begin() + 5), second(data.begin() + 5, data.end());
         PngFile f;
         return f.header(8, 4, 8, 0).chunk("IDAT", first).chunk("tEXt", {'k', 0}).chunk("IDAT", second).end();
     },
     kOk, kSyntaxError},
    {"UnknownCriticalChunkSkipped", [] { return greyFile().chunk("ZZZZ", {1, 2}).end(); }, kOk, kOk},
    {"HeaderNotFirst",
     [] {
         PngFile f;
         // gAMA comes before IHDR here, so the header is not the first chunk.
         return f.chunk("gAMA", {0, 0, 0, 1}).header(8, 4, 8, 0).chunk("IDAT", deflated(4, 8)).end();
     },
     kSyntaxError, kSyntaxError},
    {"NoData", [] { PngFile f; return f.header(8, 4, 8, 0).end(); }, kSyntaxError, kSyntaxError},
    {"NoEnd", [] { return greyFile(); }, kInsufficientSize, kInsufficientSize},
    {"GammaAfterPalette",
     [] {
         PngFile f;
         // Colour type 3 with a one-entry palette; the only ordering fault is gAMA placed after
         // PLTE.
         return f.header(8, 4, 8, 3).chunk("PLTE", {1, 2, 3}).chunk("gAMA", {0, 0, 0, 1})
             .chunk("IDAT", deflated(4, 8, 0)).end();
     },
     kSyntaxError, kSyntaxError},
    {"PaletteImageWithoutPalette",
     [] { PngFile f; return f.header(8, 4, 8, 3).chunk("IDAT", deflated(4, 8, 0)).end(); }, kSyntaxError,
     kSyntaxError},
    {"PaletteLengthNotThreefold",
     [] { PngFile f; return f.header(8, 4, 8, 3).chunk("PLTE", {1, 2, 3, 4}).chunk("IDAT", deflated(4, 8, 0)).end(); },
     kSyntaxError, kSyntaxError},
    {"TransparencyLongerThanPalette",
     [] {
         PngFile f;
         // Two transparency entries against a one-entry palette.
         return f.header(8, 4, 8, 3).chunk("PLTE", {1, 2, 3}).chunk("tRNS", {0, 0})
             .chunk("IDAT", deflated(4, 8, 0)).end();
     },
     kSyntaxError, kSyntaxError},
    // 16-bit and 2-bit samples and grey with alpha are read (as 8-bit,
    // 4-bit and two bands).
    {"Grey16", [] { PngFile f; return f.header(8, 4, 16, 0).chunk("IDAT", deflated(4, 16)).end(); }, kOk, kOk},
    {"Grey2", [] { PngFile f; return f.header(8, 4, 2, 0).chunk("IDAT", deflated(4, 2)).end(); }, kOk, kOk},
    {"GreyAlpha", [] { PngFile f; return f.header(8, 4, 8, 4).chunk("IDAT", deflated(4, 16)).end(); }, kOk, kOk},
    {"GreyAlphaWithTransparency",
     [] {
         PngFile f;
         // Colour type 4 already carries alpha, and a tRNS chunk with it is refused.
         return f.header(8, 4, 8, 4).chunk("tRNS", {0, 0}).chunk("IDAT", deflated(4, 16)).end();
     },
     kSyntaxError, kSyntaxError},
    {"ColourTypeOne", [] { PngFile f; return f.header(8, 4, 8, 1).chunk("IDAT", deflated(4, 8)).end(); },
     kSyntaxError, kSyntaxError},
    {"Rgb4", [] { PngFile f; return f.header(8, 4, 4, 2).chunk("IDAT", deflated(4, 12)).end(); }, kSyntaxError,
     kSyntaxError},
    {"ZeroWidth", [] { PngFile f; return f.header(0, 4, 8, 0).chunk("IDAT", deflated(4, 8)).end(); },
     kSyntaxError, kSyntaxError},
    // Fewer rows in the stream than the header claims.
    {"ShortData", [] { PngFile f; return f.header(8, 9, 8, 0).chunk("IDAT", deflated(4, 8)).end(); }, kOk,
     kSyntaxError},
    {"FilterTypeFive",
     [] {
         // A 4 x 1 image whose single row starts with filter byte 5, one past the five PNG filter
         // types 0 to 4; 64 bytes is ample room for so small a stream.
         std::vector<uint8_t> raw = {5, 1, 2, 3, 4};
         std::vector<uint8_t> out(64);
         uLongf n = out.size();
         compress(out.data(), &n, raw.data(), raw.size());
         out.resize(n);
         PngFile f;
         return f.header(4, 1, 8, 0).chunk("IDAT", out).end();
     },
     kOk, kSyntaxError},
};

class PngChunks : public testing::TestWithParam<ChunkCase> {};

TEST_P(PngChunks, HeaderAndReadStatus) {
    const ChunkCase &c = GetParam();
    // A fresh file is built for each case; both checks below run in the same environment.
    const std::vector<uint8_t> file = c.make().bytes();
    ScopedEnvironment env;
    EXPECT_EQ(parse(env, file, code::kParseHeaderOnly).status, c.headerStatus);
    EXPECT_EQ(readWhole(env, file), c.readStatus);
}

INSTANTIATE_TEST_SUITE_P(Files, PngChunks, testing::ValuesIn(kChunkCases),
                         [](const testing::TestParamInfo<ChunkCase> &info) { return std::string(info.param.name); });

TEST(PngReader, LyingChunkLengthIsRefusedWithoutReadingPastTheFile) {
    PngFile f = greyFile();
    f.end();
    std::vector<uint8_t> &bytes = f.bytes();
    // The IDAT chunk (after the signature and the 25-byte IHDR chunk) claims
    // far more data than the file holds.
    bytes[33] = 0x7F;
    ScopedEnvironment env;
    // The top byte of the IDAT length becomes 0x7F, so the length is at least 0x7F000000. That is
    // still within the PNG limit but runs past the end of the file, which gives kInsufficientSize
    // rather than a syntax error.
    EXPECT_EQ(parse(env, bytes, code::kParseHeaderOnly).status, kInsufficientSize);
    bytes[33] = 0xFF;  // above the PNG limit of 2^31 - 1
    EXPECT_EQ(parse(env, bytes, code::kParseHeaderOnly).status, kSyntaxError);
}

TEST(PngReader, TinyFileClaimingAnEnormousImageFailsWithoutAllocatingIt) {
    PngFile f;
    // The header claims 60000 x 60000 RGBA 8-bit, which is 14.4e9 sample bytes, while the data
    // holds one compressed 16-byte row. The read must fail before sizing a buffer from the header.
    f.header(60000, 60000, 8, 6).chunk("IDAT", deflated(1, 16)).end();
    ScopedEnvironment env;
    test::AllocationProbe probe;
    EXPECT_NE(readWhole(env, f.bytes()), kOk);
    // The largest allocation is bounded at 64 MiB, and this is checked only where the probe can
    // observe allocations.
    if (test::AllocationProbe::available()) EXPECT_LT(probe.largest(), size_t(64) << 20);
}

TEST(PngReader, AttributesOfAnInterlacedPaletteFile) {
    PngFile f;
    // An interlaced 4-bit palette file with two palette entries and a one-entry tRNS chunk; only
    // its attributes are checked.
    f.header(8, 4, 4, 3, 1).chunk("PLTE", {10, 20, 30, 40, 50, 60}).chunk("tRNS", {7})
        .chunk("IDAT", deflated(15, 4, 0)).end();
    ScopedEnvironment env;
    Parsed p = parse(env, f.bytes(), code::kParseHeaderOnly);
    ASSERT_EQ(p.status, kOk);
    EXPECT_EQ(p.image->get(Attr::bDimension), 1);
    EXPECT_EQ(p.image->get(Attr::dataPrecision), 4);
    EXPECT_EQ(p.image->get(Attr::compression), code::kDeflate);
    EXPECT_EQ(formatWord(p.image, "colourType"), pngcode::kPalette);
    EXPECT_EQ(formatWord(p.image, "interlacedImage"), 1);
    EXPECT_EQ(formatWord(p.image, "transparency"), 1);
    // transparencyEntry reports the tRNS length, here 1.
    EXPECT_EQ(formatWord(p.image, "transparencyEntry"), 1);
    PaletteData palette;
    ASSERT_EQ(readPalette(env, p.image, &palette), kOk);
    // A 4-bit image yields 2^4 = 16 entries. Entry 1 is the second triple (40, 50, 60), and
    // entries past the two in the file read as 0.
    ASSERT_EQ(palette.entries, 16);
    EXPECT_EQ(palette.red[1], 40);
    EXPECT_EQ(palette.blue[1], 60);
    EXPECT_EQ(palette.red[2], 0);
}

// --- Writing -----------------------------------------------------------------

std::vector<uint8_t> writeToFile(Environment *env, DataObject *image, const ScratchFolder &dir,
                                 std::vector<CmiAttribute> list, int *status) {
    // Every write goes to the same out.png, so each call replaces the previous file.
    const std::string path = dir.file("out.png");
    *status = writeImage(env, image, path.c_str(), code::kFormatPNG, list);
    return test::fileBytes(path);
}

// The chunk types of a file, in order.
std::vector<std::string> chunkTypes(const std::vector<uint8_t> &file) {
    std::vector<std::string> types;
    // Each chunk spans 12 + length bytes, and the walk stops once fewer than 12 bytes remain. For
    // example, IHDR at 8 with length 13 puts the next chunk at 33.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = uint32_t(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
        types.emplace_back(reinterpret_cast<const char *>(&file[at + 4]), 4);
        at += 12 + size_t(length);
    }
    return types;
}

TEST(PngWriter, PaletteTransparencyReadsBack) {
    ScopedEnvironment env;
    ScratchFolder dir;
    std::vector<uint8_t> samples(6 * 3);
    // One-band samples cycle 0 to 4, each an index into the 5-entry palette set below.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i % 5);
    DataObject *image = test::sampleImage(env, 6, 3, 1, samples);
    PaletteData palette;
    palette.resize(5);
    for (int i = 0; i < 5; ++i) palette.red[i] = static_cast<uint8_t>(50 * i);
    ASSERT_EQ(writePalette(env, image, palette), kOk);
    ASSERT_EQ(setAttribute(env, image, "fileFormat", code::kFormatPNG), kOk);
    ASSERT_EQ(setAttribute(env, image, "transparency", 1), kOk);
    ASSERT_EQ(setAttribute(env, image, "transparencyEntry", 3), kOk);
    const uint8_t alpha[3] = {0, 100, 200};
    // Alpha values for indices 0 to 2 only, matching transparencyEntry 3.
    ASSERT_EQ(setFormatTable(env, image, "transparencyPaletteIndex", alpha), kOk);
    int status;
    std::vector<uint8_t> file = writeToFile(env, image, dir, {}, &status);
    ASSERT_EQ(status, kOk);
    // tRNS must sit between PLTE and IDAT, and IEND must be last.
    EXPECT_EQ(chunkTypes(file), (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}));

    Parsed back = parse(env, file, code::kParseHeaderOnly);
    ASSERT_EQ(back.status, kOk);
    EXPECT_EQ(formatWord(back.image, "transparencyEntry"), 3);
    auto *table = reinterpret_cast<const uint8_t *>(inquireAttribute(env, back.image, "transparencyPaletteIndex"));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[1], 100);
    // Indices without a tRNS entry read back as 255 (opaque), and the loop runs to 255, so the
    // table read back holds 256 entries.
    for (int i = 3; i < 256; ++i) ASSERT_EQ(table[i], 255) << i;

    DataObject *read;
    ASSERT_EQ(readWhole(env, file, &read), kOk);
    // The full read returns the palette indices, not expanded colours.
    EXPECT_EQ(test::storedSamples(env, read), samples);
}

struct WriteCase {
    const char *name;
    int32_t bands;
    int32_t dataType;
    intptr_t interlaced;
    // The PNG colour type expected in IHDR: 0 grey, 4 grey with alpha, 2 RGB, 6 RGBA.
    uint8_t colourType;  // in the file
};

class PngWriteRoundTrip : public testing::TestWithParam<WriteCase> {};

TEST_P(PngWriteRoundTrip, ReadsBackTheSamples) {
    const WriteCase &c = GetParam();
    ScopedEnvironment env;
    ScratchFolder dir;
    const int32_t width = 13, height = 10;
    const bool bits = c.dataType == code::kBoolean;
    // Packed samples take 8 per byte: 13 x 10 = 130 bits, which is 17 bytes. The last byte holds
    // only 2 samples, so the mask below clears its 6 padding bits before the comparison.
    std::vector<uint8_t> samples(bits ? (size_t(width) * height + 7) / 8 : size_t(width) * height * c.bands);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 37 + i / 13);
    if (bits) samples.back() &= 0xC0;
    DataObject *image = test::sampleImage(env, width, height, c.bands, samples, c.dataType);
    int status;
    std::vector<uint8_t> file = writeToFile(env, image, dir, {{"interlacedImage", c.interlaced}}, &status);
    ASSERT_EQ(status, kOk);
    ASSERT_GT(file.size(), 33u);
    // In the IHDR data, bytes 24 to 28 hold depth, colour type, compression, filter and interlace,
    // after the 8-byte signature, the 8-byte chunk head and the two 4-byte dimensions.
    EXPECT_EQ(file[25], c.colourType);
    EXPECT_EQ(file[28], c.interlaced);
    DataObject *read;
    ASSERT_EQ(readWhole(env, file, &read), kOk);
    EXPECT_EQ(test::storedSamples(env, read), samples);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PngWriteRoundTrip,
                         testing::Values(WriteCase{"Grey", 1, 153, 0, 0}, WriteCase{"GreyInterlaced", 1, 153, 1, 0},
                                         WriteCase{"Bits", 1, 18, 0, 0}, WriteCase{"BitsInterlaced", 1, 18, 1, 0},
                                         WriteCase{"TwoBands", 2, 153, 0, 4}, WriteCase{"Rgb", 3, 153, 0, 2},
                                         WriteCase{"RgbInterlaced", 3, 153, 1, 2},
                                         WriteCase{"Rgba", 4, 153, 1, 6}),
                         [](const testing::TestParamInfo<WriteCase> &info) { return std::string(info.param.name); });

// Each refused option must return kNonPermissibleOption; after all four refusals the folder must
// be empty.
TEST(PngWriter, RefusesWhatAFileCannotHold) {
    ScopedEnvironment env;
    ScratchFolder dir;
    DataObject *image = test::sampleImage(env, 4, 4, 3, std::vector<uint8_t>(48, 9));
    int status;
    // PNG defines interlace methods 0 and 1 only.
    writeToFile(env, image, dir, {{"interlacedImage", 2}}, &status);
    EXPECT_EQ(status, kNonPermissibleOption);
    writeToFile(env, image, dir, {{"fileFormat", code::kFormatPNG}, {"colourType", 999}}, &status);
    EXPECT_EQ(status, kNonPermissibleOption);
    // A three-band image cannot be written with the grey colour type.
    writeToFile(env, image, dir, {{"fileFormat", code::kFormatPNG}, {"colourType", pngcode::kGrey}}, &status);
    EXPECT_EQ(status, kNonPermissibleOption);
    // Transparency of an RGBA image has no tRNS form.
    DataObject *rgba = test::sampleImage(env, 4, 4, 4, std::vector<uint8_t>(64, 9));
    writeToFile(env, rgba, dir, {{"fileFormat", code::kFormatPNG}, {"transparency", 1}}, &status);
    EXPECT_EQ(status, kNonPermissibleOption);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{}) << "no partial file is left";
}

}  // namespace
}  // namespace orvo
