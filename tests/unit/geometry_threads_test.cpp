// The geometric exports give the same bytes on one thread and on several:
// every operation, interpolation, pixel correction, quarter turn, mirror
// and slant direction, on 1-bit, 8-bit and 24-bit pictures of odd sizes
// whose results are cut into uneven bands of rows.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/data/thread_pool.h"
#include "core/process/geometry_planes.h"
#include "orvo/orvocore.h"
#include "tests/support/images.h"

namespace orvo {
namespace {

using Bytes = std::vector<uint8_t>;

// Restores the count ORVO_THREADS chose when a test ends.
struct ThreadCount {
    explicit ThreadCount(int count) { setThreadCount(count); }
    ~ThreadCount() { setThreadCount(0); }
};

void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The sizes of the pictures: large enough that every result is cut into
// several bands of about 64 KiB of samples (a 24-bit row holds three times
// the samples of a row of the others).
struct Size {
    int32_t width, height;
};
Size sourceSize(int bits) { return bits == 24 ? Size{509, 401} : Size{853, 641}; }

// A packed bitmap of random pixels (a grey palette for 8 bits, black and
// white for 1 bit), padding bits and bytes zero.
HGLOBAL randomPicture(int bits) {
    const Size size = sourceSize(bits);
    const size_t entries = bits == 24 ? 0 : size_t{1} << bits;
    const size_t row = (static_cast<size_t>(size.width) * bits + 31) / 32 * 4;
    const size_t used = (static_cast<size_t>(size.width) * bits + 7) / 8;
    Bytes dib(40 + 4 * entries + row * static_cast<size_t>(size.height), 0);
    put32(&dib[0], 40);
    put32(&dib[4], static_cast<uint32_t>(size.width));
    put32(&dib[8], static_cast<uint32_t>(size.height));
    dib[12] = 1;
    dib[14] = static_cast<uint8_t>(bits);
    for (size_t i = 0; i < entries; ++i) {
        put32(&dib[40 + 4 * i], static_cast<uint32_t>(i * 255 / (entries - 1)) * 0x010101u);
    }
    std::mt19937 random(static_cast<uint32_t>(bits));
    uint8_t *pixels = &dib[40 + 4 * entries];
    for (int32_t y = 0; y < size.height; ++y) {
        uint8_t *r = pixels + row * static_cast<size_t>(y);
        for (size_t i = 0; i < used; ++i) r[i] = static_cast<uint8_t>(random());
        if (bits == 1 && size.width % 8 != 0) r[used - 1] &= static_cast<uint8_t>(0xFF00 >> (size.width % 8));
    }
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, dib.size());
    std::memcpy(GlobalLock(block), dib.data(), dib.size());
    GlobalUnlock(block);
    return block;
}

// One call of a geometric export on a picture of `size`.
struct Case {
    const char *name;
    int bits;
    HGLOBAL (*run)(HGLOBAL picture, Size size, int32_t *status);
};
void PrintTo(const Case &c, std::ostream *out) { *out << c.name << ", " << c.bits << "-bit"; }

const CmiAttribute kNearestWarp[] = {{"interpolation", 8}};
const CmiAttribute kBilinearWarp[] = {{"interpolation", 9}};

template <int32_t Interpolation, int32_t Morphology>
HGLOBAL enlarge(HGLOBAL picture, Size s, int32_t *status) {
    return CmiResize(picture, s.width + s.width / 12, s.height + s.height / 20, Interpolation, Morphology, nullptr, 0,
                     status);
}

template <int32_t Interpolation, int32_t Morphology>
HGLOBAL reduce(HGLOBAL picture, Size s, int32_t *status) {
    return CmiResize(picture, s.width * 2 / 3 | 1, s.height * 2 / 3 | 1, Interpolation, Morphology, nullptr, 0,
                     status);
}

template <int32_t Turn>
HGLOBAL turn(HGLOBAL picture, Size s, int32_t *status) {
    return Turn == CMI_ROTATE_180 ? CmiRotate(picture, s.width, s.height, Turn, nullptr, 0, status)
                                  : CmiRotate(picture, s.height, s.width, Turn, nullptr, 0, status);
}

template <int32_t Direction>
HGLOBAL mirror(HGLOBAL picture, Size, int32_t *status) {
    return CmiFlip(picture, Direction, nullptr, 0, status);
}

template <bool Bilinear, int Degrees>
HGLOBAL rotate(HGLOBAL picture, Size s, int32_t *status) {
    return CmiRotateArbitrary(picture, s.width + s.height / 3, s.height + s.width / 3, Degrees,
                              Bilinear ? kBilinearWarp : kNearestWarp, 1, status);
}

template <bool Bilinear, int32_t Direction, int Degrees>
HGLOBAL skew(HGLOBAL picture, Size s, int32_t *status) {
    const int32_t width = Direction == CMI_HORIZONTAL ? s.width + s.height / 2 : s.width;
    const int32_t height = Direction == CMI_HORIZONTAL ? s.height : s.height + s.width / 2;
    return CmiSkew(picture, width, height, Direction, Degrees, Bilinear ? kBilinearWarp : kNearestWarp, 1, status);
}

// A rectangle of the picture onto a rectangle of a larger canvas, and the
// whole picture onto part of a smaller one.
template <int32_t Interpolation, int32_t Morphology>
HGLOBAL subsampleUp(HGLOBAL picture, Size s, int32_t *status) {
    return CmiSubsample(picture, 13, 7, s.width - 40, s.height - 30, s.width + 3, s.height + 5, 5, 9, s.width - 9,
                        s.height - 11, Interpolation, Morphology, nullptr, 0, status);
}

template <int32_t Interpolation, int32_t Morphology>
HGLOBAL subsampleDown(HGLOBAL picture, Size s, int32_t *status) {
    const int32_t width = s.width * 3 / 4 | 1, height = s.height * 3 / 4 | 1;
    return CmiSubsample(picture, 0, 0, s.width, s.height, width, height, 3, 2, width - 6, height - 4, Interpolation,
                        Morphology, nullptr, 0, status);
}

// Every geometric operation on the depths its kernels take, with the
// interpolations 8 .. 11 of resize and subsample, the pixel corrections
// 12 and 13 of bitmaps, the warps' nearest and bilinear sampling.
std::vector<Case> cases() {
    std::vector<Case> all;
    for (int bits : {1, 8, 24}) {
        const std::vector<Case> each = {
            {"EnlargeNearest", bits, enlarge<8, 0>},
            {"EnlargeBilinear", bits, enlarge<9, 0>},
            {"EnlargeBSpline", bits, enlarge<10, 0>},
            {"EnlargeCubic", bits, enlarge<11, 0>},
            {"ReduceNearest", bits, reduce<8, 0>},
            {"ReduceBilinear", bits, reduce<9, 0>},
            {"ReduceCubic", bits, reduce<11, 0>},
            {"Turn90", bits, turn<CMI_ROTATE_90>},
            {"Turn180", bits, turn<CMI_ROTATE_180>},
            {"Turn270", bits, turn<CMI_ROTATE_270>},
            {"MirrorHorizontal", bits, mirror<CMI_HORIZONTAL>},
            {"MirrorVertical", bits, mirror<CMI_VERTICAL>},
            {"Rotate17Nearest", bits, rotate<false, 17>},
            {"RotateMinus31Bilinear", bits, rotate<true, -31>},
            {"SkewHorizontalNearest", bits, skew<false, CMI_HORIZONTAL, 20>},
            {"SkewHorizontalBilinear", bits, skew<true, CMI_HORIZONTAL, -25>},
            {"SkewVerticalNearest", bits, skew<false, CMI_VERTICAL, -20>},
            {"SkewVerticalBilinear", bits, skew<true, CMI_VERTICAL, 25>},
            {"SubsampleUpNearest", bits, subsampleUp<8, 0>},
            {"SubsampleUpBSpline", bits, subsampleUp<10, 0>},
            {"SubsampleDownBilinear", bits, subsampleDown<9, 0>},
            {"SubsampleDownCubic", bits, subsampleDown<11, 0>},
        };
        all.insert(all.end(), each.begin(), each.end());
    }
    // The pixel correction of bitmaps, favouring set and clear pixels.
    const std::vector<Case> corrections = {
        {"EnlargeBilinearFavourSet", 1, enlarge<9, 12>},
        {"EnlargeCubicFavourClear", 1, enlarge<11, 13>},
        {"ReduceBilinearFavourClear", 1, reduce<9, 13>},
        {"ReduceBSplineFavourSet", 1, reduce<10, 12>},
        {"SubsampleUpCubicFavourSet", 1, subsampleUp<11, 12>},
        {"SubsampleDownBilinearFavourClear", 1, subsampleDown<9, 13>},
    };
    all.insert(all.end(), corrections.begin(), corrections.end());
    return all;
}

class GeometryThreads : public test::BlockTest, public testing::WithParamInterface<Case> {
protected:
    // The result's bytes on `threads` threads.
    Bytes resultOn(int threads, HGLOBAL picture) {
        ThreadCount count(threads);
        int32_t status = -1;
        HGLOBAL result = keep(GetParam().run(picture, sourceSize(GetParam().bits), &status));
        EXPECT_EQ(status, 0);
        if (result == nullptr) return {};
        const auto *bytes = static_cast<const uint8_t *>(GlobalLock(result));
        Bytes copy(bytes, bytes + GlobalSize(result));
        GlobalUnlock(result);
        return copy;
    }
};

TEST_P(GeometryThreads, SameBytesOnOneThreadAndOnSeveral) {
    HGLOBAL picture = keep(randomPicture(GetParam().bits));
    const Bytes one = resultOn(1, picture);
    ASSERT_GT(one.size(), 40u);
    // The result is really cut: at least three bands of rows on five threads.
    {
        ThreadCount count(5);
        const int64_t width = test::le32(&one[4]), height = test::le32(&one[8]);
        const int64_t planes = GetParam().bits == 24 ? 3 : 1;
        EXPECT_GE(bandCount(height, geometric::bandRows(width * planes)), 3);
    }
    for (int threads : {2, 3, 5}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        EXPECT_TRUE(resultOn(threads, picture) == one);
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, GeometryThreads, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.name) + "_" + std::to_string(info.param.bits) + "bit";
                         });

}  // namespace
}  // namespace orvo
