// The host interface as a C program sees it, over the tests' dial control:
// versions, dispatch by name and DISPID, exceptions, events, ambient mode,
// property text, the virtual clock, pictures and stale handles.
#include "orvo/orvoctl.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dial_control.h"
#include "platform/win/win.h"

// Compiled as C from c_caller.c; it returns 0 when every step passed.
extern "C" int orvoctl_test_from_c(const char *progid);

namespace orvo::host::test {
namespace {

// i4, text and ref only fill a variant. text stores the caller's pointer without copying it, so
// the string must outlive the variant.
orvoctl_variant i4(int32_t v) {
    orvoctl_variant out{};
    out.type = ORVOCTL_VT_I4;
    out.value.i4 = v;
    return out;
}

orvoctl_variant text(const char *v) {
    orvoctl_variant out{};
    out.type = ORVOCTL_VT_BSTR;
    out.value.text = v;
    return out;
}

orvoctl_variant ref(orvoctl_variant *target) {
    orvoctl_variant out{};
    out.type = ORVOCTL_VT_BYREF;
    out.value.ref = target;
    return out;
}

struct Event {
    int32_t dispid;
    std::string name;
    std::vector<std::string> args;  // as "type:value"
};

// Renders a variant as "type:value", recursing through a by-reference variant into its target. Any
// other type is shown by its number.
std::string describe(const orvoctl_variant &v) {
    switch (v.type) {
    case ORVOCTL_VT_I2: return "i2:" + std::to_string(v.value.i2);
    case ORVOCTL_VT_I4: return "i4:" + std::to_string(v.value.i4);
    case ORVOCTL_VT_BOOL: return std::string("bool:") + (v.value.b ? "true" : "false");
    case ORVOCTL_VT_BSTR: return std::string("bstr:") + v.value.text;
    case ORVOCTL_VT_BYREF: return "ref:" + describe(*v.value.ref);
    default: return "type" + std::to_string(v.type);
    }
}

class Host : public testing::Test {
protected:
    // The dial is created with a zero rectangle. The picture test shows that it then fills the 80
    // x 60 host and follows the host's size.
    void SetUp() override {
        ASSERT_TRUE(RegisterDial());
        ASSERT_EQ(orvoctl_init(ORVOCTL_VERSION, 0), ORVOCTL_OK);
        ASSERT_EQ(orvoctl_host_create(80, 60, "test", 0, &host_), ORVOCTL_OK);
        ASSERT_EQ(orvoctl_control_create(host_, kDialProgId, 0, 0, 0, 0, 0, &dial_), ORVOCTL_OK);
        orvoctl_set_event_callback(dial_, record, this);
    }
    // Shutdown is the only teardown, so it must also dispose of the host and controls each test
    // leaves behind.
    void TearDown() override { EXPECT_EQ(orvoctl_shutdown(), ORVOCTL_OK); }

    static void record(void *user, orvoctl_control, int32_t dispid, const char *name, orvoctl_variant *args,
                       size_t count) {
        // user is the fixture that registered the callback, so events from every control are
        // logged in one list.
        auto *self = static_cast<Host *>(user);
        Event e{dispid, name, {}};
        for (size_t i = 0; i < count; ++i) e.args.push_back(describe(args[i]));
        self->events_.push_back(e);
        // Answers the question by reference.
        if (std::strcmp(name, "Answer") == 0 && count == 2 && args[1].type == ORVOCTL_VT_BYREF)
            *args[1].value.ref = text("forty-two");
        // With destroyOnEvent_ set, the control is destroyed from inside its own event.
        if (self->destroyOnEvent_) orvoctl_control_destroy(self->dial_);
    }

    // Failures are reported through EXPECT, and the function still returns whatever the i2 field
    // holds.
    int32_t getI2(const char *name) {
        orvoctl_variant out{};
        EXPECT_EQ(orvoctl_get(dial_, name, nullptr, 0, &out, &error_), ORVOCTL_OK) << name;
        EXPECT_EQ(out.type, ORVOCTL_VT_I2) << name;
        return out.value.i2;
    }

