// The bounded byte reader over runs: the same bytes come out however the
// data is cut into runs (empty runs included), and nothing is read past
// the last run.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "core/data/byte_reader.h"

namespace orvo {
namespace {

std::span<const uint8_t> bytesOf(const std::string &s) {
    return {reinterpret_cast<const uint8_t *>(s.data()), s.size()};
}

TEST(ByteReader, ReadsTheSameBytesHoweverTheRunsAreCut) {
    struct Case {
        const char *name;
        std::vector<std::string> runs;  // together "abcdefgh"
    };
    const Case cases[] = {
        {"one run", {"abcdefgh"}},
        {"single bytes", {"a", "b", "c", "d", "e", "f", "g", "h"}},
        {"empty runs between", {"", "ab", "", "cde", "", "", "fgh", ""}},
        {"cut inside every request", {"abc", "defg", "h"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::span<const uint8_t>> runs;
        for (const std::string &r : c.runs) runs.push_back(bytesOf(r));
        MemoryReader in{MemoryRuns(runs)};
        uint8_t byte = 0, three[3] = {};
        ASSERT_TRUE(in.next(&byte));
        EXPECT_EQ(byte, 'a');
        ASSERT_TRUE(in.take(three, 3));
        EXPECT_EQ(std::string(three, three + 3), "bcd");
        ASSERT_TRUE(in.skip(2));  // e, f
        ASSERT_TRUE(in.next(&byte));
        EXPECT_EQ(byte, 'g');
        EXPECT_FALSE(in.take(three, 2));  // only "h" is left
        EXPECT_FALSE(in.next(&byte));
        EXPECT_FALSE(in.skip(1));
    }
}

}  // namespace
}  // namespace orvo
