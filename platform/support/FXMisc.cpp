#include "platform/support/FXMisc.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "platform/log/LogWriter.h"
#include "platform/settings/PlatformPaths.h"
#include "platform/threads/Deadline.h"

namespace {

bool present(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Names going from a directory (removed, renamed away, or the directory itself gone), so that a wait for a hook file
// ends when it goes. Each wait stays bounded: a change made on another host of a shared file system is not told.
class NamesGoing {
public:
    explicit NamesGoing(const std::string& directory) : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        const uint32_t events = IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
        if (fd_ >= 0 && inotify_add_watch(fd_, directory.c_str(), events) < 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~NamesGoing() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    NamesGoing(const NamesGoing&) = delete;
    NamesGoing& operator=(const NamesGoing&) = delete;

    // Returns when a name went or `most` passed.
    void wait(std::chrono::milliseconds most) {
        if (fd_ < 0) {
            std::this_thread::sleep_for(most);
            return;
        }
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(most.count())) > 0) {
            // Which names went does not matter: the caller looks at its own again.
            char events[4096];
            while (read(fd_, events, sizeof events) > 0) {
            }
        }
    }

private:
    int fd_;
};

}  // namespace

int FXMisc::WaitForHookFile(const char* name, unsigned int jobId, unsigned int limitSeconds) {
    if (name == nullptr || *name == '\0' || std::string(name).find('/') != std::string::npos) {
        return 0;
    }
    const std::string run = wzplatform::runDirectory();
    const std::string base = run + "/" + name;
    const std::string forJob = base + "." + std::to_string(jobId);
    if (!present(base) && !present(forJob)) {
        return 0;
    }
    const unsigned int seconds = limitSeconds != 0 ? limitSeconds : kDefaultHookWaitSeconds;
    FCL_LOG(0, "Hook file [%s] found, waiting up to %u seconds for it to go",
            present(base) ? base.c_str() : forJob.c_str(), seconds);
    wzlog::flushLog();  // whoever watches the log sees why the job stands still
    wzthreads::Deadline deadline(static_cast<unsigned long>(seconds) * 1000);
    NamesGoing going(run);
    while (present(base) || present(forJob)) {
        if (deadline.passed()) {
            FCL_ERROR("Hook file [%s] still there after %u seconds, going on", name, seconds);
            return -1;
        }
        going.wait(std::chrono::milliseconds(50));
    }
    FCL_LOG(0, "Hook file [%s] removed, going on", name);
    return 0;
}
