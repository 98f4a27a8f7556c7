// File names of the auto acquire control's saved images.
//
// A name is the save folder followed by the expansion of the name format:
// characters are copied as they stand; "<<" stands for one "<"; a tag
// "<name>" or "<name:k>" (a name of at most 10 characters, any case, k a
// decimal number) is replaced by its value (year, month, day, hour,
// minute, second, number, ext; unknown names by nothing).  A "<" without
// its ">" ends the expansion where it stands.
//
// When the format is empty or expands to the folder alone, or when the
// expanded name already exists, an automatic 8.3 name is chosen:
// folder + letter (a..z) + hex digit (0..f) + month (one hex digit) + day
// (two digits) + data number (at least three digits) + "." + extension,
// the first that does not exist in letter-then-digit order; when all 416
// exist, the tick count as eight hex digits, counted on until free.  A file
// is never overwritten: the automatic name is always a free one.
//
// Everything the choice depends on (the local time, the tick count, which
// files exist) comes in through NameInputs, so the functions are pure.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace orvo::batch {

struct LocalTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// The local time of `epochSeconds` in the process's time zone (TZ).
LocalTime LocalTimeOf(int64_t epochSeconds);

struct NameInputs {
    std::string folder;        // "" or a folder ending in '/'
    std::string format;        // FileNameFormat
    uint32_t number = 0;       // InitialNumber + images saved before this one
    int16_t mediaFormat = 101; // 101 BMP, 102 TIFF, 103 JPEG, 104 PCX, 106 PNG
    LocalTime time;
    std::function<bool(const std::string &)> exists;  // null: nothing exists
    std::function<uint32_t()> tickCount;              // null: 0
};

// "bmp", "tif", "jpg", "pcx" or "png"; "" for another code.
const char *ExtensionOf(int16_t mediaFormat);

// The folder followed by the expansion of the format.
std::string ExpandFileName(const NameInputs &in);

// The first free automatic name.
std::string AutomaticFileName(const NameInputs &in);

// The name an image is saved under: the expansion, or the automatic name
// when the expansion names the folder alone or a file that exists.
std::string ChooseFileName(const NameInputs &in);

}  // namespace orvo::batch
