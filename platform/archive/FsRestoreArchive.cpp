/*
 * Opens archive files from the media directory and streams the open one to the job through a
 * shared buffer ring. Each open stops the previous mover and session, checks that the file is a
 * regular file of this backup, sizes the ring to the file's length, and starts an ArchiveMover and
 * a RestoreHeadSession that fill the ring. readBuffer then hands the ring's buffers out one at a
 * time, and freeBuffer takes them back. Every refused open is logged, kept as the last error and
 * added to what opens() returns. The media directory is process-wide under its own mutex, while
 * the last error and the open counts share lastErrorMutex_.
 */
#include "platform/archive/FsRestoreArchive.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/archive/ArchiveFormat.h"
#include "platform/archive/ArchiveHooks.h"
#include "platform/archive/ArchiveMover.h"
#include "platform/archive/MediaRecord.h"
#include "platform/archive/RestoreHeadSession.h"
#include "platform/log/LogWriter.h"
#include "platform/session/CWzNetwork.h"
#include "platform/support/FXErrorUtil.h"
#include "platform/support/TextFormat.h"

namespace {

// Shared by every reader in the process; the mutex guards only this string, and mediaDirectory
// drops it before reading the environment.
std::mutex g_mediaMutex;
std::string g_mediaDirectory;

// Nothing in this stand-in names a copy: every archive file is read from its one copy.
constexpr uint64_t kPrimaryCopy = 1;

// The separate declaration carries the printf format attribute, so the compiler checks each
// caller's %llu, %s and %d arguments against its format string.
std::string textOf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string textOf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = wztext::vformat(format, args);
    va_end(args);
    return text;
}

}  // namespace

FsRestoreArchive::FsRestoreArchive(WZJobCtrlClient*, ProxyRestore*, const char* clientName)
    : clientName_(clientName != nullptr ? clientName : "") {}

FsRestoreArchive::~FsRestoreArchive() {
    stopMover();
}

void FsRestoreArchive::setMediaDirectory(const std::string& directory) {
    std::lock_guard<std::mutex> lock(g_mediaMutex);
    g_mediaDirectory = directory;
}

// A directory set by setMediaDirectory wins. FCL_MEDIA_DIR is read only while none is set, and if
// it is also unset the result is empty, which open refuses with ENOENT.
std::string FsRestoreArchive::mediaDirectory() {
    {
        std::lock_guard<std::mutex> lock(g_mediaMutex);
        if (!g_mediaDirectory.empty()) {
            return g_mediaDirectory;
        }
    }
    const char* fromEnvironment = getenv("FCL_MEDIA_DIR");
    return fromEnvironment != nullptr ? fromEnvironment : "";
}

void FsRestoreArchive::setSequenceNumber(long long sequence) {
    sequence_ = sequence;
}

void FsRestoreArchive::setPerfCounterInfo(PerfCounter* counters, std::vector<_rstrPerfCounterInfo>*) {
    perfCounter_ = counters;
}

void FsRestoreArchive::setOptions(unsigned long long options) {
    options_ = options;
}

int FsRestoreArchive::PreOpenArchiveFile(FSRPreOpenArchive*) {
    FCL_LOG(2, "Archive pre-open: every archive file of the media directory is a normal one");
    return 0;
}

