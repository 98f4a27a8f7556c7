// URL classification (see net.h): the scheme decides the service; a text
// without a scheme of two or more letters (a plain path, or a drive letter
// such as "C:") is service 4096.
#include "platform/net/net.h"

#include <cctype>

namespace orvo::net {

namespace {

// The scheme's service number, and the port used when the URL gives none.
struct Scheme {
    std::string_view name;
    int service;
    uint16_t port;
};
constexpr Scheme kSchemes[] = {
    {"http", kServiceHttp, 80},
    {"https", kServiceHttps, 443},
    {"ftp", kServiceFtp, 21},
    {"file", kServiceFile, 0},
};

// Compares in ASCII with no regard to case, through tolower on unsigned char.
bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// The scheme's length (up to the ':'), or 0 when the text has none.
size_t schemeLength(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '+' ||
                               text[i] == '-' || text[i] == '.')) {
        ++i;
    }
    if (i < 2 || i >= text.size() || text[i] != ':' || !std::isalpha(static_cast<unsigned char>(text[0]))) return 0;
    return i;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs two characters after the '%', and both must be hex digits. Otherwise, as
        // in "%zz" or a trailing "%4", the text is kept as it is.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // "%20" gives 2 × 16 + 0 = 32, a space.
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace

ParsedUrl parseUrl(std::string_view text) {
    ParsedUrl url;
    const size_t length = schemeLength(text);
    if (length == 0) return url;  // a plain path
    const std::string_view name = text.substr(0, length);
    const Scheme *scheme = nullptr;
    for (const Scheme &s : kSchemes) {
        if (equalNoCase(s.name, name)) scheme = &s;
    }
    // A scheme not in the table: service kServiceOther with ok false.
    if (scheme == nullptr) {
        url.service = kServiceOther;
        return url;
    }
    url.service = scheme->service;
    url.port = scheme->port;
    std::string_view rest = text.substr(length + 1);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const size_t slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        // Any user information, up to the last '@', is dropped.
        const size_t at = authority.rfind('@');
        if (at != std::string_view::npos) authority.remove_prefix(at + 1);
        const size_t colon = authority.rfind(':');
        // A colon counts as a port separator only if no ']' follows it. So "[::1]:8080" gives port
        // 8080, while the colons of a bare "[::1]" stay in the server.
        if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
            const std::string_view digits = authority.substr(colon + 1);
            uint32_t port = 0;
            for (char c : digits) {
                // Any non-digit fails the URL. Testing for a value over 65535 inside the loop
                // stops a long digit string from overflowing. "host:" with no digits keeps the
                // default port.
                if (c < '0' || c > '9' || port > 65535) return url;
                port = port * 10 + static_cast<uint32_t>(c - '0');
            }
            if (port > 65535) return url;
            if (!digits.empty()) url.port = static_cast<uint16_t>(port);
            authority = authority.substr(0, colon);
        }
        url.server = std::string(authority);
        if (url.server.empty() && url.service != kServiceFile) return url;
    } else if (url.service != kServiceFile) {
        return url;  // "http:x" has no server
    }
    url.object = rest.empty() ? "/" : std::string(rest);
    url.ok = true;
    return url;
}

std::string localPath(std::string_view text) {
    const ParsedUrl url = parseUrl(text);
    // A plain path is returned unchanged, without percent decoding.
    if (url.service == kServiceNone && !url.ok) return std::string(text);
    if (!url.ok || url.service != kServiceFile) return {};
    if (!url.server.empty() && !equalNoCase(url.server, "localhost")) return {};
    return percentDecoded(url.object);
}

}  // namespace orvo::net
