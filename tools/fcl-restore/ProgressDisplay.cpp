/*
 * Formats a job's progress as one line and runs a drawer thread that samples the figures and
 * writes that line to a descriptor until the display is destroyed. On a terminal the line is
 * redrawn in place every 250 ms; otherwise a plain line goes out every lineSeconds, and with
 * neither no thread starts.
 */
#include "tools/fcl-restore/ProgressDisplay.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/log/LogWriter.h"
#include "platform/results/ResultsText.h"
#include "tools/fcl-restore/TestHold.h"

namespace fclhost {
namespace {

std::string clockText(double seconds) {
    // Rounded to the nearest second: 3725.4 s becomes 3725, shown as "1:02:05".
    const unsigned long long whole = static_cast<unsigned long long>(seconds + 0.5);
    char text[48];
    snprintf(text, sizeof text, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60, whole % 60);
    return text;
}

}  // namespace

std::string formatProgress(const ProgressFigures& figures, double seconds) {
    const double mb = static_cast<double>(figures.bytes) / 1e6;
    // No time elapsed gives a rate of 0 instead of a division by zero.
    const double rate = seconds > 0 ? mb / seconds : 0;
    const unsigned long long done = figures.done;
    char text[200];
    if (figures.total == 0) {
        snprintf(text, sizeof text, "%llu items  %.1f MB  %.1f MB/s", done, mb, rate);
        return text;
    }
    const unsigned long long total = figures.total;
    // More items can come than were announced: the display then stays at 100%.
    double fraction = done >= total ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
    // Example: 5 of 10 items (0.5) and 80 of 100 announced bytes (0.8) give (0.5 + 0.8) / 2 =
    // 0.65, shown as 65%.
    if (figures.announcedBytes != 0) {
        const double read = static_cast<double>(figures.processed) / static_cast<double>(figures.announcedBytes);
        // Half by items, half by data: a job's time goes to both, to files made and to data written.
        fraction = (fraction + std::min(read, 1.0)) / 2;
    }
    snprintf(text, sizeof text, "%llu/%llu items %3d%%  %.1f MB  %.1f MB/s", done, total,
             static_cast<int>(fraction * 100), mb, rate);
    std::string line = text;
    // Time left is elapsed × (1 − f) / f: 0.65 after 130 s gives 70 s, "0:01:10".
    if (fraction > 0 && seconds > 0) {
        line += "  " + clockText(seconds * (1 - fraction) / fraction) + " left";
    }
    return line;
}

ProgressDisplay::ProgressDisplay(int fd, unsigned lineSeconds, Sampler sampler)
    : fd_(fd), lineSeconds_(lineSeconds), sampler_(std::move(sampler)) {
    redraw_ = isatty(fd_) == 1;
    // Without a thread the destructor returns at once and writes nothing.
    if (redraw_ || lineSeconds_ != 0) {
        drawer_ = std::thread([this] { run(); });
    }
}

ProgressDisplay::~ProgressDisplay() {
    if (!drawer_.joinable()) {
        return;
    }
    // Held before stop_ is set, so the drawer goes on drawing while the test waits.
    holdForTest("FCL_TEST_HOLD_PROGRESS");
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    drawer_.join();
    // Cleared only after the join, so no redraw can follow the clearing.
    if (redraw_) {
        wzlog::writeAll(fd_, "\r\033[K");
    }
}

void ProgressDisplay::run() {
    const auto start = std::chrono::steady_clock::now();
    const auto step = redraw_ ? std::chrono::milliseconds(250) : std::chrono::milliseconds(lineSeconds_ * 1000);
    std::unique_lock<std::mutex> hold(lock_);
    // The lock is held while sampling and writing and released only inside the wait, so a stop
    // waits for the current line; the predicate being true ends the loop, a timeout draws.
    while (!wake_.wait_for(hold, step, [this] { return stop_; })) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Shown as every line of the host is, whatever the figures come to name.
        const std::string line = wzresults::shownOnTerminal(formatProgress(sampler_(), seconds));
        wzlog::writeAll(fd_, redraw_ ? "\r\033[K" + line : line + "\n");
    }
}

}  // namespace fclhost
