// CZPLMAVPlay on the scripted driver and the virtual clock: the state
// machine and its notifications, the range, count, speed and unit rules,
// format detection, temporary copies, capture, the error rules of the
// queries, and the layout of the stage and the bars.
#include <unistd.h>

#include <cstring>

#include "tests/movie/player_fixture.h"

namespace orvo::movie::testing_support {
namespace {

using Codes = std::vector<int32_t>;

// movie_ lasts one second. With a count of two, the second pass starts from the From position, and
// the player stops after that pass.
TEST_F(PlayerTest, PlayCountTwoRestartsFromFromThenStops) {
    CZPLMAVPlay &p = player();
    ASSERT_TRUE(p.SetFileName(movie_));
    ASSERT_TRUE(p.SetPlayCount(2));
    ASSERT_TRUE(p.Play());
    EXPECT_EQ(p.playState(), 1);
    // At 990 ms the first pass has not reached its end at 1000.
    run(990);
    EXPECT_EQ(gNotified, (Codes{1}));
    run(20);
    // The end of pass one gives a 4, and the restart gives another 1.
    EXPECT_EQ(gNotified, (Codes{1, 4, 1}));
    run(1000);
    EXPECT_EQ(gNotified, (Codes{1, 4, 1, 4, 2}));
    // After the last pass the state is 3 and the position is back at From, which is 0.
    EXPECT_EQ(p.playState(), 3);
    int32_t here = -1;
    EXPECT_TRUE(p.GetCurrentPos(here));
    EXPECT_EQ(here, 0);
    run(3000);
    // Once stopped, no further notifications arrive.
    EXPECT_EQ(gNotified.size(), 5u);
}

TEST_F(PlayerTest, PlayCountZeroLoopsUntilStop) {
    CZPLMAVPlay &p = player();
    ASSERT_TRUE(p.SetFileName(wave_));  // two seconds
    ASSERT_TRUE(p.SetPlayCount(0));
    ASSERT_TRUE(p.Play());
    // Ends at 2000, 4000 and 6000 ms each give a 4 and a restart, so 7000 ms yields four 1s and
    // three 4s.
    run(7000);
    EXPECT_EQ(gNotified, (Codes{1, 4, 1, 4, 1, 4, 1}));
    ASSERT_TRUE(p.Stop());
    run(5000);
    // Stop adds the single 2, and nothing more comes afterwards.
    EXPECT_EQ(gNotified, (Codes{1, 4, 1, 4, 1, 4, 1, 2}));
}

TEST_F(PlayerTest, PausePlayAndRangeFollowTheMediaClock) {
    CZPLMAVPlay &p = player();
    ASSERT_TRUE(p.SetFileName(movie_));
    ASSERT_TRUE(p.SetSpeed(0.5));
    ASSERT_TRUE(p.Play());
    // At half speed, 400 ms of clock is 200 ms of media.
    run(400);
    ASSERT_TRUE(p.Pause());
    int32_t here = 0;
    p.GetCurrentPos(here);
    EXPECT_EQ(here, 200);
    // A second Pause returns true and adds no second 3.
    EXPECT_TRUE(p.Pause());  // already paused: nothing
    ASSERT_TRUE(p.Play());
    // The 800 media ms left take 1600 ms at half speed. The extra 10 ms reach the end, which gives
    // the 4 and then the 2.
    run(1610);
    EXPECT_EQ(gNotified, (Codes{1, 3, 1, 4, 2}));
    gNotified.clear();
    ASSERT_TRUE(p.SetSpeed(1.0));
    ASSERT_TRUE(p.SetFrom(200));
    ASSERT_TRUE(p.SetTo(500));
    ASSERT_TRUE(p.Play());
    // From 200 to 500 is 300 ms at normal speed, so nothing ends before 300.
    run(290);
    EXPECT_EQ(gNotified, (Codes{1}));
    run(20);
    EXPECT_EQ(gNotified, (Codes{1, 4, 2}));
    p.GetCurrentPos(here);
    // After the end the position returns to From.
    EXPECT_EQ(here, 200);
}

TEST_F(PlayerTest, ForwardStepsAndReverseWhileStoppedKeepTheState) {
    CZPLMAVPlay &p = player();
    ASSERT_TRUE(p.SetFileName(movie_));
    // A step count of 7 is refused with 1001, while 5, 10 and 20 are accepted.
    EXPECT_FALSE(p.Forward(7));
    EXPECT_EQ(p.GetError(), 1001);
    // Forward(n) moves by the length divided by n. On 1000 ms, Forward(5) moves 200, Forward(20)
    // moves 50 and Reverse(10) moves back 100.
    ASSERT_TRUE(p.Forward(5));
    int32_t here = 0;
    p.GetCurrentPos(here);
    EXPECT_EQ(here, 200);
    ASSERT_TRUE(p.Forward(20));
    p.GetCurrentPos(here);
    EXPECT_EQ(here, 250);
    ASSERT_TRUE(p.Reverse(10));
    p.GetCurrentPos(here);
    EXPECT_EQ(here, 150);
    ASSERT_TRUE(p.SetUnit(1));
    // 150 ms is frame 3 at 40 ms a frame. Stepping 25/5 = 5 frames lands on 8.
    ASSERT_TRUE(p.Forward(5));  // 25 frames: 5 a step
    p.GetCurrentPos(here);
    EXPECT_EQ(here, 8);
    // Steps stop at the length, 25 frames.
    for (int i = 0; i < 10; ++i) p.Forward(5);
    p.GetCurrentPos(here);
    EXPECT_EQ(here, 25);
    // Stepping while stopped keeps state 0 and sends no notification.
    EXPECT_EQ(p.playState(), 0);
    EXPECT_TRUE(gNotified.empty());
}

TEST_F(PlayerTest, ForwardButtonPlaysAMovieAtThreeTimesTheSpeed) {
    CZPLMAVPlay &p = player();
    ASSERT_TRUE(p.SetFileName(movie_));
    ASSERT_TRUE(p.Play());
    run(100);
    // The Forward command while playing moves to state 5.
    win::SendMessage(p.GetSafeHwnd(), win::WM_COMMAND, kCommandForward, 0);
    EXPECT_EQ(p.playState(), 5);
    run(200);
    int32_t here = 0;
    p.GetCurrentPos(here);
    // At three times the speed, 200 ms moves 600, from 100 to 700.
    EXPECT_EQ(here, 700);
    win::SendMessage(p.GetSafeHwnd(), win::WM_COMMAND, kCommandReverse, 0);
    // Reverse is state 6, and 100 ms at three times the speed goes back 300, from 700 to 400.
    EXPECT_EQ(p.playState(), 6);
    run(100);
    p.GetCurrentPos(here);
    EXPECT_EQ(here, 400);
}

TEST_F(PlayerTest, SettingsRefuseValuesOutsideTheirRanges) {
    CZPLMAVPlay &p = player();
    // The speed must lie between 0.5 and 2.0. The checks below show the refusals: negative From,
    // To or play count, unit 2, view styles 4 and 5, control bar style 2, and a kind-1 callback
    // with a null target.
    EXPECT_FALSE(p.SetSpeed(2.5));
    EXPECT_EQ(p.GetError(), 1001);
    EXPECT_TRUE(p.SetSpeed(0.5));
    EXPECT_TRUE(p.SetSpeed(2.0));
    EXPECT_FALSE(p.SetSpeed(0.49));
    EXPECT_FALSE(p.SetFrom(-1));
    EXPECT_FALSE(p.SetTo(-1));
    EXPECT_FALSE(p.SetPlayCount(-1));
    EXPECT_FALSE(p.SetUnit(2));
    EXPECT_FALSE(p.SetViewStyle(5));
    EXPECT_EQ(p.GetError(), 1001);
    EXPECT_FALSE(p.SetViewStyle(4));
    EXPECT_FALSE(p.SetControlBarStyle(2));
    EXPECT_EQ(p.GetError(), 1001);
    EXPECT_FALSE(p.SetCallBack(1, 0, 0));
    EXPECT_EQ(p.GetError(), 1001);
}

// SetFrom and SetTo take any non-negative value. Play is what refuses To below From, or To beyond
// the length, and it refuses without a notification.
TEST_F(PlayerTest, ToBelowFromRefusesPlay) {
    CZPLMAVPlay &p = player();
    ASSERT_TRUE(p.SetFileName(movie_));
    ASSERT_TRUE(p.SetFrom(200));
    ASSERT_TRUE(p.SetTo(100));
    EXPECT_FALSE(p.Play());
    EXPECT_EQ(p.GetError(), 1001);
    ASSERT_TRUE(p.SetTo(2000));  // beyond the length
    EXPECT_FALSE(p.Play());
    EXPECT_EQ(p.GetError(), 1001);
    EXPECT_TRUE(gNotified.empty());
}

// Queries without media, and the rules per media kind.
struct QueryCase {
    // The name used for the test instance.
    const char *name;
    // An index into the files array of the test below.
    int media;  // 0 none, 1 movie, 2 wave, 3 midi, 4 mpeg
    // The query under test, a member taking its answer by reference.
    BOOL (CZPLMAVPlay::*query)(int32_t &);
    // What the query should return.
    BOOL ok;
    // The answer expected, checked only when ok is set.
    int32_t value;
    // The GetError code expected after the query, 0 for none.
    int32_t error;
};

class PlayerQueries : public PlayerTest, public testing::WithParamInterface<QueryCase> {};

TEST_P(PlayerQueries, AnswerOrRefuseAsTheKindOfMediaSays) {
    const QueryCase &c = GetParam();
    CZPLMAVPlay &p = player();
    // Index 0 is null; the guard below stops it being opened.
    const std::string *files[] = {nullptr, &movie_, &wave_, &midi_, &mpeg_};
    if (c.media) {
        ASSERT_TRUE(p.SetFileName(*files[c.media]));
    }
    // A marker value, so an answer the query never writes shows up.
    int32_t value = 12345;
    EXPECT_EQ((p.*c.query)(value), c.ok);
    EXPECT_EQ(p.GetError(), c.error);
    if (c.ok) {
        EXPECT_EQ(value, c.value);
    }
}

// Without media the queries fail with 1100. Picture sizes of a sound fail with 1001. MIDI answers
// -1 channels successfully, while an MPEG's channels fail with 2000.
INSTANTIATE_TEST_SUITE_P(
    Rules, PlayerQueries,
    testing::Values(QueryCase{"LengthWithoutMedia", 0, &CZPLMAVPlay::GetLength, 0, 0, 1100},
                    QueryCase{"PositionWithoutMedia", 0, &CZPLMAVPlay::GetCurrentPos, 0, 0, 1100},
                    QueryCase{"MovieLength", 1, &CZPLMAVPlay::GetLength, 1, 1000, 0},
                    QueryCase{"MovieWidth", 1, &CZPLMAVPlay::GetMovieWidth, 1, 100, 0},
                    QueryCase{"MovieHeight", 1, &CZPLMAVPlay::GetMovieHeight, 1, 80, 0},
                    QueryCase{"SoundWidth", 2, &CZPLMAVPlay::GetMovieWidth, 0, 0, 1001},
                    QueryCase{"SoundHeight", 3, &CZPLMAVPlay::GetMovieHeight, 0, 0, 1001},
                    QueryCase{"AviChannelsFromItsStreamFormat", 1, &CZPLMAVPlay::GetChannels, 1, 1, 0},
                    QueryCase{"AviRate", 1, &CZPLMAVPlay::GetSamplesPerSecond, 1, 11025, 0},
                    QueryCase{"AviBits", 1, &CZPLMAVPlay::GetBitsPerSample, 1, 8, 0},
                    QueryCase{"WaveChannels", 2, &CZPLMAVPlay::GetChannels, 1, 2, 0},
                    QueryCase{"WaveRate", 2, &CZPLMAVPlay::GetSamplesPerSecond, 1, 22050, 0},
                    QueryCase{"WaveBits", 2, &CZPLMAVPlay::GetBitsPerSample, 1, 16, 0},
                    QueryCase{"MidiChannels", 3, &CZPLMAVPlay::GetChannels, 1, -1, 0},
                    QueryCase{"MpegChannels", 4, &CZPLMAVPlay::GetChannels, 0, 0, 2000},
                    QueryCase{"MovieBitsPerPel", 1, &CZPLMAVPlay::GetBitsPerPel, 1, 24, 0}),
    [](const testing::TestParamInfo<QueryCase> &info) { return std::string(info.param.name); });

TEST_F(PlayerTest, NoMediaIsASequenceError) {
    CZPLMAVPlay &p = player();
    EXPECT_FALSE(p.Play());
    EXPECT_EQ(p.GetError(), 1100);
    EXPECT_FALSE(p.Stop());
    EXPECT_EQ(p.GetError(), 1100);
    EXPECT_EQ(p.CaptureImage(0), nullptr);
    EXPECT_EQ(p.GetError(), 1100);
    int32_t format = 0;
    EXPECT_FALSE(p.GetMediaFormat(format));
    // Without media the format query fails and sets the format to -1.
    EXPECT_EQ(format, -1);
}

TEST_F(PlayerTest, FormatsAreFoundByContentAndQuickTimeByItsMoovAtom) {
    // Atom walk: the 12-byte "free" atom ends at 12. A size of 1 means a 64-bit size follows the
    // type, so the "mdat" of 18 ends at 30, where the 8-byte "MOOV" begins. The match ignores
    // letter case.
    CZPLMAVPlay &p = player();
    // A "free" atom, then "MOOV" (upper case) after a 64-bit-size "mdat".
    std::vector<uint8_t> quickTime = {0, 0, 0, 12, 'f', 'r', 'e', 'e', 1, 2, 3, 4,
                                      0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 18, 9, 9,
                                      0, 0, 0, 8, 'M', 'O', 'O', 'V'};
    std::string mov = media("clip.mov", quickTime, mci::fake::movieFacts(10, 10, 16, 16));
    int32_t format = 0, kind = 0;
    // The path, the buffer and the global block forms of the query must all find 303, and the path
    // form also gives kind 3.
    ASSERT_TRUE(p.GetMediaFormat(mov, format, kind));
    EXPECT_EQ(format, 303);
    EXPECT_EQ(kind, 3);
    ASSERT_TRUE(p.GetMediaFormat(quickTime.data(), quickTime.size(), format, kind));
    EXPECT_EQ(format, 303);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, quickTime.size());
    std::memcpy(GlobalLock(block), quickTime.data(), quickTime.size());
    GlobalUnlock(block);
    ASSERT_TRUE(p.GetMediaFormat(block, format, kind));
    EXPECT_EQ(format, 303);
    GlobalFree(block);
    // A null block is refused with 1001.
    EXPECT_FALSE(p.GetMediaFormat(HGLOBAL{nullptr}, format, kind));
    EXPECT_EQ(p.GetError(), 1001);
    std::string text = media("notes.txt", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, {});
    // Text that matches no format is refused with 2000.
    EXPECT_FALSE(p.CanPlay(text));
    EXPECT_EQ(p.GetError(), 2000);
    std::vector<uint8_t> loop = {0, 0, 0, 0, 'f', 'r', 'e', 'e', 0, 0, 0, 0};  // size 0: no atom follows
    std::string looping = media("loop.mov", loop, {});
    // An atom size of 0 ends the walk without a "moov", so the result is 2000 and the walk does
    // not loop.
    EXPECT_FALSE(p.CanPlay(looping));
    EXPECT_EQ(p.GetError(), 2000);
    // An empty name and a missing file are both 2110.
    EXPECT_FALSE(p.CanPlay(""));
    EXPECT_EQ(p.GetError(), 2110);
    EXPECT_FALSE(p.CanPlay((folder_ / "missing.avi").string()));
    EXPECT_EQ(p.GetError(), 2110);
    ASSERT_TRUE(p.SetFileName(mov));
    EXPECT_TRUE(p.GetMediaFormat(format));
    EXPECT_EQ(format, 303);
}

TEST_F(PlayerTest, DevicesComeFromTheProfile) {
    CZPLMAVPlay &p = player();
    std::string profile = (folder_ / "system.ini").string();
    // Extensions map to device types. mpg has no entry, and wav names a type no driver registered;
    // both give 8001.
    std::ofstream(profile) << "[mci extensions]\navi=AVIVideo\nwav=NoSuchDevice\n";
    settings_.systemProfile = profile;
    platform::installSettings(settings_);
    EXPECT_FALSE(p.SetFileName(mpeg_));  // no mpg entry
    EXPECT_EQ(p.GetError(), 8001);
    EXPECT_FALSE(p.SetFileName(wave_));  // a type nobody registered
    EXPECT_EQ(p.GetError(), 8001);
    // mid has no entry here, yet it opens.
    EXPECT_TRUE(p.SetFileName(midi_));   // "Sequencer" by default
    // Mapping mpg to a name no driver registered is still 8001.
    std::ofstream(profile) << "[mci extensions]\nmpg=MPEG Video Player\n";
    EXPECT_FALSE(p.SetFileName(mpeg_));
    EXPECT_EQ(p.GetError(), 8001);
}

TEST_F(PlayerTest, AnOverlayBoardEndsByThePositionTimer) {
    std::string profile = (folder_ / "system.ini").string();
    std::ofstream(profile) << "[mci extensions]\nmpg=ReelMagic\n";
    settings_.systemProfile = profile;
    platform::installSettings(settings_);
    CZPLMAVPlay &p = player();
    ASSERT_TRUE(p.SetFileName(mpeg_));  // two seconds
    // The ReelMagic type opens as an overlay device. The end of its two seconds comes from the
    // position timer.
    ASSERT_TRUE(p.deviceObject()->isOverlay());
    ASSERT_TRUE(p.Play());
    run(2200);
    EXPECT_EQ(gNotified, (Codes{1, 4, 2}));
}

TEST_F(PlayerTest, DeviceFailuresMapToTheLibrarysCodes) {
    // The second scripted item is an error the open returns, so a device that is not installed
    // becomes 8002.
    mci::fake::script(movie_, {mci::fake::movieFacts(25, 25, 100, 80), mci::MCIERR_DEVICE_NOT_INSTALLED});
    CZPLMAVPlay &p = player();
    EXPECT_FALSE(p.SetFileName(movie_));
    EXPECT_EQ(p.GetError(), 8002);
    mci::MediaFacts cannot = mci::fake::movieFacts(25, 25, 100, 80);
    cannot.canPlay = false;
    mci::fake::script(movie_, {cannot});
    // Media the device reports it cannot play gives 8000.
    EXPECT_FALSE(p.CanPlay(movie_));
    EXPECT_EQ(p.GetError(), 8000);
    mci::fake::script(movie_, {mci::fake::movieFacts(25, 25, 100, 80), mci::MCIERR_INVALID_FILE});
    EXPECT_FALSE(p.SetFileName(movie_));
    // An invalid file at open becomes 2110, the same code as a missing file.
    EXPECT_EQ(p.GetError(), 2110);
    EXPECT_EQ(mapMciError(mci::MMSYSERR_NOMEM), 9000);
    EXPECT_EQ(mapMciError(mci::MCIERR_CANNOT_LOAD_DRIVER), 8001);
    EXPECT_EQ(mapMciError(mci::MCIERR_HARDWARE), 8000);
}

TEST_F(PlayerTest, MemoryBlocksPlayFromATemporaryCopyDeletedWhenReplaced) {
    CZPLMAVPlay &p = player();
    std::vector<uint8_t> bytes = aviHeader(2, 8000, 16);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    GlobalUnlock(block);
    // The copy's name is not known before it is made.
    mci::fake::script("*", {mci::fake::movieFacts(25, 25, 100, 80)});
    ASSERT_TRUE(p.SetMemHandle(block, static_cast<uint32_t>(bytes.size()))) << p.GetError();
    std::vector<std::string> first = temporaryFiles();
    ASSERT_EQ(first.size(), 1u);
    // Copies are named ZPL….tmp in the temporary folder.
    EXPECT_EQ(first[0].substr(0, 3), "ZPL");
    EXPECT_EQ(first[0].substr(first[0].size() - 4), ".tmp");
    EXPECT_TRUE(p.isTemporaryFile());
    // The player copies the block and leaves it to the host.
    EXPECT_NE(GlobalSize(block), 0u);  // the host keeps its block
    // A second block replaces the first copy: it still leaves one file, but under a new name.
    ASSERT_TRUE(p.SetMemHandle(block, static_cast<uint32_t>(bytes.size())));
    std::vector<std::string> second = temporaryFiles();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0], first[0]);
    ASSERT_TRUE(p.SetFileName(movie_));
    // Opening a real file deletes the copy.
    EXPECT_TRUE(temporaryFiles().empty());
    EXPECT_FALSE(p.isTemporaryFile());
    // A null block with size 0 is accepted and leaves no file name.
    ASSERT_TRUE(p.SetMemHandle(nullptr, 0));
    EXPECT_TRUE(p.GetFileName().empty());
    GlobalFree(block);
}

