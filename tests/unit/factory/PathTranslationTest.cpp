// Path translation by the job's path mode: source paths and strip levels, options, the job's kind and the item's
// header in; the destination path, an empty one (no destination) or the per-item id thrown out. Hostile tails never
// leave the destination.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log/LogWriter.h"
#include "protocol/FsrMessages.h"
#include "tests/unit/factory/NamingFixture.h"

namespace {

// Each value selects one setting that setKind makes before the factory is built; Plain changes
// nothing, so those rows run with the fixture's defaults.
enum class Kind { Plain, MySql, Fbr, HBase, ContentIndexing, Salesforce, Spanner, Greenplum, Silo, Photo, CacheDb };

// Options of a flat restore; the rows add further FSR_OPT_ bits to this value for component
// indexing, index reconstruction and the common strip level.
const unsigned long kOut = FSR_OPT_OUT_OF_PLACE;
// Options of the strip-level rows; the synthetic-full, destination-is-file and
// particular-application rows start from this value too.
const unsigned long kKeep = FSR_OPT_OUT_OF_PLACE | FSR_OPT_KEEP_DIR_STRUCTURE;
// Mode given both to translate and, when a header is made, to the header; kDir rows show a
// directory keeping its trailing slash, as "/home/u/d" becomes "/r/d/".
const unsigned short kFile = 0x8000;
const unsigned short kDir = 0x4000;
// A 1021-byte name; the row that uses it expects every byte of it after "/r/", so no length limit
// cuts the name.
const std::string kLongName(1021, 'a');
// A 963-byte source path ("/p/" plus 960 bytes); its row expects an item under "/p" to be stripped
// by this source's level.
const std::string kLongSource = "/p/" + std::string(960, 'x');

// One row of the table: the job's set-up, the item given to translate and what must come out,
// including one log line.
struct TranslationCase {
    const char* name;
    // Space-separated source records, each a path and its strip level after the colon; in the row
    // whose name says so, "-" stands for a record without text.
    std::string sources;  // "path:strip ..."
    unsigned long options;
    Kind kind;
    // The item's path as given to translate; the header, when there is one, holds a separate name.
    std::string from;
    unsigned short mode;
    const char* headerName;  // null: no header
    // Reaches translate only through the header, so it matters only in rows that set headerName.
    uint32_t flags2;
    std::string expected;  // "" no destination, "#0x..." the id thrown; "/r" is the destination here and below
    const char* line;      // a log line the case writes, or null
};

// gtest finds this overload by argument lookup and prints only the row's name when a case fails,
// instead of each field.
void PrintTo(const TranslationCase& c, std::ostream* os) {
    *os << c.name;
}

// Strip levels count names from the root: "/home/u/d/f" with "/home/u:2" loses "home" and "u" to
// give "/r/d/f"; "/data/x/f" with "/data:5" runs out at depth 3 and keeps only "f". Each row's
// name becomes its test's name, so names must be unique and made only of letters, digits and
// underscores.
const TranslationCase kCases[] = {
    // Strip levels.
    {"StripsOneLevel", "/data:1 /home/u:2", kKeep, Kind::Plain, "/data/x/f", kFile, nullptr, 0, "/r/x/f",
     "Final toPath=[/r/x/f]"},
    {"StripsTwoLevels", "/data:1 /home/u:2", kKeep, Kind::Plain, "/home/u/d/f", kFile, nullptr, 0, "/r/d/f", nullptr},
    {"DirectoryKeepsItsSlash", "/data:1 /home/u:2", kKeep, Kind::Plain, "/home/u/d", kDir, nullptr, 0, "/r/d/",
     nullptr},
    // A strip level that reaches an item's depth, or goes beyond it, leaves its last name; only a directory whose
    // depth it equals is the destination itself.
    {"StripBeyondDepthLeavesTheLastName", "/data:5", kKeep, Kind::Plain, "/data/x/f", kFile, nullptr, 0, "/r/f",
     "Final toPath=[/r/f]"},
    {"StripToTheDepthLeavesTheLastName", "/data:3", kKeep, Kind::Plain, "/data/x/f", kFile, nullptr, 0, "/r/f",
     nullptr},
    {"StripBeyondDepthLeavesADirectoryItsLastName", "/data:5", kKeep, Kind::Plain, "/data/x", kDir, nullptr, 0, "/r/x",
     nullptr},
    {"StripToTheDepthMakesADirectoryTheDestination", "/data:2", kKeep, Kind::Plain, "/data/x", kDir, nullptr, 0, "/r/",
     nullptr},
    {"UnmatchedItemStripsOne", "/data:1 /home/u:2", kKeep, Kind::Plain, "/other/f", kFile, nullptr, 0, "/r/f", nullptr},
    {"ShorterThanEverySourceHasNoDestination", "/data:1 /home/u:2", kKeep, Kind::Plain, "/a/b", kFile, nullptr, 0, "",
     nullptr},
    {"CommonStripLevelOfTheFirstSource", "/a:2 /b:0", kOut | FSR_OPT_COMMON_STRIP_LEVEL, Kind::Plain, "/b/x/f", kFile,
     nullptr, 0, "/r/f", nullptr},
    {"RecordWithoutTextIsPassedOver", "- /data:1 -", kKeep, Kind::Plain, "/data/x/f", kFile, nullptr, 0, "/r/x/f",
     nullptr},
    {"NormalisedNameIsSelected", "/data:1", kKeep, Kind::Plain, "/data//x/./f", kFile, nullptr, 0, "/r/x/f", nullptr},
    {"LongNameKeepsEveryByte", "/data:1", kKeep, Kind::Plain, "/data/" + kLongName, kFile, nullptr, 0,
     "/r/" + kLongName, nullptr},
    {"LongSourceMatchesUnderItsParent", kLongSource + ":1", kKeep, Kind::Plain, "/p/y/f", kFile, nullptr, 0, "/r/y/f",
     nullptr},
    {"RootHasNoDestination", "/data:1", kKeep, Kind::Plain, "/", kFile, nullptr, 0, "", nullptr},
    {"SingleNameWithBackslashesBecomesLevels", "/data:1", kKeep, Kind::Plain, "dir\\file", kFile, nullptr, 0,
     "/r/dir/file", nullptr},
    {"LongPathItemIsSearchedByItsHeaderName", "/data:2", kKeep, Kind::Plain, "/zz/a/f", kFile, "/data/x",
     CXHDR_F2_LONG_PATH, "/r/f", nullptr},
    // Hostile tails.
    {"DotDotInTheSourceIsRefused", "/data:1", kKeep, Kind::Plain, "/data/../etc/passwd", kFile, nullptr, 0,
     "#0x1700003e", "climbs"},
    {"DotDotBelowTheStripIsRefused", "/data:1", kKeep, Kind::Plain, "/data/x/../../../etc", kFile, nullptr, 0,
     "#0x1700003e", nullptr},
    {"RelativeClimbIsRefused", "/data:1", kKeep, Kind::Plain, "a/../../x", kFile, nullptr, 0, "#0x1700003e", nullptr},
    {"BackslashClimbIsRefused", "/data:1", kKeep, Kind::Plain, "..\\..\\etc\\passwd", kFile, nullptr, 0, "#0x1700003e",
     "climbs"},
    {"FlatDotDotIsRefused", "", kOut, Kind::Plain, "/a/..", kFile, nullptr, 0, "#0x1700003e", nullptr},
    // Flat restores.
    {"FlatKeepsTheBaseName", "", kOut, Kind::Plain, "/a/b/c.txt", kFile, nullptr, 0, "/r/c.txt", nullptr},
    {"FlatWithoutBaseNameIsTheDestination", "", kOut, Kind::Plain, "abc", kFile, nullptr, 0, "/r/",
     "Could not get basename from abc"},
    // Component indexing.
    {"ComponentIndexingKeepsTheLastTwoNames", "", kOut | FSR_OPT_COMPONENT_INDEXING | FSR_OPT_INDEX_CACHE, Kind::Plain,
     "/x/y/z", kFile, nullptr, 0, "/r/y/z", "Component indexing path to restore [/r/y/z]"},
    {"ComponentIndexingOneName", "", kOut | FSR_OPT_COMPONENT_INDEXING | FSR_OPT_INDEX_CACHE, Kind::Plain, "/z", kFile,
     nullptr, 0, "", "(CIR1) path in the file header is invalid [/z]"},
    {"ComponentIndexingRelativeName", "", kOut | FSR_OPT_COMPONENT_INDEXING | FSR_OPT_INDEX_CACHE, Kind::Plain, "a/z",
     kFile, nullptr, 0, "", "(CIR2) path in the file header is invalid [a/z]"},
    // Index reconstruction.
    {"IndexReconstruction", "/x:0", kOut | FSR_OPT_INDEX_RECONSTRUCTION, Kind::Plain, "%IDXDB%/db/f", kFile, nullptr, 0,
     "/r/db/f", nullptr},
    {"IndexReconstructionMarkerWithoutSeparator", "/x:0", kOut | FSR_OPT_INDEX_RECONSTRUCTION, Kind::Plain,
     "pre/%IDXDB%db/f", kFile, nullptr, 0, "/r/db/f", nullptr},
    {"IndexReconstructionThatRunsOutJoinsWithASeparator", "/x:5", kOut | FSR_OPT_INDEX_RECONSTRUCTION, Kind::Plain,
     "%IDXDB%/db/f", kFile, nullptr, 0, "/r/f", nullptr},
    {"IndexReconstructionBackslashTailStaysInside", "/x:0", kOut | FSR_OPT_INDEX_RECONSTRUCTION, Kind::Plain,
     "%IDXDB%\\..\\..\\x", kFile, nullptr, 0, "/r/\\..\\..\\x", nullptr},
    {"IndexReconstructionWithoutMarker", "/x:0", kOut | FSR_OPT_INDEX_RECONSTRUCTION, Kind::Plain, "/db/f", kFile,
     nullptr, 0, "", "Unexpected error: Wrong source path specified"},
    // Modes that keep the path or name nothing.
    {"SyntheticFullKeepsThePath", "/a:1", kKeep | FSR_OPT_SYNTHETIC_FULL, Kind::Plain, "/a//b", kFile, nullptr, 0,
     "/a/b", nullptr},
    {"DestinationThatIsTheFileNamesNothingHere", "/a:1", kKeep | FSR_OPT_DEST_IS_FILE, Kind::Plain, "/a/b", kFile,
     nullptr, 0, "", "translatePathname() is called for DMR-triggered restores!"},
    {"ContentIndexingKeepsThePath", "/a:1", kKeep, Kind::ContentIndexing, "/a/b", kFile, nullptr, 0, "/a/b", nullptr},
    {"HBaseIncrementalName", "/hb:1", kKeep, Kind::HBase, "/hb/~INCREMENTAL~/t/f", kFile, nullptr, 0, "/t/f",
     " HBase incremental restore [/t/f] "},
    // Jobs of particular applications.
    {"MySqlIsSearchedUnderNoBrowse", "/+NOBROWSE+/db:2", kKeep, Kind::MySql, "/db/t", kFile, nullptr, 0, "/r/t",
     "src.path=[/+NOBROWSE+/db/t]"},
    {"MySqlKeyAlreadyUnderNoBrowse", "/+NOBROWSE+/db:2", kKeep, Kind::MySql, "/+NOBROWSE+/db/t", kFile, nullptr, 0,
     "/r/t", nullptr},
    {"SalesforceStripsNothing", "/data:1", kKeep, Kind::Salesforce, "/data/x", kFile, nullptr, 0, "/r/data/x", nullptr},
    {"SpannerStripsNothing", "/data:1", kKeep, Kind::Spanner, "/data/x", kFile, nullptr, 0, "/r/data/x", nullptr},
    {"GreenplumTakesTheDestination", "/data:1", kKeep, Kind::Greenplum, "/data/x", kFile, nullptr, 0, "/r", nullptr},
    {"FbrWithItsVolumeGroup", "/vg1/data:1", kKeep, Kind::Fbr, "/data/x/f", kFile, nullptr, 0, "/r/data/x/f",
     "FBR set stripLevel = [1]"},
    {"FbrWithAnotherVolumeGroup", "/vg1/data:1", kKeep, Kind::Fbr, "/vg2/data/x", kFile, nullptr, 0, "/r/data/x",
     "FBR set stripLevel = [2]"},
    {"FbrUnknownStripsNothing", "/vg1/data:1", kKeep, Kind::Fbr, "/zz/q", kFile, nullptr, 0, "/r/zz/q",
     "Can't find strip level for [/zz/q]. Set stripLevel as 0 for it."},
    {"SiloTranslationFailureNamesNothing", "/a:1", kOut, Kind::Silo, "/x/MPATHID_1/f", kFile, nullptr, 0, "",
     "Could not translate path name /x/MPATHID_1/f for silo restore!"},
    {"SiloDatabasePathIsStripped", "/WZ_SIDB:1", kKeep, Kind::Silo, "\\WZ_SIDB\\x\\f", kFile, nullptr, 0, "/r/x/f",
     nullptr},
    {"SiloDatabaseBackslashClimbIsRefused", "/WZ_SIDB:1", kKeep, Kind::Silo, "\\WZ_SIDB\\..\\..\\f", kFile, nullptr, 0,
     "#0x1700003e", nullptr},
    {"PhotoFailureNamesNothing", "/a:1", kKeep, Kind::Photo, "/a/img.jpg", kFile, nullptr, 0, "",
     "TranslateIphotoPath failed"},
    // Index-cache database restores.
    {"IndexCacheStripsByTheHeaderDepth", "/data:1", kKeep, Kind::CacheDb, "/data/a/b/f", kFile, "/data/a/b/f", 0,
     "/r/f", nullptr},
    {"IndexCacheUnmatchedTakesTheFirstSource", "/data:2", kKeep, Kind::CacheDb, "/other/x/f", kFile, nullptr, 0, "/r/f",
     nullptr},
    {"IndexCacheNameWithoutSeparatorCannotBeStripped", "/d:1", kKeep, Kind::CacheDb, "/d/f", kFile, "f", 0,
     "#0x17000039", "could not strip 1 levels off path f"},
};

// The fixture's NamingFixture base supplies the sources, the job, the companion object and
// translate; the parameter interface hands each test one row of kCases.
class Translation : public fcltest::NamingFixture, public ::testing::WithParamInterface<TranslationCase> {
protected:
    // The test calls this after addSources and before makeNamingFactory, so the factory is built
    // with the kind already set.
    void setKind(Kind kind) {
        // A reference, so each flag below is set on the fixture's own companion and not on a copy.
        FclRestoreUNIX& c = companion();
        switch (kind) {
            case Kind::Plain:
                break;
            case Kind::MySql:
                // The MySql rows expect the "+NOBROWSE+" search that follows from this app type;
                // the number is used as the rows need it.
                initData().appType = 104;
                break;
            case Kind::Fbr:
                // With this app type the Fbr rows log the strip level found for the item's volume
                // group, or 0 when none matches.
                initData().appType = 106;
                break;
            case Kind::HBase:
                c._hbaseRestore = true;
                break;
            case Kind::ContentIndexing:
                c._contentIndexingRestore = true;
                break;
            case Kind::Salesforce:
                c._destAppType = 134;
                break;
            case Kind::Spanner:
                c._cloudInstanceType = 37;
                break;
            case Kind::Greenplum:
                c._greenplumRestoreOption = 1;
                break;
            case Kind::Silo:
                // Unlike the other kinds, a silo restore is flagged on the job itself and not on
                // the companion.
                job_._siloJob = true;
                break;
            case Kind::Photo:
                c._iphotoFileRestore = true;
                break;
            case Kind::CacheDb:
                c._cacheDbRestore = true;
                break;
        }
    }
};

// Runs one row: sets up sources, kind and options, builds the factory, translates the item and
// compares the result and one log line.
TEST_P(Translation, GivesTheDestinationOfTheMode) {
    const TranslationCase& c = GetParam();
    addSources(c.sources);
    setKind(c.kind);
    makeNamingFactory(c.options);
    // Left unfilled unless the row names a header; translate then receives null and works from the
    // path alone.
    CXFileHeader header;
    CXFileHeader* given = nullptr;
    if (c.headerName != nullptr) {
        // Only the header route copies mode and flags2, so CXHDR_F2_LONG_PATH reaches translate
        // only in a row that also gives a header name.
        strcpy(header.name, c.headerName);
        header.mode = c.mode;
        header.flags2 = c.flags2;
        given = &header;
    }
    // Started before translate so that every line written during the call is held for the check
    // below.
    wzlog::ScopedCapture capture;
    // The expected text goes through inDest so "/r" in the table matches the fixture's
    // destination.
    EXPECT_EQ(translate(c.from, c.mode, given), inDest(c.expected));
    if (c.line != nullptr) {
        // Log lines go through inDest too, because some hold destination paths, such as "Final
        // toPath=[/r/x/f]".
        EXPECT_TRUE(capture->contains(inDest(c.line))) << c.line;
    }
}

// The name generator turns each row's name into the test's suffix, as
// "Table/Translation.GivesTheDestinationOfTheMode/StripsOneLevel".
INSTANTIATE_TEST_SUITE_P(Table, Translation, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TranslationCase>& info) { return info.param.name; });

