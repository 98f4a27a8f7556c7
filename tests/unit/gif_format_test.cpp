// GIF files: the attributes and palette of the first image, the refusals,
// the compression stage's 12 for pixels, and the generator framing LZW data
// that ImageMagick reads back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/codecs/compression.h"
#include "core/data/codes.h"
#include "core/pipeline/dispatch.h"
#include "core/data/palette.h"
#include "core/formats/gif.h"
#include "tests/support/core_fixtures.h"

namespace orvo {
namespace {

using test::Bytes;
using test::ScopedEnvironment;
using test::ScratchFolder;

// A 2 x 2 GIF with the given screen descriptor packed byte and table, an
// optional graphic control extension before the image, and one data
// sub-block of LZW bytes for a code size of `codeSize`.
std::vector<uint8_t> makeGif(const char *version, uint16_t screenWidth, uint8_t packed,
                             const std::vector<uint8_t> &table, const std::vector<uint8_t> &control,
                             uint8_t imagePacked, uint8_t codeSize) {
    Bytes b;
    b.text(version).u16(screenWidth).u16(2).u8(packed).u8(0).u8(0);
    for (uint8_t v : table) b.u8(v);
    for (uint8_t v : control) b.u8(v);
    // Byte 13, just after the 6-byte signature and the 7-byte screen descriptor, opens a 2 x 2
    // image at the origin when `table` and `control` are empty. The bad-file cases depend on this
    // offset: cutting at 13 leaves no image, and byte 13 is where a trailer replaces the
    // separator.
    b.u8(0x2C).u16(0).u16(0).u16(2).u16(2).u8(imagePacked);
    // Minimum code size, one sub-block of length 3, the zero block terminator, then the 0x3B
    // trailer. With empty extras, index 23 is the code size, so a cut to 26 keeps only the first
    // of the three data bytes.
    b.u8(codeSize).u8(3).u8s({0x44, 0x01, 0x05}).u8(0).u8(0x3B);
    return b.data();
}

class GifParse : public testing::Test {
protected:
    ScopedEnvironment env_;

