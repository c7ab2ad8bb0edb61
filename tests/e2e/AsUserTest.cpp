// A job that restores as another user: run as root, it makes every item as that user, reaches nothing that user
// could not read, and leaves the process with the ids, groups and file-creation mask it had.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/users/WZPassword.h"
#include "tests/e2e/EndToEnd.h"

namespace e2e {
namespace {

const char kUser[] = "nobody";
const char kPassword[] = "restore-as-nobody";

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every entry of `root` (itself included) not owned by `uid`, one per line.
std::string notOwnedBy(const std::string& root, uid_t uid) {
    const fcltest::ProgramRun run = fcltest::runProgram({"find", root, "-not", "-uid", std::to_string(uid)});
    return run.status == 0 ? run.out : "find failed: " + run.describe();
}

class AsUser : public EndToEnd {
protected:
    void SetUp() override {
        if (!fcltest::isRoot()) {
            GTEST_SKIP() << "restoring as another user needs root";
        }
        const struct passwd* entry = getpwnam(kUser);
        if (entry == nullptr) {
            GTEST_SKIP() << "this machine has no user " << kUser;
        }
        uid_ = entry->pw_uid;
        gid_ = entry->pw_gid;
    }

    // The restore task asks for the user with its password; the password kept for the user is the same.
    std::string settings() const {
        const std::string enciphered = WZPassword::encrypt(kPassword);
        return std::string("[RestoreTask]\n3dc4af91 = 1\n4322b07d = ") + kUser + "\n646e91de = " + enciphered +
               "\n[UserPasswords]\n" + kUser + " = " + enciphered + "\n";
    }

    // The user must reach the media, write the results and make the tree where it was; false when the user cannot
    // reach the scratch directory at all.
    bool openToUser() {
        EXPECT_EQ(chmod(beside("").c_str(), 0777), 0);
        EXPECT_EQ(mkdir(results().c_str(), 0777), 0);
        EXPECT_EQ(chmod(results().c_str(), 0777), 0);
        return fcltest::runProgram({"su", "-s", "/bin/sh", kUser, "-c", "test -x " + beside("")}).status == 0;
    }

    // Packs the tree built, moves it aside to "original" and restores it in place as the user, the settings given
    // added to the user's; skipped when the user cannot reach the scratch directory.
    void restoreAsUser(const std::string& moreSettings, InPlaceRun* run) {
        pack();
        items_ = sourceItems();
        ASSERT_EQ(std::rename(source().c_str(), beside("original").c_str()), 0);
        if (!openToUser()) {
            GTEST_SKIP() << kUser << " cannot reach the scratch directory " << beside("");
        }
        InPlaceChoice choice;
        choice.settings = settings() + moreSettings;
        *run = restoreInPlace(choice);
    }

    uid_t uid_ = 0;
    gid_t gid_ = 0;
    uint64_t items_ = 0;
};

TEST_F(AsUser, ItemsAreTheUsersAndTheProcessIsItselfAfterwards) {
    build({
        file("mine", 5000).owner(uid_, gid_),
        file("everyones", 300).mode(0644),
        dir("sub").owner(uid_, gid_),
        file("sub/deeper", 10).owner(uid_, gid_).mode(0600),
        symlink("link", "mine"),
        file("secret", 20).owner(0, 0).mode(0600),
    });
    InPlaceRun run;
    restoreAsUser("", &run);
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }

