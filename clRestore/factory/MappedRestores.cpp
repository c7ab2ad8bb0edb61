// The mapping of a mapped restore: filled once per job from the synchronised-restore path mapper, the MapFile and the
// job's XML entries, then looked up for every item by the longest source path that is the item or one of its
// ancestors.
#include <exception>
#include <list>
#include <vector>

#include "clRestore/engine/FclRestore.h"
#include "clRestore/factory/FsRestoreUnixObjectsFactory.h"
#include "clRestore/factory/MappingEntries.h"
#include "clRestore/objects/FsRestoreUnixObject.h"
#include "clRestore/support/PathSafety.h"
#include "platform/log/LogWriter.h"
#include "platform/sync/CSyncRestorePathMapper.h"
#include "platform/tasks/EvTask.h"
#include "platform/tasks/SchedularInterfaceNet.h"
#include "platform/tasks/TMMsg.h"
#include "platform/tasks/XMLDecoder.h"

namespace {

// InitializeForMappedRestores reads both task options for each job: the first fills mappingFile
// with the MapFile's name, and the second decides whether a MapFile that gives no entries still
// lets the job go on.
const wzTaskOptions kOptMapFileName = wzTaskOptions(1);
const wzTaskOptions kOptRestoreUnmappedData = wzTaskOptions(2);
// The admin-task option whose string list holds one serialised MapFilePath message per entry; each
// text is decoded with the message set and id below, and its two fields are read under
// kMapFilePathSet.
const unsigned long kAdmOptMapEntries = 0x5e93ea78;
const int kMapFilePathMessageSet = 0xc;
const int kMapFilePathMessageId = 0x82;
const unsigned long kMapFilePathSet = 0xc8f451d;

// The pairs of a synchronised restore come from its path mapper as they stand.
void addSyncPairs(FclRestore* job, MappingTable& mapping, int& longestSource) {
    CSyncRestorePathMapper* mapper = job != nullptr ? job->GetSyncPathMapper() : nullptr;
    if (mapper == nullptr) {
        FCL_ERROR("The synchronised restore has no path mapper; nothing is mapped");
        return;
    }
    mapper->InitMappedFileRestore();
    const std::vector<SrcDestMap> pairs = mapper->GetMappedPaths();
    // Sync pairs skip acceptMapEntry: only a source that climbs with ".." is refused, and each
    // destination goes in as the mapper gives it, empty or not.
    longestSource = 0;
    for (const SrcDestMap& pair : pairs) {
        FCL_LOG(3, "Inserting map entry, SrcPath=%s, DestPath=%s", pair.source.c_str(), pair.destination.c_str());
        std::string source = pair.source;
        if (!toMappingKey(source)) {
            FCL_LOG(0, "A mapping path cannot climb with \"..\".Ignoring map %s:%s", pair.source.c_str(),
                    pair.destination.c_str());
            continue;
        }
        addMapping(mapping, longestSource, source, pair.destination);
    }
}

// Nothing is added when the option list cannot be read. A text that fails to decode is logged and
// skipped. An empty destination is refused here, before acceptMapEntry, so an XML entry can never
// exclude a source the way an empty MapFile destination does. These entries come after the
// MapFile's, and addMapping keeps the first, so a MapFile entry wins for the same source.
void addXmlEntries(long long jobId, MappingTable& mapping, int& longestSource) {
    EvAdmTask task(static_cast<unsigned long long>(jobId), 0, nullptr);
    XMLDecoder decoder;
    decoder.initialize();
    std::list<std::string> texts;
    if (task.getOptionString(kAdmOptMapEntries, texts, nullptr) != 0) {
        return;
    }
    for (const std::string& text : texts) {
        TMMsg::MapFilePath entry(kMapFilePathMessageSet, kMapFilePathMessageId);
        if (decoder.unSerialize(entry, text, nullptr) != 0) {
            FCL_ERROR("initialization of TMMsg::MapFilePath failed");
            FCL_LOG(2, "XMLString:\n%s\n--------------------------------", text.c_str());
            continue;
        }
        std::string source = entry.getstring(1, 1, kMapFilePathSet, TMMsg::MapFilePath::kSourcePathField);
        std::string destination = entry.getstring(2, 5, kMapFilePathSet, TMMsg::MapFilePath::kDestinationPathField);
        if (!destination.empty() && destination.back() == '\n') {
            destination.pop_back();
        }
        if (destination.empty()) {
            FCL_LOG(3, "Invalid Format.Ignoring map %s:%s", source.c_str(), destination.c_str());
            continue;
        }
        if (!acceptMapEntry(source, destination, nullptr)) {
            continue;
        }
        FCL_LOG(2, "Adding map srcTemp = %s and destTemp = %s\n", source.c_str(), destination.c_str());
        addMapping(mapping, longestSource, source, destination);
    }
}

}  // namespace

