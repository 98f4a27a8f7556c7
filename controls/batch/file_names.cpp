// File names of the auto acquire control (see file_names.h).
#include "controls/batch/file_names.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace orvo::batch {
namespace {

constexpr size_t kMaxTagName = 10;

// Both strings must end together, so "yea" and "years" do not match "year".
bool sameIgnoringCase(const std::string &a, const char *b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && b[i] == '\0';
}

std::string twoDigits(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

// The value of tag `name` with its number `k` (-1 when it has none).
std::string tagValue(const std::string &name, long k, const NameInputs &in) {
    if (sameIgnoringCase(name, "year")) {
        // "<year:2>" gives the last two digits (2024 gives "24"); any other k, or none, gives four
        // digits.
        if (k == 2) return twoDigits(in.time.year % 100);
        char text[16];
        std::snprintf(text, sizeof text, "%04d", in.time.year);
        return text;
    }
    if (sameIgnoringCase(name, "month")) return twoDigits(in.time.month);
    if (sameIgnoringCase(name, "day")) return twoDigits(in.time.day);
    if (sameIgnoringCase(name, "hour")) return twoDigits(in.time.hour);
    if (sameIgnoringCase(name, "minute")) return twoDigits(in.time.minute);
    if (sameIgnoringCase(name, "second")) return twoDigits(in.time.second);
    if (sameIgnoringCase(name, "number")) {
        char text[32];
        // "<number:k>" keeps the last k digits, zero-padded: number 1234 with k 3 gives modulus
        // 1000 and "234", number 7 gives "007". The modulus is 64-bit because 10^10 exceeds 32
        // bits. Without k, or with k outside 1..10, the number is written in full.
        if (k >= 1 && k <= 10) {
            uint64_t modulus = 1;
            for (long i = 0; i < k; ++i) modulus *= 10;
            std::snprintf(text, sizeof text, "%.*llu", static_cast<int>(k),
                          static_cast<unsigned long long>(in.number % modulus));
        } else {
            std::snprintf(text, sizeof text, "%u", in.number);
        }
        return text;
    }
    if (sameIgnoringCase(name, "ext")) return ExtensionOf(in.mediaFormat);
    // An unknown tag name adds nothing, but the tag is still consumed.
    return {};
}

// A null exists callback means no file counts as existing.
bool exists(const NameInputs &in, const std::string &path) { return in.exists && in.exists(path); }

}  // namespace

LocalTime LocalTimeOf(int64_t epochSeconds) {
    const std::time_t t = static_cast<std::time_t>(epochSeconds);
    std::tm parts{};
    LocalTime out;
    // When the time cannot be converted, the defaults of LocalTime (1970-01-01 00:00:00) are
    // returned.
    if (localtime_r(&t, &parts) == nullptr) return out;
    out.year = parts.tm_year + 1900;
    out.month = parts.tm_mon + 1;
    out.day = parts.tm_mday;
    out.hour = parts.tm_hour;
    out.minute = parts.tm_min;
    out.second = parts.tm_sec;
    return out;
}

const char *ExtensionOf(int16_t mediaFormat) {
    switch (mediaFormat) {
    case 101: return "bmp";
    case 102: return "tif";
    case 103: return "jpg";
    case 104: return "pcx";
    case 106: return "png";
    default: return "";
    }
}

std::string ExpandFileName(const NameInputs &in) {
    std::string out = in.folder;
    const std::string &format = in.format;
    size_t at = 0;
    while (at < format.size()) {
        const char c = format[at];
        if (c != '<') {
            out += c;
            ++at;
            continue;
        }
        // "<<" is checked before a tag is looked for, so "<<year>" yields the text "<year>" and
        // not the year.
        if (at + 1 < format.size() && format[at + 1] == '<') {
            out += '<';
            at += 2;
            continue;
        }
        const size_t close = format.find('>', at + 1);
        if (close == std::string::npos) break;  // an unterminated tag ends the name
        const std::string body = format.substr(at + 1, close - at - 1);
        at = close + 1;
        const size_t colon = body.find(':');
        const std::string name = body.substr(0, colon);
        long k = -1;
        // A malformed tag (a name over 10 characters, or ":" followed by nothing, by more than 9
        // characters or by a non-digit) is dropped whole. At most 9 digits keeps the strtol result
        // within long.
        bool wellFormed = name.size() <= kMaxTagName;
        if (colon != std::string::npos) {
            const std::string digits = body.substr(colon + 1);
            wellFormed = wellFormed && !digits.empty() && digits.size() <= 9;
            for (char d : digits) wellFormed = wellFormed && std::isdigit(static_cast<unsigned char>(d));
            if (wellFormed) k = std::strtol(digits.c_str(), nullptr, 10);
        }
        if (wellFormed) out += tagValue(name, k, in);
    }
    return out;
}

std::string AutomaticFileName(const NameInputs &in) {
    const char *extension = ExtensionOf(in.mediaFormat);
    char name[64];
    for (char letter = 'a'; letter <= 'z'; ++letter)
        for (unsigned digit = 0; digit < 16; ++digit) {
            // Example: letter 'a', digit 0, month 12, day 5, number 7, BMP gives "a0c05007.bmp";
            // "%.3u" pads the number to three digits but lets longer numbers grow.
            std::snprintf(name, sizeof name, "%c%.1x%.1x%.2u%.3u.%s", letter, digit,
                          static_cast<unsigned>(in.time.month) & 0xF, static_cast<unsigned>(in.time.day), in.number,
                          extension);
            const std::string path = in.folder + name;
            if (!exists(in, path)) return path;
        }
    // The tick loop only stops at a free name; tick wraps at 32 bits.
    uint32_t tick = in.tickCount ? in.tickCount() : 0;
    for (;;) {
        std::snprintf(name, sizeof name, "%.8x.%s", tick, extension);
        const std::string path = in.folder + name;
        if (!exists(in, path)) return path;
        ++tick;
    }
}

std::string ChooseFileName(const NameInputs &in) {
    const std::string expanded = ExpandFileName(in);
    // An expansion equal to the folder means the format was empty or every tag in it produced
    // nothing.
    if (expanded == in.folder || exists(in, expanded)) return AutomaticFileName(in);
    return expanded;
}

}  // namespace orvo::batch
