// The SDL2 audio sink (see sdl_audio_sink.h).
#include "platform/mci/sdl_audio/sdl_audio_sink.h"

#ifdef ORVO_HAVE_SDL_AUDIO
#include <SDL.h>
#endif

namespace orvo::mci {

#ifdef ORVO_HAVE_SDL_AUDIO

bool haveSdlAudio() { return true; }

SdlAudioSink::~SdlAudioSink() {
    if (device_) SDL_CloseAudioDevice(device_);
    if (initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// With the same format already open, it returns at once and keeps the queue playing across
// renders; the audio subsystem is initialised once and quit only in the destructor.
bool SdlAudioSink::start(int32_t channels, int32_t samplesPerSecond) {
    if (device_ && channels == channels_ && samplesPerSecond == rate_) return true;
    if (!initialised_) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            why_ = SDL_GetError();
            return false;
        }
        initialised_ = true;
    }
    // A format change closes the old device, which drops whatever it still had queued.
    if (device_) SDL_CloseAudioDevice(device_);
    device_ = 0;
    SDL_AudioSpec want{}, have{};
    want.freq = samplesPerSecond;
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(channels);
    want.samples = 1024;
    // No changes are allowed, so SDL converts to the wanted format, and write's byte counts from
    // channels_ stay right.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!device_) {
        why_ = SDL_GetError();
        return false;
    }
    channels_ = channels;
    rate_ = samplesPerSecond;
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

bool SdlAudioSink::write(const int16_t *samples, size_t frames) {
    if (!device_) return false;
    // Bytes are frames × channels × 2; 1024 stereo frames give 4096 bytes.
    return SDL_QueueAudio(device_, samples, static_cast<Uint32>(frames * static_cast<size_t>(channels_) * 2)) == 0;
}

void SdlAudioSink::clear() {
    if (device_) SDL_ClearQueuedAudio(device_);
}

uint32_t SdlAudioSink::queuedMs() const {
    if (!device_ || channels_ <= 0 || rate_ <= 0) return 0;
    uint64_t bytes = SDL_GetQueuedAudioSize(device_);
    // Rounds down; for example, 176400 queued bytes at stereo 44100 give 1000 ms.
    return static_cast<uint32_t>(bytes * 1000 / (static_cast<uint64_t>(channels_) * 2 * static_cast<uint64_t>(rate_)));
}

#else

bool haveSdlAudio() { return false; }
SdlAudioSink::~SdlAudioSink() = default;
bool SdlAudioSink::start(int32_t, int32_t) {
    why_ = "built without SDL2 audio";
    return false;
}
bool SdlAudioSink::write(const int16_t *, size_t) { return false; }
void SdlAudioSink::clear() {}
uint32_t SdlAudioSink::queuedMs() const { return 0; }

#endif

}  // namespace orvo::mci
