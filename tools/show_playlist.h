// The items `orvo show` plays, from its command line and from M3U
// playlists.
//
// An M3U playlist is a text file of one location a line: a path (relative
// paths are taken against the playlist's folder) or a URL (kept as it
// is).  Blank lines and lines starting with "#" are comments, except
// "#EXTINF:SECONDS,TITLE", which gives the next location's duration
// (SECONDS may have a fraction; 0 or less, or a duration that does not
// read, leaves the item to the command's --delay).  A UTF-8 byte order
// mark and CR line ends are accepted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::cli {

struct ShowItem {
    std::string location;     // a path or a URL
    int64_t durationMs = -1;  // -1: the command's --delay
    bool operator==(const ShowItem &) const = default;
};

// True for a name ending in ".m3u" or ".m3u8" (ASCII case ignored).
bool isPlaylistName(std::string_view name);

// True for "scheme://..." (a URL, file URLs included).
bool isUrl(std::string_view location);

// The items of playlist text `text` whose relative paths are against
// `folder` ("" or "." for the current folder).
std::vector<ShowItem> parseM3u(std::string_view text, const std::string &folder);

// Reads the playlist file `path`; false (errno set) when it cannot be read.
bool readM3u(const std::string &path, std::vector<ShowItem> &items);

}  // namespace orvo::cli
