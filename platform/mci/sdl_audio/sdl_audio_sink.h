// Sound out of the machine's speakers through SDL2's audio (PulseAudio,
// PipeWire or ALSA, found at run time): rendered samples are queued on an
// SDL audio device, which plays them in real time on its own thread.  The
// device is opened on the first start() and reopened when the format
// changes; clear() drops what is still queued (a stop or a pause).
#pragma once

#include <cstdint>
#include <string>

#include "platform/mci/driver.h"

namespace orvo::mci {

class SdlAudioSink final : public AudioSink {
public:
    SdlAudioSink() = default;
    ~SdlAudioSink() override;
    SdlAudioSink(const SdlAudioSink &) = delete;
    SdlAudioSink &operator=(const SdlAudioSink &) = delete;

    bool start(int32_t channels, int32_t samplesPerSecond) override;
    bool write(const int16_t *samples, size_t frames) override;
    void clear();
    // Milliseconds of sound queued and not yet played.
    uint32_t queuedMs() const;
    // Why the last start failed.
    const std::string &why() const { return why_; }

private:
    uint32_t device_ = 0;
    int32_t channels_ = 0, rate_ = 0;
    bool initialised_ = false;
    std::string why_;
};

// True when this build has SDL2 audio.
bool haveSdlAudio();

}  // namespace orvo::mci
