// The mark a job sets on a user's file before it rewrites the file at its name: set on the open file before anything of
// it goes, taken off only by the close that made it whole, found by every later look; a file that cannot carry it is
// never truncated; two jobs never rewrite a file at once, and a refusal says who holds the file. And what becomes of
// the records in which earlier versions kept those marks: each line still naming its file becomes the file's mark,
// once.
#include "platform/files/RewrittenInPlace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/files/FileCallHooks.h"
#include "platform/files/TemporaryNames.h"
#include "platform/log/LogWriter.h"
#include "tests/common/LockedByChild.h"
#include "tests/common/TestSupport.h"
#include "tests/unit/platform/FileTestSupport.h"
#include "tests/unit/platform/PlatformFixture.h"

namespace {

constexpr int64_t kJob = 71;

class RewriteMark : public fcltest::PlatformFixture {
protected:
    RewriteMark() { EXPECT_EQ(mkdir(dest().c_str(), 0755), 0); }
    ~RewriteMark() override {
        wzfiles::forgetPartlyWrittenFiles();
        wzfiles::forgetFilesRewrittenInPlace();
        unsetenv("FCL_TEST_MARK_REFUSED");
        unsetenv("FCL_TEST_MARK_UNREADABLE");
    }
    std::string dest() const { return scratch_ / "dest"; }

