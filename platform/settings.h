// The system facts the components ask the platform for, in one object:
// the system version, the screen, the metrics of window parts, the
// temporary folder.  The defaults describe a plain desktop (and a system
// version under which every code path of the components runs); tests and
// programs replace them with installSettings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvo::platform {

struct Settings {
    // The version the components test (GetVersion): platform NT, 4.0.
    bool platformNT = true;
    int majorVersion = 4;
    int minorVersion = 0;
    // The screen.
    int screenWidth = 1024;
    int screenHeight = 768;
    int screenBitsPerPixel = 24;
    int dpiX = 96;  // LOGPIXELSX
    int dpiY = 96;  // LOGPIXELSY
    // Metrics (GetSystemMetrics).
    int scrollBarWidth = 16;   // SM_CXVSCROLL
    int scrollBarHeight = 16;  // SM_CYHSCROLL
    int edge = 2;              // SM_CXEDGE, SM_CYEDGE
    int border = 1;            // SM_CXBORDER, SM_CYBORDER
    int statusBarHeight = 20;  // a status bar's default height
    // The temporary folder; empty: $TMPDIR, else /tmp.
    std::string temporaryFolder;
    // The roots of the optical discs (the CD-ROM drives), in order; empty:
    // the mount points of the iso9660 and udf file systems of `mountTable`.
    std::vector<std::string> opticalDiscRoots;
    std::string mountTable = "/proc/self/mounts";
    // The system profile, an INI file (media device types); empty: the
    // built-in profile.
    std::string systemProfile;
    // Free bytes reported for the temporary folder; -1: what the file
    // system says.
    int64_t temporaryFreeSpace = -1;
    // The General MIDI sound font MIDI files play with; empty: the build's
    // default (the packaged TimGM6mb font unless configured otherwise).
    std::string soundFont;
};

// The settings in use.
Settings settings();
// Replaces them (copied); returns the previous ones.
Settings installSettings(const Settings &settings);
// The temporary folder the settings give, without a trailing slash.
std::string settingsTemporaryFolder();

// Installs settings for the life of a scope (tests).
class ScopedSettings {
public:
    explicit ScopedSettings(const Settings &settings) : previous_(installSettings(settings)) {}
    ~ScopedSettings() { installSettings(previous_); }
    ScopedSettings(const ScopedSettings &) = delete;
    ScopedSettings &operator=(const ScopedSettings &) = delete;

private:
    Settings previous_;
};

}  // namespace orvo::platform
