// The one-pass thumbnail: its row kernels give the scalar reference's bytes
// in every variant, and the DIB it makes from stored bytes is the one that
// halving the planes and then converting them gives, in every format.  The
// stored bytes are random with runs of 0 and 255, so that the conversion
// clips at both ends.  (The whole suite runs again as scalar.disc with
// ORVO_FORCE_SCALAR=1, which puts the scalar kernels under the one-pass
// path as well.)
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "platform/pcd/pcd_dib.h"
#include "platform/pcd/pcd_file.h"
#include "platform/pcd/pcd_format.h"
#include "platform/pcd/pcdlib.h"
#include "platform/pcd/ycc.h"

namespace orvo::disc::test {
namespace {

using namespace orvo::pcd;

std::vector<uint8_t> randomBytes(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) {
        const unsigned draw = random();
        bytes[i] = (draw & 0xF00) == 0 ? 0 : (draw & 0xF00) == 0x100 ? 255 : static_cast<uint8_t>(draw);
    }
    return bytes;
}

TEST(YccRowKernels, Avx2GivesTheScalarBytes) {
    const YccRowKernels *avx2 = avx2RowKernels();
    if (avx2 == nullptr) GTEST_SKIP() << "the processor has no AVX2";
    const YccRowKernels &scalar = scalarRowKernels();
    // Lengths around the 16- and 32-sample steps and the thumbnail's.
    for (int length : {1, 7, 15, 16, 17, 31, 32, 33, 47, 48, 49, 95, 96, 97, 384}) {
        SCOPED_TRACE(length);
        const auto n = static_cast<size_t>(length);
        const std::vector<uint8_t> a = randomBytes(2 * n + 1, length), b = randomBytes(2 * n + 1, length + 1000),
                                   c = randomBytes(n, length + 2000);
        std::vector<uint8_t> expected(6 * n), got(6 * n);

        scalar.halve(a.data(), b.data(), length, expected.data());
        avx2->halve(a.data(), b.data(), length, got.data());
        EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + length),
                  std::vector<uint8_t>(expected.begin(), expected.begin() + length));

        // The rows carry the edge byte interpolate expects.
        std::vector<uint8_t> upper(a.begin(), a.begin() + length + 1), lower(b.begin(), b.begin() + length + 1);
        upper[n] = upper[n - 1];
        lower[n] = lower[n - 1];
        scalar.interpolate(upper.data(), lower.data(), length, expected.data(), expected.data() + 2 * n);
        avx2->interpolate(upper.data(), lower.data(), length, got.data(), got.data() + 2 * n);
        EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 4 * length),
                  std::vector<uint8_t>(expected.begin(), expected.begin() + 4 * length));

        // Conversion writes exactly 3 length bytes: the rest stays as filled.
        std::fill(expected.begin(), expected.end(), 0xA5);
        std::fill(got.begin(), got.end(), 0xA5);
        scalar.convert(a.data(), b.data(), c.data(), length, expected.data());
        avx2->convert(a.data(), b.data(), c.data(), length, got.data());
        EXPECT_EQ(got, expected);
    }
}

TEST(YccRowKernels, Avx2ConversionGivesEveryTripletsBytes) {
    const YccRowKernels *avx2 = avx2RowKernels();
    if (avx2 == nullptr) GTEST_SKIP() << "the processor has no AVX2";
    // Every (Y, C1) pair against every C2, one row of 65536 pixels each.
    std::vector<uint8_t> luma(65536), chroma1(65536), chroma2(65536), bgr(3 * 65536);
    for (int i = 0; i < 65536; ++i) {
        luma[i] = static_cast<uint8_t>(i);
        chroma1[i] = static_cast<uint8_t>(i >> 8);
    }
    for (int c2 = 0; c2 < 256; ++c2) {
        std::fill(chroma2.begin(), chroma2.end(), static_cast<uint8_t>(c2));
        avx2->convert(luma.data(), chroma1.data(), chroma2.data(), 65536, bgr.data());
        for (int i = 0; i < 65536; ++i) {
            const Rgb rgb = yccToRgb().convert(luma[i], chroma1[i], chroma2[i]);
            const uint8_t *pixel = &bgr[3 * static_cast<size_t>(i)];
            ASSERT_TRUE(pixel[0] == rgb.blue && pixel[1] == rgb.green && pixel[2] == rgb.red)
                << "Y " << int(luma[i]) << " C1 " << int(chroma1[i]) << " C2 " << c2;
        }
    }
}

