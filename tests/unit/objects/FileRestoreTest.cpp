// Regular files restored whole, as the stream drives them: open, data and holes, close. The file ends with its exact
// contents and length, holes where the stream had them (a trailing hole too), and its mode and times.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "clRestore/objects/FsRestoreUnixObject.h"
#include "clRestore/support/ItemErrorIds.h"
#include "platform/log/LogWriter.h"
#include "protocol/FsrMessages.h"
#include "tests/unit/objects/ObjectFixture.h"

namespace {

using fcltest::Extents;
using fcltest::nonZeroData;

const unsigned kBlock = 64 * 1024;

struct Piece {
    bool hole;
    unsigned length;
};

class FileRestore : public fcltest::ObjectFixture {
protected:
    // Restores one file of `pieces` at `name`; what it must hold comes back in `expected`.
    int restore(const std::string& name, const std::vector<Piece>& pieces, std::string* expected,
                uint32_t mode = 0100640) {
        header_.mode = mode;
        header_.mtime = 1500000000;
        header_.atime = 1400000000;
        header_.uid = getuid();
        header_.gid = getgid();
        header_.size = 0;
        for (const Piece& piece : pieces) {
            header_.size += piece.length;
        }
        FsRestoreFile file(&header_, factory_.get());
        file._filename = scratch_ / name;
        if (file.openObject() == 0) {
            return 0;
        }
        for (const Piece& piece : pieces) {
            if (piece.hole) {
                EXPECT_EQ(file.makeHole(piece.length), 1);
                expected->append(piece.length, '\0');
            } else {
                std::string data = nonZeroData(piece.length, static_cast<unsigned>(expected->size()) + 5);
                EXPECT_EQ(file.writeData(&data[0], static_cast<int>(data.size())), 1);
                *expected += data;
            }
        }
        return file.closeObject();
    }

    // An Apple item at `path` whose header gives a data fork of 10 bytes, a resource fork of `fork` bytes and the
    // attribute block; the factory's error code cleared.
    std::unique_ptr<FsRestoreFile> appleItem(const std::string& path, uint64_t fork) {
        factory_->setErrCode(0);
        header_.mode = 0100644;
        header_.h_isHfs = 0x01;
        header_.extentOffset = 10;
        header_.size = 10 + fork + 92;
        std::unique_ptr<FsRestoreFile> file(new FsRestoreFile(&header_, factory_.get()));
        file->_filename = path;
        return file;
    }
};

// No data anywhere in [from, to) of the file.
bool noDataIn(const std::string& path, off_t from, off_t to) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const off_t next = lseek(fd, from, SEEK_DATA);
    const int err = errno;
    close(fd);
    return next >= to || (next < 0 && err == ENXIO);
}

