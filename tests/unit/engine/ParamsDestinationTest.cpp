// The destination and the source-path array of FSR_MSG_SET_PARAMS, and the failures that end the handler there: a
// share that cannot be mounted, an identity switch that fails, an array that cannot be made.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "clRestore/engine/RestoreIdentity.h"
#include "clRestore/options/FclRestoreUNIX.h"
#include "platform/archive/FsRestoreArchive.h"
#include "platform/events/EvEvent.h"
#include "platform/jobs/WZJobClient.h"
#include "platform/log/LogWriter.h"
#include "platform/mounts/FileShareAutoMountManager.h"
#include "platform/results/StoreResults.h"
#include "tests/unit/engine/ParamsFixture.h"

namespace jobtest {
namespace {

// The tests share ParamsFixture's helpers: startParamsJob starts a job, setParams sends the
// destination, the option word and the source-path count and returns whether the handler
// succeeded, and finishJob ends the job.
class ParamsDestinationTest : public ParamsFixture {};

TEST_F(ParamsDestinationTest, LeadingSpacesAreNotPartOfTheDestination) {
    // Each body runs through inChild, and the test only passes when inChild returns 0, so any
    // EXPECT failing inside must turn into a nonzero result there.
    EXPECT_EQ(inChild([&] {
                  ParamsJob* job = startParamsJob();
                  // The three leading blanks are dropped before the destination is stored, so both
                  // the getter and the first slot of _destPathMap hold "/data/restore".
                  EXPECT_TRUE(setParams({"   /data/restore", 0, 1}));
                  EXPECT_EQ(job->getDestPath(), "/data/restore");
                  EXPECT_EQ(job->_destPathMap[0], "/data/restore");
                  finishJob();
              }),
              0);
}

// The job keeps its destination as written; the emptiness test and its event see '/' separators.
TEST_F(ParamsDestinationTest, BackslashSeparatorsAreTestedAsSlashes) {
    EXPECT_EQ(inChild([&] {
                  // The destination already holds a file, so the emptiness test for an
                  // out-of-place restore fails and raises exactly one event.
                  const std::string destination = scratch_ / "taken";
                  mkdir(destination.c_str(), 0755);
                  fcltest::writeFile(destination + "/present", "x");
                  std::string written = destination;
                  // written is the same directory spelled with backslashes. The event's first
                  // argument must still equal the slash form, while getDestPath must keep the
                  // backslash form.
                  std::replace(written.begin(), written.end(), '/', '\\');
                  writeSettings("[RestoreTask]\n0x1d4cd = 0\n");
                  ParamsJob* job = startParamsJob();
                  // The call fails because the destination is not empty.
                  EXPECT_FALSE(setParams({written, FSR_OPT_OUT_OF_PLACE, 1}));
                  EXPECT_EQ(job->getDestPath(), written);
                  std::vector<EvRaisedEvent> events = wzplatform::raisedEvents();
                  ASSERT_EQ(events.size(), 1u);
                  EXPECT_EQ(events[0].messageId, 0x17000078);
                  ASSERT_EQ(events[0].arguments.size(), 2u);
                  EXPECT_EQ(events[0].arguments[0].asText(), destination);
                  EXPECT_EQ(events[0].arguments[1].asText(), "dst-host");
                  finishJob();
              }),
              0);
}

// count is the source-path count given to setParams. handled is what setParams must return. array
// is whether _srcPaths must be non-null afterwards.
struct ArrayCase {
    const char* name;
    unsigned long long count;
    bool handled;
    bool array;
};

const ArrayCase kArrayCases[] = {
    {"no source paths", 0, true, false},
    {"three source paths", 3, true, true},
    // A count no array can hold is a failed allocation, not a wrapped size.
    {"count beyond memory", 1ULL << 62, false, false},
};

TEST_F(ParamsDestinationTest, SourcePathArrayFollowsTheCount) {
    for (const ArrayCase& c : kArrayCases) {
        SCOPED_TRACE(c.name);
        // Each case runs in its own inChild, so an allocation failure in one case leaves nothing
        // behind for the next.
        EXPECT_EQ(inChild([&] {
                      wzlog::ScopedCapture log;
                      ParamsJob* job = startParamsJob();
                      EXPECT_EQ(setParams({"/dest", 0, c.count}), c.handled);
                      EXPECT_EQ(job->_srcPaths != nullptr, c.array);
                      if (c.array) {
                          // Every slot starts with a null path and index 0 until an
                          // FSR_MSG_SRC_PATH record fills it.
                          for (unsigned long long i = 0; i < c.count; ++i) {
                              EXPECT_EQ(job->_srcPaths[i].path, nullptr);
                              EXPECT_EQ(job->_srcPaths[i].index, 0);
                          }
                      }
                      // The failed allocation must leave a trace in four places: the log line, the
                      // failure reason, one critical event and one pending cause, both carrying
                      // the same code.
                      if (!c.handled) {
                          EXPECT_TRUE(log->contains("Could not alloc memory for restore pathnames"));
                          EXPECT_EQ(job->getFailureReason(), "Restore: Insufficient memory for process execution.");
                          std::vector<EvRaisedEvent> events = wzplatform::raisedEvents();
                          ASSERT_EQ(events.size(), 1u);
                          EXPECT_EQ(events[0].severity, EV_CRITICAL);
                          EXPECT_EQ(events[0].messageId, 0x1c000082);
                          std::vector<JMPendingCause> causes = wzplatform::pendingCauses();
                          ASSERT_EQ(causes.size(), 1u);
                          EXPECT_EQ(causes[0].code, 0x1c000082);
                          // Not a fatal stop: the job still ends when the FIR ends it.
                          EXPECT_FALSE(job->isFatalError());
                          // The steps after the failure did not run.
                          EXPECT_EQ(job->_results, nullptr);
                      }
                      finishJob();
                  }),
                  0);
    }
}

// A second set of parameters after a whole round of source paths: the earlier array and the factory reading it go,
// the new count gets its own empty array, and the next round builds the factory again.
TEST_F(ParamsDestinationTest, SecondParametersStartTheSourcePathsAgain) {
    EXPECT_EQ(inChild([&] {
                  wzlog::ScopedCapture log;
                  ParamsJob* job = startParamsJob();
                  // The record's index, not the order of arrival, chooses the slot. The const_cast
                  // is needed only because FSRSrcPath::path is a char pointer.
                  auto sendPath = [&](long long index, const char* path) {
                      FSRSrcPath record;
                      record.index = index;
                      record.path = const_cast<char*>(path);
                      EXPECT_FALSE(fir_->send(FSR_MSG_SRC_PATH, &record, sizeof record).IsError());
                  };
                  // The first round announces one path and sends it, which completes the round.
                  EXPECT_TRUE(setParams({scratch_ / "dest", FSR_OPT_OUT_OF_PLACE, 1}));
                  sendPath(0, "/src/only");
                  // Handled in order on the processing thread: the path's factory exists when these run.
                  EXPECT_TRUE(setParams({scratch_ / "dest", FSR_OPT_OUT_OF_PLACE, 3}));
                  // The second setParams must drop the factory built for the first round, and it
                  // replaces the one-slot array with three empty slots.
                  EXPECT_EQ(job->_factory, nullptr);
                  ASSERT_NE(job->_srcPaths, nullptr);
                  for (int i = 0; i < 3; ++i) {
                      EXPECT_EQ(job->_srcPaths[i].path, nullptr);
                  }
                  // The paths arrive out of index order (1, 0, 2). Slots 0 and 2 are checked after
                  // finishJob, so placement by index is what the test confirms.
                  sendPath(1, "/src/b");
                  sendPath(0, "/src/a");
                  sendPath(2, "/src/c");
                  finishJob();
                  EXPECT_FALSE(job->isFatalError());
                  // The factory exists again once all three announced paths have come in.
                  EXPECT_NE(job->_factory, nullptr);
                  EXPECT_STREQ(job->_srcPaths[0].path, "/src/a");
                  EXPECT_STREQ(job->_srcPaths[2].path, "/src/c");
              }),
              0);
}

TEST_F(ParamsDestinationTest, ResultsStoreThatCannotBeMadeEndsTheHandler) {
    EXPECT_EQ(inChild([&] {
                  wzlog::ScopedCapture log;
                  // Sparse restore is switched on in the settings. If the handler ran past the
                  // failure, FSR_OPT_SPARSE_RESTORE would appear in the stored options, which the
                  // test checks stays clear.
                  writeSettings("[FileSystemAgent]\nisRestoreAsSparseFile = y\n");
                  ParamsJob* job = startParamsJob();
                  // The failure is armed after the job has started, so the one failing allocation
                  // is the next StoreResults made from then on: the handler's.
                  StoreResults::allocationFaults().failNext(1);
                  EXPECT_FALSE(setParams({"/dest", 0, 1}));
                  EXPECT_TRUE(log->contains("Could not alloc memory for StoreResults object"));
                  EXPECT_EQ(job->getFailureReason(), "Restore: Insufficient memory for process execution.");
                  std::vector<JMPendingCause> causes = wzplatform::pendingCauses();
                  ASSERT_EQ(causes.size(), 1u);
                  EXPECT_EQ(causes[0].code, 0x1c000082);
                  // Running out of memory fails the handler but is not a fatal stop, so finishJob
                  // can still end the job normally.
                  EXPECT_FALSE(job->isFatalError());
                  // The archive reader was not told its options (0x8 is in every word the handler hands over), and
                  // the later steps did not run.
                  EXPECT_EQ(job->_archive->options() & 0x8, 0u);
                  EXPECT_EQ(job->_setParams->options & FSR_OPT_SPARSE_RESTORE, 0u);
                  finishJob();
              }),
              0);
}

TEST_F(ParamsDestinationTest, MissingArchiveReaderEndsTheHandlerQuietly) {
    EXPECT_EQ(inChild([&] {
                  wzlog::ScopedCapture log;
                  writeSettings("[FileSystemAgent]\nisRestoreAsSparseFile = y\n");
                  ParamsJob* job = startParamsJob();
                  // The processing thread needs the reader as it starts: it is taken away only after that (bounded
                  // wait), and kept alive until the job has ended, since the receive loop may be using it.
                  for (int i = 0; i < 3000 && !log->contains("Setting Multi tagged buffer"); ++i) {
                      usleep(10000);
                  }
                  ASSERT_TRUE(log->contains("Setting Multi tagged buffer"));
                  // The unique_ptr takes the reader out of the job and frees it only when the
                  // lambda returns, after finishJob. The job then sees a null _archive, and any
                  // loop still using the object does not touch freed memory.
                  std::unique_ptr<FsRestoreArchive> reader(job->_archive);
                  job->_archive = nullptr;
                  EXPECT_FALSE(setParams({"/dest", 0, 1}));
                  EXPECT_TRUE(log->contains("_archive object is not allocated in OnMsgSetParams"));
                  // _results is non-null, so the results step ran before the reader check stopped
                  // the handler.
                  EXPECT_NE(job->_results, nullptr);
                  EXPECT_EQ(job->_setParams->options & FSR_OPT_SPARSE_RESTORE, 0u);
                  // An empty cause list is what "quietly" means here. Unlike the memory failures,
                  // no pending cause is recorded.
                  EXPECT_TRUE(wzplatform::pendingCauses().empty());
                  EXPECT_FALSE(job->isFatalError());
                  finishJob();
              }),
              0);
}

TEST_F(ParamsDestinationTest, ShareThatCannotBeMountedStopsTheJob) {
    EXPECT_EQ(inChild([&] {
                  wzlog::ScopedCapture log;
                  InitDataPlan plan;
                  // This reserved string in the init data turns on share automounting for the job.
                  plan.reservedString = "OPT:automountshare=1";
                  ParamsJob* job = startParamsJob(plan);
                  // The manager that would mount it cannot be made.
                  FileShareAutoMountManager::allocationFaults().failNext(1);
                  EXPECT_FALSE(setParams({"/dest", FSR_OPT_OUT_OF_PLACE, 1}));
                  // A manager that cannot be made is fatal, unlike the memory failures in the
                  // tests above.
                  EXPECT_TRUE(job->isFatalError());
                  EXPECT_TRUE(log->contains(" [") && log->contains("FileShareAutoMountManager"));
                  std::vector<JMPendingCause> causes = wzplatform::pendingCauses();
                  ASSERT_EQ(causes.size(), 1u);
                  // There is exactly one cause, sent with an event, whose single argument names
                  // the manager that could not be made.
                  EXPECT_EQ(causes[0].code, 0x170000b5);
                  EXPECT_TRUE(causes[0].withEvent);
                  ASSERT_EQ(causes[0].arguments.size(), 1u);
                  EXPECT_NE(causes[0].arguments[0].find("FileShareAutoMountManager"), std::string::npos);
                  finishJob();
              }),
              0);
}

TEST_F(ParamsDestinationTest, DestinationShareIsMountedAndRestoredThroughOrStopsTheJob) {
    struct Row {
        bool reachable;
        bool started;
    } rows[] = {{true, true}, {false, false}};
    for (const Row& row : rows) {
        EXPECT_EQ(inChild([&] {
                      // The share entry maps "srv:/out" to the local location "/l/out". The
                      // unreachable flag makes mounting it fail.
                      wzmounts::ShareEntry share;
                      share.share = "srv:/out";
                      share.location = "/l/out";
                      share.unreachable = !row.reachable;
                      wzmounts::addShare(share);
                      wzlog::ScopedCapture log;
                      ParamsJob* job = startParamsJob(InitDataPlan());
                      // Here the destination "srv:/out/sub" lies below the share. When the mount
                      // succeeds, the share part is replaced by the location and the rest is kept,
                      // giving destDir "/l/out/sub".
                      EXPECT_EQ(setParams({"srv:/out/sub", FSR_OPT_OUT_OF_PLACE, 1}), row.started);
                      EXPECT_EQ(job->isFatalError(), !row.started);
                      if (row.started) {
                          EXPECT_TRUE(log->contains("Automounted destDir='/l/out/sub'"));
                          // Before the job ends, the share has been mounted once and not yet
                          // unmounted.
                          EXPECT_EQ(wzmounts::shareCalls(), (std::vector<std::string>{"mount srv:/out"}));
                      } else {
                          std::vector<JMPendingCause> causes = wzplatform::pendingCauses();
                          ASSERT_EQ(causes.size(), 1u);
                          // With an unreachable share, the cause code differs from the one for a
                          // missing manager, and setParams returns false.
                          EXPECT_EQ(causes[0].code, 0x170000b7);
                          EXPECT_TRUE(log->contains("Error in mounting the destDir [srv:/out/sub]."));
                      }
                      finishJob();
                      // The job's end unmounts what the job mounted, from the destination it was asked for.
                      const std::vector<std::string> calls =
                          row.started ? std::vector<std::string>({"mount srv:/out", "unmount srv:/out"})
                                      : std::vector<std::string>();
                      // In the failed row the share-call list is expected to be empty, both before
                      // and after the job ends.
                      EXPECT_EQ(wzmounts::shareCalls(), calls);
                  }),
                  0);
    }
}

// The privilege test switches the real ids to the restore user's and back: afterwards the process is itself again,
// and the destination was judged with the restore user's rights.
struct PrivilegeCase {
    const char* name;
    // destinationMode is applied with chmod. allowed tells whether a user who is neither owner nor
    // group member may write there.
    mode_t destinationMode;
    bool allowed;
};

const PrivilegeCase kPrivilegeCases[] = {
    {"writable by the user", 0777, true},
    {"the user may only read", 0755, false},
};

TEST_F(ParamsDestinationTest, PrivilegeTestLeavesTheProcessAsItWas) {
    for (const PrivilegeCase& c : kPrivilegeCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(inChild([&] {
                      wzlog::ScopedCapture log;
                      // The ids are taken before the job starts, so they can be compared after the
                      // privilege test has switched away and back.
                      const uid_t uid = getuid();
                      const gid_t gid = getgid();
                      // The restore user must reach the destination through the scratch directory.
                      chmod(scratch_.path().c_str(), 0755);
                      const std::string destination = scratch_ / "dest";
                      mkdir(destination.c_str(), c.destinationMode);
                      // The chmod repeats the mode because mkdir's mode passes through the umask.
                      // With umask 022, for example, 0777 would become 0755 and both cases would
                      // look alike.
                      chmod(destination.c_str(), c.destinationMode);
                      ParamsJob* job = startParamsJob();
                      // These lines set the impersonation state that the privilege test reads: the
                      // user's name, the user's uid and gid (65534), and the ids to return to
                      // afterwards.
                      job->_impersonating = 1;
                      uName = "restoreuser";
                      uPwd.pw_uid = 65534;
                      uPwd.pw_gid = 65534;
                      uid_orig = uid;
                      gid_orig = gid;
                      const bool handled = setParams({destination, FSR_OPT_OUT_OF_PLACE, 1});
                      // Real and effective ids, user and group, must all be back to their starting
                      // values whichever way the handler went.
                      EXPECT_EQ(getuid(), uid);
                      EXPECT_EQ(geteuid(), uid);
                      EXPECT_EQ(getgid(), gid);
                      EXPECT_EQ(getegid(), gid);
                      std::vector<JMPendingCause> causes = wzplatform::pendingCauses();
                      // Outside root, switching ids fails before the destination is judged. In
                      // that case the mode does not matter and the job is not stopped.
                      if (!fcltest::isRoot()) {
                          // A user cannot take another's ids: the test fails the handler without stopping the job.
                          EXPECT_FALSE(handled);
                          EXPECT_TRUE(log->contains("impersonating with user [restoreuser] uid [65534] gid [65534]"));
                          EXPECT_EQ(job->getFailureReason(), "Restore: Error impersonating as user. ");
                          ASSERT_EQ(causes.size(), 1u);
                          EXPECT_EQ(causes[0].code, 0x1700003b);
                          EXPECT_EQ(causes[0].arguments, std::vector<std::string>{"9"});
                          EXPECT_FALSE(job->isFatalError());
                      } else if (c.allowed) {
                          EXPECT_TRUE(handled);
                          EXPECT_TRUE(causes.empty());
                          EXPECT_FALSE(job->isFatalError());
                      } else {
                          EXPECT_FALSE(handled);
                          EXPECT_TRUE(log->contains("restore user does not have privileges to dest path [" +
                                                    destination + "]"));
                          EXPECT_EQ(job->getFailureReason(), "Restore: Insufficient privileges to restore to path.");
                          std::vector<EvRaisedEvent> events = wzplatform::raisedEvents();
                          ASSERT_EQ(events.size(), 1u);
                          EXPECT_EQ(events[0].severity, EV_MAJOR);
                          EXPECT_EQ(events[0].messageId, 0x17000047);
                          ASSERT_EQ(causes.size(), 1u);
                          EXPECT_EQ(causes[0].code, 0x17000047);
                          EXPECT_EQ(causes[0].arguments, (std::vector<std::string>{destination, "dst-host"}));
                          EXPECT_TRUE(job->isFatalError());
                      }
                      finishJob();
                  }),
                  0);
    }
}

}  // namespace
}  // namespace jobtest
