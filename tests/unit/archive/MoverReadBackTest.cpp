/*
 * Opens archive 1 of the packed tree from the PackedTree fixture, drives the archive's mover with
 * readAll, seek, probe and close, then drains the archive and compares the buffers it delivered
 * with those split from the archive file. Each test that drains calls close on the mover first, so
 * the drained list ends with one closing buffer, which is checked or popped before the comparison.
 * The other tests call readBuffer and freeBuffer directly to check how long a handed-out buffer
 * lives and how long an idle read waits. Opens with a missing id, a failing hook or no media
 * directory must leave no pipeline running.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/archive/ArchiveFormat.h"
#include "platform/archive/ArchiveHooks.h"
#include "platform/archive/ArchiveMover.h"
#include "platform/archive/FsRestoreArchive.h"
#include "platform/support/ByteOrder.h"
#include "protocol/PipelineBuffer.h"
#include "tests/unit/archive/ArchiveTestSupport.h"
#include "tests/unit/archive/PackedTree.h"

namespace {

using archivetest::RawBuffer;

// The packed tree read back through the archive reader, driving the mover's core directly.
class MoverReadBack : public archivetest::PackedTree {};

TEST_F(MoverReadBack, ReadAllDeliversEveryBufferByteForByteThenTheClose) {
    FsRestoreArchive archive(nullptr, nullptr, "client");
    OpenRet_t ret;
    // Opening id 1 starts the pipeline and fills ret, whose copy id is expected to be the 1 asked
    // for.
    ASSERT_EQ(open(archive, 1, &ret), 0);
    EXPECT_TRUE(archive.isPipeLineRunning());
    EXPECT_EQ(ret.archFileAppType, fclarchive::kArchiveAppType);
    EXPECT_EQ(ret.copyId, 1u);
    ASSERT_NE(archive.mover(), nullptr);

    archive.mover()->readAll();
    archive.mover()->close();
    archivetest::Drained drained = archivetest::drain(archive);
    ASSERT_FALSE(drained.failed) << drained.errorCode;
    // file_ holds the buffers split from the archive file, and the drain holds those plus one
    // closing buffer: with N buffers in the file, N + 1 come back.
    ASSERT_EQ(drained.buffers.size(), file_.size() + 1);
    EXPECT_EQ(drained.buffers.back().type, PL_FS_CLOSE_AFILE);
    EXPECT_EQ(drained.buffers.back().payloadLength(), 0u);
    drained.buffers.pop_back();
    expectSameBuffers(drained.buffers, file_);
}

TEST_F(MoverReadBack, EachSeekDeliversItsItemThroughItsEnd) {
    FsRestoreArchive archive(nullptr, nullptr, "client");
    ASSERT_EQ(open(archive, 1), 0);
    // The picked paths are not in stream order, and want joins their items in this order, so the
    // delivery is checked to follow the order of the seeks rather than the order of the archive.
    const std::vector<std::string> picked{source_ + "/dir/big", source_ + "/sparse", source_ + "/dir",
                                          source_ + "/link", source_ + "/dir/alias"};
    std::vector<uint64_t> offsets;
    std::vector<RawBuffer> want;
    for (const std::string& path : picked) {
        offsets.push_back(index_[path]);
        for (RawBuffer& buffer : itemOf(path)) {
            want.push_back(std::move(buffer));
        }
    }
    // Two seek calls, with two offsets and then three, give one run of items in the order of all
    // five offsets.
    archive.mover()->seek({offsets[0], offsets[1]});
    archive.mover()->seek({offsets[2], offsets[3], offsets[4]});
    archive.mover()->close();
    archivetest::Drained drained = archivetest::drain(archive);
    ASSERT_FALSE(drained.failed) << drained.errorCode;
    // Drops the closing buffer before the comparison.
    drained.buffers.pop_back();
    expectSameBuffers(drained.buffers, want);

    // The hard-link member's seek brings the whole group: one item whose every name follows its header.
    std::vector<RawBuffer> group = archivetest::itemAt(file_, index_[source_ + "/dir/alias"]);
    ASSERT_GE(group.size(), 3u);
    EXPECT_EQ(group.front().type, PL_FS_HDR);
    EXPECT_EQ(group.back().type, PL_FS_EOF);
    std::set<std::string> names;
    for (const RawBuffer& buffer : group) {
        // Each PL_FS_OPT_HDR2 buffer carries one member name, read as a NUL-terminated string, so
        // the set gathers every name in the group.
        if (buffer.type == PL_FS_OPT_HDR2) {
            names.insert(reinterpret_cast<const char*>(buffer.payload()));
        }
    }
    EXPECT_EQ(names, (std::set<std::string>{source_ + "/small", source_ + "/dir/alias"}));
}

TEST_F(MoverReadBack, ProbeIsAnsweredAfterTheSeeksBeforeIt) {
    FsRestoreArchive archive(nullptr, nullptr, "client");
    ASSERT_EQ(open(archive, 1), 0);
    // The probe comes after one seek, so the drain holds the item, then the reply, then the
    // closing buffer: with a 3-buffer item the reply sits at index 3 and the close at index 4,
    // hence itemLength + 2.
    archive.mover()->seek({index_[source_ + "/small"]});
    archive.mover()->probe(4096);
    archive.mover()->close();
    archivetest::Drained drained = archivetest::drain(archive);
    ASSERT_FALSE(drained.failed);
    size_t itemLength = archivetest::itemAt(file_, index_[source_ + "/small"]).size();
    ASSERT_EQ(drained.buffers.size(), itemLength + 2);
    const RawBuffer& reply = drained.buffers[itemLength];
    EXPECT_EQ(reply.type, PL_FS_PROBE_REPLY);
    // The 16-byte reply payload holds two big-endian 64-bit values: the probed 4096 echoed back,
    // then 1.
    ASSERT_EQ(reply.payloadLength(), 16u);
    EXPECT_EQ(wzbytes::loadBE64(reply.payload()), 4096u);
    EXPECT_EQ(wzbytes::loadBE64(reply.payload() + 8), 1u);
    // The magic is read from the raw bytes, which come before the payload, so each delivered
    // buffer is expected to start with kBufferMagic.
    EXPECT_EQ(wzbytes::loadBE32(reply.bytes.data()), fclarchive::kBufferMagic);
}

TEST_F(MoverReadBack, HandedOutBufferIsWritableAndStaysUntilGivenBack) {
    FsRestoreArchive archive(nullptr, nullptr, "client");
    ASSERT_EQ(open(archive, 1), 0);
    archive.mover()->readAll();
    ReadBufArgs_t args;
    ReadBufRet_t first;
    ReadBufRet_t second;
    // readBuffer can succeed with no buffer while nothing is ready, so next retries up to 100
    // times and records a failure if every try comes back empty.
    auto next = [&](ReadBufRet_t& ret) {
        for (int tries = 0; tries < 100; ++tries) {
            ASSERT_NE(archive.readBuffer(&args, &ret), 0);
            if (ret.buffer != nullptr) {
                return;
            }
        }
        FAIL() << "no buffer came";
    };
    // The archive file's mark first, then the first item's header.
    FreeBufArgs_t markArgs;
    next(first);
    ASSERT_EQ(first.bufType, PL_AFILE_OPENED);
    // The mark is given back before the next read, so only the header and the buffer after it are
    // still held when the freeing is counted below.
    ASSERT_EQ(archive.freeBuffer(&markArgs, nullptr), 1);
    first = ReadBufRet_t();
    next(first);
    ASSERT_EQ(first.bufType, PL_FS_HDR);
    // Keeps the header buffer's leading 96 bytes and its payload as they were, so that they can be
    // compared after the next read.
    std::vector<unsigned char> copy(static_cast<unsigned char*>(first.buffer),
                                    static_cast<unsigned char*>(first.buffer) + 96 + first.payloadLength);
    // The engine rewrites payloads in place.
    static_cast<unsigned char*>(first.buffer)[96 + CXHDR_FIXED_SIZE] = '#';
    // Reading the next buffer must neither reuse nor overwrite the one still held: it has a new
    // address, the byte written into it stays, and the bytes before that byte are unchanged.
    next(second);
    EXPECT_NE(second.buffer, first.buffer);
    EXPECT_EQ(static_cast<unsigned char*>(first.buffer)[96 + CXHDR_FIXED_SIZE], '#');
    EXPECT_EQ(0, memcmp(first.buffer, copy.data(), 96 + CXHDR_FIXED_SIZE));
    FreeBufArgs_t freeArgs;
    EXPECT_EQ(archive.freeBuffer(&freeArgs, nullptr), 1);
    EXPECT_EQ(archive.freeBuffer(&freeArgs, nullptr), 1);
    // The first two frees give back the header and the buffer after it, and the third finds
    // nothing held and returns 0.
    EXPECT_EQ(archive.freeBuffer(&freeArgs, nullptr), 0);
}

TEST_F(MoverReadBack, IdleReadSucceedsWithNoBufferWithinItsBound) {
    FsRestoreArchive archive(nullptr, nullptr, "client");
    ASSERT_EQ(open(archive, 1), 0);
    ReadBufArgs_t args;
    ReadBufRet_t ret;
    auto start = std::chrono::steady_clock::now();
    // With nothing asked of the mover, readBuffer still succeeds, returning 1 with a null buffer
    // once it has waited at most kIdleWait.
    EXPECT_EQ(archive.readBuffer(&args, &ret), 1);
    EXPECT_EQ(ret.buffer, nullptr);
    // The bound the reader relies on is 200 ms; the margin absorbs a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_LE(FsRestoreArchive::kIdleWait, std::chrono::milliseconds(200));

    // Even after closePipeline, readBuffer returns 1 with no buffer rather than failing.
    archive.closePipeline(nullptr, nullptr);
    EXPECT_FALSE(archive.isPipeLineRunning());
    EXPECT_EQ(archive.readBuffer(&args, &ret), 1);
    EXPECT_EQ(ret.buffer, nullptr);
}

TEST_F(MoverReadBack, FailedOpensLeaveNoPipeline) {
    FsRestoreArchive archive(nullptr, nullptr, "client");
    // No archive file has id 99, so the open fails with ENOENT.
    EXPECT_EQ(open(archive, 99), ENOENT);
    EXPECT_FALSE(archive.isPipeLineRunning());

    // The hook fails only the next open, with the errno it is given.
    fclarchive::hooks::failNextOpen(EACCES);
    EXPECT_EQ(open(archive, 1), EACCES);
    EXPECT_FALSE(archive.isPipeLineRunning());
    EXPECT_EQ(open(archive, 1), 0) << "the hook fails one open only";
    EXPECT_TRUE(archive.isPipeLineRunning());

    // With the set directory empty and FCL_MEDIA_DIR unset, open has no media directory and fails
    // with ENOENT. Setting the variable alone then lets it succeed, so the variable is used when
    // no directory has been set.
    FsRestoreArchive::setMediaDirectory("");
    unsetenv("FCL_MEDIA_DIR");
    EXPECT_EQ(open(archive, 1), ENOENT);
    EXPECT_FALSE(archive.isPipeLineRunning());
    setenv("FCL_MEDIA_DIR", media_.c_str(), 1);
    EXPECT_EQ(open(archive, 1), 0);
    // Unsets the variable again so that later tests in the process do not see it.
    unsetenv("FCL_MEDIA_DIR");
}

TEST_F(MoverReadBack, EveryArchiveOfASplitPackReadsBackWhole) {
    std::string media = scratch_ / "split";
    // Packs the same source into a separate media directory, split over two archive files.
    ASSERT_EQ(archivetest::runPack({"--archives", "2", source_, media}), 0);
    FsRestoreArchive::setMediaDirectory(media);
    FsRestoreArchive archive(nullptr, nullptr, "client");
    // The same archive object opens each listed id in turn, and each one must read back equal to
    // the buffers split from its own file.
    for (uint64_t id : fclarchive::listArchiveFiles(media)) {
        ASSERT_EQ(open(archive, id), 0);
        archive.mover()->readAll();
        archive.mover()->close();
        archivetest::Drained drained = archivetest::drain(archive);
        ASSERT_FALSE(drained.failed);
        drained.buffers.pop_back();
        expectSameBuffers(drained.buffers, archivetest::splitArchive(fclarchive::archiveFilePath(media, id)));
    }
}

}  // namespace
