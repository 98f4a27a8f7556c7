// The TWAIN manager module on its own: its entry by name and ordinal, the
// containers it builds, and the triplets it refuses in the wrong state or
// with data it cannot use.
#include "tests/scan/scan_fixture.h"

namespace orvo::scan::testing {
namespace {

class Manager : public ScanTest {
protected:
    void SetUp() override {
        ScanTest::SetUp();
        entry_ = reinterpret_cast<DSMENTRYPROC>(platform::findFunction(module_, "DSM_Entry"));
        ASSERT_NE(entry_, nullptr);
    }
    void TearDown() override {
        TW_USERINTERFACE ui{};
        TW_PENDINGXFERS pending{};
        call(&source_, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
        call(&source_, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
        call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source_);
        call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent_);
        ScanTest::TearDown();
    }
    TW_UINT16 call(TW_IDENTITY *destination, TW_UINT32 group, TW_UINT16 argument, TW_UINT16 message, void *data) {
        return entry_(&application_, destination, group, argument, message, data);
    }
    // The condition code of the source (or the manager), which the query clears.
    TW_UINT16 condition(TW_IDENTITY *destination) {
        TW_STATUS status{};
        call(destination, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
        return status.ConditionCode;
    }
    void openSource(const char *sources) {
        useSources(sources);
        ASSERT_EQ(call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent_), TWRC_SUCCESS);
        ASSERT_EQ(call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source_), TWRC_SUCCESS);
    }
    // MSG_GET on `cap` into `bytes`; the container type.
    TW_UINT16 container(TW_UINT16 message, TW_UINT16 cap, std::vector<uint8_t> &bytes) {
        TW_CAPABILITY capability{cap, TWON_DONTCARE16, nullptr};
        EXPECT_EQ(call(&source_, DG_CONTROL, DAT_CAPABILITY, message, &capability), TWRC_SUCCESS);
        const auto *block = static_cast<const uint8_t *>(GlobalLock(capability.hContainer));
        bytes.assign(block, block + GlobalSize(capability.hContainer));
        GlobalUnlock(capability.hContainer);
        GlobalFree(capability.hContainer);
        return capability.ConType;
    }

    DSMENTRYPROC entry_ = nullptr;
    TW_IDENTITY application_{};
    TW_IDENTITY source_{};
};

TEST_F(Manager, TheEntryIsTheFirstOrdinal) {
    EXPECT_EQ(platform::findFunction(module_, uint16_t{1}), reinterpret_cast<void *>(entry_));
    EXPECT_STREQ(platform::exportName("TWAIN_32.DLL", 1), "DSM_Entry");
}

TEST_F(Manager, ResolutionListsAreEnumerationsAndRangesRanges) {
    openSource("scripted:res=75/150/300");
    std::vector<uint8_t> bytes;
    ASSERT_EQ(container(MSG_GET, ICAP_XRESOLUTION, bytes), TWON_ENUMERATION);
    ASSERT_EQ(bytes.size(), offsetof(TW_ENUMERATION, ItemList) + 3 * sizeof(TW_FIX32));
    TW_ENUMERATION head;
    std::memcpy(&head, bytes.data(), offsetof(TW_ENUMERATION, ItemList));
    EXPECT_EQ(TW_UINT16{head.ItemType}, TWTY_FIX32);
    EXPECT_EQ(TW_UINT32{head.NumItems}, 3u);
    TW_FIX32 last;
    std::memcpy(&last, bytes.data() + offsetof(TW_ENUMERATION, ItemList) + 8, sizeof last);
    EXPECT_EQ(last.Whole, 300);
    EXPECT_EQ(container(MSG_GETCURRENT, ICAP_XRESOLUTION, bytes), TWON_ONEVALUE);
    EXPECT_EQ(bytes.size(), 6u);  // a one-value: item type and item

    TearDown();
    SetUp();
    openSource("scripted:res=50-600");
    ASSERT_EQ(container(MSG_GET, ICAP_YRESOLUTION, bytes), TWON_RANGE);
    TW_RANGE range;
    std::memcpy(&range, bytes.data(), sizeof range);
    TW_FIX32 maximum;
    std::memcpy(&maximum, &range.MaxValue, sizeof maximum);
    EXPECT_EQ(maximum.Whole, 600);
}

TEST_F(Manager, RefusesTripletsInTheWrongStateAndDataItCannotUse) {
    TW_USERINTERFACE ui{0, 1, nullptr};
    // Nothing open: the manager is not even open.
    EXPECT_EQ(call(&source_, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_FAILURE);
    openSource("scripted:strip=10");
    // No parent data for a second opening, and a closing with a source open.
    EXPECT_EQ(call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent_), TWRC_FAILURE);
    EXPECT_EQ(condition(nullptr), TWCC_SEQERROR);
    // A transfer before the source is enabled.
    TW_IMAGEINFO info{};
    EXPECT_EQ(call(&source_, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_FAILURE);
    EXPECT_EQ(condition(&source_), TWCC_SEQERROR);
    // A container too short for a one-value.
    TW_CAPABILITY capability{CAP_XFERCOUNT, TWON_ONEVALUE, GlobalAlloc(GHND, 3)};
    EXPECT_EQ(call(&source_, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability), TWRC_FAILURE);
    EXPECT_EQ(condition(&source_), TWCC_BADVALUE);
    GlobalFree(capability.hContainer);
    // Enabled without a dialog, the source is ready at once; capabilities
    // are no longer set.
    ASSERT_EQ(call(&source_, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
    capability = TW_CAPABILITY{ICAP_PIXELTYPE, TWON_ONEVALUE, GlobalAlloc(GHND, sizeof(TW_ONEVALUE))};
    EXPECT_EQ(call(&source_, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability), TWRC_FAILURE);
    EXPECT_EQ(condition(&source_), TWCC_SEQERROR);
    GlobalFree(capability.hContainer);
    // A strip buffer that cannot hold one row.
    ASSERT_EQ(call(&source_, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
    std::vector<uint8_t> strip(static_cast<size_t>(info.ImageWidth * 3 - 1));
    TW_IMAGEMEMXFER xfer{};
    xfer.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, static_cast<TW_UINT32>(strip.size()), strip.data()};
    EXPECT_EQ(call(&source_, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer), TWRC_FAILURE);
    EXPECT_EQ(condition(&source_), TWCC_BADVALUE);
    // No dialog without the application's windows.
    TearDown();
    SetUp();
    openSource("scripted:ui=insist");
    reinterpret_cast<DSM_AttachWindowingProc>(platform::findFunction(module_, "DSM_AttachWindowing"))(nullptr);
    EXPECT_EQ(call(&source_, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_FAILURE);
    EXPECT_EQ(condition(&source_), TWCC_OPERATIONERROR);
}

}  // namespace
}  // namespace orvo::scan::testing
