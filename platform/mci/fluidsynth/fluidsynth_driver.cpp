// The FluidSynth driver for the "Sequencer" device type: a Standard MIDI
// File's length and tempo map come from our own reader (smf.h), never from
// rendering (FluidSynth's player runs on past the last note for release
// tails); the sound is rendered offline by a fluid_player timed by the
// samples it writes, so the same file always gives the same samples.  The
// sound font is the one set by setSoundFont, else the platform settings'
// choice, else the build's default (TimGM6mb).
//
// Sound is asked for in pieces while a song plays: the synthesizer of the
// last render is kept, and a render that starts where the last one ended
// (same speed, same font) goes on with it, so notes held across the seam
// sound on unbroken and the pieces join sample for sample as one render
// would give them.  Any other render starts a new synthesizer at its start.
#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/mci/driver.h"
#include "platform/mci/smf.h"
#include "platform/settings.h"

namespace orvo::mci {

namespace {

constexpr int kRate = 44100;
constexpr int64_t kLargestSong = 16 << 20;
constexpr int kBlock = 1024;
std::mutex gSoundFontMutex;
std::string gSoundFont;  // setSoundFont's choice; empty: the settings'

std::string soundFontInUse() {
    {
        std::lock_guard lock(gSoundFontMutex);
        if (!gSoundFont.empty()) return gSoundFont;
    }
    std::string chosen = platform::settings().soundFont;
    return chosen.empty() ? std::string(ORVO_SOUNDFONT) : chosen;
}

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
    // A synthesizer playing the song from `originMs`, `written` frames
    // rendered so far, up to `endMs`.
    struct Stream {
        FluidParts fluid;
        std::string soundFont;
        double speed = 1.0;
        uint32_t originMs = 0, endMs = 0;
        int64_t written = 0;
    };
    std::unique_ptr<Stream> startStream(uint32_t fromMs, double speed, const std::string &soundFont);

    std::vector<uint8_t> song_;
    SmfSummary summary_;
    MediaFacts facts_;
    std::unique_ptr<Stream> stream_;
};

std::unique_ptr<FluidMedium::Stream> FluidMedium::startStream(uint32_t fromMs, double speed,
                                                             const std::string &soundFont) {
    auto stream = std::make_unique<Stream>();
    FluidParts &fluid = stream->fluid;
    fluid.settings = new_fluid_settings();
    if (!fluid.settings) return nullptr;
    fluid_settings_setnum(fluid.settings, "synth.sample-rate", kRate);
    fluid_settings_setstr(fluid.settings, "player.timing-source", "sample");
    fluid_settings_setint(fluid.settings, "synth.lock-memory", 0);
    fluid_settings_setint(fluid.settings, "synth.cpu-cores", 1);
    fluid.synth = new_fluid_synth(fluid.settings);
    if (!fluid.synth || fluid_synth_sfload(fluid.synth, soundFont.c_str(), 1) == FLUID_FAILED) return nullptr;
    fluid.player = new_fluid_player(fluid.synth);
    if (!fluid.player || fluid_player_add_mem(fluid.player, song_.data(), song_.size()) != FLUID_OK) return nullptr;
    fluid_player_set_tempo(fluid.player, FLUID_PLAYER_TEMPO_INTERNAL, speed);
    if (fluid_player_play(fluid.player) != FLUID_OK) return nullptr;
    if (fromMs > 0) {
        // The player seeks only once it has rendered a block.
        int16_t frame[2];
        fluid_synth_write_s16(fluid.synth, 1, frame, 0, 2, frame, 1, 2);
        fluid_player_seek(fluid.player, static_cast<int>(std::min<uint64_t>(smfMsToTick(summary_, fromMs), 0x7FFFFFFF)));
    }
    stream->soundFont = soundFont;
    stream->speed = speed;
    stream->originMs = stream->endMs = fromMs;
    return stream;
}

bool FluidMedium::renderAudio(uint32_t fromMs, uint32_t toMs, double speed, AudioSink &sink) {
    if (speed <= 0) return false;
    uint32_t end = toMs && toMs < facts_.lengthMs ? toMs : facts_.lengthMs;
    if (end < fromMs) return false;
    std::string soundFont = soundFontInUse();
    if (!stream_ || stream_->endMs != fromMs || stream_->speed != speed || stream_->soundFont != soundFont) {
        stream_.reset();
        stream_ = startStream(fromMs, speed, soundFont);
        if (!stream_) return false;
    }
    if (!sink.start(2, kRate)) {
        stream_.reset();
        return false;
    }
    // Frames are counted from the stream's origin, so that pieces round
    // to the same sample boundaries one long render would.
    Stream &stream = *stream_;
    int64_t total = std::llround((end - stream.originMs) / speed / 1000.0 * kRate);
    std::vector<int16_t> block(2 * kBlock);
    while (stream.written < total) {
        int count = static_cast<int>(std::min<int64_t>(kBlock, total - stream.written));
        if (fluid_synth_write_s16(stream.fluid.synth, count, block.data(), 0, 2, block.data(), 1, 2) != FLUID_OK ||
            !sink.write(block.data(), static_cast<size_t>(count))) {
            stream_.reset();
            return false;
        }
        stream.written += count;
    }
    stream.endMs = end;
    return true;
}

}  // namespace

void setSoundFont(const std::string &path) {
    std::lock_guard lock(gSoundFontMutex);
    gSoundFont = path;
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
