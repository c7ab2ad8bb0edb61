#pragma once
// A regular file held under a lock by a child process for as long as the object lives (a POSIX record lock unless
// another kind is asked for). A lock of the test's own process would not count as held by another, and any open and
// close of the file in this process would drop it.
#include <sys/types.h>

#include <string>

namespace fcltest {

class LockedByChild {
public:
    enum class Kind {
        kRecord,      // a write lock of the whole file (lockf), through a descriptor open for writing
        kReadRecord,  // a read lock of the whole file (F_SETLK), through a descriptor open only for reading
        kOpenFile,    // an open file description's write lock of the whole file (F_OFD_SETLK)
        kFlock,       // flock's exclusive lock, through a descriptor open only for reading
    };
    explicit LockedByChild(const std::string& path, Kind kind = Kind::kRecord);
    ~LockedByChild();
    LockedByChild(const LockedByChild&) = delete;
    LockedByChild& operator=(const LockedByChild&) = delete;

private:
    pid_t pid_ = -1;
    int release_ = -1;
};

}  // namespace fcltest
