/*
 * Runs fcl-pack over trees built in a scratch directory and reads back what it wrote. The Packer
 * fixture packs source_ into media_, splits an archive file into raw buffers, groups them into
 * StreamItems, and reads the index file that goes with the archive. The first tests check the
 * stream itself: headers taken from lstat, hole and data buffers, hard-link groups, optional
 * headers, splitting over several archives and long paths, along with the usage errors that end
 * with status 2. Later tests start fcl-pack as a child held at a named site through a FIFO
 * (PackHold). While it waits they change the tree or the media directory, then check the exit
 * status, the message and what was or was not written.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "platform/archive/ArchiveFormat.h"
#include "platform/archive/StreamRecords.h"
#include "platform/support/ByteOrder.h"
#include "protocol/FSRPreHeader.h"
#include "protocol/PipelineBuffer.h"
#include "tests/common/TestSupport.h"
#include "tests/common/ToolRunner.h"
#include "tests/unit/archive/ArchiveTestSupport.h"

namespace {

using archivetest::StreamItem;

// source_ is kept resolved, and packed names are compared with it as plain strings, so a link
// anywhere in the scratch path would otherwise make them differ.
std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    EXPECT_NE(realpath(path.c_str(), resolved), nullptr) << path;
    return resolved;
}

void makeDir(const std::string& path, mode_t mode = 0755) {
    // mkdir masks the mode with the umask, so chmod afterwards sets the exact mode, including
    // set-id and sticky bits such as 01777.
    ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

void makeSocket(const std::string& path) {
    // Binding a Unix socket to the path leaves a socket file in the tree, and it stays there after
    // the descriptor is closed.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminating NUL.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    close(fd);
}

// A file of `size` bytes with data only in the given ranges.
void makeSparse(const std::string& path, uint64_t size, const std::vector<std::pair<uint64_t, uint64_t>>& data) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate sets the size without writing anything, so every byte outside the given ranges is
    // a hole on a file system that keeps holes, and each range is then filled with 'd'.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    for (auto [at, length] : data) {
        std::string bytes(length, 'd');
        ASSERT_EQ(pwrite(fd, bytes.data(), length, static_cast<off_t>(at)), static_cast<ssize_t>(length));
    }
    close(fd);
}

// Whether the file system tells holes apart (a file made by makeSparse with data at `at` first).
bool reportsHoles(const std::string& path, uint64_t firstData) {
    int fd = open(path.c_str(), O_RDONLY);
    // SEEK_DATA from 0 returns the first data offset. A file system that does not track holes
    // treats the whole file as data and returns 0, so only a match with the nonzero firstData
    // shows that holes are seen.
    off_t data = lseek(fd, 0, SEEK_DATA);
    close(fd);
    return data == static_cast<off_t>(firstData);
}

class Packer : public ::testing::Test {
protected:
    // Each test gets a fresh source tree in its own ScratchDir. media_ is only named here, and
    // fcl-pack makes it unless a test makes it first.
    void SetUp() override {
        makeDir(scratch_ / "src");
        source_ = realPath(scratch_ / "src");
        media_ = scratch_ / "media";
    }

    std::string src(const std::string& name) const { return source_ + "/" + name; }

    // The options come first and the two operands last, in the order fcl-pack expects: SOURCE_DIR,
    // then MEDIA_DIR.
    int pack(std::vector<std::string> options = {}, std::string* errors = nullptr) {
        options.push_back(source_);
        options.push_back(media_);
        // Returns fcl-pack's exit status. The tests below expect 0 for a clean pack, 1 when
        // warnings were given and 2 for a refusal.
        return archivetest::runPack(options, errors);
    }

    std::vector<archivetest::RawBuffer> buffers(uint64_t id = 1) {
        return archivetest::splitArchive(fclarchive::archiveFilePath(media_, id));
    }

    std::vector<StreamItem> items(uint64_t id = 1) { return archivetest::itemsOf(buffers(id)); }

    std::map<std::string, StreamItem> byName(uint64_t id = 1) {
        std::map<std::string, StreamItem> named;
        for (StreamItem& item : items(id)) {
            // emplace keeps the first item of a name, so a duplicate is reported here instead of
            // being silently dropped.
            EXPECT_TRUE(named.emplace(item.name(), item).second) << "packed twice: " << item.name();
        }
        return named;
    }

    fcltest::ScratchDir scratch_{"packer"};
    std::string source_;
    std::string media_;
};

TEST_F(Packer, EveryItemKindGoesRootFirstWithItsHeaderFromLstat) {
    fcltest::writeFile(src("empty"), "");
    fcltest::writeFile(src("one"), "x");
    fcltest::writeFile(src("page"), std::string(4096, 'p'));
    fcltest::writeFile(src("name with space\tand tab\nand line"), "odd name");
    fcltest::writeFile(src("ünïcødé"), "utf8");
    fcltest::writeFile(src("setid"), "s");
    ASSERT_EQ(chmod(src("setid").c_str(), 06755), 0);
    makeDir(src("sticky"), 01777);
    makeDir(src("sticky/sub"));
    fcltest::writeFile(src("sticky/sub/deep.txt"), "deep");
    ASSERT_EQ(symlink("one", src("link").c_str()), 0);
    ASSERT_EQ(symlink("/nowhere/at/all", src("dangling").c_str()), 0);
    ASSERT_EQ(mkfifo(src("fifo").c_str(), 0640), 0);
    makeSocket(src("sock"));

    ASSERT_EQ(pack(), 0);
    std::vector<StreamItem> packed = items();
    ASSERT_FALSE(packed.empty());
    // The source root is always the first item of archive 1.
    EXPECT_EQ(packed.front().name(), source_);

    std::set<std::string> names;
    for (const StreamItem& item : packed) {
        SCOPED_TRACE(item.name());
        struct stat info;
        ASSERT_EQ(lstat(item.name().c_str(), &info), 0);
        names.insert(item.name());
        const CXFileHeader& h = item.header;
        EXPECT_EQ(h.h_version, 1u);
        EXPECT_EQ(h.h_platform, 25);
        // h_namelen counts the terminating NUL, so a 10-character name gives 11.
        EXPECT_EQ(h.h_namelen, item.name().size() + 1);
        EXPECT_EQ(h.h_mode, info.st_mode);
        EXPECT_EQ(h.h_uid, info.st_uid);
        EXPECT_EQ(h.h_gid, info.st_gid);
        EXPECT_EQ(h.h_nlink, info.st_nlink);
        EXPECT_EQ(h.h_mtime, static_cast<uint64_t>(info.st_mtime));
        EXPECT_EQ(h.h_ctime, static_cast<uint64_t>(info.st_ctime));
        // The inode number is carried in two 32-bit halves, the high half shifted up by 32 and
        // joined with the low half.
        EXPECT_EQ((uint64_t{h.h_inoHigh} << 32) | h.h_inoLow, info.st_ino);
        EXPECT_EQ(item.end, PL_FS_EOF);
        EXPECT_FALSE(item.groupStart);
        if (S_ISREG(info.st_mode)) {
            EXPECT_EQ(h.h_size, static_cast<uint64_t>(info.st_size));
            EXPECT_EQ(item.data, fcltest::readFile(item.name()));
        } else if (S_ISLNK(info.st_mode)) {
            char target[PATH_MAX];
            ssize_t length = readlink(item.name().c_str(), target, sizeof target);
            EXPECT_EQ(item.data, std::string(target, static_cast<size_t>(length)));
            EXPECT_EQ(h.h_size, static_cast<uint64_t>(length));
        } else {
            // FIFOs, sockets and directories carry no body buffers.
            EXPECT_TRUE(item.body.empty());
        }
    }
    std::set<std::string> expected{source_};
    for (const char* name : {"empty", "one", "page", "name with space\tand tab\nand line", "ünïcødé", "setid", "sticky",
                             "sticky/sub", "sticky/sub/deep.txt", "link", "dangling", "fifo", "sock"}) {
        expected.insert(src(name));
    }
    EXPECT_EQ(names, expected);

    // The index names each item at its first buffer, with its kind and the bytes of its data buffers, in stream
    // order; directories first.
    std::vector<fclarchive::IndexEntry> index = archivetest::readIndex(fclarchive::indexFilePath(media_, 1));
    // The index has exactly one entry per item, in stream order at the item's offset, and each
    // entry's dataBytes equals the bytes of that item's data buffers, so "empty" reports 0.
    ASSERT_EQ(index.size(), packed.size());
    std::map<std::string, size_t> position;
    for (size_t i = 0; i < index.size(); ++i) {
        EXPECT_EQ(index[i].offset, packed[i].offset);
        EXPECT_EQ(index[i].path, packed[i].name());
        EXPECT_TRUE(index[i].sized) << index[i].path;
        EXPECT_EQ(index[i].dataBytes, packed[i].data.size()) << index[i].path;
        position[index[i].path] = i;
    }
    // A directory's index entry comes before every entry beneath it.
    EXPECT_LT(position[src("sticky")], position[src("sticky/sub")]);
    EXPECT_LT(position[src("sticky/sub")], position[src("sticky/sub/deep.txt")]);
    const std::map<std::string, std::string> kinds{{"one", "file"},  {"sticky", "dir"},  {"link", "symlink"},
                                                   {"fifo", "fifo"}, {"sock", "socket"}, {"empty", "file"}};
    for (const auto& [name, kind] : kinds) {
        EXPECT_EQ(index[position[src(name)]].kind, kind) << name;
    }
}

TEST_F(Packer, HolesAtStartMiddleAndEndGoAsHoleBuffers) {
    const uint64_t k = 4096;
    // With k = 4096 and 50k bytes in all, data lies at 16k to 17k and 33k to 34k, leaving holes of
    // 16k, 33k - 17k = 16k and 50k - 34k = 16k.
    makeSparse(src("sparse"), 50 * k, {{16 * k, k}, {33 * k, k}});
    if (!reportsHoles(src("sparse"), 16 * k)) {
        GTEST_SKIP() << "the file system does not report holes";
    }
    ASSERT_EQ(pack(), 0);
    StreamItem item = byName()[src("sparse")];
    std::vector<std::pair<uint32_t, uint64_t>> want{
        {PL_HOLE, 16 * k}, {PL_DATA, k}, {PL_HOLE, 16 * k}, {PL_DATA, k}, {PL_HOLE, 16 * k}};
    EXPECT_EQ(item.body, want);
    EXPECT_EQ(item.header.h_size, 50 * k);
    // Only data buffers carry bytes: two ranges of k bytes of 'd'.
    EXPECT_EQ(item.data, std::string(2 * k, 'd'));
}

TEST_F(Packer, AHoleOfFourGibibytesOrMoreIsSplit) {
    const uint64_t gib = uint64_t{1} << 30;
    // A 5 GiB hole followed by 4096 bytes of data.
    makeSparse(src("huge"), 5 * gib + 4096, {{5 * gib, 4096}});
    if (!reportsHoles(src("huge"), 5 * gib)) {
        GTEST_SKIP() << "the file system does not report holes";
    }
    ASSERT_EQ(pack(), 0);
    StreamItem item = byName()[src("huge")];
    uint64_t holes = 0;
    size_t holeBuffers = 0;
    for (auto [type, length] : item.body) {
        if (type == PL_HOLE) {
            EXPECT_LE(length, gib);
            EXPECT_GT(length, 0u);
            holes += length;
            ++holeBuffers;
        }
    }
    EXPECT_EQ(holes, 5 * gib);
    // Each hole buffer is at most 1 GiB and five of them add up to 5 GiB, so each one is exactly 1
    // GiB, followed by the single 4096-byte data buffer.
    EXPECT_EQ(holeBuffers, 5u);
    EXPECT_EQ(item.body.back(), std::make_pair(static_cast<uint32_t>(PL_DATA), uint64_t{4096}));
}

TEST_F(Packer, DataGoesInBuffersOfTheAskedSize) {
    std::string content;
    for (int i = 0; i < 5000; ++i) {
        content += static_cast<char>('a' + i % 26);
    }
    fcltest::writeFile(src("f"), content);
    // With --buffer 1 the data goes in 1024-byte buffers, so 5000 bytes split as 4 × 1024 + 904.
    ASSERT_EQ(pack({"--buffer", "1"}), 0);
    StreamItem item = byName()[src("f")];
    std::vector<std::pair<uint32_t, uint64_t>> want{
        {PL_DATA, 1024}, {PL_DATA, 1024}, {PL_DATA, 1024}, {PL_DATA, 1024}, {PL_DATA, 904}};
    EXPECT_EQ(item.body, want);
    EXPECT_EQ(item.data, content);
}

TEST_F(Packer, HardLinkGroupIsOneItemCarryingEveryNameBeforeItsData) {
    fcltest::writeFile(src("a"), "shared");
    makeDir(src("b"));
    // a, b/c and z are three names of one inode inside the tree, while solo shares its inode only
    // with a file outside the tree.
    ASSERT_EQ(link(src("a").c_str(), src("b/c").c_str()), 0);
    ASSERT_EQ(link(src("a").c_str(), src("z").c_str()), 0);
    // A link whose other name lies outside the tree is an ordinary item.
    fcltest::writeFile(scratch_ / "outside", "solo");
    ASSERT_EQ(link((scratch_ / "outside").c_str(), src("solo").c_str()), 0);

    ASSERT_EQ(pack(), 0);
    std::vector<StreamItem> packed = items();
    std::vector<StreamItem> groups;
    for (const StreamItem& item : packed) {
        // The later names of the group never appear as items of their own.
        EXPECT_NE(item.name(), src("b/c"));
        EXPECT_NE(item.name(), src("z"));
        if (!item.groupNames.empty()) {
            groups.push_back(item);
        }
    }
    ASSERT_EQ(groups.size(), 1u);
    const StreamItem& group = groups[0];
    EXPECT_FALSE(group.groupStart) << "no pre-header: the names travel with the item";
    // The group's header name starts with the fixed hard-link prefix rather than with any of the
    // member names.
    EXPECT_EQ(std::string(group.header.h_filename).rfind("/__WZHardLink@-@-Files__/", 0), 0u)
        << group.header.h_filename;
    // The three names come in the order a, b/c, z, and h_nlink counts all three.
    EXPECT_EQ(group.groupNames, (std::vector<std::string>{src("a"), src("b/c"), src("z")}));
    EXPECT_EQ(group.header.h_nlink, 3u);
    EXPECT_EQ(group.data, "shared");

    StreamItem solo = byName()[src("solo")];
    EXPECT_FALSE(solo.groupStart);
    // solo's link count of 2 includes the name outside the tree, yet it packs as an ordinary item.
    EXPECT_EQ(solo.header.h_nlink, 2u);
    EXPECT_EQ(solo.data, "solo");

    std::map<std::string, fclarchive::IndexEntry> index;
    for (const fclarchive::IndexEntry& entry : archivetest::readIndex(fclarchive::indexFilePath(media_, 1))) {
        index[entry.path] = entry;
    }
    EXPECT_EQ(index[src("a")].kind, "file");
    for (const char* name : {"a", "b/c", "z"}) {
        // Every name of the group points at the group's one offset. The first name is indexed as
        // "file" and the others as "hardlink".
        EXPECT_EQ(index[src(name)].offset, group.offset) << name;
    }
    EXPECT_EQ(index[src("b/c")].kind, "hardlink");
    // The data comes once, with the first name: the others announce none.
    EXPECT_EQ(index[src("a")].dataBytes, group.data.size());
    EXPECT_EQ(index[src("b/c")].dataBytes, 0u);
    EXPECT_EQ(index[src("z")].dataBytes, 0u);
}

TEST_F(Packer, AclsAndExtendedAttributesGoInTheOptionalHeader) {
    fcltest::writeFile(src("plain"), "p");
    fcltest::writeFile(src("rich"), "r");
    makeDir(src("dir"));
    // ACLs come from setfacl: an access entry on rich and a default entry on dir. If either call
    // fails, the test is skipped.
    if (archivetest::runProgram("setfacl", {"-m", "u:1234:rw-", src("rich")}) != 0 ||
        archivetest::runProgram("setfacl", {"-d", "-m", "u:1234:rwx", src("dir")}) != 0) {
        GTEST_SKIP() << "setfacl is missing or the file system has no ACLs";
    }
    ASSERT_EQ(setxattr(src("rich").c_str(), "user.color", "blue", 4, 0), 0);

    ASSERT_EQ(pack(), 0);
    std::map<std::string, StreamItem> named = byName();
    EXPECT_FALSE(named[src("plain")].hasOptHeader);

    // Entries of an optional header by tag, read straight from its bytes.
    auto entries = [](const std::vector<unsigned char>& payload) {
        std::multimap<uint32_t, std::string> found;
        EXPECT_GE(payload.size(), 16u);
        EXPECT_EQ(wzbytes::loadBE32(payload.data()), 1u);
        EXPECT_EQ(wzbytes::loadBE32(payload.data() + 4), payload.size() - 16);
        for (size_t at = 16; at + 8 <= payload.size();) {
            uint32_t length = wzbytes::loadBE32(payload.data() + at + 4);
            EXPECT_LE(at + 8 + length, payload.size());
            found.emplace(wzbytes::loadBE32(payload.data() + at),
                          std::string(reinterpret_cast<const char*>(payload.data()) + at + 8, length));
            at += 8 + length;
        }
        return found;
    };
    StreamItem rich = named[src("rich")];
    ASSERT_TRUE(rich.hasOptHeader);
    auto richEntries = entries(rich.optHeader);
    ASSERT_EQ(richEntries.count(fclarchive::kOptTagAccessAcl), 1u);
    // The access ACL text holds the named user's entry as well as the owner's.
    EXPECT_NE(richEntries.find(1)->second.find("u:1234:rw-"), std::string::npos);
    EXPECT_NE(richEntries.find(1)->second.find("u::rw-"), std::string::npos);
    ASSERT_EQ(richEntries.count(fclarchive::kOptTagXattr), 1u);
    // An attribute entry is the name, a NUL, then the value with no trailing NUL: 10 + 1 + 4 = 15
    // bytes.
    EXPECT_EQ(richEntries.find(3)->second, std::string("user.color\0blue", 15));

    StreamItem dir = named[src("dir")];
    ASSERT_TRUE(dir.hasOptHeader);
    auto dirEntries = entries(dir.optHeader);
    ASSERT_EQ(dirEntries.count(fclarchive::kOptTagDefaultAcl), 1u);
    // The directory's default ACL is carried under its own tag, separate from the access ACL.
    EXPECT_NE(dirEntries.find(2)->second.find("u:1234:rwx"), std::string::npos);
}

TEST_F(Packer, SplitsOverTheAskedNumberOfArchivesEachItemOnce) {
    // Three directories of four 64 KiB files each, plus shared and its second name d2/alias, to
    // give the split enough data to spread.
    for (int d = 0; d < 3; ++d) {
        std::string dir = src("d" + std::to_string(d));
        makeDir(dir);
        for (int f = 0; f < 4; ++f) {
            fcltest::writeFile(dir + "/f" + std::to_string(f), std::string(64 << 10, static_cast<char>('a' + f)));
        }
    }
    fcltest::writeFile(src("shared"), "linked");
    ASSERT_EQ(link(src("shared").c_str(), src("d2/alias").c_str()), 0);

    ASSERT_EQ(pack({"--archives", "3"}), 0);
    std::multiset<std::string> seen;
    size_t nonEmpty = 0;
    for (uint64_t id = 1; id <= 3; ++id) {
        std::vector<StreamItem> packed = items(id);
        std::vector<fclarchive::IndexEntry> index = archivetest::readIndex(fclarchive::indexFilePath(media_, id));
        nonEmpty += packed.empty() ? 0 : 1;
        if (id == 1) {
            ASSERT_FALSE(packed.empty());
            EXPECT_EQ(packed.front().name(), source_);
        }
        std::set<uint64_t> starts;
        for (const StreamItem& item : packed) {
            seen.insert(item.name());
            starts.insert(item.offset);
            // A group's member names are counted as well as item names, so each name is counted
            // wherever it travels.
            for (const std::string& member : item.members) {
                seen.insert(member);
            }
        }
        for (const fclarchive::IndexEntry& entry : index) {
            // Every index entry points at the start of an item in its own archive, never into
            // another archive.
            EXPECT_EQ(starts.count(entry.offset), 1u) << entry.path << " in archive " << id;
        }
    }
    // At least two of the three archives received items.
    EXPECT_GE(nonEmpty, 2u);
    // 1 root + 3 directories + 12 files + 2 names of the linked file = 18, and each is seen
    // exactly once across all archives.
    EXPECT_EQ(seen.size(), 1u + 3u + 12u + 2u);
    for (const std::string& name : seen) {
        EXPECT_EQ(seen.count(name), 1u) << name;
    }
}

TEST_F(Packer, SmallTreeStillGivesEveryAskedArchive) {
    fcltest::writeFile(src("f"), "f");
    ASSERT_EQ(pack({"--archives", "3"}), 0);
    // Even a tree of only the root and one file gives all three archive files, with archive 1
    // holding both items and archive 3 empty.
    EXPECT_EQ(fclarchive::listArchiveFiles(media_), (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(items(1).size(), 2u);
    EXPECT_TRUE(items(3).empty());
}

TEST_F(Packer, MediaDirectoryInsideTheSourceIsLeftOut) {
    fcltest::writeFile(src("f"), "f");
    // The media directory lies inside the source, so it is left out and only the root and f are
    // packed.
    media_ = src("media");
    ASSERT_EQ(pack(), 0);
    for (const StreamItem& item : items()) {
        EXPECT_EQ(item.name().find(media_), std::string::npos) << item.name();
    }
    EXPECT_EQ(items().size(), 2u);
}

TEST_F(Packer, RefusesWhatItCannotDo) {
    fcltest::writeFile(src("f"), "f");
    ASSERT_EQ(pack(), 0);
    std::string errors;
    // A second pack into the same media, which now holds 1.afile, 1.index and backup.record, is
    // refused with status 2.
    EXPECT_EQ(pack({}, &errors), 2) << "packed over earlier archive files";
    EXPECT_NE(errors.find("already holds archive files (1.afile, 1.index, backup.record)"), std::string::npos)
        << errors;

    // The operands swapped, as with tar -cf: the user's data is never written into.
    const std::vector<std::string> before = fcltest::entryNames(source_);
    // With the operands swapped, the source holds f, which fcl-pack does not write, so the pack is
    // refused and the tree is left exactly as it was.
    EXPECT_EQ(archivetest::runPack({media_, source_}, &errors), 2);
    EXPECT_NE(errors.find("fcl-pack: media directory " + source_ +
                          " holds what fcl-pack does not write (f): name a "
                          "new or empty directory, after SOURCE_DIR (fcl-pack SOURCE_DIR MEDIA_DIR)"),
              std::string::npos)
        << errors;
    EXPECT_EQ(fcltest::entryNames(source_), before);

    // A new file system's own lost+found is nothing of anyone's.
    media_ = scratch_ / "mounted";
    makeDir(media_);
    // A media directory whose only entry is lost+found is accepted.
    makeDir(media_ + "/lost+found");
    EXPECT_EQ(pack(), 0);

    media_ = scratch_ / "media2";
    // The data buffer size must lie between 1 and 16384 and the archive count must be at least 1.
    // A missing source or a lone operand is refused with status 2 as well.
    EXPECT_EQ(pack({"--buffer", "0"}), 2);
    EXPECT_EQ(pack({"--buffer", "16385"}), 2);
    EXPECT_EQ(pack({"--archives", "0"}), 2);
    EXPECT_EQ(archivetest::runPack({scratch_ / "missing", media_}), 2);
    EXPECT_EQ(archivetest::runPack({source_}), 2);
}

TEST_F(Packer, PathTooLongForAHeaderTravelsInIndexHeaders) {
    std::string dir = source_;
    // Adds 200-character components, making each level, until the path is longer than
    // CXHDR_NAME_SIZE + 100 and so cannot fit a header name.
    while (dir.size() < CXHDR_NAME_SIZE + 100) {
        dir += "/" + std::string(200, 'l');
        makeDir(dir);
    }
    fcltest::writeFile(dir + "/file", "deep");
    // Its attributes go before the index headers, where the restore takes them (items() fails on any other order).
    const bool attributes = setxattr((dir + "/file").c_str(), "user.deep", "d", 1, 0) == 0;
    fcltest::writeFile(src("short"), "s");
    EXPECT_EQ(pack(), 0);
    size_t standIns = 0;
    size_t withAttributes = 0;
    for (const StreamItem& item : items()) {
        EXPECT_LT(item.name().size(), CXHDR_NAME_SIZE);
        if ((item.header.h_flags2 & CXHDR_F2_LONG_PATH) != 0) {
            ++standIns;
            EXPECT_NE(item.name().find("/.fcl-long-path"), std::string::npos) << item.name();
            EXPECT_FALSE(item.indexHeaders.empty()) << item.name();
            // Every long path has its optional header, empty (its prefix alone) when the item has no attributes:
            // the restore opens such an item with the header it held.
            EXPECT_TRUE(item.hasOptHeader) << item.name();
            // An optional header counts as carrying attributes only when it is longer than its
            // prefix.
            withAttributes += item.optHeader.size() > fclarchive::kOptHeaderPrefix ? 1 : 0;
        }
    }
    EXPECT_GE(standIns, 2u) << "the deepest directory and its file";
    EXPECT_EQ(withAttributes, attributes ? 1u : 0u);
    EXPECT_EQ(byName().count(src("short")), 1u);
}

TEST_F(Packer, DevicesAndOwnersWhenRoot) {
    if (!fcltest::isRoot()) {
        GTEST_SKIP() << "needs root to make device nodes and give files away";
    }
    // Making device nodes and handing a file to other ids needs root, so the test is skipped
    // without it.
    ASSERT_EQ(mknod(src("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(mknod(src("blk").c_str(), S_IFBLK | 0600, makedev(7, 200)), 0);
    fcltest::writeFile(src("owned"), "o");
    ASSERT_EQ(lchown(src("owned").c_str(), 1234, 5678), 0);

    ASSERT_EQ(pack(), 0);
    std::map<std::string, StreamItem> named = byName();
    // h_rdev holds the device number exactly as makedev built it.
    EXPECT_EQ(named[src("null")].header.h_rdev, makedev(1, 3));
    EXPECT_EQ(named[src("null")].header.h_mode & S_IFMT, static_cast<uint64_t>(S_IFCHR));
    EXPECT_EQ(named[src("blk")].header.h_rdev, makedev(7, 200));
    EXPECT_EQ(named[src("owned")].header.h_uid, 1234u);
    EXPECT_EQ(named[src("owned")].header.h_gid, 5678u);
    std::map<std::string, std::string> kinds;
    for (const fclarchive::IndexEntry& entry : archivetest::readIndex(fclarchive::indexFilePath(media_, 1))) {
        kinds[entry.path] = entry.kind;
    }
    // Device nodes are indexed as "chardev" and "blockdev".
    EXPECT_EQ(kinds[src("null")], "chardev");
    EXPECT_EQ(kinds[src("blk")], "blockdev");
}

}  // namespace

namespace {

// Holds fcl-pack at the n-th pass of a site of its work ("<site>:<n>", FCL_TEST_HOLD_AT) until the test has done what
// another process might do there.
class PackHold {
public:
    // Makes the FIFO when the hold is built. The destructor releases the packer and then removes
    // the FIFO.
    explicit PackHold(std::string fifo) : fifo_(std::move(fifo)) { EXPECT_EQ(mkfifo(fifo_.c_str(), 0600), 0); }
    ~PackHold() {
        release();
        unlink(fifo_.c_str());
    }
    // The site passed in already includes its pass count, as in "read:1", and the FIFO path is
    // added after it.
    std::string variable(const std::string& site) const { return "FCL_TEST_HOLD_AT=" + site + ":" + fifo_; }
    // Whether the packer came to wait: it opens the FIFO to read once it does.
    bool reached() {
        // A non-blocking open for writing of a FIFO fails until some reader has it open, so
        // success means the packer is waiting at its site. It retries every 1 ms, up to 120000
        // times.
        for (int i = 0; i < 120000 && fd_ < 0; ++i) {
            fd_ = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd_ < 0) {
                usleep(1000);
            }
        }
        return fd_ >= 0;
    }
    // Closing the only write end gives the packer end-of-file on the FIFO, which lets it go on.
    void release() {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }

private:
    std::string fifo_;
    int fd_ = -1;
};

// A file changed while its data is read: what it held before and after may be packed mixed, or cut at its first size.
struct ChangeWhileRead {
    const char* name;
    void (*change)(const std::string& path);
};

// Each ChangeWhileRead case runs the same test below.
class PackerChange : public Packer, public ::testing::WithParamInterface<ChangeWhileRead> {};

TEST_P(PackerChange, IsNamedAndTheExitStatusSaysSo) {
    // When withoutTestSwitches returns a message, the test is skipped with that message as its
    // reason.
    if (!fcltest::withoutTestSwitches().empty()) {
        GTEST_SKIP() << fcltest::withoutTestSwitches();
    }
    fcltest::writeFile(src("f"), std::string(4096, 'a'));
    PackHold hold(scratch_ / "hold");
    fcltest::StartedProgram packer = fcltest::startProgram(
        {fcltest::toolsDirectory() + "/fcl-pack/fcl-pack", source_, media_}, {hold.variable("read:1")});
    ASSERT_TRUE(hold.reached());
    GetParam().change(src("f"));
    hold.release();
    const fcltest::ProgramRun run = fcltest::finishProgram(packer);
    // A changed file is a warning, not a failure: status 1, with the file named in the message.
    EXPECT_EQ(run.status, 1) << run.describe();
    EXPECT_NE(run.err.find("fcl-pack: warning: " + src("f") + ": file changed as we read it"), std::string::npos)
        << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PackerChange,
    ::testing::Values(
        ChangeWhileRead{"Grew", [](const std::string& path) { fcltest::writeFile(path, std::string(8192, 'b')); }},
        ChangeWhileRead{"RewrittenInPlaceItsTimeSetBack",
                        [](const std::string& path) {
                            fcltest::writeFile(path, std::string(4096, 'b'));
                            const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
                            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
                        }}),
    [](const ::testing::TestParamInfo<ChangeWhileRead>& info) { return std::string(info.param.name); });

// A media directory another user owns or may write to is refused before anything is written there: that user could put
// links at the names of the archive files, or change the backup afterwards.
TEST_F(Packer, RefusesAMediaDirectoryOthersMayWriteTo) {
    fcltest::writeFile(src("f"), "f");
    struct Open {
        const char* name;
        uid_t owner;  // 0: the test's own user
        mode_t mode;
        const char* said;
    };
    const Open cases[] = {
        {"group-writable", 0, 0775, "is open to other users (mode 0775)"},
        {"world-writable", 0, 0777, "is open to other users (mode 0777)"},
        {"sticky and world-writable", 0, 01777, "is open to other users (mode 1777)"},
        {"nobody's", 65534, 0755, "belongs to user 65534"},
    };
    for (const Open& c : cases) {
        SCOPED_TRACE(c.name);
        // A case with another owner needs root for chown, so it is skipped otherwise.
        if (c.owner != 0 && !fcltest::isRoot()) {
            continue;
        }
        // Each case gets its own directory, named from the mode in decimal and the owner: 0775
        // with owner 0 gives media-509-0.
        media_ = scratch_ / (std::string("media-") + std::to_string(c.mode) + "-" + std::to_string(c.owner));
        makeDir(media_, c.mode);
        if (c.owner != 0) {
            ASSERT_EQ(chown(media_.c_str(), c.owner, c.owner), 0);
        }
        std::string errors;
        EXPECT_EQ(pack({}, &errors), 2);
        EXPECT_NE(errors.find("media directory " + media_ + " " + c.said), std::string::npos) << errors;
        // A refused media directory is left empty.
        EXPECT_TRUE(fcltest::entryNames(media_).empty());
    }
}

// Every archive file and index is made new: a link put at the name of a later one while an earlier one is written is
// never written through.
TEST_F(Packer, NeverWritesThroughALinkAtAnArchiveName) {
    // When withoutTestSwitches returns a message, the test is skipped with that message as its
    // reason.
    if (!fcltest::withoutTestSwitches().empty()) {
        GTEST_SKIP() << fcltest::withoutTestSwitches();
    }
    fcltest::writeFile(src("f"), "f");
    const std::string kept = scratch_ / "kept";
    fcltest::writeFile(kept, "not to be written");
    makeDir(media_);
    PackHold hold(scratch_ / "hold");
    fcltest::StartedProgram packer =
        fcltest::startProgram({fcltest::toolsDirectory() + "/fcl-pack/fcl-pack", "--archives", "3", source_, media_},
                              {hold.variable("archive:3")});
    ASSERT_TRUE(hold.reached());
    // A link to kept now stands at the third archive's name, so creating the file there must fail
    // with status 2, and kept must be left as it was.
    ASSERT_EQ(symlink(kept.c_str(), fclarchive::archiveFilePath(media_, 3).c_str()), 0);
    hold.release();
    const fcltest::ProgramRun run = fcltest::finishProgram(packer);
    EXPECT_EQ(run.status, 2) << run.describe();
    EXPECT_NE(run.err.find("cannot create " + fclarchive::archiveFilePath(media_, 3)), std::string::npos) << run.err;
    EXPECT_EQ(fcltest::readFile(kept), "not to be written");
    // Cut short, the media has no record: a restore tells it is not whole.
    EXPECT_NE(access((media_ + "/backup.record").c_str(), F_OK), 0);
}

}  // namespace

namespace {

// A directory above the media that another user may replace entries of, or that belongs to another user, is refused
// before anything is made: a user who may replace the media directory there could swap it for a link to one of theirs
// while the backup is written. A sticky directory keeps others from replacing what is not theirs.
struct Above {
    const char* name;
    mode_t mode;
    uid_t owner;       // 0: the test's own user
    // true: the pack must be refused with status 2; false: it must succeed.
    bool refused;      // else packed
    // Mode text expected in the refusal, or empty where no mode is named.
    const char* said;  // in the refusal, after the directory's path
};

class PackerAbove : public Packer, public ::testing::WithParamInterface<Above> {};

TEST_P(PackerAbove, IsJudgedAsTheResultsDirectoryIs) {
    const Above& c = GetParam();
    // A case with another owner needs root for chown, so it is skipped otherwise.
    if (c.owner != 0 && !fcltest::isRoot()) {
        GTEST_SKIP() << "needs root to give a directory to another user";
    }
    fcltest::writeFile(src("f"), "f");
    const std::string above = scratch_ / "above";
    makeDir(above, c.mode);
    if (c.owner != 0) {
        ASSERT_EQ(chown(above.c_str(), c.owner, c.owner), 0);
    }
    // Each case runs twice, once with the media directory to be made under above and once with it
    // already there.
    for (const bool exists : {false, true}) {
        SCOPED_TRACE(exists ? "the media directory exists" : "the media directory is to be made");
        media_ = above + (exists ? "/old" : "/new");
        if (exists) {
            makeDir(media_);
        }
        std::string errors;
        const int status = pack({}, &errors);
        if (!c.refused) {
            EXPECT_EQ(status, 0) << errors;
            continue;
        }
        EXPECT_EQ(status, 2) << errors;
        // For another user's directory the message names its owner; for an open mode it names the
        // mode from the case.
        EXPECT_NE(errors.find("fcl-pack: media directory " + media_ + " is open to other users: " +
                              (c.owner != 0 ? above + " belongs to user 65534"
                                            : "they may write to " + above + " (mode " + c.said + ")") +
                              ", so they could put a link to a directory of theirs in its place"),
                  std::string::npos)
            << errors;
        // When refused, nothing is made in above: it holds only "old", and only if that existed
        // beforehand.
        EXPECT_EQ(fcltest::entryNames(above), exists ? std::vector<std::string>{"old"} : std::vector<std::string>{})
            << "nothing is made";
        if (exists) {
            EXPECT_TRUE(fcltest::entryNames(media_).empty());
        }
    }
}

// The set-group-id, group-writable 02775 and the world-writable 0777 are refused. The sticky 01777
// is accepted, like the owner's own 0755.
INSTANTIATE_TEST_SUITE_P(Modes, PackerAbove,
                         ::testing::Values(Above{"GroupShared", 02775, 0, true, "2775"},
                                           Above{"OpenToAll", 0777, 0, true, "0777"},
                                           Above{"AnotherUsers", 0755, 65534, true, ""},
                                           Above{"StickyOpenToAll", 01777, 0, false, ""},
                                           Above{"OwnAndClosed", 0755, 0, false, ""}),
                         [](const ::testing::TestParamInfo<Above>& info) { return std::string(info.param.name); });

// A link another user put where others may write is not followed to the media directory: that user chose where the
// backup goes.
TEST_F(Packer, RefusesAMediaDirectoryNamedByAnotherUsersLink) {
    if (!fcltest::isRoot()) {
        GTEST_SKIP() << "needs root to own a link as another user";
    }
    fcltest::writeFile(src("f"), "f");
    const std::string shared = scratch_ / "shared";
    const std::string chosen = scratch_ / "chosen";
    makeDir(shared, 01777);
    makeDir(chosen, 0755);
    // The link stands in a sticky, world-writable directory and is owned by another user, so it is
    // refused even though the directory it leads to is the caller's own and closed, and that
    // directory stays empty.
    ASSERT_EQ(symlink(chosen.c_str(), (shared + "/media").c_str()), 0);
    ASSERT_EQ(lchown((shared + "/media").c_str(), 65534, 65534), 0);
    media_ = shared + "/media";
    std::string errors;
    EXPECT_EQ(pack({}, &errors), 2);
    EXPECT_NE(errors.find("fcl-pack: media directory " + media_ + " is not used: the link " + media_ +
                          " belongs to user 65534, in " + shared + ", which others may write to"),
              std::string::npos)
        << errors;
    EXPECT_TRUE(fcltest::entryNames(chosen).empty());
}

// The media directory is held from its check: swapped for a link to another directory after the first archive, it
// carries nothing there. The swap is named and the pack ends without a record, whatever the link leads to.
TEST_F(Packer, AMediaDirectorySwappedForALinkCarriesNothingElsewhere) {
    // When withoutTestSwitches returns a message, the test is skipped with that message as its
    // reason.
    if (!fcltest::withoutTestSwitches().empty()) {
        GTEST_SKIP() << fcltest::withoutTestSwitches();
    }
    for (const char* name : {"a", "b", "c"}) {
        fcltest::writeFile(src(name), std::string(8192, *name));
    }
    makeDir(media_);
    const std::string moved = scratch_ / "moved";
    const std::string theirs = scratch_ / "theirs";
    makeDir(theirs);
    PackHold hold(scratch_ / "hold");
    fcltest::StartedProgram packer =
        fcltest::startProgram({fcltest::toolsDirectory() + "/fcl-pack/fcl-pack", "--archives", "3", source_, media_},
                              {hold.variable("archive:2")});
    ASSERT_TRUE(hold.reached());
    // The media directory is moved aside and a link to theirs is put at its name.
    ASSERT_EQ(rename(media_.c_str(), moved.c_str()), 0);
    ASSERT_EQ(symlink(theirs.c_str(), media_.c_str()), 0);
    hold.release();
    const fcltest::ProgramRun run = fcltest::finishProgram(packer, 30);
    EXPECT_EQ(run.status, 2) << run.describe();
    EXPECT_NE(run.err.find("fcl-pack: media directory " + media_ +
                           " was replaced while the backup was written (a symbolic link stands at its name now)"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(fcltest::entryNames(theirs).empty()) << "written through the link";
    // Only the first archive's two files reach the moved directory, and theirs receives nothing.
    EXPECT_EQ(fcltest::entryNames(moved), (std::vector<std::string>{"1.afile", "1.index"}));
}

// A file swapped for a FIFO between the walk's look and its read is named and left out, never waited on: the open
// does not block and the descriptor says what it opened. A hard-linked file is looked at again when its group is
// packed, at its last name: what stands at an earlier name by then is not the file the walk saw.
struct SwappedForFifo {
    const char* name;
    bool hardLinked;
};

class PackerFifo : public Packer, public ::testing::WithParamInterface<SwappedForFifo> {};

TEST_P(PackerFifo, IsNamedAndLeftOut) {
    // When withoutTestSwitches returns a message, the test is skipped with that message as its
    // reason.
    if (!fcltest::withoutTestSwitches().empty()) {
        GTEST_SKIP() << fcltest::withoutTestSwitches();
    }
    // "a" fills the first archive; the second opens before the next item, held there after the walk saw "b".
    fcltest::writeFile(src("a"), std::string(65536, 'a'));
    fcltest::writeFile(src("b"), "bytes of b");
    if (GetParam().hardLinked) {
        // In the hard-linked case c is a second name of b, and it comes later in the walk.
        ASSERT_EQ(link(src("b").c_str(), src("c").c_str()), 0);
    }
    PackHold hold(scratch_ / "hold");
    fcltest::StartedProgram packer =
        fcltest::startProgram({fcltest::toolsDirectory() + "/fcl-pack/fcl-pack", "--archives", "2", source_, media_},
                              {hold.variable("archive:2")});
    ASSERT_TRUE(hold.reached());
    // b is replaced by a FIFO of the same name while the packer waits.
    ASSERT_EQ(unlink(src("b").c_str()), 0);
    ASSERT_EQ(mkfifo(src("b").c_str(), 0644), 0);
    hold.release();
    const fcltest::ProgramRun run = fcltest::finishProgram(packer, 30);
    // timedOut would mean the packer blocked opening or reading the FIFO.
    ASSERT_FALSE(run.timedOut) << "waited on the FIFO";
    EXPECT_EQ(run.status, 1) << run.describe();
    EXPECT_NE(run.err.find("fcl-pack: warning: file replaced while packing, not packed: " + src("b")),
              std::string::npos)
        << run.err;
    std::map<std::string, StreamItem> packed = byName(2);
    EXPECT_EQ(packed.count(src("b")), 0u) << "packed as what replaced it";
    for (const fclarchive::IndexEntry& entry : archivetest::readIndex(fclarchive::indexFilePath(media_, 2))) {
        EXPECT_NE(entry.path, src("b"));
    }
    // c still names the original file when the group is packed, so it is packed as a regular file
    // with b's old bytes.
    if (GetParam().hardLinked) {
        ASSERT_EQ(packed.count(src("c")), 1u);
        EXPECT_EQ(packed[src("c")].header.h_mode & S_IFMT, static_cast<uint64_t>(S_IFREG));
        EXPECT_EQ(packed[src("c")].data, "bytes of b");
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PackerFifo,
                         ::testing::Values(SwappedForFifo{"OneName", false}, SwappedForFifo{"HardLinked", true}),
                         [](const ::testing::TestParamInfo<SwappedForFifo>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
