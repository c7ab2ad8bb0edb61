#pragma once
// One end-to-end case: a tree from a plan is built in a scratch directory, packed with fcl-pack, restored with
// fcl-restore into a destination beside it and compared with the oracles. The packed root keeps its absolute path,
// so the copy of SOURCE lies at DEST/SOURCE.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/archive/ArchiveIndex.h"
#include "protocol/FsrImageRecords.h"
#include "tests/common/TestSupport.h"
#include "tests/common/ToolRunner.h"
#include "tests/e2e/TreeCompare.h"
#include "tests/e2e/TreeLayout.h"
#include "tools/fir/ReservedOptions.h"

class FclRestore;

namespace e2e {

// What a restore run inside the test reports.
struct InPlaceRun {
    bool succeeded = false;  // the job ended well, as the host judges it
    std::string reason;      // why not
    uint64_t restored = 0;
    uint64_t failed = 0;
    uint64_t skipped = 0;
    // The process's user and group ids (real and effective), supplementary groups, file-creation mask and working
    // directory, as text, before the job and after its end.
    std::string identityBefore;
    std::string identityAfter;
};

// How an in-place job differs from the default one.
struct InPlaceChoice {
    std::string settings;              // appended to the default settings
    unsigned long droppedOptions = 0;  // taken out of the options word
    unsigned long extraOptions = 0;    // added to the options word, before droppedOptions is taken out
    // Called on the started job before it reads the FIR's messages: for job state no message sets.
    std::function<void(FclRestore&)> prepareJob;
    fir::OptionPairs reservedOptions;  // the init data's reserved option string
    uint64_t appType = 29;             // the init data's application type
    bool intoDest = false;             // out of place into DEST instead, existing items not overwritten
    std::string destination;           // what restoreInChild names as the destination instead of DEST
    // restoreImageLevel: the FIR driver's planned pieces changed before they are sent, as a peer's lying plan.
    std::function<void(std::vector<FSRImgAfileOffsets>&)> imagePieces;
    int64_t jobId = 0;  // the job's id; 0: the FIR driver takes one from the clock
};

// A FIFO that holds the host at the step the test hook `variable` names (tools/fcl-restore/TestHold.h) until release()
// or its own end: the progress display's end (FCL_TEST_HOLD_PROGRESS), the making of a named results directory
// (FCL_TEST_HOLD_RESULTS), the lock of a default one just made (FCL_TEST_HOLD_STARTING). The FIFO is open at both ends
// here, so the host never waits to open it, only to read.
class HostHold {
public:
    HostHold(std::string path, std::string variable);
    ~HostHold();
    HostHold(const HostHold&) = delete;
    HostHold& operator=(const HostHold&) = delete;
    std::vector<std::string> environment(std::vector<std::string> variables) const;
    void release();

private:
    std::string path_;
    std::string variable_;
    int fd_ = -1;
};

// A FIFO that holds a job at the n-th pass of a site of its work, "<site>:<n>" (FCL_TEST_HOLD_AT,
// platform/support/KillPoint.h): reached() waits until the job waits there, the test does what another process might
// do at that step, and release() (or the hold's end) lets the job go on.
class JobHold {
public:
    JobHold(std::string path, const std::string& site);
    ~JobHold();
    JobHold(const JobHold&) = delete;
    JobHold& operator=(const JobHold&) = delete;
    std::vector<std::string> environment(std::vector<std::string> variables) const;
    // Whether `program` came to wait at the site; false when it ended first, or after two minutes.
    bool reached(const fcltest::StartedProgram& program);
    void release();

private:
    std::string path_;
    std::string site_;
    int fd_ = -1;
};

// The entries of the index of archive `id` in `media`, in file order; none when it cannot be read.
std::vector<fclarchive::IndexEntry> indexOf(const std::string& media, uint64_t id);

class EndToEnd : public ::testing::Test {
protected:
    EndToEnd();
    ~EndToEnd() override;

    // Builds the tree; the test is skipped when the plan needs root and the test is not root, or when the scratch
    // file system does not keep the plan's holes.
    void build(const TreeLayout& plan);
    // fcl-pack SOURCE MEDIA; the test fails unless it packs without a warning.
    void pack(const std::vector<std::string>& options = {});
    // fcl-restore --results RESULTS [options] MEDIA DEST.
    fcltest::ProgramRun restore(const std::vector<std::string>& options = {});
    // The host restores out of place only: here the FIR driver's default job, with the options word lacking
    // FSR_OPT_OUT_OF_PLACE, drives the engine in a child process, so that every item of MEDIA goes back to its own
    // path and the copy of SOURCE is SOURCE itself. Overwrites existing items. With `choice.intoDest` the same job
    // restores out of place into DEST instead, for jobs the host has no option for.
    InPlaceRun restoreInPlace(const InPlaceChoice& choice = InPlaceChoice());
    // The FIR driver's image-level job, out of place into DEST (or `choice.destination`), in a child process as
    // restoreInPlace; existing items are not overwritten.
    InPlaceRun restoreImageLevel(const InPlaceChoice& choice = InPlaceChoice());
    // The FIR driver's default job, out of place into DEST, in a child process as restoreInPlace.
    InPlaceRun restoreInChild(const InPlaceChoice& choice);
    // The same job through an external FIR: `fcl-restore --listen SOCKET --results RESULTS [hostOptions] MEDIA DEST`
    // driven by `fir [firOptions] SOCKET MEDIA DEST`. Answers the host's run; the fir command's goes to `fir` when
    // given.
    fcltest::ProgramRun restoreThroughFir(const std::vector<std::string>& firOptions = {},
                                          fcltest::ProgramRun* fir = nullptr,
                                          const std::vector<std::string>& hostOptions = {});
    // The same with the host's MEDIA and DEST and the FIR's MEDIA and DEST_DIR given.
    struct FirPlaces {
        std::string media;
        std::string hostDest;
        std::string firDest;
    };
    fcltest::ProgramRun restoreThroughFirAt(const FirPlaces& places, const std::vector<std::string>& firOptions = {},
                                            fcltest::ProgramRun* fir = nullptr,
                                            const std::vector<std::string>& hostOptions = {});
    // pack, then restore with `options`, expecting every item restored (exit 0, none failed or skipped).
    fcltest::ProgramRun packAndRestore(const std::vector<std::string>& options = {});

    // Flips a byte in the middle of the data of the item packed from `path` (not the last item packed): a restore
    // fails its job there, part way through the item.
    void damageDataOf(const std::string& path);

    // The two oracles between SOURCE and its copy; "" when the copy is exact.
    std::string differences(Holes holes = Holes::Kept) const;
    // The items of the source tree, its root included: what a whole restore reports.
    uint64_t sourceItems() const;

    std::string source(const std::string& name = "") const { return name.empty() ? source_ : source_ + "/" + name; }
    std::string restored(const std::string& name = "") const { return dest_ + source(name); }
    // A path beside the source, the media and the destination.
    std::string beside(const std::string& name) const { return top_ + "/" + name; }
    const std::string& media() const { return media_; }
    const std::string& dest() const { return dest_; }
    const std::string& results() const { return results_; }

private:
    fcltest::ScratchDir scratch_{"e2e"};
    std::string top_;
    std::string source_;
    std::string media_;
    std::string dest_;
    std::string results_;
};

}  // namespace e2e
