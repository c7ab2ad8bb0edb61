// What a later run removes of a cut job's temporary names: only in directories where the job's items land, and only
// files provably the job's own; the rest stays, counted apart, so that the count of files removed is the job's alone.
// And what it makes of the users' files a job rewrote at their names: possibly partly written until a whole line
// settles them, and only while they are the very file recorded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/files/FileCallHooks.h"
#include "platform/files/TemporaryNames.h"
#include "tests/common/TestSupport.h"
#include "tests/unit/platform/FileTestSupport.h"
#include "tests/unit/platform/PlatformFixture.h"

namespace {

constexpr int64_t kJob = 55;
constexpr uid_t kOther = 65534;

class RecordedTemporaryNames : public fcltest::PlatformFixture {
protected:
    // A directory at `dir` with `mode`, recorded for the job, holding the job's temporary name `n`.
    std::string recordedDirectory(const std::string& dir, mode_t mode, uint64_t n) {
        EXPECT_EQ(mkdir(dir.c_str(), 0755), 0);
        EXPECT_EQ(chmod(dir.c_str(), mode), 0);
        const int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        EXPECT_EQ(wzfiles::recordTemporaryNameDirectory(kJob, fd, dir), 0);
        close(fd);
        const std::string name = dir + "/" + wzfiles::temporaryName(kJob, n);
        fcltest::writeFile(name, "partly written");
        return name;
    }
    bool exists(const std::string& path) const {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }
    std::string results() const { return scratch_ / "results"; }
    std::string record() const { return results() + "/" + wzfiles::kTemporaryNamesFile; }
    void appendLine(const std::string& line) const { std::ofstream(record(), std::ios::app) << line << "\n"; }
};

// What the look finds of the users' files a job rewrote at their names.
class RewrittenFiles : public RecordedTemporaryNames {
protected:
    ~RewrittenFiles() override {
        wzfiles::forgetPartlyWrittenFiles();
        wzfiles::forgetFilesRewrittenInPlace();
    }

    // Job `job` rewrites the file at `path` in place, writing `text` into it.
    static wzfiles::RewrittenFile rewrite(int64_t job, const std::string& path, const std::string& text = "partly") {
        wzfiles::RewrittenFile file;
        const int fd = wzfiles::openToRewriteInPlace(job, path, filetest::checkOf(path), &file);
        EXPECT_GE(fd, 0) << path << ": " << strerror(errno);
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
        return file;
    }
    static void whole(int64_t job, const std::string& path, const wzfiles::RewrittenFile& file) {
        EXPECT_EQ(wzfiles::recordFileRewrittenWhole(job, path, file), 0) << path;
    }
    static bool marked(const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 && wzfiles::leftPartlyWritten(st.st_dev, st.st_ino);
    }
    // The file's birth time where its file system keeps one.
    static wzfiles::BirthTime bornOf(const std::string& path) {
        struct statx stx;
        wzfiles::BirthTime born;
        if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &stx) == 0 &&
            (stx.stx_mask & STATX_BTIME) != 0) {
            born = {true, stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec};
        }
        return born;
    }
    // A line of the record for the file at `path` as it is now, of the mark `mark`, with `rest` before the path.
    static std::string lineFor(int64_t job, const char* mark, const std::string& path, const std::string& rest) {
        struct stat st;
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
        return std::to_string(job) + "\t" + mark + "\t" + std::to_string(st.st_dev) + "\t" + std::to_string(st.st_ino) +
               "\t" + rest + "\t" + path;
    }
};

// A record names a directory outside where the job's items land: no job of the host made a name there, so nothing
// there is removed, and the line is settled.
TEST_F(RecordedTemporaryNames, OnlyDirectoriesWhereTheJobsItemsLandAreCleaned) {
    ASSERT_EQ(mkdir((scratch_ / "dest").c_str(), 0755), 0);
    const std::string inside = recordedDirectory(scratch_ / "dest/sub", 0755, 1);
    const std::string mapped = recordedDirectory(scratch_ / "mapped", 0755, 2);
    const std::string outside = recordedDirectory(scratch_ / "elsewhere", 0700, 3);
    const std::string beside = recordedDirectory(scratch_ / "dest-beside", 0700, 4);
    // A path that climbs out by its names.
    std::ofstream(results() + "/" + wzfiles::kTemporaryNamesFile, std::ios::app)
        << kJob << "\t0\t0\t" << scratch_ / "dest/../elsewhere"
        << "\n";

    const wzfiles::TemporaryNamesCleanup done =
        wzfiles::removeRecordedTemporaryNames({results()}, {scratch_ / "dest", scratch_ / "mapped"});
    EXPECT_EQ(done.removed, 2u);
    EXPECT_EQ(done.leftAlone, 0u);
    EXPECT_EQ(done.trouble, "");
    EXPECT_FALSE(exists(inside));
    EXPECT_FALSE(exists(mapped));
    EXPECT_TRUE(exists(outside));
    EXPECT_TRUE(exists(beside));
    EXPECT_TRUE(exists(results() + "/" + wzfiles::kTemporaryNamesFile))
        << "what lies where this job puts nothing stays recorded for a job that does";

    // A later job whose items land there (another mapping) settles it.
    const wzfiles::TemporaryNamesCleanup later =
        wzfiles::removeRecordedTemporaryNames({results()}, {scratch_ / "elsewhere", scratch_ / "dest-beside"});
    EXPECT_EQ(later.removed, 2u);
    EXPECT_FALSE(exists(outside));
    EXPECT_FALSE(exists(beside));
}

