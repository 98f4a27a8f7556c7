// The real drivers this build has, registered under the device types the
// system profile names.
#include "platform/mci/driver.h"

namespace orvo::mci {

#ifdef ORVO_HAVE_FFMPEG
void registerFfmpegDrivers();
#endif
#ifdef ORVO_HAVE_FLUIDSYNTH
void registerFluidSynthDriver();
#else
void setSoundFont(const std::string &) {}
#endif

void registerBuiltInDrivers() {
#ifdef ORVO_HAVE_FFMPEG
    registerFfmpegDrivers();
#endif
#ifdef ORVO_HAVE_FLUIDSYNTH
    registerFluidSynthDriver();
#endif
}

}  // namespace orvo::mci
