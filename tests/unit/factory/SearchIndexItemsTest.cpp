// The names of a search-index item come from the job's index: in place the file's real location, out of place a
// path under the destination. What the index cannot place fails the item; nothing it answers leads outside.
#include <sys/stat.h>
#include <utime.h>

#include <boost/make_shared.hpp>

#include "clRestore/objects/FsRestoreObject.h"
#include "clRestore/support/ClExceptError.h"
#include "clRestore/support/ItemErrorIds.h"
#include "platform/apps/SearchIndexTable.h"
#include "platform/apps/SolrIndexClients.h"
#include "platform/support/FXErrorUtil.h"
#include "protocol/FsrMessages.h"
#include "tests/unit/factory/JobFactoryFixture.h"

namespace {

using wzsearch::IndexFile;

// Bit 40, set in the header's flags for rows marked troubleshooting; every other row leaves the
// flags at zero.
const uint64_t kTroubleshooting = 1ULL << 40;
// The option bit the cases call overwrite, added through moreOptions; only the cloud-segment rows
// about newer copies use it.
const unsigned long kOverwrite = 0x4;
// The item's mtime; placeOnDisk stamps a Newer copy 60 seconds later and a SameTime copy with this
// exact value.
const uint32_t kItemTime = 1600000000;

// How useIndex sets the job up: SingleNode and Cloud give it an index client, and None flags the
// index restore but gives it no client.
enum class Index { SingleNode, Cloud, None };
// What placeOnDisk puts at the file's actual path before the item is named.
enum class OnDisk { Nothing, Newer, SameTime };

// One row of kCases; the last three fields have defaults, so most rows give only the first six.
struct ItemCase {
    const char* name;
    Index index;
    bool outOfPlace;
    std::vector<IndexFile> files;  // "{S}" in a path stands for the scratch directory
    // Also passed through scratch, so a troubleshooting item can be named under the scratch
    // directory.
    std::string item;              // the header's name
    // "{D}/..." or "{S}/..." the name given; "#0x..." the id thrown; "failed #0x..." no object, with that id.
    std::string expected;
    bool troubleshooting = false;
    unsigned long moreOptions = 0;
    OnDisk onDisk = OnDisk::Nothing;  // at the file's actual path, before the item is named
};

// Failures name the case, not its bytes.
void PrintTo(const ItemCase& c, std::ostream* out) {
    *out << c.name;
}

// Builds an index entry mapping the item's dummy path to its actual one; kind defaults to index
// data, and only the newer-copy rows pass another kind.
IndexFile entry(const std::string& dummy, const std::string& actual, int kind = wzsearch::kKindIndexData) {
    IndexFile file;
    file.dummyPath = dummy;
    file.actualPath = actual;
    file.kind = kind;
    return file;
}

// This and the two helpers below take the entry by value and return it with one flag set, so they
// nest, as in unmapped(lookupFails(entry(...))).
IndexFile unmapped(IndexFile file) {
    file.unmapped = true;
    return file;
}

IndexFile lookupFails(IndexFile file) {
    file.lookupFails = true;
    return file;
}

IndexFile parseFails(IndexFile file) {
    file.parseFails = true;
    return file;
}

// Formats an id as "#0x" and lowercase hex, the same form nameOf returns, so ids compare as text.
std::string idText(unsigned long id) {
    char text[32];
    snprintf(text, sizeof text, "#0x%lx", id);
    return text;
}

// Replaces every occurrence; the search resumes after the inserted value, so a value that holds
// the placeholder is not expanded again. "{S}/a" with "/tmp/x" gives "/tmp/x/a".
std::string substituted(std::string text, const std::string& placeholder, const std::string& value) {
    for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
    return text;
}

// Out of place, a drive path loses its letter and goes under "Troubleshooting" with its
// backslashes kept: "D:\\logs\\a.txt" becomes "{D}/Troubleshooting/logs\\a.txt", while an index
// path such as "/core1/data/seg" goes straight under the destination.
const std::vector<ItemCase> kCases = {
    {"InPlaceTheRealLocation",
     Index::SingleNode,
     false,
     {entry("/dummy/core1/seg", "{S}/index/seg")},
     "/dummy/core1/seg",
     "{S}/index/seg"},
    {"InPlaceUnmapped",
     Index::SingleNode,
     false,
     {unmapped(entry("/dummy/core1/seg", "{S}/index/seg"))},
     "/dummy/core1/seg",
     idText(fclitem::kNoDestination)},
    {"InPlaceUnknownToTheIndex",
     Index::SingleNode,
     false,
     {entry("/dummy/core1/seg", "{S}/index/seg")},
     "/dummy/core9/seg",
     "failed " + idText(fclitem::kItemFailed)},
    {"InPlaceLookupFails",
     Index::SingleNode,
     false,
     {lookupFails(entry("/dummy/core1/seg", "{S}/index/seg"))},
     "/dummy/core1/seg",
     "failed " + idText(fclitem::kItemFailed)},
    {"InPlaceTroubleshootingKeepsItsName",
     Index::SingleNode,
     false,
     {entry("/dummy/core1/seg", "{S}/index/seg")},
     "{S}/logs/solr.log",
     "{S}/logs/solr.log",
     true},
    {"InPlaceRelativeLocation",
     Index::SingleNode,
     false,
     {entry("/dummy/core1/seg", "index/seg")},
     "/dummy/core1/seg",
     idText(fclitem::kItemFailed)},
    {"InPlaceLocationClimbs",
     Index::SingleNode,
     false,
     {entry("/dummy/core1/seg", "{S}/index/../../etc/seg")},
     "/dummy/core1/seg",
     idText(fclitem::kNameRefused)},
    {"InPlaceNoLocation",
     Index::SingleNode,
     false,
     {entry("/dummy/core1/seg", "")},
     "/dummy/core1/seg",
     idText(fclitem::kItemFailed)},
    {"InPlaceWithoutAClient",
     Index::None,
     false,
     {entry("/dummy/core1/seg", "{S}/index/seg")},
     "/dummy/core1/seg",
     "failed " + idText(fclitem::kItemFailed)},
    {"OutOfPlaceUnderTheDestination",
     Index::SingleNode,
     true,
     {entry("/dummy/core1/seg", "/core1/data/seg")},
     "/dummy/core1/seg",
     "{D}/core1/data/seg"},
    {"OutOfPlaceUnmapped",
     Index::SingleNode,
     true,
     {unmapped(entry("/dummy/core1/seg", "/core1/data/seg"))},
     "/dummy/core1/seg",
     idText(fclitem::kNoDestination)},
    {"OutOfPlaceLocationClimbsOut",
     Index::SingleNode,
     true,
     {entry("/dummy/core1/seg", "../../etc/cron.d/seg")},
     "/dummy/core1/seg",
     idText(fclitem::kNameRefused)},
    {"OutOfPlaceUnknownFails",
     Index::SingleNode,
     true,
     {entry("/dummy/core1/seg", "/core1/seg")},
     "/dummy/core9/seg",
     "failed " + idText(fclitem::kItemFailed)},
    {"OutOfPlaceUnknownFailsEvenAsTroubleshooting",
     Index::SingleNode,
     true,
     {entry("/dummy/core1/seg", "/c/seg")},
     "/logs/solr.log",
     "failed " + idText(fclitem::kItemFailed),
     true},
    {"OutOfPlaceDrivePathGoesToTroubleshooting",
     Index::SingleNode,
     true,
     {entry("/dummy/core1/seg", "/c/seg")},
     "D:\\logs\\a.txt",
     "{D}/Troubleshooting/logs\\a.txt"},
    {"OutOfPlaceDrivePathClimbingOutOfTroubleshooting",
     Index::SingleNode,
     true,
     {entry("/dummy/core1/seg", "/c/seg")},
     "D:\\../x",
     idText(fclitem::kNameRefused)},
    {"OutOfPlaceDrivePathUnmappedHasNoDestination",
     Index::SingleNode,
     true,
     {unmapped(lookupFails(entry("D:\\logs\\a.txt", "/c/a.txt")))},
     "D:\\logs\\a.txt",
     idText(fclitem::kNoDestination)},
    {"OutOfPlaceCloudKeepsItsOrdinaryName",
     Index::Cloud,
     true,
     {entry("/dummy/coll/seg", "/elsewhere/seg")},
     "/dummy/coll/seg",
     "{D}/seg"},
    {"InPlaceCloudTheRealLocation",
     Index::Cloud,
     false,
     {entry("/dummy/coll/seg", "{S}/coll/seg")},
     "/dummy/coll/seg",
     "{S}/coll/seg"},
    {"InPlaceCloudUnmappedByTheParse",
     Index::Cloud,
     false,
     {unmapped(entry("/dummy/coll/seg", "{S}/coll/seg"))},
     "/dummy/coll/seg",
     idText(fclitem::kNoDestination)},
    {"InPlaceCloudUnparsedTroubleshootingTakesTheRealLocation",
     Index::Cloud,
     false,
     {parseFails(entry("/dummy/coll/seg", "{S}/coll/seg"))},
     "/dummy/coll/seg",
     "{S}/coll/seg",
     true},
    {"InPlaceCloudUnparsedFails",
     Index::Cloud,
     false,
     {parseFails(entry("/dummy/coll/seg", "{S}/coll/seg"))},
     "/dummy/coll/seg",
     "failed " + idText(fclitem::kItemFailed)},
    {"InPlaceCloudNewerCopyOnDiskStays",
     Index::Cloud,
     false,
     {entry("/dummy/coll/seg", "{S}/coll/seg", wzsearch::kKindCloudSegment)},
     "/dummy/coll/seg",
     idText(fclitem::kSkippedExisting),
     false,
     kOverwrite,
     OnDisk::Newer},
    {"InPlaceCloudCopyOfTheSameTimeIsReplaced",
     Index::Cloud,
     false,
     {entry("/dummy/coll/seg", "{S}/coll/seg", wzsearch::kKindCloudSegment)},
     "/dummy/coll/seg",
     "{S}/coll/seg",
     false,
     kOverwrite,
     OnDisk::SameTime},
    {"InPlaceCloudNewerCopyWithoutOverwriteIsNotJudgedHere",
     Index::Cloud,
     false,
     {entry("/dummy/coll/seg", "{S}/coll/seg", wzsearch::kKindCloudSegment)},
     "/dummy/coll/seg",
     "{S}/coll/seg",
     false,
     0,
     OnDisk::Newer},
    {"InPlaceCloudNewerCopyOfAnotherKindIsNotJudged",
     Index::Cloud,
     false,
     {entry("/dummy/coll/seg", "{S}/coll/seg", wzsearch::kKindMetadata)},
     "/dummy/coll/seg",
     "{S}/coll/seg",
     false,
     kOverwrite,
     OnDisk::Newer},
};

// The index entries live outside the fixture, in wzsearch, so each test adds its own and the
// destructor removes them.
class SearchIndexItems : public fcltest::JobFactoryFixture, public ::testing::WithParamInterface<ItemCase> {
protected:
    // Without this, entries added by one case would still be known to the index in the next.
    ~SearchIndexItems() override { wzsearch::clearIndex(); }

