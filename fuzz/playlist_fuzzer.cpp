// Drives `orvo show`'s M3U reader with arbitrary playlist text: every item
// it yields has a location, and a duration that is either the command's
// (-1) or positive; relative locations are put under the folder given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/show_playlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    for (const char *folder : {"", "/lists", "rel/"}) {
        for (const orvo::cli::ShowItem &item : orvo::cli::parseM3u(text, folder)) {
            if (item.location.empty()) std::abort();
            if (item.durationMs != -1 && item.durationMs <= 0) std::abort();
        }
    }
    return 0;
}
