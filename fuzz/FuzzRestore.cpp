// One fuzz input is one archive file. It is restored as the host restores a media directory: the FIR driver's default
// job on one end of a session, the engine on the other, the archive reader's data mover streaming the file, the
// engine's handlers and restore objects writing into a scratch destination under $TMPDIR (/tmp by default). After each
// input, nothing beside the destination may have changed; anything else aborts, which the fuzzer records as a finding.
//
// Inputs are mostly mutations of whole streams, whose buffers would almost all fail their checksum and never reach a
// handler. So the input's buffers are framed again by the archive writer, with a fresh offset and checksum, as long
// as they parse; from the first one that does not (bad magic, a length past the end) the rest is copied as it is,
// so the data mover's own checks are fuzzed too.
//
// The seeds are archive files as fcl-pack writes them, which begin with the backup's mark; fcl-pack writes the media's
// record beside them. An input whose first buffer is a mark, sound or damaged, gets the record of a one-archive backup
// (named after the mark when it is sound), so that it is read as the host reads a packed media: a sound mark is a whole
// backup, a damaged one an archive the media cannot vouch for. An input without one is an older pack's archive file,
// and gets no record, as those media have none.
//
// Each input is bounded by a watchdog of the harness: libFuzzer's -timeout rests on SIGALRM, which the engine's receive
// loop ignores for the whole process.
#include "fuzz/FuzzRestore.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "clRestore/engine/FclRestore.h"
#include "clRestore/support/FsRestoreStatistics.h"
#include "platform/archive/ArchiveFormat.h"
#include "platform/archive/ArchiveWriter.h"
#include "platform/archive/FsRestoreArchive.h"
#include "platform/archive/MediaRecord.h"
#include "platform/events/EvEvent.h"
#include "platform/events/Journal.h"
#include "platform/jobs/WZJobClient.h"
#include "platform/log/LogWriter.h"
#include "platform/session/CWzNetwork.h"
#include "platform/settings/PlatformPaths.h"
#include "platform/settings/SettingsFile.h"
#include "protocol/FsrMessages.h"
#include "protocol/PipelineBuffer.h"
#include "tools/fcl-restore/HostSettings.h"
#include "tools/fir/FirJob.h"

namespace {

// Discards every line: the engine logs each item, and a fuzzer's run would spend its time writing them.
class QuietLog : public CLogWriterInterface {
public:
    QuietLog() : CLogWriterInterface(0) {}
    void setLevel(int) override {}
    void vwrite(int, const char*, int, const char*, va_list) override {}
};

[[noreturn]] void escaped(const std::string& what) {
    fprintf(stderr, "fcl-fuzz: the restore changed something outside its destination: %s\n", what.c_str());
    abort();
}

void removeBelow(int dirfd) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(dup(dirfd)), closedir);
    if (!dir) {
        return;
    }
    while (const dirent* entry = readdir(dir.get())) {
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
            continue;
        }
        struct stat st;
        if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // A restored directory may have taken a mode that keeps its owner out.
            fchmodat(dirfd, name, 0700, 0);
            int sub = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                removeBelow(sub);
                close(sub);
            }
            unlinkat(dirfd, name, AT_REMOVEDIR);
        } else {
            unlinkat(dirfd, name, 0);
        }
    }
}

// Empties `path`, a directory, without following a link inside it.
void emptyDirectory(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        removeBelow(fd);
        close(fd);
    }
}

// What a file outside the destination is: compared before and after each input.
std::string describe(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return "missing";
    }
    std::string text = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) +
                       " links " + std::to_string(st.st_nlink) + " size " + std::to_string(st.st_size) + " mtime " +
                       std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " ctime " +
                       std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
    if (S_ISREG(st.st_mode)) {
        std::ifstream in(path, std::ios::binary);
        text += " content " + std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return text;
}

// The names in a directory and what each is.
std::map<std::string, std::string> snapshot(const std::string& directory) {
    std::map<std::string, std::string> entries;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.c_str()), closedir);
    while (dir) {
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr) {
            break;
        }
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            entries[name] = describe(directory + "/" + name);
        }
    }
    return entries;
}

