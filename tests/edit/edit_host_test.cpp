// The edit control as a C program hosts it through liborvoctl: created by
// its ProgID, loaded and edited by member name, its window rendered (the
// picture from the top-left corner at the zoom), its properties saved as
// text; and a URL load, synchronous, from a loopback server.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "controls/common/error_codes.h"
#include "orvo/orvoctl.h"
#include "tests/edit/edit_fixture.h"
#include "tests/support/loopback_server.h"

namespace orvo::edit::test {
namespace {

class EditThroughHost : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(orvoctl_init(ORVOCTL_VERSION, 0), ORVOCTL_OK);
        ASSERT_EQ(orvoctl_host_create(120, 90, "edit", 0, &host_), ORVOCTL_OK);
        ASSERT_EQ(orvoctl_control_create(host_, kImageEditProgId, 0, 0, 0, 0, 0, &control_), ORVOCTL_OK);
    }
    void TearDown() override { orvoctl_shutdown(); }
    bool call(const char *name, std::vector<orvoctl_variant> args = {}) {
        orvoctl_variant result{};
        EXPECT_EQ(orvoctl_call(control_, name, args.data(), args.size(), &result, nullptr), ORVOCTL_OK) << name;
        const bool ok = result.type == ORVOCTL_VT_BOOL && result.value.b != 0;
        orvoctl_variant_clear(&result);
        return ok;
    }
    int32_t errorCode() {
        orvoctl_variant result{};
        orvoctl_call(control_, "GetErrorCode", nullptr, 0, &result, nullptr);
        return result.value.i2;
    }
    void putText(const char *name, const std::string &value) {
        orvoctl_variant v{};
        v.type = ORVOCTL_VT_BSTR;
        v.value.text = value.c_str();
        ASSERT_EQ(orvoctl_put(control_, name, &v, nullptr), ORVOCTL_OK);
    }
    TempFolder folder_;
    orvoctl_host host_ = 0;
    orvoctl_control control_ = 0;
};

TEST_F(EditThroughHost, ShowsTheLoadedPictureAndSavesItsProperties) {
    HGLOBAL dib = makeDib(40, 30, 12);
    const std::vector<uint8_t> bytes = blockBytes(dib);
    ASSERT_EQ(writeDibs({dib}, folder_.file("a.bmp"), CMI_FORMAT_BMP), 0);
    GlobalFree(dib);
    putText("InputFileName", folder_.file("a.bmp"));
    ASSERT_TRUE(call("Load"));

    HGLOBAL shot = nullptr;
    ASSERT_EQ(orvoctl_render(control_, &shot), ORVOCTL_OK);
    const std::vector<uint8_t> shown = blockBytes(shot);
    GlobalFree(shot);
    // Both bottom-up 24-bit: the picture's top-left pixel at the window's.
    const size_t pictureStride = (40 * 3 + 3) / 4 * 4, shotStride = (120 * 3 + 3) / 4 * 4;
    const uint8_t *picture = bytes.data() + 40 + pictureStride * 29;
    const uint8_t *window = shown.data() + 40 + shotStride * 89;
    EXPECT_EQ(std::vector<uint8_t>(window, window + 3), std::vector<uint8_t>(picture, picture + 3));

    char *text = nullptr;
    ASSERT_EQ(orvoctl_save_text(control_, &text, nullptr), ORVOCTL_OK);
    EXPECT_NE(std::strstr(text, "hAspectRatio"), nullptr);
    orvoctl_free(text);
}

TEST_F(EditThroughHost, LoadsAUrlSynchronously) {
    orvo::test::LoopbackServer server;
    ASSERT_TRUE(server.ok());
    // Fetched whole, then refused for what it holds.
    putText("InputFileName", server.url("/body"));
    EXPECT_FALSE(call("Load"));
    EXPECT_EQ(errorCode(), controls::zplErrInvalidFileFormat);
    putText("InputFileName", server.url("/missing"));
    EXPECT_FALSE(call("Load"));
    EXPECT_EQ(errorCode(), controls::zplErrFileNotFound);
    putText("InputFileName", server.url("/cut"));
    EXPECT_FALSE(call("Load"));
    EXPECT_EQ(errorCode(), controls::zplErrFileIOError);
}

}  // namespace
}  // namespace orvo::edit::test
