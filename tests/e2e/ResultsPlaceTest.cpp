// Where a job's results may go, and where a mapping file may send items: the results directory is refused only where
// an item the job restores would land in it or above it, or where another user could reach into it; a mapping file may
// send items anywhere, and the host says so.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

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