struct HalvedCase {
    const char *name;
    int level;
    int format;
    int paletteColours;  // 0 none (the 3-3-2 colours for the palette format), 16 the 16-colour table
};

class PcdHalvedThumbnail : public ::testing::TestWithParam<HalvedCase> {};

std::vector<uint8_t> dibBytesOf(HGLOBAL dib) {
    const auto *bytes = static_cast<const uint8_t *>(GlobalLock(dib));
    std::vector<uint8_t> copy(bytes, bytes + GlobalSize(dib));
    GlobalUnlock(dib);
    GlobalFree(dib);
    return copy;
}

TEST_P(PcdHalvedThumbnail, OnePassGivesTheBytesOfHalvingThenConverting) {
    const HalvedCase &c = GetParam();
    static const uint8_t kTable[16 * 3] = {0, 156, 137, 27, 139, 184, 55, 122, 95, 83, 105, 145, 10, 207, 129, 39,
                                           190, 178, 66, 173, 88, 141, 156, 137, 91, 156, 137, 56, 121, 235, 110, 88,
                                           55, 166, 54, 153, 22, 255, 121, 78, 223, 219, 132, 190, 38, 188, 156, 137};
    const Palette sixteen = makeYccPalette(kTable, 16);
    const Palette *palette = c.paletteColours == 16 ? &sixteen : nullptr;
    const std::vector<uint8_t> stored = randomBytes(storedLevelBytes(c.level), 7 + c.level);

    YccPlanes planes;
    ASSERT_EQ(readStoredLevelHalved(stored, 0, c.level, &planes), PCD_OK);
    HGLOBAL reference = nullptr, onePass = nullptr;
    ASSERT_EQ(makeDib(planes, PCDrect{0, 0, planes.height, planes.width}, c.format, palette, 0, &reference), PCD_OK);
    ASSERT_EQ(makeHalvedDib(stored.data(), c.level, c.format, palette, &onePass), PCD_OK);
    const std::vector<uint8_t> expected = dibBytesOf(reference), got = dibBytesOf(onePass);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PcdHalvedThumbnail,
    ::testing::Values(HalvedCase{"Base16Rgb", kBase16, PCD_FORMAT_RGB, 0},
                      HalvedCase{"Base16Grey", kBase16, PCD_FORMAT_GREY, 0},
                      HalvedCase{"Base16ThreeThreeTwo", kBase16, PCD_FORMAT_PALETTE, 0},
                      HalvedCase{"Base16SixteenColours", kBase16, PCD_FORMAT_PALETTE, 16},
                      HalvedCase{"Base4Rgb", kBase4, PCD_FORMAT_RGB, 0},
                      HalvedCase{"BaseRgb", kBase, PCD_FORMAT_RGB, 0}),
    [](const ::testing::TestParamInfo<HalvedCase> &info) { return std::string(info.param.name); });

TEST(PcdHalvedThumbnail, OverviewHandsOutOnlyWholeStoredThumbnails) {
    // Two thumbnails claimed, one and a half present.
    const size_t thumbnail = storedLevelBytes(kBase16);
    std::vector<uint8_t> bytes(kOverviewFirstSector * kSectorSize + thumbnail + thumbnail / 2);
    std::memcpy(bytes.data(), kOverviewSignature, sizeof kOverviewSignature - 1);
    bytes[kOverviewCountOffset + 1] = 2;
    Overview overview;
    ASSERT_EQ(overview.open(bytes), PCD_OK);
    const uint8_t *stored = nullptr;
    EXPECT_EQ(overview.storedThumbnail(1, &stored), PCD_OK);
    EXPECT_EQ(stored, bytes.data() + kOverviewFirstSector * kSectorSize);
    EXPECT_EQ(overview.storedThumbnail(2, &stored), PCD_ERR_DAMAGED);
    EXPECT_EQ(overview.storedThumbnail(0, &stored), PCD_ERR_NO_IMAGE);
    EXPECT_EQ(overview.storedThumbnail(3, &stored), PCD_ERR_NO_IMAGE);
}

}  // namespace
}  // namespace orvo::disc::test