// Tests here change state between calls on one factory or across factories, so they do not fit the
// table.
class TranslationState : public fcltest::NamingFixture {};

// The comparator follows the job's case mode: an item of another case matches only while it is off.
TEST_F(TranslationState, CaseInsensitiveSearchMatchesAnotherCase) {
    addSources("/data:2");
    fcltest::NamingFactory& factory = makeNamingFactory(kKeep);
    EXPECT_EQ(translate("/Data/x/F"), inDest("/r/x/F")) << "no match: strip level 1 of an unmatched item";
    // With case-sensitive search "/Data" does not match "/data", so the unmatched rule strips 1
    // and gives "/r/x/F"; once it is off, "/data:2" matches and strips "Data" and "x", giving
    // "/r/F".
    factory.setCaseSensitive(false);
    EXPECT_EQ(translate("/Data/x/F"), inDest("/r/F"));
}

// The shortest source path is measured once per process and kept for later jobs, until the job start resets it.
TEST_F(TranslationState, ShortestSourcePathIsKeptUntilReset) {
    addSources("/data:1 /home/u:2");
    makeNamingFactory(kKeep);
    // "/z/z" is 4 bytes, shorter than both "/data" (5) and "/home/u" (7), so it has no
    // destination; the call also records the shortest length, 5.
    EXPECT_EQ(translate("/z/z"), "");
    EXPECT_EQ(MinSrcPathSize, 5);
    // Zeroes the process-wide value, so the next job measures its own sources again.
    resetProcessRestoreState();
    EXPECT_EQ(MinSrcPathSize, 0);
}

