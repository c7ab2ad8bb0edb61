#pragma once
// Ctrl-C and SIGTERM during a job. The engine ignores the terminal's signals while it receives, so the host takes
// SIGINT and SIGTERM off every thread and waits for them on a thread of its own, where it can ask the job to stop.
// SIGINT is left ignored from the watch's start on, as the engine would leave it.
#include <csignal>
#include <functional>
#include <memory>
#include <thread>

namespace fclhost {

class InterruptWatch {
public:
    // `onSignal` runs on the watch's thread with the signal and the number received so far (1 for the first). Make the
    // watch before any other thread: threads inherit the blocked set. Once the watch has gone, `onSignal` is not
    // running and never runs again.
    explicit InterruptWatch(std::function<void(int signo, int count)> onSignal);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

private:
    struct Watch;
    static void run(const std::shared_ptr<Watch>& watch);

    std::shared_ptr<Watch> watch_;  // shared with the watch's thread, which may outlive this object
    sigset_t previous_;
    std::thread watcher_;
};

}  // namespace fclhost