    std::string file(const std::string& name, const std::string& text = "the user's text") const {
        const std::string path = dest() + "/" + name;
        fcltest::writeFile(path, text);
        return path;
    }
    // Job `job` opens the file at `path` to rewrite it and writes a part of it; the file stays open to the job.
    static wzfiles::RewrittenFile rewrite(int64_t job, const std::string& path) {
        wzfiles::RewrittenFile file;
        const int fd = wzfiles::openToRewriteInPlace(job, path, filetest::checkOf(path), &file);
        EXPECT_GE(fd, 0) << path << ": " << strerror(errno);
        EXPECT_EQ(write(fd, "part", 4), 4);
        close(fd);
        return file;
    }
    // The job is cut in the middle of the file.
    static void cut(int64_t job, const std::string& path) {
        wzfiles::RewrittenFile file = rewrite(job, path);
        wzfiles::leaveRewrittenFile(&file);
    }
    // The job makes the file whole.
    static void whole(int64_t job, const std::string& path) {
        wzfiles::RewrittenFile file = rewrite(job, path);
        EXPECT_EQ(wzfiles::finishRewrittenFile(job, &file, 0644), 0) << path << ": " << strerror(errno);
    }
    static bool marked(const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 && wzfiles::markedPartlyWritten(path.c_str(), st);
    }
    // The mark's value on the file, "" when it has none.
    static std::string markOn(const std::string& path) {
        char value[64];
        const ssize_t length = lgetxattr(path.c_str(), wzfiles::kRewriteMark, value, sizeof value);
        return length < 0 ? "" : std::string(value, static_cast<size_t>(length));
    }
    bool scratchKeepsUserXattrs() const {
        const std::string probe = file("probe");
        const bool kept = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
        unlink(probe.c_str());
        return kept;
    }
};

// The mark stays whatever happens to the file since, until a job's close makes the file whole; it names the job that
// last opened the file. A file at the name that is not the marked one carries none.
TEST_F(RewriteMark, AFileCarriesTheMarkUntilAJobMakesItWhole) {
    if (!scratchKeepsUserXattrs()) {
        GTEST_SKIP() << "the scratch file system keeps no user attributes";
    }
    const auto edit = [](const std::string& path) { fcltest::writeFile(path, "the user's edit"); };
    const struct {
        const char* name;
        std::function<void(const std::string& path)> play;
        const char* mark;  // "" for none
    } cases[] = {
        {"cut", [](const std::string& path) { cut(kJob, path); }, "job 71"},
        {"cutThenEdited",
         [&](const std::string& path) {
             cut(kJob, path);
             edit(path);
         },
         "job 71"},
        {"whole", [](const std::string& path) { whole(kJob, path); }, ""},
        {"wholeThenEdited",
         [&](const std::string& path) {
             whole(kJob, path);
             edit(path);
         },
         ""},
        {"cutThenWholeByALaterJob",
         [](const std::string& path) {
             cut(kJob, path);
             whole(kJob + 1, path);
         },
         ""},
        {"wholeThenCutByALaterJob",
         [](const std::string& path) {
             whole(kJob, path);
             cut(kJob + 1, path);
         },
         "job 72"},
        {"anotherFileAtThePath",
         [](const std::string& path) {
             cut(kJob, path);
             fcltest::writeFile(path + ".new", "another");
             rename((path + ".new").c_str(), path.c_str());
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file(c.name);
        c.play(path);
        EXPECT_EQ(markOn(path), c.mark);
        EXPECT_EQ(marked(path), *c.mark != '\0');
    }
}

// A file is marked only once it is open for writing, the very file the rules looked at and of one name, and truncated
// only once marked. Whatever refuses the open or the mark (a file system without such attributes, a full one) leaves
// the file as it was, unmarked.
TEST_F(RewriteMark, AFileIsTruncatedOnlyOnceItCarriesTheMark) {
    if (!scratchKeepsUserXattrs()) {
        GTEST_SKIP() << "the scratch file system keeps no user attributes";
    }
    struct Case {
        const char* name;
        // Changes what stands at the name after the look; the file whose content must stay, and its content.
        std::function<std::string(const std::string& path)> change;
        int error;  // 0: opened, marked and truncated
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"theVeryFile", [](const std::string& path) { return path; }, 0, nullptr},
        {"theOpenFails",
         [](const std::string& path) {
             wzfiles::failNextCalls(wzfiles::FileCall::kOpen, EACCES, 1, path);
             return path;
         },
         EACCES, nullptr},
        {"anotherFileSinceTheLook",
         [](const std::string& path) {
             fcltest::writeFile(path + ".new", "the user's text");
             rename((path + ".new").c_str(), path.c_str());
             return path;
         },
         EEXIST, nullptr},
        {"aSecondNameSinceTheLook",
         [](const std::string& path) {
             link(path.c_str(), (path + ".second").c_str());
             return path;
         },
         EEXIST, nullptr},
        {"aLinkSinceTheLook",
         [](const std::string& path) {
             rename(path.c_str(), (path + ".target").c_str());
             symlink((path + ".target").c_str(), path.c_str());
             return path + ".target";
         },
         ELOOP, nullptr},
        {"noSuchAttributesThere",
         [](const std::string& path) {
             setenv("FCL_TEST_MARK_REFUSED", std::to_string(EOPNOTSUPP).c_str(), 1);
             return path;
         },
         EOPNOTSUPP, wzfiles::kMarkRefused},
        {"aFullFileSystem",
         [](const std::string& path) {
             setenv("FCL_TEST_MARK_REFUSED", std::to_string(ENOSPC).c_str(), 1);
             return path;
         },
         ENOSPC, wzfiles::kMarkRefused},
        // A mark the job cannot read back would tell no later run anything.
        {"theMarkNotReadBack",
         [](const std::string& path) {
             setenv("FCL_TEST_MARK_UNREADABLE", std::to_string(EACCES).c_str(), 1);
             return path;
         },
         EACCES, wzfiles::kMarkRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.logged != nullptr && !fcltest::withoutTestSwitches().empty()) {
            continue;
        }
        const std::string path = file(c.name);
        const wzfiles::ItemCheck check = filetest::checkOf(path);
        const std::string kept = c.change(path);
        wzlog::ScopedCapture capture;

        wzfiles::RewrittenFile rewritten;
        errno = 0;
        const int fd = wzfiles::openToRewriteInPlace(kJob, path, check, &rewritten);
        const int error = errno;
        wzfiles::clearInjectedFailures();
        unsetenv("FCL_TEST_MARK_REFUSED");
        unsetenv("FCL_TEST_MARK_UNREADABLE");

        if (c.error != 0) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(error, c.error) << strerror(error);
            EXPECT_EQ(fcltest::readFile(kept), "the user's text");
            EXPECT_EQ(markOn(kept), "");
            if (c.logged != nullptr) {
                EXPECT_TRUE(capture->contains("[" + path + "] " + c.logged + " (" + strerror(c.error)));
            }
            EXPECT_EQ(wzfiles::filesLeftPartlyRewritten(kJob), std::vector<std::string>{}) << "nothing left";
            continue;
        }
        ASSERT_GE(fd, 0) << strerror(error);
        close(fd);
        EXPECT_EQ(fcltest::readFile(path), "");
        EXPECT_EQ(markOn(path), "job 71");
        EXPECT_EQ(wzfiles::filesLeftPartlyRewritten(kJob), std::vector<std::string>{path});
        EXPECT_EQ(wzfiles::finishRewrittenFile(kJob, &rewritten, 0644), 0);
    }
}

// A job that finds the file locked fails its item and leaves the file as it is, and says what it saw: another restore
// job rewriting it (the whole file locked by an open file, and marked), or another process's lock of any kind.
TEST_F(RewriteMark, OneJobAtATimeAndTheRefusalSaysWhoHoldsTheFile) {
    if (!scratchKeepsUserXattrs()) {
        GTEST_SKIP() << "the scratch file system keeps no user attributes";
    }
    // Another process locks the file (a lock of this process would go with any descriptor of the file it closes):
    // its lock holds until release() ends it.
    using Kind = fcltest::LockedByChild::Kind;
    struct Holder {
        const char* name;
        bool anotherJob;  // another restore job, in this process; else another process's lock of `kind`
        Kind kind;
        const char* said;
    };
    const Holder holders[] = {
        {"anotherJob", true, Kind::kOpenFile, wzfiles::kRewrittenByAnotherJob},
        {"aProcessesReadLock", false, Kind::kReadRecord, wzfiles::kLockedByAnotherProcess},
        {"anOpenFilesWriteLock", false, Kind::kOpenFile, wzfiles::kLockedByAnotherProcess},
    };
    for (const Holder& h : holders) {
        SCOPED_TRACE(h.name);
        const std::string path = file(h.name);
        wzfiles::RewrittenFile other;
        int held = -1;
        std::unique_ptr<fcltest::LockedByChild> child;
        if (h.anotherJob) {
            held = wzfiles::openToRewriteInPlace(kJob + 1, path, filetest::checkOf(path), &other);
            ASSERT_GE(held, 0);
            ASSERT_EQ(write(held, "first", 5), 5);
        } else {
            child.reset(new fcltest::LockedByChild(path, h.kind));
        }
        const std::string before = fcltest::readFile(path);
        const std::string markBefore = markOn(path);
        wzlog::ScopedCapture capture;

        wzfiles::RewrittenFile second;
        errno = 0;
        EXPECT_EQ(wzfiles::openToRewriteInPlace(kJob, path, filetest::checkOf(path), &second), -1);
        EXPECT_EQ(errno, EAGAIN);
        EXPECT_EQ(fcltest::readFile(path), before);
        EXPECT_EQ(markOn(path), markBefore);
        EXPECT_TRUE(capture->contains("[" + path + "] " + h.said)) << h.said;

        if (child) {
            child.reset();
        } else {
            close(held);
            wzfiles::leaveRewrittenFile(&other);
        }
        const int after = wzfiles::openToRewriteInPlace(kJob, path, filetest::checkOf(path), &second);
        EXPECT_GE(after, 0) << "the lock goes with its holder";
        close(after);
        wzfiles::leaveRewrittenFile(&second);
    }
}

// What a job's end names as left partly rewritten: the files it opened to rewrite and never made whole, each once.
TEST_F(RewriteMark, TheFilesAJobLeftPartlyRewrittenAreThoseItNeverMadeWhole) {
    if (!scratchKeepsUserXattrs()) {
        GTEST_SKIP() << "the scratch file system keeps no user attributes";
    }
    std::vector<std::string> paths;
    for (const char* name : {"cut", "cutTwice", "whole", "anotherJobs"}) {
        paths.push_back(file(name));
    }
    cut(kJob, paths[0]);
    cut(kJob, paths[1]);
    cut(kJob, paths[1]);
    whole(kJob, paths[2]);
    cut(kJob + 1, paths[3]);

    EXPECT_EQ(wzfiles::filesLeftPartlyRewritten(kJob), (std::vector<std::string>{paths[0], paths[1]}));
    EXPECT_EQ(wzfiles::filesLeftPartlyRewritten(kJob + 1), std::vector<std::string>{paths[3]});
    EXPECT_EQ(wzfiles::filesLeftPartlyRewritten(kJob + 2), std::vector<std::string>{});
}

// The records of earlier versions.
class OlderRecords : public RewriteMark {
protected:
    std::string state() const { return scratch_ / "state"; }
    std::string userRecord() const { return state() + "/" + wzfiles::kRewrittenInPlaceFile; }
    std::string results() const { return scratch_ / "results"; }
    std::string namesRecord() const { return results() + "/" + wzfiles::kTemporaryNamesFile; }

