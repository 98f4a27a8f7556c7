// Large pages (see large_pages.h).  MADV_COLLAPSE (Linux 6.1) collapses
// the range synchronously and whatever the system's transparent huge page
// setting; older kernels refuse it with EINVAL, which is simply reported.
#include "platform/gdi/large_pages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace orvo::gdi {

bool BackWithLargePages(const void *data, size_t bytes) {
#if defined(__linux__)
    constexpr uintptr_t kLargePage = uintptr_t{1} << 21;
    constexpr int kCollapse = 25;  // MADV_COLLAPSE, absent from older headers
    if (data == nullptr) return false;
    const auto start = reinterpret_cast<uintptr_t>(data);
    if (bytes > UINTPTR_MAX - start) return false;
    const uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t end = (start + bytes) & ~(kLargePage - 1);
    if (end <= first) return false;
    return madvise(reinterpret_cast<void *>(first), end - first, kCollapse) == 0;
#else
    (void)data;
    (void)bytes;
    return false;
#endif
}

}  // namespace orvo::gdi
