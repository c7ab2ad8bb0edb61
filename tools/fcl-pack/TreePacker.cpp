#include "tools/fcl-pack/TreePacker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/archive/ArchiveFormat.h"
#include "platform/archive/MediaRecord.h"
#include "platform/archive/StreamRecords.h"
#include "platform/files/Door.h"
#include "platform/files/UniqueFd.h"
#include "platform/files/WholeIo.h"
#include "platform/support/KillPoint.h"
#include "protocol/PipelineBuffer.h"
#include "tools/cli/OwnDirectory.h"

namespace {

bool isArchiveName(const std::string& name) {
    if (name == fclarchive::kMediaRecordName) {
        return true;
    }
    for (const char* suffix : {".afile", ".index"}) {
        const size_t length = std::strlen(suffix);
        if (name.size() > length && name.compare(name.size() - length, length, suffix) == 0) {
            return true;
        }
    }
    return false;
}

// What a media directory holds besides what a new backup may go into: its archive files, and anything else (a source
// tree given as MEDIA_DIR), each a few names in name order; a file system's own lost+found is no one's data.
struct MediaContents {
    std::vector<std::string> archives;
    std::vector<std::string> others;
};

// What the media directory held at `mediaFd` holds; false with errno when it cannot be listed.
bool mediaContents(int mediaFd, MediaContents* found) {
    wzfiles::UniqueFd listing(openat(mediaFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::unique_ptr<DIR, int (*)(DIR*)> dir(listing.valid() ? fdopendir(listing.get()) : nullptr, closedir);
    if (!dir) {
        return false;
    }
    listing.release();
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                return false;
            }
            break;
        }
        const std::string name = entry->d_name;
        struct stat st;
        if (name == "." || name == ".." ||
            (name == "lost+found" && fstatat(mediaFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
             S_ISDIR(st.st_mode))) {
            continue;
        }
        (isArchiveName(name) ? found->archives : found->others).push_back(name);
    }
    std::sort(found->archives.begin(), found->archives.end());
    std::sort(found->others.begin(), found->others.end());
    return true;
}

// What stands at a name now, for a message: "a symbolic link", "a directory", ...
std::string kindOf(mode_t mode) {
    return S_ISLNK(mode) ? "a symbolic link" : S_ISDIR(mode) ? "another directory" : "an entry that is no directory";
}

// "a, b, c and 4 more"
std::string someNames(const std::vector<std::string>& names) {
    constexpr size_t kShown = 3;
    std::string text;
    for (size_t i = 0; i < names.size() && i < kShown; ++i) {
        text += (i == 0 ? "" : ", ") + names[i];
    }
    return names.size() > kShown ? text + " and " + std::to_string(names.size() - kShown) + " more" : text;
}

// A random 64-bit id: no two backups, nor two archives, are told apart by anything else.
uint64_t randomId() {
    uint64_t id = 0;
    while (id == 0) {
        if (getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id)) {
            id = 0;
        }
    }
    return id;
}

std::string octal(mode_t mode) {
    char text[16];
    snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

TreePacker::TreePacker(PackOptions options) : options_(std::move(options)), body_(options_.bufferBytes) {}

void TreePacker::warn(const std::string& text) {
    ++warnings_;
    fprintf(stderr, "fcl-pack: warning: %s\n", text.c_str());
}

bool TreePacker::fatal(const std::string& text) {
    fprintf(stderr, "fcl-pack: %s\n", text.c_str());
    return false;
}

int TreePacker::run() {
    char resolved[PATH_MAX];
    if (realpath(options_.source.c_str(), resolved) == nullptr) {
        fatal("cannot find " + options_.source + ": " + strerror(errno));
        return 2;
    }
    options_.source = resolved;
    // ACLs and extended attributes are read through /proc/self/fd: so a path of any length, and a link's own, do.
    if (access("/proc/self/fd", X_OK) != 0) {
        fatal(std::string("cannot read ACLs and extended attributes without /proc/self/fd: ") + strerror(errno));
        return 2;
    }
    if (!prepareMedia()) {
        return 2;
    }
    if (options_.archives > 1) {
        dataPerArchive_ = measureSource() / options_.archives;
    }
    if (!openArchive(1) || !walk() || !closeArchive()) {
        return 2;
    }
    // Archives left empty by a small tree are still written, so there are as many as asked for.
    while (archiveId_ < options_.archives) {
        if (!openArchive(archiveId_ + 1) || !closeArchive()) {
            return 2;
        }
    }
    if (!writeRecord()) {
        return 2;
    }
    printf("fcl-pack: %llu items, %llu bytes of data, %llu archive file(s) in %s\n",
           static_cast<unsigned long long>(items_), static_cast<unsigned long long>(dataBytes_),
           static_cast<unsigned long long>(archiveId_), options_.media.c_str());
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fatal(std::string("the counts could not be written to standard output: ") + strerror(errno));
        return 1;
    }
    return warnings_ != 0 ? 1 : 0;
}

