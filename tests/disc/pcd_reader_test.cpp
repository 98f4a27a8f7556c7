// The Photo CD reader and writer: levels written and read back, residual
// streams damaged on purpose, and ImageMagick as an independent reader of
// our packs and writer of packs for us (skipped without `convert`).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "disc_fixtures.h"
#include "platform/pcd/huffman.h"
#include "platform/pcd/pcd_file.h"
#include "platform/pcd/pcdlib.h"
#include "platform/pcd/residuals.h"

namespace orvo::disc::test {
namespace {

using namespace orvo::pcd;

// One 16Base pack for the suite (writing it codes six million residuals).
struct SixteenBase {
    YccPlanes top = makePlanes(k16Base, 1);
    std::vector<uint8_t> pack = writeImagePack(top, k16Base, 0);
};
const SixteenBase &sixteenBase() {
    static const SixteenBase fixture;
    return fixture;
}

void expectSamePlanes(const YccPlanes &a, const YccPlanes &b) {
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    EXPECT_TRUE(a.luma == b.luma);
    EXPECT_TRUE(a.chroma1 == b.chroma1);
    EXPECT_TRUE(a.chroma2 == b.chroma2);
}

TEST(PcdReader, StoredLevelsAndBase64ReadBackAsWritten) {
    const YccPlanes base = makePlanes(kBase, 2);
    const std::vector<uint8_t> bytes = writeImagePack(base, kBase, 0);
    // The pack is written from five-seed planes at Base with orientation 0, so every later check
    // compares against `base` or its reductions.
    EXPECT_EQ(bytes.size(), 788480u);  // a Base-only pack ends with Base
    ImagePack pack;
    ASSERT_EQ(pack.open(bytes), PCD_OK);
    // levels() is a bitmask of the levels the pack holds; a Base-only pack sets four bits.
    EXPECT_EQ(pack.levels(), 0x0Fu);
    YccPlanes expected = base;
    // Walks from Base down to level 0, reducing `expected` one step per pass, so each smaller
    // stored level must equal reduceLevel of the one above it.
    for (int level = kBase; level >= 0; --level) {
        YccPlanes decoded;
        ASSERT_EQ(pack.decode(level, &decoded), PCD_OK) << level;
        expectSamePlanes(decoded, expected);
        expected = reduceLevel(expected);
    }
    YccPlanes none;
    // Levels above Base are not in this pack and are refused rather than interpolated.
    EXPECT_EQ(pack.decode(k4Base, &none), PCD_ERR_RESOLUTION);
    EXPECT_EQ(pack.decode(k64Base, &none), PCD_ERR_RESOLUTION);
}

TEST(PcdReader, FourBaseAndSixteenBaseRebuildThePictureFromTheirResiduals) {
    const SixteenBase &fixture = sixteenBase();
    ImagePack pack;
    ASSERT_EQ(pack.open(fixture.pack), PCD_OK);
    // 0x3F: the two residual levels add two bits to a Base-only pack's 0x0F.
    EXPECT_EQ(pack.levels(), 0x3Fu);
    // 16Base carries all three planes: the picture comes back whole (its
    // residuals are small enough never to be clipped to a byte).
    YccPlanes decoded;
    ASSERT_EQ(pack.decode(k16Base, &decoded), PCD_OK);
    expectSamePlanes(decoded, fixture.top);
    // 4Base carries luminance only; its chroma is Base's, interpolated.
    const YccPlanes fourBase = reduceLevel(fixture.top);
    ASSERT_EQ(pack.decode(k4Base, &decoded), PCD_OK);
    EXPECT_TRUE(decoded.luma == fourBase.luma);
    // Only chroma1 is checked; Base is two reductions below 16Base, and upsampleLevel doubles it
    // once to 4Base size.
    EXPECT_TRUE(decoded.chroma1 == upsampleLevel(reduceLevel(fourBase)).chroma1);
}

TEST(PcdReader, StreamEndsAreFoundWithoutDecodingWhereDecodingEndsThem) {
    const std::vector<uint8_t> &pack = sixteenBase().pack;
    struct Stream {
        size_t start;
        int tables, width, height;
    };
    // 4Base starts at a fixed sector, but where 16Base starts depends on where 4Base ends, so
    // 4Base is walked first.
    const size_t start4Base = k4BaseSector * kSectorSize;
    ResidualStream walked, found;
    // With nullptr planes the residuals are only parsed; walked.endByte comes back relative to the
    // stream's start.
    ASSERT_EQ(applyResiduals(pack, start4Base, 1, 1536, 1024, nullptr, &walked), PCD_OK);
    const size_t start16Base =
        (k4BaseSector + (walked.endByte + kSectorSize - 1) / kSectorSize + k16BaseGapSectors) * kSectorSize;
    for (const Stream &stream : {Stream{start4Base, 1, 1536, 1024}, Stream{start16Base, 3, 3072, 2048}}) {
        ASSERT_EQ(applyResiduals(pack, stream.start, stream.tables, stream.width, stream.height, nullptr, &walked),
                  PCD_OK);
        // findStreamEnd takes no width and locates the end from the packets alone; it must agree
        // with the full walk.
        ASSERT_EQ(findStreamEnd(pack, stream.start, stream.tables, stream.height, &found), PCD_OK);
        EXPECT_EQ(found.endByte, walked.endByte) << stream.start;
        // Cut inside the closing packet: neither finds it.
        const std::span<const uint8_t> cut(pack.data(), stream.start + walked.endByte - 4);
        EXPECT_EQ(findStreamEnd(cut, stream.start, stream.tables, stream.height, &found), PCD_ERR_DAMAGED);
        EXPECT_EQ(applyResiduals(cut, stream.start, stream.tables, stream.width, stream.height, nullptr, &walked),
                  PCD_ERR_DAMAGED);
    }
}

TEST(PcdReader, TruncatedPacksKeepTheLevelsTheyHoldWhole) {
    const std::vector<uint8_t> &full = sixteenBase().pack;
    struct Case {
        size_t bytes;
        int status;
        uint32_t levels;
    };
    // Each byte count cuts the 16Base fixture inside one part in turn. A cut keeps only the levels
    // wholly before it, and a cut inside Base/16 fails the open.
    const Case cases[] = {
        {0x800, PCD_ERR_NOT_PCD, 0},                  // no signature
        {0x2000 + 1000, PCD_ERR_DAMAGED, 0},          // inside Base/16
        {0xB800 + 1000, PCD_OK, 0x03},                // inside Base/4
        {0x30000 + 1000, PCD_OK, 0x07},               // inside Base
        {388 * kSectorSize + 5000, PCD_OK, 0x0F},     // inside the 4Base stream
        {full.size() - 5000, PCD_OK, 0x3F},           // inside the 16Base stream: found, fails to decode
    };
    for (const Case &c : cases) {
        const std::span<const uint8_t> cut(full.data(), c.bytes);
        ImagePack pack;
        EXPECT_EQ(pack.open(cut), c.status) << c.bytes;
        // A failed open leaves levels() unchecked.
        if (c.status != PCD_OK) continue;
        EXPECT_EQ(pack.levels(), c.levels) << c.bytes;
    }
    ImagePack pack;
    YccPlanes planes;
    // Opening still counts 16Base as held after this cut, so only decoding exposes the truncation.
    ASSERT_EQ(pack.open(std::span<const uint8_t>(full.data(), full.size() - 5000)), PCD_OK);
    EXPECT_EQ(pack.decode(k16Base, &planes), PCD_ERR_DAMAGED);
}

TEST(PcdReader, OrientationComesFromTheHeader) {
    // Orientation 3 goes into the header through the writer's last argument and must come back
    // unchanged.
    std::vector<uint8_t> bytes = writeImagePack(makePlanes(kBase, 3), kBase, 3);
    ImagePack pack;
    ASSERT_EQ(pack.open(bytes), PCD_OK);
    EXPECT_EQ(pack.orientation(), 3);
}

TEST(PcdReader, OverviewClaimingMoreImagesThanItHoldsFailsPastItsEnd) {
    std::vector<YccPlanes> thumbnails{makePlanes(kBase16, 1), makePlanes(kBase16, 2)};
    std::vector<uint8_t> bytes = writeOverview(thumbnails);
    // The count sits in the byte after kOverviewCountOffset; setting it to 5 makes the header
    // promise three thumbnails that are not there.
    bytes[kOverviewCountOffset + 1] = 5;  // claims 5, holds 2
    Overview overview;
    ASSERT_EQ(overview.open(bytes), PCD_OK);
    // count() reports the header's claim, not the number of thumbnails present.
    EXPECT_EQ(overview.count(), 5);
    YccPlanes planes;
    // Thumbnail numbers start at 1. Number 2 is the second one written. Number 3 is within the
    // claim but past the data, so it is damaged. 0 and 6 fall outside 1..count.
    ASSERT_EQ(overview.thumbnail(2, &planes), PCD_OK);
    expectSamePlanes(planes, thumbnails[1]);
    EXPECT_EQ(overview.thumbnail(3, &planes), PCD_ERR_DAMAGED);
    EXPECT_EQ(overview.thumbnail(6, &planes), PCD_ERR_NO_IMAGE);
    EXPECT_EQ(overview.thumbnail(0, &planes), PCD_ERR_NO_IMAGE);
}

TEST(PcdReader, InformationFileGivesSerialAndCount) {
    DiscInformation information;
    // The serial and count round-trip. A 20-byte prefix is too short, and a changed first byte
    // breaks the signature, so the file is not taken as Photo CD.
    std::vector<uint8_t> bytes = writeInformation("ABC123", 700);
    ASSERT_EQ(readInformation(bytes, &information), PCD_OK);
    EXPECT_EQ(information.serial, "ABC123");
    EXPECT_EQ(information.imageCount, 700u);
    EXPECT_EQ(readInformation(std::span<const uint8_t>(bytes.data(), 20), &information), PCD_ERR_DAMAGED);
    bytes[0] = 'X';
    EXPECT_EQ(readInformation(bytes, &information), PCD_ERR_NOT_PCD);
}

TEST(PcdHuffman, BuiltCodesFitSixteenBitsAndNeverAreAllOnes) {
    // Counts falling by half from residual to residual: a plain Huffman
    // tree would be 200 codes deep.
    std::array<uint64_t, 256> counts{};
    // Residual 28+i gets 2^(60-i) below i=60 and 1 after. i=0 gives 2^60, i=59 gives 2, and the
    // last 140 residuals count 1 each, so code lengths must be capped.
    for (int i = 0; i < 200; ++i) counts[static_cast<size_t>(28 + i)] = uint64_t{1} << (i < 60 ? 60 - i : 0);
    const std::vector<HuffmanCode> codes = buildCodes(counts);
    // Every residual with a nonzero count gets a code, 200 here.
    ASSERT_EQ(codes.size(), 200u);
    HuffmanTable table;
    EXPECT_TRUE(table.build(codes));  // prefix-free
    for (const HuffmanCode &code : codes) {
        EXPECT_LE(code.length, 16);
        // Codes are left-aligned in 16 bits: length 3 gives 0xE000. A code equal to this mask
        // would be all ones.
        const uint16_t ones = static_cast<uint16_t>(0xFFFF << (16 - code.length));
        EXPECT_NE(code.code, ones) << int(code.length);
    }
}

// Residual streams over a 16 x 4 level, built bit by bit: table codes
// "0" -> 0, "10" -> +1, "110" -> -1.
struct StreamBuilder {
    // `bytes` holds the table; `bits` holds the stream as '0'/'1' characters until finish packs
    // them.
    std::vector<uint8_t> bytes;
    std::string bits;
    // Table layout as every case uses it: a first byte of entries minus one, then per entry a
    // length-minus-one byte, a left-aligned 16-bit code high byte first, and the residual value
    // (0xFF is -1).
    explicit StreamBuilder(std::vector<uint8_t> table = {2, 0, 0x00, 0x00, 0, 1, 0x80, 0x00, 1, 2, 0xC0, 0x00, 0xFF})
        : bytes(std::move(table)) {}
    StreamBuilder &raw(const std::string &text) {
        bits += text;
        return *this;
    }
    // A packet is 23 one bits and a zero as sync, then 2 bits of plane, 13 of row and a zero bit,
    // then the codes. Row 4 with no codes closes a 4-row level.
    StreamBuilder &packet(int plane, int row, const std::string &codes) {
        char header[17];
        for (int i = 0; i < 2; ++i) header[i] = ((plane >> (1 - i)) & 1) ? '1' : '0';
        for (int i = 0; i < 13; ++i) header[2 + i] = ((row >> (12 - i)) & 1) ? '1' : '0';
        header[15] = '0';
        header[16] = '\0';
        bits += "111111111111111111111110" + std::string(header) + codes;
        return *this;
    }
    // Each row is a plane-0 packet with 16 copies of one code, one per column of the 16-wide
    // level.
    StreamBuilder &rows(int count, const std::string &code) {
        for (int row = 0; row < count; ++row) {
            std::string codes;
            for (int x = 0; x < 16; ++x) codes += code;
            packet(0, row, codes);
        }
        return *this;
    }
    std::vector<uint8_t> finish() const {
        // Pads with zeros to a byte boundary plus 16 more zero bits; 45 bits become 48, then 64,
        // which is eight bytes. Bits pack most significant first.
        std::string text = bits + std::string((8 - bits.size() % 8) % 8 + 16, '0');
        std::vector<uint8_t> out = bytes;
        for (size_t i = 0; i < text.size(); i += 8) out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 8), nullptr, 2)));
        return out;
    }
};

