#pragma once
// Hard links carried by the stream, in both its forms (pre-header groups and PL_FS_OPT_HDR2 names): the operations
// the other stream handlers call, and the group steps shared by the pre-header, file-header, optional-header and
// end-of-file handlers. The item state they work over (the open group, the link object) is written through the item in
// progress (ItemInProgress.h); the rest of the link state only here.
#include <cstdint>
#include <string>

#include "protocol/CXFileHeader.h"

class FsRestoreObjectsFactory;
class EvEvent;
class FclRestore;
struct FSRPreHeader;

// True when the link destination `path` may be (re)created as a link, judged against the archive time; `notFound` is
// set (when `setNotFound`) for a missing destination that the restore-only-if-exists option keeps out.
bool IfHLToBeOverWritten(std::string& path, unsigned long long archiveTime, FsRestoreObjectsFactory* factory,
                         EvEvent* event, bool& notFound, bool setNotFound);
// Makes `link` a hard link to `primary` (creating missing parents of `link`), replacing an older or overwritable
// entry at `link`; sets the factory's error code. False when no link was made.
bool CreateHLDirTree(std::string& primary, std::string& link, unsigned long long archiveTime,
                     FsRestoreObjectsFactory* factory, EvEvent* event);
// The destination of a further name of a group; empty when the name is not to be restored or cannot be.
std::string HLTranslatePathNameUsingRestoreObjFacotry(std::string& name, CXFileHeader* header,
                                                      FsRestoreObjectsFactory* factory, EvEvent* event);
// Appends the Unix form of a Windows path (with a leading '/', then one NUL) to `out`; throws ClExceptError
// 0x1700002e when it would exceed 1024 bytes.
void HLConvertWindowsPathToUnixPath(const char* path, std::string& out, FsRestoreObjectsFactory* factory,
                                    EvEvent* event);

// Set by an unwanted out-argument of IfHLToBeOverWritten.
extern bool dummyHlinkVar;

namespace fclstream {

// The destination of a further name, translated against the saved header; "" when it has none, with a failed
// result recorded for a name refused (a name a mapping leaves out is only skipped). `note` is logged then.
std::string translateLinkName(FclRestore& job, const std::string& name, const char* note);
// The id of a name of a group that the overwrite test keeps out: "exists, not overwritten" when the name exists and the
// job keeps every existing item, else `byRule`, the id the rule of times gives.
unsigned long keptNameId(FclRestore& job, const std::string& path, unsigned long byRule);
// Whether the file the job found at `path` and kept is a hard-linked item's file as a restore left it, so that the
// item's other names may be linked to it: a regular file reached through no link (below the destination root, else
// from '/'), of the `size`
// and modification time `mtime` the item's header gives (a file is named only once whole, with its times), and not
// the file of an earlier group this job restored there.
bool keptFileIsWhole(const FclRestore& job, const std::string& path, uint64_t size, uint64_t mtime);
// A pre-header opening a hard-link group (`stub` false) or a stub group under `name`; `refused` when the name itself
// was refused, so that an item that would take it fails.
void startLinkGroup(FclRestore& job, const std::string& name, bool stub, bool refused);
// A pre-header naming a further name of the open hard-link group.
void addFurtherLinkName(FclRestore& job, const std::string& name);
// Ends the open group: names still without a result are recorded, a base file restored only as the links' source
// goes again. `fromHeader` only picks the log line.
void closeOutLinkGroup(FclRestore& job, bool fromHeader);
// The entry an item made at its destination (its device and inode; 0 when unknown).
struct EntryIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
};
// The open group's stub, when it is a stub group whose stub this job restored at `destination`: only then are its
// copies made, and only from that very entry (`restored`). False otherwise.
bool stubWasRestored(FclRestore& job, const std::string& destination, EntryIdentity* restored);
// Whether a hard-link group is open, so that the item ending now may be its primary (notePrimaryEnd).
bool inLinkGroup(FclRestore& job);
// The item that just ended under `destination` with `code`, having made `made` there: when it is the primary of the
// open group, the group learns whether this job restored it (a stub group, the very entry), and takes over the job's
// base-file flag.
void notePrimaryEnd(FclRestore& job, const std::string& destination, unsigned long code, bool hadObject,
                    const EntryIdentity& made);
// The hard-link steps of an item's header `hdr`: with a group open, a header that takes the group's first name is
// renamed to it; with none, an exchange item gets no object and a placeholder name defers the item to its
// PL_FS_OPT_HDR2 names. False when the item gets no object at its header (its code set when it fails).
bool applyHardLinkNames(FclRestore& job, CXFileHeader* hdr, FSRPreHeader* prehdr);
// After the item's object is made: when the item is the first name of a pre-header group, the group learns the name
// its object restores it under.
void noteFirstHardLinkName(FclRestore& job, CXFileHeader* hdr, FSRPreHeader* prehdr);
// Records `name` with `code` as an item of its own, with no object (a name of a group, a copy); `suffix` follows the
// name in its result line.
void recordName(FclRestore& job, const std::string& name, unsigned long code, const char* suffix = "");

}  // namespace fclstream
