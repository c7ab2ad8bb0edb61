#include "platform/log/TDebuggable.h"

#include <cstdarg>

#include "platform/log/LogWriter.h"

void TDebuggable::debug(int level, const char* format, ...) {
    boost::shared_ptr<CLogWriterInterface> writer = g_ptrLogWriter;
    if (!writer || !writer->wants(level)) {
        return;
    }
    // The format goes to the writer as it is, so that the writer tells its own bytes from what its arguments bring.
    va_list args;
    va_start(args, format);
    writer->vwrite(level, _debugPrefix.c_str(), 0, format, args);
    va_end(args);
}
