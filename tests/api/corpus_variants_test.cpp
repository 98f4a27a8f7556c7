// Variants of the common formats that every peer reads, through the public
// functions: BMP stored top-down or with bit-field masks, PNG of 16-bit,
// 2-bit and grey-with-alpha samples, TIFF of 16-bit samples or with alpha,
// sixteen-colour PCX as four bit planes.  Each reads as what an image holds
// (8-bit samples, alpha dropped, 2-bit samples as 4-bit ones) and matches
// its corpus reference, read from a file, from memory, and converted to a
// bitmap file through an image.  Small files made here cover what the
// corpus lacks, and palette pictures written as JPEG keep their colours.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "orvo/orvocore.h"
#include "tests/support/images.h"

namespace {

using orvo::test::Rgb;

namespace fs = std::filesystem;

// How a decoded picture is held against its reference.
enum class Rule {
    // Each sample equals the reference's; this covers 8-bit samples, 8-bit fields and the 1-5-5-5
    // and 5-6-5 files whose references already agree.
    Exact,
    // 16-bit samples: the reference rounds v / 257, the reader keeps the
    // high byte; the two differ by at most 1.
    HighByte,
    // 5- and 6-bit fields: the reference repeats the top bits
    // (ImageMagick), the reader scales as round(v * 255 / (2^n - 1)); at
    // most 1 apart.
    NarrowField,
    // 4-bit fields: the reference shifts them (v << 4); the reader scales
    // them (v * 17), so the reference's v = r >> 4 must come out as v * 17.
    ShiftedNibble,
};

// One corpus file: its format code, the colour mode the inquiry must report, how its samples are
// held against the reference, and a note printed with any failure.
struct VariantCase {
    const char *path;    // in the corpus
    int32_t format;
    int32_t colourMode;  // what the inquiry answers
    Rule rule;
    // Only printed in failure messages.
    const char *why;
};

// Each entry runs through all three CorpusVariants tests. Alpha and 16-bit files report the mode
// of their colour channels: grey ones report 256 colours and RGB ones report RGB. The 2-bit PNG
// files report 16 colours.
const VariantCase kCases[] = {
    // BMP
    {"bmpsuite/g/rgb16-565.bmp", CMI_FORMAT_BMP, CMI_MODE_RGB, Rule::NarrowField, "bit fields 5-6-5"},
    {"bmpsuite/g/rgb32bf.bmp", CMI_FORMAT_BMP, CMI_MODE_RGB, Rule::Exact, "32-bit bit fields"},
    {"bmpsuite/q/rgba16-4444.bmp", CMI_FORMAT_BMP, CMI_MODE_RGB, Rule::ShiftedNibble, "bit fields 4-4-4-4"},
    {"bmpsuite/q/rgba32-1.bmp", CMI_FORMAT_BMP, CMI_MODE_RGB, Rule::Exact, "32-bit bit fields with alpha"},
    {"image-rs/bmp/Info_4_Bit_Top_Down.bmp", CMI_FORMAT_BMP, CMI_MODE_16_COLOURS, Rule::Exact, "4-bit top-down"},
    {"image-rs/bmp/Info_R8_G8_B8_Top_Down.bmp", CMI_FORMAT_BMP, CMI_MODE_RGB, Rule::Exact, "24-bit top-down"},
    {"image-rs/bmp/V3_A1_R5_G5_B5_Top_Down.bmp", CMI_FORMAT_BMP, CMI_MODE_RGB, Rule::Exact,
     "bit fields 1-5-5-5, top-down"},
    {"image-rs/bmp/V3_R5_G6_B5.bmp", CMI_FORMAT_BMP, CMI_MODE_RGB, Rule::Exact, "bit fields 5-6-5, V3 header"},
    {"image-rs/bmp/V3_X8_R8_G8_B8.bmp", CMI_FORMAT_BMP, CMI_MODE_RGB, Rule::Exact, "32-bit bit fields, V3 header"},
    {"image-rs/bmp/V4_R5_G6_B5.bmp", CMI_FORMAT_BMP, CMI_MODE_RGB, Rule::NarrowField,
     "bit fields 5-6-5, V4 header, top-down"},
    // PNG
    {"pngsuite/basn0g16.png", CMI_FORMAT_PNG, CMI_MODE_256_COLOURS, Rule::HighByte, "16-bit grey"},
    {"pngsuite/basn2c16.png", CMI_FORMAT_PNG, CMI_MODE_RGB, Rule::HighByte, "16-bit RGB"},
    {"pngsuite/basn4a16.png", CMI_FORMAT_PNG, CMI_MODE_256_COLOURS, Rule::HighByte, "16-bit grey with alpha"},
    {"pngsuite/basn6a16.png", CMI_FORMAT_PNG, CMI_MODE_RGB, Rule::HighByte, "16-bit RGBA"},
    {"pngsuite/basi4a08.png", CMI_FORMAT_PNG, CMI_MODE_256_COLOURS, Rule::Exact, "grey with alpha, interlaced"},
    {"pngsuite/bgbn4a08.png", CMI_FORMAT_PNG, CMI_MODE_256_COLOURS, Rule::Exact, "grey with alpha"},
    {"pngsuite/basi0g02.png", CMI_FORMAT_PNG, CMI_MODE_16_COLOURS, Rule::Exact, "2-bit grey, interlaced"},
    {"pngsuite/basn3p02.png", CMI_FORMAT_PNG, CMI_MODE_16_COLOURS, Rule::Exact, "2-bit palette"},
    {"pngsuite/s05n3p02.png", CMI_FORMAT_PNG, CMI_MODE_16_COLOURS, Rule::Exact, "2-bit palette, odd width"},
    {"pngsuite/s06i3p02.png", CMI_FORMAT_PNG, CMI_MODE_16_COLOURS, Rule::Exact, "2-bit palette, interlaced"},
    {"pngsuite/s07n3p02.png", CMI_FORMAT_PNG, CMI_MODE_16_COLOURS, Rule::Exact, "2-bit palette"},
    {"pngsuite/s08i3p02.png", CMI_FORMAT_PNG, CMI_MODE_16_COLOURS, Rule::Exact, "2-bit palette, interlaced"},
    {"pngsuite/s09n3p02.png", CMI_FORMAT_PNG, CMI_MODE_16_COLOURS, Rule::Exact, "2-bit palette"},
    {"pngsuite/g03n0g16.png", CMI_FORMAT_PNG, CMI_MODE_256_COLOURS, Rule::HighByte, "16-bit grey"},
    {"pngsuite/g05n0g16.png", CMI_FORMAT_PNG, CMI_MODE_256_COLOURS, Rule::HighByte, "16-bit grey"},
    {"pngsuite/g10n0g16.png", CMI_FORMAT_PNG, CMI_MODE_256_COLOURS, Rule::HighByte, "16-bit grey"},
    {"pngsuite/oi2n0g16.png", CMI_FORMAT_PNG, CMI_MODE_256_COLOURS, Rule::HighByte, "16-bit grey, 2 IDAT"},
    {"pngsuite/oi4n0g16.png", CMI_FORMAT_PNG, CMI_MODE_256_COLOURS, Rule::HighByte, "16-bit grey, 4 IDAT"},
    {"pngsuite/oi9n0g16.png", CMI_FORMAT_PNG, CMI_MODE_256_COLOURS, Rule::HighByte, "16-bit grey, 1-byte IDAT"},
    {"pngsuite/pp0n2c16.png", CMI_FORMAT_PNG, CMI_MODE_RGB, Rule::HighByte, "16-bit RGB with a PLTE"},
    {"pngsuite/tbwn0g16.png", CMI_FORMAT_PNG, CMI_MODE_256_COLOURS, Rule::HighByte, "16-bit grey with tRNS"},
    // TIFF
    {"pillow/16bit.MM.cropped.tif", CMI_FORMAT_TIFF, CMI_MODE_256_COLOURS, Rule::HighByte, "16-bit grey, MM"},
    {"image-tiff/seq/seq-1c-16b-bigendian-68f373a0.tiff", CMI_FORMAT_TIFF, CMI_MODE_256_COLOURS, Rule::HighByte,
     "16-bit grey, MM"},
    {"image-tiff/issue_69_packbits.tiff", CMI_FORMAT_TIFF, CMI_MODE_256_COLOURS, Rule::HighByte,
     "16-bit grey, II, PackBits"},
    {"zigimg/tiff/sample-rgba-packbits.tiff", CMI_FORMAT_TIFF, CMI_MODE_RGB, Rule::Exact, "RGBA, PackBits"},
    // PCX
    {"kryptan-pcx/tiny.pcx", CMI_FORMAT_PCX, CMI_MODE_16_COLOURS, Rule::Exact, "four bit planes, 3 x 3"},
    {"twelvemonkeys/pcx/rose.pcx", CMI_FORMAT_PCX, CMI_MODE_16_COLOURS, Rule::Exact, "four bit planes"},
};

// Whether `got` matches `reference` under `rule`; `why` says where not.
bool matches(const Rgb &got, const Rgb &reference, Rule rule, std::string *why) {
    // Size is checked first; the sample loop then walks got's samples and reads the reference at
    // the same index.
    if (got.width != reference.width || got.height != reference.height) {
        *why = "size " + std::to_string(got.width) + " x " + std::to_string(got.height);
        return false;
    }
    // The first differing sample is reported by its index, with both values, and the loop stops
    // there.
    for (size_t i = 0; i < got.pixels.size(); ++i) {
        const int g = got.pixels[i], r = reference.pixels[i];
        bool ok;
        switch (rule) {
        case Rule::Exact: ok = g == r; break;
        case Rule::HighByte:
        // Both rules allow 1 either way. For 16-bit 0x12FF (4863), the high byte is 18 while
        // round(4863 / 257) is 19. For a 5-bit field 3, round(3 * 255 / 31) is 25 while repeating
        // the top bits gives (3 << 3) | (3 >> 2) = 24.
        case Rule::NarrowField: ok = std::abs(g - r) <= 1; break;
        // For a 4-bit field 10, the reference holds 160, 160 >> 4 is 10, and the reader must give
        // 10 * 17 = 170.
        case Rule::ShiftedNibble: ok = g == (r >> 4) * 17; break;
        }
        if (!ok) {
            *why = "sample " + std::to_string(i) + ": " + std::to_string(g) + " against " + std::to_string(r);
            return false;
        }
    }
    return true;
}

// Colour references are named .ref.ppm. When none exists the .ref.pgm name is returned whether or
// not it exists, so a missing reference fails readPnm in SetUp.
std::string referenceOf(const std::string &path) {
    return fs::exists(path + ".ref.ppm") ? path + ".ref.ppm" : path + ".ref.pgm";
}

class CorpusVariants : public testing::TestWithParam<VariantCase> {
protected:
    // Only an absent corpus directory skips a case; a missing file or reference inside a present
    // corpus fails it.
    void SetUp() override {
        const fs::path dir(ORVO_CORPUS_DIR);
        if (!fs::exists(dir)) GTEST_SKIP() << "shared corpus not found at " << dir;
        path_ = (dir / GetParam().path).string();
        ASSERT_TRUE(fs::exists(path_)) << path_;
        ASSERT_TRUE(orvo::test::readPnm(referenceOf(path_), &reference_));
    }
    std::string path_;
    Rgb reference_;
};

// readBothWays reads the picture by path and from the file's bytes in memory. Only the file read
// is held against the reference under the rule.
TEST_P(CorpusVariants, ReadsAsItsReferenceFromFileAndMemory) {
    const VariantCase &c = GetParam();
    const orvo::test::BothReads r = orvo::test::readBothWays(path_, c.format);
    ASSERT_EQ(r.fileStatus, 0) << c.why << ": " << OrvoStatusText(r.fileStatus);
    ASSERT_EQ(r.memoryStatus, 0) << c.why;
    // Each of these files must give a count of exactly one picture.
    ASSERT_EQ(r.fileCount, 1);
    ASSERT_TRUE(r.pictures);
    std::string why;
    EXPECT_TRUE(matches(r.fromFile, reference_, c.rule, &why)) << c.why << ": " << why;
    // The memory read decodes the same bytes, so its samples must equal the file read's exactly,
    // not within the rule.
    EXPECT_TRUE(r.fromMemory.pixels == r.fromFile.pixels);
}

TEST_P(CorpusVariants, InquiryAnswersWhatTheImageHolds) {
    const VariantCase &c = GetParam();
    // The status starts non-zero so that a status the call leaves untouched cannot pass as
    // success.
    int32_t status = -7;
    // The format must be recognised from the file alone, with no options passed.
    EXPECT_EQ(CmiInquireFileFormat(path_.c_str(), nullptr, 0, &status), c.format);
    int32_t width = 0, height = 0, mode = 0;
    // Each attribute carries the address of an int32_t that the inquiry fills, cast to intptr_t.
    CmiAttribute values[] = {
        {"xDimension", reinterpret_cast<intptr_t>(&width)},
        {"yDimension", reinterpret_cast<intptr_t>(&height)},
        {"colorMode", reinterpret_cast<intptr_t>(&mode)},
    };
    // The return value and the status must both be 0.
    EXPECT_EQ(CmiInquireValues(path_.c_str(), 1, 0, c.format, values, 3, &status), 0);
    ASSERT_EQ(status, 0) << c.why;
    // Sizes are held against the decoded reference, so the inquiry must agree with a full decode.
    EXPECT_EQ(width, reference_.width);
    EXPECT_EQ(height, reference_.height);
    EXPECT_EQ(mode, c.colourMode) << c.why;
}

// Converting goes through an image object rather than straight into a
// bitmap: the same picture must come out.
TEST_P(CorpusVariants, ConvertsToTheSamePicture) {
    const VariantCase &c = GetParam();
    // The process id and the case name keep parallel runs and different cases from sharing one
    // temporary file.
    const fs::path out = fs::temp_directory_path() /
                         ("orvo-variant-" + std::to_string(::getpid()) + "-" + orvo::test::testNameOf(c.path) + ".bmp");
    int32_t status = -7;
    EXPECT_EQ(CmiFileFormatConvert(path_.c_str(), out.c_str(), c.format, CMI_FORMAT_BMP, nullptr, 0, &status), 0);
    ASSERT_EQ(status, 0) << c.why << ": " << OrvoStatusText(status);
    // The bitmap is read back and removed before the assertions below, so a failing check leaves
    // no file behind.
    const orvo::test::BothReads r = orvo::test::readBothWays(out.string(), CMI_FORMAT_BMP);
    fs::remove(out);
    ASSERT_EQ(r.fileStatus, 0);
    ASSERT_TRUE(r.pictures);
    std::string why;
    // The converted picture is held to the same rule as the direct read against the corpus
    // reference.
    EXPECT_TRUE(matches(r.fromFile, reference_, c.rule, &why)) << c.why << ": " << why;
}

// Names each case by testNameOf of its corpus path, the same helper that names its temporary file.
std::string caseName(const testing::TestParamInfo<VariantCase> &info) {
    return orvo::test::testNameOf(info.param.path);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusVariants, testing::ValuesIn(kCases), caseName);

// ---------------------------------------------------------------------------
// Files made here.

void put16le(std::vector<uint8_t> &b, uint32_t v) {
    // Low byte first; the uint8_t casts drop higher bits, so a value above 0xFFFF is truncated.
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32le(std::vector<uint8_t> &b, uint32_t v) {
    // Two little-endian halves, low half first.
    put16le(b, v);
    put16le(b, v >> 16);
}
void put16be(std::vector<uint8_t> &b, uint32_t v) {
    // High byte first.
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void put32be(std::vector<uint8_t> &b, uint32_t v) {
    // High half first.
    put16be(b, v >> 16);
    put16be(b, v);
}

// A BMP file: a header of `headerSize` bytes (40, or 56 with the masks
// inside), `masks` after a 40-byte header when compression is 3, `palette`
// (4-byte entries), then `rows` as stored.
std::vector<uint8_t> bitmapFile(int32_t width, int32_t height, uint16_t depth, uint32_t compression,
                                const std::vector<uint32_t> &masks, const std::vector<uint8_t> &palette,
                                const std::vector<uint8_t> &rows, uint32_t headerSize = 40) {
    // The info header is built first because the file header's size and data offset depend on its
    // length.
    std::vector<uint8_t> info;
    put32le(info, headerSize);
    put32le(info, static_cast<uint32_t>(width));
    put32le(info, static_cast<uint32_t>(height));
    put16le(info, 1);
    put16le(info, depth);
    put32le(info, compression);
    put32le(info, 0);
    // 2835 pixels per metre, about 72 dpi, in both directions.
    put32le(info, 2835);
    put32le(info, 2835);
    // Colours used: one per 4-byte palette entry, and 0 when there is no palette.
    put32le(info, static_cast<uint32_t>(palette.size() / 4));
    put32le(info, 0);
    // Masks follow the 40 bytes directly. With headerSize 56 they fill the room the longer header
    // reserves, and the resize pads the last 4 bytes with zeros. With 40 the info grows to 52
    // bytes.
    for (uint32_t m : masks) put32le(info, m);
    info.resize(std::max<size_t>(info.size(), headerSize), 0);
    std::vector<uint8_t> file = {'B', 'M'};
    // Pixel data follows the 14-byte file header, the info with masks and the palette. For
    // example, 40 bytes of header plus 12 of masks and no palette gives 66.
    const uint32_t offset = static_cast<uint32_t>(14 + info.size() + palette.size());
    put32le(file, static_cast<uint32_t>(offset + rows.size()));
    put32le(file, 0);
    put32le(file, offset);
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), palette.begin(), palette.end());
    file.insert(file.end(), rows.begin(), rows.end());
    return file;
}

// Bitwise CRC-32 with the reflected polynomial 0xEDB88320, as PNG chunks use. The crc argument
// lets a running value be continued.
uint32_t crc32Of(const uint8_t *p, size_t n, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// A PNG file of one IHDR, optional PLTE and one IDAT holding `raw` (rows
// with their filter bytes) in a stored deflate block.
std::vector<uint8_t> pngFile(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType,
                             const std::vector<uint8_t> &raw, const std::vector<uint8_t> &plte = {}) {
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The CRC covers the type and data but not the length, hence `at` is taken after the length is
    // written.
    auto chunk = [&](const char *type, const std::vector<uint8_t> &data) {
        put32be(file, static_cast<uint32_t>(data.size()));
        const size_t at = file.size();
        file.insert(file.end(), type, type + 4);
        file.insert(file.end(), data.begin(), data.end());
        put32be(file, crc32Of(file.data() + at, 4 + data.size()));
    };
    std::vector<uint8_t> header;
    put32be(header, width);
    put32be(header, height);
    // Compression, filter and interlace methods are all 0, so the picture is not interlaced.
    header.insert(header.end(), {depth, colourType, 0, 0, 0});
    chunk("IHDR", header);
    if (!plte.empty()) chunk("PLTE", plte);
    // zlib header 0x78 0x01, then a stored deflate block marked final. A stored block holds at
    // most 65535 bytes, which these short rows stay within.
    std::vector<uint8_t> z = {0x78, 0x01, 0x01};
    put16le(z, static_cast<uint32_t>(raw.size()));
    // NLEN is the one's complement of LEN, as a stored block requires.
    put16le(z, static_cast<uint32_t>(~raw.size() & 0xFFFF));
    z.insert(z.end(), raw.begin(), raw.end());
    // Adler-32 of the uncompressed bytes, written big-endian after the block as zlib requires.
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    put32be(z, (b << 16) | a);
    chunk("IDAT", z);
    chunk("IEND", {});
    return file;
}

// A one-strip uncompressed TIFF: photometric, samples per pixel and bits
// per sample (one value for all samples), `pixels` as stored.
std::vector<uint8_t> tiffFile(bool big, uint32_t width, uint32_t height, uint16_t photometric, uint16_t samples,
                              uint16_t bits, const std::vector<uint8_t> &pixels) {
    std::vector<uint8_t> f;
    // Both writers follow the byte order chosen by `big`, including the magic 42 and every entry.
    auto p16 = [&](uint32_t v) { big ? put16be(f, v) : put16le(f, v); };
    auto p32 = [&](uint32_t v) { big ? put32be(f, v) : put32le(f, v); };
    f.insert(f.end(), big ? std::initializer_list<uint8_t>{'M', 'M'} : std::initializer_list<uint8_t>{'I', 'I'});
    p16(42);
    // The first IFD starts right after the 8-byte header.
    p32(8);
    // An ExtraSamples entry is added only for several samples with a photometric other than 2
    // (RGB). Grey with alpha gets one; the RGB and RGBA cases do not.
    const uint16_t entries = samples > 1 && photometric != 2 ? 10 : 9;
    // Pixels follow the 8-byte header, the 2-byte entry count, 12 bytes per entry and the 4-byte
    // next-IFD offset. For example, 9 entries give 8 + 2 + 108 + 4 = 122.
    const uint32_t dataAt = 8 + 2 + entries * 12u + 4;
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        p16(tag);
        p16(type);
        p32(count);
        // A single SHORT sits in the first two bytes of the 4-byte value field, padded with zeros.
        if (type == 3 && count == 1) {
            p16(value);
            p16(0);
        } else {
            p32(value);
        }
    };
    p16(entries);
    // Tags are written in ascending order, as TIFF requires. They are width, length, one
    // BitsPerSample value for all samples, compression 1 (none), photometric, strip offset,
    // samples per pixel, and rows per strip equal to the height, so there is one strip. Strip byte
    // count comes last.
    entry(256, 4, 1, width);
    entry(257, 4, 1, height);
    entry(258, 3, 1, bits);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, photometric);
    entry(273, 4, 1, dataAt);
    entry(277, 3, 1, samples);
    entry(278, 4, 1, height);
    entry(279, 4, 1, static_cast<uint32_t>(pixels.size()));
    if (entries == 10) entry(338, 3, 1, 2);  // extra sample: unassociated alpha
    // A next-IFD offset of 0 ends the file after one page.
    p32(0);
    f.insert(f.end(), pixels.begin(), pixels.end());
    return f;
}

