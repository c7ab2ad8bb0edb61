// fcl-restore run as a user runs it: what it refuses, what it creates, what it prints and how it exits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/session/CWzNetwork.h"
#include "protocol/FsrMessages.h"
#include "protocol/FsrRecords.h"
#include "tests/common/TestSupport.h"
#include "tests/common/ToolRunner.h"
#include "tools/fir/FirSession.h"

namespace {

using fcltest::ProgramRun;

// lstat, so a dangling link or a socket counts as existing without its target being followed.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Runs the real tools as child processes in a scratch directory. media/ exists from construction;
// dest/ does not, so a test can tell whether a run made it.
class HostProcess : public ::testing::Test {
protected:
    HostProcess() {
        mkdir(media().c_str(), 0755);
        // A default results directory never reaches the user's own state directory.
        environment_ = {"XDG_STATE_HOME=" + scratch_ / "state"};
    }
    std::string media() const { return scratch_ / "media"; }
    // A backup of one file in a tree of its own, the tree's path returned.
    std::string packOneFile() {
        const std::string tree = scratch_ / "tree";
        mkdir(tree.c_str(), 0755);
        fcltest::writeFile(tree + "/one", "1");
        // The media directory is removed first, so what fcl-pack leaves there is this one backup
        // only.
        fcltest::removeTree(media());
        ProgramRun pack = fcltest::runTool("fcl-pack", {tree, media()});
        // EXPECT rather than ASSERT, because gtest's ASSERT can only be used in a function that
        // returns void.
        EXPECT_EQ(pack.status, 0) << pack.describe();
        return tree;
    }
    std::string dest() const { return scratch_ / "dest"; }
    // Each run has a limit of 120 seconds.
    ProgramRun restore(const std::vector<std::string>& arguments) {
        return fcltest::runTool("fcl-restore", arguments, 120, environment_);
    }

