// JPEG through the public interface: the corpus JPEGs read against their
// references, bitmaps written and read back in every sampling, and two
// threads coding different pictures at once.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <thread>

#include "orvo/orvocore.h"
#include "tests/support/images.h"

namespace {

namespace fs = std::filesystem;
using orvo::test::Rgb;

// Peak signal-to-noise ratio in dB over every sample of `a`, with 255 as the peak. Identical
// pictures give 99 instead of the infinity the logarithm would give. For example, a mean squared
// error of 6.5 gives 10 * log10(65025 / 6.5), about 40 dB.
double psnr(const Rgb &a, const Rgb &b) {
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        const double d = double(a.pixels[i]) - double(b.pixels[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.pixels.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A 24-bit bitmap block of a smooth picture with one edge; `shift` varies it.
HGLOBAL pictureBitmap(int width, int height, int shift) {
    std::vector<uint8_t> rows;
    // Each bitmap row is padded to a multiple of 4 bytes. For width 61, the 183 bytes of pixels
    // round up to 184, and the padding is added as zero bytes after each row.
    const int row = (3 * width + 3) / 4 * 4;
    // Rows are emitted from y = height - 1 down to 0, in the bottom-up order of a bitmap.
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            // The second channel gains 60 right of column width / 2 + shift. For width 61 with
            // shift 0, that is from x = 31 onward.
            const uint8_t edge = x > width / 2 + shift ? 60 : 0;
            rows.insert(rows.end(), {uint8_t(40 + y * 150 / height), uint8_t(x * 200 / width + edge),
                                     uint8_t(100 + shift + (x + y) % 16)});
        }
        rows.resize(rows.size() + (row - 3 * width));
    }
    const std::vector<uint8_t> file = orvo::test::makeBmp(width, height, 24, {}, rows);
    HGLOBAL handle = nullptr;
    // Preset to -7, so a call that never writes the status fails any later check for 0.
    int32_t status = -7;
    EXPECT_EQ(CmiImportAndParse(file.data(), &handle, 1, CMI_FORMAT_BMP, 0, static_cast<int32_t>(file.size()), nullptr,
                                0, &status),
              1);
    // The caller owns the returned block and frees it with GlobalFree.
    return handle;
}

Rgb rgbOf(HGLOBAL handle) {
    Rgb image;
    EXPECT_TRUE(orvo::test::handleToRgb(handle, &image));
    return image;
}

// Codes `bitmap` as JPEG in memory and reads it back.
HGLOBAL roundTrip(HGLOBAL bitmap, std::vector<CmiAttribute> options, std::vector<uint8_t> *file = nullptr) {
    int32_t status = -7, size = 0;
    // Codes one bitmap with the attribute array as its options; the coded size comes back in
    // `size`.
    void *coded = CmiGenerateAndExport(&bitmap, 1, CMI_FORMAT_JPEG, &size, options.data(),
                                       static_cast<int32_t>(options.size()), &status);
    EXPECT_EQ(status, 0);
    // If coding fails, the caller gets null, which the tests assert against.
    if (coded == nullptr) return nullptr;
    // Copies the coded bytes before the buffer is released, so callers can compare outputs byte
    // for byte.
    if (file != nullptr) file->assign(static_cast<uint8_t *>(coded), static_cast<uint8_t *>(coded) + size);
    HGLOBAL back = nullptr;
    EXPECT_EQ(CmiImportAndParse(coded, &back, 1, CMI_FORMAT_JPEG, 0, size, nullptr, 0, &status), 1);
    EXPECT_EQ(status, 0);
    // The buffer is released only after the import has read from it.
    CmiReleaseBuffer(coded);
    return back;
}

struct SamplingCase {
    int32_t sampling;  // 37 4:4:4, 38 4:2:2, 39 4:2:0
    int32_t quality;
    // Lowest acceptable PSNR against the original bitmap.
    double floor;      // dB against the original
};

class JpegRoundTrip : public testing::TestWithParam<SamplingCase> {};

TEST_P(JpegRoundTrip, CloseToTheOriginal) {
    const SamplingCase &c = GetParam();
    HGLOBAL bitmap = pictureBitmap(61, 37, 0);
    HGLOBAL back = roundTrip(bitmap, {{"quarityFactor", c.quality}, {"samplingFactor", c.sampling}});
    ASSERT_NE(back, nullptr);
    const Rgb a = rgbOf(bitmap), b = rgbOf(back);
    ASSERT_EQ(b.width, 61);
    ASSERT_EQ(b.height, 37);
    EXPECT_GE(psnr(a, b), c.floor);
    GlobalFree(bitmap);
    GlobalFree(back);
}

// The floors drop as chroma is subsampled more and as the quality factor falls.
INSTANTIATE_TEST_SUITE_P(Jpeg, JpegRoundTrip,
                         testing::Values(SamplingCase{37, 5, 34}, SamplingCase{38, 5, 30}, SamplingCase{39, 5, 28},
                                         SamplingCase{37, 1, 28}, SamplingCase{39, 3, 27}),
                         [](const testing::TestParamInfo<SamplingCase> &info) {
                             // Builds names such as s420_quality3 from the sampling code and
                             // quality.
                             const char *sampling = info.param.sampling == 37   ? "s444"
                                                    : info.param.sampling == 38 ? "s422"
                                                                                : "s420";
                             return std::string(sampling) + "_quality" + std::to_string(info.param.quality);
                         });

// The sequential runs give the expected bytes and pixels. The threaded runs must reproduce them
// exactly, so any state shared between concurrent coders that altered the output would show up
// here.
TEST(JpegApi, TwoThreadsAtOnceGiveTheBytesOfOneAtATime) {
    HGLOBAL pictures[2] = {pictureBitmap(96, 64, 0), pictureBitmap(80, 72, 9)};
    const std::vector<CmiAttribute> options[2] = {{{"quarityFactor", 2}, {"samplingFactor", 39}},
                                                  {{"quarityFactor", 5}, {"samplingFactor", 37}}};
    std::vector<uint8_t> alone[2], together[2];
    Rgb aloneDecoded[2], togetherDecoded[2];
    auto job = [&](int which, std::vector<uint8_t> *file, Rgb *decoded) {
        // Twenty rounds per job give the two threads time to overlap. Only the last round's file
        // and decode are kept.
        for (int round = 0; round < 20; ++round) {
            HGLOBAL back = roundTrip(pictures[which], options[which], file);
            *decoded = rgbOf(back);
            GlobalFree(back);
        }
    };
    for (int i = 0; i < 2; ++i) job(i, &alone[i], &aloneDecoded[i]);
    // The two jobs differ in size, quality and sampling, so a mix-up between them would change
    // their outputs.
    std::thread first(job, 0, &together[0], &togetherDecoded[0]);
    std::thread second(job, 1, &together[1], &togetherDecoded[1]);
    first.join();
    second.join();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(together[i], alone[i]);
        EXPECT_EQ(togetherDecoded[i].pixels, aloneDecoded[i].pixels);
        GlobalFree(pictures[i]);
    }
}

TEST(JpegApi, CorpusFilesMatchTheirReferences) {
    const fs::path root = ORVO_CORPUS_DIR;
    if (!fs::is_directory(root)) GTEST_SKIP() << "no corpus at " << root;
    int files = 0;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        const fs::path path = entry.path();
        // Skips files that are not .jpg, and skips the reference files themselves.
        if (path.extension() != ".jpg" || path.string().find(".ref.") != std::string::npos) continue;
        Rgb reference;
        fs::path ref = path;
        // For a.jpg, the reference is a.jpg.ref.ppm, then a.jpg.ref.pgm. A JPEG with neither
        // reference is skipped.
        ref += ".ref.ppm";
        if (!orvo::test::readPnm(ref.string(), &reference)) {
            ref.replace_extension(".pgm");
            if (!orvo::test::readPnm(ref.string(), &reference)) continue;
        }
        HGLOBAL handle = nullptr;
        int32_t status = -7;
        ASSERT_EQ(CmiReadAndParse(path.c_str(), &handle, 1, CMI_FORMAT_JPEG, 0, nullptr, 0, &status), 1) << path;
        const Rgb decoded = rgbOf(handle);
        GlobalFree(handle);
        ASSERT_EQ(decoded.width, reference.width) << path;
        ASSERT_EQ(decoded.height, reference.height) << path;
        // The references come from djpeg with smoothed chroma upsampling and
        // another inverse transform, which differ most on tiny pictures: this
        // catches gross faults (tests/tool/jpeg.sh compares with djpeg
        // -nosmooth closely).
        EXPECT_GE(psnr(decoded, reference), 20.0) << path;
        ++files;
    }
    // Requires more than ten files to have been compared, so an empty or mislaid corpus does not
    // pass.
    EXPECT_GT(files, 10);
}

}  // namespace
