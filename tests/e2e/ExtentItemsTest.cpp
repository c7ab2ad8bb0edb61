// Extent items write into their container file at their offsets, never truncating it. Into a container file this
// job opened (the container item's own, or one an earlier extent of the job made) they go whatever the overwrite
// rules say of an existing file; any other file at their name (the user's, an earlier job's) the rules judge as any
// file: one they keep stays byte for byte and the extent is skipped, one they replace takes the extent.
#include <algorithm>
#include <string>
#include <vector>

#include "protocol/CXFileHeader.h"
#include "tests/common/ArchiveBuilder.h"
#include "tests/e2e/AdversarialSupport.h"
#include "tests/e2e/EndToEnd.h"

namespace e2e {
namespace {

using fcltest::ArchiveBuilder;
using fcltest::ItemHeader;

const char kUsers[] = "USERDATA";
const char kAfter[] = "restored after the extents\n";

class ExtentItems : public EndToEnd {};

struct ExtentCase {
    const char* name;
    bool container;             // the backup holds the container item before its extents
    bool usersFile;             // the user's own file stands at the container's name
    bool overwrite;             // --overwrite
    const char* result;         // the file at the name after the job
    std::vector<int> statuses;  // of the lines of the container's name, in the stream's order
};

TEST_F(ExtentItems, PassTheRulesOnlyIntoAContainerFileThisJobOpened) {
    const std::string nul(4, '\0');
    const ExtentCase cases[] = {
        {"the job's container, the default rules", true, false, false, "CCCCXXXXYYYY", {5, 5, 5}},
        {"the user's file, the default rules", true, true, false, kUsers, {4, 4, 4}},
        {"the user's file replaced by the container", true, true, true, "CCCCXXXXYYYY", {5, 5, 5}},
        {"extents alone, the default rules", false, false, false, "\0\0\0\0XXXXYYYY", {5, 5}},
        {"extents alone over the user's file, the default rules", false, true, false, kUsers, {4, 4}},
        {"extents alone over the user's file, overwriting it", false, true, true, "USERXXXXYYYY", {5, 5}},
    };
    for (const ExtentCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& made : {media(), dest(), results()}) {
            fcltest::removeTree(made);
            ASSERT_EQ(mkdir(made.c_str(), 0755), 0);
        }
        {
            ArchiveBuilder s(media());
            s.directory(source());
            if (c.container) {
                // The container's own data stops short of its size: its extents bring the rest.
                ItemHeader container = ItemHeader::file(source("big"), 12);
                container.flags2 = CXHDR_F2_CONTAINER;
                s.header(container);
                s.data("CCCC").end();
            }
            for (const auto& extent : {std::make_pair(4, "XXXX"), std::make_pair(8, "YYYY")}) {
                ItemHeader header = ItemHeader::file(source("big"), 4);
                header.flags2 = CXHDR_F2_EXTENT;
                header.extentOffset = static_cast<uint64_t>(extent.first);
                s.header(header);
                s.data(extent.second).end();
            }
            s.file(source("z-after"), kAfter);
            s.finish();
        }
        ASSERT_EQ(fcltest::runProgram({"mkdir", "-p", restored()}).status, 0);
        if (c.usersFile) {
            fcltest::writeFile(restored("big"), kUsers);
        }

        const fcltest::ProgramRun run =
            restore(c.overwrite ? std::vector<std::string>{"--overwrite"} : std::vector<std::string>{});

        EXPECT_EQ(run.status, 0) << run.describe();
        EXPECT_EQ(fcltest::summaryField(run.out, "items failed:"), "0") << run.out;
        const size_t skipped = static_cast<size_t>(std::count(c.statuses.begin(), c.statuses.end(), 4));
        EXPECT_EQ(fcltest::summaryField(run.out, "items skipped:"), std::to_string(skipped)) << run.out;
        const std::string expected(c.result, c.usersFile && !c.overwrite ? 8 : 12);
        EXPECT_EQ(fcltest::readFile(restored("big")), expected) << "the file at the container's name";
        EXPECT_EQ(fcltest::readFile(restored("z-after")), kAfter);
        std::vector<int> statuses;
        for (const ResultLine& line : readResults(findResults(results()))) {
            if (line.path() == restored("big")) {
                statuses.push_back(line.status);
            }
        }
        EXPECT_EQ(statuses, c.statuses) << fcltest::readFile(findResults(results()));
    }
}

}  // namespace
}  // namespace e2e