    std::string scratch(const std::string& text) const { return substituted(text, "{S}", scratch_.path()); }

    // Sets the companion's restore flag for the chosen kind, then hands the job an index object if
    // there is one.
    void useIndex(Index kind) {
        boost::shared_ptr<IDBBackup> index;
        if (kind == Index::Cloud) {
            companion()._solrCloudRestore = true;
            index = boost::make_shared<CSolrCloudApi>(5, "", nullptr, false);
        } else {
            // Index::None also lands here, so the job is flagged as an index restore but gets no
            // client, which the "WithoutAClient" row expects to fail.
            companion()._solrDBRestore = true;
            if (kind == Index::SingleNode) {
                index = boost::make_shared<CSolrIndexApi>(5, "", "", nullptr, false);
            }
        }
        // With no object built, SetSolrIndexDB is never called and the job keeps no index.
        if (index) {
            job_.SetSolrIndexDB(index);
        }
    }

    // Creates just the file's parent directory, which the assertion requires to be new, then
    // writes the file and stamps it.
    void placeOnDisk(const std::string& path, OnDisk what) {
        if (what == OnDisk::Nothing) {
            return;
        }
        ASSERT_EQ(mkdir(path.substr(0, path.rfind('/')).c_str(), 0755), 0);
        fcltest::writeFile(path, "on disk");
        const time_t when = what == OnDisk::Newer ? kItemTime + 60 : kItemTime;
        const utimbuf times = {when, when};
        // Sets both access and modification time to the chosen value, so the newer-copy comparison
        // sees exactly kItemTime or kItemTime+60.
        ASSERT_EQ(utime(path.c_str(), &times), 0);
    }

