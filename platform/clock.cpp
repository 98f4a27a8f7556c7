// Real and virtual clocks (see clock.h).
#include "platform/clock.h"

#include <ctime>

namespace orvo::platform {

namespace {
// Keeps the clock in use as an atomic pointer that starts at a static real clock, and implements
// real monotonic time and the virtual clock's forward-only set.
RealClock gRealClock;
std::atomic<Clock *> gClock{&gRealClock};
}  // namespace

uint64_t RealClock::nowMs() const {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

void VirtualClock::set(uint64_t ms) {
    uint64_t current = now_.load(std::memory_order_acquire);
    // A failed compare-exchange reloads current, so a larger value stored meanwhile ends the loop;
    // set(300) after 500 changes nothing.
    while (ms > current && !now_.compare_exchange_weak(current, ms, std::memory_order_acq_rel)) {
    }
}

Clock &clock() { return *gClock.load(std::memory_order_acquire); }

Clock *installClock(Clock *clock) { return gClock.exchange(clock != nullptr ? clock : &gRealClock); }

}  // namespace orvo::platform
