/*
 * Finds a file's data runs by alternating SEEK_DATA and SEEK_HOLE from offset 0 up to the size
 * fstat gives. openRegularFile opens only regular files, dataRuns opens by path and hands the
 * descriptor to dataRunsOf, and describeRuns prints the list.
 */
#include "tools/fcl-holes/DataRuns.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/files/UniqueFd.h"

namespace fclholes {

int openRegularFile(int dirFd, const char* name) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
    wzfiles::UniqueFd fd(openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (!fd.valid() || fstat(fd.get(), &st) != 0) {
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        // The descriptor is closed before errno is set, so the close cannot overwrite ENXIO.
        fd.reset();
        errno = ENXIO;
        return -1;
    }
    return fd.release();
}

bool dataRuns(const std::string& path, std::vector<DataRun>* runs, std::string* why) {
    const wzfiles::UniqueFd fd(openRegularFile(AT_FDCWD, path.c_str()));
    if (!fd.valid()) {
        runs->clear();
        *why = path + ": " + (errno == ENXIO ? "not a regular file" : strerror(errno));
        return false;
    }
    return dataRunsOf(fd.get(), path, runs, why);
}

bool dataRunsOf(int fd, const std::string& path, std::vector<DataRun>* runs, std::string* why) {
    // Cleared on entry, so no runs from a former call are left.
    runs->clear();
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *why = path + ": " + strerror(errno);
        return false;
    }
    const off_t end = st.st_size;
    bool ok = true;
    // For a size of 10000 with data at 0..4096 and 8192..10000, this gives 0+4096, then 8192+1808,
    // since the end of the file counts as a hole.
    for (off_t at = 0; at < end;) {
        off_t data = lseek(fd, at, SEEK_DATA);
        if (data < 0) {
            // ENXIO: nothing but a hole up to the end.
            ok = errno == ENXIO;
            break;
        }
        off_t hole = lseek(fd, data, SEEK_HOLE);
        if (hole < 0) {
            ok = false;
            break;
        }
        // Clamped so that data past the size read at the start (a file that grew) is not counted.
        hole = std::min(hole, end);
        runs->push_back({static_cast<uint64_t>(data), static_cast<uint64_t>(hole - data)});
        at = hole;
    }
    if (!ok) {
        *why = path + ": " + strerror(errno);
    }
    return ok;
}

std::string describeRuns(const std::vector<DataRun>& runs) {
    std::string text = "[";
    for (const DataRun& run : runs) {
        text += " " + std::to_string(run.offset) + "+" + std::to_string(run.length);
    }
    return text + " ]";
}

}  // namespace fclholes