// A route that fails never hands back what the caller's string held: that would be the name of the item before.
TEST_F(TranslationState, FailedRoutesNeverKeepTheCallersName) {
    // Both options are ones the table shows ending with an empty result: destination-is-file
    // always does, and index reconstruction does for a path without the marker.
    const unsigned long failing[] = {kKeep | FSR_OPT_DEST_IS_FILE, kOut | FSR_OPT_INDEX_RECONSTRUCTION};
    for (unsigned long options : failing) {
        makeNamingFactory(options);
        // The fourth argument pre-fills the result string with an earlier item's name; an empty
        // result shows the route cleared it before failing.
        EXPECT_EQ(translate("/no/marker", kFile, nullptr, "/r/previous/item"), "") << options;
    }
}

// Names are held beneath the destination's normal form, whatever form it is given in and however it changes.
TEST_F(TranslationState, ADestinationThatIsNotNormalHoldsItsItems) {
    addSources("/data:1");
    // Two non-normal spellings of the same destination; each run builds a new factory with that
    // spelling.
    for (const char* form : {"/r/./", "/r//"}) {
        const std::string dest = inDest(form);
        fcltest::NamingFactory& factory = makeNamingFactory(kKeep, dest.c_str());
        EXPECT_EQ(translate("/data/x/f"), inDest("/r/x/f")) << dest;
        std::string other = "/s/./";
        // setDestDir takes a writable char pointer, hence &other[0]; a 0 return is the condition
        // for the check after it.
        ASSERT_EQ(factory.setDestDir(&other[0]), 0);
        // "/s" is given directly, not through inDest, so the result is compared with the literal
        // normal form "/s/x/f".
        EXPECT_EQ(translate("/data/x/f"), "/s/x/f") << dest;
    }
}

TEST_F(TranslationState, WithoutAJobTheStripRulesAlone) {
    addSources("/data:1");
    // The third argument false builds the factory without a job, as the test's name says; the null
    // keeps the fixture's default destination.
    makeNamingFactory(kKeep, nullptr, false);
    EXPECT_EQ(translate("/data/x/f"), inDest("/r/x/f"));
    // Even without a job, a path that climbs above its source is refused with the same id the
    // table rows expect.
    EXPECT_EQ(translate("/data/../x"), "#0x1700003e");
}

}  // namespace
