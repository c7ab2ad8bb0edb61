#include "tools/fcl-pack/ItemBody.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "platform/archive/ArchiveFormat.h"
#include "platform/index/IndexMetaDataHelper.h"
#include "platform/support/KillPoint.h"
#include "protocol/CXFileHeader.h"
#include "protocol/PipelineBuffer.h"

namespace {

// "1960-01-01 00:00:00 UTC".
std::string utcText(int64_t seconds) {
    const time_t when = static_cast<time_t>(seconds);
    struct tm parts {};
    char text[64] = "?";
    if (gmtime_r(&when, &parts) != nullptr) {
        strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    }
    return text;
}

bool outOfRange(int64_t seconds) {
    return seconds < 0 || seconds > static_cast<int64_t>(UINT32_MAX);
}

// A restore reads an item's times as unsigned 32-bit counts of seconds: a time outside them comes back as another,
// which the packer says, as tar does of a time it cannot keep: one line for the item, whichever of its times it is.
void noteTimesOutOfRange(int64_t modified, int64_t accessed, const std::string& path, std::vector<std::string>* notes) {
    const bool modifiedOut = outOfRange(modified);
    const bool accessedOut = outOfRange(accessed);
    if (!modifiedOut && !accessedOut) {
        return;
    }
    auto comesBack = [](int64_t seconds) { return utcText(static_cast<int64_t>(static_cast<uint32_t>(seconds))); };
    std::string said;
    if (modifiedOut && accessedOut && modified == accessed) {
        said = "its modification and access times " + utcText(modified) + " lie outside 1970 to 2106, which a " +
               "restore keeps: they come back as " + comesBack(modified);
    } else if (modifiedOut && accessedOut) {
        said = "its modification time " + utcText(modified) + " and access time " + utcText(accessed) +
               " lie outside 1970 to 2106, which a restore keeps: they come back as " + comesBack(modified) + " and " +
               comesBack(accessed);
    } else {
        const int64_t seconds = modifiedOut ? modified : accessed;
        said = std::string("its ") + (modifiedOut ? "modification" : "access") + " time " + utcText(seconds) +
               " lies outside 1970 to 2106, which a restore keeps: it comes back as " + comesBack(seconds);
    }
    notes->push_back(path + ": " + said);
}

std::string errorText(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + strerror(errno);
}

// The regular file the walk saw at `place`, opened for reading without blocking: whatever stands at the name by now
// (a FIFO swapped in waits for no writer), the caller checks on the descriptor what it opened.
int openForReading(const SourcePlace& place) {
    int flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    int fd = openat(place.dirFd, place.name.c_str(), flags | O_NOATIME);
    // Only the owner may keep the access time untouched.
    if (fd < 0 && errno == EPERM) {
        fd = openat(place.dirFd, place.name.c_str(), flags);
    }
    return fd;
}

bool sameItem(int fd, const struct stat& seen, struct stat* now) {
    return fstat(fd, now) == 0 && (now->st_mode & S_IFMT) == (seen.st_mode & S_IFMT) && now->st_ino == seen.st_ino &&
           now->st_dev == seen.st_dev;
}

// " (a FIFO now)": what replaced an item, for the warning that names it.
std::string nowText(const struct stat& now) {
    const mode_t type = now.st_mode & S_IFMT;
    const char* kind = type == S_IFIFO    ? "a FIFO"
                       : type == S_IFSOCK ? "a socket"
                       : type == S_IFCHR  ? "a character device"
                       : type == S_IFBLK  ? "a block device"
                       : type == S_IFDIR  ? "a directory"
                       : type == S_IFLNK  ? "a symbolic link"
                       : type == S_IFREG  ? "another file"
                                          : nullptr;
    return kind == nullptr ? std::string() : std::string(" (") + kind + " now)";
}

}  // namespace