TEST_F(PlayerTest, ATemporaryCopyThatCannotBeDeletedStopsTheNextFile) {
    CZPLMAVPlay &p = player();
    mci::fake::script("*", {mci::fake::movieFacts(25, 25, 100, 80)});
    std::vector<uint8_t> bytes = aviHeader(1, 8000, 8);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    GlobalUnlock(block);
    ASSERT_TRUE(p.SetMemHandle(block, static_cast<uint32_t>(bytes.size())));
    // The copy is deleted behind the player's back.
    for (const std::string &name : temporaryFiles()) std::filesystem::remove(folder_ / "tmp" / name);
    // The copy cannot be removed, so the next file is refused with 2120, and the earlier media is
    // closed as well, leaving kind -1.
    EXPECT_FALSE(p.SetFileName(wave_));
    EXPECT_EQ(p.GetError(), 2120);
    EXPECT_EQ(p.mediaKind(), -1);
    GlobalFree(block);
}

TEST_F(PlayerTest, SystemVersionAndProfileSwitches) {
    std::string profile = (folder_ / "system.ini").string();
    // Zoomby2=1 in [mciavi] makes the reported width double the movie's 100.
    std::ofstream(profile) << "[mci extensions]\navi=AVIVideo\n[mciavi]\nZoomby2=1\n";
    settings_.systemProfile = profile;
    platform::installSettings(settings_);
    CZPLMAVPlay &p = player();
    ASSERT_TRUE(p.SetFileName(movie_));
    int32_t width = 0;
    ASSERT_TRUE(p.GetMovieWidth(width));
    EXPECT_EQ(width, 200);  // shown at twice its size
    // Windows 95 drivers take no element name over 127 characters.
    settings_.systemProfile.clear();
    settings_.platformNT = false;
    platform::installSettings(settings_);
    CZPLMAVPlay &old = player();
    std::string copy = media((std::string(130, 'm') + ".avi").c_str(), aviHeader(1, 8000, 8),
                             mci::fake::movieFacts(25, 25, 100, 80));
    EXPECT_FALSE(old.SetFileName(copy));
    EXPECT_EQ(old.GetError(), 2120);
}

