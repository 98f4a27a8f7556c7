// The movie/sound play control as a host sees it through the C interface:
// properties and their refusals, persistence, the source rectangle, the
// player's notifications, FileName's errors and downloads, CanPlay's
// synchronous copy, memory blocks, autosize and design mode.  Media are
// described to the scripted driver; the virtual clock moves only when told.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "controls/player/player_control.h"
#include "media_server.h"
#include "orvo/orvoctl.h"
#include "platform/mci/fake/fake_driver.h"
#include "platform/mci/mci.h"
#include "platform/ole/errors.h"
#include "platform/settings.h"
#include "platform/win/win.h"

namespace orvo::player::test {
namespace {

// The scode a refused property setting raises; tests compare it with error_.scode.
constexpr uint32_t kInvalidPropertyValue = 0x800A017C;

orvoctl_variant i4(int32_t v) {
    orvoctl_variant out{};
    out.type = ORVOCTL_VT_I4;
    out.value.i4 = v;
    return out;
}

// The variant holds the pointer v itself, so the caller's string must outlive every use of the
// variant.
orvoctl_variant text(const char *v) {
    orvoctl_variant out{};
    out.type = ORVOCTL_VT_BSTR;
    out.value.text = v;
    return out;
}

// The memory block travels as an integer in the variant.
orvoctl_variant handle(HGLOBAL block) {
    orvoctl_variant out{};
    out.type = ORVOCTL_VT_HANDLE;
    out.value.handle = reinterpret_cast<intptr_t>(block);
    return out;
}

// Unwraps one level of reference and reads the integer-like kinds. Any other kind gives INT32_MIN,
// so a wrong type fails a comparison instead of passing as 0.
int32_t number(const orvoctl_variant &v) {
    const orvoctl_variant &value = v.type == ORVOCTL_VT_BYREF ? *v.value.ref : v;
    switch (value.type) {
    case ORVOCTL_VT_I2: return value.value.i2;
    case ORVOCTL_VT_I4: return value.value.i4;
    case ORVOCTL_VT_BOOL: return value.value.b ? 1 : 0;
    default: return INT32_MIN;
    }
}

struct Event {
    std::string name;
    std::vector<int32_t> numbers;  // the numeric arguments, in order
    std::string description;       // an Error event's
};

class Player : public testing::Test {
protected:
    // Each test gets a folder named after the process id, and the settings point the control's
    // temporary folder into it. The fake drivers are scripted before the library starts, and then
    // the host and a control are made.
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() / ("orvo-player-" + std::to_string(::getpid()));
        // Removes leftovers of an earlier run before the folders are made again.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_ / "tmp");
        settings_.temporaryFolder = (folder_ / "tmp").string();
        platform::installSettings(settings_);
        // The script is cleared before the drivers are installed, so no description from a
        // previous test survives.
        mci::fake::clearScript();
        mci::fake::installFakeDrivers();
        // Whatever is not described by name is a two-second tone (downloads
        // and temporary copies have names of their own making).
        mci::fake::script("*", {mci::fake::waveFacts(2000, 2, 22050, 16)});
        wave_ = write("tone.wav", waveBytes());
        mci::MediaFacts movie = mci::fake::movieFacts(25, 25, 100, 80);
        // The movie's playback breaks off 200 ms in, which the notification test relies on.
        movie.breaksAtMs = 200;
        movie_ = write("movie.avi", aviBytes());
        mci::fake::script(movie_, {movie});
        ASSERT_EQ(orvoctl_init(ORVOCTL_VERSION, 0), ORVOCTL_OK);
        ASSERT_EQ(orvoctl_host_create(640, 480, "player", 0, &host_), ORVOCTL_OK);
        control_ = create();
    }
    // After shutdown the test expects no device to still be open. The default settings are
    // restored before the folder and its temporary copies are removed.
    void TearDown() override {
        win::SetIdleHook({});
        EXPECT_EQ(orvoctl_shutdown(), ORVOCTL_OK);
        platform::installSettings(platform::Settings{});
        EXPECT_EQ(mci::openDeviceCount(), 0);
        std::filesystem::remove_all(folder_);
    }

