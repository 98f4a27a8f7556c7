/*
 * Decides once per process whether AVX2 kernels run; a static initialiser caches the answer, so
 * later calls only read it.
 */
#include "core/process/simd.h"

#include <cstdlib>
#include <cstring>

namespace orvo {

bool avx2Enabled() {
    static const bool enabled = [] {
        const char *force = std::getenv("ORVO_FORCE_SCALAR");
        // An unset, empty or "0" value leaves the choice to the processor.
        if (force != nullptr && *force != '\0' && std::strcmp(force, "0") != 0) return false;
#if defined(__x86_64__) || defined(__i386__)
        return __builtin_cpu_supports("avx2") != 0;
#else
        return false;
#endif
    }();
    return enabled;
}

}  // namespace orvo