// In a directory another user may write to, a file named as the job's temporary name is never provably the job's:
// anyone who may write there could have made it, or moved in a file of this user's (a file keeps its owner when it is
// moved). Only with one name, in a directory only this user and root may write to, is it the job's. What stays is
// counted once per file, whatever number of names or lines lead to it.
TEST_F(RecordedTemporaryNames, WhatOthersCouldHavePutThereStaysAndIsNotCounted) {
    const std::string dest = scratch_ / "dest";
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
    const std::string own = recordedDirectory(dest + "/shared", 01777, 1);
    const std::string linked = dest + "/shared/" + wzfiles::temporaryName(kJob, 2);
    ASSERT_EQ(link(own.c_str(), linked.c_str()), 0);
    // This user's file, moved in under one of the job's names by whoever may write there.
    const std::string movedIn = dest + "/shared/" + wzfiles::temporaryName(kJob, 5);
    fcltest::writeFile(movedIn, "this user's, moved in");
    const std::string privateName = recordedDirectory(dest + "/private", 0700, 3);
    std::string planted;
    if (fcltest::isRoot()) {
        planted = dest + "/shared/" + wzfiles::temporaryName(kJob, 4);
        fcltest::writeFile(planted, "another user's");
        ASSERT_EQ(chown(planted.c_str(), kOther, kOther), 0);
        // In a directory only this user may write to, the owner the job gave its file tells nothing against it.
        ASSERT_EQ(chown(privateName.c_str(), kOther, kOther), 0);
    }

    const wzfiles::TemporaryNamesCleanup done = wzfiles::removeRecordedTemporaryNames({results()}, {dest});
    EXPECT_EQ(done.removed, 1u) << "the file of the private directory";
    EXPECT_EQ(done.leftAlone, fcltest::isRoot() ? 3u : 2u)
        << "the file of two names once, the one moved in and the planted one";
    EXPECT_TRUE(exists(own));
    EXPECT_TRUE(exists(linked));
    EXPECT_TRUE(exists(movedIn));
    EXPECT_FALSE(exists(privateName));
    if (!planted.empty()) {
        EXPECT_TRUE(exists(planted));
    }
    // Each named once, so that the user can remove what is the user's.
    EXPECT_EQ(done.leftAlonePaths.size(), done.leftAlone);
    EXPECT_NE(std::find(done.leftAlonePaths.begin(), done.leftAlonePaths.end(), movedIn), done.leftAlonePaths.end());
}

