/*
 * Runs one worker thread per archive file. The public calls queue Requests under the mutex and
 * wake the thread, which takes them one at a time and serves each by reading buffers through the
 * reader into ring slots. Every buffer read from the file passes moveOne, which frames, checksums
 * and type-checks it before publishing. emit builds the mover's own buffers (read-error reports,
 * probe replies, the close) and stamps them with the reader's position. Unreadable bytes become a
 * PL_FS_READ_ERR, and the reader skips to the next sound header; any other fault goes through
 * fail, which sets failed_ so that no later request is served.
 */
#include "platform/archive/ArchiveMover.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "platform/archive/ArchiveFormat.h"
#include "platform/archive/ArchiveHooks.h"
#include "platform/archive/StreamRecords.h"
#include "platform/log/LogWriter.h"
#include "platform/support/ByteOrder.h"
#include "platform/support/TextFormat.h"
#include "protocol/CXFileHeader.h"
#include "protocol/FSRPreHeader.h"
#include "protocol/PipelineBuffer.h"

namespace fclarchive {

ArchiveMover::ArchiveMover(BufferRing& ring, wzfiles::UniqueFd file, uint64_t size, std::string name,
                           uint64_t archiveFileId)
    : ring_(ring), file_(std::move(file)), name_(std::move(name)), archiveFileId_(archiveFileId) {
    // The reader is attached before the thread exists, since run may serve a request as soon as it
    // starts.
    reader_.attach(file_.get(), size);
    // Started in the body, after every member is built, because run uses all of them.
    thread_ = std::thread(&ArchiveMover::run, this);
}

ArchiveMover::~ArchiveMover() {
    // stop wakes run's wait and makes it return; without it the join would wait for a request that
    // never comes.
    stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ArchiveMover::readAll() {
    // The fields are, in order, kind, offsets, names, count and why; each request leaves the ones
    // it does not use empty.
    post({Request::kReadAll, {}, {}, 0, {}});
}

void ArchiveMover::seek(std::vector<uint64_t> offsets) {
    post({Request::kSeek, std::move(offsets), {}, 0, {}});
}

void ArchiveMover::seek(std::vector<uint64_t> offsets, std::vector<std::string> names) {
    post({Request::kSeek, std::move(offsets), std::move(names), 0, {}});
}

void ArchiveMover::probe(int64_t count) {
    post({Request::kProbe, {}, {}, count, {}});
}

void ArchiveMover::close() {
    post({Request::kClose, {}, {}, 0, {}});
}

void ArchiveMover::abandon(int error, std::string why) {
    // The error travels in the count field, and serve casts it back to int.
    post({Request::kAbandon, {}, {}, error, std::move(why)});
}

void ArchiveMover::keepalive() {
    // Only counts: nothing is queued, so the worker thread never sees a keepalive.
    keepalives_.fetch_add(1);
}

void ArchiveMover::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so a post racing with stop either lands before the clear or sees
        // the flag and drops its request.
        stopping_.store(true);
        requests_.clear();
    }
    requestsChanged_.notify_all();
    // Called after the lock is released, so the ring is never entered while mutex_ is held.
    ring_.stopProducer();
}

void ArchiveMover::post(Request request) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // After stop, requests are dropped without a word.
        if (stopping_.load()) {
            return;
        }
        requests_.push_back(std::move(request));
    }
    // The thread is notified after unlocking, so it does not wake only to block on mutex_.
    requestsChanged_.notify_all();
}

void ArchiveMover::run() {
    for (;;) {
        Request request;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The predicate covers spurious wakeups, and stopping_ is tested first, so queued
            // requests never delay a stop.
            requestsChanged_.wait(lock, [this] { return stopping_.load() || !requests_.empty(); });
            if (stopping_.load()) {
                return;
            }
            // Moved out under the lock; serving runs without it, so posts are never blocked by
            // file reads.
            request = std::move(requests_.front());
            requests_.pop_front();
        }
        // After a failure nothing more is streamed: the consumer keeps getting the error.
        if (!failed_.load()) {
            serve(request);
        }
        // The ring is flushed after every request, whether it was served or skipped.
        ring_.flush();
    }
}

