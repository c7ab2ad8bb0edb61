// The restart file: one 1040-byte record (file number, name) per job below the agent directory; a short or unreadable
// record is no restart point; the host's writes come once 1 MiB more was restored.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "clRestore/engine/FsRestoreRestart.h"
#include "clRestore/objects/FsRestoreUnixObject.h"
#include "clRestore/objects/ProcessRestoreState.h"
#include "clRestore/objects/RestoreUserGlobals.h"
#include "clRestore/support/FsRestoreStatistics.h"
#include "platform/files/FileCallHooks.h"
#include "platform/log/LogWriter.h"
#include "platform/settings/PlatformPaths.h"
#include "platform/settings/SettingsFile.h"
#include "platform/settings/WZPlatformAgents.h"
#include "tests/common/TestSupport.h"

namespace {

// Both constants only choose the record's folder: directory() joins them as RestoreRestart/2/4711
// below the agent directory, so kJobId + 1 reaches a separate record.
const unsigned long kZendrel = 2;
const long long kJobId = 4711;
// 0x100000 is 1048576 bytes, the amount of newly restored data after which updateRestartInfo
// writes the record again.
const unsigned long long kMiB = 0x100000;

// The record as another program of the same machine writes it: the number in the machine's order at 0, the name at
// 8, 1040 bytes in all.
std::string rawRecord(uint64_t number, const std::string& name, size_t length = sizeof(RestartRecord)) {
    // The buffer starts as a whole record of zeros, so a short name is followed by zeros up to the
    // end, as in the records updateRestartInfo writes.
    std::string bytes(sizeof(RestartRecord), '\0');
    std::memcpy(&bytes[0], &number, sizeof number);
    // At most 1024 name bytes are copied, so a name of 1024 or more characters fills the field
    // with no zero after it.
    std::memcpy(&bytes[8], name.data(), std::min<size_t>(name.size(), 1024));
    // resize cuts the record for a shorter length or pads it with 'z'; e.g. length 1540 gives the
    // 1040-byte record followed by 500 'z' bytes.
    bytes.resize(length, 'z');
    return bytes;
}

class RestartFileTest : public ::testing::Test {
public:
    // Each fixture sends the results directory and the settings file into a fresh scratch folder;
    // the agent directory, and so every record path, follows from the results directory, which the
    // path-length case in InitFailsCleanly overrides.
    RestartFileTest() : scratch_("fclrestart") {
        wzplatform::setResultsDirectory(scratch_ / "results");
        wzplatform::setSettingsFile(scratch_ / "settings.ini");
    }
    // Teardown undoes process-wide state the tests change: restore globals such as g_dirMap,
    // injected file-call failures, queued file-system-agent faults and the settings file.
    ~RestartFileTest() override {
        resetProcessRestoreState();
        wzfiles::clearInjectedFailures();
        WZPI_FileSystemAgent::invalidFaults().clear();
        wzplatform::setSettingsFile("");
    }

    std::string directory(long long jobId = kJobId) const {
        return wzplatform::agentDirectory() + "/RestoreRestart/" + std::to_string(kZendrel) + "/" +
               std::to_string(jobId);
    }
    std::string file(long long jobId = kJobId) const { return directory(jobId) + "/RestartInfo"; }
    // The folders are made first because a record may be written before any init has created them;
    // a failed ASSERT here returns from this helper only, not from the test.
    void writeRecord(const std::string& bytes, long long jobId = kJobId) {
        ASSERT_TRUE(wzplatform::makeDirectories(directory(jobId)));
        fcltest::writeFile(file(jobId), bytes);
    }
    // Returns -1 when stat fails, so a missing file can be told apart from an empty one.
    off_t sizeOf(const std::string& path) const {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
    }

