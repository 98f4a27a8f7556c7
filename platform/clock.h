// The one time source of the components: every timer, media clock, download
// and animation reads the time from here, so a test that installs a virtual
// clock decides when time passes.
//
// Times are milliseconds from an arbitrary start, as a 64-bit count (the
// 32-bit tick counts the components know are its low bits).  The clock in
// use is process-wide; install one before any component runs and keep it
// alive while they do.
#pragma once

#include <atomic>
#include <cstdint>

namespace orvo::platform {

class Clock {
public:
    virtual ~Clock() = default;
    virtual uint64_t nowMs() const = 0;
    // True for a clock that moves only when told to.
    virtual bool isVirtual() const { return false; }
};

// CLOCK_MONOTONIC.
class RealClock final : public Clock {
public:
    uint64_t nowMs() const override;
};

// Moves only by advance() or set(); thread-safe.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(uint64_t startMs = 0) : now_(startMs) {}
    uint64_t nowMs() const override { return now_.load(std::memory_order_acquire); }
    bool isVirtual() const override { return true; }
    void advance(uint64_t ms) { now_.fetch_add(ms, std::memory_order_acq_rel); }
    // Never moves backwards: a smaller value is ignored.
    void set(uint64_t ms);

private:
    std::atomic<uint64_t> now_;
};

// The clock in use (a RealClock until another is installed).
Clock &clock();
// Installs `clock` (null: the real clock again); returns the previous one.
Clock *installClock(Clock *clock);

// Installs a clock for the life of a scope (tests).
class ScopedClock {
public:
    explicit ScopedClock(Clock &clock) : previous_(installClock(&clock)) {}
    ~ScopedClock() { installClock(previous_); }
    ScopedClock(const ScopedClock &) = delete;
    ScopedClock &operator=(const ScopedClock &) = delete;

private:
    Clock *previous_;
};

}  // namespace orvo::platform
