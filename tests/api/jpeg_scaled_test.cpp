// Reduced JPEG reads ("scaleDenominator" 2, 4 and 8) against the full decode
// averaged over the same boxes: pictures coded here in every sampling and in
// grey, at sizes that leave partial blocks and boxes on the right and at the
// bottom, and the corpus JPEGs.  A box at the edge averages only the pixels
// of the picture, where the reduced decode also sees the block's padding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "orvo/orvocore.h"
#include "tests/support/images.h"

namespace {

namespace fs = std::filesystem;
using orvo::test::Rgb;

// Largest differences of a reduced sample from the rounded average of the
// full decode's samples it stands for, interior and edge boxes alike.  The
// reduced transform is exact to a fraction of a level; the full decode's
// transform, with its constants in 256ths, strays from the exact one by a
// few levels where coefficients are large (up to 13 levels from
// libjpeg-turbo's floating-point decode on testorig.jpg), and its box
// averages carry that along.  (4:2:0 chroma at 1/2 keeps its resolution and
// goes through the full decode's own transform.)  Measured when written: 3
// on the pictures coded here, 4 on the corpus.
constexpr int kLargestDifference = 3;
constexpr int kLargestCorpusDifference = 4;
// The same where the full decode clipped samples of a box to 0 or 255
// (saturated colours), which a reduction made before clipping cannot see:
// 15 on the corpus when written.
constexpr int kLargestClippedDifference = 16;

// A photograph-like picture: smooth shading, a hard diagonal edge and a
// fine texture, kept inside 16..239 so that no sample is clipped.
std::vector<uint8_t> photoRows(int width, int height, bool colour) {
    const int channels = colour ? 3 : 1;
    const int stride = (channels * width + 3) / 4 * 4;
    std::vector<uint8_t> rows(static_cast<size_t>(stride) * height, 0);
    for (int y = 0; y < height; ++y) {
        uint8_t *row = rows.data() + static_cast<size_t>(height - 1 - y) * stride;  // bottom-up
        for (int x = 0; x < width; ++x) {
            const int edge = x + y > (width + height) / 2 ? 70 : 0;
            const int texture = ((x * 7 + y * 13) % 11) * 3;
            const int base = 30 + x * 90 / width + y * 40 / height + edge + texture;
            for (int c = 0; c < channels; ++c) {
                const int v = base + (colour ? (c == 0 ? 0 : c == 1 ? y * 30 / height : -x * 20 / width) : 0);
                row[channels * x + c] = static_cast<uint8_t>(std::clamp(v, 16, 239));
            }
        }
    }
    return rows;
}

// The picture coded as JPEG with `sampling` (37, 38, 39; 0 for grey).
std::vector<uint8_t> codedPicture(int width, int height, int32_t sampling) {
    const bool colour = sampling != 0;
    std::vector<uint8_t> palette;
    if (!colour) {
        for (int i = 0; i < 256; ++i) palette.insert(palette.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
    }
    HGLOBAL bitmap = orvo::test::makePackedBlock(width, height, colour ? 24 : 8, palette, photoRows(width, height, colour));
    std::vector<CmiAttribute> options = {{"quarityFactor", 4}};
    if (colour) options.push_back({"samplingFactor", sampling});
    int32_t status = -7, size = 0;
    void *coded = CmiGenerateAndExport(&bitmap, 1, CMI_FORMAT_JPEG, &size, options.data(),
                                       static_cast<int32_t>(options.size()), &status);
    GlobalFree(bitmap);
    EXPECT_EQ(status, 0);
    std::vector<uint8_t> file;
    if (coded != nullptr) file.assign(static_cast<uint8_t *>(coded), static_cast<uint8_t *>(coded) + size);
    CmiReleaseBuffer(coded);
    return file;
}

// Reads `file` at 1 / scale; the status comes back through *status.
Rgb readScaled(const std::vector<uint8_t> &file, int32_t scale, int32_t *status) {
    const CmiAttribute option[] = {{"scaleDenominator", scale}};
    HGLOBAL handle = nullptr;
    *status = -7;
    Rgb image;
    if (CmiImportAndParse(file.data(), &handle, 1, CMI_FORMAT_JPEG, 0, static_cast<int32_t>(file.size()), option, 1,
                          status) == 1) {
        EXPECT_TRUE(orvo::test::handleToRgb(handle, &image));
        GlobalFree(handle);
    }
    return image;
}

// Differences of a reduction from the full picture averaged over scale x
// scale boxes (partial at the right and bottom), each average rounded to
// the nearest level: the largest of all, and the largest where no sample of
// the box was clipped to 0 or 255 by the full decode.  Clipping happens
// pixel by pixel, after the averaging the reduced transform does, so only
// the boxes without it are held to the transform's rounding.
struct Differences {
    int all = 0, unclipped = 0;
};

Differences differencesFromBoxes(const Rgb &full, const Rgb &reduced, int scale) {
    Differences d;
    for (int y = 0; y < reduced.height; ++y) {
        for (int x = 0; x < reduced.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                int sum = 0, count = 0;
                bool clipped = false;
                for (int j = y * scale; j < std::min(full.height, (y + 1) * scale); ++j) {
                    for (int i = x * scale; i < std::min(full.width, (x + 1) * scale); ++i) {
                        const int v = full.pixels[(static_cast<size_t>(j) * full.width + i) * 3 + c];
                        clipped |= v == 0 || v == 255;
                        sum += v;
                        ++count;
                    }
                }
                const int expected = (sum + count / 2) / count;
                const int got = reduced.pixels[(static_cast<size_t>(y) * reduced.width + x) * 3 + c];
                const int difference = std::abs(got - expected);
                d.all = std::max(d.all, difference);
                if (!clipped) d.unclipped = std::max(d.unclipped, difference);
            }
        }
    }
    return d;
}

// Reads `file` whole and at each reduction, and checks every reduction
// against the box averages of the whole; the largest differences seen.
Differences expectReductionsOfTheFullDecode(const std::vector<uint8_t> &file, const std::string &what,
                                            int limit) {
    Differences largest;
    int32_t status = -7;
    const Rgb full = readScaled(file, 1, &status);
    EXPECT_EQ(status, 0) << what;
    if (status != 0) return largest;
    for (int32_t scale : {2, 4, 8}) {
        const Rgb reduced = readScaled(file, scale, &status);
        EXPECT_EQ(status, 0) << what << " 1/" << scale;
        EXPECT_EQ(reduced.width, (full.width + scale - 1) / scale) << what << " 1/" << scale;
        EXPECT_EQ(reduced.height, (full.height + scale - 1) / scale) << what << " 1/" << scale;
        if (reduced.width != (full.width + scale - 1) / scale || reduced.height != (full.height + scale - 1) / scale) {
            continue;
        }
        const Differences d = differencesFromBoxes(full, reduced, scale);
        EXPECT_LE(d.unclipped, limit) << what << " 1/" << scale;
        EXPECT_LE(d.all, kLargestClippedDifference) << what << " 1/" << scale;
        largest.all = std::max(largest.all, d.all);
        largest.unclipped = std::max(largest.unclipped, d.unclipped);
    }
    return largest;
}

struct ScaledCase {
    int32_t sampling;  // 37 4:4:4, 38 4:2:2, 39 4:2:0, 0 grey
    int width, height;
};

class JpegScaled : public testing::TestWithParam<ScaledCase> {};

TEST_P(JpegScaled, ReductionsAreTheBoxAveragesOfTheFullDecode) {
    const ScaledCase &c = GetParam();
    const std::vector<uint8_t> file = codedPicture(c.width, c.height, c.sampling);
    ASSERT_FALSE(file.empty());
    const Differences d = expectReductionsOfTheFullDecode(file, "picture", kLargestDifference);
    EXPECT_EQ(d.all, d.unclipped);  // nothing is clipped in these pictures
}

INSTANTIATE_TEST_SUITE_P(Jpeg, JpegScaled,
                         testing::Values(ScaledCase{0, 203, 117}, ScaledCase{37, 203, 117}, ScaledCase{38, 203, 117},
                                         ScaledCase{39, 203, 117}, ScaledCase{39, 256, 128}, ScaledCase{39, 1, 1},
                                         ScaledCase{38, 9, 23}),
                         [](const testing::TestParamInfo<ScaledCase> &info) {
                             const int32_t s = info.param.sampling;
                             const char *sampling = s == 0 ? "grey" : s == 37 ? "s444" : s == 38 ? "s422" : "s420";
                             return std::string(sampling) + "_" + std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

TEST(JpegScaled, CorpusReductionsAreTheBoxAveragesOfTheFullDecode) {
    const fs::path root = ORVO_CORPUS_DIR;
    if (!fs::is_directory(root)) GTEST_SKIP() << "no corpus at " << root;
    int files = 0;
    Differences largest;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        const fs::path path = entry.path();
        if (path.extension() != ".jpg") continue;
        const std::vector<uint8_t> file = orvo::test::readFile(path.string());
        int32_t status = -7;
        readScaled(file, 1, &status);
        if (status != 0) continue;  // files the library refuses whole
        const Differences d = expectReductionsOfTheFullDecode(file, path.string(), kLargestCorpusDifference);
        largest.all = std::max(largest.all, d.all);
        largest.unclipped = std::max(largest.unclipped, d.unclipped);
        ++files;
    }
    EXPECT_GT(files, 10);
    std::printf("largest difference from the box averages: %d, %d where nothing was clipped\n", largest.all,
                largest.unclipped);
}

TEST(JpegScaled, OtherDenominatorsAreRefused) {
    const std::vector<uint8_t> file = codedPicture(16, 16, 39);
    for (int32_t scale : {0, 3, 16, -2}) {
        int32_t status = -7;
        const Rgb image = readScaled(file, scale, &status);
        EXPECT_EQ(status, -100) << scale;
        EXPECT_EQ(image.width, 0) << scale;
    }
}

TEST(JpegScaled, OtherFormatsAreReadWhole) {
    const std::vector<uint8_t> bmp = orvo::test::makeBmp(5, 3, 24, {}, std::vector<uint8_t>(16 * 3, 77));
    const CmiAttribute option[] = {{"scaleDenominator", 4}};
    HGLOBAL handle = nullptr;
    int32_t status = -7;
    ASSERT_EQ(CmiImportAndParse(bmp.data(), &handle, 1, CMI_FORMAT_BMP, 0, static_cast<int32_t>(bmp.size()), option, 1,
                                &status),
              1);
    Rgb image;
    ASSERT_TRUE(orvo::test::handleToRgb(handle, &image));
    GlobalFree(handle);
    EXPECT_EQ(image.width, 5);
    EXPECT_EQ(image.height, 3);
}

TEST(JpegScaled, ThePixelLimitCountsTheReducedPicture) {
    const std::vector<uint8_t> file = codedPicture(64, 64, 39);
    setenv("ORVO_MAX_PIXELS", "100", 1);
    int32_t whole = -7, eighth = -7;
    readScaled(file, 1, &whole);
    const Rgb reduced = readScaled(file, 8, &eighth);
    unsetenv("ORVO_MAX_PIXELS");
    EXPECT_NE(whole, 0);
    EXPECT_EQ(eighth, 0);
    EXPECT_EQ(reduced.width, 8);
}

TEST(JpegScaled, TruncatedFilesGiveTheStatusOfTheFullDecode) {
    std::vector<uint8_t> file = codedPicture(203, 117, 39);
    file.resize(file.size() * 2 / 3);
    int32_t whole = -7;
    readScaled(file, 1, &whole);
    ASSERT_NE(whole, 0);
    for (int32_t scale : {2, 4, 8}) {
        int32_t status = -7;
        readScaled(file, scale, &status);
        EXPECT_EQ(status, whole) << scale;
    }
}

}  // namespace
