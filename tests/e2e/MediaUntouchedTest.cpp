// A restore writes nothing at or in the media directory it reads: an item that would land there (sent by a mapping
// file, brought there by --strip, or restored into a "/" whose directories hold the media) and that the overwrite
// rules would write fails naming the media, and the rest of the job goes on; a file there that the rules keep is
// skipped, as anywhere. The media stays byte for byte as it was, so the backup can be read again, and no job that
// refused an item counts as a success.
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "tests/e2e/EndToEnd.h"

namespace e2e {
namespace {

// The source holds a directory named as the media, with archive files of its own: the backup of a system that keeps
// its backups on itself.
const TreeLayout kTree = {file("a/f", 9), file("b/g", 20), file("media/1.afile", 7), file("media/1.index", 7)};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Every file of the directory `dir` with its content.
std::map<std::string, std::string> filesOf(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const std::string& name : fcltest::entryNames(dir)) {
        files[name] = fcltest::readFile(dir + "/" + name);
    }
    return files;
}

enum class Route { kMapOntoArchiveFile, kMapOntoMedia, kStripIntoMediaParent };

struct MediaCase {
    const char* name;
    Route route;
    // The items that would land at or in the media, as the job names them under its destination.
    std::vector<std::string> refused;
    // Those of them that the rules keep without --overwrite (the media's files are newer than the backup's).
    std::vector<std::string> keptWithoutOverwrite;
};

class MediaUntouched : public EndToEnd {
protected:
    void SetUp() override {
        build(kTree);
        pack();
    }
};

TEST_F(MediaUntouched, NothingIsWrittenAtOrInTheMediaDirectoryWhateverTheRules) {
    const std::string root = source();
    const std::string depth = std::to_string(std::count(root.begin(), root.end(), '/'));
    const std::vector<MediaCase> cases = {
        {"a mapping line onto an archive file", Route::kMapOntoArchiveFile, {"/1.afile"}, {"/1.afile"}},
        {"a mapping line onto the media directory", Route::kMapOntoMedia, {"", "/f"}, {}},
        {"--strip into the media's parent",
         Route::kStripIntoMediaParent,
         {"", "/1.afile", "/1.index"},
         {"/1.afile", "/1.index"}},
    };
    const std::map<std::string, std::string> packed = filesOf(media());
    int n = 0;
    for (const MediaCase& c : cases) {
        for (const bool overwrite : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (overwrite ? ", with --overwrite" : ""));
            // Each run reads a copy of the backup in a place of its own, under the name its case needs.
            const std::string place = beside("case" + std::to_string(n++));
            const std::string mediaCopy = place + "/media";
            ASSERT_EQ(mkdir(place.c_str(), 0755), 0);
            ASSERT_EQ(mkdir(mediaCopy.c_str(), 0755), 0);
            for (const auto& entry : packed) {
                fcltest::writeFile(mediaCopy + "/" + entry.first, entry.second);
            }
            const std::string dest = c.route == Route::kStripIntoMediaParent ? place : place + "/dest";
            std::vector<std::string> arguments{"--results", place + "/results"};
            if (overwrite) {
                arguments.push_back("--overwrite");
            }
            if (c.route == Route::kStripIntoMediaParent) {
                arguments.insert(arguments.end(), {"--strip", depth});
            } else {
                const std::string map = place + "/map.txt";
                const std::string onto = c.route == Route::kMapOntoArchiveFile
                                             ? "\"" + source("a/f") + "\",\"" + mediaCopy + "/1.afile\"\n"
                                             : "\"" + source("a") + "\",\"" + mediaCopy + "\"\n";
                fcltest::writeFile(map, onto + "\"" + source("b") + "\",\"" + dest + "/b\"\n");
                arguments.insert(arguments.end(), {"--map", map});
            }
            arguments.insert(arguments.end(), {mediaCopy, dest});
            const fcltest::ProgramRun run = fcltest::runTool("fcl-restore", arguments);

            std::vector<std::string> refused;
            for (const std::string& item : c.refused) {
                if (overwrite || std::find(c.keptWithoutOverwrite.begin(), c.keptWithoutOverwrite.end(), item) ==
                                     c.keptWithoutOverwrite.end()) {
                    refused.push_back(item);
                }
            }
            EXPECT_EQ(run.status, refused.empty() ? 0 : 1) << run.describe();
            EXPECT_EQ(filesOf(mediaCopy), packed) << "the media changed";
            EXPECT_EQ(fcltest::summaryField(run.out, "items failed:"), std::to_string(refused.size())) << run.out;
            for (const std::string& item : c.refused) {
                const bool kept = std::find(refused.begin(), refused.end(), item) == refused.end();
                EXPECT_NE(contains(run.err, mediaCopy + item + ": "), kept) << item << "\n" << run.err;
            }
            for (const std::string& item : refused) {
                EXPECT_TRUE(contains(run.err, mediaCopy + item +
                                                  ": The item could not be restored. (it lies at or in " + mediaCopy +
                                                  ", the media directory the job reads"))
                    << item << "\n"
                    << run.err;
            }
            // Everything else is restored.
            EXPECT_EQ(fcltest::readFile(dest + "/b/g"), fcltest::readFile(source("b/g")));
            if (c.route == Route::kStripIntoMediaParent) {
                EXPECT_EQ(fcltest::readFile(dest + "/a/f"), fcltest::readFile(source("a/f")));
            }
        }
    }
}