    // Every control made here reports its events to record with the fixture as user pointer. Tests
    // that call it again replace control_ without destroying the previous control.
    orvoctl_control create() {
        orvoctl_control control = 0;
        EXPECT_EQ(orvoctl_control_create(host_, kPlayerProgId, 10, 10, 320, 300, 0, &control), ORVOCTL_OK);
        orvoctl_set_event_callback(control, record, this);
        return control;
    }
    // Flattens an event's arguments. The first string becomes the description; later strings land
    // in numbers as INT32_MIN, and every other argument as its integer value.
    static void record(void *user, orvoctl_control, int32_t, const char *name, orvoctl_variant *args,
                       size_t count) {
        Event event{name, {}, {}};
        for (size_t i = 0; i < count; ++i) {
            const orvoctl_variant &v = args[i].type == ORVOCTL_VT_BYREF ? *args[i].value.ref : args[i];
            if (v.type == ORVOCTL_VT_BSTR && event.description.empty()) event.description = v.value.text;
            else event.numbers.push_back(number(args[i]));
        }
        // No message box in a test.
        if (event.name == "Error" && count >= 7 && args[6].type == ORVOCTL_VT_BYREF) {
            // Writes true into the seventh argument, which the control passes by reference, before
            // the event is stored.
            args[6].value.ref->type = ORVOCTL_VT_BOOL;
            args[6].value.ref->value.b = 1;
        }
        static_cast<Player *>(user)->events_.push_back(event);
    }

