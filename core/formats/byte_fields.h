// Block copies of stored bytes between two accesses, shared by the readers
// and writers of the simpler formats (PCX, JPEG, KOL1) that keep coded data
// as it is.  Fixed-order header fields are in core/data/byte_order.h.
#pragma once

#include <cstdint>

#include "core/data/access.h"

namespace orvo {

// Copies `count` bytes from `from` at `fromOffset` to `to` at `toOffset` in
// blocks of 16 KiB; the access layer's code when a read or write fails.
int copyStoredBytes(DataAccess *from, uint64_t fromOffset, DataAccess *to, uint64_t toOffset, uint64_t count);

// Copies `count` bytes of `from` at `fromOffset` into `destination` from its
// start (opened for writing and closed here).
int copyIntoObject(Environment *env, DataAccess *from, uint64_t fromOffset, DataObject *destination,
                   uint64_t count);

}  // namespace orvo