    // The root-only file cannot be read by the user: it is skipped, as an item the user may not have.
    EXPECT_EQ(run.skipped, 1u) << run.reason;
    EXPECT_EQ(run.failed, 0u) << run.reason;
    EXPECT_EQ(run.restored, items_ - 1);
    EXPECT_EQ(run.identityAfter, run.identityBefore);
    EXPECT_FALSE(run.identityBefore.empty());
    struct stat st;
    EXPECT_NE(lstat(source("secret").c_str(), &st), 0) << "the user reached a file it could not read";
    EXPECT_EQ(notOwnedBy(source(), uid_), "");
    for (const char* name : {"mine", "everyones", "sub/deeper"}) {
        EXPECT_EQ(fcltest::readFile(source(name)), fcltest::readFile(beside("original/") + name)) << name;
    }
    const std::string log = fileText(results() + "/fclrestore.log");
    EXPECT_NE(log.find("impersonate user=nobody"), std::string::npos);
    EXPECT_EQ(log.find(kPassword), std::string::npos) << "the password was logged";
}

// With ACL pass-through turned off, a file that carries an extended ACL is restored only for its owner; the other
// items, those without any optional header among them, are opened at their first data or end and keep their data. A
// hard-linked file goes with all its names, or none of them.
TEST_F(AsUser, WithoutAclPassThroughOnlyTheOwnersAclFilesAreRestored) {
    const char kAcl[] = "u::rw-,u:1000:r--,g::r--,m::r--,o::r--";
    build({
        file("plain", 4000).owner(uid_, gid_),
        file("empty", 0).owner(uid_, gid_),
        file("mine with acl", 10).owner(uid_, gid_).acl(kAcl),
        file("theirs with acl", 10).owner(0, 0).acl(kAcl),
        file("theirs plain", 10).owner(0, 0).mode(0644),
        file("mine linked", 30).owner(uid_, gid_).acl(kAcl),
        hardlink("mine linked again", "mine linked"),
        file("theirs linked", 30).owner(0, 0).acl(kAcl),
        hardlink("theirs linked again", "theirs linked"),
    });
    InPlaceRun run;
    restoreAsUser("[FileSystemAgent]\nbDisableACLPassthrough = 1\n", &run);
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }

    EXPECT_EQ(run.skipped, 3u) << run.reason;
    EXPECT_EQ(run.failed, 0u) << run.reason;
    EXPECT_EQ(run.restored, items_ - 3);
    struct stat st;
    for (const char* name : {"theirs with acl", "theirs linked", "theirs linked again"}) {
        EXPECT_NE(lstat(source(name).c_str(), &st), 0) << name;
    }
    for (const char* name : {"plain", "empty", "mine with acl", "theirs plain", "mine linked", "mine linked again"}) {
        ASSERT_EQ(lstat(source(name).c_str(), &st), 0) << name;
        EXPECT_EQ(fcltest::readFile(source(name)), fcltest::readFile(beside("original/") + name)) << name;
    }
    struct stat again;
    ASSERT_EQ(lstat(source("mine linked again").c_str(), &again), 0);
    ASSERT_EQ(lstat(source("mine linked").c_str(), &st), 0);
    EXPECT_EQ(again.st_ino, st.st_ino);
    EXPECT_EQ(run.identityAfter, run.identityBefore);
    // Refused by the pass-through test itself, not for want of read permission.
    EXPECT_NE(fileText(results() + "/fclrestore.log")
                  .find("Sending status [" + std::to_string(0x170000a7) + "] for [" + source("theirs with acl") + "]"),
              std::string::npos);
}

// The agent's temporary folder ([Base] dNEBRINTEMPDIR), opened at start-up to the user a job restores as, is sticky.
// What another user puts there later never carries the bits the start-up adds to root's own file: here a folder of
// theirs at the name whose tree the start-up opens up, holding a hard link to a root:nogroup 0660 file, and a
// ".bak" of theirs in the way of the folder being set aside.
TEST_F(AsUser, TheTemporaryFolderIsStickyAndNoOtherNameOpensRootsFile) {
    build({file("mine", 10).owner(uid_, gid_)});
    const std::string temp = beside("agent-tmp");
    const std::string roots = beside("roots");
    ASSERT_EQ(mkdir(temp.c_str(), 0755), 0);
    fcltest::writeFile(roots, "root's");
    ASSERT_EQ(chown(roots.c_str(), 0, gid_), 0);
    ASSERT_EQ(chmod(roots.c_str(), 0660), 0);
    const auto look = [](const std::string& path) {
        struct stat st {};
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
        return st;
    };
    const std::string tempSetting = "[Base]\ndNEBRINTEMPDIR = " + temp + "\n";
    InPlaceRun first;
    restoreAsUser(tempSetting, &first);
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }
    EXPECT_TRUE(first.succeeded) << first.reason;
    EXPECT_EQ(look(temp).st_mode & 07777, 01777u) << std::oct << look(temp).st_mode;

    const std::string group = temp + "/use_nebrin_group";
    const fcltest::ProgramRun planted = fcltest::runProgram(
        {"setpriv", "--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_), "--clear-groups", "sh", "-c",
         "mkdir -p '" + group + ".bak/kept' '" + group + "' && ln '" + roots + "' '" + group + "/f'"});
    ASSERT_EQ(planted.status, 0) << planted.describe();
    const mode_t theirs = look(group).st_mode;
    ASSERT_EQ(look(roots).st_nlink, 2u);

    fcltest::removeTree(source());
    InPlaceChoice choice;
    choice.settings = settings() + tempSetting;
    const InPlaceRun second = restoreInPlace(choice);
    EXPECT_TRUE(second.succeeded) << second.reason;
    const struct stat after = look(roots);
    EXPECT_EQ(after.st_mode & 07777, 0660u) << std::oct << after.st_mode;
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(fcltest::readFile(roots), "root's");
    EXPECT_EQ(look(group).st_mode, theirs) << "another user's folder is theirs to open";
    EXPECT_EQ(look(temp).st_mode & 07777, 01777u);
}

