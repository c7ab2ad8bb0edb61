/*
 * Helpers for adversarial end-to-end tests: snapshotting a tree and reporting what changed in it,
 * running code or commands as root or as an unprivileged user, reading a job's results file,
 * pausing a process at a chosen output size to signal it, racing a step on a thread, and reaching
 * paths component by component. Untouchable takes two snapshots when it is built, and changes()
 * walks the tree again and compares against the matching one. openParent underlies the path
 * helpers, so they work on trees deeper than PATH_MAX and do not follow links in the directories
 * on the way.
 */
#include "tests/e2e/AdversarialSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "tests/common/TestSupport.h"

namespace e2e {
namespace {

// The uid and gid that the User identity takes when the tests run as root.
constexpr uid_t kNobody = 65534;

// Every check that waits for another branch, in one place: a merge of the mend removes its lines. None waits now.
const std::map<std::string, PendingMend> kPending = {};

// One line per entry, compared as text between snapshots; with linksMayChange the link count and
// ctime are left out, because adding or removing a hard link elsewhere changes both.
std::string describeEntry(int dirfd, const char* name, const struct stat& st, bool linksMayChange) {
    std::string text = "mode " + std::to_string(st.st_mode) + " owner " + std::to_string(st.st_uid) + ":" +
                       std::to_string(st.st_gid) + " mtime " + std::to_string(st.st_mtim.tv_sec) + "." +
                       std::to_string(st.st_mtim.tv_nsec);
    if (!S_ISDIR(st.st_mode)) {
        text += " size " + std::to_string(st.st_size);
    }
    if (!linksMayChange) {
        text += " links " + std::to_string(st.st_nlink) + " ctime " + std::to_string(st.st_ctim.tv_sec) + "." +
                std::to_string(st.st_ctim.tv_nsec);
    }
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        // readlinkat does not NUL-terminate, so n is used as the length; a failed call (-1) gives
        // an empty target, and targets longer than the buffer are cut at 4096 bytes.
        ssize_t n = readlinkat(dirfd, name, target, sizeof target);
        text += " target " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (S_ISREG(st.st_mode)) {
        // O_NOATIME keeps the snapshot from changing access times, but it is refused unless the
        // caller owns the file, so the open is retried without it; an unreadable file records
        // empty content.
        int fd = openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOATIME);
        if (fd < 0) {
            fd = openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        }
        std::string content;
        char chunk[65536];
        for (ssize_t n; fd >= 0 && (n = read(fd, chunk, sizeof chunk)) > 0;) {
            content.append(chunk, static_cast<size_t>(n));
        }
        if (fd >= 0) {
            close(fd);
        }
        text += " content " + content;
    }
    return text;
}

// Keys are paths relative to the snapshot's root, such as "/a/b". Entries that cannot be stat'ed
// are left out, and a directory that cannot be opened is described but not descended.
void walk(int dirfd, const std::string& prefix, bool linksMayChange, std::map<std::string, std::string>& out) {
    for (const std::string& name : fcltest::entryNames(dirfd)) {
        struct stat st;
        if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        const std::string path = prefix + "/" + name;
        out[path] = describeEntry(dirfd, name.c_str(), st, linksMayChange);
        if (S_ISDIR(st.st_mode)) {
            int sub = openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                walk(sub, path, linksMayChange, out);
                close(sub);
            }
        }
    }
}

// The directory holding the last component of `path`, opened piece by piece without following links; -1 when a
// piece is missing. `leaf` gets the last component.
int openParent(const std::string& path, std::string* leaf, bool make = false, mode_t mode = 0755) {
    // The walk always starts at "/", and leading or doubled slashes are skipped. For example,
    // "/a//b/c" opens /, then a, then b, and returns b's descriptor with leaf "c". A trailing
    // slash gives an empty leaf.
    int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t at = 0;
    while (fd >= 0) {
        while (at < path.size() && path[at] == '/') {
            ++at;
        }
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) {
            *leaf = path.substr(at);
            return fd;
        }
        const std::string piece = path.substr(at, slash - at);
        if (make) {
            // mkdirat errors, EEXIST among them, are ignored; a piece that still cannot be opened
            // ends the walk below.
            mkdirat(fd, piece.c_str(), mode);
        }
        int next = openat(fd, piece.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The previous descriptor is closed at each step, so only one is held; a failed openat
        // leaves fd at -1, which ends the loop and returns -1.
        close(fd);
        fd = next;
        at = slash + 1;
    }
    return -1;
}

