// The KOL1 run code (exact codes for the cases that define it, round trips,
// malformed streams), KOL1 files and SGI output.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/codecs/compression.h"
#include "core/codecs/kol1.h"
#include "core/data/codes.h"
#include "core/pipeline/dispatch.h"
#include "core/data/palette.h"
#include "tests/support/allocation_probe.h"
#include "tests/support/core_fixtures.h"

namespace orvo {
namespace {

using test::ScopedEnvironment;
using test::ScratchFolder;

// Pixels as rows of '#' (black, 1) and '.' (white, 0).
using Picture = std::vector<std::string>;

// A boolean work-space image, its bits stored one row after the other, most
// significant bit first.
DataObject *bilevel(Environment *env, const Picture &picture) {
    // Width comes from the first row, so every row must have that length and the picture must not
    // be empty.
    const int32_t width = static_cast<int32_t>(picture[0].size()), height = static_cast<int32_t>(picture.size());
    // Bits run on from one row to the next with no row padding. For example, 3 x 3 pixels take 9
    // bits, which is 2 bytes.
    std::vector<uint8_t> bits((static_cast<size_t>(width) * height + 7) / 8, 0);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            // Pixel i goes to byte i / 8 under mask 0x80 >> (i % 8). For example, i = 10 sets 0x20
            // in byte 1.
            if (picture[y][x] == '#') bits[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        }
    }
    const CmiAttribute list[] = {{"repository", code::kWorkSpace}, {"dataType", code::kBoolean},
                                 {"dataPrecision", 1},           {"bitOrder", code::kMostSignificantFirst},
                                 {"xDimension", width},          {"yDimension", height}};
    DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, list);
    EXPECT_NE(image, nullptr);
    EXPECT_EQ(test::writeAllSamples(env, image, bits), kOk);
    return image;
}

std::vector<uint8_t> codedBytes(Environment *env, DataObject *coded) {
    // The buffer is sized from the coded object's size attribute, and the whole stream is then
    // read from offset 0.
    std::vector<uint8_t> bytes(static_cast<size_t>(coded->get(Attr::size)));
    DataAccess *in;
    EXPECT_EQ(openAccess(env, coded, AccessMode::Read, 0, {}, &in), kOk);
    EXPECT_EQ(readBytes(in, 0, bytes.data(), bytes.size()), kOk);
    closeAccess(env, in);
    return bytes;
}

std::vector<uint8_t> encode(Environment *env, DataObject *image) {
    const CmiAttribute list[] = {{"compression", code::kKOL1RunCode}, {"repository", code::kWorkSpace}};
    // The coded object takes the class of the image, is passed the image, and uses the run code as
    // its compression. compressImage then fills it, and only its bytes are returned.
    DataObject *coded = createObject(env, nullptr, image->cls, image, list);
    EXPECT_EQ(compressImage(env, image, coded), kOk);
    return codedBytes(env, coded);
}

// Decodes `stream` into a new boolean image of the given size.
int decode(Environment *env, const std::vector<uint8_t> &stream, int32_t width, int32_t height,
           DataObject **image) {
    // The destination uses the same boolean, most-significant-first layout as `bilevel`, so
    // storedSamples of the two can be compared byte for byte.
    const CmiAttribute imageList[] = {{"repository", code::kWorkSpace}, {"dataType", code::kBoolean},
                                      {"dataPrecision", 1},           {"bitOrder", code::kMostSignificantFirst},
                                      {"xDimension", width},          {"yDimension", height}};
    *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, imageList);
    // The coded object refers to the caller's `stream` bytes in application address space, so
    // `stream` must stay alive until decompressImage returns.
    const CmiAttribute codedList[] = {{"compression", code::kKOL1RunCode},
                                      {"repository", code::kApplicationAddressSpace},
                                      test::pointerPair("applicationAddressSpace", stream.data()),
                                      {"size", static_cast<intptr_t>(stream.size())},
                                      {"inited", 1}};
    DataObject *coded = createObject(env, nullptr, ObjectClass::GenericImage, *image, codedList);
    // Both creations are checked here, after the second call that already received `*image`.
    if (*image == nullptr || coded == nullptr) return kSystemError;
    (*image)->put(Attr::compression, 0);
    return decompressImage(env, coded, *image);
}

// ---------------------------------------------------------------------------
// The run code

struct RunCodeCase {
    uint32_t value;
    const char *bits;
};

