// The close's own steps: the zero byte that gives a file ending in a hole its length, the ufsdump side names, the
// Finder information and the AppleDouble companion file of an Apple item.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "clRestore/objects/FsRestoreFile.h"
#include "platform/events/EvEvent.h"
#include "protocol/FsrMessages.h"
#include "tests/unit/objects/ItemFixture.h"

namespace {

using objtest::ItemLayout;
using objtest::stateOf;

class CloseSteps : public objtest::ItemFixture {};

TEST_F(CloseSteps, FileEndingInAHoleGetsItsFullLength) {
    const std::string path = dest_ + "/sparse";
    ItemLayout plan;
    plan.data.assign(100, 'd');
    auto item = makeItem(path, plan);
    ASSERT_EQ(item->openObject(), 1);
    item->writeData(&plan.data[0], 100);
    ASSERT_EQ(lseek(item->_handle, 8192, SEEK_CUR), 8292);
    item->_holePending = 1;
    EXPECT_EQ(item->closeObject(), 1);
    EXPECT_EQ(item->_holePending, 0);
    const std::string content = stateOf(path).content;
    ASSERT_EQ(content.size(), 8292u);
    EXPECT_EQ(content.back(), '\0');
    EXPECT_EQ(content.substr(0, 100), plan.data);
}

TEST_F(CloseSteps, FileEndingInDataGetsNoExtraByte) {
    const std::string path = dest_ + "/dense";
    EXPECT_EQ(restore(path), 0u);
    EXPECT_EQ(stateOf(path).content, ItemLayout().data);
}

// A ufsdump image is left beside the item under the first free side name, with the item's times; the event that
// says so is raised once in the process.
TEST_F(CloseSteps, UfsDumpImageTakesTheFirstFreeSideName) {
    const std::string path = dest_ + "/image";
    fcltest::writeFile(path + ".ufsdump", "taken");
    fcltest::writeFile(path + ".ufsdump.1", "taken");
    wzplatform::clearRaisedEvents();
    for (const char* side : {".ufsdump.2", ".ufsdump.3"}) {
        SCOPED_TRACE(side);
        auto item = makeItem(path);
        item->_flags2 |= CXHDR_F2_UFSDUMP;
        ASSERT_EQ(item->openObject(), 1);
        EXPECT_EQ(item->closeObject(), 1);
        EXPECT_EQ(factory_->getErrCode(), 0u);
        EXPECT_FALSE(stateOf(path).exists);
        EXPECT_EQ(stateOf(path + side).mtime, static_cast<time_t>(ItemLayout().mtime));
    }
    int raised = 0;
    for (const EvRaisedEvent& event : wzplatform::raisedEvents()) {
        raised += event.messageId == 0x18000030 ? 1 : 0;
    }
    EXPECT_EQ(raised, 1);
}

// What the host's attribute writer was handed: the Finder information, and the resource fork piece by piece.
std::string g_finderName;
std::string g_finderValue;
std::string g_forkValue;
int captureAttributes(int /*fd*/, const char* name, const void* data, size_t length, uint32_t /*position*/,
                      int /*options*/) {
    if (std::string(name) == "com.apple.ResourceFork") {
        g_forkValue.append(static_cast<const char*>(data), length);
        return 0;
    }
    g_finderName = name;
    g_finderValue.assign(static_cast<const char*>(data), length);
    return 0;
}

uint32_t bigEndianAt(const std::string& bytes, size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
           b[3];
}

class AppleItem : public CloseSteps {
protected:
    AppleItem() {
        for (size_t i = 0; i < block_.size(); ++i) {
            block_[i] = static_cast<char>(i + 1);
        }
        fork_.assign(1000, '\0');
        fork_[0] = 'R';
        g_finderName.clear();
        g_finderValue.clear();
        g_forkValue.clear();
    }
    ~AppleItem() override { _fsetxattr_func = nullptr; }

    // An Apple file item of the data fork `data_`, `fork_` and `block_`, opened as the stream opens it.
    std::unique_ptr<FsRestoreFile> appleItem(uint32_t hfsFlags) {
        makeItem(path_);
        header_.h_isHfs = static_cast<uint8_t>(hfsFlags);
        header_.extentOffset = data_.size();
        header_.size = data_.size() + fork_.size() + block_.size();
        std::unique_ptr<FsRestoreFile> item(new FsRestoreFile(&header_, factory_.get()));
        item->_filename = path_;
        item->_realName = path_;
        EXPECT_EQ(item->openObject(), 1);
        EXPECT_EQ(item->_rsrcFilename, companion_);
        return item;
    }

