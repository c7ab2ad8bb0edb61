// The one link rule every hard link of a restore is made by (wzfiles::linkMakingParents): what stands at the name is
// kept or replaced as the policy says, never written through, a directory never removed, and missing parents are made
// and entered for the caller.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>

#include "platform/files/FileCallHooks.h"
#include "platform/files/ItemFileOpen.h"
#include "tests/common/TestSupport.h"

namespace {

using wzfiles::LinkAnswer;
using wzfiles::LinkPolicy;
using Outcome = LinkAnswer::Outcome;

enum class Standing { kNothing, kFile, kLink, kDirectory, kMissingParent };

struct Case {
    const char* what;
    Standing standing;
    LinkPolicy::Taken taken;
    Outcome outcome;
    bool linked;  // the name shares the target's inode afterwards
};

const Case kCases[] = {
    {"name free, keep", Standing::kNothing, LinkPolicy::Taken::kKeep, Outcome::kLinked, true},
    {"name free, replace", Standing::kNothing, LinkPolicy::Taken::kReplace, Outcome::kLinked, true},
    {"taken by a file, keep", Standing::kFile, LinkPolicy::Taken::kKeep, Outcome::kKept, false},
    {"taken by a file, replace", Standing::kFile, LinkPolicy::Taken::kReplace, Outcome::kLinked, true},
    {"taken by a link, keep", Standing::kLink, LinkPolicy::Taken::kKeep, Outcome::kKept, false},
    {"taken by a link, replace", Standing::kLink, LinkPolicy::Taken::kReplace, Outcome::kLinked, true},
    {"taken by a directory, keep", Standing::kDirectory, LinkPolicy::Taken::kKeep, Outcome::kKept, false},
    {"taken by a directory, replace", Standing::kDirectory, LinkPolicy::Taken::kReplace, Outcome::kClearFailed, false},
    {"missing parent, keep", Standing::kMissingParent, LinkPolicy::Taken::kKeep, Outcome::kLinked, true},
    {"missing parent, replace", Standing::kMissingParent, LinkPolicy::Taken::kReplace, Outcome::kLinked, true},
};

struct stat statOf(const std::string& path) {
    struct stat st = {};
    if (lstat(path.c_str(), &st) != 0) {
        st.st_ino = 0;
    }
    return st;
}

class LinkRule : public ::testing::Test {
protected:
    LinkRule() { fcltest::writeFile(target_, "the group's data"); }

    fcltest::ScratchDir scratch_{"link-rule"};
    const std::string target_ = scratch_ / "target";
    const std::string outside_ = scratch_ / "outside";
};

TEST_F(LinkRule, WhatStandsAtTheNameIsKeptOrReplacedAsThePolicySays) {
    fcltest::writeFile(outside_, "a file the link names");
    int index = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string parent = scratch_ / ("case" + std::to_string(index++));
        const std::string name = parent + (c.standing == Standing::kMissingParent ? "/new/deeper/name" : "/name");
        ASSERT_EQ(mkdir(parent.c_str(), 0755), 0);
        switch (c.standing) {
            case Standing::kFile:
                fcltest::writeFile(name, "the user's file");
                break;
            case Standing::kLink:
                ASSERT_EQ(symlink(outside_.c_str(), name.c_str()), 0);
                break;
            case Standing::kDirectory:
                ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
                break;
            default:
                break;
        }
        const struct stat before = statOf(name);
        std::map<std::string, bool> created;
        const LinkPolicy policy{c.taken, nullptr, nullptr};
        const LinkAnswer answer = wzfiles::linkMakingParents(target_, name, policy, &created);

        EXPECT_EQ(answer.outcome, c.outcome);
        EXPECT_EQ(answer.error == 0, c.outcome == Outcome::kLinked);
        EXPECT_EQ(statOf(name).st_ino == statOf(target_).st_ino, c.linked);
        if (!c.linked && c.standing != Standing::kNothing) {
            EXPECT_EQ(statOf(name).st_ino, before.st_ino) << "what stood at the name changed";
            EXPECT_EQ(statOf(name).st_mode, before.st_mode);
        }
        if (c.standing == Standing::kMissingParent) {
            const std::map<std::string, bool> made = {{parent + "/new", true}, {parent + "/new/deeper", true}};
            EXPECT_EQ(created, made);
        } else {
            EXPECT_TRUE(created.empty());
        }
        // Never written through: the link's target and the target keep their contents.
        EXPECT_EQ(fcltest::readFile(outside_), "a file the link names");
        EXPECT_EQ(fcltest::readFile(target_), "the group's data");
    }
}

