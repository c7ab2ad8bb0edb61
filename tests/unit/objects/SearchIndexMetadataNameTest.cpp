// A metadata file of a single search-index node restored in place is handed to the index and removed at its close.
// What another process put at its name after the file was named (a FIFO, a file with another name outside, a link)
// is neither handed over, nor waited on, nor removed: the item fails with the reason, and nothing outside changes.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <boost/make_shared.hpp>

#include "clRestore/objects/FSRestoreSolrDBFile.h"
#include "platform/apps/SearchIndexTable.h"
#include "platform/apps/SolrIndexClients.h"
#include "tests/common/Concurrency.h"
#include "tests/unit/factory/JobFactoryFixture.h"

namespace {

enum class Swapped { kFifo, kHardLinkToOutsideFile, kLinkToOutsideFile };

struct SwapCase {
    const char* name;
    Swapped swapped;
};

class SearchIndexMetadataName : public fcltest::JobFactoryFixture, public ::testing::WithParamInterface<SwapCase> {
protected:
    ~SearchIndexMetadataName() override { wzsearch::clearIndex(); }
};

TEST_P(SearchIndexMetadataName, WhatWasPutAtTheNameIsNeitherHandedOverNorRemoved) {
    companion()._solrDBRestore = true;
    boost::shared_ptr<IDBBackup> index = boost::make_shared<CSolrIndexApi>(5, "", "", nullptr, false);
    job_.SetSolrIndexDB(index);
    std::unique_ptr<fcltest::FactoryView> factory = make(0, scratch_ / "dest");
    wzsearch::IndexFile entry;
    entry.dummyPath = "/dummy/core1/meta";
    entry.actualPath = scratch_ / "core1/meta.json";
    entry.kind = wzsearch::kKindMetadata;
    wzsearch::addIndexFile(entry);
    CXFileHeader item = header(entry.dummyPath, 0100644);
    FSRestoreSolrDBFile object(&item, factory.get());
    object._realName = entry.actualPath;
    ASSERT_EQ(mkdir((scratch_ / "core1").c_str(), 0755), 0);

    const std::string outside = scratch_ / "outside.txt";
    fcltest::writeFile(outside, "a file outside");
    switch (GetParam().swapped) {
        case Swapped::kFifo:
            ASSERT_EQ(mkfifo(entry.actualPath.c_str(), 0644), 0);
            break;
        case Swapped::kHardLinkToOutsideFile:
            ASSERT_EQ(link(outside.c_str(), entry.actualPath.c_str()), 0);
            break;
        case Swapped::kLinkToOutsideFile:
            ASSERT_EQ(symlink(outside.c_str(), entry.actualPath.c_str()), 0);
            break;
    }
    struct stat before;
    ASSERT_EQ(lstat(entry.actualPath.c_str(), &before), 0);

    CQiError error;
    fcltest::finishesWithin(std::chrono::seconds(10), "the metadata update waited at the file's name",
                            [&] { error = object.CheckAndUpdateMetadata(); });
    EXPECT_TRUE(error.IsError());
    EXPECT_NE(error.AsString().find("is no longer the file restored"), std::string::npos) << error.AsString();
    EXPECT_TRUE(wzsearch::metadataReceived().empty());
    struct stat after;
    ASSERT_EQ(lstat(entry.actualPath.c_str(), &after), 0) << "what stood at the name was removed";
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(fcltest::readFile(outside), "a file outside");
}

INSTANTIATE_TEST_SUITE_P(Swaps, SearchIndexMetadataName,
                         ::testing::Values(SwapCase{"Fifo", Swapped::kFifo},
                                           SwapCase{"HardLinkToAFileOutside", Swapped::kHardLinkToOutsideFile},
                                           SwapCase{"LinkToAFileOutside", Swapped::kLinkToOutsideFile}),
                         [](const ::testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.name); });

}  // namespace