class KolRunCode : public testing::TestWithParam<RunCodeCase> {};

TEST_P(KolRunCode, IsTheUniversalCodeOfItsValue) {
    int length = 0;
    // kolRunCode returns the code in the low `length` bits of `word`. The loop below prints them
    // highest bit first.
    const uint32_t word = kolRunCode(GetParam().value, &length);
    std::string bits;
    for (int i = length - 1; i >= 0; --i) bits += ((word >> i) & 1) ? '1' : '0';
    EXPECT_EQ(bits, GetParam().bits);
}

// The table shows k one bits, a zero, then k + 2 bits of the value minus 4(2^k - 1). For example,
// 11 gives "10" and 11 - 4 = 7 as "111". 28 gives "1110" and 0 in five bits. 65532 = 4(2^14 - 1)
// gives 14 ones, a zero and sixteen zero bits.
INSTANTIATE_TEST_SUITE_P(Values, KolRunCode,
                         testing::Values(RunCodeCase{0, "000"}, RunCodeCase{3, "011"}, RunCodeCase{4, "10000"},
                                         RunCodeCase{11, "10111"}, RunCodeCase{12, "1100000"},
                                         RunCodeCase{27, "1101111"}, RunCodeCase{28, "111000000"},
                                         RunCodeCase{65531, "11111111111110111111111111111"},
                                         RunCodeCase{65532, "1111111111111100000000000000000"}),
                         [](const testing::TestParamInfo<RunCodeCase> &info) {
                             return "value" + std::to_string(info.param.value);
                         });

// ---------------------------------------------------------------------------
// Exact streams

TEST(KolRuns, AllWhiteIsARawFirstRowThenOneBitARow) {
    // A raw row is announced by 0x7F and a coded row by 0x7E, as the checks at offsets 101 and 202
    // below also show.
    ScopedEnvironment env;
    DataObject *image = bilevel(env, Picture(3, std::string(16, '.')));
    // Raw row 0 (flag, 16 zero bits), rows 1 and 2 a V0 bit each, padding to
    // offset 8, the two closing flags, padding to offset 12 (4 modulo 8).
    const std::vector<uint8_t> expected = {0x7F, 0x00, 0x00, 0x7E, 0x00, 0x7E, 0x00, 0x00, 0x7F, 0x7F, 0x00, 0x00};
    EXPECT_EQ(encode(env, image), expected);
}

// Flag bytes hold six or seven 1 bits in a row. A zero put in after every five data 1 bits keeps
// raw data from looking like a flag.
TEST(KolRuns, FiveOneBitsAreFollowedByAStuffedZero) {
    ScopedEnvironment env;
    DataObject *image = bilevel(env, {"######.."});
    const std::vector<uint8_t> stream = encode(env, image);
    ASSERT_GE(stream.size(), 3u);
    // 11111 0 1 00, padded: 11111010 00000000.
    EXPECT_EQ(stream[0], 0x7F);
    EXPECT_EQ(stream[1], 0xFA);
    EXPECT_EQ(stream[2], 0x00);
}

TEST(KolRuns, RowsOfManyChangesAreStoredRaw) {
    ScopedEnvironment env;
    std::string alternating;
    // 400 repeats of "#." give 800 pixels, and every pixel starts a change.
    for (int i = 0; i < 400; ++i) alternating += "#.";  // 800 changes
    // This row has one change, at pixel 700.
    std::string few = std::string(700, '.') + std::string(100, '#');
    DataObject *image = bilevel(env, {alternating, alternating, few});
    const std::vector<uint8_t> stream = encode(env, image);
    // Row 0: flag and 100 data bytes (no five 1 bits in a row to stuff).
    ASSERT_GT(stream.size(), 203u);
    EXPECT_EQ(stream[0], 0x7F);
    // Row 1 is a copy of row 0 yet is still stored raw. The choice follows the row's own number of
    // changes.
    EXPECT_EQ(stream[101], 0x7F) << "row 1 has 800 changes";
    EXPECT_EQ(stream[202], 0x7E) << "row 2 is coded against an all-white row";
    DataObject *back;
    // This decodes the 800 x 3 stream just made and compares the pixels with the source.
    ASSERT_EQ(decode(env, stream, 800, 3, &back), kOk);
    EXPECT_EQ(test::storedSamples(env, back), test::storedSamples(env, image));
}

