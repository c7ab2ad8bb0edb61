#include "tools/fcl-restore/MappingFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "clRestore/factory/MappingEntries.h"
#include "clRestore/support/PathSafety.h"
#include "platform/files/FileCalls.h"
#include "platform/files/UniqueFd.h"
#include "platform/files/WholeIo.h"
#include "platform/support/Crc32.h"
#include "tools/fcl-restore/HostPaths.h"
#include "tools/fcl-restore/ResultsPlace.h"

namespace fclhost {
namespace {

// Whether the number `a` spells in decimal digits is not above the one `b` spells, whatever their lengths.
bool notAbove(std::string a, std::string b) {
    a.erase(0, std::min(a.find_first_not_of('0'), a.size()));
    b.erase(0, std::min(b.find_first_not_of('0'), b.size()));
    return a.size() != b.size() ? a.size() < b.size() : a <= b;
}

// What is wrong with a byte range START or START,END; "" when it is one.
std::string rangeProblem(const std::string& text) {
    const size_t comma = text.find(',');
    const std::string start = text.substr(0, comma);
    const std::string end = comma == std::string::npos ? "" : text.substr(comma + 1);
    auto digits = [](const std::string& part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!digits(start) || (comma != std::string::npos && !digits(end))) {
        return "its byte range is not START or START,END in decimal digits";
    }
    // The engine would take such a range as one to the file's end.
    if (comma != std::string::npos && notAbove(end, start)) {
        return "its byte range ends where it starts or before: END, the first byte left out, must be past START";
    }
    return "";
}

// One line's SOURCE and DESTINATION, split as the engine splits them (at the last "," between quotes, a byte range
// after the destination's quote); what is wrong with the line, "" when it is an entry.
std::string splitEntry(const std::string& line, std::string* source, std::string* destination) {
    if (!line.empty() && line.back() == '\r') {
        return "it ends with a carriage return (write the file with Unix line ends)";
    }
    const size_t separator = line.rfind("\",\"");
    if (line.empty() || line[0] != '"' || separator == std::string::npos || separator == 0) {
        return "it is not \"SOURCE\",\"DESTINATION\"";
    }
    *source = line.substr(1, separator - 1);
    *destination = line.substr(separator + 3);
    const size_t rangeMark = destination->rfind("\",");
    if (rangeMark != std::string::npos) {
        const std::string problem = rangeProblem(destination->substr(rangeMark + 2));
        if (!problem.empty()) {
            return problem;
        }
        destination->resize(rangeMark);
    } else if (destination->empty() || destination->back() != '"') {
        return "its destination does not end with a double quote";
    } else {
        destination->pop_back();
    }
    return "";
}

// The source as the restore looks it up: one trailing '/' or '\' dropped, then normalised; false when it
// climbs with "..".
bool sourceKey(std::string source, std::string* key) {
    if (!source.empty() && (source.back() == '/' || source.back() == '\\')) {
        source.pop_back();
    }
    *key = std::move(source);
    return key->empty() || toMappingKey(*key);
}

// What is wrong with one line of the file; "" when it is an entry.
std::string lineProblem(const std::string& line) {
    std::string source;
    std::string destination;
    const std::string problem = splitEntry(line, &source, &destination);
    if (!problem.empty()) {
        return problem;
    }
    if (source.empty() || source[0] != '/') {
        return "its source is not an absolute path";
    }
    if (!destination.empty() && destination[0] != '/') {
        return "its destination is neither an absolute path nor empty";
    }
    // Lines the restore would refuse, and with them the whole job.
    std::string key;
    if (!sourceKey(source, &key)) {
        return "its source climbs with \"..\"";
    }
    if (key.empty() || key == "/") {
        return "its source is /, which no entry can map (map the directories under it instead)";
    }
    if (!normaliseItemPath(destination)) {
        return "its destination climbs with \"..\"";
    }
    return "";
}

// Reads the mapping file whole into `in`; false with the system's reason when it cannot be read. Only a regular file is
// read: a directory opens but reads nothing, and a FIFO or a device would hold the host at its open or its read; the
// job reads only a regular file either.
bool readMappingFile(const std::string& path, std::istringstream* in, std::string* why) {
    struct stat named;
    struct stat st;
    int error = lstat(path.c_str(), &named) != 0 || stat(path.c_str(), &st) != 0 ? errno
                : S_ISDIR(st.st_mode)                                            ? EISDIR
                                                                                 : 0;
    if (error == 0 && !S_ISREG(st.st_mode)) {
        *why = "cannot read the mapping file " + path + ": it is not a regular file";
        return false;
    }
    // It decides where the job writes, as root too: whoever else may change it could send the items anywhere.
    const std::string open = error == 0 ? fileOpenToOthers(path, named, st) : "";
    if (!open.empty()) {
        *why = "cannot use the mapping file " + path + ": it is open to other users: " + open +
               "; the mapping decides where the job writes, so it must be a file only you (or root) may change";
        return false;
    }
    std::string text;
    if (error == 0) {
        // Through the file calls, which never wait on a FIFO swapped in since the look; and only the very file looked
        // at is read.
        wzfiles::UniqueFd fd(open_utf(path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat opened;
        if (!fd.valid() || fstat(fd.get(), &opened) != 0) {
            error = errno;
        } else if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
            *why = "cannot read the mapping file " + path + ": it was replaced while it was read";
            return false;
        } else {
            char piece[65536];
            ssize_t got = 0;
            while ((got = wzfiles::readFully(fd.get(), piece, sizeof piece)) > 0) {
                text.append(piece, static_cast<size_t>(got));
            }
            error = got < 0 ? errno : 0;
        }
    }
    if (error != 0) {
        *why = "cannot read the mapping file " + path + ": " + strerror(error);
        return false;
    }
    in->str(std::move(text));
    return true;
}

}  // namespace

std::string mappingDigest(const std::string& path) {
    std::istringstream in;
    std::string why;
    if (!readMappingFile(path, &in, &why)) {
        return "";
    }
    const std::string whole = in.str();
    const uint32_t crc = wzcrc::crc32Update(0, whole.data(), whole.size());
    const uint64_t size = whole.size();
    char text[48];
    snprintf(text, sizeof text, "%llu:%08x", static_cast<unsigned long long>(size), crc);
    return text;
}

bool checkMappingFile(const std::string& path, std::string* why, std::vector<std::string>* warnings) {
    std::istringstream in;
    if (!readMappingFile(path, &in, why)) {
        return false;
    }
    std::string line;
    size_t number = 0;
    // The first line of each source, by the source as the restore looks it up.
    std::map<std::string, size_t> sources;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty()) {
            continue;
        }
        const std::string problem = lineProblem(line);
        if (!problem.empty()) {
            *why = "the mapping file " + path + ", line " + std::to_string(number) + ": " + problem;
            return false;
        }
        std::string source;
        std::string destination;
        splitEntry(line, &source, &destination);
        std::string key;
        sourceKey(source, &key);
        const auto first = sources.emplace(key, number);
        if (!first.second && warnings != nullptr) {
            warnings->push_back("the mapping file " + path + ", lines " + std::to_string(first.first->second) +
                                " and " + std::to_string(number) + " both map " + key + ": line " +
                                std::to_string(first.first->second) + " is used, line " + std::to_string(number) +
                                " is not");
        }
    }
    if (sources.empty()) {
        *why = "the mapping file " + path + " names no entry";
        return false;
    }
    return true;
}