// A PCX file of `planes` planes of `bits` bits, its 16-entry header
// palette entry i being (16 i, 255 - 16 i, i), and `coded` after it.
std::vector<uint8_t> pcxFile(uint16_t width, uint16_t height, uint8_t bits, uint8_t planes, uint16_t bytesPerLine,
                             const std::vector<uint8_t> &coded) {
    // A 128-byte header, zero wherever it is not set below.
    std::vector<uint8_t> f(128, 0);
    // Manufacturer 10, version 5, run-length encoding 1.
    f[0] = 10;
    f[1] = 5;
    f[2] = 1;
    f[3] = bits;
    // The window is inclusive and starts at 0, so Xmax and Ymax hold size - 1.
    f[8] = uint8_t(width - 1);
    f[9] = uint8_t((width - 1) >> 8);
    f[10] = uint8_t(height - 1);
    f[11] = uint8_t((height - 1) >> 8);
    // For example, entry 5 is (80, 175, 5), which the PCX fixture expects for index 5.
    for (int i = 0; i < 16; ++i) {
        f[16 + 3 * i] = uint8_t(16 * i);
        f[17 + 3 * i] = uint8_t(255 - 16 * i);
        f[18 + 3 * i] = uint8_t(i);
    }
    // Planes sit at byte 65, the 16-bit bytes per line at 66, and palette info 1 at 68.
    f[65] = planes;
    f[66] = uint8_t(bytesPerLine);
    f[67] = uint8_t(bytesPerLine >> 8);
    f[68] = 1;
    f.insert(f.end(), coded.begin(), coded.end());
    return f;
}

