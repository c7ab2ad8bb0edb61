#pragma once
// Test hook for cut jobs: a process whose environment holds FCL_TEST_KILL_AT="<site>:<n>" kills itself with SIGKILL
// just before the n-th pass (from 1) of that site, so that a test cuts a job at the same step of it every time,
// however fast the machine. Without the variable a pass costs a test of a flag read once. Only a library built with
// FCL_TEST_SWITCHES reads the variable; in any other a pass does nothing.
namespace wzfault {

enum class KillSite {
    kWrite,  // "write": a write of an item's data into its file
    kName,   // "name": a staged file given its name once whole
    kLink,   // "link": a further name of a hard-linked file linked at the item's end
};

void killPoint(KillSite site);

}  // namespace wzfault
