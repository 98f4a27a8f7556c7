// URLs and asynchronous downloads for the components.
//
// parseUrl classifies a text as the components' URL parser does: a service
// number (3 HTTP, 4097 file URL, 4096 no scheme, others for other schemes),
// server, object and port.
//
// A Download delivers a URL's bytes through binding callbacks, always on
// the thread that started it and always from that thread's message loop
// (GetMessage pumps it; there is no worker thread): start, data available
// (bit 0 of the flags marks the first notification; the callee reads with
// read() until it returns 0), progress, stop (0 on success).  HTTP and HTTPS
// go through libcurl's multi interface, whose sockets the loop waits on; an
// HTTP status of 400 or more fails the download.  File URLs and plain paths
// are read from the file system in pieces, through the same callbacks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orvo::net {

enum Service : int {
    kServiceOther = 0,  // a scheme the components do not fetch
    kServiceFtp = 1,
    kServiceHttp = 3,
    kServiceNone = 4096,  // no scheme: a plain path
    kServiceFile = 4097,
    kServiceHttps = 4107,
};

struct ParsedUrl {
    bool ok = false;      // a URL with a known scheme and its parts
    int service = kServiceNone;
    std::string server;
    std::string object;   // from the "/" after the server on ("/" when none)
    uint16_t port = 0;    // the scheme's default when none is given
};

ParsedUrl parseUrl(std::string_view text);

// The local path a file URL or plain path names ("file:///a/b%20c" is
// "/a/b c"); empty for other URLs.
std::string localPath(std::string_view text);

// What a download tells its owner.  Results: 0 success, else a failure.
class BindCallback {
public:
    virtual ~BindCallback() = default;
    virtual void onStartBinding() {}
    virtual void onDataAvailable(uint64_t totalSoFar, uint32_t flags) = 0;
    virtual void onProgress(uint64_t done, uint64_t total) {}
    virtual void onStopBinding(int result, const std::string &text) = 0;
};

enum : uint32_t { kBindFirstData = 1 };
enum : int { kBindOk = 0, kBindFailed = 1, kBindAborted = 2, kBindNotFound = 404 };

class Download {
public:
    Download();
    ~Download();  // aborts a running download without a stop notification
    Download(const Download &) = delete;
    Download &operator=(const Download &) = delete;

    // Starts fetching `url` for `callback` (which must outlive the download
    // or its abort); false when the URL cannot be fetched at all.
    bool start(const std::string &url, BindCallback *callback);
    // Copies up to `size` bytes that have arrived and not been read; 0 when
    // none wait.
    uint32_t read(void *buffer, uint32_t size);
    // Stops the download; the callback hears onStopBinding(kBindAborted).
    void abort();
    bool running() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace orvo::net
