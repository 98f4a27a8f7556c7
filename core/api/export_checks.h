// The argument checks the processing exports share, so that every export
// refuses a bad argument the same way: status -100 ("kRefusedArgument")
// and no block, before anything is locked or made.
#pragma once

#include <cstdint>

#include "core/data/status.h"
#include "orvo/globalmem.h"

namespace orvo {

// Whether low <= value <= high.
constexpr bool within(int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; }

// Ends an export whose arguments were refused: sets *status to -100 and
// returns the null block the export gives back.
inline HGLOBAL refused(int32_t *status) {
    *status = kRefusedArgument;
    return nullptr;
}

}  // namespace orvo
