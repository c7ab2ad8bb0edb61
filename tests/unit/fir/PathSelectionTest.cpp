// What the paths named on the command line select in the backup: those that select nothing (a host refuses them before
// the job starts), and the items a job asks for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/TestSupport.h"
#include "tools/fir/FirJob.h"

namespace {

TEST(PathSelection, NamesThePathsUnderWhichNoItemOfAnyIndexLies) {
    fcltest::ScratchDir media("paths");
    fcltest::writeFile(media / "1.afile", "");
    fcltest::writeFile(media / "1.index",
                       "0\tdir\t/src\n100\tfile\t/src/a b\n200\tdir\t/src/sub\n300\tfile\t/src/sub/x\n"
                       "400\tfile\t/src/tab\\there\n");
    fcltest::writeFile(media / "2.afile", "");
    fcltest::writeFile(media / "2.index", "0\tfile\t/src/other\n");
    const struct {
        const char* path;
        bool selects;
    } cases[] = {
        {"/src", true},           {"/", true},
        {"/src/sub", true},       {"/src/sub/", true},      // a trailing slash selects what the path does
        {"/src/sub/x", true},                               // an item itself
        {"/src/other", true},                               // in the second archive file
        {"/src/a b", true},                                 // a name with a space
        {"/src/tab\there", true},                           // a name with a tab, escaped in the index
        {"/src/su", false},                                 // a prefix of a name is not a parent
        {"/src/a", false},        {"/src/sub/x/y", false},  // beneath a file
        {"/elsewhere", false},    {"src", false},           // the index holds absolute paths
    };
    std::vector<std::string> paths;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        paths.push_back(c.path);
        if (!c.selects) {
            expected.push_back(c.path);
        }
    }
    std::vector<std::string> unmatched = {"left over"};
    std::string why;
    ASSERT_TRUE(fir::pathsSelectingNothing(media.path(), paths, &unmatched, &why)) << why;
    EXPECT_EQ(unmatched, expected);

    ASSERT_TRUE(fir::pathsSelectingNothing(media.path(), {}, &unmatched, &why)) << why;
    EXPECT_TRUE(unmatched.empty());
}

// The items a job asks for, as the host names the ones it got no result for: those the paths select, in every index,
// archive by archive.
TEST(PathSelection, TheItemsAskedForAreThoseThePathsSelectInEveryIndex) {
    fcltest::ScratchDir media("paths");
    fcltest::writeFile(media / "1.afile", "");
    fcltest::writeFile(media / "1.index",
                       "0\tdir\t/src\n200\tdir\t/src/sub\n300\tfile\t/src/sub/x\n400\tfile\t/src/su\n");
    fcltest::writeFile(media / "2.index", "0\tfile\t/src/other\n0\thardlink\t/src/sub/twin\n");
    const struct {
        std::vector<std::string> paths;
        std::vector<std::string> asked;
    } cases[] = {
        {{}, {"/src", "/src/sub", "/src/sub/x", "/src/su", "/src/other", "/src/sub/twin"}},
        {{"/src/sub/"}, {"/src/sub", "/src/sub/x", "/src/sub/twin"}},
        {{"/src/su", "/src/other"}, {"/src/su", "/src/other"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> asked;
        std::string why;
        ASSERT_TRUE(fir::forEachItemAsked(media.path(), c.paths, &why, [&](const fclarchive::IndexEntry& item) {
            asked.push_back(item.path);
        })) << why;
        EXPECT_EQ(asked, c.asked) << ::testing::PrintToString(c.paths);
    }
    fcltest::writeFile(media / "2.index", "0 file /src/other\n");
    std::string why;
    EXPECT_FALSE(fir::forEachItemAsked(media.path(), {}, &why, [](const fclarchive::IndexEntry&) {}));
    EXPECT_FALSE(why.empty());
}

TEST(PathSelection, MediaThatCannotBeReadIsAnErrorNotAnEmptySelection) {
    const struct {
        const char* what;
        const char* index;  // null: no archive file at all
    } cases[] = {
        {"no archive file", nullptr},
        {"a malformed index", "0 dir /src\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fcltest::ScratchDir media("paths");
        if (c.index != nullptr) {
            fcltest::writeFile(media / "1.afile", "");
            fcltest::writeFile(media / "1.index", c.index);
        }
        std::vector<std::string> unmatched;
        std::string why;
        EXPECT_FALSE(fir::pathsSelectingNothing(media.path(), {"/src"}, &unmatched, &why));
        EXPECT_FALSE(why.empty());
    }
}

}  // namespace
