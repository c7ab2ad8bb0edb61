#pragma once
// The oracles of the end-to-end tests: rsync for everything a tree holds, and a walk of the regular files for their
// bytes and their holes.
#include <string>
#include <vector>

#include "tests/e2e/TreeLayout.h"

namespace e2e {

// The data runs of a file, as SEEK_DATA and SEEK_HOLE report them; empty when it cannot be read.
std::vector<Range> dataRuns(const std::string& path);
// The data runs an item of the plan has when its file system keeps its holes.
std::vector<Range> expectedRuns(const Item& item);

enum class DirLinks {
    Compared,  // a link in the copy where the source has a directory differs
    // A link to a directory in the copy stands for that directory. This rsync's receiver refuses to look through such
    // links (--keep-dirlinks fails with ELOOP), so the copy is sent instead, with --copy-dirlinks, to the source.
    Followed,
};

// The lines of `rsync -n -a -c -H -A -X --numeric-ids --itemize-changes --delete SOURCE/ COPY/`: contents (holes
// aside), modes, owners, times, links, hard links, ACLs and extended attributes, and items only the copy has (a left
// temporary file, a conflict name); "" when the trees are equal.
std::string rsyncDifferences(const std::string& source, const std::string& copy,
                             DirLinks dirLinks = DirLinks::Compared);

enum class Holes {
    Kept,     // each copy has the data runs of its source
    Written,  // each copy is data from start to end, its holes written as zeros
};

// Every regular file under `source` against its copy under `copy`: the bytes, then the data runs. One line per
// difference; "" when there is none.
std::string contentDifferences(const std::string& source, const std::string& copy, Holes holes);

// Both of the above, the bytes compared once: rsync without -c (its checksums read every byte of both trees again,
// which for a file of gigabytes of holes is most of a test's time), then contentDifferences.
std::string treeDifferences(const std::string& source, const std::string& copy, Holes holes);

// Every item under `source` against its copy under `copy`, walked by descriptor so that paths past PATH_MAX (which
// rsync and nftw refuse) do too: the names in each directory, kinds, permissions, owners, modification times (to the
// second), sizes, bytes, link targets and which names share a file. One line per difference; "" when there is none.
std::string descriptorDifferences(const std::string& source, const std::string& copy);

}  // namespace e2e
