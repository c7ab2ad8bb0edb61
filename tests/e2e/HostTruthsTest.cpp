// What the host and the packer tell of a job is what happened: the names of items with long paths, the bytes written,
// the causes of failed items, the settings a job passes over and the dates a restore cannot keep; and where a job
// meets a fault of its setting, the lines name what is at fault and the exit status goes with them.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <regex>

#include "platform/apps/SearchIndexTable.h"
#include "platform/apps/SolrIndexClients.h"
#include "tests/common/ArchiveBuilder.h"
#include "tests/e2e/AdversarialSupport.h"
#include "tests/e2e/EndToEnd.h"

namespace e2e {
namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class HostTruths : public EndToEnd {};

// Nine directories of 150 characters below the source: the file and the link at the bottom, and the deepest
// directories, have paths no file header holds, so the stream carries them after stand-ins beside their deepest
// ancestor that fits. A mapping, or a strip level, that reaches deeper than the stand-ins acts on the real paths
// all the same, and no stand-in's name reaches the results file or standard error.
TEST_F(HostTruths, ItemsWithLongPathsGoWhereTheirRealPathsSendThemAndAreNamedByThem) {
    std::string deep;
    for (char c = 'a'; c < 'j'; ++c) {
        deep += (deep.empty() ? "" : "/") + std::string(150, c);
    }
    build({file(deep + "/file", 3000), symlink(deep + "/link", "file")});
    pack();
    const std::string upper = deep.substr(0, deep.rfind('/'));  // eight of the nine
    ASSERT_GT(source(upper).size(), size_t{1100}) << "deeper than any stand-in";
    size_t sourceDepth = 0;
    for (char c : source()) {
        sourceDepth += c == '/' ? 1 : 0;
    }
    const std::string mapped = beside("mapped");
    fcltest::writeFile(beside("map.txt"), "\"" + source(upper) + "\",\"" + mapped + "\"\n");
    fcltest::writeFile(beside("leave-out.txt"),
                       "\"" + source() + "\",\"" + mapped + "\"\n\"" + source(upper) + "\",\"\"\n");
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string lands;     // where the deepest directory's items land; "" when they are left out
        const char* excluded;  // "" for none
    };
    const Case cases[] = {
        {"a mapping deeper than the stand-ins",
         {"--map", beside("map.txt")},
         mapped + "/" + std::string(150, 'i'),
         "8"},
        {"a strip level deeper than the stand-ins",
         {"--strip", std::to_string(sourceDepth + 8)},
         dest() + "/" + std::string(150, 'i'),
         ""},
        {"a mapping that leaves them out", {"--map", beside("leave-out.txt")}, "", "4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fcltest::removeTree(dest());
        fcltest::removeTree(mapped);
        fcltest::removeTree(results());
        const fcltest::ProgramRun run = restore(c.options);
        EXPECT_EQ(run.status, 0) << run.describe();
        EXPECT_EQ(fcltest::summaryField(run.out, "items failed:"), "0") << run.out;
        const std::string excluded = fcltest::summaryField(run.out, "items excluded:");
        EXPECT_EQ(excluded.substr(0, excluded.find(' ')), c.excluded) << run.out;
        const std::string results = fcltest::readFile(fcltest::summaryField(run.out, "results file:"));
        EXPECT_FALSE(contains(results + run.err, ".fcl-long-path")) << results << run.err;
        if (!c.lands.empty()) {
            EXPECT_EQ(fcltest::readFile(c.lands + "/file"), fcltest::readFile(source(deep + "/file")));
            EXPECT_TRUE(contains(results, c.lands + "/file  DATA \t5\n")) << results;
            EXPECT_TRUE(contains(results, c.lands + "/link  DATA \t5\n")) << results;
        } else {
            EXPECT_TRUE(contains(results, source(deep + "/file") + "  [ ")) << "named by its source path: " << results;
            struct stat st;
            EXPECT_NE(lstat((mapped + deep.substr(upper.size()) + "/file").c_str(), &st), 0);
        }
    }
}

// A file of three names is written once: the summary's bytes and its rate count its data once.
TEST_F(HostTruths, TheDataOfAHardLinkedFileCountsOnce) {
    build({file("three names", 3000), hardlink("second", "three names"), hardlink("third", "three names"),
           file("plain", 100)});
    pack();
    const fcltest::ProgramRun run = restore();
    EXPECT_EQ(run.status, 0) << run.describe();
    EXPECT_EQ(fcltest::summaryField(run.out, "bytes:"), "3100") << run.out;
    EXPECT_EQ(differences(), "");
}

// A failed item is said with the engine's own account of it, never with a system error of what came after (the
// removal of what it left, an open refused on purpose).
TEST_F(HostTruths, AFailedItemIsSaidWithTheEnginesAccountOfIt) {
    {
        fcltest::ArchiveBuilder s(media());
        s.directory(source());
        s.header(fcltest::ItemHeader::file(source("short"), 1000));
        s.data(std::string(10, 's')).end();
        s.symlink(source("link"), beside("elsewhere"));
        s.file(source("link/under"), "u");
        s.file(source("z after"), "z");
        s.finish();
    }
    ASSERT_EQ(mkdir(beside("elsewhere").c_str(), 0755), 0);
    const fcltest::ProgramRun run = restore();
    EXPECT_EQ(run.status, 1) << run.describe();
    EXPECT_EQ(fcltest::summaryField(run.out, "items failed:"), "2") << run.out;
    EXPECT_TRUE(contains(run.err, "not restored: " + restored("short") +
                                      ": The item could not be restored. (it ended after 10 of the 1000 bytes its "
                                      "header gives)\n"))
        << run.err;
    EXPECT_TRUE(contains(run.err, "not restored: " + restored("link/under") +
                                      ": The item could not be restored. (it lies beneath a link this job restored; "
                                      "the link is never followed)\n"))
        << run.err;
    EXPECT_FALSE(contains(run.err, "(No such file or directory)") || contains(run.err, "(Operation not supported)"))
        << run.err;
    // Refused as the media and another user's link are, with EPERM: no call failed.
    const std::string log = fcltest::readFile(results() + "/fclrestore.log");
    EXPECT_TRUE(contains(log, "Error [1] while opening [" + restored("link/under") + "] (base class)")) << log;
    EXPECT_FALSE(contains(log, "Error [20]") || contains(log, "Error [95]")) << log;
    EXPECT_TRUE(fcltest::entryNames(beside("elsewhere")).empty());
}

// An item the overwrite rules keep (the user's newer file stands at its name) is skipped as they say, whatever would
// have failed it later: data short of its header's size, or past it. Where the rules replace the file, the same item
// fails with its cause, and the user's file stays as it was.
TEST_F(HostTruths, AnItemTheRulesKeepIsSkippedWhateverWouldHaveFailedItLater) {
    const struct {
        const char* name;
        std::string data;  // for a header of 100 bytes
    } lies[] = {
        {"data short of its size", std::string(10, 's')},
        {"data past its size", std::string(150, 'p')},
    };
    const char kUsers[] = "the user's own\n";
    for (const auto& lie : lies) {
        for (const bool overwrite : {false, true}) {
            SCOPED_TRACE(std::string(lie.name) + (overwrite ? ", --overwrite" : ", the default rules"));
            for (const std::string& made : {media(), dest(), results()}) {
                fcltest::removeTree(made);
                ASSERT_EQ(mkdir(made.c_str(), 0755), 0);
            }
            {
                fcltest::ArchiveBuilder s(media());
                s.directory(source());
                s.header(fcltest::ItemHeader::file(source("lies"), 100));
                s.data(lie.data).end();
                s.file(source("z after"), "z");
                s.finish();
            }
            ASSERT_EQ(fcltest::runProgram({"mkdir", "-p", restored()}).status, 0);
            fcltest::writeFile(restored("lies"), kUsers);

            const fcltest::ProgramRun run =
                restore(overwrite ? std::vector<std::string>{"--overwrite"} : std::vector<std::string>{});

            EXPECT_EQ(run.status, overwrite ? 1 : 0) << run.describe();
            EXPECT_EQ(fcltest::summaryField(run.out, "items failed:"), overwrite ? "1" : "0") << run.out;
            EXPECT_EQ(fcltest::summaryField(run.out, "items skipped:"), overwrite ? "0" : "1") << run.out;
            EXPECT_EQ(contains(run.err, "not restored: " + restored("lies")), overwrite) << run.err;
            EXPECT_EQ(fcltest::readFile(restored("lies")), kUsers);
            EXPECT_EQ(fcltest::readFile(restored("z after")), "z");
        }
    }
}

// With --overwrite a symbolic link takes the place of an empty directory at its name; a directory that holds
// anything stays, and an item of another kind fails at a directory.
TEST_F(HostTruths, OverwriteReplacesOnlyAnEmptyDirectoryAndOnlyByALink) {
    build({symlink("link", "plain"), symlink("link over a full one", "plain"), file("plain", 10)});
    pack();
    for (const char* directory : {"link", "link over a full one", "plain"}) {
        ASSERT_EQ(fcltest::runProgram({"mkdir", "-p", restored(directory)}).status, 0);
    }
    fcltest::writeFile(restored("link over a full one") + "/kept", "k");
    const fcltest::ProgramRun run = restore({"--overwrite"});
    EXPECT_EQ(run.status, 1) << run.describe();
    EXPECT_EQ(fcltest::summaryField(run.out, "items failed:"), "2") << run.out;
    struct stat st;
    ASSERT_EQ(lstat(restored("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(fcltest::readFile(restored("link over a full one") + "/kept"), "k");
    ASSERT_EQ(lstat(restored("plain").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// Items that --strip brings onto one name: of items other than directories the first stays (the others are skipped
// as existing) or, with --overwrite, the last; directories merge; an item of another kind than the one at the name
// fails, and its line on standard error names the item of the backup that holds the name.
TEST_F(HostTruths, ItemsStripBringsOntoOneNameAndTheOneThatHoldsIt) {
    struct Case {
        const char* name;
        TreeLayout items;  // a/x, then b/x
        bool overwrite;
        std::string x;                    // what DEST/x is afterwards
        std::vector<std::string> failed;  // the lines on standard error after "not restored: "
    };
    const std::string first = "the backup's @/a/x was restored at ";
    const Case cases[] = {
        {"two files", {file("a/x", 1), file("b/x", 2)}, false, "file of 1 byte", {}},
        {"two files, overwrite", {file("a/x", 1), file("b/x", 2)}, true, "file of 2 bytes", {}},
        {"two directories", {dir("a/x"), file("a/x/one", 1), dir("b/x"), file("b/x/two", 2)}, false, "directory", {}},
        {"a directory after a file",
         {file("a/x", 1), dir("b/x"), file("b/x/in", 2)},
         false,
         "file of 1 byte",
         {"%/x: The item could not be restored. (File exists: " + first + "that name first)",
          "%/x/in: The item could not be restored. (File exists: " + first + "%/x first)"}},
        {"a directory after a link",
         {symlink("a/x", "t"), dir("b/x"), file("b/x/in", 2)},
         true,
         "link",
         {"%/x: The item could not be restored. (File exists: " + first + "that name first)",
          "%/x/in: The item could not be restored. (it lies beneath a link this job restored; the link is never "
          "followed: " +
              first + "%/x first)"}},
        {"a file after a directory", {dir("a/x"), file("a/x/in", 1), file("b/x", 2)}, false, "directory", {}},
        {"a file after a directory, overwrite",
         {dir("a/x"), file("a/x/in", 1), file("b/x", 2)},
         true,
         "directory",
         {"%/x: The item could not be restored. (Is a directory: " + first + "that name first)"}},
        {"a link after a directory, overwrite",
         {dir("a/x"), file("a/x/in", 1), symlink("b/x", "t")},
         true,
         "directory",
         {"%/x: The item could not be restored. (Directory not empty: " + first + "that name first)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& made : {source(), media(), dest()}) {
            for (const std::string& name : fcltest::entryNames(made)) {
                fcltest::removeTree(made + "/" + name);
            }
        }
        TreeLayout items = {dir("a"), dir("b")};
        items.insert(items.end(), c.items.begin(), c.items.end());
        build(items);
        pack();
        // The source's names and "a" or "b": each x lands at DEST/x.
        std::string strip = "1";
        for (char ch : source()) {
            strip = ch == '/' ? std::to_string(std::stoi(strip) + 1) : strip;
        }
        std::vector<std::string> options = {"--strip", strip};
        if (c.overwrite) {
            options.push_back("--overwrite");
        }
        fcltest::removeTree(results());
        const fcltest::ProgramRun run = restore(options);
        EXPECT_EQ(run.status, c.failed.empty() ? 0 : 1) << run.describe();
        struct stat st;
        ASSERT_EQ(lstat((dest() + "/x").c_str(), &st), 0);
        const std::string x = S_ISDIR(st.st_mode)   ? "directory"
                              : S_ISLNK(st.st_mode) ? "link"
                              : st.st_size == 1     ? "file of 1 byte"
                                                    : "file of " + std::to_string(st.st_size) + " bytes";
        EXPECT_EQ(x, c.x);
        std::string said;
        for (std::string line : c.failed) {
            for (size_t at; (at = line.find('%')) != std::string::npos;) {
                line.replace(at, 1, dest());
            }
            for (size_t at; (at = line.find('@')) != std::string::npos;) {
                line.replace(at, 1, source());
            }
            said += "fcl-restore: not restored: " + line + "\n";
        }
        EXPECT_EQ(run.err.substr(0, said.size()), said) << run.err;
    }
}

// A key of a section the host knows that nothing reads, or a number that is not one, is named with its file and
// line; the job goes on without it. Other sections are the engine's and their keys pass.
TEST_F(HostTruths, SettingsThatTheJobWouldPassOverAreNamed) {
    build({file("one", 10)});
    pack();
    const std::string settings = beside("my.ini");
    fcltest::writeFile(settings,
                       "[FclRestore]\nnKeepJobResult = 3\nnKeepJobResults = three\n; nKeepJobResul = 1\n"
                       "[FileSystemAgent]\nnRestoreSockets = 1\nisRestoreAsSparseFile = yes please\n"
                       "nRestoreSocket = 1\n[Elsewhere]\nanything = at all\n");
    const fcltest::ProgramRun run = restore({"--settings", settings});
    EXPECT_EQ(run.status, 0) << run.describe();
    EXPECT_EQ(run.err, "fcl-restore: warning: " + settings +
                           ":2: [FclRestore] nKeepJobResult: no such key in this section, ignored\n"
                           "fcl-restore: warning: " +
                           settings +
                           ":3: [FclRestore] nKeepJobResults: \"three\" is not a number, so the key is ignored\n"
                           "fcl-restore: warning: " +
                           settings + ":8: [FileSystemAgent] nRestoreSocket: no such key in this section, ignored\n");
    EXPECT_EQ(differences(), "");
}

// A time a restore cannot keep is named when packed, in one line for the item whichever of its times it is, with the
// time it will come back as, which it does.
TEST_F(HostTruths, ThePackerNamesDatesARestoreCannotKeepOnceAnItem) {
    const int64_t old = -315619200;     // 1960-01-01 00:00:00 UTC, back as 2096-02-06 06:28:16 UTC
    const int64_t older = -631152000;   // 1950-01-01 00:00:00 UTC, back as 2086-02-06 06:28:16 UTC
    const int64_t recent = 1000000000;  // 2001-09-09 01:46:40 UTC
    struct Dated {
        const char* name;
        int64_t modified;
        int64_t accessed;
        std::string said;  // after "<path>: "; "" for none
    };
    const Dated dated[] = {
        {"accessed", recent, older,
         "its access time 1950-01-01 00:00:00 UTC lies outside 1970 to 2106, which a restore keeps: it comes back as "
         "2086-02-06 06:28:16 UTC"},
        {"both", old, old,
         "its modification and access times 1960-01-01 00:00:00 UTC lie outside 1970 to 2106, which a restore keeps: "
         "they come back as 2096-02-06 06:28:16 UTC"},
        {"each", old, older,
         "its modification time 1960-01-01 00:00:00 UTC and access time 1950-01-01 00:00:00 UTC lie outside 1970 to "
         "2106, which a restore keeps: they come back as 2096-02-06 06:28:16 UTC and 2086-02-06 06:28:16 UTC"},
        {"modified", old, recent,
         "its modification time 1960-01-01 00:00:00 UTC lies outside 1970 to 2106, which a restore keeps: it comes "
         "back as 2096-02-06 06:28:16 UTC"},
        {"recent", recent, recent, ""},
    };
    TreeLayout layout;
    for (const Dated& d : dated) {
        layout.push_back(file(d.name, 10));
    }
    build(layout);
    std::string said;
    for (const Dated& d : dated) {
        const struct timespec times[2] = {{static_cast<time_t>(d.accessed), 0}, {static_cast<time_t>(d.modified), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, source(d.name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        said += d.said.empty() ? "" : "fcl-pack: warning: " + source(d.name) + ": " + d.said + "\n";
    }
    const fcltest::ProgramRun packed = fcltest::runTool("fcl-pack", {source(), media()});
    EXPECT_EQ(packed.status, 0) << packed.describe();
    EXPECT_EQ(packed.err, said);
    const fcltest::ProgramRun run = restore();
    EXPECT_EQ(run.status, 0) << run.describe();
    struct stat st;
    ASSERT_EQ(lstat(restored("both").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, static_cast<time_t>(old + (int64_t{1} << 32))) << "the date the packer named";
}

// The summary's counts and the failed items it names come from the engine's counts, the results file being read back
// only where they leave something open: whatever the job did with its items (all restored, some kept as they stood,
// failed beyond those named one by one, left out by a mapping), they are what the run's lines say.
TEST_F(HostTruths, TheSummaryTellsWhatTheResultsFileTells) {
    TreeLayout tree = {file("a/one", 100), file("a/deeper/two", 5000), symlink("a/link", "one"), file("top", 10)};
    for (int i = 0; i < 12; ++i) {
        tree.push_back(file("b/file" + std::to_string(i), 10));
    }
    build(tree);
    pack();
    const std::string map = beside("map.txt");
    fcltest::writeFile(map, "\"" + source("a") + "\",\"" + dest() + "/mapped\"\n\"" + source("b") + "\",\"\"\n");
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::function<void()> before;
        int status;
    };
    const Case cases[] = {
        {"every item restored", {}, [] {}, 0},
        {"items kept as they stood", {}, [this] { ASSERT_EQ(restore().status, 0); }, 0},
        {"more items failed than are named",
         {"--overwrite"},
         [this] {
             for (int i = 0; i < 12; ++i) {
                 const std::string name = restored("b/file" + std::to_string(i));
                 ASSERT_EQ(fcltest::runProgram({"mkdir", "-p", name}).status, 0);
                 fcltest::writeFile(name + "/full", "k");
             }
         },
         1},
        {"items left out by a mapping", {"--map", map}, [] {}, 0},
    };
    auto count = [](const std::string& out, const char* field) {
        const std::string value = fcltest::summaryField(out, field);
        return value.empty() ? uint64_t{0} : std::stoull(value);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fcltest::removeTree(dest());
        fcltest::removeTree(results());
        c.before();
        const fcltest::ProgramRun run = restore(c.options);
        EXPECT_EQ(run.status, c.status) << run.describe();
        std::vector<ResultLine> lines;
        for (const ResultLine& line : readResults(findResults(results()))) {
            if (line.text.rfind("BeginIndexedRestore ", 0) == 0) {
                lines.clear();
            } else if (line.status >= 0) {
                lines.push_back(line);
            }
        }
        uint64_t restoredLines = 0;
        std::vector<std::string> failedNames;
        for (const ResultLine& line : lines) {
            restoredLines += line.restored() ? 1 : 0;
            if (line.failed()) {
                failedNames.push_back(line.path());
            }
        }
        EXPECT_EQ(count(run.out, "items restored:"), restoredLines) << run.out;
        EXPECT_EQ(count(run.out, "items failed:"), failedNames.size()) << run.out;
        EXPECT_EQ(count(run.out, "items skipped:") + count(run.out, "items excluded:"),
                  lines.size() - restoredLines - failedNames.size())
            << run.out;
        // The first ten failed lines, each named where the job put it.
        for (size_t i = 0; i < failedNames.size() && i < 10; ++i) {
            EXPECT_TRUE(contains(run.err, "fcl-restore: not restored: " + dest() + failedNames[i] + ": ")) << run.err;
        }
        EXPECT_EQ(contains(run.err, "fcl-restore: ... and 2 more not restored\n"), failedNames.size() == 12) << run.err;
        EXPECT_EQ(contains(run.err, "not restored"), !failedNames.empty()) << run.err;
    }
}

// What the user (or the FIR, or a host embedding the library) reads of a job that meets a fault of its setting, and the
// exit status that goes with it.
struct Seen {
    int status = -1;
    std::string text;                // standard output and standard error
    std::string err;                 // standard error alone
    std::vector<std::string> says;   // lines, or parts of one, the text holds
    std::vector<std::string> never;  // what it must not say
    bool oneErrorLine = false;       // standard error is one line
};

class UserLines;
struct LineCase {
    const char* name;
    Seen (UserLines::*run)();
    int status;
};

// The lines a log writer gives ("12/14 23:33:48.118 <pid> <tid> <level> <function>:<line> ..."), never a terminal's.
const std::regex kRawLogLine(R"(\d\d/\d\d \d\d:\d\d:\d\d\.\d{3} \d+ \d+ +-?\d+ )");

const TreeLayout kSmallTree = {file("a/one", 100), file("a/two", 5000), file("b/three", 10)};

Seen seenOf(const fcltest::ProgramRun& run) {
    Seen seen;
    seen.status = run.status;
    seen.text = run.out + run.err;
    seen.err = run.err;
    return seen;
}

class UserLines : public EndToEnd, public ::testing::WithParamInterface<LineCase> {
public:
    // A FIR that names a destination inside the media: the host and the FIR read why the job cannot start.
    Seen destinationInsideTheMedia() {
        build(kSmallTree);
        const std::string host = beside("host");
        const std::string inMedia = host + "/media";
        EXPECT_EQ(fcltest::runTool("fcl-pack", {source(), inMedia}).status, 0);
        fcltest::ProgramRun fir;
        Seen seen = seenOf(restoreThroughFirAt({inMedia, host, inMedia + "/sub"}, {}, &fir));
        const std::string cause = "Its cause: the destination " + inMedia + "/sub lies at or in " + inMedia +
                                  ", the media directory the job reads: nothing is restored there.";
        seen.says = {"Restore failed: Restore: an exception occurred in FsRestoreUnixObjectsFactory constructor. " +
                         std::string("Please contact Tarnwick support. ") + cause,
                     "fcl-restore: the job failed: "};
        EXPECT_EQ(fir.status, 2) << fir.describe();
        EXPECT_TRUE(contains(fir.out + fir.err, "failed: ") && contains(fir.out + fir.err, cause)) << fir.describe();
        EXPECT_FALSE(exists(inMedia + "/sub"));
        return seen;
    }

    // Extended attributes a tmpfs has no room left for (its inodes spent, which bound its attributes too): the
    // job ends as on a full disk, and once there is room a plain run restores the item with its attributes.
    Seen attributeSpaceFull() {
        const std::string value(3000, 'x');
        build({file("f1", 10).xattr("user.big", value), file("f2", 10).xattr("user.big", value),
               file("f3", 10).xattr("user.big", value)});
        pack();
        EXPECT_EQ(mkdir(dest().c_str(), 0755), 0);
        if (!attributesBoundByInodes()) {
            return {};
        }
        // The mount's root, f1 and its attributes, and f2 fit seven inodes' room; f2's attributes do not.
        EXPECT_EQ(mount("fcl-tmpfs", dest().c_str(), "tmpfs", 0, "nr_inodes=7"), 0) << std::strerror(errno);
        mounted_ = dest();
        // The items land straight in DEST: the directories above them would take inodes of their own.
        const std::string root = source();
        const std::vector<std::string> strip = {"--strip", std::to_string(std::count(root.begin(), root.end(), '/'))};
        Seen seen = seenOf(restore(strip));
        seen.says = {"Restore failed: the destination's file system ", dest() + "/f2"};
        seen.never = {"cannot hold that many of them on one item", "ACLs/xattrs lost:"};
        EXPECT_FALSE(exists(dest() + "/f2")) << "a file without its attributes is not left at its name";

        EXPECT_EQ(mount("fcl-tmpfs", dest().c_str(), "tmpfs", MS_REMOUNT, "nr_inodes=100"), 0) << std::strerror(errno);
        const fcltest::ProgramRun again = restore(strip);
        EXPECT_EQ(again.status, 0) << again.describe();
        for (const char* name : {"f1", "f2", "f3"}) {
            std::string read(value.size() + 1, '\0');
            EXPECT_EQ(getxattr((dest() + "/" + name).c_str(), "user.big", &read[0], read.size()),
                      static_cast<ssize_t>(value.size()))
                << name;
        }
        return seen;
    }

    // Sixteen descriptors, and none but the standard three open, as from a shell: the archive cannot be opened, and
    // the system's reason reaches the terminal with the job's failure.
    Seen fewDescriptors() {
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizers' own checks (whether memory can be read) need descriptors the row takes away.
        skip_ = "the sanitizers need descriptors of their own";
        return {};
#endif
        build(kSmallTree);
        pack();
        const char* const script =
            "fd=3; while [ $fd -lt 64 ]; do eval \"exec $fd>&-\"; fd=$((fd + 1)); done; ulimit -n 16 && exec \"$0\" "
            "\"$@\"";
        Seen seen = seenOf(fcltest::runProgram(
            {"bash", "-c", script, fcltest::toolPath("fcl-restore"), "--results", results(), media(), dest()}));
        seen.says = {"Restore failed: no archive file of the backup could be opened: cannot open archive file " +
                         media() + "/1.afile: Too many open files",
                     "fcl-restore: the job failed: no archive file of the backup could be opened: "};
        return seen;
    }

    // A hard link at one of the host's own files of the results directory.
    Seen hardLinkAtSettings() {
        return hardLinkAt("settings.ini", "cannot write " + results() + "/settings.ini: ");
    }
    Seen hardLinkAtLog() {
        return hardLinkAt("fclrestore.log", "cannot open the log " + results() + "/fclrestore.log: ");
    }
    Seen hardLinkAtLock() {
        return hardLinkAt("host.lock",
                          "cannot lock the results directory " + results() + ": " + results() + "/host.lock: ");
    }
    // The record is written anew and renamed into place: the other name keeps its file.
    Seen hardLinkAtJobRecord() {
        Seen seen = hardLinkAt("job.record", "");
        seen.says = {"Restore succeeded"};
        struct stat st;
        EXPECT_EQ(stat((results() + "/job.record").c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u);
        return seen;
    }

    // A prefix of --listen is no --listen: nothing waits for a peer, nothing is made.
    Seen prefixOfAnOption() {
        build(kSmallTree);
        pack();
        Seen seen = seenOf(fcltest::runTool("fcl-restore", {"--list", beside("fir.sock"), media(), dest()}, 60));
        seen.says = {"fcl-restore: unrecognised option '--list'\n"};
        EXPECT_FALSE(exists(dest()));
        EXPECT_FALSE(exists(beside("fir.sock")));
        return seen;
    }

    // A host embedding the library hands the search index a restored metadata file of 1.2 GB, within an address
    // space that could not hold it: the index refuses it with the reason, and the host goes on.
    Seen largeIndexMetadata() {
        const std::string meta = beside("index/meta.json");
        EXPECT_EQ(fcltest::runProgram({"mkdir", "-p", beside("index")}).status, 0);
        const uint64_t size = 1200ull << 20;
        fcltest::writeFile(meta, "");
        EXPECT_EQ(truncate(meta.c_str(), static_cast<off_t>(size)), 0);
        const std::string said = beside("said.txt");
        const pid_t child = fork();
        if (child == 0) {
#if !defined(__SANITIZE_ADDRESS__)
            const rlimit space = {768ull << 20, 768ull << 20};
            setrlimit(RLIMIT_AS, &space);
#endif
            wzsearch::IndexFile entry;
            entry.dummyPath = "/dummy/meta";
            entry.actualPath = meta;
            entry.kind = wzsearch::kKindMetadata;
            wzsearch::addIndexFile(entry);
            CSolrIndexApi index(5, "", "", nullptr, false);
            const CQiError error = index.UpdateMetadata(meta, true);
            fcltest::writeFile(said, error.IsError() ? error.AsString() + "\n" : "");
            _exit(error.IsError() ? 1 : 0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        Seen seen;
        seen.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        seen.text = fcltest::readFile(said);
        seen.says = {"The metadata file [" + meta + "] is larger than the " + std::to_string(kMostMetadataBytes) +
                     " bytes the search index takes of one (" + std::to_string(size) +
                     " bytes): it is not handed over"};
        return seen;
    }

protected:
    void TearDown() override {
        if (!mounted_.empty()) {
            umount2(mounted_.c_str(), MNT_DETACH);
        }
    }

private:
    static bool exists(const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }

    Seen hardLinkAt(const std::string& name, const std::string& refusal) {
        build(kSmallTree);
        pack();
        EXPECT_EQ(mkdir(results().c_str(), 0700), 0);
        const std::string other = beside("other");
        fcltest::writeFile(other, "another name's file");
        EXPECT_EQ(link(other.c_str(), (results() + "/" + name).c_str()), 0);
        Seen seen = seenOf(restore());
        if (!refusal.empty()) {
            seen.says = {"fcl-restore: " + refusal +
                         "it is a file with other names, which is never written through them\n"};
            seen.oneErrorLine = true;
        }
        EXPECT_EQ(fcltest::readFile(other), "another name's file");
        return seen;
    }

    // Whether this kernel's tmpfs bounds user attributes by its inodes' room (and this process may mount one).
    bool attributesBoundByInodes() {
        if (!fcltest::isRoot()) {
            skip_ = "mounting a tmpfs needs root";
            return false;
        }
        const std::string probe = beside("probe");
        EXPECT_EQ(mkdir(probe.c_str(), 0755), 0);
        if (mount("fcl-tmpfs", probe.c_str(), "tmpfs", 0, "nr_inodes=3") != 0) {
            skip_ = std::string("this machine cannot mount a tmpfs: ") + std::strerror(errno);
            return false;
        }
        fcltest::writeFile(probe + "/f", "");
        const std::string value(3000, 'x');
        const bool bound =
            setxattr((probe + "/f").c_str(), "user.big", value.data(), value.size(), 0) != 0 && errno == ENOSPC;
        umount2(probe.c_str(), MNT_DETACH);
        if (!bound) {
            skip_ = "this kernel's tmpfs does not bound user attributes by its inodes";
        }
        return bound;
    }

    std::string mounted_;

protected:
    // Why the row cannot run here; "" when it ran.
    std::string skip_;
};

TEST_P(UserLines, NameWhatIsAtFaultWithTheExitStatusThatGoesWithIt) {
    const LineCase& c = GetParam();
    const Seen seen = (this->*c.run)();
    if (!skip_.empty()) {
        GTEST_SKIP() << skip_;
    }
    EXPECT_EQ(seen.status, c.status) << seen.text;
    for (const std::string& part : seen.says) {
        EXPECT_TRUE(contains(seen.text, part)) << part << "\n" << seen.text;
    }
    for (const std::string& part : seen.never) {
        EXPECT_FALSE(contains(seen.text, part)) << part << "\n" << seen.text;
    }
    EXPECT_FALSE(std::regex_search(seen.text, kRawLogLine)) << "a raw log line reached the terminal:\n" << seen.text;
    if (seen.oneErrorLine) {
        EXPECT_EQ(std::count(seen.err.begin(), seen.err.end(), '\n'), 1) << seen.err;
    }
}

const LineCase kLineCases[] = {
    {"DestinationInsideTheMedia", &UserLines::destinationInsideTheMedia, 2},
    {"AttributeSpaceFull", &UserLines::attributeSpaceFull, 2},
    {"FewDescriptors", &UserLines::fewDescriptors, 2},
    {"HardLinkAtSettings", &UserLines::hardLinkAtSettings, 2},
    {"HardLinkAtLog", &UserLines::hardLinkAtLog, 2},
    {"HardLinkAtLock", &UserLines::hardLinkAtLock, 2},
    {"HardLinkAtJobRecord", &UserLines::hardLinkAtJobRecord, 0},
    {"PrefixOfAnOption", &UserLines::prefixOfAnOption, 2},
    {"LargeIndexMetadata", &UserLines::largeIndexMetadata, 1},
};

INSTANTIATE_TEST_SUITE_P(Rows, UserLines, ::testing::ValuesIn(kLineCases),
                         [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
