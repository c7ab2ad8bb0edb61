#pragma once
// Test hooks for cut and held jobs: a process whose environment holds FCL_TEST_KILL_AT="<site>:<n>" kills itself with
// SIGKILL just before the n-th pass (from 1) of that site, so that a test cuts a job at the same step of it every
// time, however fast the machine. One whose environment holds FCL_TEST_HOLD_AT="<site>:<n>:<fifo>" waits there instead
// (waitForRelease), so that a test acts at that very step: what another process might do meanwhile. Without the
// variables a pass costs a test of a flag read once. Only a library built with FCL_TEST_SWITCHES reads the variables;
// in any other a pass does nothing.
namespace wzfault {

enum class KillSite {
    kWrite,  // "write": a write of an item's data into its file
    kName,   // "name": a staged file given its name once whole
    kLink,   // "link": a further name of a hard-linked file linked at the item's end
    kProbe,  // "probe": the look whether a program runs from the file that stands at an item's name
    kClose,  // "close": a step of the close of a file rewritten at its name, from its attributes to its mark's removal
    kMade,   // "made": a link, node or directory just made for an item (image level too), before the job holds it
    kCopy,   // "copy": a stub's copy about to be made from the stub the job restored
    // fcl-pack's own steps:
    kRead,     // "read": a regular file's data read whole, before it is checked for changes
    kArchive,  // "archive": an archive file and its index about to be created
};

void killPoint(KillSite site);

// Waits until a byte arrives on the FIFO `fifo` or its last writer leaves: a test opens it for writing, which returns
// once the process waits, does what it must and closes it. Returns at once when it cannot be opened.
void waitForRelease(const char* fifo);

}  // namespace wzfault
