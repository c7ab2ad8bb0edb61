/*
 * Vets each message an external FIR relays and returns the reason to refuse it, or "" to let it
 * pass. checkPeerDestination is the entry point: it refuses any message code outside
 * kPeerMessages, then hands a parameters record to checkParams and an init-data record to
 * checkInitData, letting other listed messages pass unread. checkParams requires an out-of-place
 * restore, no option bit outside kPeerOptions, and a destination within the host's destination
 * however its backslashes are read. checkInitData takes only the application types
 * peerAppTypeTaken allows, with no reserved options and no file-name extension marker.
 */
#include "tools/fcl-restore/PeerJobCheck.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/apps/ApplicationTypes.h"
#include "platform/tasks/CExtendedOptions.h"
#include "protocol/ApplicationTypes.h"
#include "protocol/FsrMessages.h"
#include "tools/fcl-restore/HostPaths.h"

namespace fclhost {
namespace {

// The init data's marker that turns on the file-name extension (the text is the engine's).
constexpr char kExtensionMarker[] = "for clrestore file extension";

// The messages a restore of files sends: those of the host's own FIR.
constexpr unsigned long kPeerMessages[] = {
    FSR_MSG_INIT_DATA,   FSR_MSG_SET_PARAMS,     FSR_MSG_SRC_PATH,         FSR_MSG_OPEN_ARCHIVE,
    FSR_MSG_READ_ALL,    FSR_MSG_SEEK_TO_OFFSET, FSR_MSG_CLOSE_ARCHIVE,    FSR_MSG_WAIT_ARCHIVE_CLOSED,
    FSR_MSG_RESTORE_END, FSR_MSG_STOP,           FSR_MSG_ERROR_REPORT_7_0,
};

// One bit of the options word and the phrase a refusal uses for it; refusedOptions matches it
// against a single bit at a time, so `bit` holds exactly one set bit.
struct KnownBit {
    uint64_t bit;
    const char* what;
};

// What each refused bit of the options word would make of the job.
constexpr KnownBit kRefusedBits[] = {
    {FSR_OPT_COMPONENT_INDEXING, "component indexing, which names items by their last two components"},
    {FSR_OPT_INDEX_CACHE, "an index-cache restore, which keeps no results and names items by other rules"},
    {FSR_OPT_SYNTHETIC_FULL, "a synthetic full, which writes every item at its source path"},
    {FSR_OPT_SPAWNED_RESTORE, "a spawned restore, which keeps no results"},
    {0x2000, "a virtual-server backup type"},
    {0x4000, "a virtual-server backup type"},
    {0x8000, "a virtual-server backup type"},
    {FSR_OPT_NDMP, "an NDMP restore"},
    {FSR_OPT_PG_LOG_RESTORE, "a PostgreSQL log restore"},
    {FSR_OPT_INDEX_RECONSTRUCTION, "an index reconstruction, which names items by their index path"},
    {FSR_OPT_ACL_ONLY, "a restore of access-control lists only"},
    {FSR_OPT_DEST_IS_FILE, "a destination that names the file itself, where every item is written"},
};

// Lowercase hex with a 0x prefix, used for option bits and message codes; 24 bytes hold the
// prefix, up to 16 digits and the terminator.
std::string hex(uint64_t value) {
    char text[24];
    snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Walks all 64 bits from the lowest and names each set bit that kPeerOptions does not allow, with
// its kRefusedBits phrase or a generic one; "" when every set bit is allowed. For example, if only
// 0x1 were allowed, options 0x4001 would give "0x4000 (a virtual-server backup type)".
std::string refusedOptions(uint64_t options) {
    std::string named;
    for (int shift = 0; shift < 64; ++shift) {
        const uint64_t bit = uint64_t(1) << shift;
        if ((options & bit) == 0 || (kPeerOptions & bit) != 0) {
            continue;
        }
        const auto known = std::find_if(std::begin(kRefusedBits), std::end(kRefusedBits),
                                        [bit](const KnownBit& k) { return k.bit == bit; });
        // Names are joined with ", ", so several refused bits come back as one list in ascending
        // bit order.
        named += (named.empty() ? "" : ", ") + hex(bit) + " (" +
                 (known != std::end(kRefusedBits) ? known->what : "a bit this host does not know") + ")";
    }
    return named;
}

// The checks run in order (out-of-place bit, refused bits, destination) and only the first failure
// is returned.
std::string checkParams(const FSRSetParams& params, const std::string& destDir) {
    if ((params.options & FSR_OPT_OUT_OF_PLACE) == 0) {
        return "the FIR asked for a restore in place, which writes outside the destination " + destDir;
    }
    const std::string refused = refusedOptions(params.options);
    if (!refused.empty()) {
        return "the FIR asked for options this host does not take from a FIR, as they could put items elsewhere "
               "than under the destination " +
               destDir + ": " + refused;
    }
    // Some of the engine's checks read '\' as '/'.
    const std::string asked = askedDestination(params);
    // askedDestination has already dropped leading spaces, so " /x" counts as absolute, while a
    // destination of spaces alone arrives empty and is refused here.
    if (asked.empty() || asked[0] != '/') {
        return "the FIR named the destination \"" + asked + "\", which is not an absolute path";
    }
    std::string slashed = asked;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    // The destination passes only when both the text as sent and its copy with every '\' made '/'
    // lie within destDir.
    if (!isWithin(asked, destDir) || !isWithin(slashed, destDir)) {
        return "the FIR named the destination " + asked + ", which lies outside the destination " + destDir;
    }
    return "";
}

// Lists in ascending decimal every type below 0x100 that peerAppTypeTaken accepts; types from
// 0x100 up are not scanned, so none of them would appear.
std::string takenAppTypes() {
    std::string list;
    for (uint64_t type = 0; type < 0x100; ++type) {
        if (peerAppTypeTaken(type)) {
            list += (list.empty() ? "" : ", ") + std::to_string(type);
        }
    }
    return list;
}

// The application type is checked first, then reserved options, then the extension marker; the
// first refusal is returned.
std::string checkInitData(const FSRInitData& init) {
    if (!peerAppTypeTaken(init.appType)) {
        return "the FIR asked for a job of application type " + std::to_string(init.appType) +
               ", which this host does not take from a FIR: only the Unix file-system types " + takenAppTypes() +
               " restore files where the host places them";
    }
    // A null reserved string is passed over; otherwise any key at all is a refusal, and each key
    // is quoted in the message.
    if (init.reservedString != nullptr) {
        const CExtendedOptions options(init.reservedString);
        std::string keys;
        for (const auto& option : options.options()) {
            keys += (keys.empty() ? "\"" : ", \"") + option.first + "\"";
        }
        if (!keys.empty()) {
            return "the FIR sent the reserved options " + keys +
                   ", which this host does not take from a FIR: they choose other kinds of job, which put items "
                   "elsewhere";
        }
    }
    // Only an exact match with the marker turns the extension on, so only then is it refused; a
    // null restoreSuffix is shown as empty.
    if (init.suffixTag != nullptr && strcmp(init.suffixTag, kExtensionMarker) == 0) {
        return std::string("the FIR asked for the file-name extension \"") +
               (init.restoreSuffix != nullptr ? init.restoreSuffix : "") +
               "\", which this host does not take from a FIR: it renames every file restored";
    }
    return "";
}

}  // namespace

bool peerAppTypeTaken(uint64_t appType) {
    // Greenplum's shared type and the cloud applications' are named by rules of their own; the others of the set are
    // only ever taken as a set.
    return isUnixFileSystemAppType(appType) && appType != fclapps::kGreenplumSharedAppType &&
           appType != fclapps::kCloudAppsAppType;
}

// A null destDir gives ""; only leading spaces are dropped. For text that is all spaces,
// find_first_not_of gives npos and erase clears the whole string.
std::string askedDestination(const FSRSetParams& params) {
    std::string asked = params.destDir != nullptr ? params.destDir : "";
    asked.erase(0, asked.find_first_not_of(' '));
    return asked;
}

std::string checkPeerDestination(unsigned long code, const char* record, unsigned long length,
                                 const std::string& destDir) {
    // Codes are checked before any record is read, so an unlisted message is refused whatever it
    // carries.
    if (std::find(std::begin(kPeerMessages), std::end(kPeerMessages), code) == std::end(kPeerMessages)) {
        return "the FIR sent message " + hex(code) +
               ", which this host does not take from a FIR: it restores files out of place into the destination " +
               destDir + " and relays only the messages of such a job";
    }
    if (code == FSR_MSG_SET_PARAMS) {
        // The record must be present and at least sizeof(FSRSetParams) long before it is read as
        // one; a shorter one is refused.
        if (record == nullptr || length < sizeof(FSRSetParams)) {
            return "the FIR sent the job's parameters without their record";
        }
        return checkParams(*reinterpret_cast<const FSRSetParams*>(record), destDir);
    }
    if (code == FSR_MSG_INIT_DATA) {
        if (record == nullptr || length < sizeof(FSRInitData)) {
            return "the FIR sent the job's init data without its record";
        }
        return checkInitData(*reinterpret_cast<const FSRInitData*>(record));
    }
    // Listed messages other than the parameters and the init data carry nothing checked here, so
    // they pass.
    return "";
}

}  // namespace fclhost