    static void append(const std::string& record, const std::string& line) {
        const std::string text = access(record.c_str(), F_OK) == 0 ? fcltest::readFile(record) : "";
        fcltest::writeFile(record, text + line + "\n");
    }
    // The file's birth time where its file system keeps one: "<seconds>.<nanoseconds>", or "-".
    static std::string birthOf(const std::string& path) {
        struct statx stx;
        if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &stx) != 0 ||
            (stx.stx_mask & STATX_BTIME) == 0) {
            return "-";
        }
        char text[48];
        snprintf(text, sizeof text, "%lld.%09u", static_cast<long long>(stx.stx_btime.tv_sec), stx.stx_btime.tv_nsec);
        return text;
    }
    // A line for the file at `path` as it is now, of the kind `kind`, with `rest` before the path.
    static std::string lineFor(int64_t job, const char* kind, const std::string& path, const std::string& rest) {
        struct stat st;
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
        return std::to_string(job) + "\t" + kind + "\t" + std::to_string(st.st_dev) + "\t" + std::to_string(st.st_ino) +
               "\t" + rest + "\t" + path;
    }
};

// A line that no whole line after it settles, whose file is still the recorded one (the same device and inode, and
// the same birth time where both the line and the file give one), becomes the file's mark, naming the line's job,
// whichever record holds it; a line of the older form, without a birth time, proves the numbers alone, and is settled
// once the file has the size and time it names. Then the lines go: the user's record with them, a results directory's
// record keeps its lines of directories.
TEST_F(OlderRecords, EachLineStillNamingItsFileBecomesItsMarkOnce) {
    if (!scratchKeepsUserXattrs()) {
        GTEST_SKIP() << "the scratch file system keeps no user attributes";
    }
    ASSERT_EQ(mkdir(state().c_str(), 0700), 0);
    ASSERT_EQ(mkdir(results().c_str(), 0700), 0);
    const struct {
        const char* name;
        std::function<void(const std::string& path)> play;  // the lines, and what happens to the file since
        const char* mark;
    } cases[] = {
        {"cut", [&](const std::string& path) { append(userRecord(), lineFor(7, "rewritten", path, birthOf(path))); },
         "job 7"},
        {"cutWithoutAStateDirectory",
         [&](const std::string& path) { append(namesRecord(), lineFor(8, "rewritten", path, birthOf(path))); },
         "job 8"},
        {"cutThenWholeByALaterJob",
         [&](const std::string& path) {
             append(namesRecord(), lineFor(7, "rewritten", path, birthOf(path)));
             append(userRecord(), lineFor(9, "whole", path, birthOf(path)));
         },
         ""},
        {"wholeThenCutByALaterJob",
         [&](const std::string& path) {
             append(namesRecord(), lineFor(7, "whole", path, birthOf(path)));
             append(userRecord(), lineFor(9, "rewritten", path, birthOf(path)));
         },
         "job 9"},
        {"gone",
         [&](const std::string& path) {
             append(userRecord(), lineFor(7, "rewritten", path, birthOf(path)));
             unlink(path.c_str());
         },
         ""},
        {"anotherFileAtThePath",
         [&](const std::string& path) {
             append(userRecord(), lineFor(7, "rewritten", path, birthOf(path)));
             // Made while the recorded one still exists, so that it cannot take its inode number.
             fcltest::writeFile(path + ".new", "another");
             rename((path + ".new").c_str(), path.c_str());
         },
         ""},
        {"anotherFileOfTheSameNumbers",
         // As a file made since with the recorded file's inode number: its birth time tells it apart, where the file
         // system keeps one.
         [&](const std::string& path) { append(userRecord(), lineFor(7, "rewritten", path, "1000.000000000")); },
         birthOf(dest()) == "-" ? "job 7" : ""},
        {"aLineWithoutBirthTime",
         [&](const std::string& path) { append(userRecord(), lineFor(7, "rewritten", path, "-")); }, "job 7"},
        {"aGoneFilesLineOfTheSameNumbers",
         // A file gone since its line, whose inode number the file system gave to this later file: the gone file's
         // newer line hides not this file's own.
         [&](const std::string& path) {
             append(namesRecord(), lineFor(6, "rewritten", path, birthOf(path)));
             std::string gone = lineFor(9, "rewritten", path, birthOf(path));
             gone.replace(gone.rfind('\t') + 1, std::string::npos, path + ".gone");
             append(userRecord(), gone);
         },
         "job 6"},
        {"anOlderLineNotWhole",
         [&](const std::string& path) { append(namesRecord(), lineFor(6, "in-place", path, "6\t1600000000")); },
         "job 6"},
        {"anOlderLineWhole",
         [&](const std::string& path) {
             const struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
             utimensat(AT_FDCWD, path.c_str(), times, 0);
             append(namesRecord(), lineFor(6, "in-place", path, "5\t1600000000"));
         },
         ""},
    };
    const std::string directoryLine = std::to_string(kJob) + "\t1\t2\t" + dest();
    append(namesRecord(), directoryLine);
    size_t marks = 0;
    for (const auto& c : cases) {
        c.play(file(c.name, "12345"));
        marks += *c.mark != '\0' ? 1 : 0;
    }

    const wzfiles::OlderMarksTakeover done = wzfiles::takeOverOlderMarks(state(), {results()});

    EXPECT_EQ(done.trouble, "");
    EXPECT_TRUE(done.unmarked.empty()) << done.unmarked.front().path;
    EXPECT_EQ(done.marked, marks);
    for (const auto& c : cases) {
        const std::string path = dest() + "/" + c.name;
        EXPECT_EQ(access(path.c_str(), F_OK) == 0 ? markOn(path) : "", c.mark) << c.name;
    }
    EXPECT_NE(access(userRecord().c_str(), F_OK), 0) << "the user's record goes";
    EXPECT_EQ(fcltest::readFile(namesRecord()), directoryLine + "\n") << "its lines of directories stay";

    // Taken over once: nothing is left to take, and the marks stay on the files.
    const wzfiles::OlderMarksTakeover again = wzfiles::takeOverOlderMarks(state(), {results()});
    EXPECT_EQ(again.marked, 0u);
    EXPECT_EQ(markOn(dest() + "/cut"), "job 7");
}

