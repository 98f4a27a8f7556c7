// The null and WAVE file sinks (see sinks.h).
#include "platform/mci/sinks.h"

#include <array>

namespace orvo::mci {

// Records the format and accepts only positive channel counts and rates.
bool NullSink::start(int32_t channels, int32_t samplesPerSecond) {
    channels_ = channels;
    rate_ = samplesPerSecond;
    return channels > 0 && samplesPerSecond > 0;
}

// Counts frames and discards the samples.
bool NullSink::write(const int16_t *, size_t frames) {
    frames_ += frames;
    return true;
}

namespace {
// Writes the low byte first, as WAVE fields are little-endian.
void put16(uint8_t *at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}
void put32(uint8_t *at, uint32_t value) {
    put16(at, value & 0xFFFF);
    put16(at + 2, value >> 16);
}
// The RIFF size field holds 36 plus the data bytes in 32 bits, which caps the data at this size.
constexpr uint64_t kLargestData = 0xFFFFFFFFull - 36;
}  // namespace

// Output goes to file_.path(), which finish commits only after the real header is written.
bool WaveFileSink::start(int32_t channels, int32_t samplesPerSecond) {
    // Another render into the same file goes on in the same format.
    if (output_.isOpen()) return channels == channels_ && samplesPerSecond == rate_;
    if (channels <= 0 || channels > 8 || samplesPerSecond <= 0) return false;
    channels_ = channels;
    rate_ = samplesPerSecond;
    if (!file_.begin(path_.c_str()) || !output_.open(file_.path(), platform::FileMode::ReadWriteExisting)) {
        failed_ = true;
        return false;
    }
    // Room for the header, written at the end.
    std::array<uint8_t, 44> header{};
    return output_.write(header.data(), header.size());
}

bool WaveFileSink::write(const int16_t *samples, size_t frames) {
    if (failed_ || !output_.isOpen()) return false;
    size_t count = frames * static_cast<size_t>(channels_);
    // Checked before writing; for stereo the total is frames × 4 bytes. failed_ then makes later
    // writes and finish refuse.
    if ((frames_ + frames) * static_cast<uint64_t>(channels_) * 2 > kLargestData) {
        failed_ = true;
        return false;
    }
    std::vector<uint8_t> bytes(count * 2);
    // Samples are stored little-endian whatever the host order.
    for (size_t i = 0; i < count; ++i) put16(&bytes[2 * i], static_cast<uint16_t>(samples[i]));
    if (!output_.write(bytes.data(), bytes.size())) {
        failed_ = true;
        return false;
    }
    frames_ += frames;
    return true;
}

bool WaveFileSink::finish() {
    if (failed_ || !output_.isOpen()) return false;
    // This fits in 32 bits because write enforces kLargestData.
    uint32_t dataBytes = static_cast<uint32_t>(frames_ * static_cast<uint64_t>(channels_) * 2);
    std::array<uint8_t, 44> header{};
    uint8_t *h = header.data();
    std::copy_n("RIFF", 4, h);
    // For one second of stereo at 44100: data 176400 bytes, RIFF size 176436, byte rate 176400,
    // block align 4.
    put32(h + 4, 36 + dataBytes);
    std::copy_n("WAVEfmt ", 8, h + 8);
    put32(h + 16, 16);
    put16(h + 20, 1);  // PCM
    put16(h + 22, static_cast<uint32_t>(channels_));
    put32(h + 24, static_cast<uint32_t>(rate_));
    put32(h + 28, static_cast<uint32_t>(rate_ * channels_ * 2));
    put16(h + 32, static_cast<uint32_t>(channels_ * 2));
    put16(h + 34, 16);
    std::copy_n("data", 4, h + 36);
    put32(h + 40, dataBytes);
    // The header overwrites the zeroed placeholder at offset 0 before the file is closed and
    // committed.
    if (!output_.writeAt(0, h, header.size()) || !output_.close()) return false;
    return file_.commit();
}

}  // namespace orvo::mci
