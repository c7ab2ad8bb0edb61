// Names a shell or a text format would trip on, and paths deep and long.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "protocol/FSRPreHeader.h"
#include "tests/common/ArchiveBuilder.h"
#include "tests/e2e/AdversarialSupport.h"
#include "tests/e2e/EndToEnd.h"

namespace e2e {
namespace {

class Names : public EndToEnd {};

TEST_F(Names, AnyByteButSlashAndNulIsAName) {
    build({
        file("with spaces", 1),
        file("  leading and trailing  ", 2),
        file("new\nline", 3),
        file("tab\there", 4),
        file("carriage\rreturn", 5),
        file("back\\slash", 6),
        file("-leading-dash", 7),
        file("...", 8),
        file("quotes \" and '", 9),
        file("glob * ? [x]", 10),
        file("Grüße, 日本語, ελληνικά", 11),
        file("latin1 \xe9\xe8 not utf-8", 12),
        dir("dir with\nnewline/and spaces"),
        file("dir with\nnewline/and spaces/inside", 13),
        file(std::string(255, 'n'), 14),
        symlink("link\nwith newline", "new\nline"),
    });
    packAndRestore();
    EXPECT_EQ(differences(), "");
}

TEST_F(Names, DeepAndLongPathsAreRestored) {
    std::string deep;
    for (int level = 0; level < 100; ++level) {
        deep += "d" + std::to_string(level) + "/";
    }
    // A file header holds a path of at most 1024 bytes, the packed root's included.
    std::string longNames;
    for (int level = 0; level < 3; ++level) {
        longNames += std::string(250, static_cast<char>('a' + level)) + "/";
    }
    build({
        file(deep + "leaf", 4097),
        symlink(deep + "link", "leaf"),
        file(longNames + "leaf", 10),
    });
    packAndRestore();
    EXPECT_EQ(differences(), "");
}

// A path longer than a file header holds travels in index headers, the header carrying a stand-in name.
TEST_F(Names, PathsLongerThanTheHeaderHoldsAreRestored) {
    std::string longNames;
    for (int level = 0; level < 6; ++level) {
        longNames += std::string(250, static_cast<char>('a' + level)) + "/";
    }
    build({
        file(longNames + "leaf", 70000),
        file(longNames + "empty", 0),
        symlink(longNames + "link", "leaf"),
        dir(longNames + "sub"),
        file(longNames + "sub/inner", 3),
    });
    packAndRestore();
    EXPECT_EQ(differences(), "");
}

// A tree deeper than PATH_MAX, made by descriptor: fcl-pack reads every item of it by descriptor, and the restore
// gives back its contents, modes, times and (as root) owners, a hard link across the depth too.
TEST_F(Names, ATreeDeeperThanPathMaxIsPackedAndRestored) {
    const bool root = fcltest::isRoot();
    const timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
    uint64_t items = 1;
    // Every item gets the times, and as root an owner of its level, once what it holds is made.
    auto settle = [&](int dirfd, const char* name, int level) {
        if (root) {
            ASSERT_EQ(fchownat(dirfd, name, 1000 + level, 2000 + level, AT_SYMLINK_NOFOLLOW), 0) << strerror(errno);
        }
        ASSERT_EQ(utimensat(dirfd, name, times, AT_SYMLINK_NOFOLLOW), 0) << strerror(errno);
        ++items;
    };
    auto makeFile = [&](int dirfd, const char* name, const std::string& bytes, mode_t mode, int level) {
        const int fd = openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        ASSERT_GE(fd, 0) << strerror(errno);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
        ASSERT_EQ(fchmodat(dirfd, name, mode, 0), 0);
        settle(dirfd, name, level);
    };
    std::vector<int> levels{open(source().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    std::vector<std::string> names;
    size_t length = source().size();
    // Deeper than PATH_MAX, and than the directories fcl-pack keeps open at once (it opens those above again).
    for (int level = 0; length <= PATH_MAX + 250 || level < 80; ++level) {
        names.push_back(std::string(60, static_cast<char>('a' + level % 26)));
        length += names.back().size() + 1;
        ASSERT_EQ(mkdirat(levels.back(), names.back().c_str(), 0700), 0) << strerror(errno);
        levels.push_back(openat(levels.back(), names.back().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        makeFile(levels.back(), "f", "level " + std::to_string(level), level % 2 == 0 ? 0640 : 0604, level);
    }
    const int bottom = levels.back();
    const int depth = static_cast<int>(names.size());
    std::string big(300 * kKiB, '\0');
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>('A' + (i * 7) % 26);
    }
    makeFile(bottom, "big", big, 0600, depth);
    ASSERT_EQ(symlinkat("f", bottom, "link"), 0);
    settle(bottom, "link", depth);
    ASSERT_EQ(mkfifoat(bottom, "pipe", 0620), 0);
    settle(bottom, "pipe", depth);
    // A second name of the deepest file near the top: one item with names at both ends of the tree.
    ASSERT_EQ(linkat(bottom, "big", levels[1], "far", 0), 0);
    ++items;
    for (int level = depth - 1; level >= 0; --level) {
        close(levels[static_cast<size_t>(level) + 1]);
        ASSERT_EQ(fchmodat(levels[static_cast<size_t>(level)], names[static_cast<size_t>(level)].c_str(),
                           level % 2 == 0 ? 0751 : 0705, 0),
                  0);
        settle(levels[static_cast<size_t>(level)], names[static_cast<size_t>(level)].c_str(), level);
    }
    close(levels[0]);

    pack();
    fcltest::ProgramRun run = restore();
    EXPECT_EQ(run.status, 0) << run.describe();
    EXPECT_EQ(fcltest::summaryField(run.out, "items restored:"), std::to_string(items)) << run.out;
    EXPECT_EQ(descriptorDifferences(source(), restored()), "");
}

// A pre-header whose name is longer than a pre-header's name may be loses its name only: the item that follows keeps
// the version it gives, and nothing is reported failed for the refused name.
TEST_F(Names, APreHeaderNameTooLongLeavesTheVersionToItsItem) {
    const std::string root = source();
    const std::string tooLong = root + "/" + std::string(FSR_PREHDR_NAME_MAX + 1 - root.size(), 'n');
    {
        fcltest::ArchiveBuilder stream(media());
        stream.directory(root);
        stream.directory(root + "/r");
        stream.preHeader(FSR_PREHDR_HAS_VERSION | FSR_PREHDR_FIRST_NAME | FSR_PREHDR_HARD_LINK, tooLong, 5);
        stream.file(root + "/r/x", "versioned");
        stream.finish();
    }
    const fcltest::ProgramRun run = restore();
    EXPECT_EQ(run.status, 0) << run.describe();
    EXPECT_EQ(fcltest::summaryField(run.out, "items restored:"), "3") << run.out;
    EXPECT_EQ(fcltest::summaryField(run.out, "items failed:"), "0") << run.out;
    EXPECT_EQ(fcltest::readFile(restored("r/x,5")), "versioned");
    struct stat st;
    EXPECT_NE(lstat(restored("r/x").c_str(), &st), 0) << "restored without its version";
    for (const ResultLine& line : readResults(findResults(results()))) {
        EXPECT_FALSE(line.failed()) << line.text;
    }
}

}  // namespace
}  // namespace e2e
