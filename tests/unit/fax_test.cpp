// The fax codecs: round trips over the four codings and their options on
// page-like and worst-case rows, exact bits for the rows ITU-T T.4 and T.6
// pin down, malformed streams built on purpose, and the object-level rules
// (strips, fill order, formats, parameters).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/codecs/compression.h"
#include "core/codecs/fax.h"
#include "core/data/codes.h"
#include "tests/support/core_fixtures.h"

namespace orvo {
namespace {

using fax::Coding;
using Row = fax::Decoder::Row;

// Rows of `width` pixels, (width + 7) / 8 bytes each, top bit first.
struct Picture {
    uint32_t width, height;
    std::vector<uint8_t> bytes;
    size_t rowBytes() const { return (width + 7) / 8; }
    uint8_t *row(uint32_t y) { return bytes.data() + y * rowBytes(); }
    void set(uint32_t x, uint32_t y) { row(y)[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8)); }
};

enum class Content { Text, Blank, Black, Alternate, Noise };

// Text-like blocks of strokes, a blank page, a black page, alternating
// pixels (the longest codes per pixel), or random pixels.
Picture makePicture(uint32_t width, uint32_t height, Content content, uint32_t seed = 1) {
    Picture p{width, height, std::vector<uint8_t>(size_t{(width + 7) / 8} * height, 0)};
    std::mt19937 random(seed);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            bool black = false;
            switch (content) {
            case Content::Text: {
                const uint32_t line = y % 24, column = x % 13;
                black = line > 4 && line < 18 && column < 9 && ((random() % 5) < 2 || column == 0 || line == 5);
                break;
            }
            case Content::Blank: break;
            case Content::Black: black = true; break;
            case Content::Alternate: black = ((x + y) & 1) != 0; break;
            case Content::Noise: black = (random() & 1) != 0; break;
            }
            if (black) p.set(x, y);
        }
    }
    return p;
}

std::vector<uint8_t> encode(const Picture &p, Coding coding, uint32_t k = 4, bool fill = false, int planes = 1) {
    fax::Encoder encoder(coding, p.width, k, fill);
    for (int b = 0; b < planes; ++b) {
        encoder.startPlane();
        for (uint32_t y = 0; y < p.height; ++y) encoder.encodeRow(p.bytes.data() + y * p.rowBytes());
        encoder.endPlane();
    }
    encoder.finish();
    return encoder.bytes();
}

struct Options {
    const char *name;
    Coding coding;
    uint32_t k;
    bool fill;
};

const Options kOptions[] = {
    {"ModifiedHuffman", Coding::ModifiedHuffman, 0, false},
    {"T4OneD", Coding::T4OneD, 0, false},
    {"T4OneDFillBits", Coding::T4OneD, 0, true},
    {"T4TwoDK2", Coding::T4TwoD, 2, false},
    {"T4TwoDK4FillBits", Coding::T4TwoD, 4, true},
    {"T6", Coding::T6, 0, false},
};

struct Shape {
    const char *name;
    uint32_t width, height;
    Content content;
};

const Shape kShapes[] = {
    {"Text1728", 1728, 60, Content::Text},  {"TextOdd", 1001, 40, Content::Text},
    {"Blank1728", 1728, 3, Content::Blank}, {"Black6000", 6000, 3, Content::Black},
    {"Alternate", 77, 9, Content::Alternate}, {"Noise", 203, 17, Content::Noise},
    {"OnePixel", 1, 5, Content::Alternate}, {"Blank9000", 9000, 2, Content::Blank},
};

class RoundTrip : public testing::TestWithParam<std::tuple<Options, Shape>> {};

// Every row decodes to the bits it was coded from, and two planes in one
// stream come back as two.
TEST_P(RoundTrip, DecodeGivesBackTheRows) {
    const auto &[o, s] = GetParam();
    const Picture p = makePicture(s.width, s.height, s.content);
    const int planes = o.coding == Coding::ModifiedHuffman ? 1 : 2;
    const std::vector<uint8_t> coded = encode(p, o.coding, o.k, o.fill, planes);
    fax::Decoder decoder(o.coding, s.width);
    decoder.start(coded);
    std::vector<uint8_t> row(p.rowBytes());
    for (int b = 0; b < planes; ++b) {
        if (b > 0) {
            decoder.skipEndOfPage();
            decoder.restartPlane();
        }
        for (uint32_t y = 0; y < s.height; ++y) {
            ASSERT_EQ(decoder.decodeRow(row.data()), Row::Done) << "plane " << b << " row " << y;
            ASSERT_EQ(0, std::memcmp(row.data(), p.bytes.data() + y * p.rowBytes(), row.size())) << "row " << y;
        }
    }
    // What follows the last row is the end of the page, not another row.
    if (o.coding != Coding::ModifiedHuffman) EXPECT_EQ(decoder.decodeRow(row.data()), Row::EndOfPage);
}

