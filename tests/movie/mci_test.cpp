// The media command layer on the scripted driver and a virtual clock: the
// media clock, ranges, speed, units and every notification as the player
// depends on it; the profile; the SMF reader.
#include "platform/mci/mci.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/clock.h"
#include "platform/mci/driver.h"
#include "platform/mci/fake/fake_driver.h"
#include "platform/mci/profile.h"
#include "platform/mci/sinks.h"
#include "platform/mci/smf.h"
#include "platform/settings.h"

namespace orvo::mci {
namespace {

// One notification as the listener window received it: the code from wParam and the device from
// lParam. Compared field by field in the expectations.
struct Heard {
    DWORD code;
    MCIDEVICEID device;
    bool operator==(const Heard &) const = default;
};
// Global because listenerProc is a free function. It is cleared in SetUp, so each test sees only
// its own notifications.
std::vector<Heard> gHeard;

// Records MM_MCINOTIFY messages and still passes every message on to the default handler.
win::LRESULT listenerProc(HWND window, UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    if (message == MM_MCINOTIFY) gHeard.push_back({static_cast<DWORD>(wParam), static_cast<MCIDEVICEID>(lParam)});
    return win::DefWindowProc(window, message, wParam, lParam);
}

class Mci : public testing::Test {
protected:
    // The script is cleared before the fake drivers are installed and the media scripted. An
    // element left unscripted therefore fails to open, as OpenFailuresAndAliases relies on.
    void SetUp() override {
        win::RegisterClass("MciListener", listenerProc);
        listener_ = win::CreateWindowEx(0, "MciListener", "", 0, 0, 0, 10, 10, nullptr, 0, nullptr);
        gHeard.clear();
        fake::clearScript();
        fake::installFakeDrivers();
        fake::script("movie.avi", {fake::movieFacts(100, 10, 32, 24)});  // 10 s
        // The scripted channels, rate and bit depth are the values that
        // SoundDevicesAnswerTheirOwnStatusItems reads back.
        fake::script("tone.wav", {fake::waveFacts(2000, 2, 22050, 16)});
        fake::script("song.mid", {fake::midiFacts(3000)});
    }
    // Closes every device that was recorded as opened. The count check then fails any test that
    // opened a device without recording it.
    void TearDown() override {
        for (MCIDEVICEID id : opened_) mciSendCommand(id, MCI_CLOSE, 0, 0);
        win::DestroyWindow(listener_);
        EXPECT_EQ(openDeviceCount(), 0);
    }
    // Opens with MCI_WAIT and records the id, so TearDown closes the device.
    MCIDEVICEID open(const char *type, const char *element) {
        MCI_OPEN_PARMS parms;
        parms.lpstrDeviceType = type;
        parms.lpstrElementName = element;
        EXPECT_EQ(mciSendCommand(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT | MCI_WAIT,
                                 reinterpret_cast<DWORD_PTR>(&parms)), 0u);
        opened_.push_back(parms.wDeviceID);
        return parms.wDeviceID;
    }
    // Moves the clock in 10 ms steps, dispatching what arrives.
    void run(uint64_t ms) {
        // Makes ms / 10 + 1 passes, and the first does not advance the clock. run(0) therefore
        // only dispatches what is already posted, and run(5990) advances 599 steps, 5990 ms.
        for (uint64_t done = 0; done <= ms; done += 10) {
            if (done) clock_.advance(10);
            win::MSG msg;
            while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&msg);
        }
    }
    DWORD status(MCIDEVICEID id, DWORD item) {
        MCI_STATUS_PARMS parms;
        parms.dwItem = item;
        EXPECT_EQ(mciSendCommand(id, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<DWORD_PTR>(&parms)), 0u);
        return static_cast<DWORD>(parms.dwReturn);
    }
    // The default flags ask for a notification, and the callback is always the listener window.
    MCIERROR play(MCIDEVICEID id, DWORD flags = MCI_NOTIFY, DWORD from = 0, DWORD to = 0) {
        MCI_PLAY_PARMS parms;
        parms.dwCallback = reinterpret_cast<DWORD_PTR>(listener_);
        parms.dwFrom = from;
        parms.dwTo = to;
        return mciSendCommand(id, MCI_PLAY, flags, reinterpret_cast<DWORD_PTR>(&parms));
    }