// The job id picks the MapFile and XML entries; the map argument is ignored. A synchronised
// restore takes only its path mapper's pairs and reads neither the MapFile nor the XML list.
int FsRestoreUnixObjectsFactory::InitializeForMappedRestores(long long jobId,
                                                             const std::map<unsigned long, std::string>& /*map*/) {
    // Byte ranges belong to the job whose MapFile names them: what an earlier job left must not clip this one's files.
    fileRangeMap.clear();
    fileRange = fileRange_t();
    _mapping.clear();
    _longestMappedSource = 0;

    if (IsSyncRestore()) {
        addSyncPairs(_fclRestore, _mapping, _longestMappedSource);
        return 0;
    }
    // Emptied first, so an option that cannot be read leaves no name, and the MapFile step is
    // passed over.
    mappingFile[0] = '\0';
    SchedularInterfaceNet tasks;
    tasks.GetTaskOptionString(jobId, kOptMapFileName, mappingFile, sizeof(mappingFile));
    if (mappingFile[0] != '\0') {
        FCL_LOG(0, "mappingFile=[%s] for Enhanced Restore's.", mappingFile);
        bool restoreUnmapped = false;
        tasks.GetTaskOptionBoolean(jobId, kOptRestoreUnmappedData, restoreUnmapped, 0);
        FCL_LOG(0, "NoMappingData option set to =[%d] ", restoreUnmapped ? 1 : 0);
        if (restoreUnmapped) {
            _restoreUnmappedData = 1;
            FCL_LOG(0,
                    "User Selected Option to restore Unmapped Data. The restore would try to match a best destination "
                    "path mapping for unmapped source files");
        } else {
            FCL_LOG(0, "User Selected Option not to restore Unmapped Data ");
        }
        // InsertInToMap is false for a MapFile that cannot be opened, fails while being read, or
        // gives no entries. Without the unmapped-data option the job stops here with -1, and the
        // XML entries are never read.
        if (!InsertInToMap() && _restoreUnmappedData == 0) {
            return -1;
        }
    }
    addXmlEntries(jobId, _mapping, _longestMappedSource);
    return 0;
}

// Works on a checked copy of `from`. For example, with "/data" -> "/r", the item "/data/a/b" gives
// "/r/a/b". Any std::exception becomes an item error through throwAsItemError.
bool FsRestoreUnixObjectsFactory::getMappingPath(std::string& to, std::string& from) try {
    std::string item = from;
    checkItemSource(item);
    // Cleared before the look-up, so a byte range kept for the previous item never clips this one.
    fileRange = fileRange_t();
    // The first key is worked out again only when level-3 logging is wanted.
    if (wzlog::wants(3)) {
        std::string key;
        std::string rest;
        firstMappingKey(_longestMappedSource, item, key, rest);
        FCL_LOG(3, "ToSearch [%s] ToAppend [%s]", key.c_str(), rest.c_str());
    }
    std::string mapped;
    const MappingTable::const_iterator entry = findMappedDestination(_mapping, _longestMappedSource, item, &mapped);
    // No entry places the item: `to` is left untouched.
    if (entry == _mapping.end()) {
        FCL_LOG(3, " returning false toPath =[%s] fromPath=[%s]", to.c_str(), from.c_str());
        return false;
    }
    // An empty destination excludes the source: true with an empty `to`.
    if (entry->second.empty()) {
        to.clear();
        return true;
    }
    checkItemDestination(mapped, entry->second);
    to = mapped;
    currentMappedPath = entry->second;
    FCL_LOG(5, "returning true toPath =[%s] fromPath=[%s]", to.c_str(), from.c_str());
    FCL_LOG(5, "returning true toBasePath =[%s] fromBasePath=[%s]", entry->second.c_str(), entry->first.c_str());
    // Ranges are keyed by the entry's source, so a range applies to every item placed through that
    // entry.
    auto range = fileRangeMap.find(entry->first);
    if (range != fileRangeMap.end()) {
        FCL_LOG(2, "   will restore toPath from %lld to %lld", static_cast<long long>(range->second.start),
                static_cast<long long>(range->second.end));
        fileRange = range->second;
    }
    return true;
} catch (const std::exception&) {
    throwAsItemError();
}