// Where a run would write at or inside the media it reads: its destination, its results directory, or the socket
// it listens on. Each is given as the user might: at the media, inside it, or as another name of it.
struct WrongPlace {
    const char* name;
    // The run's destination and --results ("" for none: the default place under XDG_STATE_HOME) from the media's
    // path and a scratch directory beside it.
    std::string (*dest)(const std::string& media, const std::string& beside);
    std::string (*results)(const std::string& media, const std::string& beside);
    const char* said;  // the reason's start, after the path it names
    // --listen, when given.
    std::string (*listen)(const std::string& media, const std::string& beside) = nullptr;
};

std::string elsewhere(const std::string&, const std::string& beside) {
    return beside + "/elsewhere";
}

// The job writes there: refused before anything is made, exit 2, naming why; the media stays as it was, listing and
// bytes.
class HostAwayFromMedia : public EndToEnd, public ::testing::WithParamInterface<WrongPlace> {
protected:
    void SetUp() override {
        build(kTree);
        pack();
    }
};

TEST_P(HostAwayFromMedia, RefusesBeforeAnythingIsMade) {
    const WrongPlace& c = GetParam();
    const std::string place = beside("place");
    ASSERT_EQ(mkdir(place.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(media().c_str(), (place + "/link").c_str()), 0);
    const std::string dest = c.dest(media(), place);
    const std::string results = c.results != nullptr ? c.results(media(), place) : "";
    const std::map<std::string, std::string> before = filesOf(media());
    std::vector<std::string> arguments;
    if (!results.empty()) {
        arguments = {"--results", results};
    }
    if (c.listen != nullptr) {
        arguments.insert(arguments.end(), {"--listen", c.listen(media(), place)});
    }
    arguments.insert(arguments.end(), {media(), dest});
    const fcltest::ProgramRun run =
        fcltest::runTool("fcl-restore", arguments, 60, {"XDG_STATE_HOME=" + media() + "/state"});
    EXPECT_EQ(run.status, 2) << run.describe();
    EXPECT_TRUE(contains(run.err, c.said)) << run.err;
    EXPECT_TRUE(contains(run.err, " the media directory " + media() + ", which the job reads")) << run.err;
    EXPECT_EQ(filesOf(media()), before) << "the media changed";
    EXPECT_EQ(fcltest::entryNames(place), std::vector<std::string>{"link"}) << "made beside the media";
}

INSTANTIATE_TEST_SUITE_P(
    Places, HostAwayFromMedia,
    ::testing::Values(
        WrongPlace{"DestInsideTheMedia", [](const std::string& m, const std::string&) { return m + "/sub"; }, elsewhere,
                   "the destination "},
        WrongPlace{"DestTheMedia", [](const std::string& m, const std::string&) { return m; }, elsewhere,
                   "the destination "},
        WrongPlace{
            "DestTheMediaSpelledAnotherWay",
            [](const std::string& m, const std::string&) { return m + "/../" + m.substr(m.rfind('/') + 1) + "/."; },
            elsewhere, "the destination "},
        WrongPlace{"DestALinkToTheMedia", [](const std::string&, const std::string& b) { return b + "/link"; },
                   elsewhere, "the destination "},
        WrongPlace{"DestInsideALinkToTheMedia", [](const std::string&, const std::string& b) { return b + "/link/d"; },
                   elsewhere, "the destination "},
        WrongPlace{"ResultsInsideTheMedia", [](const std::string&, const std::string& b) { return b + "/dest"; },
                   [](const std::string& m, const std::string&) { return m + "/r"; }, "the results directory "},
        WrongPlace{"ResultsTheMedia", [](const std::string&, const std::string& b) { return b + "/dest"; },
                   [](const std::string& m, const std::string&) { return m; }, "the results directory "},
        WrongPlace{"DefaultResultsInsideTheMedia", [](const std::string&, const std::string& b) { return b + "/dest"; },
                   nullptr, "the default results directory "},
        WrongPlace{"ListenInsideTheMedia", [](const std::string&, const std::string& b) { return b + "/dest"; },
                   [](const std::string&, const std::string& b) { return b + "/r"; }, "cannot listen on ",
                   [](const std::string& m, const std::string&) { return m + "/fir.sock"; }},
        WrongPlace{"ListenInsideALinkToTheMedia", [](const std::string&, const std::string& b) { return b + "/dest"; },
                   [](const std::string&, const std::string& b) { return b + "/r"; }, "cannot listen on ",
                   [](const std::string&, const std::string& b) { return b + "/link/fir.sock"; }}),
    [](const ::testing::TestParamInfo<WrongPlace>& info) { return std::string(info.param.name); });

// A bind mount of the media is the media under another name: a destination, or the socket --listen makes, inside it
// is found by what it is.
TEST_F(MediaUntouched, ADestinationOrSocketInsideABindMountOfTheMediaIsRefused) {
    if (!fcltest::isRoot()) {
        GTEST_SKIP() << "needs root to bind-mount in a mount namespace of its own";
    }
    if (fcltest::runProgram({"unshare", "--mount", "--propagation", "private", "true"}).status != 0) {
        GTEST_SKIP() << "no private mount namespace here";
    }
    const std::string other = beside("other");
    ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    const std::map<std::string, std::string> before = filesOf(media());
    const struct {
        std::string arguments;
        std::string said;
    } cases[] = {
        {"'" + media() + "' '" + other + "/sub'",
         "the destination " + other + "/sub lies inside the media directory " + media()},
        {"--listen '" + other + "/fir.sock' '" + media() + "' '" + beside("dest") + "'",
         "cannot listen on " + other + "/fir.sock: it lies inside the media directory " + media()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const std::string script = "mount -n --bind '" + media() + "' '" + other + "' && '" +
                                   fcltest::toolPath("fcl-restore") + "' --results '" + beside("results") + "' " +
                                   c.arguments;
        const fcltest::ProgramRun run =
            fcltest::runProgram({"unshare", "--mount", "--propagation", "private", "sh", "-c", script}, 60);
        EXPECT_EQ(run.status, 2) << run.describe();
        EXPECT_TRUE(contains(run.err, c.said)) << run.err;
        EXPECT_EQ(filesOf(media()), before) << "the media changed";
        EXPECT_TRUE(fcltest::entryNames(other).empty());
        struct stat st;
        EXPECT_NE(lstat(beside("dest").c_str(), &st), 0) << "nothing is made for a run that cannot start";
        EXPECT_NE(lstat(beside("results").c_str(), &st), 0);
    }
}

// `fcl-restore MEDIA /` in a private mount namespace whose /srv is a tmpfs: the backup of /srv/sys holds
// /srv/sys/media, which is where the backup now lies, read through another name of it (a bind mount at /srv/m): the
// name differs, the directory is the same. Everything but the media comes back; `/`, /srv and /srv/sys, above it, are
// restored as any existing directory is.
TEST_F(MediaUntouched, ARestoreIntoTheRootLeavesTheMediaItReadsUnderAnotherName) {
    if (!fcltest::isRoot()) {
        GTEST_SKIP() << "needs root to mount a tmpfs over /srv in a mount namespace of its own";
    }
    if (fcltest::runProgram({"unshare", "--mount", "--propagation", "private", "true"}).status != 0 ||
        access("/srv", F_OK) != 0) {
        GTEST_SKIP() << "no private mount namespace here, or no /srv to mount over";
    }
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "with --overwrite" : "without --overwrite");
        const std::string state = beside(overwrite ? "state-o" : "state");
        const std::string script =
            "set -e\n"
            "mount -n -t tmpfs fcltest /srv\n"
            "mkdir -p /srv/sys/media /srv/m\n"
            "printf 'old archive' > /srv/sys/media/1.afile; printf 'old index' > /srv/sys/media/1.index\n"
            "printf 'x' > /srv/sys/x\n"
            "'" +
            fcltest::toolPath("fcl-pack") + "' /srv/sys '" + state +
            "' >/dev/null\n"
            "cp " +
            state + "/* /srv/sys/media/; rm -r '" + state +
            "'\n"
            "mount -n --bind /srv/sys/media /srv/m\n"
            "cp -a /srv/sys/media /srv/before\n"
            "rm /srv/sys/x\n"
            "status=0; XDG_STATE_HOME='" +
            state + "' '" + fcltest::toolPath("fcl-restore") + "' " + (overwrite ? "--overwrite " : "") +
            "/srv/m / || status=$?\n"
            "echo \"status $status\"\n"
            "diff -r /srv/before /srv/sys/media && echo 'media unchanged'\n"
            "cat /srv/sys/x && echo\n";
        const fcltest::ProgramRun run =
            fcltest::runProgram({"unshare", "--mount", "--propagation", "private", "sh", "-c", script}, 120);
        EXPECT_EQ(run.status, 0) << run.describe();
        EXPECT_TRUE(contains(run.out, "status 1\n")) << run.describe();
        EXPECT_TRUE(contains(run.out, "media unchanged\n")) << run.describe();
        EXPECT_TRUE(contains(run.out, "\nx\n")) << run.describe();
        // The media's files are newer than the backup's: kept without --overwrite, as any newer file is.
        EXPECT_EQ(fcltest::summaryField(run.out, "items failed:"), overwrite ? "3" : "1") << run.out;
        for (const char* item : {"/srv/sys/media", "/srv/sys/media/1.afile", "/srv/sys/media/1.index"}) {
            const bool refused = overwrite || std::string(item) == "/srv/sys/media";
            EXPECT_EQ(contains(run.err, std::string(item) + ": The item could not be restored. (it lies at or in "
                                                            "/srv/m, the media directory the job reads"),
                      refused)
                << item << "\n"
                << run.err;
        }
    }
}

}  // namespace
}  // namespace e2e
