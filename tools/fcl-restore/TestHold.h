#pragma once
// Test hook: where the environment variable `variable` names a FIFO, the host waits at that step until a byte arrives
// on it or its last writer leaves, so that a test acts at that step however fast the host runs (a test opens the FIFO
// for writing, which returns once the host waits, does what it must, and closes it). Without the variable nothing
// waits.
namespace fclhost {

void holdForTest(const char* variable);

}  // namespace fclhost
