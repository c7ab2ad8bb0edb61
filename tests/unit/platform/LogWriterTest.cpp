// The file log writer: buffered lines reach the file at an error, a flush and the writer's end, whole and in order;
// the file is bounded by rotation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iterator>
#include <string>

#include "platform/log/LogWriter.h"
#include "platform/log/TDebuggable.h"
#include "tests/common/TestSupport.h"

namespace {

size_t countOf(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

TEST(FileLogWriter, LinesReachTheFileAtAnErrorAFlushAndTheEnd) {
    fcltest::ScratchDir dir("log");
    const std::string path = dir / "job.log";
    {
        wzlog::FileLogWriter writer(path, 5);
        writer.write(1, "f", 1, "first %d", 1);
        writer.write(1, "f", 2, "second");
        writer.write(-1, "f", 3, "an error");
        std::string text = fcltest::readFile(path);
        EXPECT_NE(text.find("first 1"), std::string::npos) << "an error line takes the lines before it along";
        EXPECT_LT(text.find("first 1"), text.find("second"));
        EXPECT_LT(text.find("second"), text.find("an error"));

        writer.write(2, "f", 4, "after the error");
        writer.flush();
        EXPECT_NE(fcltest::readFile(path).find("after the error"), std::string::npos);

        // A step of the job: written out at once at a level that otherwise waits, taking what waited along.
        writer.write(0, "f", 5, "an item's line");
        EXPECT_EQ(fcltest::readFile(path).find("an item's line"), std::string::npos) << "a busier line waits";
        writer.writeNow(0, "f", 6, "a step");
        text = fcltest::readFile(path);
        EXPECT_LT(text.find("an item's line"), text.find("a step"));
        writer.write(2, "f", 7, "at the end");
    }
    const std::string text = fcltest::readFile(path);
    EXPECT_NE(text.find("at the end"), std::string::npos);
    EXPECT_EQ(countOf(text, "\n"), 7u) << "every line whole, once";
}

TEST(FileLogWriter, AFullFileIsRotatedKeepingTheStartAndTheLogStaysBounded) {
    fcltest::ScratchDir dir("log");
    const std::string path = dir / "job.log";
    const uint64_t kMax = 32 << 10;
    {
        wzlog::FileLogWriter writer(path, 5, kMax);
        for (int n = 0; n < 5000; ++n) {
            writer.write(-1, "f", n, "line %05d %s", n, std::string(40, 'x').c_str());
        }
    }
    struct stat current;
    struct stat start;
    struct stat older;
    ASSERT_EQ(stat(path.c_str(), &current), 0);
    ASSERT_EQ(stat((path + ".1").c_str(), &start), 0);
    ASSERT_EQ(stat((path + ".2").c_str(), &older), 0);
    EXPECT_LE(uint64_t(current.st_size), kMax);
    EXPECT_LE(uint64_t(start.st_size), kMax);
    EXPECT_LE(uint64_t(older.st_size), kMax);
    EXPECT_NE(fcltest::readFile(path).find("line 04999"), std::string::npos) << "the newest lines are kept";
    EXPECT_NE(fcltest::readFile(path + ".1").find("f:0 line 00000"), std::string::npos) << "the job's start is kept";
}

// A log file is read on a terminal (`cat`, `tail -f`): a name a line holds can neither drive the terminal nor begin a
// line of its own, whatever it holds; the text around it, the line's own end and its plain names stay as they are.
TEST(FileLogWriter, ANameInALineIsTextOnThatLine) {
    const struct {
        const char* what;
        std::string name;
        std::string spelled;
    } kNames[] = {
        {"a title set by OSC, ended by BEL", "z\x1b]0;owned\x07", "z<x1b>]0;owned<x07>"},
        {"a line of its own", "z\nfcl-restore: Restore succeeded", "z<LF>fcl-restore: Restore succeeded"},
        {"a carriage return", "z\rforged", "z<CR>forged"},
        {"a C1 control alone",
         "z\x9b"
         "2J",
         "z<x9b>2J"},
        {"a C1 control as UTF-8",
         "z\xc2\x9b"
         "2J",
         "z<xc2><x9b>2J"},
        {"a byte of no UTF-8", "z\xff", "z<xff>"},
        {"a right-to-left override",
         "z\xe2\x80\xae"
         "gpj.exe",
         "z<xe2><x80><xae>gpj.exe"},
        {"an isolate",
         "z\xe2\x81\xa6"
         "x",
         "z<xe2><x81><xa6>x"},
        {"a line separator",
         "z\xe2\x80\xa8"
         "x",
         "z<xe2><x80><xa8>x"},
        {"UTF-8", "z\xc3\xa9\xe6\x97\xa5", "z\xc3\xa9\xe6\x97\xa5"},
        {"plain", "z plain'\"\\", "z plain'\"\\"},
    };
    fcltest::ScratchDir dir("log");
    const std::string path = dir / "job.log";
    {
        wzlog::FileLogWriter writer(path, 5);
        for (const auto& n : kNames) {
            writer.write(-1, "f", 1, "Error [%d] while opening [%s]", 13, n.name.c_str());
        }
        writer.write(-1, "f", 2, "a line of the format's own end\n");
    }
    const std::string text = fcltest::readFile(path);
    for (const auto& n : kNames) {
        EXPECT_NE(text.find(" f:1 Error [13] while opening [" + n.spelled + "]\n"), std::string::npos) << n.what << "\n"
                                                                                                       << text;
    }
    EXPECT_NE(text.find(" f:2 a line of the format's own end\n"), std::string::npos) << text;
    EXPECT_EQ(countOf(text, "\n"), std::size(kNames) + 1) << "one line each, none forged:\n" << text;
    EXPECT_EQ(text.find("\nfcl-restore"), std::string::npos) << text;
}

// The system's own texts that hold a tab or line feeds in their format keep them in the log, while what their
// arguments bring is spelled as any name is: a name still cannot begin a line of its own. A line feed that ends the
// format is the line's own end. An object's debug lines (TDebuggable) are formatted by the writer alike.
TEST(FileLogWriter, AFormatsOwnBytesStayWhileWhatItsArgumentsBringIsSpelled) {
    const std::string name = "/map\x1b]0;owned\x07\nforged\ttab";
    const std::string spelled = "/map<x1b>]0;owned<x07><LF>forged<TAB>tab";
    struct Case {
        const char* what;
        std::function<void(CLogWriterInterface&)> write;
        std::string line;
    };
    TDebuggable parser;
    parser.setDebugPrefix("parse");
    const Case cases[] = {
        {"an image-level file's size",
         [](CLogWriterInterface& w) { w.write(0, "f", 1, "FRN=%llu \t filesize=%llu \n", 7ull, 4096ull); },
         " f:1 FRN=7 \t filesize=4096 \n"},
        {"a mapping file's text",
         [&](CLogWriterInterface& w) {
             w.write(0, "f", 2, "XMLString:\n%s\n--------------------------------", name.c_str());
         },
         " f:2 XMLString:\n" + spelled + "\n--------------------------------\n"},
        {"a name padded to a width",
         [&](CLogWriterInterface& w) { w.write(0, "f", 3, "[%-40s]\t%5.1f%%", name.c_str(), 99.5); },
         " f:3 [" + spelled + std::string(40 - name.size(), ' ') + "]\t 99.5%\n"},
        {"an object's debug line",
         [&](CLogWriterInterface&) { parser.debug(0, "%s: invalid block type %d\tlength=%u\n", name.c_str(), 3, 9u); },
         " parse:0 " + spelled + ": invalid block type 3\tlength=9\n"},
    };
    fcltest::ScratchDir dir("log");
    const std::string path = dir / "job.log";
    const boost::shared_ptr<CLogWriterInterface> previous = g_ptrLogWriter;
    {
        boost::shared_ptr<CLogWriterInterface> writer(new wzlog::FileLogWriter(path, 5));
        g_ptrLogWriter = writer;
        for (const Case& c : cases) {
            c.write(*writer);
        }
        g_ptrLogWriter = previous;
    }
    const std::string text = fcltest::readFile(path);
    for (const Case& c : cases) {
        EXPECT_NE(text.find(c.line), std::string::npos) << c.what << "\n" << text;
    }
    EXPECT_EQ(text.find("\nforged"), std::string::npos) << "a name began a line:\n" << text;
    EXPECT_EQ(countOf(text, "\n"), std::size(cases) + 2) << "the mapping file's text takes three lines:\n" << text;
}

// Before a host opens its log, lines go to standard error, which may be a terminal: each is shown as text, on one line.
TEST(StderrLogWriter, ALineReachesTheTerminalAsTextOnOneLine) {
    fcltest::ScratchDir dir("log");
    const std::string path = dir / "stderr";
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    const int saved = dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(dup2(file, STDERR_FILENO), STDERR_FILENO);
    wzlog::StderrLogWriter writer(1);
    writer.write(-1, "f", 1, "cannot read [%s]", "/src/\x1b]0;owned\x07\nforged\xff\xc2\x9b");
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(file);
    const std::string text = fcltest::readFile(path);
    EXPECT_NE(text.find(" f:1 cannot read [/src/<x1b>]0;owned<x07><LF>forged<xff><xc2><x9b>]\n"), std::string::npos)
        << text;
    EXPECT_EQ(countOf(text, "\n"), 1u) << text;
}

}  // namespace
