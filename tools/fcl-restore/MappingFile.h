#pragma once
// The mapping file --map names, checked before the job starts, so that a line the engine would pass over in silence
// is an error naming the file and the line. The form (one entry a line, no comments):
//   "SOURCE","DESTINATION"            SOURCE and what lies under it go to DESTINATION
//   "SOURCE",""                       SOURCE and what lies under it are left out
//   "SOURCE","DESTINATION",START[,END] only bytes START up to END of each file under SOURCE
// SOURCE and DESTINATION are absolute paths; empty lines are passed over.
#include <string>
#include <utility>
#include <vector>

namespace fclhost {

// False with a reason ("<file>, line <n>: ...") when a line is malformed, names a path the restore would refuse (a
// source of /, a path that climbs with ".."), or the file names no entry. Two lines for one source are taken, as the
// restore takes the first: `warnings` (when given) gets a line naming both.
bool checkMappingFile(const std::string& path, std::string* why, std::vector<std::string>* warnings = nullptr);

// What the mapping file at `path` holds, as a short text (its size and CRC-32) that differs when it is edited; "" when
// it cannot be read.
std::string mappingDigest(const std::string& path);

// One entry of a checked mapping file: its line's number, SOURCE and DESTINATION as the line gives them.
struct MappingLine {
    size_t number = 0;
    std::string source;
    std::string destination;  // "": the source is left out
};

// The entries of a checked mapping file, in file order; false with a reason when the file cannot be read.
bool readMappingLines(const std::string& path, std::vector<MappingLine>* lines, std::string* why);

// The SOURCE of a line as the restore looks it up (one trailing '/' or '\' dropped, normalised); false when it climbs
// with "..".
bool mappingSourceKey(const std::string& source, std::string* key);

// The SOURCE and DESTINATION of each entry of a checked mapping file, in file order, as the lines give them (the
// engine normalises them as it reads the file); false with a reason when the file cannot be read.
bool readMappingEntries(const std::string& path, std::vector<std::pair<std::string, std::string>>* entries,
                        std::string* why);

// Where a job's items land: its destination (resolved) and, with a mapping file, each DESTINATION of it, resolved as
// the engine's writes find it. A mapping file that cannot be read adds nothing.
std::vector<std::string> itemPlaces(const std::string& destDir, const std::string& mapFile);

}  // namespace fclhost
