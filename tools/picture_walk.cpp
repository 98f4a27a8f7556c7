// The folder walk: see picture_walk.h.  The worker only inserts names into
// the ordered set under the mutex; every question the caller asks is a
// lookup in that set around the current name.
#include "picture_walk.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>

namespace orvo::cli {

namespace {

// ASCII digits only, unlike std::isdigit, which can depend on the locale.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The niceness the listing thread sets for itself in list().
constexpr int kListingNiceness = 10;

// Extensions of the formats the core reads, lower case.
constexpr std::array<std::string_view, 14> kPictureExtensions = {
    "jpg", "jpeg", "jpe", "jfif", "png", "bmp", "dib", "tif", "tiff", "gif", "pcx", "ppm", "pgm", "pbm",
};

// Matched by isMediaName with the same rules as the picture extensions.
constexpr std::array<std::string_view, 7> kMediaExtensions = {"wav", "avi", "mid", "midi", "rmi", "mpg", "mpeg"};

// True when `name`'s extension, folded to lower case, is one of `extensions`.
template <size_t N>
bool hasExtension(std::string_view name, const std::array<std::string_view, N> &extensions) {
    const size_t dot = name.find_last_of('.');
    // A name with no dot, or whose only dot is its first character such as ".png", has no
    // extension here.
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view extension = name.substr(dot + 1);
    // Longer extensions are refused before folding, which keeps them within the five-byte buffer.
    // Four is the longest listed ("jpeg", "tiff", "midi"), so "photo.JPEG" matches and "a.tar.gz"
    // does not.
    if (extension.size() > 4) return false;
    char lower[5] = {};
    for (size_t i = 0; i < extension.size(); ++i)
        lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(extension[i])));
    const std::string_view folded(lower, extension.size());
    return std::find(extensions.begin(), extensions.end(), folded) != extensions.end();
}

}  // namespace

// Returns false only when the folder cannot be opened. A false answer from `found` ends the
// listing early but still returns true. Names come in the system's order; the closedir deleter
// runs on every path.
bool listFolder(const std::string &directory, const std::function<bool(std::string_view name)> &found) {
    std::unique_ptr<DIR, int (*)(DIR *)> folder(opendir(directory.c_str()), closedir);
    if (!folder) return false;
    while (const dirent *entry = readdir(folder.get())) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        if (!found(name)) break;
    }
    return true;
}

bool isPictureName(std::string_view name) { return hasExtension(name, kPictureExtensions); }

bool isMediaName(std::string_view name) { return hasExtension(name, kMediaExtensions); }

// "img9" sorts before "img10", because runs of one and two digits compare by length. Other bytes
// compare unsigned, so the order is case-sensitive: "B" comes before "a".
bool naturalLess(std::string_view left, std::string_view right) {
    size_t i = 0, j = 0;
    while (i < left.size() && j < right.size()) {
        if (isDigit(left[i]) && isDigit(right[j])) {
            // Runs of digits compare by value: leading zeros skipped, then
            // the longer run is the larger, then digit by digit.
            size_t a = i, b = j;
            while (a < left.size() && left[a] == '0') ++a;
            while (b < right.size() && right[b] == '0') ++b;
            size_t aEnd = a, bEnd = b;
            while (aEnd < left.size() && isDigit(left[aEnd])) ++aEnd;
            while (bEnd < right.size() && isDigit(right[bEnd])) ++bEnd;
            if (aEnd - a != bEnd - b) return aEnd - a < bEnd - b;
            const int order = left.substr(a, aEnd - a).compare(right.substr(b, bEnd - b));
            if (order != 0) return order < 0;
            i = aEnd;
            j = bEnd;
            continue;
        }
        if (left[i] != right[j]) return static_cast<unsigned char>(left[i]) < static_cast<unsigned char>(right[j]);
        ++i;
        ++j;
    }
    // When one name ran out first, it is the smaller: "img" sorts before "img1".
    if ((i < left.size()) != (j < right.size())) return j < right.size();
    // Equal as numbers ("01" and "1"): the bytes decide, so that the order
    // is strict.
    return left < right;
}

// Trailing slashes are trimmed, but "/" is kept. An existing folder is walked whole with no start
// name. Otherwise the path splits at its last slash: "pics/a.jpg" gives "pics" and "a.jpg",
// "a.jpg" gives "." and "a.jpg", and "/a.jpg" gives "/". The start name is neither checked to
// exist nor passed through `takes`.
PictureWalk::PictureWalk(std::string path, FolderLister lister, NameFilter takes)
    : lister_(std::move(lister)), takes_(takes) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat info {};
    if (!path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        directory_ = path;
        return;
    }
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        directory_ = ".";
        startName_ = path;
    } else {
        directory_ = slash == 0 ? "/" : path.substr(0, slash);
        startName_ = path.substr(slash + 1);
    }
}

