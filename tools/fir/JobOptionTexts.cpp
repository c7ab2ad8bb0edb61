/*
 * Holds the help wording for three job options, defined once so that each command's option list
 * prints the same text.
 */
#include "tools/fir/JobOptionTexts.h"

namespace fir {

const char kPathHelp[] = "restore the items at and under this source path (repeatable); default: the whole backup";
// For example, with 2, /a/b/c lands as c under DEST, and a file /a/b lands as b.
const char kStripHelp[] =
    "drop this many leading components of each source path; an item left with none keeps its last name, but a "
    "directory of exactly this many is DEST itself (skipped)";
const char kOverwriteHelp[] =
    "replace items that exist in the destination (an existing directory is never replaced: it takes the backup's "
    "owner, mode and times with or without this)";

}  // namespace fir
