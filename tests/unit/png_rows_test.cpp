// PNG row filters, Adam7 geometry and the deflate adaptor (method 264)
// through the compression stage.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/codecs/compression.h"
#include "core/codecs/png_rows.h"
#include "core/data/codes.h"
#include "tests/support/allocation_probe.h"
#include "tests/support/core_fixtures.h"

namespace orvo {
namespace {

using test::ScopedEnvironment;
using test::sampleImage;
using test::storedSamples;

// Deterministic pseudo-random bytes. Each step advances a 32-bit linear congruential generator,
// whose unsigned arithmetic wraps modulo 2^32, and mixes in the index. Equal seeds give equal
// vectors, and different seeds give rows that differ from each other.
std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        // The cast keeps only the low eight bits of (seed >> 16) ^ (i * 7), so bits 16 to 23 of
        // the seed are the ones that reach the byte.
        v[i] = static_cast<uint8_t>((seed >> 16) ^ (i * 7));
    }
    return v;
}

// One filter round trip: the filter type, the bytes per pixel that set the distance to the left
// neighbour, and the row length in bytes.
struct FilterCase {
    uint8_t type;
    size_t bpp;
    size_t bytes;
};

class FilterRoundTrip : public testing::TestWithParam<FilterCase> {};

// Filters a pseudo-random row against a different pseudo-random previous row, then unfilters the
// result. The buffer must come back equal to the original row, so any mismatch between the two
// directions shows.
TEST_P(FilterRoundTrip, UnfilterUndoesFilter) {
    const FilterCase c = GetParam();
    const std::vector<uint8_t> previous = pattern(c.bytes, 7), row = pattern(c.bytes, 11);
    std::vector<uint8_t> filtered(c.bytes);
    png::filterRow(c.type, row.data(), previous.data(), c.bytes, c.bpp, filtered.data());
    // unfilterRow overwrites the filtered bytes with the reconstruction, which is why that same
    // buffer is compared with row; a false result would mean the type was refused.
    ASSERT_TRUE(png::unfilterRow(c.type, filtered.data(), previous.data(), c.bytes, c.bpp));
    EXPECT_EQ(filtered, row);
}

// Every type from 0 to 4 appears, and type 4 is run at pixel widths from 1 to 8. The last case has
// a row of 3 bytes with 8 bytes per pixel, so no byte in it has a left neighbour.
INSTANTIATE_TEST_SUITE_P(AllFilters, FilterRoundTrip,
                         testing::Values(FilterCase{0, 1, 17}, FilterCase{1, 1, 17}, FilterCase{2, 3, 30},
                                         FilterCase{3, 1, 9}, FilterCase{3, 3, 30}, FilterCase{3, 4, 40},
                                         FilterCase{4, 1, 33}, FilterCase{4, 2, 34}, FilterCase{4, 3, 36},
                                         FilterCase{4, 4, 40}, FilterCase{4, 6, 48}, FilterCase{4, 8, 64},
                                         FilterCase{4, 5, 25}, FilterCase{1, 8, 3}),
                         [](const testing::TestParamInfo<FilterCase> &info) {
                             // Test names must be identifiers, so the parameters are spelt out:
                             // FilterCase{4, 2, 34} becomes type4_bpp2_bytes34. std::to_string
                             // prints the uint8_t type as a number because it promotes to int.
                             return "type" + std::to_string(info.param.type) + "_bpp" + std::to_string(info.param.bpp) +
                                    "_bytes" + std::to_string(info.param.bytes);
                         });

// Filter types run from 0 to 4, so 5 is the first value unfilterRow must reject.
TEST(PngFilters, TypeAboveFourIsRefused) {
    uint8_t row[4] = {}, previous[4] = {};
    EXPECT_FALSE(png::unfilterRow(5, row, previous, 4, 1));
}

