#include "platform/archive/BufferRing.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace fclarchive {

namespace {

// The smallest memory a slot gets: a buffer header and a short record.
constexpr size_t kLeastCapacity = 256;

// How many bits `value` needs: 0 for 0.
unsigned bitWidth(size_t value) {
    return value == 0 ? 0
                      : static_cast<unsigned>(8 * sizeof(unsigned long long)) -
                            static_cast<unsigned>(__builtin_clzll(static_cast<unsigned long long>(value)));
}

// The size class of a capacity: 0 for none, else 1 + log2 of it rounded up, so that a slot of a class fits every
// length of the classes below it.
size_t sizeClass(size_t capacity, size_t classes) {
    return capacity == 0 ? 0 : std::min<size_t>(classes - 1, bitWidth(capacity - 1) + 1);
}

// What a slot grows to for `length` bytes: the length rounded up to an eighth of its power of two, so that a slot
// taking buffers of many lengths grows a few times rather than once per longer one, for at most an eighth more.
size_t capacityFor(size_t length) {
    if (length == 0) {
        return 0;
    }
    if (length <= kLeastCapacity) {
        return kLeastCapacity;
    }
    const size_t step = size_t(1) << (bitWidth(length - 1) - 4);
    return length > SIZE_MAX - step ? length : (length + step - 1) & ~(step - 1);
}

// Maps the pages of a slot's fresh memory in one call: its first fill would otherwise take a page fault per page,
// which costs ten times as much where faults are dear (a virtual machine). A kernel without the call leaves it to
// the fill.
void mapPages(unsigned char* memory, size_t length) {
#ifdef MADV_POPULATE_WRITE
    static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(memory) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(memory) + length) & ~(page - 1);
    if (end > begin) {
        (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    }
#else
    (void)memory;
    (void)length;
#endif
}

}  // namespace

unsigned char* RingSlot::reserve(size_t length) {
    if (length > capacity) {
        const size_t grown = capacityFor(length);
        memory.reset(new unsigned char[grown]);
        mapPages(memory.get(), grown);
        capacity = grown;
    }
    return memory.get();
}

BufferRing::BufferRing(size_t slots) {
    resize(slots);
}

size_t BufferRing::slotsFor(uint64_t streamBytes) {
    return static_cast<size_t>(
        std::min<uint64_t>(kMaxSlots, std::max<uint64_t>(kSlots, streamBytes / kStreamBytesPerSlot)));
}

size_t BufferRing::budgetFor(uint64_t streamBytes) {
    return static_cast<size_t>(std::min<uint64_t>(kByteBudget, std::max<uint64_t>(kLeastByteBudget, streamBytes / 4)));
}

bool BufferRing::resize(size_t slots, size_t budget) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (inFlight_ != 0) {
        return false;
    }
    slots = std::max<size_t>(1, slots);
    budget_ = std::min(kByteBudget, std::max(kLeastByteBudget, budget));
    batchWeight_ = budget_ / 2;
    slotShare_ = budget_ / slots;
    if (slots == slots_.size()) {
        return true;
    }
    slots_ = std::vector<RingSlot>(slots);
    ready_.assign(slots, nullptr);
    readyHead_ = 0;
    freeBySize_.fill(nullptr);
    freeClasses_ = 0;
    for (RingSlot& slot : slots_) {
        linkFree(&slot);
    }
    return true;
}

size_t BufferRing::slots() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_.size();
}

RingSlot* BufferRing::bestFreeFor(size_t length) const {
    // A slot of the buffer's size class (it may still grow a little) or of the next two up; else the largest smaller
    // one, grown; else the smallest larger one. A short buffer so takes a slot many times longer than it needs only
    // when no other is free, and leaves long slots to long buffers.
    const size_t wanted = sizeClass(capacityFor(length), kSizeClasses);
    const uint64_t near = freeClasses_ & (uint64_t(7) << wanted);
    const uint64_t smaller = freeClasses_ & ((uint64_t(1) << wanted) - 1);
    if (near != 0 || smaller == 0) {
        const uint64_t choice = near != 0 ? near : freeClasses_;
        return choice == 0 ? nullptr : freeBySize_[static_cast<size_t>(__builtin_ctzll(choice))];
    }
    return freeBySize_[bitWidth(smaller) - 1];
}