    // clock_ is declared before scoped_, so it is constructed before scoped_ installs it and
    // outlives it. The virtual clock starts at 1000.
    platform::VirtualClock clock_{1000};
    platform::ScopedClock scoped_{clock_};
    HWND listener_ = nullptr;
    std::vector<MCIDEVICEID> opened_;
};

TEST_F(Mci, PlayToTheEndNotifiesSuccessOnceWhenTheClockPassesTheEnd) {
    MCIDEVICEID id = open("avivideo", "movie.avi");
    // With the default millisecond format, 100 frames at 10 per second give a length of 10000.
    EXPECT_EQ(status(id, MCI_STATUS_LENGTH), 10000u);
    ASSERT_EQ(play(id), 0u);
    run(4000);
    EXPECT_EQ(status(id, MCI_STATUS_MODE), MCI_MODE_PLAY);
    EXPECT_EQ(status(id, MCI_STATUS_POSITION), 4000u);
    EXPECT_TRUE(gHeard.empty());
    // 4000 + 5990 = 9990 ms, still short of the end.
    run(5990);
    EXPECT_TRUE(gHeard.empty());
    // The next 20 ms pass 10000. The position stops at the length, and the success arrives once,
    // as the later second of running confirms.
    run(20);
    EXPECT_EQ(gHeard, (std::vector<Heard>{{MCI_NOTIFY_SUCCESSFUL, id}}));
    EXPECT_EQ(status(id, MCI_STATUS_MODE), MCI_MODE_STOP);
    EXPECT_EQ(status(id, MCI_STATUS_POSITION), 10000u);
    run(1000);
    EXPECT_EQ(gHeard.size(), 1u);
}

TEST_F(Mci, StopAndSeekAbortAndANewNotifyingPlaySupersedes) {
    MCIDEVICEID id = open("AVIVideo", "movie.avi");
    play(id);
    run(100);
    // A second notifying play replaces the first, whose notification ends as superseded.
    play(id);
    run(100);
    MCI_GENERIC_PARMS stop;
    // Stop ends the second play with an aborted notification. The seek below ends the third play
    // the same way.
    mciSendCommand(id, MCI_STOP, MCI_WAIT, reinterpret_cast<DWORD_PTR>(&stop));
    play(id);
    MCI_SEEK_PARMS seek;
    seek.dwTo = 50;
    mciSendCommand(id, MCI_SEEK, MCI_TO | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&seek));
    // run(0) dispatches the three posted notifications without moving the clock.
    run(0);
    EXPECT_EQ(gHeard, (std::vector<Heard>{{MCI_NOTIFY_SUPERSEDED, id}, {MCI_NOTIFY_ABORTED, id}, {MCI_NOTIFY_ABORTED, id}}));
    EXPECT_EQ(status(id, MCI_STATUS_POSITION), 50u);
    EXPECT_EQ(status(id, MCI_STATUS_MODE), MCI_MODE_STOP);
}

TEST_F(Mci, RangeSpeedAndFramesFollowTheMediaClock) {
    MCIDEVICEID id = open("AVIVideo", "movie.avi");
    MCI_DGV_SET_PARMS set;
    set.dwTimeFormat = MCI_FORMAT_FRAMES;
    // Speed 2000 is twice the normal 1000. Frames then advance at 20 per second.
    set.dwSpeed = 2000;
    ASSERT_EQ(mciSendCommand(id, MCI_SET, MCI_SET_TIME_FORMAT | MCI_DGV_SET_SPEED, reinterpret_cast<DWORD_PTR>(&set)), 0u);
    EXPECT_EQ(status(id, MCI_STATUS_LENGTH), 100u);
    // From frame 20 to frame 60: 40 frames, which take 2000 ms at this speed.
    ASSERT_EQ(play(id, MCI_NOTIFY | MCI_FROM | MCI_TO, 20, 60), 0u);
    run(1000);  // 20 frames at twice 10 per second
    EXPECT_EQ(status(id, MCI_STATUS_POSITION), 40u);
    EXPECT_TRUE(gHeard.empty());
    run(1000);
    EXPECT_EQ(gHeard, (std::vector<Heard>{{MCI_NOTIFY_SUCCESSFUL, id}}));
    EXPECT_EQ(status(id, MCI_STATUS_POSITION), 60u);
    uint32_t positionMs = 0, lengthMs = 0;
    // Returns milliseconds whatever the time format: frame 60 at 10 per second is 6000, and 100
    // frames is 10000.
    ASSERT_EQ(deviceTimesMs(id, positionMs, lengthMs), 0u);
    EXPECT_EQ(positionMs, 6000u);
    EXPECT_EQ(lengthMs, 10000u);
    // A start after the end is refused, as is a start beyond the 100-frame length.
    EXPECT_EQ(play(id, MCI_NOTIFY | MCI_FROM | MCI_TO, 60, 20), MCIERR_OUTOFRANGE);
    EXPECT_EQ(play(id, MCI_NOTIFY | MCI_FROM, 101), MCIERR_OUTOFRANGE);
}

