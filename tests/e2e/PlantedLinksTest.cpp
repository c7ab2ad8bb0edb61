// A mapping file may send items outside DEST, and each destination is taken as it stands, through the links the user
// or root made; a link another user planted in a sticky directory others may write to (as /tmp is) is never followed,
// wherever it stands on the way: the item fails with its cause and nothing is written behind the link.
#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e/AdversarialSupport.h"
#include "tests/e2e/EndToEnd.h"

namespace e2e {
namespace {

const TreeLayout kTree = {file("a/f", 9)};

bool isLink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

enum class Where { kFinalName, kDirectoryOnTheWay, kMappedDirectory };

struct LinkCase {
    const char* name;
    Where where;
    size_t failed;  // items that fail behind another user's link
};

class PlantedLinks : public EndToEnd {
protected:
    void SetUp() override {
        build(kTree);
        pack();
    }
};

TEST_F(PlantedLinks, OfAnotherUserAreNotFollowedWhileTheUsersAndRootsAre) {
    if (!fcltest::isRoot() || !cannotRunAs(Identity::User).empty()) {
        GTEST_SKIP() << "needs root, and another user to plant the links";
    }
    const std::vector<LinkCase> cases = {
        {"at the final name", Where::kFinalName, 1},
        {"at a directory on the way", Where::kDirectoryOnTheWay, 1},
        {"at the mapped directory itself", Where::kMappedDirectory, 2},
    };
    int n = 0;
    for (const LinkCase& c : cases) {
        for (const Identity planter : {Identity::User, Identity::Root}) {
            for (const bool overwrite : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + ", planted by " + identityName(planter) +
                             (overwrite ? ", with --overwrite" : ""));
                const std::string place = beside("case" + std::to_string(n++));
                const std::string pub = place + "/pub";
                const std::string secret = place + "/secret";
                ASSERT_EQ(mkdir(place.c_str(), 0755), 0);
                ASSERT_EQ(mkdir(pub.c_str(), 0755), 0);
                ASSERT_EQ(chmod(pub.c_str(), 01777), 0);
                ASSERT_EQ(mkdir(secret.c_str(), 0700), 0);
                const bool foreign = planter == Identity::User;
                if (foreign || c.where == Where::kFinalName) {
                    fcltest::writeFile(secret + "/f", "root's own");
                }
                const Untouchable untouched(secret);
                const std::string link = c.where == Where::kFinalName ? pub + "/l" : pub + "/x";
                ASSERT_EQ(::symlink((c.where == Where::kFinalName ? secret + "/f" : secret).c_str(), link.c_str()), 0);
                ASSERT_EQ(lchown(link.c_str(), uidOf(planter), gidOf(planter)), 0);
                const std::string to = c.where == Where::kFinalName ? "\"" + source("a/f") + "\",\"" + link
                                       : c.where == Where::kDirectoryOnTheWay
                                           ? "\"" + source("a/f") + "\",\"" + link + "/f"
                                           : "\"" + source("a") + "\",\"" + link;
                fcltest::writeFile(place + "/map.txt", to + "\"\n");
                std::vector<std::string> arguments{"--results", place + "/results", "--map", place + "/map.txt"};
                if (overwrite) {
                    arguments.push_back("--overwrite");
                }
                arguments.insert(arguments.end(), {media(), place + "/dest"});
                const fcltest::ProgramRun run = fcltest::runTool("fcl-restore", arguments);

                if (foreign) {
                    EXPECT_EQ(run.status, 1) << run.describe();
                    EXPECT_EQ(untouched.changes(), "") << "written behind the link";
                    EXPECT_TRUE(isLink(link));
                    EXPECT_EQ(fcltest::summaryField(run.out, "items failed:"), std::to_string(c.failed)) << run.out;
                    // Each failed item is given its cause.
                    const std::string cause = "a symbolic link of user " + std::to_string(uidOf(planter)) +
                                              " in a sticky directory that others may write to: it is not followed";
                    size_t causes = 0;
                    for (size_t at = run.err.find(cause); at != std::string::npos; at = run.err.find(cause, at + 1)) {
                        ++causes;
                    }
                    EXPECT_EQ(causes, c.failed) << run.err;
                } else if (c.where == Where::kFinalName) {
                    // The user's or root's own link at the item's name is met as any entry there: kept, or with
                    // --overwrite replaced, never written through.
                    EXPECT_EQ(run.status, 0) << run.describe();
                    EXPECT_EQ(untouched.changes(), "");
                    EXPECT_EQ(isLink(link), !overwrite);
                } else {
                    EXPECT_EQ(run.status, 0) << run.describe();
                    EXPECT_EQ(fcltest::readFile(secret + "/f"), fcltest::readFile(source("a/f")));
                }
            }
        }
    }
}

}  // namespace
}  // namespace e2e
