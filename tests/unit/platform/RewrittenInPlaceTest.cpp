// The user's record of the files a job rewrites at their names: every run of the user reads it, whichever job wrote a
// line and wherever that job kept its results; any job that makes the file whole settles it; two jobs never rewrite a
// file at once; and a record someone else wrote is not acted on.
#include "platform/files/RewrittenInPlace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/files/TemporaryNames.h"
#include "platform/log/LogWriter.h"
#include "tests/common/TestSupport.h"
#include "tests/unit/platform/FileTestSupport.h"
#include "tests/unit/platform/PlatformFixture.h"

namespace {

constexpr int64_t kJob = 71;

class UserRecord : public fcltest::PlatformFixture {
protected:
    UserRecord() {
        EXPECT_EQ(mkdir(dest().c_str(), 0755), 0);
        wzfiles::setUserRecordDirectory(state());
    }
    ~UserRecord() override {
        wzfiles::setUserRecordDirectory("");
        wzfiles::forgetPartlyWrittenFiles();
        wzfiles::forgetFilesRewrittenInPlace();
    }
    std::string state() const { return scratch_ / "state/fcl-restore"; }
    std::string dest() const { return scratch_ / "dest"; }
    std::string record() const { return state() + "/" + wzfiles::kRewrittenInPlaceFile; }

    // Job `job` opens the file at `path` to rewrite it, writes a part of it and, with `whole`, makes it whole.
    static wzfiles::RewrittenFile rewrite(int64_t job, const std::string& path, bool whole) {
        wzfiles::RewrittenFile file;
        const int fd = wzfiles::openToRewriteInPlace(job, path, filetest::checkOf(path), &file);
        EXPECT_GE(fd, 0) << path << ": " << strerror(errno);
        EXPECT_EQ(write(fd, "part", 4), 4);
        close(fd);
        if (whole) {
            EXPECT_EQ(wzfiles::recordFileRewrittenWhole(job, path, file), 0);
        }
        return file;
    }
    static bool marked(const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 && wzfiles::leftPartlyWritten(st.st_dev, st.st_ino);
    }
    std::string file(const std::string& name) const {
        const std::string path = dest() + "/" + name;
        fcltest::writeFile(path, "the user's text");
        return path;
    }
};

// A line goes once any job made its file whole, or its file is no longer the recorded one; the others stay, and mark
// their files, whichever job wrote them. The record stays only as long as it has lines.
TEST_F(UserRecord, EveryRunSeesTheMarksAndAnyJobSettlesThem) {
    const std::string cut = file("cut");
    const std::string wholeByAnother = file("wholeByAnother");
    const std::string replaced = file("replaced");
    const std::string gone = file("gone");
    rewrite(kJob, cut, false);
    rewrite(kJob, wholeByAnother, false);
    rewrite(kJob + 1, wholeByAnother, true);
    rewrite(kJob, replaced, false);
    fcltest::writeFile(replaced + ".new", "another file");
    ASSERT_EQ(rename((replaced + ".new").c_str(), replaced.c_str()), 0);
    rewrite(kJob, gone, false);
    ASSERT_EQ(unlink(gone.c_str()), 0);
    EXPECT_EQ(access((scratch_ / "results/" + wzfiles::kTemporaryNamesFile).c_str(), F_OK), -1)
        << "nothing in the results directory";

    const wzfiles::RewrittenFilesLook look = wzfiles::lookThroughRewrittenFiles({});

    EXPECT_EQ(look.record, record());
    EXPECT_EQ(look.trouble, "");
    EXPECT_EQ(look.partlyWritten, 1u);
    EXPECT_TRUE(marked(cut));
    EXPECT_FALSE(marked(wholeByAnother));
    EXPECT_FALSE(marked(replaced));
    const std::string kept = fcltest::readFile(record());
    EXPECT_NE(kept.find("\t" + cut + "\n"), std::string::npos) << kept;
    EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 1) << kept;

    wzfiles::forgetPartlyWrittenFiles();
    rewrite(kJob + 2, cut, true);
    EXPECT_EQ(wzfiles::lookThroughRewrittenFiles({}).partlyWritten, 0u);
    EXPECT_FALSE(marked(cut));
    EXPECT_EQ(fcltest::readFile(record()), "");
}

