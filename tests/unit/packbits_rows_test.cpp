// The PackBits row coder's SSE2 variant against the scalar reference: the
// same bytes for rows whose literal runs end on every side of a 16-byte
// block, reach the 128-byte cap, or run to the row's end; and the coded
// rows decode back.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "core/codecs/packbits.h"
#include "core/codecs/packbits_kernels.h"
#include "core/data/byte_reader.h"

namespace orvo {
namespace {

struct ScalarLiterals {
    static size_t length(const uint8_t *p, size_t cap) { return packbits::literalTail(p, 1, cap); }
};

// A row of `literal` distinct neighbours, then `run` equal bytes, repeated
// to `length` bytes.
std::vector<uint8_t> patternRow(size_t length, size_t literal, size_t run) {
    std::vector<uint8_t> row(length);
    uint8_t value = 1;
    for (size_t i = 0; i < length;) {
        for (size_t k = 0; k < literal && i < length; ++k) row[i++] = value++;
        for (size_t k = 0; k < run && i < length; ++k) row[i++] = 0xAA;
    }
    return row;
}

TEST(PackBitsRows, Sse2VariantCodesAsTheScalarReference) {
    const packbits::RowCoder sse2 = packbits::sse2RowCoder();
    if (sse2 == nullptr || !__builtin_cpu_supports("sse2")) GTEST_SKIP() << "no SSE2 on this machine";
    const size_t lengths[] = {1, 2, 15, 16, 17, 18, 33, 127, 128, 129, 130, 300};
    const size_t literals[] = {1, 2, 15, 16, 17, 31, 32, 33, 127, 128, 129, 400};
    const size_t runs[] = {0, 2, 3, 130};
    for (size_t length : lengths) {
        for (size_t literal : literals) {
            for (size_t run : runs) {
                for (uint8_t mask : {uint8_t{0x00}, uint8_t{0xFF}}) {
                    const std::vector<uint8_t> row = patternRow(length, literal, run);
                    std::vector<uint8_t> expected(2 * length + 2), got(2 * length + 2);
                    const std::string what = "length " + std::to_string(length) + ", literals " +
                                             std::to_string(literal) + ", runs " + std::to_string(run) +
                                             ", mask " + std::to_string(mask);
                    const size_t n = packbits::codeRow<ScalarLiterals>(row.data(), length, mask, expected.data());
                    ASSERT_EQ(sse2(row.data(), length, mask, got.data()), n) << what;
                    expected.resize(n);
                    got.resize(n);
                    ASSERT_EQ(got, expected) << what;

                    const std::span<const uint8_t> runsOfBytes[] = {got};
                    MemoryReader in{MemoryRuns(runsOfBytes)};
                    std::vector<uint8_t> decoded(length);
                    ASSERT_EQ(unpackBitsRow(in, decoded.data(), length, mask != 0), UnpackedRow::Complete) << what;
                    EXPECT_EQ(decoded, row) << what;
                }
            }
        }
    }
}

}  // namespace
}  // namespace orvo
