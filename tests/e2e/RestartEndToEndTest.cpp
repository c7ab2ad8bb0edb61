// Jobs killed at set moments (FCL_TEST_KILL_AT: in the middle of a large file with holes, between files, between
// the names of a hard-linked file), then done again: a plain run or --restart, with the default results directory or
// another, after the cut job's results directory or its settings were removed, with a mapping file, as root and as
// an ordinary user, on a file system with unnamed files and on one without. Whatever the cut left, no name holds a
// partly written file; the run after it ends with the tree equal to the source, or is refused saying what to do and
// touches nothing; a file the user changed after the cut is never touched.
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "tests/e2e/AdversarialSupport.h"
#include "tests/e2e/EndToEnd.h"

namespace e2e {
namespace {

// Buffers of 64 KiB: the large files' data takes many writes, in this order (fcl-pack walks names sorted, and packs
// a hard-linked file once, with every name, where it meets its last name): a/big writes 1-32, a/one 33, b/big 34-97,
// a/two 98-99 (then its names a/two-again and b/two-elsewhere), c/last 100. The files are named in that order too.
const TreeLayout kTree = {
    sparse("a/big", 4 * kMiB, {{kMiB, 2 * kMiB}, {3 * kMiB, 4 * kMiB}}),
    dir("a/empty"),
    symlink("a/link", "two"),
    file("a/one", 5000),
    file("a/two", 70000),
    hardlink("a/two-again", "a/two"),
    file("b/big", 4 * kMiB),
    hardlink("b/two-elsewhere", "a/two"),
    file("c/last", 10),
};

// When the cut job is killed, and what its copy holds then (names that must be there whole, names that must not be
// there yet).
struct Moment {
    const char* name;
    const char* killAt;
    std::vector<const char*> whole;
    std::vector<const char*> absent;
};

const Moment kInTheFirstBigFile = {"InTheFirstBigFile", "write:16", {}, {"a/big", "a/one"}};
const Moment kBetweenFiles = {"BetweenFiles", "name:2", {"a/big"}, {"a/one", "b/big"}};
const Moment kInTheSecondBigFile = {"InTheSecondBigFile", "write:60", {"a/big", "a/one"}, {"b/big", "a/two"}};
const Moment kBeforeTheFurtherNames = {
    "BeforeTheFurtherNames", "link:1", {"a/big", "a/one", "b/big", "a/two"}, {"a/two-again", "b/two-elsewhere"}};
const Moment kBetweenTheFurtherNames = {
    "BetweenTheFurtherNames", "link:2", {"a/two", "a/two-again"}, {"b/two-elsewhere", "c/last"}};

// What happens between the cut and the run after it, and how that run is asked for.
enum class Rerun {
    Plain,                // the same command again
    PlainOtherResults,    // the same with another --results
    PlainResultsGone,     // the same after the cut job's results directory was removed
    PlainSettingsGone,    // the same after the cut job's settings.ini was removed (a stale record)
    Restart,              // --restart
    RestartOtherResults,  // --restart --results OTHER: no cut job there
    RestartResultsGone,   // --restart after the cut job's results directory was removed
    RestartSettingsGone,  // --restart after the cut job's settings.ini was removed
};

bool refused(Rerun rerun) {
    return rerun == Rerun::RestartOtherResults || rerun == Rerun::RestartResultsGone ||
           rerun == Rerun::RestartSettingsGone;
}

const char* nameOf(Rerun rerun) {
    switch (rerun) {
        case Rerun::Plain:
            return "Plain";
        case Rerun::PlainOtherResults:
            return "PlainOtherResults";
        case Rerun::PlainResultsGone:
            return "PlainResultsGone";
        case Rerun::PlainSettingsGone:
            return "PlainSettingsGone";
        case Rerun::Restart:
            return "Restart";
        case Rerun::RestartOtherResults:
            return "RestartOtherResults";
        case Rerun::RestartResultsGone:
            return "RestartResultsGone";
        case Rerun::RestartSettingsGone:
            return "RestartSettingsGone";
    }
    return "?";
}

struct CutCase {
    Moment moment;
    Rerun rerun;
    Identity who;
    bool mapped = false;     // both runs send the whole tree elsewhere with --map
    bool noUnnamed = false;  // the file system has no unnamed files: temporary names stand in
};

std::string caseName(const ::testing::TestParamInfo<CutCase>& info) {
    const CutCase& c = info.param;
    return std::string(c.moment.name) + "_" + nameOf(c.rerun) + (c.mapped ? "_Mapped" : "") +
           (c.noUnnamed ? "_TemporaryNames" : "") + "_" + identityName(c.who);
}

std::vector<CutCase> cases() {
    std::vector<CutCase> all;
    for (const Moment& moment :
         {kInTheFirstBigFile, kBetweenFiles, kBeforeTheFurtherNames, kBetweenTheFurtherNames, kInTheSecondBigFile}) {
        for (Rerun rerun :
             {Rerun::Plain, Rerun::PlainOtherResults, Rerun::PlainResultsGone, Rerun::PlainSettingsGone, Rerun::Restart,
              Rerun::RestartOtherResults, Rerun::RestartResultsGone, Rerun::RestartSettingsGone}) {
            all.push_back({moment, rerun, Identity::Root});
        }
    }
    for (const Moment& moment : {kInTheFirstBigFile, kBeforeTheFurtherNames, kInTheSecondBigFile}) {
        for (Rerun rerun : {Rerun::Plain, Rerun::PlainOtherResults, Rerun::Restart, Rerun::RestartResultsGone}) {
            all.push_back({moment, rerun, Identity::User});
        }
    }
    for (Identity who : {Identity::Root, Identity::User}) {
        for (const Moment& moment : {kInTheFirstBigFile, kBeforeTheFurtherNames}) {
            for (Rerun rerun : {Rerun::Plain, Rerun::Restart}) {
                all.push_back({moment, rerun, who, true, false});
            }
        }
        for (Rerun rerun : {Rerun::Plain, Rerun::PlainOtherResults, Rerun::PlainResultsGone, Rerun::Restart}) {
            all.push_back({kInTheFirstBigFile, rerun, who, false, true});
        }
    }
    return all;
}

thread_local std::vector<std::string>* g_found;
thread_local size_t g_rootLength;

int collectFile(const char* path, const struct stat* st, int type, FTW*) {
    if (type == FTW_F && S_ISREG(st->st_mode)) {
        g_found->push_back(std::string(path).substr(g_rootLength + 1));
    }
    return 0;
}

// The regular files under `root`, by their names below it.
std::vector<std::string> filesUnder(const std::string& root) {
    std::vector<std::string> found;
    g_found = &found;
    g_rootLength = root.size();
    nftw(root.c_str(), collectFile, 64, FTW_PHYS);
    return found;
}

bool isTemporaryName(const std::string& name) {
    return name.substr(name.rfind('/') + 1).compare(0, 10, ".fcl-part-") == 0;
}

class CutJob : public EndToEnd, public ::testing::WithParamInterface<CutCase> {
protected:
    void SetUp() override {
        const std::string why = cannotRunAs(GetParam().who) + fcltest::withoutTestSwitches();
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        build(kTree);
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        pack({"--buffer", "64"});
        ASSERT_EQ(mkdir(beside("state").c_str(), 0700), 0);
        if (GetParam().mapped) {
            fcltest::writeFile(beside("map.txt"), "\"" + source() + "\",\"" + beside("mapped") + "\"\n");
        }
        giveTree(beside(""), GetParam().who);
    }

