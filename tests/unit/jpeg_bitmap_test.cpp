// JPEG read into packed bitmaps through the public calls: decoding straight
// into the bitmap block must give the block that decoding into an image
// object and copying it (ORVO_FORCE_DECODE=1) gives, byte for byte, for
// every sampling, odd sizes, restart intervals, memory and file sources and
// both working repositories; and the same status for damaged files.  JPEG
// written from 8-bit pictures under grey palettes, and from the rows of
// 24-bit bitmaps and bitmap files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "core/data/codes.h"
#include "core/data/thread_pool.h"
#include "core/pipeline/dispatch.h"
#include "orvo/orvocore.h"
#include "tests/support/core_fixtures.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnvironment;
using test::ScratchFolder;

// Band planes of a picture with gradients, an edge and fine detail.
std::vector<uint8_t> pictureSamples(int width, int height, int bands) {
    std::vector<uint8_t> samples(size_t(width) * size_t(height) * size_t(bands));
    for (int b = 0; b < bands; ++b) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const int edge = x > width / 2 ? 70 : 0;
                const int value = b == 0 ? 20 + y * 180 / height + edge
                                  : b == 1 ? x * 200 / width + (x * 7 + y * 13) % 23
                                           : 255 - (20 + y * 90 / height) - (x ^ y) % 31;
                samples[(size_t(b) * size_t(height) + size_t(y)) * size_t(width) + size_t(x)] = uint8_t(value);
            }
        }
    }
    return samples;
}

// A JFIF file of that picture, coded through the writer (which takes a
// restart interval) at quality factor 2; `sampling` 238 4:4:4, 239 4:2:2,
// 240 4:2:0, 0 grey.  Empty on failure.
std::vector<uint8_t> jpegFile(int width, int height, int32_t sampling, int32_t restart) {
    const int bands = sampling == 0 ? 1 : 3;
    const std::vector<uint8_t> samples = pictureSamples(width, height, bands);
    ScopedEnvironment env;
    ScratchFolder scratch;
    DataObject *image = test::sampleImage(env, width, height, bands, samples);
    const std::string path = scratch.file("picture.jpg");
    const CmiAttribute options[] = {
        {"quarityFactor", 2}, {"samplingFactor", sampling == 0 ? 238 : sampling}, {"restartInterval", restart}};
    const int code = writeImage(env, image, path.c_str(), code::kFormatJPEG, options);
    destroyObject(env, image);
    return code == kOk ? test::fileBytes(path) : std::vector<uint8_t>{};
}

// The value of the two bytes at `offset` after the first marker `code`,
// or -1 when the marker is absent.
int markerField(const std::vector<uint8_t> &file, uint8_t code, size_t offset, bool oneByte = false) {
    for (size_t i = 0; i + offset + 2 < file.size(); ++i) {
        if (file[i] == 0xFF && file[i + 1] == code) {
            return oneByte ? file[i + offset] : file[i + offset] << 8 | file[i + offset + 1];
        }
    }
    return -1;
}

struct Outcome {
    int32_t status = -7;
    int32_t count = 0;
    std::vector<uint8_t> block;
};

// Reads `file` into a bitmap, from memory or from a file, through the
// direct path or (generalPath) through an image object.
Outcome readBitmap(const std::vector<uint8_t> &file, bool fromFile, bool temporaryFiles, bool generalPath) {
    if (generalPath) setenv("ORVO_FORCE_DECODE", "1", 1);
    const CmiAttribute options[] = {{"repository", temporaryFiles ? 83 : CMI_REPOSITORY_MEMORY}};
    Outcome o;
    HGLOBAL bitmap = nullptr;
    if (fromFile) {
        const std::string path =
            (fs::path(testing::TempDir()) / ("orvo-jpeg-bitmap-" + std::to_string(::getpid()) + ".jpg")).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
        o.count = CmiReadAndParse(path.c_str(), &bitmap, 1, CMI_FORMAT_JPEG, 0, options, 1, &o.status);
        fs::remove(path);
    } else {
        o.count = CmiImportAndParse(file.data(), &bitmap, 1, CMI_FORMAT_JPEG, 0, int32_t(file.size()), options, 1,
                                    &o.status);
    }
    unsetenv("ORVO_FORCE_DECODE");
    if (o.count == 1) {
        const auto *bytes = static_cast<const uint8_t *>(GlobalLock(bitmap));
        o.block.assign(bytes, bytes + GlobalSize(bitmap));
        GlobalUnlock(bitmap);
        GlobalFree(bitmap);
    }
    return o;
}