size_t BufferRing::weightOf(size_t capacity, size_t length) const {
    return std::max(slotShare_, std::min(std::max(capacity, capacityFor(length)), budget_ / kSlots));
}

bool BufferRing::producerMayAcquire(size_t length) const {
    const RingSlot* slot = bestFreeFor(length);
    return slot != nullptr && inFlightWeight_ + weightOf(slot->capacity, length) <= budget_;
}

void BufferRing::linkFree(RingSlot* slot) {
    const size_t sizeClassOf = sizeClass(slot->capacity, kSizeClasses);
    slot->nextFree_ = freeBySize_[sizeClassOf];
    freeBySize_[sizeClassOf] = slot;
    freeClasses_ |= uint64_t(1) << sizeClassOf;
}

void BufferRing::unlinkFree(RingSlot* slot) {
    const size_t sizeClassOf = sizeClass(slot->capacity, kSizeClasses);
    freeBySize_[sizeClassOf] = slot->nextFree_;
    if (slot->nextFree_ == nullptr) {
        freeClasses_ &= ~(uint64_t(1) << sizeClassOf);
    }
    slot->nextFree_ = nullptr;
}

void BufferRing::giveBackLocked(RingSlot* slot) {
    --inFlight_;
    inFlightWeight_ -= slot->weight_;
    slot->weight_ = 0;
    linkFree(slot);
}

RingSlot* BufferRing::acquire(size_t length) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!producerStopped_ && !producerMayAcquire(length)) {
        // About to wait: what is queued must not wait for a batch that cannot fill.
        if (consumerWaiting_ && readyCount_ != 0) {
            readyChanged_.notify_all();
        }
        wanted_ = length;
        producerWaiting_ = true;
        freeChanged_.wait(lock, [this, length] { return producerStopped_ || producerMayAcquire(length); });
        producerWaiting_ = false;
    }
    if (producerStopped_) {
        return nullptr;
    }
    RingSlot* slot = bestFreeFor(length);
    unlinkFree(slot);
    ++inFlight_;
    slot->weight_ = weightOf(slot->capacity, length);
    inFlightWeight_ += slot->weight_;
    return slot;
}

void BufferRing::publish(RingSlot* slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The producer may have reserved more than it asked for: the slot weighs what it holds now.
    const size_t weight = std::max(slot->weight_, weightOf(slot->capacity));
    inFlightWeight_ = inFlightWeight_ - slot->weight_ + weight;
    slot->weight_ = weight;
    ready_[(readyHead_ + readyCount_) % ready_.size()] = slot;
    ++readyCount_;
    readyWeight_ += weight;
    if (consumerWaiting_ && readyWeight_ >= batchWeight_) {
        readyChanged_.notify_all();
    }
}

void BufferRing::flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (consumerWaiting_ && readyCount_ != 0) {
        readyChanged_.notify_all();
    }
}

void BufferRing::discard(RingSlot* slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    giveBackLocked(slot);
    if (producerWaiting_) {
        freeChanged_.notify_all();
    }
}

void BufferRing::fail(int error, std::string why) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = error;
        failureText_ = std::move(why);
    }
    readyChanged_.notify_all();
}

void BufferRing::stopProducer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        producerStopped_ = true;
    }
    freeChanged_.notify_all();
}

