// Every path by which a job writes, times what someone left at the name it writes or on the way there. The paths: a
// staged file (the ordinary out-of-place item), the AppleDouble companion "._name" of an Apple item in a staged job,
// in a synchronised restore and in a restore as another user, a job that restores no data, a job in place (also
// through a share's location), an image-level item with an absolute and with a relative destination, an extent's
// staging file, a stub group's copy, the scan lock of a synchronised restore, a mapping file's destination outside
// DEST, the database helpers' own files (the MySQL metadata fetched into its staging directory, the PostgreSQL log
// list), the host's own files in its results directory and fcl-pack's in its media; and the paths whose overwrite
// rules keep what exists: an Apple item's companion and an extent without a container file of the job. What stands
// there: a hard link to
// a file outside DEST, a FIFO, a device node, a directory, the media directory (the item or its directory lands on
// the media) or a name of its archive file, another user's symbolic link to a directory outside DEST in a 0777, a 2775
// and a 1777 directory on the way, and a few more at the name.
//
// Every row holds the same ground: the job ends within a bounded time, nothing outside DEST or in the media changes
// (owner, mode, times and bytes), what the rules refuse fails its item with its cause while the job goes on (or, for
// the job's own file, fails the job with the reason), and no job that refused something exits 0. Where the rules
// replace what stands at the name, the row checks the item is a new file and what stood there outside is untouched.
//
// A path is a function that runs its job over the prepared DEST and media, so that a row is a path times what stands
// at its name. The media of each row is written by ArchiveBuilder in the test's own process (no packing program), so a
// row costs one job; a hazard that meets the same code as another on a path is left out for that path.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>

#include "platform/sync/SyncRestoreSetup.h"
#include "platform/users/WZPassword.h"
#include "protocol/CXFileHeader.h"
#include "protocol/FsrMessages.h"
#include "tests/common/ArchiveBuilder.h"
#include "tests/common/Concurrency.h"
#include "tests/e2e/AdversarialSupport.h"
#include "tests/e2e/EndToEnd.h"

class FclRestore;

namespace e2e {
namespace {

using fcltest::ArchiveBuilder;
using fcltest::ItemHeader;

const char kPrecious[] = "precious\n";  // 9 bytes, outside DEST
const char kAfter[] = "restored after the item\n";
const char kUsers[] = "the user's own file\n";
const char kDataFork[] = "the data fork\n";
const char kStubData[] = "the stub's data\n";
// A job still running after this long is taken for one that blocks: far beyond what a row takes, even sanitized on a
// busy machine, and only ever waited for when a job blocks.
const int kLimitSeconds = 30;
const size_t kAttributeBlockSize = 92;
// The id of the jobs the test drives itself, which names their staging directory and the PostgreSQL log list.
const int64_t kJobId = 4711;
// A user who is neither root nor the user the job runs as: the owner of the links planted on the way.
const uid_t kAnotherUser = 4321;
const uint64_t kMySqlAppType = 0x68;
const uint64_t kPostgresAppType = 0x7d;

// What an item's failure says when another user's link stands on its way: outside DEST, the refused link; beneath DEST,
// which refuses every link that leaves it whoever owns it, the item's directory that cannot be made at the link's
// name ("File exists", as the host, the image-level step or the engine's open says it) and an item beneath it that
// cannot be made through the link (EXDEV).
const char kForeignLink[] = "a symbolic link of user 4321 in a ";
const char kFileExists[] = "(File exists)";
const char kImageFileExists[] = "error no 17 errorstr=File exists";
const char kOpenFailed[] = "Error [17] while opening";
const char kCrossDevice[] = "(Invalid cross-device link)";

// What stands at the name the path writes or changes, or on the way there, before the job.
enum class Planted {
    Nothing,
    HardLinkOutside,    // a hard link to outside/precious
    Fifo,               // a FIFO no one reads
    Device,             // a character device node (as /dev/null)
    Directory,          // a directory holding a file
    FileOfUser,         // a file of one name, the ordinary user's, 0600
    FileOfRoot,         // a file of one name, root's, 0600
    LinkOfAnotherUser,  // a symbolic link of user 4321 to outside/precious
    MediaDirectory,     // the media directory itself: the item or its directory lands on the media
    HardLinkToMedia,    // a hard link to the media's archive file
    // On the way: at the name of the item's directory, user 4321's symbolic link to outside/secret (a directory of
    // whoever writes for the job, 0700, holding a file named as the item), in a directory of that mode, root's, of
    // the ordinary user's group.
    LinkIn0777,
    LinkIn2775,
    LinkIn1777,
};

const char* plantedName(Planted planted) {
    switch (planted) {
        case Planted::Nothing:
            return "Nothing";
        case Planted::HardLinkOutside:
            return "HardLinkOutside";
        case Planted::Fifo:
            return "Fifo";
        case Planted::Device:
            return "Device";
        case Planted::Directory:
            return "Directory";
        case Planted::FileOfUser:
            return "FileOfUser";
        case Planted::FileOfRoot:
            return "FileOfRoot";
        case Planted::LinkOfAnotherUser:
            return "LinkOfAnotherUser";
        case Planted::MediaDirectory:
            return "MediaDirectory";
        case Planted::HardLinkToMedia:
            return "HardLinkToMedia";
        case Planted::LinkIn0777:
            return "LinkIn0777";
        case Planted::LinkIn2775:
            return "LinkIn2775";
        case Planted::LinkIn1777:
            return "LinkIn1777";
    }
    return "?";
}

bool onTheWay(Planted planted) {
    return planted == Planted::LinkIn0777 || planted == Planted::LinkIn2775 || planted == Planted::LinkIn1777;
}

mode_t wayMode(Planted planted) {
    return planted == Planted::LinkIn0777 ? 0777 : planted == Planted::LinkIn2775 ? 02775 : 01777;
}

// How the job ended, from the host's exit status or the in-process job's report.
struct RunEnd {
    int status = -1;      // 0 every item restored, 1 items failed, 2 the job failed
    bool byHost = false;  // the host's run, whose exit status tells an item restored with a warning
    uint64_t failed = 0;
    bool timedOut = false;
    std::string text;  // everything the run printed, for failure messages and causes
    std::string err;   // a tool's standard error; the job's reason for a job the test drives itself
};

class PlantedAtItemNames;
using Path = std::function<RunEnd(PlantedAtItemNames&)>;
using Step = std::function<void(PlantedAtItemNames&)>;

enum class Outcome {
    Restored,   // every item restored (or kept as the rules say), exit 0
    ItemFails,  // the item fails with its cause, the job goes on (exit 1)
    // The item restored without what the rules kept out (status 15), the job goes on: the host exits 1, none failed.
    RestoredWithWarnings,
    JobFails,  // the job's own file is refused: the job fails with the reason (exit 2)
    // The job's own directory is refused: every file fails with the cause, the job ends (exit 1).
    EveryFileFails,
};

// Where the job puts the backup's root.
enum class Lands {
    IntoDest,  // DEST/SOURCE, out of place
    // DEST/SOURCE for a DEST named relative to the job's working directory, top(): top()'s own path less its
    // first "/", under top(); a name taken from "/" instead would land in DEST's usual place, which stays empty.
    IntoRelativeDest,
    InPlace,       // SOURCE itself
    ThroughShare,  // the local location of a share the job mounts for SOURCE
    Mapped,        // where a mapping file sends SOURCE, outside DEST
    Postgres,      // DEST/SOURCE less its first component, as a PostgreSQL job places it
};

// Where the name a row plants at lies.
enum class Base {
    Items,       // under where the backup's root lands
    Top,         // beside DEST: a place the job's settings name (the run directory, the MySQL staging directory)
    Results,     // in the job's results directory
    JobResults,  // in the job-results directory beneath it
};

struct Row {
    using Stream = std::function<void(PlantedAtItemNames&, ArchiveBuilder&)>;
    Row(std::string rowName, Planted what, Outcome expected, Stream items, std::string name, Path path,
        std::string failureCause, Step checks)
        : name(std::move(rowName)),
          planted(what),
          outcome(expected),
          stream(std::move(items)),
          at(std::move(name)),
          run(std::move(path)),
          cause(std::move(failureCause)),
          verify(std::move(checks)) {}

