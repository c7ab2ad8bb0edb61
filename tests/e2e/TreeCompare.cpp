/*
 * Compares a copy of a tree with its source and returns the differences as text, one line each,
 * empty when they match. treeDifferences runs rsync as a dry run without checksums, then walks the
 * source with nftw and checks each regular file's size, data runs and bytes in the copy.
 * rsyncDifferences lets rsync read checksums and can follow directory links in the copy.
 * descriptorDifferences walks both trees through open directory descriptors, checking kind, mode,
 * owner, whole-second times, bytes, link targets and shared hard links. The nftw walk reaches its
 * state through a thread-local pointer that is set only while a walk runs.
 */
#include "tests/e2e/TreeCompare.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>
#include <map>

#include "tests/common/TestSupport.h"
#include "tests/common/ToolRunner.h"

namespace e2e {
namespace {

// Owns one descriptor opened read-only without following a final symbolic link. fd_ is negative
// when the open failed, and only a valid one is closed. Copying is deleted, so the descriptor is
// closed once.
class Fd {
public:
    explicit Fd(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) {}
    ~Fd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// "" when both files hold the same bytes in `runs`.
std::string compareBytes(const std::string& a, const std::string& b, const std::vector<Range>& runs) {
    Fd left(a), right(b);
    if (left.get() < 0 || right.get() < 0) {
        return std::string("cannot open: ") + strerror(errno);
    }
    // Each run is read in pieces of at most 1 MiB: a run of 3 MiB and 10 bytes takes four reads,
    // the last of 10 bytes.
    std::vector<char> x(1 << 20), y(1 << 20);
    for (const Range& run : runs) {
        for (uint64_t done = 0; done < run.length;) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(x.size(), run.length - done));
            const off_t at = static_cast<off_t>(run.offset + done);
            ssize_t n = pread(left.get(), x.data(), want, at);
            ssize_t m = pread(right.get(), y.data(), want, at);
            // A short read, such as either file ending inside a run, is reported instead of
            // comparing partial buffers.
            if (n != static_cast<ssize_t>(want) || m != static_cast<ssize_t>(want)) {
                return "cannot read " + std::to_string(want) + " bytes at offset " + std::to_string(at);
            }
            if (memcmp(x.data(), y.data(), want) != 0) {
                // memcmp found a difference within `want` bytes, so this scan stops inside the
                // buffers. The offset reported is the piece's start plus the index.
                size_t first = 0;
                while (x[first] == y[first]) {
                    ++first;
                }
                return "bytes differ at offset " + std::to_string(at + static_cast<off_t>(first));
            }
            done += want;
        }
    }
    return "";
}

// The walk's state: nftw takes a plain function.
struct Walk {
    std::string source;
    std::string copy;
    Holes holes;
    std::string differences;
};
thread_local Walk* g_walk = nullptr;

// Only regular files are checked; every other entry returns 0 so nftw goes on. A copy that is
// missing, of another kind or of another size gets one line and no byte comparison.
int visit(const char* path, const struct stat* st, int type, FTW*) {
    if (type != FTW_F || !S_ISREG(st->st_mode)) {
        return 0;
    }
    // nftw's path begins with the source root as given, so removing its length leaves the part to
    // append to the copy's root.
    const std::string relative = std::string(path).substr(g_walk->source.size());
    const std::string copy = g_walk->copy + relative;
    struct stat copied;
    if (lstat(copy.c_str(), &copied) != 0 || !S_ISREG(copied.st_mode)) {
        g_walk->differences += relative + ": no regular file in the copy\n";
        return 0;
    }
    if (copied.st_size != st->st_size) {
        g_walk->differences +=
            relative + ": " + std::to_string(copied.st_size) + " bytes, want " + std::to_string(st->st_size) + "\n";
        return 0;
    }
    const std::vector<Range> sourceRuns = dataRuns(path);
    const std::vector<Range> whole{{0, static_cast<uint64_t>(st->st_size)}};
    // With Holes::Written the copy must be one run over the whole file, e.g. {0,5000} for a
    // 5000-byte source. An empty file falls back to the source's runs, so a zero-length run is
    // never required.
    const std::vector<Range>& want = g_walk->holes == Holes::Written && st->st_size > 0 ? whole : sourceRuns;
    std::vector<Range> got = dataRuns(copy);
    if (got != want) {
        g_walk->differences +=
            relative + ": data runs " + fclholes::describeRuns(got) + ", want " + fclholes::describeRuns(want) + "\n";
    }
    // Where both keep the same holes, only the data runs can differ; otherwise every byte is read.
    std::string bytes = compareBytes(path, copy, got == sourceRuns ? sourceRuns : whole);
    if (!bytes.empty()) {
        g_walk->differences += relative + ": " + bytes + "\n";
    }
    return 0;
}

// The bytes of the file `name` in the directory `dirfd`; "\x01unreadable" when it cannot be read.
std::string bytesAt(int dirfd, const std::string& name) {
    // The file is read to its end. n starts at -1 when the open fails, so both a failed open and a
    // failed read return the marker.
    const int fd = openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    std::string bytes;
    char block[65536];
    ssize_t n = fd < 0 ? -1 : 0;
    while (fd >= 0 && (n = read(fd, block, sizeof block)) > 0) {
        bytes.append(block, static_cast<size_t>(n));
    }
    if (fd >= 0) {
        close(fd);
    }
    return n < 0 ? "\x01unreadable" : bytes;
}

std::string linkAt(int dirfd, const std::string& name) {
    // readlinkat does not add a terminator, so n alone gives the target's length.
    char target[PATH_MAX + 1];
    const ssize_t n = readlinkat(dirfd, name.c_str(), target, sizeof target);
    return n < 0 ? "\x01unreadable" : std::string(target, static_cast<size_t>(n));
}

// Compares the items of two open directories, and below; `where` names them relative to the trees' roots. Names that
// share a file in the source must share one in the copy: `links` pairs each source file met once more with the copy.
void compareDirectories(int source, int copy, const std::string& where, std::map<ino_t, ino_t>& links,
                        std::string* out) {
    const std::vector<std::string> names = fcltest::entryNames(source);
    std::vector<std::string> extra;
    const std::vector<std::string> copied = fcltest::entryNames(copy);
    // std::set_difference requires both name lists in the same sorted order.
    std::set_difference(copied.begin(), copied.end(), names.begin(), names.end(), std::back_inserter(extra));
    for (const std::string& name : extra) {
        *out += where + "/" + name + ": only in the copy\n";
    }
    for (const std::string& name : names) {
        // Long names are cut: a deep tree's line would run to thousands of bytes.
        const std::string item = where + "/" + name.substr(0, 40) + (name.size() > 40 ? "..." : "");
        struct stat a, b;
        if (fstatat(source, name.c_str(), &a, AT_SYMLINK_NOFOLLOW) != 0 ||
            fstatat(copy, name.c_str(), &b, AT_SYMLINK_NOFOLLOW) != 0) {
            *out += item + ": not in the copy\n";
            continue;
        }
        std::string what;
        if ((a.st_mode & S_IFMT) != (b.st_mode & S_IFMT)) {
            *out += item + ": another kind of item\n";
            continue;
        }
        if (!S_ISLNK(a.st_mode) && (a.st_mode & 07777) != (b.st_mode & 07777)) {
            what += " mode";
        }
        if (a.st_uid != b.st_uid || a.st_gid != b.st_gid) {
            what += " owner";
        }
        // Only whole seconds are compared; nanoseconds are ignored.
        if (a.st_mtim.tv_sec != b.st_mtim.tv_sec) {
            what += " time";
        }
        if (S_ISREG(a.st_mode) && (a.st_size != b.st_size || bytesAt(source, name) != bytesAt(copy, name))) {
            what += " bytes";
        }
        if (S_ISLNK(a.st_mode) && linkAt(source, name) != linkAt(copy, name)) {
            what += " target";
        }
        // The first time a source inode with several links is met, it is paired with the copy's
        // inode. Later names must find that same copy inode: if a and b share inode 7 and the
        // copy's a is inode 20, the copy's b must be inode 20 too.
        if (!S_ISDIR(a.st_mode) && a.st_nlink > 1 && !links.emplace(a.st_ino, b.st_ino).second &&
            links[a.st_ino] != b.st_ino) {
            what += " hard-link";
        }
        if (!what.empty()) {
            *out += item + ":" + what + "\n";
        }
        // The shortened item name becomes `where` for the entries below. Both descriptors are
        // closed after the recursion returns.
        if (S_ISDIR(a.st_mode)) {
            const int inSource = openat(source, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const int inCopy = openat(copy, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inSource >= 0 && inCopy >= 0) {
                compareDirectories(inSource, inCopy, item, links, out);
            } else {
                *out += item + ": cannot open: " + strerror(errno) + "\n";
            }
            for (int fd : {inSource, inCopy}) {
                if (fd >= 0) {
                    close(fd);
                }
            }
        }
    }
}

}  // namespace

std::string descriptorDifferences(const std::string& source, const std::string& copy) {
    // The roots are opened as directories without O_NOFOLLOW, so a root that is a link to a
    // directory is accepted. If either open fails, the result is one line.
    const int a = open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int b = open(copy.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string out;
    std::map<ino_t, ino_t> links;
    if (a >= 0 && b >= 0) {
        compareDirectories(a, b, "", links, &out);
    } else {
        out = "cannot open " + source + " or " + copy + ": " + strerror(errno) + "\n";
    }
    for (int fd : {a, b}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    return out;
}

std::vector<Range> dataRuns(const std::string& path) {
    std::vector<Range> runs;
    std::string why;
    // The reason is dropped, so a failure shows only in the runs returned.
    fclholes::dataRuns(path, &runs, &why);
    return runs;
}

// Holes are sorted by offset, and each gap before a hole becomes a data run. `at` moves to the
// furthest hole end, so overlapping holes merge. Size 10000 with a hole {4096,4096} gives {0,4096}
// and {8192,1808}.
std::vector<Range> expectedRuns(const Item& item) {
    std::vector<Range> holes = item.holes;
    std::sort(holes.begin(), holes.end(), [](const Range& a, const Range& b) { return a.offset < b.offset; });
    std::vector<Range> runs;
    uint64_t at = 0;
    for (const Range& hole : holes) {
        if (hole.offset > at) {
            runs.push_back({at, hole.offset - at});
        }
        at = std::max(at, hole.offset + hole.length);
    }
    if (item.size > at) {
        runs.push_back({at, item.size - at});
    }
    return runs;
}

namespace {

enum class Checksums { Read, Skipped };

std::string rsyncLines(const std::string& source, const std::string& copy, DirLinks dirLinks, Checksums checksums) {
    // -n with --itemize-changes only lists what would change, so neither tree is written. -H, -A
    // and -X add hard links, ACLs and extended attributes, and --delete lists items found only in
    // the copy.
    std::vector<std::string> argv{"rsync",   "-n", "-a", "-H", "-A", "-X", "--numeric-ids", "--itemize-changes",
                                  "--delete"};
    if (checksums == Checksums::Read) {
        argv.push_back("-c");
    }
    // The copy is the sender here, so --copy-dirlinks makes rsync treat the copy's links to
    // directories as directories.
    if (dirLinks == DirLinks::Followed) {
        argv.push_back("--copy-dirlinks");
        argv.push_back(copy + "/");
        argv.push_back(source + "/");
    } else {
        argv.push_back(source + "/");
        argv.push_back(copy + "/");
    }
    fcltest::ProgramRun run = fcltest::runProgram(argv, 600);
    // A failing rsync still returns its output, followed by its status and error text, so the
    // result is never empty.
    if (run.status != 0) {
        return run.out + "rsync ended with status " + std::to_string(run.status) + ": " + run.err;
    }
    return run.out;
}

}  // namespace

std::string rsyncDifferences(const std::string& source, const std::string& copy, DirLinks dirLinks) {
    return rsyncLines(source, copy, dirLinks, Checksums::Read);
}

// Checksums are skipped because the content walk that follows compares bytes and holes itself.
std::string treeDifferences(const std::string& source, const std::string& copy, Holes holes) {
    return rsyncLines(source, copy, DirLinks::Compared, Checksums::Skipped) + contentDifferences(source, copy, holes);
}

std::string contentDifferences(const std::string& source, const std::string& copy, Holes holes) {
    Walk walk{source, copy, holes, ""};
    // nftw takes a plain function, so the walk reaches `walk` through g_walk. It is cleared
    // afterwards so no pointer to the local outlives the call.
    g_walk = &walk;
    if (nftw(source.c_str(), visit, 64, FTW_PHYS) != 0) {
        walk.differences += "cannot walk " + source + ": " + strerror(errno) + "\n";
    }
    g_walk = nullptr;
    return walk.differences;
}

}  // namespace e2e