// The cost adds the absolute value of each byte taken as signed. 128 is -128 and counts 128, 129
// is -127 and counts 127, and 255 is -1 and counts 1, for a total of 384.
TEST(PngFilters, CostReadsBytesAsSigned) {
    const uint8_t bytes[] = {0, 1, 127, 128, 129, 255};
    EXPECT_EQ(png::filterCost(bytes, sizeof bytes), 0u + 1 + 127 + 128 + 127 + 1);
}

// For each size, every pass is walked over its own width and height, and each pixel it lands on is
// counted. A count other than one means passes overlap or a pixel is left out. Sizes such as 1 x 1
// leave some passes empty, where passWidth or passHeight must come out as zero.
TEST(PngAdam7, PassesCoverEveryPixelOnce) {
    for (uint32_t w : {1u, 2u, 3u, 5u, 8u, 9u, 33u}) {
        for (uint32_t h : {1u, 4u, 7u, 8u, 17u}) {
            std::vector<int> hits(size_t(w) * h, 0);
            for (const png::Pass &p : png::kAdam7) {
                for (uint32_t j = 0; j < png::passHeight(p, h); ++j) {
                    for (uint32_t i = 0; i < png::passWidth(p, w); ++i) {
                        // Pass pixel (i, j) lies at column xStart + i * xStep and row yStart + j *
                        // yStep of the full image. A pass width or height one too large would
                        // index past the row or past the vector.
                        ++hits[size_t(p.yStart + j * p.yStep) * w + p.xStart + i * p.xStep];
                    }
                }
            }
            for (int n : hits) ASSERT_EQ(n, 1) << w << " x " << h;
        }
    }
}

// A one-band or three-band 8-bit image (or a bit image) coded with method 264.
struct Coded {
    // The uncompressed source image, built from the caller's samples.
    DataObject *image = nullptr;
    // The object created from the image with the deflate settings, which compressImage fills with
    // the coded stream.
    DataObject *coded = nullptr;
    int status = -7;
};

// Builds the source image and derives a GenericImage from it whose attribute list asks for deflate
// at the given level and filter in the work space, then codes it. The status is returned beside
// the objects so each caller checks it before reading coded.
Coded encode(Environment *env, int32_t width, int32_t height, int32_t bands, const std::vector<uint8_t> &samples,
             intptr_t level, intptr_t filter, int32_t dataType = code::kNonnegativeInteger) {
    Coded c;
    c.image = sampleImage(env, width, height, bands, samples, dataType);
    const CmiAttribute list[] = {{"compression", code::kDeflate}, {"compressionLevel", level}, {"filter", filter},
                                 {"repository", code::kWorkSpace}};
    c.coded = createObject(env, nullptr, ObjectClass::GenericImage, c.image, list);
    c.status = compressImage(env, c.image, c.coded);
    return c;
}

// The coded stream inflated: filter byte and row bytes per row.
std::vector<uint8_t> inflated(Environment *env, DataObject *coded, size_t expected) {
    // The stream length comes from the coded object's size attribute, and the whole stream is read
    // before zlib inflates it in one call.
    std::vector<uint8_t> stream(static_cast<size_t>(coded->get(Attr::size)));
    DataAccess *in;
    EXPECT_EQ(openAccess(env, coded, AccessMode::Read, 0, {}, &in), kOk);
    EXPECT_EQ(readBytes(in, 0, stream.data(), stream.size()), kOk);
    closeAccess(env, in);
    // One byte more than expected: a stream that inflates to exactly one extra byte still fits and
    // is caught by the callers' size checks, while anything longer makes uncompress fail for lack
    // of room.
    std::vector<uint8_t> out(expected + 1);
    uLongf n = out.size();
    EXPECT_EQ(uncompress(out.data(), &n, stream.data(), stream.size()), Z_OK);
    // uncompress leaves in n the number of bytes it wrote, so the vector is trimmed to them.
    out.resize(n);
    return out;
}

// One encode-and-decode case: band count, sample data type, deflate level and filter setting, with
// a readable name for the test.
struct DeflateCase {
    const char *name;
    int32_t bands;
    int32_t dataType;
    intptr_t level;
    intptr_t filter;
};

