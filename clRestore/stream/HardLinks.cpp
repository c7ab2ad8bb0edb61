// Hard links carried by the stream, in both its forms: the overwrite test and the link step for one name (over the
// one link rule, wzfiles::linkMakingParents), the destination of a further name, the life of a pre-header group (its
// start, its further names, its primary's end and its close-out), the steps of each item's header (the group's first
// name taken, a placeholder name deferred to the names that follow), and the names of an item whose header carried only
// a placeholder name, each in a PL_FS_OPT_HDR2: the first name that is restored gets the item's object (and its
// data); every later one is linked to it once it is whole, at the item's end (settleLinkedNames, ItemInProgress.cpp).
// A first name found and kept as the item's file whole takes the later names at once, and no data.
//
// A name is only ever linked to the group's primary as this job restored it, or as the job found it and kept it when
// that is a plain file of the destination reached through no link (a re-run over a tree that lost a name): a primary
// that failed or never came has no file of the group at its destination, and linking to whatever is there would join
// the name to a file outside its group.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "clRestore/engine/FclRestore.h"
#include "clRestore/engine/NamedItem.h"
#include "clRestore/factory/FsRestoreUnixObjectsFactory.h"
#include "clRestore/objects/FsRestoreObject.h"
#include "clRestore/objects/FsRestoreUnixObject.h"
#include "clRestore/objects/MediaRefusal.h"
#include "clRestore/objects/RestoredPlaces.h"
#include "clRestore/objects/StaticUtils.h"
#include "clRestore/options/FclRestoreUNIX.h"
#include "clRestore/stream/HardLinks.h"
#include "clRestore/stream/HeaderName.h"
#include "clRestore/stream/ItemInProgress.h"
#include "clRestore/stream/ReferenceCopyNames.h"
#include "clRestore/support/ClExceptError.h"
#include "clRestore/support/ItemErrorIds.h"
#include "clRestore/support/PathText.h"
#include "platform/archive/ArchiveFormat.h"
#include "platform/files/DestinationGate.h"
#include "platform/files/FileCalls.h"
#include "platform/files/ItemFileOpen.h"
#include "platform/log/LogWriter.h"
#include "platform/support/ByteOrder.h"
#include "protocol/FSRPreHeader.h"
#include "protocol/FsrMessages.h"
#include "protocol/PipelineBuffer.h"

bool dummyHlinkVar = false;