    // Where the copy of the source lies.
    std::string copy() const { return GetParam().mapped ? beside("mapped") : restored(); }

    std::vector<std::string> environment(const std::string& killAt = "") const {
        std::vector<std::string> env{"XDG_STATE_HOME=" + beside("state")};
        if (!killAt.empty()) {
            env.push_back("FCL_TEST_KILL_AT=" + killAt);
        }
        if (GetParam().noUnnamed) {
            env.push_back("FCL_TEST_NO_UNNAMED_FILES=1");
        }
        return env;
    }

    fcltest::ProgramRun host(std::vector<std::string> options, const std::string& killAt = "") const {
        std::vector<std::string> argv{fcltest::toolPath("fcl-restore")};
        if (GetParam().mapped) {
            options.insert(options.begin(), {"--map", beside("map.txt")});
        }
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(media());
        argv.push_back(dest());
        return fcltest::runProgram(commandAs(GetParam().who, argv), 300, environment(killAt));
    }

    // The default results directory of the cut job: the one job directory under the state directory.
    std::string cutResults() const {
        const std::string base = beside("state") + "/fcl-restore";
        const std::vector<std::string> jobs = fcltest::entryNames(base);
        return jobs.size() == 1 ? base + "/" + jobs[0] : "";
    }

    // No name of the copy holds a file that is not its source's whole: each regular file is byte for byte its
    // source, or a temporary name. The temporary names found.
    std::vector<std::string> expectNothingPartial(const std::string& context) {
        std::vector<std::string> temporary;
        for (const std::string& name : filesUnder(copy())) {
            if (isTemporaryName(name)) {
                temporary.push_back(name);
            } else {
                EXPECT_EQ(fcltest::readFile(copy() + "/" + name), fcltest::readFile(source(name)))
                    << name << " is not whole\n"
                    << context;
            }
        }
        return temporary;
    }

