// What the tools write goes where the user looks, or the exit status says it did not: a descriptor of 0 to 2 closed at
// the start takes /dev/null (never a file the tool opens), a summary lost to a full standard output and a results file
// that could not be written whole keep the job from exit status 0.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "platform/results/StoreResults.h"
#include "tests/e2e/EndToEnd.h"
#include "tools/fcl-restore/HostOptions.h"
#include "tools/fcl-restore/RestoreHost.h"

namespace e2e {
namespace {

TreeLayout fewFiles() {
    TreeLayout plan = {dir("d")};
    for (int i = 0; i < 6; ++i) {
        plan.push_back(file("d/f" + std::to_string(i), 1000 + 500 * static_cast<uint64_t>(i)));
    }
    return plan;
}

// The files under `dir` (of any depth) but the job's logs whose text holds `text`.
std::vector<std::string> filesHolding(const std::string& dir, const std::string& text) {
    fcltest::ProgramRun run =
        fcltest::runProgram({"grep", "-rl", "--exclude=fclrestore.log*", "--exclude=restore.results", text, dir});
    std::vector<std::string> found;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        found.push_back(line);
    }
    return found;
}

class HostOutputs : public EndToEnd {};

// Run with standard output or error closed, the host's lock, settings or restored files do not take those
// descriptors: nothing it says lands in them, and the job restores as it would.
TEST_F(HostOutputs, ClosedStandardDescriptorsTakeNothingTheToolsSay) {
    build(fewFiles());
    const std::string state = beside("state");
    const std::string packed = beside("packed");
    fcltest::ProgramRun pack = fcltest::runProgram(
        {"sh", "-c", "exec \"$0\" \"$@\" >&- 2>&-", fcltest::toolPath("fcl-pack"), source(), packed});
    ASSERT_EQ(pack.status, 0) << pack.describe();
    EXPECT_EQ(filesHolding(packed, "fcl-pack:"), std::vector<std::string>());
    // A key the host does not know gives it a warning to say once its settings are made.
    const std::string settings = beside("my.ini");
    fcltest::writeFile(settings, "[FclRestore]\nnKeepJobResult = 3\n");
    for (const char* closing : {">&-", "2>&-", ">&- 2>&-"}) {
        SCOPED_TRACE(closing);
        fcltest::removeTree(dest());
        fcltest::removeTree(state);
        fcltest::ProgramRun run =
            fcltest::runProgram({"sh", "-c", std::string("exec \"$0\" \"$@\" ") + closing,
                                 fcltest::toolPath("fcl-restore"), "--settings", settings, packed, dest()},
                                300, {"XDG_STATE_HOME=" + state});
        EXPECT_EQ(run.status, 0) << run.describe();
        EXPECT_EQ(differences(), "");
        EXPECT_EQ(filesHolding(state, "items restored"), std::vector<std::string>());
        EXPECT_EQ(filesHolding(state, "fcl-restore:"), std::vector<std::string>());
        EXPECT_EQ(filesHolding(dest(), "items restored"), std::vector<std::string>());
    }
}

TEST_F(HostOutputs, ASummaryLostToAFullOutputIsNoSuccess) {
    build(fewFiles());
    fcltest::ProgramRun pack = fcltest::runProgram(
        {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full", fcltest::toolPath("fcl-pack"), source(), media()});
    EXPECT_EQ(pack.status, 1) << pack.describe();
    EXPECT_NE(pack.err.find("fcl-pack: the counts could not be written to standard output"), std::string::npos)
        << pack.err;
    fcltest::ProgramRun run =
        fcltest::runProgram({"sh", "-c", "exec \"$0\" \"$@\" >/dev/full", fcltest::toolPath("fcl-restore"), "--results",
                             results(), media(), dest()});
    EXPECT_EQ(run.status, 1) << run.describe();
    EXPECT_NE(run.err.find("fcl-restore: the summary could not be written to standard output"), std::string::npos)
        << run.err;
    EXPECT_EQ(differences(), "");
}

// The host in a child of the test, with the results store's next write failing as on a full disk.
fcltest::ProgramRun hostWithLostResultLine(const std::vector<std::string>& arguments, const std::string& outPath,
                                           const std::string& errPath) {
    fcltest::ProgramRun run;
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        std::vector<const char*> argv{"fcl-restore"};
        for (const std::string& argument : arguments) {
            argv.push_back(argument.c_str());
        }
        fclhost::HostOptions options;
        std::string message;
        if (fclhost::parseHostOptions(static_cast<int>(argv.size()), argv.data(), &options, &message) !=
            fclhost::ParseOutcome::Run) {
            _exit(99);
        }
        StoreResults::writeFaults().failNext(1, ENOSPC);
        const int status = fclhost::runRestoreHost(options, std::cout, std::cerr);
        std::cout.flush();
        std::cerr.flush();
        _exit(status);
    }
    int status = 0;
    waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = fcltest::readFile(outPath);
    run.err = fcltest::readFile(errPath);
    return run;
}

// A results file that could not be written whole (a full disk) leaves the job's items restored, but not its account:
// the job says so and does not exit 0.
TEST_F(HostOutputs, AResultsFileNotWrittenWholeIsNoSuccess) {
    build(fewFiles());
    pack();
    const fcltest::ProgramRun run =
        hostWithLostResultLine({"--results", results(), media(), dest()}, beside("out"), beside("err"));
    EXPECT_EQ(run.status, 1) << run.describe();
    EXPECT_EQ(run.out.find("Restore succeeded"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("fcl-restore: the job's results could not be kept: cannot write "), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
    EXPECT_EQ(differences(), "");
}

// The job record the end writes cannot be written (its new copy's name is taken by a directory once the job ended):
// the job says so and does not exit 0, though every item is restored.
TEST_F(HostOutputs, AJobRecordNotWrittenAtTheEndIsNoSuccess) {
    build(fewFiles());
    pack();
    HostHold hold(beside("hold"), "FCL_TEST_HOLD_PROGRESS");
    fcltest::StartedProgram host =
        fcltest::startProgram({fcltest::toolPath("fcl-restore"), "--progress", "--results", results(), media(), dest()},
                              hold.environment({}));
    // Held at the display's end: the job has ended and written its results' last line.
    bool ended = false;
    for (int i = 0; i < 60000 && !ended; ++i) {
        for (const std::string& job : fcltest::entryNames(results() + "/2")) {
            ended =
                ended || fcltest::readFile(results() + "/2/" + job + "/restore.results").find("EndIndexedRestore") !=
                             std::string::npos;
        }
        if (!ended) {
            usleep(2000);
        }
    }
    ASSERT_TRUE(ended);
    ASSERT_EQ(mkdir((results() + "/job.record.new").c_str(), 0755), 0);
    hold.release();
    const fcltest::ProgramRun run = fcltest::finishProgram(host);
    EXPECT_EQ(run.status, 1) << run.describe();
    EXPECT_NE(run.err.find("fcl-restore: the job's results could not be kept: cannot write " + results() +
                           "/job.record.new: Is a directory"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(differences(), "");
}

}  // namespace
}  // namespace e2e
