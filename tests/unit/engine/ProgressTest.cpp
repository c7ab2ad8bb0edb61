// What the FIR hears of the job's progress: the current item, then the counters, when the recorder finds a report
// due, with the total only in the first report and the final flag only at the end.
#include <gtest/gtest.h>

#include <cstring>

#include "clRestore/options/FclRestoreUNIX.h"
#include "clRestore/support/FsRestoreStatistics.h"
#include "platform/events/Journal.h"
#include "tests/unit/engine/ParamsFixture.h"

namespace jobtest {
namespace {

// A name of `length` characters whose every position is told apart.
std::string patternName(size_t length) {
    // The loop overwrites every 'x'. Position i gets 'a' + (i*7)%26, so positions 0, 1 and 2 read
    // 'a', 'h' and 'o', and the pattern repeats every 26 characters.
    std::string name(length, 'x');
    for (size_t i = 0; i < length; ++i) {
        name[i] = static_cast<char>('a' + (i * 7) % 26);
    }
    return name;
}

// The two helpers below each send their own sentinel and stop at the first one they find in the
// FIR's history. A second call in the same test would therefore stop at the first call's sentinel.
class ProgressTest : public ParamsFixture {
protected:
    // These tests read the engine's reports message by message.
    ProgressTest() { firKeep_.all = true; }
    // Everything the FIR received since start-up's answer, up to a sentinel the job sends now (once per test).
    std::vector<fir::FirMessage> receivedSoFar() {
        // Only messages ahead of this sentinel in received() are returned, so what the job sends
        // after this point is left out.
        job_->sendMsgToFIR(FSR_MSG_REBOOT_REQUIRED);
        // This is EXPECT rather than ASSERT because ASSERT_ macros may only be used in functions
        // returning void, and this one returns a vector.
        EXPECT_TRUE(fir_->waitFor({FSR_MSG_REBOOT_REQUIRED}, 10000));
        std::vector<fir::FirMessage> before;
        for (const fir::FirMessage& m : fir_->received()) {
            if (m.code == FSR_MSG_REBOOT_REQUIRED) {
                break;
            }
            // Every FSR_MSG_SUCCESS ahead of the sentinel is dropped, not only the first one, so a
            // test cannot see success answers through this helper.
            if (m.code != FSR_MSG_SUCCESS) {
                before.push_back(m);
            }
        }
        return before;
    }
    // Restore items and any other message codes, the larger 11_14 reports among them, are filtered
    // out. This also spends the test's one sentinel.
    std::vector<fir::FirMessage> reportsSoFar() {
        std::vector<fir::FirMessage> reports;
        for (const fir::FirMessage& m : receivedSoFar()) {
            if (m.code == FSR_MSG_PROGRESS_REPORT_5_9) {
                reports.push_back(m);
            }
        }
        return reports;
    }
};

struct NameCase {
    // This is how long the name is before its first NUL. The case table shows names up to 1023
    // characters arriving whole and longer ones arriving abridged.
    size_t length;  // characters before the first NUL of the header's name field; 1028: none in it
    // When true, the FIR should receive the name unchanged; otherwise it should receive the first
    // 508 characters, then "...", then the last 508.
    bool whole;
};

// Each case ends at a length on either side of the abridging limit. For example, 1024 is expected
// as name.substr(0, 508) + "..." + name.substr(516): 1019 characters, both ends kept.
const NameCase kNameCases[] = {{1, true}, {1023, true}, {1024, false}, {1027, false}, {1028, false}};

TEST_F(ProgressTest, ItemNameLongerThanTheRecordKeepsItsStartAndEnd) {
    EXPECT_EQ(inChild([&] {
                  ParamsJob* job = startParamsJob();
                  // The error code set on the progress factory is expected back in the item
                  // record's errCode below.
                  giveFactory(FSR_OPT_REPORT_PROGRESS)->setErrCode(0x17000040);
                  for (const NameCase& c : kNameCases) {
                      SCOPED_TRACE(c.length);
                      const std::string name = patternName(c.length);
                      CXFileHeader header;
                      // Clearing the field first means every name shorter than the field is
                      // NUL-terminated in the header. The 1028 case fills it and leaves no NUL.
                      memset(header.h_filename, 0, sizeof header.h_filename);
                      memcpy(header.h_filename, name.data(), name.size());
                      // 040755 carries the directory type bits S_IFDIR (040000 octal, which is
                      // 0x4000), and that is the dirFlag the record is expected to carry.
                      header.h_mode = 040755;
                      header.h_mtime = 1700000000;
                      // 5 << 32 does not fit in 32 bits; the record's size must carry it whole.
                      header.h_size = 5ull << 32;
                      job->sendRestoreItem(&header);
                      // The restore item is awaited only after this call, and a progress report is
                      // expected directly behind it.
                      job->updateRestoreProgress(0);
                      fir::FirMessage item;
                      ASSERT_TRUE(fir_->waitFor({FSR_MSG_RESTORE_ITEM}, 10000, &item));
                      // For length 1027, for instance, this is characters 0..507, "...", then
                      // characters 519..1026.
                      const std::string expected =
                          c.whole ? name : name.substr(0, 508) + "..." + name.substr(name.size() - 508);
                      EXPECT_EQ(item.item->name.text, expected);
                      EXPECT_EQ(item.item->record.dirFlag, 0x4000u);
                      EXPECT_EQ(item.item->record.mtime, 1700000000u);
                      EXPECT_EQ(item.item->record.size, 5ull << 32);
                      // reserved4 is expected to be 1 for every name length.
                      EXPECT_EQ(item.item->record.reserved4, 1u);
                      EXPECT_EQ(item.item->record.errCode, 0x17000040u);
                      // The counters follow the item at once.
                      fir::FirMessage next;
                      // next() takes the message right after the item, so this checks the order as
                      // well as the kind.
                      ASSERT_TRUE(fir_->next(&next, 10000));
                      EXPECT_EQ(next.code, static_cast<unsigned long>(FSR_MSG_PROGRESS_REPORT_5_9));
                  }
                  finishJob();
              }),
              0);
}

TEST_F(ProgressTest, OnlyTheFirstReportCarriesTheTotalAndOnlyTheLastIsFinal) {
    EXPECT_EQ(inChild([&] {
                  InitDataPlan plan;
                  // 1 << 40 checks that the total is reported beyond 32 bits.
                  plan.numFiles = 1ull << 40;
                  ParamsJob* job = startParamsJob(plan);
                  // The archive sequence is what the reports are expected to carry as jobToken.
                  job->_initData->archiveSequence = 99;
                  // The argument is the final flag: two non-final reports, then a final one.
                  job->updateRestoreProgress(0);
                  job->updateRestoreProgress(0);
                  job->updateRestoreProgress(1);
                  std::vector<fir::FirMessage> reports = reportsSoFar();
                  ASSERT_EQ(reports.size(), 3u);
                  // Only the first report carries the planned total; the later two report 0.
                  const unsigned long long totals[] = {1ull << 40, 0, 0};
                  for (size_t i = 0; i < 3; ++i) {
                      const FSRProgressReport_5_9& r = reports[i].progress->record.progress;
                      EXPECT_EQ(r.totalFiles, totals[i]);
                      EXPECT_EQ(r.final, i == 2 ? 1 : 0);
                      EXPECT_EQ(r.jobToken, 99u);
                      // Nothing in this test sets 4711; it comes from the job that startParamsJob
                      // sets up.
                      EXPECT_EQ(r.jobId, 4711u);
                      EXPECT_EQ(reports[i].progress->subclientName.text, "default");
                  }
                  finishJob();
              }),
              0);
}

// Counters beyond 32 bits go whole; the bytes include the part of the file in progress written so far.
TEST_F(ProgressTest, ByteCountersIncludeTheFileInProgress) {
    EXPECT_EQ(inChild([&] {
                  ParamsJob* job = startParamsJob();
                  FsRestoreStatistics& s = *job->_statistics;
                  // Worked numbers: this file's 5 << 32 bytes count as succeeded, then 3 << 32
                  // bytes of the next file are in progress, for 8 << 32. Compressed bytes are 1 <<
                  // 32 + 7 the same way. The skipped and failed calls add files but no bytes.
                  s.setCurrFileSize(5ull << 32);
                  s.setCurrFileCompSize(1ull << 32);
                  s.fileSucceeded();
                  s.fileSkipped();
                  s.fileFailed();
                  s.fileFailed();
                  s.setCurrFileSize(3ull << 32);
                  s.setCurrFileCompSize(7);
                  job->updateRestoreProgress(0);
                  std::vector<fir::FirMessage> reports = reportsSoFar();
                  ASSERT_EQ(reports.size(), 1u);
                  const FSRProgressReport_5_9& r = reports[0].progress->record.progress;
                  EXPECT_EQ(r.bytesSucceeded, 8ull << 32);
                  EXPECT_EQ(r.compBytesSucceeded, (1ull << 32) + 7);
                  EXPECT_EQ(r.filesSucceeded, 1u);
                  EXPECT_EQ(r.filesSkipped, 1u);
                  EXPECT_EQ(r.filesFailed, 2u);
                  finishJob();
              }),
              0);
}

TEST_F(ProgressTest, DistributedRestoreNamesTheConsumer) {
    EXPECT_EQ(inChild([&] {
                  ParamsJob* job = startParamsJob();
                  // In distributed mode the item name gets a "0|" prefix and jobToken is 0, even
                  // though the archive sequence is 99.
                  job->_fclRestoreUnix->_distributedRestore = true;
                  job->_initData->archiveSequence = 99;
                  CXFileHeader header;
                  strcpy(header.h_filename, "/data/file");
                  job->sendRestoreItem(&header);
                  job->updateRestoreProgress(0);
                  std::vector<fir::FirMessage> messages = receivedSoFar();
                  // Exactly the item and one report came, in that order, with nothing else between
                  // start-up and the sentinel.
                  ASSERT_EQ(messages.size(), 2u);
                  EXPECT_EQ(messages[0].item->name.text, "0|/data/file");
                  EXPECT_EQ(messages[1].progress->record.progress.jobToken, 0u);
                  finishJob();
              }),
              0);
}

struct IntervalCase {
    const char* name;
    // This is the recorder's report interval in seconds, as given to SetTimeIntervalToUpdate.
    int seconds;
    // With 300 seconds, only the first item's report is sent within the test; with 0, every item's
    // is.
    size_t reports;  // for four items
};

// The first item finds a report due (the last report time is the epoch); after it the interval decides.
const IntervalCase kIntervalCases[] = {{"five minutes", 300, 1}, {"every item", 0, 4}};

TEST_F(ProgressTest, RecorderReportsWhenTheIntervalIsDue) {
    for (const IntervalCase& c : kIntervalCases) {
        SCOPED_TRACE(c.name);
        // Each case runs in a fresh child with its own job.
        EXPECT_EQ(inChild([&] {
                      ParamsJob* job = startParamsJob();
                      // The progress option must be set in the job's parameters for
                      // HandleRestoreFileUpdate to report at all.
                      EXPECT_TRUE(setParams({"/dest", FSR_OPT_REPORT_PROGRESS, 1}));
                      giveFactory(FSR_OPT_REPORT_PROGRESS);
                      job->_statistics->SetTimeIntervalToUpdate(c.seconds);
                      for (int i = 0; i < 4; ++i) {
                          // An id of 0 counts the item as succeeded.
                          job->HandleRestoreFileUpdate("/src/item", 0, nullptr, "");
                      }
                      std::vector<fir::FirMessage> reports = reportsSoFar();
                      ASSERT_EQ(reports.size(), c.reports);
                      // The single report at 300 seconds already counts its own item (1). The
                      // fourth report at 0 seconds counts all four.
                      EXPECT_EQ(reports.back().progress->record.progress.filesSucceeded, c.reports == 1 ? 1u : 4u);
                      finishJob();
                  }),
                  0);
    }
}

// Each report counts the items recorded before it as their ids' outcomes give them: an item the mapping leaves out
// (no destination) is skipped, not failed.
TEST_F(ProgressTest, EveryReportCountsWhatTheMappingLeavesOutSkipped) {
    EXPECT_EQ(inChild([&] {
                  ParamsJob* job = startParamsJob();
                  EXPECT_TRUE(setParams({"/dest", FSR_OPT_REPORT_PROGRESS, 1}));
                  giveFactory(FSR_OPT_REPORT_PROGRESS);
                  job->_statistics->SetTimeIntervalToUpdate(0);
                  // The arrays below show how each id is counted: 0x1700005b as skipped, 0 as
                  // neither skipped nor failed, and 0x1700003e as failed.
                  const int ids[] = {0x1700005b, 0, 0x1700005b, 0x1700003e};
                  for (int id : ids) {
                      job->HandleRestoreFileUpdate("/src/item", id, nullptr, "");
                  }
                  std::vector<fir::FirMessage> reports = reportsSoFar();
                  ASSERT_EQ(reports.size(), 4u);
                  // The counts are cumulative: report i includes items 0..i, so the 0 item leaves
                  // the counts at report 1 unchanged.
                  const uint64_t skipped[] = {1, 1, 2, 2};
                  const uint64_t failed[] = {0, 0, 0, 1};
                  for (size_t i = 0; i < 4; ++i) {
                      const FSRProgressReport_5_9& r = reports[i].progress->record.progress;
                      EXPECT_EQ(r.filesSkipped, skipped[i]) << "report " << i;
                      EXPECT_EQ(r.filesFailed, failed[i]) << "report " << i;
                  }
                  finishJob();
              }),
              0);
}

// After a report the percent done is remembered, unless the job sends no restore items.
TEST_F(ProgressTest, ReportRemembersThePercentDone) {
    for (bool noRestoreItem : {false, true}) {
        SCOPED_TRACE(noRestoreItem ? "no restore items" : "restore items");
        EXPECT_EQ(inChild([&] {
                      ParamsJob* job = startParamsJob();
                      // 0 gives a factory without FSR_OPT_NO_RESTORE_ITEM for the "restore items"
                      // case.
                      giveFactory(noRestoreItem ? static_cast<unsigned long>(FSR_OPT_NO_RESTORE_ITEM) : 0);
                      job->_statistics->fileSucceeded();
                      // This is the precondition: one succeeded file alone makes a report due by
                      // files.
                      ASSERT_TRUE(job->_statistics->timeToUpdateByFiles());
                      job->updateRestoreProgress(0);
                      // A report while restore items are sent clears the due state by files.
                      // Without restore items, the report is still due.
                      EXPECT_EQ(job->_statistics->timeToUpdateByFiles(), noRestoreItem);
                      finishJob();
                  }),
                  0);
    }
}

TEST_F(ProgressTest, BlockLevelLiveRestoreApproximatesTheJobsProgress) {
    EXPECT_EQ(inChild([&] {
                  ParamsJob* job = startParamsJob();
                  // In block-level live restore, the final report's total is the files counted so
                  // far: here 1 succeeded + 1 failed = 2.
                  job->_fclRestoreUnix->_fsBlockLevelLiveRestore = true;
                  job->_statistics->fileSucceeded();
                  job->_statistics->fileFailed();
                  job->updateRestoreProgress(0);
                  job->updateRestoreProgress(1);
                  std::vector<fir::FirMessage> reports = reportsSoFar();
                  ASSERT_EQ(reports.size(), 2u);
                  EXPECT_EQ(reports[0].progress->record.progress.totalFiles, 0u);
                  EXPECT_EQ(reports[1].progress->record.progress.totalFiles, 2u);
                  std::vector<std::string> progress;
                  // The journal records the job's progress: the non-final report moves it on by
                  // 20, and the final one sets it to 100.
                  for (const std::string& line : wzplatform::journalLines("jobs")) {
                      if (line.find("progress of job") != std::string::npos) {
                          progress.push_back(line);
                      }
                  }
                  EXPECT_EQ(progress, (std::vector<std::string>{"progress of job 4711 moved on by 20",
                                                                "progress of job 4711 set to 100"}));
                  finishJob();
              }),
              0);
}

// The larger report is the smaller one and five more words.
TEST_F(ProgressTest, LargerReportAddsObjectsAndFilesToRestore) {
    EXPECT_EQ(inChild([&] {
                  InitDataPlan plan;
                  plan.numFiles = 12;
                  ParamsJob* job = startParamsJob(plan);
                  // The two processed objects show up only in the larger report's
                  // objectsProcessed.
                  job->_statistics->ObjectProcessed();
                  job->_statistics->ObjectProcessed();
                  job->_statistics->fileSkipped();
                  FSRProgressReport_11_14 report;
                  EXPECT_FALSE(job->PopulateRestoreProgress_11_14(0, report).IsError());
                  EXPECT_EQ(report.progress.totalFiles, 12u);
                  EXPECT_EQ(report.progress.filesSkipped, 1u);
                  EXPECT_EQ(report.objectsProcessed, 2u);
                  // filesToRestore matches the plan's 12, which is the same figure as totalFiles
                  // in this first report.
                  EXPECT_EQ(report.filesToRestore, 12u);
                  // Populating the report leaves _throttleProgress at 1.
                  EXPECT_EQ(job->_throttleProgress, 1);
                  EXPECT_FALSE(job->SendRestoreProgress_11_14(1).IsError());
                  fir::FirMessage larger;
                  ASSERT_TRUE(fir_->waitFor({FSR_MSG_PROGRESS_REPORT_11_14}, 10000, &larger));
                  EXPECT_TRUE(larger.progress->extended);
                  EXPECT_EQ(larger.progress->record.filesToRestore, 12u);
                  EXPECT_EQ(larger.progress->record.progress.final, 1);
                  // The Populate call above was the first report, so this sent one carries no
                  // total, like the later 5_9 reports.
                  EXPECT_EQ(larger.progress->record.progress.totalFiles, 0u);
                  finishJob();
              }),
              0);
}

}  // namespace
}  // namespace jobtest