    // The differences of the copy from the source, but for the lines that name `skip`.
    std::string differencesBut(const std::string& skip) const {
        std::istringstream in(treeDifferences(source(), copy(), Holes::Kept));
        std::string rest;
        for (std::string line; std::getline(in, line);) {
            if (skip.empty() || line.find(skip) == std::string::npos) {
                rest += line + "\n";
            }
        }
        return rest;
    }
};

TEST_P(CutJob, TheRunAfterACutEndsWithTheSourceTreeOrSaysWhatToDo) {
    const CutCase& c = GetParam();
    // The cut job.
    const fcltest::ProgramRun cut = host({}, c.moment.killAt);
    ASSERT_EQ(cut.status, 128 + SIGKILL) << cut.describe();
    const std::vector<std::string> temporary = expectNothingPartial(cut.describe());
    for (const char* name : c.moment.whole) {
        EXPECT_EQ(fcltest::readFile(copy() + "/" + name), fcltest::readFile(source(name))) << name;
    }
    for (const char* name : c.moment.absent) {
        EXPECT_NE(access((copy() + "/" + name).c_str(), F_OK), 0) << name << " is there already";
    }
    EXPECT_EQ(temporary.empty(), !c.noUnnamed) << "a file cut while written under a temporary name leaves that name";
    const std::string cutDir = cutResults();
    ASSERT_NE(cutDir, "");

    // A file the cut job finished and the user then changed.
    std::string changed;
    for (const char* name : {"a/one", "a/big"}) {
        if (changed.empty() && access((copy() + "/" + name).c_str(), F_OK) == 0) {
            changed = name;
            fcltest::writeFile(copy() + "/" + name, "changed by the user after the cut\n");
            const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, (copy() + "/" + name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        }
    }
    struct stat userFile = {};
    if (!changed.empty()) {
        ASSERT_EQ(lstat((copy() + "/" + changed).c_str(), &userFile), 0);
    }

    std::vector<std::string> options;
    switch (c.rerun) {
        case Rerun::Plain:
            break;
        case Rerun::PlainOtherResults:
            options = {"--results", beside("other")};
            break;
        case Rerun::PlainResultsGone:
            fcltest::removeTree(cutDir);
            break;
        case Rerun::PlainSettingsGone:
            ASSERT_EQ(unlink((cutDir + "/settings.ini").c_str()), 0);
            break;
        case Rerun::Restart:
            options = {"--restart"};
            break;
        case Rerun::RestartOtherResults:
            options = {"--restart", "--results", beside("other")};
            break;
        case Rerun::RestartResultsGone:
            fcltest::removeTree(cutDir);
            options = {"--restart"};
            break;
        case Rerun::RestartSettingsGone:
            ASSERT_EQ(unlink((cutDir + "/settings.ini").c_str()), 0);
            options = {"--restart"};
            break;
    }
    if (refused(c.rerun)) {
        const Untouchable untouched(copy());
        const fcltest::ProgramRun again = host(options);
        EXPECT_EQ(again.status, 2) << again.describe();
        EXPECT_NE(again.err.find("run the same command without --restart"), std::string::npos) << again.describe();
        EXPECT_EQ(untouched.changes(), "") << "a refused run touched the copy";
        // What it says to do.
        options.erase(options.begin());
    }
    const fcltest::ProgramRun again = host(options);
    EXPECT_EQ(again.status, 0) << again.describe();
    EXPECT_NE(again.out.find("Restore succeeded\n"), std::string::npos) << again.describe();

    // The user's file as the user left it; everything else as the source has it. Only a temporary name whose record
    // is gone with the cut job's results directory may stay, since nothing proves it the job's.
    if (!changed.empty()) {
        struct stat now;
        ASSERT_EQ(lstat((copy() + "/" + changed).c_str(), &now), 0);
        EXPECT_EQ(fcltest::readFile(copy() + "/" + changed), "changed by the user after the cut\n");
        EXPECT_EQ(now.st_ino, userFile.st_ino);
        EXPECT_EQ(now.st_mtime, userFile.st_mtime);
    }
    std::string left = differencesBut(changed);
    const bool recordGone = c.rerun == Rerun::PlainResultsGone;
    for (const std::string& name : temporary) {
        const bool stays = access((copy() + "/" + name).c_str(), F_OK) == 0;
        EXPECT_EQ(stays, recordGone) << name;
        if (stays) {
            std::istringstream in(left);
            left.clear();
            for (std::string line; std::getline(in, line);) {
                if (line.find(name) == std::string::npos) {
                    left += line + "\n";
                }
            }
        }
    }
    EXPECT_EQ(left, "") << again.describe();
}

INSTANTIATE_TEST_SUITE_P(Cuts, CutJob, ::testing::ValuesIn(cases()), caseName);

// A mapping file edited after a cut places the rest of the job elsewhere: --restart refuses to resume the cut job with
// it, and a plain run with it is a job of its own that finishes no earlier one. Put back as it was, the mapping file
// makes a plain run the cut job's end: its copy ends whole, its temporary names gone.
class EditedMap : public CutJob {};

TEST_P(EditedMap, IsNoLongerTheCutJobsMapping) {
    const CutCase& c = GetParam();
    const fcltest::ProgramRun cut = host({}, c.moment.killAt);
    ASSERT_EQ(cut.status, 128 + SIGKILL) << cut.describe();
    const std::string before = fcltest::readFile(beside("map.txt"));
    fcltest::writeFile(beside("map.txt"), "\"" + source() + "\",\"" + beside("mapped2") + "\"\n");

    const fcltest::ProgramRun refused = host({"--restart"});
    EXPECT_EQ(refused.status, 2) << refused.describe();
    EXPECT_NE(refused.err.find("the mapping file " + beside("map.txt") + " changed since the cut job"),
              std::string::npos)
        << refused.describe();
    EXPECT_NE(refused.err.find("run the same command without --restart"), std::string::npos) << refused.describe();
    EXPECT_NE(access(beside("mapped2").c_str(), F_OK), 0) << "a refused run made the new mapping's destination";

    const fcltest::ProgramRun plain = host({});
    EXPECT_EQ(plain.status, 0) << plain.describe();
    EXPECT_EQ(plain.out.find("now finished by this run"), std::string::npos) << plain.describe();
    EXPECT_EQ(rsyncDifferences(source(), beside("mapped2")), "") << plain.describe();

    fcltest::writeFile(beside("map.txt"), before);
    const fcltest::ProgramRun finished = host({});
    EXPECT_EQ(finished.status, 0) << finished.describe();
    EXPECT_NE(finished.out.find("now finished by this run"), std::string::npos) << finished.describe();
    EXPECT_EQ(differencesBut(""), "") << finished.describe();
    for (const std::string& name : filesUnder(copy())) {
        EXPECT_FALSE(isTemporaryName(name)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, EditedMap,
                         ::testing::Values(CutCase{kInTheFirstBigFile, Rerun::Restart, Identity::Root, true, true},
                                           CutCase{kInTheFirstBigFile, Rerun::Restart, Identity::User, true, true}),
                         caseName);

class RestartEndToEnd : public EndToEnd {
protected:
    std::vector<std::string> environment() const { return {"XDG_STATE_HOME=" + beside("state")}; }
};

// A resumed job goes on in the cut job's results directory, with its job id, and appends to its results file.
TEST_F(RestartEndToEnd, AResumedJobGoesOnInTheCutJobsResults) {
    if (!fcltest::withoutTestSwitches().empty()) {
        GTEST_SKIP() << fcltest::withoutTestSwitches();
    }
    build(kTree);
    pack({"--buffer", "64"});
    std::vector<std::string> env = environment();
    env.push_back("FCL_TEST_KILL_AT=write:60");
    const fcltest::ProgramRun cut = fcltest::runTool("fcl-restore", {media(), dest()}, 300, env);
    ASSERT_EQ(cut.status, 128 + SIGKILL) << cut.describe();
    const fcltest::ProgramRun resumed =
        fcltest::runTool("fcl-restore", {"--restart", media(), dest()}, 300, environment());
    EXPECT_EQ(resumed.status, 0) << resumed.describe();
    const std::string resultsDir = fcltest::summaryField(resumed.out, "results dir:");
    EXPECT_EQ(resultsDir.rfind(beside("state") + "/fcl-restore/job-", 0), 0u) << resumed.out;
    const std::vector<std::string> jobs = fcltest::entryNames(resultsDir + "/2");
    ASSERT_EQ(jobs.size(), 1u) << "one job id, the cut job's";
    EXPECT_EQ(fcltest::summaryField(resumed.out, "results file:"), resultsDir + "/2/" + jobs[0] + "/restore.results");
    EXPECT_EQ(differences(), "");

    // Finished now: --restart says so, and that naming a results directory would change nothing.
    const fcltest::ProgramRun again =
        fcltest::runTool("fcl-restore", {"--restart", media(), dest()}, 300, environment());
    EXPECT_EQ(again.status, 2) << again.describe();
    EXPECT_NE(again.err.find("the last job restoring " + media() + " into " + dest() + " (its results: " + resultsDir +
                             ") restored everything it asked for: there is nothing to resume"),
              std::string::npos)
        << again.err;
    EXPECT_EQ(again.err.find("--results"), std::string::npos) << again.err;
}

// A cut job's file under a temporary name, in a directory others may write to, is left as it is (anyone there could
// have made a file of that name); the next run says so on standard error with its path, so that the user can remove it.
TEST_F(RestartEndToEnd, ALeftoverInADirectoryOthersMayWriteToIsNamedOnStandardError) {
    if (!fcltest::withoutTestSwitches().empty()) {
        GTEST_SKIP() << fcltest::withoutTestSwitches();
    }
    build({dir("shared"), file("shared/big", 3 * 64 * 1024)});
    pack({"--buffer", "64"});
    ASSERT_TRUE(makeDirectories(restored("shared")));
    ASSERT_EQ(chmod(restored("shared").c_str(), 01777), 0);
    std::vector<std::string> env = environment();
    env.push_back("FCL_TEST_NO_UNNAMED_FILES=1");
    std::vector<std::string> cutEnv = env;
    cutEnv.push_back("FCL_TEST_KILL_AT=write:2");
    const fcltest::ProgramRun cut =
        fcltest::runTool("fcl-restore", {"--path", source("shared/big"), media(), dest()}, 300, cutEnv);
    ASSERT_EQ(cut.status, 128 + SIGKILL) << cut.describe();
    std::string leftover;
    for (const std::string& name : fcltest::entryNames(restored("shared"))) {
        if (name.compare(0, 10, ".fcl-part-") == 0) {
            leftover = restored("shared") + "/" + name;
        }
    }
    ASSERT_NE(leftover, "") << "the cut job left its file under a temporary name";

    const fcltest::ProgramRun again =
        fcltest::runTool("fcl-restore", {"--path", source("shared/big"), media(), dest()}, 300, env);

    EXPECT_EQ(again.status, 0) << again.describe();
    EXPECT_EQ(access(leftover.c_str(), F_OK), 0) << "left as it is";
    EXPECT_NE(again.err.find("fcl-restore: " + leftover + ": left as it is"), std::string::npos) << again.err;
}

TEST_F(RestartEndToEnd, OnlyACutJobOfTheSameBackupAndDestinationIsResumed) {
    build({file("a/one", 10)});
    pack();
    fcltest::ProgramRun done = restore();
    ASSERT_EQ(done.status, 0) << done.describe();
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    };
    const Case cases[] = {
        {{"--restart", "--results", results(), media(), dest()}, "restored everything it asked for"},
        {{"--restart", "--results", beside("none"), media(), dest()},
         "no job to resume in " + beside("none") + ": " + beside("none") +
             "/job.record cannot be read: run the same "
             "command without --restart"},
        {{"--restart", "--results", results(), media(), beside("elsewhere")}, "MEDIA_DIR or DEST_DIR differs"},
        {{"--restart", "--results", results(), "--path", source("a"), media(), dest()}, "--path differs"},
        {{"--restart", media(), dest()}, "no job restoring " + media() + " into " + dest() + " is recorded under"},
    };
    for (const Case& c : cases) {
        fcltest::ProgramRun run = fcltest::runTool("fcl-restore", c.arguments, 120, environment());
        EXPECT_EQ(run.status, 2) << run.describe();
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.says << "\n" << run.describe();
        // Each aside the refusal opens, it closes, and closes nothing it did not open.
        int depth = 0;
        int lowest = 0;
        for (const char ch : run.err) {
            depth += ch == '(' ? 1 : ch == ')' ? -1 : 0;
            lowest = std::min(lowest, depth);
        }
        EXPECT_EQ(lowest, 0) << run.err;
        EXPECT_EQ(depth, 0) << run.err;
    }
}

TEST_F(RestartEndToEnd, APathThatSelectsNothingFailsBeforeAnythingIsRestored) {
    build({file("a/one", 10), file("a/two", 10), file("b/three", 10)});
    pack();
    fcltest::ProgramRun run = restore({"--path", source("a"), "--path", source("a/on"), "--path", source("c")});
    EXPECT_EQ(run.status, 2) << run.describe();
    EXPECT_NE(run.err.find("fcl-restore: " + source("a/on") + ": not found in the backup\n"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("fcl-restore: " + source("c") + ": not found in the backup\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find(source("a") + ":"), std::string::npos) << "a path that selects items is not named";
    EXPECT_NE(access(dest().c_str(), F_OK), 0) << "nothing is made, nothing restored";
}

}  // namespace
}  // namespace e2e
