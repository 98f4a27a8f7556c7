// The system profile: named sections of "key=value" lines, as an INI file.
// The file is the one Settings::systemProfile names; without one the
// built-in profile answers, whose "mci extensions" section maps avi, wav,
// mid, mov and mpg to the device types AVIVideo, waveaudio, Sequencer,
// QTWVideo and MPEGVideo, and whose "mciavi" section has "Zoomby2" 0.
// Section and key names are compared without regard to case; values are
// trimmed.  The file is read on every call (it is small and read rarely),
// so a test may rewrite it between calls.
#pragma once

#include <string>

namespace orvo::mci {

// The value of `key` in `section`, or `fallback` when either is missing or
// the file cannot be read.
std::string GetProfileString(const char *section, const char *key, const char *fallback);

}  // namespace orvo::mci
