#include "tools/fcl-pack/SourceWalk.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A directory on the way down: its descriptor (closed while it lies too far above the deepest), what it is, the
// names of its items and the next of them to visit.
struct Level {
    wzfiles::UniqueFd fd;
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;
    std::vector<std::string> names;
    size_t next = 0;
};

std::string joined(const std::string& directory, const std::string& name) {
    return directory == "/" ? "/" + name : directory + "/" + name;
}

// The names of the items in the directory `fd` is open on, in byte order; false with errno when it cannot be read.
bool listNames(int fd, std::vector<std::string>* names) {
    // A description of its own, so that the listing's position is not the walk's descriptor's.
    const int listing = openat(fd, ".", kDirectoryFlags);
    DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
    if (dir == nullptr) {
        wzfiles::UniqueFd owned(listing);
        return false;
    }
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (entry == nullptr) {
            error = errno;
            break;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names->push_back(entry->d_name);
        }
    }
    closedir(dir);
    if (error != 0) {
        errno = error;
        return false;
    }
    std::sort(names->begin(), names->end());
    return true;
}

class Walker {
public:
    Walker(const SourceWalk::Visitor& visit, std::string* why) : visit_(visit), why_(why) {}

    bool run(const std::string& root) {
        std::string name;
        wzfiles::UniqueFd top = openDirectoryOf(root, &name);
        if (!top.valid()) {
            *why_ = "cannot open the directory of " + root + ": " + strerror(errno);
            return false;
        }
        if (!visitOne(top.get(), name.empty() ? "." : name, root)) {
            return false;
        }
        while (!levels_.empty()) {
            Level& deepest = levels_.back();
            if (deepest.next == deepest.names.size()) {
                if (!climb()) {
                    return false;
                }
                continue;
            }
            const std::string next = deepest.names[deepest.next++];
            const std::string path = joined(deepest.path, next);
            if (!visitOne(deepest.fd.get(), next, path)) {
                return false;
            }
        }
        return true;
    }

private:
    bool tell(SourceWalk::Event event, const SourcePlace& place, const struct stat* info, int error) {
        return visit_({event, &place, info, error}) != SourceWalk::Step::kStop;
    }

    bool isAncestor(const struct stat& info) const {
        return std::any_of(levels_.begin(), levels_.end(), [&](const Level& level) {
            return level.device == info.st_dev && level.inode == info.st_ino;
        });
    }

    // Visits one item, and enters it when it is a directory the visitor wants the items of.
    bool visitOne(int dirFd, const std::string& name, const std::string& path) {
        const SourcePlace place{dirFd, name, path};
        struct stat info;
        if (fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return tell(SourceWalk::Event::kUnstatable, place, nullptr, errno);
        }
        const SourceWalk::Step step = visit_({SourceWalk::Event::kItem, &place, &info, 0});
        if (step != SourceWalk::Step::kGoOn || !S_ISDIR(info.st_mode)) {
            return step != SourceWalk::Step::kStop;
        }
        if (isAncestor(info)) {
            return tell(SourceWalk::Event::kCycle, place, &info, 0);
        }
        Level level;
        level.fd.reset(openat(dirFd, name.c_str(), kDirectoryFlags));
        struct stat opened;
        if (!level.fd.valid() || fstat(level.fd.get(), &opened) != 0) {
            return tell(SourceWalk::Event::kUnreadable, place, &info, errno);
        }
        if (opened.st_dev != info.st_dev || opened.st_ino != info.st_ino) {
            // Replaced since it was packed: what it holds now belongs to another directory.
            return tell(SourceWalk::Event::kUnreadable, place, &info, ESTALE);
        }
        if (!listNames(level.fd.get(), &level.names)) {
            return tell(SourceWalk::Event::kUnreadable, place, &info, errno);
        }
        level.device = info.st_dev;
        level.inode = info.st_ino;
        level.path = path;
        levels_.push_back(std::move(level));
        if (levels_.size() - firstOpen_ > SourceWalk::kOpenDirectories) {
            levels_[firstOpen_++].fd.reset();
        }
        return true;
    }

    // Leaves the deepest directory for its parent, opening the parent again from it when it was closed.
    bool climb() {
        const size_t parent = levels_.size() - 1;
        if (parent > 0 && parent - 1 < firstOpen_) {
            Level& above = levels_[parent - 1];
            wzfiles::UniqueFd fd(openat(levels_.back().fd.get(), "..", kDirectoryFlags));
            struct stat st;
            if (!fd.valid() || fstat(fd.get(), &st) != 0 || st.st_dev != above.device || st.st_ino != above.inode) {
                *why_ = above.path + " was moved while its items were packed";
                return false;
            }
            above.fd = std::move(fd);
            firstOpen_ = parent - 1;
        }
        levels_.pop_back();
        return true;
    }

    const SourceWalk::Visitor& visit_;
    std::string* why_;
    std::vector<Level> levels_;
    size_t firstOpen_ = 0;  // the levels above it are closed
};

}  // namespace

bool SourceWalk::walk(const std::string& root, const Visitor& visit, std::string* why) {
    why->clear();
    return Walker(visit, why).run(root);
}

wzfiles::UniqueFd openDirectoryOf(const std::string& path, std::string* name) {
    const size_t last = path.rfind('/');
    *name = path.substr(last + 1);
    wzfiles::UniqueFd directory(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (size_t start = 1; directory.valid() && last != std::string::npos && start < last;) {
        const size_t end = path.find('/', start);
        if (end > start) {
            const std::string part = path.substr(start, end - start);
            directory.reset(openat(directory.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        start = end + 1;
    }
    return directory;
}
