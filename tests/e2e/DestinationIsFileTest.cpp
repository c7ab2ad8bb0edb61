// A FIR's job whose options word says that the destination names the file itself: a file item is restored there. An
// item that cannot be fails with its reason instead of being reported restored or kept while nothing is written: a
// directory item, which never acts on the destination's own entry, and any item when a directory stands there.
#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "protocol/FsrMessages.h"
#include "tests/e2e/AdversarialSupport.h"
#include "tests/e2e/EndToEnd.h"

namespace e2e {
namespace {

class DestinationIsFile : public EndToEnd {
protected:
    void SetUp() override {
        build({dir("a"), file("a/f", 10)});
        pack();
    }
    // The status of each line, in order; the names of the restored lines go to `restoredAt`.
    std::vector<int> statuses(std::vector<std::string>* restoredAt = nullptr) const {
        std::vector<int> out;
        for (const ResultLine& line : readResults(findResults(results()))) {
            if (line.status < 0) {
                continue;
            }
            out.push_back(line.status);
            if (line.restored() && restoredAt != nullptr) {
                restoredAt->push_back(line.path());
            }
        }
        return out;
    }
};

TEST_F(DestinationIsFile, ADirectoryAtTheDestinationTakesNoItemAndStaysAsItWas) {
    ASSERT_TRUE(makeDirectories(dest()));
    const timespec old[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dest().c_str(), old, 0), 0);
    InPlaceChoice choice;
    choice.intoDest = true;
    choice.extraOptions = FSR_OPT_DEST_IS_FILE;
    const InPlaceRun run = restoreInChild(choice);
    EXPECT_EQ(run.restored, 0u) << run.reason;
    EXPECT_EQ(run.skipped, 0u) << run.reason;
    EXPECT_EQ(run.failed, sourceItems()) << run.reason;
    EXPECT_EQ(statuses(), std::vector<int>(sourceItems(), 3));
    struct stat st;
    ASSERT_EQ(lstat(dest().c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(fcltest::entryNames(dest()), std::vector<std::string>{});
}

TEST_F(DestinationIsFile, TheFileItemIsRestoredThereAndTheDirectoryItemsFail) {
    ASSERT_TRUE(makeDirectories(dest()));
    InPlaceChoice choice;
    choice.intoDest = true;
    choice.extraOptions = FSR_OPT_DEST_IS_FILE;
    choice.destination = dest() + "/one";
    const InPlaceRun run = restoreInChild(choice);
    EXPECT_EQ(run.restored, 1u) << run.reason;
    EXPECT_EQ(run.skipped, 0u) << run.reason;
    EXPECT_EQ(run.failed, sourceItems() - 1) << run.reason;
    std::vector<std::string> restoredAt;
    EXPECT_EQ(statuses(&restoredAt).size(), sourceItems());
    EXPECT_EQ(restoredAt, std::vector<std::string>{choice.destination});
    EXPECT_EQ(fcltest::readFile(choice.destination), fcltest::readFile(source("a/f")));
    EXPECT_EQ(fcltest::entryNames(dest()), std::vector<std::string>{"one"});
}

}  // namespace
}  // namespace e2e
