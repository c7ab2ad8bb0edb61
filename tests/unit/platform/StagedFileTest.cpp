// A file written under no name: nothing stands at its name until it is named whole; it is named in the directory it
// was made in, beneath the destination root, whatever is swapped in on the way meanwhile; where the file system has
// no unnamed files, under a temporary name recorded first, which a later run removes and nothing else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/files/DestinationGate.h"
#include "platform/files/FileCallHooks.h"
#include "platform/files/FileCalls.h"
#include "platform/files/StagedFile.h"
#include "platform/files/TemporaryNames.h"
#include "platform/settings/PlatformPaths.h"
#include "tests/unit/platform/FileTestSupport.h"
#include "tests/unit/platform/GateFixture.h"
#include "tests/unit/platform/PlatformFixture.h"

namespace {

constexpr int64_t kJob = 4242;

enum class Kind { Unnamed, TemporaryName };

struct Mode {
    const char* name;
    Kind kind;
    bool gated;        // a destination root is set on dest
    bool withOpenat2;  // false: the kernel plays one without openat2 (links by descriptor through /proc too)
};

const Mode kModes[] = {
    {"Unnamed", Kind::Unnamed, false, true},
    {"UnnamedBeneathTheRoot", Kind::Unnamed, true, true},
    {"UnnamedOldKernel", Kind::Unnamed, true, false},
    {"TemporaryName", Kind::TemporaryName, false, true},
    {"TemporaryNameBeneathTheRoot", Kind::TemporaryName, true, true},
};

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names = fcltest::entryNames(dir);
    std::sort(names.begin(), names.end());
    return names;
}

ino_t inodeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

wzfiles::ItemCheck sawNothing(bool looked) {
    wzfiles::ItemCheck check;
    check.looked = looked;
    return check;
}

class StagedFileTest : public ::testing::TestWithParam<Mode>, public gatetest::GateFixture {
protected:
    void SetUp() override {
        wzplatform::setResultsDirectory(scratch_ / "results");
        if (GetParam().gated) {
            buildGated(GetParam().withOpenat2);
        } else {
            build();
        }
        wzfiles::setUnnamedFilesRefused(GetParam().kind == Kind::TemporaryName);
        wzfiles::forgetRecordedDirectories();
        wzfiles::forgetMadeDirectories();
    }
    void TearDown() override {
        wzfiles::setUnnamedFilesRefused(false);
        wzfiles::clearInjectedFailures();
        tearDown();
    }
    std::string dest(const std::string& name) const { return layout_.dest + "/" + name; }
    // The names in `dir` other than those the layout made there.
    std::vector<std::string> strays(const std::string& dir, std::vector<std::string> expected) const {
        std::vector<std::string> found = namesIn(dir);
        std::vector<std::string> left;
        std::sort(expected.begin(), expected.end());
        std::set_difference(found.begin(), found.end(), expected.begin(), expected.end(), std::back_inserter(left));
        return left;
    }
    std::string recordPath() const { return scratch_ / "results" + "/" + wzfiles::kTemporaryNamesFile; }
    const std::vector<std::string> kDestNames{"abslink",   "fileabs", "filerel", "innerfile",
                                              "innerlink", "inside",  "rellink"};
};

// Nothing at the name while the file is written; the whole file, with one name, once named; nothing else left.
TEST_P(StagedFileTest, TheNameHoldsNothingUntilTheFileIsWhole) {
    const std::string path = dest("new");
    const std::string outside = outsideSnapshot();
    wzfiles::StagedFile file;
    const wzfiles::ItemCheck check = sawNothing(true);
    const int fd = file.open(path.c_str(), kJob, &check, nullptr);
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_TRUE(file.pending());
    EXPECT_EQ(file.namesByDescriptor(), GetParam().kind == Kind::Unnamed);
    ASSERT_EQ(write(fd, "whole", 5), 5);
    EXPECT_EQ(inodeOf(path), 0u) << "the name is taken before the file is whole";
    ASSERT_EQ(file.name(fd, false), 0) << strerror(errno);
    close(fd);
    EXPECT_FALSE(file.pending());
    EXPECT_EQ(fcltest::readFile(path), "whole");
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(strays(layout_.dest, kDestNames), std::vector<std::string>{"new"});
    EXPECT_EQ(outsideSnapshot(), outside);
}