// A file that cannot take the mark (here: one with a second name, which is never written through) is named, and this
// process's rules take it for marked; the line goes all the same.
TEST_F(OlderRecords, AFileThatCannotTakeTheMarkIsNamedOnce) {
    ASSERT_EQ(mkdir(state().c_str(), 0700), 0);
    const std::string path = file("twoNames", "12345");
    ASSERT_EQ(link(path.c_str(), (path + ".second").c_str()), 0);
    append(userRecord(), lineFor(7, "rewritten", path, birthOf(path)));

    const wzfiles::OlderMarksTakeover done = wzfiles::takeOverOlderMarks(state(), {});

    ASSERT_EQ(done.unmarked.size(), 1u);
    EXPECT_EQ(done.unmarked[0].path, path);
    EXPECT_NE(done.unmarked[0].why, "");
    EXPECT_EQ(markOn(path), "");
    EXPECT_TRUE(marked(path));
    EXPECT_NE(access(userRecord().c_str(), F_OK), 0);
}

// A record that is no regular file (a FIFO is never waited on, a link never followed), that another user wrote, or
// that lies where another user may write (a user's record in a directory open to all), is named and left: nothing it
// names is marked, and it stays as it was.
TEST_F(OlderRecords, ARecordThatIsNoFileOrAnotherUsersIsLeft) {
    const std::string path = file("f", "12345");
    const std::string line = lineFor(7, "rewritten", path, birthOf(path));
    // A record anyone could have put there; the link leads to one of the user's own.
    const std::string elsewhere = scratch_ / "elsewhere";
    fcltest::writeFile(elsewhere, line + "\n");
    const struct {
        const char* name;
        bool userRecord;  // else a results directory's record of temporary names
        std::function<void(const std::string& record)> plant;
        const char* why;
        bool needsRoot;
    } cases[] = {
        {"fifo", true, [](const std::string& record) { ASSERT_EQ(mkfifo(record.c_str(), 0600), 0); },
         " (not a regular file)", false},
        {"link", true, [&](const std::string& record) { ASSERT_EQ(symlink(elsewhere.c_str(), record.c_str()), 0); },
         " (not a regular file)", false},
        {"openDirectory", true,
         [&](const std::string& record) {
             fcltest::writeFile(record, line + "\n");
             ASSERT_EQ(chmod(record.substr(0, record.rfind('/')).c_str(), 0777), 0);
         },
         " (its directory another user may write to)", false},
        {"anotherUsers", false,
         [&](const std::string& record) {
             fcltest::writeFile(record, line + "\n");
             ASSERT_EQ(chown(record.c_str(), 65534, 65534), 0);
         },
         " (written by user 65534)", true},
    };
    for (const auto& c : cases) {
        if (c.needsRoot && !fcltest::isRoot()) {
            continue;
        }
        const std::string dir = scratch_ / c.name;
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        const std::string record =
            dir + "/" + (c.userRecord ? wzfiles::kRewrittenInPlaceFile : wzfiles::kTemporaryNamesFile);
        c.plant(record);
        struct stat before;
        ASSERT_EQ(lstat(record.c_str(), &before), 0);

        const wzfiles::OlderMarksTakeover done =
            c.userRecord ? wzfiles::takeOverOlderMarks(dir, {}) : wzfiles::takeOverOlderMarks("", {dir});

        EXPECT_EQ(done.notActedOn, std::vector<std::string>{record + c.why}) << c.name;
        EXPECT_EQ(done.marked, 0u) << c.name;
        EXPECT_EQ(markOn(path), "") << c.name;
        struct stat after;
        EXPECT_EQ(lstat(record.c_str(), &after), 0) << c.name;
        EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
        EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
    }
}

