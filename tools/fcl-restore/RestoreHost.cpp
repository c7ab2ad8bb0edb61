#include "tools/fcl-restore/RestoreHost.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "clRestore/engine/FclRestore.h"
#include "clRestore/engine/NamedItem.h"
#include "clRestore/support/FsRestoreStatistics.h"
#include "platform/archive/ArchiveFormat.h"
#include "platform/archive/FsRestoreArchive.h"
#include "platform/archive/MediaRecord.h"
#include "platform/files/RewrittenInPlace.h"
#include "platform/files/TemporaryNames.h"
#include "platform/jobs/WZJobClient.h"
#include "platform/log/LogWriter.h"
#include "platform/results/ResultsText.h"
#include "platform/results/StoreResults.h"
#include "platform/session/CWzNetwork.h"
#include "platform/settings/WZPlatformAgents.h"
#include "platform/settings/WZPlatformInfo.h"
#include "platform/support/FXErrorUtil.h"
#include "protocol/FsrMessages.h"
#include "protocol/FsrRecords.h"
#include "tools/fcl-restore/BackupIndex.h"
#include "tools/fcl-restore/FailedItems.h"
#include "tools/fcl-restore/FailureReason.h"
#include "tools/fcl-restore/FirAccount.h"
#include "tools/fcl-restore/FirListener.h"
#include "tools/fcl-restore/HostLog.h"
#include "tools/fcl-restore/HostMessages.h"
#include "tools/fcl-restore/HostPaths.h"
#include "tools/fcl-restore/HostSettings.h"
#include "tools/fcl-restore/HostSetup.h"
#include "tools/fcl-restore/InterruptWatch.h"
#include "tools/fcl-restore/JobAccount.h"
#include "tools/fcl-restore/JobRecord.h"
#include "tools/fcl-restore/MappingFile.h"
#include "tools/fcl-restore/PeerJobCheck.h"
#include "tools/fcl-restore/PeerRelay.h"
#include "tools/fcl-restore/ProgressDisplay.h"
#include "tools/fcl-restore/RestartKeeper.h"
#include "tools/fcl-restore/ResultsKeeper.h"
#include "tools/fcl-restore/ResultsPlace.h"
#include "tools/fir/FirJob.h"

namespace fclhost {
namespace {

using Clock = std::chrono::steady_clock;

// The job object's destructor is not virtual, so the host's is of a final class: deleted as the class it was made.
class HostJob final : public FclRestore {};
using JobPtr = std::unique_ptr<HostJob>;

// What stops the job when the user interrupts it; set once the session exists.
class StopRequest {
public:
    void arm(std::function<void()> stop) {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = std::move(stop);
        if (requested_ && stop_) {
            stop_();
        }
    }
    void request() {
        std::lock_guard<std::mutex> hold(lock_);
        requested_ = true;
        if (stop_) {
            stop_();
        }
    }
    bool requested() const {
        std::lock_guard<std::mutex> hold(lock_);
        return requested_;
    }

private:
    mutable std::mutex lock_;
    std::function<void()> stop_;
    bool requested_ = false;
};

int64_t jobIdFromClock() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The job the in-process FIR plays, as the host decided it.
fir::FirJobOptions firOptionsOf(const JobRecord& job, bool resumed) {
    fir::FirJobOptions fo;
    fo.mediaDir = job.mediaDir;
    fo.destDir = job.destDir;
    fo.paths = job.paths;
    fo.stripLevel = job.stripLevel;
    fo.overwrite = job.overwrite;
    fo.jobId = job.jobId;
    fo.zendrelNumber = job.zendrelNumber;
    if (resumed) {
        // The engine opens the job's restart state. Its skip is not asked for: the folders below the restart point
        // would never come again, and folder times are set only at a job's end, so those of a cut job are not set.
        // Every item comes again instead; those the cut job finished (named only once whole) are kept as they are.
        fo.extraOptions |= FSR_OPT_RESTART;
    }
    return fo;
}

class HostRun {
public:
    HostRun(const PreparedJob& prepared, const JobRecord* job, std::string mapFile, bool resumed,
            unsigned progressSeconds, const fclarchive::MediaCheck& media, std::ostream& err)
        : prepared_(prepared),
          job_(job),
          media_(media),
          resumed_(resumed),
          progressSeconds_(progressSeconds),
          err_(err),
          account_(prepared.mediaDir, prepared.destDir, std::move(mapFile)) {
        account_.useMedia(media_);
        if (job_ != nullptr) {
            AskedJob asked;
            asked.destDir = job_->destDir;
            asked.paths = job_->paths;
            asked.stripLevel = job_->stripLevel;
            asked.restart = resumed_;
            account_.askFor(asked);
            if (prepared.announcedBytes) {
                account_.announce(*prepared.announcedBytes);
            }
        }
    }
    // `listener`: where the external FIR comes; null to play the job with the in-process FIR.
    JobSummary run(FirListener* listener);

private:
    bool connect(FirListener* listener);
    bool listenForFir(FirListener& listener);
    // Waits for a FIR the listener lets in; false (connectError_ says why) when the wait failed or was stopped.
    bool waitForFir(FirListener& listener, std::unique_ptr<CWzNetwork>* peer);
    void runJob();
    void onSignal(int signo, int count);
    bool jobSucceeded() const;
    JobFacts factsOfEnd();
    // The archive files the engine could not open, of those the media's check did not name before the job.
    void noteUnopenedArchives(JobFacts* facts);
    // The item the job was at, named where the job puts it.
    std::string currentDestination() const;