// A file built in memory by `make`, the samples it must decode to, and the colour mode the memory
// inquiry must report.
struct FixtureCase {
    const char *name;
    int32_t format;
    // A lambda without captures converts to this function pointer.
    std::vector<uint8_t> (*make)();
    std::vector<uint8_t> expected;  // R G B per pixel, top row first
    int32_t colourMode;
};

// The PCX indices 5, 10 and 15 give plane 0 bits 1 0 1 (0xA0) and plane 1 bits 0 1 1 (0x60). Index
// 10 maps to header entry (160, 95, 10). The 2-bit PNG row bytes 0x1B 0x80 hold 0 1 2 3 2, each
// times 85. The 16-bit TIFF samples keep their high byte: little-endian 0x10FF gives 0x10. Alpha
// samples are dropped. BMP palettes are written blue, green, red.
const FixtureCase kFixtures[] = {
    {"bmp_8_bit_top_down", CMI_FORMAT_BMP,
     [] {
         // Rows top first: indices 0 1 / 1 0, padded to 4 bytes.
         return bitmapFile(2, -2, 8, 0, {}, {0, 0, 255, 0, 0, 255, 0, 0}, {0, 1, 0, 0, 1, 0, 0, 0});
     },
     {255, 0, 0, 0, 255, 0, 0, 255, 0, 255, 0, 0}, CMI_MODE_256_COLOURS},
    {"bmp_1_bit_top_down", CMI_FORMAT_BMP,
     [] { return bitmapFile(3, -2, 1, 0, {}, {0, 0, 0, 0, 255, 255, 255, 0}, {0xA0, 0, 0, 0, 0x40, 0, 0, 0}); },
     {255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0}, CMI_MODE_BITMAP},
    {"bmp_32_bit_ten_bit_fields", CMI_FORMAT_BMP,
     [] {
         // 10-10-10 fields, bottom row first: (1023, 0, 512) then (1, 1022, 0).
         std::vector<uint8_t> rows;
         // The bottom pixel (1023, 0, 512) scales to (255, 0, 128), since 512 * 255 / 1023 is
         // 127.6. It comes last in the expected samples, which list the top row first.
         put32le(rows, (1023u << 20) | 512u);
         // The top pixel (1, 1022, 0) scales to (0, 255, 0): 1022 * 255 / 1023 is 254.75.
         put32le(rows, (1u << 20) | (1022u << 10));
         // A positive height stores rows bottom-up, and compression 3 puts the three masks after
         // the 40-byte header.
         return bitmapFile(1, 2, 32, 3, {0x3FF00000, 0x000FFC00, 0x000003FF}, {}, rows);
     },
     {0, 255, 0, 255, 0, 128}, CMI_MODE_RGB},
    {"bmp_16_bit_fields_in_v3_header_top_down", CMI_FORMAT_BMP,
     [] {
         // 4-4-4 fields in the low 12 bits: (15, 0, 8), (0, 3, 15).
         std::vector<uint8_t> rows;
         // 0xF08 splits into (15, 0, 8), which times 17 gives (255, 0, 136).
         put16le(rows, 0xF08);
         // 0x03F splits into (0, 3, 15), which gives (0, 51, 255).
         put16le(rows, 0x03F);
         // headerSize 56 makes the masks part of the header itself.
         return bitmapFile(2, -1, 16, 3, {0xF00, 0x0F0, 0x00F}, {}, rows, 56);
     },
     {255, 0, 136, 0, 51, 255}, CMI_MODE_RGB},
    {"bmp_16_bit_top_down", CMI_FORMAT_BMP,
     [] {
         // 5-5-5 pixels, top row first: red, then blue.
         std::vector<uint8_t> rows;
         // Only the top 5-bit field is set: red 31 gives 255. put32le pads each one-pixel row to 4
         // bytes.
         put32le(rows, 0x7C00);
         put32le(rows, 0x001F);
         // Compression 0 at 16 bits leaves the reader to its default 5-5-5 layout.
         return bitmapFile(1, -2, 16, 0, {}, {}, rows);
     },
     {255, 0, 0, 0, 0, 255}, CMI_MODE_RGB},
    {"pcx_sixteen_colours", CMI_FORMAT_PCX,
     [] {
         // Indices 5, 10, 15: bit p of each in plane p, every plane 2 bytes
         // (no byte needs a run code).
         return pcxFile(3, 1, 1, 4, 2, {0xA0, 0, 0x60, 0, 0xA0, 0, 0x60, 0});
     },
     {80, 175, 5, 160, 95, 10, 240, 15, 15}, CMI_MODE_16_COLOURS},
    {"png_2_bit_grey", CMI_FORMAT_PNG,
     [] { return pngFile(5, 1, 2, 0, {0, 0x1B, 0x80}); },  // 0 1 2 3 2
     {0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255, 170, 170, 170}, CMI_MODE_16_COLOURS},
    {"png_16_bit_grey_alpha", CMI_FORMAT_PNG,
     [] { return pngFile(2, 1, 16, 4, {0, 0x12, 0xFF, 0xFF, 0xFF, 0xAB, 0x01, 0x00, 0x00}); },
     {0x12, 0x12, 0x12, 0xAB, 0xAB, 0xAB}, CMI_MODE_256_COLOURS},
    {"tiff_16_bit_rgb_little_endian", CMI_FORMAT_TIFF,
     [] { return tiffFile(false, 2, 1, 2, 3, 16, {0xFF, 0x10, 0x00, 0x20, 0xFF, 0x30, 0, 0xFF, 1, 0x7F, 0, 0}); },
     {0x10, 0x20, 0x30, 0xFF, 0x7F, 0x00}, CMI_MODE_RGB},
    {"tiff_16_bit_rgba_big_endian", CMI_FORMAT_TIFF,
     [] { return tiffFile(true, 1, 1, 2, 4, 16, {0x40, 0xFF, 0x50, 0xFF, 0x60, 0xFF, 0x00, 0x00}); },
     {0x40, 0x50, 0x60}, CMI_MODE_RGB},
    {"tiff_8_bit_grey_alpha", CMI_FORMAT_TIFF, [] { return tiffFile(false, 2, 1, 1, 2, 8, {0x33, 0, 0xCC, 0xFF}); },
     {0x33, 0x33, 0x33, 0xCC, 0xCC, 0xCC}, CMI_MODE_256_COLOURS},
    {"tiff_16_bit_grey_little_endian", CMI_FORMAT_TIFF,
     [] { return tiffFile(false, 2, 1, 1, 1, 16, {0xFF, 0x80, 0x00, 0x01}); },
     {0x80, 0x80, 0x80, 0x01, 0x01, 0x01}, CMI_MODE_256_COLOURS},
};

