#pragma once
// The clock the performance counters read. On x86-64 the processor's time-stamp counter, where it is steady and the
// same on every processor (the kernel keeps time by it, or the processor says it runs at one rate in every state, as
// hypervisors that keep time by their own clock still give it), costs a few nanoseconds a reading where the steady
// clock costs several times that, and a job reads it about ten times an item; its ticks become nanoseconds only when
// figures are read, by a rate taken once against the steady clock. Elsewhere the ticks are the steady clock's
// nanoseconds.
#include <chrono>
#include <mutex>

#if defined(__x86_64__) && __has_include(<x86intrin.h>) && __has_include(<cpuid.h>)
#include <x86intrin.h>
#define WZ_TICKS_HAVE_TSC 1
#endif

namespace wzperf {

class TickClock {
public:
    // True where the counter is built in and steady on this machine.
    static bool counterIsSteady();

    // Reads the counter when `fromCounter` and it is built in, else the steady clock.
    explicit TickClock(bool fromCounter);
    TickClock(const TickClock&) = delete;
    TickClock& operator=(const TickClock&) = delete;

    bool readsCounter() const { return tsc_; }
    long long now() const { return tsc_ ? static_cast<long long>(counter()) : steadyNs(); }
    // `ticks` of this clock in nanoseconds.
    std::chrono::nanoseconds toTime(unsigned long long ticks);

private:
    static unsigned long long counter() {
#ifdef WZ_TICKS_HAVE_TSC
        return __rdtsc();
#else
        return static_cast<unsigned long long>(steadyNs());
#endif
    }
    static long long steadyNs() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    static void readBoth(unsigned long long* ticks, long long* ns);
    double nsPerTick();

    const bool tsc_;
    unsigned long long tsc0_ = 0;
    long long ns0_ = 0;
    std::mutex lock_;
    double rate_ = 0;
};

}  // namespace wzperf
