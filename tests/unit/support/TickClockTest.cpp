// The counters' clock gives nanoseconds whichever it reads: the processor's counter (x86-64, where it is steady) or
// the steady clock that every other processor uses.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/support/TickClock.h"

namespace {

long long steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TEST(TickClock, WithoutTheCounterTicksAreTheSteadyClocksNanoseconds) {
    wzperf::TickClock clock(false);
    EXPECT_FALSE(clock.readsCounter());
    const long long before = steadyNowNs();
    const long long now = clock.now();
    const long long after = steadyNowNs();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
    EXPECT_EQ(clock.toTime(123456789), std::chrono::nanoseconds(123456789));
}

class TickClockBothWays : public ::testing::TestWithParam<bool> {};

TEST_P(TickClockBothWays, ASpanInTicksBecomesItsTimeInNanoseconds) {
    const bool fromCounter = GetParam();
    if (fromCounter && !wzperf::TickClock::counterIsSteady()) {
        GTEST_SKIP() << "this machine has no steady time-stamp counter";
    }
    wzperf::TickClock clock(fromCounter);
    EXPECT_EQ(clock.readsCounter(), fromCounter);
    const long long outerStart = steadyNowNs();
    const long long start = clock.now();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    const long long end = clock.now();
    const long long outerEnd = steadyNowNs();
    ASSERT_GT(end, start);
    const std::chrono::nanoseconds span = clock.toTime(static_cast<unsigned long long>(end - start));
    // The rate of the counter is taken over a millisecond at least, so it is off by far less than a thousandth.
    EXPECT_GE(span.count(), 3000000 - 3000);
    EXPECT_LE(span.count(), (outerEnd - outerStart) + (outerEnd - outerStart) / 1000);
}

INSTANTIATE_TEST_SUITE_P(Clocks, TickClockBothWays, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "TimeStampCounter" : "SteadyClock";
                         });

}  // namespace
