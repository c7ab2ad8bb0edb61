// The application rules of the file-header handler: which rule a job's header goes through, and each rule.
#include "clRestore/stream/FileHeaderRules.h"

#include <algorithm>
#include <string>
#include <vector>

#include "clRestore/engine/AppTypes.h"
#include "clRestore/engine/FclRestore.h"
#include "clRestore/options/FclRestoreUNIX.h"
#include "clRestore/stream/HeaderName.h"
#include "clRestore/support/ItemErrorIds.h"
#include "platform/apps/ApplicationTypes.h"
#include "platform/log/LogWriter.h"
#include "platform/support/FXPath.h"
#include "platform/support/FXString.h"
#include "protocol/FsrMessages.h"

namespace fclstream {
namespace {

// The type bits of h_mode: isDirectory compares them with kTypeDirectory, while fakeDirectoryRule
// compares the whole h_mode with kTypeDirectory, so there only a mode with no other bits set
// passes.
constexpr uint64_t kTypeMask = 0xF000;
constexpr uint64_t kTypeDirectory = 0x4000;

// postgresRule erases sizeof minus the terminator, 5 bytes, of this prefix. It also builds the
// log-path prefix by joining it before m_pgSrcWalDir.
const char kPgDataPrefix[] = "/data";
const char kNoBrowse[] = "+NOBROWSE+";
const char kSybaseDevices[] = "~WZ_SYB_DEVICES~";
// Any name that contains this string anywhere is skipped by markerRule.
const char kMarker[] = "{20d03aa2-7726-42d8-8381-fdda7a8a1c47}";
// greenplumDumpRule searches with rfind, so the last occurrence wins: "/a/db_dumps/b/db_dumps/x"
// becomes "/db_dumps/x".
const char kDbDumps[] = "/db_dumps/";
const char kCommitLog[] = "#COMMITLOG#";

// The item goes on with `name`, or fails when it does not fit the header.
unsigned long rename(CXFileHeader* hdr, const std::string& name, bool updateLength) {
    // 0 lets the item go on. kPathTooLong is returned as the item's code when setHeaderName
    // reports that the name does not fit.
    if (!setHeaderName(hdr, name, updateLength)) {
        FCL_ERROR("The rewritten name of [%s] does not fit the header (%zu bytes)", hdr->h_filename, name.size());
        return fclitem::kPathTooLong;
    }
    return 0;
}

bool startsWith(const std::string& s, const std::string& prefix) {
    // compare clamps its length to the size of s, so a string shorter than the prefix compares
    // unequal: startsWith("/dat", "/data/") is false.
    return s.compare(0, prefix.size(), prefix) == 0;
}

bool isDirectory(const CXFileHeader* hdr) {
    return (hdr->h_mode & kTypeMask) == kTypeDirectory;
}

long slashCount(const std::string& name) {
    return static_cast<long>(std::count(name.begin(), name.end(), '/'));
}

unsigned long postgresRule(FclRestore& job, CXFileHeader* hdr) {
    FclRestoreUNIX& unix = *job._fclRestoreUnix;
    std::string name = hdr->h_filename;
    FCL_LOG(9, "Check for /data/ prefix. Filename %s", name.c_str());
    // With no WAL directory set, the prefix is stripped only when none of block-level live
    // restore, snap archive or indexing V2 is on. With one set, only names under "/data" plus that
    // directory are stripped.
    if (startsWith(name, "/data/")) {
        const std::string& walDir = unix.m_pgSrcWalDir;
        FCL_LOG(6, "m_pgSrcWalDir is %s", walDir.c_str());
        bool strip = false;
        if (walDir.empty()) {
            strip = !unix.IsFsBlockLevelLiveRestore() && !unix._snapArchive && !unix._useIndexingV2;
            if (strip) {
                FCL_LOG(6, "/data/ prefix to be removed from %s", name.c_str());
            }
        } else if (startsWith(name, kPgDataPrefix + walDir)) {
            strip = true;
            FCL_LOG(6, "/data/ prefix to be removed from log path %s", name.c_str());
        }
        if (strip) {
            // Only "/data" goes, so the '/' after it stays and the name remains absolute:
            // "/data/pg_wal/0001" becomes "/pg_wal/0001".
            name.erase(0, sizeof kPgDataPrefix - 1);
            rename(hdr, name, true);
            FCL_LOG(9, "Updated filename %s", hdr->h_filename);
        }
    }
    // This test runs whether or not the name was stripped, and it matches postmaster.pid anywhere
    // in the path.
    if (name.find("postmaster.pid") != std::string::npos) {
        FCL_LOG(0, "Skip %s", name.c_str());
        return fclitem::kSkippedByRule;
    }
    return 0;
}

// Drops the first two components. In "/a/b/c/d" the search from index 1 finds '/' at 2 and then at
// 4, giving "/c/d". "/a/b" has no second slash and is left as it is.
unsigned long documentumRule(CXFileHeader* hdr) {
    const std::string name = hdr->h_filename;
    const size_t first = name.find('/', 1);
    if (first == std::string::npos) {
        return 0;
    }
    const size_t second = name.find('/', first + 1);
    return second == std::string::npos ? 0 : rename(hdr, name.substr(second), true);
}

unsigned long mySqlRule(FclRestore& job, CXFileHeader* hdr) {
    FCL_LOG(6, " h_filename = [%s]", hdr->h_filename);
    bool browse = true;
    const std::string name = hdr->h_filename;
    const size_t marker = name.find(kNoBrowse);
    if (marker != std::string::npos) {
        browse = false;
        // Only what follows the marker is kept: "/x+NOBROWSE+/db/t" becomes "/db/t". Finding the
        // marker also switches the metadata fetch to non-browse.
        rename(hdr, name.substr(marker + sizeof kNoBrowse - 1), true);
        FCL_LOG(6, " h_filename = [%s]", hdr->h_filename);
    }
    // A nonzero result ends the job through terminateOnFatalError, and the current item is
    // reported as skipped.
    if (job.fetchMySqlIndexMetadataOnce(browse) != 0) {
        FCL_LOG(0, "FetchMySqlIndexMetadata failed.i Fatal error");
        job.terminateOnFatalError();
        return fclitem::kSkippedByRule;
    }
    return 0;
}

unsigned long sybaseRule(CXFileHeader* hdr) {
    const std::string name = hdr->h_filename;
    if (name.find(kSybaseDevices) == std::string::npos) {
        return 0;
    }
    // The last '/' or '\\' bounds the encoded device name. A name ending in a separator has
    // nothing after it and is left unchanged.
    const size_t last = name.find_last_of("/\\");
    if (last == std::string::npos || last + 1 == name.size()) {
        return 0;
    }
    std::string device = name.substr(last + 1);
    // Each '~' becomes '/': a last component "~dev~sybase~d1" becomes "/dev/sybase/d1".
    std::replace(device.begin(), device.end(), '~', '/');
    const unsigned long rc = rename(hdr, device, true);
    FCL_LOG(0, "decoded header file name [%s]", hdr->h_filename);
    return rc;
}

unsigned long markerRule(CXFileHeader* hdr) {
    if (std::string(hdr->h_filename).find(kMarker) == std::string::npos) {
        return 0;
    }
    FCL_LOG(2, "Skip restoring %s", hdr->h_filename);
    return fclitem::kSkippedByRule;
}

unsigned long greenplumDumpRule(CXFileHeader* hdr) {
    const std::string name = hdr->h_filename;
    const size_t at = name.rfind(kDbDumps);
    if (at == std::string::npos) {
        FCL_ERROR("Greenplum restore: Source Path [%s] does not contain /db_dumps/", name.c_str());
        // A dump name without the directory is only logged. Returning 0 lets the item go on under
        // its own name.
        return 0;
    }
    const unsigned long rc = rename(hdr, name.substr(at), false);
    FCL_LOG(6, " File Name is [%s] ", hdr->h_filename);
    return rc;
}

// Piece `index` of a name split at '/' with its leading empty piece; a piece the name lacks is empty.
std::string piece(const std::vector<std::string>& pieces, size_t index) {
    return index < pieces.size() ? pieces[index] : std::string();
}

std::string lastComponent(const std::string& name) {
    std::string parent;
    std::string last;
    FXPath::SplitParentPath(name, parent, last);
    return last;
}

// path is taken by value, so nesting joined(joined(a, b), c) builds a/b/c without changing the
// caller's strings.
std::string joined(std::string path, const std::string& part) {
    FXPath::Append(path, part, 0);
    return path;
}

std::string mapped(const std::map<std::string, std::string>& table, const std::string& key) {
    auto found = table.find(key);
    // A key missing from the table gives an empty string, and the caller joins that as it is.
    return found != table.end() ? found->second : std::string();
}

unsigned long skipDirectory(CXFileHeader* hdr) {
    FCL_LOG(0, " Skipping restore of this directory {%s]", hdr->h_filename);
    return fclitem::kSkippedByRule;
}

unsigned long cassandraRule(FclRestoreUNIX& unix, CXFileHeader* hdr) {
    FCL_LOG(1, " Cassandra  Restore");
    const std::string name = hdr->h_filename;
    if (isDirectory(hdr)) {
        FCL_LOG(3, " Directory ");
        // Only directories with fewer than 6 slashes are skipped. Deeper directories are renamed
        // like files.
        if (slashCount(name) < 6) {
            return skipDirectory(hdr);
        }
    }
    std::vector<std::string> pieces;
    FXString::Split(name, "/", pieces);
    // Split keeps a leading empty piece. "/x/y/n1/ks/tb/f.db" gives node "n1" and key "ks:tb", and
    // the item becomes data dir / table dir / "f.db".
    const std::string node = piece(pieces, 3);
    const std::string dataDir = mapped(unix._cassandraDataDirs, node);
    FCL_LOG(0, "Node: %s, data dir: %s", node.c_str(), dataDir.c_str());
    const std::string key = piece(pieces, 4) + ":" + piece(pieces, 5);
    FCL_LOG(1, "  Search param [%s]", key.c_str());
    auto table = unix._cassandraTableDirs.find(CQiString(key.c_str()));
    const std::string tableDir = table != unix._cassandraTableDirs.end() ? table->second.c_str() : "";
    FCL_LOG(1, " File header [%s]", tableDir.c_str());
    const unsigned long rc = rename(hdr, joined(joined(dataDir, tableDir), lastComponent(name)), false);
    FCL_LOG(0, " Destination header [%s]", hdr->h_filename);
    return rc;
}

unsigned long cassandraStagedRule(FclRestoreUNIX& unix, CXFileHeader* hdr) {
    FCL_LOG(1, " Cassandra Staged Restore");
    const std::string name = hdr->h_filename;
    if (isDirectory(hdr)) {
        FCL_LOG(3, " Directory ");
        // Every directory is skipped in a staged restore, whatever its depth.
        return skipDirectory(hdr);
    }
    std::vector<std::string> pieces;
    FXString::Split(name, "/", pieces);
    const std::string node = piece(pieces, 3);
    const std::string stagingDir = mapped(unix._cassandraStagingLocs, node);
    FCL_LOG(0, "Node: %s, staging dir: %s", node.c_str(), stagingDir.c_str());
    // A name whose fifth piece is the commit-log marker goes to stagingDir/#COMMITLOG#/last
    // component. Any other name is joined whole under the staging dir.
    const std::string renamed = piece(pieces, 4) == kCommitLog
                                    ? joined(joined(stagingDir, kCommitLog), lastComponent(name))
                                    : joined(stagingDir, name);
    const unsigned long rc = rename(hdr, renamed, false);
    FCL_LOG(0, " Destination header [%s]", hdr->h_filename);
    return rc;
}

// Drops the first `components` components of the name (MongoDB one, Splunk two). A name with exactly that many '/'
// is a top directory: it becomes "/" and is not restored.
unsigned long dropComponents(CXFileHeader* hdr, const char* title, size_t components, const char* skipLine) {
    FCL_LOG(3, "%s", title);
    const std::string name = hdr->h_filename;
    if (isDirectory(hdr)) {
        FCL_LOG(6, " Directory  SlashCount=%ld name=%s", slashCount(name), name.c_str());
    } else {
        FCL_LOG(6, " File       SlashCount=%ld name=%s", slashCount(name), name.c_str());
    }
    size_t at = std::string::npos;
    // The loop looks for components+1 slashes and cuts the name at the last one it finds. With 1
    // component, "/db/col/f" has slashes at 0 and 3 and becomes "/col/f". A name with fewer
    // slashes than components, such as "db", is returned unchanged with 0.
    for (size_t found = 0; found <= components; ++found) {
        at = name.find('/', at == std::string::npos ? 0 : at + 1);
        if (at == std::string::npos) {
            if (found != components) {
                return 0;
            }
            rename(hdr, "/", false);
            FCL_LOG(0, "%s", skipLine);
            return fclitem::kSkippedByRule;
        }
    }
    return rename(hdr, name.substr(at), false);
}

unsigned long mongoDbRule(FclRestoreUNIX& unix, CXFileHeader* hdr) {
    const std::string& logRestore = unix._mongoDbLogRestorePath;
    // Without a log-restore path, one leading component is dropped. With one, every item,
    // directories included, goes to logRestore/local/last component.
    if (logRestore.empty()) {
        return dropComponents(hdr, "MongoDb Restore", 1, " Skipping restore of this directory [/]");
    }
    const std::string name = hdr->h_filename;
    std::string parent;
    std::string last;
    // A name that SplitParentPath cannot split is logged and keeps its name. Returning 0 lets it
    // go on.
    if (FXPath::SplitParentPath(name, parent, last).IsError()) {
        FCL_ERROR("Mongo Log restore: [%s] has no file name", name.c_str());
        return 0;
    }
    const unsigned long rc = rename(hdr, joined(joined(logRestore, "local"), last), false);
    FCL_LOG(5, "Mongo Log restore filepath converted from [%s] to [%s]", name.c_str(), hdr->h_filename);
    return rc;
}

unsigned long fakeDirectoryRule(FclRestore& job, CXFileHeader* hdr) {
    const FSRInitData* initData = job._initData;
    const uint64_t atime = hdr->h_atime;
    // Each condition must hold: a bare directory mode, a Unix file-system app type, a link count
    // of 1, and equal access, modify and change times. A job without init data never skips here.
    if (hdr->h_mode == kTypeDirectory && initData != nullptr && isUnixFileSystemAppType(initData->appType) &&
        hdr->h_nlink == 1 && atime == hdr->h_mtime && atime == hdr->h_ctime) {
        FCL_LOG(0, " Skipping restore of this directory [%s], Unix FAKE_ITEM and Mode 0x4000", hdr->h_filename);
        return fclitem::kSkippedByRule;
    }
    return 0;
}

// The rule of a job that is neither one of the database types above nor an in-place Documentum restore.
unsigned long otherApplicationRule(FclRestore& job, CXFileHeader* hdr) {
    FclRestoreUNIX& unix = *job._fclRestoreUnix;
    // Option 1 leaves the name as it is and option 2 cuts it at /db_dumps/. Only other values
    // reach the flag checks below.
    switch (job.getGreenplumRestoreOption()) {
        case 1:
            FCL_LOG(0, "Greenplum restore: Source FIFO Path [%s] ", hdr->h_filename);
            return 0;
        case 2:
            return greenplumDumpRule(hdr);
        default:
            break;
    }
    // The first flag that is set decides the rule. MongoDB and Splunk apply only outside a snap
    // archive, and a snap-archive job of either falls through to fakeDirectoryRule.
    if (unix._cassandraRestore) {
        return cassandraRule(unix, hdr);
    }
    if (unix._cassandraStagedRestore) {
        return cassandraStagedRule(unix, hdr);
    }
    if (unix._mongoDbRestore && !unix._snapArchive) {
        return mongoDbRule(unix, hdr);
    }
    if (unix._splunkRestore && !unix._snapArchive) {
        return dropComponents(hdr, "Splunk Restore", 2, "Skipping restore of this directory [/]");
    }
    return fakeDirectoryRule(job, hdr);
}

}  // namespace

unsigned long applyFileHeaderRules(FclRestore& job, CXFileHeader* hdr) {
    FCL_LOG(9, "IsIndexingV2=%s", job._fclRestoreUnix->_useIndexingV2 ? "True" : "False");
    if (job._initData == nullptr) {
        return otherApplicationRule(job, hdr);
    }
    const unsigned long appType = job._initData->appType;
    // Without set params the options count as 0, so a Documentum job then takes the in-place rule.
    const uint64_t options = job._setParams != nullptr ? job._setParams->options : 0;
    if (appType == fclapps::kPostgresAppType) {
        return postgresRule(job, hdr);
    }
    // An out-of-place Documentum job skips documentumRule and, like every other unlisted type,
    // goes to otherApplicationRule.
    if (appType == fclapps::kDocumentumAppType && (options & FSR_OPT_OUT_OF_PLACE) == 0) {
        return documentumRule(hdr);
    }
    if (appType == fclapps::kMySqlAppType) {
        return mySqlRule(job, hdr);
    }
    if (appType == fclapps::kSybaseAppType) {
        return sybaseRule(hdr);
    }
    if (appType == fclapps::kMarkerAppType) {
        return markerRule(hdr);
    }
    return otherApplicationRule(job, hdr);
}

}  // namespace fclstream
