/*
 * Implements the end-to-end fixture and its helpers. Each case gets a resolved scratch directory
 * holding SOURCE, MEDIA, DEST and RESULTS, and the fcl-pack and fcl-restore tools run against
 * those paths. The in-child variants fork, pair an in-process network connection, drive the engine
 * from a FIR driver thread, and pass the counts back through a report file in RESULTS. Two FIFO
 * classes pause either the host or a job at a named step until the test lets it go. A case calls
 * build, then pack, then one restore variant, and the destructor copies results files out when
 * FCL_E2E_KEEP is set.
 */
#include "tests/e2e/EndToEnd.h"

#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "clRestore/engine/FclRestore.h"
#include "clRestore/support/FsRestoreStatistics.h"
#include "platform/archive/ArchiveFormat.h"
#include "platform/archive/ArchiveIndex.h"
#include "platform/archive/FsRestoreArchive.h"
#include "platform/log/LogWriter.h"
#include "platform/session/CWzNetwork.h"
#include "platform/settings/PlatformPaths.h"
#include "platform/settings/SettingsFile.h"
#include "tools/fcl-restore/HostSettings.h"
#include "tools/fir/FirJob.h"

namespace e2e {

// The host opens the FIFO only to read. Opening it read-write here keeps a writer end open on
// Linux, so the host's read waits for release() instead of seeing end-of-file.
HostHold::HostHold(std::string path, std::string variable) : path_(std::move(path)), variable_(std::move(variable)) {
    EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0) << path_;
    fd_ = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd_, 0) << path_;
}

HostHold::~HostHold() {
    close(fd_);
    unlink(path_.c_str());
}

// Takes the caller's variables by value and returns them with the hook added, e.g. {"A=1"} becomes
// {"A=1", "FCL_TEST_HOLD_RESULTS=<path>"}.
std::vector<std::string> HostHold::environment(std::vector<std::string> variables) const {
    variables.push_back(variable_ + "=" + path_);
    return variables;
}

// Writes the string's terminating NUL as the single byte the host's read waits for.
void HostHold::release() {
    EXPECT_EQ(write(fd_, "", 1), 1);
}

// No end is opened here. The job's open to read blocks until reached() opens the write end, and
// the job's read then waits until release() closes it.
JobHold::JobHold(std::string path, const std::string& site) : path_(std::move(path)), site_(site) {
    // Open to all: the job may run as another user.
    EXPECT_EQ(mkfifo(path_.c_str(), 0666), 0) << path_;
    // mkfifo's mode is masked by the umask, and chmod sets 0666 exactly.
    EXPECT_EQ(chmod(path_.c_str(), 0666), 0) << path_;
}

// Closes the write end if it is still open, so a job still waiting reads end-of-file instead of
// hanging after the test ends.
JobHold::~JobHold() {
    release();
    unlink(path_.c_str());
}

std::vector<std::string> JobHold::environment(std::vector<std::string> variables) const {
    variables.push_back("FCL_TEST_HOLD_AT=" + site_ + ":" + path_);
    return variables;
}

bool JobHold::reached(const fcltest::StartedProgram& program) {
    // The job opens the FIFO to read once it waits: an open to write succeeds from then on.
    const std::string state = "/proc/" + std::to_string(program.pid) + "/stat";
    // Polls about every millisecond for up to 120000 turns, roughly two minutes. A non-blocking
    // open to write fails with ENXIO while no reader has the FIFO open, and any other error ends
    // the wait.
    for (int i = 0; i < 120000 && fd_ < 0; ++i) {
        fd_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0 || errno != ENXIO) {
            break;
        }
        const std::string stat = fcltest::readFile(state);
        // The state letter follows the last ')' and a space, since the command name in parentheses
        // may itself hold ')'. A missing or short stat file, or 'Z' for a zombie, means the
        // program ended without waiting.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return fd_ >= 0;
}

// Closing the only write end gives the waiting job end-of-file, and fd_ = -1 makes a second call
// do nothing.
void JobHold::release() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

