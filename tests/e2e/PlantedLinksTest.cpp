// A mapping file may send items outside DEST, and each destination is taken as it stands, through the links the user
// or root made; a link another user planted in a sticky directory others may write to (as /tmp is) is never followed,
// wherever it stands on the way: the item fails with its cause and nothing is written behind the link.
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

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
                    const std::string cause = "a symbolic link of user " + std::to_string(uidOf(planter)) + " in a ";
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

// The socket --listen makes is made through no link another user planted where others may write (sticky or not):
// the host refuses with the reason, exit 2, before it makes anything, and nothing appears behind the link.
TEST_F(PlantedLinks, ASocketIsNotMadeThroughAnotherUsersLink) {
    if (!fcltest::isRoot() || !cannotRunAs(Identity::User).empty()) {
        GTEST_SKIP() << "needs root, and another user to plant the link";
    }
    int n = 0;
    for (const mode_t shared : {0777, 01777}) {
        SCOPED_TRACE(shared == 0777 ? "a directory all may write to" : "a sticky one");
        const std::string place = beside("listen" + std::to_string(n++));
        const std::string pub = place + "/pub";
        const std::string secret = place + "/secret";
        ASSERT_EQ(mkdir(place.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(pub.c_str(), 0755), 0);
        ASSERT_EQ(chmod(pub.c_str(), shared), 0);
        ASSERT_EQ(mkdir(secret.c_str(), 0700), 0);
        const Untouchable untouched(secret);
        const std::string link = pub + "/l";
        ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), uidOf(Identity::User), gidOf(Identity::User)), 0);

        const fcltest::ProgramRun run = fcltest::runTool(
            "fcl-restore", {"--listen", link + "/fir.sock", "--results", place + "/r", media(), place + "/dest"});
        EXPECT_EQ(run.status, 2) << run.describe();
        EXPECT_NE(run.err.find("cannot listen on " + link + "/fir.sock: the link " + link + " belongs to user " +
                               std::to_string(uidOf(Identity::User)) + ", in " + pub +
                               ", which others may write to, so that user chose where it leads"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(untouched.changes(), "") << "made behind the link";
        EXPECT_EQ(fcltest::entryNames(place), (std::vector<std::string>{"pub", "secret"})) << "nothing is made";
    }
}

// Where a job sends the backup's "pub/x/f".
enum class Path {
    kMapped,        // fcl-restore --map: a line sends "pub/x" to a directory outside DEST
    kInPlace,       // a job in place: back to the source itself
    kThroughShare,  // in place, through the local location of a share the job mounts
};

const char* pathName(Path path) {
    switch (path) {
        case Path::kMapped:
            return "mapped";
        case Path::kInPlace:
            return "in place";
        case Path::kThroughShare:
            return "in place through a share";
    }
    return "?";
}

// How one job ended, whichever ran it.
struct JobEnd {
    int status = -1;  // the host's exit status, or its equivalent for an in-place job
    uint64_t failed = 0;
    std::string log;        // where a failed item's cause is said: the host's standard error, or the job's log
    std::string engineLog;  // the job's log
    std::string text;       // for failure messages
};

const TreeLayout kWayTree = {file("pub/x/f", 9), dir("pub/x/d"), file("pub/ok", 5)};

class LinksOnTheWay : public EndToEnd {
protected:
    void SetUp() override {
        build(kWayTree);
        pack();
        content_ = fcltest::readFile(source("pub/x/f"));
    }

    // The directory that stands where `path` sends the backup's "pub", for the case `place`.
    std::string landing(Path path, const std::string& place) const {
        return path == Path::kMapped ? place + "/pub" : path == Path::kInPlace ? source("pub") : place + "/share/pub";
    }

    // Runs the job of `path` over what stands at landing(path, place), the destination being `place`/dest.
    JobEnd runJob(Path path, const std::string& place) {
        JobEnd end;
        if (path == Path::kMapped) {
            fcltest::writeFile(place + "/map.txt", "\"" + source("pub/x") + "\",\"" + landing(path, place) +
                                                       "/x\"\n\"" + source("pub/ok") + "\",\"" + landing(path, place) +
                                                       "/ok\"\n");
            const fcltest::ProgramRun run = fcltest::runTool(
                "fcl-restore",
                {"--results", place + "/results", "--map", place + "/map.txt", media(), place + "/dest"});
            end.status = run.status;
            end.failed = std::stoull("0" + fcltest::summaryField(run.out, "items failed:"));
            end.log = run.err;
            end.engineLog = fcltest::readFile(place + "/results/fclrestore.log");
            end.text = run.describe();
            return end;
        }
        InPlaceChoice choice;
        if (path == Path::kThroughShare) {
            choice.settings =
                "[AutoMount]\nshare = " + source() + "," + place + "/share,\nrecord = " + place + "/share-calls\n";
            choice.reservedOptions = {{"OPT:automountshare", "1"}};
        }
        fcltest::removeTree(results() + "/fclrestore.log");
        const InPlaceRun run = restoreInPlace(choice);
        end.failed = run.failed;
        end.status = !run.succeeded ? 2 : run.failed != 0 ? 1 : 0;
        end.log = fcltest::readFile(results() + "/fclrestore.log");
        end.engineLog = end.log;
        end.text = run.reason;
        return end;
    }

