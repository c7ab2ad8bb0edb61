// The mapping of a mapped restore: every line form of the MapFile with its byte ranges and its malformed lines, the
// file checks, the XML entries and the synchronised-restore pairs, the lookup by the longest mapped ancestor, and byte
// ranges that belong to their own job only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "clRestore/objects/FsRestoreUnixObject.h"
#include "platform/log/LogWriter.h"
#include "platform/sync/CSyncRestorePathMapper.h"
#include "tests/unit/factory/NamingFixture.h"

namespace {

// Renders the mapping as "source=destination;" pairs in the std::map's key order, not the order of
// the MapFile, so "/gone=;/x=/y;" lists /gone first wherever it stood; an excluded source shows an
// empty destination.
std::string entriesText(const std::map<std::string, std::string>& mapping) {
    std::string out;
    for (const auto& entry : mapping) {
        out += entry.first + "=" + entry.second + ";";
    }
    return out;
}

// Reads fileRangeMap rather than the factory, so it shows any range still held, whichever job
// entered it. Each entry reads "source=start,end;", as in "/data=100,-1;", where an end of -1
// reads to the end of the file.
std::string rangesText() {
    std::string out;
    for (const auto& entry : fileRangeMap) {
        out += entry.first + "=" + std::to_string(entry.second.start) + "," + std::to_string(entry.second.end) + ";";
    }
    return out;
}

// A line with a NUL inside its source. sizeof counts that NUL and the terminator, so the table
// builds the content as std::string(kNulLine, sizeof - 1): the inner NUL is kept and only the
// terminator is dropped.
const char kNulLine[] = "\"/da\0ta\",\"/r\"\n";

// The content is the whole MapFile. Entries and ranges are the expected texts of entriesText and
// rangesText, with an empty text meaning none.
struct LineCase {
    const char* name;
    std::string content;
    std::string entries;
    std::string ranges;
    const char* line;  // a log line it writes; null: it refuses nothing
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

// Some rows pin down less obvious behaviour. A start with no end still logs the "ahead of end -1"
// line, yet keeps 100,-1. A second line for a source already entered adds neither its destination
// nor its range. A "\r\n" ending leaves the closing quote and the CR inside the destination.
const LineCase kLines[] = {
    {"Entry", "\"/data\",\"/restore\"\n", "/data=/restore;", "", nullptr},
    {"TrailingSlashesDropped", "\"/data/\",\"/restore/\"\n", "/data=/restore;", "", nullptr},
    {"SourceBackslashDropped", "\"/a\\\",\"/r\"\n", "/a=/r;", "", nullptr},
    {"RootDestinationKept", "\"/data\",\"/\"\n", "/data=/;", "", nullptr},
    {"EmptyDestinationExcludes", "\"/data\",\"\"\n", "/data=;", "",
     "srcTemp = /data and destTemp is empty, will not restore the src path"},
    {"RangeStartOnly", "\"/data\",\"/restore\",100\n", "/data=/restore;", "/data=100,-1;",
     "srcTemp = /data and destTemp = /restore start:100 end:-1 "},
    {"RangeStartOnlyIsCheckedAgainstItsEnd", "\"/data\",\"/restore\",100\n", "/data=/restore;", "/data=100,-1;",
     "Start position 100 ahead of end -1 for source [/data]. Reseting to end of file. Input line "
     "[\"/data\",\"/restore\",100]"},
    {"RangeStartAndEnd", "\"/data\",\"/restore\",100,200\n", "/data=/restore;", "/data=100,200;", nullptr},
    {"RangeEndBeforeStartReadsToTheEnd", "\"/data\",\"/restore\",100,50\n", "/data=/restore;", "/data=100,-1;",
     "Start position 100 ahead of end 50 for source [/data]. Reseting to end of file."},
    {"RangeWithBlanksAndSign", "\"/d\",\"/r\", +10, 20\n", "/d=/r;", "/d=10,20;", nullptr},
    {"RangeWithoutDigitsStartsAtZero", "\"/d\",\"/r\",abc\n", "/d=/r;", "/d=0,-1;", nullptr},
    {"FirstEntryForASourceStaysWhole", "\"/data\",\"/one\"\n\"/data\",\"/two\",5\n", "/data=/one;", "", nullptr},
    {"LastLineWithoutLineFeed", "\"/a\",\"/b\"\n\"/c\",\"/d\"", "/a=/b;/c=/d;", "", nullptr},
    {"CarriageReturnIsAnOrdinaryCharacter", "\"/data\",\"/restore\"\r\n", "/data=/restore\"\r;", "", nullptr},
    {"LinesWithoutTheSeparatorArePassedOver", "\n# comment\n; other\n/data,/restore\n\"/x\"\n", "", "", nullptr},
    {"NormalisedPaths", "\"/d//x/.\",\"/r//y/\"\n", "/d/x=/r/y;", "", nullptr},
    {"RelativeSourceRefused", "\"data\",\"/restore\"\n", "", "",
     "Specify absolute path for source.Ignoring line \"data\",\"/restore\""},
    {"RelativeDestinationRefused", "\"/data\",\"restore\"\n", "", "",
     "Specify absolute path for destination.Ignoring line \"/data\",\"restore\""},
    {"EmptySourceRefused", "\"\",\"/restore\"\n", "", "", "Source cannot be empty.Ignoring line"},
    {"RootSourceRefused", "\"/\",\"/restore\"\n", "", "", "Source cannot be empty.Ignoring line"},
    {"SourceClimbRefused", "\"/data/../etc\",\"/r\"\n", "", "", "A mapping path cannot climb with \"..\""},
    {"DestinationClimbRefused", "\"/data\",\"/r/../etc\"\n", "", "", "A mapping path cannot climb with \"..\""},
    {"RangeBeforeTheFileIsTheWholeFile", "\"/data\",\"/r\",-5\n", "/data=/r;", "",
     "Start position -5 is before the start of the file for source [/data]. Reseting to the whole file."},
    {"RangeBeforeTheFileWithAnEndIsTheWholeFile", "\"/data\",\"/r\",-5,10\n", "/data=/r;", "",
     "Start position -5 is before the start of the file for source [/data]. Reseting to the whole file."},
    {"NulByteRefused", std::string(kNulLine, sizeof(kNulLine) - 1), "", "", "A line cannot hold a NUL byte"},
};

class MapFileLines : public fcltest::NamingFixture, public ::testing::WithParamInterface<LineCase> {};

// The unmapped-data choice (2.0) is on too, so rows whose every line is refused still expect
// initialisation to answer 0.
TEST_P(MapFileLines, EnterWhatTheyName) {
    const LineCase& c = GetParam();
    fcltest::writeFile(scratch_ / "map", c.content);
    writeSettings("[TaskOptions]\n1 = " + (scratch_ / "map") + "\n2.0 = true\n");
    fcltest::NamingFactory& factory = makeNamingFactory(0);
    // The capture starts after the factory is made, so only what initialisation logs is checked.
    wzlog::ScopedCapture capture;
    EXPECT_EQ(factory.InitializeForMappedRestores(kJobId), 0);
    EXPECT_EQ(entriesText(factory.mapping()), c.entries);
    EXPECT_EQ(rangesText(), c.ranges);
    if (c.line != nullptr) {
        EXPECT_TRUE(capture->contains(c.line)) << c.line;
    } else {
        // Rows with no expected line must log no refusal at all, so lines without the quoted
        // separator are passed over silently rather than ignored with a message.
        EXPECT_FALSE(capture->contains("Ignoring"));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MapFileLines, ::testing::ValuesIn(kLines),
                         [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

class Mapping : public fcltest::NamingFixture {
protected:
    // Each call writes over the same map file and settings and replaces factory_, so a second call
    // in one test starts a new job. The `options` text is appended inside [TaskOptions] after the
    // MapFile key.
    fcltest::NamingFactory& mapFileFactory(const std::string& content, const std::string& options = "") {
        fcltest::writeFile(scratch_ / "map", content);
        writeSettings("[TaskOptions]\n1 = " + (scratch_ / "map") + "\n" + options);
        fcltest::NamingFactory& factory = makeNamingFactory(0);
        EXPECT_EQ(factory.InitializeForMappedRestores(kJobId), 0);
        return factory;
    }
    // The lookup's answer: the mapped path, "(excluded)", "(none)" or the id thrown.
    std::string lookUp(const std::string& item) {
        // "kept" tells a false answer, which must leave `to` untouched, apart from a true answer
        // with an empty `to`, which is an exclusion.
        std::string to = "kept";
        std::string from = item;
        try {
            if (!factory_->getMappingPath(to, from)) {
                EXPECT_EQ(to, "kept");
                return "(none)";
            }
            return to.empty() ? "(excluded)" : to;
        } catch (const ClExceptError& error) {
            return fcltest::thrownId(error);
        }
    }
};

// Each look-up logs its first key and what the item adds to it, at level 3.
TEST_F(Mapping, ALookUpLogsWhatItSearches) {
    mapFileFactory("\"/a\",\"/A\"\n");
    {
        // At level 3 the look-up of "/a/b/c" first searches its parent "/a/b" with "/c" left to
        // append. A look-up of "/a" searches "/a" itself with nothing to append.
        wzlog::ScopedCapture capture(3);
        EXPECT_EQ(lookUp("/a/b/c"), "/A/b/c");
        EXPECT_EQ(lookUp("/a"), "/A");
        EXPECT_TRUE(capture->contains("ToSearch [/a/b] ToAppend [/c]"));
        EXPECT_TRUE(capture->contains("ToSearch [/a] ToAppend []"));
    }
    // The same look-up at level 2 must log nothing of its search.
    wzlog::ScopedCapture quieter(2);
    EXPECT_EQ(lookUp("/a/b/c"), "/A/b/c");
    EXPECT_FALSE(quieter->contains("ToSearch"));
}

TEST_F(Mapping, LongestMappedAncestorDecides) {
    mapFileFactory("\"/a\",\"/A\"\n\"/a/b\",\"/B\"\n\"/data\",\"\"\n\"/deep/er/path/x\",\"/D\"\n");
    // Ancestors match whole components: "/a/bc" falls to "/a", not "/a/b". Names are normalised
    // before the search, so "/a/./b//c" and "/a/b/" find "/a/b". A ".." is thrown out rather than
    // resolved. A relative name finds nothing.
    const struct {
        const char* item;
        const char* expected;
    } cases[] = {
        {"/a/b/c", "/B/c"},
        {"/a/bc", "/A/bc"},
        {"/a", "/A"},
        {"/a/b", "/B"},
        {"/a/b/", "/B"},
        {"/data/x", "(excluded)"},
        {"/data", "(excluded)"},
        {"/zzz", "(none)"},
        {"/a/./b//c", "/B/c"},
        {"/a/b/../x", "#0x1700003e"},
        {"/deep/er/path/x/y", "/D/y"},
        {"relative", "(none)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lookUp(c.item), c.expected) << c.item;
    }
    // The loop ended with a name that found nothing, so the repeated look-up makes "/a/b/c" the
    // last one. After it, mappedPath holds the matched entry's destination, "/B".
    EXPECT_EQ(lookUp("/a/b/c"), "/B/c");
    EXPECT_EQ(factory_->mappedPath(), "/B");
}

TEST_F(Mapping, RangeOfADirectoryHoldsForEveryFileUnderIt) {
    // One range on a directory applies to a file two levels below it. The seen count starts at 0
    // after the look-up.
    mapFileFactory("\"/data\",\"/restore\",10,20\n");
    EXPECT_EQ(lookUp("/data/x/f"), "/restore/x/f");
    EXPECT_EQ(fileRange.start, 10);
    EXPECT_EQ(fileRange.end, 20);
    EXPECT_EQ(fileRange.seen, 0);
}

// A range belongs to the job whose MapFile names it: the next job's file of the same source is restored whole.
TEST_F(Mapping, RangesOfAnEarlierJobDoNotClipTheNext) {
    mapFileFactory("\"/data\",\"/restore\",100\n");
    EXPECT_EQ(lookUp("/data/f"), "/restore/f");
    EXPECT_EQ(fileRange.start, 100);
    // The second job's MapFile names no range, and rangesText being empty shows the first job's
    // range is gone. The same file is then read whole, from 0 to -1.
    mapFileFactory("\"/data\",\"/restore\"\n");
    EXPECT_EQ(rangesText(), "");
    EXPECT_EQ(lookUp("/data/f"), "/restore/f");
    EXPECT_EQ(fileRange.start, 0);
    EXPECT_EQ(fileRange.end, -1);
}

// A MapFile name under the scratch directory and a fragment its refusal must log.
struct FileCheck {
    const char* name;
    const char* line;
};

// A symbolic link is refused even though its target is a valid MapFile. Without the unmapped-data
// choice, each refusal makes initialisation answer -1, logs the file's name and leaves mapping
// off. Each pass makes a new factory over the new settings.
TEST_F(Mapping, MapFileMustBeARegularFile) {
    const std::string target = scratch_ / "real";
    fcltest::writeFile(target, "\"/a\",\"/b\"\n");
    ASSERT_EQ(symlink(target.c_str(), (scratch_ / "link").c_str()), 0);
    ASSERT_EQ(mkdir((scratch_ / "dir").c_str(), 0700), 0);
    const FileCheck checks[] = {{"missing", "does not exists"}, {"link", "is not a file"}, {"dir", "is not a file"}};
    for (const FileCheck& check : checks) {
        const std::string name = scratch_ / check.name;
        writeSettings("[TaskOptions]\n1 = " + name + "\n");
        fcltest::NamingFactory& factory = makeNamingFactory(0);
        wzlog::ScopedCapture capture;
        EXPECT_EQ(factory.InitializeForMappedRestores(kJobId), -1) << check.name;
        EXPECT_TRUE(capture->contains(check.line)) << check.name;
        EXPECT_TRUE(capture->contains(name)) << check.name;
        EXPECT_TRUE(capture->contains("User Selected Option not to restore Unmapped Data ")) << check.name;
        EXPECT_FALSE(factory.isFileMappingEnabled());
    }
}

// With the choice to restore unmapped data, a MapFile that gives nothing lets the job go on by the other rules.
TEST_F(Mapping, UnusableMapFileWithUnmappedDataGoesOn) {
    // The MapFile is missing but the unmapped-data choice is on. The [RestoreTask] section also
    // carries one XML entry.
    writeSettings("[TaskOptions]\n1 = " + (scratch_ / "missing") + "\n2.0 = true\n[RestoreTask]\n" +
                  "0x5e93ea78 = <MapFilePath sourcePath=\"/x\" destinationPath=\"/y\"/>\n");
    fcltest::NamingFactory& factory = makeNamingFactory(0);
    wzlog::ScopedCapture capture;
    EXPECT_EQ(factory.InitializeForMappedRestores(kJobId), 0);
    EXPECT_EQ(factory.restoreUnmappedData(), 1);
    EXPECT_TRUE(capture->contains("NoMappingData option set to =[1] "));
    EXPECT_EQ(entriesText(factory.mapping()), "/x=/y;") << "the XML entries are read all the same";
}

// The choice is set but no MapFile is named, so it is never read: it stays 0, is not logged, and
// mapping stays off.
TEST_F(Mapping, JobThatNamesNoMapFileNeverReadsTheUnmappedChoice) {
    writeSettings("[TaskOptions]\n2.0 = true\n");
    fcltest::NamingFactory& factory = makeNamingFactory(0);
    wzlog::ScopedCapture capture;
    EXPECT_EQ(factory.InitializeForMappedRestores(kJobId), 0);
    EXPECT_EQ(factory.restoreUnmappedData(), 0);
    EXPECT_FALSE(capture->contains("NoMappingData"));
    EXPECT_FALSE(factory.isFileMappingEnabled());
}

TEST_F(Mapping, XmlEntriesAreCheckedLikeLines) {
    // The entry whose destination is an escaped quote ends up as an exclusion. The entry with an
    // empty destination is refused as an invalid format, unlike a MapFile line, where an empty
    // destination excludes. The entry cut short logs a failed initialisation of the XML message,
    // yet initialisation still answers 0 and keeps the entries already read.
    writeSettings(
        "[RestoreTask]\n"
        "0x5e93ea78 = <MapFilePath sourcePath=\"/x/\" destinationPath=\"/y/\"/>\n"
        "0x5e93ea78 = <MapFilePath sourcePath=\"/gone\" destinationPath=\"&quot;\"/>\n"
        "0x5e93ea78 = <MapFilePath sourcePath=\"rel\" destinationPath=\"/z\"/>\n"
        "0x5e93ea78 = <MapFilePath sourcePath=\"/e\" destinationPath=\"\"/>\n"
        "0x5e93ea78 = <MapFilePath sourcePath=\"/up/..\" destinationPath=\"/z\"/>\n"
        "0x5e93ea78 = <MapFilePath sourcePath=\n");
    fcltest::NamingFactory& factory = makeNamingFactory(0);
    wzlog::ScopedCapture capture;
    EXPECT_EQ(factory.InitializeForMappedRestores(kJobId), 0);
    EXPECT_EQ(entriesText(factory.mapping()), "/gone=;/x=/y;");
    EXPECT_TRUE(capture->contains("Adding map srcTemp = /x and destTemp = /y"));
    EXPECT_TRUE(capture->contains("Specify absolute path for source.Ignoring map rel:/z"));
    EXPECT_TRUE(capture->contains("Invalid Format.Ignoring map /e:"));
    EXPECT_TRUE(capture->contains("A mapping path cannot climb with \"..\".Ignoring map"));
    EXPECT_TRUE(capture->contains("initialization of TMMsg::MapFilePath failed"));
    EXPECT_EQ(lookUp("/gone/f"), "(excluded)");
}

// A synchronised restore takes its path mapper's pairs and nothing else.
TEST_F(Mapping, SynchronisedRestoreTakesTheMappersPairs) {
    // The mapper's first source keeps its trailing slash in the log but is entered as "/s". The
    // MapFile named in the settings is never opened, which the absent "mappingFile=" line shows.
    companion()._syncRestore = true;
    CSyncRestorePathMapper* mapper = new CSyncRestorePathMapper(kJobId);
    mapper->GetMappedPaths().push_back(SrcDestMap{"/s/", "/t"});
    mapper->GetMappedPaths().push_back(SrcDestMap{"/u", "/v"});
    companion().SetSyncPathMapper(mapper);
    fcltest::writeFile(scratch_ / "map", "\"/a\",\"/b\"\n");
    writeSettings("[TaskOptions]\n1 = " + (scratch_ / "map") + "\n");
    fcltest::NamingFactory& factory = makeNamingFactory(0);
    wzlog::ScopedCapture capture;
    EXPECT_EQ(factory.InitializeForMappedRestores(kJobId), 0);
    EXPECT_EQ(entriesText(factory.mapping()), "/s=/t;/u=/v;");
    EXPECT_TRUE(capture->contains("Inserting map entry, SrcPath=/s/, DestPath=/t"));
    EXPECT_FALSE(capture->contains("mappingFile="));
    EXPECT_EQ(lookUp("/s/x"), "/t/x");
}

}  // namespace