    orvoctl_host host_ = 0;
    orvoctl_control dial_ = 0;
    orvoctl_exception error_{};
    std::vector<Event> events_;
    bool destroyOnEvent_ = false;
};

TEST(HostLibrary, VersionsAndState) {
    EXPECT_EQ(orvoctl_version(), static_cast<uint32_t>(ORVOCTL_VERSION));
    orvoctl_host host = 0;
    // Creating a host before orvoctl_init is refused as a state error.
    EXPECT_EQ(orvoctl_host_create(10, 10, nullptr, 0, &host), ORVOCTL_E_STATE);  // not started
    // A larger upper half of the version is refused, and so is a larger low part, which its
    // comment calls a newer minor.
    EXPECT_EQ(orvoctl_init(ORVOCTL_VERSION + (1u << 16), 0), ORVOCTL_E_VERSION);
    EXPECT_EQ(orvoctl_init(ORVOCTL_VERSION + 1, 0), ORVOCTL_E_VERSION);  // a newer minor
    // The flags value 0x80 is refused as a bad argument.
    EXPECT_EQ(orvoctl_init(ORVOCTL_VERSION, 0x80), ORVOCTL_E_ARGUMENT);
    ASSERT_EQ(orvoctl_init(ORVOCTL_VERSION, 0), ORVOCTL_OK);
    EXPECT_EQ(orvoctl_init(ORVOCTL_VERSION, 0), ORVOCTL_E_STATE);
    EXPECT_EQ(orvoctl_host_create(0, 10, nullptr, 0, &host), ORVOCTL_E_ARGUMENT);
    // A visible host needs a display, which these tests run without.
    EXPECT_EQ(orvoctl_host_create(10, 10, nullptr, ORVOCTL_HOST_SHOW, &host), ORVOCTL_E_NO_DISPLAY);
    ASSERT_EQ(orvoctl_host_create(10, 10, nullptr, 0, &host), ORVOCTL_OK);
    orvoctl_control control = 0;
    EXPECT_EQ(orvoctl_control_create(host, "NO.Such.1", 0, 0, 0, 0, 0, &control), ORVOCTL_E_CLASS);
    EXPECT_EQ(orvoctl_set_screen_depth(12), ORVOCTL_E_ARGUMENT);
    EXPECT_EQ(orvoctl_set_screen_depth(24), ORVOCTL_OK);
    EXPECT_EQ(orvoctl_shutdown(), ORVOCTL_OK);
    // After shutdown the earlier host is refused with a state error too, as is a second shutdown.
    EXPECT_EQ(orvoctl_host_destroy(host), ORVOCTL_E_STATE);
    EXPECT_EQ(orvoctl_shutdown(), ORVOCTL_E_STATE);
    EXPECT_STREQ(orvoctl_error_text(ORVOCTL_E_MEMBER), "no such member");
}

TEST_F(Host, ByNameAndByDispid) {
    orvoctl_variant level = i4(42);
    // Member names match regardless of case: "LEVEL" here, "level" below.
    ASSERT_EQ(orvoctl_put(dial_, "LEVEL", &level, &error_), ORVOCTL_OK);
    int32_t dispid = 0;
    ASSERT_EQ(orvoctl_dispid(dial_, "level", &dispid), ORVOCTL_OK);
    EXPECT_EQ(dispid, 2);
    orvoctl_variant out{};
    ASSERT_EQ(orvoctl_invoke(dial_, dispid, ORVOCTL_INVOKE_GET, nullptr, 0, &out, &error_), ORVOCTL_OK);
    EXPECT_EQ(describe(out), "i2:42");
    // Strings come back as the caller's copies.
    orvoctl_variant caption = text("gauge \xE2\x97\x8B");
    ASSERT_EQ(orvoctl_put(dial_, "Caption", &caption, &error_), ORVOCTL_OK);
    ASSERT_EQ(orvoctl_get(dial_, "Caption", nullptr, 0, &out, &error_), ORVOCTL_OK);
    EXPECT_EQ(describe(out), "bstr:gauge \xE2\x97\x8B");
    // Clearing frees the returned copy and resets the type to EMPTY.
    orvoctl_variant_clear(&out);
    EXPECT_EQ(out.type, ORVOCTL_VT_EMPTY);
    // An indexed property takes its index as an argument.
    orvoctl_variant index = i4(1);
    // The index is passed as an i4 argument; 1 selects "second".
    ASSERT_EQ(orvoctl_get(dial_, "Name", &index, 1, &out, &error_), ORVOCTL_OK);
    EXPECT_EQ(describe(out), "bstr:second");
    orvoctl_variant_clear(&out);
    // What a member takes: GetRange has two outputs.
    orvoctl_member member{};
    uint16_t params[4] = {};
    size_t count = 0;
    // params has room for 4 parameter types, and count reports that 2 were filled.
    ASSERT_EQ(orvoctl_describe(dial_, "GetRange", &member, params, 4, &count), ORVOCTL_OK);
    EXPECT_TRUE(member.is_method);
    EXPECT_EQ(member.type, ORVOCTL_VT_BOOL);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(params[0], ORVOCTL_VT_BYREF);
    // Width has only a getter, so it is read-only and typed i4.
    ASSERT_EQ(orvoctl_describe(dial_, "Width", &member, params, 4, &count), ORVOCTL_OK);
    EXPECT_TRUE(member.read_only);
    EXPECT_EQ(member.type, ORVOCTL_VT_I4);
}

TEST_F(Host, FailuresComeBackWithTheirScodes) {
    // Each case names one call and the return code, scode and description it must produce.
    struct Case {
        const char *name;
        int kind;
        std::vector<orvoctl_variant> args;
        int code;
        uint32_t scode;
        const char *description;
    };
    // 101 trips Dial's own range check. "4x" does not convert to a number. 70000 exceeds an i2's
    // 32767. GetRange receives plain i4 values where it needs references.
    const Case cases[] = {
        {"Level", ORVOCTL_INVOKE_PUT, {i4(101)}, ORVOCTL_E_EXCEPTION, 0x800A017Cu, "Level out of range"},
        {"Level", ORVOCTL_INVOKE_PUT, {text("4x")}, ORVOCTL_E_TYPE, 0x80020005u, "Type mismatch"},
        {"Level", ORVOCTL_INVOKE_PUT, {i4(70000)}, ORVOCTL_E_OVERFLOW, 0x8002000Au, "Out of present range"},
        {"Width", ORVOCTL_INVOKE_PUT, {i4(1)}, ORVOCTL_E_EXCEPTION, 0x800A017Fu,
         "Set not supported (read-only property)"},
        {"Name", ORVOCTL_INVOKE_GET, {i4(2)}, ORVOCTL_E_EXCEPTION, 0x800A017Du, "Invalid property array index"},
        {"Name", ORVOCTL_INVOKE_GET, {}, ORVOCTL_E_PARAM_COUNT, 0x8002000Eu, "Invalid number of parameters"},
        {"Levels", ORVOCTL_INVOKE_GET, {}, ORVOCTL_E_MEMBER, 0x80020006u, "Unknown name"},
        {"GetRange", ORVOCTL_INVOKE_METHOD, {i4(0), i4(0)}, ORVOCTL_E_TYPE, 0x80020005u, "Type mismatch"},
    };
    for (const Case &c : cases) {
        // error_ is reset for each case, so a description left by an earlier case cannot satisfy a
        // later one.
        error_ = {};
        orvoctl_variant out{};
        int code = ORVOCTL_OK;
        if (c.kind == ORVOCTL_INVOKE_PUT) code = orvoctl_put(dial_, c.name, c.args.data(), &error_);
        else if (c.kind == ORVOCTL_INVOKE_GET)
            code = orvoctl_get(dial_, c.name, c.args.data(), c.args.size(), &out, &error_);
        else code = orvoctl_call(dial_, c.name, c.args.data(), c.args.size(), &out, &error_);
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_EQ(error_.scode, c.scode) << c.name;
        EXPECT_STREQ(error_.description, c.description) << c.name;
    }
    // None of the failed puts reached the stored value, so Level is still at its default.
    EXPECT_EQ(getI2("Level"), 50);  // nothing changed
    orvoctl_variant out{};
    // Neither an unknown DISPID such as 999 nor a kind of 3 gets through to the control.
    EXPECT_EQ(orvoctl_invoke(dial_, 999, ORVOCTL_INVOKE_GET, nullptr, 0, &out, &error_), ORVOCTL_E_MEMBER);
    EXPECT_EQ(orvoctl_invoke(dial_, 2, 3, nullptr, 0, &out, &error_), ORVOCTL_E_ARGUMENT);
}

TEST_F(Host, OutputsAndBlocksBelongToTheCaller) {
    orvoctl_variant low{}, high{}, result{};
    orvoctl_variant outputs[] = {ref(&low), ref(&high)};
    ASSERT_EQ(orvoctl_call(dial_, "GetRange", outputs, 2, &result, &error_), ORVOCTL_OK);
    EXPECT_EQ(describe(result), "bool:true");
    EXPECT_EQ(describe(low), "i2:0");
    EXPECT_EQ(describe(high), "bstr:hundred");
    // Only high is cleared, since it is the output that holds text.
    orvoctl_variant_clear(&high);

    orvoctl_variant block{};
    orvoctl_variant make[] = {i4(10), ref(&block)};
    // The block holds 10 bytes numbered 0 to 9.
    ASSERT_EQ(orvoctl_call(dial_, "MakeBlock", make, 2, &result, &error_), ORVOCTL_OK);
    ASSERT_EQ(block.type, ORVOCTL_VT_HANDLE);
    HGLOBAL handle = reinterpret_cast<HGLOBAL>(static_cast<intptr_t>(block.value.handle));
    EXPECT_EQ(GlobalSize(handle), 10u);
    // The control reads the host's block and leaves it with the host.
    orvoctl_variant sum[] = {block, i4(10)};
    ASSERT_EQ(orvoctl_call(dial_, "Sum", sum, 2, &result, &error_), ORVOCTL_OK);
    EXPECT_EQ(describe(result), "i4:45");
    // GlobalFree returns null on success. That shows the block was still the caller's to free
    // after Sum.
    EXPECT_EQ(GlobalFree(handle), nullptr);
}

TEST_F(Host, EventsArriveInsideTheCallAndAnswerByReference) {
    orvoctl_variant level = i4(7);
    ASSERT_EQ(orvoctl_put(dial_, "Level", &level, &error_), ORVOCTL_OK);
    // Changed fires within the put, so it is already recorded when the call returns.
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].name, "Changed");
    EXPECT_EQ(events_[0].dispid, 1);
    EXPECT_EQ(events_[0].args, std::vector<std::string>{"i2:7"});

