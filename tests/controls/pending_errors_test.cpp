// Pending errors: slots by mode, replacement, and what raising does.
#include "controls/common/pending_errors.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace orvo::controls {
namespace {

// Formats the code as eight upper-case hex digits with leading zeros, so 0x800A0035 becomes
// "800A0035" and a recorded call compares as a plain string; nine bytes would already fit.
std::string hex(uint32_t scode) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", scode);
    return text;
}

// Records each raise as one string of kind, hex code and description, in call order, so a test can
// check both which path was taken and how often.
class Raiser : public ErrorRaiser {
public:
    void throwError(uint32_t scode, const std::string &description) override {
        calls.push_back("throw " + hex(scode) + " " + description);
    }
    void fireError(uint32_t scode, const std::string &description) override {
        calls.push_back("fire " + hex(scode) + " " + description);
    }
    std::vector<std::string> calls;
};

// record sets both the throw slot and the last code, while report only replaces the slot of the
// current mode; code 0 and a mode outside the known ones change no slot.
TEST(PendingErrors, ReportsGoToTheSlotOfTheMode) {
    PendingErrors errors;
    errors.record(2110);
    EXPECT_EQ(errors.lastErrorCode(), 2110);
    EXPECT_EQ(errors.throwSlot().scode, 0x800A0035u);
    EXPECT_EQ(errors.throwSlot().description, "ファイルが存在しません。");
    errors.report(2001);  // replaces, and leaves the last code
    EXPECT_EQ(errors.throwSlot().scode, 0x800A0141u);
    EXPECT_EQ(errors.lastErrorCode(), 2110);
    // From here reports go to the fire slot; the throw slot keeps 0x800A0141, as the last check
    // shows.
    errors.setMode(PendingErrors::kFire);
    errors.report(1110);  // a code raised as unknown
    EXPECT_EQ(errors.fireSlot().scode, 0x800A03E8u);
    EXPECT_EQ(errors.fireSlot().description, "Unknown エラーが発生しました。");
    errors.report(0);  // nothing
    EXPECT_EQ(errors.fireSlot().scode, 0x800A03E8u);
    errors.setMode(3);  // nowhere
    errors.report(9000);
    EXPECT_EQ(errors.fireSlot().scode, 0x800A03E8u);
    EXPECT_EQ(errors.throwSlot().scode, 0x800A0141u);
}

TEST(PendingErrors, RaisingThrowsFirstAndEmptiesBothSlots) {
    struct Case {
        int32_t thrown, fired;
        std::vector<std::string> calls;
    };
    // Each case reports one code while throwing and one while firing; a filled throw slot wins and
    // the fire slot is then not raised at all, and two empty slots raise nothing.
    const Case cases[] = {
        {2001, 2110, {"throw 800A0141 ファイル形式が不当です。"}},  // the fire slot is dropped
        {0, 2110, {"fire 800A0035 ファイルが存在しません。"}},
        {0, 0, {}},
    };
    for (const Case &c : cases) {
        PendingErrors errors;
        Raiser raiser;
        errors.report(c.thrown);
        errors.setMode(PendingErrors::kFire);
        errors.report(c.fired);
        // Raising needs an owner to call; the end of the test shows that without one the slots
        // stay filled.
        errors.setOwner(&raiser);
        errors.raise();
        EXPECT_EQ(raiser.calls, c.calls);
        EXPECT_EQ(errors.throwSlot().scode, 0u);
        EXPECT_EQ(errors.fireSlot().scode, 0u);
        // A second raise after the slots were emptied must add no call.
        errors.raise();
        EXPECT_EQ(raiser.calls, c.calls);  // nothing twice
    }
    // Without a control as owner, raising keeps the slots.
    PendingErrors errors;
    // 9900 lands in the throw slot as 0x800A03E8, the same scode that 1110 gave in the fire slot
    // of the first test.
    errors.record(9900);
    errors.raise();
    EXPECT_EQ(errors.throwSlot().scode, 0x800A03E8u);
}

}  // namespace
}  // namespace orvo::controls
