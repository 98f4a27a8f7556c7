// Packed bitmaps written into a block handed over by the caller: imageToDib
// with a spare block gives the bitmap a new block would hold, byte for byte,
// whatever the spare held and whether it has to shrink or grow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/pipeline/packed_bitmaps.h"
#include "tests/support/core_fixtures.h"

namespace orvo {
namespace {

using test::ScopedEnvironment;

// precision is the number of bits per sample and bands the number of samples per pixel. The 24-bit
// case is three 8-bit bands.
struct SpareCase {
    const char *name;
    int32_t dataType;
    int32_t precision;
    int32_t bands;
};

// An image in work space whose samples run through the values of its depth.
DataObject *patternedImage(Environment *env, const SpareCase &c, int32_t width, int32_t height) {
    const CmiAttribute list[] = {{"repository", code::kWorkSpace}, {"dataType", c.dataType},
                                 {"dataPrecision", c.precision},   {"xDimension", width},
                                 {"yDimension", height},          {"bDimension", c.bands}};
    DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, list);
    if (image == nullptr) return nullptr;
    DataAccess *out;
    if (openAccess(env, image, AccessMode::Write, 0, {}, &out) != kOk) return nullptr;
    // Samples run through (i * 7 + 3) mod 2^precision. At one bit they alternate 1, 0, 1, and at
    // eight bits they run 3, 10, 17 and onward.
    const uint32_t modulo = 1u << c.precision;
    // The count is computed in 64 bits before the multiplication, so width * height * bands cannot
    // overflow int32.
    const int64_t count = int64_t{width} * height * c.bands;
    for (int64_t i = 0; i < count; ++i) writeElement(out, i, static_cast<uint32_t>((i * 7 + 3) % modulo));
    // The image is returned only when closing the access succeeds, so a failed write shows up as
    // nullptr.
    return closeAccess(env, out) == kOk ? image : nullptr;
}

class SpareBlock : public testing::TestWithParam<SpareCase> {};

TEST_P(SpareBlock, HoldsTheBitmapANewBlockWould) {
    const SpareCase &c = GetParam();
    ScopedEnvironment env;
    // Widths 1, 5, 13 and 32 give rows with different amounts of padding at each depth.
    for (int32_t width : {1, 5, 13, 32}) {
        DataObject *image = patternedImage(env, c, width, 3);
        ASSERT_NE(image, nullptr);
        HGLOBAL fresh;
        // The bitmap built without a spare is the reference each spare result must equal byte for
        // byte.
        ASSERT_EQ(imageToDib(env, image, &fresh), kOk);
        const SIZE_T size = GlobalSize(fresh);
        const auto *expected = static_cast<const uint8_t *>(GlobalLock(fresh));
        ASSERT_NE(expected, nullptr);
        // Spares of 1 and size - 1 bytes must grow, size fits exactly, and 3 * size must shrink.
        // The 0xA5 fill exposes any byte the conversion leaves unwritten.
        for (SIZE_T spareBytes : {SIZE_T{1}, size - 1, size, 3 * size}) {
            SCOPED_TRACE(testing::Message() << width << " wide, spare of " << spareBytes << " bytes");
            HGLOBAL spare = GlobalAlloc(GMEM_MOVEABLE, spareBytes);
            ASSERT_NE(spare, nullptr);
            std::memset(GlobalLock(spare), 0xA5, spareBytes);
            GlobalUnlock(spare);
            HGLOBAL handle;
            ASSERT_EQ(imageToDib(env, image, &handle, spare), kOk);
            // The result always has the reference size, even when the spare was larger.
            ASSERT_EQ(GlobalSize(handle), size);
            const auto *dib = static_cast<const uint8_t *>(GlobalLock(handle));
            ASSERT_NE(dib, nullptr);
            EXPECT_TRUE(std::equal(dib, dib + size, expected));
            GlobalUnlock(handle);
            GlobalFree(handle);
        }
        GlobalUnlock(fresh);
        GlobalFree(fresh);
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, SpareBlock,
                         testing::Values(SpareCase{"one_bit", code::kBoolean, 1, 1},
                                         SpareCase{"four_bit", code::kNonnegativeInteger, 4, 1},
                                         SpareCase{"eight_bit", code::kNonnegativeInteger, 8, 1},
                                         SpareCase{"twenty_four_bit", code::kNonnegativeInteger, 8, 3}),
                         [](const auto &info) { return std::string(info.param.name); });

// A spare block is freed when the image cannot become a bitmap.
TEST(SpareBlock, IsFreedWhenTheImageIsRefused) {
    ScopedEnvironment env;
    const SpareCase sixteen{"sixteen_bit", code::kNonnegativeInteger, 16, 1};
    DataObject *image = patternedImage(env, sixteen, 4, 2);
    ASSERT_NE(image, nullptr);
    HGLOBAL spare = GlobalAlloc(GMEM_MOVEABLE, 64);
    ASSERT_NE(spare, nullptr);
    HGLOBAL handle;
    // A 16-bit image cannot become a bitmap. The handle must come back null, and a GlobalSize of 0
    // is taken to show that the spare was freed.
    EXPECT_EQ(imageToDib(env, image, &handle, spare), kNonPermissibleOption);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(GlobalSize(spare), 0u);
}

}  // namespace
}  // namespace orvo