TEST_F(FileRestore, ContentsLengthHolesModeAndTimes) {
    FCL_SKIP_UNLESS_COMMON_OPEN_IS_BUILT();
    const struct {
        const char* name;
        std::vector<Piece> pieces;
        std::vector<std::pair<off_t, off_t>> holes;  // ranges that must hold no data
    } cases[] = {
        {"empty", {}, {}},
        {"one byte", {{false, 1}}, {}},
        {"a page", {{false, 4096}}, {}},
        {"several buffers", {{false, kBlock}, {false, kBlock}, {false, 3}}, {}},
        {"hole at the start", {{true, kBlock}, {false, 100}}, {{0, kBlock}}},
        {"hole in the middle", {{false, 100}, {true, 2 * kBlock}, {false, 100}}, {{4096, 2 * kBlock}}},
        // The trailing hole gives the file its length; at most its last block holds data to say so.
        {"hole at the end", {{false, 100}, {true, 4 * kBlock}}, {{4096, 4 * kBlock}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        factory_->setErrCode(0);
        std::string expected;
        ASSERT_EQ(restore(c.name, c.pieces, &expected), 1);
        EXPECT_EQ(factory_->getErrCode(), 0u);
        const std::string path = scratch_ / c.name;
        // Times first: reading the contents moves the access time.
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode, 0100640u);
        EXPECT_EQ(st.st_mtime, 1500000000);
        EXPECT_EQ(st.st_atime, 1400000000);
        EXPECT_EQ(st.st_size, static_cast<off_t>(expected.size()));
        EXPECT_EQ(fcltest::readFile(path), expected);
        for (const auto& hole : c.holes) {
            EXPECT_TRUE(noDataIn(path, hole.first, hole.second)) << hole.first << "-" << hole.second;
        }
    }
}

// Several GiB with little data, ending in a hole: exact length, holes kept, data at its offsets.
TEST_F(FileRestore, SparseFileOfSeveralGiB) {
    FCL_SKIP_UNLESS_COMMON_OPEN_IS_BUILT();
    const std::vector<Piece> pieces = {
        {true, 0x80000000u}, {false, 8192}, {true, 0xfffff000u}, {false, 4096}, {true, 0xc0000000u}};
    // Holes would make an expected copy several GiB: the data pieces are kept with their offsets instead.
    header_.mode = 0100600;
    header_.size = 0;
    for (const Piece& piece : pieces) {
        header_.size += piece.length;
    }
    FsRestoreFile file(&header_, factory_.get());
    file._filename = scratch_ / "sparse";
    ASSERT_EQ(file.openObject(), 1);
    std::vector<std::pair<off_t, std::string>> written;
    off_t at = 0;
    for (const Piece& piece : pieces) {
        if (piece.hole) {
            ASSERT_EQ(file.makeHole(piece.length), 1);
        } else {
            std::string data = nonZeroData(piece.length, static_cast<unsigned>(at));
            ASSERT_EQ(file.writeData(&data[0], static_cast<int>(data.size())), 1);
            written.emplace_back(at, data);
        }
        at += piece.length;
    }
    ASSERT_EQ(file.closeObject(), 1);
    const std::string path = scratch_ / "sparse";
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, at);
    EXPECT_LT(st.st_blocks * 512, 1024 * 1024);
    const Extents extents = fcltest::dataExtents(path);
    ASSERT_GE(extents.size(), 2u);
    const int reader = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    for (size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(extents[i].first, written[i].first);
        EXPECT_EQ(extents[i].second, written[i].first + static_cast<off_t>(written[i].second.size()));
        std::string back(written[i].second.size(), '\0');
        EXPECT_EQ(pread(reader, &back[0], back.size(), written[i].first), static_cast<ssize_t>(back.size()));
        EXPECT_EQ(back, written[i].second);
    }
    // The hole from the last data to the end is a hole, its last block aside.
    EXPECT_EQ(lseek(reader, written.back().first + 4096, SEEK_HOLE), written.back().first + 4096);
    close(reader);
}

TEST_F(FileRestore, MissingParentsAreMade) {
    FCL_SKIP_UNLESS_COMMON_OPEN_IS_BUILT();
    std::string expected;
    ASSERT_EQ(restore("a/b/c/file", {{false, 10}}, &expected), 1);
    EXPECT_EQ(fcltest::readFile(scratch_ / "a/b/c/file"), expected);
}

// A running program at the name is never replaced under it: the item fails as a busy text file, and the program's
// file stays the very file it was.
TEST_F(FileRestore, RunningProgramIsKeptAndItsItemFails) {
    FCL_SKIP_UNLESS_COMMON_OPEN_IS_BUILT();
    factory_ = makeFactory(FSR_OPT_OVERWRITE);
    const fcltest::RunningProgram program(scratch_ / "program");
    ASSERT_TRUE(program.running());
    const std::string before = fcltest::readFile(scratch_ / "program");
    struct stat was;
    ASSERT_EQ(lstat((scratch_ / "program").c_str(), &was), 0);
    wzlog::ScopedCapture capture;
    EXPECT_EQ(restore("program", {{false, 10}}, nullptr), 0);
    EXPECT_EQ(factory_->getErrCode(), fclitem::kTextFileBusy);
    EXPECT_TRUE(capture->contains("Error [26] while opening [" + scratch_ / "program] Text File Busy"));
    struct stat is;
    ASSERT_EQ(lstat((scratch_ / "program").c_str(), &is), 0);
    EXPECT_EQ(is.st_ino, was.st_ino);
    EXPECT_EQ(fcltest::readFile(scratch_ / "program"), before);
    EXPECT_TRUE(program.running());
}

