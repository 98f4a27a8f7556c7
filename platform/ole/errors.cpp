// The standard error texts, one table sorted by number (see errors.h).
#include "platform/ole/errors.h"

#include <algorithm>
#include <array>

namespace orvo::ole {
namespace {

struct StandardError {
    uint16_t number;
    std::string_view text;
};

// Numbers must stay in ascending order, since StandardErrorText looks them up by binary search;
// the assertion below breaks the build if an entry is added out of place.
constexpr std::array kStandardErrors = {
    StandardError{7, "Out of memory"},
    StandardError{53, "File not found"},
    StandardError{57, "Device I/O error"},
    StandardError{58, "File already exists"},
    StandardError{61, "Disk full"},
    StandardError{68, "Device unavailable"},
    StandardError{75, "Path/File access error"},
    StandardError{76, "Path not found"},
    StandardError{321, "Invalid file format"},
    StandardError{380, "Invalid property value"},
    StandardError{381, "Invalid property array index"},
    StandardError{382, "Set not supported at run time"},
    StandardError{383, "Set not supported (read-only property)"},
    StandardError{385, "Need property array index"},
    StandardError{387, "Set not permitted"},
    StandardError{393, "Get not supported at run time"},
    StandardError{394, "Get not supported"},
    StandardError{422, "Property not found"},
    StandardError{1000, "Unexpected error"},
};
static_assert(std::is_sorted(kStandardErrors.begin(), kStandardErrors.end(),
                             [](const StandardError &a, const StandardError &b) { return a.number < b.number; }));

}  // namespace

std::string_view StandardErrorText(SCODE scode) {
    // Only facility-control error SCODEs, whose high word is 0x800A, have standard text; any other
    // SCODE, such as one whose high word is 0x8007, yields an empty view.
    if ((scode & 0xFFFF0000u) != 0x800A0000u) return {};
    auto number = static_cast<uint16_t>(scode & 0xFFFF);
    auto it = std::lower_bound(kStandardErrors.begin(), kStandardErrors.end(), number,
                               [](const StandardError &e, uint16_t n) { return e.number < n; });
    // lower_bound stops at the first entry not below the number, so an unlisted 384 lands on 385
    // and the equality check turns that into an empty result; 380 (0x800A017C) finds its own
    // entry.
    return it != kStandardErrors.end() && it->number == number ? it->text : std::string_view();
}

}  // namespace orvo::ole
