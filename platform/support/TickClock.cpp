#include "platform/support/TickClock.h"

#include <fstream>
#include <string>
#include <thread>

#ifdef WZ_TICKS_HAVE_TSC
#include <cpuid.h>
#endif

namespace wzperf {

bool TickClock::counterIsSteady() {
#ifdef WZ_TICKS_HAVE_TSC
    std::ifstream source("/sys/devices/system/clocksource/clocksource0/current_clocksource");
    std::string name;
    if (source >> name && name == "tsc") {
        return true;
    }
    // The processor's word (cpuid leaf 0x80000007, EDX bit 8) that its counter runs at one rate whatever its power
    // state.
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(0x80000007, &eax, &ebx, &ecx, &edx) != 0 && (edx & (1u << 8)) != 0;
#else
    return false;
#endif
}

#ifdef WZ_TICKS_HAVE_TSC
constexpr bool kHaveCounter = true;
#else
constexpr bool kHaveCounter = false;
#endif

TickClock::TickClock(bool fromCounter) : tsc_(fromCounter && kHaveCounter) {
    if (tsc_) {
        readBoth(&tsc0_, &ns0_);
    }
}

std::chrono::nanoseconds TickClock::toTime(unsigned long long ticks) {
    if (!tsc_ || ticks == 0) {
        return std::chrono::nanoseconds(static_cast<long long>(ticks));
    }
    return std::chrono::nanoseconds(static_cast<long long>(static_cast<double>(ticks) * nsPerTick()));
}

// The counter and the steady clock at one moment: the counter's mean around the clock's reading. A reading that the
// thread was taken off its processor in the middle of is off by as long as it was away, so the tightest of a few
// is kept.
void TickClock::readBoth(unsigned long long* ticks, long long* ns) {
    unsigned long long tightest = ~0ULL;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const unsigned long long before = counter();
        const long long clock = steadyNs();
        const unsigned long long gap = counter() - before;
        if (gap < tightest) {
            tightest = gap;
            *ns = clock;
            *ticks = before + gap / 2;
        }
    }
}

// Taken once, when figures are first read, over all the time since the first reading (a millisecond at least): the
// two readings are each a few nanoseconds off, so the rate is off by a few hundred-thousandths at most.
double TickClock::nsPerTick() {
    std::lock_guard<std::mutex> hold(lock_);
    if (rate_ == 0) {
        const std::chrono::nanoseconds least = std::chrono::milliseconds(1);
        const long long left = ns0_ + least.count() - steadyNs();
        if (left > 0) {
            std::this_thread::sleep_for(std::chrono::nanoseconds(left));
        }
        unsigned long long ticks = 0;
        long long ns = 0;
        readBoth(&ticks, &ns);
        rate_ = ticks > tsc0_ ? static_cast<double>(ns - ns0_) / static_cast<double>(ticks - tsc0_) : 1.0;
    }
    return rate_;
}

}  // namespace wzperf
