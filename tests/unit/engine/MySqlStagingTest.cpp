// The MySQL metadata fetch in a staging directory that is the user's own: only the metadata files the index query
// names (regular files of one name, "wz_master_<job>.info" and "wz_my_<job>.cnf") are the fetch's to keep or remove.
// Whatever else the user keeps there, whatever its name looks like, stays as it is and is never read or waited on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "clRestore/options/FclRestoreUNIX.h"
#include "platform/index/IndexFiles.h"
#include "tests/common/Concurrency.h"
#include "tests/unit/engine/BareJob.h"
#include "tests/unit/platform/PlatformFixture.h"

namespace jobtest {
namespace {

enum class Kind { kFile, kFifo, kDirectory, kHardLinkToOutside, kLinkToOutside };

// An entry the user keeps in the staging directory.
struct Kept {
    const char* name;
    Kind kind;
};

struct StagingCase {
    const char* name;
    std::vector<Kept> kept;
};

class MySqlStaging : public fcltest::PlatformFixture, public ::testing::WithParamInterface<StagingCase> {
protected:
    MySqlStaging() : index_(scratch_ / "index"), staging_(scratch_ / "staging"), outside_(scratch_ / "outside.txt") {
        EXPECT_EQ(mkdir(index_.c_str(), 0755), 0);
        EXPECT_EQ(mkdir(staging_.c_str(), 0755), 0);
        bare_.job._initData->appType = 0x68;
        FclRestore::m_mysqlIndexFetched = false;
        // The index holds the metadata of backup jobs 5 and 7.
        for (const char* job : {"5", "7"}) {
            fcltest::writeFile(index_ + "/wz_master_" + std::string(job) + ".info", std::string("master of ") + job);
            fcltest::writeFile(index_ + "/wz_my_" + std::string(job) + ".cnf", std::string("cnf of ") + job);
        }
        fcltest::writeFile(outside_, "the user's file elsewhere");
        writeSettings("[RestoreTask]\ntoTime = 1600000000\ndestinationInstanceId = 3\n0x127c15c8 = 1\n0x86f6b98 = " +
                      staging_ + "\n[IndexFetch]\nsource = " + index_ + "\n");
    }
    ~MySqlStaging() override { FclRestore::m_mysqlIndexFetched = false; }

    void plant(const Kept& entry) {
        const std::string path = staging_ + "/" + entry.name;
        switch (entry.kind) {
            case Kind::kFile:
                fcltest::writeFile(path, std::string("the user's ") + entry.name);
                break;
            case Kind::kFifo:
                ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
                break;
            case Kind::kDirectory:
                ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
                break;
            case Kind::kHardLinkToOutside:
                ASSERT_EQ(link(outside_.c_str(), path.c_str()), 0);
                break;
            case Kind::kLinkToOutside:
                ASSERT_EQ(symlink(outside_.c_str(), path.c_str()), 0);
                break;
        }
    }
    // The entry as it stands: its type, and its bytes when it is a file.
    std::string state(const Kept& entry) const {
        const std::string path = staging_ + "/" + entry.name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            return "gone";
        }
        if (S_ISREG(st.st_mode)) {
            return "file of " + std::to_string(st.st_nlink) + " names: " + fcltest::readFile(path);
        }
        return S_ISFIFO(st.st_mode) ? "FIFO" : S_ISDIR(st.st_mode) ? "directory" : S_ISLNK(st.st_mode) ? "link" : "?";
    }

