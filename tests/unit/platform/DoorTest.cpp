// Every open of the file-call layer keeps the door's rules, whatever its caller: no FIFO, socket or device is waited
// on or written where a file is wanted, and no file is written through another of its names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/files/Door.h"
#include "platform/files/FileCalls.h"
#include "platform/files/MediaGuard.h"
#include "platform/files/UniqueFd.h"
#include "tests/common/Concurrency.h"
#include "tests/common/TestSupport.h"

namespace {

using wzfiles::UniqueFd;

enum class At { kFifo, kFifoWithReader, kDevice, kSecondName, kDirectory };

struct DoorCase {
    const char* label;
    At at;
    int flags;
    int error;
};

const DoorCase kCases[] = {
    {"fifoToWrite", At::kFifo, O_WRONLY | O_CREAT | O_TRUNC, ENXIO},
    {"fifoToRead", At::kFifo, O_RDONLY, ENXIO},
    {"fifoWithAReaderToWrite", At::kFifoWithReader, O_WRONLY | O_APPEND, ENXIO},
    {"deviceToWrite", At::kDevice, O_WRONLY | O_TRUNC, ENXIO},
    {"deviceToRead", At::kDevice, O_RDONLY, ENXIO},
    {"secondNameToWrite", At::kSecondName, O_WRONLY | O_CREAT | O_TRUNC, EMLINK},
    {"secondNameToAppend", At::kSecondName, O_RDWR | O_APPEND, EMLINK},
    {"directoryToWrite", At::kDirectory, O_WRONLY | O_CREAT, EISDIR},
};

class Door : public ::testing::TestWithParam<DoorCase> {
protected:
    fcltest::ScratchDir scratch_{"door"};
};

TEST_P(Door, RefusesWhatIsNoFileOfOneName) {
    const std::string name = scratch_ / "name";
    const std::string other = scratch_ / "other";
    UniqueFd reader;
    switch (GetParam().at) {
        case At::kFifo:
        case At::kFifoWithReader:
            ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
            if (GetParam().at == At::kFifoWithReader) {
                reader.reset(open(name.c_str(), O_RDONLY | O_NONBLOCK));
                ASSERT_TRUE(reader.valid());
            }
            break;
        case At::kDevice:
            // The null device itself: nothing is made, and a write to it would vanish unseen.
            ASSERT_EQ(symlink("/dev/null", name.c_str()), 0);
            break;
        case At::kSecondName:
            fcltest::writeFile(other, "another name's bytes");
            ASSERT_EQ(link(other.c_str(), name.c_str()), 0);
            break;
        case At::kDirectory:
            ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
            break;
    }
    // The device is reached through its link: the door judges what the open found, not the name.
    const std::string path = GetParam().at == At::kDevice ? std::string("/dev/null") : name;
    int fd = 0;
    int error = 0;
    fcltest::finishesWithin(std::chrono::seconds(5), "an open through the door", [&] {
        fd = open_utf(path.c_str(), GetParam().flags | O_CLOEXEC, 0600);
        error = errno;
    });
    if (fd >= 0) {
        close(fd);
    }
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(error, GetParam().error) << strerror(error);
    if (GetParam().at == At::kSecondName) {
        EXPECT_EQ(fcltest::readFile(other), "another name's bytes");
    }
    if (reader.valid()) {
        char byte;
        EXPECT_EQ(read(reader.get(), &byte, 1), 0) << "nothing reached the FIFO's reader";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Door, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DoorCase>& info) { return std::string(info.param.label); });

class DoorOpens : public ::testing::Test {
protected:
    fcltest::ScratchDir scratch_{"door"};
};

// A file of one name is handed over for ordinary blocking writes, truncated only once it was checked.
TEST_F(DoorOpens, AFileOfOneNameIsTruncatedAndWrittenAsUsual) {
    const std::string name = scratch_ / "file";
    fcltest::writeFile(name, "older and longer");
    UniqueFd fd(open_utf(name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    ASSERT_TRUE(fd.valid()) << strerror(errno);
    EXPECT_EQ(fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
    ASSERT_EQ(write(fd.get(), "new", 3), 3);
    fd.reset();
    EXPECT_EQ(fcltest::readFile(name), "new");
    // Asked for, O_NONBLOCK stays.
    UniqueFd asked(open_utf(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(asked.valid());
    EXPECT_NE(fcntl(asked.get(), F_GETFL) & O_NONBLOCK, 0);
}

// A device's contents are written only by the caller that asks for a node.
TEST_F(DoorOpens, ANodeIsOpenedOnlyWhenAskedFor) {
    UniqueFd fd(wzfiles::openNodeOrFile("/dev/null", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid()) << strerror(errno);
    EXPECT_EQ(fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
}

// Beneath a directory the caller holds: one name, never through a final link, made new or refused as open_utf is.
TEST_F(DoorOpens, BeneathAHeldDirectoryOnlyItsOwnNameIsOpened) {
    const std::string dir = scratch_ / "held";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    UniqueFd held(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held.valid());
    const std::string outside = scratch_ / "outside";
    fcltest::writeFile(outside, "untouched");
    ASSERT_EQ(symlink(outside.c_str(), (dir + "/link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);

    const struct {
        const char* name;
        int flags;
        int error;
    } refused[] = {
        {"link", O_WRONLY | O_CREAT | O_TRUNC, ELOOP},
        {"link", O_WRONLY | O_CREAT | O_EXCL, EEXIST},
        {"fifo", O_RDONLY, ENXIO},
        {"../outside", O_WRONLY, EINVAL},
        {"..", O_RDONLY, EINVAL},
        {"", O_RDONLY, EINVAL},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        errno = 0;
        UniqueFd fd(wzfiles::openBeneath(held.get(), c.name, c.flags));
        EXPECT_FALSE(fd.valid());
        EXPECT_EQ(errno, c.error) << strerror(errno);
    }
    EXPECT_EQ(fcltest::readFile(outside), "untouched");

    UniqueFd made(wzfiles::openBeneath(held.get(), "new", O_WRONLY | O_CREAT | O_EXCL));
    ASSERT_TRUE(made.valid()) << strerror(errno);
    EXPECT_NE(fcntl(made.get(), F_GETFD) & FD_CLOEXEC, 0);
    struct stat st;
    ASSERT_EQ(lstat((dir + "/new").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

// The other calls beneath a held directory act on one name in it, never on a path that leaves it.
TEST_F(DoorOpens, BeneathAHeldDirectoryNamesNeverLeaveIt) {
    const std::string dir = scratch_ / "held";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    UniqueFd held(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held.valid());
    fcltest::writeFile(scratch_ / "outside", "untouched");
    for (const char* name : {"../outside", "..", ".", "a/b", ""}) {
        SCOPED_TRACE(name);
        errno = 0;
        EXPECT_EQ(wzfiles::makeDirectoryBeneath(held.get(), name, 0700), -1);
        EXPECT_EQ(errno, EINVAL);
        errno = 0;
        EXPECT_EQ(wzfiles::removeBeneath(held.get(), name), -1);
        EXPECT_EQ(errno, EINVAL);
        errno = 0;
        EXPECT_EQ(wzfiles::renameBeneath(held.get(), "made", name), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(fcltest::readFile(scratch_ / "outside"), "untouched");

    ASSERT_EQ(wzfiles::makeDirectoryBeneath(held.get(), "made", 0700), 0);
    ASSERT_EQ(wzfiles::renameBeneath(held.get(), "made", "renamed"), 0);
    EXPECT_EQ(fcltest::entryNames(dir), std::vector<std::string>{"renamed"});
    ASSERT_EQ(wzfiles::removeBeneath(held.get(), "renamed", AT_REMOVEDIR), 0);
    EXPECT_TRUE(fcltest::entryNames(dir).empty());
}

mode_t modeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Bits are added only to a regular file or a directory of this process's user, a file only while it has one name; a
// directory opened to others' writes is sticky. The entry outside, reached by another name, never changes.
TEST_F(DoorOpens, BitsAreAddedOnlyToOurOwnEntryOfOneName) {
    const std::string dir = scratch_ / "held";
    const std::string outside = scratch_ / "outside";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    fcltest::writeFile(outside, "root's");
    ASSERT_EQ(chmod(outside.c_str(), 0600), 0);
    UniqueFd held(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held.valid());
    const bool root = fcltest::isRoot();
    // Each `make` answers 0 when it made the entry.
    const auto file = [](mode_t mode, uid_t owner) {
        return [mode, owner](const std::string& p) {
            fcltest::writeFile(p, "x");
            return chmod(p.c_str(), mode) != 0 ? -1 : owner == 0 ? 0 : lchown(p.c_str(), owner, owner);
        };
    };
    const auto directory = [](mode_t mode, uid_t owner) {
        return [mode, owner](const std::string& p) {
            return mkdir(p.c_str(), 0700) != 0 || chmod(p.c_str(), mode) != 0 ? -1
                   : owner == 0                                               ? 0
                                                                              : lchown(p.c_str(), owner, owner);
        };
    };
    const struct {
        const char* name;
        std::function<int(const std::string&)> make;
        mode_t bits;
        int error;
        mode_t after;  // the entry's mode after the call
        bool needsRoot;
    } cases[] = {
        {"file", file(0600, 0), 0666, 0, 0666, false},
        {"file with the bits", file(0644, 0), 0444, 0, 0644, false},
        {"directory opened to others", directory(0700, 0), 0777, 0, 01777, false},
        {"directory open without its sticky bit", directory(0777, 0), 0777, 0, 01777, false},
        {"directory opened to search", directory(0700, 0), 0111, 0, 0711, false},
        {"another name of a file outside", [&](const std::string& p) { return link(outside.c_str(), p.c_str()); }, 0666,
         EMLINK, 0600, false},
        {"link to a file outside", [&](const std::string& p) { return symlink(outside.c_str(), p.c_str()); }, 0666,
         EOPNOTSUPP, 0777, false},
        {"fifo", [](const std::string& p) { return mkfifo(p.c_str(), 0600); }, 0666, EOPNOTSUPP, 0600, false},
        {"another user's file", file(0600, 65534), 0666, EPERM, 0600, true},
        {"another user's directory", directory(0700, 65534), 0777, EPERM, 0700, true},
    };
    for (const auto& c : cases) {
        if (c.needsRoot && !root) {
            continue;
        }
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        ASSERT_EQ(c.make(path), 0) << strerror(errno);
        const mode_t before = modeOf(path);
        errno = 0;
        mode_t set = 1;
        EXPECT_EQ(wzfiles::addModeBeneath(held.get(), c.name, c.bits, nullptr, &set), c.error == 0 ? 0 : -1);
        if (c.error != 0) {
            EXPECT_EQ(errno, c.error) << strerror(errno);
        }
        EXPECT_EQ(modeOf(path), c.after) << std::oct << modeOf(path);
        EXPECT_EQ(set, c.error == 0 && c.after != before ? c.after : 0u) << std::oct << set;
        EXPECT_EQ(modeOf(outside), 0600u) << "reached through another name";
    }
    for (const char* name : {"../outside", "..", ""}) {
        errno = 0;
        EXPECT_EQ(wzfiles::addModeBeneath(held.get(), name, 0666), -1) << name;
        EXPECT_EQ(errno, EINVAL) << name;
    }
    EXPECT_EQ(modeOf(outside), 0600u);
}

// A Unix socket's file is made through the file calls: in the directory the path reaches, open to its owner only
// whatever the umask, over nothing, and never at or in the media under another name of it.
TEST_F(DoorOpens, ASocketIsMadeAsAnyEntryIs) {
    const std::string media = scratch_ / "media";
    ASSERT_EQ(mkdir(media.c_str(), 0755), 0);
    ASSERT_EQ(symlink(media.c_str(), (scratch_ / "to-media").c_str()), 0);
    fcltest::writeFile(scratch_ / "taken", "kept");
    const mode_t previous = umask(0);
    UniqueFd made(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int bound = bind_utf(made.get(), (scratch_ / "fir.sock").c_str());
    umask(previous);
    ASSERT_EQ(bound, 0) << strerror(errno);
    struct stat st;
    ASSERT_EQ(lstat((scratch_ / "fir.sock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;

    UniqueFd over(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(bind_utf(over.get(), (scratch_ / "taken").c_str()), -1);
    EXPECT_EQ(errno, EADDRINUSE);
    EXPECT_EQ(fcltest::readFile(scratch_ / "taken"), "kept");

    ASSERT_EQ(wzfiles::guardMediaDirectory(media), 0);
    for (const std::string& path : {media + "/fir.sock", scratch_ / "to-media/fir.sock"}) {
        SCOPED_TRACE(path);
        UniqueFd in(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        errno = 0;
        EXPECT_EQ(bind_utf(in.get(), path.c_str()), -1);
        EXPECT_EQ(errno, EPERM);
    }
    wzfiles::clearMediaGuard();
    EXPECT_TRUE(fcltest::entryNames(media).empty());
}

}  // namespace