    // The item's name as the factory gives it, or how it failed (see ItemCase::expected).
    std::string nameOf(FsRestoreUnixObjectsFactory& factory, CXFileHeader& item) {
        try {
            // Three outcomes map onto ItemCase::expected: a thrown ClExceptError gives "#0x...", a
            // null object gives "failed #0x..." with the factory's code, and otherwise the name.
            std::unique_ptr<FsRestoreObject> object(factory.createRestoreObject(&item, 0));
            if (!object) {
                return "failed " + idText(factory.getErrCode());
            }
            // Both accessors must give the same name; only getFilenameA is returned.
            EXPECT_EQ(factory.getFilename(), factory.getFilenameA());
            return factory.getFilenameA();
        } catch (const ClExceptError& error) {
            return idText(static_cast<unsigned long>(error.getErrCode()));
        }
    }
};

TEST_P(SearchIndexItems, TheIndexNamesTheItemOrItFails) {
    const ItemCase& c = GetParam();
    // Copied by value so that substituting the scratch directory leaves the shared table unchanged
    // for later cases.
    for (IndexFile file : c.files) {
        file.actualPath = scratch(file.actualPath);
        wzsearch::addIndexFile(file);
    }
    // The index is set before make so the factory is built for a job that already has it.
    useIndex(c.index);
    const std::string dest = scratch_ / "dest";
    std::unique_ptr<fcltest::FactoryView> factory =
        make((c.outOfPlace ? FSR_OPT_OUT_OF_PLACE : 0UL) | c.moreOptions, dest);
    if (!c.files.empty()) {
        // Placed after the factory is made and before the item is named, at the first entry's
        // actual path with scratch substituted.
        placeOnDisk(scratch(c.files.front().actualPath), c.onDisk);
    }
    CXFileHeader item = header(scratch(c.item), 0100644);
    item.flags = c.troubleshooting ? kTroubleshooting : 0;
    item.mtime = kItemTime;

    // The expected text gets the scratch path first and then the destination, which itself lies
    // under the scratch directory.
    EXPECT_EQ(nameOf(*factory, item), substituted(scratch(c.expected), "{D}", dest));
    // A cloud index out of place must name items without asking it: no "path of" call may appear
    // in its journal.
    if (c.index == Index::Cloud && c.outOfPlace) {
        for (const std::string& call : wzplatform::journalLines("solr")) {
            EXPECT_EQ(call.find("path of"), std::string::npos) << "the index was asked: " << call;
        }
    }
}

// The name generator turns each row's name into its test's suffix; the names must be unique
// identifiers.
INSTANTIATE_TEST_SUITE_P(Items, SearchIndexItems, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ItemCase>& info) { return info.param.name; });