TEST_F(LinkRule, AnAskingPolicyIsAskedOnlyWhenSomethingStandsThere) {
    struct Asked {
        int times = 0;
        std::string name;
        bool answer = false;
    };
    auto ask = [](const std::string& name, void* context) {
        Asked& asked = *static_cast<Asked*>(context);
        ++asked.times;
        asked.name = name;
        return asked.answer;
    };
    const std::string name = scratch_ / "name";
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replace" : "keep");
        fcltest::writeFile(name, "the user's file");
        Asked asked;
        asked.answer = replace;
        const LinkAnswer answer = wzfiles::linkMakingParents(target_, name, LinkPolicy::ask(ask, &asked), nullptr);
        EXPECT_EQ(answer.outcome, replace ? Outcome::kLinked : Outcome::kKept);
        EXPECT_EQ(asked.times, 1);
        EXPECT_EQ(asked.name, name);
        EXPECT_EQ(statOf(name).st_ino == statOf(target_).st_ino, replace);
        unlink(name.c_str());
    }
    Asked asked;
    EXPECT_EQ(wzfiles::linkMakingParents(target_, name, LinkPolicy::ask(ask, &asked), nullptr).outcome,
              Outcome::kLinked);
    EXPECT_EQ(asked.times, 0) << "a free name needs no answer";
}

TEST_F(LinkRule, TheTargetsOwnNameAndAMissingTargetAreToldApart) {
    EXPECT_EQ(wzfiles::linkMakingParents(target_, target_, LinkPolicy::replace(), nullptr).outcome,
              Outcome::kTargetsName);
    EXPECT_EQ(fcltest::readFile(target_), "the group's data");

    // Parents all there, the target missing: the second try fails as the first did.
    const LinkAnswer missing =
        wzfiles::linkMakingParents(scratch_ / "no such target", scratch_ / "name", LinkPolicy::replace(), nullptr);
    EXPECT_EQ(missing.outcome, Outcome::kFailedAgain);
    EXPECT_EQ(missing.error, ENOENT);
    // A name without a parent to make.
    EXPECT_EQ(
        wzfiles::linkMakingParents(scratch_ / "no such target", "bare-name", LinkPolicy::replace(), nullptr).outcome,
        Outcome::kNoParent);
    EXPECT_EQ(statOf("bare-name").st_ino, 0u);
}

// What stands at the name is judged by its device and inode: the target's own entry reached by another spelling (a
// link to a directory on the way) is a name of it already, and nothing is removed; another entry is replaced only by a
// link renamed over it, so that a replacement that fails leaves it, and no temporary name; an entry the caller says is
// another item's is left whatever the policy.
TEST_F(LinkRule, WhatStandsIsKnownByItsEntryAndReplacedOnlyByARename) {
    const std::string viaLink = scratch_ / "via";
    ASSERT_EQ(symlink(".", viaLink.c_str()), 0);
    const LinkAnswer own = wzfiles::linkMakingParents(target_, viaLink + "/target", LinkPolicy::replace(), nullptr);
    EXPECT_EQ(own.outcome, Outcome::kTargetsName);
    EXPECT_EQ(fcltest::readFile(target_), "the group's data");
    EXPECT_EQ(statOf(target_).st_nlink, 1u);

    const std::string name = scratch_ / "name";
    fcltest::writeFile(name, "the user's file");
    const ino_t before = statOf(name).st_ino;
    wzfiles::failNextCalls(wzfiles::FileCall::kRename, EIO, 1, "name");
    const LinkAnswer failed = wzfiles::linkMakingParents(target_, name, LinkPolicy::replace(), nullptr);
    wzfiles::clearInjectedFailures();
    EXPECT_EQ(failed.outcome, Outcome::kClearFailed);
    EXPECT_EQ(failed.error, EIO);
    EXPECT_EQ(statOf(name).st_ino, before);
    EXPECT_EQ(fcltest::readFile(name), "the user's file");
    EXPECT_EQ(statOf(target_).st_nlink, 1u) << "a temporary name was left";
    for (const std::string& entry : fcltest::entryNames(scratch_.path())) {
        EXPECT_EQ(entry.find(".fcl-link-"), std::string::npos) << entry;
    }

    LinkPolicy refusing = LinkPolicy::replace();
    refusing.othersEntry = [](const std::string&, const struct stat&) { return true; };
    EXPECT_EQ(wzfiles::linkMakingParents(target_, name, refusing, nullptr).outcome, Outcome::kOthersEntry);
    EXPECT_EQ(statOf(name).st_ino, before);

    EXPECT_EQ(wzfiles::linkMakingParents(target_, name, LinkPolicy::replace(), nullptr).outcome, Outcome::kLinked);
    EXPECT_EQ(statOf(name).st_ino, statOf(target_).st_ino);
    EXPECT_EQ(statOf(target_).st_nlink, 2u);
}

}  // namespace