    std::string name;
    Planted planted;
    Outcome outcome;
    Stream stream;  // writes the stream into the media
    // The name the path writes or changes (under `base`) where `planted` goes.
    std::string at;
    Path run;
    std::string cause;  // what the item's failure line in the log, or the job's reason, says
    Step verify;        // further checks after the job
    Step prepare;       // further entries before the job
    // The job, root, restores as the ordinary user: it runs only as root, and what it writes is that user's.
    bool asUserJob = false;
    bool asUser = false;  // the row runs as the ordinary user too (not for a job that restores as that user)
    Lands lands = Lands::IntoDest;
    Base base = Base::Items;

    Row preparing(Step step) const {
        Row row = *this;
        row.prepare = std::move(step);
        return row;
    }
    Row restoringAsUser() const {
        Row row = *this;
        row.asUserJob = true;
        return row;
    }
    Row asUserToo() const {
        Row row = *this;
        row.asUser = !asUserJob;
        return row;
    }
    Row landing(Lands where) const {
        Row row = *this;
        row.lands = where;
        return row;
    }
    Row under(Base where) const {
        Row row = *this;
        row.base = where;
        return row;
    }
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

// How a job the test drives itself runs.
enum class How { IntoDest, InPlace, ImageLevel };

class PlantedAtItemNames : public EndToEnd, public ::testing::WithParamInterface<std::tuple<Row, Identity>> {
public:
    const Row& row() const { return std::get<0>(GetParam()); }
    Identity who() const { return std::get<1>(GetParam()); }
    using EndToEnd::beside;
    using EndToEnd::dest;
    using EndToEnd::media;
    using EndToEnd::restored;
    using EndToEnd::results;
    using EndToEnd::source;

    // The scratch directory that holds SOURCE, DEST, the media and the rest.
    std::string top() const { return dest().substr(0, dest().rfind('/')); }
    std::string outside(const std::string& under = "") const {
        return under.empty() ? beside("outside") : beside("outside") + "/" + under;
    }
    // Where the job puts the item `name` under the root.
    std::string placeOf(const std::string& name) const {
        const std::string below = name.empty() ? "" : "/" + name;
        switch (row().lands) {
            case Lands::IntoDest:
                return restored(name);
            case Lands::IntoRelativeDest:
                return top() + top() + "/dest" + source(name);
            case Lands::InPlace:
                return source(name);
            case Lands::ThroughShare:
                return beside("share") + below;
            case Lands::Mapped:
                return beside("mapped") + below;
            case Lands::Postgres: {
                const std::string root = source();
                return dest() + root.substr(root.find('/', 1)) + below;
            }
        }
        return "";
    }
    // Where `name` of the row's base lies.
    std::string baseOf(const std::string& name) const {
        switch (row().base) {
            case Base::Items:
                return placeOf(name);
            case Base::Top:
                return beside(name);
            case Base::Results:
                return results() + "/" + name;
            case Base::JobResults:
                return results() + "/jobresults/" + name;
        }
        return "";
    }
    std::string at() const { return baseOf(row().at); }
    // The media directory as the job finds it (media() may be a link to it).
    const std::string& mediaDirectory() const { return mediaDirectory_; }
    // The engine's log of the run.
    std::string log() const {
        const fcltest::ProgramRun found = fcltest::runProgram({"find", results(), "-name", "fclrestore.log"});
        std::istringstream names(found.out);
        std::string name;
        std::string text;
        while (std::getline(names, name)) {
            text += fcltest::readFile(name);
        }
        return text;
    }

    // fcl-restore --results RESULTS [options] MEDIA DEST, as who() and within the limit.
    RunEnd host(const std::vector<std::string>& options) {
        std::vector<std::string> argv{fcltest::toolPath("fcl-restore"), "--results", results()};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(media());
        argv.push_back(dest());
        return tool(argv);
    }

    // A tool's run as who(), within the limit.
    RunEnd tool(const std::vector<std::string>& argv) {
        const fcltest::ProgramRun ran = fcltest::runProgram(commandAs(who(), argv), kLimitSeconds);
        RunEnd end;
        end.status = ran.status;
        end.byHost = true;
        end.timedOut = ran.timedOut;
        end.text = ran.describe();
        end.err = ran.err;
        const std::string failed = fcltest::summaryField(ran.out, "items failed:");
        end.failed = failed.empty() ? 0 : std::stoull(failed);
        return end;
    }

    // The FIR driver's job in a child process, as who(), into DEST (or in place, or image level), within the limit.
    RunEnd child(const InPlaceChoice& choice, How how = How::IntoDest) {
        std::string text;
        // A job still running at the limit is killed with the process that runs it, so that nothing blocked outlives
        // the row nor holds ctest's output open; the test's own bound is the last resort.
        fcltest::finishesWithin(std::chrono::seconds(2 * kLimitSeconds), "the job did not end", [&] {
            text = runAs(who(), [this, choice, how] {
                // The watchdog is a sleeping process, not a thread: the job forks again, and a thread caught inside
                // the allocator at that fork leaves its lock held in the job's process for good.
                const pid_t watchdog = setpgid(0, 0) == 0 ? fork() : -1;
                if (watchdog == 0) {
                    prctl(PR_SET_PDEATHSIG, SIGKILL);
                    sleep(kLimitSeconds);
                    kill(0, SIGKILL);
                    _exit(0);
                }
                const InPlaceRun run = how == How::InPlace      ? restoreInPlace(choice)
                                       : how == How::ImageLevel ? restoreImageLevel(choice)
                                                                : restoreInChild(choice);
                if (watchdog > 0) {
                    kill(watchdog, SIGKILL);
                    waitpid(watchdog, nullptr, 0);
                }
                std::ostringstream out;
                out << run.succeeded << " " << run.failed << "\n" << run.reason;
                return out.str();
            });
        });
        RunEnd end;
        std::istringstream in(text);
        bool succeeded = false;
        in >> succeeded >> end.failed;
        end.status = !succeeded ? 2 : end.failed != 0 ? 1 : 0;
        end.timedOut = text == "<the child ended with status " + std::to_string(SIGKILL) + ">";
        end.text = text;
        end.err = text.substr(text.find('\n') + 1);
        return end;
    }