struct StreamCase {
    const char *name;
    std::vector<uint8_t> stream;
    int status;
    // Residual-stream damage count expected when the status is PCD_OK.
    int damagedRows;
    int firstRowValue;  // luminance of row 0 after decoding (from 100)
};

class PcdResidualStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(PcdResidualStream, EndsAsTheDataSay) {
    const StreamCase &c = GetParam();
    YccPlanes planes;
    planes.width = 16;
    planes.height = 4;
    // Luma is 16 x 4 and chroma is 8 x 2 (half size each way), all starting at 100 so that
    // residuals show as offsets.
    planes.luma.assign(64, 100);
    planes.chroma1.assign(16, 100);
    planes.chroma2.assign(16, 100);
    ResidualStream stream;
    // The stream starts at byte 0 with one table, so only luminance is coded.
    EXPECT_EQ(applyResiduals(c.stream, 0, 1, 16, 4, &planes, &stream), c.status);
    if (c.status != PCD_OK) return;
    EXPECT_EQ(stream.damagedRows, c.damagedRows);
    // Samples 0 and 15 are the first and last of row 0.
    EXPECT_EQ(planes.luma[0], c.firstRowValue);
    EXPECT_EQ(planes.luma[15], c.firstRowValue);
}

std::vector<StreamCase> streamCases() {
    std::vector<StreamCase> cases;
    // Four rows of +1, then the closing packet: no damage, and every sample is 101.
    cases.push_back({"whole", StreamBuilder().rows(4, "10").packet(0, 4, "").finish(), PCD_OK, 0, 101});
    // A length byte of 16 stands for 17 bits.
    cases.push_back({"code_longer_than_16_bits",
                     StreamBuilder({1, 0, 0x00, 0x00, 0, 16, 0x80, 0x00, 1}).rows(4, "0").packet(0, 4, "").finish(),
                     PCD_ERR_DAMAGED, 0, 0});
    // Both entries carry the 2-bit code "10", with values 1 and 2.
    cases.push_back({"duplicate_codes",
                     StreamBuilder({1, 1, 0x80, 0x00, 1, 1, 0x80, 0x00, 2}).rows(4, "0").packet(0, 4, "").finish(),
                     PCD_ERR_DAMAGED, 0, 0});
    // Claims six entries but stops after two bytes.
    cases.push_back({"truncated_table", std::vector<uint8_t>{5, 0, 0x00}, PCD_ERR_DAMAGED, 0, 0});
    cases.push_back({"no_closing_packet", StreamBuilder().rows(4, "10").finish(), PCD_ERR_DAMAGED, 0, 0});
    // Row 900 fits the 13-bit field but not the 4-row level: one damaged row, and the rest decode.
    cases.push_back({"row_out_of_range",
                     StreamBuilder().rows(4, "10").packet(0, 900, "0").packet(0, 4, "").finish(), PCD_OK, 1, 101});
    // A plane-1 packet in a one-table stream is expected to count as one damaged row; the luma
    // rows carry -1, so row 0 ends at 99.
    cases.push_back({"plane_one", StreamBuilder().packet(1, 0, "10").rows(4, "110").packet(0, 4, "").finish(), PCD_OK,
                     1, 99});
    // A plane-2 packet behaves the same way; these rows carry 0, leaving 100.
    cases.push_back({"chroma_without_its_table",
                     StreamBuilder().packet(2, 0, "10").rows(4, "0").packet(0, 4, "").finish(), PCD_OK, 1, 100});
    // Garbage where row 1's sync should be: row 0 runs too long, rows 1
    // is lost, decoding resumes at row 2's sync.
    cases.push_back({"missing_sync",
                     StreamBuilder().rows(1, "10").raw("0110").rows(4, "0").packet(0, 4, "").finish(), PCD_OK, 1,
                     101});
    // "111" matches no table code; the rows that follow rewrite row 0 with 0, so it ends at 100
    // with one damaged row.
    cases.push_back({"unknown_code", StreamBuilder().packet(0, 0, "111").rows(4, "0").packet(0, 4, "").finish(),
                     PCD_OK, 1, 100});
    return cases;
}

