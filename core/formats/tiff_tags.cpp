// Checks of directory entries against the table of TIFF tags.
#include "core/formats/tiff_tags.h"

namespace orvo::tiff {
namespace {

// Each tag must be strictly greater than the one before, so a repeated tag fails too; the
// lower_bound in findTagRule relies on this order.
constexpr bool sortedByTag() {
    for (size_t i = 1; i < kTagRules.size(); ++i) {
        if (kTagRules[i - 1].tag >= kTagRules[i].tag) return false;
    }
    return true;
}
static_assert(sortedByTag(), "the tag table must be sorted by tag for its look-up");

// Each tag the writer gives a type must accept that type: ImageWidth is written as kLong (4), and
// bit 16 lies in kShortOrLong.
constexpr bool writtenTypesAccepted() {
    for (const TagRule &rule : kTagRules) {
        if (rule.written != 0 && (rule.types & (1u << rule.written)) == 0) return false;
    }
    return true;
}
static_assert(writtenTypesAccepted(), "the writer must give each tag a type the reader accepts");

}  // namespace

bool entryAccepted(uint16_t tag, uint16_t type, uint32_t count) {
    const TagRule *rule = findTagRule(tag);
    if (rule == nullptr) return true;
    // The accepted types are an 8-bit mask, so types of 8 or more are refused before the shift.
    if (type >= 8 || (rule->types & (1u << type)) == 0) return false;
    return rule->count == kAnyCount || rule->count == count;
}

bool valueAccepted(uint16_t tag, uint32_t value) {
    const TagRule *rule = findTagRule(tag);
    // The range is inclusive: FillOrder takes 1 and 2 but refuses 3.
    return rule == nullptr || (value >= rule->lowest && value <= rule->highest);
}

}  // namespace orvo::tiff
