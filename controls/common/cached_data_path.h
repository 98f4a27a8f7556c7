// The data path through which a control downloads the URL it is given into
// a local cache file, then loads that file as a local path.
//
// The owner (the control) is told of the start (ready state 1) and of the
// end: by the registered message "ZPLC_URL_STOPBIND" with wParam = the error
// code (0 on success) and lParam = 1 on success, posted to its window, or
// handed straight to its windowless message handler when it has no window
// or is active without one; then its ready state becomes 4 (success) or 2.
//
// Cache files: a file URL or plain path is used where it is, nothing
// copied; any other URL is copied into the temporary folder under the last
// component of its path, or, when that is empty or taken, under a new
// unique "orv" name.  Names are created exclusively (never through a link
// someone planted).  An HTTP download's cache goes with the object, and a
// failed HTTP download's partial cache at once; other schemes' caches stay.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"
#include "platform/net/net.h"
#include "platform/win/win.h"

namespace orvo::controls {

// What the data path needs of the control that owns it.
class DataPathOwner {
public:
    virtual ~DataPathOwner() = default;
    // Its window, or null.
    virtual win::HWND ownerWindow() const = 0;
    // True when it is active without a window of its own.
    virtual bool activeWindowless() const = 0;
    // Its windowless message handler.
    virtual win::LRESULT onWindowlessMessage(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) = 0;
    // The stock ReadyState (1 loading, 2 loaded after a failure, 4 complete).
    virtual void setReadyState(int32_t state) = 0;
};

class CZPLCCachedDataPath final : public net::BindCallback {
public:
    explicit CZPLCCachedDataPath(DataPathOwner *owner);
    ~CZPLCCachedDataPath() override;
    CZPLCCachedDataPath(const CZPLCCachedDataPath &) = delete;
    CZPLCCachedDataPath &operator=(const CZPLCCachedDataPath &) = delete;

    // Whether `url` parses, with the service found; where downloads are not
    // allowed (an NT system before 4.0) only file URLs and plain paths pass.
    bool CheckURL(const std::string &url, int *service) const;
    // Starts downloading `url` (a running download stops first); false
    // when it cannot start at all.
    bool Load(const std::string &url);
    // Stops a running download without notifying.
    void Abort();
    std::string GetCacheFileName() const { return cacheFileName_; }
    int service() const { return service_; }
    bool downloadsAllowed() const { return downloadsAllowed_; }
    win::UINT notificationMessage() const { return message_; }
    // Whether the destructor may delete an HTTP cache (on by default).
    void setDeleteAtDestruction(bool allowed) { deleteAtDestruction_ = allowed; }

    // The binding notifications (from the message loop).
    void onStartBinding() override;
    void onDataAvailable(uint64_t totalSoFar, uint32_t flags) override;
    void onProgress(uint64_t done, uint64_t total) override;
    void onStopBinding(int result, const std::string &text) override;

private:
    void deleteCacheFile();
    void openCacheFile();
    void copyAvailable();
    void notifyOwner();

    DataPathOwner *owner_;
    win::UINT message_;
    bool downloadsAllowed_;
    bool deleteAtDestruction_ = true;
    std::string url_;
    std::string cacheFileName_;
    bool cacheIsCopy_ = false;  // a file this object made (not a local path)
    int service_ = net::kServiceNone;
    platform::File cacheFile_;
    int32_t pendingError_ = 0;
    bool ended_ = false;  // the owner has heard the end of this download
    net::Download download_;
};

// The code of a file error's cause (errno): 0, 2110 not found, 2112 bad
// path, 2130 disk full, else 2120.
int32_t fileErrorCode(int error, const std::string &path);

}  // namespace orvo::controls
