// What a user reads after something went wrong is true and says what to do next: the log of a job killed holds its
// start and its errors, a failed item's line on standard error gives its cause at any log level, and a stopped, cut or
// damaged job says how to get the rest.
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <sstream>

#include "platform/archive/ArchiveIndex.h"
#include "tests/e2e/AdversarialSupport.h"
#include "tests/e2e/EndToEnd.h"

namespace e2e {
namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> found;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        found.push_back(text.substr(at, end - at));
    }
    return found;
}

// "" when `output` is text a terminal only shows: UTF-8 without a control character but the line ends, the C1 controls
// (U+0080 to U+009F) included, and without a character that reorders or breaks a line (U+2028 to U+202E, U+2066 to
// U+2069); else what comes first, and where.
std::string notText(const std::string& output) {
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (utf8 == nullptr) {
        return "no C.UTF-8 locale to read the output with";
    }
    const locale_t previous = uselocale(utf8);
    std::string found;
    std::mbstate_t state{};
    for (size_t at = 0; at < output.size() && found.empty();) {
        wchar_t c = 0;
        const size_t length = std::mbrtowc(&c, output.data() + at, output.size() - at, &state);
        if (length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2)) {
            found = "a byte of no UTF-8 character at " + std::to_string(at);
        } else if ((c < 0x20 && c != L'\n') || (c >= 0x7f && c <= 0x9f) || (c >= 0x2028 && c <= 0x202e) ||
                   (c >= 0x2066 && c <= 0x2069)) {
            found = "control character " + std::to_string(c) + " at " + std::to_string(at);
        }
        at += length == 0 ? 1 : length;
    }
    uselocale(previous);
    freelocale(utf8);
    return found;
}