// The lines of files rewritten in place that a results directory's record of temporary names holds (a job of a user
// without a record, or of an older version) go to the user's record, as older than its own lines, and leave that
// record; its lines of directories stay for the look of temporary names.
TEST_F(UserRecord, LinesOfAResultsDirectoryAreTakenOver) {
    const std::string cut = file("cut");
    const std::string madeWhole = file("madeWhole");
    wzfiles::setUserRecordDirectory("");
    rewrite(kJob, cut, false);
    rewrite(kJob, madeWhole, false);
    const std::string results = scratch_ / "results";
    const std::string names = results + "/" + wzfiles::kTemporaryNamesFile;
    fcltest::writeFile(names, fcltest::readFile(names) + "70\t1\t2\t" + dest() + "\n");
    wzfiles::setUserRecordDirectory(state());
    // Made whole by a later job, with the user's record.
    rewrite(kJob + 1, madeWhole, true);

    const wzfiles::RewrittenFilesLook look = wzfiles::lookThroughRewrittenFiles({results});

    EXPECT_EQ(look.handedOver, 2u);
    EXPECT_EQ(look.partlyWritten, 1u);
    EXPECT_TRUE(marked(cut));
    EXPECT_FALSE(marked(madeWhole));
    EXPECT_EQ(fcltest::readFile(names), "70\t1\t2\t" + dest() + "\n");
    // Once taken over, they are the user's record's alone.
    wzfiles::forgetPartlyWrittenFiles();
    EXPECT_EQ(wzfiles::lookThroughRewrittenFiles({results}).handedOver, 0u);
    EXPECT_TRUE(marked(cut));
}

// Two runs at once: one looking through the record (and rewriting it) while others append; no line is lost.
TEST_F(UserRecord, LinesSurviveRunsAtOnce) {
    std::vector<std::string> paths;
    for (int i = 0; i < 8; ++i) {
        paths.push_back(file("f" + std::to_string(i)));
    }
    rewrite(kJob, paths[0], false);
    std::vector<pid_t> children;
    for (size_t i = 1; i < paths.size(); ++i) {
        const pid_t child = fork();
        if (child == 0) {
            wzfiles::RewrittenFile recorded;
            const int fd = wzfiles::openToRewriteInPlace(kJob + static_cast<int64_t>(i), paths[i],
                                                         filetest::checkOf(paths[i]), &recorded);
            _exit(fd >= 0 && wzfiles::lookThroughRewrittenFiles({}).trouble.empty() ? 0 : 1);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(wzfiles::lookThroughRewrittenFiles({}).partlyWritten, paths.size());
    for (const std::string& path : paths) {
        EXPECT_TRUE(marked(path)) << path;
    }
}

// A job that finds the file open to another job's rewrite fails it and leaves the file as it is: one job at a time.
TEST_F(UserRecord, OneJobAtATime) {
    const std::string path = file("f");
    wzfiles::RewrittenFile first;
    const int held = wzfiles::openToRewriteInPlace(kJob, path, filetest::checkOf(path), &first);
    ASSERT_GE(held, 0);
    ASSERT_EQ(write(held, "first", 5), 5);
    const std::string before = fcltest::readFile(record());
    wzlog::ScopedCapture capture;

    wzfiles::RewrittenFile second;
    errno = 0;
    EXPECT_EQ(wzfiles::openToRewriteInPlace(kJob + 1, path, filetest::checkOf(path), &second), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(fcltest::readFile(path), "first");
    EXPECT_EQ(fcltest::readFile(record()), before) << "nothing recorded";
    EXPECT_TRUE(capture->contains("[" + path + "] " + wzfiles::kRewrittenByAnotherJob));
    close(held);

    const int after = wzfiles::openToRewriteInPlace(kJob + 1, path, filetest::checkOf(path), &second);
    EXPECT_GE(after, 0) << "the lock goes with the other job's descriptor";
    close(after);
}

// Without a state directory the line goes to the results directory's record, and the log says only runs naming that
// directory see it.
TEST_F(UserRecord, WithoutAStateDirectoryTheMarkStaysInTheResultsDirectory) {
    const std::string path = file("f");
    fcltest::writeFile(scratch_ / "state", "no directory");
    wzlog::ScopedCapture capture;
    rewrite(kJob, path, false);
    EXPECT_NE(fcltest::readFile(scratch_ / "results/" + wzfiles::kTemporaryNamesFile).find("\t" + path + "\n"),
              std::string::npos);
    EXPECT_TRUE(capture->contains("only a run naming that results directory will see the marks"));
}

// A record the process's user did not write (nor root) is not acted on: its lines mark nothing.
TEST_F(UserRecord, ARecordAnotherUserWroteIsNotActedOn) {
    if (!fcltest::isRoot()) {
        GTEST_SKIP() << "only root gives a file to another user";
    }
    const std::string path = file("f");
    rewrite(kJob, path, false);
    ASSERT_EQ(chown(record().c_str(), 65534, 65534), 0);

    const wzfiles::RewrittenFilesLook look = wzfiles::lookThroughRewrittenFiles({});

    EXPECT_EQ(look.partlyWritten, 0u);
    EXPECT_FALSE(marked(path));
    ASSERT_EQ(look.notActedOn.size(), 1u);
    EXPECT_EQ(look.notActedOn[0], record() + " (written by user 65534)");
}

}  // namespace
