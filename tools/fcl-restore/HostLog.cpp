/*
 * Keeps the logging state the host shares across the job: the writer for its steps, the
 * engine-line taker (read atomically), and a capture writer for lines held until the log opens.
 * holdLinesUntilLogOpens installs the capture writer as g_ptrLogWriter. Once the caller has
 * installed the real writer there, writeHeldLines replays into it each held line it wants.
 * ErrnoKeepingLog::vwrite offers each line to the taker first, then keeps errno-bearing lines past
 * the user's level.
 */
#include "tools/fcl-restore/HostLog.h"

#include <atomic>
#include <boost/make_shared.hpp>
#include <cstring>

#include "platform/support/TextFormat.h"

namespace fclhost {
namespace {

boost::shared_ptr<CLogWriterInterface> g_stepWriter;
std::atomic<EngineLineTaker*> g_lineTaker{nullptr};
boost::shared_ptr<wzlog::CaptureLogWriter> g_heldLines;

// Lines of the levels a terminal writer would have shown.
constexpr int kHeldLevel = 1;

}  // namespace

void holdLinesUntilLogOpens() {
    g_heldLines = boost::make_shared<wzlog::CaptureLogWriter>(kHeldLevel);
    g_ptrLogWriter = g_heldLines;
}

void writeHeldLines() {
    // Moved out, so a second call replays nothing; the held lines are dropped even when the check
    // below returns early.
    const boost::shared_ptr<wzlog::CaptureLogWriter> held = std::move(g_heldLines);
    const boost::shared_ptr<CLogWriterInterface> writer = g_ptrLogWriter;
    // When the shared writer is still the capture writer, no log was installed and replaying would
    // only feed it its own lines.
    if (!held || !writer || writer == held) {
        return;
    }
    for (const wzlog::CaptureLogWriter::Line& line : held->lines()) {
        if (writer->wants(line.level)) {
            // Passing the text through "%s" keeps a '%' inside a held message from being read as a
            // format directive.
            writer->write(line.level, line.function.c_str(), line.line, "%s", line.text.c_str());
        }
    }
}

void setEngineLineTaker(EngineLineTaker* taker) {
    g_lineTaker = taker;
}

boost::shared_ptr<CLogWriterInterface> stepWriter() {
    // Steps go to the shared writer until setStepWriter gives one; setting null falls back to it
    // again.
    return g_stepWriter ? g_stepWriter : g_ptrLogWriter;
}

void setStepWriter(boost::shared_ptr<CLogWriterInterface> writer) {
    g_stepWriter = std::move(writer);
}

void ErrnoKeepingLog::vwrite(int level, const char* function, int line, const char* format, va_list args) {
    // Loaded once, so the taker asked and the taker told are the same even if another thread swaps
    // it.
    EngineLineTaker* taker = g_lineTaker;
    if (taker != nullptr && taker->wantsLine(level, format)) {
        // A copy is formatted because `args` is consumed again below by the inner writer; reading
        // one va_list twice is undefined.
        va_list copy;
        va_copy(copy, args);
        taker->noteLine(std::string(function != nullptr ? function : "?") + ":" + std::to_string(line) + " " +
                        wztext::vformat(format, copy));
        va_end(copy);
    }
    // The test looks at the format string, not the formatted text, so a message that mentions
    // "errno" only through an argument is not kept.
    const bool kept = level < 0 || std::strstr(format, "errno") != nullptr ||
                      std::strstr(format, "error=") != nullptr || std::strstr(format, "Error [%d]") != nullptr;
    if (kept) {
        inner_->vwriteNow(level, function, line, format, args);
    } else if (level <= level_) {
        inner_->vwrite(level, function, line, format, args);
    }
}

}  // namespace fclhost
