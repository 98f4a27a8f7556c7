// Rows that stream (orvorows.h): BMP and netpbm files read and written a
// band at a time, and TIFF files (uncompressed, PackBits and fax) and PNG
// files (every colour type, filters in turn, data over many chunks) read
// so, give the bytes the whole-picture calls give, for every
// pair of formats and depths but BMP to BMP, with bands that cut the
// picture unevenly;
// a writer short of rows makes no file; a file cut short and a picture over
// the pixel limit are refused before the first band; and a picture far
// larger than a band goes through in little memory, into BMP, JPEG, PNG and
// TIFF files (rows_coded_test.cpp checks their bytes).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "orvo/orvocore.h"
#include "orvo/orvorows.h"
#include "tests/support/images.h"

namespace {

namespace fs = std::filesystem;

class Rows : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("orvo_rows_" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string &name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

// A packed bitmap of `bits` per pixel with varied pixels (a colour table
// of greys for 8 bits when `grey`, of colours otherwise).
HGLOBAL picture(int width, int height, int bits, bool grey) {
    std::vector<uint8_t> palette;
    if (bits == 1) palette = {0, 0, 0, 0, 255, 255, 255, 0};
    for (int i = 0; bits == 8 && i < 256; ++i) {
        palette.insert(palette.end(), {uint8_t(i), uint8_t(grey ? i : 255 - i), uint8_t(grey ? i : i / 2), 0});
    }
    const int stride = (width * bits + 31) / 32 * 4;
    std::vector<uint8_t> rows(static_cast<size_t>(stride) * height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t *row = rows.data() + static_cast<size_t>(y) * stride;
            const int v = (x * 7 + y * 13) % 256;
            if (bits == 24) {
                row[3 * x] = uint8_t(v);
                row[3 * x + 1] = uint8_t(x * 255 / width);
                row[3 * x + 2] = uint8_t(y * 255 / height);
            } else if (bits == 8) {
                row[x] = uint8_t(v);
            } else if (v & 16) {
                row[x / 8] = uint8_t(row[x / 8] | 0x80 >> (x % 8));
            }
        }
    }
    return orvo::test::makePackedBlock(width, height, static_cast<uint16_t>(bits), palette, rows);
}

// Streams `from` into `to` in `format`, `band` rows at a time: the status
// of the first step that failed, or 0.
int32_t stream(const std::string &from, const std::string &to, int32_t format, int band) {
    CmiRowsInfo info;
    int32_t status = -7;
    CmiRowReader *reader = CmiRowsOpen(from.c_str(), &info, &status);
    if (reader == nullptr) return status;
    CmiRowWriter *writer = CmiRowsCreate(to.c_str(), format, &info, &status);
    if (writer == nullptr) {
        CmiRowsClose(reader);
        return status;
    }
    std::vector<uint8_t> rows(static_cast<size_t>(band) * info.rowBytes);
    int32_t first = 0, got;
    while ((got = CmiRowsRead(reader, rows.data(), band, &first, &status)) > 0) {
        if (CmiRowsWrite(writer, rows.data(), got, first, info.bottomUp, &status) != 0) break;
    }
    CmiRowsClose(reader);
    if (status != 0) {
        CmiRowsAbandon(writer);
        return status;
    }
    return CmiRowsFinish(writer, &status);
}

// Reads `from` whole and writes it as `format`.
void whole(const std::string &from, int32_t format, const std::string &to) {
    int32_t status = -7, detected = CmiInquireFileFormat(from.c_str(), nullptr, 0, &status);
    HGLOBAL handle = nullptr;
    ASSERT_EQ(CmiReadAndParse(from.c_str(), &handle, 1, detected, 0, nullptr, 0, &status), 1);
    CmiGenerateAndWrite(&handle, 1, to.c_str(), format, nullptr, 0, &status);
    GlobalFree(handle);
    ASSERT_EQ(status, 0);
}

struct PairCase {
    int32_t source;  // the format the picture is first written in
    int bits;
    bool grey;
    int32_t compression = CMI_COMPRESSION_NONE;  // of a TIFF source
};

class RowsPairs : public Rows, public testing::WithParamInterface<PairCase> {};

TEST_P(RowsPairs, StreamsGiveTheBytesOfWholePictures) {
    const PairCase &c = GetParam();
    HGLOBAL bitmap = picture(37, 23, c.bits, c.grey);
    const std::string source = path("source");
    int32_t status = -7;
    const CmiAttribute coding[] = {{"compression", c.compression}};
    CmiGenerateAndWrite(&bitmap, 1, source.c_str(), c.source, coding, c.source == CMI_FORMAT_TIFF ? 1 : 0, &status);
    GlobalFree(bitmap);
    ASSERT_EQ(status, 0);
    for (int32_t target : {CMI_FORMAT_BMP, CMI_FORMAT_PBM, CMI_FORMAT_PGM, CMI_FORMAT_PPM}) {
        // A BMP copied whole keeps its header's sizes and resolution, which
        // rows do not carry.
        if (c.source == CMI_FORMAT_BMP && target == CMI_FORMAT_BMP) continue;
        whole(source, target, path("whole"));
        for (int band : {1, 5, 23, 64}) {
            ASSERT_EQ(stream(source, path("streamed"), target, band), 0) << target << " " << band;
            EXPECT_EQ(orvo::test::readFile(path("streamed")), orvo::test::readFile(path("whole")))
                << "to " << target << " in bands of " << band;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, RowsPairs,
                         testing::Values(PairCase{CMI_FORMAT_BMP, 24, false}, PairCase{CMI_FORMAT_BMP, 8, false},
                                         PairCase{CMI_FORMAT_BMP, 8, true}, PairCase{CMI_FORMAT_BMP, 1, false},
                                         PairCase{CMI_FORMAT_PPM, 24, false}, PairCase{CMI_FORMAT_PGM, 8, true},
                                         PairCase{CMI_FORMAT_PBM, 1, false}, PairCase{CMI_FORMAT_TIFF, 24, false},
                                         PairCase{CMI_FORMAT_TIFF, 8, false}, PairCase{CMI_FORMAT_TIFF, 8, true},
                                         PairCase{CMI_FORMAT_TIFF, 1, false},
                                         PairCase{CMI_FORMAT_TIFF, 24, false, CMI_COMPRESSION_PACKBITS},
                                         PairCase{CMI_FORMAT_TIFF, 8, false, CMI_COMPRESSION_PACKBITS},
                                         PairCase{CMI_FORMAT_TIFF, 8, true, CMI_COMPRESSION_PACKBITS},
                                         PairCase{CMI_FORMAT_TIFF, 1, false, CMI_COMPRESSION_PACKBITS},
                                         PairCase{CMI_FORMAT_TIFF, 1, false, CMI_COMPRESSION_MH},
                                         PairCase{CMI_FORMAT_TIFF, 1, false, CMI_COMPRESSION_G3},
                                         PairCase{CMI_FORMAT_TIFF, 1, false, CMI_COMPRESSION_G4},
                                         PairCase{CMI_FORMAT_PNG, 24, false}, PairCase{CMI_FORMAT_PNG, 8, false},
                                         PairCase{CMI_FORMAT_PNG, 8, true}, PairCase{CMI_FORMAT_PNG, 1, false}),
                         [](const testing::TestParamInfo<PairCase> &info) {
                             const int32_t s = info.param.source;
                             return std::string(s == CMI_FORMAT_BMP   ? "bmp"
                                                : s == CMI_FORMAT_PPM ? "ppm"
                                                : s == CMI_FORMAT_PGM ? "pgm"
                                                : s == CMI_FORMAT_PBM ? "pbm"
                                                : s == CMI_FORMAT_PNG ? "png"
                                                                      : "tiff") +
                                    std::to_string(info.param.bits) + (info.param.grey ? "_grey" : "") +
                                    (info.param.compression == CMI_COMPRESSION_PACKBITS ? "_packbits"
                                     : info.param.compression == CMI_COMPRESSION_MH     ? "_mh"
                                     : info.param.compression == CMI_COMPRESSION_G3     ? "_g3"
                                     : info.param.compression == CMI_COMPRESSION_G4     ? "_g4"
                                                                                        : "");
                         });

TEST_F(Rows, AWriterShortOfRowsMakesNoFile) {
    CmiRowsInfo info{};
    info.width = 10;
    info.height = 4;
    info.bitCount = 24;
    int32_t status = -7;
    CmiRowWriter *writer = CmiRowsCreate(path("short.ppm").c_str(), CMI_FORMAT_PPM, &info, &status);
    ASSERT_NE(writer, nullptr);
    std::vector<uint8_t> rows(3 * 32, 9);
    EXPECT_EQ(CmiRowsWrite(writer, rows.data(), 3, 0, 0, &status), 0);
    EXPECT_EQ(CmiRowsWrite(writer, rows.data(), 2, 3, 0, &status), -100);  // past the picture
    EXPECT_EQ(CmiRowsFinish(writer, &status), 8);
    EXPECT_FALSE(fs::exists(path("short.ppm")));
    EXPECT_TRUE(fs::is_empty(dir_));
}

uint32_t crc32Of(const uint8_t *p, size_t n, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void put32be(std::vector<uint8_t> &out, uint32_t v) {
    out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

// A PNG file of `width` x `height` pixels of colour type `type` and bit
// depth `depth`, its rows varied bytes under every filter type in turn,
// deflated in stored blocks and cut into IDAT chunks of `chunk` bytes; a
// palette of every index, and a tRNS chunk when `transparent`.
std::vector<uint8_t> pngFile(uint32_t width, uint32_t height, uint8_t type, uint8_t depth, bool transparent,
                             bool interlaced, size_t chunk) {
    const uint32_t channels = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
    const size_t rowBytes = (size_t(width) * channels * depth + 7) / 8;
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(uint8_t(y % 5));
        for (size_t x = 0; x < rowBytes; ++x) raw.push_back(uint8_t((x * 29 + y * 71 + x * y) % 251));
    }
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto put = [&](const char *name, const uint8_t *data, size_t n) {
        put32be(file, static_cast<uint32_t>(n));
        const size_t at = file.size();
        file.insert(file.end(), name, name + 4);
        file.insert(file.end(), data, data + n);
        put32be(file, crc32Of(file.data() + at, 4 + n));
    };
    std::vector<uint8_t> header;
    put32be(header, width);
    put32be(header, height);
    header.insert(header.end(), {depth, type, 0, 0, uint8_t(interlaced ? 1 : 0)});
    put("IHDR", header.data(), header.size());
    if (type == 3) {
        std::vector<uint8_t> palette;
        for (uint32_t i = 0; i < (1u << depth); ++i) {
            palette.insert(palette.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)});
        }
        put("PLTE", palette.data(), palette.size());
    }
    if (transparent) {
        std::vector<uint8_t> trns(type == 2 ? 6 : 2, 0);  // black transparent
        if (type == 3) trns = {0, 128};
        put("tRNS", trns.data(), trns.size());
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    for (size_t at = 0; at < raw.size();) {
        const size_t n = std::min<size_t>(raw.size() - at, 1000);
        z.insert(z.end(), {uint8_t(at + n == raw.size()), uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
        z.insert(z.end(), raw.data() + at, raw.data() + at + n);
        at += n;
    }
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    put32be(z, (b << 16) | a);
    for (size_t at = 0; at < z.size(); at += chunk) put("IDAT", z.data() + at, std::min(chunk, z.size() - at));
    put("IEND", nullptr, 0);
    return file;
}

void writeBytes(const std::string &name, const std::vector<uint8_t> &bytes) {
    std::FILE *out = std::fopen(name.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
}

struct PngCase {
    uint8_t type, depth;
    bool transparent = false;
};

class RowsPng : public Rows, public testing::WithParamInterface<PngCase> {};

TEST_P(RowsPng, StreamsGiveTheBytesOfWholePictures) {
    const PngCase &c = GetParam();
    const std::string source = path("source.png");
    writeBytes(source, pngFile(37, 23, c.type, c.depth, c.transparent, false, 97));
    for (int32_t target : {CMI_FORMAT_BMP, CMI_FORMAT_PPM}) {
        whole(source, target, path("whole"));
        for (int band : {1, 5, 64}) {
            ASSERT_EQ(stream(source, path("streamed"), target, band), 0) << target << " " << band;
            EXPECT_EQ(orvo::test::readFile(path("streamed")), orvo::test::readFile(path("whole")))
                << "to " << target << " in bands of " << band;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, RowsPng,
                         testing::Values(PngCase{0, 1}, PngCase{0, 8}, PngCase{0, 16}, PngCase{0, 8, true},
                                         PngCase{2, 8}, PngCase{2, 16}, PngCase{2, 8, true}, PngCase{3, 1},
                                         PngCase{3, 8}, PngCase{3, 8, true}, PngCase{4, 8}, PngCase{4, 16},
                                         PngCase{6, 8}, PngCase{6, 16}),
                         [](const testing::TestParamInfo<PngCase> &info) {
                             return "type" + std::to_string(info.param.type) + "_" + std::to_string(info.param.depth) +
                                    (info.param.transparent ? "_trns" : "");
                         });

TEST_F(Rows, DamagedPngDataFailsWithTheWholePicturesStatus) {
    const std::vector<uint8_t> good = pngFile(37, 23, 2, 8, false, false, 97);
    std::vector<uint8_t> badCrc = good, badSum = good;
    badCrc[good.size() - 150] ^= 1;        // data of the IDAT chunk before the last
    badSum[good.size() - 12 - 4 - 1] ^= 1;  // the last byte of the stream's checksum
    for (const auto &bytes : {badCrc, badSum}) {
        const std::string source = path("damaged.png");
        writeBytes(source, bytes);
        HGLOBAL handle = nullptr;
        int32_t wholeStatus = -7;
        EXPECT_EQ(CmiReadAndParse(source.c_str(), &handle, 1, CMI_FORMAT_PNG, 0, nullptr, 0, &wholeStatus), 0);
        EXPECT_NE(wholeStatus, 0);
        EXPECT_EQ(stream(source, path("out"), CMI_FORMAT_BMP, 7), wholeStatus);
        EXPECT_FALSE(fs::exists(path("out")));
    }
}

TEST_F(Rows, InterlacedAndFourBitPngFilesAreLeftToTheWholeCalls) {
    writeBytes(path("interlaced.png"), pngFile(9, 9, 0, 8, false, true, 97));
    writeBytes(path("grey2.png"), pngFile(9, 9, 0, 2, false, false, 97));
    writeBytes(path("palette4.png"), pngFile(9, 9, 3, 4, false, false, 97));
    for (const char *name : {"interlaced.png", "grey2.png", "palette4.png"}) {
        CmiRowsInfo info;
        int32_t status = -7;
        EXPECT_EQ(CmiRowsOpen(path(name).c_str(), &info, &status), nullptr) << name;
        EXPECT_EQ(status, -100) << name;
    }
}

TEST_F(Rows, FilesCutShortAreRefusedWithTheWholePicturesStatus) {
    HGLOBAL bitmap = picture(40, 30, 24, false);
    HGLOBAL bits = picture(40, 30, 1, false);
    // Negative: a TIFF file coded with PackBits, or (the 1-bit picture) T.6.
    for (int32_t format :
         {CMI_FORMAT_BMP, CMI_FORMAT_PPM, CMI_FORMAT_PNG, CMI_FORMAT_TIFF, -CMI_FORMAT_TIFF, -CMI_COMPRESSION_G4}) {
        const std::string full = path("full"), cut = path("cut");
        int32_t status = -7;
        const CmiAttribute coding[] = {
            {"compression", format == -CMI_COMPRESSION_G4 ? CMI_COMPRESSION_G4 : CMI_COMPRESSION_PACKBITS}};
        CmiGenerateAndWrite(format == -CMI_COMPRESSION_G4 ? &bits : &bitmap, 1, full.c_str(),
                            format < 0 ? CMI_FORMAT_TIFF : format, coding, format < 0 ? 1 : 0, &status);
        format = format < 0 ? CMI_FORMAT_TIFF : format;
        fs::copy_file(full, cut, fs::copy_options::overwrite_existing);
        fs::resize_file(cut, fs::file_size(full) - 100);
        HGLOBAL handle = nullptr;
        int32_t wholeStatus = -7;
        EXPECT_EQ(CmiReadAndParse(cut.c_str(), &handle, 1, format, 0, nullptr, 0, &wholeStatus), 0);
        CmiRowsInfo info;
        EXPECT_EQ(CmiRowsOpen(cut.c_str(), &info, &status), nullptr);
        EXPECT_EQ(status, wholeStatus) << format;
        EXPECT_EQ(stream(cut, path("out"), CMI_FORMAT_BMP, 7), wholeStatus);
        EXPECT_FALSE(fs::exists(path("out")));
    }
    GlobalFree(bits);
    GlobalFree(bitmap);
}

TEST_F(Rows, PicturesOverThePixelLimitAreRefusedBeforeTheFirstBand) {
    HGLOBAL bitmap = picture(40, 30, 8, true);
    int32_t status = -7;
    CmiGenerateAndWrite(&bitmap, 1, path("p.pgm").c_str(), CMI_FORMAT_PGM, nullptr, 0, &status);
    GlobalFree(bitmap);
    setenv("ORVO_MAX_PIXELS", "1000", 1);
    CmiRowsInfo info;
    EXPECT_EQ(CmiRowsOpen(path("p.pgm").c_str(), &info, &status), nullptr);
    EXPECT_EQ(status, -101);
    info.width = 40;
    info.height = 30;
    info.bitCount = 24;
    EXPECT_EQ(CmiRowsCreate(path("q.ppm").c_str(), CMI_FORMAT_PPM, &info, &status), nullptr);
    EXPECT_EQ(status, -101);
    unsetenv("ORVO_MAX_PIXELS");
}

TEST_F(Rows, FormsReadOnlyWholeAreLeftToTheWholeCalls) {
    const std::string plain = path("plain.ppm");
    std::FILE *out = std::fopen(plain.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs("P3 1 1 255 1 2 3\n", out);
    std::fclose(out);
    CmiRowsInfo info;
    int32_t status = -7;
    EXPECT_EQ(CmiRowsOpen(plain.c_str(), &info, &status), nullptr);
    EXPECT_EQ(status, -100);
    EXPECT_EQ(CmiRowsVersion() >> 16, ORVOROWS_VERSION_MAJOR);
}

// Peak resident memory of the process, in KiB.
long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST_F(Rows, APictureLargerThanMemoryAllowsGoesThroughInBands) {
    // 8000 x 6000 colour pixels: 144 MB of rows, made and converted 64 rows
    // at a time to BMP, JPEG, PNG and TIFF; at each step the process's peak may
    // grow by less than a tenth of that.  (Each step is measured on its
    // own: the sanitizers keep freed blocks a while before reusing them.)
    // PNG rows are deflated in one piece, as whole pictures are, up to
    // 256 MB of filtered rows, and streamed through zlib past that: zlib is
    // asked for here to stand for a picture past it.
    CmiRowsInfo info{};
    info.width = 8000;
    info.height = 6000;
    info.bitCount = 24;
    const long limit = 144 * 1024 / 10;
    long before = peakKiB();
    auto grownBy = [&before](const char *step) {
        const long now = peakKiB(), grown = now - before;
        before = now;
        std::printf("%s: peak resident size grew by %ld KiB for 144 MB of rows\n", step, grown);
        return grown;
    };
    int32_t status = -7;
    CmiRowWriter *writer = CmiRowsCreate(path("big.ppm").c_str(), CMI_FORMAT_PPM, &info, &status);
    ASSERT_NE(writer, nullptr);
    const int band = 64;
    const int32_t stride = (3 * info.width + 3) / 4 * 4;
    std::vector<uint8_t> rows(static_cast<size_t>(band) * stride);
    for (int y = 0; y < info.height; y += band) {
        const int n = std::min(band, info.height - y);
        for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t(i * 7 + y);
        ASSERT_EQ(CmiRowsWrite(writer, rows.data(), n, y, 0, &status), 0);
    }
    ASSERT_EQ(CmiRowsFinish(writer, &status), 0);
    ASSERT_EQ(stream(path("big.ppm"), path("big.bmp"), CMI_FORMAT_BMP, band), 0);
    EXPECT_LT(grownBy("PPM made, then BMP"), limit);
    EXPECT_EQ(fs::file_size(path("big.bmp")), 54u + uint64_t(stride) * info.height);
    ASSERT_EQ(stream(path("big.ppm"), path("big.jpg"), CMI_FORMAT_JPEG, band), 0);
    EXPECT_LT(grownBy("JPEG"), limit);
    setenv("ORVO_FORCE_ZLIB", "1", 1);
    const int32_t png = stream(path("big.ppm"), path("big.png"), CMI_FORMAT_PNG, band);
    unsetenv("ORVO_FORCE_ZLIB");
    ASSERT_EQ(png, 0);
    EXPECT_LT(grownBy("PNG"), limit);
    ASSERT_EQ(stream(path("big.ppm"), path("big.tif"), CMI_FORMAT_TIFF, band), 0);
    EXPECT_LT(grownBy("TIFF"), limit);
    EXPECT_EQ(fs::file_size(path("big.tif")), 512u + uint64_t(3 * info.width) * info.height);
    EXPECT_EQ(CmiInquireFileFormat(path("big.jpg").c_str(), nullptr, 0, &status), CMI_FORMAT_JPEG);
    EXPECT_EQ(CmiInquireFileFormat(path("big.png").c_str(), nullptr, 0, &status), CMI_FORMAT_PNG);
}

}  // namespace
