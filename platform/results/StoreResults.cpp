/*
 * Keeps one job's result lines in a file in that job's directory, adding each line to pending_
 * under mutex_ and writing what waits with a single appendWhole call. openFile must run first;
 * until then, and after closeFile, addLine answers EBADF. The open, line, flush and close paths
 * pass their errno through noted(), which records the first failure in the process in g_lost for
 * firstLostWrite(). The fault counters let tests fail the next opens or line writes.
 */
#include "platform/results/StoreResults.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "platform/files/WholeIo.h"
#include "platform/log/LogWriter.h"
#include "platform/results/ResultsText.h"
#include "platform/settings/PlatformPaths.h"

namespace {

const char kStoreFileName[] = "restore.results";
const char kRawFileName[] = "restore.out";

// For zendrel 3 and job 42 this appends "/3/42/"; the trailing slash lets filePath() append
// fileName_ directly.
std::string jobDirectory(unsigned int zendrelNumber, long long jobId) {
    char tail[64];
    snprintf(tail, sizeof tail, "/%u/%lld/", zendrelNumber, jobId);
    return wzplatform::resultsDirectory() + tail;
}

// Answers 0 when no fault is taken; a fault armed with 0 becomes EIO, so a taken fault always
// fails the call.
int armed(wzfault::FaultCounter& faults) {
    int error = 0;
    if (!faults.take(&error)) {
        return 0;
    }
    return error != 0 ? error : EIO;
}

// Shared by every store and kept until forgetLostWrites(): it holds only the earliest failure.
std::mutex g_lostLock;
StoreResults::LostWrite g_lost;

}  // namespace

StoreResults::LostWrite StoreResults::firstLostWrite() {
    std::lock_guard<std::mutex> hold(g_lostLock);
    return g_lost;
}

void StoreResults::forgetLostWrites() {
    std::lock_guard<std::mutex> hold(g_lostLock);
    g_lost = LostWrite();
}

// Only the first error is kept: a later failure, even in another store's file, does not overwrite
// its path or errno.
int StoreResults::noted(int error) const {
    if (error != 0) {
        std::lock_guard<std::mutex> hold(g_lostLock);
        if (g_lost.error == 0) {
            g_lost.path = filePath();
            g_lost.error = error;
        }
    }
    return error;
}

StoreResults::StoreResults(unsigned int zendrelNumber, long long jobId, bool, const char* name)
    : directory_(jobDirectory(zendrelNumber, jobId)),
      fileName_(name != nullptr && *name != '\0' ? name : kStoreFileName) {}

StoreResults::~StoreResults() {
    closeFile();
}

wzfault::FaultCounter& StoreResults::openFaults() {
    static wzfault::FaultCounter faults;
    return faults;
}

wzfault::FaultCounter& StoreResults::writeFaults() {
    static wzfault::FaultCounter faults;
    return faults;
}

std::string StoreResults::getDirectory() const {
    return directory_;
}

std::string StoreResults::filePath() const {
    return directory_ + fileName_;
}

int StoreResults::prepareDirectory(int kind) {
    if (kind != kRestoreResults) {
        return EINVAL;
    }
    if (int error = armed(openFaults())) {
        return error;
    }
    return wzplatform::makeDirectories(directory_) ? 0 : errno;
}

int StoreResults::openFile(int kind, bool, bool) {
    if (int error = prepareDirectory(kind)) {
        return noted(error);
    }
    int fd = wzplatform::openFile(filePath(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) {
        return noted(errno);
    }
    // Lines still waiting for the old descriptor are written to it before it closes, so they never
    // go to the new file.
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ >= 0) {
        writePendingLocked();
        ::close(fd_);
    }
    fd_ = fd;
    return 0;
}

int StoreResults::openRaw(int kind, std::string& path) {
    if (int error = prepareDirectory(kind)) {
        return error;
    }
    path = directory_ + kRawFileName;
    return 0;
}

int StoreResults::putLine(const char* line, bool) {
    return noted(addLine({line != nullptr ? line : ""}, nullptr, true));
}

int StoreResults::setRestoreStatusOnObject(const char* line, int status, bool) {
    return noted(addLine({line != nullptr ? line : ""}, &status, false));
}

int StoreResults::setRestoreStatusOnObject(std::initializer_list<std::string_view> pieces, int status) {
    return noted(addLine(pieces, &status, false));
}

int StoreResults::addLine(std::initializer_list<std::string_view> pieces, const int* status, bool writeNow) {
    if (int error = armed(writeFaults())) {
        return error;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0) {
        return EBADF;
    }
    // The age starts only with the first waiting line, so kPendingAge is measured from the oldest
    // one.
    if (pending_.empty()) {
        waiting_.begin();
    }
    wzresults::appendOneLine(pending_, pieces);
    // The tab and the status, when given, and the line's end, in one append.
    char tail[16];
    char* end = tail;
    if (status != nullptr) {
        *end++ = '\t';
        // Sixteen bytes hold the tab, the longest int ("-2147483648", 11 characters) and the
        // newline; the limit keeps one byte free for the newline.
        end = std::to_chars(end, tail + sizeof tail - 1, *status).ptr;
    }
    *end++ = '\n';
    pending_.append(tail, static_cast<size_t>(end - tail));
    // putLine passes writeNow, so its line and every item line before it go out at once.
    if (writeNow || pending_.size() >= kPendingBytes || waiting_.olderThan(kPendingAge)) {
        return writePendingLocked();
    }
    return 0;
}

int StoreResults::flushPending() {
    std::lock_guard<std::mutex> lock(mutex_);
    return noted(writePendingLocked());
}

int StoreResults::flushIfStale() {
    if (!waiting_.olderThan(kPendingAge)) {
        return 0;
    }
    return flushPending();
}

int StoreResults::writePendingLocked() {
    if (pending_.empty()) {
        return 0;
    }
    // Whole lines or none: a write cut short (a full disk) leaves no fragment for the next line to run into.
    const int rc = fd_ < 0 ? EBADF : wzfiles::appendWhole(fd_, pending_.data(), pending_.size());
    // The lines are dropped even when the write fails; the caller learns of the loss only from the
    // returned errno.
    pending_.clear();
    waiting_.end();
    return rc;
}

int StoreResults::closeFile() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0) {
        return EBADF;
    }
    const int written = writePendingLocked();
    const int rc = ::close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    // A failed write of the waiting lines outranks a failed close in the answer.
    return noted(written != 0 ? written : rc);
}
