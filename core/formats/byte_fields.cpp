/*
 * Copies stored bytes from one access to another through a bounded buffer, either to an offset of
 * an open access or from the start of an object opened and closed for the call. Both functions
 * return the first failing code and stop there.
 */
#include "core/formats/byte_fields.h"

#include <algorithm>
#include <vector>

namespace orvo {

int copyStoredBytes(DataAccess *from, uint64_t fromOffset, DataAccess *to, uint64_t toOffset, uint64_t count) {
    constexpr uint64_t kBlock = 16384;
    // The buffer is only as large as needed, up to 16384 bytes; with a count of zero it stays
    // empty and no read or write is made.
    std::vector<uint8_t> block(static_cast<size_t>(std::min(count, kBlock)));
    for (uint64_t done = 0; done < count;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, count - done));
        if (int code = readBytes(from, fromOffset + done, block.data(), n)) return code;
        if (int code = writeBytes(to, toOffset + done, block.data(), n)) return code;
        done += n;
    }
    return kOk;
}

int copyIntoObject(Environment *env, DataAccess *from, uint64_t fromOffset, DataObject *destination,
                   uint64_t count) {
    DataAccess *out;
    if (int code = openAccess(env, destination, AccessMode::Write, 0, {}, &out)) return code;
    int code = copyStoredBytes(from, fromOffset, out, 0, count);
    int closed = closeAccess(env, out);
    // A failed copy takes precedence over a failed close, but the target is closed either way.
    return code != kOk ? code : closed;
}

}  // namespace orvo
