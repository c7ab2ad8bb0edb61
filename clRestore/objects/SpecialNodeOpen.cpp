#include "clRestore/objects/SpecialNodeOpen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/Door.h"

bool openDeviceNode(const char* path, int& fd) {
    // Opened without blocking (a FIFO swapped in for the node must not hold the job until a reader comes), then
    // handed over for ordinary writes.
    const int opened = wzfiles::openNodeOrFile(path, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_LARGEFILE);
    if (opened < 0) {
        return false;
    }
    struct stat st;
    if (fstat(opened, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) {
        close(opened);
        errno = ENODEV;
        return false;
    }
    fd = opened;
    return true;
}
