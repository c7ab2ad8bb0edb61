#include "tools/fcl-restore/TestHold.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/files/UniqueFd.h"

namespace fclhost {

void holdForTest(const char* variable) {
    const char* fifo = getenv(variable);
    if (fifo == nullptr || *fifo == '\0') {
        return;
    }
    const wzfiles::UniqueFd fd(open(fifo, O_RDONLY | O_CLOEXEC));
    char byte;
    while (fd.valid() && read(fd.get(), &byte, 1) < 0 && errno == EINTR) {
    }
}

}  // namespace fclhost
