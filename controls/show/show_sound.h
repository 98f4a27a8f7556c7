// The sound of the medium the control plays, out of the machine's speakers
// when the host asks for it (the media command layer keeps time, it does
// not sound).  While the player plays, the device's sound from its position
// on is rendered into an SDL audio queue in pieces, topped up from the
// control's timer so that no long medium sits whole in memory; any other
// state drops what is queued.
//
// Off unless the host turns it on: tests and headless hosts stay silent.
// One object belongs to one control's thread.
#pragma once

#include <cstdint>
#include <memory>

#include "libs/movie/devices.h"

namespace orvo::mci {
class SdlAudioSink;
}

namespace orvo::show {

class SoundOutput {
public:
    SoundOutput();
    ~SoundOutput();
    SoundOutput(const SoundOutput &) = delete;
    SoundOutput &operator=(const SoundOutput &) = delete;

    // Starts sounding `device` from its position (null: stops).
    void start(movie::CZPLMMciCtrl *device);
    // Queues more while less than a few seconds are left queued.
    void topUp();
    // Drops what is queued.
    void stop();
    bool active() const { return active_; }

private:
    std::unique_ptr<mci::SdlAudioSink> sink_;
    movie::CZPLMMciCtrl *device_ = nullptr;
    bool works_ = true;  // false once the audio device refused
    bool active_ = false;
    uint32_t renderedTo_ = 0, end_ = 0;  // ms
};

}  // namespace orvo::show
