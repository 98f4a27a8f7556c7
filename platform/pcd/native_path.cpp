// Case-insensitive path resolution (see native_path.h).
#include "platform/pcd/native_path.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

namespace orvo::pcd {
namespace {

// lstat does not follow links, so a dangling symbolic link still counts as existing.
bool exists(const std::string &path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

// The entry of `folder` named `name` in any case, or empty.
std::string findInFolder(const std::string &folder, const std::string &name) {
    // An empty folder means the current directory; the first readdir entry that matches in any
    // ASCII case is taken.
    DIR *directory = opendir(folder.empty() ? "." : folder.c_str());
    if (directory == nullptr) return {};
    std::string found;
    while (const dirent *entry = readdir(directory)) {
        if (strcasecmp(entry->d_name, name.c_str()) == 0) {
            found = entry->d_name;
            break;
        }
    }
    closedir(directory);
    return found;
}

}  // namespace

std::string nativePath(std::string_view path) {
    std::string slashed(path);
    for (char &c : slashed)
        if (c == '\\') c = '/';
    // A path that exists as written skips every folder scan.
    if (slashed.empty() || exists(slashed)) return slashed;

    std::string resolved = slashed[0] == '/' ? "/" : "";
    size_t at = 0;
    bool missing = false;  // once a folder is missing, the rest is kept as written
    while (at < slashed.size()) {
        size_t end = slashed.find('/', at);
        if (end == std::string::npos) end = slashed.size();
        const std::string component = slashed.substr(at, end - at);
        at = end + 1;
        // Empty components from doubled or leading separators are dropped, so "a//b" becomes
        // "a/b".
        if (component.empty()) continue;
        if (!resolved.empty() && resolved.back() != '/') resolved += '/';
        // "." and ".." are kept as written; after the first unmatched component, later ones are
        // not looked up because their folder cannot be listed. Example: "PHOTO_CD\IMAGES" with
        // "photo_cd/images" on disk becomes "photo_cd/images".
        if (!missing && component != "." && component != ".." && !exists(resolved + component)) {
            const std::string found = findInFolder(resolved, component);
            if (!found.empty()) {
                resolved += found;
                continue;
            }
            missing = true;
        }
        resolved += component;
    }
    // A trailing separator in the input is put back.
    if (slashed.back() == '/' && resolved.back() != '/') resolved += '/';
    return resolved;
}

}  // namespace orvo::pcd