// Returns false when the stream failed or a ring slot could not be had. run ignores the result and
// relies on failed_ instead.
bool ArchiveMover::serve(const Request& request) {
    switch (request.kind) {
        case Request::kReadAll:
            FCL_LOG(2, "Data mover: reading all of %s", name_.c_str());
            return streamAll();
        case Request::kSeek:
            // Offsets are served in the order given, and the first false ends the whole batch.
            // Offsets beyond names.size() are streamed unchecked, and so is an offset whose name
            // is empty or relative.
            for (size_t i = 0; i < request.offsets.size(); ++i) {
                const uint64_t offset = request.offsets[i];
                FCL_LOG(5, "Data mover: item at offset %llu of %s", static_cast<unsigned long long>(offset),
                        name_.c_str());
                // An item's name in a backup is absolute: another link name is no name to check it by.
                if (i < request.names.size() && request.names[i].compare(0, 1, "/") == 0 &&
                    !itemBears(offset, request.names[i])) {
                    // Read from the header the stream reads anyway. The item asked for is not there: it fails as
                    // one whose bytes cannot be read, and what stands there is not restored in its place.
                    Moved moved;
                    // With unreadable false, readError seeks back to offset so the report carries
                    // it, and the reader is not moved past the item.
                    if (!readError(offset, EBADMSG, 0, moved, false)) {
                        return false;
                    }
                    continue;
                }
                if (!streamItem(offset)) {
                    return false;
                }
            }
            return true;
        case Request::kProbe: {
            unsigned char reply[16];
            // The cast turns a negative count into a large unsigned value, for example -1 into
            // 2^64-1.
            encodeProbeReply(static_cast<uint64_t>(request.count), 1, reply);
            return emit(PL_FS_PROBE_REPLY, reply, sizeof reply);
        }
        case Request::kClose:
            FCL_LOG(2, "Data mover: closing %s", name_.c_str());
            return emit(PL_FS_CLOSE_AFILE, nullptr, 0);
        case Request::kAbandon:
            // count held the error; the text names both the file and the reason.
            return fail(static_cast<int>(request.count), "requests for %s stopped coming: %s", name_.c_str(),
                        request.why.c_str());
    }
    // Reached only for a kind outside the enum.
    return false;
}

namespace {

// A pre-header that stands for a further name of the hard-link group just ended: an item in itself, with no
// file header or end of its own.
bool isFurtherGroupName(uint32_t flags) {
    // For example, HARD_LINK alone gives true; HARD_LINK with FIRST_NAME, or with STUB, gives
    // false.
    return (flags & FSR_PREHDR_HARD_LINK) != 0 && (flags & (FSR_PREHDR_FIRST_NAME | FSR_PREHDR_STUB)) == 0;
}

}  // namespace

bool ArchiveMover::streamAll() {
    // Always starts at offset 0, wherever earlier seeks left the reader.
    reader_.seek(0);
    // An empty file fails the stream rather than streaming nothing.
    if (reader_.size() == 0) {
        return fail(EBADMSG, "%s is empty: no buffer at offset 0", name_.c_str());
    }
    // A file cut at a buffer boundary reads as sound buffers up to its end: only an item left open tells. An item
    // that lost buffers to a read error may lose its end too: its loss was reported already.
    bool inItem = false;
    bool damaged = false;
    uint64_t itemStart = 0;
    // Each moveOne either reads the buffer at the position or lets readError move the reader on; a
    // false return means the stream failed or stopped.
    while (reader_.position() < reader_.size()) {
        const uint64_t at = reader_.position();
        Moved moved;
        if (!moveOne(moved)) {
            return false;
        }
        // Trace: HDR at 0, DATA, READ_ERR, then HDR at 900. The READ_ERR marks the open item
        // damaged, so the HDR at 900 opens a new item with damaged cleared. If the file ends
        // there, the failure names item start 900.
        if (moved.type == PL_FS_READ_ERR) {
            damaged = damaged || inItem;
        } else if (moved.type == PL_FS_EOF || moved.type == PL_FS_BAD_FILE) {
            inItem = false;
            damaged = false;
        } else if (moved.opensItem && (!inItem || damaged)) {
            inItem = true;
            damaged = false;
            itemStart = at;
        }
    }
    // Fails only when the last item is still open and no read error excused its missing end.
    return inItem && !damaged ? failInsideItem(itemStart) : true;
}

