// Downloads pumped by the message loop (see net.h).
//
// Each thread that starts a download gets one Engine: a wait source of the
// thread's message loop holding a libcurl multi handle and the downloads in
// flight.  GetMessage pumps it (curl_multi_perform, then the callbacks of
// every download with news) and, while downloads run, waits in
// curl_multi_poll, which a post from another thread interrupts through
// curl_multi_wakeup.  A file download reads its file in pieces on each pump,
// so that a local file reaches the owner through the same callbacks, in
// the same order, as a remote one.
#include "platform/net/net.h"

#if ORVO_HAVE_CURL
#include <curl/curl.h>
#else
// Built without libcurl: local files only; remote URLs are refused.
using CURL = void;
using CURLM = void;
#endif
#include <poll.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/win/win.h"

namespace orvo::net {

// Held both by the Download and by the engine's list. The engine's reference keeps it alive after
// the Download lets go, until the pump that erases dropped entries.
struct Download::State {
    BindCallback *callback = nullptr;
    // dropped means no more callbacks. drop() and finish() set it, and pump() then removes the
    // entry from active_.
    bool started = false, notifiedFirst = false, finished = false, dropped = false;
    std::vector<uint8_t> pending;  // arrived, not yet read
    // Bytes before readFrom have been read. read() empties pending once readFrom reaches its end.
    size_t readFrom = 0;
    uint64_t total = 0;            // bytes arrived so far
    uint64_t expected = 0;         // the announced length, 0 when unknown
    bool newData = false;
    CURL *easy = nullptr;          // remote downloads
    int file = -1;                 // local ones
    int openError = 0;             // a local file that could not be opened
};

namespace {

// A local file gets one piece of this size per pump, so a large file is spread over several loop
// turns.
constexpr size_t kFilePiece = 64 * 1024;

#if ORVO_HAVE_CURL
void globalInit() {
    static std::once_flag once;
    // curl_global_init runs once per process, whichever thread starts the first remote download.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl's write callback. Returning fewer bytes than were offered makes libcurl end the transfer
// with an error. total counts every byte that has arrived, including bytes already read.
size_t receive(char *data, size_t size, size_t count, void *user) {
    auto *state = static_cast<Download::State *>(user);
    const size_t bytes = size * count;
    try {
        state->pending.insert(state->pending.end(), data, data + bytes);
    } catch (...) {
        return 0;  // curl then fails the transfer
    }
    state->total += bytes;
    state->newData = true;
    return bytes;
}
#endif

// There is one Engine per thread (see engine()), registered with that thread's message loop as a
// wait source. It therefore pumps only downloads started on that thread.
class Engine final : public win::WaitSource {
public:
    Engine() {
#if ORVO_HAVE_CURL
        globalInit();
        multi_ = curl_multi_init();
#endif
        win::AddWaitSource(this);
    }
    // Downloads still in flight are released without any callback.
    ~Engine() override {
        win::RemoveWaitSource(this);
        for (auto &state : active_) release(*state);
#if ORVO_HAVE_CURL
        if (multi_ != nullptr) curl_multi_cleanup(multi_);
#endif
    }

    // On failure the state is not tracked, and the caller frees its handles.
    bool add(const std::shared_ptr<Download::State> &state) {
#if ORVO_HAVE_CURL
        if (state->easy != nullptr && curl_multi_add_handle(multi_, state->easy) != CURLM_OK) return false;
#endif
        active_.push_back(state);
        return true;
    }

    // Ends a download: no more callbacks.
    void drop(Download::State &state) {
        // The entry stays in active_ until the next pump erases it.
        state.dropped = true;
        release(state);
    }

    // Per pump, the order is: libcurl transfers; for each download its start notification, a
    // pending open error, one file piece and any data notification; then libcurl's completion
    // messages; and last the removal of dropped entries.
    void pump() override {
        if (active_.empty()) return;
#if ORVO_HAVE_CURL
        int running = 0;
        curl_multi_perform(multi_, &running);
#endif
        // Callbacks may start or end downloads: work on a copy.
        std::vector<std::shared_ptr<Download::State>> now = active_;
        for (auto &state : now) {
            if (state->dropped) continue;
            if (!state->started) {
                state->started = true;
                state->callback->onStartBinding();
                // onStartBinding may abort the download.
                if (state->dropped) continue;
            }
            if (state->openError != 0) {
                // A missing file reports kBindNotFound (404). Any other open error reports
                // kBindFailed, with the system's error text.
                finish(*state, state->openError == ENOENT ? kBindNotFound : kBindFailed,
                       std::strerror(state->openError));
                continue;
            }
            if (state->file >= 0) readPiece(*state);
            if (state->newData) notifyData(*state);
        }
#if ORVO_HAVE_CURL
        // Completion messages are matched to downloads by easy handle. A download already dropped
        // gets no stop notification.
        for (CURLMsg *message; (message = curl_multi_info_read(multi_, &running)) != nullptr;) {
            if (message->msg != CURLMSG_DONE) continue;
            for (auto &state : now) {
                if (state->easy != message->easy_handle || state->dropped) continue;
                long status = 0;
                curl_easy_getinfo(state->easy, CURLINFO_RESPONSE_CODE, &status);
                const CURLcode code = message->data.result;
                std::string text = code == CURLE_OK ? "" : curl_easy_strerror(code);
                int result = kBindOk;
                // CURLOPT_FAILONERROR ends a transfer with status 400 or more as
                // CURLE_HTTP_RETURNED_ERROR. The status then decides the result and replaces
                // libcurl's text: 503 gives kBindFailed with "HTTP status 503".
                if (code == CURLE_HTTP_RETURNED_ERROR || status >= 400) {
                    result = status == 404 ? kBindNotFound : kBindFailed;
                    text = "HTTP status " + std::to_string(status);
                } else if (code != CURLE_OK) {
                    result = kBindFailed;
                }
                finish(*state, result, text);
            }
        }
#endif
        // A removed State lives on while its Download still holds it, so arrived bytes stay
        // readable.
        std::erase_if(active_, [](const auto &state) { return state->dropped; });
    }

    bool busy() const override { return !active_.empty(); }

    void wait(int timeoutMs) override {
        // Local files are always ready.
        for (const auto &state : active_) {
            // Any local file, unreported open error or unstarted download needs a pump without
            // waiting, so the loop returns at once. Otherwise it blocks until socket activity, the
            // timeout or wake().
            if (state->file >= 0 || state->openError != 0 || !state->started) return;
        }
#if ORVO_HAVE_CURL
        curl_multi_poll(multi_, nullptr, 0, timeoutMs, nullptr);
#else
        ::poll(nullptr, 0, timeoutMs);
#endif
    }

    void wake() override {
#if ORVO_HAVE_CURL
        // Called from another thread to cut short curl_multi_poll. Without libcurl there is
        // nothing to interrupt.
        curl_multi_wakeup(multi_);
#endif
    }

private:
    // Can be called more than once: handles are reset after being freed. Removing the easy handle
    // here also stops receive() from being called with this State.
    void release(Download::State &state) {
#if ORVO_HAVE_CURL
        if (state.easy != nullptr) {
            curl_multi_remove_handle(multi_, state.easy);
            curl_easy_cleanup(state.easy);
            state.easy = nullptr;
        }
#endif
        if (state.file >= 0) {
            ::close(state.file);
            state.file = -1;
        }
    }

    void notifyData(Download::State &state) {
        state.newData = false;
        uint32_t flags = 0;
        if (!state.notifiedFirst) {
            state.notifiedFirst = true;
            flags |= kBindFirstData;
        }
#if ORVO_HAVE_CURL
        // The announced length is asked from libcurl until it is known. A missing or zero length
        // leaves expected at 0, which means unknown.
        if (state.easy != nullptr && state.expected == 0) {
            curl_off_t length = -1;
            if (curl_easy_getinfo(state.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
                state.expected = static_cast<uint64_t>(length);
        }
#endif
        state.callback->onDataAvailable(state.total, flags);
        // onDataAvailable may abort, so progress is then not reported.
        if (!state.dropped) state.callback->onProgress(state.total, state.expected);
    }

    void readPiece(Download::State &state) {
        const size_t at = state.pending.size();
        // Grows pending by a whole piece for read(), then shrinks it to what arrived. A failed
        // read adds nothing.
        state.pending.resize(at + kFilePiece);
        ssize_t got;
        do {
            got = ::read(state.file, state.pending.data() + at, kFilePiece);
        } while (got < 0 && errno == EINTR);
        state.pending.resize(at + static_cast<size_t>(std::max<ssize_t>(got, 0)));
        if (got > 0) {
            state.total += static_cast<uint64_t>(got);
            state.newData = true;
            return;
        }
        // End of file or a read error: data not yet reported is announced before the stop
        // notification.
        if (state.newData) notifyData(state);
        // A read of 0 is the end of the file and gives success. A negative read gives kBindFailed
        // with the errno text.
        if (!state.dropped) finish(state, got == 0 ? kBindOk : kBindFailed, got == 0 ? "" : std::strerror(errno));
    }

    void finish(Download::State &state, int result, const std::string &text) {
        // A success always has a first data notification, even for nothing.
        if (result == kBindOk && !state.notifiedFirst) notifyData(state);
        if (state.dropped) return;
        state.finished = true;
        release(state);
        // dropped is set before onStopBinding, so an abort from inside the callback does nothing
        // more.
        state.dropped = true;
        state.callback->onStopBinding(result, text);
    }

    CURLM *multi_ = nullptr;
    std::vector<std::shared_ptr<Download::State>> active_;
};

Engine &engine() {
    // Created on first use in each thread and destroyed when that thread ends.
    thread_local Engine threadEngine;
    return threadEngine;
}

}  // namespace

Download::Download() = default;

Download::~Download() {
    // Ends a running download without any onStopBinding.
    if (state_ != nullptr && !state_->dropped) engine().drop(*state_);
}

bool Download::start(const std::string &url, BindCallback *callback) {
    // Starting again silently drops the previous download of this object.
    if (state_ != nullptr && !state_->dropped) engine().drop(*state_);
    state_.reset();
    if (callback == nullptr) return false;
    auto state = std::make_shared<State>();
    state->callback = callback;
    const ParsedUrl parsed = parseUrl(url);
    // File URLs, and texts with no scheme, are read locally. localPath returns empty for a file
    // URL naming another host, so start() refuses it.
    if (parsed.service == kServiceFile || (!parsed.ok && parsed.service == kServiceNone)) {
        const std::string path = localPath(url);
        if (path.empty()) return false;
        // O_NONBLOCK keeps the open from blocking on a FIFO, and O_NOCTTY keeps a terminal from
        // becoming the controlling one. Blocking is restored right after, so reads wait normally.
        state->file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (state->file >= 0) {
            ::fcntl(state->file, F_SETFL, ::fcntl(state->file, F_GETFL) & ~O_NONBLOCK);
        } else {
            // Told to the owner from the loop, as a remote failure would be.
            state->openError = errno;
        }
#if ORVO_HAVE_CURL
    } else if (parsed.ok && (parsed.service == kServiceHttp || parsed.service == kServiceHttps ||
                             parsed.service == kServiceFtp)) {
        state->easy = curl_easy_init();
        if (state->easy == nullptr) return false;
        curl_easy_setopt(state->easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(state->easy, CURLOPT_WRITEFUNCTION, receive);
        // The raw State pointer stays valid because release() removes the easy handle before the
        // engine lets go of the State.
        curl_easy_setopt(state->easy, CURLOPT_WRITEDATA, state.get());
        curl_easy_setopt(state->easy, CURLOPT_FOLLOWLOCATION, 1L);
        // Follows up to 10 redirects, limited like the first request to HTTP, HTTPS and FTP.
        curl_easy_setopt(state->easy, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(state->easy, CURLOPT_FAILONERROR, 1L);
        // Stops libcurl from using signals, which would reach whichever thread the process picks.
        curl_easy_setopt(state->easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(state->easy, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
        curl_easy_setopt(state->easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
#endif
    } else {
        return false;
    }
    // No engine entry exists yet, so the handles opened above are freed here.
    if (!engine().add(state)) {
#if ORVO_HAVE_CURL
        if (state->easy != nullptr) curl_easy_cleanup(state->easy);
#endif
        if (state->file >= 0) ::close(state->file);
        return false;
    }
    state_ = state;
    return true;
}

uint32_t Download::read(void *buffer, uint32_t size) {
    if (state_ == nullptr || buffer == nullptr) return 0;
    State &s = *state_;
    // Data can still be read after the stop notification, because state_ is kept until the next
    // start() or destruction.
    const size_t available = s.pending.size() - s.readFrom;
    const size_t n = std::min<size_t>(available, size);
    if (n == 0) return 0;
    std::memcpy(buffer, s.pending.data() + s.readFrom, n);
    s.readFrom += n;
    // Once everything is read the buffer is emptied: pending of 100 bytes read as 60, then 40,
    // ends cleared, with readFrom 0.
    if (s.readFrom == s.pending.size()) {
        s.pending.clear();
        s.readFrom = 0;
    }
    return static_cast<uint32_t>(n);
}

void Download::abort() {
    // After finish or an earlier abort this does nothing, so the owner hears at most one stop
    // notification.
    if (state_ == nullptr || state_->dropped) return;
    engine().drop(*state_);
    state_->callback->onStopBinding(kBindAborted, "aborted");
}

// False before start(), after a failed start(), after the stop notification and after an abort.
bool Download::running() const { return state_ != nullptr && !state_->dropped; }

}  // namespace orvo::net
