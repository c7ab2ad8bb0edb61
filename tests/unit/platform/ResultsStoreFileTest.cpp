// The results store's file: where it lies, what one call writes, and what a store that is not open answers.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "platform/events/MessageCatalogue.h"
#include "platform/results/ResultsText.h"
#include "platform/results/StoreResults.h"
#include "platform/support/WaitingSince.h"
#include "tests/unit/platform/PlatformFixture.h"

namespace fcltest {
namespace {

class ResultsStoreFileTest : public PlatformFixture {};

TEST_F(ResultsStoreFileTest, EachCallIsOneLineInTheJobsDirectory) {
    StoreResults store(7, 4711, true, nullptr);
    EXPECT_EQ(store.getDirectory(), scratch_ / "results/7/4711/");
    ASSERT_EQ(store.openFile(StoreResults::kRestoreResults, true, false), 0);
    EXPECT_EQ(store.putLine("Begin", true), 0);
    EXPECT_EQ(store.setRestoreStatusOnObject("/a\rb\nc ", 3, false), 0);
    // A tab or another control byte in a name must not pass for the status's separator or break the line.
    EXPECT_EQ(store.setRestoreStatusOnObject("/t\tab\x01\x7f\x1b[2J", 5, false), 0);
    EXPECT_EQ(store.closeFile(), 0);
    EXPECT_EQ(readFile(scratch_ / "results/7/4711/restore.results"),
              "Begin\n/a<CR>b<LF>c \t3\n/t<TAB>ab<x01><x7f><x1b>[2J\t5\n");
}

// A later run of the same job adds to what the first left.
TEST_F(ResultsStoreFileTest, ReopeningAppends) {
    for (const char* line : {"first run", "second run"}) {
        StoreResults store(7, 4711, true, nullptr);
        ASSERT_EQ(store.openFile(StoreResults::kRestoreResults, true, false), 0);
        EXPECT_EQ(store.putLine(line, true), 0);
    }
    EXPECT_EQ(readFile(scratch_ / "results/7/4711/restore.results"), "first run\nsecond run\n");
}

// Item lines wait to go out together: until a flush, a putLine line or the close, until enough gathered, or until the
// oldest is old enough. Whatever reaches the file is whole lines in their order. The store's clock is held, so that the
// ages are the ones the test makes, however late the machine's clock or the test's thread runs.
TEST_F(ResultsStoreFileTest, ItemLinesGoOutTogetherInTheirOrder) {
    wzsupport::WaitingSince::HeldClock clock;
    StoreResults store(7, 4711, true, nullptr);
    ASSERT_EQ(store.openFile(StoreResults::kRestoreResults, true, false), 0);
    const std::string file = store.filePath();
    EXPECT_EQ(store.setRestoreStatusOnObject("/a", 5, false), 0);
    EXPECT_EQ(store.flushIfStale(), 0);
    EXPECT_EQ(readFile(file), "");
    EXPECT_EQ(store.putLine("Begin", true), 0);
    EXPECT_EQ(readFile(file), "/a\t5\nBegin\n");

    EXPECT_EQ(store.setRestoreStatusOnObject("/b", 3, false), 0);
    clock.advance(StoreResults::kPendingAge - std::chrono::nanoseconds(1));
    EXPECT_EQ(store.flushIfStale(), 0);
    EXPECT_EQ(readFile(file), "/a\t5\nBegin\n");
    clock.advance(std::chrono::nanoseconds(1));
    EXPECT_EQ(store.flushIfStale(), 0);
    EXPECT_EQ(readFile(file), "/a\t5\nBegin\n/b\t3\n");

    // An item line given once the oldest waiting one is old enough takes them both out.
    EXPECT_EQ(store.setRestoreStatusOnObject("/c", 5, false), 0);
    clock.advance(StoreResults::kPendingAge);
    EXPECT_EQ(store.setRestoreStatusOnObject("/d", 5, false), 0);
    EXPECT_EQ(readFile(file), "/a\t5\nBegin\n/b\t3\n/c\t5\n/d\t5\n");

    EXPECT_EQ(store.setRestoreStatusOnObject("/e", 5, false), 0);
    EXPECT_EQ(store.flushPending(), 0);
    EXPECT_EQ(readFile(file), "/a\t5\nBegin\n/b\t3\n/c\t5\n/d\t5\n/e\t5\n");

    const std::string name(1000, 'n');
    const std::string before = readFile(file);
    std::string expected = before;
    size_t added = 0;
    while (readFile(file) == before) {
        ASSERT_LT(added, 2 * StoreResults::kPendingBytes) << "the lines never went out";
        ASSERT_EQ(store.setRestoreStatusOnObject(name.c_str(), 5, false), 0);
        expected += name + "\t5\n";
        added += name.size() + 3;
    }
    EXPECT_GE(added, StoreResults::kPendingBytes) << "out before enough gathered";
    EXPECT_EQ(readFile(file), expected);

    EXPECT_EQ(store.setRestoreStatusOnObject("/last", 5, false), 0);
    EXPECT_EQ(store.closeFile(), 0);
    EXPECT_EQ(readFile(file), expected + "/last\t5\n");
}

TEST_F(ResultsStoreFileTest, ClosedStoreRefusesLines) {
    StoreResults store(7, 4711, true, nullptr);
    EXPECT_EQ(store.putLine("nothing open", true), EBADF);
    EXPECT_EQ(store.closeFile(), EBADF);
    EXPECT_EQ(store.openFile(1, true, false), EINVAL);
    std::string path;
    EXPECT_EQ(store.openRaw(1, path), EINVAL);
    ASSERT_EQ(store.openRaw(StoreResults::kRestoreResults, path), 0);
    EXPECT_EQ(path, scratch_ / "results/7/4711/restore.out");
}

TEST_F(ResultsStoreFileTest, InjectedFailuresAreAnswered) {
    StoreResults store(7, 4711, true, nullptr);
    StoreResults::openFaults().failNext(1, EROFS);
    EXPECT_EQ(store.openFile(StoreResults::kRestoreResults, true, false), EROFS);
    ASSERT_EQ(store.openFile(StoreResults::kRestoreResults, true, false), 0);
    StoreResults::writeFaults().failNext(1);
    EXPECT_EQ(store.putLine("lost", false), EIO);
    EXPECT_EQ(store.putLine("kept", false), 0);
    EXPECT_EQ(readFile(store.filePath()), "kept\n");
}

// Names are looked at eight bytes at a time: a byte to spell out is found wherever it stands, and bytes of 0x80 and
// above (UTF-8) or the printable edges stay as they are.
TEST(ResultsText, EveryByteThatWouldBreakTheLineIsSpelledWhereverItStands) {
    const std::string plain = "/d\x20ir~/\xc3\xa9t\xc3\xa9/\x7e\x80\xff-name";
    EXPECT_EQ(wzresults::oneLine(plain.c_str()), plain);
    const struct {
        char byte;
        const char* spelled;
    } kCases[] = {{'\x01', "<x01>"}, {'\x1f', "<x1f>"}, {'\x7f', "<x7f>"},
                  {'\n', "<LF>"},    {'\r', "<CR>"},    {'\t', "<TAB>"}};
    for (const auto& c : kCases) {
        for (size_t at = 0; at <= plain.size(); ++at) {
            const std::string name = plain.substr(0, at) + c.byte + plain.substr(at);
            EXPECT_EQ(wzresults::oneLine(name.c_str()), plain.substr(0, at) + c.spelled + plain.substr(at))
                << "byte " << int(c.byte) << " at " << at;
        }
    }
}

// A line given in pieces is the pieces joined, and a NUL byte in one ends the text as it ends a C string.
TEST(ResultsText, PiecesAreOneTextThatANulEnds) {
    std::string out = "kept ";
    wzresults::appendOneLine(out, {"/a\tb", "", " DATA", " "});
    EXPECT_EQ(out, "kept /a<TAB>b DATA ");
    out.clear();
    wzresults::appendOneLine(out, {"/a long enough name", std::string_view("x\0y", 3), "gone"});
    EXPECT_EQ(out, "/a long enough namex");
    out.clear();
    wzresults::appendOneLine(out, {"/a", std::string_view("\0", 1), "\n"});
    EXPECT_EQ(out, "/a");
}

// A terminal is given text only: printable ASCII and UTF-8 of printable characters stay; a control byte, a C1 control
// (alone or as UTF-8) and every byte of no valid UTF-8 sequence (cut short, overlong, a surrogate, past U+10FFFF) is
// spelled, the bytes after it read afresh.
TEST(ResultsText, ATerminalIsShownTextOnly) {
    const struct {
        const char* name;
        std::string text;
        const char* shown;
    } kCases[] = {
        {"plain", "/d ir/~name", "/d ir/~name"},
        {"UTF-8 of two, three and four bytes", "\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80 \xc2\xa0",
         "\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80 \xc2\xa0"},
        {"the last characters", "\xef\xbf\xbd\xf4\x8f\xbf\xbf", "\xef\xbf\xbd\xf4\x8f\xbf\xbf"},
        {"ESC and BEL of a title",
         "a\x1b]0;owned\x07"
         "b",
         "a<x1b>]0;owned<x07>b"},
        {"line breaks and tab", "a\nb\rc\td", "a<LF>b<CR>c<TAB>d"},
        {"DEL", "a\x7f", "a<x7f>"},
        {"NUL", std::string("a\0b", 3), "a<x00>b"},
        {"a C1 control alone",
         "a\x9b"
         "2J",
         "a<x9b>2J"},
        {"a C1 control as UTF-8",
         "a\xc2\x9b"
         "2J\xc2\x80",
         "a<xc2><x9b>2J<xc2><x80>"},
        {"a byte of no sequence", "a\xff\xfe\xc0\xc1", "a<xff><xfe><xc0><xc1>"},
        {"a lone continuation byte", "a\xa9", "a<xa9>"},
        {"a sequence cut short", "a\xe6\x97", "a<xe6><x97>"},
        {"a sequence cut by ASCII", "a\xe6\x97z\xc3", "a<xe6><x97>z<xc3>"},
        {"overlong", "\xe0\x80\xaf\xf0\x8f\xbf\xbf", "<xe0><x80><xaf><xf0><x8f><xbf><xbf>"},
        {"a surrogate", "\xed\xa0\x80", "<xed><xa0><x80>"},
        {"past U+10FFFF", "\xf4\x90\x80\x80\xf5\x80", "<xf4><x90><x80><x80><xf5><x80>"},
        {"a right-to-left override",
         "a\xe2\x80\xae"
         "cod.exe",
         "a<xe2><x80><xae>cod.exe"},
        {"every embedding and override", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
         "<xe2><x80><xaa><xe2><x80><xab><xe2><x80><xac><xe2><x80><xad>"},
        {"the isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
         "<xe2><x81><xa6><xe2><x81><xa7><xe2><x81><xa8><xe2><x81><xa9>"},
        {"line and paragraph separators",
         "a\xe2\x80\xa8"
         "b\xe2\x80\xa9"
         "c",
         "a<xe2><x80><xa8>b<xe2><x80><xa9>c"},
        {"their neighbours are text", "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(wzresults::shownOnTerminal(c.text), c.shown) << c.name;
    }
}

TEST(MessageCatalogue, TextsAreFixedAndCutToTheLimit) {
    EXPECT_EQ(wzplatform::catalogueText(0x17000040), wzplatform::catalogueText(0x17000040));
    EXPECT_NE(wzplatform::catalogueText(0x17000040), wzplatform::catalogueText(0x1700003e));
    EXPECT_EQ(wzplatform::catalogueText(0x12345678), "Message 0x12345678");
    EvEvent event;
    char buffer[8];
    EXPECT_EQ(event.evPrintf(buffer, 7, 0x12345678), 7);
    EXPECT_STREQ(buffer, "Message");
}

}  // namespace
}  // namespace fcltest