TEST_F(PlayerTest, AFullTemporaryFolderIsDiskFull) {
    // With temporaryFreeSpace at 10, copying a 64-byte block is refused with 2130 and leaves no
    // file.
    settings_.temporaryFreeSpace = 10;
    platform::installSettings(settings_);
    CZPLMAVPlay &p = player();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 64);
    EXPECT_FALSE(p.SetMemHandle(block, 64));
    EXPECT_EQ(p.GetError(), 2130);
    EXPECT_TRUE(temporaryFiles().empty());
    GlobalFree(block);
}

TEST_F(PlayerTest, EmptyFileNameClosesAndReportsFileNotFound) {
    CZPLMAVPlay &p = player();
    ASSERT_TRUE(p.SetFileName(movie_));
    // An empty name closes the device, reports 2110, leaves no media kind and hides the stage.
    EXPECT_FALSE(p.SetFileName(""));
    EXPECT_EQ(p.GetError(), 2110);
    EXPECT_EQ(p.mediaKind(), -1);
    EXPECT_EQ(mci::openDeviceCount(), 0);
    EXPECT_FALSE(win::IsWindowVisible(p.stageWindow()));
}

TEST_F(PlayerTest, MpegCaptureReturnsTheCurrentFrameAndSoundsNone) {
    CZPLMAVPlay &p = player();
    ASSERT_TRUE(p.SetFileName(mpeg_));
    // In frames, so Seek(12) lands on frame 12.
    ASSERT_TRUE(p.SetUnit(1));
    ASSERT_TRUE(p.Seek(12));
    HGLOBAL image = p.CaptureImage(0);
    ASSERT_NE(image, nullptr) << p.GetError();
    const auto *bytes = static_cast<const uint8_t *>(GlobalLock(image));
    const auto *header = reinterpret_cast<const gdi::BITMAPINFOHEADER *>(bytes);
    EXPECT_EQ(header->biWidth, 200);
    EXPECT_EQ(header->biHeight, 200);
    EXPECT_EQ(header->biBitCount, 24);
    // The fake's frames carry the frame number in the first pixel's blue byte.
    EXPECT_EQ(bytes[40], 12);  // the first pixel's blue: frame 12
    // 200 pixels of 3 bytes make 600-byte rows, which need no padding, after the 40-byte header.
    EXPECT_EQ(GlobalSize(image), 40u + 600u * 200u);
    GlobalUnlock(image);
    GlobalFree(image);
    EXPECT_TRUE(temporaryFiles().empty());
    ASSERT_TRUE(p.SetFileName(movie_));
    // An AVI gives no image and no error.
    EXPECT_EQ(p.CaptureImage(0), nullptr);
    EXPECT_EQ(p.GetError(), 0);
    ASSERT_TRUE(p.SetFileName(wave_));
    EXPECT_EQ(p.CaptureImage(0), nullptr);
    // A sound gives no image, with error 2000.
    EXPECT_EQ(p.GetError(), 2000);
}

