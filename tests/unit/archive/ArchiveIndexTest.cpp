/*
 * Tests of one index line. A line holds a decimal offset, a kind and a path, separated by tabs,
 * then an optional tab and a data byte count, and ends with a line feed that parseIndexLine
 * expects to be cut off. In the path, tab, line feed and backslash are written as \t, \n and \\.
 * IndexReader reads a file of such lines one entry at a time and stops at the first line it cannot
 * parse, keeping that line's number.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/archive/ArchiveIndex.h"
#include "tests/common/TestSupport.h"

namespace {

TEST(ArchiveIndex, PathsWithTabsLineFeedsAndBackslashesSurviveTheLine) {
    // "/\\t literal" holds a real backslash before t; it must come back as those two characters,
    // not as a tab.
    const std::string paths[] = {"/plain", "/a\tb", "/line\nfeed", "/back\\slash", "/\\t literal", "/ünï cødé"};
    for (const std::string& path : paths) {
        std::string line = fclarchive::formatIndexLine(123, "file", path);
        ASSERT_EQ(line.back(), '\n');
        // The line feed is cut off because parseIndexLine takes a line without it.
        line.pop_back();
        EXPECT_EQ(line.find('\n'), std::string::npos) << path;
        fclarchive::IndexEntry entry;
        ASSERT_TRUE(fclarchive::parseIndexLine(line, entry)) << path;
        EXPECT_EQ(entry.offset, 123u);
        EXPECT_EQ(entry.kind, "file");
        EXPECT_EQ(entry.path, path);
    }
    EXPECT_EQ(fclarchive::escapeIndexPath("a\tb\nc\\d"), "a\\tb\\nc\\\\d");
}

TEST(ArchiveIndex, MalformedLinesAreRefused) {
    // Refused: missing fields, an empty offset or kind, a non-digit or negative offset, an offset
    // too large for uint64_t, an unknown escape and a backslash at the end.
    const char* lines[] = {"",
                           "12",
                           "12\tfile",
                           "\tfile\t/p",
                           "12\t\t/p",
                           "x12\tfile\t/p",
                           "-1\tfile\t/p",
                           "99999999999999999999999\tfile\t/p",
                           "12\tfile\t/bad\\q",
                           "12\tfile\t/trailing\\"};
    for (const char* line : lines) {
        fclarchive::IndexEntry entry;
        EXPECT_FALSE(fclarchive::parseIndexLine(line, entry)) << line;
    }
}

TEST(ArchiveIndex, ParsesTheThreeFieldsAndTheEscapes) {
    const struct {
        const char* line;
        bool ok;
        uint64_t offset;
        const char* kind;
        const char* path;
    } cases[] = {
        {"0\tdir\t/src", true, 0, "dir", "/src"},
        {"18446744073709551615\tfile\t/a b", true, 18446744073709551615ull, "file", "/a b"},
        {"5\tfile\t/a\\tb\\nc\\\\d", true, 5, "file", "/a\tb\nc\\d"},
        {"5\tfile\t/tab\tinside", true, 5, "file", "/tab\tinside"},
        {"18446744073709551616\tfile\t/a", false, 0, "", ""},
        {"-1\tfile\t/a", false, 0, "", ""},
        {"\tfile\t/a", false, 0, "", ""},
        {"1\t\t/a", false, 0, "", ""},
        {"1\tfile\t", false, 0, "", ""},
        {"1\tfile\t/a\\", false, 0, "", ""},
        {"1\tfile\t/a\\x", false, 0, "", ""},
        {"1 file /a", false, 0, "", ""},
    };
    // 18446744073709551615 is the largest uint64_t and parses, while one more does not; a raw tab
    // inside the path is kept, and an empty path or spaces in place of tabs are refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        fclarchive::IndexEntry item;
        ASSERT_EQ(fclarchive::parseIndexLine(c.line, item), c.ok);
        if (c.ok) {
            EXPECT_EQ(item.offset, c.offset);
            EXPECT_EQ(item.kind, c.kind);
            EXPECT_EQ(item.path, c.path);
        }
    }
}

// An item's data bytes follow its path after a tab of their own, which no written path holds; a line without them
// (an index written before they were) leaves them unknown.
TEST(ArchiveIndex, AnItemsDataBytesFollowItsPath) {
    // A trailing tab and digits count as the data bytes only when all the rest is digits: "12x"
    // and "inside" stay part of the path, and "/a\tb 12" is written escaped so its tab cannot be
    // taken for that one.
    const struct {
        std::string line;
        std::string path;
        bool sized;
        uint64_t dataBytes;
    } cases[] = {
        {fclarchive::formatIndexLine(7, "file", "/a\tb 12", 4096), "/a\tb 12", true, 4096},
        {fclarchive::formatIndexLine(7, "hardlink", "/second", 0), "/second", true, 0},
        {"7\tfile\t/a\t18446744073709551615\n", "/a", true, 18446744073709551615ull},
        {"7\tfile\t/a\n", "/a", false, 0},
        {"7\tfile\t/tab\tinside\n", "/tab\tinside", false, 0},
        {"7\tfile\t/a\t12x\n", "/a\t12x", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        fclarchive::IndexEntry entry;
        // Preset to other values so a line without a count is seen to clear them.
        entry.sized = true;
        entry.dataBytes = 99;
        ASSERT_TRUE(fclarchive::parseIndexLine(c.line.substr(0, c.line.size() - 1), entry));
        EXPECT_EQ(entry.path, c.path);
        EXPECT_EQ(entry.sized, c.sized);
        EXPECT_EQ(entry.dataBytes, c.dataBytes);
    }
}

TEST(ArchiveIndex, ReaderGoesEntryByEntryAndFlagsABrokenLine) {
    fcltest::ScratchDir dir("index");
    // The third line, broken, has no tabs; the fourth is never returned since the reader stops
    // there.
    fcltest::writeFile(dir / "1.index", "0\tdir\t/r\n1352\tfile\t/r/a\\nb\nbroken\n5\tfile\t/r/c\n");
    fclarchive::IndexReader reader;
    ASSERT_TRUE(reader.open(dir / "1.index"));
    fclarchive::IndexEntry entry;
    ASSERT_TRUE(reader.next(entry));
    EXPECT_EQ(entry.path, "/r");
    ASSERT_TRUE(reader.next(entry));
    EXPECT_EQ(entry.offset, 1352u);
    EXPECT_EQ(entry.path, "/r/a\nb");
    EXPECT_FALSE(reader.next(entry));
    EXPECT_TRUE(reader.malformed());
    EXPECT_EQ(reader.lineNumber(), 3u) << "the broken line is named";

    EXPECT_FALSE(reader.open(dir / "missing.index"));
}

}  // namespace
