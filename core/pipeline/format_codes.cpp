// Code maps between the interface's format and compression codes and the
// internal ones.  The format codes are the format table's (one row per
// format, core/formats/registry.cpp); the compression codes are answered
// per format here.
#include "core/pipeline/format_codes.h"

#include "core/data/codes.h"
#include "core/formats/registry.h"
#include "orvo/orvocore.h"

namespace orvo {
namespace {

// The row the interface calls `external`, or null.
const FormatEntry *interfaceFormat(int32_t external) {
    // External code 0 is refused before the scan, so a caller passing 0 never matches a table row
    // whose external field is 0.
    if (external == 0) return nullptr;
    // This is a linear scan over the format table, and the first row carrying the code wins.
    for (const FormatEntry &entry : formatTable()) {
        if (entry.external == external) return &entry;
    }
    return nullptr;
}

}  // namespace

int32_t toInternalFormat(int32_t external) {
    const FormatEntry *entry = interfaceFormat(external);
    return entry != nullptr ? entry->format : 0;
}

// This map goes by the internal code through findFormat. A row that is found but has external 0
// gives the same 0 as an unknown internal code, so a caller cannot tell the two apart.
int32_t toExternalFormat(int32_t internal) {
    const FormatEntry *entry = findFormat(internal);
    return entry != nullptr ? entry->external : 0;
}

int32_t writableFormat(int32_t external) {
    const FormatEntry *entry = interfaceFormat(external);
    // A row the interface names but does not mark interfaceWrites gives 0 here, while
    // toInternalFormat still maps it. This is how reading accepts a format that writing refuses.
    return entry != nullptr && entry->interfaceWrites ? entry->format : 0;
}

int32_t readableFormat(int32_t external) { return toInternalFormat(external); }

// Each format returns from inside its own inner switch, so no case falls through to the next
// format. A result of -1 with answered true means the format knows the field but not this coding,
// for example TIFF stored with kBmpRunLength.
int32_t externalCompression(int32_t format, int32_t internal, bool *answered) {
    *answered = true;
    switch (format) {
    case code::kFormatTIFF:
        switch (internal) {
        case code::kNoCompression: return CMI_COMPRESSION_NONE;
        case code::kLZW: return CMI_COMPRESSION_LZW;
        case code::kFaxModifiedHuffman: return CMI_COMPRESSION_MH;
        case code::kFaxT4OneD: return CMI_COMPRESSION_G3;
        case code::kFaxT4TwoD: return CMI_COMPRESSION_G3_2D;
        case code::kFaxT6: return CMI_COMPRESSION_G4;
        case code::kPackBits: return CMI_COMPRESSION_PACKBITS;
        default: return -1;
        }
    case code::kFormatSIA:
        switch (internal) {
        case code::kNoCompression: return CMI_COMPRESSION_NONE;
        case code::kFaxT4OneD: return CMI_COMPRESSION_G3;
        case code::kFaxT4TwoD: return CMI_COMPRESSION_G3_2D;
        case code::kFaxT6: return CMI_COMPRESSION_G4;
        default: return -1;
        }
    case code::kFormatBMP:
        if (internal == code::kNoCompression) return CMI_COMPRESSION_NONE;
        if (internal == code::kBmpRunLength) return CMI_COMPRESSION_BMP_RLE;
        return -1;
    // Every other format leaves answered false, so fillValues skips the caller's word instead of
    // writing 0 or refusing.
    default: *answered = false; return 0;
    }
}

// For TIFF and BMP, CMI_COMPRESSION_NONE maps to 0.
bool internalCompression(int32_t format, intptr_t external, int32_t *internal) {
    if (format == code::kFormatTIFF) {
        switch (external) {
        case CMI_COMPRESSION_NONE: *internal = 0; break;
        case CMI_COMPRESSION_LZW: *internal = code::kLZW; break;
        case CMI_COMPRESSION_MH: *internal = code::kFaxModifiedHuffman; break;
        case CMI_COMPRESSION_G3: *internal = code::kFaxT4OneD; break;
        case CMI_COMPRESSION_G3_2D: *internal = code::kFaxT4TwoD; break;
        case CMI_COMPRESSION_G4: *internal = code::kFaxT6; break;
        case CMI_COMPRESSION_PACKBITS: *internal = code::kPackBits; break;
        default: return false;
        }
    } else if (format == code::kFormatBMP) {
        if (external == CMI_COMPRESSION_NONE) *internal = 0;
        else if (external == CMI_COMPRESSION_BMP_RLE) *internal = code::kBmpRunLength;
        else return false;
    }
    // Any format other than TIFF and BMP, SIA included, reaches this line with *internal untouched
    // and accepts any external value.
    return true;
}

}  // namespace orvo