bool readMappingLines(const std::string& path, std::vector<MappingLine>* lines, std::string* why) {
    std::istringstream in;
    if (!readMappingFile(path, &in, why)) {
        return false;
    }
    lines->clear();
    std::string line;
    size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        MappingLine entry;
        if (!line.empty() && splitEntry(line, &entry.source, &entry.destination).empty()) {
            entry.number = number;
            lines->push_back(std::move(entry));
        }
    }
    return true;
}

bool readMappingEntries(const std::string& path, std::vector<std::pair<std::string, std::string>>* entries,
                        std::string* why) {
    std::vector<MappingLine> lines;
    if (!readMappingLines(path, &lines, why)) {
        return false;
    }
    entries->clear();
    for (MappingLine& line : lines) {
        entries->emplace_back(std::move(line.source), std::move(line.destination));
    }
    return true;
}

bool mappingSourceKey(const std::string& source, std::string* key) {
    return sourceKey(source, key);
}

std::vector<std::string> itemPlaces(const std::string& destDir, const std::string& mapFile) {
    std::vector<std::string> places{destDir};
    std::vector<MappingLine> lines;
    std::string why;
    if (!mapFile.empty() && readMappingLines(mapFile, &lines, &why)) {
        for (const MappingLine& line : lines) {
            if (!line.destination.empty()) {
                places.push_back(resolvedPath(line.destination));
            }
        }
    }
    return places;
}

}  // namespace fclhost
