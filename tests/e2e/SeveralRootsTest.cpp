// A backup whose items lie under several top-level paths (a reference copy of several clients, any peer's stream):
// every item lands at DEST/<its whole source path>, through fcl-restore and through the fir command, and the
// destination directory itself never takes an item's owner, mode or times, also where --strip makes an item of it; a
// strip level that reaches an item's depth leaves it its last name.
#include <sys/stat.h>
#include <unistd.h>

#include "tests/common/ArchiveBuilder.h"
#include "tests/e2e/AdversarialSupport.h"
#include "tests/e2e/EndToEnd.h"

namespace e2e {
namespace {

using fcltest::ArchiveBuilder;
using fcltest::ItemHeader;

constexpr uint32_t kItemTime = 5;
constexpr uid_t kItemOwner = 4321;
constexpr mode_t kDestMode = 0750;

class SeveralRoots : public EndToEnd, public ::testing::WithParamInterface<bool> {
protected:
    // Directories named `roots`, each holding a file x; every directory item carries a mode, a time and (when the test
    // runs as root) an owner that the destination must never take.
    void writeBackup(const std::vector<std::string>& roots) {
        ArchiveBuilder stream(media());
        for (const std::string& root : roots) {
            ItemHeader directory = ItemHeader::directory(root, 0777);
            directory.mtime = directory.ctime = directory.atime = kItemTime;
            if (geteuid() == 0) {
                directory.owner(kItemOwner, kItemOwner);
            }
            stream.header(directory);
            stream.end();
            stream.file(root + "/x", "x of " + root);
        }
        stream.finish();
        ASSERT_EQ(mkdir(dest().c_str(), kDestMode), 0);
        ASSERT_EQ(lstat(dest().c_str(), &destBefore_), 0);
    }
    // The job as fcl-restore plays it, or as the fir command plays it against a listening host.
    fcltest::ProgramRun run(const std::vector<std::string>& options) {
        if (!GetParam()) {
            return restore(options);
        }
        fcltest::ProgramRun fir;
        fcltest::ProgramRun host = restoreThroughFir(options, &fir);
        EXPECT_EQ(fir.status, 0) << fir.describe();
        return host;
    }
    void expectDestinationUnchanged() {
        struct stat st;
        ASSERT_EQ(lstat(dest().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode, destBefore_.st_mode);
        EXPECT_EQ(st.st_uid, destBefore_.st_uid);
        EXPECT_EQ(st.st_gid, destBefore_.st_gid);
        // Entries made in it move its modification time on, never back to an item's.
        EXPECT_GE(st.st_mtime, destBefore_.st_mtime);
        EXPECT_GE(st.st_atime, destBefore_.st_atime);
    }

    struct stat destBefore_ {};
};

TEST_P(SeveralRoots, EveryRootLandsUnderItsOwnName) {
    writeBackup({"/A", "/B", "/C"});
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--overwrite"}}) {
        SCOPED_TRACE(options.empty() ? "plain" : "--overwrite");
        const fcltest::ProgramRun restored = run(options);
        EXPECT_EQ(restored.status, 0) << restored.describe();
        EXPECT_EQ(fcltest::summaryField(restored.out, "items failed:"), "0") << restored.out;
        for (const std::string root : {"/A", "/B", "/C"}) {
            EXPECT_EQ(fcltest::readFile(dest() + root + "/x"), "x of " + root);
            struct stat st;
            ASSERT_EQ(lstat((dest() + root).c_str(), &st), 0) << root;
            EXPECT_EQ(st.st_mode & 07777, 0777u) << root;
            EXPECT_EQ(st.st_mtime, kItemTime) << root;
            if (geteuid() == 0) {
                EXPECT_EQ(st.st_uid, kItemOwner) << root;
            }
        }
        EXPECT_EQ(fcltest::entryNames(dest()), (std::vector<std::string>{"A", "B", "C"}));
        expectDestinationUnchanged();
    }
}

// The item's line says why it was skipped: it is the destination itself.
TEST_P(SeveralRoots, AnItemStrippedToTheDestinationLeavesItAsItIs) {
    writeBackup({"/A"});
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--strip", "1"}, {"--strip", "1", "--overwrite"}}) {
        SCOPED_TRACE(options.size() == 2 ? "plain" : "--overwrite");
        const fcltest::ProgramRun restored = run(options);
        EXPECT_EQ(restored.status, 0) << restored.describe();
        EXPECT_EQ(fcltest::summaryField(restored.out, "items failed:"), "0") << restored.out;
        EXPECT_EQ(fcltest::summaryField(restored.out, "items skipped:"), "1") << "the item that is the destination";
        EXPECT_EQ(fcltest::readFile(dest() + "/x"), "x of /A");
        expectDestinationUnchanged();
        std::vector<ResultLine> skipped;
        for (const ResultLine& line : readResults(findResults(results()))) {
            if (line.status == 4) {
                skipped.push_back(line);
            }
        }
        ASSERT_EQ(skipped.size(), 1u);
        EXPECT_NE(skipped[0].text.find("The item is the destination directory itself"), std::string::npos)
            << skipped[0].text;
    }
}

// A strip level that reaches an item's depth, or goes beyond it, leaves the item its last name: the files x of every
// directory meet at DEST/x, and as for any items a strip level brings onto one name, the first is restored and the
// others are kept out as existing items, or with --overwrite the last is. Only a directory whose depth the level
// equals is the destination itself.
TEST_P(SeveralRoots, AStripLevelPastAnItemsDepthLeavesItsLastName) {
    writeBackup({"/A", "/B", "/A/deep"});
    struct Case {
        const char* strip;
        bool overwrite;
        const char* restored;
        const char* skipped;
        std::vector<std::string> made;  // what DEST holds afterwards
        const char* x;                  // what DEST/x holds
    };
    const Case cases[] = {
        // A, x, B, deep restored; the x of /B and of /A/deep skipped.
        {"9", false, "4", "2", {"A", "B", "deep", "x"}, "x of /A"},
        {"9", true, "6", "0", {"A", "B", "deep", "x"}, "x of /A/deep"},
        // /A/deep is the destination itself.
        {"2", false, "3", "3", {"A", "B", "x"}, "x of /A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("--strip ") + c.strip + (c.overwrite ? " --overwrite" : ""));
        for (const std::string& name : fcltest::entryNames(dest())) {
            fcltest::removeTree(dest() + "/" + name);
        }
        std::vector<std::string> options = {"--strip", c.strip};
        if (c.overwrite) {
            options.push_back("--overwrite");
        }
        const fcltest::ProgramRun restored = run(options);
        EXPECT_EQ(restored.status, 0) << restored.describe();
        EXPECT_EQ(fcltest::summaryField(restored.out, "items restored:"), c.restored) << restored.out;
        EXPECT_EQ(fcltest::summaryField(restored.out, "items skipped:"), c.skipped) << restored.out;
        EXPECT_EQ(fcltest::summaryField(restored.out, "items failed:"), "0") << restored.out;
        EXPECT_EQ(fcltest::entryNames(dest()), c.made);
        EXPECT_EQ(fcltest::readFile(dest() + "/x"), c.x);
        expectDestinationUnchanged();
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, SeveralRoots, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Fir" : "FclRestore"; });

}  // namespace
}  // namespace e2e
