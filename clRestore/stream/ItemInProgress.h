#pragma once
// The item in progress, the one owner of the job's item state. The state is members of FclRestore, whose names the
// exported interface fixes: the current object `_ro`, the link object `HLRO` (the object of the first restored name of
// an item named by its hard-link names), `bDelayOpenObject`, `_exchangeFlag`, `_delayOpen`, `_openAwaitsOptHdr`,
// `_delayedObjectOpened`, `_itemDataError`, the open pre-header group (`previousName`, `realLinkPathsMap`),
// `_hlroLinkedNames` and `bIgnoreOptHeaders`. Only ItemInProgress.cpp writes them (the constructor's initialisers
// aside), and only it releases `_ro` or `HLRO`, which may name one object: its release clears both names then.
//
// An item's life: beginItem at its header; the marks its headers set; the object that takes its data and holes
// (takesData, takesHole, dataWriter); failItem; and its end (endItem) or its cut (endLinkItemCutShort at the next
// header, closeItemLeftOpen at the end of the stream, releaseItemOnDiskFull, closeItemAtJobEnd).
#include <string>

#include "protocol/CXFileHeader.h"

class FclRestore;
class FsRestoreObject;
struct _HLElementByIndex;

namespace fclstream {

// ---- the start ----

// A new item's header came: what the item before it left is ended (a link item cut short, an end that never came,
// ProcessMissingEOF), then the item state starts afresh.
void beginItem(FclRestore& job);
// `object`, made by the factory at the item's header (or null), is the item's current object.
void holdItemObject(FclRestore& job, FsRestoreObject* object);
// The item's object could not be allocated: the job goes on, but says so loudly.
void noteNoMemory(FclRestore& job);

// ---- the marks of its headers ----

// The item is one of an exchange (its header's exchange bits): its data is not restored. `on` false: the group's
// first name was copied into its header, and its data is taken.
void markExchangeItem(FclRestore& job, bool on);
// The item's header carried only the placeholder name: its names come in PL_FS_OPT_HDR2 buffers.
void markNamedByOptionalHeaders(FclRestore& job);
// Whether the item's PL_FS_OPT_HDR2 names are ignored (its names come from a pre-header group).
void ignoreOptionalNames(FclRestore& job, bool ignore);
// The object's open waits for its real path (an index header) or for its optional header (ACL pass-through off).
void delayOpenToRealPath(FclRestore& job);
void delayOpenToOptionalHeader(FclRestore& job);
// The optional header the open waited for came; the delayed object was opened at its real path.
void noteOptionalHeaderCame(FclRestore& job);
void noteOpenedAtRealPath(FclRestore& job);

// ---- the link object and the open pre-header group ----

// `object`, opened at the first restored name of an item named by its hard-link names, is the item's link object.
void holdLinkObject(FclRestore& job, FsRestoreObject* object);
// The link object could not be made whole or opened: released, with no result (its name is recorded by the caller).
void releaseLinkObject(FclRestore& job);
// A later name of that item, linked to the link object's file at the item's end (settleLinkedNames).
void queueLinkedName(FclRestore& job, const std::string& name);
// The optional header of such an item goes to its link object when no other object is current.
void optionalHeaderGoesToLinkObject(FclRestore& job);
// The group under `name` starts afresh with `first` as its only name; `openGroupNamed` makes it the open group.
void setGroupFirstName(FclRestore& job, const std::string& name, const _HLElementByIndex& first);
void openGroupNamed(FclRestore& job, const std::string& name);
// A further name of the open group (which exists).
void addGroupName(FclRestore& job, const _HLElementByIndex& name);
// The open group is over: forgotten, and no group is open.
void forgetOpenGroup(FclRestore& job);

// ---- its data and holes ----

// Whether the item takes the data buffer that came, asked before it is counted: not when its real path never came
// (the item fails) nor for an exchange item. An object waiting for its optional header is opened now, and the link
// object of an item named by its hard-link names becomes the current one.
bool takesData(FclRestore& job);
// The same for a hole, asked after it is counted: not when its real path never came (the item fails); the link object
// takes it as it takes data.
bool takesHole(FclRestore& job);
// The object that writes the data or hole that came, or null: none when the item has no object, its data failed, or
// its data and holes have run past the size its header gives (which fails it there, so that a lying stream cannot
// grow a file beyond what it claimed).
FsRestoreObject* dataWriter(FclRestore& job);
// The item's data, a hole or its end came while its open still waited for an optional header: it has none, and is
// opened now. A failed open drops the object (the item ends with the factory's code).
void openAwaitedObject(FclRestore& job);
// The link object of a job that restores no data waits for the item's names (_hlroOpensAfterNames): opened at the
// item's optional header, first data, hole or end, once they have all come. A failed open records its name and its
// further names with the factory's code, and drops the object.
void openLinkObjectAfterNames(FclRestore& job);

// ---- its failure ----

// The item fails with `code`, unless it failed already: the first failure is the one its end records. From then on
// its data is dropped, and its partial file goes under the remove-on-error flag.
void failItem(FclRestore& job, unsigned long code);
// The item's data failed with `code` (0: the code the object left, or a write error): logged, and the rest of its data
// is dropped (called once, while its data has not failed). A full disk stops the job, which may close and drop the
// object.
void failItemData(FclRestore& job, unsigned long code);
// Marks the current item's data as failed when fewer bytes of data and holes came than its header gives (for items
// held to the whole of their size), so that its close records it failed instead of complete.
void failIfShortOfItsSize(FclRestore& job);
// The factory's code for the current item (0 when the job has no factory yet).
unsigned long factoryCode(const FclRestore& job);
// The item's result as it stands: the failure of its data when there was one, otherwise the factory's code.
unsigned long itemCode(const FclRestore& job);

// ---- its end ----

// The end of the current item, for a PL_FS_EOF and for a PL_FS_BAD_FILE alike: its object closed, its result (and
// those of its linked names) recorded, its state cleared.
void endItem(FclRestore& job, void* buf, CXFileHeader* hdr);
// Closes the job's current object, records its result when `record` (with the failure of its data when there was
// one; its partial file then goes under the job's remove-on-error flag), releases it and leaves `_ro` null. `hdr`
// may be null. Answers the item's result.
unsigned long closeCurrentObject(FclRestore& job, CXFileHeader* hdr, bool record);
// Releases the current object after a failure: when it is the link object, its name gets its result now and the
// item's later names none to be linked to.
void dropObject(FclRestore& job);
// The link object has ended with `code`: when its file is whole at `firstName` (code 0), the queued names are linked
// to it now, each recorded with what became of it; otherwise none is linked, and each gets the item's result.
void settleLinkedNames(FclRestore& job, unsigned long code, std::string firstName);

// ---- its cut ----

// The item named only by its hard-link names stops without its end (cut by the next header, the end of the stream or
// a stop): the link object, whether or not it took data, is closed as failed, its partial file removed under the
// job's remove-on-error flag, recorded and released, and the item's hard-link state is cleared.
void endLinkItemCutShort(FclRestore& job);
// The stream stopped inside an item: the link object as above, then the current object closed and, when the job
// removes partial files, the file it opened at its name removed. A name it never opened (or whose file it wrote under
// no name) may still be a user's file that the overwrite rules would have kept.
void closeItemLeftOpen(FclRestore& job, const CXFileHeader& hdr);
// The disk is full (the job stops): the current object is closed and released, and its file removed when the job
// removes partial files and the object opened its name.
void releaseItemOnDiskFull(FclRestore& job);
// The job object goes: an object still open never had its end, and is closed as failed, so that a file written under
// no name is never named.
void closeItemAtJobEnd(FclRestore& job);

}  // namespace fclstream