TEST(KolRuns, HandMadeCodesDecode) {
    ScopedEnvironment env;
    // Row 0 against white: horizontal 1111 R(0)=000 R(1)=001, then V0 for
    // the end (0), padded: 11110000 01000000.  Row 1: V0 V0 V0 (000).
    const std::vector<uint8_t> stream = {0x7E, 0xF0, 0x40, 0x7E, 0x00, 0x00, 0x7F, 0x7F};
    DataObject *image;
    ASSERT_EQ(decode(env, stream, 16, 2, &image), kOk);
    // The three V0 codes of row 1 repeat row 0's changes at 0 and 1 and its end, so both rows have
    // a single black pixel at 0.
    DataObject *expected = bilevel(env, {"#...............", "#..............."});
    EXPECT_EQ(test::storedSamples(env, image), test::storedSamples(env, expected));
}

// ---------------------------------------------------------------------------
// Round trips

struct RoundTripCase {
    const char *name;
    int32_t width, height;
    int pattern;  // 0 noise, 1 drifting bars, 2 discs, 3 sparse dots
};

class KolRoundTrip : public testing::TestWithParam<RoundTripCase> {};

Picture drawn(const RoundTripCase &c) {
    // The seed comes from the size. mt19937 is defined exactly by the standard, so each case draws
    // the same picture on every platform.
    std::mt19937 random(static_cast<uint32_t>(c.width * 131 + c.height));
    Picture picture(static_cast<size_t>(c.height), std::string(static_cast<size_t>(c.width), '.'));
    for (int32_t y = 0; y < c.height; ++y) {
        for (int32_t x = 0; x < c.width; ++x) {
            bool black = false;
            switch (c.pattern) {
            case 0: black = random() % 2 == 0; break;
            // These bars are 9 pixels wide and shift one pixel every 3 rows, with every seventh
            // row pushed 5 further. At y = 0, x = 0 gives 5 / 9 = 0 (black) and x = 4 gives 9 / 9
            // = 1 (white).
            case 1: black = ((x + y / 3 + (y % 7 == 0 ? 5 : 0)) / 9) % 2 == 0; break;
            case 2: {
                // Tiles of 40 x 37 each hold a disc centred at (20,18), with a squared radius from
                // 150 to 230 that changes with y % 5.
                const int dx = x % 40 - 20, dy = y % 37 - 18;
                black = dx * dx + dy * dy < 150 + (y % 5) * 20;
                break;
            }
            // About one pixel in 97 is black.
            default: black = random() % 97 == 0; break;
            }
            picture[static_cast<size_t>(y)][static_cast<size_t>(x)] = black ? '#' : '.';
        }
    }
    return picture;
}

