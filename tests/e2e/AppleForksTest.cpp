// An Apple item's resource fork goes to its AppleDouble companion "._name" as it comes: the restore's memory does not
// grow with the fork. A fork the AppleDouble file cannot describe fails its item before anything of it is made, and a
// companion not written whole is never named: the user's file at its name stays, whether the job writes the item
// under no name or at its name (a synchronised restore). The overwrite rules judge the companion's name as the item's
// own: what they keep stays byte for byte, and the item is restored without its companion, said so (status 15, exit
// 1); an item they keep is skipped, whatever would have refused its companion. Neither a companion nor a conflict copy
// replaces an item of the same backup that the job restored at its name: the later item fails with its cause, the
// earlier one stays.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "clRestore/objects/SyncConflictRules.h"
#include "tests/common/ArchiveBuilder.h"
#include "tests/e2e/AdversarialSupport.h"
#include "tests/e2e/EndToEnd.h"

namespace e2e {
namespace {

using fcltest::ArchiveBuilder;
using fcltest::ItemHeader;

const char kDataFork[] = "the data fork\n";
const char kUsers[] = "the user's own\n";
const char kBackups[] = "the backup's own\n";
const char kAfter[] = "restored after the item\n";
const uint64_t kAttributeBlock = 92;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

off_t sizeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

std::string attributeBlock() {
    std::string block(kAttributeBlock, '\0');
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>('A' + i % 26);
    }
    return block;
}

// An Apple item whose header gives a resource fork of `forkSize` bytes; the stream brings `given` bytes after the
// data fork (fork, then attribute block), in buffers of 64 KiB, then the item's end.
void appleItem(ArchiveBuilder& s, const std::string& name, uint64_t forkSize, const std::string& given) {
    ItemHeader header = ItemHeader::file(name, sizeof kDataFork - 1 + forkSize + kAttributeBlock);
    header.appleByte = 1;
    header.extentOffset = sizeof kDataFork - 1;
    s.header(header);
    const std::string stream = kDataFork + given;
    for (size_t at = 0; at < stream.size(); at += 64 << 10) {
        s.data(stream.substr(at, 64 << 10));
    }
    s.end();
}

// A resource fork of `size` bytes: data with long runs of zeros, so that a writer that made holes would shorten it.
std::string resourceFork(size_t size) {
    std::string fork(size, '\0');
    for (size_t i = 0; i < size; i += 4096) {
        fork[i] = 'r';
    }
    return fork;
}

// The AppleDouble file of a whole item: three entries, the Finder information, the fork and the private data.
std::string appleDouble(const std::string& fork) {
    const std::string block = attributeBlock();
    auto bigEndian = [](uint32_t value) {
        return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    };
    const uint32_t forkAt = 26 + 36 + 32;
    return bigEndian(0x00051607) + bigEndian(0x00020000) + std::string(16, '\0') + std::string{0, 3} + bigEndian(9) +
           bigEndian(62) + bigEndian(32) + bigEndian(2) + bigEndian(forkAt) +
           bigEndian(static_cast<uint32_t>(fork.size())) + bigEndian(0x80000001u) +
           bigEndian(forkAt + static_cast<uint32_t>(fork.size())) + bigEndian(60) + block.substr(60) + fork +
           block.substr(0, 60);
}

enum class Job { kStaged, kSynchronised };

const char* jobName(Job job) {
    return job == Job::kStaged ? "a plain restore" : "a synchronised restore";
}

class AppleForks : public EndToEnd {
protected:
    // The job `job` over MEDIA into DEST, replacing what exists.
    fcltest::ProgramRun run(Job job) {
        if (job == Job::kStaged) {
            return restore({"--overwrite"});
        }
        // A synchronised restore writes each item at its name.
        const std::string settings = beside("sync.ini");
        fcltest::writeFile(settings,
                           "[SyncRestore]\nbSyncRestore = y\nbPreserveModifiedFiles = y\n"
                           "nLastSyncBackupTime = " +
                               std::to_string(time(nullptr) - 100) + "\n[Base]\ndBASEHOME = " + beside("install") +
                               "\n[FileSystemAgent]\nsSyncRestoreInProgress = 1\n");
        return restore({"--overwrite", "--settings", settings});
    }

