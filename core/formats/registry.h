// The table of file formats: one row per internal format code.  Detection
// (signatures and the header-only trial), the interface's format codes, the
// readers and writers the pipelines call, whether a format has pages, the
// colour spaces of its coding and the fields of its record are read from
// these rows.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/data/format_fields.h"
#include "core/data/object.h"

namespace orvo {

// Reads `file` (a file object: repository 83 or caller memory 9) into
// `destination`.  `mode` is 0 (header and samples), 172 (header only) or
// 171 (samples only, into an object a header parse already described).
using FormatReader = int (*)(Environment *env, DataObject *file, DataObject *destination, int32_t mode,
                             int32_t format);
// Writes `source` (uncompressed samples, or bytes a codec produced) into
// the target object, whose repository receives the file's bytes.
using FormatWriter = int (*)(Environment *env, DataObject *source, DataObject *target, int32_t format);

// Leading bytes that identify a format.  A byte at `anyAt` may take any
// value; `bytes` is empty for no signature.
struct FormatSignature {
    std::string_view bytes;
    int anyAt = -1;

    constexpr bool empty() const { return bytes.empty(); }
    // Whether the first `length` bytes of a file start with the signature.
    constexpr bool matches(const uint8_t *file, size_t length) const {
        if (bytes.empty() || length < bytes.size()) return false;
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (static_cast<int>(i) != anyAt && file[i] != static_cast<uint8_t>(bytes[i])) return false;
        }
        return true;
    }
};

// The most signature bytes any format needs to be recognised.
inline constexpr size_t kSignatureBytes = 10;

struct FormatEntry {
    int32_t format;                 // the internal code
    const char *name;
    int32_t external;               // the interface's CMI_FORMAT_* code, 0 for none
    FormatSignature signatures[2];  // either identifies the format
    bool trial;                     // tried by a header-only parse when no signature matched
    FormatReader reader;            // null: the format is not read
    FormatWriter writer;            // null: the format is not written
    bool interfaceWrites;           // the interface writes files of it
    int32_t defaultCompression;     // chosen by the write pipeline when the list has none
    bool pages;                     // files of several pages, read into and written from composites
    int32_t codedColourSpace;       // "colourSpace" its coder is given for pictures of 3 or more bands, or 0
    int32_t decodedColourSpace;     // "colourSpace" of the samples its decoder gives back, or 0
    const FormatRecordLayout *record;  // the fields of its record, or null
};

// Every row, in the order a header-only trial tries the formats.
std::span<const FormatEntry> formatTable();

// The row of `format`, or null for codes that are not formats.
const FormatEntry *findFormat(int32_t format);

}  // namespace orvo