// An Apple item with a resource fork gets its companion beside it; without one, or when the job skips the forks,
// none.
TEST_F(FileRestore, AppleResourceForkGetsItsCompanion) {
    FCL_SKIP_UNLESS_COMMON_OPEN_IS_BUILT();
    header_.h_isHfs = 0x01;
    header_.extentOffset = 10;
    std::string expected;
    const std::string item = nonZeroData(10) + nonZeroData(30, 2) + nonZeroData(92, 3);
    header_.mode = 0100644;
    header_.size = item.size();
    FsRestoreFile file(&header_, factory_.get());
    file._filename = scratch_ / "apple";
    ASSERT_EQ(file.openObject(), 1);
    EXPECT_EQ(file._rsrcFilename, scratch_ / "._apple");
    std::string buffer = item;
    ASSERT_EQ(file.writeData(&buffer[0], static_cast<int>(buffer.size())), 1);
    ASSERT_EQ(file.closeObject(), 1);
    EXPECT_EQ(fcltest::readFile(scratch_ / "apple"), item.substr(0, 10));
    EXPECT_GE(fcltest::fileSize(scratch_ / "._apple"), 26 + 30);

    header_.extentOffset = 10;
    header_.size = 10 + 92;
    FsRestoreFile noFork(&header_, factory_.get());
    noFork._filename = scratch_ / "plain";
    ASSERT_EQ(noFork.openObject(), 1);
    EXPECT_EQ(noFork._rsrchandle, -1);
    EXPECT_EQ(fcltest::fileSize(scratch_ / "._plain"), -1);
}

// An AppleDouble file's offsets and lengths are 32-bit: a resource fork its companion cannot describe fails its item
// at the open, as its header gives it, before anything is made; the largest it can describe opens. A fork the
// host's attribute writer takes has no entry in the companion, whatever its size; nor does a companion the overwrite
// rules keep out (the user's file at its name), which refuses nothing.
TEST_F(FileRestore, AForkItsAppleDoubleFileCannotDescribeFailsTheItemAtItsOpen) {
    FCL_SKIP_UNLESS_COMMON_OPEN_IS_BUILT();
    struct Case {
        const char* name;
        uint8_t hfs;
        uint64_t fork;
        bool attributeWriter;
        bool opens;
        bool usersCompanion = false;  // the user's own file stands at the companion's name
    };
    const uint64_t kLargest = 0xffffffffull;
    const Case cases[] = {
        {"the largest fork of three entries", 0x01, kLargest - 154, false, true},
        {"one byte more", 0x01, kLargest - 153, false, false},
        {"the largest fork without the private entry", 0x11, kLargest - 82, false, true},
        {"one byte more without it", 0x11, kLargest - 81, false, false},
        {"4,100 MiB", 0x01, 4100ull << 20, false, false},
        {"4,100 MiB to the attribute writer", 0x01, 4100ull << 20, true, true},
        {"4,100 MiB, its companion's name kept by the rules", 0x01, 4100ull << 20, false, true, true},
    };
    const std::string dir = scratch_ / "apples";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fsetxattr_func_t writer = [](int, const char*, const void*, size_t, uint32_t, int) { return 0; };
        _fsetxattr_func = c.attributeWriter ? writer : nullptr;
        factory_->setErrCode(0);
        if (c.usersCompanion) {
            fcltest::writeFile(dir + "/._apple", "the user's own");
        }
        header_.mode = 0100644;
        header_.h_isHfs = c.hfs;
        header_.extentOffset = 10;
        header_.size = 10 + c.fork + 92;
        wzlog::ScopedCapture log;
        std::unique_ptr<FsRestoreFile> file(new FsRestoreFile(&header_, factory_.get()));
        file->_filename = dir + "/apple";
        EXPECT_EQ(file->openObject(), c.opens ? 1 : 0);
        _fsetxattr_func = nullptr;
        if (!c.opens) {
            EXPECT_EQ(factory_->getErrCode(), fclitem::kItemFailed);
            EXPECT_TRUE(log->contains("[" + file->_filename + "] has a resource fork of " + std::to_string(c.fork) +
                                      " bytes, too large for its AppleDouble file"));
            EXPECT_EQ(fcltest::entryNames(dir), std::vector<std::string>{}) << "the refused item made something";
            continue;
        }
        if (c.usersCompanion) {
            EXPECT_EQ(file->_rsrchandle, -1);
            file->markDataIncomplete();
            EXPECT_EQ(file->closeObject(), 0);
            EXPECT_EQ(fcltest::readFile(dir + "/._apple"), "the user's own");
            EXPECT_EQ(fcltest::entryNames(dir), std::vector<std::string>{"._apple"});
            continue;
        }
        // The companion describes the fork its header gives; cut short, neither it nor the file is named.
        const std::string head = fcltest::readFile("/proc/self/fd/" + std::to_string(file->_rsrchandle));
        ASSERT_GE(head.size(), 26u + 12 * 2);
        const auto* bytes = reinterpret_cast<const unsigned char*>(head.data());
        const uint32_t forkLength =
            static_cast<uint32_t>(bytes[46]) << 24 | bytes[47] << 16 | bytes[48] << 8 | bytes[49];
        EXPECT_EQ(forkLength, c.attributeWriter ? 60u : c.fork) << "the second entry's length";
        file->markDataIncomplete();
        EXPECT_EQ(file->closeObject(), 0);
        EXPECT_EQ(fcltest::entryNames(dir), std::vector<std::string>{});
    }
}