std::set<std::string> names(const std::string& directory) {
    std::set<std::string> out;
    for (const auto& entry : snapshot(directory)) {
        out.insert(entry.first);
    }
    return out;
}

// The scratch tree of the whole run: the media directory, the destination and the results, and beside them the
// files a hostile stream would like to reach.
class Scratch {
public:
    Scratch() {
        // Under $TMPDIR, as every test's scratch.
        const char* base = getenv("TMPDIR");
        std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/fcl-fuzz.XXXXXX";
        if (mkdtemp(&templ[0]) == nullptr) {
            perror("fcl-fuzz: mkdtemp");
            abort();
        }
        top_ = templ;
        media_ = top_ + "/media";
        dest_ = top_ + "/dest";
        results_ = top_ + "/results";
        outside_ = top_ + "/outside";
        for (const std::string& dir : {media_, dest_, results_, outside_, outside_ + "/dir"}) {
            mkdir(dir.c_str(), 0755);
        }
        std::ofstream(outside_ + "/sentinel") << "outside the destination";
        std::ofstream(outside_ + "/dir/sentinel") << "outside the destination, one level down";
        symlink("sentinel", (outside_ + "/link").c_str());

        std::string settings;
        std::string why;
        fclhost::composeSettings(fclhost::SettingsChoice(), &settings, &why);
        std::ofstream(top_ + "/settings.ini") << settings;
        wzplatform::setResultsDirectory(results_);
        wzplatform::setSettingsFile(top_ + "/settings.ini");
        FsRestoreArchive::setMediaDirectory(media_);
        if (getenv("FCL_FUZZ_LOG") != nullptr) {
            g_ptrLogWriter = boost::make_shared<wzlog::StderrLogWriter>(wzlog::levelFromEnvironment(1));
        } else {
            g_ptrLogWriter = boost::make_shared<QuietLog>();
        }
        top_before_ = names(top_);
        outside_before_ = snapshot(outside_);
        outside_dir_before_ = snapshot(outside_ + "/dir");
        outside_itself_ = describe(outside_);
    }
    ~Scratch() {
        emptyDirectory(top_);
        rmdir(top_.c_str());
    }

    void check() const {
        const std::set<std::string> now = names(top_);
        if (now != top_before_) {
            std::string listed;
            for (const std::string& name : now) {
                listed += " " + name;
            }
            escaped(top_ + " now holds" + listed);
        }
        if (describe(outside_) != outside_itself_ || snapshot(outside_) != outside_before_ ||
            snapshot(outside_ + "/dir") != outside_dir_before_) {
            escaped(outside_ + " changed");
        }
    }

    const std::string& media() const { return media_; }
    const std::string& dest() const { return dest_; }
    const std::string& results() const { return results_; }

private:
    std::string top_;
    std::string media_;
    std::string dest_;
    std::string results_;
    std::string outside_;
    std::set<std::string> top_before_;
    std::map<std::string, std::string> outside_before_;
    std::string outside_itself_;
    std::map<std::string, std::string> outside_dir_before_;
};

