// PCX files: header fields, the three kinds both ways, palettes, stored line
// lengths and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data/codes.h"
#include "core/pipeline/dispatch.h"
#include "core/data/palette.h"
#include "core/formats/pcx.h"
#include "tests/support/core_fixtures.h"

namespace orvo {
namespace {

using test::Bytes;
using test::ScopedEnvironment;
using test::ScratchFolder;

// The defaults form a valid 8-bit, one-plane, run-length coded header whose window 0..0 by 0..0 is
// one pixel, with 2 bytes per line. Tests change only the fields they need.
struct PcxFields {
    uint8_t manufacturer = 10, version = 5, encoding = 1, bits = 8;
    uint16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    uint8_t planes = 1;
    uint16_t bytesPerLine = 2, paletteInfo = 1;
    std::vector<uint8_t> headerPalette;  // up to 48 bytes
};

// A PCX file: header, `coded` rows as given, and `tail` (a palette or other
// bytes) after them.
std::vector<uint8_t> makePcx(const PcxFields &f, const std::vector<uint8_t> &coded,
                             const std::vector<uint8_t> &tail = {}) {
    // The header is 128 bytes: 4 single bytes, 4 window words, 2 resolution words (72 and 96), 48
    // palette bytes, a zero byte, planes, bytes per line, palette information, and 58 zeros.
    Bytes b;
    b.u8(f.manufacturer).u8(f.version).u8(f.encoding).u8(f.bits);
    b.u16(f.xMin).u16(f.yMin).u16(f.xMax).u16(f.yMax).u16(72).u16(96);
    std::vector<uint8_t> palette = f.headerPalette;
    // resize pads a short header palette with zeros and cuts a long one to 48 bytes.
    palette.resize(48, 0);
    for (uint8_t v : palette) b.u8(v);
    b.u8(0).u8(f.planes).u16(f.bytesPerLine).u16(f.paletteInfo).zeros(58);
    std::vector<uint8_t> file = b.data();
    file.insert(file.end(), coded.begin(), coded.end());
    file.insert(file.end(), tail.begin(), tail.end());
    return file;
}

// The result is 769 bytes: the marker followed by 256 entries of red i, green 255 - i and blue 7.
// Entry 9 is therefore 9, 246, 7.
std::vector<uint8_t> vgaPalette(uint8_t marker = 0x0C) {
    std::vector<uint8_t> tail = {marker};
    for (int i = 0; i < 256; ++i) tail.insert(tail.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 7});
    return tail;
}

class PcxRead : public testing::Test {
protected:
    ScopedEnvironment env_;