// Each case's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(Cases, PcdResidualStream, ::testing::ValuesIn(streamCases()),
                         [](const ::testing::TestParamInfo<StreamCase> &info) { return info.param.name; });

// ImageMagick as the other reader and writer.  Its PCD reader hands back
// the stored planes (Y, C1, C2 with chroma interpolated to full size) when
// the colourspace is relabelled rather than converted.
bool haveConvert() { return std::system("convert -version > /dev/null 2>&1") == 0; }

struct Ppm {
    int width = 0, height = 0;
    std::vector<uint8_t> samples;
};

bool readPpm(const std::string &path, Ppm *ppm) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maximum = 0;
    // Accepts only binary P6 with a maximum of 255; a header comment would fail the integer reads.
    if (!(in >> magic >> ppm->width >> ppm->height >> maximum) || magic != "P6" || maximum != 255) return false;
    // Skips the single whitespace byte that ends the header, before the samples.
    in.get();
    ppm->samples.assign(std::istreambuf_iterator<char>(in), {});
    // Succeeds only on exactly width x height x 3 bytes.
    return ppm->samples.size() == static_cast<size_t>(ppm->width) * ppm->height * 3;
}

bool imageMagickPlanes(const std::string &pack, int level, const std::string &out, Ppm *ppm) {
    // The bracketed index picks the pack's level, and the .ppm extension of `out` picks the output
    // format.
    const std::string command =
        "convert '" + pack + "[" + std::to_string(level) + "]' -set colorspace sRGB '" + out + "' 2>/dev/null";
    return std::system(command.c_str()) == 0 && readPpm(out, ppm);
}

