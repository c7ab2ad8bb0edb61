/*
 * Implements the pipeline test job and fixture. PipelineJob's handlers stand in for the parameter
 * and source-path handlers and turn each buffer the reader hands over into an event string. Each
 * event is recorded under one mutex together with the effective uid and gid of the calling thread.
 * Tests synchronise with the reader through that record: waitFor rescans the events on each
 * notification, and holdAt, waitHeld and release park the reader inside record until the test lets
 * it go. The fixture creates the media and destination directories and points the archive reader
 * at the media directory. It sends the parameters, one source path, opens, seeks and the closing
 * handshake over the FIR session.
 */
#include "tests/unit/engine/PipelineFixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "clRestore/factory/FsRestoreUnixObjectsFactory.h"
#include "clRestore/stream/ConvertCXFileHeader.h"
#include "platform/archive/ArchiveHooks.h"
#include "platform/seek/SeekDecision.h"
#include "protocol/PipelineBuffer.h"

namespace jobtest {

// These counters are static, so they count across every TrackedObject in the process, and nothing
// here resets them.
std::atomic<int> TrackedObject::closes{0};
std::atomic<int> TrackedObject::destroyed{0};

// ---- the job ----

std::vector<std::string> PipelineJob::events() const {
    // A copy is returned under the lock so tests can read while the reader thread keeps recording.
    std::lock_guard<std::mutex> lock(m_);
    return events_;
}

std::vector<std::string> PipelineJob::streamEvents() const {
    std::vector<std::string> stream;
    for (const std::string& event : events()) {
        if (event != "SET_PARAMS" && event != "SRC_PATH") {
            stream.push_back(event);
        }
    }
    return stream;
}

std::vector<std::pair<uid_t, gid_t>> PipelineJob::identities() const {
    std::lock_guard<std::mutex> lock(m_);
    return identities_;
}

void PipelineJob::holdAt(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(m_);
    holdAt_ = prefix;
    // Clearing held_ makes waitHeld wait for a new match rather than report an earlier one.
    held_ = false;
}

bool PipelineJob::waitHeld(int ms) {
    std::unique_lock<std::mutex> lock(m_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return held_; });
}

void PipelineJob::release() {
    std::lock_guard<std::mutex> lock(m_);
    // Clearing holdAt_ both wakes a parked record, whose predicate then holds, and disarms the
    // hold so later events no longer match.
    holdAt_.clear();
    changed_.notify_all();
}

bool PipelineJob::waitFor(const std::string& prefix, int ms) {
    std::unique_lock<std::mutex> lock(m_);
    // Every event is rescanned on each wake, so a match recorded before waitFor was called counts
    // at once. For example, the prefix "HDR" matches "HDR a pre=4".
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
        for (const std::string& event : events_) {
            if (event.compare(0, prefix.size(), prefix) == 0) {
                return true;
            }
        }
        return false;
    });
}

void PipelineJob::record(const std::string& event) {
    std::unique_lock<std::mutex> lock(m_);
    events_.push_back(event);
    // The identity is stored at the same index as its event.
    identities_.emplace_back(geteuid(), getegid());
    // The notification is sent before any hold, so a waitFor for this same event succeeds even
    // while record then stays parked.
    changed_.notify_all();
    if (!holdAt_.empty() && event.compare(0, holdAt_.size(), holdAt_) == 0) {
        held_ = true;
        changed_.notify_all();
        // Waiting releases m_, so release() and the readers can take it while the reader thread
        // stays parked here.
        changed_.wait(lock, [this] { return holdAt_.empty(); });
    }
}

void PipelineJob::note(const std::string& event, int len) {
    // A negative length means the handler has none. For example, READ_ERR is recorded bare, while
    // a 512-byte data buffer becomes "DATA 512".
    record(len >= 0 ? event + " " + std::to_string(len) : event);
}

bool PipelineJob::OnMsgSetParams(FSRSetParams* rec) {
    _setParams->options = rec->options;
    _setParams->numSrcPaths = rec->numSrcPaths;
    // The destination is copied into a buffer owned by _setParams, replacing any earlier one. A
    // null destDir leaves it null.
    delete[] _setParams->destDir;
    _setParams->destDir = nullptr;
    if (rec->destDir != nullptr) {
        _setParams->destDir = new char[strlen(rec->destDir) + 1];
        strcpy(_setParams->destDir, rec->destDir);
    }
    record("SET_PARAMS");
    return true;
}

