// The job's share auto-mount over the recording manager: which destinations are shares, how source paths and the
// destination are mounted, what a failure raises, and that the job unmounts exactly what it mounted.
#include <cstring>
#include <string>
#include <vector>

#include "platform/events/EvEvent.h"
#include "platform/jobs/WZJobClient.h"
#include "platform/mounts/FileShareAutoMountManager.h"
#include "platform/support/FXErrorUtil.h"
#include "tests/unit/options/CompanionFixture.h"

namespace {

// The options bit the destination rows use for an out-of-place restore; a row with options 0 is
// the in-place case and must never be marked.
const unsigned long kOutOfPlace = 0x8;
// The event id expected once for each source path that could not be mounted; the tests compare ids
// only, never what the number encodes.
const int kSourceShareNotMounted = 0x170000b6;

// Each test builds a fake share table and a list of source records, then drives a companion's
// mount and unmount calls against them, checking log lines, raised events and the recorded share
// calls.
class ShareAutoMount : public fcltest::CompanionTest {
protected:
    ShareAutoMount() {
        // Clearing the share table and the raised events first means each test sees only its own
        // shares, calls and events.
        wzmounts::clearShares();
        wzplatform::clearRaisedEvents();
    }
    ~ShareAutoMount() override {
        wzmounts::clearShares();
        for (FSRSrcPath& record : sources_) {
            // The paths were made by strdup in addSource, so they are released with free here,
            // once, when the fixture ends.
            free(record.path);
        }
    }

    // Registers one share prefix and its local location; as the tests use them, byHost is a share
    // mounted before the job (its mount is refused but it is usable), unreachable fails both mount
    // and location lookup, and busy fails its unmount.
    static void share(const std::string& prefix, const std::string& location, bool byHost = false,
                      bool unreachable = false, bool busy = false) {
        wzmounts::ShareEntry entry;
        entry.share = prefix;
        entry.location = location;
        entry.mountedByHost = byHost;
        entry.unreachable = unreachable;
        entry.busy = busy;
        wzmounts::addShare(entry);
    }
    void addSource(const std::string& path) {
        FSRSrcPath record;
        // The index is the record's position, so the first source is 0, the next 1, and so on.
        record.index = static_cast<int64_t>(sources_.size());
        record.path = strdup(path.c_str());
        sources_.push_back(record);
    }
    // A companion with a manager, mounting the sources or (when `destination` is given) the destination.
    FclRestoreUNIX& sourceJob() {
        // Auto-mount is switched on before the manager is made; the arguments 2, 3, 4 and
        // "/mnt/auto" are the ones the creation log line reports as ulZendrelId,
        // ulApplicationNumber, llJobId and sAutoMountDir.
        FclRestoreUNIX& c = makeCompanion();
        c._autoMountShare = true;
        EXPECT_FALSE(c.CreateAutoMountMgr(2, 3, 4, "/mnt/auto").IsError());
        return c;
    }
    CQiError mountSources(FclRestoreUNIX& c) {
        // A null destination means only the source paths are mounted.
        return c.MountShares(sources_.data(), static_cast<int>(sources_.size()), nullptr, &client_);
    }
    CQiError unmountSources(FclRestoreUNIX& c) {
        // The same records are passed back so the unmount can tell which of them this job mounted.
        return c.UnmountShares(sources_.data(), static_cast<int>(sources_.size()));
    }
    // Ids are kept in the order raised, so a comparison checks both count and order.
    static std::vector<int> raisedIds() {
        std::vector<int> ids;
        for (const EvRaisedEvent& event : wzplatform::raisedEvents()) {
            ids.push_back(event.messageId);
        }
        return ids;
    }

