#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/log/LogWriter.h"
#include "platform/support/PerfCounter.h"

namespace {

class PerfFigures : public ::testing::Test {
protected:
    void SetUp() override {
        perf.initPerfCounters(nullptr);
        perf.AddPerfCounter(0, "recvRestMsgs", 0, false);
        perf.AddPerfCounter(2, "NetworkRead", 1, true);
        perf.setEnabled(true);
    }
    // The figures are measured for a log that takes their report.
    wzlog::ScopedCapture log{PerfCounter::kReportLevel};
    PerfCounter perf{nullptr};
};

TEST_F(PerfFigures, StopCountsTimeAndBytesOfTheBracketedStep) {
    const auto before = std::chrono::steady_clock::now();
    perf.StartPerfCounter("t", 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    perf.StopPerfCounter("t", 2, 4096);
    const auto after = std::chrono::steady_clock::now();
    PerfCounter::Figures f = perf.fileFigures(2);
    EXPECT_EQ(f.count, 1u);
    EXPECT_EQ(f.bytes, 4096u);
    // The step's time in nanoseconds, whatever clock the counters read: within the span around it.
    EXPECT_GE(f.time, std::chrono::milliseconds(2));
    EXPECT_LE(f.time, after - before + std::chrono::microseconds(50));
}

TEST_F(PerfFigures, CancelDropsTheRunningMeasurement) {
    perf.StartPerfCounter("t", 0);
    perf.CancelPerfCounter("t", 0);
    perf.StopPerfCounter("t", 0, 0);  // a stray stop after the cancel measures no time
    PerfCounter::Figures f = perf.fileFigures(0);
    EXPECT_EQ(f.cancels, 1u);
    EXPECT_EQ(f.count, 1u);
    EXPECT_EQ(f.time.count(), 0);
}

// A pair measures what the two single calls would: each counter its own step, bytes and cancel, and the same time.
TEST_F(PerfFigures, APairMeasuresEachOfItsCountersAsTwoSingleCallsWould) {
    perf.setAggregate(true);
    perf.StartPerfCounterPair("t", 0, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    perf.StopPerfCounterPair("t", 0, 0, 2, 4096);
    EXPECT_EQ(perf.fileFigures(0).count, 1u);
    EXPECT_EQ(perf.fileFigures(0).bytes, 0u);
    EXPECT_EQ(perf.fileFigures(2).count, 1u);
    EXPECT_EQ(perf.fileFigures(2).bytes, 4096u);
    EXPECT_GE(perf.fileFigures(0).time, std::chrono::milliseconds(2));
    EXPECT_EQ(perf.fileFigures(0).time, perf.fileFigures(2).time);
    EXPECT_EQ(perf.totalFigures(2).bytes, 4096u);

    perf.StartPerfCounterPair("t", 0, 2);
    perf.CancelPerfCounterPair("t", 0, 2);
    perf.StopPerfCounterPair("t", 0, 0, 2, 0);  // stray stops after the cancel measure no time
    EXPECT_EQ(perf.fileFigures(0).cancels, 1u);
    EXPECT_EQ(perf.fileFigures(2).cancels, 1u);
    EXPECT_EQ(perf.fileFigures(2).count, 2u);
    EXPECT_EQ(perf.fileFigures(0).time, perf.fileFigures(2).time);

    // An unregistered counter in a pair is passed over, as a single call passes it over.
    perf.StartPerfCounterPair("t", 1, 2);
    perf.StopPerfCounterPair("t", 1, 7, 2, 8);
    EXPECT_EQ(perf.fileFigures(1).count, 0u);
    EXPECT_EQ(perf.fileFigures(2).bytes, 4104u);
}

TEST_F(PerfFigures, AggregateFoldsEachStepIntoTheTotalsOnce) {
    perf.setAggregate(true);
    perf.StartPerfCounter("t", 2);
    perf.StopPerfCounter("t", 2, 10);
    perf.StartPerfCounter("t", 0);
    perf.StopPerfCounter("t", 0, 0);  // aggregates again; counter 2 must not be added twice
    EXPECT_EQ(perf.totalFigures(2).count, 1u);
    EXPECT_EQ(perf.totalFigures(2).bytes, 10u);
    perf.setAggregate(false);
    perf.StopPerfCounter("t", 2, 5);
    EXPECT_EQ(perf.totalFigures(2).bytes, 10u);
    EXPECT_EQ(perf.fileFigures(2).bytes, 15u);
}

TEST_F(PerfFigures, PerFileResetRestartsFileFiguresOnly) {
    perf.setPerFile(true);
    perf.setAggregate(true);
    perf.StopPerfCounter("t", 2, 100);
    perf.ResetPerfCounters("ITERRATION 1 in finalize ", "/src/f", 123);
    EXPECT_EQ(perf.fileFigures(2).bytes, 0u);
    EXPECT_EQ(perf.totalFigures(2).bytes, 100u);
    EXPECT_EQ(perf.currentFile(), "/src/f");
    EXPECT_EQ(perf.currentFileSize(), 123);
}

TEST_F(PerfFigures, StopAllEndsRunningMeasurementsAndReports) {
    perf.StartPerfCounter("t", 0);
    perf.StopPerfCounters("FclRestore::finalize", PerfCounter::kAllFiles, true, true, -1);
    EXPECT_EQ(perf.fileFigures(0).count, 1u);
    EXPECT_TRUE(log->contains("recvRestMsgs"));
    EXPECT_FALSE(log->contains("NetworkRead"));  // nothing measured, nothing reported
}

// The figures go only into a log line of the report's level: where the log leaves that level out, the steps are not
// measured (no clock read for a figure no one sees), and where it takes it, every step is, and reported.
TEST_F(PerfFigures, StepsAreMeasuredExactlyWhenTheirReportIsWritten) {
    for (int level : {-1, 0, PerfCounter::kReportLevel - 1, PerfCounter::kReportLevel, 10}) {
        SCOPED_TRACE(level);
        wzlog::ScopedCapture capture(level);
        PerfCounter job(nullptr);
        job.AddPerfCounter(0, "recvRestMsgs", 0, false);
        job.AddPerfCounter(2, "NetworkRead", 1, true);
        job.setEnabled(true);
        job.StartPerfCounter("t", 0);
        job.StopPerfCounter("t", 0, 0);
        job.StartPerfCounterPair("t", 0, 2);
        job.StopPerfCounterPair("t", 0, 0, 2, 4096);
        job.StartPerfCounter("t", 2);
        job.CancelPerfCounter("t", 2);
        job.StopPerfCounters("FclRestore::finalize", PerfCounter::kAllFiles, true, true, -1);
        const bool reported = level >= PerfCounter::kReportLevel;
        EXPECT_EQ(job.fileFigures(0).count, reported ? 2u : 0u);
        EXPECT_EQ(job.fileFigures(2).bytes, reported ? 4096u : 0u);
        EXPECT_EQ(job.fileFigures(2).cancels, reported ? 1u : 0u);
        EXPECT_EQ(capture->contains("counter [recvRestMsgs] count 2 cancelled 0"), reported);
        EXPECT_EQ(capture->contains("counter [NetworkRead] count 1 cancelled 1"), reported);
        EXPECT_EQ(capture->contains("bytes 4096"), reported);
    }
}

TEST_F(PerfFigures, UnknownIndexesAreIgnored) {
    for (int index : {-1, 1, 20, 1000}) {
        perf.StartPerfCounter("t", index);
        perf.StopPerfCounter("t", index, 1);
        perf.CancelPerfCounter("t", index);
        EXPECT_FALSE(perf.isRegistered(index));
        EXPECT_EQ(perf.fileFigures(index).count, 0u);
    }
    wzlog::ScopedCapture capture(10);
    perf.AddPerfCounter(-1, "bad", 0, false);
    EXPECT_TRUE(capture->contains("bad"));
}

TEST_F(PerfFigures, ConcurrentMeasurementsOnDistinctCountersAllCount) {
    auto measure = [this](int index) {
        for (int i = 0; i < 1000; ++i) {
            perf.StartPerfCounter("t", index);
            perf.StopPerfCounter("t", index, 1);
        }
    };
    std::thread a(measure, 0);
    std::thread b(measure, 2);
    a.join();
    b.join();
    EXPECT_EQ(perf.fileFigures(0).count, 1000u);
    EXPECT_EQ(perf.fileFigures(2).bytes, 1000u);
}

// Two threads timing one counter at once (sends go out from the reader and from the message thread): each stop ends
// its own thread's measurement, not the other's.
TEST_F(PerfFigures, ACounterTimedOnTwoThreadsAtOnceKeepsBothMeasurements) {
    perf.StartPerfCounter("t", 2);
    std::thread other([this] {
        perf.StartPerfCounter("t", 2);
        perf.StopPerfCounter("t", 2, 1);
    });
    other.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    perf.StopPerfCounter("t", 2, 1);
    const PerfCounter::Figures f = perf.fileFigures(2);
    EXPECT_EQ(f.count, 2u);
    EXPECT_EQ(f.bytes, 2u);
    EXPECT_GE(f.time, std::chrono::milliseconds(2));
}

}  // namespace