bool PipelineJob::OnMsgSrcPath(FSRSrcPath*) {
    // The increment comes before the comparison, so with numSrcPaths 1 the first path builds the
    // factory. With numSrcPaths 0 the counts never match and no factory is built.
    if (++pathsSeen_ == _setParams->numSrcPaths && setup.buildFactory) {
        delete _factory;
        _factory = new FsRestoreUnixObjectsFactory(nullptr, nullptr, 0, _setParams->destDir, _setParams->options, this);
        if ((_setParams->options & FSR_OPT_RESTART) != 0) {
            // The restart point is taken only when the options include FSR_OPT_RESTART.
            _restartFileNum = setup.restartPoint;
        }
    }
    record("SRC_PATH");
    return true;
}

bool PipelineJob::OnMsgRestartInfo() {
    // Records whether the reader thread was running when the restart info arrived.
    record("RESTART_INFO running=" + std::to_string(static_cast<int>(_plThreadRunning)));
    return true;
}

void PipelineJob::ProcessPlFsPreHdr(FSRPreHeader* prehdr, CXFileHeader*) {
    // What taking a pre-header apart leaves: flags that the next header must see.
    prehdr->flags = 0x4;
    record("PREHDR");
}

void PipelineJob::OnBufferPlFsHdr(void* buf, CXFileHeader* hdr, FSRPreHeader* prehdr) {
    // The header is copied out of the buffer payload and converted from network order in place
    // before its name is read.
    memcpy(static_cast<void*>(hdr), PipelineBufPayload(buf), CXHDR_SIZE);
    ConvertCXFileHeaderFromNetOrder(hdr, hdr);
    record(std::string("HDR ") + hdr->h_filename + " pre=" + std::to_string(prehdr->flags));
    // The hook runs on the reader thread after the event is recorded, so a waiter already sees the
    // HDR event.
    if (onHeader) {
        onHeader(*this, *hdr);
    }
}

void PipelineJob::OnBufferPlFsEof(void*, CXFileHeader* hdr) {
    record(std::string("EOF ") + hdr->h_filename);
}

void PipelineJob::OnBufferPlFsBadEof(void*, CXFileHeader* hdr) {
    record(std::string("BAD_FILE ") + hdr->h_filename);
}

// ---- archive files ----

int packTree(const std::string& source, const std::string& media, int archives) {
    const std::string tool = fcltest::toolsDirectory() + "/fcl-pack/fcl-pack";
    const std::string count = std::to_string(archives);
    pid_t child = fork();
    if (child == 0) {
        // Only the tool's stdout is silenced, so its stderr still reaches the test output.
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        execl(tool.c_str(), tool.c_str(), "--archives", count.c_str(), source.c_str(), media.c_str(),
              static_cast<char*>(nullptr));
        // 127 is the child's status when execl fails.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal answers 128 plus the signal, so SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<int> statusesOf(const std::string& resultsFile, const std::string& suffix) {
    std::vector<int> statuses;
    std::istringstream in(fcltest::readFile(resultsFile));
    for (std::string line; std::getline(in, line);) {
        // The path runs up to the first blank and the status follows the last tab; lines without
        // either are skipped. For example, "/a/b.txt x\t3" gives the path "/a/b.txt" and status 3.
        const size_t blank = line.find(' ');
        const size_t tab = line.rfind('\t');
        if (blank == std::string::npos || tab == std::string::npos) {
            continue;
        }
        const std::string path = line.substr(0, blank);
        if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
            statuses.push_back(std::stoi(line.substr(tab + 1)));
        }
    }
    return statuses;
}

fir::FirJobResult runHostedJob(FclRestore& job, CWzNetwork* engineEnd, fir::FirSession& session,
                               const fir::FirJobOptions& options) {
    // The job's side runs on its own thread while this thread drives the FIR side. finalize runs
    // even when initialize fails.
    std::thread host([&] {
        char name[] = "fclrestore-test";
        if (job.initialize(engineEnd, name, nullptr)) {
            job.receiveRestoreMsgs();
        }
        job.finalize();
    });
    fir::FirJobResult result = fir::runDefaultJob(session, options);
    // The join comes only after the FIR job ends, so `job` and `engineEnd` stay in use until then.
    host.join();
    return result;
}

// ---- the fixture ----

