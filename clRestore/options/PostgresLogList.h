#pragma once
// The list of a PostgreSQL log restore names the log files restored whole: a log enters it at its item's good close,
// never at its open, so that a log that failed (or was never written) and a directory on the way stay out of it.
#include <string>

class FclRestore;
class FsRestoreObject;

namespace fclpostgres {

// Enters `name`, where `object` restored its item, into the job's list of restored log files when the job restores
// PostgreSQL logs, the item is a regular file and its close left it whole (`code` 0).
void noteItemClosed(FclRestore& job, FsRestoreObject& object, const std::string& name, unsigned long code);

}  // namespace fclpostgres
