// An item that changes an existing entry without a descriptor of its own (the file of a job that restores no data,
// a FIFO or directory that stood at the name) changes only the very entry its look found. Another entry put at the
// name between the look and the change (a hard link to a file outside, another directory) fails the item and keeps
// all it had; an entry that stayed takes the item's owner, mode, times and first set-id rule by its descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clRestore/objects/FsRestoreDirectory.h"
#include "clRestore/objects/FsRestoreFile.h"
#include "clRestore/objects/FsRestoreSpecial.h"
#include "protocol/FsrMessages.h"
#include "tests/unit/objects/ItemFixture.h"
#include "tests/unit/objects/OptHeaders.h"

namespace {

using objtest::ItemLayout;
using objtest::PathState;
using objtest::stateOf;

struct KindCase {
    const char* what;
    mode_t mode;                                   // the item's, and the type found at its name
    bool noData;                                   // the job restores no data
    std::function<void(const std::string&)> make;  // what the look finds at the name
    std::function<std::unique_ptr<FsRestoreUnixObject>(objtest::ItemFixture&, const std::string&, const ItemLayout&)>
        object;
};

class HeldEntrySteps : public objtest::ItemFixture {
protected:
    void SetUp() override {
        fcltest::writeFile(victim_, "outside file");
        ASSERT_EQ(chmod(victim_.c_str(), 0640), 0);
        objtest::setTimes(victim_, 1000, 2000);
        useFactory(FSR_OPT_OVERWRITE);
    }
    ~HeldEntrySteps() override { job_.getUnixCompanion()->_aclOnly = false; }

    template <class Item>
    static std::function<std::unique_ptr<FsRestoreUnixObject>(objtest::ItemFixture&, const std::string&,
                                                              const ItemLayout&)>
    kind() {
        return [](objtest::ItemFixture& fixture, const std::string& path, const ItemLayout& plan) {
            return std::unique_ptr<FsRestoreUnixObject>(
                static_cast<HeldEntrySteps&>(fixture).makeItem<Item>(path, plan));
        };
    }

    std::vector<KindCase> cases() {
        const auto file = [](const std::string& path) { fcltest::writeFile(path, "the user's file"); };
        const auto fifo = [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); };
        const auto directory = [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); };
        return {
            {"a file of a job that restores no data", S_IFREG | 0755, true, file, kind<FsRestoreFile>()},
            {"a FIFO kept as the item's node", S_IFIFO | 0666, false, fifo, kind<FsRestoreSpecial>()},
            {"a directory kept as the item's", S_IFDIR | 0775, false, directory, kind<FsRestoreDirectory>()},
        };
    }

    ItemLayout plan(mode_t mode) const {
        ItemLayout plan;
        plan.mode = mode;
        plan.data.clear();
        plan.atime = 1500000000;
        plan.mtime = 1600000000;
        return plan;
    }

    std::string victim_ = outside_ + "/file";
};

TEST_F(HeldEntrySteps, AnEntrySwappedInAfterTheLookIsNeverChanged) {
    int index = 0;
    for (const KindCase& c : cases()) {
        SCOPED_TRACE(c.what);
        job_.getUnixCompanion()->_aclOnly = c.noData;
        const std::string path = dest_ + "/swapped" + std::to_string(index++);
        c.make(path);
        factory_->setErrCode(0);
        auto item = c.object(*this, path, plan(c.mode));
        // The look, then what another process does before the item changes its entry: a hard link to the outside
        // file where a file or a FIFO was, another directory where a directory was.
        ASSERT_EQ(item->StatFile(path), 0);
        const std::string aside = path + ".aside";
        ASSERT_EQ(rename(path.c_str(), aside.c_str()), 0);
        if (S_ISDIR(c.mode)) {
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        } else {
            ASSERT_EQ(link(victim_.c_str(), path.c_str()), 0);
        }
        const PathState outside = stateOf(victim_);
        const PathState swapped = stateOf(path);

        EXPECT_EQ(item->openObject(), 0);
        EXPECT_NE(factory_->getErrCode(), 0u);
        EXPECT_TRUE(log_->contains("[" + path + "] is no longer the entry the overwrite rules looked at"));
        EXPECT_EQ(stateOf(victim_), outside);
        EXPECT_EQ(stateOf(path), swapped);
    }
}