bool ArchiveMover::streamItem(uint64_t offset) {
    // An offset equal to the size is past the end too.
    if (offset >= reader_.size()) {
        return fail(EBADMSG, "seek past the end of %s: offset %llu of a file of %llu bytes", name_.c_str(),
                    static_cast<unsigned long long>(offset), static_cast<unsigned long long>(reader_.size()));
    }
    reader_.seek(offset);
    Moved moved;
    bool damaged = false;
    do {
        // After a read error the item's end may be lost with its bytes: the item ends where the next one starts.
        if (damaged && (reader_.position() >= reader_.size() || itemStartFollows())) {
            return true;
        }
        // An undamaged item that reaches the end of the file without its end fails the stream.
        if (reader_.position() >= reader_.size()) {
            return failInsideItem(offset);
        }
        if (!moveOne(moved)) {
            return false;
        }
        damaged = damaged || moved.type == PL_FS_READ_ERR;
    } while (moved.type != PL_FS_EOF && moved.type != PL_FS_BAD_FILE);
    // The further names are moved one buffer each, until the next buffer is anything else or
    // cannot be peeked.
    while (groupMemberFollows()) {
        if (!moveOne(moved)) {
            return false;
        }
    }
    return true;
}

// The answer is true whenever the bytes cannot settle it, so only a readable, well-framed file
// header that names something else yields false.
bool ArchiveMover::itemBears(uint64_t offset, const std::string& name) {
    if (offset >= reader_.size()) {
        return true;
    }
    reader_.seek(offset);
    const unsigned char* bytes = nullptr;
    int error = 0;
    // Needs the buffer header and the whole CX header; a short read or an error is left to the
    // stream's own checks.
    if (reader_.peek(kHeaderSize + CXHDR_SIZE, bytes, error) < kHeaderSize + CXHDR_SIZE) {
        return true;
    }
    const BufferHeader header = decodeHeader(bytes);
    if (header.magic != kBufferMagic || header.offset != offset || header.type != PL_FS_HDR ||
        header.payloadLength < CXHDR_SIZE) {
        return true;
    }
    // The name field follows the fixed part and need not be NUL-terminated within CXHDR_NAME_SIZE,
    // hence strnlen.
    const char* field = reinterpret_cast<const char*>(bytes + kHeaderSize + CXHDR_FIXED_SIZE);
    const std::string held(field, strnlen(field, CXHDR_NAME_SIZE));
    // A prefix match on the placeholder; sizeof minus one leaves out its terminating NUL.
    if (held == name || held.compare(0, sizeof kGroupPlaceholder - 1, kGroupPlaceholder) == 0) {
        return true;
    }
    // A path the header cannot hold: the stand-in lies beside the item's deepest ancestor that fits.
    const size_t leaf = held.rfind(kLongPathLeaf);
    if (leaf != std::string::npos && held.find('/', leaf + 1) == std::string::npos &&
        name.compare(0, leaf + 1, held, 0, leaf + 1) == 0) {
        return true;
    }
    FCL_ERROR("Data mover: the item at offset %llu of %s is %s, not %s as the index names it: %s is not restored",
              static_cast<unsigned long long>(offset), name_.c_str(), held.c_str(), name.c_str(), name.c_str());
    return false;
}

bool ArchiveMover::failInsideItem(uint64_t itemStart) {
    // The reader's size is reported as the offset where the file ended.
    return fail(EBADMSG, "%s ends without the end of its last item at offset %llu (the item starts at offset %llu)",
                name_.c_str(), static_cast<unsigned long long>(reader_.size()),
                static_cast<unsigned long long>(itemStart));
}

