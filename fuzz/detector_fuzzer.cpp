// Drives the media format detector with arbitrary bytes, from memory and
// through a global block.  An odd last input byte is the number of spare
// (zero) bytes the block holds beyond the data, which the detector must
// examine as input; without spare bytes the two detections agree exactly.  Every
// result is checked for consistency: success exactly when the error is 0, a
// known format with its kind on success, -1 for both on failure, and only
// the errors a content check can give.  Seeds are plain media files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "controls/common/error_codes.h"
#include "controls/common/media_format_detector.h"

using namespace orvo::controls;

namespace {

int32_t kindOf(int32_t format) {
    switch (format) {
    case zplFileBMP:
    case zplFileTIFF:
    case zplFileJPEG:
    case zplFilePCX:
    case zplFilePNG:
    case zplFileSIA: return zplMediaImage;
    case zplFileWAVE:
    case zplFileMIDI: return zplMediaSound;
    case zplFileAVI:
    case zplFileMPEG: return zplMediaMovie;
    default: return 0;
    }
}

void check(const MediaFormatDetector &detector, bool ok, size_t size) {
    if (ok != (detector.error() == 0)) std::abort();
    if (detector.length() != static_cast<int64_t>(size)) std::abort();
    if (ok) {
        if (kindOf(detector.format()) == 0 || kindOf(detector.format()) != detector.kind()) std::abort();
    } else {
        if (detector.format() != -1 || detector.kind() != -1) std::abort();
        if (detector.error() != zplErrNotSupportFileFormat && detector.error() != zplErrInvalidFileFormat)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (4u << 20)) return 0;
    MediaFormatDetector detector;
    const uint8_t *bytes = size != 0 ? data : reinterpret_cast<const uint8_t *>("");
    const bool ok = detector.DetectMemory(bytes, size);
    check(detector, ok, size);
    const int32_t format = detector.format(), error = detector.error();

    // An odd last byte is also the number of spare bytes.
    const size_t spare = size != 0 && (data[size - 1] & 1) != 0 ? data[size - 1] : 0;
    if (size + spare == 0) return 0;  // a zero-byte block locks to no address
    HGLOBAL block = GlobalAlloc(GHND, size + spare);
    if (block == nullptr) return 0;
    if (void *inside = GlobalLock(block); inside != nullptr) {
        std::memcpy(inside, data, size);
        GlobalUnlock(block);
    }
    const bool blockOk = detector.DetectMemoryHandle(block);
    check(detector, blockOk, size + spare);
    if (spare == 0 && (blockOk != ok || detector.format() != format || detector.error() != error)) std::abort();
    if ((GlobalFlags(block) & GMEM_LOCKCOUNT) != 0) std::abort();
    GlobalFree(block);
    return 0;
}
