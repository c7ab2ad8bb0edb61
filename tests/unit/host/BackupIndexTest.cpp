// What one reading of a backup's indexes tells before a job: a --path or a mapping's source that selects nothing,
// whether the in-process job can restore the backup at all, and the data the items asked for announce.
#include <gtest/gtest.h>

#include "platform/archive/ArchiveIndex.h"
#include "tests/common/TestSupport.h"
#include "tools/fcl-restore/BackupIndex.h"
#include "tools/fir/FirJob.h"

namespace {

using fclarchive::formatIndexLine;

// The index holds /src, /src/one, /src/sub, /src/sub/two and "/src/sub two", so a path that is
// only a text prefix of a name ("/src/on", "/sr") or lies below a file ("/src/one/more") selects
// nothing.
TEST(BackupIndex, APathSelectsWhatLiesAtOrUnderItAndNothingElse) {
    fcltest::ScratchDir media("backupindex");
    // The archive file is left empty: every answer checked here comes from the index lines alone.
    fcltest::writeFile(media / "1.afile", "");
    fcltest::writeFile(media / "1.index", formatIndexLine(0, "dir", "/src") + formatIndexLine(96, "file", "/src/one") +
                                              formatIndexLine(200, "dir", "/src/sub") +
                                              formatIndexLine(300, "file", "/src/sub/two") +
                                              formatIndexLine(400, "file", "/src/sub two"));
    struct Case {
        std::vector<std::string> paths;
        // The --path values that select nothing, kept in the order given: {"/other", "/src/one",
        // "/src/none"} gives {"/other", "/src/none"}.
        std::vector<std::string> selectingNothing;
        // A mapping's sources, read alike: the positions of those that select nothing.
        std::vector<std::string> mapSources = {};
        std::vector<size_t> mapSourcesSelectingNothing = {};
    };
    // In the mapping case, positions 1 and 3 fail: "/src/nope" names nothing and "/src/sub/tw" is
    // only a prefix of "/src/sub/two"; the last case shows paths and mapping sources are judged
    // apart, so "/src/on" shows up in both lists.
    const Case cases[] = {
        {{}, {}},
        {{"/"}, {}},
        {{"/src"}, {}},
        {{"/src/sub"}, {}},
        {{"/src/sub/two"}, {}},
        {{"/src/on"}, {"/src/on"}},
        {{"/sr"}, {"/sr"}},
        {{"/src/one/more"}, {"/src/one/more"}},
        {{"/other", "/src/one", "/src/none"}, {"/other", "/src/none"}},
        {{}, {}, {"/src/sub", "/src/nope", "/src/one", "/src/sub/tw"}, {1, 3}},
        {{"/src/on"}, {"/src/on"}, {"/src/on", "/src"}, {0}},
    };
    for (const Case& c : cases) {
        const fclhost::BackupSurvey survey = fclhost::surveyBackup(media.path(), c.paths, c.mapSources);
        ASSERT_TRUE(survey.read) << survey.why;
        EXPECT_EQ(survey.selectingNothing, c.selectingNothing) << ::testing::PrintToString(c.paths);
        EXPECT_EQ(survey.mapSourcesSelectingNothing, c.mapSourcesSelectingNothing)
            << ::testing::PrintToString(c.mapSources);
    }
    // An empty list of paths selects every name.
    EXPECT_TRUE(fclhost::selects({}, "/anything"));
    EXPECT_TRUE(fclhost::selects({"/src/sub"}, "/src/sub/two"));
    // "/src/sub two" starts with the text "/src/sub" but not at a name boundary, so it is not
    // under it.
    EXPECT_FALSE(fclhost::selects({"/src/sub"}, "/src/sub two"));
}

// The one reading says what the media check and the progress's own reading of the index said.
TEST(BackupIndex, OneReadingTellsWhatTheMediaCheckAndTheAskedItemsTell) {
    fcltest::ScratchDir media("backupindex");
    fcltest::writeFile(media / "2.afile", "");
    // Volume 2 holds one 7-byte file whose name carries a newline; with volume 1's 100-byte /a/x,
    // the whole backup announces 107 bytes.
    fcltest::writeFile(media / "2.index", formatIndexLine(0, "file", "/b/new\nline", 7));
    fcltest::writeFile(media / "1.afile", "");
    fcltest::writeFile(media / "1.index",
                       formatIndexLine(0, "dir", "/a", 0) + formatIndexLine(96, "file", "/a/x", 100));
    fcltest::ScratchDir unsized("backupindex");
    fcltest::writeFile(unsized / "1.afile", "");
    // The directory line here gives no size, so the survey is expected to say unsized while still
    // counting /a/x's 5 bytes.
    fcltest::writeFile(unsized / "1.index", formatIndexLine(0, "dir", "/a") + formatIndexLine(96, "file", "/a/x", 5));
    fcltest::ScratchDir firstEmpty("backupindex");
    fcltest::writeFile(firstEmpty / "1.afile", "");
    // An empty first index and an unreadable second one: the backup cannot be read.
    fcltest::writeFile(firstEmpty / "1.index", "");
    fcltest::writeFile(firstEmpty / "2.afile", "");
    fcltest::writeFile(firstEmpty / "2.index", "not an index line\n");
    fcltest::ScratchDir malformed("backupindex");
    fcltest::writeFile(malformed / "1.afile", "");
    // One good line followed by a bad one still fails the whole reading.
    fcltest::writeFile(malformed / "1.index", formatIndexLine(0, "dir", "/a") + "not an index line\n");
    fcltest::ScratchDir empty("backupindex");
    struct Case {
        std::string media;
        std::vector<std::string> paths;
        bool read;
        bool sized;
        uint64_t bytes;
    };
    // "/a/" with its trailing slash still selects /a and /a/x: 0 + 100 bytes.
    const Case cases[] = {
        {media.path(), {}, true, true, 107},
        {media.path(), {"/a/"}, true, true, 100},
        {media.path(), {"/b/new\nline"}, true, true, 7},
        {unsized.path(), {}, true, false, 5},
        {firstEmpty.path(), {}, false, true, 0},
        {malformed.path(), {}, false, true, 0},
        {empty.path(), {}, false, true, 0},
    };
    for (const Case& c : cases) {
        const fclhost::BackupSurvey survey = fclhost::surveyBackup(c.media, c.paths);
        std::string why;
        const bool restorable = fir::checkMedia(c.media, &why);
        EXPECT_EQ(survey.restorable, restorable) << c.media;
        // The survey's reason is empty when the media can be restored, and otherwise the media
        // check's own reason.
        EXPECT_EQ(survey.why, restorable ? "" : why) << c.media;
        EXPECT_EQ(survey.read, c.read) << c.media;
        // An index the survey could not read gives nothing to hold the item walk against.
        if (!c.read) {
            continue;
        }
        uint64_t bytes = 0;
        bool sized = true;
        // An independent walk of the asked items: sized only if every item is sized, with the
        // bytes summed.
        ASSERT_TRUE(fir::forEachItemAsked(c.media, c.paths, &why, [&](const fclarchive::IndexEntry& item) {
            sized = sized && item.sized;
            bytes += item.dataBytes;
        })) << why;
        // Each result is checked both against the walk and against the fixed value of the case.
        EXPECT_EQ(survey.sized, sized) << c.media;
        EXPECT_EQ(survey.sized, c.sized) << c.media;
        EXPECT_EQ(survey.announcedBytes, bytes) << c.media;
        EXPECT_EQ(survey.announcedBytes, c.bytes) << c.media;
    }
}

}  // namespace
