// M3U playlists for `orvo show` (see show_playlist.h).  The text is
// walked once, line by line; nothing is opened but the playlist itself.
#include "show_playlist.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

namespace orvo::cli {
namespace {

// Only the text side is lowered, so `tail` must be given in lower case: "Show.M3U" matches ".m3u",
// but a tail of ".M3U" would never match.
bool endsWithNoCase(std::string_view text, std::string_view tail) {
    if (text.size() < tail.size()) return false;
    for (size_t i = 0; i < tail.size(); ++i) {
        const auto a = static_cast<unsigned char>(text[text.size() - tail.size() + i]);
        if (std::tolower(a) != static_cast<unsigned char>(tail[i])) return false;
    }
    return true;
}

// Drops a trailing CR along with spaces and tabs, so CRLF lines read the same as LF lines; a CR
// inside a line stays.
std::string_view trim(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return line;
}

// The milliseconds of an #EXTINF duration ("12", "2.5", "-1"); -1 when it
// does not read or is not positive.
int64_t durationOf(std::string_view value) {
    double seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // The `!(seconds > 0)` test also refuses NaN; "-1", "0" and "abc" all give -1, while "2.5"
    // reads as 2.5.
    if (error != std::errc() || end == value.data() || !(seconds > 0) || !std::isfinite(seconds)) return -1;
    // Capping at 1e9 seconds keeps `seconds * 1000.0` (at most 1e12) well inside the range
    // `llround` can return.
    if (seconds > 1e9) seconds = 1e9;  // a day's worth and more is "forever" enough
    // "0.0004" rounds to 0 ms and is lifted to 1, so a duration that read as positive never turns
    // into the -1 "not given" value.
    return std::max<int64_t>(1, std::llround(seconds * 1000.0));  // a positive duration stays positive
}

}  // namespace

bool isPlaylistName(std::string_view name) { return endsWithNoCase(name, ".m3u") || endsWithNoCase(name, ".m3u8"); }

bool isUrl(std::string_view location) {
    const size_t colon = location.find("://");
    if (colon == std::string_view::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(location[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return std::isalpha(static_cast<unsigned char>(location[0])) != 0;
}

std::vector<ShowItem> parseM3u(std::string_view text, const std::string &folder) {
    // The byte order mark is only looked for at the very start of the text.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<ShowItem> items;
    // Other '#' lines leave `pending` as it is; a second #EXTINF before a location replaces the
    // first.
    int64_t pending = -1;  // the duration an #EXTINF gave the next item
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        // A last line with no '\n' is taken whole, which empties `text` and ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty()) continue;
        if (line.front() == '#') {
            constexpr std::string_view kInfo = "#EXTINF:";
            if (line.substr(0, kInfo.size()) == kInfo) {
                std::string_view value = line.substr(kInfo.size());
                // Only the part before the first comma is the duration: "#EXTINF:2.5,Title" gives
                // "2.5", which becomes 2500 ms.
                value = trim(value.substr(0, value.find(',')));
                pending = durationOf(value);
            }
            continue;
        }
        ShowItem item;
        // The folder is joined with exactly one '/': folder "/a" and line "b.jpg" give "/a/b.jpg";
        // folder "/" gives "/b.jpg".
        if (isUrl(line) || line.front() == '/' || folder.empty() || folder == ".") item.location = std::string(line);
        else item.location = folder + (folder.back() == '/' ? "" : "/") + std::string(line);
        item.durationMs = pending;
        pending = -1;
        items.push_back(std::move(item));
    }
    return items;
}

bool readM3u(const std::string &path, std::vector<ShowItem> &items) {
    // Binary mode hands the CRs to `parseM3u` unchanged, where `trim` removes them.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // A failed open need not set errno, so a zero errno becomes ENOENT to keep the header's
        // promise that errno is set.
        if (errno == 0) errno = ENOENT;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const size_t slash = path.find_last_of('/');
    // "list.m3u" gives ".", "/list.m3u" gives "/", and "a/b/list.m3u" gives "a/b".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // `items` is only replaced when the file was read; on failure the caller's vector is left as
    // it was.
    items = parseM3u(text.str(), folder);
    return true;
}

}  // namespace orvo::cli