    // A lookup-table object is attached so the reader has somewhere to store a palette.
    DataObject *image(ObjectClass cls = ObjectClass::GenericImage) {
        DataObject *lut = createObject(env_, nullptr, ObjectClass::LookupTable, nullptr);
        const CmiAttribute list[] = {{"repository", code::kWorkSpace}, {"lut", reinterpret_cast<intptr_t>(lut)}};
        return createObject(env_, nullptr, cls, nullptr, list);
    }
    int read(const std::vector<uint8_t> &file, DataObject *into) {
        return readImageFromMemory(env_, file.data(), file.size(), into, code::kFormatPCX, {});
    }
    int inquire(const std::vector<uint8_t> &file, DataObject *into) {
        const CmiAttribute memory[] = {test::pointerPair("applicationAddressSpace", file.data()),
                                       {"size", static_cast<intptr_t>(file.size())}};
        // Only the header is parsed, from memory given as an address and a size. The sample rows
        // are not decoded.
        return parseImage(env_, nullptr, into, code::kFormatPCX, code::kParseHeaderOnly, memory);
    }
};

// The window 10..19 by 3..4 gives 10 by 2 pixels. Each byte with its top two bits set is a PCX run
// whose low six bits count repeats, so 0xCA, 5 is ten 5s, one full 10-byte line. The size is the 4
// coded bytes.
TEST_F(PcxRead, SizeComesFromTheWindow) {
    PcxFields f;
    f.xMin = 10;
    f.xMax = 19;
    f.yMin = 3;
    f.yMax = 4;
    f.bytesPerLine = 10;
    f.paletteInfo = 2;
    DataObject *into = image();
    ASSERT_EQ(inquire(makePcx(f, {0xCA, 5, 0xCA, 6}), into), kOk);
    EXPECT_EQ(into->get(Attr::xDimension), 10);
    EXPECT_EQ(into->get(Attr::yDimension), 2);
    EXPECT_EQ(into->get(Attr::compression), code::kPcxRunLength);
    EXPECT_EQ(into->get(Attr::size), 4);
    EXPECT_EQ(formatWord(into, "horizontalResolution"), 72);
    EXPECT_EQ(formatWord(into, "verticalResolution"), 96);
    EXPECT_EQ(formatWord(into, "versionNumber"), 5);
}

TEST_F(PcxRead, CodedLengthStopsAtTheLastLineBeforeThePalette) {
    PcxFields f;
    f.xMax = 3;  // 4 x 2, lines of 4 bytes
    f.yMax = 1;
    f.bytesPerLine = 4;
    // A run that crosses from line 0 into line 1, then literals.
    const std::vector<uint8_t> coded = {0xC6, 9, 1, 2};
    const std::vector<uint8_t> file = makePcx(f, coded, vgaPalette());
    DataObject *into = image();
    ASSERT_EQ(read(file, into), kOk);
    // The stored size excludes the 128-byte header and the 769-byte palette, which leaves the 4
    // coded bytes.
    EXPECT_EQ(into->get(Attr::size), static_cast<intptr_t>(file.size() - 128 - 769));
    EXPECT_EQ(test::storedSamples(env_, into), std::vector<uint8_t>({9, 9, 9, 9, 9, 9, 1, 2}));
    PaletteData palette;
    ASSERT_EQ(readPalette(env_, into, &palette), kOk);
    ASSERT_EQ(palette.entries, 256);
    EXPECT_EQ(palette.red[9], 9);
    EXPECT_EQ(palette.green[9], 246);
    EXPECT_EQ(palette.blue[9], 7);
}

TEST_F(PcxRead, PaletteAtTheEndIsFoundPastStrayBytes) {
    PcxFields f;
    f.xMax = 1;
    f.bytesPerLine = 2;
    std::vector<uint8_t> tail = {0, 0, 0};  // bytes some writers leave before the palette
    const std::vector<uint8_t> vga = vgaPalette();
    tail.insert(tail.end(), vga.begin(), vga.end());
    DataObject *into = image();
    // The palette is still read even though three zero bytes sit between the coded data and the
    // 0x0C marker.
    ASSERT_EQ(read(makePcx(f, {4, 5}, tail), into), kOk);
    PaletteData palette;
    ASSERT_EQ(readPalette(env_, into, &palette), kOk);
    ASSERT_EQ(palette.entries, 256);
    // green[4] is 255 - 4 from vgaPalette.
    EXPECT_EQ(palette.green[4], 251);
}

TEST_F(PcxRead, GreyWithoutPaletteInformationOrWithoutPalette) {
    // Palette information 2 (grey) and 1 both yield an empty lookup table when no palette follows
    // the data. The samples are stored as coded.
    for (uint16_t info : {2, 1}) {
        PcxFields f;
        f.xMax = 1;
        f.paletteInfo = info;
        DataObject *into = image();
        ASSERT_EQ(read(makePcx(f, {4, 5}), into), kOk);
        EXPECT_EQ(into->lutObject()->get(Attr::xDimension), 0) << "no palette: the bitmap gets grey levels";
        EXPECT_EQ(test::storedSamples(env_, into), std::vector<uint8_t>({4, 5}));
    }
}

TEST_F(PcxRead, OddStoredLinesAreDecodedAtTheirLength) {
    PcxFields f;
    f.xMax = 2;  // 3 x 2, lines of 3 bytes as some writers store them
    f.yMax = 1;
    // Three bytes per line is odd, yet each line is decoded at its stored length of 3.
    f.bytesPerLine = 3;
    f.paletteInfo = 2;
    DataObject *into = image();
    ASSERT_EQ(read(makePcx(f, {1, 2, 3, 4, 5, 6}), into), kOk);
    EXPECT_EQ(test::storedSamples(env_, into), std::vector<uint8_t>({1, 2, 3, 4, 5, 6}));
}

TEST_F(PcxRead, TwoColourPaletteComesFromTheHeader) {
    PcxFields f;
    f.bits = 1;
    f.xMax = 7;
    // Only the first two header palette triples matter for a 1-bit image: entry 0 is 10, 20, 30
    // and entry 1 is 200, 210, 220.
    f.headerPalette = {10, 20, 30, 200, 210, 220};
    DataObject *into = image();
    ASSERT_EQ(read(makePcx(f, {0xF0, 0}), into), kOk);
    EXPECT_EQ(into->get(Attr::dataType), code::kBoolean);
    PaletteData palette;
    ASSERT_EQ(readPalette(env_, into, &palette), kOk);
    ASSERT_EQ(palette.entries, 2);
    EXPECT_EQ(palette.red[0], 10);
    EXPECT_EQ(palette.blue[1], 220);

    f.headerPalette = {};  // both entries black: no palette stored, black and white
    ASSERT_EQ(read(makePcx(f, {0xF0, 0}), into = image()), kOk);
    ASSERT_EQ(readPalette(env_, into, &palette), kOk);
    EXPECT_EQ(palette.red[0], 0);
    EXPECT_EQ(palette.red[1], 255);
}

struct BadHeader {
    const char *name;
    PcxFields fields;
    int expected;
};

// Starts from a 2-pixel-wide header, so the default 2 bytes per line fit exactly, and then applies
// one change.
PcxFields with(void (*change)(PcxFields &)) {
    PcxFields f;
    f.xMax = 1;
    change(f);
    return f;
}

class PcxBadHeader : public PcxRead, public testing::WithParamInterface<BadHeader> {};

TEST_P(PcxBadHeader, IsRefused) {
    EXPECT_EQ(read(makePcx(GetParam().fields, {1, 2, 3, 4, 5, 6, 7, 8}), image()), GetParam().expected);
}

// Four bits per pixel is refused as a semantic error, and the other faults as syntax errors.
// window_reversed makes xMin 5 exceed xMax 1. lines_too_short gives 1 byte for a line that needs
// 2.
INSTANTIATE_TEST_SUITE_P(
    Headers, PcxBadHeader,
    testing::Values(BadHeader{"manufacturer", with([](PcxFields &f) { f.manufacturer = 11; }), kSyntaxError},
                    BadHeader{"encoding", with([](PcxFields &f) { f.encoding = 0; }), kSyntaxError},
                    BadHeader{"version_4", with([](PcxFields &f) { f.version = 4; }), kSyntaxError},
                    BadHeader{"four_bits", with([](PcxFields &f) { f.bits = 4; }), kSemanticError},
                    BadHeader{"two_bits", with([](PcxFields &f) { f.bits = 2; }), kSyntaxError},
                    BadHeader{"eight_bit_four_planes", with([](PcxFields &f) { f.bits = 8, f.planes = 4; }), kSyntaxError},
                    BadHeader{"two_planes", with([](PcxFields &f) { f.planes = 2; }), kSyntaxError},
                    BadHeader{"window_reversed", with([](PcxFields &f) { f.xMin = 5; }), kSyntaxError},
                    BadHeader{"lines_too_short", with([](PcxFields &f) { f.bytesPerLine = 1; }), kSyntaxError}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PcxRead, ShortFilesAndWrongClassesAreRefused) {
    PcxFields f;
    f.xMax = 1;
    const std::vector<uint8_t> file = makePcx(f, {1, 2});
    // 100 bytes are fewer than the 128-byte header. A ColourImage target is refused by class.
    EXPECT_EQ(read(std::vector<uint8_t>(file.begin(), file.begin() + 100), image()), kSyntaxError);
    EXPECT_EQ(read(file, image(ObjectClass::ColourImage)), kMismatchObjectClass);
    // Data that ends before the last line: the decoder says so.
    f.yMax = 5;
    // Six lines of 2 bytes need 12 decoded bytes, but the 3 coded bytes give only 3.
    EXPECT_EQ(read(makePcx(f, {1, 2, 3}), image()), kSyntaxError);
}

// A tiny file that claims an enormous picture fails before anything of the
// claimed size is allocated.
TEST_F(PcxRead, EnormousClaimsOfTinyFilesFailFast) {
    // The header claims 65535 by 65535 pixels in 3 planes of 65535-byte lines, while 0xFF, 1,
    // 0xFF, 2 decodes to just two runs of 63.
    PcxFields f;
    f.xMax = 65534;
    f.yMax = 65534;
    f.planes = 3;
    f.bytesPerLine = 65535;
    DataObject *into = image();
    ASSERT_EQ(inquire(makePcx(f, {0xFF, 1, 0xFF, 2}), into), kOk) << "the inquiry only reads the header";
    EXPECT_EQ(into->get(Attr::xDimension), 65535);
    // The full read must refuse the claimed size. The inquiry above only reported it.
    EXPECT_EQ(read(makePcx(f, {0xFF, 1, 0xFF, 2}), image()), kSemanticError);
}

// ---------------------------------------------------------------------------
// Writing

struct WriteCase {
    const char *name;
    int32_t dataType, bands, width, height;
    int paletteEntries;  // 0 none
    uint16_t bytesPerLine, paletteInfo;
    size_t tail;  // bytes after the coded data
};

class PcxWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(PcxWrite, ReadsBackTheSamePicture) {
    const WriteCase &c = GetParam();
    ScopedEnvironment env;
    ScratchFolder folder;
    // Boolean images pack 8 samples per byte. Every other kind stores one byte per sample.
    const bool bits = c.dataType == code::kBoolean;
    const size_t count = static_cast<size_t>(c.width) * c.height * c.bands;
    std::vector<uint8_t> samples(bits ? (count + 7) / 8 : count);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 37 + i / 5);
    // For 3 by 5 one-bit samples, count is 15, so 2 bytes are used and the last keeps its top 7
    // bits under the mask 0xFF << 1.
    if (bits && count % 8 != 0) samples.back() &= static_cast<uint8_t>(0xFF << (8 - count % 8));  // no bits past the end
    DataObject *image = test::sampleImage(env, c.width, c.height, c.bands, samples, c.dataType);
    if (c.paletteEntries > 0) {
        PaletteData palette;
        palette.resize(c.paletteEntries);
        for (int i = 0; i < c.paletteEntries; ++i) {
            palette.red[i] = static_cast<uint8_t>(i);
            palette.green[i] = static_cast<uint8_t>(3 * i);
            palette.blue[i] = static_cast<uint8_t>(255 - i);
        }
        ASSERT_EQ(writePalette(env, image, palette), kOk);
    }
    const std::string path = folder.file("picture.pcx");
    ASSERT_EQ(writeImage(env, image, path.c_str(), code::kFormatPCX, {}), kOk);
    const std::vector<uint8_t> file = test::fileBytes(path);
    ASSERT_GT(file.size(), 128u + c.tail);
    EXPECT_EQ(file[0], 10);
    EXPECT_EQ(file[1], 5);
    EXPECT_EQ(file[3], bits ? 1 : 8);
    // The offsets follow the header layout built by makePcx, read least significant byte first.
    // The window stores width - 1 and height - 1.
    EXPECT_EQ(file[8] | file[9] << 8, c.width - 1);
    EXPECT_EQ(file[10] | file[11] << 8, c.height - 1);
    EXPECT_EQ(file[65], c.bands);
    EXPECT_EQ(file[66] | file[67] << 8, c.bytesPerLine);
    EXPECT_EQ(file[68] | file[69] << 8, c.paletteInfo);
    // A trailing palette is 769 bytes long and starts with the 0x0C marker.
    if (c.tail > 0) EXPECT_EQ(file[file.size() - c.tail], 0x0C);

    DataObject *lut = createObject(env, nullptr, ObjectClass::LookupTable, nullptr);
    const CmiAttribute list[] = {{"repository", code::kWorkSpace}, {"lut", reinterpret_cast<intptr_t>(lut)}};
    DataObject *back = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, list);
    ASSERT_EQ(readImage(env, path.c_str(), back, code::kFormatPCX, {}), kOk);
    EXPECT_EQ(back->get(Attr::xDimension), c.width);
    EXPECT_EQ(back->get(Attr::bDimension), c.bands);
    EXPECT_EQ(test::storedSamples(env, back), test::storedSamples(env, image));
    PaletteData written, read;
    ASSERT_EQ(readPalette(env, image, &written), kOk);
    ASSERT_EQ(readPalette(env, back, &read), kOk);
    if (c.paletteEntries > 0) {
        // The read-back palette may hold more entries than were written; short_palette writes 20
        // and the file carries a 769-byte tail. Only the written red and blue entries are
        // compared.
        ASSERT_GE(read.entries, written.entries);
        read.red.resize(written.red.size());
        read.blue.resize(written.blue.size());
        EXPECT_EQ(read.red, written.red);
        EXPECT_EQ(read.blue, written.blue);
    }
}

