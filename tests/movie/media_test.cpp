// The real drivers on generated fixtures (tests/movie/make-fixtures.sh):
// what the command layer and the player report against ffprobe and mido,
// exact frames after seeks, sound rendered to WAVE files, and damaged media
// that must end in an error code, never a crash.  Skips without the ffmpeg
// command (the fixtures cannot be made) or without the real drivers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/mci/driver.h"
#include "platform/mci/mci.h"
#include "platform/mci/sinks.h"
#include "platform/settings.h"
#include "tests/movie/player_fixture.h"

namespace orvo::mci {
namespace {

// Joins a fixture name onto the build's fixture directory with a plain '/', so the name must not
// start with one.
std::string fixture(const char *name) { return std::string(ORVO_MOVIE_FIXTURE_DIR) + "/" + name; }

// "file key" -> value, from expected.txt.
std::map<std::string, std::string> gExpected;
// Set only once the fixture script has exited with status 0 and expected.txt has been read. While
// it stays false, every Media test skips in SetUp.
bool gFixturesMade = false;

class Media : public testing::Test {
protected:
    // Movies derives from Media, so this runs once for each of the two suites. The flag makes the
    // later call return at once. After a failed script run the flag stays false, so the next suite
    // runs the script again.
    static void SetUpTestSuite() {
        if (gFixturesMade) return;
        std::string command = std::string("bash '") + ORVO_MOVIE_FIXTURE_SCRIPT + "' '" + ORVO_MOVIE_FIXTURE_DIR + "'";
        int status = std::system(command.c_str());
        // A non-zero exit, for instance without the ffmpeg command, leaves gExpected empty and the
        // flag false.
        if (status != 0) return;
        // The file is read as whitespace-separated triples of file, key and value. Reading stops
        // at the first triple that cannot be read whole, and a repeated "file key" keeps the later
        // value.
        std::ifstream in(fixture("expected.txt"));
        std::string file, key, value;
        while (in >> file >> key >> value) gExpected[file + " " + key] = value;
        gFixturesMade = true;
    }
    // The skip checks come before the driver registry is touched. Because gtest still calls
    // TearDown after a skip in SetUp, opened_ is then empty and only clearDeviceTypes runs.
    void SetUp() override {
#if !defined(ORVO_HAVE_FFMPEG) || !defined(ORVO_HAVE_FLUIDSYNTH)
        GTEST_SKIP() << "built without the FFmpeg and FluidSynth drivers";
#endif
        if (!gFixturesMade) GTEST_SKIP() << "no media fixtures: the ffmpeg command is missing";
        // Clearing before registering gives each test the built-in drivers alone, with nothing
        // left over from another suite's registration.
        clearDeviceTypes();
        registerBuiltInDrivers();
    }
    void TearDown() override {
        // Closes every device this test opened, also when an ASSERT ended the test early, so no
        // device outlives the test.
        for (MCIDEVICEID id : opened_) mciSendCommand(id, MCI_CLOSE, 0, 0);
        clearDeviceTypes();
    }
    // Looks up "file key" in gExpected. A missing key records a failure and yields -1, which then
    // also fails whatever comparison uses it.
    int expected(const std::string &file, const char *key) {
        auto it = gExpected.find(file + " " + key);
        EXPECT_NE(it, gExpected.end()) << file << " " << key;
        return it == gExpected.end() ? -1 : std::atoi(it->second.c_str());
    }
    // Opens by device type and element name. The id is copied back even when the open fails, but
    // only a successful open is remembered in opened_ for closing.
    MCIERROR open(const char *type, const std::string &element, MCIDEVICEID &id) {
        MCI_OPEN_PARMS parms;
        parms.lpstrDeviceType = type;
        parms.lpstrElementName = element.c_str();
        MCIERROR result = mciSendCommand(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, reinterpret_cast<DWORD_PTR>(&parms));
        id = parms.wDeviceID;
        if (!result) opened_.push_back(id);
        return result;
    }
    // Any failure of the status command is recorded. The 64-bit dwReturn is narrowed to a DWORD
    // for the comparisons.
    DWORD status(MCIDEVICEID id, DWORD item) {
        MCI_STATUS_PARMS parms;
        parms.dwItem = item;
        EXPECT_EQ(mciSendCommand(id, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<DWORD_PTR>(&parms)), 0u);
        return static_cast<DWORD>(parms.dwReturn);
    }
    // The luminance at the middle of the frame shown now.
    int middleLuminance(MCIDEVICEID id) {
        // Captures the current frame to a BMP in the temporary directory and reads it back whole.
        // It reads the width at byte 18 and the height at byte 22, and takes the pixels to start
        // at byte 54, after the 14-byte file header and the 40-byte info header.
        std::string path = testing::TempDir() + "/orvo-frame.bmp";
        MCI_DGV_CAPTURE_PARMS capture;
        capture.lpstrFileName = path.c_str();
        EXPECT_EQ(mciSendCommand(id, MCI_CAPTURE, MCI_DGV_CAPTURE_AS, reinterpret_cast<DWORD_PTR>(&capture)), 0u);
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bmp((std::istreambuf_iterator<char>(in)), {});
        std::filesystem::remove(path);
        // A file too short for both headers gives -1.
        if (bmp.size() < 54) return -1;
        int32_t width, height;
        std::memcpy(&width, &bmp[18], 4);
        std::memcpy(&height, &bmp[22], 4);
        // 24-bit rows are padded to a multiple of four bytes. A width of 64 gives 192 bytes, and a
        // width of 50 gives 150, rounded up to 152.
        size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
        // The middle pixel is at row height/2 and column width/2. For 64 x 48 this is 54 + 192*24
        // + 3*32 = 4758.
        size_t at = 54 + stride * static_cast<size_t>(height / 2) + 3 * static_cast<size_t>(width / 2);
        if (at + 3 > bmp.size()) return -1;
        // The mean of the three colour bytes of that pixel.
        return (bmp[at] + bmp[at + 1] + bmp[at + 2]) / 3;
    }
    std::vector<MCIDEVICEID> opened_;
};

// One container to check, opened with its MCI device type. luminanceStep is the middle luminance
// expected per frame number, so frame 20 should read 160 at step 8 and 100 at step 5.
struct MovieCase {
    const char *file;
    const char *type;
    int luminanceStep;
};
// Adds the MovieCase parameter to the Media fixture, so the fixtures, the driver registry and the
// device closing are shared.
class Movies : public Media, public testing::WithParamInterface<MovieCase> {};

TEST_P(Movies, FramesAndSizeMatchFfprobeAndSeeksAreExact) {
    const MovieCase &c = GetParam();
    MCIDEVICEID id;
    ASSERT_EQ(open(c.type, fixture(c.file), id), 0u);
    MCI_DGV_SET_PARMS set;
    set.dwTimeFormat = MCI_FORMAT_FRAMES;
    // Switches to frames, so the length, the seek targets and ffprobe's frame count all use the
    // same unit.
    ASSERT_EQ(mciSendCommand(id, MCI_SET, MCI_SET_TIME_FORMAT, reinterpret_cast<DWORD_PTR>(&set)), 0u);
    int frames = expected(c.file, "nb_read_frames");
    // The device's length in frames must equal the frames ffprobe read.
    EXPECT_EQ(static_cast<int>(status(id, MCI_STATUS_LENGTH)), frames);
    MCI_DGV_RECT_PARMS where;
    // The source rectangle's right and bottom are compared as width and height, which expects it
    // to start at 0,0.
    ASSERT_EQ(mciSendCommand(id, MCI_WHERE, MCI_DGV_WHERE_SOURCE, reinterpret_cast<DWORD_PTR>(&where)), 0u);
    EXPECT_EQ(where.rc.right, expected(c.file, "width"));
    EXPECT_EQ(where.rc.bottom, expected(c.file, "height"));
    // Forwards, backwards, the ends and a step beyond the decoder's reach.
    for (int frame : {0, 1, 7, frames - 1, 3, 2, 20, 19}) {
        // Seek targets are taken in the order listed: forward, back by single frames, to the last
        // frame, then back from 20 to 19.
        MCI_SEEK_PARMS seek;
        seek.dwTo = static_cast<DWORD>(frame);
        ASSERT_EQ(mciSendCommand(id, MCI_SEEK, MCI_TO, reinterpret_cast<DWORD_PTR>(&seek)), 0u);
        // A tolerance of 4 luminance levels. For example, movie.avi at frame 7 must read 56 ± 4.
        EXPECT_NEAR(middleLuminance(id), frame * c.luminanceStep, 4) << c.file << " frame " << frame;
    }
}

// The test name takes the device type, so the three instances are named AVIVideo, QTWVideo and
// MPEGVideo.
INSTANTIATE_TEST_SUITE_P(Containers, Movies,
                         testing::Values(MovieCase{"movie.avi", "AVIVideo", 8}, MovieCase{"movie.mov", "QTWVideo", 8},
                                         MovieCase{"movie.mpg", "MPEGVideo", 5}),
                         [](const testing::TestParamInfo<MovieCase> &info) {
                             return std::string(info.param.type);
                         });

// Forty seconds of MPEG-1: seeks land on key frames found by the first
// pass and count on from there; every frame matches ffmpeg's own decode.
TEST_F(Media, LongMpegSeeksReachTheExactFrameFromAKeyFrame) {
    MCIDEVICEID id;
    ASSERT_EQ(open("MPEGVideo", fixture("long.mpg"), id), 0u);
    MCI_DGV_SET_PARMS set;
    set.dwTimeFormat = MCI_FORMAT_FRAMES;
    ASSERT_EQ(mciSendCommand(id, MCI_SET, MCI_SET_TIME_FORMAT, reinterpret_cast<DWORD_PTR>(&set)), 0u);
    // 1000 frames over forty seconds is 25 frames a second.
    EXPECT_EQ(status(id, MCI_STATUS_LENGTH), 1000u);
    auto read = [](const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
    };
    std::string shot = testing::TempDir() + "/orvo-long-frame.bmp";
    // The frames are visited in this order: deep in, back to 480, the next frame 481, the last
    // frame 999, and near the start.
    for (int frame : {700, 480, 481, 999, 5}) {
        MCI_SEEK_PARMS seek;
        seek.dwTo = static_cast<DWORD>(frame);
        ASSERT_EQ(mciSendCommand(id, MCI_SEEK, MCI_TO, reinterpret_cast<DWORD_PTR>(&seek)), 0u);
        MCI_DGV_CAPTURE_PARMS capture;
        capture.lpstrFileName = shot.c_str();
        ASSERT_EQ(mciSendCommand(id, MCI_CAPTURE, MCI_DGV_CAPTURE_AS, reinterpret_cast<DWORD_PTR>(&capture)), 0u);
        // Each frame is compared with the matching long-<frame>.bmp reference from the fixture
        // directory.
        std::vector<uint8_t> ours = read(shot), theirs = read(fixture(("long-" + std::to_string(frame) + ".bmp").c_str()));
        // A 54-byte header plus 160 x 120 pixels of 3 bytes. The rows are 480 bytes, already a
        // multiple of four, so they carry no padding.
        ASSERT_EQ(ours.size(), 54u + 160u * 120u * 3u);
        ASSERT_EQ(theirs.size(), ours.size());
        uint64_t difference = 0;
        // Sums the absolute differences of every pixel byte. The uint8_t operands are promoted to
        // int before subtracting, so negative differences survive until std::abs.
        for (size_t i = 54; i < ours.size(); ++i) difference += static_cast<uint64_t>(std::abs(ours[i] - theirs[i]));
        // The mean difference per byte must stay under 1.0.
        EXPECT_LT(static_cast<double>(difference) / (ours.size() - 54), 1.0) << "frame " << frame;
    }
    // Removed only after the loop, so a failed ASSERT inside it leaves the file behind.
    std::filesystem::remove(shot);
}

// Fuzzer findings (fuzz/seeds/media_fuzzer, after the device type byte).
TEST_F(Media, AFrameRateThatMakesALengthPast32BitsIsRefused) {
    // The seed file begins with the fuzzer's device type byte. Only the bytes after it form the
    // AVI.
    std::ifstream in(std::string(ORVO_MEDIA_FUZZ_SEEDS) + "/frame-rate-making-a-length-past-32-bits", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // With one byte or none there would be no AVI bytes to write.
    ASSERT_GT(bytes.size(), 1u);
    std::string path = testing::TempDir() + "/orvo-slow-rate.avi";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data() + 1),
                                                static_cast<std::streamsize>(bytes.size() - 1));
    MCIDEVICEID id;
    // The open must be refused with MCIERR_INVALID_FILE. A refused open is not added to opened_.
    EXPECT_EQ(open("AVIVideo", path, id), MCIERR_INVALID_FILE);
    std::filesystem::remove(path);
}

TEST_F(Media, WaveStatusMatchesFfprobeAndRendersTheSameSamples) {
    MCIDEVICEID id;
    ASSERT_EQ(open("waveaudio", fixture("tone.wav"), id), 0u);
    // 1500 and the 33075 frames checked below agree at 22050 frames a second: 1.5 x 22050 = 33075.
    EXPECT_EQ(status(id, MCI_STATUS_LENGTH), 1500u);
    EXPECT_EQ(static_cast<int>(status(id, MCI_WAVE_STATUS_CHANNELS)), expected("tone.wav", "channels"));
    EXPECT_EQ(static_cast<int>(status(id, MCI_WAVE_STATUS_SAMPLESPERSEC)), expected("tone.wav", "sample_rate"));
    EXPECT_EQ(static_cast<int>(status(id, MCI_WAVE_STATUS_BITSPERSAMPLE)), expected("tone.wav", "bits_per_sample"));
    std::string out = testing::TempDir() + "/orvo-tone-copy.wav";
    WaveFileSink sink(out);
    // A third argument of 0 renders to the end of the media, as the 88200 frames expected in the
    // MIDI test show.
    ASSERT_EQ(renderDeviceAudio(id, 0, 0, sink), 0u);
    // finish must succeed before the copy is read back.
    ASSERT_TRUE(sink.finish());
    EXPECT_EQ(sink.frames(), 33075u);
    // Both files are 16-bit PCM of the same format: the data chunks agree.
    auto read = [](const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
    };
    std::vector<uint8_t> original = read(fixture("tone.wav")), copy = read(out);
    // A 44-byte header plus 33075 frames of 4 bytes each, meaning two channels of 16-bit samples.
    ASSERT_GE(copy.size(), 44u + 33075u * 4);
    // Walks the RIFF chunks from byte 12, after "RIFF", its size and the form type. It returns the
    // body of the first "data" chunk, cut at the end of the file, or an empty vector when there is
    // none.
    auto data = [](const std::vector<uint8_t> &wav) {
        for (size_t at = 12; at + 8 <= wav.size();) {
            uint32_t length;
            // The chunk size is copied from the file's little-endian bytes as they stand.
            std::memcpy(&length, &wav[at + 4], 4);
            if (std::memcmp(&wav[at], "data", 4) == 0)
                return std::vector<uint8_t>(wav.begin() + static_cast<long>(at + 8),
                                            wav.begin() + static_cast<long>(std::min<size_t>(wav.size(), at + 8 + length)));
            // Chunks are padded to an even length. A 17-byte chunk at 12 moves the walk to 12 + 8
            // + 17 + 1 = 38.
            at += 8 + length + (length & 1);
        }
        return std::vector<uint8_t>();
    };
    EXPECT_EQ(data(copy), data(original));
    std::filesystem::remove(out);
}

TEST_F(Media, MidiLengthFollowsTheTempoMapAndRenders) {
    MCIDEVICEID id;
    ASSERT_EQ(open("Sequencer", fixture("song.mid"), id), 0u);
    DWORD length = status(id, MCI_STATUS_LENGTH);
    // The tempo map gives 3000. When mido's length in seconds is present, it must agree with this
    // to within 1 ms.
    EXPECT_EQ(length, 3000u);
    auto mido = gExpected.find("song.mid length");
    // Unlike expected(), a missing mido entry is no failure: the comparison is simply left out.
    if (mido != gExpected.end()) {
        EXPECT_NEAR(length, std::atof(mido->second.c_str()) * 1000.0, 1.0);
    }
    NullSink sink;
    // Rendering from 1000 to the end of 3000 is 2000 ms, which at 44100 frames a second is the
    // 88200 frames expected.
    ASSERT_EQ(renderDeviceAudio(id, 1000, 0, sink), 0u);
    EXPECT_EQ(sink.samplesPerSecond(), 44100);
    EXPECT_EQ(sink.frames(), 88200u);
    std::string out = testing::TempDir() + "/orvo-song.wav";
    WaveFileSink wave(out);
    ASSERT_EQ(renderDeviceAudio(id, 0, 0, wave), 0u);
    ASSERT_TRUE(wave.finish());
    std::ifstream in(out, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // The whole 3000 ms at 44100 is 132300 frames of 4 bytes, after a 44-byte header.
    ASSERT_EQ(bytes.size(), 44u + 132300u * 4);
    // At least one byte of sample data must be non-zero.
    EXPECT_NE(std::count(bytes.begin() + 44, bytes.end(), 0), static_cast<long>(bytes.size() - 44));  // not silence
    std::filesystem::remove(out);
}

// Keeps every sample it is given.
class CaptureSink final : public AudioSink {
public:
    // Accepts any format the renderer announces.
    bool start(int32_t, int32_t) override { return true; }
    // Each frame carries two interleaved 16-bit samples, so 2 * frames values are appended.
    // Consecutive calls build one continuous stream.
    bool write(const int16_t *samples, size_t frames) override {
        samples_.insert(samples_.end(), samples, samples + 2 * frames);
        return true;
    }
    std::vector<int16_t> samples_;
};

// The same CaptureSink takes all three pieces in turn. So its samples are the pieces joined, and
// they must equal the single 0 to 3000 ms render sample for sample.
TEST_F(Media, MidiPiecesJoinAsOneRenderWithTheHeldNoteUnbroken) {
    MCIDEVICEID id;
    ASSERT_EQ(open("Sequencer", fixture("song.mid"), id), 0u);
    CaptureSink whole, pieces;
    ASSERT_EQ(renderDeviceAudioMs(id, 0, 3000, whole), 0u);
    // The note sounds from 0 to 3 s: the seams at 1 s and 1.7 s fall inside it.
    for (auto [from, to] : {std::pair{0u, 1000u}, {1000u, 1700u}, {1700u, 3000u}})
        ASSERT_EQ(renderDeviceAudioMs(id, from, to, pieces), 0u);
    // Comparing the sizes first gives a clear message when a piece renders too many or too few
    // frames.
    ASSERT_EQ(pieces.samples_.size(), whole.samples_.size());
    EXPECT_TRUE(pieces.samples_ == whole.samples_);
}

TEST_F(Media, TheSoundFontComesFromTheSettingsUnlessSetForTheProcess) {
    MCIDEVICEID id;
    ASSERT_EQ(open("Sequencer", fixture("song.mid"), id), 0u);
    // Takes a copy of the installed settings and changes only the sound font, to a path that does
    // not exist.
    platform::Settings settings = platform::settings();
    settings.soundFont = testing::TempDir() + "/orvo-no-such-font.sf2";
    {
        platform::ScopedSettings missing(settings);
        NullSink sink;
        // With the settings' font missing, rendering fails with MCIERR_HARDWARE.
        EXPECT_EQ(renderDeviceAudioMs(id, 0, 500, sink), MCIERR_HARDWARE);
#ifdef ORVO_SOUNDFONT
        // With the settings' missing font still installed, a font set for the process makes the
        // render succeed, so the process setting takes precedence.
        setSoundFont(ORVO_SOUNDFONT);
        EXPECT_EQ(renderDeviceAudioMs(id, 0, 500, sink), 0u);
        setSoundFont("");
#endif
    }
    NullSink sink;
    // Once the scoped settings have ended, the same render succeeds again with the build's
    // default.
    EXPECT_EQ(renderDeviceAudioMs(id, 0, 500, sink), 0u);  // the build's default
}

TEST_F(Media, SpeedResamplesTheSound) {
    MCIDEVICEID id;
    ASSERT_EQ(open("AVIVideo", fixture("movie.avi"), id), 0u);
    MCI_DGV_SET_PARMS set;
    // An MCI speed of 2000 is twice the normal 1000.
    set.dwSpeed = 2000;
    ASSERT_EQ(mciSendCommand(id, MCI_SET, MCI_DGV_SET_SPEED, reinterpret_cast<DWORD_PTR>(&set)), 0u);
    NullSink sink;
    ASSERT_EQ(renderDeviceAudio(id, 0, 0, sink), 0u);
    // The rate stays the AVI's 11025 Hz. At double speed the three seconds of sound come out as
    // 1.5 x 11025 = 16537.5 frames, give or take one.
    EXPECT_EQ(sink.samplesPerSecond(), 11025);
    EXPECT_NEAR(static_cast<double>(sink.frames()), 1.5 * 11025, 1.0);  // three seconds in one and a half
}

}  // namespace
}  // namespace orvo::mci

