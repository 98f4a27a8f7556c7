// Drives the command's netpbm reader with arbitrary file bytes, then writes
// every picture that came out in each netpbm kind and reads that back: the
// written file must read again to a bitmap of the same size.  The input is
// the file itself, so seeds are plain netpbm files; sizes are capped by the
// reader's pixel limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/pnm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (4u << 20)) return 0;
    constexpr uint64_t kMaxPixels = 1u << 22;
    std::vector<uint8_t> packed;
    std::string why;
    if (!orvo::cli::readPnm({data, size}, kMaxPixels, packed, why)) return 0;
    for (auto kind : {orvo::cli::PnmKind::Bitmap, orvo::cli::PnmKind::Grey, orvo::cli::PnmKind::Colour,
                      orvo::cli::PnmKind::Any}) {
        std::vector<uint8_t> written, again;
        if (!orvo::cli::writePnm(packed, kind, written, why)) std::abort();
        if (!orvo::cli::readPnm(written, kMaxPixels, again, why)) std::abort();
        // Width and height of the information headers agree.
        for (size_t i = 4; i < 12; ++i)
            if (again[i] != packed[i]) std::abort();
    }
    return 0;
}