// The stored line length is the row's bytes rounded up to even. Three 1-bit pixels take 1 byte and
// store 2, 33 bits take 5 and store 6, and 5, 7 and 70 bytes store 6, 8 and 70.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PcxWrite,
    testing::Values(WriteCase{"two_colours_3_wide", code::kBoolean, 1, 3, 5, 2, 2, 1, 0},
                    WriteCase{"two_colours_33_wide", code::kBoolean, 1, 33, 4, 2, 6, 1, 0},
                    WriteCase{"palette_5_wide", code::kNonnegativeInteger, 1, 5, 3, 256, 6, 1, 769},
                    WriteCase{"short_palette", code::kNonnegativeInteger, 1, 8, 3, 20, 8, 1, 769},
                    WriteCase{"grey_without_palette", code::kNonnegativeInteger, 1, 7, 2, 0, 8, 2, 0},
                    WriteCase{"rgb_5_wide", code::kNonnegativeInteger, 3, 5, 4, 0, 6, 1, 0},
                    WriteCase{"rgb_70_wide", code::kNonnegativeInteger, 3, 70, 9, 0, 70, 1, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PcxWriteRefusal, UncodedSourcesFourBitsAndOneEntryPalettes) {
    ScopedEnvironment env;
    ScratchFolder folder;
    DataObject *image = test::sampleImage(env, 4, 2, 1, std::vector<uint8_t>(8, 1));
    DataObject *target = createObject(env, nullptr, image->cls, image);
    // writePcx is refused when the source is not PCX run-length coded.
    EXPECT_EQ(writePcx(env, image, target, code::kFormatPCX), kNonPermissibleOption) << "not PCX run-length coded";
    ASSERT_EQ(setAttribute(env, image, "dataPrecision", 4), kOk);
    // A 4-bit precision image is refused as a semantic error.
    EXPECT_EQ(writeImage(env, image, folder.file("nibbles.pcx").c_str(), code::kFormatPCX, {}), kSemanticError);
    DataObject *bits = test::sampleImage(env, 8, 1, 1, {0x0F}, code::kBoolean);
    PaletteData single;
    single.resize(1);
    ASSERT_EQ(writePalette(env, bits, single), kOk);
    // A one-bit image with a one-entry palette is refused.
    EXPECT_EQ(writeImage(env, bits, folder.file("bits.pcx").c_str(), code::kFormatPCX, {}), kNonPermissibleOption);
}

}  // namespace
}  // namespace orvo