TEST_F(PlayerTest, NotificationsToAWindowAndInputToTheParent) {
    CZPLMAVPlay &p = player();
    // A kind-1 callback sends the notifications to the host window, passing 5.
    ASSERT_TRUE(p.SetCallBack(1, reinterpret_cast<intptr_t>(host_), 5));
    ASSERT_TRUE(p.SetFileName(wave_));
    // Cleared after the open, so only what follows is recorded.
    gParentHeard.clear();
    ASSERT_TRUE(p.Play());
    // Mouse input on the player and key input on the stage both reach the parent, in the order
    // they were sent.
    win::SendMessage(p.GetSafeHwnd(), win::WM_LBUTTONDOWN, 1, win::MAKELPARAM(3, 4));
    win::SendMessage(p.stageWindow(), win::WM_KEYDOWN, 0x41, 0);
    // The play notification is posted rather than sent. It arrives only when run(0) dispatches,
    // after the two forwarded inputs.
    run(0);
    UINT notify = win::RegisterWindowMessage("PLAY_MSG_NOTIFY");
    EXPECT_EQ(gParentHeard, (std::vector<UINT>{win::WM_LBUTTONDOWN, win::WM_KEYDOWN, notify}));
}

TEST_F(PlayerTest, APlayThatFailsNotifiesAnErrorAndStops) {
    mci::MediaFacts facts = mci::fake::movieFacts(25, 25, 100, 80);
    // The scripted play fails at 600 ms. The player notifies the error with a 5, then the stop
    // with a 2, and settles in state 3.
    facts.breaksAtMs = 600;
    mci::fake::script(movie_, {facts});
    CZPLMAVPlay &p = player();
    ASSERT_TRUE(p.SetFileName(movie_));
    ASSERT_TRUE(p.Play());
    run(700);
    EXPECT_EQ(gNotified, (Codes{1, 5, 2}));
    EXPECT_EQ(p.playState(), 3);
}

