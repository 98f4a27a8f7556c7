// What a host sees of the file handling: the system's cause of a failure in
// errno, no files left behind by the memory conversions, and the pixel
// limit of ORVO_MAX_PIXELS in every reader and in processing.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "orvo/orvocore.h"
#include "orvo/orvostatus.h"
#include "tests/support/images.h"

namespace {

namespace fs = std::filesystem;

// A 30 x 20 RGB picture as a BMP file.
std::vector<uint8_t> pictureBmp() {
    // Each stored row holds 30 pixels of 3 bytes, 90 bytes, rounded up to the next multiple of 4,
    // which gives the stride of 92.
    constexpr int32_t kWidth = 30, kHeight = 20, kStride = 92;
    std::vector<uint8_t> rows(kStride * kHeight, 0);
    // Only the first 90 bytes of each row get values, so the two padding bytes stay 0; the value
    // wraps in the cast, so x = 89, y = 19 gives 400, stored as 144.
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth * 3; ++x) rows[y * kStride + x] = static_cast<uint8_t>(x * 3 + y * 7);
    return orvo::test::makeBmp(kWidth, kHeight, 24, {}, rows);
}

// Converts a BMP in memory and returns a copy of the result. It is empty when the status is
// nonzero or no buffer comes back, so callers test emptiness instead of the status.
std::vector<uint8_t> convertInMemory(const std::vector<uint8_t> &bmp, int32_t format) {
    int32_t status = 0, size = 0;
    // The null pointer and 0 are an empty attribute list.
    void *bytes = CmiAddressSpaceFormatConvert(bmp.data(), CMI_FORMAT_BMP, format, static_cast<int32_t>(bmp.size()),
                                               &size, nullptr, 0, &status);
    std::vector<uint8_t> result;
    if (status == 0 && bytes != nullptr) result.assign(static_cast<uint8_t *>(bytes), static_cast<uint8_t *>(bytes) + size);
    // The bytes are copied into the vector before the release, and the release runs on every path,
    // whether or not the conversion succeeded.
    CmiReleaseBuffer(bytes);
    return result;
}

// Returns true only when every byte was written and the close succeeded; the close is evaluated
// first, so the file is closed even after a short write.
bool putFileBytes(const fs::path &path, const std::vector<uint8_t> &bytes) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

// Each test gets a folder under the system temporary directory and points TMPDIR at its tmp
// subfolder, so tmpEmpty can tell whether a call left a file behind.
class FileHandling : public testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes that run at the same time in separate
        // folders.
        folder_ = fs::temp_directory_path() / ("orvo-files-" + std::to_string(::getpid()));
        fs::create_directories(folder_ / "tmp");
        const char *old = std::getenv("TMPDIR");
        // An unset TMPDIR and an empty one are both remembered as empty, so TearDown leaves TMPDIR
        // unset in either case.
        if (old != nullptr) oldTmp_ = old;
        setenv("TMPDIR", (folder_ / "tmp").c_str(), 1);
    }
    void TearDown() override {
        // Clears any pixel limit a test set, so it cannot reach the next test.
        unsetenv("ORVO_MAX_PIXELS");
        if (oldTmp_.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", oldTmp_.c_str(), 1);
        fs::remove_all(folder_);
    }
    bool tmpEmpty() const { return fs::is_empty(folder_ / "tmp"); }

    fs::path folder_;
    std::string oldTmp_;
};

TEST_F(FileHandling, FailedCallsLeaveTheSystemsCauseInErrno) {
    const std::string source = (folder_ / "in.bmp").string();
    const std::vector<uint8_t> bmp = pictureBmp();
    ASSERT_TRUE(putFileBytes(source, bmp));
    struct Case {
        std::string target;
        int32_t status;
        int cause;
    };
    // The three targets fail for different reasons: a parent folder that does not exist, a target
    // that is a folder, and a path that runs through a regular file.
    const Case cases[] = {
        {(folder_ / "missing" / "out.tif").string(), 25, ENOENT},
        {folder_.string(), 25, EISDIR},
        {(folder_ / "in.bmp" / "out.tif").string(), 25, ENOTDIR},
    };
    for (const Case &c : cases) {
        int32_t status = 0;
        // Cleared before each call, so a value left by an earlier case cannot satisfy the check.
        errno = 0;
        CmiFileFormatConvert(source.c_str(), c.target.c_str(), CMI_FORMAT_BMP, CMI_FORMAT_TIFF, nullptr, 0, &status);
        // Copied at once, before the assertions and strerror run other library code that could
        // change errno.
        const int cause = errno;
        EXPECT_EQ(status, c.status) << c.target;
        EXPECT_EQ(cause, c.cause) << c.target << ": " << std::strerror(cause);
    }
    int32_t status = 0;
    // errno is not cleared here. The last case left ENOTDIR, so seeing ENOENT shows that this call
    // set it.
    CmiInquireFileFormat((folder_ / "nothing.bmp").c_str(), nullptr, 0, &status);
    EXPECT_NE(status, 0);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileHandling, MemoryConversionsLeaveNoFiles) {
    const std::vector<uint8_t> bmp = pictureBmp();
    // Each conversion must give bytes and leave the TMPDIR folder empty.
    for (int32_t format : {CMI_FORMAT_TIFF, CMI_FORMAT_PNG, CMI_FORMAT_JPEG, CMI_FORMAT_PCX}) {
        EXPECT_FALSE(convertInMemory(bmp, format).empty()) << format;
        EXPECT_TRUE(tmpEmpty()) << format;
    }
}

