// The fast paths of StretchDIBits against their references: the SIMD row
// kernels against the scalar ones, the window gathers against the pixels
// picked one by one, large pages that keep the bytes, the rows shared with the helper thread
// against the same picture drawn one row per call (too small to share),
// and splitRows' hand-out of ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/gdi/dib_kernels.h"
#include "platform/gdi/dib_split.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/large_pages.h"

namespace orvo::gdi {
namespace {

// --- row kernels -------------------------------------------------------------

struct KernelCase {
    const char *name;
    int bitCount;
    int sourceWidth, destWidth;
    bool mirrored;
};

const KernelCase kKernelCases[] = {
    {"empty24", 24, 5, 0, false},       {"onePixel24", 24, 1, 1, false},  {"tail24", 24, 13, 7, false},
    {"eightExact24", 24, 8, 8, false},  {"shrink24", 24, 4000, 1024, false}, {"grow24", 24, 37, 301, false},
    {"mirror24", 24, 640, 333, true},   {"tail32", 32, 13, 9, false},     {"shrink32", 32, 3001, 1023, false},
    {"mirror32", 32, 250, 517, true},
};

class GdiSpeedKernels : public testing::TestWithParam<KernelCase> {};

TEST_P(GdiSpeedKernels, SimdMatchesScalar) {
    const detail::DibKernels *simd = detail::avx2DibKernels();
    if (simd == nullptr) GTEST_SKIP() << "no AVX2 variant";
    const KernelCase &c = GetParam();
    const detail::DibKernels &scalar = detail::scalarDibKernels();
    const size_t bytes = size_t(c.bitCount / 8);
    // One spare byte: the 24-bit kernels read one past the last pixel.
    std::vector<uint8_t> row(size_t(c.sourceWidth) * bytes + 1);
    std::mt19937 random(7);
    for (auto &b : row) b = static_cast<uint8_t>(random());
    std::vector<uint32_t> offsets(size_t(c.destWidth));
    for (size_t t = 0; t < offsets.size(); ++t) {
        const size_t step = c.mirrored ? offsets.size() - 1 - t : t;
        offsets[t] = static_cast<uint32_t>((2 * step + 1) * size_t(c.sourceWidth) / (2 * offsets.size()) * bytes);
    }
    std::vector<uint32_t> expected(offsets.size() + 1, 0xDEADBEEF), got(offsets.size() + 1, 0xDEADBEEF);
    const detail::PickRow reference = c.bitCount == 24 ? scalar.pick24 : scalar.pick32;
    const detail::PickRow fast = c.bitCount == 24 ? simd->pick24 : simd->pick32;
    reference(row.data(), offsets.data(), offsets.size(), expected.data());
    fast(row.data(), offsets.data(), offsets.size(), got.data());
    EXPECT_EQ(got, expected);  // the guard pixel past the end is untouched too
    if (c.bitCount == 24) {
        detail::pick24Exact(row.data(), offsets.data(), offsets.size(), got.data());
        EXPECT_EQ(got, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(GdiCases, GdiSpeedKernels, testing::ValuesIn(kKernelCases),
                         [](const auto &info) { return std::string(info.param.name); });

// --- window gathers -------------------------------------------------------------

struct WindowCase {
    const char *name;
    int bitCount;
    int sourceWidth, left, sampledWidth;  // the sampled columns left .. left + sampledWidth - 1
    int destWidth;
    bool mirrored;
    bool fits;  // whether every group of eight lies inside one window
};

const WindowCase kWindowCases[] = {
    {"shrink24", 24, 4000, 0, 4000, 1024, false, true},
    {"shrinkScrolled24", 24, 4000, 128, 3150, 1008, false, true},
    {"oddOffsets24", 24, 1001, 7, 993, 317, false, true},
    {"rowEnd24", 24, 1000, 500, 500, 129, false, true},
    {"grow24", 24, 97, 3, 91, 803, false, true},
    {"mirror24", 24, 640, 0, 640, 333, true, true},
    {"tail24", 24, 50, 0, 50, 13, false, true},
    {"shrink32", 32, 3001, 11, 2990, 1023, false, true},
    {"mirror32", 32, 250, 0, 250, 517, true, true},
    {"tooWide24", 24, 6000, 0, 6000, 1000, false, false},
    {"shortRow24", 24, 40, 0, 40, 40, false, false},
};

class GdiWindowGather : public testing::TestWithParam<WindowCase> {};

TEST_P(GdiWindowGather, MatchesPickedPixels) {
    const WindowCase &c = GetParam();
    const size_t bytes = size_t(c.bitCount / 8);
    const size_t rowBytes = (size_t(c.sourceWidth) * bytes + 3) / 4 * 4;
    // Exactly one row: a read past it is caught by the address sanitizer.
    std::vector<uint8_t> row(rowBytes);
    std::mt19937 random(11);
    for (auto &b : row) b = static_cast<uint8_t>(random());
    std::vector<uint32_t> offsets(size_t(c.destWidth));
    for (size_t t = 0; t < offsets.size(); ++t) {
        const size_t step = c.mirrored ? offsets.size() - 1 - t : t;
        offsets[t] = static_cast<uint32_t>(
            (size_t(c.left) + (2 * step + 1) * size_t(c.sampledWidth) / (2 * offsets.size())) * bytes);
    }
    std::vector<uint32_t> expected(offsets.size(), 0xDEADBEEF);
    detail::pick24Exact(row.data(), offsets.data(), offsets.size(), expected.data());

    std::vector<detail::WindowGroup> groups;
    ASSERT_EQ(detail::planWindowGroups(offsets.data(), offsets.size(), rowBytes, groups), c.fits);
    if (!c.fits) {
        EXPECT_TRUE(groups.empty());
        return;
    }
    ASSERT_EQ(groups.size(), offsets.size() / detail::kWindowPixels);
    const size_t gathered = groups.size() * detail::kWindowPixels;
    expected.resize(gathered + 1);
    expected.back() = 0xDEADBEEF;  // a guard pixel past the groups stays untouched
    std::vector<uint32_t> got(gathered + 1, 0xDEADBEEF);
    detail::gatherWindowsScalar(row.data(), groups.data(), groups.size(), got.data(), 0);
    EXPECT_EQ(got, expected);
    if (const detail::GatherRow simd = detail::avx512WindowGather(); simd != nullptr) {
        std::fill(got.begin(), got.end(), 0xDEADBEEF);
        // The next row "ahead" lies far outside the row: only prefetched.
        simd(row.data(), groups.data(), groups.size(), got.data(), ptrdiff_t{1} << 20);
        EXPECT_EQ(got, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(GdiCases, GdiWindowGather, testing::ValuesIn(kWindowCases),
                         [](const auto &info) { return std::string(info.param.name); });

// --- large pages ------------------------------------------------------------------

TEST(GdiLargePages, BytesStayAsTheyWere) {
    // 5 MB hold at least one whole 2 MB stretch wherever they land; whether
    // the system moves it onto a large page or not, the bytes stay.
    std::vector<uint8_t> block(size_t{5} << 20);
    std::mt19937 random(5);
    for (auto &b : block) b = static_cast<uint8_t>(random());
    const std::vector<uint8_t> before = block;
    BackWithLargePages(block.data(), block.size());
    EXPECT_EQ(block, before);
    // No whole large page inside: nothing to do.
    EXPECT_FALSE(BackWithLargePages(block.data(), 4096));
    EXPECT_FALSE(BackWithLargePages(nullptr, block.size()));
}

// --- rows shared with the helper thread ----------------------------------------

// A packed DIB of random bytes, sized exactly (so that a read past the last
// row is caught by the address sanitizer).
struct RandomDib {
    std::vector<uint8_t> block;
    RandomDib(int width, int height, int bitCount, bool bottomUp) {
        const size_t colours = bitCount <= 8 ? size_t(1) << bitCount : 0;
        const size_t stride = (size_t(width) * bitCount + 31) / 32 * 4;
        block.resize(sizeof(BITMAPINFOHEADER) + colours * 4 + stride * size_t(height));
        std::mt19937 random(static_cast<unsigned>(width * 31 + height * 7 + bitCount));
        for (auto &b : block) b = static_cast<uint8_t>(random());
        BITMAPINFOHEADER h;
        h.biWidth = width;
        h.biHeight = bottomUp ? height : -height;
        h.biBitCount = static_cast<WORD>(bitCount);
        h.biClrUsed = static_cast<DWORD>(colours);
        std::memcpy(block.data(), &h, sizeof h);
    }
    const BITMAPINFO *info() const { return reinterpret_cast<const BITMAPINFO *>(block.data()); }
    const void *bits() const {
        const auto *h = reinterpret_cast<const BITMAPINFOHEADER *>(block.data());
        return block.data() + h->biSize + h->biClrUsed * 4;
    }
};

// A memory DC on a top-down 32-bit bitmap of the given size, cleared.
class Target {
public:
    Target(int width, int height) : dc_(CreateCompatibleDC(nullptr)) {
        BITMAPINFO info{};
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biBitCount = 32;
        void *bits = nullptr;
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        old_ = SelectObject(dc_, bitmap_);
        HBRUSH grey = CreateSolidBrush(RGB(128, 128, 128));
        RECT all{0, 0, width, height};
        FillRect(dc_, &all, grey);
        DeleteObject(grey);
    }
    ~Target() {
        SelectObject(dc_, old_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    HDC dc() const { return dc_; }
    std::vector<uint32_t> row(int y) const {
        auto s = GetBitmapSurface(bitmap_);
        return std::vector<uint32_t>(s->row(y), s->row(y) + s->width);
    }

private:
    HDC dc_;
    HBITMAP bitmap_;
    HGDIOBJ old_;
};

struct SplitCase {
    const char *name;
    int sourceWidth, sourceHeight, bitCount;
    bool bottomUp;
    int wDest, hDest;  // negative: mirrored
};

// Every case draws at least 256 K destination pixels, the size from which
// rows are shared.
const SplitCase kSplitCases[] = {
    {"shrink24", 4000, 3000, 24, true, 1024, 768},   {"shrink24TopDown", 1999, 1501, 24, false, 700, 400},
    {"mirror24", 1303, 997, 24, true, -640, -480},  {"grow24", 97, 61, 24, true, 800, 600},
    {"copy24", 640, 480, 24, false, 640, 480},      {"shrink32", 2001, 1333, 32, true, 700, 500},
    {"copy32", 600, 500, 32, true, 600, 500},       {"mirror32", 900, 700, 32, false, -512, 512},
    {"palette8", 1500, 1100, 8, true, 640, 480},    {"palette4", 333, 222, 4, false, 800, 600},
    {"palette1", 1024, 1024, 1, true, 513, 517},
};

class GdiSpeedSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(GdiSpeedSplit, SharedRowsMatchRowByRowDraws) {
    const SplitCase &c = GetParam();
    const RandomDib dib(c.sourceWidth, c.sourceHeight, c.bitCount, c.bottomUp);
    const int width = std::abs(c.wDest), height = std::abs(c.hDest);
    ASSERT_GE(int64_t{width} * height, 256 * 1024);
    const int32_t xDest = c.wDest < 0 ? width : 0, yDest = c.hDest < 0 ? height : 0;

    Target whole(width, height);
    ASSERT_EQ(StretchDIBits(whole.dc(), xDest, yDest, c.wDest, c.hDest, 0, 0, c.sourceWidth, c.sourceHeight,
                            dib.bits(), dib.info(), DIB_RGB_COLORS, SRCCOPY),
              c.sourceHeight);
    // The same draw moved up y rows on a one-row target: only row y lands,
    // drawn by a call far too small to share.
    Target line(width, 1);
    for (int y = 0; y < height; ++y) {
        StretchDIBits(line.dc(), xDest, yDest - y, c.wDest, c.hDest, 0, 0, c.sourceWidth, c.sourceHeight, dib.bits(),
                      dib.info(), DIB_RGB_COLORS, SRCCOPY);
        ASSERT_EQ(whole.row(y), line.row(0)) << "row " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(GdiCases, GdiSpeedSplit, testing::ValuesIn(kSplitCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(GdiSpeedSplitRows, EveryRowExactlyOnce) {
    for (int64_t count : {0, 1, 15, 16, 17, 1000}) {
        for (int64_t chunk : {1, 16, 5000}) {
            SCOPED_TRACE(std::to_string(count) + " rows in chunks of " + std::to_string(chunk));
            std::vector<std::atomic<int>> seen(static_cast<size_t>(count));
            detail::splitRows(
                count, chunk,
                [](void *context, int64_t first, int64_t last) {
                    auto &marks = *static_cast<std::vector<std::atomic<int>> *>(context);
                    for (int64_t i = first; i < last; ++i) marks[size_t(i)].fetch_add(1);
                },
                &seen);
            for (int64_t i = 0; i < count; ++i) EXPECT_EQ(seen[size_t(i)].load(), 1) << "row " << i;
        }
    }
}

}  // namespace
}  // namespace orvo::gdi
