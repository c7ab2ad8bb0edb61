// The record a job leaves beside its results for --restart: read back as written whatever its names hold, refused
// when it is not whole, and found again for a destination.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "tests/common/TestSupport.h"
#include "tools/fcl-restore/JobRecord.h"
#include "tools/fcl-restore/ResultsKeeper.h"

namespace {

using fclhost::JobRecord;
using fclhost::JobState;

// The names hold '=', tab, newline and backslash so that a record survives them only if writing
// escapes them and reading undoes it.
JobRecord sample() {
    JobRecord record;
    record.jobId = 1796937755491;
    record.zendrelNumber = 2;
    record.mediaDir = "/media/with = sign";
    record.destDir = "/dest/tab\there/new\nline/back\\slash";
    // The identity fields are, in order, device, inode, seconds and nanoseconds, as the finishes
    // cases below change them.
    record.destIdentity = {2049, 1234567, 1796937755, 999999999};
    record.paths = {"/a", "/b c/\n", "/d=e"};
    record.stripLevel = 3;
    record.overwrite = true;
    record.noSparse = true;
    record.mapFile = "/maps/one.txt";
    record.state = JobState::Failed;
    return record;
}

// destIdentity is checked with its operator== through EXPECT_TRUE; every other field is compared
// on its own.
void expectSame(const JobRecord& a, const JobRecord& b) {
    EXPECT_EQ(a.jobId, b.jobId);
    EXPECT_EQ(a.zendrelNumber, b.zendrelNumber);
    EXPECT_EQ(a.mediaDir, b.mediaDir);
    EXPECT_EQ(a.destDir, b.destDir);
    EXPECT_TRUE(a.destIdentity == b.destIdentity);
    EXPECT_EQ(a.paths, b.paths);
    EXPECT_EQ(a.stripLevel, b.stripLevel);
    EXPECT_EQ(a.overwrite, b.overwrite);
    EXPECT_EQ(a.noSparse, b.noSparse);
    EXPECT_EQ(a.mapFile, b.mapFile);
    EXPECT_EQ(a.state, b.state);
}

// The first record has empty paths and an empty map name, so empty values must round-trip as well.
TEST(JobRecord, ReadsBackWhatWasWrittenAndTheLastWriteWins) {
    fcltest::ScratchDir results("jobrecord");
    JobRecord first = sample();
    first.state = JobState::Running;
    first.paths.clear();
    first.mapFile = "";
    std::string why;
    ASSERT_TRUE(fclhost::writeJobRecord(results.path(), first, &why)) << why;
    JobRecord read;
    ASSERT_TRUE(fclhost::readJobRecord(results.path(), &read, &why)) << why;
    expectSame(read, first);

    JobRecord second = sample();
    // Writing again replaces the record as a whole; the read returns the second record, not a
    // merge of both.
    ASSERT_TRUE(fclhost::writeJobRecord(results.path(), second, &why)) << why;
    ASSERT_TRUE(fclhost::readJobRecord(results.path(), &read, &why)) << why;
    expectSame(read, second);
    struct stat st;
    // After the write succeeds, no ".new" file may be left beside the record.
    EXPECT_NE(stat((fclhost::jobRecordPath(results.path()) + ".new").c_str(), &st), 0) << "no half-written file left";
    ASSERT_EQ(stat(fclhost::jobRecordPath(results.path()).c_str(), &st), 0);
    // No group or other permission bits may be set on the record.
    EXPECT_EQ(st.st_mode & 077, 0u) << "the record is the user's own";
}

TEST(JobRecord, ARecordThatIsNotWholeIsNoJobToResume) {
    fcltest::ScratchDir results("jobrecord");
    std::string why;
    JobRecord read;
    // An empty results directory has no record, and the reason names the directory.
    EXPECT_FALSE(fclhost::readJobRecord(results.path(), &read, &why));
    EXPECT_NE(why.find("no job to resume in " + results.path()), std::string::npos) << why;

    // The fewest lines a record can have: no paths and no "dest id", so its destination identity
    // reads as unknown.
    const std::string whole =
        "job id=5\nzendrel=2\nmedia=/m\ndest=/d\nstrip=0\noverwrite=0\nno sparse=0\nmap=\nstate=running\n";
    fcltest::writeFile(fclhost::jobRecordPath(results.path()), whole);
    ASSERT_TRUE(fclhost::readJobRecord(results.path(), &read, &why)) << why;
    EXPECT_EQ(read.jobId, 5);
    EXPECT_FALSE(read.destIdentity.known()) << "a record that does not say which directory its destination was";
    // A record of an earlier version, with the start it kept then, reads as well.
    fcltest::writeFile(fclhost::jobRecordPath(results.path()), "started=10.000000001\n" + whole);
    EXPECT_TRUE(fclhost::readJobRecord(results.path(), &read, &why)) << why;

    struct Broken {
        const char* what;
        std::string from;
        std::string to;
    };
    // Each case replaces the first occurrence of "from" in the whole record; "from" must occur
    // there, or find returns npos and replace throws.
    const Broken broken[] = {
        {"cut before its state", "state=running\n", ""},
        {"a job id that is no number", "job id=5", "job id=-5"},
        {"a job id past 64 bits", "job id=5", "job id=99999999999999999999"},
        {"an unknown state", "state=running", "state=paused"},
        {"a flag that is not 0 or 1", "overwrite=0", "overwrite=yes"},
        {"no destination", "dest=/d\n", ""},
        {"an empty media directory", "media=/m", "media="},
        {"a bad escape", "map=", "map=\\q"},
        {"a line without '='", "strip=0", "strip 0"},
        {"a destination's identity cut short", "dest=/d\n", "dest=/d\ndest id=2049:77:1796937755\n"},
        {"a destination's identity without an inode", "dest=/d\n", "dest=/d\ndest id=2049:0:1796937755:0\n"},
        {"a destination's identity past its fields", "dest=/d\n", "dest=/d\ndest id=2049:77:1796937755:0:1\n"},
    };
    for (const Broken& b : broken) {
        std::string text = whole;
        text.replace(text.find(b.from), b.from.size(), b.to);
        fcltest::writeFile(fclhost::jobRecordPath(results.path()), text);
        EXPECT_FALSE(fclhost::readJobRecord(results.path(), &read, &why)) << b.what;
        EXPECT_NE(why.find("is not a whole job record"), std::string::npos) << b.what << ": " << why;
    }
}

TEST(JobRecord, TheLastJobOfAMediaAndDestinationAndTheCutOnesAreFound) {
    fcltest::ScratchDir base("jobrecord");
    struct Job {
        const char* folder;
        const char* media;
        const char* dest;
        int64_t jobId;
        JobState state;
    };
    // The jobs for /m and /d differ in state and id; the stopped job, with id 250, is written
    // last, so finding the last job by id gives another answer than finding it by write order.
    const Job jobs[] = {
        {"old-cut", "/m", "/d", 100, JobState::Running},     {"newer-cut", "/m", "/d", 300, JobState::Running},
        {"newer-failed", "/m", "/d", 200, JobState::Failed}, {"newest-succeeded", "/m", "/d", 400, JobState::Succeeded},
        {"other-dest", "/m", "/d2", 500, JobState::Running}, {"other-media", "/m2", "/d", 600, JobState::Running},
        {"stopped", "/m", "/d", 250, JobState::Stopped},
    };
    for (const Job& job : jobs) {
        ASSERT_EQ(mkdir((base / job.folder).c_str(), 0700), 0);
        JobRecord record;
        record.jobId = job.jobId;
        record.zendrelNumber = 2;
        record.mediaDir = job.media;
        record.destDir = job.dest;
        record.state = job.state;
        std::string why;
        ASSERT_TRUE(fclhost::writeJobRecord(base / job.folder, record, &why)) << why;
    }
    // A folder whose record is junk is passed over rather than failing the search.
    ASSERT_EQ(mkdir((base / "not-a-job").c_str(), 0700), 0);
    fcltest::writeFile(base / "not-a-job/job.record", "junk");
    // The last job of all, whatever became of it.
    EXPECT_EQ(fclhost::findLastJob(base.path(), "/m", "/d"), base / "newest-succeeded");
    EXPECT_EQ(fclhost::findLastJob(base.path(), "/m", "/d2"), base / "other-dest");
    // No job for the destination, or a base directory that is missing, both give "".
    EXPECT_EQ(fclhost::findLastJob(base.path(), "/m", "/d3"), "");
    EXPECT_EQ(fclhost::findLastJob(base / "missing", "/m", "/d"), "");
    // Unfinished: cut (recorded running, and held by no host), or stopped by an interrupt; each with its record.
    auto unfinished = [&](const std::string& dest) {
        std::vector<std::string> found;
        for (const fclhost::UnfinishedJob& job : fclhost::findUnfinishedJobs(base.path(), "/m", dest)) {
            JobRecord record;
            std::string why;
            EXPECT_TRUE(fclhost::readJobRecord(job.resultsDir, &record, &why)) << why;
            EXPECT_EQ(job.record.jobId, record.jobId) << job.resultsDir;
            found.push_back(job.resultsDir + (job.cut() ? " cut" : " stopped"));
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    // Running records (ids 100 and 300) count as cut and the Stopped one as stopped; the Failed
    // and Succeeded jobs are not unfinished.
    EXPECT_EQ(unfinished("/d"),
              (std::vector<std::string>{base / "newer-cut cut", base / "old-cut cut", base / "stopped stopped"}));
    std::string why;
    // Once other-dest's results directory is held, its Running record no longer counts as cut.
    ASSERT_TRUE(fclhost::holdResultsDirectory(base / "other-dest", &why)) << why;
    EXPECT_TRUE(unfinished("/d2").empty()) << "a job a host runs is not cut";
}

// A run finishes an earlier job when it restores all the earlier job asked for, to the same places: into the same
// directory, not another made at its path since (which a file system may give the inode number the old one had).
TEST(JobRecord, ARunFinishesAnEarlierJobItRestoresAllOf) {
    JobRecord earlier;
    earlier.mediaDir = "/m";
    earlier.destDir = "/d";
    earlier.destIdentity = {2049, 77, 1796937755, 5000};
    earlier.paths = {"/src/a", "/src/b/c"};
    earlier.stripLevel = 1;
    struct Case {
        const char* name;
        std::function<void(JobRecord&)> change;
        bool finishes;
    };
    // Clearing the paths means every item; "/src" covers both earlier paths; overwrite alone does
    // not matter; any change in destination, strip level, map or any identity field stops the run
    // from finishing.
    const Case cases[] = {
        {"the same job", [](JobRecord&) {}, true},
        {"every item", [](JobRecord& r) { r.paths.clear(); }, true},
        {"paths above", [](JobRecord& r) { r.paths = {"/src"}; }, true},
        {"a path short", [](JobRecord& r) { r.paths = {"/src/a"}; }, false},
        {"another strip level", [](JobRecord& r) { r.stripLevel = 2; }, false},
        {"a mapping file", [](JobRecord& r) { r.mapFile = "/map"; }, false},
        {"another destination", [](JobRecord& r) { r.destDir = "/e"; }, false},
        {"overwrite", [](JobRecord& r) { r.overwrite = true; }, true},
        {"the destination made again, its inode number reused", [](JobRecord& r) { r.destIdentity.bornNanoseconds++; },
         false},
        {"the destination made again a second later", [](JobRecord& r) { r.destIdentity.bornSeconds++; }, false},
        {"another directory at the destination's path", [](JobRecord& r) { r.destIdentity.inode = 78; }, false},
        {"the same inode number on another file system", [](JobRecord& r) { r.destIdentity.device = 2050; }, false},
        {"a destination that could not be looked at", [](JobRecord& r) { r.destIdentity = {}; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobRecord run = earlier;
        c.change(run);
        EXPECT_EQ(fclhost::finishes(run, earlier), c.finishes);
    }
    JobRecord whole = earlier;
    whole.paths.clear();
    JobRecord part = earlier;
    // A list of paths does not finish a job that asked for the whole backup.
    EXPECT_FALSE(fclhost::finishes(part, whole)) << "paths do not finish a job of the whole backup";
    JobRecord older = earlier;
    older.destIdentity = {};
    // An earlier record with no identity cannot be finished, since it does not say which directory
    // it restored into.
    EXPECT_FALSE(fclhost::finishes(earlier, older)) << "a record that does not say which directory it restored into";
}

// A directory's identity is its own: the same directory looked at again, or through a link, has it; another
// directory at its path (the old one moved away) has another.
TEST(JobRecord, ADirectoryMadeAgainAtItsPathIsAnother) {
    fcltest::ScratchDir scratch("jobrecord");
    ASSERT_EQ(mkdir((scratch / "dest").c_str(), 0700), 0);
    // The link target is relative, so it resolves to the dest directory in the scratch directory.
    ASSERT_EQ(symlink("dest", (scratch / "link").c_str()), 0);
    const fclhost::DirectoryIdentity first = fclhost::directoryIdentity(scratch / "dest");
    ASSERT_TRUE(first.known());
    EXPECT_TRUE(fclhost::directoryIdentity(scratch / "dest") == first);
    EXPECT_TRUE(fclhost::directoryIdentity(scratch / "link") == first);
    // The old directory keeps its identity under its new name, and the one made at "dest"
    // afterwards must compare unequal to it.
    ASSERT_EQ(rename((scratch / "dest").c_str(), (scratch / "old").c_str()), 0);
    ASSERT_EQ(mkdir((scratch / "dest").c_str(), 0700), 0);
    EXPECT_FALSE(fclhost::directoryIdentity(scratch / "dest") == first);
    // A path that does not exist gives an identity that is not known.
    EXPECT_FALSE(fclhost::directoryIdentity(scratch / "missing").known());
}

}  // namespace