bool TreePacker::writeRecord() {
    // Last, once every archive file and index is on disk: a pack cut before this leaves archive files whose marks
    // name a backup no record vouches for, which a restore tells as a pack that did not finish.
    const std::string path = options_.media + "/" + fclarchive::kMediaRecordName;
    const std::string text = fclarchive::formatMediaRecord(record_);
    if (!mediaStillNamed()) {
        return false;
    }
    wzfiles::UniqueFd file(
        wzfiles::openBeneath(media_.get(), fclarchive::kMediaRecordName, O_WRONLY | O_CREAT | O_EXCL, 0644));
    if (!file.valid() || wzfiles::writeFully(file.get(), text.data(), text.size()) != text.size() ||
        fsync(file.get()) != 0 || close(file.release()) != 0) {
        return fatal("cannot write " + path + ": " + strerror(errno));
    }
    if (fsync(media_.get()) != 0) {
        return fatal("cannot complete " + options_.media + ": " + strerror(errno));
    }
    return true;
}

bool TreePacker::prepareMedia() {
    const std::string& media = options_.media;
    // Only the user's own directories, or root's, lie on the way: another user who may write to the media directory,
    // or replace it through a directory above it, could put links at the names of the archive files (which are made
    // new, never through a link, all the same), swap the media directory for a link to one of theirs while the
    // backup is written, or change the backup afterwards.
    const char* const instead = ": name a directory only you and root may write to";
    std::string planted;
    mediaPath_ = fcltool::resolvedPath(media, &planted);
    if (!planted.empty()) {
        return fatal("media directory " + media + " is not used: " + planted + ", so that user chose where it leads" +
                     instead);
    }
    std::vector<std::string> made;
    fcltool::DirectoryStop stop;
    if (!fcltool::holdOwnDirectory(mediaPath_, true, O_RDONLY, &media_, &made, &stop)) {
        const mode_t mode = stop.seen.st_mode;
        if (stop.open.empty()) {
            return fatal("cannot use media directory " + media + ": " + (stop.at == mediaPath_ ? "" : stop.at + ": ") +
                         (stop.error == ENOTDIR ? "not a directory" : strerror(stop.error)));
        }
        if (stop.at != mediaPath_) {
            return fatal("media directory " + media + " is open to other users: " + stop.open +
                         ", so they could put a link to a directory of theirs in its place" + instead +
                         ", beneath directories whose entries no other user may replace");
        }
        if (stop.seen.st_uid != geteuid() && stop.seen.st_uid != 0) {
            return fatal("media directory " + media + " belongs to user " + std::to_string(stop.seen.st_uid) +
                         ", who could change the backup" + instead);
        }
        return fatal("media directory " + media + " is open to other users (mode " + octal(mode) +
                     "), who could change the backup" + instead);
    }
    struct stat info;
    MediaContents held;
    if (fstat(media_.get(), &info) != 0 || !mediaContents(media_.get(), &held)) {
        return fatal("cannot read media directory " + media + ": " + strerror(errno));
    }
    if (!held.archives.empty()) {
        return fatal("media directory " + media + " already holds archive files (" + someNames(held.archives) + ")");
    }
    if (!held.others.empty()) {
        return fatal("media directory " + media + " holds what fcl-pack does not write (" + someNames(held.others) +
                     "): name a new or empty directory, after SOURCE_DIR (fcl-pack SOURCE_DIR "
                     "MEDIA_DIR)");
    }
    mediaDevice_ = info.st_dev;
    mediaInode_ = info.st_ino;
    return true;
}

