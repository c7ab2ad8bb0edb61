// The fir command as a user runs it: against a host started with `fcl-restore --listen`, with the addresses that
// host takes, and what it says on its outputs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/session/CWzNetwork.h"
#include "protocol/FsrMessages.h"
#include "tests/common/TestSupport.h"
#include "tests/common/ToolRunner.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class FirCommand : public ::testing::Test {
protected:
    void SetUp() override {
        mkdir((scratch_ / "source").c_str(), 0755);
        mkdir((scratch_ / "source/a").c_str(), 0755);
        mkdir((scratch_ / "dest").c_str(), 0755);
        fcltest::writeFile(scratch_ / "source/a/one", "one");
        fcltest::writeFile(scratch_ / "source/two", "two");
    }
    std::string media() const { return scratch_ / "media"; }
    std::string dest() const { return scratch_ / "dest"; }
    void pack(const std::vector<std::string>& options = {}) {
        std::vector<std::string> arguments = options;
        arguments.insert(arguments.end(), {scratch_ / "source", media()});
        fcltest::ProgramRun run = fcltest::runTool("fcl-pack", arguments, 60);
        ASSERT_EQ(run.status, 0) << run.describe();
    }
    // Starts `fcl-restore --listen listen` and answers where it says it waits; "" when it never says.
    std::string startHost(const std::string& listen, const std::string& into) {
        host_ = fcltest::startProgram(
            {fcltest::toolPath("fcl-restore"), "--listen", listen, "--results", scratch_ / "results", media(), into});
        const std::string said = "waiting for the FIR on ";
        for (int i = 0; i < 3000; ++i) {
            const std::string err = fcltest::readFile(host_.errPath);
            const size_t at = err.find(said);
            const size_t end = at == std::string::npos ? at : err.find('\n', at);
            if (end != std::string::npos) {
                return err.substr(at + said.size(), end - at - said.size());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "";
    }
    fcltest::ProgramRun finishHost() { return fcltest::finishProgram(host_, 120); }

    fcltest::ScratchDir scratch_{"fircmd"};
    fcltest::StartedProgram host_;
};

// Every address the host listens on reaches it, written as the user wrote it to the host: the port the host chose
// replaces 0.
TEST_F(FirCommand, ReachesTheHostOnEveryAddressItListensOn) {
    pack();
    struct Case {
        const char* listen;
        const char* firPrefix;  // then the port the host chose; none for a socket path
    };
    const std::string socket = scratch_ / "fir.sock";
    const Case cases[] = {
        {socket.c_str(), nullptr},
        {"127.0.0.1:0", "127.0.0.1:"},
        {"localhost:0", "localhost:"},
        {"[::1]:0", "[::1]:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listen);
        fcltest::removeTree(dest());
        mkdir(dest().c_str(), 0755);
        const std::string waiting = startHost(c.listen, dest());
        ASSERT_NE(waiting, "") << fcltest::readFile(host_.errPath);
        std::string address = waiting;
        if (c.firPrefix != nullptr) {
            address = c.firPrefix + waiting.substr(waiting.rfind(':') + 1);
        }
        fcltest::ProgramRun fir = fcltest::runTool("fir", {address, media(), dest()}, 120);
        fcltest::ProgramRun hostRun = finishHost();
        EXPECT_EQ(fir.status, 0) << fir.describe();
        EXPECT_TRUE(contains(fir.out, " ended: 4 restored, 0 skipped, 0 failed\n")) << fir.out;
        EXPECT_EQ(hostRun.status, 0) << hostRun.describe();
    }
}

// An address fir cannot use is a usage error saying what is wrong with it and what it takes; nothing is tried.
TEST_F(FirCommand, SaysWhatIsWrongWithAnAddressItCannotUse) {
    struct Case {
        std::string address;
        std::string says;
    };
    const Case cases[] = {
        {"127.0.0.1:99999", "\"99999\" is not a port (1 to 65535)"},
        {"127.0.0.1:0", "\"0\" is not a port (1 to 65535)"},
        {"localhost:", "\"\" is not a port"},
        {"localhost", "neither a path nor an address with a port"},
        {"fir.sock", "neither a path nor an address with a port"},
        {"10.0.0.1:4000", "10.0.0.1 is not a loopback address"},
        {"example.org:4000",
         "\"example.org\" is not an IPv4 address (host names other than localhost are not looked up)"},
        {"::1:4000", "an IPv6 address is written in brackets"},
        {"[::2]:4000", "::2 is not a loopback address"},
        {"[::1]4000", "a bracketed address needs its port"},
        {"/" + std::string(200, 's'), "the path is too long for a Unix socket"},
    };
    for (const Case& c : cases) {
        fcltest::ProgramRun run = fcltest::runTool("fir", {c.address, media(), dest()}, 60);
        EXPECT_EQ(run.status, 2) << run.describe();
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(contains(run.err, "fir: ADDRESS \"" + c.address + "\": " + c.says)) << run.err;
        EXPECT_TRUE(contains(run.err, "localhost:PORT or [::1]:PORT")) << run.err;
        EXPECT_TRUE(contains(run.err, "Try 'fir --help'")) << run.err;
    }
}

// Standard error carries messages for people, each a line of its own beginning "fir: ": never the driver's log lines,
// here those of items that got no result (an archive file gone).
TEST_F(FirCommand, StandardErrorHoldsOnlyItsOwnMessages) {
    pack({"--archives", "2"});
    ASSERT_EQ(unlink((media() + "/2.afile").c_str()), 0);
    const std::string socket = scratch_ / "fir.sock";
    ASSERT_NE(startHost(socket, dest()), "");
    fcltest::ProgramRun fir = fcltest::runTool("fir", {socket, media(), dest()}, 120);
    finishHost();
    EXPECT_EQ(fir.status, 1) << fir.describe();
    EXPECT_TRUE(contains(fir.out, "1 without a result")) << fir.out;
    size_t start = 0;
    for (size_t end; (end = fir.err.find('\n', start)) != std::string::npos; start = end + 1) {
        EXPECT_EQ(fir.err.compare(start, 5, "fir: "), 0) << fir.err.substr(start, end - start);
    }
    EXPECT_EQ(start, fir.err.size()) << "a line without its end: " << fir.err.substr(start);
}

// The host takes an absolute destination only: fir makes a relative DEST_DIR one under its working directory, also
// when none of its names exists yet.
TEST_F(FirCommand, ARelativeDestinationIsUnderTheWorkingDirectory) {
    pack();
    const std::string socket = scratch_ / "fir.sock";
    const struct {
        std::string workingDirectory;
        std::string destDir;
        std::string lands;
    } cases[] = {
        {scratch_.path(), "dest/../dest/in", dest() + "/in"},
        {dest(), "fresh/in", dest() + "/fresh/in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destDir);
        ASSERT_NE(startHost(socket, dest()), "");
        fcltest::ProgramRun fir = fcltest::runProgram(
            {"env", "-C", c.workingDirectory, fcltest::toolPath("fir"), socket, media(), c.destDir}, 120);
        fcltest::ProgramRun hostRun = finishHost();
        EXPECT_EQ(fir.status, 0) << fir.describe();
        EXPECT_EQ(hostRun.status, 0) << hostRun.describe();
        EXPECT_EQ(fcltest::readFile(c.lands + scratch_.path() + "/source/a/one"), "one");
    }
}

// A FIR of another user reaches a host on loopback TCP, which turns it away: fir says why, as the host tells it.
TEST_F(FirCommand, SaysWhyTheHostTurnsItsUserAway) {
    if (!fcltest::isRoot()) {
        GTEST_SKIP() << "needs root to run fir as another user";
    }
    pack();
    const std::string waiting = startHost("127.0.0.1:0", dest());
    ASSERT_NE(waiting, "") << fcltest::readFile(host_.errPath);
    ASSERT_EQ(chmod(scratch_.path().c_str(), 0755), 0);
    fcltest::ProgramRun fir = fcltest::runProgram({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                                   fcltest::toolPath("fir"), waiting, media(), dest()},
                                                  120);
    kill(host_.pid, SIGTERM);
    fcltest::ProgramRun hostRun = finishHost();
    EXPECT_EQ(fir.status, 2) << fir.describe();
    EXPECT_TRUE(contains(fir.out, "failed: the host " + waiting +
                                      " refused a FIR running as user 65534: only user 0 or root may run a job here\n"))
        << fir.describe();
    EXPECT_FALSE(contains(fir.out + fir.err, "Connection reset by peer")) << fir.describe();
    EXPECT_TRUE(contains(hostRun.err, "fcl-restore: refused a FIR running as user 65534")) << hostRun.describe();
}

// Waits for the host to send the reason it refused or ended a job with (a failure carrying its text) before it
// closes the session; until then fir can only tell that the session ended.
TEST_F(FirCommand, GivesTheHostsReasonForAJobItRefuses) {
    pack();
    const std::string socket = scratch_ / "fir.sock";
    ASSERT_NE(startHost(socket, dest()), "");
    fcltest::ProgramRun fir = fcltest::runTool("fir", {socket, media(), scratch_ / "elsewhere"}, 120);
    finishHost();
    EXPECT_EQ(fir.status, 2) << fir.describe();
    EXPECT_TRUE(contains(fir.out, "failed: the FIR named the destination " + scratch_ / "elsewhere" +
                                      ", which lies outside the destination " + dest() + "\n"))
        << fir.out;
}

// The description an option has in a tool's help, its words joined by single blanks whatever the help's columns.
std::string helpOf(const std::string& tool, const std::string& option) {
    const std::string help = fcltest::runTool(tool, {"--help"}, 60).out;
    const size_t at = help.find("\n  " + option + " ");
    if (at == std::string::npos) {
        return "";
    }
    // The option's lines: its own, then those that go on its text (blanks, then no option).
    std::string lines;
    for (size_t start = at + 1, end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = help.substr(start, end - start);
        const size_t text = line.find_first_not_of(' ');
        if (start != at + 1 && (text == std::string::npos || line.compare(text, 2, "--") == 0 || text < 2)) {
            break;
        }
        lines += line + " ";
    }
    std::istringstream words(lines.substr(lines.find(option) + option.size()));
    std::string joined;
    for (std::string word; words >> word;) {
        joined += (joined.empty() ? "" : " ") + word;
    }
    return joined;
}

// The options of the job mean the same in both commands, and their help says so in the same words.
TEST_F(FirCommand, HelpDescribesTheJobsOptionsAsTheHostDoes) {
    for (const char* option : {"--path PATH", "--strip N", "--overwrite"}) {
        const std::string host = helpOf("fcl-restore", option);
        EXPECT_NE(host, "") << option;
        EXPECT_EQ(helpOf("fir", option), host) << option;
    }
}

}  // namespace

// A host fir cannot trust: one that says nothing, or ends the job with a reason built to drive the terminal. fir ends
// its wait with one line of its own, the host's words spelled as names are on a terminal and cut short.
class HostileHost : public FirCommand {
protected:
    // Starts fir against a host listening here, takes its start and hands the session to `play`; fir's run.
    fcltest::ProgramRun playJob(const std::vector<std::string>& options,
                                const std::function<void(CWzNetwork&, fcltest::StartedProgram&)>& play) {
        pack();
        std::unique_ptr<CWzListener> listener;
        EXPECT_FALSE(CWzListener::listen(scratch_ / "host.sock", &listener).IsError());
        if (listener == nullptr) {
            return fcltest::ProgramRun();
        }
        std::vector<std::string> argv = {fcltest::toolPath("fir")};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {listener->address(), media(), dest()});
        fcltest::StartedProgram fir = fcltest::startProgram(argv);
        std::unique_ptr<CWzNetwork> host;
        EXPECT_FALSE(listener->accept(60, &host).IsError());
        if (host != nullptr) {
            wzsDatabuf_v2 buffer;
            unsigned long code = 0;
            bool timedOut = false;
            EXPECT_FALSE(host->ReceiveXDRMessage(&code, &buffer, nullptr, 0, 60, timedOut).IsError());
            EXPECT_EQ(code, static_cast<unsigned long>(FSR_MSG_INIT_DATA));
            host->FreeReceivedMessage(code, &buffer);
            play(*host, fir);
        }
        fcltest::ProgramRun run = fcltest::finishProgram(fir, 60);
        return run;
    }
};

TEST_F(HostileHost, AReasonBuiltToDriveTheTerminalReachesItSpelledAndCut) {
    const std::string forged = "\nfir: job 7 ended: 2 restored, 0 skipped, 0 failed";
    const std::string reason = "no\x1b[2J\x1b]0;owned\x07 room\r" + forged + std::string(1 << 20, 'x');
    const fcltest::ProgramRun run = playJob({}, [&](CWzNetwork& host, fcltest::StartedProgram&) {
        wzsDatabuf_v2 buffer;
        buffer.setExternalBuffer(const_cast<char*>(reason.c_str()), reason.size() + 1);
        bool timedOut = false;
        EXPECT_FALSE(host.SendXDRMessage(FSR_MSG_FAILURE, &buffer, 0, 30, timedOut).IsError());
    });
    EXPECT_EQ(run.status, 2) << run.describe();
    EXPECT_TRUE(contains(run.out, "refused the job's start: no<x1b>[2J<x1b>]0;owned<x07> room<CR><LF>fir: job 7"))
        << run.out.substr(0, 300);
    // One line, no byte that drives a terminal, and not the megabyte the host sent.
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out.substr(0, 300);
    EXPECT_EQ(run.out.find_first_of("\x1b\x07\r"), std::string::npos);
    EXPECT_FALSE(contains(run.out, forged));
    EXPECT_LT(run.out.size(), 8192u);
}

TEST_F(HostileHost, ASilentHostEndsTheWaitWithALineNamingTheBound) {
    const auto start = std::chrono::steady_clock::now();
    const fcltest::ProgramRun run = playJob({"--wait", "1"}, [](CWzNetwork&, fcltest::StartedProgram&) {});
    EXPECT_EQ(run.status, 2) << run.describe();
    EXPECT_TRUE(contains(run.out,
                         "failed: the host sent nothing for 1 s while fir waited for the answer to the job's "
                         "start (fir --wait SECONDS sets how long)\n"))
        << run.describe();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(HostileHost, CtrlCEndsTheWaitWithALine) {
    const fcltest::ProgramRun run = playJob({}, [](CWzNetwork&, fcltest::StartedProgram& fir) {
        // fir waits for the answer to its start; the host keeps its session open and says nothing.
        kill(fir.pid, SIGINT);
    });
    EXPECT_EQ(run.status, 2) << run.describe();
    EXPECT_TRUE(contains(run.out, "failed: interrupted (Ctrl-C) while fir waited for the answer to the job's start\n"))
        << run.describe();
}