TEST_F(PlayerTest, AnEndOfPlayOfTheFileReplacedIsNotTakenForTheNewOne) {
    CZPLMAVPlay &p = player();
    ASSERT_TRUE(p.SetFileName(movie_));
    ASSERT_TRUE(p.Play());
    // 990 ms, just before the end at 1000.
    run(990);
    // Moves the clock past the end without dispatching.
    clock_.advance(20);
    int32_t here = 0;
    // Finding the end posts its notification. The notification is still queued when the file is
    // replaced.
    p.GetCurrentPos(here);  // the end is found: its notification waits in the queue
    ASSERT_TRUE(p.SetFileName(wave_));
    // Dispatching it after the new file opened adds nothing, and the new file stays in state 0.
    run(0);
    EXPECT_EQ(gNotified, (Codes{1}));
    EXPECT_EQ(p.playState(), 0);
}

TEST_F(PlayerTest, APlayerWithoutAWindowStillDeletesItsTemporaryCopy) {
    // A player never given a window by Create.
    auto p = std::make_unique<CZPLMAVPlay>();
    mci::fake::script("*", {mci::fake::movieFacts(25, 25, 100, 80)});
    std::vector<uint8_t> bytes = aviHeader(1, 8000, 8);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    GlobalUnlock(block);
    ASSERT_TRUE(p->SetMemHandle(block, static_cast<uint32_t>(bytes.size())));
    EXPECT_EQ(temporaryFiles().size(), 1u);
    // Destroying it still deletes the copy.
    p.reset();
    EXPECT_TRUE(temporaryFiles().empty());
    GlobalFree(block);
}

