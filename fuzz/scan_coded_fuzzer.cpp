// Drives the readers of coded pages that `orvo scan` joins into one file
// (tools/scan_coded.h): moving a one-image TIFF file's offsets to a base
// chosen by the input, finding a group 4 strip, and reading a JPEG frame's
// component count.  Whatever the bytes claim, nothing outside them is read
// or written.
//
// Input: byte 0 chooses the base (0, 8, an odd offset, near 4 GiB); the
// rest is the coded file.  Seeds: a one-page group 4 TIFF file and a
// baseline JPEG file as `orvo scan` codes them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/scan_coded.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static constexpr uint64_t kBases[] = {0, 8, 1001, (uint64_t{1} << 32) - 4096};
    const uint64_t base = kBases[data[0] % 4];
    std::vector<uint8_t> file(data + 1, data + size);
    size_t offset = 0, bytes = 0;
    bool blackIs1 = false;
    if (orvo::cli::faxStripOfTiff(file.data(), file.size(), offset, bytes, blackIs1)) {
        volatile uint8_t touched = 0;
        for (size_t i = 0; i < bytes; ++i) touched = touched ^ file[offset + i];
    }
    uint64_t directory = 0;
    bool little = true;
    if (orvo::cli::moveTiffOffsets(file.data(), file.size(), base, directory, little) && directory < base)
        __builtin_trap();
    (void)orvo::cli::jpegComponents(file.data(), file.size());
    return 0;
}