    orvoctl_variant question = text("why"), result{};
    ASSERT_EQ(orvoctl_call(dial_, "Ask", &question, 1, &result, &error_), ORVOCTL_OK);
    ASSERT_EQ(events_.size(), 2u);
    // The event carries the reply "none" as it was before the callback overwrote it. LastAnswer
    // then holds the callback's text.
    EXPECT_EQ(events_[1].args, (std::vector<std::string>{"bstr:why", "ref:bstr:none"}));
    orvoctl_variant answer{};
    ASSERT_EQ(orvoctl_get(dial_, "LastAnswer", nullptr, 0, &answer, &error_), ORVOCTL_OK);
    EXPECT_EQ(describe(answer), "bstr:forty-two");
    orvoctl_variant_clear(&answer);

    // Window messages reach the control's window procedure.
    ASSERT_EQ(orvoctl_send_message(dial_, 0x0201, 0x0001, (4 << 16) | 3, nullptr), ORVOCTL_OK);  // left button down
    EXPECT_EQ(events_.back().name, "MouseDown");
    // lParam packs x = 3 in its low half and y = 4 in its high half. MouseDown reports button 1,
    // shift 0 and then x and y.
    EXPECT_EQ(events_.back().args, (std::vector<std::string>{"i2:1", "i2:0", "i4:3", "i4:4"}));

