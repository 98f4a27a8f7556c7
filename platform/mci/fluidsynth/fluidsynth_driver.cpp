// The FluidSynth driver for the "Sequencer" device type: a Standard MIDI
// File's length and tempo map come from our own reader (smf.h), never from
// rendering (FluidSynth's player runs on past the last note for release
// tails); the sound is rendered offline by a fluid_player timed by the
// samples it writes, so the same file always gives the same samples.  The
// sound font is Settings' choice, else the build's default (TimGM6mb).
#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/file.h"
#include "platform/mci/driver.h"
#include "platform/mci/smf.h"

namespace orvo::mci {

namespace {

constexpr int kRate = 44100;
constexpr int64_t kLargestSong = 16 << 20;
constexpr int kBlock = 1024;
std::mutex gSoundFontMutex;
std::string gSoundFont = ORVO_SOUNDFONT;

class FluidMedium final : public MediaDriver {
public:
    MCIERROR open(const char *path) {
        platform::File file;
        if (!file.open(path, platform::FileMode::Read)) return MCIERR_FILE_NOT_FOUND;
        int64_t size = file.size();
        if (size <= 0 || size > kLargestSong) return MCIERR_INVALID_FILE;
        song_.resize(static_cast<size_t>(size));
        if (file.readAt(0, song_.data(), song_.size()) != size) return MCIERR_INVALID_FILE;
        if (!readSmf(song_.data(), song_.size(), summary_)) return MCIERR_INVALID_FILE;
        // Lengths are 32-bit millisecond counts; a song claiming more is refused.
        if (!(summary_.lengthMs <= 0x7FFFFFFF)) return MCIERR_INVALID_FILE;
        facts_.lengthMs = static_cast<uint32_t>(std::llround(summary_.lengthMs));
        facts_.hasAudio = true;
        facts_.sequencer = true;
        facts_.channels = 2;
        facts_.samplesPerSecond = kRate;
        facts_.bitsPerSample = 16;
        return 0;
    }
    const MediaFacts &facts() const override { return facts_; }
    bool renderAudio(uint32_t fromMs, uint32_t toMs, double speed, AudioSink &sink) override;

private:
    std::vector<uint8_t> song_;
    SmfSummary summary_;
    MediaFacts facts_;
};

struct FluidParts {
    fluid_settings_t *settings = nullptr;
    fluid_synth_t *synth = nullptr;
    fluid_player_t *player = nullptr;
    ~FluidParts() {
        if (player) delete_fluid_player(player);
        if (synth) delete_fluid_synth(synth);
        if (settings) delete_fluid_settings(settings);
    }
};

bool FluidMedium::renderAudio(uint32_t fromMs, uint32_t toMs, double speed, AudioSink &sink) {
    if (speed <= 0) return false;
    uint32_t end = toMs && toMs < facts_.lengthMs ? toMs : facts_.lengthMs;
    if (end < fromMs) return false;
    std::string soundFont;
    {
        std::lock_guard lock(gSoundFontMutex);
        soundFont = gSoundFont;
    }
    FluidParts fluid;
    fluid.settings = new_fluid_settings();
    if (!fluid.settings) return false;
    fluid_settings_setnum(fluid.settings, "synth.sample-rate", kRate);
    fluid_settings_setstr(fluid.settings, "player.timing-source", "sample");
    fluid_settings_setint(fluid.settings, "synth.lock-memory", 0);
    fluid_settings_setint(fluid.settings, "synth.cpu-cores", 1);
    fluid.synth = new_fluid_synth(fluid.settings);
    if (!fluid.synth || fluid_synth_sfload(fluid.synth, soundFont.c_str(), 1) == FLUID_FAILED) return false;
    fluid.player = new_fluid_player(fluid.synth);
    if (!fluid.player || fluid_player_add_mem(fluid.player, song_.data(), song_.size()) != FLUID_OK) return false;
    fluid_player_set_tempo(fluid.player, FLUID_PLAYER_TEMPO_INTERNAL, speed);
    if (fluid_player_play(fluid.player) != FLUID_OK) return false;
    if (!sink.start(2, kRate)) return false;

    std::vector<int16_t> block(2 * kBlock);
    if (fromMs > 0) {
        // The player seeks only once it has rendered a block.
        fluid_synth_write_s16(fluid.synth, 1, block.data(), 0, 2, block.data(), 1, 2);
        fluid_player_seek(fluid.player, static_cast<int>(std::min<uint64_t>(smfMsToTick(summary_, fromMs), 0x7FFFFFFF)));
    }
    int64_t wanted = std::llround((end - fromMs) / speed / 1000.0 * kRate);
    for (int64_t written = 0; written < wanted;) {
        int count = static_cast<int>(std::min<int64_t>(kBlock, wanted - written));
        if (fluid_synth_write_s16(fluid.synth, count, block.data(), 0, 2, block.data(), 1, 2) != FLUID_OK) return false;
        if (!sink.write(block.data(), static_cast<size_t>(count))) return false;
        written += count;
    }
    return true;
}

}  // namespace

void setSoundFont(const std::string &path) {
    std::lock_guard lock(gSoundFontMutex);
    gSoundFont = path.empty() ? ORVO_SOUNDFONT : path;
}

void registerFluidSynthDriver() {
    fluid_set_log_function(FLUID_PANIC, nullptr, nullptr);
    fluid_set_log_function(FLUID_ERR, nullptr, nullptr);
    fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
    fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
    fluid_set_log_function(FLUID_DBG, nullptr, nullptr);
    registerDeviceType("Sequencer", [](const char *element, std::unique_ptr<MediaDriver> &driver) {
        auto medium = std::make_unique<FluidMedium>();
        if (MCIERROR error = medium->open(element)) return error;
        driver = std::move(medium);
        return MCIERROR{0};
    });
}

}  // namespace orvo::mci
