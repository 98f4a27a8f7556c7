// The helper thread of splitRows.  It is started on the first large draw
// and lives for the rest of the process, asleep on a condition variable
// between draws: with a std::thread started per call, a 1024 x 768 draw
// took about twice as long as with this helper woken.
//
// Rows are handed out through an atomic counter rather than in two fixed
// halves, so the caller never waits for a helper that wakes late, and a job
// the helper has not yet picked up when the caller runs out of rows is
// simply withdrawn.  The helper object is deliberately never destroyed: a
// joinable std::thread in a static would end the process at exit.
#include "platform/gdi/dib_split.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace orvo::gdi::detail {
namespace {

struct Job {
    int64_t count, chunk;
    void (*work)(void *, int64_t, int64_t);
    void *context;
    std::atomic<int64_t> next{0};
    std::atomic<bool> helperDone{false};  // set by the helper when it has left the job

    void run() {
        for (;;) {
            const int64_t first = next.fetch_add(chunk, std::memory_order_relaxed);
            if (first >= count) return;
            work(context, first, std::min(count, first + chunk));
        }
    }
};

class Helper {
public:
    // Null when the process may run on a single processor (the helper
    // would only take turns with the caller, which spins waiting for it) or
    // when no thread could be started.
    static Helper *get() {
        static Helper *const helper = [] {
            if (usableProcessors() < 2) return static_cast<Helper *>(nullptr);
            auto *h = new Helper;
            try {
                std::thread(&Helper::loop, h).detach();
            } catch (const std::system_error &) {
                delete h;
                return static_cast<Helper *>(nullptr);
            }
            return h;
        }();
        return helper;
    }

    std::mutex caller;  // one draw at a time uses the helper

    void share(Job &job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            posted_ = &job;
        }
        wake_.notify_one();
        job.run();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (posted_ == &job) {
                posted_ = nullptr;  // never picked up: the caller did every row
                return;
            }
        }
        // The helper is finishing its last range, a few microseconds of
        // work: waiting for it on the condition variable would add a wake-up
        // that costs more than that, so spin a little first.
        for (int spin = 0; spin < kSpins; ++spin) {
            if (job.helperDone.load(std::memory_order_acquire)) return;
            pause();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [&job] { return job.helperDone.load(std::memory_order_acquire); });
    }

private:
    static constexpr int kSpins = 2000;

    // The processors this process may run on (its affinity mask, which
    // taskset and container limits narrow), not those the machine has.
    static int usableProcessors() {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
        return static_cast<int>(std::thread::hardware_concurrency());
    }

    static void pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#else
        std::this_thread::yield();
#endif
    }

    void loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return posted_ != nullptr; });
            Job *job = posted_;
            posted_ = nullptr;
            lock.unlock();
            job->run();
            // The caller may return as soon as this is seen: `job` is not
            // touched after it.
            job->helperDone.store(true, std::memory_order_release);
            lock.lock();
            finished_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    Job *posted_ = nullptr;
};

}  // namespace

void splitRows(int64_t count, int64_t chunk, void (*work)(void *, int64_t, int64_t), void *context) {
    Job job{count, std::max<int64_t>(chunk, 1), work, context};
    Helper *helper = Helper::get();
    std::unique_lock<std::mutex> mine;
    if (helper != nullptr) mine = std::unique_lock<std::mutex>(helper->caller, std::try_to_lock);
    if (!mine.owns_lock()) {
        work(context, 0, count);
        return;
    }
    helper->share(job);
}

}  // namespace orvo::gdi::detail
