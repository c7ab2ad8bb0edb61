#pragma once
// When the oldest of some records that wait to be written began to wait, readable without the lock that guards the
// records, so that asking whether they have waited long enough costs no lock while they have not.
//
// Ages are read off the coarse monotonic clock: it is asked once or more per restored item, where a precise reading
// costs several times as much. Its reading moves a tick (a few ms) at a time, and on a loaded machine it can fall
// several ticks behind for a moment (more than 10 ms was seen), then catch up: an age can be that far off either way.
// That only moves when the records go out, never what goes out, so it does not matter for the waits measured here.
#include <time.h>

#include <atomic>
#include <chrono>

namespace wzsupport {

class WaitingSince {
public:
    using Clock = std::chrono::steady_clock;

    // The coarse clock's reading, on the steady clock's scale (both count from the same start); a held clock's while
    // a HeldClock lives.
    static Clock::time_point now() {
        const Clock::rep held = held_.load(std::memory_order_relaxed);
        if (held != 0) {
            return Clock::time_point(Clock::duration(held));
        }
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
        return Clock::time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
    }

    // Test hook: while one lives, every WaitingSince's clock stands still where it was, and moves only by advance().
    class HeldClock {
    public:
        HeldClock() { held_.store(now().time_since_epoch().count(), std::memory_order_relaxed); }
        ~HeldClock() { held_.store(0, std::memory_order_relaxed); }
        HeldClock(const HeldClock&) = delete;
        HeldClock& operator=(const HeldClock&) = delete;
        void advance(Clock::duration by) { held_.fetch_add(by.count(), std::memory_order_relaxed); }
    };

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
    static inline std::atomic<Clock::rep> held_{0};  // the held clock's reading; 0 while the real one counts
    std::atomic<Clock::rep> ticks_{0};               // the first record's time plus one; 0 while none waits
};

}  // namespace wzsupport
