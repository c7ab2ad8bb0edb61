#pragma once
// Named performance counters: the job starts and stops them around receives, sends, reads and writes.
// The inline front ends decide whether anything is measured; the measuring operations are virtual.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log/LogWriter.h"

class EvEvent;

// The kind of a counter as the reporting side reads it (0 and 1 are in use).
typedef unsigned int CTRBASETYPE;

// One counter descriptor of a job's list; its place in the list is the counter's index.
struct _rstrPerfCounterInfo {
    std::string name;
    CTRBASETYPE baseType;
    bool addFlag;
    unsigned int counterId;  // external id, handed on with the whole list
};

class PerfCounter {
public:
    // The pseudo-file under which job-wide figures are kept.
    static constexpr const char* kAllFiles = "For All The Files";

    struct Figures {
        unsigned long long count = 0;    // completed measurements
        unsigned long long cancels = 0;  // measurements dropped
        std::chrono::nanoseconds time{0};
        unsigned long long bytes = 0;
    };

    explicit PerfCounter(EvEvent* event);
    virtual ~PerfCounter();
    PerfCounter(const PerfCounter&) = delete;
    PerfCounter& operator=(const PerfCounter&) = delete;

    // Forgets every counter and figure and takes the event object that reports go to.
    void initPerfCounters(EvEvent* event);
    // Registers counter `index`; an index outside the table (negative, or 64 and above) is refused with an error line.
    void AddPerfCounter(int index, std::string name, CTRBASETYPE type, bool flag);

    void StartPerfCounter(const char* label, int index) {
        if (isMeasuring()) {
            startCounter(label, index);
        }
    }
    void StopPerfCounter(const char* label, int index, unsigned long long bytes) {
        if (isMeasuring()) {
            stopCounter(label, index, bytes);
            aggregateIfSet(label);
        }
    }
    void CancelPerfCounter(const char* label, int index) {
        if (isMeasuring()) {
            cancelCounter(label, index);
            aggregateIfSet(label);
        }
    }
    // Two counters over one span (the reader's wait for a buffer is both a receive and the pipeline's read): one
    // lock and one clock reading serve both.
    void StartPerfCounterPair(const char* label, int first, int second) {
        if (isMeasuring()) {
            startCounterPair(label, first, second);
        }
    }
    void StopPerfCounterPair(const char* label, int first, unsigned long long firstBytes, int second,
                             unsigned long long secondBytes) {
        if (isMeasuring()) {
            stopCounterPair(label, first, firstBytes, second, secondBytes);
            aggregateIfSet(label);
        }
    }
    void CancelPerfCounterPair(const char* label, int first, int second) {
        if (isMeasuring()) {
            cancelCounterPair(label, first, second);
            aggregateIfSet(label);
        }
    }
    void ResetPerfCounters(const char* label, const char* file, long long size) {
        if (isEnabled() && isPerFile()) {
            resetCountersForFile(label, file != nullptr ? file : kAllFiles, size);
        }
    }
    void StopPerfCounters(const char* label, const char* file, bool report, bool last, long long size) {
        if (isEnabled() && !isPerFile()) {
            stopCountersForFile(label, file != nullptr ? file : kAllFiles, report, last, size);
            aggregateIfSet(label);
        }
    }

    void setEnabled(bool on) { m_enabled.store(on, std::memory_order_relaxed); }
    bool isEnabled() const { return m_enabled.load(std::memory_order_relaxed); }
    // The figures are given only in the stop-all's report, a log line of kReportLevel: below that level the job's
    // steps are not measured at all, and no clock is read for them.
    static constexpr int kReportLevel = 2;
    bool isMeasuring() const { return isEnabled() && wzlog::wants(kReportLevel); }
    void setPerFile(bool on) { m_perFile.store(on, std::memory_order_relaxed); }
    bool isPerFile() const { return m_perFile.load(std::memory_order_relaxed); }
    void setAggregate(bool on) { m_aggregate.store(on, std::memory_order_relaxed); }
    bool isAggregate() const { return m_aggregate.load(std::memory_order_relaxed); }

