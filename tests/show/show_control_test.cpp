// The multimedia play control as a host drives it through the host
// interface, headless on the virtual clock, with the scripted media driver:
// detection by content, the transport rules, memory blocks, the error
// tables of the loads, downloads (aborted, failed), the player's
// notifications, the auto size style and changes of medium.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "controls/common/error_codes.h"
#include "controls/common/media_format_detector.h"
#include "controls/show/show_control.h"
#include "orvo/orvocore.h"
#include "orvo/orvoctl.h"
#include "platform/ctl/ctl.h"
#include "platform/ole/control.h"
#include "platform/mci/fake/fake_driver.h"
#include "platform/settings.h"
#include "platform/win/win.h"
#include "tests/support/loopback_server.h"

namespace orvo::show::test {
namespace {

namespace fs = std::filesystem;

// The three helpers build the argument variants passed to put and call.
orvoctl_variant i4(int32_t v) {
    orvoctl_variant out{};
    out.type = ORVOCTL_VT_I4;
    out.value.i4 = v;
    return out;
}

// The variant only points at the characters of v, so v must outlive the call it is passed to.
// text(sound(...)) is fine because the temporary string lives until the end of the enclosing put.
orvoctl_variant text(const std::string &v) {
    orvoctl_variant out{};
    out.type = ORVOCTL_VT_BSTR;
    out.value.text = v.c_str();
    return out;
}

// A memory block travels through the host interface as an integer handle.
orvoctl_variant handle(HGLOBAL h) {
    orvoctl_variant out{};
    out.type = ORVOCTL_VT_HANDLE;
    out.value.handle = reinterpret_cast<intptr_t>(h);
    return out;
}

// A 24-bit BMP file of width x height, every byte of its pixels `fill`.
std::vector<uint8_t> bmpBytes(int32_t width, int32_t height, uint8_t fill = 0x80) {
    // Each pixel row is padded to a multiple of four bytes. For example, width 10 gives 30 + 3 =
    // 33, masked down to 32; width 8 stays at 24.
    const uint32_t stride = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
    // The 54 bytes are the 14-byte file header plus the 40-byte info header, so an 8 x 6 picture
    // is 54 + 24 * 6 = 198 bytes.
    const uint32_t size = 54 + stride * static_cast<uint32_t>(height);
    std::vector<uint8_t> out(size, fill);
    auto put = [&](size_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    out[0] = 'B', out[1] = 'M';
    // The values are written little-endian, byte by byte. Offsets 2 to 13 form the file header,
    // and offset 14 starts the 40-byte info header.
    put(2, size, 4), put(6, 0, 4), put(10, 54, 4), put(14, 40, 4);
    put(18, static_cast<uint32_t>(width), 4), put(22, static_cast<uint32_t>(height), 4);
    // One plane, 24 bits per pixel, no compression, and the pixel data size. The later fields hold
    // the resolution and colour counts.
    put(26, 1, 2), put(28, 24, 2), put(30, 0, 4), put(34, stride * static_cast<uint32_t>(height), 4);
    put(38, 2835, 4), put(42, 2835, 4), put(46, 0, 4), put(50, 0, 4);
    return out;
}

// Only the RIFF form type tells these headers apart, which is enough for detection by content. The
// scripted driver supplies the playing facts.
const std::vector<uint8_t> kWaveHeader = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
const std::vector<uint8_t> kAviHeader = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '};

class ShowControl : public testing::Test {
protected:
    void SetUp() override {
        // The folder carries the process id so that concurrent test processes do not share it. It
        // is removed first so that leftovers of an earlier run cannot show up in temporaryFiles.
        folder_ = fs::path(testing::TempDir()) / ("orvo-show-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "tmp");
        platform::Settings settings;
        settings.temporaryFolder = (folder_ / "tmp").string();
        // Temporary files of the control and player go to folder_/tmp, where temporaryFiles can
        // see them. The earlier settings are kept so that TearDown can put them back.
        previous_ = platform::installSettings(settings);
        mci::fake::clearScript();
        mci::fake::installFakeDrivers();
        ASSERT_EQ(orvoctl_init(ORVOCTL_VERSION, 0), ORVOCTL_OK);
        // The control is 200 x 150 pixels inside a 400 x 300 host. Later tests rely on this size
        // for the normal extents and for the centre point (100, 75).
        ASSERT_EQ(orvoctl_host_create(400, 300, "show", 0, &host_), ORVOCTL_OK);
        ASSERT_EQ(orvoctl_control_create(host_, kMultimediaPlayProgId, 0, 0, 200, 150, 0, &show_), ORVOCTL_OK);
        orvoctl_set_event_callback(show_, record, this);
    }
    void TearDown() override {
        // Shutdown comes before the settings are restored and the folder is removed, so the
        // control is gone before its temporary folder disappears.
        EXPECT_EQ(orvoctl_shutdown(), ORVOCTL_OK);
        platform::installSettings(previous_);
        fs::remove_all(folder_);
    }

    std::string file(const std::string &name, const std::vector<uint8_t> &bytes) {
        const std::string path = (folder_ / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // A medium the scripted driver plays: a sound of `ms` or a movie.
    std::string sound(const std::string &name, uint32_t ms = 2000) {
        const std::string path = file(name, kWaveHeader);
        mci::fake::script(path, {mci::fake::waveFacts(ms, 2, 22050, 16)});
        return path;
    }
    std::string movie(const std::string &name) {
        const std::string path = file(name, kAviHeader);
        mci::fake::script(path, {mci::fake::movieFacts(25, 25, 100, 80)});
        return path;
    }

    // Only the three events the tests inspect are recorded, and each only with the expected
    // argument count. For Error, the third argument holds the scode.
    static void record(void *user, orvoctl_control, int32_t, const char *name, orvoctl_variant *args, size_t count) {
        auto *self = static_cast<ShowControl *>(user);
        if (std::strcmp(name, "Notify") == 0 && count == 1) self->notified_.push_back(args[0].value.i2);
        if (std::strcmp(name, "ReadyStateChange") == 0 && count == 1) self->readyStates_.push_back(args[0].value.i4);
        if (std::strcmp(name, "Error") == 0 && count >= 7) {
            self->errors_.push_back(static_cast<uint32_t>(args[2].value.i4));
            *args[6].value.ref = orvoctl_variant{ORVOCTL_VT_BOOL, {.b = 1}};  // no message box
        }
    }

    int put(const char *name, orvoctl_variant value) {
        // The exception is reset before every put so that a check sees only the exception of this
        // call.
        exception_ = {};
        return orvoctl_put(show_, name, &value, &exception_);
    }
    int32_t get(const char *name) {
        orvoctl_variant v{};
        EXPECT_EQ(orvoctl_get(show_, name, nullptr, 0, &v, nullptr), ORVOCTL_OK) << name;
        // The property's value may come back as a short, a boolean or a long, and all three are
        // widened to int32_t.
        const int32_t out = v.type == ORVOCTL_VT_I2 ? v.value.i2 : v.type == ORVOCTL_VT_BOOL ? v.value.b : v.value.i4;
        orvoctl_variant_clear(&v);
        return out;
    }
    // A method's boolean answer.
    bool call(const char *name, std::vector<orvoctl_variant> args = {}) {
        orvoctl_variant v{};
        exception_ = {};
        EXPECT_EQ(orvoctl_call(show_, name, args.data(), args.size(), &v, &exception_), ORVOCTL_OK) << name;
        // exception_ is reset here for the same reason as in put. The answer is read from the
        // boolean member, whatever the returned type.
        const bool out = v.value.b != 0;
        orvoctl_variant_clear(&v);
        return out;
    }
    int32_t errorCode() {
        orvoctl_variant v{};
        EXPECT_EQ(orvoctl_call(show_, "GetErrorCode", nullptr, 0, &v, nullptr), ORVOCTL_OK);
        // The last recorded error code is read as a short; 0 means no error.
        return v.value.i2;
    }
    // "_ExtentX" or "_ExtentY" of the saved properties.
    int32_t savedValue(const std::string &name) {
        char *saved = nullptr;
        EXPECT_EQ(orvoctl_save_text(show_, &saved, nullptr), ORVOCTL_OK);
        const std::string bag = saved != nullptr ? saved : "";
        orvoctl_free(saved);
        // "name = i4 8520"
        const size_t at = bag.find(name + " = ");
        // The value starts after the second space. For "_ExtentX = i4 8520", the search begins at
        // the 'i' of "i4", finds the space after it, and atoi reads 8520. A missing name yields
        // -1.
        const size_t value = at == std::string::npos ? at : bag.find(' ', at + name.size() + 3);
        return value == std::string::npos ? -1 : std::atoi(bag.c_str() + value + 1);
    }
    std::vector<std::string> temporaryFiles() {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(folder_ / "tmp")) names.push_back(entry.path().filename());
        return names;
    }

    fs::path folder_;
    platform::Settings previous_;
    orvoctl_host host_ = 0;
    orvoctl_control show_ = 0;
    orvoctl_exception exception_{};
    std::vector<int16_t> notified_;
    std::vector<int32_t> readyStates_;
    std::vector<uint32_t> errors_;
};

TEST_F(ShowControl, TheContentDecidesTheMediumNotTheName) {
    // The sound is named .bmp and the picture .wav, so a correct medium type can only come from
    // the bytes.
    ASSERT_EQ(put("FileName", text(sound("a sound.bmp"))), ORVOCTL_OK);
    EXPECT_EQ(get("MediaType"), zplMediaSound);
    EXPECT_EQ(get("MediaFormat"), controls::zplFileWAVE);
    ASSERT_EQ(put("FileName", text(file("picture.wav", bmpBytes(8, 6)))), ORVOCTL_OK);
    EXPECT_EQ(get("MediaType"), zplMediaImage);
    EXPECT_EQ(get("MediaFormat"), controls::zplFileBMP);
    // A file URL names the file where it is.
    ASSERT_EQ(put("FileName", text("file://" + movie("a movie.avi"))), ORVOCTL_OK);
    EXPECT_EQ(get("MediaType"), zplMediaMovie);
    // ReadyState 4 after the file URL shows the load finished synchronously, as for a plain path.
    EXPECT_EQ(get("ReadyState"), 4);
}

TEST_F(ShowControl, WithoutDownloadsAUrlIsLoadedAsAPath) {
    // Windows NT before 4.0 downloads nothing.
    platform::Settings old = platform::settings();
    // A major version of 3 is taken as a system without downloads. TearDown restores the settings
    // kept in SetUp.
    old.majorVersion = 3;
    platform::installSettings(old);
    // The URL is then opened as a file path, fails with path-not-found, and still leaves
    // ReadyState at 4.
    EXPECT_EQ(put("FileName", text("http://127.0.0.1:9/a.bmp")), ORVOCTL_E_EXCEPTION);
    EXPECT_EQ(exception_.scode, controls::kScodePathNotFound);
    EXPECT_EQ(errorCode(), controls::zplErrPathNotFound);
    EXPECT_EQ(get("ReadyState"), 4);
}

TEST_F(ShowControl, AQuickTimeMovieIsNoFormatTheControlKnows) {
    // ftyp and moov atoms: the player would take it, the detector does not.
    std::vector<uint8_t> mov = {0, 0, 0, 16, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ', 0, 0, 0, 0,
                                0, 0, 0, 8,  'm', 'o', 'o', 'v'};
    const std::string path = file("movie.mov", mov);
    mci::fake::script(path, {mci::fake::movieFacts(25, 25, 100, 80)});
    EXPECT_EQ(put("FileName", text(path)), ORVOCTL_E_EXCEPTION);
    EXPECT_EQ(exception_.scode, controls::kScodeInvalidFileFormat);
    EXPECT_EQ(errorCode(), controls::zplErrInvalidFileFormat);
    // The refused load leaves no medium, which reads back as -1.
    EXPECT_EQ(get("MediaType"), -1);
}

TEST_F(ShowControl, TransportRulesByMedium) {
    // Nothing to play.
    EXPECT_FALSE(call("Play"));
    // With no medium, Play answers FALSE and records the unset-media code.
    EXPECT_EQ(errorCode(), controls::zplErrUnsetMediaData);
    // A picture: TRUE, and nothing happens.
    ASSERT_EQ(put("FileName", text(file("a.bmp", bmpBytes(8, 6)))), ORVOCTL_OK);
    for (const char *method : {"Play", "Pause", "Stop"}) {
        EXPECT_TRUE(call(method)) << method;
        EXPECT_EQ(errorCode(), 0) << method;
    }
    // A picture sends no Notify events for any of the three calls.
    EXPECT_TRUE(notified_.empty());
}

TEST_F(ShowControl, NotifyMirrorsThePlayersCodes) {
    // The sound lasts 1000 ms. The pumps deliver the start and pause notifications, and advancing
    // the virtual clock 1500 ms plays past the end, which yields PlayEnd followed by PlayStop.
    ASSERT_EQ(put("FileName", text(sound("tone.wav", 1000))), ORVOCTL_OK);
    EXPECT_TRUE(call("Play"));
    orvoctl_pump();
    EXPECT_TRUE(call("Pause"));
    orvoctl_pump();
    EXPECT_TRUE(call("Play"));
    orvoctl_advance(1500);
    EXPECT_EQ(notified_, (std::vector<int16_t>{zplNotifyPlayStart, zplNotifyPlayPause, zplNotifyPlayStart,
                                               zplNotifyPlayEnd, zplNotifyPlayStop}));
}

TEST_F(ShowControl, AutoPlayStartsTheMediumAsItLoads) {
    // AutoPlay is set before the name, so the movie starts as soon as it loads, and one pump
    // delivers a single PlayStart.
    ASSERT_EQ(put("AutoPlay", orvoctl_variant{ORVOCTL_VT_BOOL, {.b = 1}}), ORVOCTL_OK);
    ASSERT_EQ(put("FileName", text(movie("clip.avi"))), ORVOCTL_OK);
    orvoctl_pump();
    EXPECT_EQ(get("MediaType"), zplMediaMovie);
    EXPECT_EQ(notified_, std::vector<int16_t>{zplNotifyPlayStart});
}

TEST_F(ShowControl, MemoryBlocks) {
    // Size 0: refused with 1001, no exception, no event.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, kWaveHeader.size());
    std::memcpy(GlobalLock(block), kWaveHeader.data(), kWaveHeader.size());
    GlobalUnlock(block);
    // The size comes from the second argument, not from the block, so 0 is refused even though the
    // block holds a valid header.
    EXPECT_FALSE(call("SetMemHandle", {handle(block), i4(0)}));
    EXPECT_EQ(errorCode(), controls::zplErrInvalidParam);
    // A sound block plays as sound (through the player's temporary copy).
    mci::fake::script("*", {mci::fake::waveFacts(1000, 1, 11025, 8)});
    EXPECT_TRUE(call("SetMemHandle", {handle(block), i4(static_cast<int32_t>(kWaveHeader.size()))}));
    EXPECT_EQ(get("MediaType"), zplMediaSound);
    EXPECT_FALSE(temporaryFiles().empty());  // the player's copy
    // Null clears and succeeds; the copy goes with the medium.
    EXPECT_TRUE(call("SetMemHandle", {handle(nullptr), i4(0)}));
    EXPECT_EQ(get("MediaType"), -1);
    EXPECT_EQ(errorCode(), 0);
    EXPECT_TRUE(temporaryFiles().empty());
    // Bytes of no medium: FALSE, the code recorded only.
    const char junk[] = "neither a picture nor a sound";
    HGLOBAL other = GlobalAlloc(GMEM_MOVEABLE, sizeof junk);
    std::memcpy(GlobalLock(other), junk, sizeof junk);
    GlobalUnlock(other);
    // sizeof junk includes the terminating zero. The failure is only recorded: errors_ stays empty
    // because no Error event fires.
    EXPECT_FALSE(call("SetMemHandle", {handle(other), i4(sizeof junk)}));
    EXPECT_EQ(errorCode(), controls::zplErrInvalidFileFormat);
    EXPECT_TRUE(errors_.empty());
    // The host's blocks stay the host's.
    EXPECT_EQ(GlobalFree(block), nullptr);
    EXPECT_EQ(GlobalFree(other), nullptr);
}

TEST_F(ShowControl, SynchronousLoadsThrowTheirCodesAndClearTheMedium) {
    struct Case {
        std::string path;
        int32_t code;
        uint32_t scode;
    };
    const std::string gif = file("a.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0});
    const std::string broken = file("broken.wav", kWaveHeader);
    // The second entry makes the scripted open of this file fail with the given device error.
    mci::fake::script(broken, {mci::fake::waveFacts(1000, 1, 11025, 8), 263});  // no such device
    const Case cases[] = {
        {(folder_ / "missing.bmp").string(), controls::zplErrFileNotFound, controls::kScodeFileNotFound},
        {(folder_ / "no folder" / "a.bmp").string(), controls::zplErrPathNotFound, controls::kScodePathNotFound},
        {file("note.txt", {'h', 'e', 'l', 'l', 'o'}), controls::zplErrInvalidFileFormat,
         controls::kScodeInvalidFileFormat},
        {gif, controls::zplErrNotSupportFileFormat, controls::kScodeInvalidFileFormat},
        {broken, controls::zplErrDeviceNotFound, 0x800A03EA},
    };
    for (const Case &c : cases) {
        // Each case first loads a valid picture, so the -1 media type afterwards shows that the
        // failed load cleared an existing medium.
        ASSERT_EQ(put("FileName", text(file("ok.bmp", bmpBytes(4, 4)))), ORVOCTL_OK);
        EXPECT_EQ(put("FileName", text(c.path)), ORVOCTL_E_EXCEPTION) << c.path;
        EXPECT_EQ(exception_.scode, c.scode) << c.path;
        EXPECT_EQ(errorCode(), c.code) << c.path;
        EXPECT_EQ(get("MediaType"), -1) << c.path;
    }
    // broken.wav is the last case, so this checks the description thrown for the device error.
    EXPECT_STREQ(exception_.description, "デバイスが見つかりません。");
    // Synchronous loads report only by exception, never by the Error event.
    EXPECT_TRUE(errors_.empty());
}

struct TableCase {
    int32_t code;
    uint32_t thrown, fired;
};
class LoadErrorTable : public testing::TestWithParam<TableCase> {};

TEST_P(LoadErrorTable, ThrownAndFiredScodes) {
    // The second argument picks the scode fired with the Error event over the one thrown. Only
    // code 2120 differs between the two.
    EXPECT_EQ(loadErrorFor(GetParam().code, false).scode, GetParam().thrown);
    EXPECT_EQ(loadErrorFor(GetParam().code, true).scode, GetParam().fired);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, LoadErrorTable,
    testing::Values(TableCase{2000, 0x800A0141, 0x800A0141}, TableCase{2001, 0x800A0141, 0x800A0141},
                    TableCase{2110, 0x800A0035, 0x800A0035}, TableCase{2112, 0x800A004C, 0x800A004C},
                    TableCase{2120, 0x800A004B, 0x800A0039}, TableCase{2130, 0x800A003D, 0x800A003D},
                    TableCase{8000, 0x800A03E9, 0x800A03E9}, TableCase{8001, 0x800A03EA, 0x800A03EA},
                    TableCase{8002, 0x800A03EB, 0x800A03EB}, TableCase{9000, 0x800A0007, 0x800A0007},
                    TableCase{1101, 9900, 9900}),
    [](const testing::TestParamInfo<TableCase> &info) { return std::to_string(info.param.code); });

TEST_F(ShowControl, ADownloadThatFailsFiresError) {
    orvo::test::LoopbackServer server;
    ASSERT_TRUE(server.ok());
    struct Case {
        const char *path;
        int32_t code;
        uint32_t scode;
    };
    for (const Case &c : {Case{"/missing", controls::zplErrFileNotFound, controls::kScodeFileNotFound},
                          Case{"/body", controls::zplErrInvalidFileFormat, controls::kScodeInvalidFileFormat}}) {
        errors_.clear();
        // A URL load returns at once with ReadyState 1 and reports failure later through the Error
        // event.
        ASSERT_EQ(put("FileName", text(server.url(c.path))), ORVOCTL_OK) << c.path;
        EXPECT_EQ(get("ReadyState"), 1);
        // The virtual clock advances 50 ms at a time, for at most 5 seconds, until an Error event
        // arrives.
        for (int i = 0; i < 100 && errors_.empty(); ++i) orvoctl_advance(50);
        EXPECT_EQ(errors_, std::vector<uint32_t>{c.scode}) << c.path;
        EXPECT_EQ(errorCode(), c.code) << c.path;
        EXPECT_EQ(get("MediaType"), -1);
    }
}

TEST_F(ShowControl, ANewNameAbortsADownloadAndItsCache) {
    orvo::test::LoopbackServer server;
    ASSERT_TRUE(server.ok());
    ASSERT_EQ(put("FileName", text(server.url("/chunks"))), ORVOCTL_OK);
    EXPECT_EQ(get("ReadyState"), 1);
    // While the download is still loading, Play answers FALSE with the incomplete-load code.
    EXPECT_FALSE(call("Play"));
    EXPECT_EQ(errorCode(), controls::zplErrFileLoadIncomplete);
    readyStates_.clear();
    ASSERT_EQ(put("FileName", text(file("next.bmp", bmpBytes(4, 4)))), ORVOCTL_OK);
    ASSERT_FALSE(readyStates_.empty());
    // The next name's first ready-state change is 2, after the download was dropped.
    EXPECT_EQ(readyStates_.front(), 2);
    EXPECT_EQ(get("MediaType"), zplMediaImage);
    // Had the download gone on, its cache would be there by now.
    orvoctl_advance(600);
    EXPECT_TRUE(temporaryFiles().empty());
    EXPECT_TRUE(errors_.empty());
}

TEST_F(ShowControl, AutoSizeTakesThePictureAndItsBorderAndLeavingItRestores) {
    ASSERT_EQ(put("BorderStyle", i4(1)), ORVOCTL_OK);
    ASSERT_EQ(put("FileName", text(file("p.bmp", bmpBytes(320, 240)))), ORVOCTL_OK);
    ASSERT_EQ(put("ViewStyle", i4(zplViewAutoSize)), ORVOCTL_OK);
    const int border = platform::settings().border;
    // In auto size, the extent is the picture plus a border on each side, converted to HIMETRIC at
    // 96 dots per inch. For example, 320 pixels plus two borders for the width.
    EXPECT_EQ(savedValue("_ExtentX"), ole::PixelsToHimetric(320 + 2 * border, 96));
    EXPECT_EQ(savedValue("_ExtentY"), ole::PixelsToHimetric(240 + 2 * border, 96));
    ASSERT_EQ(put("ViewStyle", i4(zplViewNormal)), ORVOCTL_OK);
    // Going back to the normal style restores the 200 x 150 the control was created with.
    EXPECT_EQ(savedValue("_ExtentX"), ole::PixelsToHimetric(200, 96));
    EXPECT_EQ(savedValue("_ExtentY"), ole::PixelsToHimetric(150, 96));
    // A movie: the player window's own size (a 100 x 80 movie over the
    // control bar, at least the bar's width), and the border.
    ASSERT_EQ(put("ViewStyle", i4(zplViewAutoSize)), ORVOCTL_OK);
    ASSERT_EQ(put("FileName", text(movie("m.avi"))), ORVOCTL_OK);
    // The 100-pixel movie is narrower than the control bar, so the width is the bar's minimum
    // width.
    EXPECT_EQ(savedValue("_ExtentX"), ole::PixelsToHimetric(movie::kControlBarMinimumWidth + 2 * border, 96));
    EXPECT_EQ(savedValue("_ExtentY"), ole::PixelsToHimetric(80 + movie::kControlBarHeight + 2 * border, 96));
}

// The colour (0xRRGGBB) at (x, y) of what the control shows.
uint32_t shownAt(orvoctl_control control, int32_t x, int32_t y) {
    HGLOBAL dib = nullptr;
    EXPECT_EQ(orvoctl_render(control, &dib), ORVOCTL_OK);
    // When no picture is rendered, 0xFFFFFFFF is returned, a value no 0xRRGGBB colour can take.
    if (dib == nullptr) return 0xFFFFFFFF;
    const auto *bytes = static_cast<const uint8_t *>(GlobalLock(dib));
    int32_t width = 0, height = 0;
    // The rendered block has no file header: the width is at offset 4, the height at offset 8, and
    // the 24-bit pixels start at byte 40.
    std::memcpy(&width, bytes + 4, 4);
    std::memcpy(&height, bytes + 8, 4);
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    // Rows are stored bottom-up, so screen row y is stored row height - 1 - y.
    const uint8_t *p = bytes + 40 + stride * static_cast<size_t>(height - 1 - y) + 3 * static_cast<size_t>(x);
    // Pixels are stored blue, green, red, so p[2] supplies the top byte.
    const uint32_t colour = (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    GlobalUnlock(dib);
    GlobalFree(dib);
    return colour;
}

TEST_F(ShowControl, PicturesAreCentredOrStretchedByTheViewStyle) {
    // The property takes blue, green, red order while shownAt reports red, green, blue, so this
    // red reads back as 0xFF0000.
    ASSERT_EQ(put("BackColor", i4(0x0000FF)), ORVOCTL_OK);  // red
    ASSERT_EQ(put("FileName", text(file("grey.bmp", bmpBytes(8, 6)))), ORVOCTL_OK);
    orvoctl_advance(1000);  // no effect, but let any run out
    // The 8 x 6 picture is centred in the 200 x 150 control, so its middle is grey and (5, 5) is
    // background until the picture is stretched.
    EXPECT_EQ(shownAt(show_, 100, 75), 0x808080u);
    EXPECT_EQ(shownAt(show_, 5, 5), 0xFF0000u);
    ASSERT_EQ(put("ViewStyle", i4(zplViewStretch)), ORVOCTL_OK);
    EXPECT_EQ(shownAt(show_, 5, 5), 0x808080u);
    // Without a medium, the back colour.
    ASSERT_EQ(put("FileName", text("")), ORVOCTL_OK);
    EXPECT_EQ(shownAt(show_, 100, 75), 0xFF0000u);
}

TEST_F(ShowControl, ANewPictureComesInThroughTheEffect) {
    ASSERT_EQ(put("Effect", i4(4)), ORVOCTL_OK);  // the old picture fades into the new
    ASSERT_EQ(put("FileName", text(file("grey.bmp", bmpBytes(8, 6)))), ORVOCTL_OK);
    // The first picture's effect is given time to finish, so it shows fully grey.
    orvoctl_advance(5000);
    EXPECT_EQ(shownAt(show_, 100, 75), 0x808080u);
    ASSERT_EQ(put("FileName", text(file("white.bmp", bmpBytes(8, 6, 0xFF)))), ORVOCTL_OK);
    orvoctl_advance(200);
    // 200 ms into the fade, the centre is neither the old grey nor the new white.
    const uint32_t between = shownAt(show_, 100, 75);
    EXPECT_NE(between, 0x808080u);
    EXPECT_NE(between, 0xFFFFFFu);
    orvoctl_advance(5000);
    EXPECT_EQ(shownAt(show_, 100, 75), 0xFFFFFFu);
}

TEST_F(ShowControl, ANewKindOfMediumReplacesTheOld) {
    ASSERT_EQ(put("FileName", text(file("p.bmp", bmpBytes(16, 12)))), ORVOCTL_OK);
    ASSERT_EQ(put("FileName", text(movie("m.avi"))), ORVOCTL_OK);
    EXPECT_EQ(get("MediaType"), zplMediaMovie);
    EXPECT_EQ(get("MediaFormat"), controls::zplFileAVI);
    // Playing the movie and pumping puts the player into play before it is replaced.
    EXPECT_TRUE(call("Play"));
    orvoctl_pump();
    ASSERT_EQ(put("FileName", text(file("q.bmp", bmpBytes(16, 12)))), ORVOCTL_OK);
    EXPECT_EQ(get("MediaType"), zplMediaImage);
    // The movie is closed: nothing more is heard of it.
    notified_.clear();
    orvoctl_advance(1500);
    EXPECT_TRUE(notified_.empty());
    ASSERT_EQ(put("FileName", text("")), ORVOCTL_OK);
    EXPECT_EQ(get("MediaType"), -1);
    EXPECT_EQ(get("MediaFormat"), -1);
}

TEST_F(ShowControl, RefusedPropertyValuesKeepTheOldOnes) {
    struct Case {
        const char *name;
        int32_t bad, kept;
    };
    // Each refused value leaves the previous value: the default PlayCount is 1, and the defaults
    // of ViewStyle and Effect are 0.
    for (const Case &c : {Case{"PlayCount", -1, 1}, Case{"ViewStyle", 4, 0}, Case{"Effect", 5, 0}}) {
        EXPECT_EQ(put(c.name, i4(c.bad)), ORVOCTL_E_EXCEPTION) << c.name;
        EXPECT_EQ(exception_.scode, ole::CTL_E_INVALIDPROPERTYVALUE) << c.name;
        EXPECT_EQ(get(c.name), c.kept) << c.name;
    }
    // 72 is accepted although 5 is refused, so Effect's allowed values are not one run up from 0.
    // PlayCount accepts 0.
    EXPECT_EQ(put("Effect", i4(72)), ORVOCTL_OK);
    EXPECT_EQ(put("PlayCount", i4(0)), ORVOCTL_OK);
}

TEST_F(ShowControl, ANameWaitsForUserMode) {
    ASSERT_EQ(orvoctl_set_user_mode(show_, 0), ORVOCTL_OK);
    // In design mode the name is only stored. The load runs once user mode is set and the clock is
    // advanced, even by 0 ms.
    ASSERT_EQ(put("FileName", text(file("p.bmp", bmpBytes(16, 12)))), ORVOCTL_OK);
    ASSERT_EQ(orvoctl_set_user_mode(show_, 1), ORVOCTL_OK);
    orvoctl_advance(0);
    EXPECT_EQ(get("MediaType"), zplMediaImage);
    // A name that fails to load then reaches the host as the Error event.
    ASSERT_EQ(orvoctl_set_user_mode(show_, 0), ORVOCTL_OK);
    // A load deferred this way reports failure by the Error event rather than by an exception from
    // put.
    ASSERT_EQ(put("FileName", text((folder_ / "missing.bmp").string())), ORVOCTL_OK);
    ASSERT_EQ(orvoctl_set_user_mode(show_, 1), ORVOCTL_OK);
    orvoctl_advance(0);
    EXPECT_EQ(errors_, std::vector<uint32_t>{controls::kScodeFileNotFound});
    EXPECT_EQ(errorCode(), controls::zplErrFileNotFound);
}

TEST_F(ShowControl, PropertiesSaveInTheirOrder) {
    char *saved = nullptr;
    ASSERT_EQ(orvoctl_save_text(show_, &saved, nullptr), ORVOCTL_OK);
    const std::string bag = saved;
    orvoctl_free(saved);
    size_t at = 0;
    for (const char *name : {"AutoPlay", "ControlBar", "Effect", "FileName", "PlayCount", "StatusBar", "ScrollBar",
                             "TrackBar", "ViewStyle"}) {
        // Each name is searched from just past the previous match, at the start of a line, so the
        // names must appear in exactly this order.
        const size_t next = bag.find(std::string("\n") + name + " = ", at);
        ASSERT_NE(next, std::string::npos) << name;
        at = next + 1;
    }
}

// The pages of a multi-page image come from where the first came from:
// the control's copy of a memory block, or the file.  The control is hosted
// here directly in a window of the test's, whose page bar it drives.
class ShowPages : public ShowControl {
protected:
    // A two-page TIFF whose pages are `first` and `second` pixels wide.
    std::string twoPages(int32_t first, int32_t second) {
        std::vector<HGLOBAL> pages;
        for (int32_t width : {first, second}) {
            const std::vector<uint8_t> bmp = bmpBytes(width, 6);
            // The info header and pixels of the BMP, without its 14-byte file header, form one DIB
            // page for the TIFF writer.
            HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE, bmp.size() - 14);
            std::memcpy(GlobalLock(dib), bmp.data() + 14, bmp.size() - 14);
            GlobalUnlock(dib);
            pages.push_back(dib);
        }
        const std::string path = (folder_ / "pages.tif").string();
        int32_t status = 0;
        CmiGenerateAndWrite(pages.data(), 2, path.c_str(), CMI_FORMAT_TIFF, nullptr, 0, &status);
        // A status of 0 means the two-page TIFF was written. The page blocks are freed afterwards,
        // since the file no longer needs them.
        EXPECT_EQ(status, 0);
        for (HGLOBAL page : pages) GlobalFree(page);
        return path;
    }
    // The page bar's step to the next page; the image width afterwards.
    int32_t nextPage(CZPLBMultimediaPlayCtrl &control) {
        view::ViewEngine *engine = control.engine();
        EXPECT_NE(engine, nullptr);
        if (engine == nullptr) return -1;
        EXPECT_EQ(engine->totalPages(), 2);
        const win::HWND bar = engine->barWindow(view::ViewEngine::kControl);
        // The horizontal scroll message carries the page bar's window as its lParam, as a scroll
        // bar would send it to its parent.
        win::SendMessage(control.GetHwnd(), win::WM_HSCROLL, ctl::SB_LINERIGHT, reinterpret_cast<win::LPARAM>(bar));
        return engine->imageWidth();
    }
};

TEST_F(ShowPages, SoundGoesOutOnlyWhileTheHostAsksAndThePlayerPlays) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    win::RegisterClass("ShowPagesHost", win::DefWindowProc);
    const win::HWND parent =
        win::CreateWindowEx(0, "ShowPagesHost", "", win::WS_VISIBLE, 0, 0, 400, 300, nullptr, 0, nullptr);
    ole::Container container;
    CZPLBMultimediaPlayCtrl control;
    // The client site is set before ResetState and before the window is created.
    control.SetClientSite(&container);
    ASSERT_EQ(control.ResetState(), ole::S_OK);
    ASSERT_NE(control.CreateControlWindow(parent, win::RECT{0, 0, 200, 150}), nullptr);
    auto pump = [] {
        win::MSG msg;
        while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&msg);
    };
    control.SetFileName(sound("tone.wav"));
    ASSERT_TRUE(control.Play());
    pump();
    EXPECT_FALSE(control.sounding());  // silent unless asked
    // wParam 1 asks for sound output. Stop and Play follow so that the playback after the request
    // starts with output asked for.
    win::SendMessage(control.GetHwnd(), CZPLBMultimediaPlayCtrl::kSoundOutputMessage, 1, 0);
    ASSERT_TRUE(control.Stop());
    ASSERT_TRUE(control.Play());
    pump();
    EXPECT_TRUE(control.sounding());
    ASSERT_TRUE(control.Pause());
    pump();
    // Pausing the player stops the output even though the host still asks for it.
    EXPECT_FALSE(control.sounding());
    control.DestroyControlWindow();
    win::DestroyWindow(parent);
}

TEST_F(ShowPages, AnotherPageComesFromTheKeptBlockOrTheFile) {
    win::RegisterClass("ShowPagesHost", win::DefWindowProc);
    const win::HWND parent =
        win::CreateWindowEx(0, "ShowPagesHost", "", win::WS_VISIBLE, 0, 0, 400, 300, nullptr, 0, nullptr);
    ole::Container container;
    CZPLBMultimediaPlayCtrl control;
    control.SetClientSite(&container);
    ASSERT_EQ(control.ResetState(), ole::S_OK);
    ASSERT_NE(control.CreateControlWindow(parent, win::RECT{0, 0, 200, 150}), nullptr);

    const std::string path = twoPages(10, 14);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    GlobalUnlock(block);
    ASSERT_TRUE(control.SetMemHandle(reinterpret_cast<intptr_t>(block), static_cast<int32_t>(bytes.size())));
    // The block is freed right after the load, so the second page can only come from the control's
    // own copy.
    GlobalFree(block);  // the control decodes the next page from its own copy
    EXPECT_EQ(control.engine()->imageWidth(), 10);
    EXPECT_EQ(nextPage(control), 14);

    // The same TIFF loaded by name must give its second page from the file.
    control.SetFileName(path);
    EXPECT_EQ(control.engine()->imageWidth(), 10);
    EXPECT_EQ(nextPage(control), 14);
    control.DestroyControlWindow();
    win::DestroyWindow(parent);
}

}  // namespace
}  // namespace orvo::show::test
