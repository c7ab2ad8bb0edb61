#pragma once
// The shared log writer of the engine and the platform stand-ins.
// A line of level N is written when the writer's level is above N-1; error lines (level -1) always are.
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

class CLogWriterInterface {
public:
    explicit CLogWriterInterface(int level) : level_(level) {}
    virtual ~CLogWriterInterface() = default;
    CLogWriterInterface(const CLogWriterInterface&) = delete;
    CLogWriterInterface& operator=(const CLogWriterInterface&) = delete;
    // The level is kept here, not asked of the writer: every line the engine does not write asks for it, about twenty
    // times an item, and a plain load is all that costs.
    int getLevel() const { return level_.load(std::memory_order_relaxed); }
    virtual void setLevel(int level) { level_.store(level, std::memory_order_relaxed); }
    // function: the caller's full signature; line: its source line.
    virtual void vwrite(int level, const char* function, int line, const char* format, va_list args) = 0;
    // Writes out what a buffering writer holds.
    virtual void flush() {}
    // A line that must be in the log however the process ends right after (an error, a step of the job): written out
    // now, with what waited before it, whatever its level.
    virtual void vwriteNow(int level, const char* function, int line, const char* format, va_list args) {
        vwrite(level, function, line, format, args);
        flush();
    }
    void write(int level, const char* function, int line, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    void writeNow(int level, const char* function, int line, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    bool wants(int level) const { return level < 0 || getLevel() > level - 1; }

private:
    std::atomic<int> level_;
};

extern boost::shared_ptr<CLogWriterInterface> g_ptrLogWriter;

// Most lines are below the level: the level is asked of the writer through the plain pointer, and only a line that
// is written takes a reference to the writer (two atomic operations) for the time of its writing.
#define FCL_LOG(level, ...)                                                                \
    do {                                                                                   \
        CLogWriterInterface* fclLogLook_ = g_ptrLogWriter.get();                           \
        if (fclLogLook_ != nullptr && fclLogLook_->wants(level)) {                         \
            boost::shared_ptr<CLogWriterInterface> fclLogWriter_ = g_ptrLogWriter;         \
            if (fclLogWriter_)                                                             \
                fclLogWriter_->write((level), __PRETTY_FUNCTION__, __LINE__, __VA_ARGS__); \
        }                                                                                  \
    } while (0)
#define FCL_ERROR(...) FCL_LOG(-1, __VA_ARGS__)

namespace wzlog {

// Whether the installed writer writes lines of `level`: for work done only for such lines.
inline bool wants(int level) {
    CLogWriterInterface* writer = g_ptrLogWriter.get();
    return writer != nullptr && writer->wants(level);
}

// Flushes the installed writer: at the end of a job, so its log is whole while the process goes on.
void flushLog();

// The local time as `strftimeFormat` gives it, then '.' and the milliseconds.
std::string timeStamp(const char* strftimeFormat);
// Writes all of `text` to `fd`, across short writes and EINTR; 0 or the errno of the failed write.
int writeAll(int fd, const std::string& text);

// Formats one line as "<time> <pid> <tid> <level> <function>:<line> <message>", ended by one line feed: what the
// message's arguments bring as wzresults::shownOnTerminal spells it, its format's own bytes as they are (a line feed
// that ends the format aside), so that no name a line holds breaks it or drives a terminal.
std::string formatLine(int level, const char* function, int line, const char* format, va_list args);

// Appends lines to a file (O_APPEND) through a buffer: written when it fills, at once for an error line and a line
// given to vwriteNow, when a line comes a second or more after the last write (so the log can be followed while a job
// runs), on flush() and at the end: the busier levels' lines, one or more for each item, cost no write of their own,
// and a process killed keeps its errors and steps. Each write holds whole lines. Past `maxBytes` the file is renamed
// and a new one begun: the first time to "<path>.1", which keeps the start of the job, later to "<path>.2" (replacing
// an older one), so a long job keeps its start and at most about twice `maxBytes` of its latest lines.
class FileLogWriter : public CLogWriterInterface {
public:
    static constexpr size_t kBufferBytes = 64 << 10;
    static constexpr uint64_t kDefaultMaxBytes = 64ull << 20;

    FileLogWriter(const std::string& path, int level, uint64_t maxBytes = kDefaultMaxBytes);
    ~FileLogWriter() override;
    bool isOpen() const { return fd_ >= 0; }
    void vwrite(int level, const char* function, int line, const char* format, va_list args) override;
    void vwriteNow(int level, const char* function, int line, const char* format, va_list args) override;
    void flush() override;

private:
    // Adds the line; writes out what waits when `now`, or when the buffer or the time since the last write says so.
    void add(bool now, int level, const char* function, int line, const char* format, va_list args);
    void writeOutLocked();

    std::string path_;
    int fd_;
    uint64_t maxBytes_;
    uint64_t fileBytes_ = 0;
    std::mutex mutex_;
    std::string pending_;
    std::chrono::steady_clock::time_point lastWrite_;
};

// Writes to standard error, each line as formatLine spells it; the default writer before a host installs its own.
class StderrLogWriter : public CLogWriterInterface {
public:
    explicit StderrLogWriter(int level) : CLogWriterInterface(level) {}
    void vwrite(int level, const char* function, int line, const char* format, va_list args) override;
};

// Keeps every line in memory: tests install it and read what was logged.
class CaptureLogWriter : public CLogWriterInterface {
public:
    struct Line {
        int level;
        std::string function;
        int line;
        std::string text;
    };
    explicit CaptureLogWriter(int level = 10) : CLogWriterInterface(level) {}
    void vwrite(int level, const char* function, int line, const char* format, va_list args) override;
    std::vector<Line> lines() const;
    // True when a captured line's text contains `needle`.
    bool contains(const std::string& needle) const;
    size_t count(const std::string& needle) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

// The level named by FCL_LOG_LEVEL, or `fallback` when it is unset or not a number.
int levelFromEnvironment(int fallback = 1);

// Installs a capturing writer for the lifetime of the object, then puts the previous writer back.
class ScopedCapture {
public:
    explicit ScopedCapture(int level = 10);
    ~ScopedCapture();
    CaptureLogWriter& operator*() const { return *capture_; }
    CaptureLogWriter* operator->() const { return capture_.get(); }

private:
    boost::shared_ptr<CaptureLogWriter> capture_;
    boost::shared_ptr<CLogWriterInterface> previous_;
};

}  // namespace wzlog