    // DEST, the media and the results made anew for the next case.
    void startAfresh() {
        for (const std::string& made : {media(), dest(), results()}) {
            fcltest::removeTree(made);
            ASSERT_EQ(mkdir(made.c_str(), 0755), 0);
        }
        ASSERT_EQ(fcltest::runProgram({"mkdir", "-p", restored()}).status, 0);
    }
};

struct CompanionCase {
    const char* name;
    uint64_t forkSize;  // as the item's header gives it
    size_t forkGiven;   // of it in the stream; the attribute block follows only a whole fork
    const char* cause;  // of the item's failure; null when it is restored
};

TEST_F(AppleForks, TheCompanionIsNamedOnlyWholeAndAForkItCannotHoldFailsItsItem) {
    const CompanionCase cases[] = {
        {"whole", 300000, 300000, nullptr},
        {"a fork of 4,100 MiB", 4100ull << 20, 0, "too large for its AppleDouble file"},
        {"a fork one byte past what the file can describe", 0xffffffffull - 153, 0,
         "too large for its AppleDouble file"},
        {"cut in its fork", 300000, 100000, "it ended after"},
    };
    for (const CompanionCase& c : cases) {
        for (const Job job : {Job::kStaged, Job::kSynchronised}) {
            SCOPED_TRACE(std::string(c.name) + ", " + jobName(job));
            startAfresh();
            const std::string fork = resourceFork(c.forkGiven);
            {
                ArchiveBuilder s(media());
                s.directory(source());
                appleItem(s, source("a"), c.forkSize, fork + (c.forkGiven == c.forkSize ? attributeBlock() : ""));
                s.file(source("z-after"), kAfter);
                s.finish();
            }
            fcltest::writeFile(restored("._a"), kUsers);

            const fcltest::ProgramRun result = run(job);

            EXPECT_EQ(fcltest::readFile(restored("z-after")), kAfter) << result.describe();
            if (c.cause == nullptr) {
                EXPECT_EQ(result.status, 0) << result.describe();
                EXPECT_EQ(fcltest::readFile(restored("a")), kDataFork);
                EXPECT_TRUE(fcltest::readFile(restored("._a")) == appleDouble(fork))
                    << "not the item's AppleDouble file";
                continue;
            }
            EXPECT_EQ(result.status, 1) << result.describe();
            EXPECT_EQ(fcltest::summaryField(result.out, "items failed:"), "1") << result.out;
            EXPECT_TRUE(contains(result.err, restored("a") + ": The item could not be restored.")) << result.err;
            EXPECT_TRUE(contains(result.err, c.cause)) << result.err;
            EXPECT_EQ(fcltest::readFile(restored("._a")), kUsers) << "a companion not written whole was named";
            if (c.forkGiven == 0) {
                EXPECT_FALSE(exists(restored("a"))) << "refused at its header, the item made nothing";
            }
        }
    }
}

// What stands at the companion's name or at the item's, judged by the overwrite rules: the default rules keep an
// existing file, --overwrite replaces it. The user's file byte for byte where they keep it, the lines and statuses as
// the user sees them.
enum class Stands { kNothing, kUsersFile, kDirectory };

struct RulesCase {
    const char* name;
    bool overwrite;
    Stands atCompanion;
    bool usersItem;  // the user's own file stands at the item's name
    uint64_t forkSize;
    int exitStatus;
    int itemStatus;         // of the item's line in the results file
    const char* said;       // on standard error or in the item's line; "" for nothing
    bool companionWritten;  // the item's AppleDouble file stands at the companion's name
};

TEST_F(AppleForks, TheRulesJudgeTheCompanionsNameAsTheItemsOwn) {
    const uint64_t kTooLarge = 4100ull << 20;
    const char* const kWithout = "restored without its AppleDouble file";
    const RulesCase cases[] = {
        {"the user's ._a, kept", false, Stands::kUsersFile, false, 1000, 1, 15, kWithout, false},
        {"the user's ._a, replaced", true, Stands::kUsersFile, false, 1000, 0, 5, "", true},
        {"a directory at ._a, kept", false, Stands::kDirectory, false, 1000, 1, 15, kWithout, false},
        {"a directory at ._a, never replaced", true, Stands::kDirectory, false, 1000, 1, 3,
         "a directory is never replaced", false},
        {"nothing at ._a", false, Stands::kNothing, false, 1000, 0, 5, "", true},
        // A fork its AppleDouble file cannot hold refuses nothing the rules keep.
        {"the user's a, a fork too large, kept", false, Stands::kNothing, true, kTooLarge, 0, 4, "", false},
        {"the user's a, a fork too large, replaced", true, Stands::kNothing, true, kTooLarge, 1, 3,
         "too large for its AppleDouble file", false},
    };
    for (const RulesCase& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        const std::string fork = c.forkSize == kTooLarge ? std::string() : resourceFork(c.forkSize);
        {
            ArchiveBuilder s(media());
            s.directory(source());
            appleItem(s, source("a"), c.forkSize, fork.empty() ? std::string() : fork + attributeBlock());
            s.file(source("z-after"), kAfter);
            s.finish();
        }
        if (c.atCompanion == Stands::kUsersFile) {
            fcltest::writeFile(restored("._a"), kUsers);
        } else if (c.atCompanion == Stands::kDirectory) {
            ASSERT_EQ(mkdir(restored("._a").c_str(), 0755), 0);
            fcltest::writeFile(restored("._a/inside"), kUsers);
        }
        if (c.usersItem) {
            fcltest::writeFile(restored("a"), kUsers);
        }

        const fcltest::ProgramRun result =
            restore(c.overwrite ? std::vector<std::string>{"--overwrite"} : std::vector<std::string>{});

        EXPECT_EQ(result.status, c.exitStatus) << result.describe();
        EXPECT_EQ(fcltest::readFile(restored("z-after")), kAfter);
        const std::vector<ResultLine> lines = readResults(findResults(results()));
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const ResultLine& l) {
            return l.path() == restored("a") || l.path() == source("a");
        });
        ASSERT_NE(line, lines.end()) << fcltest::readFile(findResults(results()));
        EXPECT_EQ(line->status, c.itemStatus) << line->text;
        EXPECT_EQ(fcltest::summaryField(result.out, "items failed:"), c.itemStatus == 3 ? "1" : "0") << result.out;
        EXPECT_EQ(fcltest::summaryField(result.out, "items skipped:"), c.itemStatus == 4 ? "1" : "0") << result.out;
        if (*c.said != '\0') {
            EXPECT_TRUE(contains(line->text + result.err, c.said)) << line->text << "\n" << result.err;
        }
        if (c.itemStatus == 15) {
            EXPECT_TRUE(contains(result.err, "1 item(s) were restored without their ACLs or extended attributes"))
                << result.err;
            EXPECT_TRUE(contains(result.err, "--overwrite replaces")) << result.err;
        }
        // The item's own file: its data fork where it was restored, else what stood there, byte for byte.
        if (c.itemStatus == 5 || c.itemStatus == 15) {
            EXPECT_EQ(fcltest::readFile(restored("a")), kDataFork);
        } else if (c.usersItem) {
            EXPECT_EQ(fcltest::readFile(restored("a")), kUsers) << "the user's file was replaced";
        } else {
            EXPECT_FALSE(exists(restored("a")));
        }
        if (c.companionWritten) {
            EXPECT_TRUE(fcltest::readFile(restored("._a")) == appleDouble(fork)) << "not the item's AppleDouble file";
        } else if (c.atCompanion == Stands::kUsersFile) {
            EXPECT_EQ(fcltest::readFile(restored("._a")), kUsers) << "the user's file was replaced";
        } else if (c.atCompanion == Stands::kDirectory) {
            EXPECT_EQ(fcltest::readFile(restored("._a/inside")), kUsers);
        } else {
            EXPECT_FALSE(exists(restored("._a")));
        }
    }
}