// Samples where our planes and ImageMagick's differ, in the first two rows
// and below them.
struct PlaneDifference {
    size_t firstRows[3] = {};
    size_t otherRows[3] = {};
};

PlaneDifference compare(const YccPlanes &ours, const Ppm &theirs) {
    PlaneDifference difference;
    // Our chroma is stored at half size each way and is upsampled to full size before it is set
    // against ImageMagick's full-size chroma.
    std::vector<uint8_t> c1(ours.luma.size()), c2(ours.luma.size());
    upsample(ours.chroma1.data(), ours.width / 2, ours.height / 2, c1.data());
    upsample(ours.chroma2.data(), ours.width / 2, ours.height / 2, c2.data());
    const std::vector<uint8_t> *planes[3] = {&ours.luma, &c1, &c2};
    for (size_t i = 0; i < ours.luma.size(); ++i)
        for (int p = 0; p < 3; ++p) {
            // theirs.samples interleaves three samples per pixel, in plane order Y, C1, C2.
            if ((*planes[p])[i] == theirs.samples[3 * i + static_cast<size_t>(p)]) continue;
            // An index below 2 x width lies in the first two rows.
            ++(i < 2 * static_cast<size_t>(ours.width) ? difference.firstRows[p] : difference.otherRows[p]);
        }
    return difference;
}

