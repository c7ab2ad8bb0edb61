// The backup's own exclusion lists of this machine are never restored over; a file of the same name elsewhere, or
// of another case, is an ordinary file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "clRestore/support/ItemErrorIds.h"
#include "platform/files/FileCallHooks.h"
#include "platform/log/LogWriter.h"
#include "tests/unit/objects/ObjectFixture.h"

namespace {

class ExclusionList : public fcltest::ObjectFixture {
protected:
    ~ExclusionList() override { wzfiles::clearInjectedFailures(); }
};

TEST_F(ExclusionList, OnlyTheSystemListsAreRefused) {
    // The machine's own folders are never written: a name there that is not refused finds nothing and cannot be
    // made, as on a read-only system, so that only the refusal is looked at. A list under another root is made for
    // real, in the scratch directory.
    const std::string elsewhere = scratch_ / "restore/dest/etc/wz_backup_denylist";
    const struct {
        std::string path;
        bool refused;
    } cases[] = {
        {"/etc/wz_backup_denylist", true},      {"/etc/wz_backup_blacklist", true},
        {"/etc//wz_backup_blacklist", true},    {"//etc///wz_backup_denylist", true},
        {"/home/wz_backup_denylist", false},    {"/etc/WZ_BACKUP_DENYLIST", false},
        {"/etc/wz_backup_denylist.old", false}, {elsewhere, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        factory_->setErrCode(0);
        wzfiles::clearInjectedFailures();
        if (c.path != elsewhere) {
            for (wzfiles::FileCall call : {wzfiles::FileCall::kStat, wzfiles::FileCall::kLstat}) {
                wzfiles::failNextCalls(call, ENOENT, 100, c.path);
            }
            for (wzfiles::FileCall call : {wzfiles::FileCall::kOpen, wzfiles::FileCall::kMkdir,
                                           wzfiles::FileCall::kUnlink, wzfiles::FileCall::kRename}) {
                wzfiles::failNextCalls(call, EROFS, 100, c.path);
            }
        }
        wzlog::ScopedCapture capture;
        FsRestoreFile file(&header_, factory_.get());
        file._filename = c.path;
        const int result = file.openObject();
        // Written under no name, a file gets it at its close.
        if (result == 1) {
            EXPECT_EQ(file.closeObject(), 1);
        }
        const std::string line = "skipping denylist file " + c.path;
        if (c.refused) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(factory_->getErrCode(), fclitem::kSkippedNotOverwritten);
            EXPECT_TRUE(capture->contains(line));
            EXPECT_EQ(file._handle, -1);
        } else {
            EXPECT_NE(factory_->getErrCode(), fclitem::kSkippedNotOverwritten);
            EXPECT_FALSE(capture->contains("skipping denylist file"));
            EXPECT_EQ(result == 1, c.path == elsewhere) << "only the list under another root is made";
        }
    }
    struct stat st;
    EXPECT_EQ(lstat(elsewhere.c_str(), &st), 0);
}

}  // namespace