// Abandoned (a failed item), or the process gone with it: the name never holds anything of it. An unnamed file leaves
// nothing; a temporary name is removed, and was recorded before it was made.
TEST_P(StagedFileTest, AFileNeverNamedLeavesNothingAtItsName) {
    fcltest::writeFile(dest("kept"), "older copy");
    const wzfiles::ItemCheck check = filetest::checkOf(dest("kept"));
    {
        wzfiles::StagedFile file;
        const int fd = file.open(dest("kept").c_str(), kJob, &check, nullptr);
        ASSERT_GE(fd, 0) << strerror(errno);
        ASSERT_EQ(write(fd, "part", 4), 4);
        close(fd);
        // The object goes without naming it, as an item that failed.
    }
    EXPECT_EQ(fcltest::readFile(dest("kept")), "older copy");
    EXPECT_EQ(strays(layout_.dest, kDestNames), std::vector<std::string>{"kept"});
    if (GetParam().kind == Kind::TemporaryName) {
        struct stat st;
        ASSERT_EQ(stat(layout_.dest.c_str(), &st), 0);
        EXPECT_EQ(fcltest::readFile(recordPath()), std::to_string(kJob) + "\t" + std::to_string(st.st_dev) + "\t" +
                                                       std::to_string(st.st_ino) + "\t" + layout_.dest + "\n");
    } else {
        EXPECT_EQ(access(recordPath().c_str(), F_OK), -1);
    }
}