PipelineFixture::PipelineFixture() : media_(scratch_ / "media"), dest_(scratch_ / "dest") {
    // A failed mkdir, for example because the directory already exists, fails the test, but
    // construction goes on.
    EXPECT_EQ(mkdir(media_.c_str(), 0755), 0);
    EXPECT_EQ(mkdir(dest_.c_str(), 0755), 0);
    // The media directory and both hook sets are process-wide, so they are set up here and reset
    // in the destructor.
    FsRestoreArchive::setMediaDirectory(media_);
    fclarchive::hooks::reset();
    wzseek::hooks::reset();
}

PipelineFixture::~PipelineFixture() {
    // The job is destroyed before the media directory and hooks are reset.
    destroyJob();
    FsRestoreArchive::setMediaDirectory("");
    fclarchive::hooks::reset();
    wzseek::hooks::reset();
}

PipelineJob* PipelineFixture::startPipelineJob(unsigned long options, const PipelineSetup& setup,
                                               const InitDataPlan& plan) {
    // The log capture starts before the job is made, so start-up lines are captured too.
    log_ = std::make_unique<wzlog::ScopedCapture>();
    PipelineJob* job = makeJob<PipelineJob>();
    job->setup = setup;
    EXPECT_EQ(startJob(plan), FSR_MSG_SUCCESS);
    runReceiveLoop();
    FSRSetParams params;
    params.destDir = &dest_[0];
    params.numSrcPaths = 1;
    params.options = options;
    send(FSR_MSG_SET_PARAMS, &params, sizeof params);
    std::string root = "/root";
    FSRSrcPath path;
    path.path = &root[0];
    send(FSR_MSG_SRC_PATH, &path, sizeof path);
    // The source-path handler records SRC_PATH only after building the factory, so the factory
    // exists on return when setup.buildFactory is set.
    EXPECT_TRUE(job->waitFor("SRC_PATH", 10000));
    return job;
}

void PipelineFixture::send(unsigned long code, const void* record, size_t length) {
    EXPECT_FALSE(fir_->send(code, record, length).IsError()) << WZS_PRIM_STRING(code);
}

unsigned long PipelineFixture::openArchive(uint64_t id) {
    FSROpenArchive open;
    open.zendrelId = 2;
    open.archiveFileId = id;
    send(FSR_MSG_OPEN_ARCHIVE, &open, sizeof open);
    fir::FirMessage answer;
    // Answers 0 when neither success nor failure came within 20 s.
    return fir_->waitFor({FSR_MSG_SUCCESS, FSR_MSG_FAILURE}, 20000, &answer) ? answer.code : 0;
}

void PipelineFixture::seek(const std::vector<uint64_t>& offsets) {
    // `array` points into `entries`, which lives until send returns.
    std::vector<FSRSeekArchive> entries(offsets.size());
    for (size_t i = 0; i < offsets.size(); ++i) {
        entries[i].offset = offsets[i];
    }
    FSRSeekArchiveArray array;
    array.count = static_cast<uint32_t>(entries.size());
    array.entries = entries.data();
    send(FSR_MSG_SEEK_TO_OFFSET, &array, sizeof array);
}

void PipelineFixture::finishJob() {
    // The archive-close message is sent and its echo awaited before the restore end.
    send(FSR_MSG_WAIT_ARCHIVE_CLOSED);
    EXPECT_TRUE(fir_->waitFor({FSR_MSG_WAIT_ARCHIVE_CLOSED}, 20000));
    send(FSR_MSG_RESTORE_END);
    endJob();
}

bool eventually(const std::function<bool()>& condition, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // A condition that already holds returns at once. Otherwise it polls every 10 ms and answers
    // false only after a failed check past the deadline.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool PipelineFixture::readerEnded(int ms) {
    // The running flag is polled, read without any lock of the fixture's.
    return eventually([this] { return job_->_plThreadRunning == 0; }, ms);
}

void PipelineFixture::expectEveryBufferGivenBackOnce() {
    // A count of 0 means every buffer handed out came back. The absence of the log line means none
    // came back while none was out.
    EXPECT_EQ(job_->_archive->buffersHandedOut(), 0u);
    EXPECT_FALSE(log().contains("Buffer given back while none was handed out"));
}

bool PipelineFixture::logged(const std::string& text, int ms) {
    return eventually([&] { return log().contains(text); }, ms);
}

}  // namespace jobtest
