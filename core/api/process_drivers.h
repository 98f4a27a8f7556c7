// The exported calls of the driven operations (point, colour,
// neighbourhood, pair and distortion): each checks the caller's arguments
// against the operation's descriptor and runs its kernel through the
// driver of its family.
#pragma once

#include <cstdint>

#include "core/process/operations.h"
#include "orvo/globalmem.h"

namespace orvo {

// Runs a whole call of `op` (a driven operation): status -100 and null
// when the descriptor refuses the arguments or the mode, before anything is
// locked; else the new block, or null with the status set.  `second` is
// the second bitmap of the pair operations (null for the others).
HGLOBAL runOperation(const OperationDescriptor &op, HGLOBAL image, HGLOBAL second, int32_t mode,
                     const OperationArguments &arguments, const CmiAttribute *attrs, int32_t count,
                     int32_t *status);

// runOperation as an exported call (a null status tolerated, no exception
// leaving the library).
HGLOBAL runExport(OperationId id, HGLOBAL image, HGLOBAL second, int32_t mode, const OperationArguments &arguments,
                  const CmiAttribute *attrs, int32_t count, int32_t *status);

}  // namespace orvo
