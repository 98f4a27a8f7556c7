// A bounded INI reader: lines of at most a few KiB, "[section]" headers,
// "key=value" entries, ';' comments.  A file over 1 MiB is not read.
#include "platform/mci/profile.h"

#include <strings.h>

#include "platform/file.h"
#include "platform/settings.h"

namespace orvo::mci {

namespace {

// Used when the settings name no system profile; it goes through the same parser as a file, so its
// section and key names also match without regard to case.
constexpr const char *kBuiltInProfile =
    "[mci extensions]\n"
    "avi=AVIVideo\n"
    "wav=waveaudio\n"
    "mid=Sequencer\n"
    "mov=QTWVideo\n"
    "mpg=MPEGVideo\n"
    "[mciavi]\n"
    "Zoomby2=0\n";
// A profile larger than this yields the fallback rather than being read.
constexpr int64_t kLargestProfile = 1 << 20;

// Strips spaces, tabs and carriage returns from both ends, so lines ending in CRLF parse like LF
// lines; a blank line gives an empty string.
std::string trim(std::string_view text) {
    size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string_view::npos) return {};
    size_t end = text.find_last_not_of(" \t\r");
    return std::string(text.substr(start, end - start + 1));
}

// Walks the text one line at a time and returns the first matching key found in any matching
// section; a later duplicate key is never reached.
bool lookUp(std::string_view profile, const char *section, const char *key, std::string &value) {
    bool inSection = false;
    while (!profile.empty()) {
        size_t newline = profile.find('\n');
        std::string_view line = profile.substr(0, newline);
        // A last line without a newline is still handled, and the view then empties to end the
        // loop.
        profile = newline == std::string_view::npos ? std::string_view() : profile.substr(newline + 1);
        std::string text = trim(line);
        if (text.empty() || text[0] == ';') continue;
        if (text[0] == '[') {
            size_t close = text.find(']');
            // A header without ']' clears inSection; the bracketed name is trimmed and compared
            // without case, so "[ MCI Extensions ]" matches "mci extensions".
            inSection = close != std::string::npos && strcasecmp(trim(std::string_view(text).substr(1, close - 1)).c_str(), section) == 0;
            continue;
        }
        if (!inSection) continue;
        size_t equals = text.find('=');
        if (equals == std::string::npos) continue;
        // "mid = Sequencer" yields key "mid" and value "Sequencer".
        if (strcasecmp(trim(std::string_view(text).substr(0, equals)).c_str(), key) == 0) {
            value = trim(std::string_view(text).substr(equals + 1));
            return true;
        }
    }
    return false;
}

}  // namespace

std::string GetProfileString(const char *section, const char *key, const char *fallback) {
    std::string path = platform::settings().systemProfile;
    std::string contents;
    if (path.empty()) {
        contents = kBuiltInProfile;
    } else {
        platform::File file;
        int64_t size = -1;
        if (file.open(path.c_str(), platform::FileMode::Read)) size = file.size();
        // A file that cannot be opened keeps size at -1, so the fallback is returned.
        if (size < 0 || size > kLargestProfile) return fallback ? fallback : "";
        contents.resize(static_cast<size_t>(size));
        if (file.read(contents.data(), contents.size()) != size) return fallback ? fallback : "";
    }
    std::string value;
    // A null section or key gives the fallback, and a null fallback gives an empty string.
    if (section && key && lookUp(contents, section, key, value)) return value;
    return fallback ? fallback : "";
}

}  // namespace orvo::mci
