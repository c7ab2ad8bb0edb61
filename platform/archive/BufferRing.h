#pragma once
// The buffers that pass between the data mover (producer) and the job's pipeline reader (consumer). Each slot keeps
// its memory from buffer to buffer and grows only for a longer buffer than it ever held, so nothing is allocated per
// read. A buffer handed out stays the consumer's, writable, until it gives it back.
//
// The slots in flight (taken by the producer, queued, or on the consumer's side) are held to a byte budget: each
// weighs its capacity, but at least its share of the budget (so no more slots are in flight than the ring has) and
// at most a quarter of it (so a few always are, however long the buffers). A stream of short buffers may so have
// every slot in flight, one of long buffers few. The producer gets a free slot of about its buffer's size, else a
// smaller one that grows, and a far larger one only when no other is free, so capacities that only a long buffer
// needs stay in about as few slots as such buffers are in flight at once, rather than spreading over every slot.
//
// Buffers go over in batches: a side that is busy is not woken per buffer. A waiting consumer is woken once half the
// budget is queued, when the producer is about to wait or has finished a request (flush), or on failure and stop; a
// waiting producer once half the budget is free, or when the consumer is about to wait. Each side wakes the other
// before it waits itself, so neither waits on work the other holds back.
//
// The consumer also takes and gives back in batches: one lock moves every ready buffer to its side and returns the
// slots it gave back, and it hands those out and takes them back without the ring's lock, so that the producer
// filling slots meanwhile seldom finds that lock taken.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fclarchive {

struct RingSlot {
    // Room for `length` bytes (a little more when the slot grows, its pages then mapped at once); the old contents are
    // not kept.
    unsigned char* reserve(size_t length);
    unsigned char* bytes() const { return memory.get(); }

    std::unique_ptr<unsigned char[]> memory;
    size_t capacity = 0;
    uint32_t type = 0;
    uint32_t payloadLength = 0;

private:
    friend class BufferRing;
    size_t weight_ = 0;  // what it counts against the budget while in flight
    RingSlot* nextFree_ = nullptr;
};

class BufferRing {
public:
    // A plain ring's slots, and the slots in flight whatever their buffers' length.
    static constexpr size_t kSlots = 4;
    // The most slots a ring sized for a stream gets, and the stream bytes per slot.
    static constexpr size_t kMaxSlots = 512;
    static constexpr uint64_t kStreamBytesPerSlot = 32 << 10;
    // What the slots in flight weigh at most together (see above), and the least a ring sized for a stream gets: a
    // short stream's ring reads a quarter of it ahead, so that its buffers do not each take fresh memory, which costs
    // a page fault per page on first use.
    static constexpr size_t kByteBudget = 8 << 20;
    static constexpr size_t kLeastByteBudget = 1 << 20;
    enum class Take { kBuffer, kIdle, kFailed };

    explicit BufferRing(size_t slots = kSlots);
    BufferRing(const BufferRing&) = delete;
    BufferRing& operator=(const BufferRing&) = delete;

    // Slots for a stream of `streamBytes`: a few for a short stream, up to kMaxSlots; and the byte budget for it.
    static size_t slotsFor(uint64_t streamBytes);
    static size_t budgetFor(uint64_t streamBytes);
    // Gives the ring `slots` slots and a byte budget (at least kLeastByteBudget, at most kByteBudget); only while no
    // buffer is queued or handed out (false otherwise).
    bool resize(size_t slots, size_t budget = kByteBudget);
    size_t slots() const;

    // Producer side. A free slot for a buffer of `length` bytes, waiting while none may be used; null once the
    // producer is stopped.
    RingSlot* acquire(size_t length = 0);
    void publish(RingSlot* slot);
    // Wakes a waiting consumer for what is queued: the producer has nothing more to add for now.
    void flush();
    // Gives back a slot that was not filled.
    void discard(RingSlot* slot);
    // The stream failed: the consumer gets the error after what is already queued, and from then on; `why` says
    // what failed, for the consumer to report.
    void fail(int error, std::string why = std::string());
    void stopProducer();

