// Whether an item is restored, by the job's overwrite rule and what stands at its destination: nothing, an older or
// a newer copy, a directory, or a link. A skipped item leaves the destination exactly as it was; a restored file
// replaces a link instead of writing through it.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "clRestore/objects/FsRestoreDirectory.h"
#include "clRestore/objects/FsRestoreFile.h"
#include "clRestore/objects/ProcessRestoreState.h"
#include "platform/files/FileCallHooks.h"
#include "platform/files/RewrittenInPlace.h"
#include "platform/log/LogWriter.h"
#include "protocol/FsrMessages.h"
#include "tests/unit/objects/ItemFixture.h"

namespace {

using objtest::ItemLayout;
using objtest::PathState;
using objtest::stateOf;

enum class Rule { Unconditional, OnlyIfNewer, Never, OnlyIfExists, OnlyIfExistsUnconditional, StubsOnly };
enum class Dest { Absent, Older, Newer, Directory, Link };

const char* nameOf(Rule rule) {
    switch (rule) {
        case Rule::Unconditional:
            return "unconditional";
        case Rule::OnlyIfNewer:
            return "only if newer";
        case Rule::Never:
            return "never";
        case Rule::OnlyIfExists:
            return "only if it exists";
        case Rule::OnlyIfExistsUnconditional:
            return "only if it exists, unconditional";
        case Rule::StubsOnly:
            return "stubs only";
    }
    return "?";
}

const char* nameOf(Dest dest) {
    switch (dest) {
        case Dest::Absent:
            return "absent";
        case Dest::Older:
            return "older";
        case Dest::Newer:
            return "newer";
        case Dest::Directory:
            return "a directory";
        case Dest::Link:
            return "a link";
    }
    return "?";
}

constexpr unsigned long kRestored = 0;

struct Case {
    Rule rule;
    bool directoryItem;
    Dest dest;
    unsigned long expected;  // kRestored, or the id the item ends with (skipped or failed, destination unchanged)
};

// A file cannot replace a directory (its open fails and the directory stays); a directory merges into one.
const Case kCases[] = {
    {Rule::Unconditional, false, Dest::Absent, kRestored},
    {Rule::Unconditional, false, Dest::Older, kRestored},
    {Rule::Unconditional, false, Dest::Newer, kRestored},
    {Rule::Unconditional, false, Dest::Directory, fclitem::kCreateFailed},
    {Rule::Unconditional, false, Dest::Link, kRestored},
    {Rule::OnlyIfNewer, false, Dest::Absent, kRestored},
    {Rule::OnlyIfNewer, false, Dest::Older, kRestored},
    {Rule::OnlyIfNewer, false, Dest::Newer, fclitem::kSkippedExisting},
    {Rule::OnlyIfNewer, false, Dest::Directory, fclitem::kSkippedExisting},
    {Rule::OnlyIfNewer, false, Dest::Link, fclitem::kSkippedExisting},
    {Rule::Never, false, Dest::Absent, kRestored},
    {Rule::Never, false, Dest::Older, fclitem::kSkippedNotOverwritten},
    {Rule::Never, false, Dest::Newer, fclitem::kSkippedNotOverwritten},
    {Rule::Never, false, Dest::Directory, fclitem::kSkippedNotOverwritten},
    {Rule::Never, false, Dest::Link, fclitem::kSkippedNotOverwritten},
    {Rule::OnlyIfExists, false, Dest::Absent, fclitem::kSkippedMissing},
    {Rule::OnlyIfExists, false, Dest::Older, kRestored},
    {Rule::OnlyIfExists, false, Dest::Newer, fclitem::kSkippedExisting},
    {Rule::OnlyIfExists, false, Dest::Directory, fclitem::kSkippedExisting},
    {Rule::OnlyIfExists, false, Dest::Link, fclitem::kSkippedExisting},
    {Rule::OnlyIfExistsUnconditional, false, Dest::Absent, fclitem::kSkippedMissing},
    {Rule::OnlyIfExistsUnconditional, false, Dest::Older, kRestored},
    {Rule::OnlyIfExistsUnconditional, false, Dest::Newer, kRestored},
    {Rule::OnlyIfExistsUnconditional, false, Dest::Directory, fclitem::kCreateFailed},
    {Rule::OnlyIfExistsUnconditional, false, Dest::Link, kRestored},
    // No file of this machine is a stub: "overwrite stubs only" restores no file, not even a missing one.
    {Rule::StubsOnly, false, Dest::Absent, fclitem::kSkippedExisting},
    {Rule::StubsOnly, false, Dest::Older, fclitem::kSkippedExisting},
    {Rule::StubsOnly, false, Dest::Newer, fclitem::kSkippedExisting},
    {Rule::StubsOnly, false, Dest::Directory, fclitem::kSkippedExisting},
    {Rule::StubsOnly, false, Dest::Link, fclitem::kSkippedExisting},
    // Directories merge into existing ones under every rule: no rule skips them. A link in their place is kept, and
    // one to no directory (here: to a file) fails the directory's open.
    {Rule::Unconditional, true, Dest::Absent, kRestored},
    {Rule::Unconditional, true, Dest::Directory, kRestored},
    {Rule::Unconditional, true, Dest::Link, fclitem::kCreateFailed},
    {Rule::OnlyIfNewer, true, Dest::Absent, kRestored},
    {Rule::OnlyIfNewer, true, Dest::Directory, kRestored},
    {Rule::OnlyIfNewer, true, Dest::Link, fclitem::kCreateFailed},
    {Rule::Never, true, Dest::Absent, kRestored},
    {Rule::Never, true, Dest::Directory, kRestored},
    {Rule::Never, true, Dest::Link, fclitem::kCreateFailed},
    {Rule::OnlyIfExists, true, Dest::Absent, fclitem::kSkippedMissing},
    {Rule::OnlyIfExists, true, Dest::Directory, kRestored},
    {Rule::OnlyIfExists, true, Dest::Link, fclitem::kCreateFailed},
    {Rule::StubsOnly, true, Dest::Absent, kRestored},
    {Rule::StubsOnly, true, Dest::Directory, kRestored},
    {Rule::StubsOnly, true, Dest::Link, fclitem::kCreateFailed},
};

class OverwriteRules : public objtest::ItemFixture {
protected:
    // `more`: further options of the job.
    void applyRule(Rule rule, unsigned long more = 0) {
        const bool unconditional = rule == Rule::Unconditional || rule == Rule::OnlyIfExistsUnconditional;
        useFactory((unconditional ? static_cast<unsigned long>(FSR_OPT_OVERWRITE) : 0ul) | more);
        factory_->setDoNotOverwrite(rule == Rule::Never);
        factory_->setOnlyIfExists(rule == Rule::OnlyIfExists || rule == Rule::OnlyIfExistsUnconditional);
        factory_->setStubsOnly(rule == Rule::StubsOnly);
    }

