// The settings in use (see settings.h).  Read on the components' threads,
// replaced by programs and tests before components run.
#include "platform/settings.h"

#include <mutex>

#include "platform/file.h"

namespace orvo::platform {

namespace {
std::mutex gMutex;
Settings gSettings;
}  // namespace

Settings settings() {
    std::lock_guard lock(gMutex);
    return gSettings;
}

Settings installSettings(const Settings &settings) {
    std::lock_guard lock(gMutex);
    Settings previous = gSettings;
    gSettings = settings;
    return previous;
}

std::string settingsTemporaryFolder() {
    std::string folder;
    {
        std::lock_guard lock(gMutex);
        folder = gSettings.temporaryFolder;
    }
    if (folder.empty()) return temporaryFolder();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

}  // namespace orvo::platform
