#pragma once
// The host's own account of a job's steps in the log: written at every level, errors-only included, so that the log
// always says what the host did even when the engine's per-item lines are left out; and written out at once, so that
// the log of a job killed says how it began.
#include <string>

#include "platform/log/LogWriter.h"

#define HOST_STEP(...)                                                                 \
    do {                                                                               \
        boost::shared_ptr<CLogWriterInterface> hostLogWriter_ = fclhost::stepWriter(); \
        if (hostLogWriter_)                                                            \
            hostLogWriter_->writeNow(0, __PRETTY_FUNCTION__, __LINE__, __VA_ARGS__);   \
    } while (0)

namespace fclhost {

// What takes, while a job runs, the engine's log lines that may say why an item failed, at every log level.
class EngineLineTaker {
public:
    virtual ~EngineLineTaker() = default;
    // Whether a line of `level` and `format` is wanted: asked of every line at level 0 or below, so cheap.
    virtual bool wantsLine(int level, const char* format) const = 0;
    // The line wanted, as "<function>:<line> <message>".
    virtual void noteLine(const std::string& text) = 0;
};
// The taker the job's log hands its lines to; null: none.
void setEngineLineTaker(EngineLineTaker* taker);

// Until the job's log opens, the lines of the host and the platform (a door's refusal of a file of the results
// directory, say) are held, never shown raw on the terminal: what a refusal before the log means, the host says in a
// line of its own. writeHeldLines gives them to the writer installed since, and holds no more.
void holdLinesUntilLogOpens();
void writeHeldLines();

// The writer of the host's steps: the log file itself, past any level; the shared writer until a log is open.
boost::shared_ptr<CLogWriterInterface> stepWriter();
void setStepWriter(boost::shared_ptr<CLogWriterInterface> writer);

// The job's log at the level the user chose, plus, at any level, the engine's lines that give an errno ("errno",
// "error=", "Error [%d]"): they are what explains a failed item, and a job that restores well writes none. Those and
// the errors, the lines of the default level, are written out at once; the busier levels' wait in the buffer. Lines
// of level 0 and below also go to the engine-line taker that wants them, whatever the user's level.
class ErrnoKeepingLog : public CLogWriterInterface {
public:
    // Lines of level 0 reach vwrite, so that those naming an errno can be kept: the level lines are asked at is 0 or
    // above, and `level_` is the user's.
    ErrnoKeepingLog(boost::shared_ptr<CLogWriterInterface> inner, int level)
        : CLogWriterInterface(level < 0 ? 0 : level), inner_(std::move(inner)), level_(level) {}
    void setLevel(int level) override {
        level_ = level;
        CLogWriterInterface::setLevel(level < 0 ? 0 : level);
    }
    void vwrite(int level, const char* function, int line, const char* format, va_list args) override;
    void vwriteNow(int level, const char* function, int line, const char* format, va_list args) override {
        inner_->vwriteNow(level, function, line, format, args);
    }
    void flush() override { inner_->flush(); }

private:
    boost::shared_ptr<CLogWriterInterface> inner_;
    int level_;
};

}  // namespace fclhost