    const PreparedJob& prepared_;
    const JobRecord* job_;
    const fclarchive::MediaCheck& media_;
    const bool resumed_;
    const unsigned progressSeconds_;
    std::ostream& err_;
    JobAccount account_;
    StopRequest stop_;
    std::unique_ptr<PeerRelay> relay_;
    std::unique_ptr<CWzNetwork> engineEnd_;
    std::unique_ptr<fir::FirSession> fir_;
    fir::FirJobResult firResult_;
    JobPtr engine_;
    bool started_ = false;
    std::atomic<int> interruptSignal_{0};
    std::string connectError_;
};

void HostRun::onSignal(int signo, int count) {
    if (count > 1) {
        // A second interrupt means now: end the process as the signal would have.
        signal(signo, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signo);
        pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        raise(signo);
        // The engine may have set the signal to be ignored again in between.
        _exit(128 + signo);
    }
    interruptSignal_ = signo;
    wzlog::writeAll(STDERR_FILENO, "\nfcl-restore: stopping the job (interrupt again to quit at once)\n");
    HOST_STEP("The host was interrupted (signal %d): the job is asked to stop", signo);
    stop_.request();
}

bool HostRun::connect(FirListener* listener) {
    if (listener != nullptr) {
        return listenForFir(*listener);
    }
    std::unique_ptr<CWzNetwork> firEnd;
    CQiError error = CWzNetwork::makePair(&firEnd, &engineEnd_);
    if (error.IsError()) {
        connectError_ = "cannot make the job's session: " + error.AsString();
        return false;
    }
    fir::FirKeep keep;
    keep.answersOnly = true;
    fir_ = std::make_unique<fir::FirSession>(std::move(firEnd), keep);
    // The stop, then the end: the engine ends a stopped job through its ordinary end, as failed.
    stop_.arm([this] {
        fir_->send(FSR_MSG_STOP);
        fir_->send(FSR_MSG_RESTORE_END);
    });
    return true;
}

bool HostRun::waitForFir(FirListener& listener, std::unique_ptr<CWzNetwork>* peer) {
    // An interrupt ends the wait for a FIR that never comes at once; the bound on each wait only serves a listener
    // that cannot be woken.
    stop_.arm([&listener] { listener.wake(); });
    struct Disarm {
        StopRequest& stop;
        ~Disarm() { stop.arm(nullptr); }
    } disarm{stop_};
    std::string why;
    for (;;) {
        FirListener::Wait wait = listener.accept(1000, peer, &why);
        if (wait == FirListener::Wait::Accepted) {
            return true;
        }
        if (wait == FirListener::Wait::Refused) {
            err_ << "fcl-restore: " << why << std::endl;
            FCL_ERROR("%s", why.c_str());
        } else if (wait == FirListener::Wait::Failed) {
            connectError_ = "no FIR connected: " + why;
            return false;
        }
        if (stop_.requested()) {
            connectError_ = "stopped before a FIR connected";
            return false;
        }
    }
}

bool HostRun::listenForFir(FirListener& listener) {
    err_ << "fcl-restore: waiting for the FIR on " << listener.address() << std::endl;
    std::unique_ptr<CWzNetwork> peer;
    if (!waitForFir(listener, &peer)) {
        return false;
    }
    const std::string dest = prepared_.destDir;
    const std::string settings = prepared_.settingsFile;
    JobAccount* account = &account_;
    relay_ = std::make_unique<PeerRelay>(
        std::move(peer), [dest, settings, account](unsigned long code, const char* record, unsigned long length) {
            std::string refused = checkPeerDestination(code, record, length, dest);
            if (refused.empty()) {
                account->noteRelayed(code, record, length);
            }
            if (refused.empty() && code == FSR_MSG_SET_PARAMS) {
                // The external FIR chooses whether existing items are replaced; the engine reads the choice from the
                // settings once these parameters and the source paths came.
                const auto* params = reinterpret_cast<const FSRSetParams*>(record);
                appendOverwriteChoice(settings, (params->options & FSR_OPT_OVERWRITE) != 0, &refused);
            }
            return refused;
        });
    if (!relay_->start(&connectError_)) {
        return false;
    }
    engineEnd_ = relay_->takeEngineEnd();
    CWzNetwork* session = engineEnd_.get();
    stop_.arm([session] { session->shutdown(); });
    return true;
}

void HostRun::runJob() {
    std::thread firThread;
    if (fir_) {
        firThread = std::thread([this, fo = firOptionsOf(*job_, resumed_)] {
            firResult_ = fir::runDefaultJob(*fir_, fo);
            // The engine sees the FIR leave, also when the driver gave up before the job started.
            fir_->close();
        });
    }
    std::string clientName = WZPI_Focus::getFocusClientName(true);
    std::vector<char> name(clientName.begin(), clientName.end());
    name.push_back('\0');
    engine_ = std::make_unique<HostJob>();
    started_ = engine_->initialize(engineEnd_.get(), name.data(), nullptr);
    if (started_) {
        account_.follow([this] { return engine_->getStatistics(); });
        setEngineLineTaker(&account_);
        ProgressDisplay display(STDOUT_FILENO, progressSeconds_, [this] { return account_.progress(); });
        std::unique_ptr<RestartKeeper> keeper;
        if (job_ != nullptr) {
            keeper = std::make_unique<RestartKeeper>(*engine_, job_->zendrelNumber, job_->jobId);
        }
        engine_->receiveRestoreMsgs();
        engine_->finalize();
        setEngineLineTaker(nullptr);
    }
    // The FIR's waits end with the session.
    engineEnd_->shutdown();
    if (firThread.joinable()) {
        firThread.join();
    }
}

bool HostRun::jobSucceeded() const {
    // As the job's own end decides (finalize); the in-process FIR must also have seen the job end well, and an
    // external one must not have been refused.
    const bool engineSucceeded =
        (engine_->_fatalError == 0 && engine_->_stopReceived == 0) || engine_->_suppressFailure != 0;
    return started_ && engineSucceeded && !stop_.requested() &&
           (!fir_ || firResult_.outcome == fir::FirOutcome::Succeeded ||
            firResult_.outcome == fir::FirOutcome::ItemsMissing) &&
           (!relay_ || relay_->refusal().empty());
}

JobFacts HostRun::factsOfEnd() {
    JobFacts facts;
    facts.interrupted = stop_.requested();
    facts.refusal = relay_ ? relay_->refusal() : "";
    facts.started = started_;
    const bool firFailedFirst =
        fir_ && (firResult_.outcome == fir::FirOutcome::BadMedia || firResult_.outcome == fir::FirOutcome::BadOptions);
    const std::string firAccount = std::string("the FIR driver reports ") + fir::outcomeName(firResult_.outcome) +
                                   (firResult_.reason.empty() ? "" : ": " + firResult_.reason);
    if (firFailedFirst) {
        facts.firGaveUp = firAccount;
    } else if (fir_ && firResult_.outcome != fir::FirOutcome::Succeeded) {
        facts.firAccount = firAccount;
    } else if (relay_ && relay_->peerLeft() && !account_.heardOfRelayed()) {
        // The engine, which never had its job, would blame the job's parameters.
        facts.firGaveUp = "the FIR closed its session before it sent the job";
    } else if (relay_ && relay_->peerLeft()) {
        facts.firAccount = "the FIR closed its session before the job's end";
    }
    facts.engineReason = engine_->getFailureReason();
    facts.archiveReason = engine_->getReaderFailure();
    for (const JMPendingCause& cause : wzplatform::pendingCauses()) {
        if (cause.jobId == engine_->getJobID()) {
            facts.pendingCauses.push_back(cause.code);
        }
    }
    // A damaged backup cuts the item the damage falls in, which the job may never have begun: the index names it.
    const std::string damaged = facts.archiveReason.empty() ? "" : account_.damagedItem(facts.archiveReason);
    facts.currentItem = damaged.empty() ? currentDestination() : damaged;
    facts.destination = destinationStateOf(prepared_.destDir);
    return facts;
}

void HostRun::noteUnopenedArchives(JobFacts* facts) {
    if (engine_->_archive == nullptr) {
        return;
    }
    const FsRestoreArchive::Opens opens = engine_->_archive->opens();
    std::vector<uint64_t> unopened;
    for (const FsRestoreArchive::RefusedOpen& refused : opens.refused) {
        // One the media's check found lost was named before the job, with what to do.
        const bool told = std::any_of(media_.lost.begin(), media_.lost.end(), [&](const fclarchive::LostArchive& lost) {
            return lost.number == refused.archiveFileId;
        });
        if (told && refused.why == facts->archiveReason) {
            // The reader's failure is that same open: said once, by the media's check.
            facts->archiveReason.clear();
        } else if (!told && std::find(unopened.begin(), unopened.end(), refused.archiveFileId) == unopened.end()) {
            facts->unopened.push_back(refused.why);
            unopened.push_back(refused.archiveFileId);
        }
    }
    facts->noArchiveOpened = opens.opened == 0 && !facts->unopened.empty();
    account_.noteUnopened(std::move(unopened));
}

std::string HostRun::currentDestination() const {
    const std::string source = currentItemOf(*engine_);
    return source.empty() ? source : account_.destinationOf(source);
}

JobSummary HostRun::run(FirListener* listener) {
    JobSummary& summary = account_.summary();
    summary.resultsDir = prepared_.resultsDir;
    summary.logFile = prepared_.logFile;
    // Watched until the summary is gathered: a stopped job's account of its items can take a while, and a second
    // interrupt in that time still ends the host at once.
    InterruptWatch watch([this](int signo, int count) { onSignal(signo, count); });
    if (!connect(listener)) {
        summary.failureReason = connectError_;
        // Interrupted while waiting for a FIR: the status says so, as for a job the interrupt stopped.
        summary.interruptSignal = interruptSignal_;
        return summary;
    }
    // The job is timed from its FIR's arrival: a listening host's wait is not the job's.
    const auto start = Clock::now();
    runJob();
    summary.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    summary.jobSucceeded = jobSucceeded();
    summary.interruptSignal = interruptSignal_;
    JobFacts facts = factsOfEnd();
    noteUnopenedArchives(&facts);
    // A job that could open none of the archive files it read restored nothing: it failed, whatever its end said.
    summary.jobSucceeded = summary.jobSucceeded && !facts.noArchiveOpened;
    summary.unopened = facts.unopened;
    if (!summary.jobSucceeded) {
        summary.failureReason = explainFailure(facts);
        FCL_ERROR("The job failed: %s", summary.failureReason.c_str());
    }
    if (relay_) {
        relay_->sayFinalWord(summary.jobSucceeded ? std::string() : summary.failureReason);
    }
    if (const FsRestoreStatistics* statistics = engine_->getStatistics()) {
        account_.countEngine(*statistics);
    }
    account_.follow(nullptr);
    const bool ended = summary.jobSucceeded && summary.interruptSignal == 0;
    if (fir_ && ended) {
        account_.countWithoutResult(countWithoutResult(firResult_), firResult_.outcome == fir::FirOutcome::ItemsMissing
                                                                        ? firResult_.reason
                                                                        : std::string());
    } else if (relay_ && ended) {
        account_.countRelayedWithoutResult();
    } else {
        uint64_t asked = 0;
        if (fir_) {
            asked = firResult_.itemsAsked;
        } else if (relay_ && !account_.countRelayedAsked(&asked)) {
            asked = 0;
        }
        account_.countNotReached(asked);
    }
    summary.overwrite = job_ != nullptr && job_->overwrite;
    if (engine_->getJobID() > 0) {
        // Whatever ended the job, what it left partly rewritten at its name is named apart; what a stop or the job's
        // failure left so was reached, though the reader that stopped in it gave it no result.
        summary.leftPartlyRewritten = wzfiles::filesLeftPartlyRewritten(engine_->getJobID());
        if (summary.interruptSignal != 0 || !summary.jobSucceeded) {
            summary.notReached -= std::min<uint64_t>(summary.notReached, summary.leftPartlyRewritten.size());
        }
    }
    if (ended && engine_->_rawResultsMode == 0 && StoreResults::firstLostWrite().error == 0) {
        account_.accountByName(fclprogress::itemsTakenBy(*engine_));
    }
    const std::string resultsFile =
        engine_->getJobID() > 0 ? findResultsFile(prepared_.resultsDir, engine_->getJobID()) : "";
    if (!resultsFile.empty()) {
        account_.accountInResults(resultsFile, facts, itemsWithoutResult(firResult_));
    }
    summary.restoreAlone = account_.restoreAloneCommands(summary.leftPartlyRewritten);
    account_.countLost();
    account_.explainFailedItems(facts);
    if (!summary.jobSucceeded && summary.interruptSignal == 0 && !facts.archiveReason.empty()) {
        account_.findAfterDamage(facts.archiveReason);
    }
    engine_.reset();
    return summary;
}

// What --restart says when it has no cut job to resume: a plain run does what it would.
const char* const kPlainRunInstead =
    ": run the same command without --restart, which restores what is missing and keeps what a cut job left whole; a "
    "file it left partly rewritten at its name takes --overwrite";

// The job --restart resumes, checked against the command line; false with a reason when there is none to resume.
bool findCutJob(const HostOptions& options, JobRecord* job, std::string* resultsDir, std::string* why) {
    const std::string media = resolvedPath(options.mediaDir);
    const std::string dest = resolvedPath(options.destDir);
    if (options.resultsDir.empty()) {
        const std::string base = resolvedPath(stateDirectory() + "/fcl-restore");
        *resultsDir = findLastJob(base, media, dest);
        if (resultsDir->empty()) {
            *why = "no job restoring " + media + " into " + dest + " is recorded under " + base +
                   " (its results directory may have been removed, or named with --results)" + kPlainRunInstead;
            return false;
        }
    } else {
        *resultsDir = resolvedPath(options.resultsDir);
    }
    if (!readJobRecord(*resultsDir, job, why)) {
        *why += kPlainRunInstead;
        return false;
    }
    const char* differs = job->mediaDir != media || job->destDir != dest                     ? "MEDIA_DIR or DEST_DIR"
                          : !options.paths.empty() && options.paths != job->paths            ? "--path"
                          : options.stripLevel != 0 && options.stripLevel != job->stripLevel ? "--strip"
                          : options.noSparse && !job->noSparse                               ? "--no-sparse"
                          : !options.mapFile.empty() && resolvedPath(options.mapFile) != job->mapFile ? "--map"
                          : !options.settingsFile.empty()                                             ? "--settings"
                                                                                                      : nullptr;
    if (differs != nullptr) {
        *why = std::string(differs) + " differs from the cut job in " + *resultsDir + ", which restored " +
               job->mediaDir + " into " + job->destDir + ": a resumed job keeps its own";
        return false;
    }
    if (!job->mapDigest.empty() && mappingDigest(job->mapFile) != job->mapDigest) {
        *why = "the mapping file " + job->mapFile + " changed since the cut job in " + *resultsDir +
               " read it: a resumed job keeps its own, so put it back as it was, or" +
               std::string(kPlainRunInstead).substr(1);
        return false;
    }
    if (job->state == JobState::Succeeded) {
        *why = "the last job restoring " + media + " into " + dest + " (its results: " + *resultsDir +
               ") restored everything it asked for: there is nothing to resume";
        return false;
    }
    if (access((*resultsDir + "/settings.ini").c_str(), R_OK) != 0) {
        *why = "the job in " + *resultsDir + " cannot be resumed: its settings " + *resultsDir +
               "/settings.ini are gone" + kPlainRunInstead;
        return false;
    }
    return true;
}

// Removes what cut or stopped jobs of this backup and destination left under temporary names (a file system without
// unnamed files): those recorded in the results directory this run uses, and in the default ones of such jobs; only in
// the directories where this job's items land, and only what is provably a cut job's. Nothing else is ever removed.
// First the lines of files rewritten in place that earlier versions recorded (in the user's record, `stateDir`, and in
// those results directories) become the marks on the files, once; a file that cannot take its mark is named here, and
// this run's rules take it for marked.
void lookThroughEarlierJobs(const PreparedJob& prepared, const std::string& mapFile, const std::string& stateDir,
                            const std::vector<UnfinishedJob>& unfinished, const std::vector<std::string>& failed,
                            std::ostream& err) {
    std::vector<std::string> dirs = failed;
    for (const UnfinishedJob& job : unfinished) {
        dirs.push_back(job.resultsDir);
    }
    dirs.push_back(prepared.resultsDir);
    const wzfiles::OlderMarksTakeover older = wzfiles::takeOverOlderMarks(stateDir, dirs);
    const std::vector<std::string> places = itemPlaces(prepared.destDir, mapFile);
    const wzfiles::TemporaryNamesCleanup done = wzfiles::removeRecordedTemporaryNames(dirs, places);
    std::string records;
    for (const std::string& dir : done.records) {
        records += (records.empty() ? "" : ", ") + dir;
    }
    for (const std::string& record : older.notActedOn) {
        HOST_STEP("Not acted on: %s, a record of files rewritten in place", record.c_str());
    }
    for (const std::string& record : done.notActedOn) {
        HOST_STEP("Not acted on: %s, a record of temporary names", record.c_str());
    }
    if (older.marked != 0) {
        HOST_STEP(
            "%zu file(s) an earlier version's record names as maybe left partly rewritten at their names now "
            "carry the mark",
            older.marked);
    }
    for (const std::string& file : older.othersFiles) {
        HOST_STEP("Not acted on: %s, named by a record of files rewritten in place that its owner did not write",
                  file.c_str());
    }
    for (const wzfiles::UnmarkedFile& file : older.unmarked) {
        const bool itemPlace = std::any_of(places.begin(), places.end(), [&](const std::string& place) {
            return file.path.compare(0, place.size(), place) == 0 &&
                   (file.path.size() == place.size() || place == "/" || file.path[place.size()] == '/');
        });
        err << "fcl-restore: " << file.path
            << ": an earlier version's record names it as maybe left partly rewritten at its name, and it cannot "
               "carry the mark ("
            << file.why << "), so later runs are not told: "
            << (itemPlace ? "this run fails its item where its rules keep it; " : "it is no item of this job; ")
            << "if it is not whole, restore it alone with fcl-restore --overwrite and the --path of its item"
            << std::endl;
    }
    if (done.removed != 0) {
        HOST_STEP("Removed %zu partly written file(s) a cut job left under temporary names (recorded in %s)",
                  done.removed, records.c_str());
    }
    if (done.leftAlone != 0) {
        HOST_STEP(
            "Left %zu file(s) named as a cut job's temporary names (recorded in %s): another user may write to their "
            "directories, so they are not provably the job's",
            done.leftAlone, records.c_str());
    }
    for (const std::string& path : done.leftAlonePaths) {
        err << "fcl-restore: " << path
            << ": left as it is: named as a cut job's temporary name, in a directory another user may write to, it "
               "is not provably the job's; remove it if it is yours"
            << std::endl;
    }
    const std::string& trouble = older.trouble.empty() ? done.trouble : older.trouble;
    if (!trouble.empty()) {
        // Where no record could be read there is none to name: the trouble names the place.
        const std::string where = records.empty() ? std::string() : " (in " + records + ")";
        FCL_ERROR("What earlier jobs recorded%s is not all settled: %s", where.c_str(), trouble.c_str());
    }
}

// The jobs of this backup and destination cut or stopped before their end that `job` restores all of, when it
// restores everything it asks for: those of `unfinished` (found in the default place), and a job cut or stopped in the
// results directory this run uses (which it holds now).
std::vector<UnfinishedJob> unfinishedJobsFinishedBy(const JobRecord& job, const PreparedJob& prepared,
                                                    const std::vector<UnfinishedJob>& unfinished) {
    std::vector<UnfinishedJob> found;
    JobRecord earlier;
    std::string ignored;
    // One a later run with other results finished already is not this run's to finish.
    if (readJobRecord(prepared.resultsDir, &earlier, &ignored) &&
        (earlier.state == JobState::Running || earlier.state == JobState::Stopped) && finishes(job, earlier) &&
        !finishedSince(resolvedPath(stateDirectory() + "/fcl-restore"), earlier)) {
        found.push_back({prepared.resultsDir, earlier});
    }
    for (const UnfinishedJob& other : unfinished) {
        if (other.resultsDir != prepared.resultsDir && finishes(job, other.record)) {
            found.push_back(other);
        }
    }
    return found;
}

// Records the earlier jobs `found` as ended with everything restored, a later run having finished them; answers those
// it could, each "cut" or "stopped" (this run's own record is written already).
std::vector<std::pair<std::string, std::string>> markFinished(const std::vector<UnfinishedJob>& found,
                                                              const std::string& ownResultsDir) {
    std::vector<std::pair<std::string, std::string>> marked;
    for (const UnfinishedJob& job : found) {
        JobRecord earlier;
        std::string why;
        if (job.resultsDir != ownResultsDir) {
            if (!readJobRecord(job.resultsDir, &earlier, &why)) {
                continue;
            }
            earlier.state = JobState::Succeeded;
            if (!writeJobRecord(job.resultsDir, earlier, &why)) {
                FCL_ERROR("%s", why.c_str());
                continue;
            }
        }
        const char* how = job.cut() ? "cut" : "stopped";
        HOST_STEP("This run finished the job %s earlier whose results are in %s", how, job.resultsDir.c_str());
        marked.emplace_back(how, job.resultsDir);
    }
    return marked;
}

void reportFailedItems(const JobSummary& summary, std::ostream& err) {
    for (const FailedItem& item : summary.firstFailed) {
        err << "fcl-restore: not restored: " << describeFailedItem(item) << std::endl;
    }
    if (summary.failedListed > summary.firstFailed.size()) {
        err << "fcl-restore: ... and " << summary.failedListed - summary.firstFailed.size() << " more not restored"
            << std::endl;
    }
}

// Each file the job left partly rewritten at its name, and the command that restores it alone: never one that
// replaces the other files of the destination.
void reportLeftPartlyRewritten(const JobSummary& summary, const char* how, std::ostream& err) {
    for (size_t i = 0; i < summary.leftPartlyRewritten.size(); ++i) {
        err << "fcl-restore: " << summary.leftPartlyRewritten[i] << ": left partly rewritten at its name " << how
            << ": " << restoreAloneAdvice(i < summary.restoreAlone.size() ? summary.restoreAlone[i] : "") << std::endl;
    }
}

void reportEnd(const JobSummary& summary, std::ostream& err) {
    reportFailedItems(summary, err);
    for (const LostItems& lost : summary.lost) {
        err << "fcl-restore: items not restored: " << describeLostItems(lost) << std::endl;
    }
    for (const std::string& why : summary.unopened) {
        err << "fcl-restore: " << why << ": its items are not restored" << std::endl;
    }
    for (const std::string& name : summary.notAskedNames) {
        err << "fcl-restore: restored, though the job did not ask for it: " << wzresults::shownOnTerminal(name)
            << std::endl;
    }
    if (summary.notAsked > summary.notAskedNames.size()) {
        err << "fcl-restore: ... and " << summary.notAsked - summary.notAskedNames.size()
            << " more restored that the job did not ask for" << std::endl;
    }
    if (!summary.resultsNotKept.empty()) {
        err << "fcl-restore: the job's results could not be kept: " << summary.resultsNotKept
            << " (its results file may not list every item, and a later run may not find the job)" << std::endl;
    }
    if (summary.ownersNotKept.items != 0) {
        err << "fcl-restore: the owners of " << summary.ownersNotKept.items
            << " item(s) were not kept: " << ownerLossReason(summary.ownersNotKept.error) << std::endl;
    }
    if (summary.aclsOrXattrsLost.items != 0) {
        err << "fcl-restore: " << summary.aclsOrXattrsLost.items
            << " item(s) were restored without their ACLs or extended attributes: "
            << aclLossReason(summary.aclsOrXattrsLost.error)
            << (summary.resultsFile.empty() ? "" : "; " + summary.resultsFile + " names them (status 15)") << std::endl;
    }
    if (summary.interruptSignal != 0) {
        const size_t partial = summary.leftPartlyRewritten.size();
        err << "fcl-restore: stopped before the job's end: " << summary.restored << " item(s) restored"
            << (summary.resultsFile.empty() ? "" : ", listed in " + summary.resultsFile)
            << (partial == 0 ? "" : "; " + std::to_string(partial) + " left partly rewritten")
            << (summary.notReached == 0 ? "" : "; " + std::to_string(summary.notReached) + " not reached") << ": "
            << kFinishAfterStop << std::endl;
        reportLeftPartlyRewritten(summary, "by the stop", err);
    } else if (!summary.jobSucceeded) {
        err << "fcl-restore: the job failed: " << summary.failureReason << std::endl;
        reportLeftPartlyRewritten(summary, "by the job's failure", err);
        const std::string advice = afterDamageAdvice(summary);
        if (!advice.empty()) {
            err << "fcl-restore: " << advice << std::endl;
        }
    } else if (summary.failed != 0) {
        reportLeftPartlyRewritten(summary, "by its failed item", err);
        err << "fcl-restore: " << summary.failed << " item(s) not restored"
            << (summary.itemsReason.empty() ? "" : ": " + summary.itemsReason)
            << (summary.resultsFile.empty() ? ""
                : summary.unnamed == 0
                    ? "; " + summary.resultsFile + " lists them"
                    : "; " + summary.resultsFile + " lists " + std::to_string(summary.failed - summary.unnamed) +
                          " of them, and " + std::to_string(summary.unnamed) +
                          " more got no result and cannot be named")
            << std::endl;
    }
}

// The default results directories beyond the count the settings keep go, this job's own (held) aside.
void keepLatestResults() {
    unsigned long keep = kDefaultKeptJobs;
    WZPlatformInfo().getNumber("FclRestore", "nKeepJobResults", &keep);
    const std::string base = resolvedPath(stateDirectory() + "/fcl-restore");
    for (const std::string& removed : pruneResultsDirectories(base, keep == 0 ? 1 : keep)) {
        HOST_STEP("Removed the results of an earlier job: %s", removed.c_str());
    }
}

// The lines of the mapping file `mapFile` names (none without one), when it passes its own checks: one that does not
// is refused for that before the job.
std::vector<MappingLine> checkedMappingLines(const std::string& mapFile) {
    std::vector<MappingLine> lines;
    std::string ignored;
    if (!mapFile.empty() && checkMappingFile(resolvedPath(mapFile), &ignored)) {
        readMappingLines(resolvedPath(mapFile), &lines, &ignored);
    }
    return lines;
}

// Says, before anything is restored, what the media lacks or holds of another backup, or that it cannot be checked;
// answers the faults, which keep the job from succeeding. Said after the reason of a job refused before it starts (the
// media's faults may explain it), and then without the warning on a media that cannot be checked: nothing is restored.
std::vector<std::string> sayMediaFaults(const fclarchive::MediaCheck& media, const std::string& mediaDir,
                                        std::ostream& err, bool refused = false) {
    if (media.state == fclarchive::MediaCheck::State::kUnchecked && !refused) {
        err << "fcl-restore: warning: " << fclarchive::uncheckedMediaWarning(mediaDir) << std::endl;
    }
    for (const std::string& fault : media.faults) {
        err << "fcl-restore: " << fault << std::endl;
    }
    return media.faults;
}

}  // namespace

int runRestoreHost(const HostOptions& options, std::ostream& out, std::ostream& errStream) {
    holdLinesUntilLogOpens();
    MessageStream err(errStream);
    PreparedJob prepared;
    JobRecord job;
    std::string why;
    const bool inProcess = options.listen.empty();
    ListenAddress listen;
    std::unique_ptr<FirListener> listener;
    // Nothing the job writes may replace the backup it reads: told before anything is made, the listening socket too.
    const bool namedResults = !options.resultsDir.empty();
    const std::string resultsPlace =
        resolvedPath(namedResults ? options.resultsDir : stateDirectory() + "/fcl-restore");
    // Listening comes first: a host that cannot listen makes nothing.
    if (!checkLogLevelVariable(&why) ||
        !checkAwayFromMedia(resolvedPath(options.mediaDir), resolvedPath(options.destDir), resultsPlace, namedResults,
                            &why) ||
        (!inProcess && !parseListenAddress(options.listen, &listen, &why)) ||
        (!inProcess && !FirListener::open(listen, &listener, &why, resolvedPath(options.mediaDir)))) {
        err << "fcl-restore: " << why << std::endl;
        return 2;
    }
    std::vector<std::string> mediaFaults;
    fclarchive::MediaCheck media;
    if (options.restart) {
        std::string resultsDir;
        const bool found = findCutJob(options, &job, &resultsDir, &why);
        if (found) {
            media = fclarchive::checkMediaDirectory(job.mediaDir);
        }
        if (!found || !prepareResumedJob(job, resultsDir, &prepared, &why)) {
            err << "fcl-restore: " << why << std::endl;
            sayMediaFaults(media, job.mediaDir, err, true);
            return 2;
        }
        mediaFaults = sayMediaFaults(media, job.mediaDir, err);
        job.overwrite = job.overwrite || options.overwrite;
        if (!appendOverwriteChoice(prepared.settingsFile, job.overwrite, &why)) {
            err << "fcl-restore: " << why << std::endl;
            return 2;
        }
    } else {
        // The backup's indexes are read once, for every check and figure the host takes from them; an external FIR
        // reads them itself, so only its --path and the mapping's sources are checked here.
        const std::vector<MappingLine> mapLines = checkedMappingLines(options.mapFile);
        std::vector<std::string> mapSources;
        for (const MappingLine& line : mapLines) {
            mapSources.emplace_back();
            mappingSourceKey(line.source, &mapSources.back());
        }
        BackupSurvey backup;
        const bool surveyed = inProcess || !options.paths.empty() || !mapSources.empty();
        if (surveyed) {
            backup = surveyBackup(resolvedPath(options.mediaDir), options.paths, mapSources);
        }
        const std::string mediaDir = resolvedPath(options.mediaDir);
        media = surveyed ? backup.media : fclarchive::checkMediaDirectory(mediaDir);
        if (backup.read) {
            for (const std::string& path : backup.selectingNothing) {
                err << "fcl-restore: " << path << ": not found in the backup" << std::endl;
            }
            // A mapping line that holds no item is a typo as a --path that selects none is: the job would restore
            // nothing it names and say that it succeeded.
            for (size_t at : backup.mapSourcesSelectingNothing) {
                err << "fcl-restore: the mapping file " << resolvedPath(options.mapFile) << ", line "
                    << mapLines[at].number << ": its source " << mapLines[at].source << " is not found in the backup"
                    << std::endl;
            }
            if (!backup.selectingNothing.empty() || !backup.mapSourcesSelectingNothing.empty()) {
                sayMediaFaults(media, mediaDir, err, true);
                return 2;
            }
        }
        if (inProcess && backup.read) {
            prepared.announcedBytes = backup.sized ? backup.announcedBytes : 0;
        }
        // Said also of a run refused after them: a key passed over may be why.
        const bool ready = prepareJob(options, backup, &prepared, &why);
        for (const std::string& warning : prepared.warnings) {
            err << "fcl-restore: warning: " << warning << std::endl;
        }
        if (!ready) {
            err << "fcl-restore: " << why << std::endl;
            sayMediaFaults(media, mediaDir, err, true);
            return 2;
        }
        mediaFaults = sayMediaFaults(media, mediaDir, err);
        job.jobId = jobIdFromClock();
        job.zendrelNumber = fir::FirJobOptions().zendrelNumber;
        job.mediaDir = prepared.mediaDir;
        job.destDir = prepared.destDir;
        job.paths = options.paths;
        job.stripLevel = options.stripLevel;
        job.overwrite = options.overwrite;
        job.noSparse = options.noSparse;
        job.mapFile = options.mapFile.empty() ? "" : resolvedPath(options.mapFile);
        job.mapDigest = job.mapFile.empty() ? "" : mappingDigest(job.mapFile);
    }
    if (!openJobLog(&prepared, options, &why)) {
        err << "fcl-restore: " << why << std::endl;
        return 2;
    }
    HOST_STEP("fcl-restore: media %s, destination %s, results %s", prepared.mediaDir.c_str(), prepared.destDir.c_str(),
              prepared.resultsDir.c_str());
    // The destination as it stands now: an earlier job's was another directory if it was removed and made again since.
    job.destIdentity = directoryIdentity(prepared.destDir);
    const std::string stateDir = resolvedPath(stateDirectory() + "/fcl-restore");
    const std::vector<UnfinishedJob> earlier = findUnfinishedJobs(stateDir, prepared.mediaDir, prepared.destDir);
    // Earlier versions' records of files rewritten in place lie beside the default results directories, and in those
    // of jobs that ended without restoring everything.
    lookThroughEarlierJobs(prepared, job.mapFile, stateDir, earlier,
                           findFailedJobs(stateDir, prepared.mediaDir, prepared.destDir), err);
    const std::vector<UnfinishedJob> unfinished =
        inProcess ? unfinishedJobsFinishedBy(job, prepared, earlier) : std::vector<UnfinishedJob>();
    if (inProcess) {
        job.state = JobState::Running;
        if (!writeJobRecord(prepared.resultsDir, job, &why)) {
            err << "fcl-restore: " << why << std::endl;
            return 2;
        }
    }
    StoreResults::forgetLostWrites();
    JobSummary summary =
        HostRun(prepared, inProcess ? &job : nullptr, job.mapFile, options.restart, options.progressSeconds, media, err)
            .run(listener.get());
    summary.mediaFaults = mediaFaults;
    // The items are restored whole whatever becomes of the job's account; the account and its record are the job's
    // too, and a job that could not keep them does not claim success.
    const StoreResults::LostWrite lost = StoreResults::firstLostWrite();
    if (lost.error != 0) {
        summary.resultsNotKept = "cannot write " + lost.path + ": " + openFailure(lost.error);
        FCL_ERROR("The job's results are not whole: %s", summary.resultsNotKept.c_str());
    }
    if (inProcess) {
        job.state = exitStatus(summary) == 0       ? JobState::Succeeded
                    : summary.interruptSignal != 0 ? JobState::Stopped
                                                   : JobState::Failed;
        if (!writeJobRecord(prepared.resultsDir, job, &why)) {
            FCL_ERROR("%s", why.c_str());
            if (summary.resultsNotKept.empty()) {
                summary.resultsNotKept = why;
            }
        }
        if (job.state == JobState::Succeeded) {
            summary.finishedJobs = markFinished(unfinished, prepared.resultsDir);
        }
    }
    HOST_STEP("The job ended: %llu restored, %llu skipped, %llu failed, exit status %d",
              static_cast<unsigned long long>(summary.restored), static_cast<unsigned long long>(summary.skipped),
              static_cast<unsigned long long>(summary.failed), exitStatus(summary));
    out << formatSummary(summary) << std::flush;
    // What the user is told of the items and the job's end is kept in the log too: a job run from cron keeps why.
    MessageStream endLines(errStream, true);
    reportEnd(summary, endLines);
    int status = exitStatus(summary);
    if (!out) {
        // A summary lost (a full disk behind standard output) leaves the user without the job's account.
        endLines << "fcl-restore: the summary could not be written to standard output" << std::endl;
        status = std::max(status, 1);
    }
    if (options.resultsDir.empty()) {
        keepLatestResults();
    }
    return status;
}

}  // namespace fclhost