bool TreePacker::mediaStillNamed() {
    // The files are made beneath the directory held whatever its name leads to; a name that leads elsewhere now is
    // said, and the pack ends without a record, so that no one takes the directory named for a whole backup.
    struct stat st;
    const bool looked = lstat(mediaPath_.c_str(), &st) == 0;
    if (looked && S_ISDIR(st.st_mode) && st.st_dev == mediaDevice_ && st.st_ino == mediaInode_) {
        return true;
    }
    const std::string now = looked            ? kindOf(st.st_mode) + " stands at its name now"
                            : errno == ENOENT ? std::string("its name leads nowhere now")
                                              : std::string("its name cannot be looked at: ") + strerror(errno);
    return fatal("media directory " + options_.media + " was replaced while the backup was written (" + now +
                 "): nothing more is written, and what was written stays in the directory it was, without the "
                 "record of a whole backup");
}

uint64_t TreePacker::measureSource() {
    uint64_t total = 0;
    std::string why;
    SourceWalk::walk(
        options_.source,
        [&](const SourceWalk::Met& met) {
            if (met.event != SourceWalk::Event::kItem) {
                return SourceWalk::Step::kGoOn;
            }
            if (S_ISREG(met.info->st_mode)) {
                // Allocated bytes, so a sparse file weighs what its data weighs.
                total += std::min<uint64_t>(static_cast<uint64_t>(met.info->st_size),
                                            static_cast<uint64_t>(met.info->st_blocks) * 512);
            }
            return S_ISDIR(met.info->st_mode) && isMedia(*met.info) ? SourceWalk::Step::kSkip : SourceWalk::Step::kGoOn;
        },
        &why);
    return total;
}

bool TreePacker::walk() {
    std::string why;
    if (!SourceWalk::walk(
            options_.source, [this](const SourceWalk::Met& met) { return visit(met); }, &why)) {
        return why.empty() ? false : fatal("walk of " + options_.source + " stopped: " + why);
    }
    HardLinkGroup group;
    while (groups_.takeRemaining(group)) {
        if (!packGroup(group)) {
            return false;
        }
    }
    return true;
}

SourceWalk::Step TreePacker::visit(const SourceWalk::Met& met) {
    const std::string& path = met.place->path;
    switch (met.event) {
        case SourceWalk::Event::kUnreadable:
            warn("cannot read directory " + path + ": " + strerror(met.error) + ", its contents not packed");
            return SourceWalk::Step::kGoOn;
        case SourceWalk::Event::kCycle:
            warn("directory cycle at " + path + ", not descended");
            return SourceWalk::Step::kGoOn;
        case SourceWalk::Event::kUnstatable:
            warn("cannot read " + path + ": " + strerror(met.error) + ", not packed");
            return SourceWalk::Step::kGoOn;
        case SourceWalk::Event::kItem:
            break;
    }
    const struct stat& seen = *met.info;
    bool packed = true;
    if (S_ISDIR(seen.st_mode)) {
        if (isMedia(seen)) {
            return SourceWalk::Step::kSkip;
        }
        packed = packItem(*met.place, seen);
    } else if (seen.st_nlink > 1) {
        HardLinkGroup group;
        if (groups_.add(seen.st_dev, seen.st_ino, seen.st_nlink, path, group)) {
            packed = packGroup(group);
        }
    } else {
        packed = packItem(*met.place, seen);
    }
    return packed ? SourceWalk::Step::kGoOn : SourceWalk::Step::kStop;
}

bool TreePacker::finishItem(ItemBody::Result result) {
    for (const std::string& text : body_.takeWarnings()) {
        warn(text);
    }
    for (const std::string& text : body_.takeNotices()) {
        fprintf(stderr, "fcl-pack: warning: %s\n", text.c_str());
    }
    if (result == ItemBody::Result::kFailed) {
        return fatal(body_.failure());
    }
    if (result == ItemBody::Result::kWritten) {
        ++items_;
        dataBytes_ += body_.dataBytes();
        dataInArchive_ += body_.dataBytes();
    }
    return true;
}

