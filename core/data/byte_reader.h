// The one bounded byte reader: bytes taken in order from a series of runs
// (chunks read from an object, the strips of a page already in memory),
// never past the last byte a run really holds.
//
// `Runs` supplies the runs one at a time:
//     bool nextRun(std::span<const uint8_t> *run);  // false: no more bytes
// A run stays valid until the next call.  Empty runs are passed over.  The
// per-byte path is inline and touches only the current run; `Runs` is
// asked once per run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

namespace orvo {

template <class Runs>
class ByteReader {
public:
    explicit ByteReader(Runs runs) : runs_(std::move(runs)) {}

    // Next byte; false at the end of the data (or when `Runs` failed).
    bool next(uint8_t *byte) {
        if (at_ == run_.size() && !advance()) return false;
        *byte = run_[at_++];
        return true;
    }
    // Next `count` bytes into `out`; false when the data ends first.
    bool take(uint8_t *out, size_t count) {
        while (count > 0) {
            if (at_ == run_.size() && !advance()) return false;
            const size_t n = std::min(count, run_.size() - at_);
            std::memcpy(out, run_.data() + at_, n);
            at_ += n;
            out += n;
            count -= n;
        }
        return true;
    }
    // Skips `count` bytes; false when the data ends first.
    bool skip(size_t count) {
        while (count > 0) {
            if (at_ == run_.size() && !advance()) return false;
            const size_t n = std::min(count, run_.size() - at_);
            at_ += n;
            count -= n;
        }
        return true;
    }
    // Whether the current run is used up (the next byte needs a new run).
    bool runUsedUp() const { return at_ == run_.size(); }

    Runs &runs() { return runs_; }
    const Runs &runs() const { return runs_; }

private:
    // Moves to the next run that holds bytes; on failure the reader stays
    // at its end, and a later call asks `Runs` again.
    bool advance() {
        do {
            run_ = {};
            at_ = 0;
            if (!runs_.nextRun(&run_)) {
                run_ = {};
                return false;
            }
        } while (run_.empty());
        return true;
    }

    Runs runs_;
    std::span<const uint8_t> run_;
    size_t at_ = 0;
};

// Runs already in memory, taken in order.
class MemoryRuns {
public:
    explicit MemoryRuns(std::span<const std::span<const uint8_t>> runs) : runs_(runs) {}
    bool nextRun(std::span<const uint8_t> *run) {
        if (next_ == runs_.size()) return false;
        *run = runs_[next_++];
        return true;
    }

private:
    std::span<const std::span<const uint8_t>> runs_;
    size_t next_ = 0;
};

// Reads the bytes of several spans one after the other.
using MemoryReader = ByteReader<MemoryRuns>;

}  // namespace orvo
