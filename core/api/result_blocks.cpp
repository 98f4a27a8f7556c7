// Work file bytes copied into the buffer or block the caller receives.
#include "core/api/result_blocks.h"

#include <cstdlib>

#include "core/data/status.h"

namespace orvo {

bool takeIntoHeap(platform::File &file, size_t length, int32_t *status, void **buffer) {
    *buffer = std::malloc(length > 0 ? length : 1);
    if (*buffer != nullptr && file.read(*buffer, length) == static_cast<int64_t>(length)) return true;
    std::free(*buffer);
    *buffer = nullptr;
    *status = kSystemError;
    return false;
}

bool takeIntoHandle(platform::File &file, size_t length, int32_t *status, HGLOBAL *handle) {
    *handle = GlobalAlloc(GMEM_MOVEABLE, length);
    void *block = *handle != nullptr ? GlobalLock(*handle) : nullptr;
    const bool ok = block != nullptr && file.read(block, length) == static_cast<int64_t>(length);
    // The handle is unlocked whenever it exists, so a block given back to the caller is always
    // unlocked.
    if (*handle != nullptr) GlobalUnlock(*handle);
    if (!ok) {
        GlobalFree(*handle);
        *handle = nullptr;
        *status = kSystemError;
    }
    return ok;
}

}  // namespace orvo