namespace orvo::movie::testing_support {
namespace {

// Reuses PlayerTest's window, clock and temporary folder. After the base SetUp has installed the
// fake drivers, it replaces the registry with the real ones, so SetFileName opens the fixtures
// through FFmpeg and FluidSynth.
class RealPlayer : public PlayerTest {
protected:
    void SetUp() override {
#if !defined(ORVO_HAVE_FFMPEG) || !defined(ORVO_HAVE_FLUIDSYNTH)
        GTEST_SKIP() << "built without the FFmpeg and FluidSynth drivers";
#endif
        // The base SetUp runs before the fixture check. If that check skips, gtest still calls
        // TearDown, which then undoes the base setup.
        PlayerTest::SetUp();
        // This fixture does not run the fixture script. It only looks for the expected.txt left by
        // an earlier run of it.
        if (!std::filesystem::exists(std::string(ORVO_MOVIE_FIXTURE_DIR) + "/expected.txt"))
            GTEST_SKIP() << "no media fixtures";
        mci::clearDeviceTypes();
        mci::registerBuiltInDrivers();
    }
    void TearDown() override {
        // The base TearDown destroys the player and checks that no device is left open, before the
        // registry is cleared.
        PlayerTest::TearDown();
        mci::clearDeviceTypes();
    }
    std::string real(const char *name) { return std::string(ORVO_MOVIE_FIXTURE_DIR) + "/" + name; }
};

TEST_F(RealPlayer, AQuickTimeMovieIsFoundByItsAtomsAndPlaysToTheEnd) {
    CZPLMAVPlay &p = player();
    ASSERT_TRUE(p.SetFileName(real("movie.mov"))) << p.GetError();
    int32_t format = 0, length = 0, channels = 0;
    p.GetMediaFormat(format);
    // 303 is the code GetMediaFormat gives a QuickTime movie; the fake-driver detection test
    // expects the same.
    EXPECT_EQ(format, 303);
    ASSERT_TRUE(p.GetLength(length));
    EXPECT_EQ(length, 3000);
    EXPECT_FALSE(p.GetChannels(channels));
    // A QuickTime movie has no channel count to give, so the query fails with 2000.
    EXPECT_EQ(p.GetError(), 2000);
    ASSERT_TRUE(p.SetPlayCount(2));
    ASSERT_TRUE(p.Play());
    // Two passes of 3000 ms, plus one 10 ms step to reach the second end. The codes are a 1 for
    // each pass started, a 4 for each pass ended, and a 2 when the player stops.
    run(6010);
    EXPECT_EQ(gNotified, (std::vector<int32_t>{1, 4, 1, 4, 2}));
}

TEST_F(RealPlayer, AviAudioComesFromTheStreamFormat) {
    CZPLMAVPlay &p = player();
    ASSERT_TRUE(p.SetFileName(real("movie.avi"))) << p.GetError();
    int32_t channels = 0, rate = 0, bits = 0;
    ASSERT_TRUE(p.GetChannels(channels));
    ASSERT_TRUE(p.GetSamplesPerSecond(rate));
    ASSERT_TRUE(p.GetBitsPerSample(bits));
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(rate, 11025);
    EXPECT_EQ(bits, 8);
    ASSERT_TRUE(p.SetUnit(1));
    // In frames the length is 30. The `rate` variable is reused to hold it.
    ASSERT_TRUE(p.GetLength(rate));
    EXPECT_EQ(rate, 30);
}

TEST_F(RealPlayer, MpegCaptureGivesThePackedBitmapOfTheCurrentFrame) {
    CZPLMAVPlay &p = player();
    ASSERT_TRUE(p.SetFileName(real("movie.mpg"))) << p.GetError();
    ASSERT_TRUE(p.SetUnit(1));
    ASSERT_TRUE(p.Seek(20));
    // The image is a packed bitmap: a 40-byte BITMAPINFOHEADER followed directly by the pixels,
    // with no file header.
    HGLOBAL image = p.CaptureImage(0);
    ASSERT_NE(image, nullptr) << p.GetError();
    const auto *bytes = static_cast<const uint8_t *>(GlobalLock(image));
    const auto *header = reinterpret_cast<const gdi::BITMAPINFOHEADER *>(bytes);
    ASSERT_EQ(header->biWidth, 64);
    ASSERT_EQ(header->biHeight, 48);
    ASSERT_EQ(header->biBitCount, 24);
    // A 64-pixel row is 192 bytes. The middle pixel starts at 40 + 24 rows of 192 bytes + 32
    // pixels of 3 bytes.
    const uint8_t *middle = bytes + 40 + 24 * 192 + 32 * 3;
    EXPECT_NEAR((middle[0] + middle[1] + middle[2]) / 3, 100, 4);  // frame 20: luminance 5 x 20
    GlobalUnlock(image);
    // The caller owns the returned block and frees it.
    GlobalFree(image);
    // The capture must leave nothing in the player's temporary folder.
    EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(RealPlayer, AMovieCutShortEndsWithAnError) {
    std::ifstream in(real("movie.avi"), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // Half the file is kept, while its header still claims all the frames.
    bytes.resize(bytes.size() / 2);  // the header still declares 30 frames
    // folder_ is the base fixture's folder, removed in its TearDown.
    std::string path = (folder_ / "half.avi").string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    CZPLMAVPlay &p = player();
    ASSERT_TRUE(p.SetFileName(path)) << p.GetError();
    ASSERT_TRUE(p.Play());
    // 3100 ms covers the three-second movie plus slack. The play must end with a 5 for the error
    // before the 2 for the stop.
    run(3100);
    EXPECT_EQ(gNotified, (std::vector<int32_t>{1, 5, 2}));
}

// Damaged copies of every fixture: cut short, or with their middle bytes
// scrambled.  Each either opens and plays to an end, or fails with an error
// code; none crashes or hangs.
TEST_F(RealPlayer, DamagedMediaEndInAnErrorOrPlay) {
    // Every fixture gets four damaged copies.
    for (const char *name : {"movie.avi", "movie.mov", "movie.mpg", "tone.wav", "song.mid"}) {
        std::ifstream in(real(name), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        for (int variant = 0; variant < 4; ++variant) {
            std::vector<uint8_t> damaged = bytes;
            if (variant < 2) {
                // Variant 0 keeps at most the first 40 bytes, and variant 1 keeps the first third.
                damaged.resize(variant == 0 ? std::min<size_t>(damaged.size(), 40) : damaged.size() / 3);
            } else {
                // Variants 2 and 3 leave the first eighth of the file unchanged. From there on,
                // every seventh byte is replaced with the top byte of a 32-bit linear congruential
                // state. The seed differs per variant, and a fixed seed makes any failure repeat.
                uint32_t state = 12345u + static_cast<uint32_t>(variant);
                for (size_t i = damaged.size() / 8; i < damaged.size(); i += 7) {
                    state = state * 1103515245u + 12345u;
                    damaged[i] = static_cast<uint8_t>(state >> 24);
                }
            }
            // The variant digit prefixes the name, as in "2movie.avi", so the extension and the
            // detection by name stay the same.
            std::string path = (folder_ / (std::to_string(variant) + name)).string();
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(damaged.data()),
                                                        static_cast<std::streamsize>(damaged.size()));
            // Each round makes a new player, which destroys the one before it.
            CZPLMAVPlay &p = player();
            if (p.SetFileName(path)) {
                int32_t length = 0;
                // GetLength's result is ignored. When it fails, length stays 0 and the play runs
                // for only 200 ms.
                p.GetLength(length);
                p.Play();
                // The play is capped at ten seconds plus 200 ms. A 3000 ms length runs 3200 ms.
                run(static_cast<uint64_t>(std::min(length, 10000)) + 200);
                p.Stop();
            } else {
                // A file the player refuses must leave a non-zero error code.
                EXPECT_NE(p.GetError(), 0) << name << " " << variant;
            }
        }
    }
}

}  // namespace
}  // namespace orvo::movie::testing_support