    // A callback may destroy the control whose call fired the event.
    destroyOnEvent_ = true;
    // The state 4 fires ReadyStateChange. The callback destroys the dial while the call is still
    // running, and the call still returns OK.
    orvoctl_variant state = i4(4);
    EXPECT_EQ(orvoctl_call(dial_, "SetState", &state, 1, &result, &error_), ORVOCTL_OK);
    EXPECT_EQ(events_.back().name, "ReadyStateChange");
    // The same handle is refused once the control is gone.
    EXPECT_EQ(orvoctl_call(dial_, "SetState", &state, 1, &result, &error_), ORVOCTL_E_HANDLE);
}

TEST_F(Host, DesignModeRefusesRunTimeMembers) {
    orvoctl_variant out{};
    // User mode 0 refuses Width because it is a run-time-only member. The source is the module
    // name RegisterDial gave the class.
    ASSERT_EQ(orvoctl_set_user_mode(dial_, 0), ORVOCTL_OK);
    EXPECT_EQ(orvoctl_get(dial_, "Width", nullptr, 0, &out, &error_), ORVOCTL_E_EXCEPTION);
    EXPECT_EQ(error_.scode, 0x800A018Au);
    EXPECT_STREQ(error_.source, "ORVOTEST");
    ASSERT_EQ(orvoctl_set_user_mode(dial_, 1), ORVOCTL_OK);
    ASSERT_EQ(orvoctl_get(dial_, "Width", nullptr, 0, &out, &error_), ORVOCTL_OK);
    EXPECT_EQ(describe(out), "i4:640");
}

