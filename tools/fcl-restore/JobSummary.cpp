/*
 * Turns a finished run's JobSummary into the closing text and the process exit status.
 * formatSummary picks one heading by a fixed priority, then lists the counts as aligned "name
 * value" lines. exitStatus follows the same order. Any text that may hold names passes through
 * wzresults::shownOnTerminal. Any path placed inside a printed command goes through shellWord, so
 * the command can be pasted back into a shell.
 */
#include "tools/fcl-restore/JobSummary.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/files/RewrittenInPlace.h"
#include "platform/results/ResultsText.h"

namespace fclhost {
namespace {

// A value may hold names (a reason, a directory): it is shown as text, on one line.
std::string line(const char* name, const std::string& value) {
    char text[64];
    // Two spaces, then the name padded to 15 columns. "items failed:" (13 characters) gives "
    // items failed:   3", while the 17-character "ACLs/xattrs lost:" gets no padding and only the
    // single space.
    snprintf(text, sizeof text, "  %-15s ", name);
    return text + wzresults::shownOnTerminal(value) + "\n";
}

std::string fixed(double value, int decimals) {
    char text[64];
    // For example, fixed(3.14159, 2) gives "3.14".
    snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string signalName(int signo) {
    // Any other number is spelled out, so 1 gives "signal 1".
    return signo == SIGINT ? "SIGINT" : signo == SIGTERM ? "SIGTERM" : "signal " + std::to_string(signo);
}

// How many --path options the advice after a damage spells out; the log holds them all.
constexpr size_t kPathsShown = 10;

}  // namespace

// A path as a shell reads it back: as it is when it holds only the plainest characters; in single quotes when it holds
// others a terminal shows as text; else in bash's $'...', each byte a terminal would not show as text spelled as an
// escape ("\e", "\n", "\xNN"), so that the word is safe to show and gives the path back byte for byte when pasted.
std::string shellWord(const std::string& path) {
    // An empty path fails this test and goes on to the quoted forms, so it never comes out as no
    // word at all.
    if (!path.empty() &&
        path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,") ==
            std::string::npos) {
        return path;
    }
    std::string_view rest = path;
    if (wzresults::shownAsIs(rest) == rest.size()) {
        std::string quoted = "'";
        for (char c : path) {
            // Inside single quotes, a quote must close the quoting, be escaped, and reopen it:
            // it's becomes 'it'\''s'.
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        return quoted + "'";
    }
    std::string word = "$'";
    for (;;) {
        // Each pass copies the run that shownAsIs accepts, then escapes one byte. So every pass
        // consumes at least one byte, and the loop ends when rest is empty.
        const size_t run = wzresults::shownAsIs(rest);
        for (const char c : rest.substr(0, run)) {
            // Inside $'...', both the quote and the backslash need a backslash to stand for
            // themselves.
            if (c == '\'' || c == '\\') {
                word += '\\';
            }
            word += c;
        }
        rest.remove_prefix(run);
        if (rest.empty()) {
            return word + "'";
        }
        // The cast to unsigned char keeps high bytes positive: 0xff becomes \xff, not a
        // sign-extended value. If shownAsIs stops at a byte 0x07, it becomes \x07.
        const unsigned char c = static_cast<unsigned char>(rest.front());
        rest.remove_prefix(1);
        if (c == 0x1b) {
            word += "\\e";
        } else if (c == '\n') {
            word += "\\n";
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            word += hex;
        }
    }
}

// This text is shared with formatSummary's heading for a run stopped by a signal.
const char kFinishAfterStop[] = "run the same command again to finish";

std::string describeLostItems(const LostItems& lost) {
    const std::string toDo = ": " + (lost.advice.empty() ? std::string("put the archive back") : lost.advice) +
                             " and run the same command again)";
    if (!lost.counted) {
        return "how many is not known (" + lost.archive + ", and " + lost.notCounted + toDo;
    }
    return std::to_string(lost.items) + (lost.amongFailed ? " of the failed" : "") + " (" + lost.archive + toDo;
}

std::string restoreAloneCommand(const std::string& mediaDir, const std::string& destDir, uint64_t stripLevel,
                                const std::string& mapFile, const std::vector<std::string>& sources) {
    // --overwrite is always present. --strip is left out at 0, and each source gets its own
    // --path. For example, strip 2 and source "a b" give "fcl-restore --overwrite --strip 2 --path
    // 'a b' MEDIA DEST".
    std::string command = "fcl-restore --overwrite";
    if (stripLevel != 0) {
        command += " --strip " + std::to_string(stripLevel);
    }
    if (!mapFile.empty()) {
        command += " --map " + shellWord(mapFile);
    }
    for (const std::string& source : sources) {
        command += " --path " + shellWord(source);
    }
    return command + " " + shellWord(mediaDir) + " " + shellWord(destDir);
}

std::string restoreAloneAdvice(const std::string& command) {
    // An empty command means none could be built, so the advice is spelled out in words instead.
    return command.empty() ? "restore it alone: run the same command with --overwrite and, in place of its own --path, "
                             "the one path of this file in the backup"
                           : "run: " + command;
}

std::string takeMarkOffCommand(const std::string& path) {
    // setfattr -x removes the named extended attribute from the path.
    return "setfattr -x " + std::string(wzfiles::kRewriteMark) + " " + shellWord(path);
}

std::string afterDamageAdvice(const JobSummary& summary) {
    // Nothing is said without both a count and the paths to name.
    if (summary.afterDamage == 0 || summary.afterDamagePaths.empty()) {
        return "";
    }
    std::string options;
    for (size_t i = 0; i < summary.afterDamagePaths.size() && i < kPathsShown; ++i) {
        options += " --path " + shellWord(summary.afterDamagePaths[i]);
    }
    // At most kPathsShown are spelled out: 13 paths give ten --path options and "and 3 more
    // --path".
    const size_t more =
        summary.afterDamagePaths.size() > kPathsShown ? summary.afterDamagePaths.size() - kPathsShown : 0;
    return std::to_string(summary.afterDamage) +
           " item(s) after the damage can still be restored: run the same command with" + options +
           (more != 0 ? " and " + std::to_string(more) + " more --path (the log lists them all)" : "") +
           (summary.jobHadPaths ? ", in place of its own --path" : "");
}

// The order matches formatSummary's headings. SIGINT (2) gives 130 and SIGTERM (15) gives 143.
// Owners not kept, lost items, exclusions and items not reached do not change the status.
int exitStatus(const JobSummary& summary) {
    if (summary.interruptSignal != 0) {
        return 128 + summary.interruptSignal;
    }
    if (!summary.jobSucceeded) {
        return 2;
    }
    return summary.failed != 0 || summary.notAsked != 0 || summary.aclsOrXattrsLost.items != 0 ||
                   !summary.mediaFaults.empty() || !summary.resultsNotKept.empty()
               ? 1
               : 0;
}

std::string ownerLossReason(int error) {
    // An error of 0 carries no errno, so a generic phrase stands in for strerror.
    std::string text = error != 0 ? strerror(error) : "the owner could not be set";
    if (error == EPERM) {
        // The engine drops set-id bits with the owner: they would grant the restoring user's rights.
        text +=
            ": only root can give an item to another user, so these items are yours and keep no set-user-ID or "
            "set-group-ID bit";
    }
    return text;
}

std::string aclLossReason(int error) {
    std::string text = error != 0 ? strerror(error) : "they could not be set";
    if (error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS) {
        text += ": the destination's file system cannot hold them";
    } else if (error == ENOSPC || error == E2BIG || error == ERANGE) {
        text += ": the destination's file system cannot hold that many of them on one item";
    } else if (error == EPERM) {
        text += ": only root may set attributes of the trusted and security namespaces";
    } else if (error == EEXIST) {
        text +=
            ": an Apple item's AppleDouble file (._name), which carries them, is not written over what stands at "
            "its name and the overwrite rules keep (--overwrite replaces it)";
    }
    return text;
}

double megabytesPerSecond(uint64_t bytes, double seconds) {
    // Megabytes are decimal (1e6 bytes), and zero seconds gives 0 rather than a division by zero.
    // 50,000,000 bytes in 2 seconds gives 25.0.
    return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0;
}

std::string formatSummary(const JobSummary& summary) {
    std::string text;
    // The first condition that holds picks the only heading: a run with both failed items and
    // media faults says only "failed items". The lines below still list every count.
    if (summary.interruptSignal != 0) {
        text = "Restore stopped by " + signalName(summary.interruptSignal) +
               ": what is listed as restored is in place, the rest was not restored (" + kFinishAfterStop + ")\n";
    } else if (!summary.jobSucceeded) {
        text = "Restore failed: " +
               (summary.failureReason.empty() ? std::string("no reason given")
                                              : wzresults::shownOnTerminal(summary.failureReason)) +
               "\n";
    } else if (summary.failed != 0) {
        text = "Restore finished with failed items\n";
    } else if (summary.notAsked != 0) {
        text = "Restore finished with items the job did not ask for\n";
    } else if (!summary.mediaFaults.empty()) {
        text = "Restore finished: the media does not hold the whole backup\n";
    } else if (!summary.resultsNotKept.empty()) {
        text = "Restore finished: its results could not be kept\n";
    } else if (summary.aclsOrXattrsLost.items != 0) {
        text = "Restore finished: " + std::to_string(summary.aclsOrXattrsLost.items) +
               " item(s) lost their ACLs or extended attributes\n";
    } else {
        text = "Restore succeeded\n";
    }
    text += line("items restored:", std::to_string(summary.restored));
    if (summary.restoredOutside != 0) {
        text += line("outside DEST:", std::to_string(summary.restoredOutside) +
                                          " of them, where the mapping file sent them outside DEST_DIR");
    }
    text += line("items skipped:", std::to_string(summary.skipped));
    text += line("items failed:", std::to_string(summary.failed));
    for (const LostItems& lost : summary.lost) {
        text += line("not restored:", describeLostItems(lost));
    }
    if (summary.notAsked != 0) {
        text += line("not asked for:",
                     std::to_string(summary.notAsked) + " (read from the backup, whose index does not list them)");
    }
    if (summary.excluded != 0) {
        text += line("items excluded:", std::to_string(summary.excluded) + " (left out by the mapping file)");
    }
    if (!summary.leftPartlyRewritten.empty()) {
        text += line("partly written:", std::to_string(summary.leftPartlyRewritten.size()) +
                                            (summary.interruptSignal != 0
                                                 ? " (rewritten at their names, the stop left them partial)"
                                                 : " (rewritten at their names, the job's end left them partial)"));
    }
    if (summary.notReached != 0) {
        text += line("not reached:", std::to_string(summary.notReached) + " (the job ended before them)");
    }
    if (summary.ownersNotKept.items != 0) {
        text += line("owners not kept:", std::to_string(summary.ownersNotKept.items) + " item(s) (" +
                                             ownerLossReason(summary.ownersNotKept.error) + ")");
    }
    if (summary.aclsOrXattrsLost.items != 0) {
        text += line("ACLs/xattrs lost:", std::to_string(summary.aclsOrXattrsLost.items) + " item(s) (" +
                                              aclLossReason(summary.aclsOrXattrsLost.error) + ")");
    }
    for (const auto& earlier : summary.finishedJobs) {
        text +=
            line("earlier job:", earlier.first + ", now finished by this run (its results: " + earlier.second + ")");
    }
    text += line("bytes:", std::to_string(summary.bytes));
    text += line("seconds:", fixed(summary.seconds, 2));
    text += line("MB/s:", fixed(megabytesPerSecond(summary.bytes, summary.seconds), 1));
    // An empty results file name shows as "none written".
    text += line("results file:", summary.resultsFile.empty() ? "none written" : summary.resultsFile);
    text += line("results dir:", summary.resultsDir);
    text += line("log:", summary.logFile);
    return text;
}

}  // namespace fclhost
