#pragma once
// What one translation of an item's source path works from, shared by the steps of translatePathname.
#include <string>

#include "protocol/CXFileHeader.h"
#include "protocol/FsrJobRecords.h"

class FclRestore;
class FsRestoreUnixObjectsFactory;

struct TranslationInput {
    FclRestore* job;             // may be null: every job question then answers no
    const std::string& from;     // the item's source path, normalised
    const std::string& copy;     // the working copy (a silo path with its backslashes made '/')
    const CXFileHeader* header;  // may be null
    bool isDirectory;
    const std::string& dest;  // the destination directory
    unsigned long options;
    const FSRSrcPath* paths;
    int count;
    bool caseSensitive;
};

// The strip level of the first source path, 0 when the job has none.
int firstStripLevel(const TranslationInput& in);

// The item under the destination with the leading directories of its source path stripped; `to` stays empty when
// the item lies under no source path and is shorter than every one. Throws ClExceptError 0x17000039 when the walk
// finds no '/' at all, or when the strip level leaves nothing of an item of several names that is not a directory.
void translateByStripLevel(std::string& to, const TranslationInput& in, FsRestoreUnixObjectsFactory& factory);

// What a strip level that leaves nothing of an item's path makes of it.
enum class StripPastDepth {
    // A directory is the destination itself; any other item of several names gets no name: kept by its last name,
    // items of one name under different directories would be restored onto one another. An item of one name keeps it.
    Refuse,
    // The item keeps its last name: for index-cache restores, which lay their files out by their last names.
    KeepLastName,
};

// `dest` joined with `key` (a source path from its leading '/', a directory's with a trailing '/') less its first
// `level` names; "" when the level leaves nothing of an item of several names that is not a directory and `past`
// refuses it. Throws ClExceptError 0x17000039 when the walk finds no '/' at all.
std::string joinStripped(const std::string& dest, std::string key, int level, bool isDirectory,
                         StripPastDepth past = StripPastDepth::Refuse);
