// A regular file is written under no name and named at a close that succeeded: until then its name holds what it
// held; a name taken meanwhile goes through the overwrite rules at the close; an item whose open needs its real name
// (an extent) is written at its name as before.
#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "clRestore/objects/FsRestoreFile.h"
#include "clRestore/objects/ItemStaging.h"
#include "protocol/FsrMessages.h"
#include "tests/unit/objects/ItemFixture.h"

namespace {

using objtest::ItemLayout;
using objtest::stateOf;

class StagedRestore : public objtest::ItemFixture {
protected:
    // Opens a file item at `path` and writes its data, leaving it to the test to close.
    std::unique_ptr<FsRestoreFile> openAndWrite(const std::string& path) {
        factory_->setErrCode(0);
        auto item = makeItem<FsRestoreFile>(path, plan_);
        EXPECT_EQ(item->openObject(), 1);
        std::string data = plan_.data;
        EXPECT_EQ(item->writeData(&data[0], static_cast<int>(data.size())), 1);
        return item;
    }
    ItemLayout plan_;
};

// Whatever stood at the name stays as it was while the item is written, and after an item that failed.
TEST_F(StagedRestore, TheNameKeepsWhatItHeldUntilTheFileIsWhole) {
    useFactory(FSR_OPT_OVERWRITE);
    const std::string path = dest_ + "/item";
    fcltest::writeFile(path, "older copy");
    objtest::setTimes(path, 1000, 1000);
    const auto before = stateOf(path);

    auto failing = openAndWrite(path);
    EXPECT_EQ(stateOf(path), before) << "the older copy was touched while the item was written";
    failing->markDataIncomplete();
    EXPECT_EQ(failing->closeObject(), 0);
    failing.reset();
    EXPECT_EQ(stateOf(path), before) << "a failed item touched the older copy";

    auto whole = openAndWrite(path);
    EXPECT_EQ(stateOf(path), before);
    EXPECT_EQ(whole->closeObject(), 1);
    const auto after = stateOf(path);
    EXPECT_EQ(after.content, plan_.data);
    EXPECT_EQ(after.mtime, static_cast<time_t>(plan_.mtime));
    EXPECT_EQ(after.mode, plan_.mode);
    EXPECT_EQ(fcltest::entryNames(dest_), std::vector<std::string>{"item"});
}

// A name that was free at the open and taken at the close: the rules decide on what stands there now. A job that keeps
// existing items keeps it (the item skipped, nothing of it left); one that overwrites replaces it.
TEST_F(StagedRestore, ANameTakenWhileTheFileIsWrittenGoesThroughTheRulesAtTheClose) {
    const struct {
        const char* name;
        bool overwrite;
    } cases[] = {{"keeps existing items", false}, {"overwrites", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useFactory(c.overwrite ? static_cast<unsigned long>(FSR_OPT_OVERWRITE) : 0ul);
        factory_->setDoNotOverwrite(!c.overwrite);
        const std::string path = dest_ + "/" + c.name;
        auto item = openAndWrite(path);
        fcltest::writeFile(path, "the user's");
        const int closed = item->closeObject();
        item.reset();
        if (c.overwrite) {
            EXPECT_EQ(closed, 1);
            EXPECT_EQ(factory_->getErrCode(), 0u);
            EXPECT_EQ(fcltest::readFile(path), plan_.data);
        } else {
            EXPECT_EQ(closed, 1);
            EXPECT_EQ(factory_->getErrCode(), fclitem::kSkippedNotOverwritten);
            EXPECT_EQ(fcltest::readFile(path), "the user's");
        }
    }
    EXPECT_EQ(fcltest::entryNames(dest_).size(), 2u) << "nothing else is left beside the names";
}

// An extent goes into the file at its offset, which needs the name: written there as it comes.
TEST_F(StagedRestore, AnExtentIsWrittenAtItsName) {
    const std::string path = dest_ + "/extent";
    factory_->setErrCode(0);
    auto item = makeItem<FsRestoreFile>(path, plan_);
    item->_flags2 |= CXHDR_F2_EXTENT;
    ASSERT_EQ(item->openObject(), 1);
    EXPECT_FALSE(fclobjects::stagedFilePending(*item));
    EXPECT_TRUE(stateOf(path).exists);
    EXPECT_EQ(item->closeObject(), 1);
}

}  // namespace
