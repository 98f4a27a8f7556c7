// The core's own worker threads, for work that splits into independent
// bands of rows.
//
// `forEachBand(rows, minimumRows, work)` cuts rows 0 .. rows-1 into at most
// `threadCount()` bands of consecutive rows, each at least `minimumRows`
// long (but the last may be shorter when it is the only one), runs
// `work(first, end)` once for every band, on the workers and on the calling
// thread (which takes bands too), and returns when every band is done.
// A band's work must touch only what its rows own (its output rows, and
// anything it only reads), so that the bytes come out the same whatever the
// number of bands; the callers' tests check that with one thread and with
// several.
//
// The count comes from ORVO_THREADS (1 turns the workers off; absent, empty
// or not a number: the processor count; at most 64), read once.  The
// workers start on the first call that has more than one band, and live
// until the process ends.  A call made from inside a band runs all its own
// bands on that thread.  Several threads may call at once.  Never fails: if a
// worker cannot be started, its bands run on the calling thread.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

namespace orvo {

// The number of threads bands are spread over (1: the calling thread alone).
int threadCount();

// Sets the number of threads for what follows (1 .. 64; anything else puts
// back the one ORVO_THREADS chose).  For tests and benchmarks that compare
// thread counts in one process; not meant to be called while bands run.
void setThreadCount(int count);

// The number of bands `forEachBand` would cut `rows` into.
int64_t bandCount(int64_t rows, int64_t minimumRows);

namespace detail {
using BandCallback = void (*)(void *context, int64_t first, int64_t end);
void runBands(int64_t rows, int64_t minimumRows, BandCallback callback, void *context);
}  // namespace detail

template <class Work>
void forEachBand(int64_t rows, int64_t minimumRows, Work &&work) {
    using Callable = std::remove_reference_t<Work>;
    detail::runBands(
        rows, minimumRows,
        [](void *context, int64_t first, int64_t end) { (*static_cast<Callable *>(context))(first, end); },
        const_cast<void *>(static_cast<const void *>(&work)));
}

}  // namespace orvo
