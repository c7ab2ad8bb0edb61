#pragma once
// Where this job restored its items, known well enough to tell whether an entry that a later item's name reaches is one
// the job restored under another name: a link in the destination on the way, two spellings of one directory, a
// directory that takes names whatever their case. Such an item fails with that cause and the earlier item stays as
// restored; an item of the very same name (two source paths a strip level brings together) replaces it, the last one
// winning. Kept per directory, not per item, so that a job of many items keeps no list of them: each directory the job
// restored into (by its device and inode) with the first spelling it was reached by, and only the items restored in
// it under another spelling one by one. An entry unchanged since the job began is none of its own, and costs no look.
#include <sys/stat.h>

#include <string>

namespace fclobjects {

// Notes that the job restored an item at `path` (a link, node or file: a directory is never replaced); `entry` is
// the item's entry (its lstat) when at hand, and is looked at only when the item's directory was reached by another
// spelling before.
void noteRestoredAt(const std::string& path, const struct stat* entry);

// Whether `found`, the entry standing at `path` (its lstat), is one this job restored under another name; `other`
// gets that name, or its directory, when known. Never for a directory, nor for an entry unchanged since the job
// began.
bool restoredUnderAnotherName(const std::string& path, const struct stat& found, std::string* other);

// restoredUnderAnotherName, logged as the cause of the item at `path` that it fails (errno EEXIST): the item is not
// restored there, and the earlier item stays.
bool refusedAsAnotherItemsEntry(const std::string& path, const struct stat& found);

// Forgets every place and takes the job's start: called at each job's start.
void forgetRestoredPlaces();

}  // namespace fclobjects