// Writes `data` as archive file 1 of the media directory, framing again each buffer that parses, and its index, which
// names the backup's root as one item at the start, so that the job reads the archive file whole. Gives the media its
// record where the input bears a mark (true), and none otherwise.
bool writeArchive(const std::string& media, const uint8_t* data, size_t size) {
    fclarchive::ArchiveWriter writer;
    if (writer.create(media, 1).IsError()) {
        abort();
    }
    size_t at = 0;
    while (size - at >= fclarchive::kHeaderSize) {
        fclarchive::BufferHeader header = fclarchive::decodeHeader(data + at);
        if (header.magic != fclarchive::kBufferMagic || header.payloadLength > fclarchive::kMaxPayload ||
            size - at - fclarchive::kHeaderSize < header.payloadLength) {
            break;
        }
        writer.writeBuffer(header.type, data + at + fclarchive::kHeaderSize, header.payloadLength,
                           header.compressedLength);
        at += fclarchive::kHeaderSize + header.payloadLength;
    }
    writer.writeRaw(data + at, size - at);
    writer.addIndexEntry(0, "dir", "/");
    if (writer.finish().IsError()) {
        abort();
    }
    const std::string recordPath = media + "/" + fclarchive::kMediaRecordName;
    if (size < fclarchive::kHeaderSize || fclarchive::decodeHeader(data).type != PL_AFILE_OPENED) {
        unlink(recordPath.c_str());
        return false;
    }
    fclarchive::ArchiveMark mark;
    mark.backupId = 1;
    mark.archiveId = 1;
    const int fd = open(writer.archivePath().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        abort();
    }
    fclarchive::readArchiveMark(fd, &mark);
    close(fd);
    fclarchive::MediaRecord record;
    record.backupId = mark.backupId;
    fclarchive::RecordedArchive archive;
    archive.number = 1;
    archive.archiveId = mark.archiveId;
    archive.indexBytes = writer.indexBytes();
    archive.indexCrc = writer.indexCrc();
    record.archives.push_back(archive);
    std::ofstream(recordPath, std::ios::trunc) << fclarchive::formatMediaRecord(record);
    return true;
}

// Bounds each input: past its limit, the input ends as a finding. libFuzzer's -timeout rests on SIGALRM, which the
// engine's receive loop ignores for the whole process; so on the limit the watchdog gives libFuzzer's own handler of
// SIGALRM back and sends the signal to the fuzzing thread, whose input libFuzzer then keeps as a timeout. Where that
// does not end the process (a plain build, no such handler), it aborts.
class Watchdog {
public:
    static Watchdog& instance() {
        // Never destroyed: its thread runs until the process ends.
        static Watchdog* watchdog = new Watchdog;
        return *watchdog;
    }
    // `seconds` of 0: no limit, as libFuzzer's -timeout=0.
    void setLimit(unsigned seconds) {
        std::lock_guard<std::mutex> hold(lock_);
        limitSeconds_ = seconds;
    }
    // From the fuzzing thread, at the start of each input.
    void arm() {
        std::lock_guard<std::mutex> hold(lock_);
        if (!started_) {
            fuzzing_ = pthread_self();
            // libFuzzer's, before the first input's receive loop ignores the signal.
            sigaction(SIGALRM, nullptr, &fuzzerAlarm_);
            std::thread([this] { watch(); }).detach();
            started_ = true;
        }
        armed_ = limitSeconds_ != 0;
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds_);
        changed_.notify_all();
        phase("writing the media");
    }
    void disarm() {
        std::lock_guard<std::mutex> hold(lock_);
        armed_ = false;
    }
    // What the input is doing, named in the finding's line.
    void phase(const char* what) { phase_ = what; }

private:
    void watch() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            if (!armed_) {
                changed_.wait(hold);
            } else if (changed_.wait_until(hold, deadline_) == std::cv_status::timeout && armed_ &&
                       std::chrono::steady_clock::now() >= deadline_) {
                break;
            }
        }
        fprintf(stderr,
                "fcl-fuzz: the input ran past its limit of %u s, %s (the engine ignores SIGALRM, so the harness "
                "ends it)\n",
                limitSeconds_, phase_.load());
        const bool fuzzerHandler = (fuzzerAlarm_.sa_flags & SA_SIGINFO) != 0 ||
                                   (fuzzerAlarm_.sa_handler != SIG_DFL && fuzzerAlarm_.sa_handler != SIG_IGN);
        if (fuzzerHandler) {
            sigaction(SIGALRM, &fuzzerAlarm_, nullptr);
            pthread_kill(fuzzing_, SIGALRM);
            // The engine may ignore the signal again before it comes.
            std::this_thread::sleep_for(std::chrono::seconds(5));
        }
        abort();
    }

    std::mutex lock_;
    std::condition_variable changed_;
    bool started_ = false;
    bool armed_ = false;
    std::chrono::steady_clock::time_point deadline_;
    unsigned limitSeconds_ = 60;
    std::atomic<const char*> phase_{""};
    pthread_t fuzzing_{};
    struct sigaction fuzzerAlarm_ {};
};