// 30 x 20 is 600 pixels: refused under a limit of 599, read at 600.
TEST_F(FileHandling, PixelLimitHoldsInEveryReader) {
    const std::vector<uint8_t> bmp = pictureBmp();
    for (int32_t format : {CMI_FORMAT_BMP, CMI_FORMAT_TIFF, CMI_FORMAT_PNG, CMI_FORMAT_JPEG, CMI_FORMAT_PCX}) {
        unsetenv("ORVO_MAX_PIXELS");
        // The BMP is read as it is. The other formats are produced from it in memory while no
        // limit is set, so that making them cannot be refused.
        const std::vector<uint8_t> file = format == CMI_FORMAT_BMP ? bmp : convertInMemory(bmp, format);
        ASSERT_FALSE(file.empty()) << format;
        for (const char *limit : {"599", "600", "0"}) {
            setenv("ORVO_MAX_PIXELS", limit, 1);
            HGLOBAL handle = nullptr;
            int32_t status = 0;
            CmiImportAndParse(file.data(), &handle, 1, format, 0, static_cast<int32_t>(file.size()), nullptr, 0,
                              &status);
            // Of the three limits, only 599 is below the picture's 600 pixels; both 600 and "0"
            // must read successfully.
            EXPECT_EQ(status, std::string(limit) == "599" ? CMI_STATUS_PIXEL_LIMIT : 0) << format << " " << limit;
            // Freed whether or not the read succeeded, in case a refused call still returned a
            // block.
            if (handle != nullptr) GlobalFree(handle);
        }
        // Working images in files are held to the limit as well.
        setenv("ORVO_MAX_PIXELS", "599", 1);
        const CmiAttribute inFiles[] = {{"repository", 83}};
        HGLOBAL handle = nullptr;
        int32_t status = 0;
        // The same read with the repository attribute under the 599 limit must be refused and must
        // return no handle.
        CmiImportAndParse(file.data(), &handle, 1, format, 0, static_cast<int32_t>(file.size()), inFiles, 1, &status);
        EXPECT_EQ(status, CMI_STATUS_PIXEL_LIMIT) << format;
        EXPECT_EQ(handle, nullptr);
    }
    // Checked once after every format, so it also covers the refused reads that use the repository
    // attribute.
    EXPECT_TRUE(tmpEmpty());
}

// The 30 x 20 picture is read while no limit is set. Under 1000, resizing to 40 x 40 (1600 pixels)
// is refused and 20 x 20 (400) is accepted; under 500, a flip of the 600-pixel picture is refused
// because its result keeps that size.
TEST_F(FileHandling, PixelLimitHoldsInProcessing) {
    const std::vector<uint8_t> bmp = pictureBmp();
    HGLOBAL image = nullptr;
    int32_t status = 0;
    CmiImportAndParse(bmp.data(), &image, 1, CMI_FORMAT_BMP, 0, static_cast<int32_t>(bmp.size()), nullptr, 0, &status);
    ASSERT_EQ(status, 0);
    setenv("ORVO_MAX_PIXELS", "1000", 1);
    HGLOBAL larger = CmiResize(image, 40, 40, CMI_INTERPOLATION_NEAREST, CMI_MORPHOLOGY_NONE, nullptr, 0, &status);
    EXPECT_EQ(status, CMI_STATUS_PIXEL_LIMIT);
    EXPECT_EQ(larger, nullptr);
    HGLOBAL smaller = CmiResize(image, 20, 20, CMI_INTERPOLATION_NEAREST, CMI_MORPHOLOGY_NONE, nullptr, 0, &status);
    EXPECT_EQ(status, 0);
    setenv("ORVO_MAX_PIXELS", "500", 1);
    HGLOBAL flipped = CmiFlip(image, CMI_HORIZONTAL, nullptr, 0, &status);
    EXPECT_EQ(status, CMI_STATUS_PIXEL_LIMIT);
    // Each block is freed only when present, since the refused flip is expected to give none.
    for (HGLOBAL block : {image, smaller, flipped}) {
        if (block != nullptr) GlobalFree(block);
    }
}

}  // namespace