class DeflateRoundTrip : public testing::TestWithParam<DeflateCase> {};

// The coded image is decoded into a new uncompressed image made from the same source, and its
// stored samples must equal those coded. Width 37 and height 11 are not multiples of 8, so row
// ends do not fall on byte or block boundaries.
TEST_P(DeflateRoundTrip, DecodesToTheSamplesCoded) {
    const DeflateCase &c = GetParam();
    ScopedEnvironment env;
    const int32_t width = 37, height = 11;
    const bool bits = c.dataType == code::kBoolean;
    // Bit images pack eight samples per byte over the whole image, rounding up: 37 x 11 = 407
    // samples need 51 bytes. Byte images need width x height x bands, which is 1221 for RGB.
    const size_t sampleBytes = bits ? (size_t(width) * height + 7) / 8 : size_t(width) * height * size_t(c.bands);
    std::vector<uint8_t> samples = pattern(sampleBytes, 3);
    if (bits) samples.back() &= 0xF8;  // bits past the last sample are not stored
    // The first third is overwritten with runs of five equal values, so the coder meets both long
    // matches and noise.
    for (size_t i = 0; i < samples.size() / 3; ++i) samples[i] = static_cast<uint8_t>(i / 5);  // runs
    Coded coded = encode(env, width, height, c.bands, samples, c.level, c.filter, c.dataType);
    ASSERT_EQ(coded.status, kOk);
    EXPECT_GT(coded.coded->get(Attr::size), 0);

    // Compression 0 asks for plain stored samples, so decompressImage writes readable decoded
    // samples into this image.
    const CmiAttribute plain[] = {{"compression", 0}, {"repository", code::kWorkSpace}};
    DataObject *decoded = createObject(env, nullptr, ObjectClass::GenericImage, coded.image, plain);
    ASSERT_EQ(decompressImage(env, coded.coded, decoded), kOk);
    EXPECT_EQ(storedSamples(env, decoded), samples);
}

// Grey and RGB each run with filter settings 0 and 270 at levels from 1 to 9, and the last case
// codes a bit image.
INSTANTIATE_TEST_SUITE_P(Kinds, DeflateRoundTrip,
                         testing::Values(DeflateCase{"GreyUnfiltered", 1, 153, 6, 0},
                                         DeflateCase{"GreyFiltered", 1, 153, 9, 270},
                                         DeflateCase{"RgbFiltered", 3, 153, 1, 270},
                                         DeflateCase{"RgbUnfiltered", 3, 153, 5, 0},
                                         DeflateCase{"Bits", 1, 18, 6, 270}),
                         [](const testing::TestParamInfo<DeflateCase> &info) { return std::string(info.param.name); });

// The whole-image coder (libdeflate, where built in) and zlib's streams:
// each decoder reads what either coder wrote.
TEST(DeflateAdaptor, EitherCoderIsReadByEitherDecoder) {
    // Without a whole-buffer coder only one implementation exists, so there is nothing to cross.
    if (!png::wholeBufferDeflate()) GTEST_SKIP() << "zlib only in this build";
    ScopedEnvironment env;
    // A 29 x 23 RGB image, 2001 sample bytes.
    const std::vector<uint8_t> samples = pattern(3 * 29 * 23, 21);
    std::vector<std::vector<uint8_t>> decoded;
    // The variable is set before coding and again before each decode, giving all four pairs of
    // coder and decoder; decoded collects the four results.
    for (const char *coder : {"1", "0"}) {
        ::setenv("ORVO_FORCE_ZLIB", coder, 1);
        Coded coded = encode(env, 29, 23, 3, samples, 6, 270);
        ASSERT_EQ(coded.status, kOk);
        for (const char *decoder : {"1", "0"}) {
            ::setenv("ORVO_FORCE_ZLIB", decoder, 1);
            const CmiAttribute plain[] = {{"compression", 0}, {"repository", code::kWorkSpace}};
            DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, coded.image, plain);
            ASSERT_EQ(decompressImage(env, coded.coded, image), kOk) << coder << decoder;
            decoded.push_back(storedSamples(env, image));
        }
    }
    ::unsetenv("ORVO_FORCE_ZLIB");
    // Each of the four decoded images must equal the original samples.
    for (const std::vector<uint8_t> &d : decoded) EXPECT_EQ(d, samples);
}