TEST_P(KolRoundTrip, DecodesToTheSamePixels) {
    ScopedEnvironment env;
    const RoundTripCase &c = GetParam();
    DataObject *image = bilevel(env, drawn(c));
    const std::vector<uint8_t> stream = encode(env, image);
    DataObject *back;
    ASSERT_EQ(decode(env, stream, c.width, c.height, &back), kOk);
    EXPECT_EQ(test::storedSamples(env, back), test::storedSamples(env, image));
    // Only bars and discs at least 64 wide must shrink, to under half the raw byte count. For
    // example, bars at 301 x 200 must code in fewer than 301 * 200 / 8 / 2 = 3762 bytes. Noise is
    // not expected to shrink.
    if ((c.pattern == 1 || c.pattern == 2) && c.width >= 64) {
        EXPECT_LT(stream.size(), static_cast<size_t>(c.width) * c.height / 8 / 2) << "shapes compress";
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, KolRoundTrip,
                         testing::Values(RoundTripCase{"one_pixel", 1, 1, 0}, RoundTripCase{"narrow_noise", 7, 19, 0},
                                         RoundTripCase{"byte_wide_bars", 8, 40, 1},
                                         RoundTripCase{"wide_noise", 333, 21, 0},
                                         RoundTripCase{"bars", 301, 200, 1}, RoundTripCase{"discs", 517, 240, 2},
                                         RoundTripCase{"sparse_dots", 1700, 60, 3}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Malformed streams

struct BadStream {
    const char *name;
    std::vector<uint8_t> bytes;
};

class KolBadStream : public testing::TestWithParam<BadStream> {};

TEST_P(KolBadStream, IsRefusedWith22) {
    ScopedEnvironment env;
    DataObject *image;
    // Every stream is decoded as a 16 x 2 picture, so two rows of 16 bits are expected.
    EXPECT_EQ(decode(env, GetParam().bytes, 16, 2, &image), kSyntaxError);
}

// Among the cases, "ends_after_one_row" is a raw row of 16 zero bits with no second row.
// "plane_closes_early" closes after that row. "not_a_flag" puts 0x55 where a flag must be.
INSTANTIATE_TEST_SUITE_P(
    Streams, KolBadStream,
    testing::Values(
        BadStream{"only_padding", {0x00, 0x00}},
        BadStream{"ends_after_one_row", {0x7F, 0x00, 0x00}},
        BadStream{"plane_closes_early", {0x7F, 0x00, 0x00, 0x7F, 0x7F}},
        BadStream{"not_a_flag", {0x7F, 0x00, 0x00, 0x55}},
        // Horizontal code whose first run code (eight 1 bits) is cut by the
        // next flag.
        BadStream{"run_code_cut_by_a_flag", {0x7F, 0x00, 0x00, 0x7E, 0xFB, 0xEF, 0x7E}},
        // VR1 against the sentinel: a change beyond the end of the row.
        BadStream{"change_past_the_end", {0x7F, 0x00, 0x00, 0x7E, 0x80, 0x7F, 0x7F}},
        // Row 0 coded: horizontal R(0) R(1), V0 (one black pixel at 0).  Row
        // 1: VL1 against that change at 0, from a0 = -1: not to its right.
        BadStream{"change_not_to_the_right", {0x7E, 0xF0, 0x40, 0x7E, 0xA0, 0x00, 0x7F, 0x7F}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(KolRuns, OtherDataTypesAreRefusedWith10) {
    ScopedEnvironment env;
    // A one-band picture of 4 x 4 byte samples is not boolean, so the run code refuses it.
    DataObject *grey = test::sampleImage(env, 4, 4, 1, std::vector<uint8_t>(16, 9));
    const CmiAttribute list[] = {{"compression", code::kKOL1RunCode}, {"repository", code::kWorkSpace}};
    DataObject *coded = createObject(env, nullptr, grey->cls, grey, list);
    EXPECT_EQ(compressImage(env, grey, coded), kMismatchDataType);
}

// ---------------------------------------------------------------------------
// KOL1 files

class Kol1File : public testing::Test {
protected:
    ScopedEnvironment env_;
    ScratchFolder folder_;

    // A new lookup table is attached through the lut attribute before the read. The palette checks
    // below read the palette back from the image returned here.
    DataObject *readBack(const std::string &path) {
        DataObject *lut = createObject(env_, nullptr, ObjectClass::LookupTable, nullptr);
        const CmiAttribute list[] = {{"repository", code::kWorkSpace}, {"lut", reinterpret_cast<intptr_t>(lut)}};
        DataObject *image = createObject(env_, nullptr, ObjectClass::GenericImage, nullptr, list);
        EXPECT_EQ(readImage(env_, path.c_str(), image, code::kFormatKOL1, {}), kOk);
        return image;
    }
};

TEST_F(Kol1File, WritesItsHeaderAndReadsBackTheSamePixels) {
    // This is the disc pattern at 90 x 33. The empty name is never used.
    const Picture picture = drawn({"", 90, 33, 2});
    DataObject *image = bilevel(env_, picture);
    const std::string path = folder_.file("page.kol");
    ASSERT_EQ(writeImage(env_, image, path.c_str(), code::kFormatKOL1, {}), kOk);
    const std::vector<uint8_t> file = test::fileBytes(path);
    ASSERT_GT(file.size(), 27u);
    // There are 27 header bytes. Bytes 4 to 7 give the count of bytes after the header, high byte
    // first, so a 300-byte stream would be 00 00 01 2C. The height is in bytes 8 and 9, byte 21 is
    // the paper byte, and the width is in bytes 23 and 24.
    const std::vector<uint8_t> header(file.begin(), file.begin() + 27);
    const uint32_t count = static_cast<uint32_t>(file.size() - 27);
    const std::vector<uint8_t> expected = {'K', 'O', 'L', '1', static_cast<uint8_t>(count >> 24),
                                           static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 8),
                                           static_cast<uint8_t>(count), 0, 33, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                           0xC1, 0x00, 0x01, 0, 90, 0, 0};
    EXPECT_EQ(header, expected);
    EXPECT_EQ(detectFileFormat(env_, path.c_str()), code::kFormatKOL1);

    DataObject *back = readBack(path);
    EXPECT_EQ(back->get(Attr::xDimension), 90);
    EXPECT_EQ(back->get(Attr::yDimension), 33);
    EXPECT_EQ(test::storedSamples(env_, back), test::storedSamples(env_, image));
    PaletteData palette;
    ASSERT_EQ(readPalette(env_, back, &palette), kOk);
    // Entry 0 is white, for 0 pixels (paper), and entry 1 is black, for the '#' pixels.
    ASSERT_EQ(palette.entries, 2);
    EXPECT_EQ(std::vector<uint8_t>({palette.red[0], palette.green[0], palette.blue[0]}),
              std::vector<uint8_t>({255, 255, 255}));
    EXPECT_EQ(std::vector<uint8_t>({palette.red[1], palette.green[1], palette.blue[1]}),
              std::vector<uint8_t>({0, 0, 0}));
}

struct PaperCase {
    uint8_t byte;
    uint8_t red, green, blue;
};

class Kol1Paper : public Kol1File, public testing::WithParamInterface<PaperCase> {};

TEST_P(Kol1Paper, ColourIsPaletteEntryZero) {
    DataObject *image = bilevel(env_, {"#..#", "...."});
    const std::string path = folder_.file("paper.kol");
    ASSERT_EQ(writeImage(env_, image, path.c_str(), code::kFormatKOL1, {}), kOk);
    std::vector<uint8_t> file = test::fileBytes(path);
    // Byte 21 is the header byte that the file above writes as 0. Each case overwrites it and
    // checks which colour entry 0 takes.
    file[21] = GetParam().byte;
    ASSERT_TRUE(test::putFile(path, file));
    PaletteData palette;
    ASSERT_EQ(readPalette(env_, readBack(path), &palette), kOk);
    ASSERT_EQ(palette.entries, 2);
    EXPECT_EQ(std::vector<uint8_t>({palette.red[0], palette.green[0], palette.blue[0]}),
              std::vector<uint8_t>({GetParam().red, GetParam().green, GetParam().blue}));
}

INSTANTIATE_TEST_SUITE_P(Bytes, Kol1Paper,
                         testing::Values(PaperCase{241, 255, 0, 0}, PaperCase{242, 0, 0, 255},
                                         PaperCase{244, 0, 255, 0}, PaperCase{243, 255, 255, 255}),
                         [](const testing::TestParamInfo<PaperCase> &info) {
                             return "byte" + std::to_string(info.param.byte);
                         });

TEST_F(Kol1File, BadHeadersAndShortFilesAreRefused) {
    DataObject *image = bilevel(env_, {"#..#", "...."});
    const std::string path = folder_.file("bad.kol");
    ASSERT_EQ(writeImage(env_, image, path.c_str(), code::kFormatKOL1, {}), kOk);
    const std::vector<uint8_t> good = test::fileBytes(path);
    struct Damage {
        size_t offset;
        uint8_t value;
        int expected;
    };
    // For this 4 x 2 picture, the damages are "KOL2" as the magic, a nonzero byte 11, a changed
    // byte 20 or 22, and a width of 0 from byte 24. Setting the low byte of the count to 0xFF
    // claims more bytes than the file holds.
    for (const Damage d : {Damage{3, '2', kSyntaxError}, Damage{11, 1, kSyntaxError}, Damage{20, 0xC2, kSyntaxError},
                           Damage{22, 0x02, kSyntaxError}, Damage{24, 0, kSyntaxError},
                           Damage{7, 0xFF, kInsufficientSize}}) {
        SCOPED_TRACE(d.offset);
        std::vector<uint8_t> bytes = good;
        bytes[d.offset] = d.value;
        ASSERT_TRUE(test::putFile(path, bytes));
        DataObject *back = createObject(env_, nullptr, ObjectClass::GenericImage, nullptr);
        EXPECT_EQ(readImage(env_, path.c_str(), back, code::kFormatKOL1, {}), d.expected);
    }
    std::vector<uint8_t> marked = good;
    // Changing byte 10 to 0x80 must still read, unlike the nonzero byte 11 refused above.
    marked[10] = 0x80;  // the other value the word at 10 may take
    ASSERT_TRUE(test::putFile(path, marked));
    DataObject *back = createObject(env_, nullptr, ObjectClass::GenericImage, nullptr);
    EXPECT_EQ(readImage(env_, path.c_str(), back, code::kFormatKOL1, {}), kOk);
}

// The reader checks the class of the destination it fills, as the GIF and
// SIA readers do: a composite handed to a parse is refused and keeps its
// entries instead of taking the picture's dimensions for its own.
TEST_F(Kol1File, OnlyGenericAndMonochromeDestinationsAreFilled) {
    DataObject *image = bilevel(env_, {"#..#", "...."});
    const std::string path = folder_.file("classes.kol");
    ASSERT_EQ(writeImage(env_, image, path.c_str(), code::kFormatKOL1, {}), kOk);
    const CmiAttribute compositeList[] = {
        {"entries", 2}, {"dataType", code::kWord32}, {"repository", code::kWorkSpace}};
    DataObject *composite = createObject(env_, nullptr, ObjectClass::CompositeIDArray, nullptr, compositeList);
    DataObject *colour = createObject(env_, nullptr, ObjectClass::ColourImage, nullptr);
    DataObject *monochrome = createObject(env_, nullptr, ObjectClass::MonochromeImage, nullptr);
    ASSERT_TRUE(composite != nullptr && colour != nullptr && monochrome != nullptr);
    struct Case {
        DataObject *destination;
        int expected;
    };
    for (const Case c : {Case{composite, kMismatchObjectClass}, Case{colour, kMismatchObjectClass},
                         Case{monochrome, kOk}}) {
        SCOPED_TRACE(className(c.destination->cls));
        // A header-only parse fills the dimensions, so the monochrome destination takes width 4
        // from the file.
        EXPECT_EQ(parseImage(env_, path.c_str(), c.destination, code::kFormatKOL1, code::kParseHeaderOnly, {}),
                  c.expected);
    }
    // The refused composite still reports 2, from its two entries, rather than the file's 4.
    EXPECT_EQ(composite->get(Attr::xDimension), 2);
    EXPECT_EQ(monochrome->get(Attr::xDimension), 4);
}

TEST_F(Kol1File, EnormousClaimsOfTinyFilesFailFast) {
    const std::string path = folder_.file("huge.kol");
    // The header claims 4 bytes of data and a height of 65535, with the width of 65535 following
    // at 23 and 24. By the bound given below, 4 bytes hold at most two rows, so the read must fail
    // before a 65535 x 65535 picture is made.
    std::vector<uint8_t> file = {'K', 'O', 'L', '1', 0, 0, 0, 4, 0xFF, 0xFF, 0, 0};
    file.resize(20, 0);
    file.insert(file.end(), {0xC1, 0, 1, 0xFF, 0xFF, 0, 0, 0x7F, 0x00, 0x7F, 0x7F});
    ASSERT_TRUE(test::putFile(path, file));
    DataObject *image = createObject(env_, nullptr, ObjectClass::GenericImage, nullptr);
    EXPECT_EQ(readImage(env_, path.c_str(), image, code::kFormatKOL1, {}), kSemanticError);
}

// A coded row is at least its flag and one byte of code, so no KOL1 stream
// expands more than 65535 / 8 / 2 (under 4096) times: 40000 bytes of
// all-white rows ("7E 00") cannot hold 65535 rows of 65535 pixels and are
// refused before the 512 MB picture is made.
TEST_F(Kol1File, MoreRowsThanTwoBytesEachCanHoldAreRefusedBeforeDecoding) {
    const std::string path = folder_.file("rows.kol");
    // 0x9C40 is 40000 data bytes, and the 20000 rows of "7E 00" below fill them exactly. 65535
    // rows would need at least 131070 bytes.
    std::vector<uint8_t> file = {'K', 'O', 'L', '1', 0, 0, 0x9C, 0x40, 0xFF, 0xFF, 0, 0};  // 40000 bytes, 65535 rows
    file.resize(20, 0);
    file.insert(file.end(), {0xC1, 0, 1, 0xFF, 0xFF, 0, 0});  // 65535 pixels a row
    for (int row = 0; row < 20000; ++row) file.insert(file.end(), {0x7E, 0x00});
    ASSERT_TRUE(test::putFile(path, file));
    DataObject *image = createObject(env_, nullptr, ObjectClass::GenericImage, nullptr);
    test::AllocationProbe probe;
    EXPECT_EQ(readImage(env_, path.c_str(), image, code::kFormatKOL1, {}), kSemanticError);
    // The size check applies only where the allocation probe works. No single allocation may reach
    // 16 MB, far below the roughly 512 MB of the full picture.
    if (test::AllocationProbe::available()) EXPECT_LT(probe.largest(), size_t(16) << 20);
}

TEST_F(Kol1File, OnlyBilevelPicturesAreWritten) {
    DataObject *grey = test::sampleImage(env_, 4, 4, 1, std::vector<uint8_t>(16, 9));
    // A one-band byte picture is not bilevel.
    EXPECT_EQ(writeImage(env_, grey, folder_.file("grey.kol").c_str(), code::kFormatKOL1, {}), kMismatchDataType);
}

// ---------------------------------------------------------------------------
// SGI output

TEST(SgiOutput, HeaderThenChannelsBottomRowFirst) {
    ScopedEnvironment env;
    ScratchFolder folder;
    // Bands R, G, B of a 2 x 2 picture, top row first.
    DataObject *image = test::sampleImage(env, 2, 2, 3, {1, 2, 3, 4, 11, 12, 13, 14, 21, 22, 23, 24});
    const std::string path = folder.file("small.sgi");
    ASSERT_EQ(writeImage(env, image, path.c_str(), code::kFormatSGI, {}), kOk);
    const std::vector<uint8_t> file = test::fileBytes(path);
    // The file is a 512-byte SGI header followed by 12 bytes of samples, one byte per sample with
    // no run coding.
    ASSERT_EQ(file.size(), 512u + 12u);
    const std::vector<uint8_t> header(file.begin(), file.begin() + 20);
    // The header holds the SGI magic 01 DA, storage 0, 1 byte per channel, 3 dimensions, x size 2,
    // y size 2, 3 channels, minimum 0 and maximum 255, all big-endian.
    EXPECT_EQ(header, std::vector<uint8_t>({0x01, 0xDA, 0, 1, 0, 3, 0, 2, 0, 2, 0, 3, 0, 0, 0, 0, 0, 0, 0, 255}));
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 512, file.end()),
              std::vector<uint8_t>({3, 4, 1, 2, 13, 14, 11, 12, 23, 24, 21, 22}));
}

TEST(SgiOutput, OnlyThreeBandsOfBytesAreWritten) {
    ScopedEnvironment env;
    ScratchFolder folder;
    // A single byte band and a boolean picture are both refused, so only three byte bands are
    // written.
    DataObject *grey = test::sampleImage(env, 2, 2, 1, {1, 2, 3, 4});
    EXPECT_EQ(writeImage(env, grey, folder.file("grey.sgi").c_str(), code::kFormatSGI, {}), kMismatchDataType);
    DataObject *bits = bilevel(env, {"#.", ".#"});
    EXPECT_EQ(writeImage(env, bits, folder.file("bits.sgi").c_str(), code::kFormatSGI, {}), kMismatchDataType);
}

// ImageMagick reads our SGI files as the pixels we wrote.
TEST(SgiOutput, ImageMagickReadsTheSamePixels) {
    // The test is skipped rather than failed when convert is missing.
    if (std::system("convert -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick convert is not installed";
    ScopedEnvironment env;
    ScratchFolder folder;
    const int32_t width = 37, height = 23;
    std::vector<uint8_t> planes(static_cast<size_t>(width) * height * 3);
    // This fills a varied pattern so that bands and rows differ, and a swapped band or a flipped
    // row would show.
    for (size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<uint8_t>(i * 7 + i / 97);
    DataObject *image = test::sampleImage(env, width, height, 3, planes);
    const std::string path = folder.file("photo.sgi"), raw = folder.file("photo.rgb");
    ASSERT_EQ(writeImage(env, image, path.c_str(), code::kFormatSGI, {}), kOk);
    // convert writes the pixels as raw interleaved 8-bit RGB, top row first.
    const std::string command = "convert 'sgi:" + path + "' -depth 8 'rgb:" + raw + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::vector<uint8_t> pixels = test::fileBytes(raw);
    ASSERT_EQ(pixels.size(), planes.size());
    const size_t plane = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < plane; ++i) {
        // Interleaved pixel i band b is compared with planar sample b * plane + i. A match means
        // the bottom-first rows were read back in their right place.
        for (size_t b = 0; b < 3; ++b) ASSERT_EQ(pixels[3 * i + b], planes[b * plane + i]) << i << " " << b;
    }
}

}  // namespace
}  // namespace orvo