    std::vector<FSRSrcPath> sources_;
    WZRstJobClient client_;
};

// The table holds drive-like prefixes as shares too, so a row that stays unmarked shows the drive
// test comes before the share lookup.
TEST_F(ShareAutoMount, DestinationIsMarkedOnlyOutOfPlaceForAShareThatIsNoDrive) {
    share("srv:/export", "/l/export");
    share("E:data", "/l/edata");
    share("E:", "/l/e");
    share("D:\\data", "/l/d");
    share("d:\\x", "/l/dx");
    share("1:", "/l/one");
    struct Row {
        const char* destination;
        unsigned long options;
        bool marked;
    } rows[] = {
        {"srv:/export/sub", kOutOfPlace, true},
        {"srv:/export/sub", 0, false},       // in place: never
        {"/local/dir", kOutOfPlace, false},  // no share
        {"E:", kOutOfPlace, false},          // a drive, even one the manager would take
        {"D:\\data", kOutOfPlace, false},
        {"E:data", kOutOfPlace, true},  // neither alternative of a drive: asked of the share test
        {"d:\\x", kOutOfPlace, false},  // a small letter is a drive's too
        {"1:", kOutOfPlace, true},      // no letter, no drive
        {nullptr, kOutOfPlace, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.destination != nullptr ? row.destination : "(none)");
        FclRestoreUNIX& c = makeCompanion();
        FSRSetParams params;
        // The destination is copied into a string so destDir can point at writable characters that
        // outlive the call.
        std::string text = row.destination != nullptr ? row.destination : "";
        params.destDir = row.destination != nullptr ? &text[0] : nullptr;
        params.options = row.options;
        c._autoMountDestShare = !row.marked;  // each decision starts from a cleared mark
        c.SetAutoMountDestShare(&params);
        // Clearing destDir after the call shows that ShouldAutoMountDestShare answers from the
        // stored mark, not from the parameters.
        params.destDir = nullptr;
        EXPECT_EQ(c.ShouldAutoMountDestShare(), row.marked);
    }
}

TEST_F(ShareAutoMount, ManagerIsMadeWithTheOptionsKnownThenAndMissingOneIsReported) {
    FclRestoreUNIX& c = makeCompanion();
    c._autoMountShare = true;
    addSource("srv:/a");
    // No manager has been made yet, so both the mount and the unmount must report its absence with
    // code 1627.
    CQiError missing = mountSources(c);
    EXPECT_EQ(FXErrorUtil::GetCode(missing), 1627);
    EXPECT_NE(missing.AsString().find("AutoMount Manager has not been instantiated"), std::string::npos);
    EXPECT_NE(unmountSources(c).AsString().find("AutoMount Manager has not been instantiated"), std::string::npos);

    // Options set before creation are the ones the new manager carries and logs.
    c.SetAutoMountOptions("vers=4");
    ASSERT_FALSE(c.CreateAutoMountMgr(2, 3, 4, "/mnt/auto").IsError());
    EXPECT_EQ(c.GetAutoMountManager()->GetAutoMountOptions(), "vers=4");
    EXPECT_TRUE(
        logged("FileShareAutoMountManager Instantiated ulZendrelId 2 ulApplicationNumber 3 llJobId 4 "
               "sAutoMountDir [/mnt/auto] sAutoMountOptions [vers=4]"));

    // The next allocation fails; afterwards the companion holds no manager at all, not the one
    // made above.
    FileShareAutoMountManager::allocationFaults().failNext(1);
    CQiError noMemory = c.CreateAutoMountMgr(2, 3, 4, "/mnt/auto");
    EXPECT_NE(noMemory.AsString().find("Failed to instantiate FileShareAutoMountManager, Memory Error!!!"),
              std::string::npos);
    EXPECT_EQ(c.GetAutoMountManager(), nullptr);
}

TEST_F(ShareAutoMount, FailingSourcePathRaisesItsEventWhileAnotherMountsAndOnlyMountedOnesAreUnmounted) {
    share("srv:/down", "/l/down", false, true);
    share("srv:/host", "/l/host", true);
    share("srv:/up", "/l/up");
    // Four sources over three shares: one unreachable, one mounted before the job, and two under
    // the same share.
    addSource("srv:/down/x");  // mount and lookup fail
    addSource("srv:/host/y");  // mount refused, but mounted already: counts as mounted
    addSource("srv:/up/z");
    addSource("srv:/up/w");  // the same share again
    FclRestoreUNIX& c = sourceJob();
    // The mount as a whole succeeds because at least one source path mounted.
    EXPECT_FALSE(mountSources(c).IsError());
    // Two events with the same id are expected; the first names srv:/down/x and carries two
    // arguments.
    EXPECT_EQ(raisedIds(), (std::vector<int>{kSourceShareNotMounted, kSourceShareNotMounted}));
    const std::vector<EvRaisedEvent> events = wzplatform::raisedEvents();
    ASSERT_EQ(events[0].arguments.size(), 2u);
    EXPECT_EQ(events[0].arguments[0].asText(), "srv:/down/x");
    EXPECT_TRUE(logged("Error in mounting the srcPath [srv:/down/x]."));
    EXPECT_TRUE(logged("Successfully Mounted srcPath [srv:/host/y] using share [srv:/host] to [/l/host]."));
    EXPECT_TRUE(logged("Successfully Mounted srcPath [srv:/down/x] but failed to retrieve mounted location."));
    // Only one real mount call is recorded: the two paths under srv:/up share it, and srv:/host
    // was already mounted.
    EXPECT_EQ(wzmounts::shareCalls(), (std::vector<std::string>{"mount srv:/up"}));

    std::string local;
    // The share prefix is swapped for its location: srv:/up/z/f becomes /l/up/z/f.
    EXPECT_FALSE(c.GetAutoMountManager()->translatePath(local, "srv:/up/z/f").IsError());
    EXPECT_EQ(local, "/l/up/z/f");

    EXPECT_FALSE(unmountSources(c).IsError());
    // Only the share this job mounted is unmounted, once; the other two are skipped and logged.
    EXPECT_EQ(wzmounts::shareCalls(), (std::vector<std::string>{"mount srv:/up", "unmount srv:/up"}));
    EXPECT_TRUE(logged("Not unmounting [srv:/host/y]: this job did not mount it"));
    EXPECT_TRUE(logged("Not unmounting [srv:/down/x]: this job did not mount it"));
}

// Every path fails, one under an unreachable share and one under no share at all, so the mount
// returns an error.
TEST_F(ShareAutoMount, SourcePathsThatAllFailStopTheMount) {
    share("srv:/down", "/l/down", false, true);
    addSource("srv:/down/x");
    addSource("/not/a/share");
    FclRestoreUNIX& c = sourceJob();
    CQiError error = mountSources(c);
    EXPECT_EQ(FXErrorUtil::GetCode(error), 1627);
    EXPECT_NE(error.AsString().find("AutoMount Manager failed to mount all source paths"), std::string::npos);
    EXPECT_EQ(raisedIds().size(), 2u);
    EXPECT_FALSE(unmountSources(c).IsError());
    // Nothing was mounted, so the unmount succeeds and records no call.
    EXPECT_TRUE(wzmounts::shareCalls().empty());
}

// The busy share mounts but cannot be unmounted; the error names it, yet srv:/up is still
// unmounted after it, so the loop keeps going and keeps the first error.
TEST_F(ShareAutoMount, EveryMountedSourceIsTriedAndTheFirstUnmountErrorIsKept) {
    share("srv:/stuck", "/l/stuck", false, false, true);
    share("srv:/up", "/l/up");
    addSource("srv:/stuck/a");
    addSource("srv:/up/b");
    FclRestoreUNIX& c = sourceJob();
    ASSERT_FALSE(mountSources(c).IsError());
    CQiError error = unmountSources(c);
    EXPECT_TRUE(error.IsError());
    EXPECT_NE(error.AsString().find("srv:/stuck"), std::string::npos);
    EXPECT_TRUE(logged("Could not unmount the srcPath [srv:/stuck/a], may already be unmounted."));
    EXPECT_EQ(wzmounts::shareCalls(),
              (std::vector<std::string>{"mount srv:/stuck", "mount srv:/up", "unmount srv:/up"}));
}

TEST_F(ShareAutoMount, DestinationShareIsUnmountedFromTheRequestedDestinationOnlyWhenTheJobMountedIt) {
    share("srv:/out", "/l/out");
    share("srv:/host", "/l/host", true);
    struct Row {
        const char* destination;
        bool mounts;
        std::vector<std::string> calls;
    } rows[] = {
        {"srv:/out/sub", true, {"mount srv:/out", "unmount srv:/out"}},
        // Mounted before the job: the mount fails the job, and the end leaves the share mounted.
        {"srv:/host/sub", false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.destination);
        // Resetting the table per row also empties the recorded calls, as the second row's empty
        // list requires.
        wzmounts::clearShares();
        share("srv:/out", "/l/out");
        share("srv:/host", "/l/host", true);
        FclRestoreUNIX& c = makeCompanion();
        // The mark is set directly, so the mount acts on the destination without going through
        // SetAutoMountDestShare.
        c._autoMountDestShare = true;
        ASSERT_FALSE(c.CreateAutoMountMgr(2, 3, 4, "/mnt/auto").IsError());
        CQiError mounted = c.MountShares(nullptr, 0, row.destination, &client_);
        EXPECT_EQ(mounted.IsError(), !row.mounts) << mounted.AsString();
        // The job restores into the location; the end works from the destination it was asked for.
        c.SetDestDirOrig(row.destination);
        // The unmount succeeds in both rows; for the host share it makes no call, leaving the
        // share mounted.
        EXPECT_FALSE(c.UnmountShares(nullptr, 0).IsError());
        EXPECT_EQ(wzmounts::shareCalls(), row.calls);
    }
    EXPECT_TRUE(logged("Error in mounting the destDir [srv:/host/sub]."));
    EXPECT_TRUE(logged("Successfully Unmounted destDir [srv:/out/sub] using share [srv:/out] from location [/l/out]."));
}

TEST_F(ShareAutoMount, PathsTranslateBothWaysOnlyUnderAMountedShare) {
    share("srv:/e", "/l/e");
    share("srv:/e/deep", "/l/deep");
    share("\\\\win\\share", "/l/win");
    // The manager is used on its own, without a companion.
    FileShareAutoMountManager manager;
    std::string out = "kept";
    // Before any mount, translation fails and leaves the output string unchanged.
    EXPECT_TRUE(manager.translatePath(out, "srv:/e/x").IsError());
    EXPECT_EQ(out, "kept");
    ASSERT_FALSE(manager.mountPath(FileShareAutoMount::AUTO_MOUNT_VOL_TYPE_SHARE, "srv:/e").IsError());
    // With both srv:/e and srv:/e/deep mounted, srv:/e/deep/f maps to /l/deep/f, so the longer
    // matching prefix wins.
    ASSERT_FALSE(manager.mountPath(FileShareAutoMount::AUTO_MOUNT_VOL_TYPE_SHARE, "srv:/e/deep").IsError());
    // The backslash share accepts both slash styles on the way in, and untranslating gives the
    // forward-slash form.
    ASSERT_FALSE(manager.mountPath(FileShareAutoMount::AUTO_MOUNT_VOL_TYPE_SHARE, "\\\\win\\share").IsError());
    struct Row {
        const char* in;
        const char* out;  // "" when it lies under no mounted share
    } forward[] = {{"srv:/e/x/f", "/l/e/x/f"},     {"srv:/e", "/l/e"},
                   {"srv:/e/deep/f", "/l/deep/f"}, {"srv:/elsewhere/f", ""},
                   {"//win/share/d", "/l/win/d"},  {"\\\\win\\share\\d", "/l/win/d"}},
      backward[] = {
          {"/l/e/x/f", "srv:/e/x/f"}, {"/l/deep/f", "srv:/e/deep/f"}, {"/l/else/f", ""}, {"/l/win/d", "//win/share/d"}};
    for (const Row& row : forward) {
        out.clear();
        // An error is shown as "", so one expected column covers both outcomes.
        EXPECT_EQ(manager.translatePath(out, row.in).IsError() ? "" : out, row.out) << row.in;
    }
    for (const Row& row : backward) {
        out.clear();
        EXPECT_EQ(manager.unTranslatePath(out, row.in).IsError() ? "" : out, row.out) << row.in;
    }
}

}  // namespace