class MadeVariants : public testing::TestWithParam<FixtureCase> {};

TEST_P(MadeVariants, ReadAsTheirSamples) {
    const FixtureCase &c = GetParam();
    const std::vector<uint8_t> bytes = c.make();
    HGLOBAL bitmap = nullptr;
    int32_t status = -7;
    // A return of 1 with a filled handle is success.
    ASSERT_EQ(CmiImportAndParse(bytes.data(), &bitmap, 1, c.format, 0, static_cast<int32_t>(bytes.size()), nullptr, 0,
                                &status),
              1)
        << OrvoStatusText(status);
    Rgb got;
    // The handle is freed before the comparison, so a failed expectation still frees it.
    EXPECT_TRUE(orvo::test::handleToRgb(bitmap, &got));
    GlobalFree(bitmap);
    EXPECT_EQ(got.pixels, c.expected);
    int32_t mode = 0;
    CmiAttribute values[] = {{"colorMode", reinterpret_cast<intptr_t>(&mode)}};
    // The colour mode is inquired from the same bytes in memory; the call returns 0 on success.
    EXPECT_EQ(CmiInquireValuesAddressSpace(bytes.data(), 1, 0, c.format, static_cast<int32_t>(bytes.size()), values,
                                           1, &status),
              0);
    EXPECT_EQ(mode, c.colourMode);
}

