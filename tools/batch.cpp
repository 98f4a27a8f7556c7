// Running one command over many files (see batch.h).
#include "batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "cli.h"
#include "options.h"

namespace orvo::cli {

namespace {

using Clock = std::chrono::steady_clock;

// The progress line: shown when asked, or once a second has passed; on a
// terminal one line rewritten at most ten times a second, elsewhere one
// plain line a second (and one at the end).
class Progress {
  public:
    // stderr is checked once here, so the choice between rewriting one line and printing plain
    // lines stays fixed for the whole batch. The one-second rule is counted from this
    // construction.
    Progress(size_t total, bool asked)
        : total_(total), asked_(asked), terminal_(isatty(STDERR_FILENO) != 0), start_(Clock::now()) {}

    // Each worker thread calls this after each file. Example without --progress on a terminal: a
    // file finishing at 0.4 s prints nothing, one at 1.2 s prints the first line, and later ones
    // wait 100 ms between lines.
    void fileDone(bool ok) {
        std::lock_guard<std::mutex> hold(mutex_);
        ++done_;
        if (!ok) ++failed_;
        const auto now = Clock::now();
        // A batch that ends within a second without --progress never prints a line, and finish
        // then stays silent too, because shown_ is still false.
        if (!asked_ && now - start_ < std::chrono::seconds(1)) return;
        const auto gap = terminal_ ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000);
        // The file that makes done_ reach total_ skips the rate limit, so the final count appears
        // as soon as it is known.
        if (shown_ && now - last_ < gap && done_ != total_) return;
        show(now);
    }
    // Called before any message of the command: a progress line on the
    // terminal is cleared, so the message stands on a line of its own (the
    // next update shows the line again).
    void clearLine() {
        std::lock_guard<std::mutex> hold(mutex_);
        // Carriage return plus the erase-to-end-of-line sequence empties the terminal line.
        // Plain-line output needs no clearing, since each of its lines already ends in a newline.
        if (terminal_ && visible_) std::fputs("\r\033[K", stderr);
        visible_ = false;
    }
    // Prints one last update only if a line was shown before and files finished since then. On a
    // terminal it ends the rewritten line so that later output starts on a fresh line.
    void finish() {
        std::lock_guard<std::mutex> hold(mutex_);
        if (shown_ && done_ != lastDone_) show(Clock::now());
        if (terminal_ && visible_) std::fputc('\n', stderr);
        visible_ = false;
    }

  private:
    // The caller holds mutex_. snprintf cuts the text to 159 characters rather than overrunning
    // the buffer.
    void show(Clock::time_point now) {
        const double seconds = std::chrono::duration<double>(now - start_).count();
        char line[160];
        std::snprintf(line, sizeof line, "orvo: %zu of %zu files done, %zu failed, %.1f s", done_, total_, failed_,
                      seconds);
        std::fprintf(stderr, terminal_ ? "\r%s\033[K" : "%s\n", line);
        shown_ = true;
        // Only a terminal line is left unfinished and needs clearing before a message.
        visible_ = terminal_;
        last_ = now;
        lastDone_ = done_;
    }

    // Every public method locks this mutex, and show runs only under it, so the counters and the
    // stderr writes from several threads never interleave.
    std::mutex mutex_;
    const size_t total_;
    const bool asked_, terminal_;
    const Clock::time_point start_;
    // last_ and lastDone_ record the time and count of the last line shown; fileDone uses last_
    // for the rate limit and finish uses lastDone_.
    Clock::time_point last_{};
    size_t done_ = 0, failed_ = 0, lastDone_ = 0;
    bool shown_ = false, visible_ = false;
};

// The message hook is a plain function pointer, so the capture-less lambda in runBatch reaches the
// batch's Progress through this pointer. It is set only while runBatch runs.
Progress *gProgress = nullptr;

}  // namespace