// A 16 x 5 grey image with filter 0. Each inflated row is one filter byte plus 16 sample bytes, 17
// in all, and every filter byte must be 0.
TEST(DeflateAdaptor, UnfilteredRowsAllStartWithFilterByteZero) {
    ScopedEnvironment env;
    Coded coded = encode(env, 16, 5, 1, pattern(80, 9), 6, 0);
    ASSERT_EQ(coded.status, kOk);
    std::vector<uint8_t> rows = inflated(env, coded.coded, 5 * 17);
    ASSERT_EQ(rows.size(), 5u * 17);
    for (size_t y = 0; y < 5; ++y) EXPECT_EQ(rows[y * 17], 0) << "row " << y;
}

TEST(DeflateAdaptor, IdenticalRowsAfterTheFirstChooseUp) {
    ScopedEnvironment env;
    // Every row the same non-zero bytes: Up costs 0, None and Sub more, and
    // Paeth (also 0) comes later in the order.
    std::vector<uint8_t> samples(4 * 8, 0x55);
    Coded coded = encode(env, 8, 4, 1, samples, 6, 270);
    ASSERT_EQ(coded.status, kOk);
    // Each row is one filter byte plus 8 sample bytes, 9 in all, so the filter bytes sit at
    // offsets 0, 9, 18 and 27.
    std::vector<uint8_t> rows = inflated(env, coded.coded, 4 * 9);
    ASSERT_EQ(rows.size(), 4u * 9);
    EXPECT_EQ(rows[0], png::kSub);  // the first row: Sub gives zeros after the first byte
    for (size_t y = 1; y < 4; ++y) EXPECT_EQ(rows[y * 9], png::kUp) << "row " << y;
}

struct RefusedCase {
    const char *name;
    int32_t bands;
    intptr_t level;
    intptr_t filter;
};

class DeflateRefusals : public testing::TestWithParam<RefusedCase> {};

// Each refused option must stop compressImage with kNonPermissibleOption. The 4 x 4 image holds 16
// samples per band, all 1.
TEST_P(DeflateRefusals, Status12) {
    const RefusedCase &c = GetParam();
    ScopedEnvironment env;
    Coded coded = encode(env, 4, 4, c.bands, std::vector<uint8_t>(size_t(16) * c.bands, 1), c.level, c.filter);
    EXPECT_EQ(coded.status, kNonPermissibleOption);
}

// Levels 0 and 10 are refused, while the round trips above succeed at 1, 5, 6 and 9. Filter
// setting 1 is refused where 0 and 270 are accepted, and two or four bands are refused where one
// and three code.
INSTANTIATE_TEST_SUITE_P(Options, DeflateRefusals,
                         testing::Values(RefusedCase{"LevelZero", 1, 0, 0}, RefusedCase{"LevelTen", 1, 10, 0},
                                         RefusedCase{"FilterOne", 1, 6, 1}, RefusedCase{"TwoBands", 2, 6, 0},
                                         RefusedCase{"FourBands", 4, 6, 0}),
                         [](const testing::TestParamInfo<RefusedCase> &info) { return std::string(info.param.name); });

