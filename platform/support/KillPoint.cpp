/*
 * Carries out the test hooks. killPoint parses two environment variables once, at its first call,
 * into function-local Armed records, and then counts each armed site's passes atomically across
 * threads. Only the n-th pass of the armed site fires: the kill record sends SIGKILL to the
 * process, and the hold record blocks in waitForRelease on the FIFO named after the count.
 */
#include "platform/support/KillPoint.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files/UniqueFd.h"

namespace wzfault {

void waitForRelease(const char* fifo) {
    const wzfiles::UniqueFd fd(open(fifo, O_RDONLY | O_CLOEXEC));
    char byte;
    // Only a read interrupted by a signal is retried. A byte, end of file (0) or any other error
    // ends the wait.
    while (fd.valid() && read(fd.get(), &byte, 1) < 0 && errno == EINTR) {
    }
}

#ifdef FCL_TEST_SWITCHES

namespace {

// "<site>:<n>[:<rest>]" of one variable.
struct Armed {
    bool on = false;
    KillSite site = KillSite::kWrite;
    long at = 0;
    std::string rest;
    std::atomic<long> passes{0};

    explicit Armed(const char* variable) {
        const char* text = std::getenv(variable);
        // A value without a colon leaves the record off.
        const char* colon = text != nullptr ? std::strchr(text, ':') : nullptr;
        if (colon == nullptr) {
            return;
        }
        const struct {
            const char* name;
            KillSite site;
        } kSites[] = {{"write", KillSite::kWrite},    {"name", KillSite::kName}, {"link", KillSite::kLink},
                      {"probe", KillSite::kProbe},    {"made", KillSite::kMade}, {"read", KillSite::kRead},
                      {"archive", KillSite::kArchive}};
        const size_t length = static_cast<size_t>(colon - text);
        // The whole text before the colon must equal a site name, so "writer:3" matches none.
        for (const auto& known : kSites) {
            if (std::strlen(known.name) == length && std::strncmp(text, known.name, length) == 0) {
                char* end = nullptr;
                site = known.site;
                at = std::strtol(colon + 1, &end, 10);
                // For "read:2:/tmp/f" the site is kRead, `at` is 2 and rest is "/tmp/f". For
                // "read:2", rest is empty. A count of 0 or less leaves the record off.
                rest = *end == ':' ? end + 1 : "";
                on = at > 0;
            }
        }
    }

    // Whether this pass of `passed` is the armed one.
    bool reached(KillSite passed) {
        // fetch_add returns the earlier count, so +1 gives the pass number from 1. Only that exact
        // pass matches, and later passes go on counting without firing.
        return on && site == passed && passes.fetch_add(1, std::memory_order_relaxed) + 1 == at;
    }
};

}  // namespace

void killPoint(KillSite site) {
    // Parsed once, on the first pass; C++ makes this initialization thread-safe.
    static Armed killing("FCL_TEST_KILL_AT");
    static Armed holding("FCL_TEST_HOLD_AT");
    if (killing.reached(site)) {
        kill(getpid(), SIGKILL);
        // Keeps this thread from going past the site while the signal is being delivered.
        pause();
    }
    // A hold without a FIFO path does not wait.
    if (holding.reached(site) && !holding.rest.empty()) {
        waitForRelease(holding.rest.c_str());
    }
}

#else

void killPoint(KillSite) {}

#endif

}  // namespace wzfault