    // Consumer side. The next buffer; or, after waiting at most `wait` (less when woken; not at all when zero), kIdle
    // when nothing came, kFailed with the error once the stream failed.
    Take take(RingSlot*& slot, int& error, std::chrono::milliseconds wait);
    // Gives back the buffer handed out last; false when none is out.
    bool release();
    // Ends the wait of a blocked consumer at once.
    void wakeConsumer();

    // Ready for a new stream: queued buffers and a failure are dropped, and what the consumer took and did not hand
    // out yet at its next take; buffers still handed out stay so.
    void reset();
    size_t handedOut() const;
    // What the failure's producer said; empty while the stream has not failed.
    std::string failureText() const;

private:
    static constexpr size_t kSizeClasses = 64;
    // Under the lock: the free slot a buffer of `length` bytes gets (null when none is free), what a slot of
    // `capacity` weighs with that buffer in it, and whether the producer may take the slot now.
    RingSlot* bestFreeFor(size_t length) const;
    size_t weightOf(size_t capacity, size_t length = 0) const;
    bool producerMayAcquire(size_t length) const;
    // Under the lock: a slot joins or leaves the free list of its size class; a slot in flight is given back.
    void linkFree(RingSlot* slot);
    void unlinkFree(RingSlot* slot);
    void giveBackLocked(RingSlot* slot);
    // Under the lock: the slots the consumer gave back go back to the free lists, and a waiting producer is woken
    // once half the budget is free (or nothing is left queued for the consumer).
    void returnGivenBackLocked();
    // Under both locks: after a reset, the buffers the consumer took before it and did not hand out are given back.
    void dropStaleLocked();

    mutable std::mutex mutex_;
    std::condition_variable freeChanged_;
    std::condition_variable readyChanged_;
    std::vector<RingSlot> slots_;
    // The free slots by size class (see bestFreeFor), each a stack linked through the slots, and the classes that
    // hold any.
    std::array<RingSlot*, kSizeClasses> freeBySize_{};
    uint64_t freeClasses_ = 0;
    // The slots not free and what they weigh together, and the weight of those queued.
    size_t inFlight_ = 0;
    size_t inFlightWeight_ = 0;
    size_t readyWeight_ = 0;
    // Set by resize only while no slot is in flight, so the consumer's side reads them without the ring's lock.
    size_t budget_ = kByteBudget;
    size_t batchWeight_ = kByteBudget / 2;  // what wakes the other side: half the budget
    size_t slotShare_ = kByteBudget;        // the least a slot weighs: the budget over the slots
    size_t wanted_ = 0;                     // the length a waiting producer asked for
    std::vector<RingSlot*> ready_;          // a circular queue of ready_.size() places
    size_t readyHead_ = 0;
    size_t readyCount_ = 0;
    // The consumer's own, under consumerMutex_ (only consumers take it, so it is free but for a second consumer):
    // buffers moved off the queue and not yet handed out (from taken_[takenNext_] on), buffers handed out, and slots
    // given back but not yet returned to the free list. Taken before mutex_ when both are held.
    mutable std::mutex consumerMutex_;
    std::vector<RingSlot*> taken_;
    size_t takenNext_ = 0;
    std::vector<RingSlot*> out_;
    std::vector<RingSlot*> givenBack_;
    size_t givenBackWeight_ = 0;       // what givenBack_ weighs
    uint64_t consumerGeneration_ = 0;  // the reset the lists above belong to
    // Under mutex_: the slots on the consumer's side (in the three lists above).
    size_t consumerHolds_ = 0;
    // Counts the resets (written under mutex_); a consumer that finds it changed drops what it took before.
    std::atomic<uint64_t> generation_{0};
    bool consumerWaiting_ = false;
    bool producerWaiting_ = false;
    int failure_ = 0;
    std::string failureText_;
    bool producerStopped_ = false;
    uint64_t wakeGeneration_ = 0;
};

}  // namespace fclarchive