TEST_F(PlayerTest, AToolButtonThatFailsNotifiesAnError) {
    CZPLMAVPlay &p = player();
    // The Play button without media fails, so the error arrives as a 5 and GetError gives 1100.
    win::SendMessage(p.GetSafeHwnd(), win::WM_COMMAND, kCommandPlay, 0);
    EXPECT_EQ(gNotified, (Codes{5}));
    EXPECT_EQ(p.GetError(), 1100);
}

// --- layout -----------------------------------------------------------------------

TEST_F(PlayerTest, AutosizeAsksForTheMovieAndBothBars) {
    // View style 3 sizes the player to the media. The 100 x 80 movie gives a 114-pixel-wide window
    // while the control bar shows, with a 34-pixel tool bar and the status bar below the stage.
    CZPLMAVPlay &p = player(400, 400);
    ASSERT_TRUE(p.SetViewStyle(3));
    ASSERT_TRUE(p.SetFileName(movie_));  // 100 x 80
    RECT window;
    win::GetWindowRect(p.GetSafeHwnd(), &window);
    EXPECT_EQ(window.right - window.left, 114);
    EXPECT_EQ(window.bottom - window.top, 80 + 34 + ctl::StatusBarDefaultHeight());
    EXPECT_EQ(p.GetStageWndRect(), (RECT{0, 0, 114, 80}));
    EXPECT_EQ(p.GetToolBarRect(), (RECT{0, 80, 114, 114}));
    EXPECT_EQ(p.GetStatusBarRect(), (RECT{0, 114, 114, 114 + ctl::StatusBarDefaultHeight()}));
    ASSERT_TRUE(p.SetStatusBar(false));
    win::GetWindowRect(p.GetSafeHwnd(), &window);
    // Without the status bar, the window shrinks by its height.
    EXPECT_EQ(window.bottom - window.top, 80 + 34);
    EXPECT_EQ(p.GetStatusBarRect(), RECT{});
    ASSERT_TRUE(p.SetControlBar(false));
    win::GetWindowRect(p.GetSafeHwnd(), &window);
    // Without either bar, the window is the movie's size.
    EXPECT_EQ(window.right - window.left, 100);
    EXPECT_EQ(window.bottom - window.top, 80);
}

struct TrackWidthCase {
    // The player's width, passed to player().
    int32_t windowWidth;
    // Whether the track bar should be visible at that width.
    bool shown;
};
class TrackBarWidth : public PlayerTest, public testing::WithParamInterface<TrackWidthCase> {};

TEST_P(TrackBarWidth, HidesAtThirtySixPixelsOrLess) {
    CZPLMAVPlay &p = player(GetParam().windowWidth, 200);
    ASSERT_TRUE(p.SetFileName(movie_));
    // 7-pixel separator and five 24-pixel buttons end at 127; the track bar
    // starts at 128 and ends one pixel before the bar's edge.
    EXPECT_EQ(win::IsWindowVisible(p.trackBar()) != 0, GetParam().shown);
    if (GetParam().shown) {
        RECT track = p.GetSliderBarRect();
        // At 166 the track bar spans 128 to 165, which is 37 pixels, and it shows. At 165 it would
        // span 36, and it hides.
        EXPECT_EQ(track.left, 128);
        EXPECT_EQ(track.right, GetParam().windowWidth - 1);
        // The track bar is 32 pixels tall.
        EXPECT_EQ(track.bottom - track.top, 32);
    }
}
// 120 is too narrow for the bar, and 400 leaves it 271 pixels.
INSTANTIATE_TEST_SUITE_P(Widths, TrackBarWidth,
                         testing::Values(TrackWidthCase{165, false}, TrackWidthCase{166, true},
                                         TrackWidthCase{120, false}, TrackWidthCase{400, true}));

TEST_F(PlayerTest, SoundGetsPlayAndPauseOnly) {
    CZPLMAVPlay &p = player();
    // With no media the tool bar has 7 buttons.
    EXPECT_EQ(win::SendMessage(p.toolBar(), ctl::TB_BUTTONCOUNT, 0, 0), 7);
    ASSERT_TRUE(p.SetFileName(midi_));
    // A sound leaves 4 buttons, with Pause and without Stop, and its stage is hidden.
    EXPECT_EQ(win::SendMessage(p.toolBar(), ctl::TB_BUTTONCOUNT, 0, 0), 4);
    EXPECT_EQ(win::SendMessage(p.toolBar(), ctl::TB_COMMANDTOINDEX, kCommandStop, 0), -1);
    EXPECT_NE(win::SendMessage(p.toolBar(), ctl::TB_COMMANDTOINDEX, kCommandPause, 0), -1);
    EXPECT_FALSE(win::IsWindowVisible(p.stageWindow()));
    // Style 0 does not bring back the full set for a sound.
    ASSERT_TRUE(p.SetControlBarStyle(0));  // still simple for a sound
    EXPECT_EQ(win::SendMessage(p.toolBar(), ctl::TB_BUTTONCOUNT, 0, 0), 4);
    ASSERT_TRUE(p.SetFileName(movie_));
    EXPECT_EQ(win::SendMessage(p.toolBar(), ctl::TB_BUTTONCOUNT, 0, 0), 7);
    ASSERT_TRUE(p.SetControlBarStyle(1));
    // Style 1 gives the simple set of 4 even for a movie.
    EXPECT_EQ(win::SendMessage(p.toolBar(), ctl::TB_BUTTONCOUNT, 0, 0), 4);
}

