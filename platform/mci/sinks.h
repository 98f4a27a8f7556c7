// Audio sinks: where rendered sound goes.  The null sink counts what it is
// given (tests, and playing where no sound is wanted); the WAVE file sink
// writes a RIFF WAVE file of 16-bit PCM (Microsoft's RIFF WAVE layout:
// "RIFF", "WAVE", a 16-byte "fmt " chunk, "data"), replacing its target
// only when finished.  Several renders may go into one WAVE file, one
// after the other, in the same format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/mci/driver.h"
#include "platform/safe_file.h"

namespace orvo::mci {

class NullSink final : public AudioSink {
public:
    bool start(int32_t channels, int32_t samplesPerSecond) override;
    bool write(const int16_t *samples, size_t frames) override;
    uint64_t frames() const { return frames_; }
    int32_t channels() const { return channels_; }
    int32_t samplesPerSecond() const { return rate_; }

private:
    uint64_t frames_ = 0;
    int32_t channels_ = 0, rate_ = 0;
};

class WaveFileSink final : public AudioSink {
public:
    explicit WaveFileSink(std::string path) : path_(std::move(path)) {}
    bool start(int32_t channels, int32_t samplesPerSecond) override;
    bool write(const int16_t *samples, size_t frames) override;
    // Writes the header and gives the file its name; false on failure.
    bool finish();
    uint64_t frames() const { return frames_; }

private:
    std::string path_;
    platform::ReplacingFile file_;
    platform::File output_;
    int32_t channels_ = 0, rate_ = 0;
    uint64_t frames_ = 0;
    bool failed_ = false;
};

}  // namespace orvo::mci
