#include "platform/support/KillPoint.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace wzfault {

#ifdef FCL_TEST_SWITCHES

namespace {

struct Armed {
    bool on = false;
    KillSite site = KillSite::kWrite;
    long at = 0;
};

Armed readArmed() {
    Armed read;
    const char* text = std::getenv("FCL_TEST_KILL_AT");
    const char* colon = text != nullptr ? std::strchr(text, ':') : nullptr;
    if (colon == nullptr) {
        return read;
    }
    const struct {
        const char* name;
        KillSite site;
    } kSites[] = {{"write", KillSite::kWrite}, {"name", KillSite::kName}, {"link", KillSite::kLink}};
    const size_t length = static_cast<size_t>(colon - text);
    for (const auto& known : kSites) {
        if (std::strlen(known.name) == length && std::strncmp(text, known.name, length) == 0) {
            read.site = known.site;
            read.at = std::strtol(colon + 1, nullptr, 10);
            read.on = read.at > 0;
        }
    }
    return read;
}

std::atomic<long> g_passes{0};

}  // namespace

void killPoint(KillSite site) {
    static const Armed armed = readArmed();
    if (!armed.on || armed.site != site) {
        return;
    }
    if (g_passes.fetch_add(1, std::memory_order_relaxed) + 1 == armed.at) {
        kill(getpid(), SIGKILL);
        pause();
    }
}

#else

void killPoint(KillSite) {}

#endif

}  // namespace wzfault
