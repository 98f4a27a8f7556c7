// The sound of the control's medium (see show_sound.h).
#include "controls/show/show_sound.h"

#include <algorithm>

#include "platform/mci/driver.h"
#include "platform/mci/sdl_audio/sdl_audio_sink.h"

namespace orvo::show {
namespace {

constexpr uint32_t kPieceMs = 10000;  // rendered at once
constexpr uint32_t kAheadMs = 3000;   // queued before more is rendered

}  // namespace

SoundOutput::SoundOutput() : sink_(std::make_unique<mci::SdlAudioSink>()) {}

SoundOutput::~SoundOutput() = default;

void SoundOutput::start(movie::CZPLMMciCtrl *device) {
    stop();
    device_ = device;
    if (!works_ || device_ == nullptr) return;
    uint32_t position = 0, length = 0;
    if (mci::deviceTimesMs(device_->device(), position, length) != 0) return;
    renderedTo_ = position;
    end_ = length;
    active_ = true;
    topUp();
}

void SoundOutput::topUp() {
    if (!active_ || device_ == nullptr) return;
    while (renderedTo_ < end_ && sink_->queuedMs() < kAheadMs) {
        const uint32_t to = std::min(end_, renderedTo_ + kPieceMs);
        const mci::MCIERROR result = mci::renderDeviceAudioMs(device_->device(), renderedTo_, to, *sink_);
        if (result != 0) {
            // A medium without sound, or no audio device: nothing to sound.
            if (result != mci::MCIERR_UNSUPPORTED_FUNCTION) works_ = false;
            active_ = false;
            return;
        }
        renderedTo_ = to;
    }
}

void SoundOutput::stop() {
    sink_->clear();
    active_ = false;
}

}  // namespace orvo::show
