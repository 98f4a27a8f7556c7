// ORVOBATCH as a host drives it, through the C host interface: properties
// and their persistence, the drawing, AcquireImages over scripted TWAIN
// sources, SANE's test backend feeder and a Photo CD made here, the events
// of each image, the names and contents of the saved files, GetMemHandle,
// and the failures (2112, 1012, 8010, a failing image, a file that cannot
// be written whole).
#include "orvo/orvoctl.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "controls/batch/acquire_control.h"
#include "controls/batch/control_registry.h"
#include "libs/disc/pcd_ctrl.h"
#include "orvo/orvocore.h"
#include "platform/ctl/folder_browser.h"
#include "platform/loader.h"
#include "platform/twain/twain_module.h"
#include "tests/disc/disc_fixtures.h"

namespace orvo::batch {
namespace {

// Builds a 32-bit integer variant. The put(name, int32_t) overload goes through here, so every
// plain integer property is sent as I4, whatever type the control reports back for it.
orvoctl_variant i4(int32_t v) {
    orvoctl_variant out{};
    out.type = ORVOCTL_VT_I4;
    out.value.i4 = v;
    return out;
}
// A BOOL variant holds exactly 1 or 0, never another nonzero value.
orvoctl_variant boolean(bool v) {
    orvoctl_variant out{};
    out.type = ORVOCTL_VT_BOOL;
    out.value.b = v ? 1 : 0;
    return out;
}
// The variant only points at the string's characters, so v must outlive every use of the result;
// put(name, const std::string &) keeps its argument alive for the whole orvoctl_put call.
orvoctl_variant text(const std::string &v) {
    orvoctl_variant out{};
    out.type = ORVOCTL_VT_BSTR;
    out.value.text = v.c_str();
    return out;
}
// Wraps a pointer so that a called method can write into the caller's own variant, as GetMemHandle
// does with its handle and size.
orvoctl_variant ref(orvoctl_variant *target) {
    orvoctl_variant out{};
    out.type = ORVOCTL_VT_BYREF;
    out.value.ref = target;
    return out;
}

// "AcquireNotify 1 1", "FileSaveNotify 1 scan001.bmp 1" (names without the folder).
std::string describeEvent(const char *name, const orvoctl_variant *args, size_t count, const std::string &folder) {
    // Each argument is appended after a single space, so an event with no arguments is just its
    // name.
    std::string line = name;
    for (size_t i = 0; i < count; ++i) {
        const orvoctl_variant &a = args[i];
        line += ' ';
        switch (a.type) {
        case ORVOCTL_VT_I2: line += std::to_string(a.value.i2); break;
        case ORVOCTL_VT_I4: line += std::to_string(a.value.i4); break;
        case ORVOCTL_VT_BOOL: line += a.value.b ? "1" : "0"; break;
        case ORVOCTL_VT_BSTR: {
            std::string t = a.value.text;
            // rfind at position 0 only tests for a prefix. Text that starts with folder (the
            // fixture passes prefix_, which ends in '/') loses it, so "<folder>/scan001.bmp"
            // becomes "scan001.bmp", and "<folder>/1/page.bmp" becomes "1/page.bmp".
            if (t.rfind(folder, 0) == 0) t = t.substr(folder.size());
            // An empty name is written as two quote marks so that it still shows as a token; a
            // failed save then reads FileSaveNotify 2 "" 0.
            line += t.empty() ? "\"\"" : t;
            break;
        }
        // Any other variant type prints as "?", so an unexpected argument type makes the expected
        // event lists differ instead of being skipped silently.
        default: line += "?"; break;
        }
    }
    return line;
}

// A decoded file: width, height, bits per pixel and the pixel at (x, y)
// (top-down) as 0xRRGGBB.
struct Picture {
    // The decoded DIB: a 40-byte header, then any colour table, then the rows. It stays null when
    // reading fails. The Picture owns the block and frees it on destruction, including a block a
    // test assigns after construction.
    HGLOBAL dib = nullptr;
    explicit Picture(const std::string &path, int32_t format) {
        int32_t status = 0;
        // CmiReadAndParse must return 1 for success; any other result leaves dib null, which the
        // tests check before reading any field.
        if (CmiReadAndParse(path.c_str(), &dib, 1, format, 0, nullptr, 0, &status) != 1) dib = nullptr;
    }
    ~Picture() {
        if (dib != nullptr) GlobalFree(dib);
    }
    template <class T>
    T field(size_t offset) const {
        // Copies sizeof(T) bytes at offset out of the locked block with memcpy, so odd offsets
        // such as 14 need no aligned load; the block is unlocked again before returning.
        T value{};
        const auto *bytes = static_cast<const uint8_t *>(GlobalLock(dib));
        std::memcpy(&value, bytes + offset, sizeof value);
        GlobalUnlock(dib);
        return value;
    }
    // Offsets 4, 8, 14 and 32 are biWidth, biHeight, biBitCount and biClrUsed of the standard
    // BITMAPINFOHEADER.
    int32_t width() const { return field<int32_t>(4); }
    int32_t height() const { return field<int32_t>(8); }
    int bits() const { return field<uint16_t>(14); }
    uint32_t pixel(int32_t x, int32_t y) const {
        const auto *bytes = static_cast<const uint8_t *>(GlobalLock(dib));
        const uint32_t used = field<uint32_t>(32);
        const int b = bits();
        // Palette size in entries: none at 24 bits, otherwise biClrUsed, or 2^bits when that is
        // zero; an 8-bit DIB with biClrUsed 0 has 256 entries, 1024 bytes before the rows.
        const size_t table = b == 24 ? 0 : (used != 0 ? used : (1u << b));
        // Rows are padded to whole 32-bit words. At 24 bits and width 100 a row is 2400 bits,
        // (2400 + 31) / 32 = 75 words, 300 bytes; at width 75 it is 1800 bits, 57 words, 228 bytes
        // rather than 225.
        const size_t stride = (static_cast<size_t>(b) * width() + 31) / 32 * 4;
        // Rows are stored bottom-up, so top-down y maps to stored row height - 1 - y; y = 0 in a
        // 75-row image reads stored row 74.
        const uint8_t *row = bytes + 40 + 4 * table + stride * static_cast<size_t>(height() - 1 - y);
        uint32_t out = 0;
        if (b == 24) {
            // Pixels are stored blue, green, red, so byte 3x + 2 becomes the top byte of 0xRRGGBB.
            out = (uint32_t{row[3 * x + 2]} << 16) | (uint32_t{row[3 * x + 1]} << 8) | row[3 * x];
        } else {
            // Palette index: one byte at 8 bits; at 4 bits an even x takes the high nibble and an
            // odd x the low one; at 1 bit x = 0 is the most significant bit of its byte.
            const unsigned index = b == 8 ? row[x] : b == 4 ? (row[x / 2] >> (x % 2 ? 0 : 4)) & 15 : (row[x / 8] >> (7 - x % 8)) & 1;
            // Colour table entries are blue, green, red, reserved, so they are read in the same
            // byte order as a 24-bit pixel.
            const uint8_t *entry = bytes + 40 + 4 * index;
            out = (uint32_t{entry[2]} << 16) | (uint32_t{entry[1]} << 8) | entry[0];
        }
        GlobalUnlock(dib);
        return out;
    }
};

// Each test gets a fresh temporary folder, the TWAIN module with its scripting entry point, and
// one control on a 64 x 64 host whose events are collected in events_.
class Batch : public testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() / "orvo-batch-XXXXXX";
        std::string pattern = folder_.string();
        // mkdtemp replaces the trailing XXXXXX in pattern's own buffer, so folder_ is taken again
        // from pattern once it succeeds.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        // prefix_ ends in '/', so describeEvent can strip it from reported names and path() can
        // append a bare file name.
        prefix_ = folder_.string() + "/";
        module_ = platform::loadModule("TWAIN_32.DLL");
        ASSERT_NE(module_, nullptr);
        // DSM_SetSources is looked up by name in the loaded module; the TWAIN tests script their
        // sources through it before calling AcquireImages.
        setSources_ = reinterpret_cast<DSM_SetSourcesProc>(platform::findFunction(module_, "DSM_SetSources"));
        ASSERT_NE(setSources_, nullptr);
        // The host layer is initialised only after the module is loaded, and the control is
        // created on it at 32 x 32, the size the drawing test checks.
        ASSERT_EQ(orvoctl_init(ORVOCTL_VERSION, 0), ORVOCTL_OK);
        ASSERT_EQ(orvoctl_host_create(64, 64, "batch", 0, &host_), ORVOCTL_OK);
        ASSERT_EQ(orvoctl_control_create(host_, kImageAcquireProgId, 0, 0, 32, 32, 0, &control_), ORVOCTL_OK);
        // Registers the static record with this as user data, once control_ exists.
        orvoctl_set_event_callback(control_, record, this);
    }
    void TearDown() override {
        // Shuts the host layer down first, then clears the scripted sources and frees the module.
        // SetNameCalendar(nullptr) undoes the fixed clock that one test installs, and errors from
        // removing the folder are ignored so a half-written folder cannot fail the test.
        EXPECT_EQ(orvoctl_shutdown(), ORVOCTL_OK);
        if (setSources_ != nullptr) setSources_(nullptr);
        platform::freeModule(module_);
        SetNameCalendar(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Event callback whose user data is the fixture. Every event is first recorded as a line, then
    // handed with its raw arguments to onEvent_, which tests set when they need to call back into
    // the control from inside an event.
    static void record(void *user, orvoctl_control control, int32_t, const char *name, orvoctl_variant *args,
                       size_t count) {
        auto *self = static_cast<Batch *>(user);
        self->events_.push_back(describeEvent(name, args, count, self->prefix_));
        if (self->onEvent_) self->onEvent_(name, args, count);
    }

    void put(const char *name, orvoctl_variant value) {
        orvoctl_exception e{};
        // On failure the message shows the property name and the exception's description.
        ASSERT_EQ(orvoctl_put(control_, name, &value, &e), ORVOCTL_OK) << name << ": " << e.description;
    }
    void put(const char *name, int32_t value) { put(name, i4(value)); }
    void put(const char *name, const std::string &value) { put(name, text(value)); }
    int32_t getInt(const char *name) {
        orvoctl_variant v{};
        EXPECT_EQ(orvoctl_get(control_, name, nullptr, 0, &v, nullptr), ORVOCTL_OK);
        // Integer properties may come back as I2 or I4; either is widened to int32_t, and the
        // variant is cleared before returning.
        const int32_t out = v.type == ORVOCTL_VT_I2 ? v.value.i2 : v.value.i4;
        orvoctl_variant_clear(&v);
        return out;
    }
    bool call(const char *method) {
        orvoctl_variant result{};
        EXPECT_EQ(orvoctl_call(control_, method, nullptr, 0, &result, nullptr), ORVOCTL_OK);
        // True only for a BOOL result that is nonzero; a result of any other type counts as false.
        return result.type == ORVOCTL_VT_BOOL && result.value.b != 0;
    }
    // GetErrorCode is read through callValue and narrowed to int16_t; codes such as 2112 or 8010
    // fit and come back unchanged.
    int errorCode() { return static_cast<int16_t>(callValue("GetErrorCode")); }
    int32_t callValue(const char *method) {
        orvoctl_variant result{};
        EXPECT_EQ(orvoctl_call(control_, method, nullptr, 0, &result, nullptr), ORVOCTL_OK);
        return result.type == ORVOCTL_VT_I2 ? result.value.i2 : result.value.i4;
    }

    // A scripted scanner, its feeder holding `pages` pages of 100 x 75 pixels at 100 dpi.
    void scriptedFeeder(const std::string &options) {
        // Fixed options come first and the test's follow; size 1 x 0.75 at res=100 is what yields
        // the 100 x 75 pixels the tests check. The feeder is then turned on and the control's
        // resolution set to match.
        setSources_(("scripted:size=1x0.75,res=100," + options).c_str());
        put("TwainAutoFeeder", boolean(true));
        put("TwainResolution", 100);
    }
    // The name may contain a subfolder, as in "1/page.bmp".
    std::string path(const std::string &name) const { return prefix_ + name; }
    bool exists(const std::string &name) const { return ::access(path(name).c_str(), F_OK) == 0; }

    std::filesystem::path folder_;
    std::string prefix_;
    platform::Module *module_ = nullptr;
    DSM_SetSourcesProc setSources_ = nullptr;
    orvoctl_host host_ = 0;
    orvoctl_control control_ = 0;
    // One line per event, in delivery order, as formatted by describeEvent.
    std::vector<std::string> events_;
    std::function<void(const char *, orvoctl_variant *, size_t)> onEvent_;
};

// --- properties, persistence, drawing ---------------------------------------------------------

TEST_F(Batch, PropertiesPersistInTheirOrderWithTheirDefaults) {
    char *saved = nullptr;
    // The saved text is copied into a std::string and the returned buffer freed with orvoctl_free.
    ASSERT_EQ(orvoctl_save_text(control_, &saved, nullptr), ORVOCTL_OK);
    const std::string bag = saved;
    orvoctl_free(saved);
    size_t at = 0;
    for (const char *name : ImageAcquirePersistedNames()) {
        // Each persisted name must appear at a line start followed by a space, searching onward
        // from just after the previous match, so a name that only appears earlier in the text
        // fails as out of order.
        const size_t found = bag.find(std::string("\n") + name + " ", at);
        ASSERT_NE(found, std::string::npos) << name << " missing or out of order in\n" << bag;
        at = found + 1;
    }
    // AcquiredCount is a run result and is not written to the property bag.
    EXPECT_EQ(bag.find("AcquiredCount"), std::string::npos);
    EXPECT_EQ(getInt("MediaFormat"), 101);
    EXPECT_EQ(getInt("InputSource"), 2);
    EXPECT_EQ(getInt("PcdDataSize"), 4);
    EXPECT_EQ(getInt("InitialNumber"), 1);
}

TEST_F(Batch, ALoadedValueOutsideItsRangeIsRefusedAndTheOthersApply) {
    // Quality 20 lies outside its range; MediaFormat 103 and the file name format are valid.
    const std::string bag = "MediaFormat = i2 103\nQuality = i2 20\nFileNameFormat = \"p<number>\"\n";
    orvoctl_exception e{};
    // The load reports an exception yet still applies the valid entries, while Quality keeps the 2
    // it held before.
    EXPECT_EQ(orvoctl_load_text(control_, bag.data(), bag.size(), &e), ORVOCTL_E_EXCEPTION);
    EXPECT_EQ(e.scode, 0x800A017Cu);
    EXPECT_EQ(getInt("MediaFormat"), 103);
    EXPECT_EQ(getInt("Quality"), 2);
    orvoctl_variant name{};
    ASSERT_EQ(orvoctl_get(control_, "FileNameFormat", nullptr, 0, &name, nullptr), ORVOCTL_OK);
    // The text of a BSTR variant belongs to the variant until orvoctl_variant_clear.
    EXPECT_STREQ(name.value.text, "p<number>");
    orvoctl_variant_clear(&name);
}

// One refused put: a property and the value sent to it as I4.
struct Refusal {
    const char *property;
    int32_t value;
};
class Refused : public testing::TestWithParam<Refusal> {};

TEST_P(Refused, SettersRefuseValuesOutsideTheirRange) {
    // Not a Batch test, so it initialises its own host and control and shuts the layer down at the
    // end.
    ASSERT_EQ(orvoctl_init(ORVOCTL_VERSION, 0), ORVOCTL_OK);
    orvoctl_host host = 0;
    orvoctl_control control = 0;
    ASSERT_EQ(orvoctl_host_create(64, 64, "batch", 0, &host), ORVOCTL_OK);
    ASSERT_EQ(orvoctl_control_create(host, kImageAcquireProgId, 0, 0, 32, 32, 0, &control), ORVOCTL_OK);
    orvoctl_variant before{};
    ASSERT_EQ(orvoctl_get(control, GetParam().property, nullptr, 0, &before, nullptr), ORVOCTL_OK);
    orvoctl_variant value = i4(GetParam().value);
    orvoctl_exception e{};
    EXPECT_EQ(orvoctl_put(control, GetParam().property, &value, &e), ORVOCTL_E_EXCEPTION);
    EXPECT_EQ(e.scode, 0x800A017Cu);
    orvoctl_variant after{};
    ASSERT_EQ(orvoctl_get(control, GetParam().property, nullptr, 0, &after, nullptr), ORVOCTL_OK);
    // The refused put must leave the property's type and value exactly as get returned them
    // before.
    EXPECT_EQ(after.type, before.type);
    EXPECT_EQ(after.type == ORVOCTL_VT_I2 ? after.value.i2 : after.value.i4,
              before.type == ORVOCTL_VT_I2 ? before.value.i2 : before.value.i4);
    EXPECT_EQ(orvoctl_shutdown(), ORVOCTL_OK);
}

// Each case is named after its property, so a failure shows which setter accepted a value it
// should have refused.
INSTANTIATE_TEST_SUITE_P(
    Properties, Refused,
    testing::Values(Refusal{"ColorDepth", 2}, Refusal{"Compression", 201}, Refusal{"ImageWidth", -1},
                    Refusal{"InputSource", 1}, Refusal{"MediaFormat", 105}, Refusal{"Quality", 11},
                    Refusal{"Rotation", 4}, Refusal{"InterlacedImage", 0}, Refusal{"PcdDataSize", 8},
                    Refusal{"SrcRectUnit", 0}, Refusal{"TwainPaperSize", 17}, Refusal{"InitialNumber", -1},
                    Refusal{"AcquireCount", -1}, Refusal{"AcquireStartNo", -1}, Refusal{"TwainResolution", -1}),
    [](const testing::TestParamInfo<Refusal> &info) { return std::string(info.param.property); });

TEST_F(Batch, TheControlIsARaisedBoxWithItsIconInTheMiddle) {
    HGLOBAL dib = nullptr;
    // The rendered DIB is handed to a Picture, which from then on owns and frees it.
    ASSERT_EQ(orvoctl_render(control_, &dib), ORVOCTL_OK);
    Picture picture("", 0);
    picture.dib = dib;
    ASSERT_EQ(picture.width(), 32);
    // (3,3) lies inside the border, on the face colour; corners (0,0) and (31,31) lie on the light
    // and the dark edge.
    const uint32_t face = picture.pixel(3, 3);
    EXPECT_NE(picture.pixel(0, 0), face);    // the light edge
    EXPECT_NE(picture.pixel(31, 31), face);  // the dark edge
    int black = 0;
    // Counts pure black pixels in the middle 16 x 16 square, rows and columns 8 to 23; more than
    // 20 of its 256 pixels must be black.
    for (int y = 8; y < 24; ++y)
        for (int x = 8; x < 24; ++x) black += picture.pixel(x, y) == 0;
    EXPECT_GT(black, 20);
}

TEST(Registry, KeysCountDownFromTheSizePlusOne) {
    // The test only adds, finds and removes these pointers, comparing them by identity.
    auto *a = reinterpret_cast<CZPLBImgAcquireCtrl *>(0x10);
    auto *b = reinterpret_cast<CZPLBImgAcquireCtrl *>(0x20);
    auto *c = reinterpret_cast<CZPLBImgAcquireCtrl *>(0x30);
    // Other controls may already be registered, so exact keys are checked only when the registry
    // starts empty.
    const size_t before = registry::Size();
    const uint16_t ka = registry::Add(a), kb = registry::Add(b), kc = registry::Add(c);
    EXPECT_EQ(registry::Find(kb), b);
    registry::Remove(kb);
    EXPECT_EQ(registry::Find(kb), nullptr);
    // Two left: 3 is taken, so the search counts down to the free key.
    const uint16_t again = registry::Add(b);
    // From empty, adding at sizes 0, 1 and 2 gives keys 1, 2 and 3, each the size plus one;
    // re-adding b at size 2 first tries 3.
    if (before == 0) {
        EXPECT_EQ(ka, 1);
        EXPECT_EQ(kb, 2);
        EXPECT_EQ(kc, 3);
        EXPECT_EQ(again, 2);
    }
    EXPECT_EQ(registry::Find(again), b);
    registry::Remove(ka);
    registry::Remove(again);
    registry::Remove(kc);
    // All three entries are removed, so the registry ends at its starting size for later tests.
    EXPECT_EQ(registry::Size(), before);
}

TEST(PropertyPages, TheBrowseButtonPutsTheChosenFolderIntoTheField) {
    // A tree with folders a and b/inner, plus a plain file that must not appear among the entries.
    const std::string top = std::filesystem::temp_directory_path() / "orvo-batch-browse";
    std::filesystem::create_directories(top + "/b/inner");
    std::filesystem::create_directories(top + "/a");
    {
        std::FILE *ignored = std::fopen((top + "/a-file").c_str(), "ab");  // files are not listed
        if (ignored) std::fclose(ignored);
    }
    // The owner window parents the modal browser; the idle hook looks for the browser among its
    // children.
    win::RegisterClass("BatchTestOwner", win::DefWindowProc);
    win::HWND owner = win::CreateWindowEx(0, "BatchTestOwner", "owner", win::WS_VISIBLE, 0, 0, 100, 100, nullptr, 0, nullptr);
    CZPLBImgAcquireCtrl control;
    std::vector<std::string> listed;
    std::string prompt;
    int step = 0;
    auto browser = [owner] {
        for (win::HWND w = win::GetWindow(owner, win::GW_CHILD); w != nullptr; w = win::GetWindow(w, win::GW_HWNDNEXT))
            if (win::GetClassName(w) == ctl::kFolderBrowserClass) return w;
        return static_cast<win::HWND>(nullptr);
    };
    // Runs whenever the modal loop is idle and does nothing until a browser is shown.
    win::SetIdleHook([&] {
        win::HWND shown = browser();
        if (shown == nullptr) return;
        // Step 0 drives the first browse down to b and confirms it with command 1; every later
        // idle with a browser shown posts command 2, the cancel that the second browse call
        // receives.
        switch (step++) {
        case 0:
            prompt = ctl::BrowserPrompt(shown);
            // After moving to top, the entry list holds only the two folders, sorted by name
            // although b was created first.
            win::SendMessage(shown, ctl::kBrowseSetFolder, 0, reinterpret_cast<win::LPARAM>(top.c_str()));
            listed = ctl::BrowserEntries(shown);
            win::SendMessage(shown, ctl::kBrowseEnter, 1, 0);  // "b"
            win::SendMessage(shown, ctl::kBrowseEnter, 0, 0);  // "inner"
            win::SendMessage(shown, ctl::kBrowseUp, 0, 0);
            // The confirmation is posted rather than sent, so the modal loop receives it after
            // this hook has returned.
            win::PostMessage(shown, win::WM_COMMAND, 1, 0);
            break;
        default: win::PostMessage(shown, win::WM_COMMAND, 2, 0); break;
        }
    });
    // A confirmed browse returns true and stores the folder in SaveDataPath; the stored value is
    // compared with b's canonical path, the form in which the browser reports folders.
    EXPECT_TRUE(control.BrowseForPageFolder(CZPLBImgAcquireCtrl::dispidSaveDataPath, owner));
    EXPECT_EQ(prompt, "ﾌｧｲﾙを保存するﾌｫﾙﾀﾞを選んでください。");
    EXPECT_EQ(listed, (std::vector<std::string>{"a", "b"}));
    ole::Variant value;
    ASSERT_EQ(control.Invoke(CZPLBImgAcquireCtrl::dispidSaveDataPath, ole::InvokeKind::PropertyGet, {}, &value, nullptr),
              ole::S_OK);
    EXPECT_EQ(value.bstrVal(), std::filesystem::canonical(top + "/b").string());
    // Cancelled: the field keeps its folder.
    EXPECT_FALSE(control.BrowseForPageFolder(CZPLBImgAcquireCtrl::dispidPcdPath, owner));
    // The hook is cleared before the owner is destroyed, so no later idle touches either window.
    win::SetIdleHook({});
    win::DestroyWindow(owner);
    std::filesystem::remove_all(top);
}

// The browser as a person uses it: arrows and Right open a folder, a double
// click opens one, Backspace goes up, a click on OK ends it.
TEST(PropertyPages, TheFolderBrowserAnswersKeysAndClicks) {
    const std::string top = std::filesystem::temp_directory_path() / "orvo-batch-browse-keys";
    std::filesystem::create_directories(top + "/b/inner");
    std::filesystem::create_directories(top + "/a");
    win::RegisterClass("BatchTestOwner", win::DefWindowProc);
    win::HWND owner = win::CreateWindowEx(0, "BatchTestOwner", "owner", win::WS_VISIBLE, 0, 0, 100, 100, nullptr, 0, nullptr);
    std::vector<std::string> folders;
    int step = 0;
    // Keys are sent synchronously, so BrowserFolder read just afterwards shows the effect of each
    // one.
    auto key = [](win::HWND w, win::WPARAM code) { win::SendMessage(w, win::WM_KEYDOWN, code, 0); };
    // Packs a point with y in the high 16 bits and x in the low 16, the lParam layout of mouse
    // messages.
    auto at = [](int32_t x, int32_t y) { return static_cast<win::LPARAM>((y << 16) | x); };
    win::SetIdleHook([&] {
        win::HWND shown = nullptr;
        for (win::HWND w = win::GetWindow(owner, win::GW_CHILD); w != nullptr; w = win::GetWindow(w, win::GW_HWNDNEXT))
            if (win::GetClassName(w) == ctl::kFolderBrowserClass) shown = w;
        if (shown == nullptr || step++ > 0) return;
        key(shown, 0x28);  // Down: "a" (".." is the first row)
        key(shown, 0x28);  // Down: "b"
        key(shown, 0x27);  // Right: into "b"
        folders.push_back(ctl::BrowserFolder(shown));
        win::SendMessage(shown, win::WM_LBUTTONDBLCLK, 0, at(50, 44 + 2 + 16 + 8));  // the second row, "inner"
        folders.push_back(ctl::BrowserFolder(shown));
        key(shown, 0x08);  // Backspace: up to "b"
        folders.push_back(ctl::BrowserFolder(shown));
        win::PostMessage(shown, win::WM_LBUTTONUP, 0, at(190, 220));  // OK
    });
    std::string chosen = top;
    // chosen starts at top and receives the folder confirmed with OK.
    EXPECT_TRUE(ctl::BrowseForFolder(owner, "Pick one", chosen));
    const std::string b = std::filesystem::canonical(top + "/b").string();
    // The folder after Right into b, after the double click into inner, and after Backspace back
    // up.
    EXPECT_EQ(folders, (std::vector<std::string>{b, b + "/inner", b}));
    EXPECT_EQ(chosen, b);
    // Escape cancels and leaves the folder given.  (The last input of each
    // run is posted, so that the modal loop wakes to see the browser end.)
    step = 0;
    // step is reset so this hook posts Escape once, at the first idle where the browser exists.
    win::SetIdleHook([&] {
        for (win::HWND w = win::GetWindow(owner, win::GW_CHILD); w != nullptr; w = win::GetWindow(w, win::GW_HWNDNEXT))
            if (win::GetClassName(w) == ctl::kFolderBrowserClass && step++ == 0)
                win::PostMessage(w, win::WM_KEYDOWN, 0x1B, 0);  // Escape
    });
    // A cancelled browse returns false and chosen keeps b from the first browse.
    EXPECT_FALSE(ctl::BrowseForFolder(owner, "Pick one", chosen));
    EXPECT_EQ(chosen, b);
    win::SetIdleHook({});
    win::DestroyWindow(owner);
    std::filesystem::remove_all(top);
}

// --- runs over TWAIN ----------------------------------------------------------------------------

TEST_F(Batch, NumberedNamesCountFromTheInitialNumber) {
    // Three RGB pages from the scripted feeder.
    scriptedFeeder("types=rgb,pages=3");
    put("SaveDataPath", folder_.string());
    // <number:3> pads to three digits, so InitialNumber 1 gives scan001; <ext> follows the default
    // media format, here bmp.
    put("FileNameFormat", std::string("scan<number:3>.<ext>"));
    ASSERT_TRUE(call("AcquireImages")) << errorCode();
    // Each page gives an AcquireNotify, then a FileSaveNotify with the same index, the name
    // relative to the folder and 1.
    EXPECT_EQ(events_, (std::vector<std::string>{"AcquireNotify 1 1", "FileSaveNotify 1 scan001.bmp 1",
                                                  "AcquireNotify 2 1", "FileSaveNotify 2 scan002.bmp 1",
                                                  "AcquireNotify 3 1", "FileSaveNotify 3 scan003.bmp 1"}));
    EXPECT_EQ(getInt("AcquiredCount"), 3);
    // The middle file is decoded to confirm it keeps the scripted 100 x 75 size.
    Picture saved(path("scan002.bmp"), CMI_FORMAT_BMP);
    ASSERT_NE(saved.dib, nullptr);
    EXPECT_EQ(saved.width(), 100);
    EXPECT_EQ(saved.height(), 75);
}

TEST_F(Batch, AnEmptyFormatOnTheNinthOfDecemberGivesTheAutomaticNameAndThenTheNextFree) {
    // The time zone is fixed so the automatic name does not depend on the machine running the
    // test; TZ is unset again at the end.
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    // 2026-12-08 20:00 UTC is the 9th in Tokyo.
    SetNameCalendar([] { return int64_t{1796760000}; });
    scriptedFeeder("types=rgb,pages=1");
    put("SaveDataPath", folder_.string());
    ASSERT_TRUE(call("AcquireImages")) << errorCode();
    // No FileNameFormat is set, so the empty format yields the automatic name.
    EXPECT_TRUE(exists("a0c09001.bmp"));
    events_.clear();
    // A second run on the same day finds that name taken and saves under the next free one.
    ASSERT_TRUE(call("AcquireImages")) << errorCode();
    EXPECT_EQ(events_, (std::vector<std::string>{"AcquireNotify 1 1", "FileSaveNotify 1 a1c09001.bmp 1"}));
    unsetenv("TZ");
    tzset();
}

TEST_F(Batch, AJpegOfABilevelScanIsSavedAsRgb) {
    // A black-and-white scan with MediaFormat 103, for which <ext> gives page.jpg; the saved file
    // decodes at 24 bits per pixel.
    scriptedFeeder("types=bw,pages=1");
    put("SaveDataPath", folder_.string());
    put("FileNameFormat", std::string("page.<ext>"));
    put("MediaFormat", 103);
    ASSERT_TRUE(call("AcquireImages")) << errorCode();
    Picture saved(path("page.jpg"), CMI_FORMAT_JPEG);
    ASSERT_NE(saved.dib, nullptr);
    EXPECT_EQ(saved.bits(), 24);
}

TEST_F(Batch, WidthAndHeightFitThePictureCentredOnTheFillingColour) {
    scriptedFeeder("types=rgb,pages=1");
    put("SaveDataPath", folder_.string());
    put("FileNameFormat", std::string("fit.bmp"));
    put("ImageWidth", 200);
    put("ImageHeight", 200);
    // The colour's low byte is red, so 0x0000FF reads back through pixel() as 0xFF0000.
    put("FillingColor", 0x0000FF);  // red
    ASSERT_TRUE(call("AcquireImages")) << errorCode();
    Picture saved(path("fit.bmp"), CMI_FORMAT_BMP);
    ASSERT_NE(saved.dib, nullptr);
    ASSERT_EQ(saved.width(), 200);
    ASSERT_EQ(saved.height(), 200);
    // 100 x 75 drawn as 200 x 150 from row 25: bands of red above and below.
    EXPECT_EQ(saved.pixel(0, 0), 0xFF0000u);
    // Scaling 100 x 75 by 2 gives 200 x 150, leaving (200 - 150) / 2 = 25 rows on each side: rows
    // 0 to 24 and 175 to 199 are fill, rows 25 to 174 picture.
    EXPECT_EQ(saved.pixel(199, 24), 0xFF0000u);
    EXPECT_EQ(saved.pixel(100, 199), 0xFF0000u);
    EXPECT_NE(saved.pixel(100, 25), 0xFF0000u);
    EXPECT_NE(saved.pixel(100, 174), 0xFF0000u);
}

TEST_F(Batch, WithoutAutoSaveGetMemHandleWorksOnlyInsideAcquireNotify) {
    // Two gray pages kept in memory only, since AutoSave is turned off.
    scriptedFeeder("types=gray,pages=2");
    put("AutoSave", boolean(false));
    put("MediaFormat", 106);
    std::vector<int32_t> sizes;
    // Runs inside each AcquireNotify, the only time GetMemHandle is expected to succeed here.
    onEvent_ = [&](const char *name, orvoctl_variant *, size_t) {
        if (std::strcmp(name, "AcquireNotify") != 0) return;
        orvoctl_variant handle{}, size{};
        // Both arguments are by reference so the control can write the handle and the byte count
        // into handle and size.
        orvoctl_variant args[] = {ref(&handle), ref(&size)};
        orvoctl_variant result{};
        ASSERT_EQ(orvoctl_call(control_, "GetMemHandle", args, 2, &result, nullptr), ORVOCTL_OK);
        ASSERT_TRUE(result.value.b);
        ASSERT_EQ(handle.type, ORVOCTL_VT_HANDLE);
        // The handle value is turned back into the memory block, which with MediaFormat 106 starts
        // with the PNG signature; the test frees it, so the block belongs to the caller.
        auto block = reinterpret_cast<HGLOBAL>(static_cast<intptr_t>(handle.value.handle));
        const auto *bytes = static_cast<const uint8_t *>(GlobalLock(block));
        EXPECT_EQ(std::memcmp(bytes, "\x89PNG", 4), 0);
        GlobalUnlock(block);
        GlobalFree(block);
        sizes.push_back(size.value.i4);
    };
    ASSERT_TRUE(call("AcquireImages")) << errorCode();
    EXPECT_EQ(sizes.size(), 2u);
    EXPECT_EQ(getInt("AcquiredCount"), 2);
    // With AutoSave off, no FileSaveNotify is raised.
    EXPECT_EQ(events_, (std::vector<std::string>{"AcquireNotify 1 1", "AcquireNotify 2 1"}));
    onEvent_ = nullptr;
    orvoctl_variant handle{}, size{};
    orvoctl_variant args[] = {ref(&handle), ref(&size)};
    orvoctl_variant result{};
    // Outside the run the interface call still succeeds, but the method returns false and sets
    // error 1100.
    ASSERT_EQ(orvoctl_call(control_, "GetMemHandle", args, 2, &result, nullptr), ORVOCTL_OK);
    EXPECT_FALSE(result.value.b);
    EXPECT_EQ(errorCode(), 1100);
}

TEST_F(Batch, RotationTurnsEachImageBeforeItIsSaved) {
    scriptedFeeder("types=rgb,pages=1");
    put("SaveDataPath", folder_.string());
    put("FileNameFormat", std::string("turned.bmp"));
    // Rotation 1 turns the 100 x 75 scan into 75 x 100.
    put("Rotation", 1);
    ASSERT_TRUE(call("AcquireImages")) << errorCode();
    Picture saved(path("turned.bmp"), CMI_FORMAT_BMP);
    ASSERT_NE(saved.dib, nullptr);
    EXPECT_EQ(saved.width(), 75);
    EXPECT_EQ(saved.height(), 100);
}

#ifdef ORVO_HAVE_SANE
TEST_F(Batch, TheTestBackendsFeederSavesEveryPageAndReportsEach) {
    // The source string "sane" takes the pages from SANE, which reads its configuration from
    // ORVO_SANE_CONFIG_DIR.
    setenv("SANE_CONFIG_DIR", ORVO_SANE_CONFIG_DIR, 1);
    setSources_("sane");
    put("TwainAutoFeeder", boolean(true));
    put("TwainResolution", 50);
    put("TwainPaperSize", 2);
    put("SrcRectUnit", 2);  // inches
    // With unit 2 the area is 1 x 1 inch, about 50 pixels wide at 50 dpi.
    put("SrcWidth", i4(1));
    put("SrcHeight", i4(1));
    put("ColorDepth", 9);
    put("MediaFormat", 102);
    put("SaveDataPath", folder_.string());
    // <number:2> gives page01 to page10, and with MediaFormat 102 <ext> gives tif.
    put("FileNameFormat", std::string("page<number:2>.<ext>"));
    ASSERT_TRUE(call("AcquireImages")) << errorCode();
    std::vector<std::string> expected;
    // The run is expected to deliver ten pages, each with its two events and an 8-bit file.
    for (int n = 1; n <= 10; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "page%02d.tif", n);
        expected.push_back("AcquireNotify " + std::to_string(n) + " 1");
        expected.push_back("FileSaveNotify " + std::to_string(n) + " " + name + " 1");
        Picture saved(path(name), CMI_FORMAT_TIFF);
        ASSERT_NE(saved.dib, nullptr) << name;
        // The width may differ from 50 by one pixel through rounding.
        EXPECT_NEAR(saved.width(), 50, 1);
        EXPECT_EQ(saved.bits(), 8);
    }
    EXPECT_EQ(events_, expected);
}
#endif

// --- Photo CD ---------------------------------------------------------------------------------------

TEST_F(Batch, APhotoCdRunTakesTheImagesFromTheStartNumber) {
    std::vector<std::vector<uint8_t>> packs;
    std::vector<pcd::YccPlanes> thumbnails;
    for (int seed = 0; seed < 5; ++seed) {
        // Five images from seeds 0 to 4 at the base size; each thumbnail is its image reduced
        // twice.
        const pcd::YccPlanes planes = disc::test::makePlanes(pcd::kBase, seed);
        packs.push_back(pcd::writeImagePack(planes, pcd::kBase, 0));
        thumbnails.push_back(pcd::reduceLevel(pcd::reduceLevel(planes)));
    }
    const std::string root = path("disc");
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    // Writes the packs and thumbnails as a disc under root, which the control reads through
    // PcdPath.
    disc::test::writeDisc(root, packs, thumbnails);
    put("InputSource", 3);
    put("PcdPath", root);
    put("PcdDataSize", 1);
    // Start 3 and count 2 select images 3 and 4 of the disc, saved as img1 and img2 because the
    // file numbers start at InitialNumber.
    put("AcquireStartNo", 3);
    put("AcquireCount", 2);
    put("SaveDataPath", folder_.string());
    put("FileNameFormat", std::string("img<number>.<ext>"));
    ASSERT_TRUE(call("AcquireImages")) << errorCode();
    EXPECT_EQ(events_, (std::vector<std::string>{"AcquireNotify 1 1", "FileSaveNotify 1 img1.bmp 1",
                                                  "AcquireNotify 2 1", "FileSaveNotify 2 img2.bmp 1"}));
    // The saved files are images 3 and 4 of the disc.
    disc::CZPLIPcdCtrl reader;
    for (int n : {3, 4}) {
        char pack[64];
        // Image 3 is read from /PHOTO_CD/IMAGES/img0003.pcd under the disc root.
        std::snprintf(pack, sizeof pack, "/PHOTO_CD/IMAGES/img%04d.pcd", n);
        // Decoding the same pack directly gives the pixels the saved file must match.
        HGLOBAL expected = reader.AcquireImageEx(root + pack, 1, 12, nullptr, nullptr);
        ASSERT_NE(expected, nullptr);
        Picture saved(path("img" + std::to_string(n - 2) + ".bmp"), CMI_FORMAT_BMP);
        ASSERT_NE(saved.dib, nullptr);
        ASSERT_EQ(GlobalSize(saved.dib) >= 40 + 96 * 64 * 3, true);
        Picture decoded("", 0);
        // decoded now owns and frees the expected DIB.
        decoded.dib = expected;
        ASSERT_EQ(saved.width(), decoded.width());
        // Samples every 7th row and 5th column rather than every pixel.
        for (int32_t y = 0; y < saved.height(); y += 7)
            for (int32_t x = 0; x < saved.width(); x += 5)
                ASSERT_EQ(saved.pixel(x, y), decoded.pixel(x, y)) << n << " at " << x << "," << y;
    }
}

// --- failures ---------------------------------------------------------------------------------------------

TEST_F(Batch, AMissingFolderIs2112AndNothingIsAcquired) {
    scriptedFeeder("types=rgb,pages=2");
    put("SaveDataPath", path("missing"));
    // The folder is checked before any page is taken: false, error 2112, no events.
    EXPECT_FALSE(call("AcquireImages"));
    EXPECT_EQ(errorCode(), 2112);
    EXPECT_TRUE(events_.empty());
}

TEST_F(Batch, InvalidSaveOptionsAre1012AndNothingIsAcquired) {
    scriptedFeeder("types=rgb,pages=2");
    put("SaveDataPath", folder_.string());
    // Each put below succeeds on its own; AcquireImages refuses each of the two combinations with
    // 1012 before any page is taken.
    put("MediaFormat", 103);
    put("ColorDepth", 1);
    EXPECT_FALSE(call("AcquireImages"));
    EXPECT_EQ(errorCode(), 1012);
    put("MediaFormat", 102);
    put("ColorDepth", 12);
    put("Compression", 206);
    EXPECT_FALSE(call("AcquireImages"));
    EXPECT_EQ(errorCode(), 1012);
    EXPECT_TRUE(events_.empty());
}

TEST_F(Batch, ACallDuringARunIsBusy) {
    scriptedFeeder("types=rgb,pages=2");
    // AutoSave is off, so the only events are the two AcquireNotify calls.
    put("AutoSave", boolean(false));
    std::vector<int> nested;
    // Inside each event a nested AcquireImages and SelectTwainSource both return false, the first
    // leaving 8010; two pages give two triples.
    onEvent_ = [&](const char *, orvoctl_variant *, size_t) {
        nested.push_back(call("AcquireImages") ? 1 : 0);
        nested.push_back(errorCode());
        nested.push_back(call("SelectTwainSource") ? 1 : 0);
    };
    // The outer run still completes and returns true.
    EXPECT_TRUE(call("AcquireImages"));
    EXPECT_EQ(nested, (std::vector<int>{0, 8010, 0, 0, 8010, 0}));
}

TEST_F(Batch, AFailingImageCancelsTheRunAndTheFilesBeforeItStay) {
    // Four pages; the failure at the second stops the run before pages 3 and 4.
    scriptedFeeder("types=rgb,pages=4");
    // Image 2 goes into a folder that is not there.
    ASSERT_EQ(::mkdir(path("1").c_str(), 0755), 0);
    put("SaveDataPath", folder_.string());
    // <number> used as a subfolder: only folder 1 exists, so the second file has no folder to go
    // into.
    put("FileNameFormat", std::string("<number>/page.bmp"));
    EXPECT_FALSE(call("AcquireImages"));
    // The failed save reports an empty name and 0, and the call returns false with error 2120.
    EXPECT_EQ(events_, (std::vector<std::string>{"AcquireNotify 1 1", "FileSaveNotify 1 1/page.bmp 1",
                                                  "AcquireNotify 2 1", "FileSaveNotify 2 \"\" 0"}));
    EXPECT_EQ(errorCode(), 2120);
    Picture first(path("1/page.bmp"), CMI_FORMAT_BMP);
    EXPECT_NE(first.dib, nullptr);
    // Only the first page counts as acquired.
    EXPECT_EQ(getInt("AcquiredCount"), 1);
}

TEST_F(Batch, AFailureOfTheScannerEndsTheRunWithAbort) {
    // The fail option makes the source fail during the run: the third event, the AcquireNotify for
    // image 2, carries 3 instead of 1, and the page saved before it stays.
    scriptedFeeder("types=rgb,pages=3,fail=2.1");
    put("SaveDataPath", folder_.string());
    put("FileNameFormat", std::string("p<number>.bmp"));
    EXPECT_FALSE(call("AcquireImages"));
    ASSERT_GE(events_.size(), 3u);
    EXPECT_EQ(events_[2], "AcquireNotify 2 3");
    EXPECT_TRUE(exists("p1.bmp"));
    EXPECT_NE(errorCode(), 0);
}

// The size a file may reach, for the life of a scope (the hard limit stays).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // Only the soft limit rlim_cur is lowered and the hard limit is kept, so the destructor
        // can raise it back.
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
        // SIGXFSZ is ignored while the limit holds, so a write past the limit fails with an error
        // instead of ending the test process.
        previous_ = signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() {
        // Restores the saved limits and the previous handler when the scope ends.
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

TEST_F(Batch, AFileThatCannotBeWrittenWholeIsRemovedAndReported) {
    scriptedFeeder("types=rgb,pages=2");
    put("SaveDataPath", folder_.string());
    put("FileNameFormat", std::string("full<number>.bmp"));
    bool ok;
    {
        // 100 x 75 RGB needs 22 554 bytes; the disk "fills" at 8 KiB.
        FileSizeLimit limit(8192);
        // The run happens inside the scope, so the limit is lifted before the checks and TearDown
        // touch the folder.
        ok = call("AcquireImages");
    }
    EXPECT_FALSE(ok);
    // The run stops at the first failed save, so image 2 is never acquired.
    EXPECT_EQ(events_, (std::vector<std::string>{"AcquireNotify 1 1", "FileSaveNotify 1 \"\" 0"}));
    EXPECT_EQ(errorCode(), 2130);
    // The partly written file is deleted: 75 rows of 300 bytes plus 54 header bytes make 22 554
    // bytes, while writing stops at 8192.
    EXPECT_FALSE(exists("full1.bmp"));
    // Nothing else is left in the folder either.
    EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

}  // namespace
}  // namespace orvo::batch
