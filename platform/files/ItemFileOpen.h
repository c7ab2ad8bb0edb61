#pragma once
// The open of a file a restore writes, safe against names changed under it: never through a final link, and never
// truncating or writing a file that has another name (a hard link planted at the item's name would carry the item's
// data, mode and times to a file elsewhere) or that is not a regular file.
// Beside it the one rule by which a restore makes a hard link at a further name (linkMakingParents).
#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <string>

namespace wzfiles {

// What the caller found at the name when it decided to restore the item there.
struct ItemCheck {
    bool existed = false;  // false: nothing was there, so whatever is there now appeared since
    // false: the caller took the name for free without looking, so an entry found there is refused (EEXIST) for the
    // caller to look at and decide, never replaced.
    bool looked = true;
    dev_t dev = 0;
    ino_t ino = 0;
    nlink_t nlink = 0;
    mode_t mode = 0;  // the type found, when it existed
};

// Opens `path` with `flags` (O_NOFOLLOW added; O_TRUNC applied only once the descriptor is known to hold a regular
// file with one name). An existing entry that is not such a file is replaced (unlinked, then created with O_EXCL)
// when `flags` asks to truncate, and refused with EEXIST otherwise; a FIFO without a reader or a socket (ENXIO) is
// replaced likewise. A FIFO, socket or device found at the name is never opened, only replaced or refused. With
// `check`, an existing file is kept only when it is the very file checked and had one name then too: a name swapped
// between the check and the open (even for a file whose other name went meanwhile) is replaced. A final link fails with
// ELOOP, as open does. A descriptor, or -1 with errno.
int openItemFile(const char* path, int flags, mode_t mode, const ItemCheck* check = nullptr);

// The one rule by which an item's file is opened, whatever the length of its path: openItemFile, except that a final
// link is replaced (unlinked, then the file made), never written through and never refused: the overwrite rules chose
// to put the item at this name, and the link's target is not the item's. When a component is missing, makes the
// missing parent directories as WzLongPathHandler::CreateDirsIteratively_Long does (entering each one made in
// `created`, when given, so that its owner, mode and times can be set later) and opens once more. A descriptor, or -1
// with errno from the last call.
int openItemFileMakingParents(const char* path, int flags, mode_t mode, const ItemCheck* check,
                              std::map<std::string, bool>* created);

// What linkMakingParents does with an entry that stands at the link's name (the target's own entry aside, whatever
// name reaches it): keeps it, replaces it (never written through, never removed before the link is there, and a
// directory never replaced), or asks `replaces`, which answers true to replace it. `othersEntry`, when set, is asked
// first with what stands there (its lstat): true refuses the link, whatever the policy (an entry the caller restored
// for another item).
struct LinkPolicy {
    enum class Taken { kKeep, kReplace, kAsk };
    Taken taken;
    bool (*replaces)(const std::string& name, void* context);
    void* context;
    bool (*othersEntry)(const std::string& name, const struct stat& found) = nullptr;

    static LinkPolicy keep() { return LinkPolicy{Taken::kKeep, nullptr, nullptr}; }
    static LinkPolicy replace() { return LinkPolicy{Taken::kReplace, nullptr, nullptr}; }
    static LinkPolicy ask(bool (*replaces)(const std::string&, void*), void* context) {
        return LinkPolicy{Taken::kAsk, replaces, context};
    }
};

// How linkMakingParents ended, with the errno of the call that decided it (0 for a link made).
struct LinkAnswer {
    enum class Outcome {
        kLinked,         // the name is a new link to the target
        kTargetsName,    // the name reaches the target's own entry (EEXIST; the same device and inode, under this
                         // or another spelling): nothing was done
        kKept,           // an entry stood at the name and the policy kept it
        kOthersEntry,    // the name reaches an entry othersEntry refused (EEXIST): nothing was done
        kNoParent,       // a component was missing and the name holds no '/'
        kParentsFailed,  // the missing parent directories could not be made
        kClearFailed,    // the entry at the name could not be replaced: it stays
        kRefused,        // the link was refused otherwise (the destination gate, the file system)
        kFailedAgain,    // the link failed once more after the parents were made or the name cleared
    };
    Outcome outcome;
    int error;
};

// The one rule by which a restore makes a hard link: `name` is linked to `target` through the file calls, following
// neither. When a component is missing, the missing parent directories of `name` are made as openItemFileMakingParents
// makes them (each entered in `created`, when given) and the link is tried once more. When an entry stands at `name`
// that is not the target's, the policy keeps it or replaces it: the link is made under a temporary name in the
// directory of `name`, held, and renamed over what stands there, so that whatever fails leaves that entry (and the
// target's data, should it be another name of the target) in place. Each failure is logged here with its errno; what
// the caller makes of an answer, it logs itself.
LinkAnswer linkMakingParents(const std::string& target, const std::string& name, const LinkPolicy& policy,
                             std::map<std::string, bool>* created);

}  // namespace wzfiles