    // The archive copy is from 1600000000; "older" lies before it, "newer" (and every link, made now) after it.
    void makeDestination(Dest dest, const std::string& path) {
        switch (dest) {
            case Dest::Absent:
                break;
            case Dest::Older:
            case Dest::Newer:
                fcltest::writeFile(path, "disk copy");
                ASSERT_EQ(chmod(path.c_str(), 0600), 0);
                objtest::setTimes(path, 1000, dest == Dest::Older ? 1000 : 1700000000);
                break;
            case Dest::Directory:
                ASSERT_EQ(mkdir(path.c_str(), 0711), 0);
                objtest::setTimes(path, 1000, 1700000000);
                break;
            case Dest::Link:
                ASSERT_EQ(symlink(victim_.c_str(), path.c_str()), 0);
                break;
        }
    }

    void SetUp() override {
        fcltest::writeFile(victim_, "outside, never written");
        ASSERT_EQ(chmod(victim_.c_str(), 0640), 0);
        objtest::setTimes(victim_, 1000, 2000);
    }

    std::string victim_ = outside_ + "/victim";
};

TEST_F(OverwriteRules, EachRuleAgainstEveryDestinationState) {
    int index = 0;
    for (const Case& c : kCases) {
        const std::string path = dest_ + "/item" + std::to_string(index++);
        SCOPED_TRACE(std::string(nameOf(c.rule)) +
                     (c.directoryItem ? ", directory item, destination " : ", file item, destination ") +
                     nameOf(c.dest));
        applyRule(c.rule);
        makeDestination(c.dest, path);
        const PathState before = stateOf(path);
        const PathState victim = stateOf(victim_);

        ItemLayout plan;
        plan.mode = c.directoryItem ? S_IFDIR | 0750 : S_IFREG | 0644;
        EXPECT_EQ(c.directoryItem ? restore<FsRestoreDirectory>(path, plan) : restore(path, plan), c.expected);

        EXPECT_EQ(stateOf(victim_), victim) << "the link's target changed";
        const PathState after = stateOf(path);
        if (c.expected != kRestored) {
            EXPECT_EQ(after, before);
            continue;
        }
        ASSERT_TRUE(after.exists);
        EXPECT_EQ(after.mode, plan.mode);
        EXPECT_EQ(after.mtime, static_cast<time_t>(plan.mtime));
        if (!c.directoryItem) {
            EXPECT_EQ(after.content, plan.data);
        }
    }
}

// Both times decide: a disk copy with a newer modification time is still replaced when the archive copy changed
// later than it (its change time is the later one).
TEST_F(OverwriteRules, LaterChangeTimeOfTheArchiveCopyRestoresIt) {
    const std::string path = dest_ + "/file";
    makeDestination(Dest::Newer, path);
    ItemLayout plan;
    plan.ctime = static_cast<uint32_t>(time(nullptr) + 100000);
    EXPECT_EQ(restore(path, plan), kRestored);
    EXPECT_EQ(fcltest::readFile(path), plan.data);

    // The same modification time as the archive copy, changed after it: kept.
    plan.ctime = 1600000000;
    objtest::setTimes(path, 1000, 1600000000);
    EXPECT_EQ(restore(path, plan), fclitem::kSkippedExisting);
}

TEST_F(OverwriteRules, SiloJobsOverwriteWhateverTheTimes) {
    const std::string path = dest_ + "/file";
    makeDestination(Dest::Newer, path);
    job_._siloJob = true;
    EXPECT_EQ(restore(path), kRestored);
    EXPECT_EQ(fcltest::readFile(path), ItemLayout().data);
}

TEST_F(OverwriteRules, MarkerNameIsNeverRestoredWhereverItStands) {
    useFactory(FSR_OPT_OVERWRITE);
    const std::string marker = "{20d03aa2-7726-42d8-8381-fdda7a8a1c47}";
    for (const std::string& path : {dest_ + "/" + marker, dest_ + "/" + marker + "/file", dest_ + "/a" + marker}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(restore(path), fclitem::kSkippedSilently);
        EXPECT_FALSE(stateOf(path).exists);
    }
}

TEST_F(OverwriteRules, RestoreOnlyIfExistsIsOffForIndexCacheJobs) {
    useFactory(FSR_OPT_INDEX_CACHE);
    factory_->setOnlyIfExists(true);
    auto item = makeItem(dest_ + "/missing");
    EXPECT_TRUE(item->ShouldRestoreFile());
    EXPECT_EQ(item->_dontRestore, 0);
}

TEST_F(OverwriteRules, StubCarryingDataSkipsWithoutResultLine) {
    const struct {
        const char* what;
        Rule rule;
        Dest dest;
        unsigned long expected;
    } cases[] = {
        {"missing, only if it exists", Rule::OnlyIfExists, Dest::Absent, fclitem::kSkippedSilently2},
        {"existing, never", Rule::Never, Dest::Newer, fclitem::kSkippedSilently},
        {"newer on disk", Rule::OnlyIfNewer, Dest::Newer, fclitem::kSkippedSilently},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        applyRule(c.rule);
        const std::string path = dest_ + "/stub" + std::to_string(index++);
        makeDestination(c.dest, path);
        auto item = makeItem(path);
        item->_dontRestoreStubWithGUID = true;
        EXPECT_FALSE(item->ShouldRestoreFile());
        EXPECT_EQ(factory_->getErrCode(), c.expected);
    }
}

TEST_F(OverwriteRules, AclOnlyRestoreMarksMissingItemsButGoesOn) {
    job_.getUnixCompanion()->_aclOnly = true;
    auto item = makeItem(dest_ + "/missing");
    EXPECT_TRUE(item->ShouldRestoreFile());
    EXPECT_EQ(item->_dontRestore, 1);
    EXPECT_EQ(factory_->getErrCode(), fclitem::kSkippedMissing);
}

// An extent is written into its container file at its offset: into a file this job opened for the container (the
// container item's, or one an earlier extent made) whatever the rules say of an existing file; any other file at its
// name is judged as any file is, and one they keep stays byte for byte. A file swapped in after the rules looked is
// never written.
TEST_F(OverwriteRules, AnExtentPassesTheRulesOnlyIntoAContainerFileThisJobOpened) {
    const struct {
        const char* name;
        Rule rule;
        Dest dest;
        bool containerOfTheJob;  // the file at the name is one this job opened for its container
        unsigned long expected;
    } cases[] = {
        {"a newer file, only if newer", Rule::OnlyIfNewer, Dest::Newer, false, fclitem::kSkippedExisting},
        {"an older file, never", Rule::Never, Dest::Older, false, fclitem::kSkippedNotOverwritten},
        {"a newer file, unconditional", Rule::Unconditional, Dest::Newer, false, kRestored},
        {"nothing, only if newer", Rule::OnlyIfNewer, Dest::Absent, false, kRestored},
        {"the job's container, never", Rule::Never, Dest::Newer, true, kRestored},
        {"the job's container, only if newer", Rule::OnlyIfNewer, Dest::Newer, true, kRestored},
    };
    const std::string extent = "XXXX";
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dest_ + "/container" + std::to_string(index++);
        applyRule(c.rule);
        makeDestination(c.dest, path);
        if (c.containerOfTheJob) {
            struct stat container;
            ASSERT_EQ(lstat(path.c_str(), &container), 0);
            fclobjects::noteContainerFile(container);
        }
        const PathState before = stateOf(path);
        factory_->setErrCode(0);
        ItemLayout plan;
        plan.data = extent;
        auto item = makeItem<FsRestoreFile>(path, plan);
        item->_flags2 |= CXHDR_F2_EXTENT;
        item->_extentFileOffset = 4;
        ASSERT_NE(item->openObject(), 0);
        std::string data = extent;
        item->writeData(&data[0], static_cast<int>(data.size()));
        item->closeObject();
        EXPECT_EQ(factory_->getErrCode(), c.expected);
        if (c.expected != kRestored) {
            EXPECT_EQ(stateOf(path), before);
            continue;
        }
        // Written at its offset into what stands there ("disk copy"), or into a new file.
        std::string expected = c.dest == Dest::Absent ? std::string(4, '\0') : before.content;
        expected.replace(4, 4, extent);
        EXPECT_EQ(fcltest::readFile(path), expected);
        // The file is the container's now: the next extent goes into it whatever the rules.
        applyRule(Rule::Never);
        factory_->setErrCode(0);
        auto next = makeItem<FsRestoreFile>(path, plan);
        next->_flags2 |= CXHDR_F2_EXTENT;
        next->_extentFileOffset = 8;
        ASSERT_NE(next->openObject(), 0);
        data = extent;
        next->writeData(&data[0], static_cast<int>(data.size()));
        next->closeObject();
        EXPECT_EQ(factory_->getErrCode(), kRestored);
        expected.replace(8, 4, extent);
        EXPECT_EQ(fcltest::readFile(path), expected);
    }
}