    // Writes bytes under the test folder and returns the full path.
    std::string write(const char *name, const std::string &bytes) {
        const std::string path = (folder_ / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // A RIFF AVI header list the detector takes for a movie.
    static std::string aviBytes() {
        // The explicit length of 24 keeps the embedded zero bytes.
        std::string avi("RIFF\x10\0\0\0AVI LIST\x04\0\0\0hdrl", 24);
        return avi;
    }

    // Reads a property with no arguments and clears the returned variant after taking its number,
    // releasing whatever it holds.
    int32_t get(const char *name) {
        orvoctl_variant out{};
        orvoctl_exception error{};
        EXPECT_EQ(orvoctl_get(control_, name, nullptr, 0, &out, &error), ORVOCTL_OK) << name;
        const int32_t value = number(out);
        orvoctl_variant_clear(&out);
        return value;
    }
    // The put's code, with the exception in error_.
    int put(const char *name, orvoctl_variant value) {
        // Reset first so a stale exception from an earlier call cannot satisfy a check.
        error_ = {};
        return orvoctl_put(control_, name, &value, &error_);
    }
    // With no arguments, data() may be null alongside a count of 0.
    int32_t call(const char *name, std::vector<orvoctl_variant> args = {}) {
        orvoctl_variant out{};
        error_ = {};
        EXPECT_EQ(orvoctl_call(control_, name, args.data(), args.size(), &out, &error_), ORVOCTL_OK) << name;
        const int32_t value = number(out);
        orvoctl_variant_clear(&out);
        return value;
    }
    int32_t errorCode() { return call("GetErrorCode"); }
    // The names of the files currently in the control's temporary folder.
    std::vector<std::string> temporaryFiles() {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(folder_ / "tmp"))
            names.push_back(entry.path().filename().string());
        return names;
    }
    // The first numeric argument of each ReadyStateChange event, in order.
    std::vector<int32_t> readyStates() {
        std::vector<int32_t> states;
        for (const Event &e : events_)
            if (e.name == "ReadyStateChange") states.push_back(e.numbers.at(0));
        return states;
    }
    // The returned pointer points into events_ and is invalidated once more events are recorded.
    const Event *find(const char *name) {
        for (const Event &e : events_)
            if (e.name == name) return &e;
        return nullptr;
    }
    // The control's size from what it shows.
    std::pair<int32_t, int32_t> shownSize() {
        // orvoctl_render returns a memory block starting with a bitmap header, whose 32-bit width
        // and height sit at offsets 4 and 8. The block is freed here.
        HGLOBAL dib = nullptr;
        EXPECT_EQ(orvoctl_render(control_, &dib), ORVOCTL_OK);
        const auto *header = static_cast<const uint8_t *>(GlobalLock(dib));
        int32_t width = 0, height = 0;
        std::memcpy(&width, header + 4, 4);
        std::memcpy(&height, header + 8, 4);
        GlobalUnlock(dib);
        GlobalFree(dib);
        return {width, height};
    }

    std::filesystem::path folder_;
    platform::Settings settings_;
    std::string wave_, movie_;
    orvoctl_host host_ = 0;
    orvoctl_control control_ = 0;
    orvoctl_exception error_{};
    std::vector<Event> events_;
};

// --- properties ------------------------------------------------------------------

TEST_F(Player, ARefusedSettingRaises380AndKeepsTheOldValue) {
    ASSERT_EQ(put("PlayCount", i4(3)), ORVOCTL_OK);
    // A refused value returns ORVOCTL_E_EXCEPTION with the scode in error_, and the property keeps
    // 3.
    EXPECT_EQ(put("PlayCount", i4(-1)), ORVOCTL_E_EXCEPTION);
    EXPECT_EQ(error_.scode, kInvalidPropertyValue);
    EXPECT_EQ(get("PlayCount"), 3);
    orvoctl_variant slow{};
    slow.type = ORVOCTL_VT_R8;
    slow.value.r8 = 0.1;
    EXPECT_EQ(put("Speed", slow), ORVOCTL_E_EXCEPTION);
    // ViewStyle 4 is out of range, and the property keeps its default of 0.
    EXPECT_EQ(put("ViewStyle", i4(4)), ORVOCTL_E_EXCEPTION);
    EXPECT_EQ(get("ViewStyle"), 0);
}

// Each name is searched from the position where the previous one was found, so the names must
// appear in this order. TrackBar is expected to be absent from the bag even though it was set.
TEST_F(Player, TheSavedBagHoldsTheSettingsInTheirOrder) {
    ASSERT_EQ(put("TrackBar", i4(0)), ORVOCTL_OK);
    ASSERT_EQ(put("PlayCount", i4(4)), ORVOCTL_OK);
    char *saved = nullptr;
    ASSERT_EQ(orvoctl_save_text(control_, &saved, nullptr), ORVOCTL_OK);
    const std::string bag(saved);
    orvoctl_free(saved);
    size_t at = 0;
    for (const char *name : {"FileName", "Speed", "Unit", "From", "To", "StatusBar", "Controlbar", "SliderBar",
                             "AutoPlay", "ViewStyle", "PlayCount", "ControlBarStyle"}) {
        const size_t found = bag.find(std::string(name) + " =", at);
        ASSERT_NE(found, std::string::npos) << name << " after " << at << " in\n" << bag;
        at = found;
    }
    EXPECT_EQ(bag.find("TrackBar"), std::string::npos);

    // A second control on the same host loads the bag. The test expects TrackBar to read 0 and
    // ControlBar to read 1 afterwards.
    control_ = create();
    orvoctl_exception error{};
    ASSERT_EQ(orvoctl_load_text(control_, bag.c_str(), bag.size(), &error), ORVOCTL_OK) << error.description;
    EXPECT_EQ(get("TrackBar"), 0);
    EXPECT_EQ(get("PlayCount"), 4);
    EXPECT_EQ(get("ControlBar"), 1);
}

struct EmptyValue {
    const char *property;
    int32_t value;
};

class EmptyPlayer : public Player, public testing::WithParamInterface<EmptyValue> {};

// A failed SetSourceRect with no medium sets error 1001. Reading each read-only property then
// gives its empty value and leaves 1001 in place.
TEST_P(EmptyPlayer, ReadOnlyValuesLeaveTheErrorAsItWas) {
    EXPECT_EQ(call("SetSourceRect", {i4(-1), i4(0), i4(10), i4(10)}), 0);
    EXPECT_EQ(get(GetParam().property), GetParam().value);
    EXPECT_EQ(errorCode(), 1001);
}

INSTANTIATE_TEST_SUITE_P(
    Values, EmptyPlayer,
    testing::Values(EmptyValue{"MediaFormat", -1}, EmptyValue{"Channels", -1}, EmptyValue{"SamplesPerSecond", -1},
                    EmptyValue{"BitsPerSample", -1}, EmptyValue{"BitsPerPel", -1}, EmptyValue{"MovieWidth", 0},
                    EmptyValue{"MovieHeight", 0}, EmptyValue{"Length", 0}),
    [](const auto &info) { return std::string(info.param.property); });

// The medium is described by the "*" script: two channels and 2000 ms.
TEST_F(Player, ASoundHasNoMovieSize) {
    ASSERT_EQ(put("FileName", text(wave_.c_str())), ORVOCTL_OK) << error_.description;
    EXPECT_EQ(get("MediaFormat"), 201);
    EXPECT_EQ(get("MovieWidth"), 0);
    EXPECT_EQ(get("MovieHeight"), 0);
    EXPECT_EQ(get("Channels"), 2);
    EXPECT_EQ(get("Length"), 2000);
    EXPECT_EQ(errorCode(), 0);
}

// --- the source rectangle ------------------------------------------------------------

TEST_F(Player, TheSourceRectangleIsCheckedAndCached) {
    // Without a medium the rectangle is refused and the error is 1001.
    EXPECT_EQ(call("SetSourceRect", {i4(-1), i4(0), i4(10), i4(10)}), 0);
    EXPECT_EQ(errorCode(), 1001);
    ASSERT_EQ(put("FileName", text(movie_.c_str())), ORVOCTL_OK) << error_.description;
    orvoctl_variant out[4] = {};
    std::vector<orvoctl_variant> refs;
    // Four reference variants pointing into out, through which GetSourceRect writes its four
    // numbers.
    for (orvoctl_variant &o : out) {
        orvoctl_variant r{};
        r.type = ORVOCTL_VT_BYREF;
        r.value.ref = &o;
        refs.push_back(r);
    }
    EXPECT_EQ(call("GetSourceRect", refs), 1);
    // After opening, the rectangle covers the whole 100 by 80 movie.
    EXPECT_EQ((std::vector<int32_t>{number(out[0]), number(out[1]), number(out[2]), number(out[3])}),
              (std::vector<int32_t>{0, 0, 100, 80}));
    // A part at the movie's far corner is a part of it.
    EXPECT_EQ(call("SetSourceRect", {i4(20), i4(30), i4(80), i4(50)}), 1);
    EXPECT_EQ(call("GetSourceRect", refs), 1);
    EXPECT_EQ((std::vector<int32_t>{number(out[0]), number(out[1]), number(out[2]), number(out[3])}),
              (std::vector<int32_t>{20, 30, 80, 50}));
    EXPECT_EQ(call("SetSourceRect", {i4(30), i4(30), i4(80), i4(50)}), 0);
    EXPECT_EQ(errorCode(), 1001);
}

// --- notifications ---------------------------------------------------------------------

TEST_F(Player, AnErrorNotificationTakesThePlayersError) {
    // A failed SetSourceRect sets 1001 before Play; a successful Play resets the error to 0. A
    // failed SetSourceRect after Play sets 1001 again before the break.
    ASSERT_EQ(put("FileName", text(movie_.c_str())), ORVOCTL_OK) << error_.description;
    EXPECT_EQ(call("SetSourceRect", {i4(-1), i4(0), i4(10), i4(10)}), 0);
    EXPECT_EQ(call("Play"), 1);
    EXPECT_EQ(errorCode(), 0);
    EXPECT_EQ(call("SetSourceRect", {i4(-1), i4(0), i4(10), i4(10)}), 0);
    // The medium breaks off at 200 ms: the player stops and says so.
    orvoctl_advance(500);
    // Collects the numeric arguments of each Notify event, in order.
    std::vector<std::vector<int32_t>> notified;
    for (const Event &e : events_)
        if (e.name == "Notify") notified.push_back(e.numbers);
    // Started, failed, stopped.
    EXPECT_EQ(notified, (std::vector<std::vector<int32_t>>{{1, 0}, {5, 0}, {2, 0}}));
    // The player stopped cleanly after the failure: its error is 0, not the
    // control's 1001 of before.
    EXPECT_EQ(errorCode(), 0);
}

// --- FileName ------------------------------------------------------------------------------

struct NameCase {
    // path builds the name from the fixture, windows95 selects the older system settings, and
    // scode is the one the put must raise.
    const char *name;
    std::function<std::string(Player &)> path;
    bool windows95;
    uint32_t scode;
};

// Exposes the fixture's protected write and folder to the parameter lambdas, which receive a
// Player reference.
class FileNames : public Player, public testing::WithParamInterface<NameCase> {
public:
    std::string file(const char *name, const std::string &bytes) { return write(name, bytes); }
    std::string in(const std::string &relative) { return (folder_ / relative).string(); }
};

TEST_P(FileNames, RaiseTheirErrors) {
    if (GetParam().windows95) {
        // The system is asked when the control (and its player) is made.
        settings_.platformNT = false;
        platform::installSettings(settings_);
        // A new control replaces control_ after the older system settings are installed.
        control_ = create();
    }
    const std::string path = GetParam().path(*this);
    // Every case is refused with its scode, leaves no medium, and keeps the name as given.
    EXPECT_EQ(put("FileName", text(path.c_str())), ORVOCTL_E_EXCEPTION);
    EXPECT_EQ(error_.scode, GetParam().scode);
    EXPECT_EQ(get("MediaFormat"), -1);
    // The name stays what the host gave.
    orvoctl_variant out{};
    ASSERT_EQ(orvoctl_get(control_, "FileName", nullptr, 0, &out, nullptr), ORVOCTL_OK);
    EXPECT_STREQ(out.value.text, path.c_str());
    orvoctl_variant_clear(&out);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, FileNames,
    testing::Values(
        NameCase{"NoMedium", [](Player &p) { return static_cast<FileNames &>(p).file("notes.wav", "plain text"); },
                 false, 0x800A0141},
        NameCase{"Missing", [](Player &p) { return static_cast<FileNames &>(p).in("gone.wav"); }, false, 0x800A0035},
        NameCase{"MissingFolder", [](Player &p) { return static_cast<FileNames &>(p).in("nowhere/gone.wav"); }, false,
                 0x800A004C},
        // The 95/98 drivers take no path beyond 127 characters.
        NameCase{"LongPathOn95",
                 [](Player &p) {
                     // 130 characters plus ".wav" and the folder gives a path beyond 127
                     // characters.
                     return static_cast<FileNames &>(p).file((std::string(130, 'l') + ".wav").c_str(), waveBytes());
                 },
                 true, 0x800A004B}),
    [](const auto &info) { return std::string(info.param.name); });

struct SystemCase {
    const char *name;
    bool platformNT;
    int major;
};

class UrlsWithoutDownloads : public Player, public testing::WithParamInterface<SystemCase> {};

TEST_P(UrlsWithoutDownloads, AreFilesNotFound) {
    // Under each of these system settings, a URL name raises the missing-file scode 0x800A0035 and
    // the ready state stays 2.
    settings_.platformNT = GetParam().platformNT;
    settings_.majorVersion = GetParam().major;
    platform::installSettings(settings_);
    EXPECT_EQ(put("FileName", text("http://127.0.0.1:9/tone.wav")), ORVOCTL_E_EXCEPTION);
    EXPECT_EQ(error_.scode, 0x800A0035u);
    EXPECT_EQ(get("ReadyState"), 2);
}

INSTANTIATE_TEST_SUITE_P(Systems, UrlsWithoutDownloads,
                         testing::Values(SystemCase{"NT3", true, 3}, SystemCase{"NT5", true, 5},
                                         SystemCase{"Win32s", false, 3}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- downloads ---------------------------------------------------------------------------------

TEST_F(Player, ADownloadedMediumOpensWhenItArrives) {
    // The put succeeds at once with ReadyState 1 while the download runs. Advancing 100 ms lets it
    // finish, and the states go 1 then 4, opening the medium with no Error event.
    MediaServer server;
    ASSERT_TRUE(server.ok());
    const std::string url = server.url("/tone.wav");
    ASSERT_EQ(put("FileName", text(url.c_str())), ORVOCTL_OK) << error_.description;
    EXPECT_EQ(get("ReadyState"), 1);
    orvoctl_advance(100);
    EXPECT_EQ(readyStates(), (std::vector<int32_t>{1, 4}));
    EXPECT_EQ(get("MediaFormat"), 201);
    EXPECT_EQ(find("Error"), nullptr);
}

struct DownloadCase {
    const char *name;
    const char *path;
    int32_t number;
};

class FailedDownloads : public Player, public testing::WithParamInterface<DownloadCase> {};

// A failed download is not raised by the put. It fires an Error event whose first number is the
// case's number and whose description is the standard text of CustomCtlScode of that number.
TEST_P(FailedDownloads, FireError) {
    MediaServer server;
    ASSERT_TRUE(server.ok());
    const std::string url = server.url(GetParam().path);
    ASSERT_EQ(put("FileName", text(url.c_str())), ORVOCTL_OK) << error_.description;
    orvoctl_advance(100);
    const Event *error = find("Error");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->numbers.at(0), GetParam().number);
    const auto scode = ole::CustomCtlScode(static_cast<uint16_t>(GetParam().number));
    EXPECT_EQ(error->description, ole::StandardErrorText(scode));
    EXPECT_EQ(get("MediaFormat"), -1);
}

INSTANTIATE_TEST_SUITE_P(Downloads, FailedDownloads,
                         testing::Values(DownloadCase{"Missing", "/missing.wav", 53},
                                         DownloadCase{"NoMedium", "/text.wav", 321}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Player, ANewNameAbortsADownloadAndLeavesNothingBehind) {
    MediaServer server;
    ASSERT_TRUE(server.ok());
    const std::string url = server.url("/slow.wav");
    ASSERT_EQ(put("FileName", text(url.c_str())), ORVOCTL_OK) << error_.description;
    // Once part of it has arrived, a new name.
    bool renamed = false;
    // The hook waits until the partial download has a nonempty temporary file, then sets a new
    // name once; renamed keeps it from acting twice.
    win::SetIdleHook([&] {
        if (renamed || temporaryFiles().empty() || std::filesystem::file_size(folder_ / "tmp" / "slow.wav") == 0)
            return;
        renamed = true;
        EXPECT_EQ(put("FileName", text(wave_.c_str())), ORVOCTL_OK) << error_.description;
    });
    orvoctl_advance(100);
    win::SetIdleHook({});
    ASSERT_TRUE(renamed);
    // The aborted download drops the state back to 2, deletes its temporary file, and fires no
    // Error, while the new local name opens as a sound.
    EXPECT_EQ(readyStates(), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(get("ReadyState"), 2);
    EXPECT_TRUE(temporaryFiles().empty());
    EXPECT_EQ(get("MediaFormat"), 201);
    EXPECT_EQ(find("Error"), nullptr);
}

// --- CanPlay -------------------------------------------------------------------------------------

TEST_F(Player, CanPlayCopiesAUrlAndDeletesTheCopy) {
    MediaServer server;
    ASSERT_TRUE(server.ok());
    // CanPlay works synchronously: a reachable URL gives 1 with error 0, a missing one gives 0
    // with 2110, and neither leaves a temporary copy. Local paths are answered the same way.
    EXPECT_EQ(call("CanPlay", {text(server.url("/tone.wav").c_str())}), 1);
    EXPECT_EQ(errorCode(), 0);
    EXPECT_TRUE(temporaryFiles().empty());
    EXPECT_EQ(call("CanPlay", {text(server.url("/missing.wav").c_str())}), 0);
    EXPECT_EQ(errorCode(), 2110);
    EXPECT_TRUE(temporaryFiles().empty());
    EXPECT_EQ(call("CanPlay", {text(wave_.c_str())}), 1);
    EXPECT_EQ(call("CanPlay", {text((folder_ / "gone.wav").c_str())}), 0);
    EXPECT_EQ(errorCode(), 2110);
}

// --- memory blocks ---------------------------------------------------------------------------------

HGLOBAL blockOf(const std::string &bytes) {
    // A moveable block holding a copy of the bytes; the caller frees it.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    GlobalUnlock(block);
    return block;
}

TEST_F(Player, MemoryBlocks) {
    // A null handle gives 0 with error 2110, and a block of text gives 0 with 2001. The wave
    // header opens as a sound.
    EXPECT_EQ(call("SetMemHandle", {handle(nullptr), i4(0)}), 0);
    EXPECT_EQ(errorCode(), 2110);
    HGLOBAL text = blockOf("nothing to play");
    EXPECT_EQ(call("SetMemHandle", {handle(text), i4(15)}), 0);
    EXPECT_EQ(errorCode(), 2001);
    HGLOBAL wave = blockOf(waveBytes());
    EXPECT_EQ(call("SetMemHandle", {handle(wave), i4(static_cast<int32_t>(waveBytes().size()))}), 1);
    EXPECT_EQ(errorCode(), 0);
    EXPECT_EQ(get("MediaFormat"), 201);
    // A null handle clears the medium and its temporary copy.
    EXPECT_EQ(call("SetMemHandle", {handle(nullptr), i4(0)}), 0);
    EXPECT_EQ(get("MediaFormat"), -1);
    EXPECT_TRUE(temporaryFiles().empty());
    // The test frees both blocks itself after the control has let go of the medium.
    GlobalFree(text);
    GlobalFree(wave);
}

// --- sizing and design mode ------------------------------------------------------------------------------

struct FrameCase {
    const char *name;
    int16_t appearance, border;
    // extra is what the frame adds to each side: 2 for Appearance 1, 1 for BorderStyle 1, 3 for
    // both. The width grows by twice that, e.g. 114 + 6 = 120 for Both.
    int32_t extra;  // added to each side
};

class Autosize : public Player, public testing::WithParamInterface<FrameCase> {};

TEST_P(Autosize, AddsTheFrameToThePlayer) {
    ASSERT_EQ(put("FileName", text(movie_.c_str())), ORVOCTL_OK) << error_.description;
    ASSERT_EQ(put("ViewStyle", i4(3)), ORVOCTL_OK);
    const auto bare = shownSize();
    ASSERT_EQ(put("Appearance", i4(GetParam().appearance)), ORVOCTL_OK);
    ASSERT_EQ(put("BorderStyle", i4(GetParam().border)), ORVOCTL_OK);
    const auto framed = shownSize();
    EXPECT_EQ(framed.first, bare.first + 2 * GetParam().extra);
    EXPECT_EQ(framed.second, bare.second + 2 * GetParam().extra);
    // The movie with its control bar and status bar.
    EXPECT_EQ(bare.first, 114);
    EXPECT_GT(bare.second, 80 + 34);
    char *saved = nullptr;
    ASSERT_EQ(orvoctl_save_text(control_, &saved, nullptr), ORVOCTL_OK);
    const std::string bag(saved);
    orvoctl_free(saved);
    // The saved extent is in hundredths of a millimetre at 96 pixels per inch, rounded by adding
    // half of 96. For 114 pixels: (2540 × 114 + 48) / 96 = 289608 / 96, which truncates to 3016.
    const int32_t extent = (2540 * framed.first + 48) / 96;
    EXPECT_NE(bag.find("_ExtentX = i4 " + std::to_string(extent)), std::string::npos) << bag;
}

INSTANTIATE_TEST_SUITE_P(Frames, Autosize,
                         testing::Values(FrameCase{"Flat", 0, 0, 0}, FrameCase{"Edge", 1, 0, 2},
                                         FrameCase{"Border", 0, 1, 1}, FrameCase{"Both", 1, 1, 3}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Player, DesignModeNeverOpensAMedium) {
    // In design mode the name is accepted but no device opens, MediaFormat raises, and
    // SetMemHandle returns 0. Switching to user mode opens exactly one device holding a sound.
    ASSERT_EQ(orvoctl_set_user_mode(control_, 0), ORVOCTL_OK);
    ASSERT_EQ(put("FileName", text(wave_.c_str())), ORVOCTL_OK);
    EXPECT_EQ(mci::openDeviceCount(), 0);
    orvoctl_variant out{};
    EXPECT_EQ(orvoctl_get(control_, "MediaFormat", nullptr, 0, &out, &error_), ORVOCTL_E_EXCEPTION);
    HGLOBAL wave = blockOf(waveBytes());
    EXPECT_EQ(call("SetMemHandle", {handle(wave), i4(12)}), 0);
    EXPECT_EQ(mci::openDeviceCount(), 0);
    GlobalFree(wave);
    ASSERT_EQ(orvoctl_set_user_mode(control_, 1), ORVOCTL_OK);
    EXPECT_EQ(mci::openDeviceCount(), 1);
    EXPECT_EQ(get("MediaFormat"), 201);
}

// --- the error tables -------------------------------------------------------------------------------------

struct TableCase {
    const char *name;
    // The mapping function under test, taking a driver code.
    LoadError (*map)(int32_t);
    int32_t code;
    uint16_t number;
    // A null text means the expected description is the standard text of the expected scode.
    const char *text;  // null: the standard text
};

class ErrorTables : public testing::TestWithParam<TableCase> {};

// Each mapping gives CustomCtlScode of the row's number and a description that is never empty.
TEST_P(ErrorTables, MapCodesToTheirScodeAndText) {
    const LoadError error = GetParam().map(GetParam().code);
    EXPECT_EQ(error.scode, ole::CustomCtlScode(GetParam().number));
    const std::string expected =
        GetParam().text != nullptr ? GetParam().text : std::string(ole::StandardErrorText(error.scode));
    EXPECT_EQ(error.description, expected);
    EXPECT_FALSE(error.description.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ErrorTables,
    testing::Values(TableCase{"Set2000", fileNameError, 2000, 321, nullptr},
                    TableCase{"Set2001", fileNameError, 2001, 321, nullptr},
                    TableCase{"Set2110", fileNameError, 2110, 53, nullptr},
                    TableCase{"Set2112", fileNameError, 2112, 76, nullptr},
                    TableCase{"Set2120", fileNameError, 2120, 75, nullptr},
                    TableCase{"Set2130", fileNameError, 2130, 61, nullptr},
                    TableCase{"SetOther", fileNameError, 8000, 321, "デバイスエラーが発生しました。"},
                    TableCase{"Copy2000", downloadedFileError, 2000, 321, nullptr},
                    TableCase{"Copy2110", downloadedFileError, 2110, 53, nullptr},
                    TableCase{"Copy2120", downloadedFileError, 2120, 75, nullptr},
                    TableCase{"Copy8000", downloadedFileError, 8000, 1001, "デバイスエラーが発生しました。"},
                    TableCase{"Copy8001", downloadedFileError, 8001, 1002, "デバイスが見つかりません。"},
                    TableCase{"Copy8002", downloadedFileError, 8002, 1003, "デバイスがインストールされていません。"},
                    TableCase{"CopyOther", downloadedFileError, 2001, 57, nullptr},
                    TableCase{"Download2110", downloadError, 2110, 53, nullptr},
                    TableCase{"Download2112", downloadError, 2112, 76, nullptr},
                    TableCase{"Download2130", downloadError, 2130, 61, nullptr},
                    TableCase{"DownloadOther", downloadError, 2120, 75, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// controlErrorText gives the control's own texts for its codes, such as 1000 and 1003, and null
// outside them, as for 999.
TEST(ControlTexts, AreTheControlsOwn) {
    EXPECT_STREQ(controlErrorText(1000), "メソッドエラー");
    EXPECT_STREQ(controlErrorText(1003), "デバイスがインストールされていません。");
    EXPECT_EQ(controlErrorText(999), nullptr);
}

}  // namespace
}  // namespace orvo::player::test