// A directory whose path passes PATH_MAX is reached in pieces: the job's temporary name there goes, and the record
// with it, instead of a record kept for ever for a path too long to open.
TEST_F(RecordedTemporaryNames, ADirectoryPastPathMaxIsReachedInPieces) {
    const std::string dest = scratch_ / "dest";
    ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
    std::string dir = dest;
    int fd = open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string component(200, 'd');
    while (dir.size() <= PATH_MAX) {
        ASSERT_EQ(mkdirat(fd, component.c_str(), 0700), 0);
        const int next = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        dir += "/" + component;
    }
    ASSERT_EQ(wzfiles::recordTemporaryNameDirectory(kJob, fd, dir), 0);
    const std::string name = wzfiles::temporaryName(kJob, 1);
    const int file = openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    close(file);

    const wzfiles::TemporaryNamesCleanup done = wzfiles::removeRecordedTemporaryNames({results()}, {dest});
    EXPECT_EQ(done.removed, 1u);
    EXPECT_EQ(done.trouble, "");
    struct stat st;
    EXPECT_NE(fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
    close(fd);
    EXPECT_FALSE(exists(record())) << "the record is settled";
}

// A file a job rewrote at its name is marked for later runs (possibly partly written) while no whole line after its
// line settles it and it is still the file recorded: the same device and inode, and the same birth time where both the
// line and the file give one. Its size and times after that say nothing: a whole file the user edited since is not
// partly written, and a cut file the user wrote to since still may be. A line of the older form, without a birth time,
// proves the numbers alone, and is settled once the file has the size and time it names.
TEST_F(RewrittenFiles, AFileIsMarkedUntilAWholeLineSettlesIt) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> play;  // the jobs' lines, and what happens to the file since
        bool marked;
    };
    const auto edit = [](const std::string& path) { fcltest::writeFile(path, "the user's edit"); };
    const std::vector<Case> cases = {
        {"cut", [](const std::string& path) { rewrite(kJob, path); }, true},
        {"cutThenEdited",
         [&](const std::string& path) {
             rewrite(kJob, path);
             edit(path);
         },
         true},
        {"whole", [](const std::string& path) { whole(kJob, path, rewrite(kJob, path)); }, false},
        {"wholeThenEdited",
         [&](const std::string& path) {
             whole(kJob, path, rewrite(kJob, path));
             edit(path);
         },
         false},
        {"cutThenWholeByALaterJob",
         [](const std::string& path) {
             rewrite(kJob, path);
             whole(kJob + 1, path, rewrite(kJob + 1, path));
         },
         false},
        {"wholeThenCutByALaterJob",
         [](const std::string& path) {
             whole(kJob, path, rewrite(kJob, path));
             rewrite(kJob + 1, path);
         },
         true},
        {"gone",
         [](const std::string& path) {
             rewrite(kJob, path);
             unlink(path.c_str());
         },
         false},
        {"anotherFileAtThePath",
         [](const std::string& path) {
             rewrite(kJob, path);
             // Made while the recorded one still exists, so that it cannot take its inode number.
             fcltest::writeFile(path + ".new", "another");
             rename((path + ".new").c_str(), path.c_str());
         },
         false},
        {"anotherFileOfTheSameNumbers",
         [&](const std::string& path) {
             // As a file made since with the recorded file's inode number: its birth time tells it apart.
             appendLine(lineFor(kJob, "rewritten", path, "1000.000000000"));
         },
         // A file system that keeps no birth time cannot tell: the file may be the one.
         !bornOf(scratch_.path()).known},
        {"aLineWithoutBirthTime", [&](const std::string& path) { appendLine(lineFor(kJob, "rewritten", path, "-")); },
         true},
        {"anOlderLineNotWhole",
         [&](const std::string& path) { appendLine(lineFor(kJob, "in-place", path, "6\t1600000000")); }, true},
        {"anOlderLineWhole",
         [&](const std::string& path) {
             const struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
             utimensat(AT_FDCWD, path.c_str(), times, 0);
             appendLine(lineFor(kJob, "in-place", path, "5\t1600000000"));
         },
         false},
    };
    const std::string dest = scratch_ / "dest";
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
    size_t markedCount = 0;
    for (const Case& c : cases) {
        const std::string path = dest + "/" + c.name;
        fcltest::writeFile(path, "12345");
        c.play(path);
        markedCount += c.marked ? 1 : 0;
    }

    const wzfiles::TemporaryNamesCleanup done = wzfiles::removeRecordedTemporaryNames({results()}, {dest});
    EXPECT_EQ(done.partlyWritten, markedCount);
    EXPECT_EQ(done.trouble, "");
    for (const Case& c : cases) {
        EXPECT_EQ(marked(dest + "/" + c.name), c.marked) << c.name;
    }
    EXPECT_TRUE(exists(record())) << "kept for the files still marked";
}

// Counted in files: the same file marked by the lines of two jobs in two records counts once.
TEST_F(RewrittenFiles, TheFilesMarkedAreCountedOnceWhateverNamesThem) {
    const std::string path = scratch_ / "file";
    const std::string other = scratch_ / "other";
    fcltest::writeFile(path, "12345");
    fcltest::writeFile(other, "12345");
    rewrite(kJob, path);
    rewrite(kJob, other);
    const std::string secondResults = scratch_ / "second";
    ASSERT_EQ(mkdir(secondResults.c_str(), 0700), 0);
    wzplatform::setResultsDirectory(secondResults);
    rewrite(kJob + 1, path);
    rewrite(kJob + 2, path);

    const wzfiles::TemporaryNamesCleanup done =
        wzfiles::removeRecordedTemporaryNames({results(), secondResults}, {scratch_.path()});
    EXPECT_EQ(done.partlyWritten, 2u);
    EXPECT_EQ(done.records, (std::vector<std::string>{results(), secondResults}));
}