// A file put at the companion's name after the item's open, where nothing stood then, is judged by the rules at the
// close: the default rules keep it (the item is restored without its companion, and says so), --overwrite replaces
// it with the companion.
TEST_F(FileRestore, ACompanionsNameTakenSinceTheOpenIsJudgedAtTheClose) {
    FCL_SKIP_UNLESS_COMMON_OPEN_IS_BUILT();
    const std::string dir = scratch_ / "apples";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "--overwrite" : "the default rules");
        factory_ = makeFactory(overwrite ? static_cast<unsigned long>(FSR_OPT_OVERWRITE) : 0ul);
        const std::unique_ptr<FsRestoreFile> file = appleItem(dir + "/apple" + (overwrite ? "2" : "1"), 30);
        ASSERT_EQ(file->openObject(), 1);
        ASSERT_GE(file->_rsrchandle, 0);
        const std::string companion = dir + "/._apple" + (overwrite ? "2" : "1");
        fcltest::writeFile(companion, "the user's own");
        std::string item = nonZeroData(10) + nonZeroData(30, 2) + nonZeroData(92, 3);
        ASSERT_EQ(file->writeData(&item[0], static_cast<int>(item.size())), 1);
        ASSERT_EQ(file->closeObject(), 1);
        EXPECT_EQ(factory_->getErrCode(), 0u);
        EXPECT_EQ(fcltest::readFile(file->_filename), item.substr(0, 10));
        EXPECT_EQ(fcltest::readFile(companion) == "the user's own", !overwrite);
        EXPECT_EQ(file->lost(FsRestoreStatistics::Loss::AclsOrXattrs), !overwrite);
        EXPECT_EQ(file->_resultText != nullptr, !overwrite);
    }
}

// A companion not written whole (a write refused, a stream cut in the fork) fails its item: neither the companion
// nor the file is named, and the user's file at the companion's name, which the rules replace, stays as it was.
TEST_F(FileRestore, ACompanionNotWrittenWholeFailsItsItemAndIsNeverNamed) {
    FCL_SKIP_UNLESS_COMMON_OPEN_IS_BUILT();
    factory_ = makeFactory(FSR_OPT_OVERWRITE);
    struct Case {
        const char* name;
        bool diskFull;  // the companion's writes go to a full disk; else the stream ends in the fork
        unsigned long id;
    };
    const Case cases[] = {
        {"a full disk", true, fclitem::kDiskFull},
        {"the stream cut in the fork", false, fclitem::kWriteFailed},
    };
    const std::string dir = scratch_ / "apples";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fcltest::writeFile(dir + "/._apple", "the user's own");
        const std::unique_ptr<FsRestoreFile> item = appleItem(dir + "/apple", 4000);
        FsRestoreFile& file = *item;
        ASSERT_EQ(file.openObject(), 1);
        if (c.diskFull) {
            const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
            ASSERT_GE(full, 0);
            ASSERT_GE(dup2(full, file._rsrchandle), 0);
            close(full);
        }
        std::string part = nonZeroData(10 + 1000);
        EXPECT_EQ(file.writeData(&part[0], static_cast<int>(part.size())), c.diskFull ? 0 : 1);
        if (!c.diskFull) {
            file.markDataIncomplete();
        }
        EXPECT_EQ(file.closeObject(), 0);
        EXPECT_EQ(factory_->getErrCode(), c.id);
        EXPECT_EQ(fcltest::readFile(dir + "/._apple"), "the user's own");
        EXPECT_EQ(fcltest::entryNames(dir), std::vector<std::string>{"._apple"});
    }
}

}  // namespace
