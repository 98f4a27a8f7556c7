#include "core/data/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace orvo {
namespace {

constexpr int kMostThreads = 64;

int threadsFromEnvironment() {
    const char *text = std::getenv("ORVO_THREADS");
    if (text != nullptr && *text != '\0') {
        char *end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (*end == '\0' && value >= 1) return static_cast<int>(std::min<long>(value, kMostThreads));
    }
    const unsigned processors = std::thread::hardware_concurrency();
    return processors == 0 ? 1 : static_cast<int>(std::min<unsigned>(processors, kMostThreads));
}

std::atomic<int> &chosenThreads() {
    static std::atomic<int> count{threadsFromEnvironment()};
    return count;
}

thread_local bool tInsideBand = false;

// One call's bands.  Bands are claimed under the pool's lock, so a worker
// never touches a job its caller has already returned from.
struct Job {
    detail::BandCallback callback = nullptr;
    void *context = nullptr;
    int64_t rows = 0;
    int bands = 0;
    int next = 0;       // the next band to claim
    int remaining = 0;  // bands not yet finished
    std::condition_variable finished;

    void run(int band) const {
        const int64_t first = rows * band / bands;
        const int64_t end = rows * (band + 1) / bands;
        callback(context, first, end);
    }
};

// The workers and the jobs waiting for them.  Made once and never
// destroyed: workers may still be waiting on it while the process exits.
class Pool {
public:
    // Makes sure `count` workers run; returns how many do.
    int ensureWorkers(int count) {
        std::lock_guard lock(mutex_);
        while (workers_ < count) {
            try {
                std::thread(&Pool::work, this).detach();
            } catch (const std::system_error &) {
                break;
            }
            ++workers_;
        }
        return workers_;
    }

    void runBands(Job &job) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(&job);
        }
        waiting_.notify_all();
        // The caller works on its own job until no band is left to claim.
        for (;;) {
            int band;
            {
                std::lock_guard lock(mutex_);
                if (job.next == job.bands) break;
                band = claim(job);
            }
            runOne(job, band);
        }
        std::unique_lock lock(mutex_);
        job.finished.wait(lock, [&] { return job.remaining == 0; });
    }

private:
    // Takes the next band of `job`; the job leaves the queue with its last.
    int claim(Job &job) {
        const int band = job.next++;
        if (job.next == job.bands) queue_.erase(std::find(queue_.begin(), queue_.end(), &job));
        return band;
    }

    void runOne(Job &job, int band) {
        tInsideBand = true;
        job.run(band);
        tInsideBand = false;
        std::lock_guard lock(mutex_);
        if (--job.remaining == 0) job.finished.notify_all();
    }

    void work() {
        for (;;) {
            Job *job;
            int band;
            {
                std::unique_lock lock(mutex_);
                waiting_.wait(lock, [&] { return !queue_.empty(); });
                job = queue_.front();
                band = claim(*job);
            }
            runOne(*job, band);
        }
    }

    std::mutex mutex_;
    std::condition_variable waiting_;
    std::deque<Job *> queue_;
    int workers_ = 0;
};

Pool &pool() {
    static Pool *const instance = new Pool;
    return *instance;
}

}  // namespace

int threadCount() { return chosenThreads().load(std::memory_order_relaxed); }

void setThreadCount(int count) {
    chosenThreads().store(count >= 1 && count <= kMostThreads ? count : threadsFromEnvironment(),
                          std::memory_order_relaxed);
}

int64_t bandCount(int64_t rows, int64_t minimumRows) {
    if (rows <= 0) return 0;
    const int64_t longest = std::max<int64_t>(minimumRows, 1);
    return std::clamp<int64_t>(rows / longest, 1, threadCount());
}

namespace detail {

void runBands(int64_t rows, int64_t minimumRows, BandCallback callback, void *context) {
    if (rows <= 0) return;
    int bands = static_cast<int>(bandCount(rows, minimumRows));
    if (bands > 1 && !tInsideBand) bands = std::min(bands, pool().ensureWorkers(bands - 1) + 1);
    if (bands <= 1 || tInsideBand) {
        callback(context, 0, rows);
        return;
    }
    Job job;
    job.callback = callback;
    job.context = context;
    job.rows = rows;
    job.bands = bands;
    job.remaining = bands;
    pool().runBands(job);
}

}  // namespace detail
}  // namespace orvo
