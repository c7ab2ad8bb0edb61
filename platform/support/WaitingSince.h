#pragma once
// When the oldest of some records that wait to be written began to wait, readable without the lock that guards the
// records, so that asking whether they have waited long enough costs no lock while they have not.
//
// Ages are read off the coarse monotonic clock: the waits it measures are milliseconds long and a tick (a few ms)
// off does not matter, while it is asked once or more per restored item, where a precise reading costs several times
// as much.
#include <time.h>

#include <atomic>
#include <chrono>

namespace wzsupport {

class WaitingSince {
public:
    using Clock = std::chrono::steady_clock;

    // The coarse clock's reading, on the steady clock's scale (both count from the same start).
    static Clock::time_point now() {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
        return Clock::time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
    }

    // The first record begins to wait now.
    void begin() { ticks_.store(now().time_since_epoch().count() + 1, std::memory_order_relaxed); }
    // No record waits any more.
    void end() { ticks_.store(0, std::memory_order_relaxed); }
    bool waiting() const { return ticks_.load(std::memory_order_relaxed) != 0; }
    // Whether records wait and the oldest has waited at least `age` (the clock is read only when some wait).
    bool olderThan(Clock::duration age) const {
        const Clock::rep ticks = ticks_.load(std::memory_order_relaxed);
        return ticks != 0 && now().time_since_epoch().count() + 1 - ticks >= age.count();
    }

private:
    std::atomic<Clock::rep> ticks_{0};  // the first record's time plus one; 0 while none waits
};

}  // namespace wzsupport