// Whatever took the name since it was found free is refused by the naming, the file staying pending; the caller then
// replaces it in one step: a link there is replaced, never followed, and another name of a file there keeps its data.
TEST_P(StagedFileTest, ATakenNameIsRefusedUnlessTheCallerReplacesIt) {
    const std::string path = dest("name");
    wzfiles::StagedFile file;
    const wzfiles::ItemCheck check = sawNothing(true);
    const int fd = file.open(path.c_str(), kJob, &check, nullptr);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_EQ(write(fd, "mine", 4), 4);
    ASSERT_EQ(symlink((layout_.outside + "/sentinel").c_str(), path.c_str()), 0);
    const std::string before = outsideSnapshot();
    errno = 0;
    EXPECT_EQ(file.name(fd, false), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_TRUE(file.pending());
    ASSERT_EQ(file.name(fd, true), 0) << strerror(errno);
    close(fd);
    EXPECT_EQ(fcltest::readFile(path), "mine");
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(outsideSnapshot(), before);

    // A file with another name is replaced at this one; the other keeps the older data.
    ASSERT_EQ(link(path.c_str(), dest("other").c_str()), 0);
    const wzfiles::ItemCheck both = filetest::checkOf(path);
    wzfiles::StagedFile again;
    const int fd2 = again.open(path.c_str(), kJob, &both, nullptr);
    ASSERT_GE(fd2, 0) << strerror(errno);
    ASSERT_EQ(write(fd2, "newer", 5), 5);
    ASSERT_EQ(again.name(fd2, true), 0) << strerror(errno);
    close(fd2);
    EXPECT_EQ(fcltest::readFile(path), "newer");
    EXPECT_EQ(fcltest::readFile(dest("other")), "mine");
    EXPECT_EQ(strays(layout_.dest, kDestNames), (std::vector<std::string>{"name", "other"}));
}

// What the open refuses before any data: a name found taken where the caller did not look (unless the directory is
// one this process made, where the naming tells), a directory the caller saw at the name, a path that leaves the root.
TEST_P(StagedFileTest, TheOpenRefusesWhatNoNamingCouldEndWell) {
    fcltest::writeFile(dest("taken"), "a user's");
    const wzfiles::ItemCheck unlooked = sawNothing(false);
    wzfiles::StagedFile file;
    errno = 0;
    EXPECT_EQ(file.open(dest("taken").c_str(), kJob, &unlooked, nullptr), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(file.pending());

    wzfiles::noteMadeDirectory(layout_.dest + "/");
    const int made = file.open(dest("taken").c_str(), kJob, &unlooked, nullptr);
    EXPECT_GE(made, 0) << "a directory this process made is not looked into";
    errno = 0;
    EXPECT_EQ(file.name(made, false), -1);
    EXPECT_EQ(errno, EEXIST);
    file.abandon();
    close(made);
    EXPECT_EQ(fcltest::readFile(dest("taken")), "a user's");

    const wzfiles::ItemCheck directory = filetest::checkOf(dest("inside"));
    errno = 0;
    EXPECT_EQ(file.open(dest("inside").c_str(), kJob, &directory, nullptr), -1);
    EXPECT_EQ(errno, EISDIR);

    if (GetParam().gated) {
        for (const char* through : {"abslink/new", "rellink/new", "inside/climb/new"}) {
            SCOPED_TRACE(through);
            const wzfiles::ItemCheck check = sawNothing(true);
            EXPECT_EQ(file.open(dest(through).c_str(), kJob, &check, nullptr), -1);
            EXPECT_TRUE(errno == EXDEV || errno == ELOOP) << strerror(errno);
        }
    }
    EXPECT_EQ(strays(layout_.dest, kDestNames), std::vector<std::string>{"taken"});
    EXPECT_EQ(namesIn(layout_.outside), (std::vector<std::string>{"sentinel", "sub"}));
}

// The directory is held from the open to the naming: swapped meanwhile for a link out of the root, it is still the one
// the file is named in.
TEST_P(StagedFileTest, TheFileIsNamedInTheDirectoryItWasMadeIn) {
    ASSERT_EQ(mkdir(dest("moving").c_str(), 0755), 0);
    wzfiles::StagedFile file;
    const wzfiles::ItemCheck check = sawNothing(true);
    const int fd = file.open(dest("moving/item").c_str(), kJob, &check, nullptr);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_EQ(rename(dest("moving").c_str(), dest("moved").c_str()), 0);
    ASSERT_EQ(symlink(layout_.outside.c_str(), dest("moving").c_str()), 0);
    const std::string before = outsideSnapshot();
    ASSERT_EQ(file.name(fd, false), 0) << strerror(errno);
    close(fd);
    EXPECT_EQ(namesIn(dest("moved")), std::vector<std::string>{"item"});
    EXPECT_EQ(outsideSnapshot(), before);
}

// A directory removed while the file is written: an unnamed file is named in the directory that stands at its path by
// then, or refused with ENOENT when none does (none is made for it); a temporary name went with the directory.
TEST_P(StagedFileTest, ADirectoryRemovedMeanwhileIsPlacedAgainAtTheNaming) {
    const bool unnamed = GetParam().kind == Kind::Unnamed;
    const wzfiles::ItemCheck check = sawNothing(true);
    for (const bool madeAgain : {true, false}) {
        ASSERT_EQ(mkdir(dest("d").c_str(), 0755), 0);
        // As the look at a file's parent before its create holds it, beneath a root.
        ASSERT_TRUE(isDirectoryEntry(dest("d").c_str()));
        wzfiles::StagedFile file;
        const int fd = file.open(dest("d/item").c_str(), kJob, &check, nullptr);
        ASSERT_GE(fd, 0) << strerror(errno);
        ASSERT_EQ(write(fd, "whole", 5), 5);
        fcltest::removeTree(dest("d"));
        if (madeAgain) {
            ASSERT_EQ(mkdir(dest("d").c_str(), 0755), 0);
        }
        const bool named = unnamed && madeAgain;
        EXPECT_EQ(file.name(fd, false), named ? 0 : -1) << strerror(errno);
        if (!named) {
            EXPECT_EQ(errno, ENOENT);
        }
        close(fd);
        file.abandon();
        if (madeAgain) {
            EXPECT_EQ(namesIn(dest("d")), named ? std::vector<std::string>{"item"} : std::vector<std::string>{});
            EXPECT_EQ(fcltest::readFile(dest("d/item")), named ? "whole" : "");
            fcltest::removeTree(dest("d"));
        }
        EXPECT_EQ(strays(layout_.dest, kDestNames), std::vector<std::string>{});
    }
}

// Missing parents are made and entered; a path past PATH_MAX is staged as any other.
TEST_P(StagedFileTest, MissingParentsAndLongPaths) {
    std::map<std::string, bool> created;
    wzfiles::StagedFile file;
    const wzfiles::ItemCheck check = sawNothing(true);
    const int fd = file.open(dest("a/b/item").c_str(), kJob, &check, &created);
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_EQ(created.count(dest("a")), 1u);
    EXPECT_EQ(created.count(dest("a/b")), 1u);
    ASSERT_EQ(file.name(fd, false), 0) << strerror(errno);
    close(fd);
    EXPECT_EQ(namesIn(dest("a/b")), std::vector<std::string>{"item"});

    const std::string deep = filetest::deepPath(dest("deep"), PATH_MAX + 200);
    wzfiles::StagedFile longOne;
    const int lfd = longOne.open((deep + "/item").c_str(), kJob, &check, nullptr);
    ASSERT_GE(lfd, 0) << strerror(errno);
    ASSERT_EQ(write(lfd, "far", 3), 3);
    ASSERT_EQ(longOne.name(lfd, false), 0) << strerror(errno);
    close(lfd);
    const int dir = WzLongPathHandler::GetHandler()->open_long(deep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    EXPECT_EQ(filetest::readAll(openat(dir, "item", O_RDONLY | O_CLOEXEC)), "far");
    EXPECT_EQ(fcltest::entryNames(dir), std::vector<std::string>{"item"});
    close(dir);
}

std::string modeName(const ::testing::TestParamInfo<Mode>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Staging, StagedFileTest, ::testing::ValuesIn(kModes), modeName);

// A run after a cut removes what the record names, and only that: regular files named as the recorded job's
// temporary names, in the very directories recorded.
class TemporaryNamesCleanup : public fcltest::PlatformFixture {};

TEST_F(TemporaryNamesCleanup, RemovesOnlyTheRecordedJobsTemporaryNames) {
    const std::string results = scratch_ / "results";
    const std::string dir = scratch_ / "dest";
    const std::string swapped = scratch_ / "swapped";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(swapped.c_str(), 0755), 0);
    for (const std::string& d : {dir, swapped}) {
        const int fd = open(d.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_EQ(wzfiles::recordTemporaryNameDirectory(kJob, fd, d), 0);
        close(fd);
    }
    const std::string own = wzfiles::temporaryName(kJob, 7);
    const std::vector<std::string> others = {wzfiles::temporaryName(kJob + 1, 7), own + "x", ".fcl-part-4242-", "item"};
    for (const std::string& name : others) {
        fcltest::writeFile(dir + "/" + name, "not the cut job's");
    }
    fcltest::writeFile(dir + "/" + own, "cut job's");
    ASSERT_EQ(symlink("item", (dir + "/" + wzfiles::temporaryName(kJob, 8)).c_str()), 0);
    // Another directory stands where one recorded was (made while the old one still exists, so that it cannot take its
    // inode number): what it holds is not provably the job's.
    ASSERT_EQ(rename(swapped.c_str(), (swapped + ".old").c_str()), 0);
    ASSERT_EQ(mkdir(swapped.c_str(), 0755), 0);
    fcltest::removeTree(swapped + ".old");
    fcltest::writeFile(swapped + "/" + own, "someone's");
    // A line the job never finished names nothing.
    std::ofstream(results + "/" + wzfiles::kTemporaryNamesFile, std::ios::app) << kJob << "\t1\t2\t" << dir;

    const wzfiles::TemporaryNamesCleanup done = wzfiles::removeRecordedTemporaryNames({results}, {scratch_.path()});
    EXPECT_EQ(done.removed, 1u);
    EXPECT_EQ(done.trouble, "");
    std::vector<std::string> expected = others;
    expected.push_back(wzfiles::temporaryName(kJob, 8));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(dir), expected);
    EXPECT_EQ(namesIn(swapped), std::vector<std::string>{own});
    EXPECT_EQ(access((results + "/" + wzfiles::kTemporaryNamesFile).c_str(), F_OK), -1) << "the record is settled";

    EXPECT_TRUE(wzfiles::isTemporaryNameOf(own.c_str(), kJob));
    for (const std::string& name : others) {
        EXPECT_FALSE(wzfiles::isTemporaryNameOf(name.c_str(), kJob)) << name;
    }
}

// The directory of a job is recorded once, whatever number of names it makes there; a new job records it again.
TEST_F(TemporaryNamesCleanup, EachDirectoryIsRecordedOncePerJob) {
    const std::string dir = scratch_ / "dest";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    wzfiles::forgetRecordedDirectories();
    for (int64_t job : {kJob, kJob, kJob + 1}) {
        ASSERT_EQ(wzfiles::recordTemporaryNameDirectory(job, fd, dir), 0);
    }
    close(fd);
    const std::string text = fcltest::readFile(scratch_ / "results" + "/" + wzfiles::kTemporaryNamesFile);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

}  // namespace
