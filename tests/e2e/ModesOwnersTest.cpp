// Permission bits with set-id and sticky, and owners (when root): each restored exactly, the owner before the mode
// so that a change of owner does not clear a set-id bit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/archive/ArchiveFormat.h"
#include "platform/archive/ArchiveIndex.h"
#include "platform/files/FileCallHooks.h"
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

// A file is made with its item's permission bits and its owner and first mode are set only where the make did not
// give them already: an item of the job's user but another group, or one made with fewer bits (under a default ACL),
// still comes out as it was backed up; as a user, its own files as much as root's.
TEST_F(ModesOwners, WhatAFileIsMadeWithIsKeptOnlyWhereItIsTheItems) {
    const std::string why = cannotRunAs(Identity::User);
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    build({
        file("as made", 10).mode(0600),
        file("read-only", 10).mode(0444),
        file("another's", 10).owner(1234, 5678).mode(0640),
        file("root's, another group", 10).owner(0, 5678),
        dir("acl dir").mode(0755),
        file("acl dir/open", 10).mode(0664),
    });
    pack();
    // Already in the destination before the job: a directory whose default ACL takes bits away.
    ASSERT_TRUE(makeDirectories(restored("acl dir")));
    const fcltest::ProgramRun setfacl =
        fcltest::runProgram({"setfacl", "-d", "-m", "u::rw-,g::---,o::---", restored("acl dir")});
    ASSERT_EQ(setfacl.status, 0) << setfacl.describe();
    const fcltest::ProgramRun run = restore({"--overwrite"});
    EXPECT_EQ(run.status, 0) << run.describe();
    // The default ACL stays on the directory that was there; the files made under it are what this looks at.
    ASSERT_EQ(fcltest::runProgram({"setfacl", "-k", restored("acl dir")}).status, 0);
    EXPECT_EQ(differences(), "");

    // As a user, of the user's own files (made as the user's already) and of root's (the owner is not kept).
    fcltest::removeTree(beside("user"));
    ASSERT_TRUE(makeDirectories(beside("user")));
    for (const char* name : {"own private", "own open"}) {
        fcltest::writeFile(source(name), "own");
        ASSERT_EQ(chown(source(name).c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(source("own private").c_str(), 0600), 0);
    ASSERT_EQ(chmod(source("own open").c_str(), 0644), 0);
    fcltest::removeTree(media());
    pack();
    giveTree(beside(""), Identity::User);
    const fcltest::ProgramRun asUser = fcltest::runProgram(
        commandAs(Identity::User,
                  {fcltest::toolPath("fcl-restore"), "--results", beside("user/results"), media(), beside("user")}),
        120);
    EXPECT_EQ(fcltest::summaryField(asUser.out, "items failed:"), "0") << asUser.describe();
    for (const std::pair<const char*, mode_t> own :
         {std::make_pair("own private", 0600), std::make_pair("own open", 0644)}) {
        struct stat st;
        ASSERT_EQ(lstat((beside("user") + source(own.first)).c_str(), &st), 0) << own.first;
        EXPECT_EQ(st.st_uid, 65534u) << own.first;
        EXPECT_EQ(st.st_gid, 65534u) << own.first;
        EXPECT_EQ(st.st_mode & 07777, own.second) << own.first;
    }
    struct stat st;
    ASSERT_EQ(lstat((beside("user") + source("read-only")).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// Files of several owners and modes one after another in one directory: whatever the directory gives a new file (the
// group of a set-gid directory, fewer bits under a default ACL), each comes out with its own owner and mode.
TEST_F(ModesOwners, FilesMadeAlikeComeOutEachAsBackedUp) {
    struct Directory {
        const char* name;
        mode_t mode;
        gid_t group;
        const char* defaultAcl;  // "" for none
    };
    const Directory directories[] = {
        {"plain", 0755, 0, ""},
        {"set-gid", 02775, 5678, ""},
        {"default acl", 0755, 0, "u::rwx,g::r-x,o::---"},
        {"set-gid default acl", 02770, 5678, "u::rw-,g::rw-,o::---"},
    };
    struct File {
        const char* name;
        mode_t mode;
        uid_t uid;
        gid_t gid;
    };
    const File files[] = {{"a", 0644, 0, 0},       {"b", 0644, 0, 0},    {"c", 0644, 0, 5678},
                          {"d", 0644, 1234, 5678}, {"e", 0600, 0, 0},    {"f", 0600, 0, 5678},
                          {"g", 0666, 0, 0},       {"h", 0755, 1234, 0}, {"i", 0644, 0, 0}};
    TreeLayout plan;
    for (const Directory& d : directories) {
        plan.push_back(dir(d.name));
        for (const File& f : files) {
            plan.push_back(file(std::string(d.name) + "/" + f.name, 10).mode(f.mode).owner(f.uid, f.gid));
        }
    }
    build(plan);
    pack();
    // The directories stand in the destination already and only the files are restored: a directory item restored
    // gets its set-gid bit and default ACL only at the job's end.
    std::vector<std::string> options;
    for (const Directory& d : directories) {
        const std::string path = restored(d.name);
        ASSERT_TRUE(makeDirectories(path));
        ASSERT_EQ(chown(path.c_str(), 0, d.group), 0);
        ASSERT_EQ(chmod(path.c_str(), d.mode), 0);
        if (*d.defaultAcl != '\0') {
            const fcltest::ProgramRun setfacl = fcltest::runProgram({"setfacl", "-d", "-m", d.defaultAcl, path});
            ASSERT_EQ(setfacl.status, 0) << setfacl.describe();
        }
        for (const File& f : files) {
            options.push_back("--path");
            options.push_back(source(std::string(d.name) + "/" + f.name));
        }
    }
    const fcltest::ProgramRun run = restore(options);
    EXPECT_EQ(run.status, 0) << run.describe();
    for (const Directory& d : directories) {
        for (const File& f : files) {
            const std::string name = std::string(d.name) + "/" + f.name;
            struct stat st;
            ASSERT_EQ(lstat(restored(name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_uid, f.uid) << name;
            EXPECT_EQ(st.st_gid, f.gid) << name;
            EXPECT_EQ(st.st_mode & 07777, f.mode) << name;
        }
    }
}

// Another process changes the directory while the job makes files in it: the files made after the change come out
// with the owner and mode their headers give as much as the first ones, whatever the directory gives new files now.
TEST_F(ModesOwners, ADirectoryChangedWhileItsFilesAreMadeGivesThemNothing) {
    if (!fcltest::isRoot()) {
        GTEST_SKIP() << "needs root to restore root's files and give the directory another group";
    }
    if (!fcltest::withoutTestSwitches().empty()) {
        GTEST_SKIP() << fcltest::withoutTestSwitches();
    }
    const struct {
        const char* name;
        std::vector<std::vector<std::string>> commands;  // run on the directory, its path last
    } changes[] = {
        {"another group, set-gid", {{"chgrp", "3000"}, {"chmod", "g+s"}}},
        {"a default ACL", {{"setfacl", "-d", "-m", "o::---"}}},
    };
    TreeLayout plan{dir("q")};
    const int kFiles = 20;
    for (int i = 0; i < kFiles; ++i) {
        plan.push_back(file("q/f" + std::to_string(100 + i).substr(1), 10).mode(0644).owner(0, 0));
    }
    build(plan);
    pack();
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        fcltest::removeTree(dest());
        fcltest::removeTree(results());
        // Held as the sixth file is named: five stand, and the rest are made after the change.
        JobHold hold(beside("hold"), "name:6");
        fcltest::StartedProgram host = fcltest::startProgram(
            {fcltest::toolPath("fcl-restore"), "--results", results(), media(), dest()}, hold.environment({}));
        const bool held = hold.reached(host);
        if (held) {
            for (std::vector<std::string> command : change.commands) {
                command.push_back(restored("q"));
                const fcltest::ProgramRun ran = fcltest::runProgram(command);
                EXPECT_EQ(ran.status, 0) << ran.describe();
            }
            // A file made there now comes out otherwise.
            const std::string probe = restored("q/probe");
            const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            struct stat made;
            EXPECT_EQ(fstat(fd, &made), 0);
            EXPECT_FALSE(made.st_gid == 0 && (made.st_mode & 07777) == 0644);
            close(fd);
            unlink(probe.c_str());
        }
        hold.release();
        const fcltest::ProgramRun run = fcltest::finishProgram(host);
        ASSERT_TRUE(held) << "the job was never held: " << run.describe();
        EXPECT_EQ(run.status, 0) << run.describe();
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "q/f" + std::to_string(100 + i).substr(1);
            struct stat st;
            ASSERT_EQ(lstat(restored(name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_uid, 0u) << name;
            EXPECT_EQ(st.st_gid, 0u) << name;
            EXPECT_EQ(st.st_mode & 07777, 0644u) << name;
        }
    }
}

// A user who is not root keeps no owner of another user's items: each item restored counts once as such, and an item
// that fails after it was given the user's ownership (its data cut short) counts none.
// A folder whose held-back steps fail at the job's end (its times are set last) is counted failed, as its result
// line says: the job does not end as if every item were restored.
TEST_F(ModesOwners, AFolderTheEndPassCannotFinishIsCountedFailed) {
    build({dir("kept").mode(0755), file("kept/f", 10), dir("shut").mode(0500)});
    pack();
    InPlaceChoice choice;
    // The folder is opened by its name twice: held once made, and by the end pass, whose open fails.
    choice.prepareJob = [](FclRestore&) { wzfiles::failNextCalls(wzfiles::FileCall::kOpen, EACCES, 1, "/shut", 1); };
    const InPlaceRun run = restoreInChild(choice);
    EXPECT_EQ(run.failed, 1u) << run.reason;
    EXPECT_EQ(run.restored, sourceItems() - 1) << run.reason;
    const std::string log = fcltest::readFile(results() + "/fclrestore.log");
    EXPECT_NE(log.find("Cannot restore the times of folder [" + restored("shut")), std::string::npos);
}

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
