/*
 * Keeps one restore job's counts of files and bytes in atomics. Once switchMultiThreadModeOn has
 * made the critical section, every update takes it. Per-file outcomes go through fileOutcome,
 * which books the sizes set by setCurrFileSizes and clears them. Items settled on another thread
 * go through settledOutcome with their own sizes. Byte-only updates go through addBytes. The
 * update tests compare the counters with the marks left by updatePercentDone and
 * updateNumBytesDone, or the clock with the last report's time.
 */
#include "clRestore/support/FsRestoreStatistics.h"

#include <ctime>
#include <limits>
#include <new>

#include "platform/threads/WzCriticalSection.h"

FsRestoreStatistics::FsRestoreStatistics(unsigned long numFilesToRestore)
    : _fileNum(0),
      _numFilesToRestore(numFilesToRestore),
      _numFilesSucceeded(0),
      _numFilesSkipped(0),
      _numFilesFailed(0),
      _numFilesProcessed(0),
      _lastPercentDone(0),
      _curFileSize(0),
      _curFileCompSize(0),
      _numBytesSucceeded(0),
      _numCompBytesSucceeded(0),
      _numBytesSkipped(0),
      _numBytesFailed(0),
      _numBytes(0),
      _lastBytesDone(0),
      _updateInterval(kDefaultUpdateIntervalSeconds),
      _lastUpdateTime(0),
      _objectsProcessed(0),
      _statsLock(nullptr) {}

FsRestoreStatistics::~FsRestoreStatistics() {
    // The statistics own the lock; when multi-thread mode was never switched on the pointer is
    // null and deleting it does nothing.
    delete _statsLock.load();
}

bool FsRestoreStatistics::switchMultiThreadModeOn() {
    if (_statsLock.load() != nullptr) {
        return true;
    }
    WzCriticalSection* made = nullptr;
    // A failed allocation (or a throwing constructor) yields false and leaves the statistics
    // without a lock, still in single-thread mode.
    try {
        made = new WzCriticalSection();
    } catch (...) {
        return false;
    }
    // Two threads switching at once keep the first lock made.
    WzCriticalSection* expected = nullptr;
    // On losing the race, `expected` holds the winner's lock, which stays in place; only the lock
    // made here is deleted.
    if (!_statsLock.compare_exchange_strong(expected, made)) {
        delete made;
    }
    return true;
}

void FsRestoreStatistics::book(Counter& count, Counter& bytes, unsigned long long size, unsigned long long compressed,
                               bool keepCompressed) {
    // One outcome moves the kind's count, its byte bucket and the byte total together. It also
    // advances both the processed count and the current file number. Only successes add compressed
    // bytes.
    ++count;
    bytes += size;
    _numBytes += size;
    if (keepCompressed) {
        _numCompBytesSucceeded += compressed;
    }
    ++_numFilesProcessed;
    ++_fileNum;
}

void FsRestoreStatistics::fileOutcome(Counter& count, Counter& bytes, bool keepCompressed) {
    WzCriticalSectionLock lock(_statsLock.load());
    // exchange takes each size and zeroes it in one step, so the next file starts from 0 even if
    // its sizes are never set.
    unsigned long long size = _curFileSize.exchange(0);
    unsigned long long compressed = _curFileCompSize.exchange(0);
    book(count, bytes, size, compressed, keepCompressed);
}

void FsRestoreStatistics::settledOutcome(Counter& count, Counter& bytes, unsigned long long size,
                                         unsigned long long compressed, bool keepCompressed) {
    WzCriticalSectionLock lock(_statsLock.load());
    book(count, bytes, size, compressed, keepCompressed);
}

void FsRestoreStatistics::itemLost(Loss what, int error) {
    LossCount& loss = _losses[static_cast<int>(what)];
    int none = 0;
    // Only the first nonzero error is kept: errors 13 and then 95 leave 13. An error of 0 counts
    // the item but leaves the slot open for a later one.
    loss.error.compare_exchange_strong(none, error);
    ++loss.items;
}

void FsRestoreStatistics::fileSucceeded() {
    fileOutcome(_numFilesSucceeded, _numBytesSucceeded, true);
}

void FsRestoreStatistics::fileFailed() {
    fileOutcome(_numFilesFailed, _numBytesFailed, false);
}

void FsRestoreStatistics::fileSkipped() {
    fileOutcome(_numFilesSkipped, _numBytesSkipped, false);
}

void FsRestoreStatistics::fileSucceeded(unsigned long long size, unsigned long long compSize) {
    settledOutcome(_numFilesSucceeded, _numBytesSucceeded, size, compSize, true);
}