// Descriptor by descriptor, so a tree deeper than PATH_MAX is given whole.
void giveBelow(int dirfd, uid_t uid, gid_t gid) {
    // Errors are ignored. AT_SYMLINK_NOFOLLOW changes the owner of the link itself, and O_NOFOLLOW
    // keeps a link to a directory from being descended.
    for (const std::string& name : fcltest::entryNames(dirfd)) {
        fchownat(dirfd, name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW);
        const int sub = openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) {
            giveBelow(sub, uid, gid);
            close(sub);
        }
    }
}

}  // namespace

const PendingMend* pendingMend(const std::string& check) {
    auto it = kPending.find(check);
    // Returns null, so that the check runs, when the check is not listed or when FCL_RUN_PENDING
    // is set in the environment.
    return it == kPending.end() || getenv("FCL_RUN_PENDING") != nullptr ? nullptr : &it->second;
}

const char* identityName(Identity who) {
    return who == Identity::Root ? "AsRoot" : "AsUser";
}

void PrintTo(Identity who, std::ostream* out) {
    *out << identityName(who);
}

uid_t userId() {
    // When the tests do not run as root, the User identity is simply the caller's own uid.
    return fcltest::isRoot() ? kNobody : getuid();
}

gid_t userGroup() {
    return fcltest::isRoot() ? kNobody : getgid();
}

uid_t uidOf(Identity who) {
    return who == Identity::Root ? 0 : userId();
}

gid_t gidOf(Identity who) {
    return who == Identity::Root ? 0 : userGroup();
}

std::string cannotRunAs(Identity who) {
    // An empty string means the identity is usable; otherwise the text is the reason to skip.
    return who == Identity::Root && !fcltest::isRoot() ? "restoring as root needs root" : "";
}

std::string runAs(Identity who, const std::function<std::string()>& body) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return "<no pipe>";
    }
    // Flushing before fork keeps stdio buffers from being written twice, once by each process.
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        // Supplementary groups and the gid must be dropped before the uid, because after setresuid
        // to nobody the process may no longer change them. A failure exits with status 3, which
        // the parent reports.
        if (who == Identity::User && fcltest::isRoot() &&
            (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
             setresuid(kNobody, kNobody, kNobody) != 0)) {
            _exit(3);
        }
        const std::string text = body();
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = write(pipeFds[1], text.data() + done, text.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
        // _exit skips atexit handlers and stdio flushing inherited from the test process.
        _exit(0);
    }
    close(pipeFds[1]);
    std::string text;
    char chunk[4096];
    // The parent reads to EOF before waitpid, so a body writing more than the pipe holds is not
    // left blocked.
    for (ssize_t n; (n = read(pipeFds[0], chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // The raw wait status is reported, so a child killed by a signal is distinguishable from a
        // nonzero exit.
        return "<the child ended with status " + std::to_string(status) + ">";
    }
    return text;
}

std::vector<std::string> commandAs(Identity who, const std::vector<std::string>& argv) {
    if (who == Identity::Root || !fcltest::isRoot()) {
        return argv;
    }
    // For the User identity under root, setpriv runs the command as nobody with no supplementary
    // groups; otherwise argv is returned unchanged.
    std::vector<std::string> command{"setpriv", "--reuid=" + std::to_string(kNobody),
                                     "--regid=" + std::to_string(kNobody), "--clear-groups"};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

void giveTree(const std::string& path, Identity who) {
    // The top is changed with lchown, so a top-level link is changed itself and is not descended.
    lchown(path.c_str(), uidOf(who), gidOf(who));
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        giveBelow(fd, uidOf(who), gidOf(who));
        close(fd);
    }
}

Untouchable::Untouchable(std::string root)
    : root_(std::move(root)), before_(take(false)), beforeWithoutLinks_(take(true)) {}

std::map<std::string, std::string> Untouchable::take(bool linksMayChange) const {
    std::map<std::string, std::string> entries;
    int fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A missing root is recorded as "missing", so its later creation shows as a change of ""
        // and not as silence.
        entries[""] = "missing";
        return entries;
    }
    struct stat st;
    fstat(fd, &st);
    // The directory itself by its mode and owner: its times change with any entry, which the walk reports itself.
    entries[""] =
        "mode " + std::to_string(st.st_mode) + " owner " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
    // The walk's keys start with "/", so they never collide with the root's own "" key.
    walk(fd, "", linksMayChange, entries);
    close(fd);
    return entries;
}