// A file is recorded only once it is open for writing, the very file the rules looked at and of one name; it is
// truncated only once recorded. Whatever refuses the open leaves the file as it was and the record without a line.
TEST_F(RewrittenFiles, AFileIsRecordedOnlyOnceItsOpenForRewritingSucceeded) {
    struct Case {
        const char* name;
        // Changes what stands at the name after the look (`check`); the file whose content must stay.
        std::function<std::string(const std::string& path)> change;
        int error;  // 0: the file is opened, recorded and truncated
    };
    const std::vector<Case> cases = {
        {"theVeryFile", [](const std::string& path) { return path; }, 0},
        {"theOpenFails",
         [](const std::string& path) {
             wzfiles::failNextCalls(wzfiles::FileCall::kOpen, EACCES, 1, path);
             return path;
         },
         EACCES},
        {"anotherFileSinceTheLook",
         [](const std::string& path) {
             fcltest::writeFile(path + ".new", "another");
             rename((path + ".new").c_str(), path.c_str());
             return path;
         },
         EEXIST},
        {"aSecondNameSinceTheLook",
         [](const std::string& path) {
             link(path.c_str(), (path + ".second").c_str());
             return path;
         },
         EEXIST},
        {"aLinkSinceTheLook",
         [](const std::string& path) {
             rename(path.c_str(), (path + ".target").c_str());
             symlink((path + ".target").c_str(), path.c_str());
             return path + ".target";
         },
         ELOOP},
    };
    const std::string dest = scratch_ / "dest";
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dest + "/" + c.name;
        fcltest::writeFile(path, "the user's text");
        const wzfiles::ItemCheck check = filetest::checkOf(path);
        const std::string kept = c.change(path);
        const std::string before = exists(record()) ? fcltest::readFile(record()) : "";

        wzfiles::RewrittenFile file;
        errno = 0;
        const int fd = wzfiles::openToRewriteInPlace(kJob, path, check, &file);
        const int error = errno;
        wzfiles::clearInjectedFailures();

        const std::string after = exists(record()) ? fcltest::readFile(record()) : "";
        if (c.error != 0) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(error, c.error) << strerror(error);
            EXPECT_EQ(fcltest::readFile(kept),
                      c.name == std::string("anotherFileSinceTheLook") ? "another" : "the user's text");
            EXPECT_EQ(after, before) << "nothing recorded";
            continue;
        }
        ASSERT_GE(fd, 0) << strerror(error);
        close(fd);
        EXPECT_EQ(fcltest::readFile(path), "") << "truncated once recorded";
        const wzfiles::BirthTime born = bornOf(path);
        EXPECT_EQ(file.ino, filetest::checkOf(path).ino);
        EXPECT_EQ(file.born.known, born.known);
        EXPECT_EQ(file.born.seconds, born.seconds);
        EXPECT_EQ(file.born.nanoseconds, born.nanoseconds);
        char birth[48] = "-";
        if (born.known) {
            snprintf(birth, sizeof birth, "%lld.%09u", static_cast<long long>(born.seconds), born.nanoseconds);
        }
        EXPECT_EQ(after, before + lineFor(kJob, "rewritten", path, birth) + "\n");
    }
}

// What a job's end names as left partly rewritten: the files it opened to rewrite and never made whole, each once.
TEST_F(RewrittenFiles, TheFilesAJobLeftPartlyRewrittenAreThoseItNeverMadeWhole) {
    const std::string dest = scratch_ / "dest";
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
    std::vector<std::string> paths;
    for (const char* name : {"cut", "cutTwice", "whole", "anotherJobs"}) {
        paths.push_back(dest + "/" + name);
        fcltest::writeFile(paths.back(), "12345");
    }
    rewrite(kJob, paths[0]);
    rewrite(kJob, paths[1]);
    rewrite(kJob, paths[1]);
    whole(kJob, paths[2], rewrite(kJob, paths[2]));
    rewrite(kJob + 1, paths[3]);

    EXPECT_EQ(wzfiles::filesLeftPartlyRewritten(kJob), (std::vector<std::string>{paths[0], paths[1]}));
    EXPECT_EQ(wzfiles::filesLeftPartlyRewritten(kJob + 1), std::vector<std::string>{paths[3]});
    EXPECT_EQ(wzfiles::filesLeftPartlyRewritten(kJob + 2), std::vector<std::string>{});
}

}  // namespace