// A record of 200,000 lines (each of another job, over a few files) is taken over in one pass: no look is quadratic in
// the lines it reads.
TEST_F(OlderRecords, AHugeRecordIsTakenOverInOnePass) {
    if (!scratchKeepsUserXattrs()) {
        GTEST_SKIP() << "the scratch file system keeps no user attributes";
    }
    ASSERT_EQ(mkdir(state().c_str(), 0700), 0);
    std::vector<std::string> lines;
    for (int i = 0; i < 4; ++i) {
        const std::string path = file("f" + std::to_string(i), "12345");
        lines.push_back(lineFor(0, "rewritten", path, birthOf(path)));
    }
    std::string text;
    for (int64_t job = 1; job <= 200000; ++job) {
        text += std::to_string(job) + lines[static_cast<size_t>(job) % lines.size()].substr(1) + "\n";
    }
    fcltest::writeFile(userRecord(), text);

    // Measured in the process's own processor time, which other processes on the machine do not stretch.
    const std::clock_t start = std::clock();
    const wzfiles::OlderMarksTakeover done = wzfiles::takeOverOlderMarks(state(), {});
    const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;

    EXPECT_EQ(done.marked, lines.size());
    // The last line of each file names its job.
    EXPECT_EQ(markOn(dest() + "/f0"), "job 200000");
    EXPECT_LT(seconds, 30.0) << "a quadratic look takes hours";
}