TEST_F(HeldEntrySteps, AnEntryThatStayedTakesTheItemsModeAndTimes) {
    int index = 0;
    for (const KindCase& c : cases()) {
        SCOPED_TRACE(c.what);
        job_.getUnixCompanion()->_aclOnly = c.noData;
        const std::string path = dest_ + "/kept" + std::to_string(index++);
        c.make(path);
        struct stat before;
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        factory_->setErrCode(0);
        auto item = c.object(*this, path, plan(c.mode));
        ASSERT_EQ(item->openObject(), 1) << factory_->getErrCode();
        EXPECT_EQ(item->closeObject(), 1) << factory_->getErrCode();
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, before.st_ino) << "the entry was replaced";
        EXPECT_EQ(st.st_mode, c.mode);
        if (!S_ISDIR(c.mode)) {
            // A folder's times wait for the job's end.
            EXPECT_EQ(st.st_mtime, 1600000000);
        }
    }
}

// A job that restores no data gives set-id bits only to a file whose owner and group were the item's already: the
// bits would otherwise lend the item's owner's rights to what another user put there.
TEST_F(HeldEntrySteps, ANoDataJobGivesSetIdBitsOnlyWhereTheOwnerWasTheItemsAlready) {
    if (!fcltest::isRoot()) {
        GTEST_SKIP() << "giving a file another owner needs root";
    }
    job_.getUnixCompanion()->_aclOnly = true;
    const struct {
        const char* what;
        uid_t foundOwner;
        mode_t expected;
    } owners[] = {
        {"the item's owner", 0, S_IFREG | 04755},
        {"another user's", 65534, S_IFREG | 0755},
    };
    int index = 0;
    for (const auto& o : owners) {
        SCOPED_TRACE(o.what);
        const std::string path = dest_ + "/setuid" + std::to_string(index++);
        fcltest::writeFile(path, "found");
        ASSERT_EQ(lchown(path.c_str(), o.foundOwner, o.foundOwner), 0);
        ItemLayout root = plan(S_IFREG | 04755);
        root.uid = 0;
        root.gid = 0;
        EXPECT_EQ(restore<FsRestoreFile>(path, root), 0u);
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode, o.expected);
        EXPECT_EQ(fcltest::readFile(path), "found");
    }
}

// What a job that restores no data is for, its access lists and attributes, goes to the file its look found, held,
// even when the name holds another file (a hard link to a file outside) by the time they come.
TEST_F(HeldEntrySteps, ANoDataJobsAttributesReachTheHeldFileAlone) {
    const std::string probe = dest_ + "/probe";
    fcltest::writeFile(probe, "");
    if (lsetxattr(probe.c_str(), "user.probe", "1", 1, 0) != 0) {
        GTEST_SKIP() << "the scratch file system keeps no user attributes";
    }
    job_.getUnixCompanion()->_aclOnly = true;
    useFactory(FSR_OPT_OVERWRITE | objtest::kRestoreAcls);
    const std::string path = dest_ + "/attributes";
    fcltest::writeFile(path, "the user's file");
    auto item = makeItem<FsRestoreFile>(path, plan(S_IFREG | 0644));
    factory_->setErrCode(0);
    ASSERT_EQ(item->openObject(), 1) << factory_->getErrCode();
    const std::string aside = path + ".aside";
    ASSERT_EQ(rename(path.c_str(), aside.c_str()), 0);
    ASSERT_EQ(link(victim_.c_str(), path.c_str()), 0);
    const PathState outside = stateOf(victim_);

    std::string header = objtest::optHeader({{objtest::kTagXattr, objtest::xattrEntry("user.colour", "blue")}});
    EXPECT_EQ(item->writeOptHeader(&header[0], static_cast<int>(header.size())), 1);
    EXPECT_EQ(item->closeObject(), 1) << factory_->getErrCode();

    EXPECT_EQ(objtest::xattrOf(aside, "user.colour"), "blue");
    EXPECT_EQ(objtest::xattrOf(victim_, "user.colour"), "<none>");
    EXPECT_EQ(stateOf(victim_), outside);
    EXPECT_EQ(stateOf(aside).mtime, 1600000000);
}

}  // namespace