// Runs fcl-restore with `arguments`, bounded in time; its peak resident memory in KiB, its exit status in `status`.
long peakMemoryKiB(const std::vector<std::string>& arguments, int* status) {
    const std::string tool = fcltest::toolPath("fcl-restore");
    std::vector<char*> argv{const_cast<char*>(tool.c_str())};
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execv(tool.c_str(), argv.data());
        _exit(127);
    }
    int waited = 0;
    struct rusage usage {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    pid_t done = 0;
    while ((done = wait4(child, &waited, WNOHANG, &usage)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
        kill(child, SIGKILL);
        wait4(child, &waited, 0, &usage);
    }
    *status = done > 0 && WIFEXITED(waited) ? WEXITSTATUS(waited) : -1;
    return usage.ru_maxrss;
}

// `size` bytes of data as resourceFork(size) makes them, in buffers of 64 KiB: never the whole in memory.
void streamData(ArchiveBuilder& s, size_t size) {
    std::string piece;
    for (size_t at = 0; at < size; at += piece.size()) {
        piece.assign(std::min<size_t>(size - at, 64 << 10), '\0');
        for (size_t i = (4096 - at % 4096) % 4096; i < piece.size(); i += 4096) {
            piece[i] = 'r';
        }
        s.data(piece);
    }
}

// The restore of an item with a large resource fork takes no more memory than that of a plain file of the same size:
// the fork is written as it comes. FCL_TEST_FORK_MIB sets the size (16 MiB by default; 256 for the figure of the
// report). A child's peak counts what its parent held when it forked: the test never holds the data whole.
TEST_F(AppleForks, ARestoresMemoryDoesNotGrowWithTheFork) {
    const char* sizeText = std::getenv("FCL_TEST_FORK_MIB");
    const size_t size = static_cast<size_t>(sizeText != nullptr ? std::atoi(sizeText) : 16) << 20;
    long peak[2] = {};
    for (const bool apple : {false, true}) {
        SCOPED_TRACE(apple ? "a resource fork" : "a plain file");
        startAfresh();
        {
            ArchiveBuilder s(media());
            s.directory(source());
            ItemHeader header = ItemHeader::file(source("a"), size);
            if (apple) {
                header.size = sizeof kDataFork - 1 + size + kAttributeBlock;
                header.appleByte = 1;
                header.extentOffset = sizeof kDataFork - 1;
            }
            s.header(header);
            if (apple) {
                s.data(kDataFork);
            }
            streamData(s, size);
            if (apple) {
                s.data(attributeBlock());
            }
            s.end();
            s.finish();
        }
        int status = -1;
        peak[apple] = peakMemoryKiB({"--results", results(), media(), dest()}, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(sizeOf(restored(apple ? "._a" : "a")), static_cast<off_t>(size + (apple ? 154 : 0)));
    }
    std::printf("peak resident memory: %ld KiB with a plain file of %zu MiB, %ld KiB with a resource fork of as much\n",
                peak[0], size >> 20, peak[1]);
    EXPECT_LT(peak[1], peak[0] + static_cast<long>(size >> 10) / 2) << "the fork is held in memory";
}

// Items of one backup that a companion or a conflict copy would bring onto one name: the earlier item stays, and the
// later one fails with its cause. A file of the user's at the name is replaced as the rules say.
struct OneNameCase {
    const char* name;
    Job job;
    bool earlierInBackup;  // the backup holds the earlier item; else the user's file stands there
    int status;
};

TEST_F(AppleForks, ACompanionNeverReplacesAnItemTheJobRestored) {
    const OneNameCase cases[] = {
        {"the backup's ._a, then a with a fork", Job::kStaged, true, 1},
        {"the backup's ._a, then a with a fork, synchronised", Job::kSynchronised, true, 1},
        {"the user's ._a, then a with a fork", Job::kStaged, false, 0},
    };
    const std::string fork = resourceFork(1000);
    for (const OneNameCase& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        {
            ArchiveBuilder s(media());
            s.directory(source());
            if (c.earlierInBackup) {
                s.file(source("._a"), kBackups);
            }
            appleItem(s, source("a"), fork.size(), fork + attributeBlock());
            s.file(source("z-after"), kAfter);
            s.finish();
        }
        if (!c.earlierInBackup) {
            fcltest::writeFile(restored("._a"), kUsers);
        }

        const fcltest::ProgramRun result = run(c.job);

        EXPECT_EQ(result.status, c.status) << result.describe();
        EXPECT_EQ(fcltest::readFile(restored("z-after")), kAfter);
        if (!c.earlierInBackup) {
            EXPECT_TRUE(fcltest::readFile(restored("._a")) == appleDouble(fork));
            continue;
        }
        EXPECT_EQ(fcltest::readFile(restored("._a")), kBackups) << "the earlier item was replaced";
        EXPECT_FALSE(exists(restored("a")));
        EXPECT_TRUE(contains(result.err, restored("a") + ": The item could not be restored.")) << result.err;
        EXPECT_TRUE(contains(result.err, "would replace the item this job restored there")) << result.err;
    }
}

// A synchronised restore keeps the user's changed file and restores the backup's beside it under a conflict name:
// never over an item of that very name the same backup holds and the job restored.
TEST_F(AppleForks, AConflictCopyNeverReplacesAnItemTheJobRestored) {
    char host[256] = "";
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const std::string conflict = "x.[" + fclsync::safeMachineName(host) + "].wzconflict.txt";
    for (const bool earlierInBackup : {true, false}) {
        SCOPED_TRACE(earlierInBackup ? "the backup holds the conflict name" : "it does not");
        startAfresh();
        {
            ArchiveBuilder s(media());
            s.directory(source());
            if (earlierInBackup) {
                s.file(source(conflict), kBackups);
            }
            s.file(source("x.txt"), kDataFork);
            s.file(source("z-after"), kAfter);
            s.finish();
        }
        // Changed since the last sync backup: kept.
        fcltest::writeFile(restored("x.txt"), kUsers);

        const fcltest::ProgramRun result = run(Job::kSynchronised);

        EXPECT_EQ(fcltest::readFile(restored("x.txt")), kUsers);
        EXPECT_EQ(fcltest::readFile(restored("z-after")), kAfter);
        if (!earlierInBackup) {
            EXPECT_EQ(fcltest::readFile(restored(conflict)), kDataFork) << result.describe();
            continue;
        }
        EXPECT_EQ(result.status, 1) << result.describe();
        EXPECT_EQ(fcltest::readFile(restored(conflict)), kBackups) << "the earlier item was replaced";
        EXPECT_TRUE(contains(result.err, restored("x.txt") + ": The item could not be restored.")) << result.err;
        EXPECT_TRUE(contains(result.err, "holds an item this job restored")) << result.err;
    }
}

}  // namespace
}  // namespace e2e
