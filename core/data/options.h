// Lookup in a caller's list of option pairs (name, value).
//
// Later pairs override earlier ones, so the last pair of a name wins; pairs
// with a null name are skipped.  The list may be null when its count is 0 or
// less.  Used by the exported functions, the pipelines and the processing
// operations alike.
#pragma once

#include <cstdint>
#include <cstring>

#include "orvo/orvocore.h"

namespace orvo {

// The last pair called `name` in a caller's option list, or null.
inline const CmiAttribute *findOption(const CmiAttribute *list, int32_t count, const char *name) {
    const CmiAttribute *found = nullptr;
    for (int32_t i = 0; list != nullptr && i < count; ++i) {
        if (list[i].name != nullptr && std::strcmp(list[i].name, name) == 0) found = &list[i];
    }
    return found;
}

}  // namespace orvo