namespace {

constexpr size_t kLinkPathMax = 1024;

bool hasPlaceholderName(const CXFileHeader* hdr) {
    return strncmp(hdr->h_filename, fclarchive::kGroupPlaceholder, sizeof fclarchive::kGroupPlaceholder - 1) == 0;
}

void setCode(FsRestoreObjectsFactory* factory, unsigned long code) {
    if (factory != nullptr) {
        factory->setErrCode(code);
    }
}

unsigned long optionsOf(FsRestoreObjectsFactory* factory) {
    return factory != nullptr ? factory->getOptions() : 0;
}

// What the overwrite test of a group's names asks of an entry that stands at a link's name.
struct OverwriteQuestion {
    std::string* link;
    unsigned long long archiveTime;
    FsRestoreObjectsFactory* factory;
    EvEvent* event;
};

// Whether the entry at the link's name goes: only when the rule of times lets the link replace it.
bool replacesWhatStands(const std::string& /*name*/, void* context) {
    const OverwriteQuestion& question = *static_cast<OverwriteQuestion*>(context);
    if (!IfHLToBeOverWritten(*question.link, question.archiveTime, question.factory, question.event, dummyHlinkVar,
                             false)) {
        return false;
    }
    FCL_LOG(2, "deleting ondisk file [%s] ", question.link->c_str());
    return true;
}

bool linkStep(std::string& primary, std::string& link, unsigned long long archiveTime, FsRestoreObjectsFactory* factory,
              EvEvent* event) {
    using Outcome = wzfiles::LinkAnswer::Outcome;
    if (fclobjects::refusedForMedia(link, nullptr, false)) {
        setCode(factory, fclitem::kCreateFailed);
        return false;
    }
    OverwriteQuestion question{&link, archiveTime, factory, event};
    std::map<std::string, bool> made;
    // What stands at the name is replaced as the rule of times says, unless it is the group's own entry (the name is
    // one of the group's then) or one this job restored for another item.
    wzfiles::LinkPolicy policy = wzfiles::LinkPolicy::ask(replacesWhatStands, &question);
    policy.othersEntry = fclobjects::refusedAsAnotherItemsEntry;
    const wzfiles::LinkAnswer answer = wzfiles::linkMakingParents(primary, link, policy, &made);
    fclobjects::registerMadeDirectories(made);
    switch (answer.outcome) {
        case Outcome::kLinked:
            setCode(factory, 0);
            fclobjects::noteRestoredAt(link, nullptr);
            return true;
        case Outcome::kTargetsName:
            // Another name that reaches the group's entry is logged by the link rule.
            if (link == primary) {
                FCL_ERROR("Not Deleting Same Path %s pointing to %s", link.c_str(), primary.c_str());
            }
            return true;
        case Outcome::kKept:
            FCL_LOG(2, "++++++++++++++Link [%s] to [%s] already exists so not creating ", link.c_str(),
                    primary.c_str());
            setCode(factory, fclitem::kSkippedExisting);
            return true;
        case Outcome::kFailedAgain:
            FCL_ERROR("Failed to create hard link %s pointing to %s:%s %d ", link.c_str(), primary.c_str(),
                      strerror(answer.error), answer.error);
            break;
        default:
            // Refused by the destination gate or the file system: the name is not restored.
            break;
    }
    setCode(factory, fclitem::kCreateFailed);
    return false;
}

std::vector<_HLElementByIndex>* openGroup(FclRestore& job) {
    if (job.previousName.empty()) {
        return nullptr;
    }
    auto group = job.realLinkPathsMap.find(job.previousName);
    return group == job.realLinkPathsMap.end() || group->second.empty() ? nullptr : &group->second;
}

}  // namespace

void fclstream::recordName(FclRestore& job, const std::string& name, unsigned long code, const char* suffix) {
    job.HandleRestoreFileUpdate(name.c_str(), static_cast<int>(code), nullptr, suffix);
}

bool IfHLToBeOverWritten(std::string& path, unsigned long long archiveTime, FsRestoreObjectsFactory* factory,
                         EvEvent* /*event*/, bool& notFound, bool setNotFound) {
    struct stat st;
    const int rc = lstat_utf(path.c_str(), &st);
    const int error = errno;
    const unsigned long long onDisk = rc == 0 ? static_cast<unsigned long long>(st.st_mtime) : 0;
    FCL_LOG(2, "arvhive destLink time [%llu] ondisk destLink time [%llu] path [%s] ", archiveTime, onDisk,
            path.c_str());
    if (rc != 0) {
        if (error == ENOENT && factory != nullptr && factory->getRestoreOnlyIfExistsOption()) {
            if (setNotFound) {
                notFound = true;
            }
            FCL_LOG(2, "RestoreOnlyIfExistsOption is set");
            return false;
        }
        return true;
    }
    // A job that keeps existing items keeps them from its links too, whatever their times.
    if (factory != nullptr && factory->getDoNotOverwriteOption() && !factory->getOverwriteStubsOnlyOption()) {
        FCL_LOG(2, "[%s] exists and existing items are not overwritten", path.c_str());
        return false;
    }
    if (onDisk < archiveTime) {
        return true;
    }
    FCL_LOG(2, "arvhive time is older than or equal to ondisk time");
    if ((optionsOf(factory) & FSR_OPT_OVERWRITE) != 0) {
        return true;
    }
    FCL_LOG(2, "UncondOverwrite flag not set");
    return false;
}

bool CreateHLDirTree(std::string& primary, std::string& link, unsigned long long archiveTime,
                     FsRestoreObjectsFactory* factory, EvEvent* event) {
    const bool made = linkStep(primary, link, archiveTime, factory, event);
    if (made) {
        FCL_LOG(2, "++++++++++++++created hard link [%s] to [%s] ", link.c_str(), primary.c_str());
    } else {
        FCL_LOG(2, "++++++++++++++Due to error Skipped creating hard Link [%s] to [%s] ", link.c_str(),
                primary.c_str());
    }
    return made;
}