struct PictureCase {
    int width, height;
    int32_t sampling;  // 238 4:4:4, 239 4:2:2, 240 4:2:0, 0 grey
    int32_t restart;   // MCUs between restart markers, 0 for none
};

class JpegBitmapPaths : public testing::TestWithParam<PictureCase> {};

TEST_P(JpegBitmapPaths, DirectBlockEqualsTheGeneralPath) {
    const PictureCase &c = GetParam();
    const std::vector<uint8_t> file = jpegFile(c.width, c.height, c.sampling, c.restart);
    ASSERT_FALSE(file.empty());
    // The file is of the kind the case names: components, restart interval.
    EXPECT_EQ(markerField(file, 0xC0, 9, true), c.sampling == 0 ? 1 : 3);
    EXPECT_EQ(std::max(markerField(file, 0xDD, 4), 0), c.restart);
    for (int source = 0; source < 4; ++source) {
        const bool fromFile = (source & 1) != 0, temporaryFiles = (source & 2) != 0;
        SCOPED_TRACE(testing::Message() << "file " << fromFile << ", temporary files " << temporaryFiles);
        const Outcome direct = readBitmap(file, fromFile, temporaryFiles, false);
        const Outcome general = readBitmap(file, fromFile, temporaryFiles, true);
        ASSERT_EQ(general.status, 0);
        ASSERT_EQ(direct.status, 0);
        ASSERT_EQ(direct.count, 1);
        EXPECT_TRUE(direct.block == general.block) << "blocks of " << direct.block.size() << " and "
                                                   << general.block.size() << " bytes differ";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Jpeg, JpegBitmapPaths,
    testing::Values(PictureCase{1, 1, 238, 0}, PictureCase{1, 1, 240, 0}, PictureCase{1, 1, 0, 0},
                    PictureCase{9, 9, 238, 1}, PictureCase{9, 9, 239, 0}, PictureCase{9, 9, 240, 1},
                    PictureCase{9, 9, 0, 1}, PictureCase{17, 3, 238, 0}, PictureCase{17, 3, 239, 2},
                    PictureCase{17, 3, 240, 0}, PictureCase{17, 3, 0, 0}, PictureCase{61, 37, 239, 3},
                    PictureCase{61, 37, 240, 0}, PictureCase{61, 37, 0, 5}, PictureCase{130, 66, 238, 0},
                    PictureCase{130, 66, 240, 7}),
    [](const testing::TestParamInfo<PictureCase> &info) {
        const PictureCase &c = info.param;
        return std::to_string(c.width) + "x" + std::to_string(c.height) + "_" +
               (c.sampling == 0 ? std::string("grey") : std::to_string(c.sampling)) + "_restart" +
               std::to_string(c.restart);
    });

// Damaged files: every cut and a spread of overwritten bytes give the same
// status (and, where the picture still decodes, the same block) both ways.
TEST(JpegBitmapPaths, DamagedFilesGiveTheSameStatus) {
    for (int32_t sampling : {0, 240}) {
        const std::vector<uint8_t> file = jpegFile(19, 11, sampling, sampling == 0 ? 0 : 2);
        ASSERT_FALSE(file.empty());
        std::vector<std::vector<uint8_t>> damaged;
        for (size_t cut = 0; cut < file.size(); cut += 7) damaged.emplace_back(file.begin(), file.begin() + cut);
        for (size_t at = 0; at < file.size(); at += 5) {
            for (uint8_t value : {uint8_t(0x00), uint8_t(0xFF), uint8_t(file[at] ^ 0x21)}) {
                damaged.push_back(file);
                damaged.back()[at] = value;
            }
        }
        for (size_t i = 0; i < damaged.size(); ++i) {
            const Outcome direct = readBitmap(damaged[i], false, i % 2 == 1, false);
            const Outcome general = readBitmap(damaged[i], false, i % 2 == 1, true);
            ASSERT_EQ(direct.status, general.status) << "damaged file " << i << " of sampling " << sampling;
            ASSERT_EQ(direct.count, general.count);
            ASSERT_TRUE(direct.block == general.block) << "damaged file " << i << " of sampling " << sampling;
        }
    }
}

// An 8-bit BMP under a grey palette: entry i is grey level `level(i)`; the
// pixels index the levels of `grey` (one byte a pixel, rows top-down).
std::vector<uint8_t> greyBmp(int width, int height, const std::vector<uint8_t> &grey, bool reversed) {
    const uint32_t stride = (uint32_t(width) + 3) / 4 * 4, offset = 14 + 40 + 1024;
    test::Bytes b;
    b.text("BM").u32(offset + stride * uint32_t(height)).u32(0).u32(offset);
    b.u32(40).u32(uint32_t(width)).u32(uint32_t(height)).u16(1).u16(8).u32(0).u32(stride * uint32_t(height));
    b.u32(2835).u32(2835).u32(256).u32(0);
    for (int i = 0; i < 256; ++i) {
        const int level = reversed ? 255 - i : i;
        b.u8(uint32_t(level)).u8(uint32_t(level)).u8(uint32_t(level)).u8(0);
    }
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const int level = grey[size_t(y) * size_t(width) + size_t(x)];
            b.u8(uint32_t(reversed ? 255 - level : level));
        }
        b.zeros(stride - uint32_t(width));
    }
    return b.data();
}

