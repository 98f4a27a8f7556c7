// SIA files built here from their layout (no public files exist): both
// header sizes, segmented and unsegmented bodies, rasters in several
// partitions, every coding, skipped attribute commands, the resolution codes,
// and the refusals.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/codecs/fax.h"
#include "core/data/codes.h"
#include "core/pipeline/dispatch.h"
#include "orvo/globalmem.h"
#include "orvo/orvocore.h"
#include "tests/support/allocation_probe.h"
#include "tests/support/core_fixtures.h"
#include "tests/support/images.h"

namespace orvo {
namespace {

// The fields of an SIA file to build, in aggregate order, so the table below can fill them by
// position; the defaults give a short-header T.6 file of 1728 x 40 in one segment and one
// partition.
struct SiaLayout {
    const char *name;
    uint8_t signature = 0xF3;  // F0 F3: 804-byte header; F0 F4: 1060
    uint8_t coding = 245;      // 242 T.4 1D, 243 / 244 T.4 2D K 2 / 4, 245 T.6, 249 plain
    uint8_t resolution = 195;
    uint16_t width = 1728, height = 40;
    size_t segment = 0;    // bytes a segment of the body, 0: one segment
    // Only when set does the file carry the F5 01 word and split its body every segment bytes.
    bool segmented = false;
    size_t partition = 0;  // raster bytes a partition, 0: one partition
    bool attributes = false;  // class 5 commands, short and long form
};

// Words are written big-endian, high byte first.
void put16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// The raster of a width x height picture in rows of (width + 7) / 8 bytes.
std::vector<uint8_t> picture(uint16_t width, uint16_t height) {
    // One row takes (width + 7) / 8 bytes, so width 77 gives 10 bytes a row with the last three
    // bits unused.
    std::vector<uint8_t> rows(size_t{(width + 7u) / 8u} * height, 0);
    // The fixed seed makes every call with the same size give the same picture, which the test
    // compares against pixel by pixel.
    std::mt19937 random(7);
    for (uint16_t y = 0; y < height; ++y) {
        for (uint16_t x = 0; x < width; ++x) {
            // Rows 0 to 2 of every ten and columns 7 to 10 of every eleven stay white; elsewhere
            // about one pixel in three is black.
            if (y % 10 > 2 && x % 11 < 7 && (random() % 3) == 0) {
                // The leftmost pixel of a byte is its top bit.
                rows[y * ((width + 7) / 8) + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
        }
    }
    return rows;
}

std::vector<uint8_t> rasterData(const SiaLayout &l, const std::vector<uint8_t> &rows) {
    // Plain coding carries the rows themselves; every other code is encoded row by row with the
    // fax encoder.
    if (l.coding == 249) return rows;
    const fax::Coding coding = l.coding == 242 ? fax::Coding::T4OneD
                               : l.coding == 245 ? fax::Coding::T6
                                                 : fax::Coding::T4TwoD;
    // The 2 or 4 here follows the K named for codings 243 and 244.
    fax::Encoder encoder(coding, l.width, l.coding == 243 ? 2 : 4, false);
    encoder.startPlane();
    for (uint16_t y = 0; y < l.height; ++y) encoder.encodeRow(rows.data() + y * ((l.width + 7) / 8));
    encoder.endPlane();
    encoder.finish();
    return encoder.bytes();
}

// The command body is built first, then the header, then the body cut into segments.
std::vector<uint8_t> siaFile(const SiaLayout &l, const std::vector<uint8_t> &data) {
    // The commands.
    std::vector<uint8_t> body;
    put16(body, 0x0020);  // begin metafile
    put16(body, 0x1022);  // metafile version 1
    put16(body, 1);
    put16(body, 0x0060);  // begin picture
    put16(body, 0x20C8);  // VDC extent
    // The record test reads back -10 as xVDC1stCorner and -30 as yVDC2ndCorner.
    for (int16_t v : {-10, 20, 1718, -30}) put16(body, static_cast<uint16_t>(v));
    put16(body, 0x20E4);  // background colour
    body.insert(body.end(), {0xFF, 0xFF, 0xFF, 0x00});
    put16(body, 0x0080);  // begin picture body
    // The low five bits of a command word give its length: 3 for the short form, while 0x1F marks
    // the long form, whose length follows as its own word.
    if (l.attributes) {
        put16(body, 0x5403);  // three bytes
        body.insert(body.end(), {1, 2, 3});
        put16(body, 0x545F);  // long form
        put16(body, 5);
        body.insert(body.end(), {4, 5, 6, 7, 8});
    }
    // Another command the reader must step over, with six bytes of data.
    put16(body, 0x6026);  // escape
    body.insert(body.end(), {0, 1, 2, 3, 4, 5});
    put16(body, 0x415F);  // the raster
    // The first partition also carries 24 bytes before the data (sixteen 0xAA bytes and the 8-byte
    // descriptor), hence 24 + at; the top bit says another partition follows. For 250 bytes in
    // partitions of 100: 0x8000 | 124 with 100 bytes, 0x8000 | 100 with 100, then 50 with the top
    // bit clear.
    const size_t chunk = l.partition == 0 ? data.size() : l.partition;
    size_t at = std::min(chunk, data.size());
    put16(body, static_cast<uint16_t>((at < data.size() ? 0x8000 : 0) | (24 + at)));
    body.insert(body.end(), 16, 0xAA);
    body.insert(body.end(), {0xF0, 0x07, l.coding, l.resolution, static_cast<uint8_t>(l.width >> 8),
                             static_cast<uint8_t>(l.width), static_cast<uint8_t>(l.height >> 8),
                             static_cast<uint8_t>(l.height)});
    body.insert(body.end(), data.begin(), data.begin() + at);
    // Later partitions hold only data, so their length is n alone.
    while (at < data.size()) {
        const size_t n = std::min(chunk, data.size() - at);
        put16(body, static_cast<uint16_t>((at + n < data.size() ? 0x8000 : 0) | n));
        body.insert(body.end(), data.begin() + at, data.begin() + at + n);
        at += n;
    }
    put16(body, 0x00A0);  // end picture
    put16(body, 0x0040);  // end metafile

    // F0, the signature byte and '#', padded with spaces to the header size chosen by the
    // signature.
    std::vector<uint8_t> file = {0xF0, l.signature, '#'};
    file.resize(l.signature == 0xF3 ? 804 : 1060, 0x20);
    put16(file, 0xF500);
    put16(file, 4);
    file.insert(file.end(), {9, 9, 9, 9});
    // Unsegmented files carry a zero word here instead of F5 01 and its four bytes.
    if (l.segmented) {
        put16(file, 0xF501);
        file.insert(file.end(), {0, 0, 0, 0});
    } else {
        put16(file, 0x0000);
    }
    // Without segmentation the whole body is one segment, whose length must still fit the 16-bit
    // word written below.
    const size_t segment = l.segmented && l.segment != 0 ? l.segment : body.size();
    for (size_t from = 0; from < body.size(); from += segment) {
        const size_t n = std::min(segment, body.size() - from);
        if (from > 0) put16(file, 0xF502);  // the two bytes between segments
        put16(file, static_cast<uint16_t>(n));
        file.insert(file.end(), body.begin() + from, body.begin() + from + n);
    }
    return file;
}

// Positional fields: name, signature, coding, resolution, width, height, segment, segmented,
// partition, attributes; for example, the T.6 case uses a 1060-byte header, 999 x 25 pixels,
// 33-byte segments and 50-byte partitions.
const SiaLayout kLayouts[] = {
    {"T4OneDShortHeader", 0xF3, 242},
    {"T4TwoDK2LongHeaderSegments", 0xF4, 243, 196, 1728, 40, 40, true},
    {"T4TwoDK4Partitions", 0xF3, 244, 177, 2480, 30, 0, false, 100},
    {"T6SegmentsPartitionsAttributes", 0xF4, 245, 208, 999, 25, 33, true, 50, true},
    {"PlainOddWidth", 0xF3, 249, 195, 77, 13, 0, false, 0, true},
    {"PlainAcrossSegmentsAndPartitions", 0xF3, 249, 194, 100, 9, 17, true, 31},
};

class SiaFiles : public testing::TestWithParam<SiaLayout> {};

TEST_P(SiaFiles, ReadToTheirPixels) {
    const SiaLayout &l = GetParam();
    const std::vector<uint8_t> rows = picture(l.width, l.height);
    const std::vector<uint8_t> file = siaFile(l, rasterData(l, rows));
    // A value no successful call is expected to leave behind.
    int32_t status = -7;
    const int32_t size = static_cast<int32_t>(file.size());
    EXPECT_EQ(CmiInquireAddressSpaceFormat(file.data(), size, nullptr, 0, &status), CMI_FORMAT_SIA);
    int32_t width = 0, height = 0, compression = -1, mode = 0;
    CmiAttribute values[] = {{"xDimension", reinterpret_cast<intptr_t>(&width)},
                             {"yDimension", reinterpret_cast<intptr_t>(&height)},
                             {"compression", reinterpret_cast<intptr_t>(&compression)},
                             {"colorMode", reinterpret_cast<intptr_t>(&mode)}};
    EXPECT_EQ(CmiInquireValuesAddressSpace(file.data(), 1, 0, CMI_FORMAT_SIA, size, values, 4, &status), 0);
    EXPECT_EQ(width, l.width);
    EXPECT_EQ(height, l.height);
    EXPECT_EQ(mode, CMI_MODE_BITMAP);
    // Codings 243 and 244 both report CMI_COMPRESSION_G3_2D.
    EXPECT_EQ(compression, l.coding == 242 ? CMI_COMPRESSION_G3
                           : l.coding == 245 ? CMI_COMPRESSION_G4
                           : l.coding == 249 ? CMI_COMPRESSION_NONE
                                             : CMI_COMPRESSION_G3_2D);

    HGLOBAL handle = nullptr;
    // The status text is printed only when the import fails.
    ASSERT_EQ(CmiImportAndParse(file.data(), &handle, 1, CMI_FORMAT_SIA, 0, size, nullptr, 0, &status), 1)
        << OrvoStatusText(status);
    test::Rgb image;
    ASSERT_TRUE(test::handleToRgb(handle, &image));
    // The handle is freed once converted, before any pixel check can end the test.
    GlobalFree(handle);
    ASSERT_EQ(image.width, l.width);
    ASSERT_EQ(image.height, l.height);
    for (uint16_t y = 0; y < l.height; ++y) {
        for (uint16_t x = 0; x < l.width; ++x) {
            const bool black = (rows[y * ((l.width + 7) / 8) + x / 8] >> (7 - x % 8)) & 1;
            // Entry 0 is white, entry 1 black.
            ASSERT_EQ(image.pixels[(size_t{y} * l.width + x) * 3], black ? 0 : 255) << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SiaFiles, testing::ValuesIn(kLayouts),
                         [](const auto &info) { return std::string(info.param.name); });

// The format record: resolution codes and the VDC extent.
TEST(SiaRecord, ResolutionCodesAndVdcExtent) {
    // A resolution code and the x and y resolution and unit the header parse should report for it.
    struct Case {
        uint8_t code;
        intptr_t x, y, unit;
    };
    for (const Case &c : {Case{241, 8000, 7700, 145}, Case{196, 300, 300, 106}, Case{243, 6000, 5780, 145}}) {
        // The defaults keep the T.6 coding, which the compression check below relies on; only the
        // size is shrunk.
        SiaLayout l{"record"};
        l.resolution = c.code;
        l.width = 16;
        l.height = 2;
        const std::vector<uint8_t> file = siaFile(l, rasterData(l, picture(16, 2)));
        test::ScopedEnvironment env;
        DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr);
        const CmiAttribute memory[] = {test::pointerPair("applicationAddressSpace", file.data()),
                                       {"size", static_cast<intptr_t>(file.size())}};
        // A header-only parse is enough, since only format words are read back.
        ASSERT_EQ(parseImage(env, nullptr, image, code::kFormatSIA, code::kParseHeaderOnly, memory), kOk);
        EXPECT_EQ(formatWord(image, "xResolution"), c.x);
        EXPECT_EQ(formatWord(image, "yResolution"), c.y);
        EXPECT_EQ(formatWord(image, "resolutionUnit"), c.unit);
        EXPECT_EQ(formatWord(image, "xVDC1stCorner"), -10);
        EXPECT_EQ(formatWord(image, "yVDC2ndCorner"), -30);
        EXPECT_EQ(image->get32(Attr::compression), code::kFaxT6);
    }
}

// How a Damage entry finds its byte: at an offset from the start, counted back from the end, or
// the coding byte found at run time, which ignores at.
enum class Where { Absolute, FromEnd, CodingByte };

// One-dimensional fax codes spend at least 12 bits on 2560 pixels (an
// extended make-up code), so no such stream expands more than 214 times:
// 40000 bytes of EOL codes cannot hold a 65535 x 65535 page and are refused
// before it is made.
TEST(SiaRefusals, OneDimensionalPagesTheDataCannotHoldAreSemanticErrors) {
    // 13333 three-byte groups make 39999 bytes of data; partitions of 30000 split it in two, each
    // length fitting the 15 bits a partition word leaves.
    SiaLayout l{"eols", 0xF3, 242, 195, 65535, 65535};
    l.partition = 30000;
    std::vector<uint8_t> eols;
    for (int i = 0; i < 13333; ++i) eols.insert(eols.end(), {0x00, 0x10, 0x01});  // two EOLs every three bytes
    const std::vector<uint8_t> file = siaFile(l, eols);
    test::ScopedEnvironment env;
    DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr);
    // The probe records the largest single allocation; a 65535 x 65535 bitmap would take about 512
    // MiB, far above the 16 MiB bound.
    test::AllocationProbe probe;
    EXPECT_EQ(readImageFromMemory(env, file.data(), file.size(), image, code::kFormatSIA, {}), kSemanticError);
    if (test::AllocationProbe::available()) EXPECT_LT(probe.largest(), size_t(16) << 20);
}

// One change to a good file: its label, how to find the byte, and the value written there.
struct Damage {
    const char *name;
    Where where;
    size_t at;
    uint8_t value;
};

// Each file is the T.6 layout with one byte changed.
const Damage kDamage[] = {
    {"NoHash", Where::Absolute, 2, 'X'},              // F0 F3 then not "#"
    {"NoF500", Where::Absolute, 804, 0xF4},           // the first segment word
    {"UnknownCommand", Where::Absolute, 816, 0x33},   // begin metafile becomes 33 20
    {"UnknownCoding", Where::CodingByte, 0, 250},
    {"EndMetafileMissing", Where::FromEnd, 1, 0x41},  // 00 40 becomes 00 41
};

// Every damaged file must fail the import with kSyntaxError and return no handle.
TEST(SiaRefusals, DamagedFilesAreSyntaxErrorsWithoutImage) {
    SiaLayout l{"damaged"};
    l.width = 64;
    l.height = 8;
    const std::vector<uint8_t> good = siaFile(l, rasterData(l, picture(64, 8)));
    // The coding byte: the descriptor starts F0 07.
    size_t coding = 0;
    // The search starts in the body, and no command before the raster descriptor holds an F0 07
    // pair, so the first match is its start and the coding byte follows.
    for (size_t i = 820; coding == 0 && i + 1 < good.size(); ++i) {
        if (good[i] == 0xF0 && good[i + 1] == 0x07) coding = i + 2;
    }
    // A zero here means no descriptor was found and every CodingByte entry would hit byte 0.
    ASSERT_NE(coding, 0u);
    for (const Damage &d : kDamage) {
        std::vector<uint8_t> file = good;
        // With the 804-byte header, offset 804 is the F5 of F5 00, and 816 is the first body byte,
        // after 8 bytes of F5 00 record, the zero word and the segment length.
        file[d.where == Where::CodingByte ? coding : d.where == Where::FromEnd ? file.size() - d.at : d.at] = d.value;
        HGLOBAL handle = nullptr;
        int32_t status = -7;
        EXPECT_EQ(CmiImportAndParse(file.data(), &handle, 1, CMI_FORMAT_SIA, 0, static_cast<int32_t>(file.size()),
                                    nullptr, 0, &status),
                  0)
            << d.name;
        EXPECT_EQ(status, kSyntaxError) << d.name;
        EXPECT_EQ(handle, nullptr);
    }
    // F0 F4 with another third byte is SIA to detection, refused by the reader.
    std::vector<uint8_t> file = good;
    // Detection still names the format SIA; only the reader refuses the third byte.
    file[1] = 0xF4;
    file[2] = '?';
    int32_t status = -7;
    EXPECT_EQ(CmiInquireAddressSpaceFormat(file.data(), static_cast<int32_t>(file.size()), nullptr, 0, &status),
              CMI_FORMAT_SIA);
    HGLOBAL handle = nullptr;
    EXPECT_EQ(CmiImportAndParse(file.data(), &handle, 1, CMI_FORMAT_SIA, 0, static_cast<int32_t>(file.size()), nullptr,
                                0, &status),
              0);
    EXPECT_EQ(status, kSyntaxError);
    // Every truncation fails cleanly.
    for (size_t length = 1; length < good.size(); length += 37) {
        EXPECT_EQ(CmiImportAndParse(good.data(), &handle, 1, CMI_FORMAT_SIA, 0, static_cast<int32_t>(length), nullptr,
                                    0, &status),
                  0)
            << length;
        EXPECT_NE(status, 0);
    }
}

}  // namespace
}  // namespace orvo