TEST_F(Host, PropertiesAsText) {
    orvoctl_variant level = i4(9);
    orvoctl_put(dial_, "Level", &level, &error_);
    char *saved = nullptr;
    size_t length = 0;
    ASSERT_EQ(orvoctl_save_text(dial_, &saved, &length), ORVOCTL_OK);
    const std::string form(saved, length);
    orvoctl_free(saved);
    // The text starts with _Version (65536 is 0x00010000) and then follows DoPropExchange's order.
    // It is compared up to "Ratio".
    EXPECT_EQ(form.substr(0, form.find("Ratio")), "_Version = i4 65536\nCaption = \"dial\"\nLevel = i2 9\n");

    const std::string changed = "Caption = \"loaded\"\nLevel = i2 77\n";
    // Loaded text may name only some properties; here just Caption and Level.
    ASSERT_EQ(orvoctl_load_text(dial_, changed.data(), changed.size(), &error_), ORVOCTL_OK);
    EXPECT_EQ(getI2("Level"), 77);
    const std::string broken = "Caption = \"loaded\"\nLevel i2 77\n";
    EXPECT_EQ(orvoctl_load_text(dial_, broken.data(), broken.size(), &error_), ORVOCTL_E_FORMAT);
    EXPECT_EQ(std::string(error_.description).rfind("line 2", 0), 0u) << error_.description;
}

TEST_F(Host, TimersFireAsTheVirtualClockAdvances) {
    uint64_t start = 0, end = 0;
    ASSERT_EQ(orvoctl_now(&start), ORVOCTL_OK);
    ASSERT_EQ(orvoctl_advance(250), ORVOCTL_OK);
    ASSERT_EQ(orvoctl_now(&end), ORVOCTL_OK);
    // The timer, set when the dial was created, fell due at 100 and 200 within the 250 ms span.
    EXPECT_EQ(end - start, 250u);
    std::vector<std::string> ticks;
    for (const Event &e : events_) {
        if (e.name == "Tick") ticks.push_back(e.args.at(0));
    }
    EXPECT_EQ(ticks, (std::vector<std::string>{"i4:1", "i4:2"}));
    ASSERT_EQ(orvoctl_advance(50), ORVOCTL_OK);  // the third falls due at the span's end
    EXPECT_EQ(events_.back().args.at(0), "i4:3");
    // A quit ends the span early and stays for the loop outside.
    ASSERT_EQ(orvoctl_quit(), ORVOCTL_OK);
    // Once a quit is pending, both advancing the clock and running the loop return ORVOCTL_E_QUIT.
    EXPECT_EQ(orvoctl_advance(1000), ORVOCTL_E_QUIT);
    EXPECT_EQ(orvoctl_run(), ORVOCTL_E_QUIT);
}

// The colour the dial paints at `level`, as 0x00RRGGBB.
uint32_t dialColour(int level) { return (uint32_t(level * 2) << 16) | (40u << 8) | uint32_t(255 - level * 2); }

// The pixel (x, y) of a 24-bit packed DIB, as 0x00RRGGBB.
uint32_t dibPixel(HGLOBAL dib, int32_t x, int32_t y) {
    // A packed DIB starts with a 40-byte header, with the width at offset 4 and the height at 8.
    // Rows are bottom-up and padded to 4 bytes, so for width 80 the stride is 240 and y is
    // flipped. Each pixel is stored as blue, green, red.
    const auto *p = static_cast<const uint8_t *>(GlobalLock(dib));
    int32_t width = 0, height = 0;
    std::memcpy(&width, p + 4, 4);
    std::memcpy(&height, p + 8, 4);
    const size_t stride = (size_t(width) * 3 + 3) & ~size_t{3};
    const uint8_t *px = p + 40 + stride * size_t(height - 1 - y) + size_t(x) * 3;
    const uint32_t value = (uint32_t(px[2]) << 16) | (uint32_t(px[1]) << 8) | px[0];
    GlobalUnlock(dib);
    return value;
}