    fcltest::ScratchDir scratch_;
    // init receives a pointer to this object; both the moment updateRestartInfo writes and the
    // file number it stores come from these counters.
    FsRestoreStatistics stats_{10};
};

TEST_F(RestartFileTest, AFirstRunCreatesAnEmptyFileWithoutARestartPoint) {
    FsRestoreRestart restart;
    // init returns 1 once the file is open and 0 on any failure (see InitFailsCleanly).
    ASSERT_EQ(restart.init(kZendrel, kJobId, &stats_), 1);
    struct stat st;
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    // The mask keeps the setuid, setgid and sticky bits, so the file must be exactly owner read
    // and write, nothing more.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(restart.getRestartFileNum(), 0u);
    EXPECT_EQ(restart.getRestartFileName(), nullptr);
    // An empty file yields 0, the same as no restart point.
    EXPECT_EQ(restart.readContents(), 0);

    // Every later call reads again: a record written meanwhile is found.
    fcltest::writeFile(file(), rawRecord(42, "/src/f42"));
    EXPECT_EQ(restart.getRestartFileNum(), 42u);
    EXPECT_STREQ(restart.getRestartFileName(), "/src/f42");
}

// The folders of the record are made as the restore makes its directories: mode 0700, remembered while owners are
// preserved, and the restore user's when the job restores as one; folders already there keep their own.
TEST_F(RestartFileTest, ItsFoldersAreMadeAsTheRestoreMakesDirectories) {
    const std::string made[] = {wzplatform::agentDirectory() + "/RestoreRestart",
                                wzplatform::agentDirectory() + "/RestoreRestart/" + std::to_string(kZendrel),
                                directory()};
    struct stat agentBefore;
    ASSERT_EQ(::stat(wzplatform::agentDirectory().c_str(), &agentBefore), 0);
    // With owners preserved, every folder the restore creates is recorded in g_dirMap.
    g_preserveOwnership = true;
    // Only root can give a folder another owner, so the restore user is switched only then;
    // otherwise only modes and g_dirMap are checked.
    const bool asUser = fcltest::isRoot();
    const std::string savedName = uName;
    const struct passwd savedPwd = uPwd;
    if (asUser) {
        uName = "restoreuser";
        uPwd.pw_uid = 4321;
        uPwd.pw_gid = 4322;
    }
    FsRestoreRestart restart;
    const int opened = restart.init(kZendrel, kJobId, &stats_);
    const std::map<std::string, bool> remembered = g_dirMap;
    // The map is copied and the globals are reset before the first ASSERT, so a failed init cannot
    // leave the restore user or preserve-ownership set. The reset also gives the second init below
    // owners not kept and an empty g_dirMap.
    resetProcessRestoreState();
    uName = savedName;
    uPwd = savedPwd;
    ASSERT_EQ(opened, 1);

    for (const std::string& path : made) {
        SCOPED_TRACE(path);
        struct stat st;
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        // count guards at(), which would throw on a missing path; each new folder must be present
        // with the value true.
        EXPECT_TRUE(remembered.count(path) == 1 && remembered.at(path));
        if (asUser) {
            EXPECT_EQ(st.st_uid, 4321u);
            EXPECT_EQ(st.st_gid, 4322u);
        }
    }
    // Exactly the three new folders: the agent directory, which already existed, is not recorded.
    EXPECT_EQ(remembered.size(), 3u);
    struct stat agentAfter;
    ASSERT_EQ(::stat(wzplatform::agentDirectory().c_str(), &agentAfter), 0);
    EXPECT_EQ(agentAfter.st_uid, agentBefore.st_uid) << "a folder already there keeps its owner";
    EXPECT_EQ(agentAfter.st_mode, agentBefore.st_mode);

    // Made by the process for itself when the job restores as no user, and not remembered when owners are not kept.
    FsRestoreRestart other;
    // RestoreRestart and RestoreRestart/2 exist by now, so only the job folder is new here.
    ASSERT_EQ(other.init(kZendrel, kJobId + 1, &stats_), 1);
    struct stat st;
    ASSERT_EQ(::stat(directory(kJobId + 1).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // With the user globals restored, the folder belongs to the process's effective user.
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_TRUE(g_dirMap.empty());
}

TEST_F(RestartFileTest, OnlyAWholeRecordIsARestartPoint) {
    struct Case {
        const char* name;
        size_t length;
        unsigned long number;
    };
    // Every length below 1040 gives number 0 even though the first eight bytes still hold 77: only
    // a whole record counts, and bytes after 1040 are ignored.
    const Case cases[] = {
        {"exact", sizeof(RestartRecord), 77},
        {"longer", sizeof(RestartRecord) + 500, 77},
        {"one byte short", sizeof(RestartRecord) - 1, 0},
        {"number only", 8, 0},
        {"three bytes", 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeRecord(rawRecord(77, "/src/item", c.length));
        wzlog::ScopedCapture log(-1);
        FsRestoreRestart restart;
        ASSERT_EQ(restart.init(kZendrel, kJobId, &stats_), 1);
        EXPECT_EQ(restart.getRestartFileNum(), c.number);
        if (c.number == 0) {
            EXPECT_EQ(restart.getRestartFileName(), nullptr);
            // The log names the expected 1040 and the count actually read, e.g. 1039 for "one byte
            // short".
            EXPECT_TRUE(log->contains("from reading [1040] bytes, retcode [" + std::to_string(c.length) + "]."));
        } else {
            EXPECT_STREQ(restart.getRestartFileName(), "/src/item");
        }
        EXPECT_EQ(sizeOf(file()), static_cast<off_t>(c.length)) << "reading never truncates";
    }
}

TEST_F(RestartFileTest, TheRecordRoundTripsBetweenRuns) {
    {
        FsRestoreRestart first;
        ASSERT_EQ(first.init(kZendrel, kJobId, &stats_), 1);
        // After these calls the update is due, and the number it stores is 2, the count of files
        // that succeeded.
        stats_.setCurrFileSize(kMiB);
        stats_.fileSucceeded();
        stats_.fileSucceeded();
        char name[] = "/src/dir/second";
        // updateRestartInfo takes a non-const char pointer, hence the writable array.
        ASSERT_EQ(first.updateRestartInfo(name), 1);
    }
    // The record is read back only after first has gone out of scope.
    const std::string bytes = fcltest::readFile(file());
    ASSERT_EQ(bytes.size(), sizeof(RestartRecord));
    EXPECT_EQ(bytes, rawRecord(2, "/src/dir/second")) << "number at 0 in the machine's order, name at 8, zeros after";

    FsRestoreRestart second;
    ASSERT_EQ(second.init(kZendrel, kJobId, &stats_), 1);
    EXPECT_EQ(second.getRestartFileNum(), 2u);
    EXPECT_STREQ(second.getRestartFileName(), "/src/dir/second");

    FsRestoreRestart otherJob;
    ASSERT_EQ(otherJob.init(kZendrel, kJobId + 1, &stats_), 1);
    // Each job has its own file, and this one was just created empty.
    EXPECT_EQ(otherJob.getRestartFileNum(), 0u);
}

TEST_F(RestartFileTest, WritesComeOnceAMebibyteMoreWasRestored) {
    FsRestoreRestart restart;
    ASSERT_EQ(restart.init(kZendrel, kJobId, &stats_), 1);
    char name[] = "/src/a";
    // 1048575 bytes is one short of due, so the call still returns 1 but writes nothing.
    stats_.bytesSucceeded(kMiB - 1);
    EXPECT_EQ(restart.updateRestartInfo(name), 1);
    EXPECT_EQ(sizeOf(file()), 0) << "not due: nothing written";

    // The single byte makes 1048576 and the write becomes due; the stored number is 1, from the
    // one succeeded file.
    stats_.bytesSucceeded(1);
    stats_.fileSucceeded();
    ASSERT_EQ(restart.updateRestartInfo(name), 1);
    EXPECT_EQ(fcltest::readFile(file()), rawRecord(1, "/src/a"));

    // Not due again until another MiB: the file keeps what someone else wrote over it.
    fcltest::writeFile(file(), rawRecord(9, "/other"));
    // The next threshold counts from the last write, so another 1048575 bytes is again one short.
    stats_.bytesSucceeded(kMiB - 1);
    char later[] = "/src/b";
    EXPECT_EQ(restart.updateRestartInfo(later), 1);
    EXPECT_EQ(fcltest::readFile(file()), rawRecord(9, "/other"));

    // Always at offset 0, over the old record.
    fcltest::writeFile(file(), rawRecord(9, "/other", sizeof(RestartRecord) + 10));
    stats_.bytesSucceeded(1);
    stats_.fileSucceeded();
    ASSERT_EQ(restart.updateRestartInfo(later), 1);
    EXPECT_EQ(fcltest::readFile(file()).substr(0, sizeof(RestartRecord)), rawRecord(2, "/src/b"));
    // The write neither truncates nor appends: the 10 trailing 'z' bytes of the longer record
    // survive behind the new 1040.
    EXPECT_EQ(sizeOf(file()), static_cast<off_t>(sizeof(RestartRecord) + 10));
}

TEST_F(RestartFileTest, ALongNameFillsTheFieldWithoutATerminator) {
    FsRestoreRestart restart;
    ASSERT_EQ(restart.init(kZendrel, kJobId, &stats_), 1);
    // 1500 characters with an 'L' at index 1023, the last byte of the 1024-byte field, prove that
    // the field is filled to its end.
    std::string longName(1500, 'x');
    longName[1023] = 'L';
    stats_.bytesSucceeded(kMiB);
    ASSERT_EQ(restart.updateRestartInfo(&longName[0]), 1);

    FsRestoreRestart reader;
    ASSERT_EQ(reader.init(kZendrel, kJobId, &stats_), 1);
    const char* stored = reader.getRestartFileName();
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(std::string(stored, 1024), longName.substr(0, 1024));
    // No zero within the 1024 bytes, so a reader of the name must bound it by the field size.
    EXPECT_EQ(strnlen(stored, 1024), 1024u);
}

TEST_F(RestartFileTest, AReadRecordIsNotReadAgain) {
    writeRecord(rawRecord(5, "/five"));
    FsRestoreRestart restart;
    // init reads the record once. Later getters return the cached values, unlike the first-run
    // case where the file was empty and each call read again.
    ASSERT_EQ(restart.init(kZendrel, kJobId, &stats_), 1);
    ASSERT_EQ(restart.getRestartFileNum(), 5u);
    fcltest::writeFile(file(), rawRecord(6, "/six"));
    EXPECT_EQ(restart.getRestartFileNum(), 5u);
    EXPECT_STREQ(restart.getRestartFileName(), "/five");
}

TEST_F(RestartFileTest, InitFailsCleanly) {
    struct Case {
        const char* name;
        void (*arm)(RestartFileTest& t);
        const char* logLine;
    };
    const Case cases[] = {
        {"a link on the way",
         [](RestartFileTest& t) {
             // RestoreRestart becomes a link to a folder outside; init must not create through it,
             // which the empty listing after the loop confirms.
             ASSERT_EQ(::mkdir((t.scratch_ / "elsewhere").c_str(), 0755), 0);
             ASSERT_EQ(::symlink((t.scratch_ / "elsewhere").c_str(),
                                 (wzplatform::agentDirectory() + "/RestoreRestart").c_str()),
                       0);
         },
         "while creating ["},
        {"no file-system agent", [](RestartFileTest&) { WZPI_FileSystemAgent::invalidFaults().failNext(1); },
         "when obtaining filesystem agent directory"},
        {"open refused",
         [](RestartFileTest&) { wzfiles::failNextCalls(wzfiles::FileCall::kOpen, EACCES, 1, "RestartInfo"); },
         "Error [13] while creating ["},
        {"a link planted in its place",
         [](RestartFileTest& t) {
             // The folders are real, but RestartInfo itself is a link to a file whose content must
             // stay "keep".
             ASSERT_TRUE(wzplatform::makeDirectories(t.directory()));
             fcltest::writeFile(t.scratch_ / "target", "keep");
             ASSERT_EQ(::symlink((t.scratch_ / "target").c_str(), t.file().c_str()), 0);
         },
         "while creating ["},
        {"a path beyond 1031 characters",
         [](RestartFileTest& t) { wzplatform::setResultsDirectory(t.scratch_ / std::string(1040, 'r')); },
         "is longer than 1031"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case arms its fault before init, and the getters and the update must then all
        // report nothing.
        c.arm(*this);
        wzlog::ScopedCapture log(-1);
        FsRestoreRestart restart;
        // 13 in the refused-open log line is the errno value of EACCES.
        EXPECT_EQ(restart.init(kZendrel, kJobId, &stats_), 0);
        EXPECT_TRUE(log->contains(c.logLine));
        EXPECT_EQ(restart.getRestartFileNum(), 0u);
        EXPECT_EQ(restart.getRestartFileName(), nullptr);
        char name[] = "/x";
        stats_.bytesSucceeded(kMiB);
        // A full MiB makes the write due, yet a job whose init failed still returns 0.
        EXPECT_EQ(restart.updateRestartInfo(name), 0);
        // Each case is undone before the next: injected failures cleared, the results directory
        // restored after the long-path case, and the whole RestoreRestart tree removed, including
        // any planted link.
        wzfiles::clearInjectedFailures();
        wzplatform::setResultsDirectory(scratch_ / "results");
        fcltest::removeTree(wzplatform::agentDirectory() + "/RestoreRestart");
    }
    EXPECT_EQ(fcltest::readFile(scratch_ / "target"), "keep");
    EXPECT_EQ(fcltest::entryNames(scratch_ / "elsewhere").size(), 0u) << "nothing made through the link";
}

TEST_F(RestartFileTest, WithoutInitNothingIsWritten) {
    FsRestoreRestart restart;
    char name[] = "/x";
    // Without init there is no open file, so the update returns 0 and there is no restart number.
    EXPECT_EQ(restart.updateRestartInfo(name), 0);
    EXPECT_EQ(restart.getRestartFileNum(), 0u);
}

}  // namespace