int FsRestoreArchive::open(OpenArgs_t* args, OpenRet_t* ret) {
    // A new open ends the previous archive's stream; its reader has finished by now.
    stopMover();
    // Cleared here so that lastErrorText reports only failures since this open began.
    setLastError(std::string());
    const unsigned long long id = args->archiveFileId;
    // A non-zero code from the hook refuses the open before any file is touched, and that code is
    // what open returns.
    if (int injected = fclarchive::hooks::takeOpenFailure()) {
        return refuseOpen(id, injected, textOf("archive file %llu: open fails by test hook with %d", id, injected));
    }
    std::string directory = mediaDirectory();
    if (directory.empty()) {
        return refuseOpen(id, ENOENT, textOf("no media directory is set: cannot open archive file %llu", id));
    }
    std::string path = fclarchive::archiveFilePath(directory, args->archiveFileId);
    // Not blocking, so that a FIFO planted at the name is refused below rather than waited on.
    wzfiles::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) {
        int error = errno;
        return refuseOpen(id, error, textOf("cannot open archive file %s: %s", path.c_str(), strerror(error)));
    }
    // fstat on the descriptor already opened checks the very file that will be read, not whatever
    // the name points to later.
    struct stat info;
    if (fstat(file.get(), &info) != 0) {
        int error = errno;
        return refuseOpen(id, error,
                          textOf("cannot read the status of archive file %s: %s", path.c_str(), strerror(error)));
    }
    // A FIFO, directory or device is refused with EINVAL.
    if (!S_ISREG(info.st_mode)) {
        return refuseOpen(id, EINVAL, textOf("archive file %s is not a regular file", path.c_str()));
    }
    // Whoever asks for it: an archive file of another backup never reaches the job (MediaRecord.h).
    const std::string foreign = fclarchive::foreignArchiveFault(directory, args->archiveFileId, file.get());
    if (!foreign.empty()) {
        return refuseOpen(id, EBADMSG, foreign);
    }
    // reset gives back the previous stream's queued buffers first, because resize refuses while
    // any slot is in flight. For example, a 1 MiB file gets max(4, 1 MiB / 32 KiB) = 32 slots and
    // a budget of max(1 MiB, 256 KiB) = 1 MiB.
    ring_.reset();
    ring_.resize(fclarchive::BufferRing::slotsFor(static_cast<uint64_t>(info.st_size)),
                 fclarchive::BufferRing::budgetFor(static_cast<uint64_t>(info.st_size)));
    std::unique_ptr<fclarchive::ArchiveMover> mover;
    try {
        mover.reset(new fclarchive::ArchiveMover(ring_, std::move(file), static_cast<uint64_t>(info.st_size), path,
                                                 args->archiveFileId));
    } catch (const std::system_error& error) {
        // A zero code from the exception becomes EAGAIN, so a failed open never returns 0, which
        // means success.
        return refuseOpen(id, error.code().value() != 0 ? error.code().value() : EAGAIN,
                          textOf("cannot start the data mover of %s: %s", path.c_str(), error.what()));
    }
    std::unique_ptr<fclarchive::RestoreHeadSession> session;
    CQiError error = fclarchive::RestoreHeadSession::start(*mover, args->archiveFileId, &session);
    if (error.IsError()) {
        int code = FXErrorUtil::GetCode(error);
        // A non-positive code becomes EIO for the same reason. The local unique_ptrs destroy the
        // mover and session on return.
        return refuseOpen(id, code > 0 ? code : EIO,
                          textOf("cannot open archive file %s: %s", path.c_str(), error.AsString().c_str()));
    }
    // The members take ownership only after every check has passed, so a refused open leaves
    // mover_ and session_ empty, as stopMover left them.
    mover_ = std::move(mover);
    session_ = std::move(session);
    ret->headSession = session_->engineEnd();
    if (fclarchive::hooks::takeHeadSendFailure()) {
        ret->headSession->injectSendErrors(1, EPIPE);
    }
    ret->copyId = kPrimaryCopy;
    ret->archFileAppType = fclarchive::kArchiveAppType;
    // Set only after a successful open; stopMover clears it.
    running_ = true;
    {
        std::lock_guard<std::mutex> lock(lastErrorMutex_);
        ++opened_;
    }
    FCL_LOG(1, "Opened archive file %s (%lld bytes)", path.c_str(), static_cast<long long>(info.st_size));
    return 0;
}

int FsRestoreArchive::refuseOpen(uint64_t archive, int error, const std::string& why) {
    FCL_ERROR("Archive open: %s", why.c_str());
    // setLastError takes and releases lastErrorMutex_ itself. It must run before the lock_guard
    // below, because std::mutex is not recursive.
    setLastError(why);
    std::lock_guard<std::mutex> lock(lastErrorMutex_);
    refused_.push_back({archive, why});
    return error;
}

FsRestoreArchive::Opens FsRestoreArchive::opens() const {
    std::lock_guard<std::mutex> lock(lastErrorMutex_);
    return {opened_, refused_};
}