std::string Untouchable::changes(bool linksMayChange) const {
    // Each mode is compared only with the snapshot taken under the same mode, so link counts are
    // not compared against a snapshot that lacks them.
    const std::map<std::string, std::string>& before = linksMayChange ? beforeWithoutLinks_ : before_;
    const std::map<std::string, std::string> now = take(linksMayChange);
    std::string text;
    for (const auto& entry : before) {
        auto it = now.find(entry.first);
        if (it == now.end()) {
            text += root_ + entry.first + " vanished\n";
        } else if (it->second != entry.second) {
            text += root_ + entry.first + " changed: was " + entry.second + ", is " + it->second + "\n";
        }
    }
    for (const auto& entry : now) {
        if (before.count(entry.first) == 0) {
            text += root_ + entry.first + " appeared: " + entry.second + "\n";
        }
    }
    return text;
}

std::string ResultLine::path() const {
    // Example: "/d/  DIR  [ ok ]" is cut to "/d/  DIR", the all-capital type is dropped to give
    // "/d/", and trailing slashes are removed to give "/d"; a lone "/" is kept.
    std::string text = this->text.substr(0, this->text.find("  [ "));
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    // The item type the job appends after two blanks: " DATA", " STUB", ...
    size_t blanks = text.rfind("  ");
    if (blanks != std::string::npos && blanks + 2 < text.size() &&
        std::all_of(text.begin() + static_cast<long>(blanks) + 2, text.end(),
                    [](char c) { return std::isupper(static_cast<unsigned char>(c)) || c == '_'; })) {
        text.erase(blanks);
    }
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

std::vector<ResultLine> readResults(const std::string& path) {
    std::vector<ResultLine> lines;
    std::ifstream in(path, std::ios::binary);
    std::string text;
    while (std::getline(in, text)) {
        ResultLine line;
        line.text = text;
        size_t tab = text.rfind('\t');
        // Only a tab followed by digits alone to the end of the line counts as a status; other
        // lines keep their whole text and the default status.
        if (tab != std::string::npos && tab + 1 < text.size() &&
            text.find_first_not_of("0123456789", tab + 1) == std::string::npos) {
            line.status = std::stoi(text.substr(tab + 1));
            line.text = text.substr(0, tab);
        }
        lines.push_back(line);
    }
    return lines;
}

std::string findResults(const std::string& resultsDir) {
    std::string newest;
    struct timespec newestTime = {0, 0};
    int top = open(resultsDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) {
        return "";
    }
    // Results lie two levels down, at <resultsDir>/<zendrel>/<job>/restore.results. The file with
    // the newest mtime wins, an equal time keeps the one found first, and "" is returned when none
    // exists.
    for (const std::string& zendrel : fcltest::entryNames(top)) {
        int zfd = openat(top, zendrel.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (zfd < 0) {
            continue;
        }
        for (const std::string& job : fcltest::entryNames(zfd)) {
            const std::string candidate = resultsDir + "/" + zendrel + "/" + job + "/restore.results";
            struct stat st;
            if (stat(candidate.c_str(), &st) == 0 &&
                (newest.empty() || st.st_mtim.tv_sec > newestTime.tv_sec ||
                 (st.st_mtim.tv_sec == newestTime.tv_sec && st.st_mtim.tv_nsec > newestTime.tv_nsec))) {
                newest = candidate;
                newestTime = st.st_mtim;
            }
        }
        close(zfd);
    }
    close(top);
    return newest;
}

namespace {

// The state letter of process `pid` in /proc (T stopped, t stopped under a tracer such as strace, Z ended), or 0 when
// it is gone.
char processState(int pid) {
    const std::string stat = fcltest::readFile("/proc/" + std::to_string(pid) + "/stat");
    // The state letter follows the ") " that closes the command name; rfind is used because the
    // name may itself contain ')'. For example, "7 (a) b) S 1" gives 'S'.
    const size_t nameEnd = stat.rfind(')');
    return nameEnd != std::string::npos && nameEnd + 2 < stat.size() ? stat[nameEnd + 2] : '\0';
}

bool ended(char state) {
    return state == 'Z' || state == '\0';
}

}  // namespace

bool signalPartWay(int pid, int signo, const std::function<off_t()>& sizeOf, off_t least, off_t most,
                   std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls every 200 microseconds until the deadline passes or the process ends.
    while (std::chrono::steady_clock::now() < deadline && !ended(processState(pid))) {
        const off_t seen = sizeOf();
        if (seen >= least && seen < most) {
            // The process is stopped first, so the size can be checked again without it growing
            // before the signal lands.
            kill(pid, SIGSTOP);
            for (char state = processState(pid); state != 'T' && state != 't' && !ended(state);
                 state = processState(pid)) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            const off_t held = sizeOf();
            // The size is read again after the stop, since output may have grown between the first
            // check and the stop. For example, with least 1000 and most 5000, a first reading of
            // 1200 and a held reading of 1300 sends the signal, while 5000 does not.
            const bool sent = held > least && held < most && kill(pid, signo) == 0;
            // SIGCONT is always sent, so a miss leaves the process running and the polling
            // continues.
            kill(pid, SIGCONT);
            if (sent) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

Racer::Racer(std::function<void()> step, std::chrono::milliseconds limit) {
    // The thread captures this, so the Racer must outlive it; the destructor's stop() joins the
    // thread first.
    thread_ = std::thread([this, step = std::move(step), limit] {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!stopping_.load() && std::chrono::steady_clock::now() < deadline) {
            step();
            rounds_.fetch_add(1);
        }
    });
}

Racer::~Racer() {
    stop();
}

uint64_t Racer::stop() {
    stopping_.store(true);
    // The joinable check makes a second stop() (for example, from the destructor) harmless; it
    // returns the same count.
    if (thread_.joinable()) {
        thread_.join();
    }
    return rounds_.load();
}

bool makeDirectories(const std::string& path, mode_t mode) {
    std::string leaf;
    int fd = openParent(path, &leaf, true, mode);
    if (fd < 0) {
        return false;
    }
    // EEXIST counts as success, so an existing path is accepted.
    bool made = mkdirat(fd, leaf.c_str(), mode) == 0 || errno == EEXIST;
    close(fd);
    return made;
}

std::string readAnyPath(const std::string& path) {
    std::string leaf;
    int dir = openParent(path, &leaf);
    // O_NOFOLLOW makes a link at the leaf fail to open, and the function then reports "<missing>",
    // just as for an absent path.
    int fd = dir >= 0 ? openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (dir >= 0) {
        close(dir);
    }
    if (fd < 0) {
        return "<missing>";
    }
    std::string content;
    char chunk[65536];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) {
        content.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return content;
}

bool existsAnyPath(const std::string& path) {
    std::string leaf;
    int dir = openParent(path, &leaf);
    if (dir < 0) {
        return false;
    }
    struct stat st;
    // AT_SYMLINK_NOFOLLOW makes a dangling link count as existing.
    bool exists = fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    close(dir);
    return exists;
}

bool makeSymlink(const std::string& target, const std::string& path) {
    std::string leaf;
    int dir = openParent(path, &leaf);
    if (dir < 0) {
        return false;
    }
    // Fails when the leaf already exists, because symlinkat does not replace entries.
    const bool made = symlinkat(target.c_str(), dir, leaf.c_str()) == 0;
    close(dir);
    return made;
}

}  // namespace e2e
