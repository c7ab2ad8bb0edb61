#pragma once
// The files an item writes under no name (platform/files/StagedFile.h): its own file and an Apple item's resource-fork
// companion. They are kept beside the object rather than in it, so that the exported object class keeps the layout a
// host compiled against; an object finds its own by its address. Slots are reused from item to item: no allocation
// per item once a job runs.
#include <cstdint>

#include "platform/files/EntryHold.h"
#include "platform/files/RewrittenInPlace.h"
#include "platform/files/StagedFile.h"

class FsRestoreUnixObject;

namespace fclobjects {

// What the overwrite rules said of the name an Apple item's AppleDouble companion takes (AppleDouble.h).
enum class CompanionName {
    kNotJudged,
    kReplaced,  // what stood there goes at the item's close
    kFree,      // nothing stood there: the companion takes the name only while it stays free
    kKept,      // what stands there stays: the item is restored without its companion
    kRefused,   // the item fails for its companion (logged, its id set)
};

struct ItemStaging {
    wzfiles::StagedFile file;
    wzfiles::StagedFile companion;
    CompanionName companionName = CompanionName::kNotJudged;
    // The item rewrites at its name the user's file that stood there (its directory took no new name): the user's file,
    // never removed as the item's; it carries the mark until a whole close takes it off.
    bool rewritesInPlace = false;
    wzfiles::RewrittenFile rewritten;
    // The entry the overwrite rules looked at, held while an item without a descriptor of its own changes it
    // (HeldEntry.h).
    wzfiles::EntryHold entry;
    // The file made under no name, as the item's post-open found it by its descriptor (both 0 until then).
    uint64_t madeDevice = 0;
    uint64_t madeInode = 0;
};

// The item's staging, made at its first use; it stays the item's until forgetStaging.
ItemStaging& stagingOf(const FsRestoreUnixObject& item);
// The item's staging, or null when it has none.
ItemStaging* findStaging(const FsRestoreUnixObject& item);
// Whether the item's file is made and not yet named or let go.
bool stagedFilePending(const FsRestoreUnixObject& item);
// Whether the item rewrites the user's file at its name (ItemStaging::rewritesInPlace).
bool rewritesInPlace(const FsRestoreUnixObject& item);
// Lets whatever the item still holds unnamed go (a file never named vanishes) and frees its slot: the object's
// destructor calls it.
void forgetStaging(const FsRestoreUnixObject& item);

}  // namespace fclobjects