TEST_F(PlayerTest, StatusBarTextsInBothUnits) {
    CZPLMAVPlay &p = player();
    // Each position is right-aligned: a time in ten characters, a frame number in nine. The state
    // word follows once media is open.
    EXPECT_EQ(p.statusText(), "  00:00:00 / 00:00:00");
    ASSERT_TRUE(p.SetUnit(1));
    EXPECT_EQ(p.statusText(), "        0 /         0");
    ASSERT_TRUE(p.SetUnit(0));
    std::string longMovie = media("long.avi", aviHeader(1, 8000, 8), mci::fake::movieFacts(93075, 25, 64, 48));
    // 93075 frames at 25 a second is 3723 s, which is 1:02:03.
    ASSERT_TRUE(p.SetFileName(longMovie));  // 1:02:03
    EXPECT_EQ(p.statusText(), "  00:00:00 / 01:02:03 Stop");
    ASSERT_TRUE(p.Seek(61500));
    // A seek pauses. 61500 ms shows as 00:01:01, with the seconds truncated.
    EXPECT_EQ(p.statusText(), "  00:01:01 / 01:02:03 Pause");
    ASSERT_TRUE(p.SetUnit(1));
    // 61500 ms at 40 ms a frame is 1537.5, shown as frame 1537.
    EXPECT_EQ(p.statusText(), "     1537 /     93075 Pause");
    ASSERT_TRUE(p.Play());
    run(400);  // ten frames
    // 400 ms at 25 frames a second adds ten frames. The track bar follows the position.
    EXPECT_EQ(p.statusText(), "     1547 /     93075 Play");
    EXPECT_EQ(win::SendMessage(p.trackBar(), ctl::TBM_GETPOS, 0, 0), 1547);
}

TEST_F(PlayerTest, TrackBarRangeTicksAndPagesFollowTheLength) {
    CZPLMAVPlay &p = player(400, 300);
    std::string longMovie = media("long.avi", aviHeader(1, 8000, 8), mci::fake::movieFacts(500, 25, 64, 48));
    ASSERT_TRUE(p.SetFileName(longMovie));  // 20 s
    // The range is the length, 20000 ms or 500 frames. The page is a tenth of it.
    EXPECT_EQ(win::SendMessage(p.trackBar(), ctl::TBM_GETRANGEMAX, 0, 0), 20000);
    EXPECT_EQ(win::SendMessage(p.trackBar(), ctl::TBM_GETPAGESIZE, 0, 0), 2000);
    ASSERT_TRUE(p.SetUnit(1));
    EXPECT_EQ(win::SendMessage(p.trackBar(), ctl::TBM_GETRANGEMAX, 0, 0), 500);
    EXPECT_EQ(win::SendMessage(p.trackBar(), ctl::TBM_GETPAGESIZE, 0, 0), 50);
    // A page click seeks to where the track bar moved.
    win::SendMessage(p.trackBar(), ctl::TBM_SETPOS, 1, 120);
    win::SendMessage(p.GetSafeHwnd(), win::WM_HSCROLL, ctl::TB_PAGEDOWN, reinterpret_cast<LPARAM>(p.trackBar()));
    int32_t here = 0;
    p.GetCurrentPos(here);
    EXPECT_EQ(here, 120);
    // TB_BOTTOM seeks to the end, frame 500.
    win::SendMessage(p.GetSafeHwnd(), win::WM_HSCROLL, ctl::TB_BOTTOM, reinterpret_cast<LPARAM>(p.trackBar()));
    p.GetCurrentPos(here);
    EXPECT_EQ(here, 500);
    // Eight frames: Forward(10) in frames steps one.
    std::string shortMovie = media("short.avi", aviHeader(1, 8000, 8), mci::fake::movieFacts(8, 25, 64, 48));
    ASSERT_TRUE(p.SetFileName(shortMovie));
    // A tenth of 8 frames is less than one, so the page becomes 1.
    EXPECT_EQ(win::SendMessage(p.trackBar(), ctl::TBM_GETPAGESIZE, 0, 0), 1);
    ASSERT_TRUE(p.Forward(10));
    p.GetCurrentPos(here);
    // Forward(10) in frames likewise steps one frame.
    EXPECT_EQ(here, 1);
    // In milliseconds the device's step applies: one frame, 40 ms.
    ASSERT_TRUE(p.SetUnit(0));
    ASSERT_TRUE(p.Forward(10));
    p.GetCurrentPos(here);
    // In milliseconds, 8 frames is 320 ms, and a tenth of that, 32, is less than one frame. So the
    // step is a frame of 40 ms, from 40 to 80.
    EXPECT_EQ(here, 80);
}

TEST_F(PlayerTest, StatusWordsForwardReverseAndHiddenParts) {
    CZPLMAVPlay &p = player(400, 300);
    ASSERT_TRUE(p.SetFileName(movie_));
    ASSERT_TRUE(p.Play());
    win::SendMessage(p.GetSafeHwnd(), win::WM_COMMAND, kCommandForward, 0);
    EXPECT_EQ(p.statusText(), "  00:00:00 / 00:00:01 Forward");
    win::SendMessage(p.GetSafeHwnd(), win::WM_COMMAND, kCommandReverse, 0);
    EXPECT_EQ(p.statusText(), "  00:00:00 / 00:00:01 Reverse");
    ASSERT_TRUE(p.SetTrackBar(false));
    // Hiding the track bar empties its rectangle but keeps the tool bar.
    EXPECT_EQ(p.GetSliderBarRect(), RECT{});
    EXPECT_NE(p.GetToolBarRect(), RECT{});
    ASSERT_TRUE(p.SetControlBar(false));
    EXPECT_EQ(p.GetToolBarRect(), RECT{});
    // Without the control bar, the stage takes everything above the status bar.
    EXPECT_EQ(p.GetStageWndRect(), (RECT{0, 0, 400, 300 - ctl::StatusBarDefaultHeight()}));
    ASSERT_TRUE(p.SetStatusBar(false));
    EXPECT_EQ(p.GetStatusBarRect(), RECT{});
    EXPECT_EQ(p.GetStageWndRect(), (RECT{0, 0, 400, 300}));
}

TEST_F(PlayerTest, TheBackColourFillsThePlayerAroundItsParts) {
    CZPLMAVPlay &p = player(300, 200);
    ASSERT_TRUE(p.SetBackColor(gdi::RGB(40, 50, 60)));
    ASSERT_TRUE(p.SetFileName(wave_));  // the stage is hidden
    run(0);
    auto surface = gdi::GetWindowSurface(p.GetSafeHwnd());
    ASSERT_NE(surface, nullptr);
    // The back colour 40, 50, 60 reads as 0x28323C, with red in the high byte.
    EXPECT_EQ(surface->pixel(5, 5), 0x28323Cu);
}

