#include "tools/fcl-restore/InterruptWatch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace fclhost {

struct InterruptWatch::Watch {
    ~Watch() {
        for (int fd : {signalFd, stopFd}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    std::function<void(int, int)> onSignal;
    sigset_t watched;
    int signalFd = -1;  // the watched signals, read as they come
    int stopFd = -1;    // an eventfd the watch's end signals
    std::atomic<bool> stop{false};
    // Held while a signal is handled; the watch's end takes it, so no handling runs once the watch has gone.
    std::mutex handling;
    bool ended = false;
};

InterruptWatch::InterruptWatch(std::function<void(int, int)> onSignal) : watch_(std::make_shared<Watch>()) {
    watch_->onSignal = std::move(onSignal);
    sigemptyset(&watch_->watched);
    sigaddset(&watch_->watched, SIGINT);
    sigaddset(&watch_->watched, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &watch_->watched, &previous_);
    // Ignored already, SIGINT stays pending for the watch: the engine leaves an ignored signal as it is, where making
    // it ignored would drop one pending.
    struct sigaction now;
    if (sigaction(SIGINT, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_DFL) {
        signal(SIGINT, SIG_IGN);
    }
    watch_->signalFd = signalfd(-1, &watch_->watched, SFD_CLOEXEC);
    watch_->stopFd = eventfd(0, EFD_CLOEXEC);
    watcher_ = std::thread([watch = watch_] { run(watch); });
}

InterruptWatch::~InterruptWatch() {
    {
        std::lock_guard<std::mutex> hold(watch_->handling);
        watch_->ended = true;
    }
    uint64_t one = 1;
    const bool told = watch_->signalFd >= 0 && watch_->stopFd >= 0 &&
                      ::write(watch_->stopFd, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
    if (told) {
        // Told, the thread takes no signal more and ends on its own, holding what it still uses: it is not waited
        // for.
        watcher_.detach();
    } else {
        watch_->stop = true;
        watcher_.join();
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void InterruptWatch::run(const std::shared_ptr<Watch>& watch) {
    int count = 0;
    const auto handle = [&watch, &count](int signo) {
        std::lock_guard<std::mutex> hold(watch->handling);
        if (watch->ended) {
            // Taken as the watch went: it is the process's again, as any signal that comes after.
            kill(getpid(), signo);
        } else {
            watch->onSignal(signo, ++count);
        }
    };
    if (watch->signalFd < 0 || watch->stopFd < 0) {
        // Without the descriptors, a short wait lets the watch see its stop flag.
        const timespec step = {0, 200 * 1000 * 1000};
        while (!watch->stop) {
            int signo = sigtimedwait(&watch->watched, nullptr, &step);
            if (signo > 0) {
                handle(signo);
            }
        }
        return;
    }
    for (;;) {
        pollfd p[2] = {{watch->signalFd, POLLIN, 0}, {watch->stopFd, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // The end first: a signal that comes once the watch has gone is left to the process.
        if ((p[1].revents & POLLIN) != 0) {
            return;
        }
        signalfd_siginfo info;
        if ((p[0].revents & POLLIN) != 0 && ::read(watch->signalFd, &info, sizeof info) == sizeof info) {
            handle(static_cast<int>(info.ssi_signo));
        }
    }
}

}  // namespace fclhost
