// Whole reads and writes: a short file gives its count, a full device its errno, a pipe's short pieces are joined.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/files/WholeIo.h"
#include "tests/common/LockedByChild.h"
#include "tests/common/TestSupport.h"

namespace {

TEST(WholeIo, APipeFedInPiecesIsReadWholeAndAnEndGivesTheCount) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::thread writer([&] {
        for (const char* piece : {"ab", "cde", "f"}) {
            EXPECT_EQ(wzfiles::writeFully(ends[1], piece, std::char_traits<char>::length(piece)),
                      std::char_traits<char>::length(piece));
            usleep(2000);
        }
        close(ends[1]);
    });
    char buffer[16] = {};
    EXPECT_EQ(wzfiles::readFully(ends[0], buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_EQ(wzfiles::readFully(ends[0], buffer, sizeof buffer), 2) << "the end cuts the read short";
    writer.join();
    close(ends[0]);
}

TEST(WholeIo, FailuresKeepTheirErrno) {
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    errno = 0;
    EXPECT_EQ(wzfiles::writeFully(full, "x", 1), 0u);
    EXPECT_EQ(errno, ENOSPC);
    close(full);
    char byte;
    EXPECT_EQ(wzfiles::readFully(-1, &byte, 1), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(wzfiles::preadFully(-1, &byte, 1, 0), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(WholeIo, AReadAtAnOffsetLeavesThePositionAlone) {
    char path[] = "/tmp/wholeio.XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    unlink(path);
    ASSERT_EQ(wzfiles::writeFully(fd, "0123456789", 10), 10u);
    ASSERT_EQ(lseek(fd, 2, SEEK_SET), 2);
    char buffer[8] = {};
    EXPECT_EQ(wzfiles::preadFully(fd, buffer, sizeof buffer, 6), 4);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 2);
    close(fd);
}

// An append cut short (here by a limit on the size of the files the process writes, as a full disk would cut it) takes
// back the bytes it wrote, so the next line appended is read whole; whether the file's lock is free or another
// process holds it (a reader of another user may), which no append waits for.
TEST(WholeIo, AnAppendCutShortIsUndoneAndNoLockIsWaitedFor) {
    const fcltest::ScratchDir scratch("wholeio");
    for (const bool lockHeld : {false, true}) {
        SCOPED_TRACE(lockHeld ? "the lock held by another process" : "the lock free");
        const std::string path = scratch / (lockHeld ? "held" : "free");
        fcltest::writeFile(path, "line one\n");
        std::unique_ptr<fcltest::LockedByChild> holder;
        if (lockHeld) {
            holder.reset(new fcltest::LockedByChild(path, fcltest::LockedByChild::Kind::kFlock));
        }
        const pid_t appender = fork();
        if (appender == 0) {
            // A few bytes more than the file holds: the line's write is cut after them.
            signal(SIGXFSZ, SIG_IGN);
            const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            struct rlimit limit;
            getrlimit(RLIMIT_FSIZE, &limit);
            const rlim_t unlimited = limit.rlim_cur;
            limit.rlim_cur = 9 + 5;
            const bool cut =
                setrlimit(RLIMIT_FSIZE, &limit) == 0 && wzfiles::appendWhole(fd, "a longer second line\n", 21) == EFBIG;
            limit.rlim_cur = unlimited;
            const bool next = setrlimit(RLIMIT_FSIZE, &limit) == 0 && wzfiles::appendWhole(fd, "next\n", 5) == 0;
            _exit(cut && next ? 0 : 1);
        }
        int status = -1;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (waitpid(appender, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < until) {
            usleep(1000);
        }
        if (kill(appender, SIGKILL) == 0) {
            waitpid(appender, &status, 0);
            ADD_FAILURE() << "the append waited for the lock";
        }
        holder.reset();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first append was cut, the next one whole";
        EXPECT_EQ(fcltest::readFile(path), "line one\nnext\n");
    }
}

}  // namespace