namespace {

// nftw's callback takes no user pointer, so the count lives here; sourceItems resets it before
// each walk.
thread_local uint64_t g_count = 0;

int countOne(const char*, const struct stat*, int, FTW*) {
    ++g_count;
    return 0;
}

std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    // On failure the path is returned as given.
    return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

// The files of a case that scripts/compare-behaviour.sh compares between two builds: results files and logs.
bool isKeptFile(const std::string& name) {
    // The prefix test also keeps any file whose name starts with the 14 characters
    // "fclrestore.log".
    return name == "restore.results" || name.compare(0, 14, "fclrestore.log") == 0;
}

// With FCL_E2E_KEEP set, the case's results files and logs, wherever under its scratch directory a restore left
// them (the trees aside; results lie a few levels down at most), are copied to $FCL_E2E_KEEP/<suite>.<test>/ with
// their paths below the scratch directory.
void keepResults(const std::string& top, const std::vector<std::string>& trees) {
    const char* keep = getenv("FCL_E2E_KEEP");
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (keep == nullptr || *keep == '\0' || test == nullptr) {
        return;
    }
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    // Parameterised names hold '/', e.g. suite "P/Suite" and test "Case/2" become the single
    // directory "P-Suite.Case-2".
    std::replace(name.begin(), name.end(), '/', '-');
    namespace fs = std::filesystem;
    std::error_code error;
    fs::recursive_directory_iterator at(top, fs::directory_options::skip_permission_denied, error);
    // An error from the iterator ends the walk. Errors from the per-entry steps are cleared at the
    // bottom, so only increment's error is left for the loop test.
    for (const fs::recursive_directory_iterator end; !error && at != end; at.increment(error)) {
        const fs::path& path = at->path();
        // symlink_status keeps links from being followed, so a link to a directory is neither
        // entered nor copied.
        const fs::file_status status = at->symlink_status(error);
        if (fs::is_directory(status)) {
            // Below depth 6, and inside the source, media and destination trees, nothing is
            // entered.
            if (at.depth() >= 6 || std::find(trees.begin(), trees.end(), path.string()) != trees.end()) {
                at.disable_recursion_pending();
            }
        } else if (fs::is_regular_file(status) && isKeptFile(path.filename().string())) {
            const fs::path copy = fs::path(keep) / name / path.lexically_relative(top);
            fs::create_directories(copy.parent_path(), error);
            fs::copy_file(path, copy, fs::copy_options::overwrite_existing, error);
            EXPECT_FALSE(error) << "cannot keep " << path << " as " << copy << ": " << error.message();
        }
        error.clear();
    }
}

}  // namespace

EndToEnd::EndToEnd() {
    // Real paths: the packed root is recorded resolved, and the destination must match it.
    top_ = realPath(scratch_.path());
    source_ = top_ + "/src";
    media_ = top_ + "/media";
    dest_ = top_ + "/dest";
    results_ = top_ + "/results";
    mkdir(source_.c_str(), 0755);
    mkdir(media_.c_str(), 0755);
}

EndToEnd::~EndToEnd() {
    keepResults(top_, {source_, media_, dest_});
}

void EndToEnd::build(const TreeLayout& plan) {
    if (needsRoot(plan) && !fcltest::isRoot()) {
        GTEST_SKIP() << "the tree gives items owners: needs root";
    }
    std::string why;
    ASSERT_TRUE(buildTree(source_, plan, &why)) << why;
    for (const Item& item : plan) {
        if (item.holes.empty()) {
            continue;
        }
        // A file system that fills holes yields different data runs than the plan expects, so the
        // oracles would fail for reasons unrelated to the restore.
        if (dataRuns(source(item.name)) != expectedRuns(item)) {
            GTEST_SKIP() << "the scratch file system does not keep the holes of " << item.name;
        }
    }
}

void EndToEnd::pack(const std::vector<std::string>& options) {
    // Options come first; the two directories are the last two arguments.
    std::vector<std::string> arguments = options;
    arguments.push_back(source_);
    arguments.push_back(media_);
    fcltest::ProgramRun run = fcltest::runTool("fcl-pack", arguments);
    ASSERT_EQ(run.status, 0) << run.describe();
}

fcltest::ProgramRun EndToEnd::restore(const std::vector<std::string>& options) {
    std::vector<std::string> arguments{"--results", results_};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(media_);
    arguments.push_back(dest_);
    fcltest::ProgramRun run = fcltest::runTool("fcl-restore", arguments);
    // Every item a job takes from a backup its index lists: a job's account by name never finds one it did not ask
    // for, whatever the backup holds (hostile names, application rules, hard links, long paths).
    EXPECT_EQ(run.out.find("not asked for:"), std::string::npos) << run.describe();
    return run;
}

