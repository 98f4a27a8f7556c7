// What a device driver provides to the dispatcher (mci.h): it opens one
// medium, describes it (MediaFacts) and renders it on request - a video
// frame at a time, audio as 16-bit interleaved samples from a time on.  It
// keeps no clock: the dispatcher decides what time it is.
//
// Drivers register a factory under a device type name (compared without
// regard to case); the dispatcher chooses by the type MCI_OPEN names.  The
// registry is process-wide; register before devices are opened.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/mci/mci.h"

namespace orvo::mci {

struct MediaFacts {
    uint32_t lengthMs = 0;
    // Movies: the frame count and the rate as a fraction (frames per
    // second = rateNumerator / rateDenominator).  Sounds: 0.
    uint32_t frames = 0;
    uint32_t rateNumerator = 0, rateDenominator = 1;
    bool hasVideo = false;
    int32_t width = 0, height = 0;
    int32_t bitsPerPel = 0;
    bool hasAudio = false;
    int32_t channels = 0, samplesPerSecond = 0, bitsPerSample = 0;
    // A sequencer (MIDI): it answers no wave-format status items.
    bool sequencer = false;
    // MCI_GETDEVCAPS_CAN_PLAY.
    bool canPlay = true;
    // False for an overlay board that never sends notifications.
    bool notifies = true;
    // A medium whose data breaks off: a play reaching this time (ms, 0 for
    // none) stops there with MCI_NOTIFY_FAILURE.
    uint32_t breaksAtMs = 0;
};

// Where rendered sound goes: interleaved signed 16-bit frames.
class AudioSink {
public:
    virtual ~AudioSink() = default;
    // Called once before the first write.
    virtual bool start(int32_t channels, int32_t samplesPerSecond) = 0;
    virtual bool write(const int16_t *samples, size_t frames) = 0;
};

// One open medium.
class MediaDriver {
public:
    virtual ~MediaDriver() = default;
    virtual const MediaFacts &facts() const = 0;
    // The frame shown at `ms` as a bottom-up 24-bit packed DIB (header,
    // rows); false for a sound or on failure.
    virtual bool frameAt(uint32_t ms, std::vector<uint8_t> &dib) { return false; }
    // The frame shown at `ms`, to be drawn: a bottom-up packed DIB (header,
    // then rows) of 24 or 32 bits a pixel, owned by the driver and valid
    // until its next call; null for a sound or on failure.  By default the
    // DIB frameAt makes.
    virtual const uint8_t *drawableFrameAt(uint32_t ms) { return frameAt(ms, drawable_) ? drawable_.data() : nullptr; }
    // Renders the sound from `fromMs` to `toMs` (0: the end) at `speed`
    // (pitch kept is not promised: the samples are resampled) into `sink`.
    virtual bool renderAudio(uint32_t fromMs, uint32_t toMs, double speed, AudioSink &sink) { return false; }

protected:
    std::vector<uint8_t> drawable_;
};

// Renders the sound of an open device from `from` to `to` (its time
// format; `to` 0: the end) at the device's speed into `sink`, as fast as it
// can; the device's clock does not move.  MCIERR_UNSUPPORTED_FUNCTION for a
// medium without sound.
MCIERROR renderDeviceAudio(MCIDEVICEID device, DWORD from, DWORD to, AudioSink &sink);
// The same in milliseconds whatever the time format (`toMs` 0: the end).
MCIERROR renderDeviceAudioMs(MCIDEVICEID device, uint32_t fromMs, uint32_t toMs, AudioSink &sink);
// A device's position and length in milliseconds whatever its time format.
MCIERROR deviceTimesMs(MCIDEVICEID device, uint32_t &positionMs, uint32_t &lengthMs);

// Opens `element` for a device of the factory's type: 0 and the driver,
// or an MCIERR code (MCIERR_FILE_NOT_FOUND, MCIERR_INVALID_FILE ...).
using DriverFactory = std::function<MCIERROR(const char *element, std::unique_ptr<MediaDriver> &driver)>;

// Registers (or replaces) the driver of a device type.
void registerDeviceType(const char *typeName, DriverFactory factory);
// Forgets every registration.
void clearDeviceTypes();
// The real drivers built in (FFmpeg for "AVIVideo", "waveaudio",
// "MPEGVideo", "QTWVideo"; FluidSynth for "Sequencer"); none when built
// without them.  Called once on the first MCI_OPEN when nothing is
// registered.
void registerBuiltInDrivers();
// The sound font MIDI files render with (empty: the build's default).
// Without FluidSynth it is kept and unused.
void setSoundFont(const std::string &path);

}  // namespace orvo::mci