// What the rules judged is what the extent opens: a file swapped in at the container's name after the look (here
// between the look and the open) is refused, and stays as it was.
TEST_F(OverwriteRules, AnExtentNeverWritesAFileSwappedInAfterTheRulesLooked) {
    const std::string path = dest_ + "/container";
    makeDestination(Dest::Newer, path);
    struct stat container;
    ASSERT_EQ(lstat(path.c_str(), &container), 0);
    fclobjects::noteContainerFile(container);
    auto item = makeItem<FsRestoreFile>(path);
    item->_flags2 |= CXHDR_F2_EXTENT;
    ASSERT_TRUE(item->ShouldRestoreFile());
    const std::string swapped = dest_ + "/swapped";
    fcltest::writeFile(swapped, "another file");
    ASSERT_EQ(rename(swapped.c_str(), path.c_str()), 0);
    int fd = -1;
    EXPECT_FALSE(item->OpenRestoreFile(path, fd));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(fcltest::readFile(path), "another file");
}

TEST_F(OverwriteRules, LongPathHandlerFromTheThousandTwentyFourthCharacter) {
    for (size_t length : {1023u, 1024u}) {
        auto item = makeItem(dest_ + "/" + std::string(length - dest_.size() - 1, 'n'));
        ASSERT_EQ(item->_filename.size(), length);
        item->ShouldRestoreFile();
        EXPECT_EQ(item->_longPathHandler != nullptr, length == 1024) << length;
    }
}

