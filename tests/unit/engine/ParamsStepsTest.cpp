// The last steps of FSR_MSG_SET_PARAMS: silo and workstation detection, the sparse setting and the folder-time
// decision, which run only after the task's job options were read.
#include <gtest/gtest.h>

#include "clRestore/options/FclRestoreUNIX.h"
#include "platform/log/LogWriter.h"
#include "tests/unit/engine/ParamsFixture.h"

namespace jobtest {
namespace {

class ParamsStepsTest : public ParamsFixture {};

// The platform gives every job a job-options document, so a job with no special options reaches both steps.
TEST_F(ParamsStepsTest, JobWithoutSpecialOptionsRunsSparseAndFolderTimeSteps) {
    // The body runs through inChild, and each case passes only when inChild answers 0.
    EXPECT_EQ(inChild([&] {
                  writeSettings("[FileSystemAgent]\nisRestoreAsSparseFile = y\n");
                  ParamsJob* job = startParamsJob();
                  // Timestamp restore is off before the parameters arrive, so the true below can
                  // only come from the folder-time step.
                  EXPECT_FALSE(job->IsTimestampRestoreEnabled());
                  EXPECT_TRUE(setParams({"/dest", FSR_OPT_OUT_OF_PLACE, 1}));
                  // The sent options carry only FSR_OPT_OUT_OF_PLACE, so a set sparse bit in the
                  // job's copy comes from the settings file.
                  EXPECT_NE(job->_setParams->options & FSR_OPT_SPARSE_RESTORE, 0u);
                  EXPECT_TRUE(job->IsTimestampRestoreEnabled());
                  finishJob();
              }),
              0);
}

// `name` labels the case through SCOPED_TRACE, and `document` is written after "xml = " in the
// [JobOptions] section.
struct DocumentCase {
    const char* name;
    const char* document;
};

// A document that cannot be read as job options ends the handler before both steps, and fails the job with the
// reason: going on would restore what they ask for otherwise (holes as data, folders without their times) and say
// nothing.
const DocumentCase kUnusableDocuments[] = {
    {"not XML", "<TMMsg_JobOption"},
    {"an element left open", "<TMMsg_JobOption><unclosed"},
    {"another root", "<SomethingElse/>"},
};

TEST_F(ParamsStepsTest, UnusableJobOptionsFailTheJobBeforeBothSteps) {
    for (const DocumentCase& c : kUnusableDocuments) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(inChild([&] {
                      // The sparse setting is turned on here, so a zero sparse bit below shows
                      // that the sparse step did not run.
                      writeSettings(std::string("[FileSystemAgent]\nisRestoreAsSparseFile = y\n[JobOptions]\nxml = ") +
                                    c.document + "\n");
                      wzlog::ScopedCapture log;
                      ParamsJob* job = startParamsJob();
                      // This is the only test where setParams is expected to answer false.
                      EXPECT_FALSE(setParams({"/dest", FSR_OPT_OUT_OF_PLACE, 1}));
                      EXPECT_EQ(job->_setParams->options & FSR_OPT_SPARSE_RESTORE, 0u);
                      EXPECT_FALSE(job->IsTimestampRestoreEnabled());
                      EXPECT_TRUE(job->isFatalError());
                      EXPECT_EQ(job->getFailureReason(),
                                "Restore: the job's options are not a well-formed job-option document. ");
                      EXPECT_TRUE(log->contains("The job's options are not a <TMMsg_JobOption> document"));
                      finishJob();
                  }),
                  0);
    }
}

// `settings` is the whole settings file, and `sparse` tells whether FSR_OPT_SPARSE_RESTORE must be
// set afterwards.
struct SparseCase {
    const char* settings;
    bool sparse;
};

// "Yes" and "y" both turn it on. "n", an empty value and an empty settings file all leave it off.
const SparseCase kSparseCases[] = {
    {"[FileSystemAgent]\nisRestoreAsSparseFile = Yes\n", true},
    {"[FileSystemAgent]\nisRestoreAsSparseFile = y\n", true},
    {"[FileSystemAgent]\nisRestoreAsSparseFile = n\n", false},
    {"[FileSystemAgent]\nisRestoreAsSparseFile =\n", false},
    {"", false},
};

TEST_F(ParamsStepsTest, SparseSettingStartingWithYTurnsSparseRestoreOn) {
    for (const SparseCase& c : kSparseCases) {
        SCOPED_TRACE(c.settings);
        EXPECT_EQ(inChild([&] {
                      wzlog::ScopedCapture log;
                      writeSettings(c.settings);
                      ParamsJob* job = startParamsJob();
                      // With options 0, the sparse bit can only come from the settings.
                      EXPECT_TRUE(setParams({"/dest", 0, 1}));
                      EXPECT_EQ((job->_setParams->options & FSR_OPT_SPARSE_RESTORE) != 0, c.sparse);
                      // The log line must appear exactly when sparse restore is on, and be absent
                      // otherwise.
                      EXPECT_EQ(log->contains("Registry key isRestoreAsSparseFile set to 'y'. Files will be recovered "
                                              "sparse when possible."),
                                c.sparse);
                      finishJob();
                  }),
                  0);
    }
}

// `options` is the options word sent with the parameters. `silo` and `workstation` are the
// expected flags, and `logLine` is a text the captured log must contain.
struct SiloCase {
    const char* name;
    const char* settings;
    unsigned long long options;
    bool silo;
    bool workstation;
    const char* logLine;
};

// The last case combines the first case's task option with the workstation setting but adds
// FSR_OPT_INDEX_CACHE. It expects neither flag, only an "Options=" line.
const SiloCase kSiloCases[] = {
    {"task option", "[TaskOptions]\n7.63 = true\n", 0, true, false, "Restore is SILO"},
    {"single-instance backup set", "[BackupSet]\nappType = 29\nsingleInstanceSilo = yes\n", 0, true, false,
     "Restore is SILO"},
    {"backup set of another kind", "[BackupSet]\nappType = 5\nsingleInstanceSilo = yes\n", 0, false, false,
     "Failed to get the option string from the DB"},
    {"no backup set", "", 0, false, false,
     "WARNING +++++++ backupsetPtr is NULL for zendrelNumber [0] and appNumber [0]."},
    {"personal workstation", "[Client]\npersonalWorkstation = yes\n", 0, false, true,
     "This is restore to personal workstation."},
    {"index cache asks nothing", "[TaskOptions]\n7.63 = true\n[Client]\npersonalWorkstation = yes\n",
     FSR_OPT_INDEX_CACHE, false, false, "Options="},
};

TEST_F(ParamsStepsTest, SiloAndWorkstationAreDetected) {
    for (const SiloCase& c : kSiloCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(inChild([&] {
                      wzlog::ScopedCapture log;
                      writeSettings(c.settings);
                      ParamsJob* job = startParamsJob();
                      // Each case sends its own options word, so only the index-cache case sends a
                      // nonzero one.
                      EXPECT_TRUE(setParams({"/dest", c.options, 1}));
                      EXPECT_EQ(job->GetSiloJobFlag(), c.silo);
                      EXPECT_EQ(job->isRunningOnPersonalWorstationClient(), c.workstation);
                      EXPECT_TRUE(log->contains(c.logLine));
                      finishJob();
                  }),
                  0);
    }
}

}  // namespace
}  // namespace jobtest
