#include "core/data/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace orvo {
namespace {

// Restores the count ORVO_THREADS chose when a test ends.
struct ThreadCount {
    explicit ThreadCount(int count) { setThreadCount(count); }
    ~ThreadCount() { setThreadCount(0); }
};

// Every row is in exactly one band, bands are consecutive and ascending,
// and there are as many as bandCount says.
TEST(ThreadPool, BandsCoverEveryRowOnce) {
    struct Case {
        int threads;
        int64_t rows, minimumRows, bands;
    };
    const Case cases[] = {
        {1, 1000, 1, 1}, {4, 1000, 1, 4}, {4, 7, 2, 3}, {4, 3, 8, 1}, {8, 13, 1, 8}, {3, 100, 40, 2}, {4, 0, 1, 0},
    };
    for (const Case &c : cases) {
        ThreadCount count(c.threads);
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.rows << " rows");
        EXPECT_EQ(bandCount(c.rows, c.minimumRows), c.bands);
        std::vector<std::atomic<int>> hits(static_cast<size_t>(c.rows));
        std::atomic<int> bands{0};
        forEachBand(c.rows, c.minimumRows, [&](int64_t first, int64_t end) {
            EXPECT_LT(first, end);
            for (int64_t y = first; y < end; ++y) ++hits[static_cast<size_t>(y)];
            ++bands;
        });
        EXPECT_EQ(bands.load(), c.bands);
        for (const auto &h : hits) EXPECT_EQ(h.load(), 1);
    }
}

TEST(ThreadPool, BandsRunOnSeveralThreadsAndNestedCallsStayOnTheirs) {
    ThreadCount count(2);
    std::atomic<int> started{0}, nestedOnOwnThread{0};
    std::vector<std::thread::id> ids(2);
    forEachBand(2, 1, [&](int64_t first, int64_t) {
        ids[static_cast<size_t>(first)] = std::this_thread::get_id();
        // Each band waits for the other to start, so both must be running
        // at once on two threads.
        ++started;
        while (started.load() < 2) std::this_thread::yield();
        const std::thread::id self = std::this_thread::get_id();
        forEachBand(100, 1, [&](int64_t, int64_t) {
            if (std::this_thread::get_id() == self) ++nestedOnOwnThread;
        });
    });
    EXPECT_NE(ids[0], ids[1]);
    // Each nested call ran its single pass on the thread that made it.
    EXPECT_EQ(nestedOnOwnThread.load(), 2);
}

TEST(ThreadPool, CallersOnSeveralThreadsEachGetTheirOwnBands) {
    ThreadCount count(3);
    std::vector<std::thread> callers;
    std::vector<int64_t> sums(6, 0);
    for (size_t i = 0; i < sums.size(); ++i) {
        callers.emplace_back([&, i] {
            for (int round = 0; round < 50; ++round) {
                std::atomic<int64_t> sum{0};
                forEachBand(1000, 1, [&](int64_t first, int64_t end) {
                    for (int64_t y = first; y < end; ++y) sum += y;
                });
                sums[i] += sum.load();
            }
        });
    }
    for (std::thread &t : callers) t.join();
    for (int64_t s : sums) EXPECT_EQ(s, 50 * 999 * 1000 / 2);
}

}  // namespace
}  // namespace orvo