bool ArchiveMover::moveOne(Moved& moved) {
    const uint64_t at = reader_.position();
    const unsigned long long where = at;
    const char* file = name_.c_str();
    const unsigned char* bytes = nullptr;
    int error = 0;
    // peek only looks. Its error is tested before its length, so unreadable header bytes become a
    // read error of unknown length (0).
    size_t got = reader_.peek(kHeaderSize, bytes, error);
    if (error != 0) {
        return readError(at, error, 0, moved);
    }
    // A short peek with no error means the file ends inside a header.
    if (got < kHeaderSize) {
        return fail(EBADMSG, "%s ends inside a buffer at offset %llu", file, where);
    }
    BufferHeader header = decodeHeader(bytes);
    if (const char* fault = framingFault(header, at, reader_.size())) {
        // framingFault's marker is compared by pointer and reported in the same words as a short
        // header.
        if (fault == kEndsInsideBuffer) {
            return fail(EBADMSG, "%s ends inside a buffer at offset %llu", file, where);
        }
        return fail(EBADMSG, "%s in %s at offset %llu", fault, file, where);
    }
    size_t length = kHeaderSize + header.payloadLength;
    // A null slot means the ring refused; false is returned without fail, so failed_ stays unset.
    RingSlot* slot = ring_.acquire(length);
    if (slot == nullptr) {
        return false;
    }
    unsigned char* buffer = slot->reserve(length);
    error = reader_.read(buffer, length);
    // The hook can turn a sound PL_DATA read into EIO, driving it down the read-error path.
    if (error == 0 && header.type == PL_DATA && hooks::takeDataReadFailure()) {
        error = EIO;
    }
    if (error != 0) {
        // The slot is discarded so that partly read bytes never reach the consumer. The header's
        // length goes to readError as a hint of where the next buffer starts.
        ring_.discard(slot);
        return readError(at, error, length, moved);
    }
    if (hooks::takeCorruption()) {
        // Flipping the last byte makes the checksum test below fail.
        buffer[length - 1] ^= 0x5a;
    }
    // The checksum first: a damaged header byte is reported as the damage it is, whatever it turned the type into.
    if (bufferCrc(buffer, buffer + kHeaderSize, header.payloadLength) != header.crc) {
        ring_.discard(slot);
        return fail(EBADMSG, "checksum mismatch in %s at offset %llu", file, where);
    }
    // When hooks::anyBufferType() holds, the content check is skipped and any type is passed on.
    if (const char* fault = hooks::anyBufferType() ? nullptr : contentFault(header)) {
        ring_.discard(slot);
        return fail(EBADMSG, "%s in %s at offset %llu", fault, file, where);
    }
    slot->type = header.type;
    slot->payloadLength = header.payloadLength;
    moved.type = header.type;
    // A pre-header's first payload word holds its flags, big-endian.
    moved.opensItem = header.type == PL_FS_HDR ||
                      (header.type == PL_FS_PREHDR && !isFurtherGroupName(wzbytes::loadBE32(buffer + kHeaderSize)));
    ring_.publish(slot);
    return true;
}

bool ArchiveMover::peekNext(uint32_t& type, uint32_t& firstWord) {
    const unsigned char* bytes = nullptr;
    int error = 0;
    if (reader_.peek(kHeaderSize + 4, bytes, error) < kHeaderSize + 4) {
        return false;
    }
    BufferHeader header = decodeHeader(bytes);
    // The offset must equal the position, so bytes that merely look like a header at another
    // offset do not count. No checksum is tested: this is a hint only, and moveOne does the real
    // checks.
    if (header.magic != kBufferMagic || header.offset != reader_.position()) {
        return false;
    }
    type = header.type;
    firstWord = wzbytes::loadBE32(bytes + kHeaderSize);
    return true;
}

bool ArchiveMover::groupMemberFollows() {
    uint32_t type = 0;
    uint32_t flags = 0;
    return peekNext(type, flags) && type == PL_FS_PREHDR && isFurtherGroupName(flags);
}

bool ArchiveMover::itemStartFollows() {
    uint32_t type = 0;
    uint32_t flags = 0;
    return peekNext(type, flags) && (type == PL_FS_HDR || (type == PL_FS_PREHDR && !isFurtherGroupName(flags)));
}