TEST_F(Mci, PauseKeepsThePositionAndPlayResumesFromIt) {
    MCIDEVICEID id = open("AVIVideo", "movie.avi");
    play(id);
    run(1500);
    MCI_GENERIC_PARMS pause;
    mciSendCommand(id, MCI_PAUSE, MCI_WAIT, reinterpret_cast<DWORD_PTR>(&pause));
    run(3000);
    EXPECT_EQ(status(id, MCI_STATUS_MODE), MCI_MODE_PAUSE);
    // The virtual clock ran 3000 ms during the pause, but the position did not move.
    EXPECT_EQ(status(id, MCI_STATUS_POSITION), 1500u);
    play(id);
    // Resuming from 1500, 8500 ms reach 10000 exactly. The first play's notification is recorded
    // as aborted and the resumed play's as successful.
    run(8500);
    EXPECT_EQ(gHeard, (std::vector<Heard>{{MCI_NOTIFY_ABORTED, id}, {MCI_NOTIFY_SUCCESSFUL, id}}));
}

TEST_F(Mci, AMediumThatBreaksOffEndsItsPlayWithFailure) {
    MediaFacts facts = fake::movieFacts(100, 10, 32, 24);
    // Ending the medium at 2500 ms, partway through, makes the play end with a failure
    // notification, and the position stays where it broke.
    facts.breaksAtMs = 2500;
    fake::script("broken.avi", {facts});
    MCIDEVICEID id = open("AVIVideo", "broken.avi");
    play(id);
    run(3000);
    EXPECT_EQ(gHeard, (std::vector<Heard>{{MCI_NOTIFY_FAILURE, id}}));
    EXPECT_EQ(status(id, MCI_STATUS_POSITION), 2500u);
    EXPECT_EQ(status(id, MCI_STATUS_MODE), MCI_MODE_STOP);
}

TEST_F(Mci, AnOverlayBoardNeverNotifiesButItsClockStillEnds) {
    fake::script("board.mpg", {fake::movieFacts(50, 25, 352, 240)});
    // 50 frames at 25 per second is 2000 ms. Even though play asked for a notification, none
    // arrives, yet the position stops at 2000 and the device stops.
    MCIDEVICEID id = open("ReelMagic", "board.mpg");
    play(id);
    run(2500);
    EXPECT_TRUE(gHeard.empty());
    EXPECT_EQ(status(id, MCI_STATUS_POSITION), 2000u);
    EXPECT_EQ(status(id, MCI_STATUS_MODE), MCI_MODE_STOP);
}

