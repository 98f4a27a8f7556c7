// The scripted driver (see fake_driver.h).
#include "platform/mci/fake/fake_driver.h"

#include <cstring>
#include <map>
#include <mutex>

namespace orvo::mci::fake {

namespace {

std::mutex gMutex;
std::map<std::string, ScriptedMedium> gScript;

class FakeMedium final : public MediaDriver {
public:
    // The facts are copied at open, so scripting an element again later does not change a device
    // that is already open.
    explicit FakeMedium(const MediaFacts &facts) : facts_(facts) {}
    const MediaFacts &facts() const override { return facts_; }

    bool frameAt(uint32_t ms, std::vector<uint8_t> &dib) override {
        if (!facts_.hasVideo || facts_.width <= 0 || facts_.height <= 0) return false;
        // The frame number is ms times the rate over 1000 times the denominator, truncated: at
        // 15/1 frames a second, 2500 ms gives 37500 / 1000 = frame 37. A zero numerator always
        // yields frame 0.
        uint64_t frame = facts_.rateNumerator ? uint64_t{ms} * facts_.rateNumerator / (1000ull * facts_.rateDenominator) : 0;
        // Rows are padded to a multiple of 4 bytes: a width of 5 gives 15 bytes, rounded up to 16.
        size_t stride = (static_cast<size_t>(facts_.width) * 3 + 3) & ~size_t{3};
        // The first 40 bytes hold the header copied in below, and the whole buffer starts zeroed.
        dib.assign(40 + stride * static_cast<size_t>(facts_.height), 0);
        gdi::BITMAPINFOHEADER header;
        header.biWidth = facts_.width;
        header.biHeight = facts_.height;
        header.biBitCount = 24;
        header.biSizeImage = static_cast<uint32_t>(stride * static_cast<size_t>(facts_.height));
        std::memcpy(dib.data(), &header, sizeof header);
        for (int32_t y = 0; y < facts_.height; ++y) {
            uint8_t *row = dib.data() + 40 + stride * static_cast<size_t>(y);
            for (int32_t x = 0; x < facts_.width; ++x) {
                // Only the low 16 bits of the frame number show, so frame 65536 looks the same as
                // frame 0.
                row[3 * x] = static_cast<uint8_t>(frame & 0xFF);
                row[3 * x + 1] = static_cast<uint8_t>((frame >> 8) & 0xFF);
                row[3 * x + 2] = 0x80;
            }
        }
        return true;
    }

    bool renderAudio(uint32_t fromMs, uint32_t toMs, double speed, AudioSink &sink) override {
        if (!facts_.hasAudio || facts_.samplesPerSecond <= 0 || facts_.channels <= 0 || speed <= 0) return false;
        // A `toMs` of 0, or one past the length, is replaced by the length. If `end` equals
        // `fromMs`, start is still called but nothing is written.
        uint32_t end = toMs ? std::min(toMs, facts_.lengthMs) : facts_.lengthMs;
        if (end < fromMs) return false;
        int32_t rate = facts_.samplesPerSecond, channels = facts_.channels;
        // Frames to write are the span divided by speed, times the rate over 1000: 1000 ms at
        // speed 2 and 22050 Hz gives 11025 frames.
        uint64_t frames = static_cast<uint64_t>((end - fromMs) / speed * rate / 1000.0);
        if (!sink.start(channels, rate)) return false;
        // One block of 4096 silent frames is reused for every write; the last write may be
        // shorter.
        std::vector<int16_t> silence(4096 * static_cast<size_t>(channels), 0);
        while (frames > 0) {
            size_t piece = static_cast<size_t>(std::min<uint64_t>(frames, 4096));
            if (!sink.write(silence.data(), piece)) return false;
            frames -= piece;
        }
        return true;
    }

private:
    MediaFacts facts_;
};

// Each access to gScript in this file (script, clearScript, openScripted) holds this mutex, so a
// test may rescript elements while another thread opens devices.
MCIERROR openScripted(const char *element, bool overlay, std::unique_ptr<MediaDriver> &driver) {
    std::lock_guard lock(gMutex);
    // An exact element name wins; otherwise the "*" entry serves as the fallback.
    auto it = gScript.find(element);
    if (it == gScript.end()) it = gScript.find("*");
    if (it == gScript.end()) return MCIERR_FILE_NOT_FOUND;
    // A scripted open failure is returned before any driver is made, so `driver` is left as it
    // was.
    if (it->second.openResult) return it->second.openResult;
    MediaFacts facts = it->second.facts;
    if (overlay) facts.notifies = false;
    driver = std::make_unique<FakeMedium>(facts);
    return 0;
}

}  // namespace

void script(const std::string &element, const ScriptedMedium &medium) {
    std::lock_guard lock(gMutex);
    gScript[element] = medium;
}

void clearScript() {
    std::lock_guard lock(gMutex);
    gScript.clear();
}

// Because registration replaces earlier entries, calling this after the built-in drivers were
// registered overrides them for these types.
void installFakeDrivers() {
    for (const char *type : {"AVIVideo", "waveaudio", "Sequencer", "QTWVideo", "MPEGVideo"})
        registerDeviceType(type, [](const char *element, std::unique_ptr<MediaDriver> &driver) {
            return openScripted(element, false, driver);
        });
    registerDeviceType("ReelMagic", [](const char *element, std::unique_ptr<MediaDriver> &driver) {
        return openScripted(element, true, driver);
    });
}

MediaFacts movieFacts(uint32_t frames, uint32_t framesPerSecond, int32_t width, int32_t height) {
    MediaFacts facts;
    facts.frames = frames;
    facts.rateNumerator = framesPerSecond;
    facts.rateDenominator = 1;
    // The length is truncated to whole milliseconds: 25 frames at 15 fps gives 1666 ms. A rate of
    // 0 gives a length of 0.
    facts.lengthMs = framesPerSecond ? static_cast<uint32_t>(uint64_t{frames} * 1000 / framesPerSecond) : 0;
    facts.hasVideo = true;
    facts.width = width;
    facts.height = height;
    facts.bitsPerPel = 24;
    return facts;
}

MediaFacts waveFacts(uint32_t lengthMs, int32_t channels, int32_t samplesPerSecond, int32_t bitsPerSample) {
    MediaFacts facts;
    facts.lengthMs = lengthMs;
    facts.hasAudio = true;
    facts.channels = channels;
    facts.samplesPerSecond = samplesPerSecond;
    facts.bitsPerSample = bitsPerSample;
    return facts;
}

MediaFacts midiFacts(uint32_t lengthMs) {
    MediaFacts facts;
    facts.lengthMs = lengthMs;
    facts.hasAudio = true;
    facts.channels = 2;
    facts.samplesPerSecond = 44100;  // what the synthesizer renders at
    facts.bitsPerSample = 16;
    facts.sequencer = true;
    return facts;
}

}  // namespace orvo::mci::fake
