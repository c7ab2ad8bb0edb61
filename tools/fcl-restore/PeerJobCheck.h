#pragma once
// What the host takes from an external FIR. The host offers one kind of job, a restore of the backup's files out of
// place into DEST_DIR, and relays only what that job needs: the messages its own FIR sends, an application type of the
// Unix file-system set that no rule of the engine names, option bits whose every effect on where items go is known,
// no reserved options and no file-name extension. Anything else could move items elsewhere (a synthetic full writes
// each at its source path), so it is refused with what it was, before the engine acts on it.
#include <cstdint>
#include <string>

#include "protocol/FsrMessages.h"
#include "protocol/FsrRecords.h"

namespace fclhost {

// The option bits an external FIR may set: the ones the host's own FIR sends (restart, overwrite, out of place,
// directory structure, progress, ACLs) and those that only change what the engine reports (no restore-item
// messages), how it writes holes (sparse) or which source path's strip level it takes (the first one's, which the
// host counts by too). FSR_OPT_OUT_OF_PLACE must be among them.
constexpr uint64_t kPeerOptions = FSR_OPT_RESTART | FSR_OPT_RESTART_SKIP | FSR_OPT_OVERWRITE | FSR_OPT_OUT_OF_PLACE |
                                  FSR_OPT_KEEP_DIR_STRUCTURE | FSR_OPT_REPORT_PROGRESS | 0x80 |
                                  FSR_OPT_NO_RESTORE_ITEM | FSR_OPT_COMMON_STRIP_LEVEL | FSR_OPT_SPARSE_RESTORE;

// Whether the host restores a job of application type `appType` from an external FIR.
bool peerAppTypeTaken(uint64_t appType);

// The destination a job's parameters name, as the engine takes it: leading blanks dropped.
std::string askedDestination(const FSRSetParams& params);

// "" lets a message of an external FIR through; otherwise why the job is refused. The job's parameters must name
// `destDir` (resolved) or a directory beneath it, out of place, with no option bit outside kPeerOptions; its init data
// an application type the host takes, no reserved option and no file-name extension; any other message must be one of
// those a restore of files sends. `record` is the decoded record (null for a message without one).
std::string checkPeerDestination(unsigned long code, const char* record, unsigned long length,
                                 const std::string& destDir);

}  // namespace fclhost
