// Image-level restores end to end: a packed tree restored through the FIR driver's image-level job (pieces in
// extents of the archive files, staged and copied out) equals its source; a damaged extent fails its file alone.
#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "clRestore/engine/FclRestore.h"
#include "platform/archive/ArchiveIndex.h"
#include "platform/files/FileCallHooks.h"
#include "platform/restorefiles/WZRestoreFiles.h"
#include "tests/e2e/AdversarialSupport.h"
#include "tests/e2e/EndToEnd.h"

namespace e2e {
namespace {

std::string text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Result lines of the job, by the path each names.
std::map<std::string, std::vector<ResultLine>> resultsByPath(const std::string& resultsDir) {
    std::map<std::string, std::vector<ResultLine>> lines;
    for (const ResultLine& line : readResults(findResults(resultsDir))) {
        if (line.status != -1) {
            lines[line.path()].push_back(line);
        }
    }
    return lines;
}

// The access ACL of `path` in its short text form with numeric ids; "" when it cannot be read.
std::string aclText(const std::string& path) {
    acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    if (acl == nullptr) {
        return "";
    }
    char* shown = acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE | TEXT_NUMERIC_IDS);
    std::string result = shown != nullptr ? shown : "";
    acl_free(shown);
    acl_free(acl);
    return result;
}

void setOldTimes(const std::string& path) {
    const timespec old[2] = {{1000, 0}, {1000, 0}};
    utimensat(AT_FDCWD, path.c_str(), old, AT_SYMLINK_NOFOLLOW);
}

// A file an image-level job left failed at its name is dated 1970-01-01: `path` holds nothing, or such a file.
::testing::AssertionResult absentOrDatedZero(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return ::testing::AssertionSuccess();
    }
    if (S_ISREG(st.st_mode) && st.st_mtime == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << path << " stands with the time " << st.st_mtime;
}

// What the image-level jobs left beneath the results directory's jobresults/ besides directories: their staging files,
// which none may outlive ("" when none is left).
std::string stagingLeft(const std::string& resultsDir) {
    std::string left;
    const std::string top = resultsDir + "/jobresults";
    std::function<void(const std::string&)> walk = [&](const std::string& dir) {
        for (const std::string& name : fcltest::entryNames(dir)) {
            struct stat st {};
            if (lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                walk(dir + "/" + name);
            } else {
                left += dir + "/" + name + "\n";
            }
        }
    };
    walk(top);
    return left;
}

// Holds an image-level job at the n-th entry it makes by its name (a link, a directory), before it holds that entry,
// and runs `meanwhile` there in the job's own process, as another process could: the job goes on once it returns.
// FCL_TEST_HOLD_AT is set around the run, for the job's process to read.
class MadeHold {
public:
    MadeHold(const std::string& fifo, int n) : fifo_(fifo) {
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        setenv("FCL_TEST_HOLD_AT", ("made:" + std::to_string(n) + ":" + fifo).c_str(), 1);
    }
    ~MadeHold() { unsetenv("FCL_TEST_HOLD_AT"); }
    MadeHold(const MadeHold&) = delete;
    MadeHold& operator=(const MadeHold&) = delete;

    // A job choice whose process runs `meanwhile` while the job waits at the hold. The open for writing returns only
    // once the job opened the FIFO to wait; closing it lets the job go on.
    InPlaceChoice choice(std::function<void()> meanwhile) const {
        InPlaceChoice choice;
        const std::string fifo = fifo_;
        choice.prepareJob = [fifo, meanwhile](FclRestore&) {
            std::thread([fifo, meanwhile] {
                const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
                meanwhile();
                close(fd);
            }).detach();
        };
        return choice;
    }

private:
    std::string fifo_;
};

class ImageLevel : public EndToEnd {
protected:
    // Small buffers and two archive files: files span several extents, several buffers and both archives.
    const std::vector<std::string> kPackOptions{"--buffer", "16", "--archives", "2"};

    TreeLayout tree() const {
        return {
            dir("docs").mode(0750),        file("docs/small", 100),
            file("docs/empty", 0),         file("docs/several", 3 * 64 * kKiB + 4464),
            file("big", kMiB + 7),         sparse("holey", 512 * kKiB, {{128 * kKiB, 256 * kKiB}}),
            dir("deep/er/est").mode(0700), file("deep/er/est/leaf", 70000).mode(0600),
            symlink("near", "docs/small"), symlink("far", std::string(90, 'x') + "/" + std::string(90, 'y')),
        };
    }