void FsRestoreArchive::setLastError(const std::string& why) {
    std::lock_guard<std::mutex> lock(lastErrorMutex_);
    lastError_ = why;
}

std::string FsRestoreArchive::lastErrorText() const {
    std::lock_guard<std::mutex> lock(lastErrorMutex_);
    return lastError_;
}

bool FsRestoreArchive::isPipeLineRunning() {
    return running_;
}

int FsRestoreArchive::readBuffer(ReadBufArgs_t* args, ReadBufRet_t* ret) {
    ret->bufType = 0;
    ret->payloadLength = 0;
    ret->buffer = nullptr;
    ret->errorCode = 0;
    fclarchive::RingSlot* slot = nullptr;
    int error = 0;
    fclarchive::BufferRing::Take taken = fclarchive::BufferRing::Take::kIdle;
    // Given a beforeWait callback, a non-blocking take runs first, and the callback is called only
    // when nothing is queued, so it always comes before any wait.
    if (args != nullptr && args->beforeWait != nullptr) {
        taken = ring_.take(slot, error, std::chrono::milliseconds(0));
        if (taken == fclarchive::BufferRing::Take::kIdle) {
            args->beforeWait(args->context);
        }
    }
    // Waits at most kIdleWait (100 ms). An idle result still returns 1 with a null buffer, so the
    // caller polls again and can check its stop flag in between.
    if (taken == fclarchive::BufferRing::Take::kIdle) {
        taken = ring_.take(slot, error, kIdleWait);
    }
    switch (taken) {
        case fclarchive::BufferRing::Take::kBuffer:
            ret->bufType = slot->type;
            ret->payloadLength = slot->payloadLength;
            // This points into the slot's own memory, which stays valid until freeBuffer gives the
            // slot back.
            ret->buffer = slot->bytes();
            return 1;
        case fclarchive::BufferRing::Take::kIdle:
            return 1;
        case fclarchive::BufferRing::Take::kFailed: {
            ret->errorCode = error;
            std::string why = ring_.failureText();
            // The producer's own text is preferred; otherwise the text is built from the errno.
            setLastError(why.empty() ? std::string("archive read failed: ") + strerror(error) : why);
            return 0;
        }
    }
    return 0;
}

int FsRestoreArchive::freeBuffer(FreeBufArgs_t*, FreeBufRet_t*) {
    // Whatever the arguments, release gives back the buffer handed out most recently, and fails
    // when none is out.
    if (!ring_.release()) {
        FCL_ERROR("Buffer given back while none was handed out");
        return 0;
    }
    return 1;
}

bool FsRestoreArchive::isWZArchive() {
    return true;
}

bool FsRestoreArchive::handleRestoreHeadMessage(unsigned long code, wzsDatabuf*) {
    FCL_ERROR("Restore-head message 0x%lx offered to the archive reader, which takes none", code);
    return false;
}

void FsRestoreArchive::SendRestorePerfCounters(bool final) {
    if (final) {
        FCL_LOG(5, "Archive reader: final performance counters of client %s", clientName_.c_str());
    }
}

unsigned long long FsRestoreArchive::GetResourceConsumerId() {
    return 0;
}

int FsRestoreArchive::closePipeline(void*, void*) {
    stopMover();
    // Waking the consumer ends a take that is waiting, so a blocked readBuffer returns before its
    // kIdleWait runs out.
    ring_.wakeConsumer();
    return 0;
}

void FsRestoreArchive::stopMover() {
    // Cleared first, so isPipeLineRunning reports false while the teardown below runs.
    running_ = false;
    // The mover is told first, so that its thread ends while the session's does; what the session still hands it is
    // dropped. The session goes next, so nothing drives the mover once it is gone. The engine keeps the session's
    // address until its next open answers, and a thread of its own may still send a keep-alive on it meanwhile: the
    // closed end stays allocated (its sends fail) until the session after it is closed in turn.
    if (mover_) {
        mover_->stop();
    }
    if (session_) {
        // This assignment frees the end retired by the previous close, so at most one closed end
        // is kept alive.
        retiredEnd_ = session_->close();
        session_.reset();
    }
    mover_.reset();
}
