// Walking the directory chain of a TIFF file.
#include "core/formats/tiff_directories.h"

#include <unordered_set>

#include "core/data/byte_order.h"
#include "core/formats/tiff_tags.h"

namespace orvo {

int readTiffDirectoryChain(DataAccess *file, TiffDirectoryChain *chain) {
    Environment *env = file->env;
    chain->offsets.clear();
    uint8_t header[8];
    if (readBytes(file, 0, header, sizeof header) != kOk) return fail(env, kSyntaxError);
    if (header[0] == 'I' && header[1] == 'I') {
        chain->littleEndian = true;
    } else if (header[0] == 'M' && header[1] == 'M') {
        chain->littleEndian = false;
    } else {
        return fail(env, kSyntaxError);
    }
    // Both helpers read values in the byte order the header named.
    auto u16 = [chain](const uint8_t *p) -> uint32_t { return u16At(p, !chain->littleEndian); };
    auto u32 = [chain](const uint8_t *p) -> uint32_t { return u32At(p, !chain->littleEndian); };
    if (u16(header + 2) != tiff::kMagic) return fail(env, kSyntaxError);
    // Offsets already walked, so a chain that points back into itself ends instead of looping;
    // offset 0 ends it normally.
    std::unordered_set<uint32_t> visited;
    uint32_t offset = u32(header + 4);
    while (offset != 0 && visited.insert(offset).second) {
        uint8_t countBytes[2];
        // A directory whose entry count or next offset cannot be read ends the walk and is not
        // recorded.
        if (readBytes(file, offset, countBytes, 2) != kOk) break;
        // Each entry is 12 bytes after the 2-byte count: a directory at offset 8 with 3 entries
        // has its next offset at 8 + 2 + 36 = 46.
        uint64_t next = uint64_t(offset) + 2 + 12ull * u16(countBytes);
        uint8_t nextBytes[4];
        if (readBytes(file, next, nextBytes, 4) != kOk) break;
        chain->offsets.push_back(offset);
        offset = u32(nextBytes);
    }
    // No readable directory at all is a syntax error.
    if (chain->offsets.empty()) return fail(env, kSyntaxError);
    env->lastError = kOk;  // a failed read past the last good directory is not an error
    return kOk;
}

}  // namespace orvo
