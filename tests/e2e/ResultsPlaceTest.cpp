// Where a job's results may go, and where a mapping file may send items: the results directory is refused only where
// an item the job restores would land in it or above it, or where another user could reach into it; a mapping file may
// send items anywhere, and the host says so.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "tests/e2e/AdversarialSupport.h"
#include "tests/e2e/EndToEnd.h"

namespace e2e {
namespace {

const TreeLayout kTree = {file("a", 10), file("sub/deeper/f", 100), dir("sub/empty")};

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class ResultsPlace : public EndToEnd {
protected:
    void SetUp() override {
        build(kTree);
        pack();
    }
    fcltest::ProgramRun restoreWithResults(const std::string& resultsDir, const std::vector<std::string>& more = {}) {
        fcltest::removeTree(dest());
        std::vector<std::string> arguments{"--results", resultsDir};
        arguments.insert(arguments.end(), more.begin(), more.end());
        arguments.insert(arguments.end(), {media(), dest()});
        return fcltest::runTool("fcl-restore", arguments);
    }
    void expectRefused(const fcltest::ProgramRun& run, const std::string& says) {
        EXPECT_EQ(run.status, 2) << run.describe();
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(contains(run.err, says)) << says << "\n" << run.err;
        EXPECT_FALSE(exists(dest())) << "nothing is made for a job refused";
    }
};

TEST_F(ResultsPlace, AResultsDirectoryInsideTheDestinationServesWhereNoItemLandsInOrAboveIt) {
    const fcltest::ProgramRun run = restoreWithResults(dest() + "/results");
    EXPECT_EQ(run.status, 0) << run.describe();
    EXPECT_EQ(differences(), "");
    EXPECT_TRUE(contains(fcltest::summaryField(run.out, "results file:"), dest() + "/results/")) << run.out;

    // With --strip N of the source's N names, the source's root is DEST itself, and "sub" lands right under DEST.
    const std::string root = source();
    const std::string depth = std::to_string(std::count(root.begin(), root.end(), '/'));
    const fcltest::ProgramRun stripped = restoreWithResults(dest() + "/other", {"--strip", depth});
    EXPECT_EQ(stripped.status, 0) << stripped.describe();
    EXPECT_EQ(fcltest::readFile(dest() + "/sub/deeper/f").size(), 100u);

    struct Refused {
        std::string results;
        std::vector<std::string> options;
        std::string says;
    };
    const Refused refused[] = {
        {dest(), {}, "the results directory " + dest() + " holds the destination " + dest()},
        {restored("sub"), {}, "the backup's item " + source() + " would land at " + restored() + ", above it"},
        {dest() + "/sub",
         {"--strip", depth},
         "the backup's item " + source("sub") + " would land at " + dest() + "/sub: "},
        {dest() + "/sub",
         {"--strip", depth, "--path", source("sub/deeper")},
         "the backup's item " + source("sub/deeper") + " would land at " + dest() + "/sub/deeper, inside it"},
        {dest() + "/sub/deeper/f/r", {"--strip", depth}, "would land at " + dest() + "/sub, above it"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.results);
        const fcltest::ProgramRun run = restoreWithResults(r.results, r.options);
        expectRefused(run, "fcl-restore: the results directory " + r.results);
        expectRefused(run, r.says);
        expectRefused(run, ": name one elsewhere with --results");
    }
}

TEST_F(ResultsPlace, AMappingDestinationInOrAboveTheResultsIsRefusedWithItsLine) {
    const std::string map = beside("map.txt");
    fcltest::writeFile(map, "\"" + source("a") + "\",\"" + beside("elsewhere/a") + "\"\n\"" + source("sub") + "\",\"" +
                                results() + "/sub\"\n");
    expectRefused(restoreWithResults(results(), {"--map", map}),
                  "the mapping file " + map + ", line 2: its destination " + results() +
                      "/sub lies inside the results directory " + results());
    EXPECT_FALSE(exists(results()));
    EXPECT_FALSE(exists(beside("elsewhere")));

    fcltest::writeFile(map, "\"" + source("sub") + "\",\"" + beside("elsewhere") + "\"\n");
    expectRefused(restoreWithResults(beside("elsewhere/deeper/r"), {"--map", map}),
                  "the backup's item " + source("sub") + " would land at " + beside("elsewhere") + ", above it");
}

// A mapping file may send items outside DEST_DIR: the summary counts them. Its lines are checked as the restore reads
// them, so that a line it could not use is refused with its number, never a failed job.
TEST_F(ResultsPlace, AMappingFileMaySendItemsOutsideTheDestinationAndTheHostSaysSo) {
    const std::string map = beside("map.txt");
    fcltest::writeFile(map, "\"" + source() + "\",\"" + dest() + "/in\"\n\"" + source("sub") + "\",\"" +
                                beside("elsewhere") + "\"\n\"" + source("sub/") + "\",\"" + dest() + "/second\"\n");
    const fcltest::ProgramRun run = restoreWithResults(results(), {"--map", map});
    EXPECT_EQ(run.status, 0) << run.describe();
    EXPECT_TRUE(contains(run.err, "fcl-restore: warning: the mapping file " + map + ", lines 2 and 3 both map " +
                                      source("sub") + ": line 2 is used, line 3 is not"))
        << run.err;
    EXPECT_EQ(fcltest::readFile(beside("elsewhere/deeper/f")).size(), 100u);
    EXPECT_FALSE(exists(dest() + "/second"));
    // sub, deeper, f, empty
    EXPECT_EQ(fcltest::summaryField(run.out, "outside DEST:"),
              "4 of them, where the mapping file sent them outside DEST_DIR")
        << run.out;

    struct Line {
        std::string text;
        std::string says;
    };
    const Line lines[] = {
        {"\"" + source("a") + "\",\"" + dest() + "/x/../../escape\"", "its destination climbs with \"..\""},
        {"\"" + source("a") + "/..\",\"" + dest() + "/x\"", "its source climbs with \"..\""},
        {"\"/\",\"" + dest() + "/all\"", "its source is /"},
        {"\"//\",\"" + dest() + "/all\"", "its source is /"},
    };
    for (const Line& line : lines) {
        SCOPED_TRACE(line.text);
        fcltest::writeFile(map, "\"" + source("sub") + "\",\"" + dest() + "/s\"\n" + line.text + "\n");
        const fcltest::ProgramRun refused = restoreWithResults(results(), {"--map", map});
        expectRefused(refused, "fcl-restore: the mapping file " + map + ", line 2: " + line.says);
        EXPECT_FALSE(contains(refused.out + refused.err, "Nothing to restore")) << refused.describe();
    }
}

TEST_F(ResultsPlace, AResultsDirectoryOtherUsersMayWriteToIsRefused) {
    const std::string shared = beside("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    expectRefused(restoreWithResults(shared), "the results directory " + shared +
                                                  " is open to other users: they may write to it (mode 0777), so "
                                                  "they could put links in place of the job's files");
    ASSERT_EQ(chmod(shared.c_str(), 0775), 0);
    expectRefused(restoreWithResults(shared + "/r"), ": they may write to " + shared + " (mode 0775)");
    EXPECT_FALSE(exists(shared + "/r"));

    // Others may make entries beside it, but the sticky bit keeps them from replacing it.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const fcltest::ProgramRun run = restoreWithResults(shared + "/r");
    EXPECT_EQ(run.status, 0) << run.describe();
    EXPECT_EQ(differences(), "");

    if (!fcltest::isRoot()) {
        GTEST_SKIP() << "needs root to give a results directory to another user";
    }
    const std::string theirs = beside("theirs");
    ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    for (const std::string& results : {theirs, theirs + "/r"}) {
        SCOPED_TRACE(results);
        expectRefused(restoreWithResults(results), " belongs to user 65534, so they could put links in place");
        EXPECT_TRUE(fcltest::entryNames(open(theirs.c_str(), O_RDONLY | O_DIRECTORY)).empty());
    }
}

// Another user races root for a results directory to be made in a directory others may write to (a system's temporary
// directory, sticky): the user makes it, open to all, and writes there a record of temporary names naming a directory
// only root may write to, which holds a file named as that record's job's. Made before the host looks, or between the
// host's check and its making, the directory is never taken as made: the host refuses it, makes nothing and removes
// nothing. Made after the host's, the user's attempt fails, and the job runs in the host's own directory.
TEST_F(ResultsPlace, AResultsDirectoryAnotherUserRacesForIsNeverTaken) {
    if (!fcltest::isRoot()) {
        GTEST_SKIP() << "needs root, and another user to race it";
    }
    // The user reaches the sticky directory through the scratch directory.
    ASSERT_EQ(chmod(beside("").c_str(), 0711), 0);
    const std::string sticky = beside("tmp");
    ASSERT_EQ(mkdir(sticky.c_str(), 0755), 0);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    const std::string rootOnly = beside("root-only");
    ASSERT_EQ(mkdir(rootOnly.c_str(), 0700), 0);
    const std::string rootsFile = rootOnly + "/.fcl-part-55-0";
    fcltest::writeFile(rootsFile, "root's");
    struct stat st;
    ASSERT_EQ(stat(rootOnly.c_str(), &st), 0);
    const std::string record =
        "55\t" + std::to_string(st.st_dev) + "\t" + std::to_string(st.st_ino) + "\t" + rootOnly + "\n";
    const std::string raced = sticky + "/results";
    // What the other user does; answers what came of each step.
    auto race = [&] {
        return runAs(Identity::User, [&] {
            std::string done = mkdir(raced.c_str(), 0777) == 0 && chmod(raced.c_str(), 0777) == 0
                                   ? "made"
                                   : std::string("not made: ") + strerror(errno);
            const int fd = open((raced + "/temporary-names").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
            done += fd >= 0 && write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size())
                        ? ", record written"
                        : std::string(", no record: ") + strerror(errno);
            if (fd >= 0) {
                close(fd);
            }
            return done;
        });
    };
    auto expectTakenNothing = [&](const fcltest::ProgramRun& run) {
        EXPECT_EQ(run.status, 2) << run.describe();
        EXPECT_TRUE(contains(run.err, "fcl-restore: the results directory " + raced +
                                          " is open to other users: it belongs to user " + std::to_string(userId()) +
                                          ", so they could put links in place"))
            << run.err;
        EXPECT_FALSE(exists(dest())) << "nothing is made for a job refused";
        EXPECT_FALSE(exists(raced + "/settings.ini"));
        EXPECT_EQ(fcltest::readFile(rootsFile), "root's");
    };
    const std::vector<std::string> command = {fcltest::toolPath("fcl-restore"), "--results", raced, media(), dest()};

    // Before the host looks.
    EXPECT_EQ(race(), "made, record written");
    expectTakenNothing(fcltest::runProgram(command));
    fcltest::removeTree(raced);

    // Between the host's check and its making: the host waits, with the destination made, until released.
    {
        HostHold hold(beside("hold-results"), "FCL_TEST_HOLD_RESULTS");
        fcltest::StartedProgram host = fcltest::startProgram(command, hold.environment({}));
        for (int i = 0; i < 6000 && !exists(dest()); ++i) {
            usleep(10000);
        }
        ASSERT_TRUE(exists(dest())) << "the host never came to its results directory";
        EXPECT_EQ(race(), "made, record written");
        hold.release();
        expectTakenNothing(fcltest::finishProgram(host));
    }
    fcltest::removeTree(raced);

    // After the host made it: the job, held at its end, runs in a directory the user can neither take nor write to.
    {
        HostHold hold(beside("hold-progress"), "FCL_TEST_HOLD_PROGRESS");
        std::vector<std::string> progress = command;
        progress.insert(progress.begin() + 1, "--progress");
        fcltest::StartedProgram host = fcltest::startProgram(progress, hold.environment({}));
        for (int i = 0; i < 6000 && !exists(raced + "/job.record"); ++i) {
            usleep(10000);
        }
        EXPECT_EQ(race(), "not made: File exists, no record: Permission denied");
        hold.release();
        const fcltest::ProgramRun run = fcltest::finishProgram(host);
        EXPECT_EQ(run.status, 0) << run.describe();
        EXPECT_EQ(differences(), "");
        ASSERT_EQ(stat(raced.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(fcltest::readFile(rootsFile), "root's");
    }
}

// What a cut job left under temporary names goes at the next run, and only that: only in the directories where the
// job's items land (a record line naming another directory is passed over), and only files provably the job's (in a
// directory others may write to, none is: whoever may write there could have put a file there, or moved one of this
// user's in). The log counts what went and what stayed apart, in files.
class CutJobsNames : public EndToEnd {};

TEST_F(CutJobsNames, GoOnlyWhereItsItemsLandAndOnlyTheJobsOwn) {
    if (!fcltest::isRoot()) {
        GTEST_SKIP() << "needs root to give a file to another user";
    }
    build({dir("open"), file("open/a", 100000), file("open/b", 100000)});
    pack({"--buffer", "64"});
    const std::vector<std::string> noUnnamed = {"FCL_TEST_NO_UNNAMED_FILES=1"};
    std::vector<std::string> cutAt = noUnnamed;
    cutAt.push_back("FCL_TEST_KILL_AT=write:2");
    const fcltest::ProgramRun cut =
        fcltest::runTool("fcl-restore", {"--results", results(), media(), dest()}, 300, cutAt);
    ASSERT_EQ(cut.status, 128 + SIGKILL) << cut.describe();
    const std::vector<std::string> left = fcltest::entryNames(restored("open"));
    ASSERT_EQ(left.size(), 1u) << "the file cut under its temporary name";
    const std::string jobsName = left[0];
    ASSERT_EQ(jobsName.compare(0, 10, ".fcl-part-"), 0) << jobsName;
    const std::string jobId = jobsName.substr(10, jobsName.rfind('-') - 10);
    struct stat st;
    const auto recordDirectory = [&](const std::string& dir) {
        ASSERT_EQ(stat(dir.c_str(), &st), 0);
        std::ofstream(results() + "/temporary-names", std::ios::app)
            << jobId << "\t" << st.st_dev << "\t" << st.st_ino << "\t" << dir << "\n";
    };
    // A directory of the job's where others may write: a name of the job's form there could be anyone's, whoever
    // owns the file.
    const std::string shared = restored("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    recordDirectory(shared);
    const std::string planted = shared + "/.fcl-part-" + jobId + "-999";
    fcltest::writeFile(planted, "another user's");
    ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
    const std::string movedIn = shared + "/.fcl-part-" + jobId + "-998";
    fcltest::writeFile(movedIn, "root's, moved in by another user");
    // And a line for a directory where no item of the job lands.
    const std::string elsewhere = beside("elsewhere");
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    fcltest::writeFile(elsewhere + "/.fcl-part-" + jobId + "-0", "root's");
    recordDirectory(elsewhere);

    const fcltest::ProgramRun again =
        fcltest::runTool("fcl-restore", {"--results", results(), media(), dest()}, 300, noUnnamed);
    EXPECT_EQ(again.status, 0) << again.describe();
    const std::string log = fcltest::readFile(results() + "/fclrestore.log");
    EXPECT_TRUE(contains(log, "Removed 1 partly written file(s) a cut job left under temporary names")) << log;
    EXPECT_TRUE(contains(log, "Left 2 file(s) named as a cut job's temporary names")) << log;
    EXPECT_FALSE(exists(restored("open/" + jobsName)));
    EXPECT_EQ(fcltest::readFile(planted), "another user's");
    EXPECT_EQ(fcltest::readFile(movedIn), "root's, moved in by another user");
    EXPECT_EQ(fcltest::readFile(elsewhere + "/.fcl-part-" + jobId + "-0"), "root's");
}

// `fcl-restore MEDIA /` puts a backup of /srv/x back where it was, the results in their default place (which lies
// inside /, as every directory does). /srv is a tmpfs of a private mount namespace: nothing of the machine is
// touched (`mount -n`: not even the table of mounts under /run).
TEST_F(ResultsPlace, ARestoreInPlaceIntoTheRootRestoresTheBackupWhereItWas) {
    if (!fcltest::isRoot()) {
        GTEST_SKIP() << "needs root to mount a tmpfs over /srv in a mount namespace of its own";
    }
    if (fcltest::runProgram({"unshare", "--mount", "--propagation", "private", "true"}).status != 0 ||
        !exists("/srv")) {
        GTEST_SKIP() << "no private mount namespace here, or no /srv to mount over";
    }
    const std::string reference = beside("reference");
    const std::string state = beside("state");
    const std::string script =
        "set -e\n"
        "mount -n -t tmpfs fcltest /srv\n"
        "mkdir -p /srv/x/sub/deeper /srv/x/empty\n"
        "printf 'one' > /srv/x/a; head -c 5000 /dev/urandom > /srv/x/sub/deeper/f; ln -s a /srv/x/link\n"
        "chmod 0750 /srv/x/sub; touch -d '2001-02-03 04:05:06' /srv/x/a /srv/x/sub\n"
        "'" +
        fcltest::toolPath("fcl-pack") + "' /srv/x '" + media() +
        "/srv' >/dev/null\n"
        "cp -a /srv/x '" +
        reference +
        "'\n"
        "rm -rf /srv/x\n"
        "status=0; XDG_STATE_HOME='" +
        state + "' '" + fcltest::toolPath("fcl-restore") + "' '" + media() +
        "/srv' / || status=$?\n"
        "echo \"status $status\"\n"
        "rsync -n -a -c -H -A -X --numeric-ids --itemize-changes /srv/x/ '" +
        reference + "/' | sed 's/^/differs: /'\n";
    ASSERT_EQ(mkdir((media() + "/srv").c_str(), 0755), 0);
    const fcltest::ProgramRun run =
        fcltest::runProgram({"unshare", "--mount", "--propagation", "private", "sh", "-c", script}, 120);
    EXPECT_EQ(run.status, 0) << run.describe();
    EXPECT_TRUE(contains(run.out, "Restore succeeded\n")) << run.describe();
    EXPECT_TRUE(contains(run.out, "status 0\n")) << run.describe();
    EXPECT_FALSE(contains(run.out, "differs: ")) << run.describe();
    EXPECT_TRUE(contains(fcltest::summaryField(run.out, "results dir:"), state + "/fcl-restore/job-")) << run.out;
    EXPECT_EQ(fcltest::summaryField(run.out, "items restored:"), "7") << run.out;
}

}  // namespace
}  // namespace e2e
