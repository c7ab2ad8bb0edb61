// Sparse files: holes at the start, in the middle and at the end stay holes by default and become zeros with
// --no-sparse; the data around them is exact.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "tests/e2e/EndToEnd.h"

namespace e2e {
namespace {

const TreeLayout kSparse = {
    sparse("hole at start", kMiB, {{0, 256 * kKiB}}),
    sparse("hole in the middle", kMiB, {{256 * kKiB, 512 * kKiB}}),
    sparse("hole at the end", kMiB, {{512 * kKiB, 512 * kKiB}}),
    sparse("holes everywhere", 4 * kMiB,
           {{0, 64 * kKiB}, {kMiB, 4096}, {2 * kMiB, kMiB}, {3 * kMiB + 4096, kMiB - 4096}}),
    sparse("only a hole", 8 * kMiB, {{0, 8 * kMiB}}),
    sparse("page-sized runs", 64 * kKiB, {{4096, 4096}, {12288, 4096}, {20480, 4096}}),
    sparse("short tail after a hole", kMiB + 100, {{4096, kMiB - 4096}}),
};

class SparseFiles : public EndToEnd {};

TEST_F(SparseFiles, StayHolesByDefault) {
    build(kSparse);
    packAndRestore();
    EXPECT_EQ(differences(e2e::Holes::Kept), "");
}

TEST_F(SparseFiles, AreWrittenAsZerosWithNoSparse) {
    build(kSparse);
    packAndRestore({"--no-sparse"});
    EXPECT_EQ(differences(e2e::Holes::Written), "");
}

// A hole length on the stream is 32 bits: a hole of 4 GiB or more comes as several hole buffers.
TEST_F(SparseFiles, AHoleOfFourGiBOrMoreStaysOneHole) {
    const uint64_t kGiB = 1024 * kMiB;
    build({sparse("large hole", 4 * kGiB + 8192, {{4096, 4 * kGiB}})});
    packAndRestore();
    EXPECT_EQ(differences(e2e::Holes::Kept), "");
}

// The directory `names` down from `top`, made where missing, entered by descriptor whatever the length of its path.
int enterDeep(const std::string& top, const std::vector<std::string>& names) {
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const std::string& name : names) {
        mkdirat(fd, name.c_str(), 0755);
        const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    return fd;
}

// fcl-holes walks both trees by descriptor, as the restore writes them: a file whose path is longer than PATH_MAX is
// compared like any other, and a COPY that is not there is said once, not once for each file.
TEST_F(SparseFiles, FclHolesComparesPathsPastPathMaxAndSaysAMissingCopyOnce) {
    build({file("top", 10)});
    std::vector<std::string> names;
    std::string deep;
    for (int level = 0; level < 22; ++level) {
        names.push_back(std::string(200, static_cast<char>('a' + level)));
        deep += names.back() + "/";
    }
    {
        const int bottom = enterDeep(source(), names);
        ASSERT_GE(bottom, 0) << strerror(errno);
        const int fd = openat(bottom, "sparse", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        const std::string data(512 * kKiB, 'd');
        ASSERT_EQ(pwrite(fd, data.data(), data.size(), 512 * kKiB), static_cast<ssize_t>(data.size()));
        close(fd);
        close(bottom);
    }
    packAndRestore();
    ASSERT_GT(restored(deep).size(), size_t{PATH_MAX});
    const fcltest::ProgramRun same = fcltest::runTool("fcl-holes", {source(), restored()});
    EXPECT_EQ(same.status, 0) << same.describe();
    EXPECT_EQ(same.out + same.err, "");

    // A byte in the hole of the deep copy.
    {
        const int bottom = enterDeep(restored(), names);
        const int fd = openat(bottom, "sparse", O_WRONLY | O_CLOEXEC);
        ASSERT_EQ(pwrite(fd, "x", 1, 4096), 1) << strerror(errno);
        close(fd);
        close(bottom);
    }
    const fcltest::ProgramRun differs = fcltest::runTool("fcl-holes", {source(), restored()});
    EXPECT_EQ(differs.status, 1) << differs.describe();
    const std::string differing = "/" + deep + "sparse: data runs [ 4096+";
    EXPECT_EQ(differs.out.compare(0, differing.size(), differing), 0) << differs.out;
    EXPECT_NE(differs.out.find(", source [ 524288+524288 ]\n"), std::string::npos) << differs.out;

    const fcltest::ProgramRun missing = fcltest::runTool("fcl-holes", {source(), beside("missing")});
    EXPECT_EQ(missing.status, 2) << missing.describe();
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "fcl-holes: " + beside("missing") + ": No such file or directory\n");
}

}  // namespace
}  // namespace e2e