// A 40 x 30 RGB image is 3600 bytes. i % 7 + i / 400 repeats a seven-value cycle whose base steps
// up every 400 bytes, so the stream comes out smaller than the samples, as asserted, and cutting
// it in half leaves real data missing.
TEST(DeflateAdaptor, CutOrCorruptStreamsAre22) {
    ScopedEnvironment env;
    std::vector<uint8_t> samples(3600);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i % 7 + i / 400);
    Coded coded = encode(env, 40, 30, 3, samples, 6, 270);
    ASSERT_EQ(coded.status, kOk);
    const intptr_t size = coded.coded->get(Attr::size);
    ASSERT_LT(size, 3600);
    const CmiAttribute plain[] = {{"compression", 0}, {"repository", code::kWorkSpace}};
    DataObject *decoded = createObject(env, nullptr, ObjectClass::GenericImage, coded.image, plain);

    coded.coded->put(Attr::size, size / 2);  // the stream ends half way
    EXPECT_EQ(decompressImage(env, coded.coded, decoded), kSyntaxError);

    // The size is restored so the next decode sees the full length, with only the last byte
    // altered.
    coded.coded->put(Attr::size, size);
    // storedSamples reads back the coded object's stored bytes, which are the deflate stream, and
    // writeAllSamples puts the altered copy back.
    std::vector<uint8_t> stream = storedSamples(env, coded.coded);
    stream[size - 1] ^= 0xFF;  // the stream checksum
    ASSERT_EQ(test::writeAllSamples(env, coded.coded, stream), kOk);
    EXPECT_EQ(decompressImage(env, coded.coded, decoded), kSyntaxError);
}


// 70 KB of stored deflate blocks cannot fill the 243 MB of filtered rows of a
// 9000 x 9000 RGB image (deflate expands at most 1032 times), yet pass the
// readers' expansion bound: neither the whole-buffer inflater nor the Adam7
// assembly may allocate the image before the data runs out.
class PngShortStreams : public testing::TestWithParam<bool> {};

// The reader gets a stream of stored blocks that inflates to only 70000 bytes and must report
// kStreamFailure. Where the allocation probe works, the largest allocation it records must stay
// below 16 << 20 = 16777216 bytes.
TEST_P(PngShortStreams, FailWithoutAllocatingTheImage) {
    struct Whole : png::ByteSource {
        std::vector<uint8_t> bytes;
        bool given = false;
        // Hands out the whole buffer on the first call and a count of 0 on every later call, so
        // the data is offered once.
        int next(const uint8_t **out, size_t *count) override {
            *out = bytes.data();
            *count = given ? 0 : bytes.size();
            given = true;
            return 0;
        }
        // Offers the same buffer in one piece, so the reader can take the whole-buffer path as
        // well as the chunked one.
        bool whole(const uint8_t **out, size_t *count) override {
            *out = bytes.data();
            *count = bytes.size();
            return true;
        }
    } source;
    struct Discard : png::RowSink {
        // Accepts and drops each row; the image never completes, so nothing needs keeping.
        int row(uint32_t, const uint8_t *) override { return 0; }
    } sink;
    const std::vector<uint8_t> noise = pattern(70000, 99);
    source.bytes.resize(compressBound(noise.size()));
    uLongf n = source.bytes.size();
    // Level 0 stores without compressing, so the stream is slightly larger than the noise and
    // inflates back to exactly 70000 bytes.
    ASSERT_EQ(compress2(source.bytes.data(), &n, noise.data(), noise.size(), 0), Z_OK);
    source.bytes.resize(n);
    png::RowFormat format;
    // 9000 rows, each of 1 filter byte plus 27000 sample bytes, make 243009000 bytes of filtered
    // rows.
    format.width = format.height = 9000;
    format.channels = 3;
    format.interlaced = GetParam();
    png::PngRowReader reader;
    test::AllocationProbe probe;
    EXPECT_EQ(reader.read(format, &source, &sink), png::kStreamFailure);
    if (test::AllocationProbe::available()) EXPECT_LT(probe.largest(), size_t(16) << 20);
}

INSTANTIATE_TEST_SUITE_P(Interlace, PngShortStreams, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                             // false runs the progressive reader and true runs the Adam7 one.
                             return info.param ? std::string("Adam7") : std::string("Progressive");
                         });

}  // namespace
}  // namespace orvo