// A file an earlier job may have left partly written where it rewrote it in place (it carries the mark): the rules
// replace it or keep it as any file, and one they keep fails its item, with the reason in the log, instead of counting
// as an existing file kept. Replaced, the mark goes: with the old file where the new one is staged, taken off by the
// whole close where a kind that is not staged rewrites the file at its name (a job whose destination is a file). An
// extent writes into the file without rewriting it, and leaves the mark.
TEST_F(OverwriteRules, AFileLeftPartlyWrittenFailsItsItemWhereTheRulesKeepIt) {
    enum class Kind { kStaged, kAtItsName, kExtent };
    const struct {
        Rule rule;
        Dest dest;
        unsigned long expected;
        Kind kind;
        bool oldKernel = false;  // the look goes through /proc, as on a kernel without getxattrat
    } cases[] = {
        {Rule::Unconditional, Dest::Newer, kRestored, Kind::kStaged},
        {Rule::OnlyIfNewer, Dest::Older, kRestored, Kind::kStaged},
        {Rule::OnlyIfNewer, Dest::Newer, fclitem::kItemFailed, Kind::kStaged},
        {Rule::Never, Dest::Older, fclitem::kItemFailed, Kind::kStaged},
        {Rule::Never, Dest::Older, fclitem::kItemFailed, Kind::kStaged, true},
        {Rule::OnlyIfExists, Dest::Newer, fclitem::kItemFailed, Kind::kStaged},
        {Rule::StubsOnly, Dest::Newer, fclitem::kItemFailed, Kind::kStaged},
        {Rule::Unconditional, Dest::Newer, kRestored, Kind::kAtItsName},
        {Rule::OnlyIfNewer, Dest::Newer, fclitem::kItemFailed, Kind::kAtItsName},
        {Rule::Unconditional, Dest::Newer, kRestored, Kind::kExtent},
    };
    int index = 0;
    for (const auto& c : cases) {
        const std::string path = dest_ + "/partial" + std::to_string(index++);
        SCOPED_TRACE(std::string(nameOf(c.rule)) + ", destination " + nameOf(c.dest) + ", kind " +
                     std::to_string(static_cast<int>(c.kind)) + (c.oldKernel ? ", an older kernel" : ""));
        applyRule(c.rule, c.kind == Kind::kAtItsName ? static_cast<unsigned long>(FSR_OPT_DEST_IS_FILE) : 0ul);
        makeDestination(c.dest, path);
        ASSERT_EQ(setxattr(path.c_str(), wzfiles::kRewriteMark, "job 7", 5, 0), 0) << strerror(errno);
        const PathState before = stateOf(path);
        struct stat found;
        ASSERT_EQ(lstat(path.c_str(), &found), 0);
        wzlog::ScopedCapture capture;

        if (c.kind == Kind::kExtent) {
            factory_->setErrCode(0);
            auto item = makeItem<FsRestoreFile>(path);
            item->_flags2 |= CXHDR_F2_EXTENT;
            ASSERT_NE(item->openObject(), 0);
            EXPECT_NE(item->closeObject(), 0);
            EXPECT_EQ(factory_->getErrCode(), c.expected);
        } else {
            wzfiles::setOpenat2Disabled(c.oldKernel);
            EXPECT_EQ(restore<FsRestoreFile>(path), c.expected);
            wzfiles::setOpenat2Disabled(false);
        }

        const bool marked = lgetxattr(path.c_str(), wzfiles::kRewriteMark, nullptr, 0) >= 0;
        EXPECT_EQ(marked, c.expected != kRestored || c.kind == Kind::kExtent);
        if (c.kind == Kind::kExtent) {
            continue;
        }
        if (c.expected == kRestored) {
            EXPECT_EQ(fcltest::readFile(path), ItemLayout().data);
            struct stat now;
            ASSERT_EQ(lstat(path.c_str(), &now), 0);
            EXPECT_EQ(now.st_ino == found.st_ino, c.kind == Kind::kAtItsName) << "rewritten at its name, or replaced";
        } else {
            EXPECT_EQ(stateOf(path), before);
            EXPECT_TRUE(capture->contains("[" + path + "] " + wzfiles::kKeptPartlyWritten)) << path;
        }
    }
}

}  // namespace