// A picture under the grey ramp is coded from its indices as they stand; the
// file is the one its grey levels make, as under any other grey palette
// (which goes through the conversion to grey).
TEST(JpegGreyPalette, RampPictureCodesAsItsGreyLevels) {
    ScratchFolder scratch;
    for (const auto &[width, height] : {std::pair{1, 1}, std::pair{37, 101}, std::pair{300, 41}}) {
        const std::vector<uint8_t> grey = pictureSamples(width, height, 1);
        const std::vector<uint8_t> expected = jpegFile(width, height, 0, 0);
        for (const bool reversed : {false, true}) {
            const std::string bmp = scratch.file("grey.bmp"), jpg = scratch.file("grey.jpg");
            const std::vector<uint8_t> bytes = greyBmp(width, height, grey, reversed);
            std::ofstream(bmp, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                       std::streamsize(bytes.size()));
            const CmiAttribute options[] = {{"quarityFactor", 2}};
            int32_t status = -1;
            CmiFileFormatConvert(bmp.c_str(), jpg.c_str(), CMI_FORMAT_BMP, CMI_FORMAT_JPEG, options, 1, &status);
            ASSERT_EQ(status, 0) << width << "x" << height;
            EXPECT_EQ(test::fileBytes(jpg), expected) << width << "x" << height << (reversed ? " reversed" : " ramp");
        }
    }
}

// A 24-bit BMP file of the picture pictureSamples gives.
std::vector<uint8_t> colourBmp(int width, int height) {
    const std::vector<uint8_t> planes = pictureSamples(width, height, 3);
    const size_t plane = size_t(width) * size_t(height);
    const uint32_t stride = (uint32_t(width) * 3 + 3) / 4 * 4, offset = 14 + 40;
    test::Bytes b;
    b.text("BM").u32(offset + stride * uint32_t(height)).u32(0).u32(offset);
    b.u32(40).u32(uint32_t(width)).u32(uint32_t(height)).u16(1).u16(24).u32(0).u32(stride * uint32_t(height));
    b.u32(2835).u32(2835).u32(0).u32(0);
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const size_t at = size_t(y) * size_t(width) + size_t(x);
            b.u8(planes[2 * plane + at]).u8(planes[plane + at]).u8(planes[at]);
        }
        b.zeros(stride - uint32_t(width) * 3);
    }
    return b.data();
}

