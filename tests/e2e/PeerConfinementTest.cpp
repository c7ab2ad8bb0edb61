// An external FIR of the host's own user may ask for any job the protocol can carry. Whatever options word,
// application type, reserved option or message it sends, `fcl-restore --listen` writes nothing outside DEST_DIR: it
// restores the jobs it can place under DEST_DIR and refuses the others, saying what it refused.
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "platform/session/CWzNetwork.h"
#include "protocol/FsrMessages.h"
#include "protocol/FsrRecords.h"
#include "tests/e2e/EndToEnd.h"
#include "tools/fir/FirJob.h"

namespace e2e {
namespace {

const TreeLayout kTree = {file("live", 100), file("sub/kept", 5000), dir("empty")};

// The bits a FIR may set: those of the host's own job, and those that change only what the engine reports, how it
// writes holes, or whose strip level it takes.
constexpr uint64_t kTaken = FSR_OPT_RESTART | FSR_OPT_RESTART_SKIP | FSR_OPT_OVERWRITE | FSR_OPT_OUT_OF_PLACE |
                            FSR_OPT_KEEP_DIR_STRUCTURE | FSR_OPT_REPORT_PROGRESS | 0x80 | FSR_OPT_NO_RESTORE_ITEM |
                            FSR_OPT_COMMON_STRIP_LEVEL | FSR_OPT_SPARSE_RESTORE;

std::string hex(uint64_t value) {
    char text[24];
    snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

thread_local std::map<std::string, std::string>* g_seen = nullptr;
thread_local const std::vector<std::string>* g_skipped = nullptr;

int noteEntry(const char* path, const struct stat* st, int, FTW*) {
    for (const std::string& skipped : *g_skipped) {
        if (path == skipped || std::string(path).compare(0, skipped.size() + 1, skipped + "/") == 0) {
            return 0;
        }
    }
    const bool file = S_ISREG(st->st_mode);
    (*g_seen)[path] = std::to_string(st->st_mode) + " " + std::to_string(st->st_size) + " " +
                      std::to_string(st->st_mtim.tv_sec) + "." + std::to_string(st->st_mtim.tv_nsec) +
                      (file ? " " + fcltest::readFile(path) : "");
    return 0;
}

class PeerConfinement : public EndToEnd {
protected:
    void SetUp() override {
        build(kTree);
        pack();
        // The live tree is newer than the backup: a job that wrote at the source paths would replace it.
        fcltest::writeFile(source("live"), "newer than the backup");
        ASSERT_EQ(mkdir(beside("sock").c_str(), 0700), 0);
        before_ = outside();
    }

    // Everything beside DEST_DIR and the results: names, kinds, sizes, times and file contents.
    std::map<std::string, std::string> outside() const {
        std::map<std::string, std::string> seen;
        const std::vector<std::string> skipped = {dest(), results(), beside("sock")};
        g_seen = &seen;
        g_skipped = &skipped;
        const std::string top = source().substr(0, source().rfind('/'));
        nftw(top.c_str(), noteEntry, 16, FTW_PHYS);
        g_seen = nullptr;
        g_skipped = nullptr;
        // The scratch directory's own times change as DEST_DIR and the results come and go.
        seen.erase(top);
        return seen;
    }

    // Starts `fcl-restore --listen`, lets `peer` play the job on a session connected to it, and answers the host's
    // run.
    fcltest::ProgramRun restoreFromPeer(const std::function<void(fir::FirSession&)>& peer) {
        fcltest::removeTree(dest());
        fcltest::removeTree(results());
        const std::string socket = beside("sock/fir.sock");
        fcltest::StartedProgram host = fcltest::startProgram(
            {fcltest::toolPath("fcl-restore"), "--listen", socket, "--results", results(), media(), dest()});
        std::unique_ptr<CWzNetwork> session;
        for (int i = 0; i < 3000 && session == nullptr; ++i) {
            if (CWzNetwork::connect(socket, &session).IsError()) {
                session.reset();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        EXPECT_NE(session, nullptr) << "the host never listened on " << socket;
        if (session != nullptr) {
            fir::FirSession fir(std::move(session));
            peer(fir);
        }
        return fcltest::finishProgram(host, 120);
    }

    // The FIR driver's default job into DEST_DIR, as `job` changes it; existing items replaced.
    fcltest::ProgramRun restoreDefaultJob(fir::FirJobOptions job) {
        job.mediaDir = media();
        job.destDir = dest();
        job.overwrite = true;
        return restoreFromPeer([&job](fir::FirSession& fir) { fir::runDefaultJob(fir, job); });
    }

    // The job was refused for what `says` names, and nothing outside DEST_DIR changed.
    void expectRefused(const fcltest::ProgramRun& run, const std::string& says) {
        EXPECT_EQ(run.status, 2) << run.describe();
        EXPECT_NE(run.out.find("Restore failed: the FIR "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(says), std::string::npos) << says << "\n" << run.describe();
        EXPECT_NE(run.out.find("this host does not take from a FIR"), std::string::npos) << run.out;
        expectNothingOutside();
    }

    // The whole backup was restored under DEST_DIR, and nothing outside it changed.
    void expectRestored(const fcltest::ProgramRun& run) {
        EXPECT_EQ(run.status, 0) << run.describe();
        EXPECT_EQ(fcltest::readFile(restored("sub/kept")).size(), 5000u);
        EXPECT_EQ(fcltest::readFile(restored("live")).size(), 100u);
        expectNothingOutside();
    }

    void expectNothingOutside() {
        const std::map<std::string, std::string> after = outside();
        for (const auto& entry : after) {
            const auto earlier = before_.find(entry.first);
            EXPECT_TRUE(earlier != before_.end() && earlier->second == entry.second) << entry.first << " changed";
        }
        EXPECT_EQ(after.size(), before_.size()) << "items outside DEST_DIR went";
    }

    std::map<std::string, std::string> before_;
};

// Each of the 64 bits of the options word, added to the FIR's own job.
class PeerOptionBit : public PeerConfinement, public ::testing::WithParamInterface<int> {};

TEST_P(PeerOptionBit, IsTakenOnlyWhenItKeepsEveryItemUnderTheDestination) {
    const uint64_t bit = uint64_t(1) << GetParam();
    fir::FirJobOptions job;
    job.extraOptions = bit;
    const fcltest::ProgramRun run = restoreDefaultJob(job);
    if ((kTaken & bit) != 0) {
        expectRestored(run);
    } else {
        expectRefused(run, hex(bit) + " (");
    }
}

INSTANTIATE_TEST_SUITE_P(AllBits, PeerOptionBit, ::testing::Range(0, 64),
                         [](const ::testing::TestParamInfo<int>& info) { return "Bit" + std::to_string(info.param); });

TEST_F(PeerConfinement, ARestoreInPlaceIsRefused) {
    fir::FirJobOptions job;
    job.inPlace = true;
    const fcltest::ProgramRun run = restoreDefaultJob(job);
    EXPECT_EQ(run.status, 2) << run.describe();
    EXPECT_NE(run.out.find("the FIR asked for a restore in place"), std::string::npos) << run.out;
    expectNothingOutside();
}

// The application types the engine treats as the Unix file systems are taken, but for the two that rules of their
// own name; every other type is refused, whatever kind of job it names.
TEST_F(PeerConfinement, OnlyTheFileSystemTypesNoRuleNamesAreTaken) {
    const uint64_t taken[] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x1d, 0x24, 0x28, 0x30, 0x3f, 0x4a};
    const uint64_t refused[] = {0,    5,    11,   0x16, 0x21, 0x25, 0x3d, 0x3e, 0x40,  0x4b,
                                0x50, 0x67, 0x68, 0x6a, 0x7d, 0x80, 0x86, 0x87, 0x404, uint64_t(1) << 40};
    for (const uint64_t type : taken) {
        SCOPED_TRACE(type);
        fir::FirJobOptions job;
        job.appType = type;
        expectRestored(restoreDefaultJob(job));
    }
    for (const uint64_t type : refused) {
        SCOPED_TRACE(type);
        fir::FirJobOptions job;
        job.appType = type;
        expectRefused(restoreDefaultJob(job), "application type " + std::to_string(type) + ",");
    }
}

// Reserved options choose other kinds of job: a content-indexing restore writes every item at its source path.
TEST_F(PeerConfinement, ReservedOptionsAndAFileNameExtensionAreRefused) {
    const fir::OptionPairs options[] = {
        {{"ContentIndexingRestore", "1"}},         {{"HBaseRestore", "1"}}, {{"DBRestoreFromMultiplexedBackup", "1"}},
        {{"GreenplumExtendedRestoreOption", "1"}}, {{"AnyKey", "0"}},
    };
    for (const fir::OptionPairs& pairs : options) {
        SCOPED_TRACE(pairs.front().first);
        fir::FirJobOptions job;
        job.reservedOptions = pairs;
        expectRefused(restoreDefaultJob(job), "reserved options \"" + pairs.front().first + "\"");
    }

    const fcltest::ProgramRun run = restoreFromPeer([this](fir::FirSession& fir) {
        FSRInitData init;
        init.appType = 29;
        init.jobId = 77;
        char machine[] = "here";
        char subclient[] = "default";
        char marker[] = "for clrestore file extension";
        char extension[] = ".old";
        init.sourceMachine = machine;
        init.destMachine = machine;
        init.subclientName = subclient;
        init.suffixTag = marker;
        init.restoreSuffix = extension;
        fir.send(FSR_MSG_INIT_DATA, &init, sizeof init);
        fir.waitFor({FSR_MSG_FAILURE, FSR_MSG_FATAL_ERROR}, 30000);
    });
    expectRefused(run, "the file-name extension \".old\"");
}

// Messages a restore of files does not send: the init data of a virtual-server restore, which adds option bits, and
// an image-level restore, which writes through a job of its own.
TEST_F(PeerConfinement, MessagesOfOtherKindsOfJobAreRefused) {
    FSRInitDataVer2 virtualServer;
    virtualServer.backupType = 2;
    FSRImgInit image;
    image.totalFiles = 3;
    char path[] = "/";
    FSRSnapSrcPath snap;
    snap.path = path;
    struct Sent {
        unsigned long code;
        const void* record;
        size_t length;
    };
    for (const Sent& sent :
         {Sent{FSR_MSG_INIT_DATA_VER2, &virtualServer, sizeof virtualServer},
          Sent{FSR_MSG_IMG_INIT_INFO, &image, sizeof image}, Sent{FSR_MSG_SNAP_SRC_PATH, &snap, sizeof snap}}) {
        SCOPED_TRACE(sent.code);
        const fcltest::ProgramRun run = restoreFromPeer([&sent](fir::FirSession& fir) {
            fir.send(sent.code, sent.record, sent.length);
            fir.waitFor({FSR_MSG_FAILURE, FSR_MSG_FATAL_ERROR}, 30000);
        });
        expectRefused(run, "message " + hex(sent.code) + ",");
    }
}

}  // namespace
}  // namespace e2e
