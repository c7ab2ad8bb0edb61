// The mapping file the host checks before a job: every line an entry or empty, and an error naming the line that is
// not.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/files/FileCallHooks.h"
#include "tests/common/TestSupport.h"
#include "tools/fcl-restore/MappingFile.h"

namespace {

struct MapCase {
    const char* name;
    const char* text;
    const char* says;  // "" when the file is taken
};

class HostMappingFile : public ::testing::TestWithParam<MapCase> {};

TEST_P(HostMappingFile, IsTakenOrRefusedNamingTheLine) {
    fcltest::ScratchDir scratch("mapfile");
    const std::string path = scratch / "map.txt";
    fcltest::writeFile(path, GetParam().text);
    std::string why;
    const bool taken = fclhost::checkMappingFile(path, &why);
    if (*GetParam().says == '\0') {
        EXPECT_TRUE(taken) << why;
    } else {
        EXPECT_FALSE(taken);
        EXPECT_NE(why.find("the mapping file " + path), std::string::npos) << why;
        EXPECT_NE(why.find(GetParam().says), std::string::npos) << why;
    }
}

// Two lines for one source, however written: the first is used, and a warning names both.
TEST(MappingFileLines, TwoLinesForOneSourceGiveAWarningNamingBoth) {
    fcltest::ScratchDir scratch("mapfile");
    const std::string path = scratch / "map.txt";
    fcltest::writeFile(path, "\"/data\",\"/r\"\n\"/other\",\"/o\"\n\n\"/data/\",\"/s\"\n\"/./data\",\"\"\n");
    std::string why;
    std::vector<std::string> warnings;
    ASSERT_TRUE(fclhost::checkMappingFile(path, &why, &warnings)) << why;
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0],
              "the mapping file " + path + ", lines 1 and 4 both map /data: line 1 is used, line 4 is not");
    EXPECT_EQ(warnings[1],
              "the mapping file " + path + ", lines 1 and 5 both map /data: line 1 is used, line 5 is not");

    std::vector<fclhost::MappingLine> lines;
    ASSERT_TRUE(fclhost::readMappingLines(path, &lines, &why)) << why;
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2].number, 4u);
    EXPECT_EQ(lines[2].source, "/data/");
    EXPECT_EQ(lines[3].destination, "");
}

// The file is read through the file calls, whose open never waits on what stands at the name (a FIFO swapped in after
// the look is refused there, ENXIO): such a refusal at the open is the host's reason, for the check, the lines and
// the digest alike, and nothing is read.
TEST(MappingFileLines, AreReadThroughTheFileCallsOpen) {
    fcltest::ScratchDir scratch("mapfile");
    const std::string path = scratch / "map.txt";
    fcltest::writeFile(path, "\"/data\",\"/r\"\n");
    std::string why;
    wzfiles::failNextCalls(wzfiles::FileCall::kOpen, ENXIO, 1, "map.txt");
    EXPECT_FALSE(fclhost::checkMappingFile(path, &why));
    EXPECT_EQ(why, "cannot read the mapping file " + path + ": No such device or address");
    std::vector<fclhost::MappingLine> lines;
    wzfiles::failNextCalls(wzfiles::FileCall::kOpen, ENXIO, 1, "map.txt");
    EXPECT_FALSE(fclhost::readMappingLines(path, &lines, &why));
    EXPECT_TRUE(lines.empty());
    wzfiles::failNextCalls(wzfiles::FileCall::kOpen, ENXIO, 1, "map.txt");
    EXPECT_EQ(fclhost::mappingDigest(path), "");
    wzfiles::clearInjectedFailures();
    EXPECT_TRUE(fclhost::checkMappingFile(path, &why)) << why;
    EXPECT_EQ(fclhost::mappingDigest(path).substr(0, 3), "13:");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostMappingFile,
    ::testing::Values(
        MapCase{"OneEntry", "\"/data\",\"/restore\"\n", ""},
        MapCase{"LastLineWithoutLineFeed", "\"/data\",\"/restore\"", ""},
        MapCase{"ExcludedSourceAndEmptyLines", "\n\"/data\",\"/restore\"\n\n\"/data/tmp\",\"\"\n", ""},
        MapCase{"ByteRanges", "\"/data/big\",\"/r/big\",100\n\"/data/b2\",\"/r/b2\",100,200\n", ""},
        MapCase{"Comment", "\"/data\",\"/restore\"\n# old\n", "line 2: it is not \"SOURCE\",\"DESTINATION\""},
        MapCase{"NoQuotes", "/data,/restore\n", "line 1: it is not"},
        MapCase{"RelativeSource", "\"data\",\"/restore\"\n", "line 1: its source is not an absolute path"},
        MapCase{"RelativeDestination", "\"/data\",\"restore\"\n", "line 1: its destination is neither"},
        MapCase{"UnclosedDestination", "\"/data\",\"/restore\n", "line 1: its destination does not end"},
        MapCase{"BadRange", "\"/data\",\"/r\",ten\n", "line 1: its byte range"},
        MapCase{"RangeEndingBeforeItsStart", "\"/data\",\"/r\",200,100\n", "line 1: its byte range ends"},
        MapCase{"EmptyRange", "\"/data\",\"/r\",0,0\n", "line 1: its byte range ends"},
        MapCase{"LongNumbers", "\"/data\",\"/r\",0099999999999999999999,100000000000000000000\n", ""},
        MapCase{"CarriageReturn", "\"/data\",\"/restore\"\r\n", "line 1: it ends with a carriage return"},
        MapCase{"NoEntry", "\n\n", "names no entry"},
        // Lines the restore itself would drop, and with them the job.
        MapCase{"RootSource", "\"/data\",\"/r\"\n\"/\",\"/r\"\n", "line 2: its source is /"},
        MapCase{"RootSourceWrittenTwice", "\"//\",\"/r\"\n", "line 1: its source is /"},
        MapCase{"ClimbingSource", "\"/data/../etc\",\"/r\"\n", "line 1: its source climbs with \"..\""},
        MapCase{"ClimbingDestination", "\"/data\",\"/r/x/../../etc\"\n", "line 1: its destination climbs"},
        MapCase{"DotsInNames", "\"/data/..a\",\"/r/b..\"\n", ""}),
    [](const ::testing::TestParamInfo<MapCase>& info) { return std::string(info.param.name); });

}  // namespace
