// The reader restores as the restore-as user: it takes that identity before the first buffer and gives the
// process's own back at its end; an identity it cannot take fails the job, and never stays half taken.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "clRestore/engine/ReaderIdentity.h"
#include "clRestore/engine/RestoreIdentity.h"
#include "platform/events/EvEvent.h"
#include "platform/jobs/WZJobClient.h"
#include "tests/common/ArchiveBuilder.h"
#include "tests/unit/engine/PipelineFixture.h"

namespace jobtest {
namespace {

// These ids come back in the expected log lines and in the identity call records.
constexpr uid_t kRestoreUser = 65534;
constexpr gid_t kRestoreGroup = 65533;

// Each recording function below appends its call here in order, so a test can check the exact
// sequence of identity changes.
std::vector<std::string> g_calls;

// This only records the call and reports success, so the group is never actually changed and no
// root is needed.
int recordSetregid(gid_t real, gid_t effective) {
    g_calls.push_back("setregid " + std::to_string(static_cast<int>(real)) + " " +
                      std::to_string(static_cast<int>(effective)));
    return 0;
}
// This records the call, then fails it with EPERM. The job is expected to pass EPERM on as the
// raised event's argument.
int refuseSetreuid(uid_t real, uid_t effective) {
    g_calls.push_back("setreuid " + std::to_string(static_cast<int>(real)) + " " +
                      std::to_string(static_cast<int>(effective)));
    errno = EPERM;
    return -1;
}
int recordSetgid(gid_t id) {
    g_calls.push_back("setgid " + std::to_string(static_cast<int>(id)));
    return 0;
}
int recordSetuid(uid_t id) {
    g_calls.push_back("setuid " + std::to_string(static_cast<int>(id)));
    return 0;
}

class ReaderIdentityTest : public PipelineFixture {
protected:
    ReaderIdentityTest() {
        // Every test gets an archive with one file, /root/a holding "data".
        fcltest::ArchiveBuilder stream(media_, 1);
        stream.file("/root/a", "data");
        stream.finish();
    }
    // Clearing the table afterwards means later tests change identity through the default calls
    // again.
    ~ReaderIdentityTest() override { fclreader::setIdentityCalls(nullptr); }

    // A job that restores as kRestoreUser, the process itself being uid_orig and gid_orig.
    PipelineJob* startImpersonatingJob() {
        PipelineJob* job = startPipelineJob();
        // These values describe the restore-as user (uPwd, uName) and the process's own identity
        // and umask, which must be back in place after the reader ends.
        job->_impersonating = 1;
        uPwd.pw_uid = kRestoreUser;
        uPwd.pw_gid = kRestoreGroup;
        uName = "restore-user";
        uid_orig = getuid();
        gid_orig = getgid();
        // 027 is checked later through umask(0), which returns the previous mask.
        orig_mask = 027;
        return job;
    }