void FsRestoreStatistics::succeededFileFailedLater() {
    WzCriticalSectionLock lock(_statsLock.load());
    // Guarded so the count cannot wrap below zero when no success was booked.
    if (_numFilesSucceeded > 0) {
        --_numFilesSucceeded;
    }
    ++_numFilesFailed;
}

void FsRestoreStatistics::fileFailed(unsigned long long size) {
    settledOutcome(_numFilesFailed, _numBytesFailed, size, 0, false);
}

void FsRestoreStatistics::fileSkipped(unsigned long long size) {
    settledOutcome(_numFilesSkipped, _numBytesSkipped, size, 0, false);
}

void FsRestoreStatistics::addBytes(Counter& bucket, unsigned long long n) {
    WzCriticalSectionLock lock(_statsLock.load());
    bucket += n;
    _numBytes += n;
}

void FsRestoreStatistics::bytesSucceeded(unsigned long long n) {
    addBytes(_numBytesSucceeded, n);
}

void FsRestoreStatistics::bytesFailed(unsigned long long n) {
    addBytes(_numBytesFailed, n);
}

void FsRestoreStatistics::bytesSkipped(unsigned long long n) {
    addBytes(_numBytesSkipped, n);
}

void FsRestoreStatistics::bytesCompressedSucceeded(unsigned long long n) {
    WzCriticalSectionLock lock(_statsLock.load());
    _numCompBytesSucceeded += n;
}

void FsRestoreStatistics::ObjectProcessed() {
    WzCriticalSectionLock lock(_statsLock.load());
    ++_objectsProcessed;
}

void FsRestoreStatistics::setCurrFileSize(unsigned long long n) {
    WzCriticalSectionLock lock(_statsLock.load());
    _curFileSize = n;
}

void FsRestoreStatistics::setCurrFileCompSize(unsigned long long n) {
    WzCriticalSectionLock lock(_statsLock.load());
    _curFileCompSize = n;
}

void FsRestoreStatistics::setCurrFileSizes(unsigned long long size, unsigned long long compSize) {
    // The reader sets the sizes at an item's end and again as it records the item, most often to what they are.
    if (_curFileSize.load() == size && _curFileCompSize.load() == compSize) {
        return;
    }
    WzCriticalSectionLock lock(_statsLock.load());
    _curFileSize = size;
    _curFileCompSize = compSize;
}

void FsRestoreStatistics::setNumFilesToRestore(unsigned long n) {
    WzCriticalSectionLock lock(_statsLock.load());
    _numFilesToRestore = n;
}

bool FsRestoreStatistics::timeToUpdateByFiles() {
    WzCriticalSectionLock lock(_statsLock.load());
    return getPercentDone() != _lastPercentDone.load();
}

bool FsRestoreStatistics::timeToUpdateByBytes() {
    WzCriticalSectionLock lock(_statsLock.load());
    // Due once more than 65535 bytes have passed since the last mark: 70000 booked after a mark of
    // 0 answers true.
    return _numBytes.load() - _lastBytesDone.load() > 0xFFFFu;
}

bool FsRestoreStatistics::timeToUpdateByTime() {
    std::int64_t current = now();
    std::int64_t last = _lastUpdateTime.load();
    // The whole 64-bit difference: seconds counted in 32 bits read as negative from 2038 on, and no report would
    // ever be due by time again. Of callers that find the interval passed at once, the one that moves the time on
    // answers true.
    return current - last >= _updateInterval.load() && _lastUpdateTime.compare_exchange_strong(last, current);
}

unsigned int FsRestoreStatistics::getPercentDone() const {
    unsigned long long announced = _numFilesToRestore;
    // No files announced would divide by zero; the job then counts as complete.
    if (announced == 0) {
        return 100;
    }
    // Exact integer arithmetic: 128 bits hold the sum of two 64-bit counts times 100.
    unsigned __int128 done = static_cast<unsigned __int128>(_numFilesSucceeded.load()) + _numFilesFailed.load();
    // Rounded down: 3 succeeded plus 1 failed of 8 announced gives 400 / 8 = 50, and 2 of 3 gives
    // 200 / 3 = 66.
    unsigned __int128 percent = done * 100u / announced;
    const unsigned int most = std::numeric_limits<unsigned int>::max();
    // Counts set beyond those announced (setFilesSucceeded, setNumFilesToRestore) can push the
    // ratio past 100 or past 32 bits; the latter is clamped.
    return percent > most ? most : static_cast<unsigned int>(percent);
}

std::int64_t FsRestoreStatistics::now() const {
    return static_cast<std::int64_t>(time(nullptr));
}
