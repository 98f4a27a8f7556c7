// The argument checks the processing exports share, so that every export
// refuses a bad argument the same way: status -100 ("kRefusedArgument")
// and no block, before anything is locked or made.
#pragma once

#include <cstdint>

#include "core/data/status.h"
#include "core/process/operations.h"
#include "orvo/globalmem.h"

namespace orvo {

// Whether the descriptor of operation `id` accepts the call's mode,
// arguments and options (argumentsAccepted).
inline bool accepted(OperationId id, int32_t mode, const OperationArguments &arguments, const CmiAttribute *attrs,
                     int32_t count) {
    return argumentsAccepted(describe(id), mode, arguments, attrs, count);
}

// Ends an export whose arguments were refused: sets *status to -100 and
// returns the null block the export gives back.
inline HGLOBAL refused(int32_t *status) {
    *status = kRefusedArgument;
    return nullptr;
}

}  // namespace orvo
