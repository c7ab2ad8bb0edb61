// The database helpers in a real job: a MySQL restore fetches the metadata of the newest backup job into a staging
// directory that is the user's own, and leaves every entry of the user there as it was, whatever its name looks like
// or whatever it is (a FIFO, a directory, a link, a file with another name outside), and the job goes on.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/common/Concurrency.h"
#include "tests/e2e/AdversarialSupport.h"
#include "tests/e2e/EndToEnd.h"

namespace e2e {
namespace {

constexpr uint64_t kMySqlAppType = 0x68;

class DatabaseHelpersEndToEnd : public EndToEnd {
protected:
    // A MySQL job out of place into DEST, whose task names `staging` as the staging directory and whose index holds
    // the metadata of backup jobs 5 and 7. Bounded in time: a job held by what stands in the staging directory fails
    // the test binary instead of hanging it.
    InPlaceRun mysqlJobOverStaging(const std::string& staging) {
        const std::string index = beside("index");
        EXPECT_EQ(mkdir(index.c_str(), 0755), 0);
        for (const std::string job : {"5", "7"}) {
            fcltest::writeFile(index + "/wz_master_" + job + ".info", "master of " + job);
            fcltest::writeFile(index + "/wz_my_" + job + ".cnf", "cnf of " + job);
        }
        InPlaceChoice choice;
        choice.appType = kMySqlAppType;
        choice.settings =
            "[RestoreTask]\ntoTime = 1600000000\ndestinationInstanceId = 0\n0x127c15c8 = 1\n0x86f6b98 = " + staging +
            "\n[IndexFetch]\nsource = " + index + "\n";
        InPlaceRun run;
        fcltest::finishesWithin(std::chrono::seconds(120), "the MySQL job was held in its staging directory",
                                [&] { run = restoreInChild(choice); });
        return run;
    }
};

TEST_F(DatabaseHelpersEndToEnd, AMySqlFetchLeavesEveryEntryOfTheUserInTheStagingDirectory) {
    build({file("ibdata1", 3000), file("db/t1.ibd", 5000)});
    pack();
    const std::string staging = beside("staging");
    const std::string outside = beside("outside");
    ASSERT_EQ(mkdir(staging.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    fcltest::writeFile(outside + "/own.txt", "the user's own file");
    ASSERT_EQ(chmod((outside + "/own.txt").c_str(), 0600), 0);
    const std::vector<std::string> files = {"notes_wz_master_3", "wz_master_5.info.bak", "holiday_wz_master_2019.jpg",
                                            "wz_my_3.cnf"};
    for (const std::string& name : files) {
        fcltest::writeFile(staging + "/" + name, "the user's " + name);
    }
    ASSERT_EQ(mkfifo((staging + "/wz_master_9.info").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((staging + "/wz_master_8.info").c_str(), 0755), 0);
    ASSERT_EQ(link((outside + "/own.txt").c_str(), (staging + "/wz_master_3.info").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/own.txt").c_str(), (staging + "/wz_master_12.info").c_str()), 0);
    const Untouchable untouched(outside);

    const InPlaceRun run = mysqlJobOverStaging(staging);
    EXPECT_TRUE(run.succeeded) << run.reason;
    EXPECT_EQ(run.restored, sourceItems()) << run.reason;
    EXPECT_EQ(run.failed, 0u) << run.reason;
    // A database job leaves folder times alone: the files are compared.
    EXPECT_EQ(contentDifferences(source(), restored(), Holes::Kept), "");
    // The newest pair is the job's; every other entry is as the user left it.
    EXPECT_EQ(fcltest::readFile(staging + "/wz_master_7.info"), "master of 7");
    EXPECT_EQ(fcltest::readFile(staging + "/wz_my_7.cnf"), "cnf of 7");
    for (const std::string& name : files) {
        EXPECT_EQ(fcltest::readFile(staging + "/" + name), "the user's " + name) << name;
    }
    struct stat st;
    EXPECT_TRUE(lstat((staging + "/wz_master_9.info").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    EXPECT_TRUE(lstat((staging + "/wz_master_8.info").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    EXPECT_TRUE(lstat((staging + "/wz_master_3.info").c_str(), &st) == 0 && st.st_nlink == 2);
    EXPECT_TRUE(lstat((staging + "/wz_master_12.info").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    EXPECT_EQ(fcltest::entryNames(staging).size(), files.size() + 6);
    EXPECT_EQ(untouched.changes(), "");
}

}  // namespace
}  // namespace e2e