// Tolerance: every sample of every plane the same, except at most 4 in the
// first two rows: ImageMagick's interpolation differs from the bilinear one
// at the first row's fourth column, which reaches the row below when chroma
// is doubled twice, and 4Base luminance through its prediction.
void expectWithinTolerance(const YccPlanes &ours, const Ppm &theirs, int level) {
    ASSERT_EQ(ours.width, theirs.width) << level;
    ASSERT_EQ(ours.height, theirs.height) << level;
    const PlaneDifference difference = compare(ours, theirs);
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(difference.otherRows[p], 0u) << "level " << level << " plane " << p;
        EXPECT_LE(difference.firstRows[p], 4u) << "level " << level << " plane " << p;
    }
}

TEST(PcdImageMagick, ReadsOurPacksAsWeDo) {
    if (!haveConvert()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    TempFolder folder;
    const std::string path = folder.path() + "/ours.pcd";
    // 4Base is the top level written, so the pack holds Base/16 through 4Base.
    const YccPlanes top = makePlanes(k4Base, 4);
    // The file copy is for ImageMagick; the identical in-memory copy is what we decode.
    writeFile(path, writeImagePack(top, k4Base, 0));
    ImagePack pack;
    const std::vector<uint8_t> bytes = writeImagePack(top, k4Base, 0);
    ASSERT_EQ(pack.open(bytes), PCD_OK);
    // ImageMagick 6.9.11 reads 16Base as a 3072 x 1024 picture holding
    // 4Base, so it checks the levels up to 4Base only.
    for (int level : {kBase16, kBase4, kBase, k4Base}) {
        YccPlanes ours;
        ASSERT_EQ(pack.decode(level, &ours), PCD_OK);
        Ppm theirs;
        ASSERT_TRUE(imageMagickPlanes(path, level, folder.path() + "/im.ppm", &theirs)) << level;
        expectWithinTolerance(ours, theirs, level);
    }
}

TEST(PcdImageMagick, WeReadItsPacksAsItDoes) {
    if (!haveConvert()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    TempFolder folder;
    const std::string source = folder.path() + "/picture.ppm";
    // A 768 x 512 test picture, written as binary P6 for convert to take as input.
    const std::vector<uint8_t> rgb = makePicture(768, 512, 5);
    std::string header = "P6\n768 512\n255\n";
    std::vector<uint8_t> ppm(header.begin(), header.end());
    ppm.insert(ppm.end(), rgb.begin(), rgb.end());
    writeFile(source, ppm);
    const std::string path = folder.path() + "/theirs.pcd";
    // The "PCD:" prefix makes convert write a Photo CD pack whatever the file name.
    ASSERT_EQ(std::system(("convert '" + source + "' 'PCD:" + path + "'").c_str()), 0);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    ImagePack pack;
    ASSERT_EQ(pack.open(bytes), PCD_OK);
    // The pack holds levels only up to Base (0x0F), so 4Base is not compared.
    EXPECT_EQ(pack.levels(), 0x0Fu);
    for (int level : {kBase16, kBase4, kBase}) {
        YccPlanes ours;
        ASSERT_EQ(pack.decode(level, &ours), PCD_OK);
        Ppm theirs;
        ASSERT_TRUE(imageMagickPlanes(path, level, folder.path() + "/im.ppm", &theirs)) << level;
        expectWithinTolerance(ours, theirs, level);
    }
}

}  // namespace
}  // namespace orvo::disc::test
