#pragma once
// What the options of a default job do, in the words of both commands' help: fcl-restore and fir ask the engine for
// the same job, so --path, --strip and --overwrite mean the same in each.
namespace fir {

extern const char kPathHelp[];
extern const char kStripHelp[];
extern const char kOverwriteHelp[];

}  // namespace fir