TEST_F(Host, PicturesOfWindowedAndWindowlessControls) {
    // A windowless control is drawn by its host, under any window there, so
    // it gets a host of its own.
    orvoctl_host second = 0;
    orvoctl_control windowless = 0;
    ASSERT_EQ(orvoctl_host_create(80, 60, "second", 0, &second), ORVOCTL_OK);
    // The windowless dial sits at (50,10) and is 20 x 30 in the second host.
    ASSERT_EQ(orvoctl_control_create(second, kDialProgId, 50, 10, 20, 30, ORVOCTL_CONTROL_WINDOWLESS, &windowless),
              ORVOCTL_OK);
    orvoctl_variant level = i4(100);
    ASSERT_EQ(orvoctl_put(windowless, "Level", &level, &error_), ORVOCTL_OK);

    HGLOBAL dib = nullptr;
    ASSERT_EQ(orvoctl_render(dial_, &dib), ORVOCTL_OK);
    const auto *header = static_cast<const uint8_t *>(GlobalLock(dib));
    int32_t width = 0, height = 0;
    uint16_t bits = 0;
    std::memcpy(&width, header + 4, 4);
    std::memcpy(&height, header + 8, 4);
    std::memcpy(&bits, header + 14, 2);
    GlobalUnlock(dib);
    EXPECT_EQ(width, 80);
    EXPECT_EQ(height, 60);
    EXPECT_EQ(bits, 24);
    // 80 × 3 = 240 bytes is already a multiple of 4, and a 24-bit DIB has no colour table, so the
    // size is 40 + 240 × 60.
    EXPECT_EQ(GlobalSize(dib), 40u + 240u * 60u);
    // The dial at its default level 50 fills all of its 80 x 60 picture.
    EXPECT_EQ(dibPixel(dib, 0, 0), dialColour(50));
    EXPECT_EQ(dibPixel(dib, 79, 59), dialColour(50));
    GlobalFree(dib);

    ASSERT_EQ(orvoctl_render(windowless, &dib), ORVOCTL_OK);
    EXPECT_EQ(dibPixel(dib, 0, 0), dialColour(100));
    // The windowless dial's picture covers only its own 20 x 30, so (19,29) is its last pixel.
    EXPECT_EQ(dibPixel(dib, 19, 29), dialColour(100));
    GlobalFree(dib);

    // Resizing the host resizes the control that fills it.
    ASSERT_EQ(orvoctl_host_resize(host_, 30, 20), ORVOCTL_OK);
    ASSERT_EQ(orvoctl_render(dial_, &dib), ORVOCTL_OK);
    std::memcpy(&width, static_cast<const uint8_t *>(GlobalLock(dib)) + 4, 4);
    GlobalUnlock(dib);
    EXPECT_EQ(width, 30);
    GlobalFree(dib);

    const std::string folder = testing::TempDir();
    const std::string png = folder + "/orvoctl-dial.png";
    // The file must begin with the PNG signature. A folder that does not exist gives
    // ORVOCTL_E_FILE.
    ASSERT_EQ(orvoctl_snapshot_png(dial_, png.c_str()), ORVOCTL_OK);
    std::FILE *file = std::fopen(png.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    unsigned char signature[8] = {};
    EXPECT_EQ(std::fread(signature, 1, 8, file), 8u);
    std::fclose(file);
    std::remove(png.c_str());
    EXPECT_EQ(std::memcmp(signature, "\x89PNG\r\n\x1a\n", 8), 0);
    EXPECT_EQ(orvoctl_snapshot_png(dial_, (folder + "/no/such/folder/x.png").c_str()), ORVOCTL_E_FILE);
}

// Input to the host window: the input callback sees it first; what it
// leaves goes on as a container sends it (keys to the focused control,
// mouse messages to the window under the pointer, in its coordinates; a
// close ends the loop).
TEST_F(Host, InputReachesTheCallbackThenTheControl) {
    orvoctl_control small = 0;
    ASSERT_EQ(orvoctl_host_resize(host_, 200, 100), ORVOCTL_OK);
    // Host (130,25) falls inside this 40 x 40 control at (120,10).
    ASSERT_EQ(orvoctl_control_create(host_, kDialProgId, 120, 10, 40, 40, 0, &small), ORVOCTL_OK);
    orvoctl_set_event_callback(small, record, this);
    orvoctl_variant hwnd{};
    ASSERT_EQ(orvoctl_get(small, "hWnd", nullptr, 0, &hwnd, &error_), ORVOCTL_OK);
    // The stock hWnd property comes back as an i4. The parent of that window is the host window
    // the messages are posted to.
    const win::HWND window = win::GetParent(reinterpret_cast<win::HWND>(static_cast<uintptr_t>(hwnd.value.i4)));
    ASSERT_NE(window, nullptr);

    struct Seen {
        std::vector<uint32_t> messages;
        bool keep = false;
    } seen;
    // The callback logs each message and returns 1 to keep it or 0 to let it go on.
    ASSERT_EQ(orvoctl_host_set_input(
                  host_,
                  [](void *user, orvoctl_host, uint32_t message, uintptr_t, intptr_t) {
                      auto *s = static_cast<Seen *>(user);
                      s->messages.push_back(message);
                      return s->keep ? 1 : 0;
                  },
                  &seen),
              ORVOCTL_OK);
    win::PostMessage(window, win::WM_KEYDOWN, 0x41, 0);
    win::PostMessage(window, win::WM_LBUTTONDOWN, 0x0001, win::MAKELPARAM(130, 25));
    ASSERT_EQ(orvoctl_pump(), ORVOCTL_OK);
    // The key arrives as ORVOCTL_MSG_KEYDOWN, while the mouse message arrives with its raw number
    // 0x0201.
    EXPECT_EQ(seen.messages, (std::vector<uint32_t>{ORVOCTL_MSG_KEYDOWN, 0x0201}));
    ASSERT_GE(events_.size(), 2u);
    EXPECT_EQ(events_[events_.size() - 2].name, "KeyDown");  // the first control has the focus
    EXPECT_EQ(events_.back().name, "MouseDown");              // the small one is under the pointer
    // Host (130,25) minus the control's origin (120,10) gives (10,15).
    EXPECT_EQ(events_.back().args, (std::vector<std::string>{"i2:1", "i2:0", "i4:10", "i4:15"}));

    // Kept by the callback, a message goes no further.
    const size_t before = events_.size();
    seen.keep = true;
    win::PostMessage(window, win::WM_KEYDOWN, 0x41, 0);
    ASSERT_EQ(orvoctl_pump(), ORVOCTL_OK);
    EXPECT_EQ(events_.size(), before);
    seen.keep = false;
    // A close goes to the callback as ORVOCTL_MSG_CLOSE and ends orvoctl_run with ORVOCTL_E_QUIT.
    win::PostMessage(window, win::WM_CLOSE, 0, 0);
    EXPECT_EQ(orvoctl_run(), ORVOCTL_E_QUIT);
    EXPECT_EQ(seen.messages.back(), ORVOCTL_MSG_CLOSE);
}

TEST_F(Host, StaleHandlesAreRefused) {
    orvoctl_variant out{};
    ASSERT_EQ(orvoctl_control_destroy(dial_), ORVOCTL_OK);
    // A second destroy and any call on the same handle are refused.
    EXPECT_EQ(orvoctl_control_destroy(dial_), ORVOCTL_E_HANDLE);
    EXPECT_EQ(orvoctl_get(dial_, "Level", nullptr, 0, &out, &error_), ORVOCTL_E_HANDLE);
    // A new control takes the slot with another generation.
    orvoctl_control again = 0;
    ASSERT_EQ(orvoctl_control_create(host_, kDialProgId, 0, 0, 10, 10, 0, &again), ORVOCTL_OK);
    EXPECT_NE(again, dial_);
    EXPECT_EQ(orvoctl_get(dial_, "Level", nullptr, 0, &out, &error_), ORVOCTL_E_HANDLE);
    // Destroying the host invalidates the controls on it and the host's own handle.
    ASSERT_EQ(orvoctl_host_destroy(host_), ORVOCTL_OK);
    EXPECT_EQ(orvoctl_get(again, "Level", nullptr, 0, &out, &error_), ORVOCTL_E_HANDLE);
    EXPECT_EQ(orvoctl_control_create(host_, kDialProgId, 0, 0, 10, 10, 0, &again), ORVOCTL_E_HANDLE);
}

// 0 means every step of the C caller passed; any other value is the number of the first step that
// failed.
TEST_F(Host, CallableFromC) { EXPECT_EQ(orvoctl_test_from_c(kDialProgId), 0); }

}  // namespace
}  // namespace orvo::host::test
