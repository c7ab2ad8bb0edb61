// A regular file is written under no name and named at a close that succeeded: until then its name holds what it
// held; a name taken meanwhile goes through the overwrite rules at the close; an item whose open needs its real name
// (an extent) is written at its name as before.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "clRestore/objects/FsRestoreFile.h"
#include "clRestore/objects/ItemStaging.h"
#include "platform/files/DestinationGate.h"
#include "platform/files/StagedFile.h"
#include "protocol/FsrMessages.h"
#include "tests/common/ToolRunner.h"
#include "tests/unit/objects/ItemFixture.h"

namespace {

using objtest::ItemLayout;
using objtest::stateOf;

class StagedRestore : public objtest::ItemFixture {
protected:
    // Opens a file item at `path` and writes its data, leaving it to the test to close.
    std::unique_ptr<FsRestoreFile> openAndWrite(const std::string& path) {
        factory_->setErrCode(0);
        auto item = makeItem<FsRestoreFile>(path, plan_);
        EXPECT_EQ(item->openObject(), 1);
        std::string data = plan_.data;
        EXPECT_EQ(item->writeData(&data[0], static_cast<int>(data.size())), 1);
        return item;
    }
    ItemLayout plan_;
};

// Whatever stood at the name stays as it was while the item is written, and after an item that failed.
TEST_F(StagedRestore, TheNameKeepsWhatItHeldUntilTheFileIsWhole) {
    useFactory(FSR_OPT_OVERWRITE);
    const std::string path = dest_ + "/item";
    fcltest::writeFile(path, "older copy");
    objtest::setTimes(path, 1000, 1000);
    const auto before = stateOf(path);

    auto failing = openAndWrite(path);
    EXPECT_EQ(stateOf(path), before) << "the older copy was touched while the item was written";
    failing->markDataIncomplete();
    EXPECT_EQ(failing->closeObject(), 0);
    failing.reset();
    EXPECT_EQ(stateOf(path), before) << "a failed item touched the older copy";

    auto whole = openAndWrite(path);
    EXPECT_EQ(stateOf(path), before);
    EXPECT_EQ(whole->closeObject(), 1);
    const auto after = stateOf(path);
    EXPECT_EQ(after.content, plan_.data);
    EXPECT_EQ(after.mtime, static_cast<time_t>(plan_.mtime));
    EXPECT_EQ(after.mode, plan_.mode);
    EXPECT_EQ(fcltest::entryNames(dest_), std::vector<std::string>{"item"});
}

// A name that was free at the open and taken at the close: the rules decide on what stands there now. A job that keeps
// existing items keeps it (the item skipped, nothing of it left); one that overwrites replaces it.
TEST_F(StagedRestore, ANameTakenWhileTheFileIsWrittenGoesThroughTheRulesAtTheClose) {
    const struct {
        const char* name;
        bool overwrite;
    } cases[] = {{"keeps existing items", false}, {"overwrites", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useFactory(c.overwrite ? static_cast<unsigned long>(FSR_OPT_OVERWRITE) : 0ul);
        factory_->setDoNotOverwrite(!c.overwrite);
        const std::string path = dest_ + "/" + c.name;
        auto item = openAndWrite(path);
        fcltest::writeFile(path, "the user's");
        const int closed = item->closeObject();
        item.reset();
        if (c.overwrite) {
            EXPECT_EQ(closed, 1);
            EXPECT_EQ(factory_->getErrCode(), 0u);
            EXPECT_EQ(fcltest::readFile(path), plan_.data);
        } else {
            EXPECT_EQ(closed, 1);
            EXPECT_EQ(factory_->getErrCode(), fclitem::kSkippedNotOverwritten);
            EXPECT_EQ(fcltest::readFile(path), "the user's");
        }
    }
    EXPECT_EQ(fcltest::entryNames(dest_).size(), 2u) << "nothing else is left beside the names";
}

// An extent goes into the file at its offset, which needs the name: written there as it comes.
TEST_F(StagedRestore, AnExtentIsWrittenAtItsName) {
    const std::string path = dest_ + "/extent";
    factory_->setErrCode(0);
    auto item = makeItem<FsRestoreFile>(path, plan_);
    item->_flags2 |= CXHDR_F2_EXTENT;
    ASSERT_EQ(item->openObject(), 1);
    EXPECT_FALSE(fclobjects::stagedFilePending(*item));
    EXPECT_TRUE(stateOf(path).exists);
    EXPECT_EQ(item->closeObject(), 1);
}

// Files made one after another in directories that give a new file something of their own (the group of a set-gid
// directory, fewer bits under a default ACL), each directory changed between them as another process may change it
// while the job holds it for its files: every file comes out with its item's owner and mode, with unnamed files and
// under temporary names.
TEST_F(StagedRestore, EachFileGetsItsItemsOwnerAndModeWhateverItsDirectoryGivesIt) {
    struct Directory {
        const char* name;
        mode_t mode;
        gid_t group;
        const char* defaultAcl;  // "" for none
    };
    const bool root = geteuid() == 0;
    const gid_t other = root ? 5678 : getegid();
    const Directory directories[] = {
        {"plain", 0755, getegid(), ""},
        {"set-gid", 02775, other, ""},
        {"default acl", 0755, getegid(), "u::rwx,g::r-x,o::---"},
        {"set-gid default acl", 02770, other, "u::rw-,g::rw-,o::---"},
    };
    struct File {
        mode_t mode;
        uid_t uid;
        gid_t gid;
    };
    // Another owner only where root may give it.
    const uid_t user = root ? 1234 : geteuid();
    const File files[] = {{0644, geteuid(), getegid()}, {0644, geteuid(), getegid()}, {0644, geteuid(), other},
                          {0644, user, other},          {0600, geteuid(), getegid()}, {0600, geteuid(), other},
                          {0666, geteuid(), getegid()}, {0755, user, getegid()},      {0644, geteuid(), getegid()}};
    auto setUp = [](const std::string& path, const Directory& d) {
        ASSERT_EQ(chown(path.c_str(), static_cast<uid_t>(-1), d.group), 0) << strerror(errno);
        ASSERT_EQ(chmod(path.c_str(), d.mode), 0) << strerror(errno);
        const std::vector<std::string> acl = *d.defaultAcl != '\0'
                                                 ? std::vector<std::string>{"setfacl", "-d", "-m", d.defaultAcl, path}
                                                 : std::vector<std::string>{"setfacl", "-k", path};
        const fcltest::ProgramRun run = fcltest::runProgram(acl);
        ASSERT_EQ(run.status, 0) << run.describe();
    };
    auto restoreAll = [&](const std::string& path, const char* label) {
        int n = 0;
        for (const File& f : files) {
            const std::string name = path + "/f" + std::to_string(n++);
            ItemLayout plan;
            plan.mode = S_IFREG | f.mode;
            plan.uid = f.uid;
            plan.gid = f.gid;
            ASSERT_EQ(restore<FsRestoreFile>(name, plan), 0u) << label << " " << name;
            const auto state = stateOf(name);
            EXPECT_EQ(state.uid, f.uid) << label << " " << name;
            EXPECT_EQ(state.gid, f.gid) << label << " " << name;
            EXPECT_EQ(state.mode, S_IFREG | f.mode) << label << " " << name;
        }
    };
    useFactory(FSR_OPT_OVERWRITE);
    ASSERT_EQ(wzfiles::setDestinationRoot(dest_), 0);
    struct PutBack {
        ~PutBack() { wzfiles::setUnnamedFilesRefused(false); }
    } putBack;
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed files" : "temporary names");
        wzfiles::setUnnamedFilesRefused(!unnamed);
        for (const Directory& d : directories) {
            const std::string path = dest_ + "/" + d.name + (unnamed ? "" : " t");
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
            setUp(path, d);
            restoreAll(path, "as set up");
            // Each other state in turn, the files of the directory restored again after each change.
            for (const Directory& next : directories) {
                setUp(path, next);
                restoreAll(path, next.name);
            }
        }
    }
}

}  // namespace