    // The offset of `path`'s item in its archive file and that archive's id.
    bool itemOffset(const std::string& path, uint64_t* archive, uint64_t* offset, uint64_t* next) {
        for (uint64_t id = 1; id <= 2; ++id) {
            fclarchive::IndexReader reader;
            if (!reader.open(media() + "/" + std::to_string(id) + ".index")) {
                continue;
            }
            fclarchive::IndexEntry entry;
            bool found = false;
            while (reader.next(entry)) {
                if (found) {
                    *next = entry.offset;
                    return true;
                }
                if (entry.path == path) {
                    *archive = id;
                    *offset = entry.offset;
                    found = true;
                }
            }
            if (found) {
                struct stat st {};
                stat((media() + "/" + std::to_string(id) + ".afile").c_str(), &st);
                *next = static_cast<uint64_t>(st.st_size);
                return true;
            }
        }
        return false;
    }
};

TEST_F(ImageLevel, PackedTreeComesBackWholeWithOneResultPerItem) {
    build(tree());
    pack(kPackOptions);
    ASSERT_FALSE(HasFatalFailure());
    const InPlaceRun run = restoreImageLevel();
    ASSERT_TRUE(run.succeeded) << run.reason << "\n" << text(results() + "/fclrestore.log");
    EXPECT_EQ(differences(), "");
    EXPECT_EQ(run.restored, sourceItems());
    EXPECT_EQ(run.failed, 0u);
    const auto lines = resultsByPath(results());
    EXPECT_EQ(lines.size(), sourceItems());
    for (const auto& entry : lines) {
        EXPECT_EQ(entry.second.size(), 1u) << entry.first;
        EXPECT_TRUE(entry.second.front().restored()) << entry.first;
    }
    // No staging file is left behind.
    EXPECT_EQ(text(results() + "/fclrestore.log").find("File Creation failed"), std::string::npos);
    EXPECT_EQ(stagingLeft(results()), "");
}

TEST_F(ImageLevel, DamagedExtentFailsItsFileOnceAndLeavesTheOthersWhole) {
    build(tree());
    pack(kPackOptions);
    ASSERT_FALSE(HasFatalFailure());
    uint64_t archive = 0;
    uint64_t offset = 0;
    uint64_t next = 0;
    ASSERT_TRUE(itemOffset(source("docs/several"), &archive, &offset, &next));
    {
        // One byte of the file's last data buffers: the extent holding them cannot be restored.
        std::fstream afile(media() + "/" + std::to_string(archive) + ".afile",
                           std::ios::in | std::ios::out | std::ios::binary);
        afile.seekg(static_cast<std::streamoff>(next - 2000));
        char byte = 0;
        afile.read(&byte, 1);
        byte ^= 0x5a;
        afile.seekp(static_cast<std::streamoff>(next - 2000));
        afile.write(&byte, 1);
    }
    const InPlaceRun run = restoreImageLevel();
    // The job itself ends normally; the file it could not restore is counted as failed.
    EXPECT_TRUE(run.succeeded) << run.reason;
    EXPECT_EQ(run.failed, 1u) << run.reason;
    EXPECT_EQ(run.restored, sourceItems() - 1);

    const auto lines = resultsByPath(results());
    for (const auto& entry : lines) {
        ASSERT_EQ(entry.second.size(), 1u) << entry.first;
        const bool damaged = entry.first.find("docs/several") != std::string::npos;
        EXPECT_EQ(entry.second.front().failed(), damaged) << entry.first;
    }
    // Its attributes were not applied: whatever was copied before the damaged extent keeps the mode it was made with.
    struct stat st {};
    if (lstat(restored("docs/several").c_str(), &st) == 0) {
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    EXPECT_TRUE(absentOrDatedZero(restored("docs/several")));
    for (const char* name : {"docs/small", "docs/empty", "big", "holey", "deep/er/est/leaf"}) {
        EXPECT_EQ(contentDifferences(source(name), restored(name), Holes::Kept), "") << name;
    }
    EXPECT_EQ(stagingLeft(results()), "");
}

// A byte damaged in the middle of a file: the file fails, and what was written of it stays at its name dated 1970, so
// that the next run, the byte mended, restores it where it keeps the files that are not older than the backup's.
TEST_F(ImageLevel, AFileThatFailedMidwayIsRestoredByTheNextRun) {
    build({file("docs/small", 100), file("docs/forty", 40 * 40000 + 123), file("after", 10)});
    pack({"--buffer", "16"});
    ASSERT_FALSE(HasFatalFailure());
    uint64_t archive = 0;
    uint64_t offset = 0;
    uint64_t next = 0;
    ASSERT_TRUE(itemOffset(source("docs/forty"), &archive, &offset, &next));
    const std::string afile = media() + "/" + std::to_string(archive) + ".afile";
    const std::string packed = fcltest::readFile(afile);
    std::string damaged = packed;
    damaged[static_cast<size_t>(offset + (next - offset) / 2)] ^= 0x5a;
    fcltest::writeFile(afile, damaged);

    const InPlaceRun first = restoreImageLevel();
    EXPECT_TRUE(first.succeeded) << first.reason;
    EXPECT_EQ(first.failed, 1u) << first.reason;
    struct stat st {};
    ASSERT_EQ(lstat(restored("docs/forty").c_str(), &st), 0) << "the extents before the damage are not written";
    EXPECT_GT(st.st_size, 0);
    EXPECT_EQ(st.st_mtime, 0);

    fcltest::writeFile(afile, packed);
    const InPlaceRun second = restoreImageLevel();
    EXPECT_TRUE(second.succeeded) << second.reason;
    EXPECT_EQ(second.failed, 0u) << second.reason;
    EXPECT_EQ(second.restored, 1u) << second.reason;
    // The files come back whole with their times; their directory, kept as not older, has the time of the new file.
    for (const char* name : {"docs/small", "docs/forty", "after"}) {
        EXPECT_EQ(contentDifferences(source(name), restored(name), Holes::Kept), "") << name;
        struct stat from {};
        ASSERT_EQ(lstat(source(name).c_str(), &from), 0) << name;
        ASSERT_EQ(lstat(restored(name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mtime, from.st_mtime) << name;
    }
}

// A peer's plan whose pieces do not cover a file's size once: the file fails, naming why, and is dated 1970 where
// anything of it was written; every other item is restored whole.
struct LyingPlan {
    const char* name;
    const char* file;  // the file the lie is about
    std::function<void(std::vector<FSRImgAfileOffsets>&, const std::string&)> lie;
    const char* why;  // in the log line that fails the file
};

// The data pieces (an archive file to restore them from) of the image name `name`, by their place in the plan.
std::vector<size_t> dataPieces(const std::vector<FSRImgAfileOffsets>& pieces, const std::string& name) {
    std::vector<size_t> found;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (name == pieces[i].name && pieces[i].archiveId.archiveFileId != 0) {
            found.push_back(i);
        }
    }
    return found;
}

const LyingPlan kLyingPlans[] = {
    {"a piece left out", "big",
     [](std::vector<FSRImgAfileOffsets>& pieces, const std::string& name) {
         pieces.erase(pieces.begin() + static_cast<long>(dataPieces(pieces, name).at(1)));
     },
     "its pieces cover 94587 bytes of its 120123 bytes"},
    {"a hole's piece left out", "holey",
     [](std::vector<FSRImgAfileOffsets>& pieces, const std::string& name) {
         for (size_t i = 0; i < pieces.size(); ++i) {
             if (name == pieces[i].name && pieces[i].archiveId.archiveFileId == 0) {
                 pieces.erase(pieces.begin() + static_cast<long>(i));
                 return;
             }
         }
         FAIL() << "no hole's piece";
     },
     "its pieces cover"},
    {"a second piece of the same bytes", "big",
     [](std::vector<FSRImgAfileOffsets>& pieces, const std::string& name) {
         FSRImgAfileOffsets copy = pieces[dataPieces(pieces, name).at(1)];
         copy.offsetinFileExtent += 7;
         pieces.push_back(copy);
     },
     "overlaps the bytes"},
    {"a piece moved onto the one before", "big",
     [](std::vector<FSRImgAfileOffsets>& pieces, const std::string& name) {
         FSRImgAfileOffsets& second = pieces[dataPieces(pieces, name).at(1)];
         second.OffsetInFile -= 100;
     },
     "overlaps the bytes"},
    {"a piece past the file's size", "docs/small",
     [](std::vector<FSRImgAfileOffsets>& pieces, const std::string& name) {
         pieces[dataPieces(pieces, name).at(0)].OffsetInFile = 50;
     },
     "runs past its 100 bytes"},
    {"pieces that disagree on the size", "big",
     [](std::vector<FSRImgAfileOffsets>& pieces, const std::string& name) {
         pieces[dataPieces(pieces, name).at(2)].StreamLength += 1;
     },
     "an earlier one 120123 bytes"},
    // The extent restore would stage them under numbers the copy-out never reads nor removes.
    {"node numbers other than the extent numbers", "big",
     [](std::vector<FSRImgAfileOffsets>& pieces, const std::string& name) {
         for (size_t i : dataPieces(pieces, name)) {
             pieces[i].nodenum = pieces[i].ExtentNumber + 1000;
         }
     },
     "and the node number 100"},
};

class ImageLevelLyingPlan : public ImageLevel, public ::testing::WithParamInterface<LyingPlan> {};

TEST_P(ImageLevelLyingPlan, TheFileFailsAndTheRestIsRestoredWhole) {
    const LyingPlan& plan = GetParam();
    build({file("docs/small", 100), file("big", 3 * 40000 + 123),
           sparse("holey", 512 * kKiB, {{128 * kKiB, 256 * kKiB}}), file("after", 10)});
    pack();
    ASSERT_FALSE(HasFatalFailure());
    std::string imageName = source(plan.file);
    imageName.erase(0, 1);
    InPlaceChoice choice;
    choice.imagePieces = [&plan, imageName](std::vector<FSRImgAfileOffsets>& pieces) { plan.lie(pieces, imageName); };
    const InPlaceRun run = restoreImageLevel(choice);
    EXPECT_TRUE(run.succeeded) << run.reason;
    EXPECT_EQ(run.failed, 1u) << run.reason;
    EXPECT_EQ(run.restored, sourceItems() - 1) << run.reason;
    for (const auto& entry : resultsByPath(results())) {
        ASSERT_EQ(entry.second.size(), 1u) << entry.first;
        EXPECT_EQ(entry.second.front().failed(), entry.first == restored(plan.file)) << entry.first;
    }
    EXPECT_TRUE(absentOrDatedZero(restored(plan.file)));
    const std::string log = text(results() + "/fclrestore.log");
    EXPECT_NE(log.find("[" + restored(plan.file) + "] FRN="), std::string::npos) << log;
    EXPECT_NE(log.find(plan.why), std::string::npos) << log;
    for (const char* name : {"docs/small", "big", "holey", "after"}) {
        if (name != std::string(plan.file)) {
            EXPECT_EQ(contentDifferences(source(name), restored(name), Holes::Kept), "") << name;
        }
    }
    EXPECT_EQ(stagingLeft(results()), "");
}

INSTANTIATE_TEST_SUITE_P(Plans, ImageLevelLyingPlan, ::testing::ValuesIn(kLyingPlans),
                         [](const ::testing::TestParamInfo<LyingPlan>& info) {
                             return fcltest::nameFromText(info.param.name);
                         });

// A peer that gives every data piece one node number whatever its extent: each regular file fails naming both
// numbers, before anything is staged or written for it; the directories are restored, the job ends well, and no
// staging file is left.
TEST_F(ImageLevel, NodeNumbersThatDisagreeFailTheirFilesAndLeaveNoStagingFile) {
    build({file("a", 100), file("b", 3 * 40000 + 7), dir("d"), file("d/c", 10)});
    pack({"--buffer", "16"});
    ASSERT_FALSE(HasFatalFailure());
    InPlaceChoice choice;
    choice.imagePieces = [](std::vector<FSRImgAfileOffsets>& pieces) {
        for (FSRImgAfileOffsets& piece : pieces) {
            piece.nodenum = 0;
        }
    };
    const InPlaceRun run = restoreImageLevel(choice);
    EXPECT_TRUE(run.succeeded) << run.reason;
    EXPECT_EQ(run.failed, 3u) << run.reason;
    EXPECT_EQ(run.restored, sourceItems() - 3) << run.reason;
    const std::string log = text(results() + "/fclrestore.log");
    for (const char* name : {"a", "b", "d/c"}) {
        struct stat st {};
        EXPECT_NE(lstat(restored(name).c_str(), &st), 0) << name;
        EXPECT_NE(log.find("[" + restored(name) + "] FRN="), std::string::npos) << name;
    }
    EXPECT_NE(log.find("and the node number 0, which must be one"), std::string::npos) << log;
    EXPECT_EQ(stagingLeft(results()), "");
}

// A full disk while an extent is staged ends the job through the fatal path, saying why; nothing is copied out of
// the staging file it could not write.
TEST_F(ImageLevel, DiskFullWhileStagingFailsTheJob) {
    build({file("one", 100000), file("two", 10)});
    pack();
    ASSERT_FALSE(HasFatalFailure());
    WZRestoreFiles::setStagingWriteFailure(ENOSPC);
    const InPlaceRun run = restoreImageLevel();
    WZRestoreFiles::setStagingWriteFailure(0);
    EXPECT_FALSE(run.succeeded);
    EXPECT_NE(run.reason.find("Not enough space available"), std::string::npos) << run.reason;
    struct stat st {};
    EXPECT_NE(lstat(restored("one").c_str(), &st), 0);
}

// A name full of shell characters with an ACL, a link planted where a file goes and a link planted in the results
// directory: the ACL lands on the file, the planted link is replaced, nothing outside the destination changes.
TEST_F(ImageLevel, HostileNamesAndPlantedLinksChangeNothingOutsideTheDestination) {
    const std::string hostile = "a;touch PWNED;b $(touch PWNED2)&";
    build({
        file(hostile, 300).acl("u::rw-,u:1000:r--,g::r--,g:2000:rw-,m::rw-,o::---"),
        dir("docs").acl("u::rwx,u:1000:rwx,g::r-x,m::rwx,o::r-x"),
        file("docs/small", 100),
    });
    pack();
    ASSERT_FALSE(HasFatalFailure());
    const std::string outside = beside("outside");
    std::ofstream(outside) << "keep";
    // Planted older than the backup, so the job restores over them.
    ASSERT_EQ(system(("mkdir -p '" + restored("docs") + "'").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), restored("docs/small").c_str()), 0);
    setOldTimes(restored("docs/small"));
    setOldTimes(restored("docs"));
    setOldTimes(restored());
    ASSERT_EQ(mkdir(results().c_str(), 0755), 0);
    ASSERT_EQ(::symlink(beside("marker-target").c_str(), (results() + "/startrestoretime").c_str()), 0);

    const InPlaceRun run = restoreImageLevel();
    ASSERT_TRUE(run.succeeded) << run.reason;
    EXPECT_EQ(run.failed, 0u) << run.reason;
    EXPECT_EQ(differences(), "");
    EXPECT_EQ(text(outside), "keep");
    EXPECT_EQ(aclText(restored(hostile)), aclText(source(hostile)));
    EXPECT_EQ(aclText(restored("docs")), aclText(source("docs")));
    for (const std::string& trace :
         {beside("marker-target"), beside("PWNED"), beside("PWNED2"), std::string("PWNED"), std::string("PWNED2")}) {
        EXPECT_NE(access(trace.c_str(), F_OK), 0) << trace;
    }
}

// Where an image-level job is sent, and how it names the place.
enum class Spelling {
    kAbsolute,
    kRelative,     // from the job's working directory
    kThroughLink,  // a link to the destination
    kClimbing,     // a ".." on the way
};

// Every entry beneath `top` (not following links) with what tells it changed: kind, mode, owner, size, time, bytes.
void snapshot(const std::string& top, const std::string& at, std::map<std::string, std::string>& out) {
    struct stat st {};
    if (lstat((top + at).c_str(), &st) != 0) {
        return;
    }
    std::ostringstream shown;
    shown << std::oct << st.st_mode << std::dec << " " << st.st_uid << ":" << st.st_gid << " " << st.st_size << " "
          << st.st_mtime;
    if (S_ISREG(st.st_mode)) {
        shown << " bytes " << std::hash<std::string>()(fcltest::readFile(top + at));
    }
    out[at.empty() ? "." : at] = shown.str();
    if (S_ISDIR(st.st_mode)) {
        for (const std::string& name : fcltest::entryNames(top + at)) {
            snapshot(top, at + "/" + name, out);
        }
    }
}

std::map<std::string, std::string> snapshot(const std::string& top) {
    std::map<std::string, std::string> out;
    snapshot(top, "", out);
    return out;
}

// A backup that holds a directory named as the media directory, with archive files of its own names.
const TreeLayout kPlacesTree = {
    file("a/f", 9).mode(0640), file("b/g", 70000),       symlink("b/near", "g"),
    file("media/1.afile", 7),  file("media/1.index", 7),
};

class ImageLevelPlaces : public ImageLevel {
protected:
    struct Placed {
        InPlaceRun run;
        std::string dest;   // where the job's items belong
        std::string media;  // where the media lay
    };

    void SetUp() override {
        build(kPlacesTree);
        pack();
        for (const std::string& name : fcltest::entryNames(media())) {
            packed_[name] = fcltest::readFile(media() + "/" + name);
        }
    }

    // Runs the image-level job into a destination of its own, under `place`, named as `spelling` names it. With
    // `mediaAtItems`, the media the job reads lies where the backup's "media" directory is restored, its files older
    // than the backup's, so that only the media guard keeps them. Fails the test when anything outside the
    // destination changed, the media included.
    Placed runPlaced(const std::string& place, Spelling spelling, bool mediaAtItems) {
        Placed placed;
        EXPECT_EQ(mkdir(place.c_str(), 0755), 0);
        std::string named = place + "/dest";
        placed.dest = named;
        InPlaceChoice choice;
        switch (spelling) {
            case Spelling::kAbsolute:
                break;
            case Spelling::kRelative:
                // Taken from "/" rather than from the working directory, the name would land at place + "/dest".
                named = place.substr(1) + "/dest";
                placed.dest = place + "/" + named;
                choice.prepareJob = [place](FclRestore&) { EXPECT_EQ(chdir(place.c_str()), 0); };
                break;
            case Spelling::kThroughLink:
                EXPECT_EQ(mkdir(placed.dest.c_str(), 0755), 0);
                named = place + "/link";
                EXPECT_EQ(::symlink(placed.dest.c_str(), named.c_str()), 0);
                break;
            case Spelling::kClimbing:
                EXPECT_EQ(mkdir((place + "/x").c_str(), 0755), 0);
                named = place + "/x/../dest";
                break;
        }
        choice.destination = named;
        // The job reads the media under its usual name, a link to wherever this case puts it.
        fcltest::removeTree(media());
        placed.media = mediaAtItems ? placed.dest + source("media") : place + "/media";
        EXPECT_EQ(system(("mkdir -p '" + placed.media + "'").c_str()), 0);
        for (const auto& entry : packed_) {
            fcltest::writeFile(placed.media + "/" + entry.first, entry.second);
            setOldTimes(placed.media + "/" + entry.first);
        }
        setOldTimes(placed.media);
        if (mediaAtItems) {
            // The backup's root, made above the media: older than the backup, so that the job restores it too.
            setOldTimes(placed.dest + source());
        }
        EXPECT_EQ(::symlink(placed.media.c_str(), media().c_str()), 0);

        const std::map<std::string, std::string> mediaBefore = snapshot(placed.media);
        std::map<std::string, std::string> before = snapshot(place);
        placed.run = restoreImageLevel(choice);
        EXPECT_EQ(snapshot(placed.media), mediaBefore) << "the media changed";
        // Outside the destination, nothing but the media directory made for it under the destination.
        std::map<std::string, std::string> after = snapshot(place);
        const std::string destPart = placed.dest.substr(place.size());
        for (auto* side : {&before, &after}) {
            for (auto it = side->begin(); it != side->end();) {
                const bool inDest = it->first.compare(0, destPart.size(), destPart) == 0 &&
                                    (it->first.size() == destPart.size() || it->first[destPart.size()] == '/');
                const bool aboveDest =
                    destPart.compare(0, it->first.size(), it->first) == 0 && destPart[it->first.size()] == '/';
                it = inDest || aboveDest || it->first == "." ? side->erase(it) : std::next(it);
            }
        }
        EXPECT_EQ(after, before) << "entries outside the destination changed";
        return placed;
    }

    std::map<std::string, std::string> packed_;
};

// What an image-level job into a destination comes to.
enum class Outcome {
    kWhole,         // every item restored beneath the destination
    kMediaRefused,  // the three items that land at or in the media fail naming it; the others are restored
    kNamesRefused,  // every name fails: it climbs with "..", which no item's name may (as for a stream item)
};

// An image-level name lands beneath the destination the job holds, however the destination is spelled; a name that
// would land at or in the media directory the job reads fails naming the media, and the rest of the job goes on.
TEST_F(ImageLevelPlaces, ItemsLandBeneathTheDestinationAndNeverInTheMedia) {
    const struct {
        const char* name;
        Spelling spelling;
        bool mediaAtItems;
        Outcome outcome;
    } cases[] = {
        {"absolute", Spelling::kAbsolute, false, Outcome::kWhole},
        {"relative", Spelling::kRelative, false, Outcome::kWhole},
        {"through a link", Spelling::kThroughLink, false, Outcome::kWhole},
        {"climbing", Spelling::kClimbing, false, Outcome::kNamesRefused},
        {"absolute, the media at the items' place", Spelling::kAbsolute, true, Outcome::kMediaRefused},
        {"relative, the media at the items' place", Spelling::kRelative, true, Outcome::kMediaRefused},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Placed placed = runPlaced(beside("case" + std::to_string(n++)), c.spelling, c.mediaAtItems);
        EXPECT_TRUE(placed.run.succeeded) << placed.run.reason;
        EXPECT_EQ(placed.run.skipped, 0u);
        const std::string copy = placed.dest + source();
        switch (c.outcome) {
            case Outcome::kWhole:
                EXPECT_EQ(placed.run.failed, 0u) << placed.run.reason;
                EXPECT_EQ(placed.run.restored, sourceItems());
                EXPECT_EQ(rsyncDifferences(source(), copy) + contentDifferences(source(), copy, Holes::Kept), "");
                break;
            case Outcome::kNamesRefused:
                EXPECT_EQ(placed.run.failed, sourceItems()) << placed.run.reason;
                EXPECT_EQ(placed.run.restored, 0u);
                EXPECT_TRUE(fcltest::entryNames(placed.dest).empty());
                break;
            case Outcome::kMediaRefused: {
                // The media directory and its two files are the backup's items that would land there.
                EXPECT_EQ(placed.run.failed, 3u) << placed.run.reason;
                EXPECT_EQ(placed.run.restored, sourceItems() - 3);
                for (const char* name : {"a/f", "b/g"}) {
                    EXPECT_EQ(contentDifferences(source(name), copy + "/" + name, Holes::Kept), "") << name;
                }
                const std::string log = text(results() + "/fclrestore.log");
                for (const std::string& item : {placed.media, placed.media + "/1.afile", placed.media + "/1.index"}) {
                    EXPECT_NE(log.find(item + "] lies at or in "), std::string::npos) << item;
                }
                break;
            }
        }
    }
}

// A job's process still running after this long is taken for one that blocks: it ends, and the test fails instead of
// waiting for ever.
constexpr unsigned kBlockedSeconds = 60;

InPlaceChoice boundedJob(std::function<void(FclRestore&)> prepare = nullptr) {
    InPlaceChoice choice;
    choice.prepareJob = [prepare](FclRestore& job) {
        // A thread of the job's own process, whatever the engine makes of signals.
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::seconds(kBlockedSeconds));
            _exit(3);
        }).detach();
        if (prepare) {
            prepare(job);
        }
    };
    return choice;
}

