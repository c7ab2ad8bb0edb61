// Outside the destination root the file calls follow links as the kernel does, the user's and root's alike, but never
// one that another user owns in a directory others or its group may write to (sticky or not, or could before this
// process closed it): on the way, at the end of a followed call, or met inside another link's target, with openat2 or
// walking without it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/files/DestinationGate.h"
#include "platform/files/FileCallHooks.h"
#include "platform/files/FileCalls.h"
#include "platform/files/PlantedLinks.h"
#include "tests/common/TestSupport.h"

namespace {

constexpr uid_t kNobody = 65534;

struct WalkCase {
    const char* name;
    const char* linkAt;  // the link, under the scratch directory
    bool owned;          // owned by another user, else by this process's user
    const char* path;    // what the call names, under the scratch directory
    bool follows;        // expected: the call reaches "secret/f"
};

class PlantedLinkWalk : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!fcltest::isRoot()) {
            GTEST_SKIP() << "needs root to give a link to another user";
        }
        base_ = scratch_.path();
        ASSERT_EQ(mkdir(at("pub").c_str(), 0755), 0);
        ASSERT_EQ(chmod(at("pub").c_str(), 01777), 0);
        ASSERT_EQ(mkdir(at("secret").c_str(), 0700), 0);
        fcltest::writeFile(at("secret/f"), "root's");
        wzfiles::setOpenat2Disabled(GetParam());
    }
    void TearDown() override { wzfiles::setOpenat2Disabled(false); }
    std::string at(const std::string& name) const { return base_ + "/" + name; }

    fcltest::ScratchDir scratch_{"fcl-planted"};
    std::string base_;
};

TEST_P(PlantedLinkWalk, AnotherUsersLinkInAStickyDirectoryIsNeverFollowed) {
    const WalkCase cases[] = {
        {"another user's link on the way", "pub/x", true, "pub/x/f", false},
        {"the user's own link on the way", "pub/x", false, "pub/x/f", true},
        {"another user's link at the end", "pub/l", true, "pub/l", false},
        {"the user's own link at the end", "pub/l", false, "pub/l", true},
        {"another user's link met in an own link's target", "pub/x", true, "hop/f", false},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        fcltest::removeTree(at("pub/x"));
        fcltest::removeTree(at("pub/l"));
        fcltest::removeTree(at("hop"));
        const bool toFile = std::strcmp(c.linkAt, "pub/l") == 0;
        ASSERT_EQ(symlink(at(toFile ? "secret/f" : "secret").c_str(), at(c.linkAt).c_str()), 0);
        ASSERT_EQ(lchown(at(c.linkAt).c_str(), c.owned ? kNobody : 0, c.owned ? kNobody : 0), 0);
        ASSERT_EQ(symlink("pub/x", at("hop").c_str()), 0);

        struct stat st;
        errno = 0;
        EXPECT_EQ(stat_utf(at(c.path).c_str(), &st) == 0, c.follows) << std::strerror(errno);
        const int fd = open_utf(at(c.path).c_str(), O_WRONLY | O_APPEND);
        EXPECT_EQ(fd >= 0, c.follows);
        if (fd >= 0) {
            close(fd);
        } else {
            EXPECT_EQ(errno, ELOOP);
        }
        if (!toFile) {
            EXPECT_EQ(mkdir_utf(at(std::string(c.path) + "-dir").c_str(), 0700) == 0, c.follows);
        }
        EXPECT_EQ(fcltest::readFile(at("secret/f")), "root's");
        // The link itself is looked at, never through.
        ASSERT_EQ(lstat_utf(at(c.linkAt).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(wzfiles::isPlantedLink(at(c.linkAt).c_str(), st), c.owned);
        fcltest::removeTree(at("secret/f-dir"));
    }
}

struct DirectoryCase {
    const char* name;
    uid_t dirOwner;
    mode_t dirMode;
    mode_t closedTo;  // not 0: the mode this process gives the directory through the file calls before the walk
    uid_t linkOwner;
    bool follows;
};

// Another user's link is refused in a directory its group or others may write to, sticky or not, and in one they
// could write to before this process closed it (as a restore in place closes each directory on the way until its
// close); in a directory only its owner may write to it is followed, as root's is anywhere.
TEST_P(PlantedLinkWalk, AnotherUsersLinkWhereOthersMayOrCouldWriteIsNotFollowed) {
    const DirectoryCase cases[] = {
        {"another user's link in a sticky directory open to others", 0, 01777, 0, kNobody, false},
        {"another user's link in a directory open to others", 0, 0777, 0, kNobody, false},
        {"another user's link in a set-gid directory open to its group", 0, 02775, 0, kNobody, false},
        {"another user's link in a sticky directory this process closed", 0, 01777, 0700, kNobody, false},
        {"another user's link in a group directory this process closed", 0, 02775, 0755, kNobody, false},
        {"another user's link in root's closed directory", 0, 0755, 0, kNobody, true},
        {"another user's link in its own closed directory", kNobody, 0755, 0, kNobody, true},
        {"another user's link in a directory this process opened", 0, 0755, 0777, kNobody, false},
        {"root's link in a directory open to others", 0, 0777, 0, 0, true},
    };
    for (const DirectoryCase& c : cases) {
        SCOPED_TRACE(c.name);
        wzfiles::forgetClosedDirectories();
        fcltest::removeTree(at("d"));
        ASSERT_EQ(mkdir(at("d").c_str(), 0700), 0);
        ASSERT_EQ(symlink(at("secret").c_str(), at("d/x").c_str()), 0);
        ASSERT_EQ(lchown(at("d/x").c_str(), c.linkOwner, c.linkOwner), 0);
        ASSERT_EQ(chown(at("d").c_str(), c.dirOwner, c.dirOwner), 0);
        ASSERT_EQ(chmod(at("d").c_str(), c.dirMode), 0);
        if (c.closedTo != 0) {
            ASSERT_EQ(chmod_utf(at("d").c_str(), c.closedTo), 0);
        }

        errno = 0;
        const int fd = open_utf(at("d/x/f").c_str(), O_WRONLY | O_APPEND);
        EXPECT_EQ(fd >= 0, c.follows) << std::strerror(errno);
        if (fd >= 0) {
            close(fd);
        } else {
            EXPECT_EQ(errno, ELOOP);
        }
        EXPECT_EQ(mkdir_utf(at("d/x/made").c_str(), 0700) == 0, c.follows);
        struct stat st;
        ASSERT_EQ(lstat_utf(at("d/x").c_str(), &st), 0);
        EXPECT_EQ(wzfiles::isPlantedLink(at("d/x").c_str(), st), !c.follows);
        fcltest::removeTree(at("secret/made"));
    }
    wzfiles::forgetClosedDirectories();
    EXPECT_EQ(fcltest::readFile(at("secret/f")), "root's");
}

INSTANTIATE_TEST_SUITE_P(Kernels, PlantedLinkWalk, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WalkWithoutOpenat2" : "Openat2";
                         });

}  // namespace