    // The Apple item's data, its whole stream or all of it but the attribute block, then its close; the companion
    // file's content.
    std::string closeWith(uint32_t hfsFlags, bool withBlock = true, bool attributeWriter = false) {
        _fsetxattr_func = attributeWriter ? captureAttributes : nullptr;
        auto item = appleItem(hfsFlags);
        std::string stream = data_ + fork_ + (withBlock ? block_ : std::string());
        // The companion is written flat, so that a zero run at its end cannot shorten it; the job's switch stays.
        FsRestoreUnixObject::createHoles(1);
        EXPECT_EQ(item->writeData(&stream[0], static_cast<int>(stream.size())), 1);
        if (!withBlock) {
            item->markDataIncomplete();
        }
        EXPECT_EQ(item->closeObject(), withBlock ? 1 : 0);
        EXPECT_EQ(FsRestoreUnixObject::_createHoles, 1);
        FsRestoreUnixObject::createHoles(0);
        EXPECT_EQ(item->_rsrchandle, -1);
        if (withBlock) {
            EXPECT_EQ(stateOf(companion_).mtime, static_cast<time_t>(ItemLayout().mtime));
        }
        return stateOf(companion_).content;
    }

    void expectEntry(const std::string& file, int index, uint32_t id, uint32_t offset, uint32_t length) {
        SCOPED_TRACE("entry " + std::to_string(index));
        const size_t at = 26 + 12 * static_cast<size_t>(index);
        EXPECT_EQ(bigEndianAt(file, at), id);
        EXPECT_EQ(bigEndianAt(file, at + 4), offset);
        EXPECT_EQ(bigEndianAt(file, at + 8), length);
    }

    const std::string path_ = dest_ + "/apple";
    const std::string companion_ = dest_ + "/._apple";
    std::string data_ = "the data fork";
    std::string block_ = std::string(92, '\0');
    std::string fork_;
};

TEST_F(AppleItem, CompanionHoldsFinderInfoResourceForkAndPrivateData) {
    const std::string file = closeWith(0x01);
    ASSERT_EQ(file.size(), 1154u);
    EXPECT_EQ(bigEndianAt(file, 0), 0x00051607u);
    EXPECT_EQ(bigEndianAt(file, 4), 0x00020000u);
    EXPECT_EQ(file.substr(8, 16), std::string(16, '\0'));
    EXPECT_EQ(file[24] * 256 + file[25], 3);
    expectEntry(file, 0, 9, 62, 32);
    expectEntry(file, 1, 2, 94, 1000);
    expectEntry(file, 2, 0x80000001u, 1094, 60);
    EXPECT_EQ(file.substr(62, 32), block_.substr(60, 32));
    EXPECT_EQ(file.substr(94, 1000), fork_);
    EXPECT_EQ(file.substr(1094, 60), block_.substr(0, 60));
    EXPECT_EQ(stateOf(path_).content, data_);
}

// With the host's attribute writer, the fork and the Finder information go to it; the companion holds the Finder
// information and the private data, and describes no fork.
TEST_F(AppleItem, TheHostsAttributeWriterTakesTheForkAndTheFinderInfo) {
    const std::string file = closeWith(0x01, true, true);
    ASSERT_EQ(file.size(), 142u);
    EXPECT_EQ(file[24] * 256 + file[25], 2);
    expectEntry(file, 0, 9, 50, 32);
    expectEntry(file, 1, 0x80000001u, 82, 60);
    EXPECT_EQ(file.substr(50, 32), block_.substr(60, 32));
    EXPECT_EQ(file.substr(82), block_.substr(0, 60));
    EXPECT_EQ(g_forkValue, fork_);
    EXPECT_EQ(g_finderName, "com.apple.FinderInfo");
    EXPECT_EQ(g_finderValue, block_.substr(60, 32));
}

TEST_F(AppleItem, WithoutPrivateEntryTheForkEndsTheFileAtItsFullLength) {
    const std::string file = closeWith(0x11);
    ASSERT_EQ(file.size(), 1082u);
    EXPECT_EQ(file[24] * 256 + file[25], 2);
    expectEntry(file, 0, 9, 50, 32);
    expectEntry(file, 1, 2, 82, 1000);
    EXPECT_EQ(file.substr(82), fork_);
}

// A resource fork whose attribute block never came: the companion would describe entries it does not hold, and the
// item did not all come. Neither is named; a file of the user's at the companion's name stays.
TEST_F(AppleItem, AnItemWhoseAttributeBlockNeverCameLeavesNoCompanion) {
    fcltest::writeFile(companion_, "the user's own");
    EXPECT_EQ(closeWith(0x01, false), "the user's own");
    EXPECT_FALSE(stateOf(path_).exists);
    EXPECT_TRUE(g_finderName.empty());
}

TEST_F(AppleItem, NoFinderInfoAttributeWhenTheItemSaysSo) {
    closeWith(0x09, true, true);
    EXPECT_TRUE(g_finderName.empty());
    EXPECT_EQ(g_forkValue, fork_);
}

}  // namespace