    // The lookup table is created first because the image takes it through the "lut" attribute.
    // Both live in env_ and are not released here.
    DataObject *image(ObjectClass cls = ObjectClass::GenericImage) {
        DataObject *lut = createObject(env_, nullptr, ObjectClass::LookupTable, nullptr);
        const CmiAttribute list[] = {{"repository", code::kWorkSpace}, {"lut", reinterpret_cast<intptr_t>(lut)}};
        return createObject(env_, nullptr, cls, nullptr, list);
    }
    // Parses the header only, reading from `file`'s own storage, so `file` must stay alive for the
    // whole call.
    int inquire(const std::vector<uint8_t> &file, DataObject *into) {
        const CmiAttribute memory[] = {test::pointerPair("applicationAddressSpace", file.data()),
                                       {"size", static_cast<intptr_t>(file.size())}};
        return parseImage(env_, nullptr, into, code::kFormatGIF, code::kParseHeaderOnly, memory);
    }
};

TEST_F(GifParse, AttributesOfTheFirstImage) {
    // Graphic control extension: introducer 0x21 0xF9, block size 4, packed 0x01 (transparency
    // flag set), zero delay, transparent index 3, terminator.
    const std::vector<uint8_t> control = {0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x03, 0x00};
    std::vector<uint8_t> table;
    // Eight entries, each with red = i, green 9 and blue 200. Packed byte 0x82 sets the
    // global-table flag and size field 2, giving 2^(2+1) = 8 colours.
    for (int i = 0; i < 8; ++i) table.insert(table.end(), {static_cast<uint8_t>(i), 9, 200});
    DataObject *into = image();
    // Image packed byte 0x40 sets the interlace flag. The expected palette has 16 entries, and
    // entry 8 is zero because the table holds only 8.
    ASSERT_EQ(inquire(makeGif("GIF89a", 0, 0x82, table, control, 0x40, 3), into), kOk);
    EXPECT_EQ(into->get(Attr::xDimension), 2);
    EXPECT_EQ(into->get(Attr::dataType), code::kNonnegativeInteger);
    EXPECT_EQ(into->get(Attr::dataPrecision), 3);
    EXPECT_EQ(into->get(Attr::compression), code::kLZW);
    EXPECT_EQ(into->get(Attr::size), 3);
    EXPECT_EQ(formatWord(into, "version"), 237);
    EXPECT_EQ(formatWord(into, "screenWidth"), 2) << "a screen width of 0 is the image's";
    EXPECT_EQ(formatWord(into, "interlacedImage"), 1);
    EXPECT_EQ(formatWord(into, "transparency"), 1);
    EXPECT_EQ(formatWord(into, "transparencyPaletteIndex"), 3);
    EXPECT_EQ(formatWord(into, "codeSize"), 3);
    PaletteData palette;
    ASSERT_EQ(readPalette(env_, into, &palette), kOk);
    ASSERT_EQ(palette.entries, 16) << "8 colours in a 16-entry table";
    EXPECT_EQ(palette.red[7], 7);
    EXPECT_EQ(palette.blue[7], 200);
    EXPECT_EQ(palette.blue[8], 0);
}

TEST_F(GifParse, ControlExtensionWithoutTransparencyFlag) {
    // Packed byte 0x00 leaves the transparency flag clear, so the index 3 in the extension is not
    // reported and the index reads as 0.
    const std::vector<uint8_t> control = {0x21, 0xF9, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00};
    DataObject *into = image();
    // Packed 0x80 means a 2-colour global table, and the expected data type for it is boolean.
    ASSERT_EQ(inquire(makeGif("GIF89a", 2, 0x80, {0, 0, 0, 255, 255, 255}, control, 0, 2), into), kOk);
    EXPECT_EQ(formatWord(into, "transparency"), 0);
    EXPECT_EQ(formatWord(into, "transparencyPaletteIndex"), 0);
    EXPECT_EQ(into->get(Attr::dataType), code::kBoolean);
    EXPECT_EQ(formatWord(into, "version"), 237);
}

struct DefaultPaletteCase {
    uint8_t size;
    int entries;
    std::vector<uint8_t> red, green, blue;  // the first colours
};

class GifDefaultPalette : public GifParse, public testing::WithParamInterface<DefaultPaletteCase> {};

TEST_P(GifDefaultPalette, WithoutGlobalTable) {
    const DefaultPaletteCase &c = GetParam();
    DataObject *into = image();
    // No global-table flag is set because size stays below 0x80, so the palette comes from the
    // size field alone. The code size is max(2, size + 1): size 0 gives 2, and 7 gives 8.
    ASSERT_EQ(inquire(makeGif("GIF87a", 2, c.size, {}, {}, 0, static_cast<uint8_t>(std::max(2, c.size + 1))), into),
              kOk);
    EXPECT_EQ(formatWord(into, "version"), 236);
    PaletteData palette;
    ASSERT_EQ(readPalette(env_, into, &palette), kOk);
    ASSERT_EQ(palette.entries, c.entries);
    for (size_t i = 0; i < c.red.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(palette.red[i], c.red[i]);
        EXPECT_EQ(palette.green[i], c.green[i]);
        EXPECT_EQ(palette.blue[i], c.blue[i]);
    }
}

// The 8 x 8 x 4 case steps blue fastest (0, 64, 128, 192), so entry 4 is the first with green at
// level 1 (32). In the 2 x 2 x 2 case, entries 8 and up stay zero.
INSTANTIATE_TEST_SUITE_P(
    Sizes, GifDefaultPalette,
    testing::Values(DefaultPaletteCase{0, 2, {0, 255}, {0, 255}, {0, 255}},
                    DefaultPaletteCase{1, 16, {0, 128, 192, 255, 0}, {0, 128, 192, 255, 0}, {0, 128, 192, 255, 0}},
                    // 2 x 2 x 2 cube, blue fastest, then 8 unused entries.
                    DefaultPaletteCase{2, 16, {0, 0, 0, 0, 128, 128, 128, 128, 0},
                                       {0, 0, 128, 128, 0, 0, 128, 128, 0}, {0, 128, 0, 128, 0, 128, 0, 128, 0}},
                    // 8 x 8 x 4: the 33rd colour is red level 1.
                    DefaultPaletteCase{7, 256, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 32}, {0, 64, 128, 192, 0}}),
    [](const testing::TestParamInfo<DefaultPaletteCase> &info) { return "size" + std::to_string(info.param.size); });

struct BadGif {
    const char *name;
    std::vector<uint8_t> bytes;
    int expected;
};

class GifBad : public GifParse, public testing::WithParamInterface<BadGif> {};

// Each refused file is parsed header-only into a fresh generic image, and the exact status code is
// compared.
TEST_P(GifBad, IsRefused) { EXPECT_EQ(inquire(GetParam().bytes, image()), GetParam().expected); }

// Keeps the first `keep` bytes, dropping everything after them.
std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t keep) {
    bytes.resize(keep);
    return bytes;
}

