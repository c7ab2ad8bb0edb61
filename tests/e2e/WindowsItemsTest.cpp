// Items a Windows client backed up, restored by a whole job. A device item whose contents go into a regular file: its
// data buffers carry the Windows backup stream, cut anywhere (a header across three buffers, a name across two, zeros
// sent as a hole), and only the main data stream becomes the file, with owner 0, group 0 and mode 0700; the security
// descriptor, the alternate data stream and the sparse block are not written; its header's size is the main data's:
// main data past it or short of it, or a stream that stops inside a stream, fails its item alone. A regular file: a
// plain file, written as it came with its header's owner and mode.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "clRestore/engine/FclRestore.h"
#include "tests/common/ArchiveBuilder.h"
#include "tests/common/TestSupport.h"
#include "tests/common/WinBackupStream.h"
#include "tests/e2e/AdversarialSupport.h"
#include "tests/e2e/EndToEnd.h"

namespace e2e {
namespace {

using fcltest::ArchiveBuilder;
using fcltest::ItemHeader;
using fcltest::WinBackupStream;

const int kWindowsPlatform = 2;

class WindowsItems : public EndToEnd {
protected:
    // A Windows client's item as a device item whose contents go into a regular file: the road of such an item here.
    static ItemHeader windowsItem(const std::string& name, uint64_t size, uint32_t mode) {
        ItemHeader item = ItemHeader::file(name, size);
        item.mode = mode;
        item.platform = kWindowsPlatform;
        return item;
    }
    // The default job out of place, with the job state that road needs (no message sets it).
    InPlaceRun restoreWindowsItems() {
        InPlaceChoice choice;
        choice.prepareJob = [](FclRestore& job) {
            job.restoreDataInRawDev = 1;
            job._rawDevAsRegularFile = 1;
        };
        return restoreInChild(choice);
    }
};

TEST_F(WindowsItems, OnlyTheMainDataStreamBecomesTheFile) {
    if (!fcltest::isRoot()) {
        GTEST_SKIP() << "the file is given owner 0: needs root";
    }
    const std::string main = "main data " + std::string(5000, '\0') + " after the zeros";
    WinBackupStream stream;
    stream.security(std::string("\x01\x00\x04\x80", 4) + std::string(60, 'S'))
        .data(main)
        .alternate("Zone.Identifier", "[ZoneTransfer]\r\nZoneId=3\r\n")
        .sparseBlock(0x10000, "not the file's")
        .stream(WinBackupStream::kObjectId, std::string(16, 'o'));
    const std::string bytes = stream.bytes();
    const size_t mainHeader = bytes.find("main data") - 20;
    const size_t zeros = bytes.find(std::string(5000, '\0'));
    const size_t alternateName = bytes.find(WinBackupStream::utf16(":Zone"));

    {
        ArchiveBuilder archive(media());
        archive.directory(source());
        archive.header(windowsItem(source("from windows"), main.size(), S_IFCHR | 0644).owner(1234, 5678));
        archive.data(bytes.substr(0, mainHeader + 3))
            .data(bytes.substr(mainHeader + 3, 9))
            .data(bytes.substr(mainHeader + 12, zeros - (mainHeader + 12)))
            .hole(5000)
            .data(bytes.substr(zeros + 5000, alternateName + 7 - (zeros + 5000)))
            .data(bytes.substr(alternateName + 7))
            .end();
        archive.file(source("plain"), "a Unix file beside it\n");
        archive.finish();
    }

    const InPlaceRun run = restoreWindowsItems();
    EXPECT_TRUE(run.succeeded) << run.reason;
    EXPECT_EQ(run.restored, 3u) << run.reason;
    EXPECT_EQ(run.failed, 0u);
    EXPECT_EQ(fcltest::readFile(restored("from windows")), main);
    EXPECT_EQ(fcltest::readFile(restored("plain")), "a Unix file beside it\n");
    struct stat st;
    ASSERT_EQ(lstat(restored("from windows").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(WindowsItems, AStreamCutShortFailsItsItemOnly) {
    const std::string bytes = WinBackupStream().security("SD").data(std::string(100, 'd')).bytes();
    const std::string shortened = bytes.substr(0, bytes.size() - 60);
    {
        ArchiveBuilder archive(media());
        archive.directory(source());
        archive.header(windowsItem(source("cut short"), shortened.size(), S_IFBLK | 0600));
        archive.data(shortened).end();
        archive.file(source("plain"), "restored all the same\n");
        archive.finish();
    }
    const InPlaceRun run = restoreWindowsItems();
    EXPECT_EQ(run.failed, 1u) << run.reason;
    EXPECT_EQ(run.restored, 2u) << run.reason;
    EXPECT_EQ(fcltest::readFile(restored("plain")), "restored all the same\n");
    // What was written stays at the name, failed: dated 1970, so that no later run keeps it as newer.
    struct stat st;
    ASSERT_EQ(lstat(restored("cut short").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 0);
}

// Not only a Windows client's: the contents of a device item of this system that go into a regular file and stop
// short of the item's end (the archive ends inside them, which fails the job) stay at its name dated 1970, so that no
// later run keeps them as newer than the backup's.
TEST_F(WindowsItems, ADeviceItemsContentsCutShortAreDated1970) {
    {
        ArchiveBuilder archive(media());
        archive.directory(source());
        archive.file(source("plain"), "restored all the same\n");
        ItemHeader device = ItemHeader::file(source("device"), 100);
        device.mode = S_IFBLK | 0600;
        archive.header(device);
        archive.data(std::string(40, 'd'));
        archive.finish();
    }
    const InPlaceRun run = restoreWindowsItems();
    EXPECT_FALSE(run.succeeded) << run.reason;
    EXPECT_EQ(fcltest::readFile(restored("plain")), "restored all the same\n");
    struct stat st;
    ASSERT_EQ(lstat(restored("device").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(fcltest::readFile(restored("device")), std::string(40, 'd'));
    EXPECT_EQ(st.st_mtime, 0);
}

// The header's size is the file's own, its main data: the other streams do not count against it, and main data that
// would run past it fails the item, which never grows past its size.
TEST_F(WindowsItems, MainDataIsHeldToTheHeadersSize) {
    if (!fcltest::isRoot()) {
        GTEST_SKIP() << "the whole item is given owner 0: needs root";
    }
    const std::string main(100, 'm');
    const std::string bytes =
        WinBackupStream().security("SD").data(main).alternate("Zone.Identifier", "ZoneId=3\r\n").bytes();
    {
        ArchiveBuilder archive(media());
        archive.directory(source());
        archive.header(windowsItem(source("exactly its size"), main.size(), S_IFCHR | 0644));
        archive.data(bytes).end();
        archive.header(windowsItem(source("past its size"), main.size() - 90, S_IFCHR | 0644));
        archive.data(bytes.substr(0, 50)).data(bytes.substr(50)).end();
        archive.file(source("plain"), "restored all the same\n");
        archive.finish();
    }
    const InPlaceRun run = restoreWindowsItems();
    EXPECT_EQ(run.failed, 1u) << run.reason;
    EXPECT_EQ(run.restored, 3u) << run.reason;
    EXPECT_EQ(fcltest::readFile(restored("exactly its size")), main);
    EXPECT_EQ(fcltest::readFile(restored("plain")), "restored all the same\n");
    struct stat st;
    if (lstat(restored("past its size").c_str(), &st) == 0) {
        EXPECT_LE(st.st_size, 10) << "the item grew past its header's size";
        EXPECT_EQ(st.st_mtime, 0) << "a failed item's file looks newer than the backup's";
    }
}

// A Windows client's regular file is a plain file: whatever its data, plain bytes or the backup stream its client read
// (a security descriptor, the main data, an alternate data stream; the header's size counting the main data alone),
// every byte that came is the file, with the header's owner and mode.
TEST_F(WindowsItems, ARegularFileIsWrittenAsItCameThroughTheHost) {
    std::string main(100000, '\0');
    for (size_t i = 0; i < main.size(); ++i) {
        main[i] = static_cast<char>('a' + i * 7 % 26);
    }
    const std::string stream =
        WinBackupStream().security(std::string(120, 'S')).data(main).alternate("ads", std::string(5000, 'z')).bytes();
    const std::string plain = "plain bytes of a Windows client\r\n" + std::string(3000, '\x7f');
    const struct {
        const char* name;
        std::string bytes;
        uint64_t size;
    } items[] = {{"plain bytes", plain, plain.size()}, {"backup stream", stream, main.size()}};
    {
        ArchiveBuilder archive(media());
        archive.directory(source());
        for (const auto& item : items) {
            archive.header(windowsItem(source(item.name), item.size, S_IFREG | 0640).owner(1234, 5678));
            // Cut inside the stream's second header and inside its main data.
            archive.data(item.bytes.substr(0, 149)).data(item.bytes.substr(149, 2000)).data(item.bytes.substr(2149));
            archive.end();
        }
        archive.file(source("plain"), "a Unix file beside it\n");
        archive.finish();
    }
    const fcltest::ProgramRun run = restore();
    EXPECT_EQ(run.status, 0) << run.describe();
    EXPECT_EQ(fcltest::readFile(restored("plain")), "a Unix file beside it\n");
    const std::vector<ResultLine> lines = readResults(findResults(results()));
    for (const auto& item : items) {
        EXPECT_EQ(fcltest::readFile(restored(item.name)), item.bytes) << item.name;
        struct stat st;
        ASSERT_EQ(lstat(restored(item.name).c_str(), &st), 0) << item.name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << item.name;
        EXPECT_EQ(st.st_mode & 07777, 0640u) << item.name;
        if (fcltest::isRoot()) {
            EXPECT_EQ(st.st_uid, 1234u) << item.name;
            EXPECT_EQ(st.st_gid, 5678u) << item.name;
        }
        bool seen = false;
        for (const ResultLine& line : lines) {
            if (line.path() == restored(item.name)) {
                EXPECT_EQ(line.status, 5) << line.text;
                seen = true;
            }
        }
        EXPECT_TRUE(seen) << "no result line for " << item.name;
    }
}

// Such a file's size counts only the main data of its stream: data or holes past it are the file's, restored whole;
// data short of it fails the item alone, and the items around it are restored.
TEST_F(WindowsItems, ARegularFileMayPassItsSizeNeverFallShortOfIt) {
    const std::string main(100000, 'm');
    const std::string bytes =
        WinBackupStream().security(std::string(120, 'S')).data(main).alternate("ads", std::string(5000, 'z')).bytes();
    {
        ArchiveBuilder archive(media());
        archive.directory(source());
        archive.file(source("before"), "restored before\n");
        archive.header(windowsItem(source("past its size"), main.size() - 1000, S_IFREG | 0644));
        archive.data(bytes.substr(0, 50000)).data(bytes.substr(50000)).end();
        archive.header(windowsItem(source("holes past its size"), 10, S_IFREG | 0644));
        archive.data(std::string(10, 'h'));
        for (int i = 0; i < 3; ++i) {
            archive.hole(static_cast<uint32_t>(kMiB));
        }
        archive.end();
        archive.header(windowsItem(source("short of its size"), bytes.size() + 1, S_IFREG | 0644));
        archive.data(bytes).end();
        archive.header(windowsItem(source("plain bytes short of its size"), 100, S_IFREG | 0644));
        archive.data(std::string(99, 'p')).end();
        archive.file(source("after"), "restored after\n");
        archive.finish();
    }
    const fcltest::ProgramRun run = restore();
    EXPECT_EQ(run.status, 1) << run.describe();
    EXPECT_EQ(fcltest::summaryField(run.out, "items failed:"), "2") << run.describe();
    EXPECT_EQ(fcltest::readFile(restored("before")), "restored before\n");
    EXPECT_EQ(fcltest::readFile(restored("after")), "restored after\n");
    EXPECT_EQ(fcltest::readFile(restored("past its size")), bytes);
    EXPECT_EQ(fcltest::readFile(restored("holes past its size")), std::string(10, 'h') + std::string(3 * kMiB, '\0'));
    const struct {
        const char* name;
        uint64_t size;
    } shortOfIt[] = {{"short of its size", bytes.size() + 1}, {"plain bytes short of its size", 100}};
    const std::vector<ResultLine> lines = readResults(findResults(results()));
    for (const auto& item : shortOfIt) {
        struct stat st;
        if (lstat(restored(item.name).c_str(), &st) == 0) {
            EXPECT_LT(static_cast<uint64_t>(st.st_size), item.size) << item.name << " looks whole";
        }
        bool failed = false;
        for (const ResultLine& line : lines) {
            failed = failed || (line.path() == restored(item.name) && line.failed());
        }
        EXPECT_TRUE(failed) << item.name << " is not reported failed";
    }
}

}  // namespace
}  // namespace e2e
