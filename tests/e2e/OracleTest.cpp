// The oracles must see every kind of difference a restore can make, or a passing end-to-end test means nothing:
// an exact copy of a tree compares equal, and each single change to it is reported, naming the item.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>

#include "tests/e2e/EndToEnd.h"

namespace e2e {
namespace {

// One item of each kind a change below alters; the sparse file has two data runs, at 0 and at 1
// MiB, each 256 KiB long, in 2 MiB.
const TreeLayout kTree = {
    file("empty", 0),
    file("page", 4096),
    file("big", 3 * kMiB + 17),
    sparse("sparse", 2 * kMiB, {{0, 256 * kKiB}, {kMiB, 256 * kKiB}}),
    file("setuid", 10).mode(04755),
    file("with xattr", 5).xattr("user.colour", "blue"),
    dir("sticky").mode(01777),
    file("sticky/inner", 1),
    symlink("link", "page"),
    hardlink("second name", "page"),
    fifo("pipe"),
};

class Oracle : public EndToEnd {
protected:
    void copyTree() {
        fcltest::removeTree(dest());
        // The parent of restored() is made first because dest() was just removed; cp -a then
        // copies source() to restored() itself rather than into it.
        std::string parent = restored().substr(0, restored().rfind('/'));
        ASSERT_EQ(fcltest::runProgram({"mkdir", "-p", parent}).status, 0);
        // --sparse=always keeps the copy's holes where the source has them, so a plain copy
        // matches under the hole-keeping comparison.
        fcltest::ProgramRun cp = fcltest::runProgram({"cp", "-a", "--sparse=always", source(), restored()});
        ASSERT_EQ(cp.status, 0) << cp.describe();
    }
};

// Both oracles must find no difference here, or every report a change test finds could come from
// the copy and not the change.
TEST_F(Oracle, AnExactCopyIsEqual) {
    build(kTree);
    copyTree();
    EXPECT_EQ(differences(), "");
    EXPECT_EQ(descriptorDifferences(source(), restored()), "");
}

// One change to apply to a fresh copy, and the text the report must contain for it.
struct Change {
    const char* what;
    const char* names;  // the item the report must name
    std::function<void(const std::string& copy)> make;
    bool byDescriptor = true;  // the descriptor walk, which reads neither holes nor attributes, must see it too
};

// Opened without truncation, so only the n bytes at `at` change and the size stays the same.
void rewrite(const std::string& path, off_t at, const char* bytes, size_t n) {
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(pwrite(fd, bytes, n, at), static_cast<ssize_t>(n));
    close(fd);
}

// Each change starts from a fresh copy, so a report can only come from that one change.
TEST_F(Oracle, EachChangeOfTheCopyIsReported) {
    build(kTree);
    const std::vector<Change> changes = {
        {"one byte", "big", [](const std::string& c) { rewrite(c + "/big", 2 * kMiB, "x", 1); }},
        {"shorter", "big", [](const std::string& c) { ASSERT_EQ(truncate((c + "/big").c_str(), kMiB), 0); }},
        {"a hole filled with zeros", "sparse",
         [](const std::string& c) {
             // Left out of the descriptor check because, per the field's note, that walk reads no
             // holes.
             std::string zeros(4096, '\0');
             rewrite(c + "/sparse", 0, zeros.data(), zeros.size());
         },
         false},
        {"set-id bit lost", "setuid", [](const std::string& c) { ASSERT_EQ(chmod((c + "/setuid").c_str(), 0755), 0); }},
        {"sticky bit lost", "sticky", [](const std::string& c) { ASSERT_EQ(chmod((c + "/sticky").c_str(), 0777), 0); }},
        {"time", "page",
         [](const std::string& c) {
             // Both the access and modification times become one second after the epoch, far from
             // the times the tree was built with.
             const timespec times[2] = {{1, 0}, {1, 0}};
             ASSERT_EQ(utimensat(AT_FDCWD, (c + "/page").c_str(), times, 0), 0);
         }},
        {"link text", "link",
         [](const std::string& c) {
             // The link keeps its name but now points at "big" instead of "page".
             ASSERT_EQ(unlink((c + "/link").c_str()), 0);
             ASSERT_EQ(::symlink("big", (c + "/link").c_str()), 0);
         }},
        {"xattr value", "with xattr",
         [](const std::string& c) { ASSERT_EQ(setxattr((c + "/with xattr").c_str(), "user.colour", "red", 3, 0), 0); },
         false},
        {"hard link split", "second name",
         [](const std::string& c) {
             ASSERT_EQ(unlink((c + "/second name").c_str()), 0);
             // cp -p gives the new file the same bytes, mode and times, so the only difference is
             // that it no longer shares its inode with "page".
             ASSERT_EQ(fcltest::runProgram({"cp", "-p", c + "/page", c + "/second name"}).status, 0);
         }},
        {"missing item", "sticky/inner",
         [](const std::string& c) { ASSERT_EQ(unlink((c + "/sticky/inner").c_str()), 0); }},
        {"extra item", "left-over", [](const std::string& c) { fcltest::writeFile(c + "/left-over", "x"); }},
        {"fifo made a file", "pipe",
         [](const std::string& c) {
             // The same name now holds an empty regular file instead of a FIFO.
             ASSERT_EQ(unlink((c + "/pipe").c_str()), 0);
             fcltest::writeFile(c + "/pipe", "");
         }},
    };
    for (const Change& change : changes) {
        copyTree();
        change.make(restored());
        // A failed ASSERT inside `make` only leaves the lambda, so the loop stops here rather than
        // compare a half-made change.
        if (HasFatalFailure()) {
            return;
        }
        std::string seen = differences();
        EXPECT_NE(seen.find(change.names), std::string::npos) << change.what << ":\n" << seen;
        if (change.byDescriptor) {
            seen = descriptorDifferences(source(), restored());
            EXPECT_NE(seen.find(change.names), std::string::npos) << change.what << ":\n" << seen;
        }
    }
}

TEST_F(Oracle, AnOwnerChangeIsReported) {
    if (!fcltest::isRoot()) {
        GTEST_SKIP() << "changing an owner needs root";
    }
    build({file("owned", 3).owner(1234, 5678), symlink("owned link", "owned").owner(4321, 8765)});
    for (const char* name : {"owned", "owned link"}) {
        copyTree();
        // lchown changes the symlink itself rather than its target, so each pass changes exactly
        // one named item.
        ASSERT_EQ(lchown((restored() + "/" + name).c_str(), 1, 1), 0);
        EXPECT_NE(differences().find(name), std::string::npos) << name;
        EXPECT_NE(descriptorDifferences(source(), restored()).find(name), std::string::npos) << name;
    }
}

TEST_F(Oracle, HolesWrittenAsZerosAreWhatNoSparseAsksFor) {
    build({sparse("sparse", kMiB, {{0, 64 * kKiB}, {512 * kKiB, 512 * kKiB}}), file("dense", 3)});
    copyTree();
    // The copy kept its holes, so the check that wants holes written as zeros sees different data
    // runs.
    EXPECT_NE(differences(Holes::Written).find("sparse: data runs"), std::string::npos);
    ASSERT_EQ(fcltest::runProgram({"cp", "--sparse=never", source("sparse"), restored("sparse")}).status, 0);
    // Times are copied back from the source so that the rewritten file differs only in how its
    // zeros are stored.
    ASSERT_EQ(fcltest::runProgram({"touch", "-r", source("sparse"), restored("sparse")}).status, 0);
    EXPECT_EQ(differences(Holes::Written), "");
    EXPECT_NE(differences(Holes::Kept).find("sparse: data runs"), std::string::npos);
}

}  // namespace
}  // namespace e2e
