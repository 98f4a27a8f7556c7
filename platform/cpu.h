// The instruction sets the processor offers to the SIMD kernels, and the
// switch that turns them all off.
//
// ORVO_FORCE_SCALAR set to anything but "" or "0" makes every kernel run its
// scalar reference (tests compare the variants with it; benchmarks time it).
// The core library (core/data/cpu.h) and the painting layer (platform/gdi)
// each ask this once and keep the answer for the process, so both read the
// variable the same way without depending on each other.
//
// Include this outside any region compiled for a wider target (a pragma
// target("avx2") block): the probes must run on every processor.
#pragma once

#include <cstdlib>
#include <cstring>

namespace orvo::platform {

struct InstructionSets {
    bool sse2 = false;
    bool ssse3 = false;
    bool avx2 = false;
    bool avx512vbmi = false;  // with AVX-512 F and BW, which its kernels also use
};

inline bool scalarKernelsForced() {
    const char *force = std::getenv("ORVO_FORCE_SCALAR");
    return force != nullptr && *force != '\0' && std::strcmp(force, "0") != 0;
}

// What the processor has, whatever ORVO_FORCE_SCALAR says.  Cheap but not
// free: callers probe once and keep the result.
inline InstructionSets processorInstructionSets() {
    InstructionSets sets;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();  // safe to probe even from a static initializer
    sets.sse2 = __builtin_cpu_supports("sse2") != 0;
    sets.ssse3 = __builtin_cpu_supports("ssse3") != 0;
    sets.avx2 = __builtin_cpu_supports("avx2") != 0;
    sets.avx512vbmi = __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
                      __builtin_cpu_supports("avx512vbmi") != 0;
#endif
    return sets;
}

// What the kernels may use: the processor's sets, or none when the scalar
// kernels are forced.
inline InstructionSets probeUsableInstructionSets() {
    return scalarKernelsForced() ? InstructionSets{} : processorInstructionSets();
}

}  // namespace orvo::platform
