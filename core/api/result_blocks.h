// The bytes of a finished work file handed to the caller: in a new heap
// buffer (released with CmiReleaseBuffer) or a new unlocked movable block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orvo/globalmem.h"
#include "platform/file.h"

namespace orvo {

// Reads the `length` bytes of `file` into a new buffer or block; false with
// *status -1 when it cannot be made or read, nothing left allocated.
bool takeIntoHeap(platform::File &file, size_t length, int32_t *status, void **buffer);
bool takeIntoHandle(platform::File &file, size_t length, int32_t *status, HGLOBAL *handle);

}  // namespace orvo
