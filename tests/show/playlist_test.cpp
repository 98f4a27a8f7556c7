// M3U playlists of `orvo show`: locations against the list's folder, URLs
// kept, #EXTINF durations for the next entry only, comments and line ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/show_playlist.h"

namespace orvo::cli {
namespace {

struct Case {
    const char *name;
    std::string text;
    std::vector<ShowItem> items;
};

class M3u : public testing::TestWithParam<Case> {};

// Every case is parsed against the folder "/lists": relative locations come back prefixed with it,
// while absolute paths and URLs come back unchanged. A duration of -1 marks an entry with no
// usable #EXTINF value.
TEST_P(M3u, Parses) { EXPECT_EQ(parseM3u(GetParam().text, "/lists"), GetParam().items); }

// The test names come from Case::name. Durations are in milliseconds, so "#EXTINF:2.5," gives
// 2500. A blank line between an #EXTINF and its entry does not drop the duration, surrounding
// spaces are trimmed, and a last line without a line end is still read.
INSTANTIATE_TEST_SUITE_P(
    Lists, M3u,
    testing::Values(
        Case{"Plain", "a.jpg\nsub/b.wav\n/abs/c.avi\n",
             {{"/lists/a.jpg", -1}, {"/lists/sub/b.wav", -1}, {"/abs/c.avi", -1}}},
        Case{"Urls", "http://host/x.jpg\nfile:///tmp/y.bmp\n",
             {{"http://host/x.jpg", -1}, {"file:///tmp/y.bmp", -1}}},
        Case{"ExtinfForTheNextEntryOnly", "#EXTM3U\n#EXTINF:3,Three\na.jpg\nb.jpg\n#EXTINF:2.5,x\nc.jpg\n",
             {{"/lists/a.jpg", 3000}, {"/lists/b.jpg", -1}, {"/lists/c.jpg", 2500}}},
        Case{"UnknownOrBadDurationsFallBack", "#EXTINF:-1,live\na\n#EXTINF:0,\nb\n#EXTINF:soon,\nc\n",
             {{"/lists/a", -1}, {"/lists/b", -1}, {"/lists/c", -1}}},
        Case{"CommentsBlanksCrLfAndMark", "\xEF\xBB\xBF# a comment\r\n\r\n  a.png  \r\n#EXTINF:1,t\r\n\r\nb.png",
             {{"/lists/a.png", -1}, {"/lists/b.png", 1000}}},
        Case{"Empty", "", {}}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// Playlist names are recognised by their extension in any case. A URL needs a non-empty part
// without spaces before "://".
TEST(M3uNames, PlaylistsAndUrls) {
    EXPECT_TRUE(isPlaylistName("a/List.M3U"));
    EXPECT_TRUE(isPlaylistName("x.m3u8"));
    EXPECT_FALSE(isPlaylistName("m3u"));
    EXPECT_TRUE(isUrl("https://h/p"));
    EXPECT_FALSE(isUrl("://h"));
    EXPECT_FALSE(isUrl("a b://c"));
    EXPECT_FALSE(isUrl("/plain/path"));
}

}  // namespace
}  // namespace orvo::cli
