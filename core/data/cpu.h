// The one answer to which instruction sets the core's kernels may use.
//
// Every kernel dispatcher asks `usableInstructionSets()`: the processor's
// SSE2, SSSE3 and AVX2, probed on first use and kept for the process, or
// none of them when ORVO_FORCE_SCALAR is set to anything but "" or "0" (the
// scalar references, which every variant matches bit for bit, then run
// everywhere).  Thread-safe; never fails.
#pragma once

#include "platform/cpu.h"

namespace orvo {

using platform::InstructionSets;

const InstructionSets &usableInstructionSets();

}  // namespace orvo