TEST_F(PlayerTest, TheBackColourFillsAroundTheMovie) {
    CZPLMAVPlay &p = player(300, 200);
    ASSERT_TRUE(p.SetBackColor(gdi::RGB(10, 20, 30)));
    ASSERT_TRUE(p.SetFileName(movie_));
    run(0);
    auto surface = gdi::GetWindowSurface(p.stageWindow());
    ASSERT_NE(surface, nullptr);
    // The 100 x 80 movie does not cover the stage's corner, so pixel (1, 1) has the back colour
    // 10, 20, 30, which is 0x0A141E.
    EXPECT_EQ(surface->pixel(1, 1), 0x0A141Eu);
}

TEST_F(PlayerTest, ViewStylesPlaceTheMovieOnTheStage) {
    int32_t status = ctl::StatusBarDefaultHeight();
    CZPLMAVPlay &p = player(400, 100 + 34 + status);
    std::string square = media("square.avi", aviHeader(1, 8000, 8), mci::fake::movieFacts(10, 10, 200, 200));
    ASSERT_TRUE(p.SetFileName(square));
    EXPECT_EQ(p.GetStageWndRect(), (RECT{0, 0, 400, 100}));
    // The video rectangle is given as left, top, width and height. At style 0, a movie larger than
    // the stage keeps its size at the top left.
    EXPECT_EQ(p.videoRect(), (RECT{0, 0, 200, 200}));  // normal, larger than the stage: top-left
    ASSERT_TRUE(p.SetViewStyle(1));
    // Style 1 scales the movie to fit: 100 x 100, centred at (400 - 100) / 2 = 150.
    EXPECT_EQ(p.videoRect(), (RECT{150, 0, 100, 100}));
    ASSERT_TRUE(p.SetViewStyle(2));
    // Style 2 stretches the movie to the whole stage.
    EXPECT_EQ(p.videoRect(), (RECT{0, 0, 400, 100}));
    ASSERT_TRUE(p.SetViewStyle(0));
    ASSERT_TRUE(p.SetSourceRect(RECT{50, 50, 60, 40}));
    // A 60 x 40 source fits, so it is centred: (400 - 60) / 2 = 170 and (100 - 40) / 2 = 30.
    EXPECT_EQ(p.videoRect(), (RECT{170, 30, 60, 40}));  // fits: centred
    // A zero width is refused, and so is a rectangle reaching past the 200-pixel source at 150 +
    // 100.
    EXPECT_FALSE(p.SetSourceRect(RECT{0, 0, 0, 10}));
    EXPECT_EQ(p.GetError(), 1001);
    EXPECT_FALSE(p.SetSourceRect(RECT{150, 0, 100, 10}));
    EXPECT_EQ(p.GetError(), 1001);
}

TEST_F(PlayerTest, TheStagePaintsTheCurrentFrame) {
    CZPLMAVPlay &p = player(200, 200);
    ASSERT_TRUE(p.SetFileName(movie_));
    ASSERT_TRUE(p.SetUnit(1));
    ASSERT_TRUE(p.Seek(7));
    run(0);
    auto surface = gdi::GetWindowSurface(p.stageWindow());
    ASSERT_NE(surface, nullptr);
    RECT video = p.videoRect();
    // The blue, low byte of the pixel is the frame number 7.
    EXPECT_EQ(surface->pixel(video.left + 1, video.top + 1), 0x800007u);
    // Outside the centred movie the stage is black.
    EXPECT_EQ(surface->pixel(0, 0), 0u);  // the black background
}

TEST_F(PlayerTest, DraggingTheTrackBarWhilePlayingSeeksAndPlaysOn) {
    CZPLMAVPlay &p = player(400, 300);
    ASSERT_TRUE(p.SetFileName(movie_));
    ASSERT_TRUE(p.Play());
    run(100);
    win::SendMessage(p.trackBar(), ctl::TBM_SETPOS, 1, 600);
    // During the thumb drag, the timer leaves the position to the user.
    win::SendMessage(p.GetSafeHwnd(), win::WM_HSCROLL, ctl::TB_THUMBTRACK, reinterpret_cast<LPARAM>(p.trackBar()));
    run(100);
    EXPECT_EQ(win::SendMessage(p.trackBar(), ctl::TBM_GETPOS, 0, 0), 600);  // the timer leaves it alone
    win::SendMessage(p.GetSafeHwnd(), win::WM_HSCROLL, ctl::TB_ENDTRACK, reinterpret_cast<LPARAM>(p.trackBar()));
    // Ending the drag seeks to 600 and plays on from there, which gives another 1.
    EXPECT_EQ(p.playState(), 1);
    run(410);
    // 400 ms from 600 reaches the end at 1000, which gives the 4 and the 2.
    EXPECT_EQ(gNotified, (Codes{1, 1, 4, 2}));
}

TEST_F(PlayerTest, DraggingWhileForwardingForwardsAgainFromTheNewPosition) {
    CZPLMAVPlay &p = player(400, 300);
    ASSERT_TRUE(p.SetFileName(movie_));
    ASSERT_TRUE(p.Play());
    win::SendMessage(p.GetSafeHwnd(), win::WM_COMMAND, kCommandForward, 0);
    win::SendMessage(p.trackBar(), ctl::TBM_SETPOS, 1, 300);
    win::SendMessage(p.GetSafeHwnd(), win::WM_HSCROLL, ctl::TB_THUMBTRACK, reinterpret_cast<LPARAM>(p.trackBar()));
    win::SendMessage(p.GetSafeHwnd(), win::WM_HSCROLL, ctl::TB_ENDTRACK, reinterpret_cast<LPARAM>(p.trackBar()));
    // Ending a drag while forwarding goes back to state 5.
    EXPECT_EQ(p.playState(), 5);
    run(100);  // three times the speed
    int32_t here = 0;
    p.GetCurrentPos(here);
    // At three times the speed, 100 ms moves from 300 to 600.
    EXPECT_EQ(here, 600);
}

}  // namespace
}  // namespace orvo::movie::testing_support