    void expectImpersonationFailure(PipelineJob& job) {
        // No FSR_MSG_READ_ALL is sent: the reader must end on its own once taking the identity
        // fails.
        ASSERT_EQ(openArchive(1), FSR_MSG_SUCCESS);
        ASSERT_TRUE(readerEnded(20000));
        endJob();
        // The two events are the ones recorded before any buffer, the parameters and the source
        // path, as counted in the root test below.
        EXPECT_EQ(job.events().size(), 2u) << "no buffer may be read";
        EXPECT_EQ(job.getFailureReason(), "Restore: Error impersonating as user.");
        EXPECT_TRUE(log().contains("error [1] impersonating with user [restore-user] uid [65534] gid [65533]"));
        std::vector<EvRaisedEvent> events = wzplatform::raisedEvents();
        ASSERT_FALSE(events.empty());
        // The failure raises a major event and a pending cause, both with code 0x1700003b.
        EXPECT_EQ(events.back().messageId, 0x1700003b);
        EXPECT_EQ(events.back().severity, EV_MAJOR);
        ASSERT_EQ(events.back().arguments.size(), 1u);
        EXPECT_EQ(events.back().arguments[0].asInt(), EPERM);
        std::vector<JMPendingCause> causes = wzplatform::pendingCauses();
        ASSERT_EQ(causes.size(), 1u);
        EXPECT_EQ(causes[0].code, 0x1700003b);
        // The reader thread must no longer be marked as running.
        EXPECT_EQ(job._plThreadRunning, 0);
        EXPECT_TRUE(log().contains("Restore failed"));
    }
};

TEST_F(ReaderIdentityTest, HandlersRunAsTheRestoreUserAndTheProcessIsItselfAgainAfterwards) {
    if (!fcltest::isRoot()) {
        GTEST_SKIP() << "taking another user's identity needs root";
    }
    EXPECT_EQ(inChild([&] {
                  PipelineJob* job = startImpersonatingJob();
                  ASSERT_EQ(openArchive(1), FSR_MSG_SUCCESS);
                  send(FSR_MSG_READ_ALL);
                  send(FSR_MSG_CLOSE_ARCHIVE);
                  ASSERT_TRUE(job->waitFor("EOF /root/a", 20000));
                  ASSERT_TRUE(readerEnded(20000));
                  std::vector<std::pair<uid_t, gid_t>> ids = job->identities();
                  ASSERT_EQ(ids.size(), 5u);  // parameters, source path, header, data, end of file
                  // The first two events come before the identity is taken. The header, data and
                  // end-of-file handlers must run as the restore user and group.
                  for (size_t i = 2; i < ids.size(); ++i) {
                      EXPECT_EQ(ids[i].first, kRestoreUser);
                      EXPECT_EQ(ids[i].second, kRestoreGroup);
                  }
                  // Both the real and the effective ids must be the process's own again.
                  EXPECT_EQ(geteuid(), uid_orig);
                  EXPECT_EQ(getegid(), gid_orig);
                  EXPECT_EQ(getuid(), uid_orig);
                  EXPECT_EQ(getgid(), gid_orig);
                  // umask(0) returns the mask in force, which shows that 027 was restored.
                  EXPECT_EQ(umask(0), 027u);
                  EXPECT_TRUE(log().contains("impersonating with user uid [65534] gid [65533]"));
                  finishJob();
              }),
              0);
}

TEST_F(ReaderIdentityTest, RefusedUserAfterATakenGroupGivesTheGroupBackAndFailsTheJob) {
    // The table is static, so the pointer given to setIdentityCalls stays valid until the
    // fixture's destructor clears it.
    static const fclreader::IdentityCalls calls = {recordSetregid, refuseSetreuid, recordSetgid, recordSetuid};
    fclreader::setIdentityCalls(&calls);
    EXPECT_EQ(inChild([&] {
                  PipelineJob* job = startImpersonatingJob();
                  // These ids are read before the job starts; the job is expected to hand them
                  // back to setregid after the user is refused.
                  const std::string realGroup = std::to_string(static_cast<int>(getgid()));
                  const std::string effectiveGroup = std::to_string(static_cast<int>(getegid()));
                  expectImpersonationFailure(*job);
                  // The group taken first is given back at once; nothing is given back at the end, as nothing
                  // else was taken.
                  EXPECT_EQ(g_calls, (std::vector<std::string>{
                                         "setregid " + std::to_string(static_cast<int>(gid_orig)) + " 65533",
                                         "setreuid " + std::to_string(static_cast<int>(uid_orig)) + " 65534",
                                         "setregid " + realGroup + " " + effectiveGroup}));
              }),
              0);
}

TEST_F(ReaderIdentityTest, RefusedUserLeavesTheProcessWithItsOwnGroup) {
    if (!fcltest::isRoot()) {
        GTEST_SKIP() << "taking another group needs root";
    }
    // Here setregid, setgid and setuid are the real system calls and only setreuid is refused, so
    // the group really is taken and must really be given back.
    static const fclreader::IdentityCalls calls = {::setregid, refuseSetreuid, ::setgid, ::setuid};
    fclreader::setIdentityCalls(&calls);
    EXPECT_EQ(inChild([&] {
                  PipelineJob* job = startImpersonatingJob();
                  expectImpersonationFailure(*job);
                  // The group, both effective and real, is the process's own again, and the user
                  // was never changed.
                  EXPECT_EQ(getegid(), gid_orig);
                  EXPECT_EQ(getgid(), gid_orig);
                  EXPECT_EQ(geteuid(), uid_orig);
              }),
              0);
}

}  // namespace
}  // namespace jobtest