// Packed 0x87 declares a 256-entry table of 768 bytes, so cutting at 400 ends inside it. In the
// code_size case, a code size of 5 with an 8-colour table is expected to be refused.
INSTANTIATE_TEST_SUITE_P(
    Files, GifBad,
    testing::Values(BadGif{"signature", makeGif("GIF88a", 2, 0, {}, {}, 0, 2), kSyntaxError},
                    BadGif{"code_size", makeGif("GIF89a", 2, 0x82, std::vector<uint8_t>(24, 1), {}, 0, 5), kSyntaxError},
                    BadGif{"no_image", cut(makeGif("GIF89a", 2, 0, {}, {}, 0, 2), 13), kInsufficientSize},
                    BadGif{"trailer_instead_of_image",
                           [] {
                               std::vector<uint8_t> b = makeGif("GIF89a", 2, 0, {}, {}, 0, 2);
                               b[13] = 0x3B;
                               return b;
                           }(),
                           kSyntaxError},
                    BadGif{"data_cut", cut(makeGif("GIF89a", 2, 0, {}, {}, 0, 2), 26), kInsufficientSize},
                    BadGif{"table_cut", cut(makeGif("GIF89a", 2, 0x87, std::vector<uint8_t>(768, 1), {}, 0, 8), 400),
                           kInsufficientSize}),
    [](const auto &info) { return std::string(info.param.name); });

// The same valid file is refused when the target is a colour image rather than a generic one.
TEST_F(GifParse, OtherClassesAreRefused) {
    EXPECT_EQ(inquire(makeGif("GIF89a", 2, 0, {}, {}, 0, 2), image(ObjectClass::ColourImage)), kMismatchObjectClass);
}

// Reading GIF pixels and writing a picture as GIF both end with this status. The empty folder
// shows that the failed write leaves no file behind.
TEST_F(GifParse, PixelsEndWith12AtTheCompressionStage) {
    const std::vector<uint8_t> file = makeGif("GIF89a", 2, 0, {}, {}, 0, 2);
    EXPECT_EQ(readImageFromMemory(env_, file.data(), file.size(), image(), code::kFormatGIF, {}),
              kNonPermissibleOption);
    ScratchFolder folder;
    DataObject *picture = test::sampleImage(env_, 4, 4, 1, std::vector<uint8_t>(16, 3));
    const std::string path = folder.file("out.gif");
    EXPECT_EQ(writeImage(env_, picture, path.c_str(), code::kFormatGIF, {}), kNonPermissibleOption);
    EXPECT_TRUE(folder.entries().empty());
}

// The generator frames LZW data as it is: a corpus GIF parsed into a coded
// object and generated again is the same picture for ImageMagick.
TEST(GifGenerate, FramesParsedDataImageMagickReadsAlike) {
    const std::string corpus = ORVO_CORPUS_DIR;
    const std::string input = corpus + "/pillow/hopper.gif";
    // Skips, rather than fails, when the corpus or the `convert` tool is absent.
    if (test::fileBytes(input).empty()) GTEST_SKIP() << "corpus not found at " << corpus;
    if (std::system("convert -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick is not installed";
    for (const char *name : {"/pillow/hopper.gif", "/image-rs/gif/interlaced.gif", "/pygif/gif87a.gif",
                             "/pygif/transparent.gif"}) {
        SCOPED_TRACE(name);
        ScopedEnvironment env;
        ScratchFolder folder;
        DataObject *lut = createObject(env, nullptr, ObjectClass::LookupTable, nullptr);
        const CmiAttribute list[] = {{"repository", code::kWorkSpace}, {"lut", reinterpret_cast<intptr_t>(lut)}};
        // Built like the fixture's image(), but in a fresh environment for each corpus file.
        DataObject *coded = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, list);
        const std::string source = corpus + name;
        // Parses everything, so the coded object keeps the file's LZW data, which the generator
        // frames again.
        ASSERT_EQ(parseImage(env, source.c_str(), coded, code::kFormatGIF, code::kParseAll, {}), kOk);
        const std::string copy = folder.file("copy.gif");
        ASSERT_EQ(generateImage(env, coded, copy.c_str(), code::kFormatGIF, {}), kOk);
        const std::string a = folder.file("a.rgb"), b = folder.file("b.rgb");
        // "[0]" takes the source's first frame. Both files become raw 8-bit RGBA, so their decoded
        // pixels are compared byte for byte.
        ASSERT_EQ(std::system(("convert '" + source + "[0]' -depth 8 'rgba:" + a + "'").c_str()), 0);
        ASSERT_EQ(std::system(("convert '" + copy + "' -depth 8 'rgba:" + b + "'").c_str()), 0);
        EXPECT_EQ(test::fileBytes(a), test::fileBytes(b));
    }
}

}  // namespace
}  // namespace orvo