TEST_F(Mci, SoundDevicesAnswerTheirOwnStatusItems) {
    MCIDEVICEID wave = open("waveaudio", "tone.wav");
    EXPECT_EQ(status(wave, MCI_WAVE_STATUS_CHANNELS), 2u);
    EXPECT_EQ(status(wave, MCI_WAVE_STATUS_SAMPLESPERSEC), 22050u);
    EXPECT_EQ(status(wave, MCI_WAVE_STATUS_BITSPERSAMPLE), 16u);
    NullSink sink;
    // 1000 ms at 22050 samples per second is 22050 frames. A reversed range is refused.
    ASSERT_EQ(renderDeviceAudioMs(wave, 500, 1500, sink), 0u);
    EXPECT_EQ(sink.frames(), 22050u);
    EXPECT_EQ(renderDeviceAudioMs(wave, 1500, 500, sink), MCIERR_OUTOFRANGE);
    MCIDEVICEID midi = open("Sequencer", "song.mid");
    MCI_STATUS_PARMS parms;
    parms.dwItem = MCI_WAVE_STATUS_CHANNELS;
    // The sequencer does not answer the wave device's status items.
    EXPECT_EQ(mciSendCommand(midi, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<DWORD_PTR>(&parms)),
              MCIERR_UNSUPPORTED_FUNCTION);
    MCI_DGV_SET_PARMS set;
    set.dwSpeed = 500;
    // The wave device accepts neither a speed nor the frames time format, and each is refused with
    // its own error.
    EXPECT_EQ(mciSendCommand(wave, MCI_SET, MCI_DGV_SET_SPEED, reinterpret_cast<DWORD_PTR>(&set)),
              MCIERR_UNSUPPORTED_FUNCTION);
    set.dwTimeFormat = MCI_FORMAT_FRAMES;
    EXPECT_EQ(mciSendCommand(wave, MCI_SET, MCI_SET_TIME_FORMAT, reinterpret_cast<DWORD_PTR>(&set)),
              MCIERR_BAD_TIME_FORMAT);
}

TEST_F(Mci, OpenFailuresAndAliases) {
    MCI_OPEN_PARMS parms;
    parms.lpstrDeviceType = "NoSuchDevice";
    parms.lpstrElementName = "movie.avi";
    // An unknown device type fails before the element is looked at.
    EXPECT_EQ(mciSendCommand(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, reinterpret_cast<DWORD_PTR>(&parms)),
              MCIERR_INVALID_DEVICE_NAME);
    parms.lpstrDeviceType = "AVIVideo";
    // An element the script does not name cannot be found.
    parms.lpstrElementName = "missing.avi";
    EXPECT_EQ(mciSendCommand(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, reinterpret_cast<DWORD_PTR>(&parms)),
              MCIERR_FILE_NOT_FOUND);
    // The alias is built from a clock reading. The test requires two consecutive readings to
    // differ.
    std::string alias = std::to_string(timeGetTime());
    EXPECT_NE(alias, std::to_string(timeGetTime()));
    parms.lpstrElementName = "movie.avi";
    parms.lpstrAlias = alias.c_str();
    DWORD flags = MCI_OPEN_TYPE | MCI_OPEN_ELEMENT | MCI_OPEN_ALIAS;
    ASSERT_EQ(mciSendCommand(0, MCI_OPEN, flags, reinterpret_cast<DWORD_PTR>(&parms)), 0u);
    // The id is recorded so TearDown closes it. The second open with the same alias must then be
    // refused.
    opened_.push_back(parms.wDeviceID);
    EXPECT_EQ(mciSendCommand(0, MCI_OPEN, flags, reinterpret_cast<DWORD_PTR>(&parms)), MCIERR_DUPLICATE_ALIAS);
    // A device id that was never opened is refused.
    EXPECT_EQ(mciSendCommand(9999, MCI_PLAY, 0, 0), MCIERR_INVALID_DEVICE_ID);
}

TEST_F(Mci, CaptureWritesTheCurrentFrameAsABmpFile) {
    MCIDEVICEID id = open("MPEGVideo", "movie.avi");
    MCI_SEEK_PARMS seek;
    // 3700 ms at 10 frames per second is frame 37.
    seek.dwTo = 3700;  // frame 37
    mciSendCommand(id, MCI_SEEK, MCI_TO, reinterpret_cast<DWORD_PTR>(&seek));
    auto path = std::filesystem::path(testing::TempDir()) / "capture.bmp";
    MCI_DGV_CAPTURE_PARMS capture;
    std::string name = path.string();
    capture.lpstrFileName = name.c_str();
    ASSERT_EQ(mciSendCommand(id, MCI_CAPTURE, MCI_DGV_CAPTURE_AS, reinterpret_cast<DWORD_PTR>(&capture)), 0u);
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // At least a 54-byte header plus 32 x 24 pixels of 3 bytes. A row of 96 bytes needs no
    // padding.
    ASSERT_GE(bytes.size(), 54u + 32 * 24 * 3);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    // Byte 14 is the first byte of the size field of the info header that follows the 14-byte file
    // header, and that size is 40.
    EXPECT_EQ(bytes[14], 40);
    EXPECT_EQ(bytes[54], 37);  // the first pixel's blue: the frame number
    std::filesystem::remove(path);
}