std::string HLTranslatePathNameUsingRestoreObjFacotry(std::string& name, CXFileHeader* header,
                                                      FsRestoreObjectsFactory* factory, EvEvent* /*event*/) {
    FCL_LOG(2, "++++++++++++++in cross restore from %s ", name.c_str());
    auto* unixFactory = dynamic_cast<FsRestoreUnixObjectsFactory*>(factory);
    if (unixFactory == nullptr) {
        return std::string();
    }
    std::string dest;
    std::string second;
    try {
        if (!unixFactory->preapreFileName(name.c_str(), dest, second, header)) {
            dest.clear();
        }
    } catch (const ClExceptError& e) {
        if (static_cast<unsigned long>(e.getErrCode()) == fclitem::kNoDestination) {
            FCL_LOG(3, "Mapping for [%s] is not provided and 'Restore unmapped' is not checked", name.c_str());
        } else {
            FCL_LOG(2, "Mapping for hard-link file '%s' is not provided. The hard-link group might not be recovered.",
                    name.c_str());
        }
        setCode(factory, static_cast<unsigned long>(e.getErrCode()));
        return std::string();
    }
    FCL_LOG(2, "++++++++++++++ restore dest %s from %s ", dest.c_str(), name.c_str());
    fclpath::trimTrailingSlashes(dest);
    return dest;
}

void HLConvertWindowsPathToUnixPath(const char* path, std::string& out, FsRestoreObjectsFactory* factory,
                                    EvEvent* /*event*/) {
    if ((optionsOf(factory) & FSR_OPT_SYNTHETIC_FULL) != 0) {
        out = path;
        FCL_LOG(2, "path '%s'", path);
        return;
    }
    const size_t length = strlen(path);
    const bool slash = path[0] != '/' && path[0] != '\\';
    if (length + (slash ? 1 : 0) > kLinkPathMax) {
        FCL_LOG(0, "path too long at %d bytes", static_cast<int>(length));
        throw ClExceptError(static_cast<int>(fclitem::kPathTooLong));
    }
    if (slash) {
        out += '/';
    }
    for (size_t i = 0; i < length; ++i) {
        out += path[i] == '\\' ? '/' : path[i];
    }
    out += '\0';
}

