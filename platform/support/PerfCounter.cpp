/*
 * Measures named counters per thread and adds the figures up for reports. Counters are registered
 * in a fixed table of kCapacity entries. Each thread measures into its own Shard of slots, which
 * it finds through a thread-local cache keyed by the object's id. Reports take m_lock, sum the
 * slots of every shard, and subtract a base: fileBase for the figures since a per-file reset,
 * foldedBase for what an aggregation has not yet folded into total. Times stay in clock ticks
 * until inTime turns them into nanoseconds, as they are handed out.
 */
#include "platform/support/PerfCounter.h"

#include <thread>

#include "platform/log/LogWriter.h"
#include "platform/support/TickClock.h"

namespace {

// The process's clock: read at every counter's start and stop, so made once.
wzperf::TickClock& processClock() {
    static wzperf::TickClock clock(wzperf::TickClock::counterIsSteady());
    return clock;
}

// Figures kept in the clock's ticks, with their time in nanoseconds.
PerfCounter::Figures inTime(PerfCounter::Figures figures) {
    // Until here the time field holds a raw tick count, not nanoseconds.
    figures.time = processClock().toTime(static_cast<unsigned long long>(figures.time.count()));
    return figures;
}

void add(PerfCounter::Figures& into, const PerfCounter::Figures& from) {
    into.count += from.count;
    into.cancels += from.cancels;
    into.time += from.time;
    into.bytes += from.bytes;
}

PerfCounter::Figures minus(const PerfCounter::Figures& a, const PerfCounter::Figures& b) {
    PerfCounter::Figures d;
    // The unsigned differences hold because each base is an earlier reading of the same sums.
    // AddPerfCounter zeroes the slots and the bases together.
    d.count = a.count - b.count;
    d.cancels = a.cancels - b.cancels;
    d.time = a.time - b.time;
    d.bytes = a.bytes - b.bytes;
    return d;
}

}  // namespace

struct PerfCounter::Shard {
    explicit Shard(std::thread::id thread) : owner(thread) {}
    const std::thread::id owner;
    Slot slots[kCapacity];
};