INSTANTIATE_TEST_SUITE_P(Codings, RoundTrip, testing::Combine(testing::ValuesIn(kOptions), testing::ValuesIn(kShapes)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// The coded bits as a string of 0 and 1.
std::string bitText(const std::vector<uint8_t> &bytes) {
    std::string s;
    for (uint8_t b : bytes) {
        for (int i = 7; i >= 0; --i) s += ((b >> i) & 1) ? '1' : '0';
    }
    return s;
}

const std::string kEol = "000000000001";

TEST(FaxBits, BlankRowOf1728InT4IsEolMakeUp1728AndWhiteZero) {
    const Picture p = makePicture(1728, 1, Content::Blank);
    const std::string bits = bitText(encode(p, Coding::T4OneD));
    EXPECT_EQ(bits.substr(0, 12 + 9 + 8), kEol + "010011011" + "00110101");
}

TEST(FaxBits, RowStartingBlackStartsWithWhiteZero) {
    Picture p = makePicture(8, 1, Content::Blank);
    p.set(0, 0);
    // White 0, black 1 (010), white 7 (1111), then the row is byte-aligned.
    EXPECT_EQ(bitText(encode(p, Coding::ModifiedHuffman)), "00110101" "010" "1111" "0");
}

TEST(FaxBits, T6OneRowIsItsCodesThenEofbThenZeroBits) {
    const Picture p = makePicture(8, 1, Content::Blank);
    // V0 against the white reference row, EOFB, zero bits to the byte.
    EXPECT_EQ(bitText(encode(p, Coding::T6)), "1" + kEol + kEol + "0000000");
}

TEST(FaxBits, T4TwoDWithK4CodesRows0And4And8OneDimensionally) {
    const Picture p = makePicture(40, 9, Content::Text);
    const std::string bits = bitText(encode(p, Coding::T4TwoD, 4));
    std::string tags;
    for (size_t at = bits.find(kEol); at != std::string::npos; at = bits.find(kEol, at + 12)) tags += bits[at + 12];
    EXPECT_EQ(tags, "100010001" "111111");  // nine rows, then the RTC
}

TEST(FaxBits, FillBitsEndEveryEolOnAByte) {
    const Picture p = makePicture(100, 6, Content::Text);
    for (Coding coding : {Coding::T4OneD, Coding::T4TwoD}) {
        const std::string bits = bitText(encode(p, coding, 2, true));
        int rows = 0;
        for (size_t at = bits.find(kEol); at != std::string::npos && rows < 6; at = bits.find(kEol, at + 12), ++rows) {
            EXPECT_EQ((at + 12) % 8, 0u) << "EOL of row " << rows;
        }
        EXPECT_EQ(rows, 6);
    }
}

TEST(FaxBits, ModifiedHuffmanRowsStartOnBytesWithoutEol) {
    const Picture p = makePicture(53, 20, Content::Noise);
    fax::Encoder encoder(Coding::ModifiedHuffman, p.width, 0, false);
    encoder.startPlane();
    for (uint32_t y = 0; y < p.height; ++y) {
        encoder.encodeRow(p.bytes.data() + y * p.rowBytes());
        EXPECT_EQ(encoder.bitCount() % 8, 0u);
    }
    encoder.finish();
    EXPECT_EQ(bitText(encoder.bytes()).find("00000000000"), std::string::npos);
}

// --- Malformed streams -------------------------------------------------------

struct Malformed {
    const char *name;
    Coding coding;
    uint32_t width;
    std::string bits;          // the stream, padded with 0 bits to a byte
    std::vector<Row> results;  // of consecutive decodeRow calls
};

std::vector<uint8_t> fromBits(const std::string &bits) {
    std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] == '1') bytes[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
    return bytes;
}

const Malformed kMalformed[] = {
    // White 10 (00111) in a row of 8.
    {"RunPastTheRow", Coding::ModifiedHuffman, 8, "00111", {Row::Invalid}},
    // White 8 (10011) in a row of 8 needs a byte boundary; then the data ends.
    {"DataEndsBeforeTheSecondRow", Coding::ModifiedHuffman, 8, "10011", {Row::Done, Row::Truncated}},
    // White make-up 64 and no terminating code before the data ends.
    {"DataEndsInsideARun", Coding::T4OneD, 100, kEol + "11011", {Row::Truncated}},
    // White 2, then eight zeros and a 1, which start no black code: the row
    // is damaged, and the next EOL starts a good row.
    {"BadCodeResynchronisesAtEol", Coding::T4OneD, 8,
     kEol + "0111" + "000000001" + "0000" + kEol + "10011", {Row::Damaged, Row::Done}},
    // An RTC (EOL after EOL) where a row should start.
    {"RtcEndsThePage", Coding::T4TwoD, 8, kEol + "1" + kEol + "1" + kEol + "1", {Row::EndOfPage}},
    // Fill bits of any length before an EOL.
    {"LongFill", Coding::T4OneD, 8, std::string(200, '0') + "1" + "10011", {Row::Done}},
    // EOLs and nothing else.
    {"EolFlood", Coding::T4OneD, 1728, kEol + kEol + kEol + kEol + kEol + kEol + kEol + kEol, {Row::EndOfPage}},
    // Zero bits only: no EOL is ever found.
    {"ZerosOnly", Coding::T4TwoD, 16, std::string(64, '0'), {Row::Truncated}},
    // EOFB before the first row.
    {"EofbFirst", Coding::T6, 8, kEol + kEol, {Row::EndOfPage}},
    // VL3 against the white row at the start: a1 = 8 - 3 is right of a0, but
    // VL3 again goes left of a0.
    {"VerticalLeftOfA0", Coding::T6, 8, "0000010" "0000010", {Row::Invalid}},
    // The uncompressed-mode extension is not supported.
    {"Extension", Coding::T6, 8, "0000001111", {Row::Invalid}},
    // Horizontal mode whose second run passes the row: white 4 (1011), black 5 (0011).
    {"HorizontalPastTheRow", Coding::T6, 8, "001" "1011" "0011", {Row::Invalid}},
    // A T.6 row cut short.
    {"T6Truncated", Coding::T6, 64, "001", {Row::Truncated}},
    // Pass mode with nothing on the reference row moves a0 to the end.
    {"PassToTheEnd", Coding::T6, 8, "0001", {Row::Done}},
};

class MalformedStreams : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedStreams, EndAsExpectedWithinTheData) {
    const Malformed &m = GetParam();
    // The stream alone in a heap block of its exact size: any read past it
    // is caught by the address sanitizer.
    const std::vector<uint8_t> bytes = fromBits(m.bits);
    fax::Decoder decoder(m.coding, m.width);
    decoder.start(bytes);
    std::vector<uint8_t> row((m.width + 7) / 8);
    for (size_t i = 0; i < m.results.size(); ++i) {
        EXPECT_EQ(decoder.decodeRow(row.data()), m.results[i]) << "row " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedStreams, testing::ValuesIn(kMalformed),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Through the compression stage -------------------------------------------

class FaxObjects : public testing::Test {
protected:
    test::ScopedEnvironment env_;

    // A boolean image of `p`, its rows packed one after the other.
    DataObject *imageOf(const Picture &p) {
        std::vector<uint8_t> packed((size_t{p.width} * p.height + 7) / 8, 0);
        for (uint32_t y = 0; y < p.height; ++y) {
            copyBits(packed.data(), uint64_t{y} * p.width, code::kMostSignificantFirst,
                     p.bytes.data() + y * p.rowBytes(), 0, code::kMostSignificantFirst, p.width);
        }
        return test::sampleImage(env_, static_cast<int32_t>(p.width), static_cast<int32_t>(p.height), 1, packed,
                                 code::kBoolean);
    }
    DataObject *codedOf(DataObject *image, int32_t method, int32_t format, std::vector<CmiAttribute> more = {}) {
        std::vector<CmiAttribute> list = {{"compression", method}, {"fileFormat", format},
                                          {"repository", code::kWorkSpace}};
        list.insert(list.end(), more.begin(), more.end());
        return createObject(env_, nullptr, image->cls, image, list);
    }
    DataObject *blankLike(DataObject *image) {
        const CmiAttribute list[] = {{"compression", 0}, {"repository", code::kWorkSpace}};
        return createObject(env_, nullptr, image->cls, image, list);
    }
};

// A T.6 stream cut into two strips of two rows, stored with fill order 2:
// each strip is its own stream with a white reference row.
TEST_F(FaxObjects, TiffStripsAndFillOrderTwoDecode) {
    const Picture p = makePicture(300, 4, Content::Text);
    std::vector<uint8_t> stream;
    std::vector<uint32_t> counts;
    for (uint32_t first : {0u, 2u}) {
        Picture half{p.width, 2, std::vector<uint8_t>(p.bytes.begin() + first * p.rowBytes(),
                                                      p.bytes.begin() + (first + 2) * p.rowBytes())};
        const std::vector<uint8_t> coded = encode(half, Coding::T6);
        stream.insert(stream.end(), coded.begin(), coded.end());
        counts.push_back(static_cast<uint32_t>(coded.size()));
    }
    fax::reverseBits(stream.data(), stream.size());
    DataObject *image = imageOf(p);
    DataObject *coded = codedOf(image, code::kFaxT6, code::kFormatTIFF,
                                {{"bitOrder", code::kLeastSignificantFirst}, {"size", static_cast<intptr_t>(stream.size())}});
    ASSERT_EQ(test::writeAllSamples(env_, coded, stream), kOk);
    ASSERT_EQ(setAttribute(env_, coded, "stripsPerImage", 2), kOk);
    ASSERT_EQ(setAttribute(env_, coded, "rowsPerStrip", 2), kOk);
    ASSERT_EQ(setAttribute(env_, coded, "stripByteCounts", reinterpret_cast<intptr_t>(counts.data())), kOk);
    DataObject *back = blankLike(image);
    ASSERT_EQ(decompressImage(env_, coded, back), kOk);
    EXPECT_EQ(test::storedSamples(env_, back), test::storedSamples(env_, image));
}

struct Refusal {
    const char *name;
    int32_t method, format, eolState, k;
    int expected;
    int32_t strips = 0, rowsPerStrip = 0;  // TIFF strip attributes asked for
};

const Refusal kRefusals[] = {
    {"KThree", code::kFaxT4TwoD, code::kFormatTIFF, 0, 3, kNonPermissibleOption},
    {"ModifiedHuffmanInSia", code::kFaxModifiedHuffman, code::kFormatSIA, 0, 4, kNonPermissibleOption},
    {"FillBitsInSia", code::kFaxT4OneD, code::kFormatSIA, 1, 4, kNonPermissibleOption},
    {"BareModifiedHuffman", code::kFaxModifiedHuffman, 0, 0, 4, kNonPermissibleOption},
    {"PcxFormat", code::kFaxT6, code::kFormatPCX, 0, 4, kNonPermissibleOption},
    {"StripsWithoutRows", code::kFaxT6, code::kFormatTIFF, 0, 4, kNonPermissibleOption, 2, 0},
};

class FaxRefusals : public FaxObjects, public testing::WithParamInterface<Refusal> {};

TEST_P(FaxRefusals, EncoderRefusesBeforeWriting) {
    const Refusal &r = GetParam();
    DataObject *image = imageOf(makePicture(16, 2, Content::Text));
    DataObject *coded = codedOf(image, r.method, r.format, {{"eolState", r.eolState}, {"k", r.k}});
    if (r.strips != 0) {
        ASSERT_EQ(setAttribute(env_, coded, "stripsPerImage", r.strips), kOk);
        ASSERT_EQ(setAttribute(env_, coded, "rowsPerStrip", r.rowsPerStrip), kOk);
    }
    EXPECT_EQ(compressImage(env_, image, coded), r.expected);
    EXPECT_EQ(coded->get(Attr::size), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, FaxRefusals, testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FaxObjects, ByteImagesAreADataTypeMismatch) {
    DataObject *image = test::sampleImage(env_, 8, 2, 1, std::vector<uint8_t>(16, 0));
    DataObject *coded = codedOf(image, code::kFaxT6, code::kFormatTIFF);
    EXPECT_EQ(compressImage(env_, image, coded), kMismatchDataType);
}

// Bare streams in every coding the format takes, through the stage both ways,
// with bottom-up rows.
TEST_F(FaxObjects, BareStreamsRoundTripBottomUp) {
    const Picture p = makePicture(131, 11, Content::Noise);
    for (int32_t method : {code::kFaxT4OneD, code::kFaxT4TwoD, code::kFaxT6}) {
        DataObject *image = imageOf(p);
        ASSERT_EQ(setAttribute(env_, image, "pixelInterpretation", code::kDibRowOrder), kOk);
        DataObject *coded = codedOf(image, method, 0, {{"k", 2}});
        ASSERT_EQ(compressImage(env_, image, coded), kOk) << method;
        DataObject *back = blankLike(image);
        ASSERT_EQ(decompressImage(env_, coded, back), kOk) << method;
        EXPECT_EQ(test::storedSamples(env_, back), test::storedSamples(env_, image)) << method;
    }
}

// A T.6 stream that ends early still delivers the rows before the cut.
TEST_F(FaxObjects, TruncatedDataIsASyntaxErrorAfterTheGoodRows) {
    const Picture p = makePicture(64, 40, Content::Text);
    std::vector<uint8_t> stream = encode(p, Coding::T6);
    stream.resize(stream.size() / 2);
    DataObject *image = imageOf(p);
    DataObject *coded = codedOf(image, code::kFaxT6, 0, {{"size", static_cast<intptr_t>(stream.size())}});
    ASSERT_EQ(test::writeAllSamples(env_, coded, stream), kOk);
    DataObject *back = blankLike(image);
    EXPECT_EQ(decompressImage(env_, coded, back), kSyntaxError);
    const std::vector<uint8_t> got = test::storedSamples(env_, back), want = test::storedSamples(env_, image);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 8 * 5, want.begin()));  // the first five rows
}

}  // namespace
}  // namespace orvo