// A record names another user's file (of any mode): its writer's word is no one's on that file, which is neither
// marked nor named as this run's to restore.
TEST_F(OlderRecords, AnotherUsersFileTakesNoMark) {
    if (!fcltest::isRoot() || !scratchKeepsUserXattrs()) {
        GTEST_SKIP() << "needs root and user attributes";
    }
    ASSERT_EQ(mkdir(state().c_str(), 0700), 0);
    const std::string path = file("others", "12345");
    ASSERT_EQ(chown(path.c_str(), 4242, 4242), 0);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    append(userRecord(), lineFor(7, "rewritten", path, birthOf(path)));

    const wzfiles::OlderMarksTakeover done = wzfiles::takeOverOlderMarks(state(), {});

    EXPECT_EQ(done.marked, 0u);
    EXPECT_TRUE(done.unmarked.empty());
    EXPECT_EQ(done.othersFiles, std::vector<std::string>{path});
    EXPECT_EQ(markOn(path), "");
    EXPECT_FALSE(marked(path));
}

// A record of 64 GiB (sparse) under a limit on the process's memory: it is named and left, never read into memory,
// and the takeover goes on with the other records.
TEST_F(OlderRecords, ARecordPastTheBoundIsNamedAndLeftUnderAMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit a limit on the address space";
#else
    if (!scratchKeepsUserXattrs()) {
        GTEST_SKIP() << "the scratch file system keeps no user attributes";
    }
    ASSERT_EQ(mkdir(state().c_str(), 0700), 0);
    ASSERT_EQ(mkdir(results().c_str(), 0700), 0);
    {
        const int fd = open(userRecord().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t(64) << 30), 0) << strerror(errno);
        close(fd);
    }
    const std::string path = file("cut", "12345");
    append(namesRecord(), lineFor(7, "rewritten", path, birthOf(path)));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const struct rlimit limit = {size_t(1) << 30, size_t(1) << 30};
        setrlimit(RLIMIT_AS, &limit);
        const wzfiles::OlderMarksTakeover done = wzfiles::takeOverOlderMarks(state(), {results()});
        const bool named = done.notActedOn.size() == 1 &&
                           done.notActedOn[0].compare(0, userRecord().size() + 2, userRecord() + " (") == 0;
        _exit(named && done.marked == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(markOn(path), "job 7");
    struct stat st;
    ASSERT_EQ(stat(userRecord().c_str(), &st), 0);
    EXPECT_EQ(st.st_size, off_t(64) << 30) << "left as it was";
#endif
}

}  // namespace
