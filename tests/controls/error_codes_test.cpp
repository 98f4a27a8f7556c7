// The error vocabulary: what a control raises for each code.
#include "controls/common/error_codes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace orvo::controls {
namespace {

// One expected outcome: the code passed to raisedError, the scode it must yield, and the
// description text compared byte for byte.
struct RaiseCase {
    int32_t code;
    uint32_t scode;
    const char *description;
};

TEST(ErrorCodes, RaisedScodesAndDescriptions) {
    const RaiseCase cases[] = {
        {0, 0, ""},
        {1001, 0x800A017C, "パラメタが不当です。"},
        {1012, 0x800A017C, "保存形式またはオプションの指定が不当です。"},
        {2000, 0x800A0141, "未サポートのファイル形式です。"},
        {2110, 0x800A0035, "ファイルが存在しません。"},
        {2111, 0x800A003A, "ファイルが存在します。"},
        {2112, 0x800A004C, "パスが存在しません。"},
        {2120, 0x800A004B, "ファイルI/Oエラーです。"},
        {2130, 0x800A003D, "ディスク容量が不足しています。"},
        {8000, 0x800A0039, "デバイスエラーです。"},
        {8010, 0x800A0044, "デバイスが使用されています。"},
        {9000, 0x800A0007, "メモリまたはリソースが不足しています。"},
        {9912, 0x800A03E8, "PCDLIB32.DLLが見つかりません。"},
        // Codes raised as unknown, in the table or not.
        {1003, 0x800A03E8, "Unknown エラーが発生しました。"},
        {1110, 0x800A03E8, "Unknown エラーが発生しました。"},
        {1111, 0x800A03E8, "Unknown エラーが発生しました。"},
        {2200, 0x800A03E8, "Unknown エラーが発生しました。"},
        {-1, 0x800A03E8, "Unknown エラーが発生しました。"},
    };
    // All cases run inside one test, so a failing case does not stop the rest, and streaming
    // c.code into each expectation names the code that failed.
    for (const RaiseCase &c : cases) {
        const RaisedError raised = raisedError(c.code);
        EXPECT_EQ(raised.scode, c.scode) << c.code;
        EXPECT_STREQ(raised.description, c.description) << c.code;
    }
}

// Sets drop duplicates, so the table size, the distinct codes and the distinct constants all equal
// 29 only when no code or constant repeats.
TEST(ErrorCodes, TheTableHasTheTwentyNineMembersOnce) {
    std::set<int32_t> codes;
    std::set<std::string> constants;
    for (const ErrorEntry &entry : errorTable()) {
        codes.insert(entry.code);
        constants.insert(entry.constant);
    }
    EXPECT_EQ(errorTable().size(), 29u);
    EXPECT_EQ(codes.size(), 29u);
    EXPECT_EQ(constants.size(), 29u);
    // ASSERT ends the test on null, so the next lines never dereference a missing entry for 2130.
    ASSERT_NE(findError(2130), nullptr);
    EXPECT_STREQ(findError(2130)->constant, "zplErrDiskFull");
    EXPECT_STREQ(findError(2130)->helpString, "Disk Full");
    EXPECT_STREQ(findError(8003)->helpString, "CD-ROM Drive Not Found");
    // 2200 is absent from the table, which matches its unknown raise in the test above.
    EXPECT_EQ(findError(2200), nullptr);
}

}  // namespace
}  // namespace orvo::controls
