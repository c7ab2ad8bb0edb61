/*
 * Checks and stores the source-to-destination pairs of a mapped restore, then finds the pair that
 * places an item. acceptMapEntry trims and checks raw pairs, and toMappingKey gives sources the
 * normalised form items are matched in. addMapping keeps the first pair for a source and tracks
 * the longest source length. firstMappingKey uses that length to skip looking up items too long to
 * be a source, and findMappedDestination then walks up the item's ancestors.
 */
#include "clRestore/factory/MappingEntries.h"

#include "clRestore/support/PathSafety.h"
#include "clRestore/support/PathText.h"
#include "platform/log/LogWriter.h"

namespace {

// With a MapFile line the whole line is logged; otherwise the pair is.
void logIgnored(int level, const char* why, const char* line, const std::string& source,
                const std::string& destination) {
    if (line != nullptr) {
        FCL_LOG(level, "%s.Ignoring line %s", why, line);
    } else {
        FCL_LOG(level, "%s.Ignoring map %s:%s", why, source.c_str(), destination.c_str());
    }
}

void dropLast(std::string& text, char c) {
    if (!text.empty() && text.back() == c) {
        text.pop_back();
    }
}

}  // namespace

bool toMappingKey(std::string& source) {
    if (!normaliseItemPath(source)) {
        return false;
    }
    // The length check keeps the root "/" as a key instead of emptying it.
    if (source.size() > 1) {
        dropLast(source, '/');
    }
    return true;
}

bool acceptMapEntry(std::string& source, std::string& destination, const char* line) {
    // A source loses one trailing '/', or failing that one trailing '\'; for example, "/a/"
    // becomes "/a".
    dropLast(destination, '"');
    if (!source.empty() && source.back() == '/') {
        source.pop_back();
    } else {
        dropLast(source, '\\');
    }
    if (source.empty()) {
        logIgnored(3, "Source cannot be empty", line, source, destination);
        return false;
    }
    if (source[0] != '/') {
        logIgnored(3, "Specify absolute path for source", line, source, destination);
        return false;
    }
    // Accepted: the entry then excludes its source, as getMappingPath returns true with an empty
    // path.
    if (destination.empty()) {
        FCL_LOG(0, "srcTemp = %s and destTemp is empty, will not restore the src path\n", source.c_str());
    } else if (destination[0] != '/') {
        logIgnored(3, "Specify absolute path for destination", line, source, destination);
        return false;
    } else if (destination.size() > 1) {
        dropLast(destination, '/');
    }
    // Items are matched by their normalised names, so the table holds normalised paths; a ".." in either would
    // only ever refuse the items it names.
    if (!toMappingKey(source) || !normaliseItemPath(destination)) {
        logIgnored(0, "A mapping path cannot climb with \"..\"", line, source, destination);
        return false;
    }
    return true;
}

bool addMapping(MappingTable& mapping, int& longestSource, const std::string& source, const std::string& destination) {
    if (static_cast<int>(source.size()) > longestSource) {
        longestSource = static_cast<int>(source.size());
    }
    // The length is raised before the insert; a duplicate has a source already counted, so this
    // changes nothing for it.
    return mapping.insert(std::make_pair(source, destination)).second;
}

void firstMappingKey(int longestSource, const std::string& item, std::string& key, std::string& rest) {
    key = item;
    rest.clear();
    // No source is longer than the longest: the item itself cannot be one, its parent is the first to look up.
    if (static_cast<int>(item.size()) > longestSource) {
        key = fclpath::beforeLastSlash(item);
        rest = item.substr(key.size());
    }
}

MappingTable::const_iterator findMappedDestination(const MappingTable& mapping, int longestSource,
                                                   const std::string& item, std::string* mapped) {
    std::string key;
    std::string rest;
    firstMappingKey(longestSource, item, key, rest);
    // Each miss trims the key to its parent and lengthens `rest`; the walk ends when no key is
    // left. For "/data" -> "/r" and the item "/data/a/b", the hit at "/data" gives "/r/a/b".
    while (!key.empty()) {
        auto entry = mapping.find(key);
        if (entry != mapping.end()) {
            *mapped = entry->second;
            // Nothing is appended for an excluding entry, for an exact match, or when the rest is
            // only "/".
            if (!entry->second.empty() && key != item && rest != "/") {
                *mapped += rest;
            }
            return entry;
        }
        key.resize(fclpath::beforeLastSlash(key).size());
        rest = item.substr(key.size());
    }
    return mapping.end();
}
