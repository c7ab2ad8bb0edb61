// fir [options] ADDRESS MEDIA_DIR DEST_DIR: plays the default job against a restore host that listens on ADDRESS.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/LogWriter.h"
#include "platform/results/ResultsText.h"
#include "platform/session/CWzNetwork.h"
#include "platform/session/SessionAddress.h"
#include "tools/cli/CommandLine.h"
#include "tools/fir/FirJob.h"
#include "tools/fir/JobOptionTexts.h"

namespace po = boost::program_options;

namespace {

const char kAbout[] =
    "Drives the job of a host started with 'fcl-restore --listen ADDRESS': restores the backup in MEDIA_DIR (as the\n"
    "host sees it) under DEST_DIR, which must lie within the host's destination. ADDRESS is where the host listens: a\n"
    "Unix-socket path holding a '/', 127.0.0.1:PORT, localhost:PORT or [::1]:PORT.";
// How long fir waits for a host that sends nothing at all, unless --wait says otherwise: long enough for any step of
// a job the host takes without a word (its progress reports come every second while it restores).
constexpr uint64_t kDefaultQuietSeconds = 3600;
constexpr uint64_t kMostQuietSeconds = 7 * 24 * 3600;
// How much of the line fir prints a host's reason may take.
constexpr size_t kLineShown = 2000;

const char kWaitHelp[] = "end the job when the host sends nothing for this many seconds (default 3600)";

// Ctrl-C (or a termination) ends the job's waits with a line, and the session, so the host stops the job too.
void endWaitsOnSignal(fir::FirSession& session) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    std::thread([signals, &session] {
        int signal = 0;
        if (sigwait(&signals, &signal) == 0) {
            session.endWaits(signal == SIGINT ? "interrupted (Ctrl-C)" : "terminated");
        }
    }).detach();
}

// What fir prints of a job: the host's words spelled as the host spells names on a terminal, and cut short.
std::string shownLine(const std::string& line) {
    std::string shown = wzresults::shownOnTerminal(line.substr(0, kLineShown));
    if (line.size() > kLineShown) {
        shown += "... (" + std::to_string(line.size() - kLineShown) + " more bytes)";
    }
    return shown;
}

const char kExitStatus[] =
    "It prints one line: how many items the host restored, skipped and failed, or why the job failed.\n"
    "Exit status: 0 every item asked for was restored (or skipped as existing); 1 the job ended but items failed on\n"
    "the host or got no result, or the media does not hold the whole backup; 2 the job failed, the host could not\n"
    "be reached, or the command line was wrong.\n";

}  // namespace

int main(int argc, char** argv) {
    // The driver's log lines are for a host's log; the command keeps no log, and standard error is for its messages.
    g_ptrLogWriter.reset();
    fir::FirJobOptions job;
    std::string address;
    std::string strip;
    std::string wait;
    fcltool::CommandLine line("fir", "[options] ADDRESS MEDIA_DIR DEST_DIR", kAbout, kExitStatus);
    line.options()("path", po::value<std::vector<std::string>>(&job.paths)->composing()->value_name("PATH"),
                   fir::kPathHelp)("strip", po::value<std::string>(&strip)->value_name("N"), fir::kStripHelp)(
        "overwrite", po::bool_switch(&job.overwrite), fir::kOverwriteHelp)(
        "wait", po::value<std::string>(&wait)->value_name("SECONDS"), kWaitHelp);
    line.operand("ADDRESS", &address);
    line.operand("MEDIA_DIR", &job.mediaDir);
    line.operand("DEST_DIR", &job.destDir);
    std::string message;
    fcltool::Parsed parsed = line.parse(argc, argv, &message);
    if (parsed == fcltool::Parsed::Run && line.given("strip") &&
        !fcltool::parseCount(strip, fir::kMaxStripLevel, &job.stripLevel)) {
        parsed = fcltool::Parsed::Error;
        message = "--strip must be a number of path components: \"" + strip + "\"";
    }
    uint64_t quietSeconds = kDefaultQuietSeconds;
    if (parsed == fcltool::Parsed::Run && line.given("wait") &&
        (!fcltool::parseCount(wait, kMostQuietSeconds, &quietSeconds) || quietSeconds == 0)) {
        parsed = fcltool::Parsed::Error;
        message =
            "--wait must be a number of seconds from 1 to " + std::to_string(kMostQuietSeconds) + ": \"" + wait + "\"";
    }
    job.quietMs = static_cast<int>(std::min<uint64_t>(quietSeconds * 1000, INT_MAX));
    job.quietName = "fir --wait SECONDS sets how long";
    job.strictWaits = true;
    for (const std::string& path : job.paths) {
        if (parsed == fcltool::Parsed::Run && (path.empty() || path[0] != '/')) {
            parsed = fcltool::Parsed::Error;
            message = "--path must name an absolute path of the backup: \"" + path + "\"";
        }
    }
    std::string wrongAddress;
    wzsession::SessionAddress where;
    if (parsed == fcltool::Parsed::Run &&
        !wzsession::parseSessionAddress(address, wzsession::PortZero::Refused, &where, &wrongAddress)) {
        parsed = fcltool::Parsed::Error;
        message = "ADDRESS \"" + address + "\": " + wrongAddress + "; it takes " + wzsession::kSessionAddressForms;
    }
    // The host takes an absolute destination only, and the engine no "..": a relative one is resolved from fir's
    // working directory as the system would resolve it.
    if (parsed == fcltool::Parsed::Run && job.destDir[0] != '/') {
        std::error_code error;
        // Made absolute first: a path none of whose names exists yet would stay relative.
        const std::filesystem::path absolute = std::filesystem::absolute(job.destDir, error);
        const std::filesystem::path resolved = error ? absolute : std::filesystem::weakly_canonical(absolute, error);
        if (error) {
            parsed = fcltool::Parsed::Error;
            message = "DEST_DIR \"" + job.destDir + "\" is relative and cannot be resolved: " + error.message();
        } else {
            job.destDir = resolved.string();
        }
    }
    if (parsed != fcltool::Parsed::Run) {
        return fcltool::finish(parsed, "fir", message, std::cout, std::cerr);
    }

    std::unique_ptr<CWzNetwork> network;
    CQiError error = CWzNetwork::connect(address, &network);
    if (error.IsError()) {
        std::cerr << "fir: cannot reach a host on " << address << ": " << error.AsString(eErrorOutputPlain) << "\n";
        return 2;
    }
    // Blocked before the session's threads start, so that only the waiting thread takes them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    fir::FirKeep keep;
    keep.answersOnly = true;
    fir::FirSession session(std::move(network), keep);
    endWaitsOnSignal(session);
    const fir::FirJobResult result = fir::runDefaultJob(session, job);
    std::cout << "fir: " << shownLine(fir::jobAccount(result)) << "\n";
    return fir::jobExitStatus(result);
}
