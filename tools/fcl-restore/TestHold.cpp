/*
 * Waits at a test step only when the named environment variable is set and not empty.
 */
#include "tools/fcl-restore/TestHold.h"

#include <cstdlib>

#include "platform/support/KillPoint.h"

namespace fclhost {

void holdForTest(const char* variable) {
    const char* fifo = getenv(variable);
    if (fifo == nullptr || *fifo == '\0') {
        return;
    }
    wzfault::waitForRelease(fifo);
}

}  // namespace fclhost
