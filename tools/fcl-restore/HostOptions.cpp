/*
 * Parses the fcl-restore command line into HostOptions. Options and operands are declared on
 * fcltool::CommandLine. Any outcome but Run from its parse is returned unchanged. The checks
 * program_options cannot make follow in order: strip count, log level, progress interval, absolute
 * paths, non-empty values, and the listen address together with the options it excludes. The first
 * failure sets `message` and returns Error.
 */
#include "tools/fcl-restore/HostOptions.h"

#include "tools/fcl-restore/ListenAddress.h"
#include "tools/fir/FirJob.h"
#include "tools/fir/JobOptionTexts.h"

namespace fclhost {
namespace {

namespace po = boost::program_options;

const char kAbout[] =
    "Restores the backup fcl-pack wrote in MEDIA_DIR under DEST_DIR: an item packed as /a/b lands at DEST_DIR/a/b,\n"
    "unless a mapping file (--map) sends it elsewhere, which may lie outside DEST_DIR.";

const char kExitStatus[] =
    "Exit status: 0 every item asked for was restored (or skipped as existing, or left out by the mapping; owners\n"
    "a user who is not root cannot keep are counted in the summary, as tar -x does); 1 the job ran but some items\n"
    "were not restored, or lost their ACLs or extended attributes (standard error says which, the results file\n"
    "lists them), or items it did not ask for were restored, or the media does not hold the whole backup, or\n"
    "the job's results or summary could not be written; 2 the job failed or could not start, or the command line was "
    "wrong; 130 or 143 stopped by SIGINT\n"
    "or SIGTERM.\n";

// False with a reason when `path` is not a source path of a backup.
bool normaliseSourcePath(std::string* path, std::string* why) {
    // An empty or relative path is refused before anything is changed.
    if (path->empty() || (*path)[0] != '/') {
        *why = "--path must name an absolute path of the backup: \"" + *path + "\"";
        return false;
    }
    // Trailing slashes go, but a lone "/" is kept: "/a/b//" becomes "/a/b".
    while (path->size() > 1 && path->back() == '/') {
        path->pop_back();
    }
    return true;
}

}  // namespace

bool parseLogLevel(const std::string& text, int* level) {
    // One leading '-' is allowed only when something follows it; "-" alone stays as is and fails
    // the digit test.
    const std::string digits = text.size() > 1 && text[0] == '-' ? text.substr(1) : text;
    // At most three digits keeps std::stoi from throwing out_of_range. For example, "-1" passes
    // with digits "1", "007" gives 7, and "1000" is refused here.
    if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const int value = std::stoi(text);
    // The range test catches what the digit test lets through, such as "-5" or "200".
    if (value < -1 || value > 100) {
        return false;
    }
    *level = value;
    return true;
}

ParseOutcome parseHostOptions(int argc, const char* const* argv, HostOptions* options, std::string* message) {
    // --strip and --log-level are taken as text so that a bad value gets the host's own message
    // rather than program_options'.
    std::string strip;
    std::string logLevel;
    bool progress = false;
    fcltool::CommandLine line("fcl-restore", "[options] MEDIA_DIR DEST_DIR", kAbout, kExitStatus);
    line.options()("path", po::value<std::vector<std::string>>(&options->paths)->composing()->value_name("PATH"),
                   fir::kPathHelp)("strip", po::value<std::string>(&strip)->value_name("N"), fir::kStripHelp)(
        "overwrite", po::bool_switch(&options->overwrite), fir::kOverwriteHelp)(
        "map", po::value<std::string>(&options->mapFile)->value_name("FILE"),
        "mapping file: lines \"SOURCE\",\"DESTINATION\"; a DESTINATION may lie anywhere, outside DEST_DIR too "
        "(README: Mapping files)")(
        "restart", po::bool_switch(&options->restart),
        "resume a cut job: the one whose results directory --results names, else the last one restoring MEDIA_DIR "
        "into DEST_DIR under the default results directories; it keeps its id, results directory and options (a "
        "plain run also finishes it)")("no-sparse", po::bool_switch(&options->noSparse), "write holes as zeros")(
        "settings", po::value<std::string>(&options->settingsFile)->value_name("FILE"),
        "settings file: its keys add to the host's defaults and override those they name")(
        "results", po::value<std::string>(&options->resultsDir)->value_name("DIR"),
        "results directory (log, results, settings): only you and root may write to it, and no item the job "
        "restores lands in it or above it")(
        "listen", po::value<std::string>(&options->listen)->value_name("ADDR"),
        "wait for an external FIR on a Unix-socket path (holding a '/') or a loopback address: 127.0.0.1:PORT, "
        "localhost:PORT, [::1]:PORT; only this user or root may connect, and only a restore of files out of "
        "place under DEST_DIR is taken from it")(
        "progress", po::bool_switch(&progress),
        "print a progress line every 5 seconds also when standard output is not a terminal")(
        "progress-every", po::value<unsigned>(&options->progressSeconds)->value_name("SECONDS"),
        "the same, every SECONDS")(
        "log-level", po::value<std::string>(&logLevel)->value_name("LEVEL"),
        "how much the log (in the results directory) says: -1 (the default) errors and the job's steps, 0 also the "
        "engine's account of the job's start and end and a line for each item's status, 2 a second line for every "
        "item, 3 and higher a dozen or more lines for every item; FCL_LOG_LEVEL sets it too");
    line.operand("MEDIA_DIR", &options->mediaDir);
    line.operand("DEST_DIR", &options->destDir);
    // Help and parse errors return before any value below is checked.
    const ParseOutcome outcome = line.parse(argc, argv, message);
    if (outcome != ParseOutcome::Run) {
        return outcome;
    }

    std::string why;
    if (line.given("strip") && !fcltool::parseCount(strip, fir::kMaxStripLevel, &options->stripLevel)) {
        *message = "--strip must be a number of path components: \"" + strip + "\"";
        return ParseOutcome::Error;
    }
    if (line.given("log-level") && !parseLogLevel(logLevel, &options->logLevel)) {
        *message = "--log-level must be a number from -1 to 100: \"" + logLevel + "\"";
        return ParseOutcome::Error;
    }
    // Recorded apart from the value, so an explicit "-1" can be told from the default.
    options->logLevelGiven = line.given("log-level");
    // A zero interval is refused only when the user gave it; 0 otherwise means no forced progress.
    if (line.given("progress-every") && options->progressSeconds == 0) {
        *message = "--progress-every must be a number of seconds, 1 or more";
        return ParseOutcome::Error;
    }
    // --progress alone gives kProgressSeconds, and a --progress-every value takes precedence over
    // it.
    if (progress && options->progressSeconds == 0) {
        options->progressSeconds = kProgressSeconds;
    }
    // Each --path is normalised in place, so later code sees "/a" for "/a/".
    for (std::string& path : options->paths) {
        if (!normaliseSourcePath(&path, &why)) {
            *message = why;
            return ParseOutcome::Error;
        }
    }
    // Only the first empty option in this order is reported.
    const char* empty = line.given("map") && options->mapFile.empty()             ? "--map"
                        : line.given("settings") && options->settingsFile.empty() ? "--settings"
                        : line.given("results") && options->resultsDir.empty()    ? "--results"
                        : line.given("listen") && options->listen.empty()         ? "--listen"
                                                                                  : nullptr;
    if (empty != nullptr) {
        *message = std::string(empty) + " must not be empty";
        return ParseOutcome::Error;
    }
    // The address is parsed here only to reject a bad one at start-up; the parsed value is not
    // kept.
    if (!options->listen.empty()) {
        ListenAddress address;
        if (!parseListenAddress(options->listen, &address, &why)) {
            *message = why;
            return ParseOutcome::Error;
        }
        // Each of these options is refused with --listen, because the external FIR supplies them.
        for (const char* firOption : {"path", "strip", "overwrite", "restart"}) {
            if (line.given(firOption)) {
                *message = std::string("--") + firOption + " cannot be used with --listen: the external FIR chooses it";
                return ParseOutcome::Error;
            }
        }
    }
    return ParseOutcome::Run;
}

}  // namespace fclhost
