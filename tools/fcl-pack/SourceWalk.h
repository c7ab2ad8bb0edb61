#pragma once
// The walk of a source tree by descriptors: each item is reached from its directory's descriptor by its name, so a
// tree is walked whatever the length of its paths (past PATH_MAX too). The root first, each directory before what it
// holds, the items of a directory in name order; links are never followed.
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/files/UniqueFd.h"

// Where an item lies: its directory's descriptor (valid while the item is visited) and its name there, and its path
// for the backup and for messages.
struct SourcePlace {
    int dirFd = -1;
    std::string name;
    std::string path;
};

class SourceWalk {
public:
    enum class Event {
        kItem,        // an item and what lstat says of it
        kUnreadable,  // a directory visited whose items cannot be listed (error: the errno)
        kUnstatable,  // a name listed that lstat cannot read (error: the errno)
        kCycle,       // a directory that is one of its own ancestors (a bind mount): not entered
    };
    enum class Step { kGoOn, kSkip, kStop };  // kSkip: a directory's items are left out
    struct Met {
        Event event = Event::kItem;
        const SourcePlace* place = nullptr;
        const struct stat* info = nullptr;  // kItem, kCycle
        int error = 0;
    };
    using Visitor = std::function<Step(const Met&)>;

    // How many directory descriptors the walk holds at most: deeper, the shallowest are closed and opened again
    // through ".." on the way back, so that a deep tree needs no more descriptors than a shallow one.
    static constexpr size_t kOpenDirectories = 64;

    // Walks the tree at `root` (an absolute path without links). False with `why` when the walk cannot start or go
    // on (a directory moved away while its items were walked), or the visitor stopped it (`why` left empty).
    static bool walk(const std::string& root, const Visitor& visit, std::string* why);
};

// The directory that holds the item at `path` (absolute), opened name by name from "/" so that any length does, and
// the item's name in it; an invalid descriptor, with errno, when a directory on the way cannot be opened.
wzfiles::UniqueFd openDirectoryOf(const std::string& path, std::string* name);
