// A FIFO at the name of a file the host keeps, reads or appends to in its results directory: the log, the lock, the
// journal, the record of temporary names, and, for --restart, the resumed job's record, settings and results file. No
// run waits on it: the run ends at once, the FIFO stays as it was, and the file is named with why it was refused,
// failing the job where the job needs that file, in the log where a run goes on without it.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "tests/e2e/AdversarialSupport.h"
#include "tests/e2e/EndToEnd.h"

namespace e2e {
namespace {

// The name the results file stands for: the resumed job's own, below its results directory.
const char kResultsFile[] = "<results file>";
const char kNotAFile[] = "it is a FIFO, socket or device, where a file is wanted";

struct NodeCase {
    const char* name;
    const char* at;  // below the results directory, or kResultsFile
    bool restart;    // a job cut first, resumed with --restart; else a plain run into a new results directory
    int status;
    // What standard error (or, for a run that goes on, the log) says, "<at>" standing for the FIFO's path.
    const char* says;
    bool inTheLog;
    bool asUserToo;
};

const NodeCase kNodeCases[] = {
    {"Log", "fclrestore.log", false, 2, "cannot open the log <at>: ", false, false},
    {"Lock", "host.lock", false, 2, "cannot lock the results directory <results>: <at>: ", false, true},
    {"Journal", "journal.log", false, 0, "Cannot append to the job journal [<at>]", true, false},
    {"TemporaryNames", "temporary-names", false, 0,
     "Not acted on: <at> (not a regular file), a record of temporary names", true, false},
    {"ResumedJobsRecord", "job.record", true, 2, "<at> cannot be read: ", false, false},
    {"ResumedJobsSettings", "settings.ini", true, 2, "cannot write the job's settings <at>: ", false, false},
    {"ResumedJobsResultsFile", kResultsFile, true, 1, "the job's results could not be kept: cannot write <at>: ", false,
     true},
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

class KeptFileNodes : public EndToEnd, public ::testing::WithParamInterface<std::tuple<NodeCase, Identity>> {
protected:
    void SetUp() override {
        const std::string why = cannotRunAs(std::get<1>(GetParam()));
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        if (std::get<0>(GetParam()).restart && !fcltest::withoutTestSwitches().empty()) {
            GTEST_SKIP() << fcltest::withoutTestSwitches();
        }
    }

    fcltest::ProgramRun run(const std::vector<std::string>& options, const std::vector<std::string>& env = {}) {
        std::vector<std::string> argv{fcltest::toolPath("fcl-restore"), "--results", results()};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {media(), dest()});
        return fcltest::runProgram(commandAs(std::get<1>(GetParam()), argv), 30, env);
    }
};

TEST_P(KeptFileNodes, AreNamedAndNeverWaitedOn) {
    const NodeCase& c = std::get<0>(GetParam());
    const Identity who = std::get<1>(GetParam());
    // Pieces of 64 KiB: the cut falls in the middle of the large file.
    build({file("a/big", 16 * 64 * 1024), file("a/small", 10)});
    pack({"--buffer", "64"});
    if (!c.restart) {
        ASSERT_EQ(mkdir(results().c_str(), 0700), 0);
    }
    giveTree(beside(""), who);
    if (c.restart) {
        const fcltest::ProgramRun cut = run({}, {"FCL_TEST_KILL_AT=write:4"});
        ASSERT_EQ(cut.status, 128 + SIGKILL) << cut.describe();
    }
    const std::string at = c.at == kResultsFile ? findResults(results()) : results() + "/" + c.at;
    ASSERT_FALSE(at.empty());
    ASSERT_TRUE(unlink(at.c_str()) == 0 || errno == ENOENT) << at;
    ASSERT_EQ(mkfifo(at.c_str(), 0600), 0) << at;
    ASSERT_EQ(lchown(at.c_str(), uidOf(who), gidOf(who)), 0);

    const auto started = std::chrono::steady_clock::now();
    const fcltest::ProgramRun rerun =
        run(c.restart ? std::vector<std::string>{"--restart"} : std::vector<std::string>{});

    EXPECT_FALSE(rerun.timedOut) << rerun.describe();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(rerun.status, c.status) << rerun.describe();
    const std::string said = replaced(replaced(c.says, "<at>", at), "<results>", results());
    const std::string where = c.inTheLog ? fcltest::readFile(results() + "/fclrestore.log") : rerun.err;
    EXPECT_NE(where.find(said), std::string::npos) << said << "\n" << where;
    if (!c.inTheLog) {
        EXPECT_NE(where.find(said + kNotAFile), std::string::npos) << where;
    }
    struct stat st;
    EXPECT_TRUE(lstat(at.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "the FIFO stays as it was";
}

std::vector<std::tuple<NodeCase, Identity>> nodeCases() {
    std::vector<std::tuple<NodeCase, Identity>> all;
    for (const NodeCase& c : kNodeCases) {
        all.emplace_back(c, Identity::Root);
        if (c.asUserToo) {
            all.emplace_back(c, Identity::User);
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Host, KeptFileNodes, ::testing::ValuesIn(nodeCases()),
                         [](const ::testing::TestParamInfo<std::tuple<NodeCase, Identity>>& info) {
                             return std::string(std::get<0>(info.param).name) + identityName(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace e2e
