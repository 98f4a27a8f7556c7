// Where the stored rows of a TIFF page lie in a file held in memory
// (locateTiffRows), for copies that take the rows without reading them into
// an image.
#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

#include "core/formats/tiff.h"
#include "core/formats/tiff_directory_reader.h"

namespace orvo {

using tiff::reading::Directory;
using tiff::reading::readDirectory;
using tiff::reading::storedRowBytes;
using tiff::reading::stripsHoldRows;
using tiff::reading::TiffFile;

// Rows of a strip are contiguous from its offset: with 16 rows per strip, row 20 is 4 rows into
// strip 1.
const uint8_t *TiffStoredRows::row(uint32_t y) const {
    return file + stripOffsets[y / rowsPerStrip] + uint64_t(y % rowsPerStrip) * rowBytes;
}

// Lists, for `count` pages starting at page `first`, where each page's strips lie in `data`;
// `found` is true only when every requested page was located and is either uncompressed with
// strips that fit or PackBits.
int locateTiffRows(Environment *env, const uint8_t *data, uint64_t size, int32_t first, int32_t count,
                   std::vector<TiffStoredRows> *pages, bool *found) {
    *found = false;
    pages->clear();
    if (int code = checkEnvironment(env)) return code;
    // Missing data, a file too short for a header, or a bad range is not an error: the result is
    // kOk with nothing found.
    if (data == nullptr || size < 8 || first < 0 || count < 1) return kOk;
    const CmiAttribute list[] = {
        {"repository", code::kApplicationAddressSpace},
        {"applicationAddressSpace", reinterpret_cast<intptr_t>(data)},
        {"size", static_cast<intptr_t>(size)},
    };
    // A temporary object over the caller's memory lets the shared directory reader parse it; it is
    // destroyed before returning.
    DataObject *fileObject = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, list);
    if (fileObject == nullptr) return lastError(env);
    markInited(fileObject, true);
    DataAccess *in;
    int code = openAccess(env, fileObject, AccessMode::Read, 0, {}, &in);
    if (code != kOk) {
        destroyObject(env, fileObject);
        return code;
    }
    // The directories were read before: the walk only finds them again,
    // and stops without a word at anything it did not expect.
    const bool big = data[0] == 'M';
    TiffFile file(in, big);
    uint32_t at = file.u32(data + 4);
    std::unordered_set<uint32_t> visited;
    bool complete = (data[0] == 'I' || data[0] == 'M') && data[1] == data[0];
    for (int32_t skip = 0; complete && skip < first; ++skip) {
        uint8_t countBytes[2], link[4];
        // Every offset is checked against `size` before the raw bytes are copied, since here the
        // skip reads memory directly.
        complete = at != 0 && visited.insert(at).second && uint64_t(at) + 2 <= size;
        if (!complete) break;
        std::memcpy(countBytes, data + at, 2);
        const uint64_t linkAt = uint64_t(at) + 2 + 12u * file.u16(countBytes);
        complete = linkAt + 4 <= size;
        if (!complete) break;
        std::memcpy(link, data + linkAt, 4);
        at = file.u32(link);
    }
    try {
        for (int32_t i = 0; complete && code == kOk && i < count; ++i) {
            complete = at != 0 && visited.insert(at).second;
            if (!complete) break;
            Directory d;
            uint32_t next = 0;
            if ((code = readDirectory(env, file, at, d, &next)) != kOk) break;
            // Only pages that copies can take as stored are accepted: not reduced, and either
            // uncompressed with every strip inside the data or PackBits.
            complete = !d.reduced && ((d.compression == code::kNoCompression && stripsHoldRows(d, size)) ||
                                      d.compression == code::kPackBits);
            if (!complete) break;
            TiffStoredRows rows;
            rows.file = data;
            rows.compression = d.compression;
            rows.width = d.width;
            rows.length = d.length;
            rows.rowsPerStrip = d.rowsPerStrip;
            rows.bitsPerSample = static_cast<uint32_t>(d.precision);
            // A samples count of 0 is stored as 1.
            rows.samplesPerPixel = std::max<uint32_t>(d.samplesPerPixel, 1);
            rows.bitOrder = d.bitOrder;
            rows.rowBytes = storedRowBytes(d);
            // The strip vectors are moved out of the directory, which is discarded at the end of
            // each pass.
            rows.stripOffsets = std::move(d.stripOffsets);
            rows.stripByteCounts = std::move(d.stripByteCounts);
            pages->push_back(std::move(rows));
            at = next;
        }
    } catch (const std::bad_alloc &) {
        code = fail(env, kSystemError);
    }
    int closed = closeAccess(env, in);
    int destroyed = destroyObject(env, fileObject);
    // An earlier failure's code wins over those of closing and destroying.
    if (code == kOk) code = closed != kOk ? closed : destroyed;
    *found = code == kOk && complete;
    // A partial list is never returned: any page that could not be taken clears them all.
    if (!*found) pages->clear();
    return code;
}

}  // namespace orvo
