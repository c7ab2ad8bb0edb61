// The hard-link inode table: the first path of each source identity, found again by all four keys, through
// collisions and growth, and gone when the next job starts; the runs a lookup walks stay short.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "clRestore/objects/InodeTable.h"
#include "clRestore/objects/ProcessRestoreState.h"

namespace {

class InodeTable : public ::testing::Test {
protected:
    InodeTable() { clearHardLinkInodeTable(); }
    ~InodeTable() override { clearHardLinkInodeTable(); }

    static std::string found(uint64_t inode, uint32_t device = 7, uint32_t mtime = 100, uint64_t size = 5) {
        const char* path = find_inode_file(inode, device, mtime, size);
        return path != nullptr ? path : "(none)";
    }
};

TEST_F(InodeTable, NothingIsFoundBeforeTheFirstEntry) {
    EXPECT_EQ(found(1), "(none)");
    EXPECT_EQ(inodeTableSlots(), 0);
}

TEST_F(InodeTable, EveryKeyPartTellsEntriesApart) {
    const struct {
        uint64_t inode;
        uint32_t device;
        uint32_t mtime;
        uint64_t size;
        const char* path;
    } entries[] = {
        {42, 7, 100, 5, "/d/base"},       {42, 8, 100, 5, "/d/other-device"}, {42, 7, 101, 5, "/d/other-mtime"},
        {42, 7, 100, 6, "/d/other-size"}, {43, 7, 100, 5, "/d/next-inode"},
    };
    for (const auto& e : entries) {
        ASSERT_EQ(add_inode(e.inode, e.path, e.device, e.mtime, e.size), 0);
    }
    for (const auto& e : entries) {
        EXPECT_EQ(found(e.inode, e.device, e.mtime, e.size), e.path);
    }
    EXPECT_EQ(found(42, 9, 100, 5), "(none)");
}

// At most 7 entries in 10 slots: the table doubles before the entry that would pass that, and keeps every entry.
TEST_F(InodeTable, GrowsBeforeItIsFullAndKeepsEveryEntry) {
    for (uint64_t i = 0; i < 44; ++i) {
        ASSERT_EQ(add_inode(i, ("/p/" + std::to_string(i)).c_str(), 7, 100, 5), 0);
    }
    EXPECT_EQ(inodeTableSlots(), 64);
    EXPECT_EQ(found(1000), "(none)");

    ASSERT_EQ(add_inode(44, "/p/44", 7, 100, 5), 0);
    EXPECT_EQ(inodeTableSlots(), 128);
    for (uint64_t i = 0; i <= 44; ++i) {
        EXPECT_EQ(found(i), "/p/" + std::to_string(i));
    }
    for (uint64_t i = 45; i < 5000; ++i) {
        ASSERT_EQ(add_inode(i, "/q", 7, 100, 5), 0);
        ASSERT_LE((i + 1) * 10, static_cast<uint64_t>(inodeTableSlots()) * 7) << "entries: " << i + 1;
    }
    EXPECT_EQ(inodeTableSlots(), 8192);
}

TEST_F(InodeTable, TheStoredPathIsACopy) {
    std::string path = "/d/first";
    ASSERT_EQ(add_inode(3, path.c_str(), 7, 100, 5), 0);
    path[3] = 'X';
    EXPECT_EQ(found(3), "/d/first");
}

// A host may run one job after another: a name of a later job must never be linked to a path of an earlier one.
TEST_F(InodeTable, JobStartForgetsThePathsOfTheLastJob) {
    ASSERT_EQ(add_inode(3, "/earlier/job/file", 7, 100, 5), 0);
    resetProcessRestoreState();
    EXPECT_EQ(found(3), "(none)");
    EXPECT_EQ(inodeTableSlots(), 0);
    ASSERT_EQ(add_inode(3, "/later/job/file", 7, 100, 5), 0);
    EXPECT_EQ(found(3), "/later/job/file");
}

// What made a tree of hard links slow: consecutive inode numbers, or one inode number on many devices, entered in
// runs of taken slots that every lookup of a new name walked. Mixed, they stay short (a few dozen slots).
TEST_F(InodeTable, ConsecutiveInodeNumbersMakeNoLongRuns) {
    for (uint64_t inode = 1000000; inode < 1300000; ++inode) {
        ASSERT_EQ(add_inode(inode, "/consecutive", 2049, 100, 5), 0);
    }
    EXPECT_LT(inodeTableLongestRun(), 300);
    clearHardLinkInodeTable();
    for (uint32_t device = 0; device < 100000; ++device) {
        ASSERT_EQ(add_inode(42, "/one-inode", device, 100, 5), 0);
    }
    EXPECT_LT(inodeTableLongestRun(), 300);
}

struct Key {
    uint64_t inode;
    uint32_t device;
    uint32_t mtime;
    uint64_t size;
    bool operator<(const Key& other) const {
        return std::tie(inode, device, mtime, size) < std::tie(other.inode, other.device, other.mtime, other.size);
    }
};

// The names of a restore as the table meets them: each key's names one after another or far apart, with inode numbers
// consecutive, spaced by powers of two, shared by several devices, times and sizes, and spread over all 64 bits.
std::vector<Key> namesOfManyTrees() {
    constexpr uint64_t kFamily = 10000;
    std::vector<Key> keys;
    for (uint64_t inode = 1; inode <= kFamily; ++inode) {
        keys.push_back({inode, 2049, 1700000000, 33});
        keys.push_back({inode, 2049, 1700000000, 33});
    }
    const size_t apart = keys.size();
    for (uint32_t device = 1; device <= 4; ++device) {
        for (uint64_t inode = 1; inode <= kFamily; ++inode) {
            keys.push_back({inode, device, 1700000000, 33});
        }
    }
    for (uint64_t inode = 1; inode <= kFamily; ++inode) {
        keys.push_back({inode, 2049, 1700000001, 33});
        keys.push_back({inode, 2049, 1700000000, 34});
    }
    for (uint64_t i = 1; i <= kFamily; ++i) {
        keys.push_back({i << 20, 2049, 1700000000, 33});
        keys.push_back({i << 32, 2049, 1700000000, 33});
    }
    std::mt19937_64 random(77);
    for (uint64_t i = 0; i < 2 * kFamily; ++i) {
        keys.push_back({random(), static_cast<uint32_t>(random()), 1700000000, random() % 4096});
    }
    // Second names of the other families, after every first name, in the order of their first names.
    const size_t once = keys.size();
    for (size_t i = apart; i < once; i += 3) {
        keys.push_back(keys[i]);
    }
    return keys;
}

// The table against a plain map of each key's first path, over the names of several jobs: each name is looked up, and
// entered when nothing was found, as a restore does; now and then a key is entered again without a lookup, which
// must not change what a lookup finds. At each growth every entry so far is looked up again.
TEST_F(InodeTable, FindsWhatAPlainMapFinds) {
    const std::vector<Key> names = namesOfManyTrees();
    for (const std::string job : {"/first-job/", "/second-job/"}) {
        resetProcessRestoreState();
        std::map<Key, std::string> firstPaths;
        int slots = inodeTableSlots();
        size_t wrong = 0;
        std::string firstWrong;
        auto expectFound = [&](const Key& key, const std::string& expected) {
            const char* path = find_inode_file(key.inode, key.device, key.mtime, key.size);
            const std::string got = path != nullptr ? path : "(none)";
            if (got != expected && wrong++ == 0) {
                firstWrong = "inode " + std::to_string(key.inode) + " device " + std::to_string(key.device) +
                             ": found " + got + ", expected " + expected;
            }
        };
        for (size_t i = 0; i < names.size(); ++i) {
            const Key& key = names[i];
            const auto first = firstPaths.find(key);
            expectFound(key, first != firstPaths.end() ? first->second : "(none)");
            if (first != firstPaths.end()) {
                if (i % 7 == 0) {
                    ASSERT_EQ(add_inode(key.inode, (job + "again/" + std::to_string(i)).c_str(), key.device, key.mtime,
                                        key.size),
                              0);
                }
                continue;
            }
            const std::string path = job + std::to_string(i);
            ASSERT_EQ(add_inode(key.inode, path.c_str(), key.device, key.mtime, key.size), 0);
            firstPaths.emplace(key, path);
            if (inodeTableSlots() != slots) {
                slots = inodeTableSlots();
                for (const auto& entry : firstPaths) {
                    expectFound(entry.first, entry.second);
                }
            }
        }
        for (const auto& entry : firstPaths) {
            expectFound(entry.first, entry.second);
        }
        EXPECT_EQ(wrong, 0u) << job << ": first of them: " << firstWrong;
        EXPECT_EQ(found(0, 0, 0, 0), "(none)");
    }
}

}  // namespace
