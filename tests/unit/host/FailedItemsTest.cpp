// The failed items the host names at a job's end, read from the results file and explained from the log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

#include "clRestore/engine/NamedItem.h"
#include "platform/settings/PlatformPaths.h"
#include "tests/common/TestSupport.h"
#include "tools/fcl-restore/FailedItems.h"

namespace {

using fclhost::FailedItem;

// A failed item as the results file gives it: its name and reason, and whether the reason says all there is.
FailedItem failedItem(const std::string& name, const std::string& reason, bool ownCause) {
    FailedItem item;
    item.name = name;
    item.reason = reason;
    item.ownCause = ownCause;
    return item;
}

// The items a job asked for, as a list.
fclhost::AskedItems askedFrom(const std::vector<fclarchive::IndexEntry>& items) {
    return [items](const std::function<void(const fclarchive::IndexEntry&)>& each, std::string*) {
        for (const fclarchive::IndexEntry& item : items) {
            each(item);
        }
        return true;
    };
}

TEST(FailedItems, TheFirstFailuresOfTheResultsFileWithTheirCausesFromTheEnginesLines) {
    fcltest::ScratchDir scratch("faileditems");
    fcltest::writeFile(scratch / "restore.results",
                       "BeginIndexedRestore pid:11\n"
                       "/d/cut run  DATA  [ Restore of the item did not complete:  The item could not be "
                       "restored.  ] \t3\n"
                       "BeginIndexedRestore pid:12\n"
                       "/d/ok  DATA \t5\n"
                       "/d/kept  DATA  [ Restore of the item did not complete:  The item exists at the destination "
                       "and was not overwritten.  ] \t4\n"
                       "/d/with space  DATA  [ Restore of the item did not complete:  The item could not be "
                       "restored.  ] \t3\n"
                       "/d/named\\t5  [ Restore of the item did not complete:  The item could not be restored.  ] "
                       "\t3\n"
                       "/d/unmapped  [ Restore of the item did not complete:  The item has no destination.  ] \t7\n"
                       "/d/unread  [ Restore of the item did not complete:  The item could not be read from the "
                       "backup.  ] \t10\n"
                       "/d/bare \t12\n"
                       "EndIndexedRestore pid:12\n");
    const std::vector<std::string> lines = {
        "f():1 The data of [/d/with space] could not be restored",
        "f():2 write [/d/with space] len 4 returns -1, errno 28.",
        "f():3 chown(/dest/d/unread, 1, 1) failed, error='Operation not permitted'",
    };
    uint64_t total = 0;
    std::vector<FailedItem> items = fclhost::readFailedItems(scratch / "restore.results", 3, &total);
    EXPECT_EQ(total, 4u) << "skipped and restored items are not failures (nor one without a destination), nor those "
                            "of an earlier run";
    ASSERT_EQ(items.size(), 3u);
    fclhost::findCauses(lines, "/dest", &items);
    EXPECT_EQ(fclhost::describeFailedItem(items[0]),
              "/d/with space: The item could not be restored. (No space left on device)");
    EXPECT_EQ(fclhost::describeFailedItem(items[1]), "/d/named\\t5: The item could not be restored.");
    EXPECT_EQ(fclhost::describeFailedItem(items[2]),
              "/d/unread: The item could not be read from the backup. (Operation not permitted)");

    std::vector<FailedItem> all = fclhost::readFailedItems(scratch / "restore.results", 10, &total);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(fclhost::describeFailedItem(all[3]), "/d/bare");
    EXPECT_TRUE(fclhost::readFailedItems(scratch / "missing.results", 10, &total).empty());
    EXPECT_EQ(total, 0u);
}

// With a mapping file, an item without a destination is one the mapping leaves out; without one it is skipped. An item
// the host adds a line for is then listed with the others.
TEST(FailedItems, ItemsTheMappingLeavesOutAreNotFailuresAndAddedLinesAreListed) {
    fcltest::ScratchDir scratch("faileditems");
    const std::string file = scratch / "restore.results";
    fcltest::writeFile(file,
                       "BeginIndexedRestore pid:12\n"
                       "/d/ok  DATA \t5\n"
                       "/other/a  [ Restore of the item did not complete:  The item has no destination.  ] \t7\n"
                       "/d/tmp  [ Restore of the item did not complete:  The item is excluded by the mapping.  ] \t8\n"
                       "EndIndexedRestore pid:12\n");
    fclhost::ResultsTally mapped = fclhost::readResults(file, 10, true);
    EXPECT_EQ(mapped.failed, 0u);
    EXPECT_EQ(mapped.unmapped, 1u);
    EXPECT_EQ(mapped.excluded, 1u);
    fclhost::ResultsTally plain = fclhost::readResults(file, 10, false);
    EXPECT_EQ(plain.failed, 0u) << "without a mapping too, an item without a destination is skipped";
    EXPECT_EQ(plain.unmapped, 0u);

    ASSERT_TRUE(fclhost::addFailedLine(file, "/d/big\tfile", "the destination's file system is full"));
    fclhost::ResultsTally added = fclhost::readResults(file, 10, true);
    ASSERT_EQ(added.failed, 1u);
    EXPECT_EQ(fclhost::describeFailedItem(added.first[0]), "/d/big<TAB>file: the destination's file system is full")
        << "an added line spells a name as the engine's lines do";
}

// The items a job asked for and gave no line get one, under the name the job would have given them: the destination
// as the strip level or the mapping makes it. A line under an item's source name, or a line of any status, is a
// result; only the lines of the last run count, and what the mapping leaves out is not a failure.
TEST(FailedItems, EachItemAskedForWithoutALineOfThisRunGetsOneUnderItsDestinationName) {
    using fclarchive::IndexEntry;
    const std::string kNoResult =
        "  [ Restore of the item did not complete:  The job gave no result for the item.  ] \t3";
    const std::vector<IndexEntry> asked = {
        {0, "dir", "/src"},          {96, "file", "/src/kept"},
        {200, "dir", "/src/sub"},    {300, "file", "/src/sub/lost"},
        {400, "file", "/src/twin"},  {400, "hardlink", "/src/sub/twin"},
        {500, "file", "/src/t\tab"},
    };
    // Every item but the hard-link group and /src/sub/lost has a line under /d (strip level 0).
    const std::string plainLines =
        "BeginIndexedRestore pid:2\n"
        "/d/src/kept  DATA \t5\n"
        "/d/src/t<TAB>ab  DATA  [ Restore of the item did not complete:  x  ] \t3\n"
        "/d/src/sub/ \t5\n"
        "/d/src/ \t5\n"
        "EndIndexedRestore pid:2\n";
    struct Case {
        const char* name;
        std::string results;
        uint64_t strip;
        std::vector<std::pair<std::string, std::string>> mapping;  // none: not mapped
        std::vector<std::string> added;                            // the names of the lines added, in order
        uint64_t leftOut;
    };
    const Case cases[] = {
        {"plain", plainLines, 0, {}, {"/d/src/sub/lost", "/d/src/twin", "/d/src/sub/twin"}, 0},
        {"aLineUnderTheSourceName",
         plainLines + "/src/sub/lost  [ Restore of the item did not complete:  unreadable  ] \t10\n",
         0,
         {},
         {"/d/src/twin", "/d/src/sub/twin"},
         0},
        {"aKindAfterOneBlank",
         plainLines + "/d/src/sub/lost DATA \t14\n",
         0,
         {},
         {"/d/src/twin", "/d/src/sub/twin"},
         0},
        {"onlyTheLastRunCounts",
         "BeginIndexedRestore pid:1\n/d/src/twin  DATA \t5\n/d/src/sub/twin \t5\n/d/src/sub/lost  DATA \t5\n" +
             plainLines,
         0,
         {},
         {"/d/src/sub/lost", "/d/src/twin", "/d/src/sub/twin"},
         0},
        {"stripped",
         "BeginIndexedRestore pid:2\n/d/  [ Restore of the item did not complete:  kept  ] \t4\n/d/kept  DATA \t5\n"
         "/d/t<TAB>ab  DATA \t5\n/d/sub/ \t5\n",
         1,
         {},
         {"/d/sub/lost", "/d/twin", "/d/sub/twin"},
         0},
        {"mapped",
         "BeginIndexedRestore pid:2\n/src  [ Restore of the item did not complete:  none  ] \t7\n/m/kept  DATA \t5\n"
         "/src/t<TAB>ab  [ Restore of the item did not complete:  none  ] \t7\n",
         0,
         {{"/src/sub/", "/m/s"}, {"/src/kept", "/m/kept"}, {"/src/twin", ""}, {"/src/kept", "/elsewhere"}},
         // /src/twin is excluded and got no line: left out. /src and /src/t\tab, held by no entry, have their lines.
         {"/m/s", "/m/s/lost", "/m/s/twin"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fcltest::ScratchDir scratch("faileditems");
        const std::string file = scratch / "restore.results";
        fcltest::writeFile(file, c.results);
        const bool mapped = !c.mapping.empty();
        const uint64_t failedBefore = fclhost::readResults(file, 10, mapped).failed;
        fclhost::ItemDestinations destinations("/d", c.strip);
        if (mapped) {
            destinations.useMapping(c.mapping);
        }
        fclhost::ItemsWithoutLine found;
        std::string why;
        ASSERT_TRUE(fclhost::addLinesForItemsWithoutResult(file, destinations, askedFrom(asked), &found, &why)) << why;
        std::string expected = c.results;
        for (const std::string& name : c.added) {
            expected += name + kNoResult + "\n";
        }
        EXPECT_EQ(fcltest::readFile(file), expected);
        EXPECT_EQ(found.named, c.added.size());
        EXPECT_EQ(found.leftOut, c.leftOut);
        EXPECT_EQ(fclhost::readResults(file, 10, mapped).failed, failedBefore + c.added.size())
            << "the added lines are failed items of the last run";
    }
}

// By name: an item the engine took from its stream got a result, whatever name its line gives it (the engine places
// some by rules of its own); an item it took that the job did not ask for is told apart from those that lie in the
// backup outside the job's paths, and named by the line that names no item asked for.
TEST(FailedItems, ItemsTakenAreHeldAgainstThoseAskedForByName) {
    using fclarchive::IndexEntry;
    const std::vector<IndexEntry> asked = {
        {0, "dir", "/src"}, {96, "file", "/src/kept"}, {200, "file", "/src/placed"}, {200, "hardlink", "/src/other"}};
    const std::vector<IndexEntry> outside = {{300, "file", "/elsewhere/item"}};
    std::vector<uint64_t> taken;
    for (const char* name : {"/src", "/src/kept", "/src/placed", "/elsewhere/item", "/another/tree/item"}) {
        taken.push_back(fclprogress::itemNameHash(name));
    }
    std::sort(taken.begin(), taken.end());
    fclhost::TakenItems found;
    std::string why;
    ASSERT_TRUE(fclhost::compareTaken(askedFrom(asked), taken, &found, &why)) << why;
    EXPECT_EQ(found.asked, asked.size());
    ASSERT_EQ(found.untaken.size(), 1u) << "only the further name came in no header of its own";
    EXPECT_EQ(found.untaken[0].path, "/src/other");
    EXPECT_EQ(found.notAsked.size(), 2u);
    std::vector<IndexEntry> everything = asked;
    everything.insert(everything.end(), outside.begin(), outside.end());
    EXPECT_EQ(fclhost::countUnlisted(found.notAsked, askedFrom(everything), &why), 1u)
        << "an item of the backup outside the job's paths is not one of another backup";

    fcltest::ScratchDir scratch("taken");
    const std::string file = scratch / "restore.results";
    fcltest::writeFile(file,
                       "BeginIndexedRestore pid:2\n/d/src/ \t5\n/d/src/kept  DATA \t5\n/d/Library/placed  DATA \t5\n"
                       "/d/another/tree/item  DATA \t5\n/d/failed/elsewhere  [ Restore of the item did not "
                       "complete:  x  ] \t3\n");
    const fclhost::ItemDestinations destinations("/d", 0);
    EXPECT_EQ(fclhost::restoredLinesOfNoItemAsked(file, destinations, askedFrom(asked), 10, &why),
              (std::vector<std::string>{"/d/Library/placed", "/d/another/tree/item"}))
        << "the lines of restored items that name none asked for, a failed one aside";
}

// A failed item's system text comes from a log line on its own failure, said as what it means there; an item whose
// reason says all (the job's failure on it, no result) takes none from the lines that follow that failure.
TEST(FailedItems, TheCauseIsTheItemsOwnFailureSaidAsWhatItMeans) {
    struct Case {
        const char* name;
        FailedItem item;
        std::string logLine;
        std::string described;
    };
    const Case cases[] = {
        {"theJobsFailureOnTheItem", failedItem("/d/f", "the backup cannot be read: checksum mismatch", true),
         "Error [2] while closing [/d/f] (base class)", "/d/f: the backup cannot be read: checksum mismatch"},
        {"noResult", failedItem("/d/f", fclhost::kNoResultReason, true), "Error [2] while closing [/d/f] (base class)",
         "/d/f: The job gave no result for the item."},
        {"aLinkOutOfTheDestination", failedItem("/d/tmp/s", "The item could not be restored.", false),
         "Error [18] while opening [/d/tmp/s/] (base class)",
         "/d/tmp/s: The item could not be restored. (its path leaves the destination through a symbolic link)"},
        {"aDeviceNodeOfAUserWhoIsNotRoot", failedItem("/d/null", "The item could not be restored.", false),
         "Error [1] while mknod [/d/null] mode 020644 rdev=X103",
         "/d/null: The item could not be restored. (Operation not permitted: only root can make device nodes)"},
        {"anotherCallOfTheSameErrno", failedItem("/d/f", "The item could not be restored.", false),
         "Error [1] while chown [/d/f] (uid 1, gid 1)",
         "/d/f: The item could not be restored. (Operation not permitted)"},
        {"aNameTheResultsFileSpells", failedItem("/d/a<LF>b<x1b>", "The item could not be restored.", false),
         "Error [21] while opening [/d/a\nb\x1b]", "/d/a<LF>b<x1b>: The item could not be restored. (Is a directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FailedItem> items = {c.item};
        fclhost::findCauses({"f():1 " + c.logLine}, "/d", &items);
        EXPECT_EQ(fclhost::describeFailedItem(items[0]), c.described);
    }
}

// An item the engine could make no object for has its line under its source path: the host names it where the job
// put it, as the results file names the others, and knows its kind; a FIFO or device node the settings keep from
// being made says so.
TEST(FailedItems, ItemsNamedByTheirSourceAreNamedByTheirDestination) {
    using fclarchive::IndexEntry;
    const std::vector<IndexEntry> asked = {{0, "dir", "/src"},
                                           {96, "fifo", "/src/pipe"},
                                           {200, "dir", "/src/sub"},
                                           {300, "file", "/src/sub/f"},
                                           {400, "file", "/src/new\nline\x1b"}};
    std::vector<FailedItem> items = {failedItem("/src/pipe", "The item could not be restored.", false),
                                     failedItem("/d/sub/f", "x", false), failedItem("/src/sub", "y", false),
                                     failedItem("/elsewhere", "z", false),
                                     failedItem("/src/new<LF>line<x1b>", "w", false)};
    fclhost::ItemDestinations destinations("/d", 1);
    std::string why;
    ASSERT_TRUE(fclhost::nameByDestination(destinations, askedFrom(asked), &items, &why)) << why;
    EXPECT_EQ(items[0].name, "/d/pipe");
    EXPECT_EQ(items[0].kind, "fifo");
    EXPECT_EQ(items[1].name, "/d/sub/f") << "a name under the destination is the job's own";
    EXPECT_EQ(items[1].kind, "");
    EXPECT_EQ(items[2].name, "/d/sub");
    EXPECT_EQ(items[3].name, "/elsewhere") << "a name the backup does not hold stays";
    EXPECT_EQ(items[4].name, "/d/new<LF>line<x1b>") << "a name the results file spells is found, and named so";
    EXPECT_EQ(items[4].kind, "file");
    fclhost::noteNodesNotMade(&items);
    EXPECT_EQ(fclhost::describeFailedItem(items[0]),
              "/d/pipe: The item could not be restored. (nCreateRawDeviceOnRestore = 0 in the settings' "
              "[FileSystemAgent]: no FIFO or device node is made)");
    EXPECT_EQ(items[2].cause, "");
}

// Whoever may write to the results directory could put a link in place of the results file while the job runs: the
// host neither appends through it nor reads the file it names as the job's results.
TEST(FailedItems, TheResultsFileIsNeverReadNorWrittenThroughALink) {
    fcltest::ScratchDir scratch("resultslink");
    ASSERT_EQ(mkdir((scratch / "results").c_str(), 0755), 0);
    wzplatform::setResultsDirectory(scratch / "results");
    ASSERT_EQ(mkdir((scratch / "results/2").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((scratch / "results/2/7").c_str(), 0755), 0);
    const std::string victim = scratch / "victim";
    const std::string text = "BeginIndexedRestore pid:1\n/d/f  [ Restore of the item did not complete:  x  ] \t3\n";
    fcltest::writeFile(victim, text);
    const std::string results = scratch / "results/2/7/restore.results";
    ASSERT_EQ(symlink(victim.c_str(), results.c_str()), 0);
    // A link on the way is not followed either.
    ASSERT_EQ(mkdir((scratch / "elsewhere").c_str(), 0755), 0);
    fcltest::writeFile(scratch / "elsewhere/restore.results", text);
    ASSERT_EQ(symlink((scratch / "elsewhere").c_str(), (scratch / "results/2/8").c_str()), 0);

    for (const std::string& file : {results, scratch / "results/2/8/restore.results"}) {
        EXPECT_FALSE(fclhost::addFailedLine(file, "/d/g", "why")) << file;
        EXPECT_EQ(fclhost::readResults(file, 10, false).failed, 0u) << file;
        EXPECT_EQ(fclhost::countRestoredOutside(file, "/d"), 0u) << file;
    }
    EXPECT_EQ(fcltest::readFile(victim), text);
    EXPECT_EQ(fcltest::readFile(scratch / "elsewhere/restore.results"), text);

    // The real file is read and appended to.
    ASSERT_EQ(unlink(results.c_str()), 0);
    fcltest::writeFile(results, text);
    EXPECT_TRUE(fclhost::addFailedLine(results, "/d/g", "why"));
    EXPECT_EQ(fclhost::readResults(results, 10, false).failed, 2u);
}

// Items a mapping file sent outside the destination, among those the last run restored.
TEST(FailedItems, ItemsRestoredOutsideTheDestinationAreCounted) {
    fcltest::ScratchDir scratch("outside");
    fcltest::writeFile(scratch / "restore.results",
                       "BeginIndexedRestore pid:1\n/elsewhere/old  DATA \t5\n"
                       "BeginIndexedRestore pid:2\n"
                       "/dest  \t5\n/dest/a  DATA \t5\n/destination/b  DATA \t5\n/m/c  DATA \t14\n/m/d \t17\n"
                       "/m/e  DATA \t15\n/m/kept  DATA  [ Restore of the item did not complete:  kept  ] \t4\n"
                       "/m/failed  [ Restore of the item did not complete:  x  ] \t3\n"
                       "EndIndexedRestore pid:2\n");
    EXPECT_EQ(fclhost::countRestoredOutside(scratch / "restore.results", "/dest"), 4u);
    EXPECT_EQ(fclhost::countRestoredOutside(scratch / "restore.results", "/"), 0u);
}

}  // namespace