namespace {

// Whether a Unix socket listens at `path` (/proc/net/unix: the flag __SO_ACCEPTCON, 00010000, and the path last).
bool listensAt(const std::string& path) {
    std::istringstream table(fcltest::readFile("/proc/net/unix"));
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string number, references, protocol, flags, type, state, inode, named;
        if (fields >> number >> references >> protocol >> flags >> type >> state >> inode >> named && named == path &&
            flags == "00010000") {
            return true;
        }
    }
    return false;
}

}  // namespace

fcltest::ProgramRun EndToEnd::restoreThroughFir(const std::vector<std::string>& firOptions, fcltest::ProgramRun* fir,
                                                const std::vector<std::string>& hostOptions) {
    return restoreThroughFirAt({media_, dest_, dest_}, firOptions, fir, hostOptions);
}

fcltest::ProgramRun EndToEnd::restoreThroughFirAt(const FirPlaces& places, const std::vector<std::string>& firOptions,
                                                  fcltest::ProgramRun* fir,
                                                  const std::vector<std::string>& hostOptions) {
    const std::string socket = beside("fir.sock");
    // Removes any socket file left from an earlier run so the host's bind to the path can succeed.
    unlink(socket.c_str());
    std::vector<std::string> hostArguments{fcltest::toolPath("fcl-restore"), "--listen", socket, "--results", results_};
    hostArguments.insert(hostArguments.end(), hostOptions.begin(), hostOptions.end());
    hostArguments.insert(hostArguments.end(), {places.media, places.hostDest});
    fcltest::StartedProgram host = fcltest::startProgram(hostArguments);
    // The socket's file stands from the host's bind, a moment before it listens: a peer started then is refused.
    for (int i = 0; i < 30000 && !listensAt(socket); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<std::string> arguments = firOptions;
    arguments.insert(arguments.end(), {socket, places.media, places.firDest});
    // The fir command runs to its end before the host is waited for; the host's run is the one
    // checked and returned.
    fcltest::ProgramRun firRun = fcltest::runTool("fir", arguments, 120);
    fcltest::ProgramRun hostRun = fcltest::finishProgram(host, 120);
    EXPECT_EQ(hostRun.out.find("not asked for:"), std::string::npos) << hostRun.describe();
    if (fir != nullptr) {
        *fir = firRun;
    }
    return hostRun;
}

namespace {

// The process's ids, supplementary groups and file-creation mask.
std::string processIdentity() {
    // NGROUPS_MAX + 1 entries is room for every group. A failing getgroups (-1) gives an empty
    // list, and sorting makes equal sets print alike.
    std::vector<gid_t> groups(static_cast<size_t>(NGROUPS_MAX) + 1);
    const int count = getgroups(static_cast<int>(groups.size()), groups.data());
    groups.resize(count > 0 ? static_cast<size_t>(count) : 0);
    std::sort(groups.begin(), groups.end());
    // The mask can only be read by setting it, so it is put back at once.
    const mode_t mask = umask(0);
    umask(mask);
    std::ostringstream text;
    text << "uid " << getuid() << "/" << geteuid() << " gid " << getgid() << "/" << getegid() << " groups";
    for (gid_t group : groups) {
        text << " " << group;
    }
    text << " umask " << std::oct << mask;
    char cwd[PATH_MAX];
    text << " cwd " << (getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?");
    return text.str();
}

// How a FIR-driven job in a child process restores.
struct ChildJob {
    // The defaults are the plain in-place job: every item goes back to its own path under "/".
    std::string dest = "/";
    bool inPlace = true;
    bool imageLevel = false;
    InPlaceChoice choice;
};

// The child's part of restoreInPlace and restoreImageLevel: set up as the host does, run the job, write what it
// reports to `report`.
void runChildJob(const std::string& media, const std::string& results, const std::string& report, const ChildJob& how) {
    std::string settings;
    std::string why;
    // The restore task leaves existing items to the options word and the rules of the item's time, as it does for
    // jobs the host has no option for.
    fclhost::SettingsChoice host;
    // The choice's own settings are written after the composed ones, so their lines follow the
    // defaults in the file. composeSettings' result is not checked.
    host.overwrite = true;
    fclhost::composeSettings(host, &settings, &why);
    std::ofstream(results + "/settings.ini") << settings << how.choice.settings;
    wzplatform::setResultsDirectory(results);
    wzplatform::setSettingsFile(results + "/settings.ini");
    FsRestoreArchive::setMediaDirectory(media);
    // Level 3: tests read the per-item status lines.
    g_ptrLogWriter = boost::make_shared<wzlog::FileLogWriter>(results + "/fclrestore.log", 3);

    std::unique_ptr<CWzNetwork> firEnd;
    std::unique_ptr<CWzNetwork> engineEnd;
    InPlaceRun run;
    run.identityBefore = processIdentity();
    // The pair is two connected ends: the driver thread runs the FIR side while this thread runs
    // the engine on the other.
    if (CWzNetwork::makePair(&firEnd, &engineEnd).IsError()) {
        run.reason = "no session";
    } else {
        fir::FirSession session(std::move(firEnd));
        fir::FirJobOptions options;
        options.mediaDir = media;
        options.destDir = how.dest;
        options.inPlace = how.inPlace;
        // Overwrite follows inPlace, so out-of-place jobs leave existing items alone.
        options.overwrite = how.inPlace;
        options.imageLevel = how.imageLevel;
        options.droppedOptions = how.choice.droppedOptions;
        options.extraOptions = how.choice.extraOptions;
        options.reservedOptions = how.choice.reservedOptions;
        options.appType = how.choice.appType;
        options.alterImagePieces = how.choice.imagePieces;
        options.jobId = how.choice.jobId;
        fir::FirJobResult fir;
        std::thread driver([&] {
            fir = fir::runDefaultJob(session, options);
            session.close();
        });
        char name[] = "fcl-e2e";
        FclRestore job;
        const bool started = job.initialize(engineEnd.get(), name, nullptr);
        if (started) {
            if (how.choice.prepareJob) {
                how.choice.prepareJob(job);
            }
            job.receiveRestoreMsgs();
            job.finalize();
        }
        // The driver thread is joined before `fir` is read, because the thread writes it.
        engineEnd->shutdown();
        driver.join();
        // Success needs a started job with no fatal error and no stop, unless failure was
        // suppressed, and a FIR outcome of Succeeded.
        run.succeeded = started && ((job._fatalError == 0 && job._stopReceived == 0) || job._suppressFailure != 0) &&
                        fir.outcome == fir::FirOutcome::Succeeded;
        run.reason = job.getFailureReason() + " / FIR: " + fir::outcomeName(fir.outcome) + " " + fir.reason;
        // Without statistics the counts stay 0.
        if (const FsRestoreStatistics* statistics = job.getStatistics()) {
            run.restored = statistics->getNumFilesSucceeded();
            run.failed = statistics->getNumFilesFailed();
            run.skipped = statistics->getNumFilesSkipped();
        }
    }
    run.identityAfter = processIdentity();
    // The first line holds the four numbers, the bool as 0 or 1. Two identity lines follow, and
    // the reason goes last; runInChild reads back only its first line.
    std::ofstream(report) << run.succeeded << " " << run.restored << " " << run.failed << " " << run.skipped << "\n"
                          << run.identityBefore << "\n"
                          << run.identityAfter << "\n"
                          << run.reason;
}

InPlaceRun runInChild(const std::string& media, const std::string& results, const ChildJob& how) {
    mkdir(results.c_str(), 0755);
    const std::string report = results + "/in-place-run";
    // Flushes stdio buffers before forking so the child does not write the parent's pending output
    // a second time.
    fflush(nullptr);
    // The engine changes the process's signal dispositions and keeps process-wide state: a child of its own.
    const pid_t child = fork();
    if (child == 0) {
        runChildJob(media, results, report, how);
        // _exit skips the at-exit handlers and static destructors the child copied from the test
        // process.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    InPlaceRun run;
    std::ifstream in(report);
    // A signal, a non-zero exit or an unreadable first line gives a failed run whose reason
    // carries the raw wait status.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        !(in >> run.succeeded >> run.restored >> run.failed >> run.skipped)) {
        run.reason = "the job's process ended with status " + std::to_string(status);
        return run;
    }
    // std::ws skips the newline left after the four numbers.
    std::getline(in >> std::ws, run.identityBefore);
    std::getline(in, run.identityAfter);
    std::getline(in, run.reason);
    return run;
}

}  // namespace

InPlaceRun EndToEnd::restoreInPlace(const InPlaceChoice& choice) {
    ChildJob how;
    how.choice = choice;
    // With intoDest the job goes to DEST out of place, and so, by runChildJob, does not overwrite.
    if (choice.intoDest) {
        how.dest = dest_;
        how.inPlace = false;
    }
    return runInChild(media_, results_, how);
}

InPlaceRun EndToEnd::restoreImageLevel(const InPlaceChoice& choice) {
    ChildJob how;
    // An empty destination means DEST.
    how.dest = choice.destination.empty() ? dest_ : choice.destination;
    how.choice = choice;
    how.inPlace = false;
    how.imageLevel = true;
    return runInChild(media_, results_, how);
}

InPlaceRun EndToEnd::restoreInChild(const InPlaceChoice& choice) {
    ChildJob how;
    how.dest = choice.destination.empty() ? dest_ : choice.destination;
    how.inPlace = false;
    how.choice = choice;
    return runInChild(media_, results_, how);
}

fcltest::ProgramRun EndToEnd::packAndRestore(const std::vector<std::string>& options) {
    fcltest::ProgramRun run;
    pack();
    // An ASSERT failing inside pack returns only from pack, so this check keeps restore from
    // running; the run returned is then default-constructed.
    if (HasFatalFailure()) {
        return run;
    }
    run = restore(options);
    EXPECT_EQ(run.status, 0) << run.describe();
    EXPECT_EQ(fcltest::summaryField(run.out, "items restored:"), std::to_string(sourceItems())) << run.out;
    EXPECT_EQ(fcltest::summaryField(run.out, "items failed:"), "0") << run.out;
    EXPECT_EQ(fcltest::summaryField(run.out, "items skipped:"), "0") << run.out;
    return run;
}

std::string EndToEnd::differences(Holes holes) const {
    return treeDifferences(source(), restored(), holes);
}

// Finds the packed item's offset in the index, then the offset of the entry that follows it, and
// flips every bit of the byte midway between them. For example, offsets 4096 and 8192 damage byte
// 6144.
void EndToEnd::damageDataOf(const std::string& path) {
    uint64_t at = 0;
    uint64_t next = 0;
    std::istringstream index(fcltest::readFile(media() + "/1.index"));
    for (std::string line; std::getline(index, line);) {
        fclarchive::IndexEntry entry;
        ASSERT_TRUE(fclarchive::parseIndexLine(line, entry)) << line;
        if (at != 0 && next == 0) {
            next = entry.offset;
        }
        if (entry.path == path) {
            at = entry.offset;
        }
    }
    // Requires that a later entry was found, so the midpoint lies inside the item's data.
    ASSERT_LT(at, next);
    const int fd = open((media() + "/1.afile").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char byte = 0;
    ASSERT_EQ(pread(fd, &byte, 1, static_cast<off_t>((at + next) / 2)), 1);
    byte = static_cast<char>(~byte);
    ASSERT_EQ(pwrite(fd, &byte, 1, static_cast<off_t>((at + next) / 2)), 1);
    close(fd);
}

std::vector<fclarchive::IndexEntry> indexOf(const std::string& media, uint64_t id) {
    std::vector<fclarchive::IndexEntry> items;
    fclarchive::IndexReader reader;
    // An index that cannot be opened gives an empty list.
    if (reader.open(fclarchive::indexFilePath(media, id))) {
        for (fclarchive::IndexEntry entry; reader.next(entry);) {
            items.push_back(entry);
        }
    }
    return items;
}

uint64_t EndToEnd::sourceItems() const {
    g_count = 0;
    // FTW_PHYS counts symbolic links as entries without following them, and the root is counted
    // too. 64 bounds the directories nftw holds open at once.
    nftw(source_.c_str(), countOne, 64, FTW_PHYS);
    return g_count;
}

}  // namespace e2e