bool ArchiveMover::readError(uint64_t at, int error, size_t length, Moved& moved, bool unreadable) {
    if (unreadable) {
        FCL_ERROR("Data mover: cannot read %s at offset %llu: %s; the read error is reported and the stream goes on",
                  name_.c_str(), static_cast<unsigned long long>(at), strerror(error));
    }
    ReadErrorRecord record;
    // The archive file id is narrowed to 32 bits for the record.
    record.archiveId = static_cast<uint32_t>(archiveFileId_);
    record.offset = at;
    unsigned char payload[kReadErrorPayloadSize];
    encodeReadError(record, payload);
    // The seek back to at makes emit stamp the report with the failed offset.
    reader_.seek(at);
    if (!emit(PL_FS_READ_ERR, payload, sizeof payload)) {
        return false;
    }
    if (!unreadable) {
        return true;
    }
    // Only after the report is out does the reader skip ahead.
    reader_.seek(nextBufferAt(at, length));
    moved.type = PL_FS_READ_ERR;
    moved.opensItem = false;
    return true;
}

bool ArchiveMover::soundHeaderAt(uint64_t at, bool& unreadable) {
    reader_.seek(at);
    const unsigned char* bytes = nullptr;
    int error = 0;
    const size_t got = reader_.peek(kHeaderSize, bytes, error);
    // A read error here counts as unreadable, while a short read does not, so the caller knows
    // whether to jump past an unreadable run or step by one byte.
    unreadable = error != 0;
    if (unreadable || got < kHeaderSize) {
        return false;
    }
    BufferHeader header = decodeHeader(bytes);
    // Magic, self-offset and headerFault are checked, but not the checksum.
    return header.magic == kBufferMagic && header.offset == at && headerFault(header, at, reader_.size()) == nullptr;
}

uint64_t ArchiveMover::nextBufferAt(uint64_t at, size_t length) {
    // Every buffer carries its own offset, so a header found where it says it stands is the next buffer. The length
    // of the unreadable buffer is only a hint (its checksum was never seen): without a header where it points, the
    // bytes after `at` are searched. No header can start before the end of an unreadable run it would hold, so the
    // search goes on at the first readable byte after the run.
    bool unreadable = false;
    // The header's own length is tried first; if that lands on a sound header, no search is
    // needed.
    if (length != 0 && soundHeaderAt(at + length, unreadable)) {
        return at + length;
    }
    uint64_t next = at + 1;
    // The search stops once fewer than kHeaderSize bytes remain, since no header fits there.
    while (next < reader_.size() && reader_.size() - next >= kHeaderSize) {
        if (soundHeaderAt(next, unreadable)) {
            return next;
        }
        // Example: next is 100 and unreadableAt() reports 4096, so the search resumes at
        // readableFrom(4097). The max keeps the search moving forward even when unreadableAt lies
        // before next.
        next = unreadable ? reader_.readableFrom(std::max(next, reader_.unreadableAt()) + 1) : next + 1;
    }
    // With no sound header left, the reader goes to the end, and streamAll's loop ends.
    return reader_.size();
}

bool ArchiveMover::emit(uint32_t type, const void* payload, uint32_t length) {
    RingSlot* slot = ring_.acquire(kHeaderSize + length);
    if (slot == nullptr) {
        return false;
    }
    unsigned char* buffer = slot->reserve(kHeaderSize + length);
    BufferHeader header;
    header.type = type;
    // The reader's position, not a count of bytes emitted, so reports point into the archive file.
    header.offset = reader_.position();
    header.payloadLength = length;
    header.compressedLength = length;
    encodeHeader(header, buffer);
    // The header is sealed from the caller's payload pointer before the copy, so the order of the
    // two steps does not matter.
    sealHeader(buffer, payload, length);
    // Skipped for zero length, so the close's null payload is never passed to memcpy.
    if (length != 0) {
        std::memcpy(buffer + kHeaderSize, payload, length);
    }
    slot->type = type;
    slot->payloadLength = length;
    ring_.publish(slot);
    return true;
}

bool ArchiveMover::fail(int error, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = wztext::vformat(format, args);
    va_end(args);
    FCL_ERROR("Data mover: %s", text.c_str());
    // Set before the ring learns of the failure, so that run skips every later request.
    failed_.store(true);
    ring_.fail(error, std::move(text));
    // Always false, so callers can return fail(...) directly.
    return false;
}

}  // namespace fclarchive