// The values of the summary's "earlier job:" lines, sorted.
std::vector<std::string> earlierJobs(const std::string& out) {
    const std::string field = "  earlier job:    ";
    std::vector<std::string> found;
    for (const std::string& line : lines(out)) {
        if (line.compare(0, field.size(), field) == 0) {
            found.push_back(line.substr(field.size()));
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

using AfterFault = EndToEnd;

// The log is the first place an administrator looks after a crash: the job's start and its errors reach the file
// when they are written, whatever kills the process after them.
TEST_F(AfterFault, AKilledJobsLogHoldsItsStartAndItsErrors) {
    build({dir("blocked"), file("blocked/inner", 10), file("f1", 5000), file("f2", 5000), file("f3", 5000)});
    pack();
    auto killedLog = [&](const std::string& resultsDir) {
        const fcltest::ProgramRun killed = fcltest::runTool("fcl-restore", {"--results", resultsDir, media(), dest()},
                                                            300, {"FCL_TEST_KILL_AT=write:2"});
        EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.describe();
        return fcltest::readFile(resultsDir + "/fclrestore.log");
    };
    const std::string clean = killedLog(beside("clean"));
    EXPECT_TRUE(contains(clean, "fcl-restore: media " + media() + ", destination " + dest())) << clean;

    // A file where the backup has the directory "blocked": the directory and its item fail before the kill, the item
    // last with a line that gives the system's error.
    fcltest::removeTree(dest());
    ASSERT_TRUE(makeDirectories(restored()));
    fcltest::writeFile(restored("blocked"), "a file");
    const std::string failed = killedLog(beside("failed"));
    EXPECT_TRUE(contains(failed, "fcl-restore: media " + media())) << failed;
    EXPECT_TRUE(contains(failed, "Failed to create directory " + restored("blocked"))) << failed;
    EXPECT_TRUE(contains(failed, "Error [17] while opening [" + restored("blocked/inner") + "]")) << failed;
}

// The results file keeps its texts; the host's list of failed items on standard error gives each item's cause, the
// same at every log level, and the log holds the same lines: here a link that --overwrite cannot put where a directory
// holds something.
TEST_F(AfterFault, AFailedItemsCauseIsNamedAtEveryLogLevel) {
    build({symlink("link", "target"), file("file", 10)});
    pack();
    ASSERT_TRUE(makeDirectories(restored("link")));
    fcltest::writeFile(restored("link/inside"), "kept");
    for (const char* level : {"", "-1", "0", "3"}) {
        SCOPED_TRACE(*level == '\0' ? "the default level" : level);
        const std::string resultsDir = beside(std::string("results") + level);
        std::vector<std::string> options = {"--overwrite", "--results", resultsDir, media(), dest()};
        if (*level != '\0') {
            options.insert(options.begin(), {"--log-level", level});
        }
        const fcltest::ProgramRun run = fcltest::runTool("fcl-restore", options);
        EXPECT_EQ(run.status, 1) << run.describe();
        EXPECT_TRUE(contains(run.err, "fcl-restore: not restored: " + restored("link") +
                                          ": The item could not be restored. (Directory not empty)\n"))
            << run.err;
        const std::string results = fcltest::readFile(fcltest::summaryField(run.out, "results file:"));
        EXPECT_TRUE(contains(results, restored("link") +
                                          "  DATA  [ Restore of the item did not complete:  The item could not be "
                                          "restored.  ] \t3\n"))
            << results;
        EXPECT_EQ(fcltest::readFile(restored("link/inside")), "kept");
        // The log keeps each line the user was told of the items and the job's end: a job nobody watched keeps them.
        const std::string log = fcltest::readFile(resultsDir + "/fclrestore.log");
        EXPECT_FALSE(lines(run.err).empty());
        for (const std::string& line : lines(run.err)) {
            EXPECT_TRUE(contains(log, " " + line + "\n")) << line << "\n" << log;
        }
    }
}

// A job killed, or stopped by an interrupt, then the same command again (its default results directory, or the same
// --results): the run restores what is missing and says it finished the earlier job; a run after it has nothing
// earlier to finish. The interrupt comes while the host, its job done, still draws its progress: the job counts as
// stopped all the same.
TEST_F(AfterFault, ARunThatFinishesACutOrStoppedJobSaysSo) {
    build({file("f1", 5000), file("f2", 5000), file("f3", 5000), file("f4", 5000)});
    pack();
    const std::vector<std::string> environment = {"XDG_STATE_HOME=" + beside("state")};
    for (const bool stopped : {false, true}) {
        for (const bool named : {false, true}) {
            SCOPED_TRACE(std::string(stopped ? "stopped, " : "cut, ") +
                         (named ? "--results" : "the default results directory"));
            fcltest::removeTree(dest());
            fcltest::removeTree(results());
            fcltest::removeTree(beside("state"));
            std::vector<std::string> command = {media(), dest()};
            if (named) {
                command.insert(command.begin(), {"--results", results()});
            }
            if (stopped) {
                HostHold hold(beside("hold"), "FCL_TEST_HOLD_PROGRESS");
                std::vector<std::string> argv = {fcltest::toolPath("fcl-restore"), "--progress"};
                argv.insert(argv.end(), command.begin(), command.end());
                fcltest::StartedProgram host = fcltest::startProgram(argv, hold.environment(environment));
                for (int i = 0; i < 6000 && !exists(restored("f4")); ++i) {
                    usleep(10000);
                }
                ASSERT_EQ(kill(host.pid, SIGINT), 0);
                // Released only once the host took the interrupt: let go at once, it could end the job before its
                // watch had read the signal, which then meets no one.
                for (int i = 0; i < 30000 && !contains(fcltest::readFile(host.errPath), "stopping the job"); ++i) {
                    usleep(1000);
                }
                hold.release();
                const fcltest::ProgramRun run = fcltest::finishProgram(host);
                ASSERT_EQ(run.status, 130) << run.describe();
                EXPECT_TRUE(contains(run.err, ": run the same command again to finish\n")) << run.err;
            } else {
                std::vector<std::string> killed = environment;
                killed.push_back("FCL_TEST_KILL_AT=write:3");
                const fcltest::ProgramRun cut = fcltest::runTool("fcl-restore", command, 300, killed);
                ASSERT_EQ(cut.status, 128 + SIGKILL) << cut.describe();
            }
            const std::vector<std::string> jobs = fcltest::entryNames(beside("state") + "/fcl-restore");
            const std::string earlier = named ? results() : beside("state") + "/fcl-restore/" + jobs.back();
            const fcltest::ProgramRun again = fcltest::runTool("fcl-restore", command, 300, environment);
            EXPECT_EQ(again.status, 0) << again.describe();
            EXPECT_EQ(
                fcltest::summaryField(again.out, "earlier job:"),
                std::string(stopped ? "stopped" : "cut") + ", now finished by this run (its results: " + earlier + ")")
                << again.out;
            EXPECT_EQ(differences(), "");
            const fcltest::ProgramRun after = fcltest::runTool("fcl-restore", command, 300, environment);
            EXPECT_EQ(after.status, 0) << after.describe();
            EXPECT_EQ(fcltest::summaryField(after.out, "earlier job:"), "") << after.out;
        }
    }
}

// A run names exactly the earlier jobs of the same backup and destination it finished, wherever their results are:
// in the default place, or in the --results it uses. A job cut with --results R left its record in R alone, so a run
// that does not name R knows nothing of it and names nothing; a later run that names R does not name it either once
// such a run finished it. A destination removed and made again is another directory: the jobs cut in the old one are
// not finished by a run into the new one.
TEST_F(AfterFault, ARunNamesExactlyTheJobsItFinished) {
    if (!fcltest::withoutTestSwitches().empty()) {
        GTEST_SKIP() << fcltest::withoutTestSwitches();
    }
    build({file("f1", 5000), file("f2", 5000), file("f3", 5000), file("f4", 5000)});
    pack();
    const std::vector<std::string> environment = {"XDG_STATE_HOME=" + beside("state")};
    const std::string base = beside("state") + "/fcl-restore";
    const std::string named = beside("named");
    // A job cut into `results` ("" the default place), or, with `remake`, the destination removed and made again, or,
    // with `whole`, a job that restores everything into the default place.
    struct Step {
        bool remake;
        std::string results;
        bool whole = false;
    };
    const Step remake{true, ""};
    const Step cutDefault{false, ""};
    const Step cutNamed{false, named};
    const Step wholeDefault{false, "", true};
    struct Case {
        const char* name;
        std::vector<Step> before;
        std::string results;           // the run's --results; "": none
        std::vector<size_t> finished;  // the steps of `before` whose jobs it names
    };
    const Case cases[] = {
        {"cut and run in the default place", {cutDefault}, "", {0}},
        {"cut and run with --results", {cutNamed}, named, {0}},
        {"cut with --results and run without", {cutNamed}, "", {}},
        {"cut in the default place and run with --results", {cutDefault}, named, {0}},
        {"the destination made again between two cut jobs", {cutDefault, remake, cutDefault}, "", {2}},
        {"the destination made again after a job cut with --results", {cutNamed, remake}, named, {}},
        {"the destination made again between a job cut with --results and one in the default place",
         {cutNamed, remake, cutDefault},
         named,
         {2}},
        {"cut with --results, finished by a run without, then run with --results", {cutNamed, wholeDefault}, named, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fcltest::removeTree(dest());
        fcltest::removeTree(named);
        fcltest::removeTree(beside("state"));
        std::vector<std::string> resultsOf;
        for (const Step& step : c.before) {
            if (step.remake) {
                // Made while the old one still stands, so that it is surely another inode; then the old one goes.
                ASSERT_EQ(rename(dest().c_str(), beside("old-dest").c_str()), 0);
                ASSERT_TRUE(makeDirectories(dest()));
                fcltest::removeTree(beside("old-dest"));
                resultsOf.push_back("");
                continue;
            }
            const std::vector<std::string> jobsBefore = fcltest::entryNames(base);
            std::vector<std::string> command = {media(), dest()};
            if (!step.results.empty()) {
                command.insert(command.begin(), {"--results", step.results});
            }
            if (step.whole) {
                const fcltest::ProgramRun run = fcltest::runTool("fcl-restore", command, 300, environment);
                ASSERT_EQ(run.status, 0) << run.describe();
                resultsOf.push_back("");
                continue;
            }
            std::vector<std::string> killed = environment;
            killed.push_back("FCL_TEST_KILL_AT=write:3");
            const fcltest::ProgramRun cut = fcltest::runTool("fcl-restore", command, 300, killed);
            ASSERT_EQ(cut.status, 128 + SIGKILL) << cut.describe();
            std::string dir = step.results;
            for (const std::string& job : fcltest::entryNames(base)) {
                if (step.results.empty() && std::find(jobsBefore.begin(), jobsBefore.end(), job) == jobsBefore.end()) {
                    dir = base + "/" + job;
                }
            }
            ASSERT_FALSE(dir.empty()) << "the cut job's results directory is found";
            resultsOf.push_back(dir);
        }
        std::vector<std::string> command = {media(), dest()};
        if (!c.results.empty()) {
            command.insert(command.begin(), {"--results", c.results});
        }
        const fcltest::ProgramRun run = fcltest::runTool("fcl-restore", command, 300, environment);
        EXPECT_EQ(run.status, 0) << run.describe();
        EXPECT_EQ(differences(), "");
        std::vector<std::string> expected;
        for (size_t step : c.finished) {
            expected.push_back("cut, now finished by this run (its results: " + resultsOf[step] + ")");
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(earlierJobs(run.out), expected) << run.out;
    }
}

// Names from the backup reach the terminal as text whatever they hold: each failed item's line, on one line, spells
// what a terminal would obey or cannot show, and the --path words of the advice after a damage are safe to show and,
// pasted into bash, give each name back byte for byte; a plain name is written as it is.
TEST_F(AfterFault, NamesFromTheBackupReachTheTerminalAsText) {
    const struct {
        const char* what;
        std::string name;
        std::string shown;  // in a failed item's line
    } kNames[] = {
        {"ESC and BEL of a title", "z\x1b]0;owned\x07", "z<x1b>]0;owned<x07>"},
        {"a line of its own", "z\nfcl-restore: Restore succeeded", "z<LF>fcl-restore: Restore succeeded"},
        {"a carriage return", "z\rx", "z<CR>x"},
        {"quotes", "z'q\"", "z'q\""},
        {"a backslash", "z\\b", "z\\b"},
        {"a byte of no UTF-8", "z\xff", "z<xff>"},
        {"a C1 control alone",
         "z\x9b"
         "2J",
         "z<x9b>2J"},
        {"a C1 control as UTF-8",
         "z\xc2\x9b"
         "2J",
         "z<xc2><x9b>2J"},
        {"UTF-8", "z\xc3\xa9", "z\xc3\xa9"},
        {"a right-to-left override",
         "z\xe2\x80\xae"
         "gpj",
         "z<xe2><x80><xae>gpj"},
        {"a line separator",
         "z\xe2\x80\xa8"
         "x",
         "z<xe2><x80><xa8>x"},
        {"a command in quotes", "z'$(touch x)' y", "z'$(touch x)' y"},
        {"plain", "zplain", "zplain"},
    };
    TreeLayout tree = {dir("items"), file("items/a-first", 3000)};
    for (const auto& n : kNames) {
        tree.push_back(file("items/" + n.name, 100));
    }
    build(tree);
    pack();
    // Each named item fails: a directory that holds something stands at its name, which --overwrite keeps.
    for (const auto& n : kNames) {
        ASSERT_TRUE(makeDirectories(restored("items/" + n.name)));
        fcltest::writeFile(restored("items/" + n.name + "/inside"), "kept");
    }
    const fcltest::ProgramRun failed = restore({"--overwrite"});
    EXPECT_EQ(failed.status, 1) << failed.describe();
    EXPECT_EQ(notText(failed.out + failed.err), "") << failed.describe();
    // Standard error lists the first ten failed items.
    size_t listed = 0;
    for (const auto& n : kNames) {
        listed += contains(failed.err, "fcl-restore: not restored: " + restored("items/") + n.shown +
                                           ": The item could not be restored. (Is a directory)\n");
    }
    EXPECT_EQ(listed, 10u) << failed.err;
    // The log too, read on a terminal: the engine's own line on each item names it as text, and every line of the
    // log is one of its own lines (none begun by a name).
    const std::string failedLog = fcltest::readFile(results() + "/fclrestore.log");
    EXPECT_EQ(notText(failedLog), "") << failedLog;
    for (const auto& n : kNames) {
        EXPECT_TRUE(contains(failedLog, "Error [21] while opening [" + restored("items/") + n.shown + "]\n"))
            << n.what << "\n"
            << failedLog;
    }
    for (const std::string& line : lines(failedLog)) {
        EXPECT_TRUE(line.size() > 15 && line[2] == '/' && line[5] == ' ' && line[8] == ':' && line[11] == ':')
            << "a line that is not the log's own: " << line;
    }

    ASSERT_NO_FATAL_FAILURE(damageDataOf(source("items/a-first")));
    fcltest::removeTree(dest());
    fcltest::removeTree(results());
    const fcltest::ProgramRun damaged = restore();
    EXPECT_EQ(damaged.status, 2) << damaged.describe();
    EXPECT_EQ(notText(damaged.out + damaged.err), "") << damaged.describe();
    const std::string advice = "fcl-restore: " + std::to_string(std::size(kNames)) +
                               " item(s) after the damage can still be restored: run the same command with --path ";
    const std::string more = " and " + std::to_string(std::size(kNames) - 10) + " more --path (the log lists them all)";
    const size_t at = damaged.err.find(advice);
    ASSERT_NE(at, std::string::npos) << damaged.err;
    std::string words = damaged.err.substr(at + advice.size(), damaged.err.find('\n', at) - at - advice.size());
    ASSERT_GT(words.size(), more.size());
    ASSERT_EQ(words.substr(words.size() - more.size()), more) << words;
    words.resize(words.size() - more.size());
    // Each word pasted into bash gives its name back, and runs nothing.
    const std::string shell = beside("shell");
    ASSERT_TRUE(makeDirectories(shell));
    auto paste = [&](const std::string& word) {
        const fcltest::ProgramRun bash = fcltest::runProgram({"bash", "-c", "cd " + shell + " && printf %s " + word});
        EXPECT_EQ(bash.status, 0) << word << "\n" << bash.describe();
        return bash.out;
    };
    std::vector<std::string> pasted;
    bool plainAsItIs = false;
    for (size_t from = 0, end; from <= words.size(); from = end + std::strlen(" --path ")) {
        end = std::min(words.find(" --path ", from), words.size());
        const std::string word = words.substr(from, end - from);
        pasted.push_back(paste(word));
        plainAsItIs = plainAsItIs || word == source("items/zplain");
    }
    std::vector<std::string> expected;
    for (const auto& n : kNames) {
        expected.push_back(source("items/" + n.name));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(pasted.size(), 10u) << words;
    for (const std::string& name : pasted) {
        EXPECT_TRUE(std::binary_search(expected.begin(), expected.end(), name)) << name << "\n" << words;
    }
    EXPECT_TRUE(plainAsItIs) << "a plain name is written as it is: " << words;

    // The log lists every word, each written as standard error writes it.
    const std::string log = fcltest::readFile(results() + "/fclrestore.log");
    EXPECT_EQ(notText(log), "") << log;
    const std::string step = "After the damage, --path ";
    const std::string stepEnd = " restores items the job did not reach\n";
    std::vector<std::string> logged;
    for (size_t from = log.find(step); from != std::string::npos; from = log.find(step, from + 1)) {
        const size_t end = log.find(stepEnd, from);
        ASSERT_NE(end, std::string::npos) << log.substr(from);
        logged.push_back(paste(log.substr(from + step.size(), end - from - step.size())));
    }
    std::sort(logged.begin(), logged.end());
    EXPECT_EQ(logged, expected) << log;
    EXPECT_EQ(fcltest::entryNames(open(shell.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)).size(), 0u)
        << "a pasted word ran a command";
}

// A damaged buffer ends the job; the items after the damage can still be restored, by --path, and the host names
// the paths that reach them without the damage: run with them, they are restored.
TEST_F(AfterFault, AfterADamagedArchiveTheHostNamesThePathsThatRestoreTheRest) {
    TreeLayout tree;
    for (const char* d : {"d1", "d2", "d3"}) {
        tree.push_back(dir(d));
        for (const char* f : {"f1", "f2", "f3", "f4"}) {
            tree.push_back(file(std::string(d) + "/" + f, 3000));
        }
    }
    build(tree);
    pack();
    ASSERT_NO_FATAL_FAILURE(damageDataOf(source("d2/f2")));
    const fcltest::ProgramRun damaged = restore();
    EXPECT_EQ(damaged.status, 2) << damaged.describe();
    const std::string advice =
        "fcl-restore: 7 item(s) after the damage can still be restored: run the same command "
        "with --path " +
        source("d2/f3") + " --path " + source("d2/f4") + " --path " + source("d3") + "\n";
    EXPECT_TRUE(contains(damaged.err, advice)) << damaged.err;
    EXPECT_EQ(fcltest::summaryField(damaged.out, "not reached:"), "7 (the job ended before them)") << damaged.out;

    fcltest::removeTree(results());
    const fcltest::ProgramRun rest =
        restore({"--path", source("d2/f3"), "--path", source("d2/f4"), "--path", source("d3")});
    EXPECT_EQ(rest.status, 0) << rest.describe();
    EXPECT_EQ(fcltest::summaryField(rest.out, "items restored:"), "7") << rest.out;
    for (const char* name : {"d2/f3", "d2/f4", "d3/f1", "d3/f4"}) {
        EXPECT_EQ(fcltest::readFile(restored(name)), fcltest::readFile(source(name))) << name;
    }
}

// A damaged buffer at an item's start (its header): the job never began that item. The item the damage falls in is
// the one named failed, with the damage as its cause; the item before it, restored, stays restored; and each item the
// job asked for is counted once: restored, failed or not reached. The same where the damaged item is the first of a
// directory, whose directory was restored before it.
TEST_F(AfterFault, ADamagedItemHeaderCostsThatItemAndCountsEachItemOnce) {
    TreeLayout tree = {dir("d"), dir("e")};
    for (int i = 1; i <= 6; ++i) {
        tree.push_back(file("d/a0" + std::to_string(i), 200));
    }
    for (int i = 1; i <= 3; ++i) {
        tree.push_back(file("e/b0" + std::to_string(i), 200));
    }
    build(tree);
    pack();
    std::vector<fclarchive::IndexEntry> entries;
    {
        std::istringstream index(fcltest::readFile(media() + "/1.index"));
        for (std::string line; std::getline(index, line);) {
            fclarchive::IndexEntry entry;
            ASSERT_TRUE(fclarchive::parseIndexLine(line, entry)) << line;
            entries.push_back(entry);
        }
    }
    auto flipAt = [&](uint64_t offset) {
        const int fd = open((media() + "/1.afile").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        char byte = 0;
        ASSERT_EQ(pread(fd, &byte, 1, static_cast<off_t>(offset)), 1);
        byte = static_cast<char>(~byte);
        ASSERT_EQ(pwrite(fd, &byte, 1, static_cast<off_t>(offset)), 1);
        close(fd);
    };
    for (const char* damagedName : {"d/a04", "e/b01"}) {
        SCOPED_TRACE(damagedName);
        size_t at = 0;
        while (at < entries.size() && entries[at].path != source(damagedName)) {
            ++at;
        }
        ASSERT_LT(at, entries.size());
        ASSERT_GT(at, 0u);
        const std::string before = entries[at - 1].path;
        ASSERT_NO_FATAL_FAILURE(flipAt(entries[at].offset + 100));
        fcltest::removeTree(dest());
        fcltest::removeTree(results());
        const fcltest::ProgramRun run = restore();
        ASSERT_NO_FATAL_FAILURE(flipAt(entries[at].offset + 100));
        EXPECT_EQ(run.status, 2) << run.describe();

        const std::string damagedItem = restored(damagedName);
        const std::string beforeItem = dest() + before;
        EXPECT_TRUE(contains(
            run.err, "fcl-restore: not restored: " + damagedItem + ": the backup cannot be read: checksum mismatch"))
            << run.err;
        EXPECT_FALSE(contains(run.err, "not restored: " + beforeItem + ":")) << run.err;
        const std::string results = fcltest::readFile(fcltest::summaryField(run.out, "results file:"));
        size_t damagedLines = 0;
        size_t beforeLines = 0;
        for (const std::string& line : lines(results)) {
            const bool isDamaged = line.rfind(damagedItem + " ", 0) == 0 || line.rfind(damagedItem + "\t", 0) == 0;
            const bool isBefore = line.rfind(beforeItem + " ", 0) == 0 || line.rfind(beforeItem + "/ ", 0) == 0 ||
                                  line.rfind(beforeItem + "\t", 0) == 0 || line.rfind(beforeItem + "/\t", 0) == 0;
            if (isDamaged) {
                ++damagedLines;
                EXPECT_EQ(line.substr(line.size() - 2), "\t3") << line;
            }
            if (isBefore) {
                ++beforeLines;
                EXPECT_EQ(line.substr(line.size() - 2), "\t5") << line;
            }
        }
        EXPECT_EQ(damagedLines, 1u) << results;
        EXPECT_EQ(beforeLines, 1u) << results;

        const uint64_t restoredCount = std::stoull(fcltest::summaryField(run.out, "items restored:"));
        const uint64_t failed = std::stoull(fcltest::summaryField(run.out, "items failed:"));
        const std::string notReachedText = fcltest::summaryField(run.out, "not reached:");
        const uint64_t notReached = notReachedText.empty() ? 0 : std::stoull(notReachedText);
        EXPECT_EQ(restoredCount, at) << run.out;
        EXPECT_EQ(failed, 1u) << run.out;
        EXPECT_EQ(restoredCount + failed + notReached, entries.size()) << run.out;
    }
}

}  // namespace
}  // namespace e2e
