/*
 * Keeps a job's restart point: a thread offers the job's current item to the restart file every
 * 200 ms, and the destructor offers it once more after the thread ends. When the job has no
 * statistics or the file's init returns 0, the file is dropped and no thread starts.
 */
#include "tools/fcl-restore/RestartKeeper.h"

#include <chrono>
#include <vector>

#include "clRestore/engine/FclRestore.h"
#include "clRestore/engine/FsRestoreRestart.h"
#include "clRestore/engine/NamedItem.h"
#include "platform/log/LogWriter.h"

namespace fclhost {

std::string currentItemOf(FclRestore& job) {
    // The item and its name are read under the job's _restoreItemLock.
    std::lock_guard<std::mutex> hold(job._restoreItemLock);
    std::string named = fclprogress::namedItemOf(job);
    if (!named.empty()) {
        return named;
    }
    // No item, or one without a name, gives "".
    return job._restoreItem != nullptr && job._restoreItem->name != nullptr ? job._restoreItem->name : "";
}

RestartKeeper::RestartKeeper(FclRestore& job, uint64_t zendrelNumber, int64_t jobId)
    : job_(job), file_(new FsRestoreRestart) {
    if (job.getStatistics() == nullptr ||
        file_->init(static_cast<unsigned long>(zendrelNumber), jobId, job.getStatistics()) == 0) {
        FCL_ERROR("The restart file of job %lld cannot be kept", static_cast<long long>(jobId));
        // With no thread started the destructor returns early, so offer never runs on the null
        // file.
        file_.reset();
        return;
    }
    keeper_ = std::thread([this] { run(); });
}

RestartKeeper::~RestartKeeper() {
    if (!keeper_.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    keeper_.join();
    // Runs after the join, so it never overlaps an offer of run.
    offer();
}

void RestartKeeper::run() {
    std::unique_lock<std::mutex> hold(lock_);
    while (!wake_.wait_for(hold, std::chrono::milliseconds(200), [this] { return stop_; })) {
        offer();
    }
}

void RestartKeeper::offer() {
    std::string item = currentItemOf(job_);
    // The point is handed over as a char buffer ending in '\0'.
    std::vector<char> name(item.begin(), item.end());
    name.push_back('\0');
    if (file_->updateRestartInfo(name.data()) == 0) {
        FCL_ERROR("The restart point could not be written");
    }
}

}  // namespace fclhost
