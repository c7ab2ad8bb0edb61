/*
 * Turns what is known of an ended job into one line a user can act on. explainFailure checks the
 * JobFacts in a fixed order and returns the first reason that applies; explainItemFailures gives a
 * reason only for items left unrestored. destinationStateOf fills the DestinationState that both
 * of them read.
 */
#include "tools/fcl-restore/FailureReason.h"

#include <sys/statvfs.h>

#include <algorithm>

#include "platform/events/MessageCatalogue.h"

namespace fclhost {
namespace {

// The engine's cause for a write or a create that found no room (ENOSPC, EDQUOT).
constexpr int kDiskFullCause = 0x17000046;

std::string fullDisk(const JobFacts& facts) {
    // Running out of inodes is named in place of running out of space, as the write fails the same
    // way for either.
    std::string text = facts.destination.noInodes ? "the destination's file system has no free inodes left"
                                                  : "the destination's file system is full";
    if (!facts.currentItem.empty()) {
        text += ": " + facts.currentItem + " could not be written";
    }
    return text;
}

}  // namespace

// Order matters: an interrupt, the host's refusal and the FIR driver's own failure come before
// anything the archive or the engine reports.
std::string explainFailure(const JobFacts& facts) {
    if (facts.interrupted) {
        return "stopped by an interrupt";
    }
    if (!facts.refusal.empty()) {
        return facts.refusal;
    }
    if (!facts.firGaveUp.empty()) {
        return facts.firGaveUp;
    }
    if (facts.noArchiveOpened) {
        // With three unopened archive files, this gives the first one's reason and "(and 2 more)".
        const size_t more = facts.unopened.size() - 1;
        return "no archive file of the backup could be opened: " + facts.unopened.front() +
               (more == 0 ? "" : " (and " + std::to_string(more) + " more)");
    }
    if (!facts.archiveReason.empty()) {
        return "the backup cannot be read: " + facts.archiveReason;
    }
    const std::vector<int>& causes = facts.pendingCauses;
    // A full-disk cause anywhere among the raised causes wins over the engine's own reason and
    // over causes raised after it.
    if (std::find(causes.begin(), causes.end(), kDiskFullCause) != causes.end()) {
        return fullDisk(facts);
    }
    if (!facts.engineReason.empty()) {
        return facts.engineReason;
    }
    if (!causes.empty()) {
        // The last raised cause is used, not the first.
        return wzplatform::catalogueText(causes.back());
    }
    if (facts.destination.readOnly) {
        return "the destination's file system is read-only";
    }
    if (!facts.started) {
        return facts.firAccount.empty() ? "the job did not start" : "the job did not start: " + facts.firAccount;
    }
    if (!facts.firAccount.empty()) {
        return "the engine ended the job without giving a reason (its log may say more); " + facts.firAccount;
    }
    return "the job ended without its final status";
}

std::string explainItemFailures(const JobFacts& facts) {
    // An archive that could not be opened has a line of its own already.
    if (!facts.archiveReason.empty() &&
        std::find(facts.unopened.begin(), facts.unopened.end(), facts.archiveReason) == facts.unopened.end()) {
        return "the backup could not be read whole: " + facts.archiveReason;
    }
    if (facts.destination.readOnly) {
        return "the destination's file system is read-only";
    }
    if (facts.destination.noInodes) {
        return "the destination's file system has no free inodes left";
    }
    return "";
}

DestinationState destinationStateOf(const std::string& path) {
    DestinationState state;
    struct statvfs fs;
    if (statvfs(path.c_str(), &fs) == 0) {
        state.readOnly = (fs.f_flag & ST_RDONLY) != 0;
        // A file system that reports no inode count (f_files 0) is not counted as out of inodes.
        state.noInodes = fs.f_files != 0 && fs.f_favail == 0;
    }
    return state;
}

}  // namespace fclhost