    BareJob<> bare_;
    std::string index_;
    std::string staging_;
    std::string outside_;
};

TEST_P(MySqlStaging, EveryEntryOfTheUserStaysAndTheNewestPairIsRead) {
    const StagingCase& c = GetParam();
    std::vector<std::string> before;
    for (const Kept& entry : c.kept) {
        plant(entry);
        before.push_back(state(entry));
    }
    int fetched = -1;
    // A FIFO taken for a metadata file would hold the fetch for ever.
    fcltest::finishesWithin(std::chrono::seconds(10), "the fetch waited",
                            [&] { fetched = bare_.job.FetchMySqlIndexMetadata(true); });
    EXPECT_EQ(fetched, 0);
    EXPECT_EQ(bare_.job._fclRestoreUnix->mysqlLatestIndexJobId, 7u);
    EXPECT_TRUE(bare_.log->contains("**** cnfInfo = [cnf of 7]"));
    for (size_t i = 0; i < c.kept.size(); ++i) {
        EXPECT_EQ(state(c.kept[i]), before[i]) << c.kept[i].name;
    }
    std::vector<std::string> expected{"wz_master_7.info", "wz_my_7.cnf"};
    for (const Kept& entry : c.kept) {
        expected.push_back(entry.name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(fcltest::entryNames(staging_), expected);
    EXPECT_EQ(fcltest::readFile(outside_), "the user's file elsewhere");
}

// What stands at the names the fetch writes is replaced by the fetched file, never waited on nor written through.
TEST_F(MySqlStaging, TheFetchedNamesAreReplacedNeverWrittenThrough) {
    plant({"wz_master_7.info", Kind::kHardLinkToOutside});
    plant({"wz_my_7.cnf", Kind::kFifo});
    int fetched = -1;
    fcltest::finishesWithin(std::chrono::seconds(10), "the fetch waited",
                            [&] { fetched = bare_.job.FetchMySqlIndexMetadata(true); });
    EXPECT_EQ(fetched, 0);
    EXPECT_TRUE(bare_.log->contains("**** cnfInfo = [cnf of 7]"));
    EXPECT_EQ(state({"wz_master_7.info", Kind::kFile}), "file of 1 names: master of 7");
    EXPECT_EQ(state({"wz_my_7.cnf", Kind::kFile}), "file of 1 names: cnf of 7");
    EXPECT_EQ(fcltest::readFile(outside_), "the user's file elsewhere");
}

const StagingCase kStagingCases[] = {
    {"NameHoldsTheMark", {{"notes_wz_master_3", Kind::kFile}}},
    {"BackupCopyOfAMasterFile", {{"wz_master_5.info.bak", Kind::kFile}}},
    // Once taken for job 2019, newer than any fetched: the pair just fetched went, and the job failed.
    {"NumberAfterTheLastUnderscore", {{"holiday_wz_master_2019.jpg", Kind::kFile}}},
    {"NumberWithALeadingZero", {{"wz_master_007.info", Kind::kFile}}},
    {"NoNumber", {{"wz_master_.info", Kind::kFile}, {"wz_my_.cnf", Kind::kFile}}},
    {"NumberTooLarge", {{"wz_master_99999999999999999999999.info", Kind::kFile}}},
    {"ConfigurationWithoutMaster", {{"wz_my_3.cnf", Kind::kFile}}},
    {"FifoNamedAsANewerMaster", {{"wz_master_9.info", Kind::kFifo}}},
    {"DirectoryNamedAsANewerMaster", {{"wz_master_8.info", Kind::kDirectory}}},
    {"HardLinkNamedAsAnOlderPair", {{"wz_master_3.info", Kind::kHardLinkToOutside}, {"wz_my_3.cnf", Kind::kFile}}},
    {"LinkNamedAsANewerMaster", {{"wz_master_12.info", Kind::kLinkToOutside}}},
    {"AllTogether",
     {{"notes_wz_master_3", Kind::kFile},
      {"wz_master_5.info.bak", Kind::kFile},
      {"holiday_wz_master_2019.jpg", Kind::kFile},
      {"wz_master_9.info", Kind::kFifo},
      {"wz_master_8.info", Kind::kDirectory},
      {"wz_master_3.info", Kind::kHardLinkToOutside},
      {"wz_master_12.info", Kind::kLinkToOutside},
      {"wz_my_3.cnf", Kind::kFile}}},
};

INSTANTIATE_TEST_SUITE_P(LookAlikes, MySqlStaging, ::testing::ValuesIn(kStagingCases),
                         [](const ::testing::TestParamInfo<StagingCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace jobtest