    std::string content_;  // of the backup's "pub/x/f"
};

struct WayCase {
    const char* name;
    mode_t mode;       // of the directory the link stands in
    Identity owner;    // who owns that directory
    Identity planter;  // who owns the link
    bool followed;
};

// Another user's link in a directory others or its group may write to is never followed, sticky or not, whichever
// path brings the job there, even once the job closed that directory on its way (as a job in place does); root's own
// link is followed, as the user's is, and another user's link in that user's own directory.
TEST_F(LinksOnTheWay, OfAnotherUserAreNotFollowedWhicheverPathTheJobTakes) {
    if (!fcltest::isRoot() || !cannotRunAs(Identity::User).empty()) {
        GTEST_SKIP() << "needs root, and another user to plant the links";
    }
    const std::vector<WayCase> cases = {
        {"another user's link in a 1777 directory", 01777, Identity::Root, Identity::User, false},
        {"another user's link in a 0777 directory", 0777, Identity::Root, Identity::User, false},
        {"another user's link in a 2775 group directory", 02775, Identity::Root, Identity::User, false},
        {"root's link in a 1777 directory", 01777, Identity::Root, Identity::Root, true},
        {"another user's link in its own directory", 0755, Identity::User, Identity::User, true},
    };
    int n = 0;
    for (const Path path : {Path::kMapped, Path::kInPlace, Path::kThroughShare}) {
        for (const WayCase& c : cases) {
            SCOPED_TRACE(std::string(pathName(path)) + ", " + c.name);
            const std::string place = beside("way" + std::to_string(n++));
            const std::string secret = place + "/secret";
            const std::string pub = landing(path, place);
            ASSERT_EQ(mkdir(place.c_str(), 0755), 0);
            ASSERT_EQ(mkdir(secret.c_str(), 0700), 0);
            fcltest::writeFile(secret + "/kept", "root's own");
            fcltest::removeTree(pub);
            ASSERT_TRUE(makeDirectories(pub));
            ASSERT_EQ(chown(pub.c_str(), uidOf(c.owner), userGroup()), 0);
            ASSERT_EQ(chmod(pub.c_str(), c.mode), 0);
            ASSERT_EQ(::symlink(secret.c_str(), (pub + "/x").c_str()), 0);
            ASSERT_EQ(lchown((pub + "/x").c_str(), uidOf(c.planter), gidOf(c.planter)), 0);
            const Untouchable untouched(secret);

            const JobEnd end = runJob(path, place);

            EXPECT_TRUE(isLink(pub + "/x"));
            if (c.followed) {
                EXPECT_EQ(end.status, 0) << end.text;
                EXPECT_EQ(fcltest::readFile(secret + "/f"), content_);
                continue;
            }
            EXPECT_EQ(end.status, 1) << end.text;
            EXPECT_EQ(untouched.changes(), "") << "written behind the link";
            EXPECT_GE(end.failed, 1u) << end.text;
            EXPECT_NE(end.log.find("a symbolic link of user " + std::to_string(uidOf(c.planter)) + " in a"),
                      std::string::npos)
                << end.log;
            // Each item the link cost, the directory beneath it too, is refused once, with that cause.
            const std::string refusal =
                "a symbolic link of user " + std::to_string(uidOf(c.planter)) + " in a directory that others";
            uint64_t refusals = 0;
            std::istringstream lines(end.engineLog);
            for (std::string line; std::getline(lines, line);) {
                // The engine's lines; the host repeats each cause in its own.
                refusals += line.find(refusal) != std::string::npos && line.find("fcl-restore:") == std::string::npos;
            }
            EXPECT_EQ(refusals, end.failed) << end.engineLog;
            EXPECT_EQ(end.engineLog.find("Error [17]"), std::string::npos) << end.engineLog;
            // The job went on past the refused item.
            EXPECT_EQ(fcltest::readFile(pub + "/ok"), fcltest::readFile(source("pub/ok")));
        }
    }
}

}  // namespace
}  // namespace e2e
