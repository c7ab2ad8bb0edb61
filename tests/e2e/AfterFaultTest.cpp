// What a user reads after something went wrong is true and says what to do next: the log of a job killed holds its
// start and its errors, a failed item's line on standard error gives its cause at any log level, and a stopped, cut or
// damaged job says how to get the rest.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e/AdversarialSupport.h"
#include "tests/e2e/EndToEnd.h"

namespace e2e {
namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class AfterFault : public EndToEnd {};

// The log is the first place an administrator looks after a crash: the job's start and its errors reach the file
// when they are written, whatever kills the process after them.
TEST_F(AfterFault, AKilledJobsLogHoldsItsStartAndItsErrors) {
    build({dir("blocked"), file("blocked/inner", 10), file("f1", 5000), file("f2", 5000), file("f3", 5000)});
    pack();
    auto killedLog = [&](const std::string& resultsDir) {
        const fcltest::ProgramRun killed = fcltest::runTool("fcl-restore", {"--results", resultsDir, media(), dest()},
                                                            300, {"FCL_TEST_KILL_AT=write:2"});
        EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.describe();
        return fcltest::readFile(resultsDir + "/fclrestore.log");
    };
    const std::string clean = killedLog(beside("clean"));
    EXPECT_TRUE(contains(clean, "fcl-restore: media " + media() + ", destination " + dest())) << clean;

    // A file where the backup has the directory "blocked": the directory and its item fail before the kill, the item
    // last with a line that gives the system's error.
    fcltest::removeTree(dest());
    ASSERT_TRUE(makeDirectories(restored()));
    fcltest::writeFile(restored("blocked"), "a file");
    const std::string failed = killedLog(beside("failed"));
    EXPECT_TRUE(contains(failed, "fcl-restore: media " + media())) << failed;
    EXPECT_TRUE(contains(failed, "Failed to create directory " + restored("blocked"))) << failed;
    EXPECT_TRUE(contains(failed, "Error [17] while opening [" + restored("blocked/inner") + "]")) << failed;
}

}  // namespace
}  // namespace e2e