INSTANTIATE_TEST_SUITE_P(Files, MadeVariants, testing::ValuesIn(kFixtures),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(MadeVariants, MalformedBitFieldsAndTopDownRunLengthAreRefused) {
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
    };
    // Apart from the fault each one names, every file is a complete one-pixel BMP with a 4-byte
    // row.
    const Case cases[] = {
        // A mask with a gap in its bits.
        {"split_mask", bitmapFile(1, 1, 16, 3, {0xF00F, 0x00F0, 0x0F00}, {}, {0, 0, 0, 0})},
        // A 16-bit pixel cannot hold a mask above bit 15.
        {"mask_past_pixel", bitmapFile(1, 1, 16, 3, {0x1F0000, 0x7E0, 0x1F}, {}, {0, 0, 0, 0})},
        // Bit fields are for 16 and 32 bits only.
        {"eight_bit_fields", bitmapFile(1, 1, 8, 3, {0xE0, 0x1C, 0x03}, {}, {0, 0, 0, 0})},
        // Run-length rows are always bottom-up.
        {"top_down_rle8", bitmapFile(1, -1, 8, 1, {}, {0, 0, 0, 0}, {1, 0, 0, 1})},
    };
    // Each must be refused with return 0 and status 22.
    for (const Case &c : cases) {
        HGLOBAL bitmap = nullptr;
        int32_t status = -7;
        EXPECT_EQ(CmiImportAndParse(c.bytes.data(), &bitmap, 1, CMI_FORMAT_BMP, 0, static_cast<int32_t>(c.bytes.size()),
                                    nullptr, 0, &status),
                  0)
            << c.name;
        EXPECT_EQ(status, 22) << c.name;
        // No handle is left for the caller to free after a refusal.
        EXPECT_EQ(bitmap, nullptr);
    }
}