// A 24-bit bitmap is coded from its rows, as a file converted and as a
// block written, on one thread and on several: the file its image planes
// give through the writer.
TEST(JpegFromBitmapRows, EqualsTheFileOfItsPlanes) {
    ScratchFolder scratch;
    for (const auto &[width, height] : {std::pair{1, 1}, std::pair{9, 9}, std::pair{17, 3}, std::pair{61, 37},
                                        std::pair{130, 66}, std::pair{301, 45}}) {
        const std::vector<uint8_t> bmp = colourBmp(width, height);
        const std::string bmpPath = scratch.file("colour.bmp"), jpg = scratch.file("colour.jpg");
        std::ofstream(bmpPath, std::ios::binary).write(reinterpret_cast<const char *>(bmp.data()),
                                                       std::streamsize(bmp.size()));
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bmp.size() - 14);
        ASSERT_NE(block, nullptr);
        std::memcpy(GlobalLock(block), bmp.data() + 14, bmp.size() - 14);
        GlobalUnlock(block);
        for (const int32_t sampling : {238, 239, 240}) {
            const std::vector<uint8_t> expected = jpegFile(width, height, sampling, 0);
            ASSERT_FALSE(expected.empty());
            // The calls name the samplings 37, 38 and 39.
            const CmiAttribute options[] = {{"quarityFactor", 2}, {"samplingFactor", sampling - 201}};
            for (const int threads : {1, 3}) {
                setThreadCount(threads);
                SCOPED_TRACE(testing::Message() << width << "x" << height << ", sampling " << sampling << ", "
                                                << threads << " threads");
                int32_t status = -1;
                CmiFileFormatConvert(bmpPath.c_str(), jpg.c_str(), CMI_FORMAT_BMP, CMI_FORMAT_JPEG, options, 2,
                                     &status);
                ASSERT_EQ(status, 0);
                EXPECT_EQ(test::fileBytes(jpg), expected) << "converted file";
                fs::remove(jpg);
                CmiGenerateAndWrite(&block, 1, jpg.c_str(), CMI_FORMAT_JPEG, options, 2, &status);
                ASSERT_EQ(status, 0);
                EXPECT_EQ(test::fileBytes(jpg), expected) << "written block";
            }
            setThreadCount(0);
        }
        GlobalFree(block);
    }
}

// A 24-bit file that lists a colour table, which is not coded from its rows
// as they stand, gives the file of its pixels all the same.
TEST(JpegFromBitmapRows, ColourFileWithATableCodesItsPixels) {
    ScratchFolder scratch;
    std::vector<uint8_t> bmp = colourBmp(23, 7);
    // One table entry between the header and the rows.
    bmp.insert(bmp.begin() + 54, {1, 2, 3, 0});
    bmp[46] = 1;   // colours used
    bmp[10] += 4;  // pixel offset
    bmp[2] += 4;   // file size
    const std::string bmpPath = scratch.file("table.bmp"), jpg = scratch.file("table.jpg");
    std::ofstream(bmpPath, std::ios::binary).write(reinterpret_cast<const char *>(bmp.data()),
                                                   std::streamsize(bmp.size()));
    const CmiAttribute options[] = {{"quarityFactor", 2}, {"samplingFactor", 39}};
    int32_t status = -1;
    CmiFileFormatConvert(bmpPath.c_str(), jpg.c_str(), CMI_FORMAT_BMP, CMI_FORMAT_JPEG, options, 2, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(test::fileBytes(jpg), jpegFile(23, 7, 240, 0));
}

}  // namespace
}  // namespace orvo