// A user id enforced by the global parameter: a user's id restores as that user, a negative one as the process
// itself, and anything that is not a whole decimal number fitting a user id refuses the job before anything is
// restored.
TEST_F(AsUser, AnEnforcedUserIdIsAUserNoUserOrARefusedJob) {
    build({file("everyones", 10).mode(0644), dir("sub").mode(0755)});
    pack();
    ASSERT_EQ(std::rename(source().c_str(), beside("original").c_str()), 0);
    if (!openToUser()) {
        GTEST_SKIP() << kUser << " cannot reach the scratch directory " << beside("");
    }
    const struct {
        std::string id;
        bool restored;
        uid_t owner;
    } cases[] = {
        {std::to_string(uid_), true, uid_},
        {std::to_string(uid_) + ":7", true, uid_},
        {"-1", true, 0},
        {"12abc", false, 0},
        {"4294967295", false, 0},
        {"18446744073709551616", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        fcltest::removeTree(source());
        InPlaceChoice choice;
        choice.settings =
            "[GlobalParams]\nEnforceUnixUserPermissionsOnRestore = 1\n[RestoreTask]\n1d4ca = " + c.id + "\n";
        const InPlaceRun run = restoreInPlace(choice);
        EXPECT_EQ(run.identityAfter, run.identityBefore);
        if (!c.restored) {
            EXPECT_FALSE(run.succeeded);
            EXPECT_EQ(run.restored, 0u);
            struct stat st;
            EXPECT_NE(lstat(source().c_str(), &st), 0);
            continue;
        }
        EXPECT_TRUE(run.succeeded) << run.reason;
        EXPECT_EQ(run.failed, 0u);
        EXPECT_EQ(notOwnedBy(source(), c.owner), "");
    }
}

// A password that is not the user's refuses the job before anything is restored, as root still.
TEST_F(AsUser, AWrongPasswordRestoresNothing) {
    build({file("mine", 10).owner(uid_, gid_)});
    pack();
    ASSERT_EQ(std::rename(source().c_str(), beside("original").c_str()), 0);
    InPlaceChoice choice;
    choice.settings = std::string("[RestoreTask]\n3dc4af91 = 1\n4322b07d = ") + kUser +
                      "\n646e91de = " + WZPassword::encrypt("not the password") + "\n[UserPasswords]\n" + kUser +
                      " = " + WZPassword::encrypt(kPassword) + "\n";
    const InPlaceRun run = restoreInPlace(choice);
    EXPECT_FALSE(run.succeeded);
    EXPECT_EQ(run.restored, 0u);
    EXPECT_EQ(run.identityAfter, run.identityBefore);
    struct stat st;
    EXPECT_NE(lstat(source().c_str(), &st), 0);
    EXPECT_EQ(fileText(results() + "/fclrestore.log").find("not the password"), std::string::npos);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A destination the restore-as user owns, holding a directory of root's: what the user puts in place of a folder the
// job restores (a link to root's directory, before the job or while it runs) never takes the end-of-job steps (the
// folder's held-back mode, its times) to root's directory; nor, under the same swap, does a plain root job.
class EndStepsAsUser : public AsUser {};

TEST_F(EndStepsAsUser, NeverReachRootsDirectoryThroughTheUsersLink) {
    if (!fcltest::withoutTestSwitches().empty()) {
        GTEST_SKIP() << fcltest::withoutTestSwitches();
    }
    // u/new is held back to the job's end: its owner could not write into it while the job fills it. "zz" comes after
    // it in the backup, so a hold at its write finds u/new restored.
    build({dir("u").mode(0755), dir("u/new").mode(0557), file("zz", 10).mode(0644)});
    pack();
    if (!openToUser()) {
        GTEST_SKIP() << kUser << " cannot reach the scratch directory " << beside("");
    }
    fcltest::ScratchDir settingsDir("asuser-settings");
    const struct {
        const char* name;
        bool asUser;
        bool linkBefore;  // else planted at the hold
    } cases[] = {
        {"as the user, link before the job", true, true},
        {"as the user, link planted while it runs", true, false},
        {"as root, link planted while it runs", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fcltest::removeTree(dest());
        // The host makes its own results directory, where others may not change it: the scratch directory is
        // open to the user.
        const std::string resultsDir = settingsDir.path() + "/results";
        fcltest::removeTree(resultsDir);
        // DEST/<source>: the user's; r and r/new in it: root's, shut to others.
        const std::string top = restored();
        ASSERT_EQ(fcltest::runProgram({"mkdir", "-p", top}).status, 0);
        ASSERT_EQ(
            fcltest::runProgram({"chown", "-R", std::to_string(uid_) + ":" + std::to_string(gid_), dest()}).status, 0);
        ASSERT_EQ(mkdir((top + "/r").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((top + "/r/new").c_str(), 0700), 0);
        struct stat rootsBefore;
        ASSERT_EQ(stat((top + "/r/new").c_str(), &rootsBefore), 0);
        if (c.linkBefore) {
            ASSERT_EQ(::symlink("r", (top + "/u").c_str()), 0);
            ASSERT_EQ(lchown((top + "/u").c_str(), uid_, gid_), 0);
        }
        const std::string settings = settingsDir.path() + "/as-user.ini";
        fcltest::writeFile(settings, c.asUser ? "[GlobalParams]\nEnforceUnixUserPermissionsOnRestore = 1\n"
                                                "[RestoreTask]\n1d4ca = " +
                                                    std::to_string(uid_) + "\n"
                                              : "");
        ASSERT_EQ(chmod(settings.c_str(), 0644), 0);
        JobHold hold(beside("hold"), "write:1");
        fcltest::StartedProgram host = fcltest::startProgram(
            {fcltest::toolPath("fcl-restore"), "--settings", settings, "--results", resultsDir, media(), dest()},
            hold.environment({}));
        const bool held = hold.reached(host);
        if (held && !c.linkBefore) {
            // What the user could do: its folder moved aside, a link to root's directory in its place.
            EXPECT_EQ(rename((top + "/u").c_str(), (top + "/u.moved").c_str()), 0);
            EXPECT_EQ(::symlink("r", (top + "/u").c_str()), 0);
            EXPECT_EQ(lchown((top + "/u").c_str(), uid_, gid_), 0);
        }
        hold.release();
        const fcltest::ProgramRun run = fcltest::finishProgram(host);
        ASSERT_TRUE(held) << "the job was never held: " << run.describe();
        struct stat roots;
        ASSERT_EQ(stat((top + "/r/new").c_str(), &roots), 0);
        EXPECT_EQ(roots.st_mode & 07777, 0700u) << run.describe();
        EXPECT_EQ(roots.st_uid, 0u);
        EXPECT_EQ(roots.st_mtim.tv_sec, rootsBefore.st_mtim.tv_sec) << run.describe();
        EXPECT_EQ(roots.st_mtim.tv_nsec, rootsBefore.st_mtim.tv_nsec);
        // The folder the job did not finish is not counted restored.
        EXPECT_NE(run.status, 0) << run.describe();
        EXPECT_NE(fcltest::summaryField(run.out, "items failed:"), "0") << run.out;
    }
}

}  // namespace
}  // namespace e2e