PictureWalk::~PictureWalk() {
    // The listing's callback sees stopping_ at its next name and returns false, which ends
    // listFolder, so the join does not wait for a whole folder.
    stopping_ = true;
    if (worker_.joinable()) worker_.join();
}

bool PictureWalk::start() {
    std::unique_lock lock(mutex_);
    // A second call starts no thread and only says whether there is a current name.
    if (worker_.joinable()) return current_.has_value();
    if (!startName_.empty()) {
        names_.insert(startName_);
        current_ = startName_;
    }
    worker_ = std::thread([this] { list(); });
    // With a start name, the walk is ready before the listing finds anything. For a folder, start
    // waits for the first accepted name or for the end of the listing, and returns false for a
    // folder with no pictures.
    if (!startName_.empty()) return true;
    // A folder: its first picture, as soon as one is listed.
    listed_.wait(lock, [this] { return current_.has_value() || complete_; });
    return current_.has_value();
}

void PictureWalk::list() {
    // The listing gives way to the thread that shows the first picture.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kListingNiceness);
    lister_(directory_, [this](std::string_view name) {
        if (stopping_) return false;
        // The filter runs outside the lock; only accepted names take it.
        if (!takes_(name)) return true;
        std::lock_guard lock(mutex_);
        names_.emplace(name);
        // The first accepted name in listing order becomes current at once and wakes start(); it
        // is replaced at the end unless the caller has moved.
        if (!current_) {
            current_ = std::string(name);
            listed_.notify_all();
        }
        return true;
    });
    std::lock_guard lock(mutex_);
    // A folder given whole starts at its first picture in the walk's order,
    // which only the complete listing knows.
    if (startName_.empty() && !moved_ && !names_.empty()) current_ = *names_.begin();
    complete_ = true;
    listed_.notify_all();
}

std::string PictureWalk::fullPath(const std::string &name) const {
    // A path given as a bare name comes back bare ("a.jpg"); a walk of "." whole gives "./a.jpg".
    // The root gives "/a.jpg" rather than "//a.jpg".
    if (directory_ == ".") return startName_.empty() ? "./" + name : name;
    return directory_ == "/" ? "/" + name : directory_ + "/" + name;
}

std::string PictureWalk::current() const {
    std::lock_guard lock(mutex_);
    return current_ ? fullPath(*current_) : std::string();
}

bool PictureWalk::next() {
    std::lock_guard lock(mutex_);
    if (!current_) return false;
    // The current name is always in the set, so upper_bound gives the one after it. Names the
    // worker inserts later can appear in between.
    const auto it = names_.upper_bound(*current_);
    if (it == names_.end()) return false;
    current_ = *it;
    moved_ = true;
    return true;
}

bool PictureWalk::previous() {
    std::lock_guard lock(mutex_);
    if (!current_) return false;
    // lower_bound lands on the current name itself; stepping back from it gives the one before.
    auto it = names_.lower_bound(*current_);
    if (it == names_.begin()) return false;
    current_ = *--it;
    moved_ = true;
    return true;
}

// Marks the current name as chosen without moving, so the end of the listing keeps it.
void PictureWalk::hold() {
    std::lock_guard lock(mutex_);
    moved_ = true;
}

std::vector<std::string> PictureWalk::following(size_t count) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> paths;
    if (!current_) return paths;
    // Nearest first, as full paths; fewer than `count` while the listing is still growing or near
    // the end.
    for (auto it = names_.upper_bound(*current_); it != names_.end() && paths.size() < count; ++it)
        paths.push_back(fullPath(*it));
    return paths;
}

std::vector<std::string> PictureWalk::preceding(size_t count) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> paths;
    if (!current_) return paths;
    // Nearest first, walking back from the current name.
    for (auto it = names_.lower_bound(*current_); it != names_.begin() && paths.size() < count;)
        paths.push_back(fullPath(*--it));
    return paths;
}

size_t PictureWalk::listedCount() const {
    std::lock_guard lock(mutex_);
    // Includes a start name even when the listing never produced it; the set keeps a name that is
    // listed again only once.
    return names_.size();
}

bool PictureWalk::listingComplete() const {
    std::lock_guard lock(mutex_);
    return complete_;
}

void PictureWalk::waitListed() const {
    std::unique_lock lock(mutex_);
    // Woken by the notify at the end of list().
    listed_.wait(lock, [this] { return complete_; });
}

}  // namespace orvo::cli