    fcltest::ScratchDir scratch_{"hostrun"};
    std::vector<std::string> environment_;
};

// A refused command line exits 2 with nothing on stdout and nothing created; --help exits 0.
TEST_F(HostProcess, HelpExitsZeroAndUsageErrorsTwo) {
    ProgramRun help = restore({"--help"});
    EXPECT_EQ(help.status, 0) << help.describe();
    EXPECT_TRUE(contains(help.out, "Usage: fcl-restore [options] MEDIA_DIR DEST_DIR"));

    ProgramRun wrong = restore({"--strip", "-1", media(), dest()});
    EXPECT_EQ(wrong.status, 2) << wrong.describe();
    EXPECT_TRUE(contains(wrong.err, "fcl-restore: --strip must be a number")) << wrong.err;
    EXPECT_EQ(wrong.out, "");
    EXPECT_FALSE(exists(dest())) << "nothing is made for a command line that is refused";

    // A command line may carry names from anywhere: the error quoting it shows them as text.
    ProgramRun quoted = restore({"--strip", "\x1b]0;owned\x07", media(), dest()});
    EXPECT_EQ(quoted.status, 2) << quoted.describe();
    // The escape byte and bell byte come back as <x1b> and <x07>, so the terminal never receives
    // them raw.
    EXPECT_TRUE(contains(quoted.err, "\"<x1b>]0;owned<x07>\"")) << quoted.err;
}

// The conventions of tar, rsync and restic, the same for the four tools: --version, --help with the names of values,
// and a usage error as one line and a pointer to --help.
TEST_F(HostProcess, EveryToolFollowsTheCommandConventions) {
    struct Case {
        const char* tool;
        std::vector<std::string> wrong;
        const char* says;
    };
    // Each case names a tool and a command line it must refuse; --version and --help are checked
    // for each tool on the same pass.
    const Case cases[] = {
        {"fcl-restore", {"--strip", "-1", "m", "d"}, "--strip must be a number"},
        {"fcl-restore", {"--bogus", "m", "d"}, "unrecognised option '--bogus'"},
        {"fcl-restore", {}, "MEDIA_DIR and DEST_DIR are both required"},
        {"fcl-pack", {"--archives", "x", "s", "m"}, "'--archives'"},
        {"fcl-pack", {"s", "m", "third"}, "too many operands"},
        {"fir", {"--strip", "two", "a", "m", "d"}, "--strip must be a number"},
        {"fir", {"--path", "relative", "a", "m", "d"}, "--path must name an absolute path"},
        {"fir", {"a", "m"}, "DEST_DIR is required"},
        {"fcl-holes", {"source"}, "COPY is required"},
        {"fcl-holes", {"--bogus", "s", "c"}, "unrecognised option '--bogus'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        const ProgramRun version = fcltest::runTool(c.tool, {"--version"});
        EXPECT_EQ(version.status, 0) << version.describe();
        EXPECT_EQ(version.out.rfind(std::string(c.tool) + " ", 0), 0u) << version.out;
        // Exactly one newline: the version is a single line.
        EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1) << version.out;

        const ProgramRun help = fcltest::runTool(c.tool, {"--help"});
        EXPECT_EQ(help.status, 0) << help.describe();
        EXPECT_TRUE(contains(help.out, std::string("Usage: ") + c.tool)) << help.out;
        EXPECT_FALSE(contains(help.out, " arg ")) << "values are named: " << help.out;
        EXPECT_FALSE(contains(help.out, "operand-")) << help.out;

        const ProgramRun wrong = fcltest::runTool(c.tool, c.wrong);
        EXPECT_EQ(wrong.status, 2) << wrong.describe();
        EXPECT_EQ(wrong.out, "");
        EXPECT_EQ(wrong.err.rfind(std::string(c.tool) + ": ", 0), 0u) << wrong.err;
        EXPECT_TRUE(contains(wrong.err, c.says)) << c.says << "\n" << wrong.err;
        // rfind with position 0 checks the "tool: " prefix; this checks the pointer to --help.
        EXPECT_TRUE(contains(wrong.err, std::string("\nTry '") + c.tool + " --help' for more information.\n"))
            << wrong.err;
        // Two newlines in all: the error line and the pointer line.
        EXPECT_EQ(std::count(wrong.err.begin(), wrong.err.end(), '\n'), 2) << wrong.err;
    }
}

// Where an item of the job lands at it, in it or above it, however the path is written.
TEST_F(HostProcess, RefusesAResultsDirectoryWhereItemsLandAndMakesNothing) {
    const std::string tree = packOneFile();
    ASSERT_EQ(mkdir((scratch_ / "elsewhere").c_str(), 0755), 0);
    ASSERT_EQ(symlink(dest().c_str(), (scratch_ / "elsewhere/link-to-dest").c_str()), 0);
    // The same place spelled four ways: the destination itself, where the tree lands, a path
    // through a missing directory and "..", and a path through a link to the destination that
    // reaches below the restored file.
    for (const std::string& results :
         {dest(), dest() + tree, dest() + "/a/.." + tree + "/r", scratch_ / "elsewhere/link-to-dest" + tree + "/one"}) {
        ProgramRun run = restore({"--results", results, media(), dest()});
        EXPECT_EQ(run.status, 2) << results << "\n" << run.describe();
        EXPECT_TRUE(contains(run.err, "fcl-restore: the results directory ")) << run.err;
        EXPECT_TRUE(contains(run.err, ": name one elsewhere with --results")) << run.err;
        EXPECT_FALSE(exists(dest())) << results;
    }
}

// A default results directory may lie inside the destination too, where no item lands.
TEST_F(HostProcess, RefusesADefaultResultsDirectoryWhereItemsLand) {
    // Items land at dest() followed by their backed-up path, so state under dest()+tree is where
    // the file lands and is refused. dest()/state is inside the destination but takes no item, so
    // it is allowed.
    const std::string tree = packOneFile();
    environment_ = {"XDG_STATE_HOME=" + dest() + tree + "/state"};
    ProgramRun run = restore({media(), dest()});
    EXPECT_EQ(run.status, 2) << run.describe();
    EXPECT_TRUE(contains(run.err, "default results directory")) << run.err;
    EXPECT_TRUE(contains(run.err, "--results")) << run.err;
    EXPECT_FALSE(exists(dest()));

    environment_ = {"XDG_STATE_HOME=" + dest() + "/state"};
    run = restore({media(), dest()});
    EXPECT_EQ(run.status, 0) << run.describe();
    EXPECT_EQ(fcltest::readFile(dest() + tree + "/one"), "1");
    // summaryField reads the value after a label in the summary on stdout.
    EXPECT_TRUE(contains(fcltest::summaryField(run.out, "results dir:"), dest() + "/state/fcl-restore/job-"))
        << run.out;
}

// A backup the job cannot read fails it before anything is made.
TEST_F(HostProcess, AMediaDirectoryWithoutArchivesIsRefusedAndNothingIsMade) {
    ProgramRun run = restore({media(), dest()});
    EXPECT_EQ(run.status, 2) << run.describe();
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(contains(
        run.err, "fcl-restore: the backup in " + media() + " cannot be restored: no archive files in " + media()))
        << run.err;
    EXPECT_FALSE(exists(dest()));
    // Not even the default results directory under XDG_STATE_HOME is created.
    EXPECT_FALSE(exists(scratch_ / "state"));
}

TEST_F(HostProcess, AJobGetsANewResultsDirectoryWithItsLogAndSettings) {
    packOneFile();
    ProgramRun run = restore({media(), dest()});
    EXPECT_EQ(run.status, 0) << run.describe();
    // The summary counts two items for the backup of the one-file tree.
    EXPECT_EQ(fcltest::summaryField(run.out, "items restored:"), "2") << run.out;

    // The default results directory is a new one under the state directory, and holds the log and the settings.
    std::string results = fcltest::summaryField(run.out, "results dir:");
    EXPECT_EQ(results.rfind(scratch_ / "state/fcl-restore/job-", 0), 0u) << results;
    EXPECT_EQ(fcltest::summaryField(run.out, "log:"), results + "/fclrestore.log");
    EXPECT_TRUE(contains(fcltest::readFile(results + "/fclrestore.log"), "fcl-restore: media " + media()));
    // settings.ini records the settings the job ran with: sparse restore on, since --no-sparse was
    // not given.
    std::string settings = fcltest::readFile(results + "/settings.ini");
    EXPECT_TRUE(contains(settings, "isRestoreAsSparseFile = y")) << settings;
    EXPECT_TRUE(contains(settings, "nCreateRawDeviceOnRestore = 1")) << settings;
    EXPECT_TRUE(contains(settings, "xml = <TMMsg_JobOption/>")) << settings;
    EXPECT_TRUE(contains(settings, "UpdateRecoverySec.29 = 1")) << "progress reports each second: " << settings;
    struct stat st;
    EXPECT_TRUE(stat(dest().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << "the destination is made when missing";
}

// A log level that names none is an error before anything is made, whether it comes from the environment or from
// the settings.
TEST_F(HostProcess, ABadLogLevelIsAnError) {
    // A settings file whose log level is not a number, used by the third case.
    fcltest::writeFile(scratch_ / "level.ini", "[FclRestore]\nnLogLevel = loud\n");
    struct Case {
        std::vector<std::string> arguments;
        std::string variable;
        std::string says;
    };
    const Case cases[] = {
        {{media(), dest()}, "FCL_LOG_LEVEL=verbose", "FCL_LOG_LEVEL must be a number from -1 to 100: \"verbose\""},
        {{media(), dest()}, "FCL_LOG_LEVEL=101", "FCL_LOG_LEVEL must be a number from -1 to 100"},
        {{"--settings", scratch_ / "level.ini", "--listen", scratch_ / "s.sock", media(), dest()},
         "",
         "[FclRestore] nLogLevel must be a number from -1 to 100: \"loud\""},
    };
    for (const Case& c : cases) {
        // Copied, so each case adds only its own variable to the fixture's environment.
        std::vector<std::string> environment = environment_;
        if (!c.variable.empty()) {
            environment.push_back(c.variable);
        }
        ProgramRun run = fcltest::runTool("fcl-restore", c.arguments, 60, environment);
        EXPECT_EQ(run.status, 2) << run.describe();
        EXPECT_TRUE(contains(run.err, c.says)) << c.says << "\n" << run.err;
        EXPECT_FALSE(exists(dest()));
        EXPECT_FALSE(exists(scratch_ / "state"));
    }
}

TEST_F(HostProcess, ProblemsFoundBeforeTheJobFailItAtOnce) {
    fcltest::writeFile(scratch_ / "plain-file", "");
    // Given as the mapping file, the FIFO must be refused, not left blocking the host at its open.
    ASSERT_EQ(mkfifo((scratch_ / "map.fifo").c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    };
    const Case cases[] = {
        {{scratch_ / "no-media", dest()}, "the media directory " + scratch_ / "no-media" + " does not exist"},
        {{scratch_ / "plain-file", dest()}, "the media directory " + scratch_ / "plain-file" + " is not a directory"},
        {{"--map", scratch_ / "no-map", media(), dest()}, "cannot read the mapping file"},
        {{"--map", scratch_.path(), media(), dest()},
         "cannot read the mapping file " + scratch_.path() + ": Is a directory"},
        // A FIFO never holds the host at its open.
        {{"--map", scratch_ / "map.fifo", media(), dest()},
         "cannot read the mapping file " + scratch_ / "map.fifo" + ": it is not a regular file"},
        {{"--settings", scratch_ / "no.ini", media(), dest()}, "cannot read the settings file"},
        {{"--listen", scratch_ / "no-dir/fir.sock", "--results", scratch_ / "r", media(), dest()}, "cannot listen"},
        {{"--results", scratch_ / "plain-file/r", media(), dest()},
         "cannot create the results directory " + scratch_ / "plain-file/r"},
        // A name quoted back is shown as text, whatever it holds.
        {{"--path", "/tree/\x1b]0;owned\x07\nforged", media(), dest()},
         "fcl-restore: /tree/<x1b>]0;owned<x07><LF>forged: not found in the backup\n"},
    };
    // A small index naming /tree and an empty archive file let the media checks pass, so the
    // --path case gets as far as looking the path up.
    fcltest::writeFile(media() + "/1.index", "0\tdir\t/tree\n");
    fcltest::writeFile(media() + "/1.afile", "");
    for (const Case& c : cases) {
        ProgramRun run = restore(c.arguments);
        EXPECT_EQ(run.status, 2) << run.describe();
        // stdout and stderr are searched together, because some of these reasons are printed to
        // stdout.
        EXPECT_TRUE(contains(run.err + run.out, c.says)) << c.says << "\n" << run.describe();
        // No raw escape byte may reach either stream, whatever the arguments held.
        EXPECT_FALSE(contains(run.err + run.out, "\x1b")) << run.describe();
        // Nothing is made for a run that cannot start: neither the destination nor a results directory.
        EXPECT_FALSE(exists(dest())) << run.describe();
        EXPECT_FALSE(exists(scratch_ / "r"));
        EXPECT_FALSE(exists(scratch_ / "state"));
    }
}

// A settings file decides, among others, a restore as any user and paths the job changes as root: one that others
// may change, or that is not a file at all, is refused with the reason before anything is made, and so are job
// options the job could not read. A FIFO never holds the host.
// A mapping file decides where the job writes, as root too: one another user may change (the file, a directory above
// it) is refused before anything is made, as a settings file is; the user's own is taken.
TEST_F(HostProcess, AMappingFileOthersMayChangeIsRefused) {
    const std::string tree = packOneFile();
    const std::string shared = scratch_ / "shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    // World-writable with the sticky bit, like a shared temporary directory, for the file another
    // user owns in a shared directory.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    // As root, the other user is 65534; otherwise it is root. The cases owned by another user run
    // only as root, since only root can chown a file to another user.
    const uid_t other = getuid() == 0 ? 65534 : 0;
    const std::string entry = "\"" + tree + "\",\"" + scratch_ / "mapped" + "\"\n";
    const std::string mine = scratch_ / "mine.map";
    fcltest::writeFile(mine, entry);
    ASSERT_EQ(chmod(mine.c_str(), 0644), 0);
    struct Case {
        std::string name;
        std::string file;
        mode_t mode;
        bool othersFile;   // owned by another user: only root can make one
        std::string says;  // "": taken
    };
    const Case cases[] = {
        {"writable by all", scratch_ / "open.map", 0666, false, "they may write to it (mode 0666)"},
        {"another user's", scratch_ / "theirs.map", 0644, true, "it belongs to user " + std::to_string(other)},
        {"another user's in a shared directory", shared + "/theirs.map", 0644, true,
         "it belongs to user " + std::to_string(other)},
        {"the user's own", mine, 0644, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.othersFile && getuid() != 0) {
            continue;
        }
        // The user's own file was already written with mode 0644 above.
        if (c.file != mine) {
            fcltest::writeFile(c.file, entry);
            ASSERT_EQ(chmod(c.file.c_str(), c.mode), 0);
            if (c.othersFile) {
                ASSERT_EQ(chown(c.file.c_str(), other, other), 0);
            }
        }
        ProgramRun run = restore({"--map", c.file, media(), dest()});
        // The accepted file is only shown not to be refused: the run must not stop with 2 or quote
        // the mapping refusal.
        if (c.says.empty()) {
            EXPECT_FALSE(contains(run.err, "cannot use the mapping file")) << run.describe();
            EXPECT_NE(run.status, 2) << run.describe();
            continue;
        }
        EXPECT_EQ(run.status, 2) << run.describe();
        EXPECT_TRUE(
            contains(run.err, "cannot use the mapping file " + c.file + ": it is open to other users: " + c.says))
            << c.says << "\n"
            << run.err;
        EXPECT_FALSE(exists(dest()));
        // The mapped destination named in the entry is never created for a refused file.
        EXPECT_FALSE(exists(scratch_ / "mapped"));
    }
}

TEST_F(HostProcess, SettingsOthersMayChangeOrTheJobCannotReadAreRefused) {
    packOneFile();
    const std::string shared = scratch_ / "shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const uid_t other = getuid() == 0 ? 65534 : 0;
    struct Case {
        std::string name;
        std::string file;
        std::string text;
        mode_t mode;
        bool othersFile;  // owned by another user: only root can make one
        std::string says;
    };
    // The FIFO is the one case with mode 0, which the loop uses to skip writing and chmod.
    const std::string fifo = scratch_ / "settings.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const Case cases[] = {
        {"writable by all", scratch_ / "open.ini", "[FclRestore]\n", 0666, false,
         "cannot use the settings file " + scratch_ / "open.ini" +
             ": it is open to other users: they may write to it (mode 0666)"},
        {"another user's", scratch_ / "theirs.ini", "[FclRestore]\n", 0644, true,
         "cannot use the settings file " + scratch_ / "theirs.ini" +
             ": it is open to other users: it belongs to user " + std::to_string(other)},
        {"another user's in a shared directory", shared + "/theirs.ini", "[FclRestore]\n", 0644, true,
         "it belongs to user " + std::to_string(other)},
        {"a FIFO", fifo, "", 0, false, "cannot use the settings file " + fifo + ": not a regular file of at most"},
        {"job options that do not parse", scratch_ / "options.ini",
         "[FclRestore]\n\n[JobOptions]\nxml = <TMMsg_JobOption><unclosed\n", 0644, false,
         scratch_ / "options.ini" + ":4: [JobOptions] xml: \"<TMMsg_JobOption><unclosed\" is not a well-formed "
                                    "<TMMsg_JobOption> document"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.othersFile && getuid() != 0) {
            continue;
        }
        if (c.mode != 0) {
            fcltest::writeFile(c.file, c.text);
            ASSERT_EQ(chmod(c.file.c_str(), c.mode), 0);
            if (c.othersFile) {
                ASSERT_EQ(chown(c.file.c_str(), other, other), 0);
            }
        }
        // The 30-second bound shows the FIFO case fails at once, rather than waiting for a writer.
        const auto start = std::chrono::steady_clock::now();
        ProgramRun run = restore({"--settings", c.file, media(), dest()});
        EXPECT_EQ(run.status, 2) << run.describe();
        EXPECT_TRUE(contains(run.err, c.says)) << c.says << "\n" << run.err;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        EXPECT_FALSE(exists(dest()));
        EXPECT_FALSE(exists(scratch_ / "state"));
    }
    // The user's own file (root's, for root) that only its owner may change is taken.
    fcltest::writeFile(scratch_ / "mine.ini", "[FclRestore]\nnKeepJobResults = 1\n");
    ASSERT_EQ(chmod((scratch_ / "mine.ini").c_str(), 0644), 0);
    ProgramRun run = restore({"--settings", scratch_ / "mine.ini", media(), dest()});
    EXPECT_EQ(run.status, 0) << run.describe();
}

TEST_F(HostProcess, AListenAddressOffThisMachineIsRefusedBeforeAnythingIsMade) {
    // Each address must be refused with the address quoted. The check below shows no socket file
    // named after it appears, relative to the working directory.
    for (const char* address : {"0.0.0.0:0", "10.0.0.1:8400", "fir.sock", "127.0.0.1:http"}) {
        ProgramRun run = restore({"--listen", address, "--results", scratch_ / "r", media(), dest()});
        EXPECT_EQ(run.status, 2) << run.describe();
        EXPECT_TRUE(contains(run.err, std::string("fcl-restore: --listen \"") + address + "\"")) << run.err;
        EXPECT_FALSE(exists(address)) << "never a socket file named after the address";
        EXPECT_FALSE(exists(dest()));
        EXPECT_FALSE(exists(scratch_ / "r"));
    }
}

// Settings from the user's file are kept, but --no-sparse turns sparse restore off, and the
// mapping file is used, as shown by the file landing at dest()/mapped.
TEST_F(HostProcess, WithUserSettingsTheCommandLineStillWins) {
    const std::string tree = packOneFile();
    fcltest::writeFile(scratch_ / "user.ini", "[FileSystemAgent]\nnSeekMarkerBatchSize = 17\n");
    fcltest::writeFile(scratch_ / "map.txt", "\"" + tree + "\",\"" + dest() + "/mapped\"\n");
    ProgramRun run = restore({"--settings", scratch_ / "user.ini", "--no-sparse", "--map", scratch_ / "map.txt",
                              "--results", scratch_ / "r", media(), dest()});
    EXPECT_EQ(run.status, 0) << run.describe();
    EXPECT_EQ(fcltest::readFile(dest() + "/mapped/one"), "1");
    std::string settings = fcltest::readFile(scratch_ / "r/settings.ini");
    EXPECT_TRUE(contains(settings, "nSeekMarkerBatchSize = 17")) << settings;
    EXPECT_TRUE(contains(settings, "isRestoreAsSparseFile = n")) << settings;
    // The mapping file is recorded in the written settings under [TaskOptions] as entry 1.
    EXPECT_TRUE(contains(settings, "[TaskOptions]\n1 = " + scratch_ / "map.txt")) << settings;
}

// An external FIR: it connects to the socket the host listens on, and plays the job itself.
class HostListening : public HostProcess {
protected:
    // The host runs in the background with --listen; its stdout and stderr are collected later by
    // finishProgram.
    void startHost() {
        socket_ = scratch_ / "fir.sock";
        host_ = fcltest::startProgram(
            {fcltest::toolPath("fcl-restore"), "--listen", socket_, "--results", scratch_ / "r", media(), dest()},
            environment_);
    }
    std::unique_ptr<fir::FirSession> connect() {
        std::unique_ptr<CWzNetwork> session;
        // Retried every 10 ms for up to 3000 tries (30 seconds), since the socket exists only once
        // the host has started listening.
        for (int i = 0; i < 3000 && session == nullptr; ++i) {
            if (CWzNetwork::connect(socket_, &session).IsError()) {
                session.reset();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        EXPECT_NE(session, nullptr) << "the host never listened on " << socket_;
        // FirSession takes over the network session.
        return session != nullptr ? std::make_unique<fir::FirSession>(std::move(session)) : nullptr;
    }
    // A host started and a FIR whose job the engine took; null when it did not.
    std::unique_ptr<fir::FirSession> startJob() {
        startHost();
        std::unique_ptr<fir::FirSession> fir = connect();
        if (fir == nullptr) {
            return nullptr;
        }
        // The host answers the init data with SUCCESS or FAILURE within 30 seconds; only SUCCESS
        // returns a session.
        sendInitData(*fir);
        fir::FirMessage answer;
        EXPECT_TRUE(fir->waitFor({FSR_MSG_SUCCESS, FSR_MSG_FAILURE}, 30000, &answer));
        EXPECT_EQ(answer.code, FSR_MSG_SUCCESS);
        return answer.code == FSR_MSG_SUCCESS ? std::move(fir) : nullptr;
    }
    void sendInitData(fir::FirSession& fir) {
        FSRInitData init;
        init.appType = 29;
        init.zendrelNumber = 2;
        init.jobId = 4242;
        // The arrays stay valid until send returns, since send is called in this same scope.
        char machine[] = "here";
        char subclient[] = "default";
        init.sourceMachine = machine;
        init.destMachine = machine;
        init.subclientName = subclient;
        ASSERT_FALSE(fir.send(FSR_MSG_INIT_DATA, &init, sizeof init).IsError());
    }

    std::string socket_;
    fcltest::StartedProgram host_;
};

// The FIR ends the job at once; the host sends the end back, exits 0 after the FIR disconnects,
// and counts no items.
TEST_F(HostListening, AJobTheExternalFirStartsAndEndsSucceeds) {
    std::unique_ptr<fir::FirSession> fir = startJob();
    ASSERT_NE(fir, nullptr);
    ASSERT_FALSE(fir->send(FSR_MSG_RESTORE_END).IsError());
    EXPECT_TRUE(fir->waitFor({FSR_MSG_RESTORE_END}, 30000)) << "the job's end reaches the FIR";
    fir.reset();
    ProgramRun run = fcltest::finishProgram(host_, 60);
    EXPECT_EQ(run.status, 0) << run.describe();
    EXPECT_TRUE(contains(run.err, "waiting for the FIR on " + socket_)) << run.err;
    EXPECT_TRUE(contains(run.out, "Restore succeeded\n")) << run.out;
    EXPECT_EQ(fcltest::summaryField(run.out, "items restored:"), "0");
}

TEST_F(HostListening, TheFirsSocketIsTheUsersAlone) {
    startHost();
    // Looked at before connecting: the host lets go of its listening socket once it has taken its FIR.
    struct stat st;
    int looked = -1;
    // Polled for up to 30 seconds before connecting, because the socket file is gone once the host
    // has taken its FIR.
    for (int i = 0; i < 3000 && looked != 0; ++i) {
        looked = lstat(socket_.c_str(), &st);
        if (looked != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_EQ(looked, 0) << "the host never listened on " << socket_;
    std::unique_ptr<fir::FirSession> fir = connect();
    ASSERT_NE(fir, nullptr);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // No permission bits for group or others: only the user can connect.
    EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;
    // STOP ends the host, whose exit must remove the socket file.
    ASSERT_FALSE(fir->send(FSR_MSG_STOP).IsError());
    fir.reset();
    fcltest::finishProgram(host_, 60);
    EXPECT_FALSE(exists(socket_)) << "the socket goes with the host";
}

TEST_F(HostListening, ADestinationTheHostDidNotNameIsRefused) {
    ASSERT_EQ(mkdir((scratch_ / "outside").c_str(), 0755), 0);
    struct Case {
        std::string destDir;
        unsigned long options;
        std::string says;  // "" for a destination the host takes
    };
    // Inside the host's destination and out of place is taken. A directory outside it, or a path
    // that leaves it through "..", is refused, and so is a restore in place (options 0).
    const Case cases[] = {
        {dest() + "/sub", FSR_OPT_OUT_OF_PLACE, ""},
        {scratch_ / "outside", FSR_OPT_OUT_OF_PLACE, "lies outside the destination " + dest()},
        {dest() + "/../outside", FSR_OPT_OUT_OF_PLACE, "lies outside the destination"},
        {dest(), 0, "a restore in place"},
    };
    for (const Case& c : cases) {
        // Each case starts a fresh host with a destination that does not exist yet.
        fcltest::removeTree(dest());
        std::unique_ptr<fir::FirSession> fir = startJob();
        ASSERT_NE(fir, nullptr);
        std::string destDir = c.destDir;
        FSRSetParams params;
        // The params hold a pointer into the copy destDir, which lives until the end of this
        // iteration.
        params.destDir = &destDir[0];
        params.options = c.options;
        ASSERT_FALSE(fir->send(FSR_MSG_SET_PARAMS, &params, sizeof params).IsError());
        // A host that refuses the destination may have hung up before the restore end goes out: only a host that
        // took it must take the end.
        const bool endSent = !fir->send(FSR_MSG_RESTORE_END).IsError();
        if (c.says.empty()) {
            ASSERT_TRUE(endSent) << c.destDir;
        }
        // The answer is not checked: any of the three codes, or the 30-second timeout, lets the
        // test go on to the host's exit.
        fir->waitFor({FSR_MSG_RESTORE_END, FSR_MSG_FAILURE, FSR_MSG_FATAL_ERROR}, 30000);
        fir.reset();
        ProgramRun run = fcltest::finishProgram(host_, 60);
        if (c.says.empty()) {
            EXPECT_NE(run.status, 2) << c.destDir << "\n" << run.describe();
            EXPECT_FALSE(contains(run.out, "Restore failed")) << c.destDir << "\n" << run.out;
        } else {
            EXPECT_EQ(run.status, 2) << c.destDir << "\n" << run.describe();
            EXPECT_TRUE(contains(run.out, "Restore failed: the FIR ")) << run.out;
            EXPECT_TRUE(contains(run.out + run.err, c.says)) << c.says << "\n" << run.describe();
            EXPECT_TRUE(contains(run.err, "fcl-restore: the job failed: ")) << run.err;
        }
        // Whatever the case, nothing was ever written into the directory outside the destination.
        EXPECT_TRUE(fcltest::entryNames(open((scratch_ / "outside").c_str(), O_RDONLY | O_DIRECTORY)).empty());
    }
}

// Mid-job, or before it sent the job at all.
TEST_F(HostListening, AFirThatLeavesFailsTheJobSayingSo) {
    // With the job sent, the host reports the close before the job's end; without it, the host
    // reports the close before the job was sent. Both exit 2.
    for (const bool sentTheJob : {true, false}) {
        SCOPED_TRACE(sentTheJob);
        fcltest::removeTree(dest());
        std::unique_ptr<fir::FirSession> fir;
        if (sentTheJob) {
            fir = startJob();
        } else {
            startHost();
            fir = connect();
        }
        ASSERT_NE(fir, nullptr);
        fir.reset();
        ProgramRun run = fcltest::finishProgram(host_, 60);
        EXPECT_EQ(run.status, 2) << run.describe();
        EXPECT_TRUE(contains(run.err, "fcl-restore: the job failed: ")) << run.err;
        EXPECT_TRUE(contains(run.out, sentTheJob ? "the FIR closed its session before the job's end"
                                                 : "Restore failed: the FIR closed its session before it sent the job"))
            << run.out;
    }
}

// SIGTERM while the host waits for its FIR ends it as SIGTERM ends a job: 143, the summary saying so.
TEST_F(HostListening, SigtermWhileWaitingForTheFirExits143) {
    startHost();
    // Signalled once it says it waits: its socket is there a moment before it takes signals.
    const std::string waiting = "waiting for the FIR on " + socket_;
    // Polls the host's stderr file every 10 ms for up to 30 seconds, until the waiting line
    // appears.
    for (int i = 0; i < 3000 && !contains(fcltest::readFile(host_.errPath), waiting); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(contains(fcltest::readFile(host_.errPath), waiting)) << fcltest::readFile(host_.errPath);
    ASSERT_EQ(kill(host_.pid, SIGTERM), 0);
    ProgramRun run = fcltest::finishProgram(host_, 60);
    // 143 is 128 plus 15, the signal number of SIGTERM, the usual exit status for a run ended by
    // it.
    EXPECT_EQ(run.status, 143) << run.describe();
    EXPECT_TRUE(contains(run.out, "Restore stopped by SIGTERM")) << run.out;
    EXPECT_FALSE(exists(socket_));
}

// STOP sent before any init data is answered with FAILURE, and the host exits 2 with a failed
// restore.
TEST_F(HostListening, AJobTheExternalFirStopsAtStartFails) {
    startHost();
    std::unique_ptr<fir::FirSession> fir = connect();
    ASSERT_NE(fir, nullptr);
    ASSERT_FALSE(fir->send(FSR_MSG_STOP).IsError());
    fir::FirMessage answer;
    ASSERT_TRUE(fir->waitFor({FSR_MSG_SUCCESS, FSR_MSG_FAILURE}, 30000, &answer));
    EXPECT_EQ(answer.code, FSR_MSG_FAILURE);
    fir.reset();
    ProgramRun run = fcltest::finishProgram(host_, 60);
    EXPECT_EQ(run.status, 2) << run.describe();
    EXPECT_TRUE(contains(run.out, "Restore failed: ")) << run.out;
}

}  // namespace