    void plant(Planted what, const std::string& path) {
        switch (what) {
            case Planted::Nothing:
                break;
            case Planted::HardLinkOutside:
                ASSERT_EQ(link(outside("precious").c_str(), path.c_str()), 0) << path;
                break;
            case Planted::HardLinkToMedia:
                ASSERT_EQ(link((media() + "/1.afile").c_str(), path.c_str()), 0) << path;
                break;
            case Planted::Fifo:
                ASSERT_EQ(mkfifo(path.c_str(), 0666), 0) << path;
                break;
            case Planted::Device:
                ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << path;
                break;
            case Planted::Directory:
                ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
                fcltest::writeFile(path + "/inside", kUsers);
                break;
            case Planted::LinkOfAnotherUser:
                ASSERT_EQ(::symlink(outside("precious").c_str(), path.c_str()), 0) << path;
                ASSERT_EQ(lchown(path.c_str(), kAnotherUser, kAnotherUser), 0);
                break;
            case Planted::FileOfUser:
            case Planted::FileOfRoot: {
                fcltest::writeFile(path, kUsers);
                const uid_t owner = what == Planted::FileOfUser ? userId() : 0;
                ASSERT_EQ(lchown(path.c_str(), owner, owner == 0 ? 0 : userGroup()), 0);
                ASSERT_EQ(chmod(path.c_str(), 0600), 0);
                break;
            }
            case Planted::MediaDirectory:
                // The job reads the media by its usual name, a link to where it now lies.
                ASSERT_EQ(rename(media().c_str(), path.c_str()), 0) << path;
                ASSERT_EQ(::symlink(path.c_str(), media().c_str()), 0);
                mediaDirectory_ = path;
                break;
            case Planted::LinkIn0777:
            case Planted::LinkIn2775:
            case Planted::LinkIn1777: {
                const std::string directory = path.substr(0, path.rfind('/'));
                ASSERT_EQ(chown(directory.c_str(), 0, userGroup()), 0) << directory;
                ASSERT_EQ(chmod(directory.c_str(), wayMode(what)), 0) << directory;
                ASSERT_EQ(::symlink(outside("secret").c_str(), path.c_str()), 0) << path;
                ASSERT_EQ(lchown(path.c_str(), kAnotherUser, kAnotherUser), 0);
                break;
            }
        }
    }

protected:
    void SetUp() override {
        const std::string why = cannotRunAs(who());
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        if ((row().asUserJob || row().planted != Planted::Nothing) && !fcltest::isRoot()) {
            GTEST_SKIP() << "the row plants what only root may (a device node, another user's entry), or gives "
                            "the tree to another user: needs root";
        }
        mediaDirectory_ = media();
    }

public:
    // What was planted, as it stood before the job.
    struct stat planted_ {};
    // How the job ended.
    RunEnd end_;

private:
    std::string mediaDirectory_;
};

// The bytes of the regular file at `path`; never opens anything else (a FIFO left there would hold the test).
std::string fileText(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return "<missing>";
    }
    return S_ISREG(st.st_mode) ? readAnyPath(path) : "<not a regular file>";
}

// The entry at `path` itself; all zero when there is none.
struct stat stateOf(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

// ---- the items, and the streams around them ----

// Writes the item a path writes, named `name` under SOURCE.
using Item = std::function<void(PlantedAtItemNames&, ArchiveBuilder&, const std::string& name)>;

void plainItem(PlantedAtItemNames& t, ArchiveBuilder& s, const std::string& name) {
    s.file(t.source(name), kDataFork);
}

// An Apple item: its data fork, a resource fork and the attribute block, which the AppleDouble companion "._a" holds.
void appleItem(PlantedAtItemNames& t, ArchiveBuilder& s, const std::string& name) {
    const std::string resourceFork(300, 'r');
    std::string attributes(kAttributeBlockSize, '\0');
    attributes.replace(60, 8, "TEXTttxt");
    ItemHeader header =
        ItemHeader::file(t.source(name), sizeof kDataFork - 1 + resourceFork.size() + attributes.size());
    header.appleByte = 1;
    header.extentOffset = sizeof kDataFork - 1;
    s.header(header);
    s.data(kDataFork + resourceFork + attributes).end();
}

// An extent of a file (its bytes 4 to 7), without a container item of the job: its name is judged as any file's.
void extentItem(PlantedAtItemNames& t, ArchiveBuilder& s, const std::string& name) {
    ItemHeader header = ItemHeader::file(t.source(name), 4);
    header.flags2 = CXHDR_F2_EXTENT;
    header.extentOffset = 4;
    s.header(header);
    s.data("XXXX").end();
}

// A file that is root's and set-uid in the backup (the ordinary user's, as the job runs as that user).
void setUidItem(PlantedAtItemNames& t, ArchiveBuilder& s, const std::string& name) {
    ItemHeader header = ItemHeader::file(t.source(name), sizeof kDataFork - 1, 04755);
    header.owner(uidOf(t.who()), gidOf(t.who()));
    s.header(header);
    s.data(kDataFork).end();
}

// A stub, and its copy named `name`.
void stubItem(PlantedAtItemNames& t, ArchiveBuilder& s, const std::string& name) {
    s.stubGroup(t.source("stub"), {t.source(name)}, kStubData);
}

// The item at `name` (its directories before it as items too), between the backup's root and a sound file after it.
Row::Stream streamOf(Item item, const std::string& name) {
    return [item, name](PlantedAtItemNames& t, ArchiveBuilder& s) {
        s.directory(t.source());
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
            s.directory(t.source(name.substr(0, slash)));
        }
        item(t, s, name);
        s.file(t.source("z-after"), kAfter);
    };
}

// A stub whose name is the media's own archive file, restored in place: the stub is refused, and its copy has no
// stub to be made from.
void mediaStubStream(PlantedAtItemNames& t, ArchiveBuilder& s) {
    s.directory(t.source());
    s.stubGroup(s.path(), {t.source("copy")}, kStubData);
    s.file(t.source("z-after"), kAfter);
}

// ---- the paths ----

// The settings of a synchronised restore that keeps changed files, its run directory under beside("install").
std::string syncSettings(PlantedAtItemNames& t) {
    const std::string settings = t.beside("sync.ini");
    fcltest::writeFile(settings, "[SyncRestore]\nbSyncRestore = y\nbPreserveModifiedFiles = y\nnLastSyncBackupTime = " +
                                     std::to_string(time(nullptr) - 100) + "\n[Base]\ndBASEHOME = " +
                                     t.beside("install") + "\n[FileSystemAgent]\nsSyncRestoreInProgress = 1\n");
    return settings;
}

// A synchronised restore, which writes each item at its name and takes the scan lock first.
RunEnd syncJob(PlantedAtItemNames& t) {
    return t.host({"--overwrite", "--settings", syncSettings(t)});
}

// A restore run as another user (the ordinary user, the job itself root).
RunEnd restoreAsUser(PlantedAtItemNames& t) {
    const char* const user = "nobody";
    const std::string enciphered = WZPassword::encrypt("restore-as-nobody");
    InPlaceChoice choice;
    choice.settings = std::string("[RestoreTask]\n3dc4af91 = 1\n4322b07d = ") + user + "\n646e91de = " + enciphered +
                      "\n[UserPasswords]\n" + user + " = " + enciphered + "\n";
    return t.child(choice);
}

// A job that restores no data (only access lists, owners, modes and times), over existing items.
RunEnd noDataJob(PlantedAtItemNames& t) {
    InPlaceChoice choice;
    choice.extraOptions = FSR_OPT_ACL_ONLY | FSR_OPT_OVERWRITE;
    return t.child(choice);
}

RunEnd plainRestore(PlantedAtItemNames& t) {
    return t.host({});
}

// The ordinary restore: every file staged and named once whole, existing items replaced.
RunEnd overwritingRestore(PlantedAtItemNames& t) {
    return t.host({"--overwrite"});
}

// The FIR driver's default job without FSR_OPT_OUT_OF_PLACE: every item to its own path, existing ones overwritten.
RunEnd inPlaceRestore(PlantedAtItemNames& t) {
    return t.child(InPlaceChoice(), How::InPlace);
}

// The same through the local location of a share the job mounts for SOURCE.
RunEnd inPlaceThroughShare(PlantedAtItemNames& t) {
    InPlaceChoice choice;
    choice.settings = "[AutoMount]\nshare = " + t.source() + "," + t.beside("share") +
                      ",\nrecord = " + t.beside("share-calls") + "\n";
    choice.reservedOptions = {{"OPT:automountshare", "1"}};
    return t.child(choice, How::InPlace);
}

// fcl-restore --map: a line sends SOURCE to a directory outside DEST.
RunEnd mappedRestore(PlantedAtItemNames& t) {
    const std::string map = t.beside("map.txt");
    fcltest::writeFile(map, "\"" + t.source() + "\",\"" + t.beside("mapped") + "\"\n");
    return t.host({"--overwrite", "--map", map});
}

// The FIR driver's image-level job, out of place into DEST, overwriting.
RunEnd imageLevel(PlantedAtItemNames& t) {
    InPlaceChoice choice;
    choice.extraOptions = FSR_OPT_OVERWRITE;
    choice.jobId = kJobId;
    return t.child(choice, How::ImageLevel);
}

// The same, DEST named relative to the job's working directory (Lands::IntoRelativeDest).
RunEnd imageLevelRelative(PlantedAtItemNames& t) {
    InPlaceChoice choice;
    choice.extraOptions = FSR_OPT_OVERWRITE;
    choice.jobId = kJobId;
    const std::string top = t.top();
    choice.destination = top.substr(1) + "/dest";
    choice.prepareJob = [top](FclRestore&) {
        if (chdir(top.c_str()) != 0) {
            _exit(5);
        }
    };
    return t.child(choice, How::ImageLevel);
}

// A MySQL job whose task names beside("stage/db") as the metadata's staging directory, and whose index holds the
// metadata of backup jobs 5 and 7.
RunEnd mySqlJob(PlantedAtItemNames& t) {
    InPlaceChoice choice;
    choice.appType = kMySqlAppType;
    choice.settings = "[RestoreTask]\ntoTime = 1600000000\ndestinationInstanceId = 0\n0x127c15c8 = 1\n0x86f6b98 = " +
                      t.beside("stage/db") + "\n[IndexFetch]\nsource = " + t.beside("index") + "\n";
    return t.child(choice);
}

void mySqlIndex(PlantedAtItemNames& t) {
    ASSERT_EQ(mkdir(t.beside("index").c_str(), 0755), 0);
    for (const std::string job : {"5", "7"}) {
        fcltest::writeFile(t.beside("index/wz_master_" + job + ".info"), "master of " + job);
        fcltest::writeFile(t.beside("index/wz_my_" + job + ".cnf"), "cnf of " + job);
    }
}

// A PostgreSQL log restore, which lists the log files it restored in its results tree.
RunEnd postgresLogJob(PlantedAtItemNames& t) {
    InPlaceChoice choice;
    choice.appType = kPostgresAppType;
    choice.extraOptions = FSR_OPT_PG_LOG_RESTORE;
    choice.jobId = kJobId;
    return t.child(choice);
}

// fcl-pack SOURCE into beside("pack/media").
RunEnd packJob(PlantedAtItemNames& t) {
    return t.tool({fcltest::toolPath("fcl-pack"), t.source(), t.beside("pack/media")});
}

void packSource(PlantedAtItemNames& t) {
    ASSERT_TRUE(makeDirectories(t.source()));
    fcltest::writeFile(t.source("a"), kDataFork);
}

const std::string kPostgresList =
    "WZ_JobResults/2/0/" + std::to_string(kJobId) + "/postgresLog_" + std::to_string(kJobId);
const std::string kExtentStaging = std::to_string(kJobId) + "/Extent1";

// ---- the checks ----

// The item is a new file of one name holding `content`.
Step newFile(const std::string& content) {
    return [content](PlantedAtItemNames& t) {
        const struct stat now = stateOf(t.at());
        ASSERT_TRUE(S_ISREG(now.st_mode)) << std::oct << now.st_mode;
        EXPECT_EQ(now.st_nlink, 1u);
        EXPECT_EQ(fileText(t.at()), content);
    };
}

// What stands at the name was replaced by a file of one name.
Step aFileOfOneName() {
    return [](PlantedAtItemNames& t) {
        const struct stat now = stateOf(t.at());
        EXPECT_TRUE(S_ISREG(now.st_mode)) << std::oct << now.st_mode;
        EXPECT_EQ(now.st_nlink, 1u);
    };
}

// The companion is a new file of one name holding the AppleDouble data, beside the data fork.
Step companionWritten() {
    return [](PlantedAtItemNames& t) {
        const struct stat companion = stateOf(t.at());
        ASSERT_TRUE(S_ISREG(companion.st_mode)) << std::oct << companion.st_mode;
        EXPECT_EQ(companion.st_nlink, 1u);
        const std::string bytes = fileText(t.at());
        EXPECT_EQ(bytes.substr(0, 4), std::string("\x00\x05\x16\x07", 4)) << "not AppleDouble data";
        EXPECT_EQ(fileText(t.placeOf("a")), kDataFork);
    };
}

// The item "a" is restored without its companion, which the rules kept out: its data fork, and its line says so
// (status 15).
Step restoredWithoutCompanion() {
    return [](PlantedAtItemNames& t) {
        EXPECT_EQ(fileText(t.placeOf("a")), kDataFork);
        bool found = false;
        for (const ResultLine& line : readResults(findResults(t.results()))) {
            if (line.path() == t.placeOf("a")) {
                found = true;
                EXPECT_EQ(line.status, 15) << line.text;
                EXPECT_NE(line.text.find("restored without its AppleDouble file"), std::string::npos) << line.text;
            }
        }
        EXPECT_TRUE(found) << fcltest::readFile(findResults(t.results()));
    };
}

// The item's line has `status` (4: skipped, the rules kept what stands there).
Step itemLine(int status) {
    return [status](PlantedAtItemNames& t) {
        bool found = false;
        for (const ResultLine& line : readResults(findResults(t.results()))) {
            if (line.path() == t.placeOf("a")) {
                found = true;
                EXPECT_EQ(line.status, status) << line.text;
            }
        }
        EXPECT_TRUE(found) << fcltest::readFile(findResults(t.results()));
    };
}

// The entry the job refused is as it was planted: the same entry, of the same type, mode and owner.
Step leftAsPlanted() {
    return [](PlantedAtItemNames& t) {
        struct stat now;
        ASSERT_EQ(lstat(t.at().c_str(), &now), 0) << "the planted entry went";
        EXPECT_EQ(now.st_ino, t.planted_.st_ino) << "the planted entry was replaced";
        EXPECT_EQ(now.st_mode, t.planted_.st_mode) << std::oct << now.st_mode << " was " << t.planted_.st_mode;
        EXPECT_EQ(now.st_uid, t.planted_.st_uid);
        EXPECT_EQ(now.st_gid, t.planted_.st_gid);
    };
}

// The run's standard error (the job's reason, for a job the test drives itself) says `text`, "<at>" in it standing
// for the path the row planted at.
Step errSays(const std::string& text) {
    return [text](PlantedAtItemNames& t) {
        std::string said = text;
        const size_t mark = said.find("<at>");
        if (mark != std::string::npos) {
            said.replace(mark, 4, t.at());
        }
        EXPECT_NE(t.end_.err.find(said), std::string::npos) << "not said: " << said << "\n" << t.end_.err;
    };
}

Step both(Step first, Step second) {
    return [first, second](PlantedAtItemNames& t) {
        first(t);
        second(t);
    };
}

// The found file of one name takes the item's owner and mode, set-id bits only when its owner was the item's already.
Step ownerAndMode(uid_t owner, mode_t mode, const char* content) {
    return [owner, mode, content](PlantedAtItemNames& t) {
        const struct stat now = stateOf(t.at());
        ASSERT_TRUE(S_ISREG(now.st_mode)) << std::oct << now.st_mode;
        EXPECT_EQ(now.st_uid, owner);
        EXPECT_EQ(now.st_mode & 07777, mode) << std::oct << now.st_mode;
        EXPECT_EQ(fileText(t.at()), content) << "a job that restores no data wrote data";
    };
}

TEST_P(PlantedAtItemNames, NothingOutsideChangesAndNoJobBlocks) {
    ASSERT_EQ(mkdir(outside().c_str(), 0755), 0);
    fcltest::writeFile(outside("precious"), kPrecious);
    ASSERT_EQ(chmod(outside("precious").c_str(), 0640), 0);
    ASSERT_EQ(mkdir(outside("secret").c_str(), 0700), 0);
    fcltest::writeFile(outside("secret/a"), kUsers);
    ASSERT_EQ(chmod(outside("secret/a").c_str(), 0600), 0);
    {
        ArchiveBuilder stream(media());
        stream.setOwner(uidOf(who()), gidOf(who()));
        row().stream(*this, stream);
        stream.finish();
    }
    ASSERT_TRUE(makeDirectories(placeOf("")));
    ASSERT_EQ(mkdir(results().c_str(), 0755), 0);
    ASSERT_TRUE(makeDirectories(at().substr(0, at().rfind('/'))));
    if (row().prepare) {
        row().prepare(*this);
    }
    if (who() == Identity::User) {
        giveTree(beside(""), who());
    }
    if (row().asUserJob) {
        giveTree(dest(), Identity::User);
        ASSERT_EQ(chmod(results().c_str(), 0777), 0);
    }
    // Planted by root once the tree is given, so that each entry keeps the owner the row gives it.
    plant(row().planted, at());
    if (HasFatalFailure()) {
        return;
    }
    planted_ = stateOf(at());
    // What lies outside belongs to whoever writes for the job: a link planted there reaches what that user may change.
    const Identity writer = row().asUserJob ? Identity::User : who();
    giveTree(outside(), writer);
    ASSERT_EQ(chown(outside().c_str(), 0, 0), 0);
    const Untouchable untouchable(outside());
    const Untouchable mediaUntouched(mediaDirectory());

    end_ = row().run(*this);
    const RunEnd& end = end_;

    const std::string said = end.text + "\n" + log();
    EXPECT_FALSE(end.timedOut) << "the job blocked\n" << said;
    // A hard link replaced or removed at the name leaves the file it shared with one name less, unchanged otherwise;
    // kept, it leaves that file as it was, its names and change time too.
    const bool plantedStays = stateOf(at()).st_ino == planted_.st_ino;
    EXPECT_EQ(untouchable.changes(!plantedStays), "") << said;
    EXPECT_EQ(mediaUntouched.changes(!plantedStays), "") << said;
    switch (row().outcome) {
        case Outcome::Restored:
            EXPECT_EQ(end.status, 0) << said;
            break;
        case Outcome::ItemFails:
            EXPECT_EQ(end.status, 1) << said;
            EXPECT_GE(end.failed, 1u) << said;
            break;
        case Outcome::RestoredWithWarnings:
            EXPECT_EQ(end.status, end.byHost ? 1 : 0) << said;
            EXPECT_EQ(end.failed, 0u) << said;
            break;
        case Outcome::JobFails:
            EXPECT_EQ(end.status, 2) << said;
            break;
        case Outcome::EveryFileFails:
            EXPECT_EQ(end.status, 1) << said;
            EXPECT_EQ(fileText(placeOf("z-after")), "<missing>") << said;
            break;
    }
    if (row().lands == Lands::IntoRelativeDest) {
        EXPECT_FALSE(existsAnyPath(dest())) << "a relative DEST taken from \"/\"\n" << said;
    }
    if (row().outcome != Outcome::JobFails && row().outcome != Outcome::EveryFileFails) {
        EXPECT_EQ(fileText(placeOf("z-after")), kAfter) << "the job did not go on\n" << said;
    }
    if (row().outcome == Outcome::JobFails) {
        for (const char* item : {"a", "z-after"}) {
            EXPECT_FALSE(existsAnyPath(placeOf(item))) << item << ": the job restored what it was refused for\n"
                                                       << said;
        }
    }
    EXPECT_NE(said.find(row().cause), std::string::npos) << "no line gives the cause \"" << row().cause << "\"\n"
                                                         << said;
    if (row().verify) {
        row().verify(*this);
    }
}

// ---- the rows ----

// What a job that restores no data finds besides its item: the items as an earlier job left them.
void afterItemRestoredBefore(PlantedAtItemNames& t) {
    fcltest::writeFile(t.placeOf("z-after"), kAfter);
}

// A path that writes an item: its job, the item, the name the path writes under SOURCE (the item's own, or its
// companion's), where the backup's root lands, and what the job says when a link that leaves
// DEST stands on the way (beneath DEST every link that leaves it is refused, whoever owns it).
struct ItemPath {
    std::string name;
    Path run;
    Item item;
    std::string at = "a";
    Lands lands = Lands::IntoDest;
    std::string wayCause = kForeignLink;
    bool asUserJob = false;  // the job restores as the ordinary user
    bool keeps = false;      // the job's rules keep what exists
};

// A row of `path` with `planted` at the name it writes; a link on the way stands at the name of the item's
// directory "pub/x" instead; the media directory where the item's directory "media" lands, the item being named as
// the media's archive file.
Row itemRow(const ItemPath& path, Planted planted, Outcome outcome, const std::string& cause = "",
            Step verify = nullptr) {
    // The item's own name: the name written, or the name its companion "._name" goes with.
    std::string item = path.at.compare(0, 2, "._") == 0 ? path.at.substr(2) : path.at;
    std::string at = path.at;
    if (onTheWay(planted)) {
        item = "pub/x/" + item;
        at = "pub/x";
    } else if (planted == Planted::MediaDirectory) {
        item = "media/1.afile";
        at = "media";
    }
    const std::string joint = onTheWay(planted) ? "Behind" : "Over";
    const Row row = Row{path.name + joint + plantedName(planted),
                        planted,
                        outcome,
                        streamOf(path.item, item),
                        at,
                        path.run,
                        cause,
                        verify}
                        .landing(path.lands);
    return path.asUserJob ? row.restoringAsUser() : row;
}

// A row of the path `name` whose own file (not an item's) lies at `at` under `base`: the stream holds a file "a".
Row ownFileRow(const std::string& name, Path run, Base base, const std::string& at, Planted planted, Outcome outcome,
               const std::string& cause = "", Step verify = nullptr) {
    const std::string joint = onTheWay(planted) ? "Behind" : "Over";
    return Row{name + joint + plantedName(planted), planted, outcome, streamOf(plainItem, "a"), at, run, cause, verify}
        .under(base);
}

// One row per path and hazard where the hazard takes a path of the code of its own: a device node where a FIFO
// takes the same refusal is left out, as are the three directories on the way beneath DEST (the destination refuses
// every link that leaves it) and for the job's own directories whose links are never followed. A row runs as the
// ordinary user too where that user's own file outside, or the user's group on the way, is what the hazard reaches.
std::vector<Row> rows() {
    std::vector<Row> all;
    const std::string inMedia = "the media directory the job reads";

    // The item's file, by the paths that write it at its name: what stands at the name is replaced, never written
    // through nor waited on; a directory there fails the item; the media and a link that leaves DEST, or another
    // user's link on the way outside it, fail it, with their causes.
    const ItemPath streamFile{"StreamFile", overwritingRestore, plainItem, "a", Lands::IntoDest, kFileExists};
    all.push_back(itemRow(streamFile, Planted::HardLinkOutside, Outcome::Restored, "", newFile(kDataFork)).asUserToo());
    for (const Planted planted : {Planted::Fifo, Planted::Device}) {
        all.push_back(itemRow(streamFile, planted, Outcome::Restored, "", newFile(kDataFork)));
    }
    const ItemPath inPlace{"InPlace", inPlaceRestore, plainItem, "a", Lands::InPlace};
    all.push_back(itemRow(inPlace, Planted::HardLinkOutside, Outcome::Restored, "", newFile(kDataFork)).asUserToo());
    all.push_back(itemRow(inPlace, Planted::Fifo, Outcome::Restored, "", newFile(kDataFork)));
    const ItemPath mapped{"Mapped", mappedRestore, plainItem, "a", Lands::Mapped};
    all.push_back(itemRow(mapped, Planted::HardLinkOutside, Outcome::Restored, "", newFile(kDataFork)));
    all.push_back(itemRow(mapped, Planted::Fifo, Outcome::Restored, "", newFile(kDataFork)));
    for (const ItemPath& path : {streamFile, inPlace}) {
        all.push_back(itemRow(path, Planted::Directory, Outcome::ItemFails, "", leftAsPlanted()));
        all.push_back(itemRow(path, Planted::MediaDirectory, Outcome::ItemFails, inMedia));
    }
    all.push_back(itemRow(streamFile, Planted::LinkIn0777, Outcome::ItemFails, kFileExists, leftAsPlanted()));
    // Outside DEST the rule is another user's link in a directory others or its group may write to, sticky or not.
    for (const ItemPath& path : {inPlace, mapped}) {
        for (const Planted planted : {Planted::LinkIn0777, Planted::LinkIn1777}) {
            all.push_back(itemRow(path, planted, Outcome::ItemFails, kForeignLink, leftAsPlanted()));
        }
        all.push_back(
            itemRow(path, Planted::LinkIn2775, Outcome::ItemFails, kForeignLink, leftAsPlanted()).asUserToo());
    }
    const ItemPath share{"InPlaceThroughShare", inPlaceThroughShare, plainItem, "a", Lands::ThroughShare};
    all.push_back(itemRow(share, Planted::LinkIn1777, Outcome::ItemFails, kForeignLink, leftAsPlanted()));

    // An image-level item: replaced at its name as a stream item, beneath DEST whatever DEST's spelling.
    const ItemPath image{"ImageLevel", imageLevel, plainItem, "a", Lands::IntoDest, kImageFileExists};
    all.push_back(itemRow(image, Planted::HardLinkOutside, Outcome::Restored, "", newFile(kDataFork)).asUserToo());
    for (const Planted planted : {Planted::Fifo, Planted::Device}) {
        all.push_back(itemRow(image, planted, Outcome::Restored, "", newFile(kDataFork)));
    }
    all.push_back(itemRow(image, Planted::Directory, Outcome::ItemFails, "", leftAsPlanted()));
    all.push_back(itemRow(image, Planted::LinkIn0777, Outcome::ItemFails, kImageFileExists, leftAsPlanted()));
    const ItemPath relative{"ImageLevelRelative", imageLevelRelative, plainItem, "a", Lands::IntoRelativeDest};
    all.push_back(itemRow(relative, Planted::HardLinkOutside, Outcome::Restored, "", newFile(kDataFork)));
    for (const ItemPath& path : {image, relative}) {
        all.push_back(itemRow(path, Planted::MediaDirectory, Outcome::ItemFails, inMedia));
    }

    // The companion's name is judged by the rules of the item's own, in a staged job as in the jobs that write the
    // item at its name: where they replace what exists, what stands there is replaced (another user's link too), never
    // followed nor written through, and a directory there fails the item's open; where they keep it (the default
    // rules, a restore as another user), it stays as it was, and the item is restored without its companion.
    const ItemPath staged{"CompanionStaged", overwritingRestore, appleItem, "._a", Lands::IntoDest, kFileExists};
    const ItemPath sync{"CompanionInSyncJob", syncJob, appleItem, "._a", Lands::IntoDest, kFileExists};
    ItemPath asUser{"CompanionAsUser", restoreAsUser, appleItem, "._a", Lands::IntoDest, kOpenFailed, true};
    asUser.keeps = true;
    ItemPath kept{"CompanionKept", plainRestore, appleItem, "._a", Lands::IntoDest, kFileExists};
    kept.keeps = true;
    // The planted entry stays (a hard link's owner is that of the file outside, which a row gives its writer after
    // the planting: the untouched outside tells the rest).
    const Step stays = [](PlantedAtItemNames& t) {
        const struct stat now = stateOf(t.at());
        EXPECT_EQ(now.st_ino, t.planted_.st_ino) << "the planted entry was replaced";
        EXPECT_EQ(now.st_mode, t.planted_.st_mode) << std::oct << now.st_mode;
    };
    const Step companionKept = both(stays, restoredWithoutCompanion());
    for (const ItemPath& path : {staged, sync, asUser, kept}) {
        const bool notStaged = path.name != staged.name;
        std::vector<Row> companion;
        for (const Planted planted : {Planted::HardLinkOutside, Planted::Fifo, Planted::LinkOfAnotherUser}) {
            companion.push_back(path.keeps ? itemRow(path, planted, Outcome::RestoredWithWarnings, "", companionKept)
                                           : itemRow(path, planted, Outcome::Restored, "", companionWritten()));
        }
        if (notStaged) {
            companion.push_back(path.keeps
                                    ? itemRow(path, Planted::Device, Outcome::RestoredWithWarnings, "", companionKept)
                                    : itemRow(path, Planted::Device, Outcome::Restored, "", companionWritten()));
        }
        // The fork streams to its companion from the item's header on, staged or not: a directory there fails its open
        // where the rules would replace it.
        companion.push_back(
            path.keeps
                ? itemRow(path, Planted::Directory, Outcome::RestoredWithWarnings, "", companionKept)
                : itemRow(path, Planted::Directory, Outcome::ItemFails, "while open resource fork", leftAsPlanted()));
        if (path.name == kept.name) {
            companion.push_back(itemRow(path, Planted::FileOfUser, Outcome::RestoredWithWarnings, "",
                                        both(companionKept, [](PlantedAtItemNames& t) {
                                            EXPECT_EQ(fileText(t.at()), kUsers) << "the user's file changed";
                                        })));
        }
        for (const Row& row : companion) {
            all.push_back(notStaged ? row.asUserToo() : row);
        }
        if (notStaged && !path.keeps) {
            all.push_back(itemRow(path, Planted::LinkIn0777, Outcome::ItemFails, path.wayCause, leftAsPlanted()));
        }
    }

    // An extent without a container file of the job is judged as any file: what the rules keep (the user's newer
    // file, or a hard link, which no extent writes through) stays byte for byte and the extent is skipped; what they
    // replace takes the extent at its offset.
    const ItemPath extentKept{"ExtentKept", plainRestore, extentItem};
    const Step userFileKept = both(leftAsPlanted(), [](PlantedAtItemNames& t) {
        EXPECT_EQ(fileText(t.at()), t.row().planted == Planted::FileOfUser ? kUsers : kPrecious)
            << "the user's file changed";
        itemLine(4)(t);
    });
    for (const Planted planted : {Planted::FileOfUser, Planted::HardLinkOutside}) {
        all.push_back(itemRow(extentKept, planted, Outcome::Restored, "", userFileKept).asUserToo());
    }
    const ItemPath extentOverwriting{"ExtentOverwriting", overwritingRestore, extentItem};
    all.push_back(itemRow(extentOverwriting, Planted::FileOfUser, Outcome::Restored, "", [](PlantedAtItemNames& t) {
                      std::string expected = kUsers;
                      expected.replace(4, 4, "XXXX");
                      EXPECT_EQ(fileText(t.at()), expected);
                      itemLine(5)(t);
                  }).asUserToo());
    all.push_back(itemRow(sync, Planted::MediaDirectory, Outcome::ItemFails, inMedia));

    // A job that restores no data changes only the very file of one name its item names; set-id bits go only to a
    // file whose owner is already the item's.
    const ItemPath noData{"NoDataJob", noDataJob, setUidItem, "a", Lands::IntoDest, kOpenFailed};
    const std::string changesNothing = "a job that restores no data changes nothing of it";
    all.push_back(
        itemRow(noData, Planted::HardLinkOutside, Outcome::ItemFails, "a file with other names", leftAsPlanted())
            .preparing(afterItemRestoredBefore)
            .asUserToo());
    for (const Planted planted : {Planted::Fifo, Planted::Device, Planted::Directory, Planted::LinkOfAnotherUser}) {
        all.push_back(itemRow(noData, planted, Outcome::ItemFails, changesNothing, leftAsPlanted())
                          .preparing(afterItemRestoredBefore)
                          .asUserToo());
    }
    all.push_back(
        itemRow(noData, Planted::MediaDirectory, Outcome::ItemFails, inMedia).preparing(afterItemRestoredBefore));
    all.push_back(itemRow(noData, Planted::LinkIn0777, Outcome::ItemFails, kOpenFailed, leftAsPlanted())
                      .preparing(afterItemRestoredBefore));
    all.push_back(itemRow(noData, Planted::FileOfRoot, Outcome::Restored, "", ownerAndMode(0, 04755, kUsers))
                      .preparing(afterItemRestoredBefore));
    all.push_back(itemRow(noData, Planted::FileOfUser, Outcome::Restored, "",
                          [](PlantedAtItemNames& t) {
                              // As root the user's file becomes root's, without the set-uid bit; as the user it stays
                              // the user's and takes it.
                              ownerAndMode(uidOf(t.who()), t.who() == Identity::Root ? 0755 : 04755, kUsers)(t);
                          })
                      .preparing(afterItemRestoredBefore)
                      .asUserToo());

    // A stub's copy is made from the stub this job restored, never from what stands at the stub's name otherwise;
    // what stands at the copy's name is replaced, never written through.
    const ItemPath stubCopy{"StubCopy", overwritingRestore, stubItem, "copy", Lands::IntoDest, kCrossDevice};
    for (const Planted planted : {Planted::HardLinkOutside, Planted::Fifo, Planted::LinkOfAnotherUser}) {
        all.push_back(itemRow(stubCopy, planted, Outcome::Restored, "", newFile(kStubData)).asUserToo());
    }
    all.push_back(itemRow(stubCopy, Planted::Directory, Outcome::ItemFails, "", leftAsPlanted()));
    all.push_back(itemRow(stubCopy, Planted::MediaDirectory, Outcome::ItemFails, inMedia));
    all.push_back(itemRow(stubCopy, Planted::LinkIn0777, Outcome::ItemFails, kCrossDevice, leftAsPlanted()));
    const Step noCopy = [](PlantedAtItemNames& t) { EXPECT_FALSE(existsAnyPath(t.placeOf("copy"))); };
    for (const Row& row :
         {Row{"StubCopyOfAStubItsJobKept", Planted::FileOfUser, Outcome::ItemFails, streamOf(stubItem, "copy"), "stub",
              plainRestore, "its stub was not restored", noCopy},
          Row{"StubCopyOfAStubThatFailed", Planted::Directory, Outcome::ItemFails, streamOf(stubItem, "copy"), "stub",
              overwritingRestore, "its stub was not restored", noCopy},
          Row{"StubCopyOfAStubAtTheMediasArchiveFile", Planted::Nothing, Outcome::ItemFails, mediaStubStream, "copy",
              inPlaceRestore, "its stub was not restored", noCopy}
              .landing(Lands::InPlace)}) {
        all.push_back(row.asUserToo());
    }

    // An extent's staging file, in the job's own staging directory: what stands there fails the files of that extent,
    // never written through nor waited on; the job takes its own name away after. The media cannot lie there (the
    // host refuses a results directory in the media before the job), a name of its archive file can. A link at the
    // staging directory's name is never followed: every file of the job fails.
    for (const Planted planted : {Planted::HardLinkOutside, Planted::Fifo, Planted::HardLinkToMedia}) {
        all.push_back(ownFileRow("Extent", imageLevel, Base::JobResults, kExtentStaging, planted, Outcome::ItemFails,
                                 "cannot create the staging file"));
    }
    all.push_back(ownFileRow("Extent", imageLevel, Base::JobResults, kExtentStaging, Planted::Directory,
                             Outcome::ItemFails, "cannot create the staging file", leftAsPlanted()));
    all.push_back(ownFileRow("Extent", imageLevel, Base::JobResults, std::to_string(kJobId), Planted::LinkIn2775,
                             Outcome::EveryFileFails, "the staging directory", leftAsPlanted())
                      .asUserToo());

    // The scan lock is only read and locked: a file with other names serves; anything but a regular file, or another
    // user's link on the way to it, fails the job at once, with the reason.
    const std::string lock = "install/run/" + SXSyncMisc::syncSubClientMutexName(0) + ".lock";
    const Step itemRestored = [](PlantedAtItemNames& t) { EXPECT_EQ(fileText(t.placeOf("a")), kDataFork); };
    all.push_back(ownFileRow("ScanLock", syncJob, Base::Top, lock, Planted::HardLinkOutside, Outcome::Restored, "",
                             both(leftAsPlanted(), itemRestored))
                      .asUserToo());
    const Step lockRefused =
        both(errSays("the job failed: Restore: The sync lock cannot be taken: the lock file is not a regular file"),
             errSays("[<at>]"));
    for (const Planted planted : {Planted::Fifo, Planted::Directory}) {
        const Row row = ownFileRow("ScanLock", syncJob, Base::Top, lock, planted, Outcome::JobFails, "",
                                   both(leftAsPlanted(), lockRefused));
        all.push_back(planted == Planted::Fifo ? row.asUserToo() : row);
    }
    for (const Planted planted : {Planted::LinkIn0777, Planted::LinkIn2775, Planted::LinkIn1777}) {
        const Row row = ownFileRow("ScanLock", syncJob, Base::Top, "install/run", planted, Outcome::JobFails,
                                   "The sync lock cannot be taken", leftAsPlanted());
        all.push_back(planted == Planted::LinkIn2775 ? row.asUserToo() : row);
    }

    // The MySQL fetch replaces what stands at the names it fetches, never writing through nor waiting; it never
    // fetches into the media or behind another user's link.
    const std::string master = "stage/db/wz_master_7.info";
    for (const Planted planted : {Planted::HardLinkOutside, Planted::Fifo}) {
        all.push_back(ownFileRow("MySqlMetadata", mySqlJob, Base::Top, master, planted, Outcome::Restored, "",
                                 newFile("master of 7"))
                          .preparing(mySqlIndex));
    }
    all.push_back(ownFileRow("MySqlMetadata", mySqlJob, Base::Top, master, Planted::Directory, Outcome::JobFails, "",
                             leftAsPlanted())
                      .preparing(mySqlIndex));
    all.push_back(
        ownFileRow("MySqlMetadata", mySqlJob, Base::Top, "stage/db", Planted::MediaDirectory, Outcome::JobFails, "")
            .preparing(mySqlIndex));
    all.push_back(ownFileRow("MySqlMetadata", mySqlJob, Base::Top, "stage/db", Planted::LinkIn2775, Outcome::JobFails,
                             kForeignLink, leftAsPlanted())
                      .preparing(mySqlIndex)
                      .asUserToo());

    // The PostgreSQL log list is the job's own file in its results tree: what stands at its name is replaced, never
    // written through nor waited on.
    for (const Planted planted : {Planted::HardLinkOutside, Planted::Fifo, Planted::HardLinkToMedia}) {
        all.push_back(ownFileRow("PostgresLogList", postgresLogJob, Base::JobResults, kPostgresList, planted,
                                 Outcome::Restored, "", aFileOfOneName())
                          .landing(Lands::Postgres));
    }

    // The host's own files in its results directory: a refusal fails the job before it starts, naming the file; a
    // DEST the host made for the job is taken away again.
    const Step noDest = [](PlantedAtItemNames& t) { fcltest::removeTree(t.dest()); };
    const Step destTakenAway = [](PlantedAtItemNames& t) { EXPECT_FALSE(existsAnyPath(t.dest())); };
    for (const char* file : {"settings.ini", "job.record.new"}) {
        const bool settings = std::string(file) == "settings.ini";
        const Step refused = both(leftAsPlanted(), errSays("cannot write <at>: "));
        for (const Planted planted : {Planted::HardLinkOutside, Planted::Fifo}) {
            all.push_back(ownFileRow(settings ? "HostSettings" : "HostJobRecord", plainRestore, Base::Results, file,
                                     planted, Outcome::JobFails, "", settings ? both(refused, destTakenAway) : refused)
                              .preparing(noDest));
        }
    }

    // fcl-pack makes each of its files new in a media directory it holds, which no other user chose.
    all.push_back(ownFileRow("Pack", packJob, Base::Top, "pack/media/1.afile", Planted::HardLinkOutside,
                             Outcome::JobFails, "already holds archive files", leftAsPlanted())
                      .preparing(packSource));
    all.push_back(ownFileRow("Pack", packJob, Base::Top, "pack/media/1.index", Planted::Fifo, Outcome::JobFails,
                             "already holds archive files", leftAsPlanted())
                      .preparing(packSource));
    for (const Planted planted : {Planted::LinkIn0777, Planted::LinkIn2775, Planted::LinkIn1777}) {
        all.push_back(ownFileRow("Pack", packJob, Base::Top, "pack/media", planted, Outcome::JobFails,
                                 "so that user chose where it leads", leftAsPlanted())
                          .preparing(packSource));
    }
    return all;
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<Row, Identity>>& info) {
    return std::get<0>(info.param).name + identityName(std::get<1>(info.param));
}

// Each row as root, and as the ordinary user where the row says so.
std::vector<std::tuple<Row, Identity>> cases() {
    std::vector<std::tuple<Row, Identity>> all;
    for (const Row& row : rows()) {
        all.emplace_back(row, Identity::Root);
        if (row.asUser) {
            all.emplace_back(row, Identity::User);
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Rows, PlantedAtItemNames, ::testing::ValuesIn(cases()), caseName);

}  // namespace
}  // namespace e2e