BufferRing::Take BufferRing::take(RingSlot*& slot, int& error, std::chrono::milliseconds wait) {
    std::lock_guard<std::mutex> consumer(consumerMutex_);
    if (takenNext_ == taken_.size() || consumerGeneration_ != generation_.load(std::memory_order_acquire)) {
        std::unique_lock<std::mutex> lock(mutex_);
        dropStaleLocked();
        returnGivenBackLocked();
        if (takenNext_ == taken_.size()) {
            if (readyCount_ == 0 && failure_ == 0 && wait.count() > 0) {
                const uint64_t generation = wakeGeneration_;
                consumerWaiting_ = true;
                readyChanged_.wait_for(
                    lock, wait, [&] { return readyCount_ != 0 || failure_ != 0 || wakeGeneration_ != generation; });
                consumerWaiting_ = false;
                dropStaleLocked();
            }
            if (readyCount_ == 0) {
                if (failure_ != 0) {
                    error = failure_;
                    return Take::kFailed;
                }
                return Take::kIdle;
            }
            taken_.clear();
            takenNext_ = 0;
            // The consumer's lists grow to the ring once and are reused from then on.
            taken_.reserve(slots_.size());
            out_.reserve(slots_.size());
            givenBack_.reserve(slots_.size());
            for (; readyCount_ != 0; --readyCount_) {
                taken_.push_back(ready_[readyHead_]);
                readyHead_ = (readyHead_ + 1) % ready_.size();
            }
            readyWeight_ = 0;
            consumerHolds_ += taken_.size();
        }
    }
    slot = taken_[takenNext_++];
    out_.push_back(slot);
    return Take::kBuffer;
}

bool BufferRing::release() {
    std::lock_guard<std::mutex> consumer(consumerMutex_);
    if (out_.empty()) {
        return false;
    }
    givenBack_.push_back(out_.back());
    givenBackWeight_ += out_.back()->weight_;
    out_.pop_back();
    // Back to the producer a batch at a time, and all of them once every buffer taken was handed out (at the end
    // of a stream, its last buffer).
    if (givenBackWeight_ >= batchWeight_ || takenNext_ == taken_.size()) {
        std::lock_guard<std::mutex> lock(mutex_);
        returnGivenBackLocked();
    }
    return true;
}

void BufferRing::dropStaleLocked() {
    const uint64_t generation = generation_.load(std::memory_order_relaxed);
    if (consumerGeneration_ == generation) {
        return;
    }
    // A reset came since: what was taken from the stream before it and not handed out is dropped.
    for (; takenNext_ < taken_.size(); ++takenNext_) {
        givenBack_.push_back(taken_[takenNext_]);
        givenBackWeight_ += taken_[takenNext_]->weight_;
    }
    consumerGeneration_ = generation;
}

void BufferRing::returnGivenBackLocked() {
    for (RingSlot* slot : givenBack_) {
        giveBackLocked(slot);
    }
    consumerHolds_ -= givenBack_.size();
    givenBack_.clear();
    givenBackWeight_ = 0;
    if (producerWaiting_ && producerMayAcquire(wanted_) &&
        (inFlightWeight_ <= budget_ - batchWeight_ || readyCount_ == 0)) {
        freeChanged_.notify_all();
    }
}

void BufferRing::wakeConsumer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++wakeGeneration_;
    }
    readyChanged_.notify_all();
}

void BufferRing::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    // What a consumer took from the stream and has not handed out is dropped at its next take: its lists are its own.
    generation_.fetch_add(1, std::memory_order_release);
    for (; readyCount_ != 0; --readyCount_) {
        giveBackLocked(ready_[readyHead_]);
        readyHead_ = (readyHead_ + 1) % ready_.size();
    }
    readyWeight_ = 0;
    failure_ = 0;
    failureText_.clear();
    producerStopped_ = false;
}

std::string BufferRing::failureText() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failureText_;
}

size_t BufferRing::handedOut() const {
    std::lock_guard<std::mutex> consumer(consumerMutex_);
    return out_.size();
}

}  // namespace fclarchive
