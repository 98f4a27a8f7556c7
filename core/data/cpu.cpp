/*
 * Probes the usable instruction sets once per process and returns that same record to every
 * caller.
 */
#include "core/data/cpu.h"

namespace orvo {

const InstructionSets &usableInstructionSets() {
    static const InstructionSets sets = platform::probeUsableInstructionSets();
    return sets;
}

}  // namespace orvo