ItemBody::ItemBody(size_t bufferBytes)
    : bufferBytes_(bufferBytes), data_(new unsigned char[bufferBytes]), record_(CXHDR_SIZE) {}

const char* ItemBody::indexKind() const {
    switch (info_.st_mode & S_IFMT) {
        case S_IFDIR:
            return fclarchive::kKindDirectory;
        case S_IFLNK:
            return fclarchive::kKindSymlink;
        case S_IFIFO:
            return fclarchive::kKindFifo;
        case S_IFSOCK:
            return fclarchive::kKindSocket;
        case S_IFCHR:
            return fclarchive::kKindCharDevice;
        case S_IFBLK:
            return fclarchive::kKindBlockDevice;
        default:
            return fclarchive::kKindFile;
    }
}

std::vector<std::string> ItemBody::takeWarnings() {
    std::vector<std::string> taken;
    taken.swap(warnings_);
    return taken;
}

std::vector<std::string> ItemBody::takeNotices() {
    std::vector<std::string> taken;
    taken.swap(notices_);
    return taken;
}

ItemBody::Result ItemBody::prepare(const SourcePlace& place, const struct stat& seen) {
    const std::string& path = place.path;
    path_ = path;
    groupNames_.clear();
    info_ = seen;
    file_.reset();
    linkTarget_.clear();
    // A path the header cannot hold goes in index headers; the header carries a stand-in name.
    longPath_ = path.size() >= CXHDR_NAME_SIZE;
    struct stat now {};
    if (S_ISREG(seen.st_mode)) {
        // One open, checked on its descriptor, reads the data and the ACLs and extended attributes: the file is never
        // looked at through a name that may lead elsewhere by then.
        file_.reset(openForReading(place));
        if (!file_.valid() && errno == ELOOP) {
            warnings_.push_back("file replaced while packing, not packed: " + path + " (a symbolic link now)");
            return Result::kSkipped;
        }
        if (!file_.valid()) {
            warnings_.push_back(errorText("cannot open", path) + ", not packed");
            return Result::kSkipped;
        }
        if (!sameItem(file_.get(), seen, &now)) {
            warnings_.push_back("file replaced while packing, not packed: " + path + nowText(now));
            file_.reset();
            return Result::kSkipped;
        }
        info_ = now;
        // Read as any file is read: O_NONBLOCK only kept the open from waiting.
        const int status = fcntl(file_.get(), F_GETFL);
        if (status < 0 || fcntl(file_.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
            warnings_.push_back(errorText("cannot read", path) + ", not packed");
            file_.reset();
            return Result::kSkipped;
        }
        return Result::kWritten;
    }
    handle_.reset(openat(place.dirFd, place.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!handle_.valid()) {
        warnings_.push_back(errorText("cannot open", path) + ", not packed");
        return Result::kSkipped;
    }
    if (!sameItem(handle_.get(), seen, &now)) {
        warnings_.push_back("item replaced while packing, not packed: " + path + nowText(now));
        return Result::kSkipped;
    }
    if (S_ISLNK(seen.st_mode)) {
        char target[PATH_MAX + 1];
        ssize_t length = readlinkat(handle_.get(), "", target, sizeof target);
        if (length < 0 || static_cast<size_t>(length) >= sizeof target) {
            warnings_.push_back(errorText("cannot read link", path) + ", not packed");
            return Result::kSkipped;
        }
        linkTarget_.assign(target, static_cast<size_t>(length));
    } else if ((S_ISCHR(seen.st_mode) || S_ISBLK(seen.st_mode)) && seen.st_rdev > UINT32_MAX) {
        warnings_.push_back("device number does not fit a file header, not packed: " + path);
        return Result::kSkipped;
    }
    return Result::kWritten;
}

bool ItemBody::put(fclarchive::ArchiveWriter& writer, uint32_t type, const void* payload, size_t length) {
    CQiError error = writer.writeBuffer(type, payload, static_cast<uint32_t>(length));
    if (error.IsError()) {
        failure_ = error.AsString();
        return false;
    }
    return true;
}

ItemBody::Result ItemBody::write(fclarchive::ArchiveWriter& writer) {
    CXFileHeader header;
    header.h_version = 1;
    header.h_nlink = static_cast<uint32_t>(info_.st_nlink);
    // A group's own name is a placeholder under which no file is ever made; its names come after the header.
    const std::string name = !groupNames_.empty()
                                 ? fclarchive::kGroupPlaceholder + std::to_string(static_cast<uint64_t>(info_.st_ino))
                             : longPath_ ? fclarchive::longPathStandIn(path_, static_cast<uint64_t>(info_.st_ino))
                                         : path_;
    if (longPath_ && groupNames_.empty()) {
        header.h_flags2 |= CXHDR_F2_LONG_PATH;
    }
    header.h_namelen = static_cast<uint32_t>(name.size() + 1);
    header.h_mode = info_.st_mode;
    header.h_uid = info_.st_uid;
    header.h_gid = info_.st_gid;
    header.h_dev = static_cast<uint32_t>(info_.st_dev);
    header.h_size = S_ISREG(info_.st_mode)   ? static_cast<uint64_t>(info_.st_size)
                    : S_ISLNK(info_.st_mode) ? linkTarget_.size()
                                             : 0;
    noteTimesOutOfRange(info_.st_mtime, info_.st_atime, path_, &notices_);
    header.h_mtime = static_cast<uint64_t>(info_.st_mtime);
    header.h_ctime = static_cast<uint64_t>(info_.st_ctime);
    header.h_atime = static_cast<uint32_t>(info_.st_atime);
    header.h_inoHigh = static_cast<uint32_t>(static_cast<uint64_t>(info_.st_ino) >> 32);
    header.h_inoLow = static_cast<uint32_t>(info_.st_ino);
    header.h_rdev = static_cast<uint32_t>(info_.st_rdev);
    header.h_platform = CXHDR_PLATFORM_UNIX;
    std::memcpy(header.h_filename, name.c_str(), name.size() + 1);
    fclarchive::encodeFileHeader(header, record_.data());
    if (!put(writer, PL_FS_HDR, record_.data(), CXHDR_SIZE)) {
        return Result::kFailed;
    }
    for (const std::string& groupName : groupNames_) {
        if (!put(writer, PL_FS_OPT_HDR2, groupName.c_str(), groupName.size() + 1)) {
            return Result::kFailed;
        }
    }
    // Before the index headers of a long path: the restore holds an optional header for the real path they bring,
    // and takes one after them as an item whose real path never came. A long path's item always has one, empty
    // when it has no ACLs or extended attributes: the restore opens such an item with the header it held.
    const int item = file_.valid() ? file_.get() : handle_.get();
    metadata_.collect("/proc/self/fd/" + std::to_string(item), path_, info_, optHeader_, warnings_);
    if (!optHeader_.empty() || (longPath_ && groupNames_.empty())) {
        const std::vector<unsigned char>& payload = optHeader_.payload();
        if (payload.size() > fclarchive::kMaxPayload) {
            warnings_.push_back("ACLs and extended attributes too large for one buffer, left out: " + path_);
        } else if (!put(writer, PL_FS_OPT_HDR, payload.data(), payload.size())) {
            return Result::kFailed;
        }
    }
    if (longPath_ && groupNames_.empty()) {
        wzindex::IndexMetadataRecord record;
        record.fields.push_back({wzindex::realPathField(), path_});
        for (const std::vector<unsigned char>& payload :
             wzindex::encodeIndexHeaders(record, fclarchive::kMaxPayload - kIndexHeaderPrefix)) {
            if (!put(writer, PL_FS_INDEX_HDR, payload.data(), payload.size())) {
                return Result::kFailed;
            }
        }
    }

    dataBytes_ = 0;
    if (S_ISREG(info_.st_mode)) {
        if (!writeFileData(writer)) {
            return Result::kFailed;
        }
        noteChangeWhileRead();
    }
    if (S_ISLNK(info_.st_mode)) {
        if (!put(writer, PL_DATA, linkTarget_.data(), linkTarget_.size())) {
            return Result::kFailed;
        }
        dataBytes_ = linkTarget_.size();
    }
    file_.reset();
    handle_.reset();
    return put(writer, PL_FS_EOF, nullptr, 0) ? Result::kWritten : Result::kFailed;
}

void ItemBody::noteChangeWhileRead() {
    wzfault::killPoint(wzfault::KillSite::kRead);
    // As tar does: a file whose size or times moved while it was read may be packed as a mix of what it held before
    // and after, or cut at its first size. A file that shrank was named already.
    struct stat now;
    if (shrank_ || fstat(file_.get(), &now) != 0) {
        return;
    }
    if (now.st_size != info_.st_size || now.st_mtim.tv_sec != info_.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != info_.st_mtim.tv_nsec || now.st_ctim.tv_sec != info_.st_ctim.tv_sec ||
        now.st_ctim.tv_nsec != info_.st_ctim.tv_nsec) {
        warnings_.push_back(path_ + ": file changed as we read it");
    }
}

bool ItemBody::writeFileData(fclarchive::ArchiveWriter& writer) {
    shrank_ = false;
    uint64_t size = static_cast<uint64_t>(info_.st_size);
    uint64_t position = 0;
    while (position < size) {
        off_t data = lseek(file_.get(), static_cast<off_t>(position), SEEK_DATA);
        if (data < 0) {
            // ENXIO: nothing but a hole up to the end. Anything else: the file system cannot tell holes.
            data = errno == ENXIO ? static_cast<off_t>(size) : static_cast<off_t>(position);
        }
        uint64_t dataStart = std::min<uint64_t>(static_cast<uint64_t>(data), size);
        if (dataStart > position) {
            if (!writeHole(writer, dataStart - position)) {
                return false;
            }
            position = dataStart;
            if (position == size) {
                break;
            }
        }
        off_t hole = lseek(file_.get(), static_cast<off_t>(position), SEEK_HOLE);
        uint64_t dataEnd = hole < 0 ? size : std::min<uint64_t>(static_cast<uint64_t>(hole), size);
        if (dataEnd <= position) {
            dataEnd = size;
        }
        if (!writeRange(writer, position, dataEnd)) {
            return false;
        }
    }
    return true;
}

bool ItemBody::writeRange(fclarchive::ArchiveWriter& writer, uint64_t& position, uint64_t end) {
    while (position < end) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(bufferBytes_, end - position));
        ssize_t got = pread(file_.get(), data_.get(), want, static_cast<off_t>(position));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // Shrunk or unreadable from here: the rest goes as zeros so the item keeps its declared size.
            shrank_ = true;
            warnings_.push_back((got < 0 ? errorText("cannot read", path_) : "file shrank while packing: " + path_) +
                                ", the rest is packed as zeros");
            uint64_t size = static_cast<uint64_t>(info_.st_size);
            bool written = writeHole(writer, size - position);
            position = size;
            return written;
        }
        if (!put(writer, PL_DATA, data_.get(), static_cast<size_t>(got))) {
            return false;
        }
        position += static_cast<uint64_t>(got);
        dataBytes_ += static_cast<uint64_t>(got);
    }
    return true;
}

bool ItemBody::writeHole(fclarchive::ArchiveWriter& writer, uint64_t length) {
    unsigned char payload[4];
    while (length != 0) {
        uint64_t piece = std::min(length, kMaxHoleBuffer);
        fclarchive::encodeHole(static_cast<uint32_t>(piece), payload);
        if (!put(writer, PL_HOLE, payload, sizeof payload)) {
            return false;
        }
        length -= piece;
    }
    return true;
}