// The lookup's failure is logged with the item's dummy path, and the item is told apart from one without memory.
TEST_F(SearchIndexItems, AnUnknownFileIsLoggedWithItsDummyPath) {
    // The index knows only core1, so the core2 item below is unknown to it.
    wzsearch::addIndexFile(entry("/dummy/core1/seg", "/index/seg"));
    useIndex(Index::SingleNode);
    std::unique_ptr<fcltest::FactoryView> factory = make(0, scratch_ / "dest");
    CXFileHeader item = header("/dummy/core2/seg", 0100644);
    wzlog::ScopedCapture log;
    EXPECT_EQ(nameOf(*factory, item), "failed " + idText(fclitem::kItemFailed));
    // Both lines are required: the parse failure with the dummy path, then the separate line
    // saying the index knows no such file.
    EXPECT_TRUE(log->contains("Failed to parse the dummy path [/dummy/core2/seg]. Error ["));
    EXPECT_TRUE(log->contains("The search index knows no file [/dummy/core2/seg]"));
}

TEST_F(SearchIndexItems, WithoutAJobNoPathIsFound) {
    // Both elements must be unsigned long for the braced list to deduce one type, hence the cast
    // of the option.
    for (unsigned long options : {0UL, static_cast<unsigned long>(FSR_OPT_OUT_OF_PLACE)}) {
        // The third argument false builds the factory without a job, so no index is reachable in
        // either mode.
        std::unique_ptr<fcltest::FactoryView> factory = make(options, scratch_ / "dest", false);
        CQiError error = factory->processSolrDBFileHeader(header("/dummy/core1/seg", 0100644));
        ASSERT_TRUE(error.IsError());
        // Both modes fail with the same code and message when there is no job.
        EXPECT_EQ(FXErrorUtil::GetCode(error), 774) << options;
        EXPECT_EQ(FXErrorUtil::GetMessage(error), "Failed to get restore file path") << options;
    }
}

}  // namespace