fclfuzz::RestoreReport g_last;

void restore(const Scratch& scratch) {
    static int64_t jobId = 1000;
    std::unique_ptr<CWzNetwork> firEnd;
    std::unique_ptr<CWzNetwork> engineEnd;
    if (CWzNetwork::makePair(&firEnd, &engineEnd).IsError()) {
        abort();
    }
    fir::FirSession session(std::move(firEnd));
    fir::FirJobOptions options;
    options.mediaDir = scratch.media();
    options.destDir = scratch.dest();
    // Each input starts from an empty destination: there is nothing of the user's for it to overwrite.
    options.overwrite = false;
    options.jobId = ++jobId;
    fir::FirJobResult fir;
    std::thread driver([&] {
        fir = fir::runDefaultJob(session, options);
        // As the host does: the engine sees the FIR leave, also when the driver gave up before the job started
        // (media it refused), where it would wait for its start data for ever.
        session.close();
    });
    Watchdog::instance().phase("in the engine's start-up");
    char name[] = "fcl-fuzz";
    FclRestore job;
    // The receive loop looks at its end flag only between messages, once a second when none come; a keep-alive once
    // the job has ended spares each input that second.
    std::atomic<bool> received{false};
    std::thread nudge([&] {
        while (!received.load()) {
            if (job._terminateReceiveMsgs.load() != 0) {
                session.send(FSR_MSG_KEEPALIVE);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const bool started = job.initialize(engineEnd.get(), name, nullptr);
    if (started) {
        Watchdog::instance().phase("in the engine's receive loop");
        job.receiveRestoreMsgs();
    }
    received.store(true);
    nudge.join();
    if (started) {
        Watchdog::instance().phase("in the engine's end (finalize)");
        job.finalize();
    }
    engineEnd->shutdown();
    Watchdog::instance().phase("waiting for the FIR driver to return");
    driver.join();
    g_last.succeeded =
        started && job._fatalError == 0 && job._stopReceived == 0 && fir.outcome == fir::FirOutcome::Succeeded;
    g_last.reason = job.getFailureReason() + " / FIR: " + fir::outcomeName(fir.outcome) + " " + fir.reason;
    if (const FsRestoreStatistics* statistics = job.getStatistics()) {
        g_last.restored = statistics->getNumFilesSucceeded();
        g_last.failed = statistics->getNumFilesFailed();
    }
    for (const std::string& fault : fir.mediaFaults) {
        g_last.mediaFaults += (g_last.mediaFaults.empty() ? "" : "; ") + fault;
    }
}

}  // namespace

namespace fclfuzz {

const RestoreReport& lastRestore() {
    return g_last;
}

void setInputLimit(unsigned seconds) {
    Watchdog::instance().setLimit(seconds);
}

}  // namespace fclfuzz

// libFuzzer's -timeout=N is the watchdog's limit too (its default, 1200 seconds, where none is given).
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    unsigned seconds = 1200;
    for (int i = 1; i < *argc; ++i) {
        const char* arg = (*argv)[i];
        if (strncmp(arg, "-timeout=", 9) == 0) {
            seconds = static_cast<unsigned>(strtoul(arg + 9, nullptr, 10));
        }
    }
    fclfuzz::setInputLimit(seconds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Scratch scratch;
    Watchdog::instance().arm();
    g_last = fclfuzz::RestoreReport();
    g_last.recorded = writeArchive(scratch.media(), data, size);
    restore(scratch);
    Watchdog::instance().phase("checking what is outside the destination");
    scratch.check();
    emptyDirectory(scratch.dest());
    emptyDirectory(scratch.results());
    // The platform keeps what each job recorded for tests to read; nothing here reads it.
    wzplatform::clearJournal();
    wzplatform::clearRaisedEvents();
    wzplatform::clearPendingCauses();
    Watchdog::instance().phase("between inputs");
    Watchdog::instance().disarm();
    return 0;
}