// What tells a file outside the destination changed: its bytes, mode, owner and time.
std::string fileState(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return "missing";
    }
    return std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " + std::to_string(st.st_mtime) + " " +
           fcltest::readFile(path);
}

// Entries at the names of the files an image-level job restores over (it overwrites), each older than the job's start:
// what stands there is replaced, never written through nor waited on, and whatever it leads to outside the
// destination stays as it was; a directory at a file's name fails that file, naming why, and a link to a directory
// outside at a directory's name fails that directory.
TEST_F(ImageLevel, WhatStandsAtAFileNameIsReplacedNeverWrittenThrough) {
    build({file("docs/linked", 100).mode(04755), file("docs/fifo", 200), file("docs/symlinked", 300),
           file("docs/dir", 400), file("docs/theirs", 500).mode(04755), dir("docs/outward").mode(0700)});
    pack();
    ASSERT_FALSE(HasFatalFailure());
    const std::string outside = beside("outside");
    const std::string target = beside("target");
    const std::string theirs = beside("theirs");
    const std::string outsideDir = beside("outside-dir");
    ASSERT_EQ(mkdir(outsideDir.c_str(), 0755), 0);
    fcltest::writeFile(outside, "outside");
    fcltest::writeFile(target, "target");
    fcltest::writeFile(theirs, "theirs");
    ASSERT_EQ(chmod(outside.c_str(), 0600), 0);
    ASSERT_EQ(chmod(theirs.c_str(), 0600), 0);
    const bool root = fcltest::isRoot();
    if (root) {
        // Another user's own files: the outside one linked into the destination, the other put at a name.
        ASSERT_EQ(chown(outside.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(system(("mkdir -p '" + restored("docs/dir/inside") + "'").c_str()), 0);
    ASSERT_EQ(link(outside.c_str(), restored("docs/linked").c_str()), 0);
    ASSERT_EQ(mkfifo(restored("docs/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(target.c_str(), restored("docs/symlinked").c_str()), 0);
    // A directory's name holds a link to a directory outside the destination.
    ASSERT_EQ(::symlink(outsideDir.c_str(), restored("docs/outward").c_str()), 0);
    // Held by this process too, as its owner could hold it: the name is replaced, the file itself never written.
    ASSERT_EQ(rename(theirs.c_str(), restored("docs/theirs").c_str()), 0);
    const int theirsFd = open(restored("docs/theirs").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(theirsFd, 0);
    for (const char* name : {"docs/linked", "docs/fifo", "docs/symlinked", "docs/dir", "docs/theirs"}) {
        setOldTimes(restored(name));
    }
    const std::string outsideBefore = fileState(outside);
    const std::string outsideDirBefore = fileState(outsideDir);
    const std::string targetBefore = fileState(target);
    struct stat theirsBefore {};
    ASSERT_EQ(fstat(theirsFd, &theirsBefore), 0);

    InPlaceChoice overwrite = boundedJob();
    overwrite.extraOptions = FSR_OPT_OVERWRITE;
    const InPlaceRun run = restoreImageLevel(overwrite);
    EXPECT_TRUE(run.succeeded) << run.reason;
    EXPECT_EQ(run.failed, 2u) << run.reason;
    EXPECT_EQ(run.restored, sourceItems() - 2) << run.reason;
    EXPECT_EQ(fileState(outside), outsideBefore);
    EXPECT_EQ(fileState(outsideDir), outsideDirBefore);
    EXPECT_EQ(fileState(target), targetBefore);
    struct stat theirsAfter {};
    ASSERT_EQ(fstat(theirsFd, &theirsAfter), 0);
    EXPECT_EQ(fcltest::readFile("/proc/self/fd/" + std::to_string(theirsFd)), "theirs");
    close(theirsFd);
    EXPECT_EQ(theirsAfter.st_uid, theirsBefore.st_uid);
    EXPECT_EQ(theirsAfter.st_mode, theirsBefore.st_mode);
    EXPECT_EQ(theirsAfter.st_mtime, theirsBefore.st_mtime);
    for (const char* name : {"docs/linked", "docs/fifo", "docs/symlinked", "docs/theirs"}) {
        EXPECT_EQ(fileState(restored(name)), fileState(source(name))) << name;
    }
    struct stat dir {};
    EXPECT_TRUE(lstat(restored("docs/dir").c_str(), &dir) == 0 && S_ISDIR(dir.st_mode));
    EXPECT_EQ(access(restored("docs/dir/inside").c_str(), F_OK), 0);
    const std::string log = text(results() + "/fclrestore.log");
    EXPECT_NE(log.find("File Creation failed for  [" + restored("docs/dir") + "] error no " + std::to_string(EISDIR)),
              std::string::npos);
}

// A FIFO at the name of an extent's staging file (in the job's own staging directory) is refused, never waited on:
// the files of that extent fail, and the job ends.
TEST_F(ImageLevel, AFifoAtAStagingFileFailsItsFilesAndHoldsNothing) {
    build({file("one", 100), file("two", 200)});
    pack();
    ASSERT_FALSE(HasFatalFailure());
    const InPlaceRun run = restoreImageLevel(boundedJob([](FclRestore& job) {
        const std::string staging =
            std::string(job._jobResultsDir) + "/" + std::to_string(static_cast<long long>(job.getJobID()));
        EXPECT_EQ(mkdir(staging.c_str(), 0700), 0);
        for (int extent = 0; extent < 4; ++extent) {
            EXPECT_EQ(mkfifo((staging + "/Extent" + std::to_string(extent)).c_str(), 0600), 0);
        }
    }));
    EXPECT_TRUE(run.succeeded) << run.reason;
    EXPECT_EQ(run.failed, 2u) << run.reason;
    for (const char* name : {"one", "two"}) {
        struct stat st {};
        EXPECT_NE(lstat(restored(name).c_str(), &st), 0) << name;
    }
}

// What stands at an image file's name when its first piece comes (the job overwrites): a file written since the restore
// began stays byte for byte with its times, and its item fails naming why; an older one is replaced by a new file,
// never written through (its other name keeps its bytes), with the verbose lines; one that cannot be removed stays
// too, its item failed.
TEST_F(ImageLevel, AFileWrittenSinceTheRestoreBeganStaysAnOlderOneIsReplaced) {
    build({dir("docs"), file("docs/newer", 100), file("docs/older", 300), file("docs/stuck", 400),
           file("docs/free", 500)});
    pack();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(system(("mkdir -p '" + restored("docs") + "'").c_str()), 0);
    fcltest::writeFile(restored("docs/newer"), "the user's newer file");
    const timespec newer[2] = {{4102444800, 0}, {4102444800, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, restored("docs/newer").c_str(), newer, 0), 0);
    // The older file has a second name outside the destination, which keeps its bytes.
    const std::string outside = beside("outside");
    fcltest::writeFile(outside, "the user's older file");
    ASSERT_EQ(link(outside.c_str(), restored("docs/older").c_str()), 0);
    fcltest::writeFile(restored("docs/stuck"), "the user's file that cannot be removed");
    setOldTimes(restored("docs/older"));
    setOldTimes(restored("docs/stuck"));

    InPlaceChoice choice;
    choice.prepareJob = [](FclRestore&) { wzfiles::failNextCalls(wzfiles::FileCall::kUnlink, EBUSY, 1, "docs/stuck"); };
    choice.extraOptions = FSR_OPT_OVERWRITE;
    choice.settings = "[UnixImageVORNAK]\ndEnableIRestoreLog = 1\n";
    struct stat newerBefore {};
    ASSERT_EQ(lstat(restored("docs/newer").c_str(), &newerBefore), 0);
    const InPlaceRun run = restoreImageLevel(choice);
    EXPECT_TRUE(run.succeeded) << run.reason;
    EXPECT_EQ(run.failed, 2u) << run.reason;
    EXPECT_EQ(run.restored, sourceItems() - 2) << run.reason;

    EXPECT_EQ(fcltest::readFile(restored("docs/newer")), "the user's newer file");
    struct stat newerAfter {};
    ASSERT_EQ(lstat(restored("docs/newer").c_str(), &newerAfter), 0);
    EXPECT_EQ(newerAfter.st_mtime, newerBefore.st_mtime);
    EXPECT_EQ(newerAfter.st_ino, newerBefore.st_ino);
    EXPECT_EQ(fcltest::readFile(restored("docs/stuck")), "the user's file that cannot be removed");
    EXPECT_EQ(fcltest::readFile(outside), "the user's older file");
    for (const char* name : {"docs/older", "docs/free"}) {
        EXPECT_EQ(fileState(restored(name)), fileState(source(name))) << name;
    }
    for (const auto& entry : resultsByPath(results())) {
        ASSERT_EQ(entry.second.size(), 1u) << entry.first;
        const bool kept = entry.first == restored("docs/newer") || entry.first == restored("docs/stuck");
        EXPECT_EQ(entry.second.front().failed(), kept) << entry.first;
    }
    const std::string log = text(results() + "/fclrestore.log");
    EXPECT_NE(log.find("[" + restored("docs/newer") + "] FRN="), std::string::npos) << log;
    EXPECT_NE(log.find("was written since the restore began, and is kept"), std::string::npos) << log;
    EXPECT_NE(log.find("unlinking file=" + restored("docs/older") + " FRN="), std::string::npos) << log;
    EXPECT_NE(log.find("unlinking file=" + restored("docs/stuck") + " FRN="), std::string::npos) << log;
    EXPECT_NE(log.find("failed to unlink file=" + restored("docs/stuck") + " FRN="), std::string::npos) << log;
    EXPECT_EQ(log.find("failed to unlink file=" + restored("docs/older")), std::string::npos) << log;
    EXPECT_EQ(log.find("unlinking file=" + restored("docs/free")), std::string::npos) << log;
}

// An entry the job made by its name, swapped before the job holds it (a test hold at that very point) for an entry of
// another kind or with another name: the item fails naming why, and what was swapped in keeps its bytes, mode, owner
// and times (nothing dates it 1970); the other items are restored.
enum class SwappedIn { kHardLinkOutside, kFifo, kLinkToDirectoryOutside };

struct SwapAtMake {
    const char* name;
    bool directory;  // the item is a directory, else a symbolic link
    SwappedIn swappedIn;
};

class ImageLevelSwapAtMake : public ImageLevel, public ::testing::WithParamInterface<SwapAtMake> {};

TEST_P(ImageLevelSwapAtMake, WhatWasSwappedInIsLeftAsItIs) {
    const SwapAtMake& c = GetParam();
    if (!fcltest::withoutTestSwitches().empty()) {
        GTEST_SKIP() << fcltest::withoutTestSwitches();
    }
    build({c.directory ? dir("item").mode(0700) : symlink("item", "nowhere"), file("after", 10)});
    pack();
    ASSERT_FALSE(HasFatalFailure());
    const std::string outside = beside("outside");
    if (c.swappedIn == SwappedIn::kLinkToDirectoryOutside) {
        ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    } else {
        fcltest::writeFile(outside, "outside");
        ASSERT_EQ(chmod(outside.c_str(), 0666), 0);
    }
    setOldTimes(outside);
    const std::string outsideBefore = fileState(outside);
    const std::string item = restored("item");
    const SwappedIn swappedIn = c.swappedIn;
    // The backup's root directory is the first entry made, the item the second.
    const MadeHold hold(beside("hold"), 2);
    const InPlaceRun run = restoreImageLevel(hold.choice([item, outside, swappedIn] {
        struct stat st {};
        EXPECT_EQ(lstat(item.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode)) << "the hold is not at the item";
        EXPECT_EQ(S_ISDIR(st.st_mode) ? rmdir(item.c_str()) : unlink(item.c_str()), 0);
        switch (swappedIn) {
            case SwappedIn::kHardLinkOutside:
                EXPECT_EQ(::link(outside.c_str(), item.c_str()), 0);
                break;
            case SwappedIn::kFifo:
                EXPECT_EQ(mkfifo(item.c_str(), 0600), 0);
                break;
            case SwappedIn::kLinkToDirectoryOutside:
                EXPECT_EQ(::symlink(outside.c_str(), item.c_str()), 0);
                break;
        }
    }));
    EXPECT_EQ(fileState(outside), outsideBefore);
    if (c.swappedIn == SwappedIn::kFifo) {
        struct stat st {};
        ASSERT_EQ(lstat(item.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode, static_cast<mode_t>(S_IFIFO | 0600));
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_NE(st.st_mtime, 0);
    }
    EXPECT_TRUE(run.succeeded) << run.reason;
    EXPECT_EQ(run.failed, 1u) << run.reason;
    EXPECT_EQ(run.restored, sourceItems() - 1) << run.reason;
    for (const auto& entry : resultsByPath(results())) {
        EXPECT_EQ(entry.second.front().failed(), entry.first == item) << entry.first;
    }
    const std::string log = text(results() + "/fclrestore.log");
    // A directory's name as the job translated it ends in '/'.
    const std::string shown = item + (c.directory ? "/" : "");
    EXPECT_NE(log.find("[" + shown + "] another entry stands at its name now"), std::string::npos) << log;
    EXPECT_EQ(contentDifferences(source("after"), restored("after"), Holes::Kept), "");
}

const SwapAtMake kSwapsAtMake[] = {
    {"a link swapped for a hard link to a file outside", false, SwappedIn::kHardLinkOutside},
    {"a link swapped for a FIFO", false, SwappedIn::kFifo},
    {"a directory swapped for a link to a directory outside", true, SwappedIn::kLinkToDirectoryOutside},
};

INSTANTIATE_TEST_SUITE_P(Swaps, ImageLevelSwapAtMake, ::testing::ValuesIn(kSwapsAtMake),
                         [](const ::testing::TestParamInfo<SwapAtMake>& info) {
                             return fcltest::nameFromText(info.param.name);
                         });

}  // namespace
}  // namespace e2e
