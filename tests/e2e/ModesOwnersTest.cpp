// Permission bits with set-id and sticky, and owners (when root): each restored exactly, the owner before the mode
// so that a change of owner does not clear a set-id bit.
#include <unistd.h>

#include <cstdint>

#include "platform/archive/ArchiveFormat.h"
#include "platform/archive/ArchiveIndex.h"
#include "tests/e2e/AdversarialSupport.h"
#include "tests/e2e/EndToEnd.h"

namespace e2e {
namespace {

class ModesOwners : public EndToEnd {};

TEST_F(ModesOwners, SetIdAndStickyBitsAreKept) {
    build({
        file("setuid", 10).mode(04755),
        file("setgid", 10).mode(02755),
        file("both", 10).mode(06711),
        file("all bits", 10).mode(07777),
        file("private", 10).mode(0600),
        file("read-only", 10).mode(0444),
        file("executable", 10).mode(0711),
        dir("sticky").mode(01777),
        file("sticky/inner", 1),
        dir("setgid dir").mode(02770),
        file("setgid dir/inner", 1),
    });
    packAndRestore();
    EXPECT_EQ(differences(), "");
}

TEST_F(ModesOwners, OwnersAreRestoredWhenRoot) {
    build({
        file("owned", 10).owner(1234, 5678),
        file("setuid owned", 10).owner(1000, 1000).mode(04755),
        file("setgid owned", 10).owner(2000, 2001).mode(02755),
        file("unreadable", 10).owner(0, 0).mode(0000),
        file("nobody", 10).owner(65534, 65534),
        dir("owned dir").owner(4321, 8765).mode(0750),
        file("owned dir/inner", 3).owner(4321, 8765),
        symlink("owned link", "owned").owner(1111, 2222),
        dir("sticky owned").owner(3000, 3000).mode(01770),
    });
    packAndRestore();
    EXPECT_EQ(differences(), "");
}

// A user who is not root keeps no owner of another user's items: each item restored counts once as such, and an item
// that fails after it was given the user's ownership (its data cut short) counts none.
TEST_F(ModesOwners, OwnersNotKeptAreCountedForTheItemsRestoredOnly) {
    if (!cannotRunAs(Identity::User).empty()) {
        GTEST_SKIP() << cannotRunAs(Identity::User);
    }
    build({file("first", 10).owner(1234, 5678), file("second", 10).owner(1234, 5678),
           file("big", 512 * kKiB).owner(1234, 5678)});
    pack();
    uint64_t big = UINT64_MAX;
    fclarchive::IndexReader index;
    ASSERT_TRUE(index.open(fclarchive::indexFilePath(media(), 1)));
    for (fclarchive::IndexEntry entry; index.next(entry);) {
        big = entry.path == source("big") ? entry.offset : big;
    }
    ASSERT_NE(big, UINT64_MAX);
    // Inside the big file's data: the file was made and owned before the archive ends.
    ASSERT_EQ(truncate(fclarchive::archiveFilePath(media(), 1).c_str(), static_cast<off_t>(big + 256 * kKiB)), 0);
    giveTree(beside(""), Identity::User);
    const fcltest::ProgramRun run = fcltest::runProgram(
        commandAs(Identity::User, {fcltest::toolPath("fcl-restore"), "--results", results(), media(), dest()}), 120);
    EXPECT_EQ(run.status, 2) << run.describe();
    EXPECT_EQ(fcltest::summaryField(run.out, "items failed:"), "1") << run.out;
    const std::string owners = fcltest::summaryField(run.out, "owners not kept:");
    EXPECT_EQ(owners.substr(0, owners.find(' ')), fcltest::summaryField(run.out, "items restored:")) << run.out;
}

TEST_F(ModesOwners, ExtendedAttributesAreKept) {
    build({
        file("file", 10).xattr("user.one", "1").xattr("user.empty", "").xattr("user.long", std::string(4000, 'v')),
        file("binary", 1).xattr("user.bytes", std::string("a\0b\n\xff", 5)),
        dir("dir").xattr("user.on-dir", "yes"),
    });
    packAndRestore();
    EXPECT_EQ(differences(), "");
}

}  // namespace
}  // namespace e2e