TEST(MciProfile, BuiltInDefaultsAndAFileOfOurOwn) {
    platform::Settings settings;
    platform::ScopedSettings scoped(settings);
    // Built-in defaults answer when no file is set, and section and key names match without regard
    // to case.
    EXPECT_EQ(GetProfileString("mci extensions", "mpg", ""), "MPEGVideo");
    EXPECT_EQ(GetProfileString("MCI Extensions", "AVI", ""), "AVIVideo");
    EXPECT_EQ(GetProfileString("mciavi", "Zoomby2", ""), "0");
    auto path = std::filesystem::path(testing::TempDir()) / "profile.ini";
    // A line starting with ';' is skipped, and spaces around '=' are not part of the key or the
    // value.
    std::ofstream(path) << "; a comment\n[mciavi]\nZoomby2 = 1\n[mci extensions]\nwav=waveaudio\nmpg=ReelMagic\n";
    settings.systemProfile = path.string();
    platform::ScopedSettings withFile(settings);
    EXPECT_EQ(GetProfileString("mci extensions", "mpg", ""), "ReelMagic");
    EXPECT_EQ(GetProfileString("mciavi", "zoomby2", "0"), "1");
    // Once a file is set, a key the file lacks yields the caller's default instead of the built-in
    // "AVIVideo".
    EXPECT_EQ(GetProfileString("mci extensions", "avi", "fallback"), "fallback");
    std::filesystem::remove(path);
}

// A format 1 file: a tempo track (120 bpm, then 60 bpm from tick 960) and a
// note track ending at tick 1920; 480 ticks per quarter.
std::vector<uint8_t> twoTempoSong() {
    return {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0,
            'M', 'T', 'r', 'k', 0, 0, 0, 19,
            0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,       // tempo 500,000
            0x87, 0x40, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, // +960: tempo 1,000,000
            0x00, 0xFF, 0x2F, 0x00,
            'M', 'T', 'r', 'k', 0, 0, 0, 12,
            0x00, 0x90, 0x3C, 0x40,   // note on
            0x8F, 0x00, 0x3C, 0x00,   // +1920, running status: velocity 0
            0x00, 0xFF, 0x2F, 0x00};
}

TEST(Smf, LengthFollowsTheTempoMap) {
    std::vector<uint8_t> song = twoTempoSong();
    SmfSummary summary;
    ASSERT_TRUE(readSmf(song.data(), song.size(), summary));
    EXPECT_EQ(summary.tracks, 2);
    EXPECT_EQ(summary.lastTick, 1920u);
    ASSERT_EQ(summary.tempoMap.size(), 2u);
    // 960 ticks at 480 per quarter is 2 quarters. At 0.5 s each that gives 1000 ms; at 1 s each,
    // 2000 ms.
    EXPECT_DOUBLE_EQ(summary.lengthMs, 1000.0 + 2000.0);  // 960 ticks at 0.5 s, 960 at 1 s a quarter
}

TEST(Smf, TruncatedAndMalformedFilesAreRefused) {
    std::vector<uint8_t> song = twoTempoSong();
    SmfSummary summary;
    // Cuts inside the header, inside the tracks, and three bytes short of the end must each be
    // refused rather than summarised.
    for (size_t cut : {size_t{4}, size_t{13}, size_t{30}, song.size() - 3}) {
        EXPECT_FALSE(readSmf(song.data(), cut, summary)) << cut;
    }
    std::vector<uint8_t> runningWithoutStatus = song;
    runningWithoutStatus[50] = 0x3C;  // the second track's first event has no status byte
    EXPECT_FALSE(readSmf(runningWithoutStatus.data(), runningWithoutStatus.size(), summary));
}

}  // namespace
}  // namespace orvo::mci
