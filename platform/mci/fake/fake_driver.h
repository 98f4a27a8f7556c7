// A scripted driver for tests: media are described, not decoded.  A test
// gives an element name the facts it should have (length, frames, size,
// sound format, whether it can play, an open failure); the fake registers
// itself under every device type the player asks for, and the "ReelMagic"
// type behaves as an overlay board that never notifies.  Frames are drawn
// as solid 24-bit pictures whose colour encodes the frame number (blue =
// frame & 0xFF, green = frame >> 8, red = 0x80), so a test can tell which
// frame it was shown or given.  Sound renders as silence of the facts'
// format.  Elements not scripted open as missing files.
#pragma once

#include <string>

#include "platform/mci/driver.h"

namespace orvo::mci::fake {

struct ScriptedMedium {
    MediaFacts facts;
    MCIERROR openResult = 0;  // non-zero: MCI_OPEN fails with it
};

// Describes (or redescribes) `element`; "*" describes every element not
// described by name.
void script(const std::string &element, const ScriptedMedium &medium);
// Forgets every scripted element.
void clearScript();
// Registers the fake for AVIVideo, waveaudio, Sequencer, QTWVideo,
// MPEGVideo and ReelMagic, replacing what was registered.
void installFakeDrivers();

// Facts for a typical medium of each kind.
MediaFacts movieFacts(uint32_t frames, uint32_t framesPerSecond, int32_t width, int32_t height);
MediaFacts waveFacts(uint32_t lengthMs, int32_t channels, int32_t samplesPerSecond, int32_t bitsPerSample);
MediaFacts midiFacts(uint32_t lengthMs);

}  // namespace orvo::mci::fake
