// The text parsers of the components' layer, over hostile bytes: property
// bags in their text form (a loaded bag written out and read again must be
// the same bag), URLs, and UTF-8 decoding (every code point valid).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/net/net.h"
#include "platform/ole/property_bag.h"
#include "platform/text/font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    orvo::ole::PropertyBag bag;
    std::string error;
    if (bag.FromText(text, &error)) {
        orvo::ole::PropertyBag again;
        if (!again.FromText(bag.ToText()) || !(again == bag)) std::abort();
    }

    const orvo::net::ParsedUrl url = orvo::net::parseUrl(text);
    if (url.ok && url.object.empty()) std::abort();
    (void)orvo::net::localPath(text);

    for (char32_t c : orvo::text::decodeUtf8(text)) {
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) std::abort();
    }
    return 0;
}