// ---------------------------------------------------------------------------
// Palette pictures written as JPEG.

// Components of the frame of a JPEG file (SOF0), or 0.
int frameComponents(const std::vector<uint8_t> &jpeg) {
    // The first 0xFF 0xC0 marker is taken. Byte 9 after it is the component count, after 2 marker,
    // 2 length, 1 precision, 2 height and 2 width bytes. Any other frame type, or a file too
    // short, gives 0.
    for (size_t i = 0; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return jpeg[i + 9];
    }
    return 0;
}

// Expects equal sample counts; identical pictures give 99 rather than infinity.
double psnr(const Rgb &a, const Rgb &b) {
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        const double d = double(a.pixels[i]) - double(b.pixels[i]);
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(a.pixels.size());
    // For example, mse 16 gives 10 log10(65025 / 16), about 36.1 dB.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

struct PaletteJpegCase {
    const char *name;
    bool grey;  // every palette entry a grey level
    // Components the JPEG frame must declare.
    int components;
};

class PaletteToJpeg : public testing::TestWithParam<PaletteJpegCase> {};

TEST_P(PaletteToJpeg, KeepsColourUnlessThePaletteIsGrey) {
    const PaletteJpegCase &c = GetParam();
    // 64 x 64 in 8 x 8 blocks of eight palette entries.
    const int size = 64;
    // All 256 entries exist, but only the first eight are set. The rest stay (0, 0, 0), which is
    // itself grey, so the grey case's palette is grey throughout.
    std::vector<uint8_t> palette(256 * 4, 0);
    for (int i = 0; i < 8; ++i) {
        // Bytes go blue, green, red. In colour, entry 3 is blue 35, green 165, red 108; in grey
        // all three take r, e.g. 108.
        const uint8_t r = uint8_t(i * 36), g = uint8_t(255 - i * 30), b = uint8_t((i * 97) % 256);
        palette[4 * i] = c.grey ? r : b;
        palette[4 * i + 1] = c.grey ? r : g;
        palette[4 * i + 2] = r;
    }
    std::vector<uint8_t> rows;
    for (int y = 0; y < size; ++y) {
        // ((x / 8) + (y / 8)) % 8 fills 8 x 8 blocks in diagonal bands through all eight entries.
        for (int x = 0; x < size; ++x) rows.push_back(uint8_t(((x / 8) + (y / 8)) % 8));
    }
    const std::vector<uint8_t> bmp = orvo::test::makeBmp(size, size, 8, palette, rows);
    // The process id keeps parallel runs apart, and the case name keeps the colour and grey cases
    // apart.
    const std::string stem = (fs::temp_directory_path() / ("orvo-palette-jpeg-" + std::to_string(::getpid()) + c.name))
                                 .string();
    const std::string in = stem + ".bmp", out = stem + ".jpg";
    {
        std::FILE *f = std::fopen(in.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bmp.data(), 1, bmp.size(), f);
        // The file is closed before conversion so its bytes are all on disk.
        std::fclose(f);
    }
    int32_t status = -7;
    EXPECT_EQ(CmiFileFormatConvert(in.c_str(), out.c_str(), CMI_FORMAT_BMP, CMI_FORMAT_JPEG, nullptr, 0, &status), 0);
    ASSERT_EQ(status, 0) << OrvoStatusText(status);
    const std::vector<uint8_t> jpeg = orvo::test::readFile(out);
    // Colour must give a three-component frame, and grey a single component.
    EXPECT_EQ(frameComponents(jpeg), c.components);
    const orvo::test::BothReads original = orvo::test::readBothWays(in, CMI_FORMAT_BMP);
    const orvo::test::BothReads written = orvo::test::readBothWays(out, CMI_FORMAT_JPEG);
    // Both files are removed before the assertions that could end the test.
    fs::remove(in);
    fs::remove(out);
    ASSERT_TRUE(original.pictures);
    ASSERT_TRUE(written.pictures);
    // Above 30 dB the JPEG stays close to the palette colours, not merely to the declared
    // component count.
    EXPECT_GT(psnr(original.fromFile, written.fromFile), 30.0);
}

INSTANTIATE_TEST_SUITE_P(Palettes, PaletteToJpeg,
                         testing::Values(PaletteJpegCase{"colour", false, 3}, PaletteJpegCase{"grey", true, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
