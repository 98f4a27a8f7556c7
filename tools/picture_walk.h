// A walk through the pictures of one folder that starts before the folder is
// listed.
//
// Given a file, the walk is on that file at once; given a folder, it is on
// the first picture the listing yields.  The folder is listed on a worker
// thread while the caller shows the first picture; names arrive into one
// set kept in the walk's order (natural order: digit runs compare as
// numbers, "img2" before "img10", then bytes), so `next` and `previous`
// are always the neighbours among the names listed so far, and exactly the
// folder's neighbours once the listing is complete.  A folder given whole
// moves to its first picture in that order when the listing ends, unless
// the caller has moved meanwhile.
//
// Pictures are chosen by their name's extension only (no file is opened
// while listing), so a folder of tens of thousands of files lists at the
// speed of reading the directory.  A walk may take another choice of names
// (a player's walk takes sounds and movies too).
//
// The lister is injectable (tests slow it down to prove the first picture
// comes first).  Every member is safe to call from any thread; the worker
// is joined by the destructor, which asks the lister to stop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvo::cli {

// Lists the folder `directory`, calling `found` with each entry's name (no
// folder part) as it is read; stops when `found` returns false.  Returns
// false when the folder cannot be opened.
using FolderLister =
    std::function<bool(const std::string &directory, const std::function<bool(std::string_view name)> &found)>;

// The lister of the file system (readdir order, "." and ".." left out).
bool listFolder(const std::string &directory, const std::function<bool(std::string_view name)> &found);

// True when `name` ends in the extension of a picture format the suite
// reads (ASCII case ignored).
bool isPictureName(std::string_view name);

// True when `name` ends in the extension of a sound or movie the players
// open (QuickTime files are not among them).
bool isMediaName(std::string_view name);
// Which names of a folder a walk takes.
using NameFilter = bool (*)(std::string_view name);

// The walk's order of two names: natural, then bytewise.
bool naturalLess(std::string_view left, std::string_view right);

class PictureWalk {
public:
    struct NaturalOrder {
        bool operator()(const std::string &left, const std::string &right) const { return naturalLess(left, right); }
    };

    // A walk from `path`: a folder, or a file in one.  Nothing is listed
    // until `start`.
    explicit PictureWalk(std::string path, FolderLister lister = listFolder, NameFilter takes = isPictureName);
    ~PictureWalk();
    PictureWalk(const PictureWalk &) = delete;
    PictureWalk &operator=(const PictureWalk &) = delete;

    // Starts the listing on its worker.  False when `path` is a folder with
    // no picture at all once listed (the listing is then complete), or
    // cannot be read; a file is taken as it is, listed or not.
    bool start();

    // The full path of the picture the walk is on ("" before start or
    // without one).
    std::string current() const;
    // Moves to the next or previous picture in the walk's order among the
    // names listed so far; false (staying) at either end.
    bool next();
    bool previous();
    // Keeps the walk on the current picture when the listing ends (the
    // caller shows it already); as if the caller had moved there.
    void hold();
    // Up to `count` full paths after and before the current one, nearest
    // first (the pictures to decode ahead).
    std::vector<std::string> following(size_t count) const;
    std::vector<std::string> preceding(size_t count) const;

    // The folder's pictures listed so far, and whether the listing has ended.
    size_t listedCount() const;
    bool listingComplete() const;
    // Waits until the listing has ended.
    void waitListed() const;

private:
    void list();
    std::string fullPath(const std::string &name) const;

    const FolderLister lister_;
    const NameFilter takes_;
    std::string directory_;            // ends without '/' ("." for a bare file name)
    std::string startName_;            // the file given, "" for a folder
    mutable std::mutex mutex_;
    mutable std::condition_variable listed_;
    std::set<std::string, NaturalOrder> names_;
    std::optional<std::string> current_;
    bool moved_ = false;     // the caller moved before the listing ended
    bool complete_ = false;
    std::atomic<bool> stopping_{false};
    std::thread worker_;
};

}  // namespace orvo::cli