namespace {

// Ids start at 1, so a thread's cache, whose owner starts at 0, never matches any object before
// its first attach.
std::atomic<unsigned long long> g_nextId{1};

// The shard the calling thread measured into last, and whose it is.
struct ThreadShard {
    unsigned long long owner = 0;
    void* shard = nullptr;
};
// A single cache per thread: a thread that alternates between two PerfCounter objects goes through
// attachShard, with its lock and search, at each switch.
thread_local ThreadShard t_shard;

// Adds to a figure only its own thread writes: a plain read and write, without a locked instruction.
void bump(std::atomic<unsigned long long>& figure, unsigned long long by) {
    // A load and a store instead of fetch_add, since only the owning thread adds here. Readers
    // still see whole values because the figure is atomic.
    figure.store(figure.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

}  // namespace

PerfCounter::PerfCounter(EvEvent* event)
    : m_counters(new Counter[kCapacity]),
      m_id(g_nextId.fetch_add(1, std::memory_order_relaxed)),
      m_event(event),
      m_fileSize(-1),
      m_enabled(false),
      m_perFile(false),
      m_aggregate(false) {
    // The clock's first reading is taken with the job's first counters, so that its rate has the job behind it.
    processClock();
}

PerfCounter::~PerfCounter() = default;

void PerfCounter::initPerfCounters(EvEvent* event) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_event = event;
    for (int i = 0; i < kCapacity; ++i) {
        // Names, bases and shards stay in place; find ignores each index until AddPerfCounter
        // registers it again.
        m_counters[i].registered.store(false, std::memory_order_release);
    }
    m_file.clear();
    m_fileSize = -1;
}

void PerfCounter::AddPerfCounter(int index, std::string name, CTRBASETYPE type, bool flag) {
    if (index < 0 || index >= kCapacity) {
        FCL_ERROR("Refusing performance counter [%s] at index %d", name.c_str(), index);
        return;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    Counter& c = m_counters[index];
    // The index is unregistered first, so measurements that look it up after this store skip it
    // while its slots are zeroed and its name rewritten. The release store at the end publishes
    // the new fields.
    c.registered.store(false, std::memory_order_release);
    for (const std::unique_ptr<Shard>& shard : m_shards) {
        Slot& s = shard->slots[index];
        s.started.store(0, std::memory_order_relaxed);
        s.count.store(0, std::memory_order_relaxed);
        s.cancels.store(0, std::memory_order_relaxed);
        s.time.store(0, std::memory_order_relaxed);
        s.bytes.store(0, std::memory_order_relaxed);
    }
    c.name = std::move(name);
    c.type = type;
    c.flag = flag;
    // The bases are zeroed along with the slots, so every difference starts again from 0.
    c.fileBase = Figures();
    c.foldedBase = Figures();
    c.total = Figures();
    c.registered.store(true, std::memory_order_release);
}

PerfCounter::Counter* PerfCounter::find(int index) {
    if (index < 0 || index >= kCapacity) {
        return nullptr;
    }
    Counter& c = m_counters[index];
    return c.registered.load(std::memory_order_acquire) ? &c : nullptr;
}

const PerfCounter::Counter* PerfCounter::find(int index) const {
    return const_cast<PerfCounter*>(this)->find(index);
}

PerfCounter::Shard& PerfCounter::shard() {
    // Fast path, without the lock: this thread last attached to this same object.
    if (t_shard.owner == m_id) {
        return *static_cast<Shard*>(t_shard.shard);
    }
    return attachShard();
}

PerfCounter::Shard& PerfCounter::attachShard() {
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> hold(m_lock);
    // A thread that measured for another object meanwhile finds its shard here again.
    Shard* mine = nullptr;
    for (const std::unique_ptr<Shard>& shard : m_shards) {
        if (shard->owner == self) {
            mine = shard.get();
            break;
        }
    }
    if (mine == nullptr) {
        // A shard is never removed while the object lives, and the vector holds pointers, so its
        // growth does not move a Shard. The pointer cached in t_shard therefore stays valid.
        m_shards.push_back(std::unique_ptr<Shard>(new Shard(self)));
        mine = m_shards.back().get();
    }
    // The cache is keyed by m_id rather than by address, so a later object made at the same
    // address gets a new id and is not mistaken for this one.
    t_shard.owner = m_id;
    t_shard.shard = mine;
    return *mine;
}

PerfCounter::Slot* PerfCounter::slot(int index) {
    // Registration is checked before shard(), so a thread that only touches unregistered indexes
    // gets no shard.
    return find(index) != nullptr ? &shard().slots[index] : nullptr;
}

PerfCounter::Slot* PerfCounter::slot(Shard& shard, int index) {
    return find(index) != nullptr ? &shard.slots[index] : nullptr;
}

long long PerfCounter::nowTicks() {
    return processClock().now();
}

void PerfCounter::start(Slot* s, long long now) {
    // A start without a stop in between (a wait that timed out) begins the measurement afresh.
    if (s != nullptr) {
        s->started.store(now, std::memory_order_relaxed);
    }
}

void PerfCounter::stop(Slot* s, unsigned long long bytes, long long now) {
    if (s == nullptr) {
        return;
    }
    const long long began = s->started.load(std::memory_order_relaxed);
    s->started.store(0, std::memory_order_relaxed);
    bump(s->count, 1);
    // A zero start means no measurement was running (never started, cancelled, or already
    // stopped): the count still rises but no time is added. A reading not later than the start
    // adds no time either.
    if (began != 0 && now > began) {
        bump(s->time, static_cast<unsigned long long>(now - began));
    }
    if (bytes != 0) {
        bump(s->bytes, bytes);
    }
}

void PerfCounter::cancel(Slot* s) {
    if (s != nullptr) {
        s->started.store(0, std::memory_order_relaxed);
        bump(s->cancels, 1);
    }
}

PerfCounter::Figures PerfCounter::measured(int index) const {
    Figures f;
    unsigned long long ticks = 0;
    // The slots are read while their owners may still be adding, so a sum may miss an update in
    // flight but never sees a torn value.
    for (const std::unique_ptr<Shard>& shard : m_shards) {
        const Slot& s = shard->slots[index];
        f.count += s.count.load(std::memory_order_relaxed);
        f.cancels += s.cancels.load(std::memory_order_relaxed);
        ticks += s.time.load(std::memory_order_relaxed);
        f.bytes += s.bytes.load(std::memory_order_relaxed);
    }
    // The tick sum is put in the nanoseconds field unchanged; inTime converts it.
    f.time = std::chrono::nanoseconds(static_cast<long long>(ticks));  // ticks until handed out
    return f;
}

void PerfCounter::startCounter(const char*, int index) {
    if (Slot* s = slot(index)) {
        start(s, nowTicks());
    }
}

void PerfCounter::stopCounter(const char*, int index, unsigned long long bytes) {
    if (Slot* s = slot(index)) {
        stop(s, bytes, nowTicks());
    }
}

void PerfCounter::cancelCounter(const char*, int index) {
    cancel(slot(index));
}

void PerfCounter::startCounterPair(const char*, int first, int second) {
    // A single shard lookup serves both counters. The clock is read only when at least one of them
    // is registered.
    Shard& mine = shard();
    Slot* a = slot(mine, first);
    Slot* b = slot(mine, second);
    if (a != nullptr || b != nullptr) {
        const long long now = nowTicks();
        start(a, now);
        start(b, now);
    }
}

void PerfCounter::stopCounterPair(const char*, int first, unsigned long long firstBytes, int second,
                                  unsigned long long secondBytes) {
    Shard& mine = shard();
    Slot* a = slot(mine, first);
    Slot* b = slot(mine, second);
    if (a != nullptr || b != nullptr) {
        const long long now = nowTicks();
        stop(a, firstBytes, now);
        stop(b, secondBytes, now);
    }
}

void PerfCounter::cancelCounterPair(const char*, int first, int second) {
    Shard& mine = shard();
    cancel(slot(mine, first));
    cancel(slot(mine, second));
}

void PerfCounter::resetCountersForFile(const char*, const char* file, long long size) {
    std::lock_guard<std::mutex> hold(m_lock);
    for (int i = 0; i < kCapacity; ++i) {
        // Running measurements belong to other threads' work in progress; only the figures restart.
        m_counters[i].fileBase = measured(i);
    }
    m_file = file;
    m_fileSize = size;
}

void PerfCounter::stopCountersForFile(const char* label, const char* file, bool report, bool, long long size) {
    // Read before the lock is taken, so time spent waiting for it is not counted into the
    // measurements ended below.
    const long long now = nowTicks();
    std::lock_guard<std::mutex> hold(m_lock);
    m_file = file;
    m_fileSize = size;
    for (int i = 0; i < kCapacity; ++i) {
        Counter& c = m_counters[i];
        if (!c.registered.load(std::memory_order_acquire)) {
            continue;
        }
        // Every thread's running measurement ends here; the threads that measure have ended by then.
        for (const std::unique_ptr<Shard>& shard : m_shards) {
            Slot& s = shard->slots[i];
            if (s.started.load(std::memory_order_relaxed) != 0) {
                // Ending with 0 bytes still counts one measurement for each one that was running.
                stop(&s, 0, now);
            }
        }
        // With a base count of 10 and a measured count of 14, 4 is reported.
        const Figures f = minus(measured(i), c.fileBase);
        // Counters with nothing counted or cancelled since the base stay out of the log.
        if (report && (f.count != 0 || f.cancels != 0)) {
            FCL_LOG(kReportLevel, "%s [%s]: counter [%s] count %llu cancelled %llu time %.6f s bytes %llu", label, file,
                    c.name.c_str(), f.count, f.cancels, std::chrono::duration<double>(inTime(f).time).count(), f.bytes);
        }
    }
}

void PerfCounter::aggregateCounters(const char*, const char*, long long) {
    std::lock_guard<std::mutex> hold(m_lock);
    for (int i = 0; i < kCapacity; ++i) {
        Counter& c = m_counters[i];
        const Figures now = measured(i);
        // Only what has come in since the last fold is added. With measured time 500 ticks and a
        // foldedBase of 300, total gains 200 and the base becomes 500.
        add(c.total, minus(now, c.foldedBase));
        c.foldedBase = now;
    }
}

EvEvent* PerfCounter::event() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_event;
}

bool PerfCounter::isRegistered(int index) const {
    std::lock_guard<std::mutex> hold(m_lock);
    return find(index) != nullptr;
}

std::string PerfCounter::counterName(int index) const {
    std::lock_guard<std::mutex> hold(m_lock);
    const Counter* c = find(index);
    return c != nullptr ? c->name : std::string();
}

PerfCounter::Figures PerfCounter::fileFigures(int index) const {
    std::lock_guard<std::mutex> hold(m_lock);
    const Counter* c = find(index);
    // The figures since the last per-file reset, converted to nanoseconds.
    return c != nullptr ? inTime(minus(measured(index), c->fileBase)) : Figures();
}

PerfCounter::Figures PerfCounter::totalFigures(int index) const {
    std::lock_guard<std::mutex> hold(m_lock);
    const Counter* c = find(index);
    return c != nullptr ? inTime(c->total) : Figures();
}

std::string PerfCounter::currentFile() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_file;
}

long long PerfCounter::currentFileSize() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_fileSize;
}
