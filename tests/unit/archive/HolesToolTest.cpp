// fcl-holes reads only regular files: what stands at a file's name in the copy (or, by then, in the source) that is
// not one is named and counted, never opened to wait for a writer nor read without end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/common/TestSupport.h"
#include "tests/common/ToolRunner.h"

namespace {

struct InTheCopy {
    const char* name;
    void (*make)(const std::string& path);
};

class HolesTool : public ::testing::TestWithParam<InTheCopy> {
protected:
    fcltest::ScratchDir scratch_{"holes-tool"};
};

TEST_P(HolesTool, NamesWhatIsNoFileAndWaitsOnNothing) {
    const std::string source = scratch_ / "source";
    const std::string copy = scratch_ / "copy";
    ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(copy.c_str(), 0755), 0);
    fcltest::writeFile(source + "/f", "data");
    fcltest::writeFile(source + "/g", "more");
    fcltest::writeFile(copy + "/g", "more");
    GetParam().make(copy + "/f");
    const fcltest::ProgramRun run = fcltest::runTool("fcl-holes", {source, copy}, 10);
    ASSERT_FALSE(run.timedOut) << run.describe();
    EXPECT_EQ(run.status, 2) << run.describe();
    EXPECT_EQ(run.err, "fcl-holes: " + copy + "/f: not a regular file\n") << run.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, HolesTool,
    ::testing::Values(InTheCopy{"Fifo", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }},
                      InTheCopy{"Directory", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); }}),
    [](const ::testing::TestParamInfo<InTheCopy>& info) { return std::string(info.param.name); });

}  // namespace