bool TreePacker::packItem(const SourcePlace& place, const struct stat& seen) {
    if (!nextArchiveIfDue()) {
        return false;
    }
    ItemBody::Result result = body_.prepare(place, seen);
    if (result == ItemBody::Result::kWritten) {
        const uint64_t start = writer_->offset();
        result = body_.write(*writer_);
        // Indexed once written, with the data bytes it turned out to hold.
        CQiError error = result == ItemBody::Result::kWritten
                             ? writer_->addIndexEntry(start, body_.indexKind(), place.path, body_.dataBytes())
                             : CQiError::Success();
        if (error.IsError()) {
            return fatal(error.AsString());
        }
    }
    return finishItem(result);
}

bool TreePacker::packGroup(HardLinkGroup& group) {
    if (!nextArchiveIfDue()) {
        return false;
    }
    // Each name travels in a buffer of its own, whatever its length. The first name that can be read carries the
    // data; a name that vanished meanwhile is dropped. The walk has left its directory: it is found again from "/".
    const std::vector<std::string>& names = group.names;
    wzfiles::UniqueFd directory;
    size_t primary = 0;
    ItemBody::Result result = ItemBody::Result::kSkipped;
    for (; primary < names.size(); ++primary) {
        SourcePlace place{-1, "", names[primary]};
        directory = openDirectoryOf(place.path, &place.name);
        place.dirFd = directory.get();
        struct stat seen;
        if (!directory.valid() || fstatat(place.dirFd, place.name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
            warn("cannot read " + place.path + ": " + strerror(errno) + ", not packed");
            continue;
        }
        if (seen.st_dev != group.device || seen.st_ino != group.inode) {
            // Looked at again here: what stands at the name now is not the file whose names the walk gathered.
            warn("file replaced while packing, not packed: " + place.path);
            continue;
        }
        result = body_.prepare(place, seen);
        if (result == ItemBody::Result::kWritten) {
            break;
        }
        for (const std::string& text : body_.takeWarnings()) {
            warn(text);
        }
    }
    if (result != ItemBody::Result::kWritten) {
        return true;
    }
    // With several names the whole group is one item: whichever of its names a restore selects, the data comes with
    // it, once.
    const uint64_t start = writer_->offset();
    if (names.size() - primary > 1) {
        body_.writeAsGroup(std::vector<std::string>(names.begin() + static_cast<std::ptrdiff_t>(primary), names.end()));
    }
    result = body_.write(*writer_);
    CQiError error = result == ItemBody::Result::kWritten
                         ? writer_->addIndexEntry(start, body_.indexKind(), names[primary], body_.dataBytes())
                         : CQiError::Success();
    for (size_t i = primary + 1; i < names.size() && result == ItemBody::Result::kWritten && !error.IsError(); ++i) {
        error = writer_->addIndexEntry(start, fclarchive::kKindHardLink, names[i], 0);
    }
    if (error.IsError()) {
        return fatal(error.AsString());
    }
    if (!finishItem(result)) {
        return false;
    }
    items_ += names.size() - primary - 1;
    return true;
}

bool TreePacker::nextArchiveIfDue() {
    if (archiveId_ >= options_.archives || dataInArchive_ < dataPerArchive_ || dataPerArchive_ == 0) {
        return true;
    }
    return closeArchive() && openArchive(archiveId_ + 1);
}

bool TreePacker::openArchive(uint64_t id) {
    wzfault::killPoint(wzfault::KillSite::kArchive);
    writer_.reset(new fclarchive::ArchiveWriter);
    if (record_.backupId == 0) {
        record_.backupId = randomId();
    }
    fclarchive::RecordedArchive archive;
    archive.number = id;
    archive.archiveId = randomId();
    if (!mediaStillNamed()) {
        return false;
    }
    CQiError error = writer_->createNew(media_.get(), options_.media, id);
    if (!error.IsError()) {
        error = writer_->writeMark(record_.backupId, id, archive.archiveId);
    }
    if (error.IsError()) {
        return fatal(error.AsString());
    }
    record_.archives.push_back(archive);
    archiveId_ = id;
    dataInArchive_ = 0;
    return true;
}

bool TreePacker::closeArchive() {
    CQiError error = writer_->finish();
    if (error.IsError()) {
        return fatal(error.AsString());
    }
    record_.archives.back().indexBytes = writer_->indexBytes();
    record_.archives.back().indexCrc = writer_->indexCrc();
    return true;
}
