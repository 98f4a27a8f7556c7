// A headless host for the player on a virtual clock: a parent window, the
// scripted media driver, small media files whose first bytes the format
// detector recognises, and a notification log.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "libs/movie/mav_play.h"
#include "platform/clock.h"
#include "platform/ctl/ctl.h"
#include "platform/mci/driver.h"
#include "platform/mci/fake/fake_driver.h"
#include "platform/settings.h"

namespace orvo::movie::testing_support {

// Codes delivered to recordNotification, in order. Cleared in each SetUp.
inline std::vector<int32_t> gNotified;
// Every message the host window receives, in order.
inline std::vector<win::UINT> gParentHeard;

// The callback the fixture's player() installs, which passes 77 as the user data. Any other value
// reaching it is a failure.
inline void recordNotification(intptr_t userData, int32_t code) {
    EXPECT_EQ(userData, 77);
    gNotified.push_back(code);
}

// Records each message and then leaves it to the default handling.
inline win::LRESULT hostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    gParentHeard.push_back(message);
    return win::DefWindowProc(window, message, wParam, lParam);
}

// A RIFF AVI header list with a video stream and an audio stream of
// `channels` x `rate` Hz x `bits`.
inline std::vector<uint8_t> aviHeader(uint16_t channels, uint32_t rate, uint16_t bits) {
    // Appends v as four little-endian bytes.
    auto u32 = [](std::vector<uint8_t> &out, uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // Appends the first four characters of t, with no terminator.
    auto tag = [](std::vector<uint8_t> &out, const char *t) { out.insert(out.end(), t, t + 4); };
    // Builds one stream list: "LIST", its size, "strl", a 56-byte "strh" and a "strf" holding
    // `format`. The size counts "strl" (4), the strh header (8) and its body (56), and the strf
    // header (8) plus the format. A 16-byte wave format gives 92.
    auto strl = [&](const char *type, std::vector<uint8_t> format) {
        std::vector<uint8_t> list;
        tag(list, "LIST");
        u32(list, 4 + 8 + 56 + 8 + static_cast<uint32_t>(format.size()));
        tag(list, "strl");
        tag(list, "strh");
        u32(list, 56);
        // The stream header is all zeros except its first four bytes, which hold the stream type.
        std::vector<uint8_t> header(56, 0);
        std::copy(type, type + 4, header.begin());
        list.insert(list.end(), header.begin(), header.end());
        tag(list, "strf");
        u32(list, static_cast<uint32_t>(format.size()));
        list.insert(list.end(), format.begin(), format.end());
        return list;
    };
    std::vector<uint8_t> wave;
    // The sixteen bytes of a PCM wave format. Channels and bits are each written as one byte
    // followed by a 0, so values above 255 would not fit.
    wave.push_back(1), wave.push_back(0);  // PCM
    wave.push_back(static_cast<uint8_t>(channels)), wave.push_back(0);
    u32(wave, rate);
    // The byte rate and the block align follow from the arguments. (1, 11025, 8) gives 11025 and
    // 1, and (2, 8000, 16) gives 32000 and 4.
    u32(wave, rate * channels * bits / 8);
    wave.push_back(static_cast<uint8_t>(channels * bits / 8)), wave.push_back(0);
    wave.push_back(static_cast<uint8_t>(bits)), wave.push_back(0);
    // The video stream's format is 40 zero bytes.
    std::vector<uint8_t> video = strl("vids", std::vector<uint8_t>(40, 0));
    std::vector<uint8_t> audio = strl("auds", wave);
    std::vector<uint8_t> hdrl;
    tag(hdrl, "LIST");
    // The header list's size counts "hdrl" and both stream lists.
    u32(hdrl, static_cast<uint32_t>(4 + video.size() + audio.size()));
    tag(hdrl, "hdrl");
    hdrl.insert(hdrl.end(), video.begin(), video.end());
    hdrl.insert(hdrl.end(), audio.begin(), audio.end());
    std::vector<uint8_t> file;
    tag(file, "RIFF");
    // The RIFF size counts "AVI " and the header list. No chunk follows the header list.
    u32(file, static_cast<uint32_t>(4 + hdrl.size()));
    tag(file, "AVI ");
    file.insert(file.end(), hdrl.begin(), hdrl.end());
    return file;
}

class PlayerTest : public testing::Test {
protected:
    void SetUp() override {
        // One folder per process under the test temporary directory, removed first so a previous
        // run leaves nothing behind.
        folder_ = std::filesystem::path(testing::TempDir()) / ("orvo-movie-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_ / "tmp");
        // The player's temporary copies go to folder_/tmp, the folder temporaryFiles() lists.
        settings_.temporaryFolder = (folder_ / "tmp").string();
        // Tests that change settings_ later must install it again for the change to reach the
        // player.
        platform::installSettings(settings_);
        ASSERT_TRUE(InitOrvoMovie());
        win::RegisterClass("MovieTestHost", hostProc);
        host_ = win::CreateWindowEx(0, "MovieTestHost", "", win::WS_VISIBLE, 0, 0, 640, 480, nullptr, 0, nullptr);
        gNotified.clear();
        gParentHeard.clear();
        // Clearing the script first drops anything an earlier test scripted, before the fake
        // drivers are installed and the four media are scripted again.
        mci::fake::clearScript();
        mci::fake::installFakeDrivers();
        // A one-second movie of 25 frames of 100 x 80.
        mci::MediaFacts withSound = mci::fake::movieFacts(25, 25, 100, 80);
        withSound.hasAudio = true;
        // Its bytes are an AVI header with a mono 11025 Hz 8-bit audio stream. The audio queries
        // read this stream format.
        movie_ = media("movie.avi", aviHeader(1, 11025, 8), withSound);
        // Two seconds: 50 frames at 25 a second, 200 x 200. The bytes are only the leading bytes
        // the format detector looks for.
        mpeg_ = media("movie.mpg", {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1}, mci::fake::movieFacts(50, 25, 200, 200));
        wave_ = media("tone.wav", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'},
                      mci::fake::waveFacts(2000, 2, 22050, 16));
        // A MIDI file of 3000 ms.
        midi_ = media("song.mid", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96}, mci::fake::midiFacts(3000));
    }
    // The player goes first, while the host window is still there. The open device count is
    // checked after it, so a player that fails to close its device makes the check fail.
    void TearDown() override {
        player_.reset();
        win::DestroyWindow(host_);
        platform::installSettings(platform::Settings{});
        EXPECT_EQ(mci::openDeviceCount(), 0);
        std::filesystem::remove_all(folder_);
    }
    // Writes the bytes under folder_ and scripts the fake driver's facts for that exact path.
    std::string media(const char *name, const std::vector<uint8_t> &bytes, const mci::MediaFacts &facts) {
        std::string path = (folder_ / name).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        mci::fake::script(path, {facts});
        return path;
    }
    // Replaces any earlier player with a new child of the host window. It installs
    // recordNotification as a kind-0 callback with 77 as the user data.
    CZPLMAVPlay &player(int32_t width = 320, int32_t height = 300) {
        player_ = std::make_unique<CZPLMAVPlay>();
        EXPECT_TRUE(player_->Create(host_, RECT{0, 0, width, height}, 1));
        EXPECT_TRUE(player_->SetCallBack(0, reinterpret_cast<intptr_t>(&recordNotification), 77));
        return *player_;
    }
    // Moves the clock in 10 ms steps, dispatching what arrives.
    void run(uint64_t ms) {
        for (uint64_t done = 0; done <= ms; done += 10) {
            if (done) clock_.advance(10);
            win::MSG msg;
            while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&msg);
        }
    }
    // Only the names are returned, not the paths.
    std::vector<std::string> temporaryFiles() {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(folder_ / "tmp"))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // A virtual clock starting at 5000 ms. Only run() and explicit advance() calls move it.
    platform::VirtualClock clock_{5000};
    // Installs clock_ for the fixture's lifetime. It must stay declared after clock_ so the clock
    // is built before it and destroyed after it.
    platform::ScopedClock scopedClock_{clock_};
    platform::Settings settings_;
    std::filesystem::path folder_;
    HWND host_ = nullptr;
    std::unique_ptr<CZPLMAVPlay> player_;
    // The paths of the four scripted media, set in SetUp.
    std::string movie_, mpeg_, wave_, midi_;
};

}  // namespace orvo::movie::testing_support