bool fclstream::keptFileIsWhole(const FclRestore& job, const std::string& path, uint64_t size, uint64_t mtime) {
    if (job._linkGroupFiles.count(path) != 0) {
        return false;
    }
    // Beneath the destination root the way there is the root's own; elsewhere (where a mapping file sent the item)
    // every directory on the way from '/' is looked at.
    const std::string root = wzfiles::destinationRoot();
    const bool underRoot = !root.empty() && path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                           (root.back() == '/' || path[root.size()] == '/');
    const size_t from = underRoot ? root.size() : 0;
    struct stat st;
    for (size_t slash = path.find('/', from + 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        if (lstat_utf(path.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return false;
        }
    }
    return lstat_utf(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == size &&
           static_cast<uint64_t>(st.st_mtime) == mtime;
}

unsigned long fclstream::keptNameId(FclRestore& job, const std::string& path, unsigned long byRule) {
    FsRestoreObjectsFactory* factory = job._factory;
    struct stat st;
    const bool keepsAll =
        factory != nullptr && factory->getDoNotOverwriteOption() && !factory->getOverwriteStubsOnlyOption();
    return keepsAll && lstat_utf(path.c_str(), &st) == 0 ? fclitem::kSkippedNotOverwritten : byRule;
}

// A selected name without a destination: one the naming refuses or names nothing for fails; one a mapping gives no
// entry, or leaves out, is skipped. None is ever reported done.
std::string fclstream::translateLinkName(FclRestore& job, const std::string& name, const char* note) {
    auto* factory = dynamic_cast<FsRestoreUnixObjectsFactory*>(job._factory);
    if (factory != nullptr && !factory->liesUnderSelection(name, false)) {
        // Not asked for: the group restores only the names that were.
        FCL_LOG(2, "[%s] lies under no selected source path; the name is left out", name.c_str());
        return std::string();
    }
    std::string source = name;
    job._factory->setErrCode(0);
    std::string dest =
        HLTranslatePathNameUsingRestoreObjFacotry(source, &job._savedFileHeader, job._factory, job._event);
    if (dest.empty()) {
        FCL_LOG(2, "%s", note);
        const unsigned long code = job._factory->getErrCode();
        if (code != fclitem::kExcludedByMapping) {
            fclstream::recordName(job, name, code != 0 ? code : fclitem::kNameRefused);
        }
    }
    return dest;
}

void fclstream::startLinkGroup(FclRestore& job, const std::string& name, bool stub, bool refused) {
    job._CXHeaderCount = 0;
    FCL_LOG(5, "prevname %s firstname %s", job.previousName.c_str(), name.c_str());
    // Once the open group's first item has ended, the same first name starts another group, with data of its own:
    // its names must never be linked to the group before's.
    const std::vector<_HLElementByIndex>* open = openGroup(job);
    const bool repeat = name == job.previousName && (open == nullptr || !open->front().primaryEnded);
    if (!job.previousName.empty() && !repeat && (stub || name == job.previousName)) {
        // The open group ends here: its names and its base file must not outlive it.
        closeOutLinkGroup(job, false);
    }
    FCL_LOG(5, "Found a stub with data");
    if (repeat) {
        FCL_LOG(2, "+++11+++HLDEBUG RBI CHECK FOR ERROR");
        return;
    }
    _HLElementByIndex first;
    first.name = name;
    first.tobeoverwritten = true;
    first.stubGroup = stub;
    first.refused = refused;
    setGroupFirstName(job, name, first);
    if (!job.previousName.empty()) {
        closeOutLinkGroup(job, false);
    }
    openGroupNamed(job, name);
    job._CXHeaderCount = 0;
    FCL_LOG(3, "prevname %s firstname %s", job.previousName.c_str(), name.c_str());
}

void fclstream::addFurtherLinkName(FclRestore& job, const std::string& name) {
    std::vector<_HLElementByIndex>* group = openGroup(job);
    if (group == nullptr) {
        FCL_LOG(2, "+++22+++HLDEBUG RBI CHECK FOR ERROR");
        return;
    }
    std::string dest = translateLinkName(job, name, "+++22+++mapping information tell to not restore this file");
    if (dest.empty()) {
        return;
    }
    _HLElementByIndex element;
    element.name = dest;
    element.tobeoverwritten =
        IfHLToBeOverWritten(dest, group->front().mtime, job._factory, job._event, dummyHlinkVar, false);
    addGroupName(job, element);
    _HLElementByIndex& primary = group->front();
    FCL_LOG(2, "++++++HLDEBUG RBI Primary Link Name %s", primary.name.c_str());
    ignoreOptionalNames(job, true);
    for (size_t i = 1; i < group->size(); ++i) {
        _HLElementByIndex& member = (*group)[i];
        if (member.completed != 0) {
            continue;
        }
        FCL_LOG(2, "HLDEBUG RBI Secondary Link Original name: %s Tranlsated Name %s, tobeoverwritten %d ", name.c_str(),
                member.name.c_str(), member.tobeoverwritten ? 1 : 0);
        member.completed = 1;
        if (job._factory->getValidateOnlyOption()) {
            fclstream::recordName(job, member.name, job._factory->getErrCode());
        } else if (!member.tobeoverwritten) {
            fclstream::recordName(job, member.name, keptNameId(job, member.name, fclitem::kSkippedMissing));
        } else if (!primary.primaryEnded || primary.stubGroup ||
                   !(primary.restored ||
                     (primary.kept && keptFileIsWhole(job, primary.name, primary.size, primary.mtime)))) {
            FCL_ERROR("[%s] is not linked: the first name of its group [%s] %s", member.name.c_str(),
                      primary.name.c_str(),
                      primary.refused ? "was refused"
                      : primary.kept  ? "was kept, and what stands there is not the group's file as a restore left it"
                                      : "was not restored by this job");
            fclstream::recordName(job, member.name, fclitem::kCreateFailed);
        } else if (CreateHLDirTree(primary.name, member.name, primary.mtime, job._factory, job._event)) {
            fclstream::recordName(job, member.name, job._factory->getErrCode());
        } else {
            fclstream::recordName(job, member.name, fclitem::kCreateFailed);
        }
    }
}

void fclstream::closeOutLinkGroup(FclRestore& job, bool fromHeader) {
    if (job.realLinkPathsMap.empty() && job.previousName.empty()) {
        // Every header after the second asks: most items belong to no group.
        return;
    }
    auto group = job.realLinkPathsMap.find(job.previousName);
    if (group != job.realLinkPathsMap.end()) {
        std::vector<_HLElementByIndex>& names = group->second;
        for (size_t i = 1; i < names.size(); ++i) {
            if (names[i].completed == 0) {
                names[i].completed = 1;
                fclstream::recordName(job, names[i].name, fclitem::kSkippedMissing);
            }
        }
        // Only a file this job made at the destination is ever removed.
        if (!names.empty() && names[0].baseFile && names[0].restored) {
            FCL_LOG(4, fromHeader ? "Unlinking HlinkBaseFile = %s" : "Unlinking %s ", names[0].name.c_str());
            unlink_utf(names[0].name.c_str());
        }
    }
    forgetOpenGroup(job);
}

bool fclstream::stubWasRestored(FclRestore& job, const std::string& destination, EntryIdentity* restored) {
    const std::vector<_HLElementByIndex>* group = openGroup(job);
    if (group == nullptr) {
        return false;
    }
    const _HLElementByIndex& stub = group->front();
    if (!stub.stubGroup || !stub.primaryEnded || !stub.restored || job._linkGroupFiles.count(destination) == 0) {
        return false;
    }
    restored->device = stub.device;
    restored->inode = stub.inode;
    return true;
}

bool fclstream::inLinkGroup(FclRestore& job) {
    return openGroup(job) != nullptr;
}

void fclstream::notePrimaryEnd(FclRestore& job, const std::string& destination, unsigned long code, bool hadObject,
                               const EntryIdentity& made) {
    FclRestoreUNIX& unix = *job._fclRestoreUnix;
    const bool baseFile = unix._hlinkBaseFile;
    // The flag belongs to the item that just ended; the next one starts without it.
    unix._hlinkBaseFile = false;
    std::vector<_HLElementByIndex>* group = openGroup(job);
    if (group == nullptr) {
        return;
    }
    _HLElementByIndex& primary = group->front();
    if (primary.primaryEnded) {
        return;
    }
    if (primary.stubGroup) {
        // A stub's copies are made from the stub only when this job restored it, from the name it restored it at:
        // what stands at the stub's name otherwise (a file the job kept, or anything at a name it refused) is not
        // the stub (stubWasRestored).
        primary.primaryEnded = true;
        // Its entry unknown, it could not be told from what stands at its name later: no copy is made of it.
        primary.restored = hadObject && !destination.empty() && code == 0 && made.inode != 0;
        if (primary.restored) {
            job._linkGroupFiles.insert(destination);
            primary.device = made.device;
            primary.inode = made.inode;
        }
        return;
    }
    primary.primaryEnded = true;
    const bool atItsName = hadObject && !destination.empty() && primary.name == destination;
    primary.restored = atItsName && code == 0;
    if (primary.restored) {
        job._linkGroupFiles.insert(primary.name);
    }
    primary.kept = atItsName && (code == fclitem::kSkippedExisting || code == fclitem::kSkippedNotOverwritten);
    primary.baseFile = baseFile && primary.restored;
}

// ---- the steps of an item's file header ----

bool fclstream::applyHardLinkNames(FclRestore& job, CXFileHeader* hdr, FSRPreHeader* prehdr) {
    auto group = job.realLinkPathsMap.find(job.previousName);
    if (group == job.realLinkPathsMap.end() || group->second.empty()) {
        if (job._exchangeFlag) {
            FCL_LOG(2, "++++++HLDEBUG RBJ Exchange flag has been set for %s", hdr->h_filename);
            return false;
        }
        if (hasPlaceholderName(hdr)) {
            FCL_LOG(2, "++++++HLDEBUG RBJ Received Phony Name %s", hdr->h_filename);
            fclstream::markNamedByOptionalHeaders(job);
            job._hlroKeptFirstName.clear();
            job._savedFileHeader = *hdr;
            job._savedPreHeader = *prehdr;
            return false;
        }
        return true;
    }
    const _HLElementByIndex& primary = group->second.front();
    const bool placeholder = hasPlaceholderName(hdr);
    if (placeholder || (primary.stubGroup && !g_bStubWithNoData) || job._exchangeFlag) {
        if (primary.refused) {
            // The item's only name is the one its pre-header could not hold: it fails under that name, which no
            // header holds either, so its line goes now and its end records none.
            FCL_ERROR("[%s] takes the first name of its group, which was refused; the item is not restored",
                      hdr->h_filename);
            job._factory->setErrCode(fclitem::kPathTooLong);
            job.HandleRestoreFileUpdate(primary.name.c_str(), static_cast<int>(fclitem::kPathTooLong), nullptr, "");
            job._itemRecordedAtHeader = true;
            return false;
        }
        if (job._exchangeFlag) {
            FCL_LOG(4, "will copy preHeader name '%s'", primary.name.c_str());
            fclstream::markExchangeItem(job, false);
        } else if (placeholder) {
            FCL_LOG(2, "++++++HLDEBUG RBI Received Phony Name %s", hdr->h_filename);
        }
        if (!fclstream::renameItem(job, hdr, primary.name, false, "primary link name")) {
            return false;
        }
        FCL_LOG(2, "++++++HLDEBUG RBI Primary Link Name %s", hdr->h_filename);
        fclstream::ignoreOptionalNames(job, true);
    }
    return true;
}

void fclstream::noteFirstHardLinkName(FclRestore& job, CXFileHeader* hdr, FSRPreHeader* prehdr) {
    const uint32_t firstLink = FSR_PREHDR_HARD_LINK | FSR_PREHDR_FIRST_NAME;
    if ((prehdr->flags & firstLink) != firstLink || job._ro == nullptr) {
        return;
    }
    job._hlTranslatedName = job._ro->getTranslatedPathname();
    auto group = job.realLinkPathsMap.find(job.previousName);
    if (group == job.realLinkPathsMap.end() || group->second.empty()) {
        return;
    }
    _HLElementByIndex& primary = group->second.front();
    primary.name = job._hlTranslatedName;
    // The item brought its own name: the group's first name is the one it is restored under.
    primary.refused = false;
    primary.size = hdr->h_size;
    // Set afresh for this primary: a flag left from another group would have it removed at its group's end.
    job._fclRestoreUnix->_hlinkBaseFile = false;
    primary.tobeoverwritten = IfHLToBeOverWritten(job._hlTranslatedName, hdr->h_mtime, job._factory, job._event,
                                                  job._fclRestoreUnix->_hlinkBaseFile, true);
    primary.mtime = hdr->h_mtime;
    job._savedFileHeader = *hdr;
    job._savedPreHeader = *prehdr;
    FCL_LOG(2, "HLDEBUG RBI Original name: %s Tranlsated Name %s ", hdr->h_filename, job._hlTranslatedName.c_str());
}

// ---- the names of an item whose header carried only a placeholder name ----

namespace {

// The name a PL_FS_OPT_HDR2 carries, bounded by both the length given and the buffer's own payload length.
std::string nameOf(void* buf, int length) {
    const auto* bufferHeader = static_cast<const PipelineBufHeader_t*>(buf);
    const size_t held = ntohl(bufferHeader->payloadLength);
    const size_t given = length > 0 ? static_cast<size_t>(length) : 0;
    const char* text = reinterpret_cast<const char*>(PipelineBufPayload(buf));
    return std::string(text, strnlen(text, std::min(given, held)));
}

// For a name longer than a header holds: the stand-in a long path's header carries, named by the item's inode. The
// object is made under it and given the name itself before it opens, as a long path's object is.
std::string standInFor(const std::string& name, const CXFileHeader& hdr) {
    return fclarchive::longPathStandIn(name, (static_cast<uint64_t>(hdr.h_inoHigh) << 32) | hdr.h_inoLow);
}

// The first restored name: the item's object is made and opened under it.
void openFirstName(FclRestore& job, const std::string& name, unsigned long version) {
    FsRestoreObjectsFactory* factory = job._factory;
    std::string dest =
        fclstream::translateLinkName(job, name, "+++23+++mapping information tell to not restore this file");
    if (dest.empty()) {
        return;
    }
    FclRestoreUNIX& unix = *job._fclRestoreUnix;
    unix._hlinkBaseFile = false;
    const bool overwrite =
        IfHLToBeOverWritten(dest, job._savedFileHeader.h_mtime, factory, job._event, unix._hlinkBaseFile, true);
    if (!overwrite && !unix._hlinkBaseFile) {
        // The destination stays as it is. When it is the item's file as a restore left it (a cut job named it and
        // was stopped before the other names), they are linked to it; otherwise the next name is tried as the object's.
        fclstream::setHeaderName(&job._savedFileHeader, dest, false);
        fclstream::recordName(job, dest, fclstream::keptNameId(job, dest, fclitem::kSkippedExisting));
        if (fclstream::keptFileIsWhole(job, dest, job._savedFileHeader.h_size, job._savedFileHeader.h_mtime)) {
            job._hlroKeptFirstName = dest;
        }
        return;
    }
    const std::string own(fclpath::withoutTrailingSlashes(name));
    const bool fits = fclstream::setHeaderName(&job._savedFileHeader, own, false);
    if (!fits && !fclstream::setHeaderName(&job._savedFileHeader, standInFor(own, job._savedFileHeader), false)) {
        FCL_ERROR("The name [%s] does not fit the item's header; it is not restored", own.c_str());
        unix._hlinkBaseFile = false;
        fclstream::recordName(job, dest, fclitem::kPathTooLong);
        return;
    }
    factory->setErrCode(0);
    // The item the job is at is this name's now: its header gave only a placeholder, and the FIR heard of none.
    job.noteNamedItem(own);
    try {
        fclstream::holdLinkObject(job, factory->createRestoreObject(&job._savedFileHeader, version));
        if (job.HLRO != nullptr && !fits) {
            job.HLRO->resetFilePath(own, &job._savedFileHeader, static_cast<int>(version));
        }
    } catch (const ClExceptError& e) {
        FCL_LOG(2, "+++++?????22????????????+HLDEBUG RBJ Optional Header for %s", name.c_str());
        factory->setErrCode(static_cast<unsigned long>(e.getErrCode()));
        fclstream::releaseLinkObject(job);
    } catch (const std::bad_alloc&) {
        fclstream::releaseLinkObject(job);
    }
    if (job.HLRO == nullptr) {
        if (factory->getErrCode() == 0) {
            fclstream::noteNoMemory(job);
        }
    } else {
        job.HLRO->setArchFileAppType(job._archFileAppType);
        job.HLRO->setDocRestore(job.m_docRestore);
        if (job.IsDontRestoreData()) {
            // It changes an entry that may have other names: only once its own names have all come can its open tell
            // whether they are all the job's.
            job._hlroOpensAfterNames = true;
        } else if (job.HLRO->openObject() == 0) {
            FCL_LOG(1, "openObject() failed for '%s'", job.HLRO->getTranslatedPathname().c_str());
            fclstream::releaseLinkObject(job);
        }
    }
    // The base-file flag goes with the object it was set for, and only while there is one.
    job._hlroBaseFile = job.HLRO != nullptr && unix._hlinkBaseFile;
    unix._hlinkBaseFile = false;
    if (job.HLRO == nullptr) {
        const unsigned long code = factory->getErrCode();
        fclstream::recordName(job, dest, code != 0 ? code : fclitem::kCreateFailed);
    }
    // An object that opened is recorded at the item's end, with what became of its data.
}

// The factory's code and the byte range are the object's while it takes data: a later name's naming, which sets the
// range its own mapping gives, and its link leave them as they found them.
class KeepsObjectState {
public:
    explicit KeepsObjectState(FsRestoreObjectsFactory* factory)
        : factory_(factory), code_(factory->getErrCode()), range_(fileRange) {}
    ~KeepsObjectState() {
        factory_->setErrCode(code_);
        fileRange = range_;
    }
    KeepsObjectState(const KeepsObjectState&) = delete;
    KeepsObjectState& operator=(const KeepsObjectState&) = delete;

    // Whether the range of the name named last cuts the data as the object's does (an end at or below 0 is none).
    bool sameRangeAsNamed() const {
        auto end = [](long value) { return value > 0 ? value : -1L; };
        return fileRange.start == range_.start && end(fileRange.end) == end(range_.end);
    }

private:
    FsRestoreObjectsFactory* factory_;
    unsigned long code_;
    fileRange_t range_;
};

void linkLaterName(FclRestore& job, const std::string& name) {
    FCL_LOG(2, "++++++HLDEBUG +++2 RBJ HLRO IS   [%p]", static_cast<void*>(job.HLRO));
    FsRestoreObjectsFactory* factory = job._factory;
    const KeepsObjectState keep(factory);
    std::string dest =
        fclstream::translateLinkName(job, name, "+++24+++mapping information tell to not restore this file");
    if (dest.empty()) {
        return;
    }
    std::string primary = job.HLRO != nullptr ? job.HLRO->getTranslatedPathname() : job._hlroKeptFirstName;
    if (!keep.sameRangeAsNamed()) {
        // Linked, the name would hold the bytes of the other name's range instead of its own.
        FCL_ERROR("[%s] is not linked to [%s]: its mapping restores another byte range of their data", dest.c_str(),
                  primary.c_str());
        fclstream::recordName(job, dest, fclitem::kItemFailed);
        return;
    }
    const uint64_t archiveTime = job._savedFileHeader.h_mtime;
    if (!IfHLToBeOverWritten(dest, archiveTime, factory, job._event, dummyHlinkVar, false)) {
        fclstream::recordName(job, dest, fclstream::keptNameId(job, dest, fclitem::kSkippedMissing));
    } else if (job.HLRO != nullptr) {
        // The object's file has no name yet, and a name linked now would show it partial: linked at the item's end.
        fclstream::queueLinkedName(job, dest);
    } else {
        const bool linked = CreateHLDirTree(primary, dest, archiveTime, factory, job._event);
        if (linked) {
            FCL_LOG(2, "sending update for %s", dest.c_str());
        }
        fclstream::recordName(job, dest, linked ? factory->getErrCode() : fclitem::kCreateFailed);
    }
}

}  // namespace

void FclRestore::OnBufferPlFsOptHdr2(void* buf, int length) {
    std::string name = nameOf(buf, length);
    const unsigned long version = (_savedPreHeader.flags & FSR_PREHDR_HAS_VERSION) != 0 ? _savedPreHeader.version : 0;
    FCL_LOG(2, "++++++HLDEBUG Optional Header 2 for %s bIgnoreOptHeaders %d bDelayOpenObject %d", name.c_str(),
            bIgnoreOptHeaders ? 1 : 0, bDelayOpenObject ? 1 : 0);
    if (bIgnoreOptHeaders) {
        FCL_LOG(2, "++++++HLDEBUG RBI Ignoring Optional Header for %s", name.c_str());
        return;
    }
    if (!bDelayOpenObject) {
        FCL_LOG(0, "WARNING:  Ignoring PL_FS_OPT_HDR2 buffer as not relevant on Unix.");
        return;
    }
    FCL_LOG(2, "++++++HLDEBUG RBJ Optional Header for %s", name.c_str());
    if (_factory == nullptr || name.empty()) {
        return;
    }
    fclprogress::noteItemTaken(*this, name);
    // Named as the item's other names are, or it would lie under none of the job's (rewritten) source paths.
    std::string mapped;
    if (fclstream::referenceCopyName(*this, name, mapped)) {
        name = mapped;
    }
    if (HLRO == nullptr && _hlroKeptFirstName.empty()) {
        openFirstName(*this, name, version);
    } else {
        linkLaterName(*this, name);
    }
}
