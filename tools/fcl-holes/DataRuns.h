#pragma once
// Where a file holds data and where it holds holes, as the file system says through SEEK_DATA and SEEK_HOLE.
#include <cstdint>
#include <string>
#include <vector>

namespace fclholes {

struct DataRun {
    uint64_t offset;
    uint64_t length;
    bool operator==(const DataRun& other) const { return offset == other.offset && length == other.length; }
};

// Opens the regular file `name` of the directory `dirFd` (AT_FDCWD: `name` is a path) for reading, never through a
// final link and never waiting: a FIFO, socket or device at the name is closed at once, unread (ENXIO). -1 with errno.
int openRegularFile(int dirFd, const char* name);
// The data runs of the regular file `path`, in order; false with a reason when it cannot be read.
bool dataRuns(const std::string& path, std::vector<DataRun>* runs, std::string* why);
// The same of the file open at `fd`, named `path` in a reason.
bool dataRunsOf(int fd, const std::string& path, std::vector<DataRun>* runs, std::string* why);
// "[ 0+4096 8192+100 ]"
std::string describeRuns(const std::vector<DataRun>& runs);

}  // namespace fclholes