// Any format code not listed here gets "pnm".
const char *extensionOf(int32_t format) {
    switch (format) {
    case CMI_FORMAT_BMP: return "bmp";
    case CMI_FORMAT_TIFF: return "tif";
    case CMI_FORMAT_JPEG: return "jpg";
    case CMI_FORMAT_PNG: return "png";
    case CMI_FORMAT_PCX: return "pcx";
    case CMI_FORMAT_GIF: return "gif";
    case kFormatPbm: return "pbm";
    case kFormatPgm: return "pgm";
    case kFormatPpm: return "ppm";
    default: return "pnm";
    }
}

// Example: directory "out", input "scans/photo.tiff" and JPEG give "out/photo.jpg". Only the last
// extension is dropped ("a.tar.gz" becomes "a.tar"). A leading dot is kept, so ".hidden" stays
// whole. An empty directory gives a bare name in the current folder.
std::string outputNameIn(const std::string &directory, const char *input, int32_t format) {
    std::string base = input;
    if (const size_t slash = base.rfind('/'); slash != std::string::npos) base.erase(0, slash + 1);
    if (const size_t dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.erase(dot);
    std::string out = directory;
    if (!out.empty() && out.back() != '/') out += '/';
    return out + base + "." + extensionOf(format);
}

// Checks run in order and the first failure is returned: the folder itself, then each input in
// turn. stat follows symbolic links, so a link to a folder is accepted.
std::string checkBatch(const Batch &batch) {
    struct stat facts {};
    if (stat(batch.directory.c_str(), &facts) != 0)
        return "-d '" + batch.directory + "': " + std::strerror(errno);
    if (!S_ISDIR(facts.st_mode)) return "-d '" + batch.directory + "': " + std::strerror(ENOTDIR);
    std::set<std::string> outputs;
    for (const char *input : batch.inputs) {
        // Inputs are compared as exact strings, so "x/a.png" and "y/a.jpg" with --to png both map
        // to "out/a.png" and are refused. An input ending in '/' leaves an empty name and is
        // refused as well.
        if (std::strcmp(input, "-") == 0) return "standard input has no name to give its output in a folder";
        std::string base = input;
        if (const size_t slash = base.rfind('/'); slash != std::string::npos) base.erase(0, slash + 1);
        if (base.empty() || base == "." || base == "..")
            return std::string("'") + input + "' has no file name to give its output";
        const std::string output = outputNameIn(batch.directory, input, batch.format);
        if (!outputs.insert(output).second)
            return "two inputs would both be written to '" + output + "'";
    }
    return "";
}

int runBatch(const Batch &batch, const std::function<int(const char *, const std::string &)> &one) {
    Progress progress(batch.inputs.size(), batch.progress);
    gProgress = &progress;
    setMessageHook([] { gProgress->clearLine(); });
    std::atomic<size_t> next{0};
    std::atomic<bool> anyFailed{false};
    auto work = [&] {
        // fetch_add hands each index to exactly one thread, so each input is converted once
        // however many threads run. The counter may pass the end, but every thread then stops.
        for (size_t i; (i = next.fetch_add(1)) < batch.inputs.size();) {
            const char *input = batch.inputs[i];
            const int exit = one(input, outputNameIn(batch.directory, input, batch.format));
            if (exit != 0) anyFailed = true;
            progress.fileDone(exit == 0);
        }
    };
    // jobs is clamped to at least 1 and at most the number of inputs. Example: --jobs 8 with 3
    // inputs gives 3 threads, the calling thread plus 2 helpers. With no inputs nothing starts.
    const size_t threads = std::min<size_t>(static_cast<size_t>(std::max(batch.jobs, 1)), batch.inputs.size());
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
    // The join comes before finish, so the final line counts every file, and before the hook is
    // removed while a worker could still print.
    for (std::thread &helper : helpers) helper.join();
    progress.finish();
    // The hook and pointer are cleared before the local Progress is destroyed, so a later message
    // cannot reach it.
    setMessageHook(nullptr);
    gProgress = nullptr;
    // Any nonzero exit of a file, including the usage code 2 from convertOne, makes the batch
    // return 1.
    return anyFailed ? 1 : 0;
}

}  // namespace orvo::cli