    EvEvent* event() const;
    bool isRegistered(int index) const;
    std::string counterName(int index) const;
    // Figures since the last per-file reset (the whole job when none happened).
    Figures fileFigures(int index) const;
    // Figures folded in by the aggregate steps.
    Figures totalFigures(int index) const;
    // The file of the last per-file reset or stop-all, and its size.
    std::string currentFile() const;
    long long currentFileSize() const;

protected:
    // The measuring operations; unknown or unregistered indexes are ignored.
    virtual void startCounter(const char* label, int index);
    virtual void stopCounter(const char* label, int index, unsigned long long bytes);
    virtual void cancelCounter(const char* label, int index);
    virtual void startCounterPair(const char* label, int first, int second);
    virtual void stopCounterPair(const char* label, int first, unsigned long long firstBytes, int second,
                                 unsigned long long secondBytes);
    virtual void cancelCounterPair(const char* label, int first, int second);
    virtual void resetCountersForFile(const char* label, const char* file, long long size);
    // Ends every running measurement; with `report` the figures are logged.
    virtual void stopCountersForFile(const char* label, const char* file, bool report, bool last, long long size);
    virtual void aggregateCounters(const char* label, const char* file, long long size);

private:
    // Counters live in a table of fixed size, so that a measurement never meets a table being grown. What reports
    // read (names, bases, totals) is kept under m_lock; what measurements add up is kept per thread (a Shard), so that
    // a measurement writes only its own thread's memory, without a lock or a locked instruction: a job measures about
    // ten times an item on its reader, and shared counters cost it a few hundredths of its time.
    static constexpr int kCapacity = 64;

    struct Counter {
        std::atomic<bool> registered{false};
        // m_lock held:
        std::string name;
        CTRBASETYPE type = 0;
        bool flag = false;
        // In the clock's ticks, as the shards' figures; made nanoseconds as they are handed out.
        Figures fileBase;    // the figures at the last per-file reset
        Figures foldedBase;  // the figures at the last aggregation
        Figures total;
    };

    // One thread's measurements of one counter. Only that thread writes them while it runs (the stop of everything
    // at the end excepted); others read them to add them up.
    struct Slot {
        // The clock's reading (PerfCounter.cpp: processor ticks, or steady nanoseconds) when the thread's running
        // measurement began; 0 while none runs.
        std::atomic<long long> started{0};
        // Everything the thread measured since the counter's registration.
        std::atomic<unsigned long long> count{0};
        std::atomic<unsigned long long> cancels{0};
        std::atomic<unsigned long long> time{0};  // in the clock's ticks
        std::atomic<unsigned long long> bytes{0};
    };
    struct Shard;

    void aggregateIfSet(const char* label) {
        if (isAggregate()) {
            aggregateCounters(label, kAllFiles, -1);
        }
    }
    static long long nowTicks();
    static void start(Slot* s, long long now);
    static void stop(Slot* s, unsigned long long bytes, long long now);
    static void cancel(Slot* s);
    // The calling thread's slot of counter `index` when it is registered, else null.
    Slot* slot(int index);
    Slot* slot(Shard& shard, int index);
    // The calling thread's shard, made at its first measurement.
    Shard& shard();
    Shard& attachShard();
    // m_lock held: the figures of counter `index` over every thread.
    Figures measured(int index) const;
    // The counter at `index` when registered, else null.
    Counter* find(int index);
    const Counter* find(int index) const;

    mutable std::mutex m_lock;
    std::unique_ptr<Counter[]> m_counters;
    // m_lock held to add one; each thread keeps a pointer to its own.
    std::vector<std::unique_ptr<Shard>> m_shards;
    // Tells this object from every other made in the process, so that a thread's pointer to its shard is never
    // taken for another's.
    const unsigned long long m_id;
    EvEvent* m_event;
    std::string m_file;
    long long m_fileSize;
    std::atomic<bool> m_enabled;
    std::atomic<bool> m_perFile;
    std::atomic<bool> m_aggregate;
};
