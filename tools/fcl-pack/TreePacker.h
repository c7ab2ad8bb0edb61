#pragma once
// Walks a source tree and packs it into the archive files of a media directory: the root first, each
// directory before what it holds, items in name order, hard-link groups in the stream's own form. Paths may be of
// any length: items are read by descriptor. Memory stays constant whatever the tree's size, apart from the names of
// the directories on the way and of hard links not yet complete.
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/archive/ArchiveWriter.h"
#include "platform/archive/MediaRecord.h"
#include "platform/files/UniqueFd.h"
#include "tools/fcl-pack/HardLinkGroups.h"
#include "tools/fcl-pack/ItemBody.h"
#include "tools/fcl-pack/SourceWalk.h"

struct PackOptions {
    std::string source;
    std::string media;
    size_t bufferBytes = 256 << 10;
    unsigned archives = 1;
};

class TreePacker {
public:
    explicit TreePacker(PackOptions options);
    // 0: all packed; 1: packed with warnings (items left out or changed); 2: failed.
    int run();

private:
    // Checks the media directory, makes what is missing of it and holds it open: every file of the backup is made
    // beneath that descriptor.
    bool prepareMedia();
    // Whether the media directory's name still leads to the directory held; says what replaced it when it does not.
    bool mediaStillNamed();
    uint64_t measureSource();
    bool walk();
    SourceWalk::Step visit(const SourceWalk::Met& met);
    bool isMedia(const struct stat& info) const { return info.st_dev == mediaDevice_ && info.st_ino == mediaInode_; }
    bool packItem(const SourcePlace& place, const struct stat& seen);
    bool packGroup(HardLinkGroup& group);
    bool finishItem(ItemBody::Result result);
    bool nextArchiveIfDue();
    bool openArchive(uint64_t id);
    bool closeArchive();
    // Writes the media's record (MediaRecord.h), once every archive is complete.
    bool writeRecord();
    void warn(const std::string& text);
    bool fatal(const std::string& text);

    PackOptions options_;
    ItemBody body_;
    HardLinkGroups groups_;
    std::unique_ptr<fclarchive::ArchiveWriter> writer_;
    fclarchive::MediaRecord record_;
    uint64_t archiveId_ = 0;
    uint64_t dataPerArchive_ = 0;
    uint64_t dataInArchive_ = 0;
    wzfiles::UniqueFd media_;
    std::string mediaPath_;  // resolved
    dev_t mediaDevice_ = 0;
    ino_t mediaInode_ = 0;
    uint64_t items_ = 0;
    uint64_t dataBytes_ = 0;
    uint64_t warnings_ = 0;
};
