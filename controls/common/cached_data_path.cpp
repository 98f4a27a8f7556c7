// The cached data path (see cached_data_path.h).
#include "controls/common/cached_data_path.h"

#include <sys/stat.h>

#include <cerrno>

#include "controls/common/error_codes.h"
#include "platform/safe_file.h"
#include "platform/settings.h"

namespace orvo::controls {

namespace {

constexpr uint32_t kChunk = 2048;

bool folderExists(const std::string &path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The last component of a URL's object: the text after its last '/', ':'
// or '\'.
std::string lastComponent(const std::string &object) {
    const size_t cut = object.find_last_of("/:\\");
    std::string name = cut == std::string::npos ? object : object.substr(cut + 1);
    // The query is no part of a file name.
    if (const size_t query = name.find_first_of("?#"); query != std::string::npos) name.resize(query);
    if (name == "." || name == "..") name.clear();
    return name;
}

}  // namespace

int32_t fileErrorCode(int error, const std::string &path) {
    switch (error) {
    case 0: return zplSuccess;
    case ENOENT: return folderExists(path) ? zplErrFileNotFound : zplErrPathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return zplErrPathNotFound;
    case ENOSPC:
    case EDQUOT: return zplErrDiskFull;
    default: return zplErrFileIOError;
    }
}

CZPLCCachedDataPath::CZPLCCachedDataPath(DataPathOwner *owner)
    : owner_(owner), message_(win::RegisterWindowMessage("ZPLC_URL_STOPBIND")) {
    const platform::Settings settings = platform::settings();
    downloadsAllowed_ = !(settings.platformNT && settings.majorVersion < 4);
}

CZPLCCachedDataPath::~CZPLCCachedDataPath() {
    ended_ = true;  // the owner is going: nothing more is told
    download_.abort();
    if (deleteAtDestruction_ && service_ == net::kServiceHttp) deleteCacheFile();
    cacheFile_.close();
}

bool CZPLCCachedDataPath::CheckURL(const std::string &url, int *service) const {
    const net::ParsedUrl parsed = net::parseUrl(url);
    if (service != nullptr) *service = parsed.service;
    if (!downloadsAllowed_ && parsed.service != net::kServiceFile && parsed.service != net::kServiceNone) return false;
    return parsed.ok;
}

bool CZPLCCachedDataPath::Load(const std::string &url) {
    Abort();
    url_ = url;
    ended_ = false;
    pendingError_ = 0;
    return download_.start(url, this);
}

void CZPLCCachedDataPath::Abort() {
    if (!download_.running()) return;
    ended_ = true;  // the stop that abort() reports is not the owner's news
    download_.abort();
    cacheFile_.close();
}

void CZPLCCachedDataPath::onStartBinding() {
    if (owner_ != nullptr) owner_->setReadyState(1);
}

void CZPLCCachedDataPath::onDataAvailable(uint64_t, uint32_t flags) {
    if (ended_) return;
    if (flags & net::kBindFirstData) {
        deleteCacheFile();
        const net::ParsedUrl parsed = net::parseUrl(url_);
        service_ = parsed.service;
        if (service_ == net::kServiceFile || service_ == net::kServiceNone) {
            // A local file is loaded where it is.
            cacheFileName_ = net::localPath(url_);
            cacheIsCopy_ = false;
        } else {
            openCacheFile();
        }
    }
    if (service_ != net::kServiceFile && service_ != net::kServiceNone && pendingError_ == 0) copyAvailable();
}

void CZPLCCachedDataPath::openCacheFile() {
    const std::string folder = platform::settingsTemporaryFolder();
    const std::string name = lastComponent(net::parseUrl(url_).object);
    cacheIsCopy_ = true;
    if (!name.empty()) {
        cacheFileName_ = folder + "/" + name;
        struct stat st;
        if (::lstat(cacheFileName_.c_str(), &st) != 0) {
            if (platform::createExclusive(cacheFileName_.c_str(), cacheFile_)) return;
            if (errno != EEXIST) {
                pendingError_ = fileErrorCode(errno, cacheFileName_);
                cacheFileName_.clear();
                return;
            }
        }
    }
    // No name of its own, or the name is taken: a unique one.
    if (!platform::createUniqueFile(folder.c_str(), "orv", cacheFileName_, cacheFile_)) {
        pendingError_ = fileErrorCode(errno, folder + "/orv");
        cacheFileName_.clear();
    }
}

void CZPLCCachedDataPath::copyAvailable() {
    char chunk[kChunk];
    for (uint32_t n; (n = download_.read(chunk, kChunk)) > 0;) {
        if (!cacheFile_.isOpen()) continue;  // drained, nowhere to keep it
        if (!cacheFile_.write(chunk, n)) {
            pendingError_ = fileErrorCode(errno, cacheFileName_);
            return;
        }
    }
}

void CZPLCCachedDataPath::onProgress(uint64_t, uint64_t) {
    if (ended_ || pendingError_ == 0) return;
    // The cache cannot take the data: the transfer is cut short here, the
    // owner hears the cause of the failure once, and the partial cache goes.
    cacheFile_.close();
    ended_ = true;
    download_.abort();
    if (cacheIsCopy_) deleteCacheFile();
    notifyOwner();
}

void CZPLCCachedDataPath::onStopBinding(int result, const std::string &) {
    if (ended_) return;
    ended_ = true;
    cacheFile_.close();
    if (result != net::kBindOk) {
        pendingError_ = zplErrFileNotFound;
        // What arrived of a failed HTTP download is no file to keep.
        if (service_ == net::kServiceHttp && cacheIsCopy_) deleteCacheFile();
    }
    notifyOwner();
}

void CZPLCCachedDataPath::notifyOwner() {
    const int32_t error = pendingError_;
    const win::WPARAM wParam = static_cast<win::WPARAM>(error);
    const win::LPARAM lParam = error == 0 ? 1 : 0;
    if (owner_ != nullptr) {
        const win::HWND window = owner_->ownerWindow();
        if (window == nullptr || owner_->activeWindowless()) {
            owner_->onWindowlessMessage(message_, wParam, lParam);
        } else {
            win::PostMessage(window, message_, wParam, lParam);
        }
        owner_->setReadyState(error == 0 ? 4 : 2);
    }
    pendingError_ = 0;
}

void CZPLCCachedDataPath::deleteCacheFile() {
    if (cacheFileName_.empty()) return;
    cacheFile_.close();
    if (cacheIsCopy_) platform::removeNamedFile(cacheFileName_.c_str());
    cacheFileName_.clear();
    cacheIsCopy_ = false;
}

}  // namespace orvo::controls
