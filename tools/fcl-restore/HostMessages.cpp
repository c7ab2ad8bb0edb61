/*
 * Turns whatever is streamed into a MessageStream into whole lines. Lines has no put area, so each
 * character goes through overflow or xsputn into pending_. A flush reaches sync, which sends out
 * pending_ as one line.
 */
#include "tools/fcl-restore/HostMessages.h"

#include "platform/results/ResultsText.h"
#include "tools/fcl-restore/HostLog.h"

namespace fclhost {

MessageStream::MessageStream(std::ostream& to, bool logged) : std::ostream(nullptr), lines_(to, logged) {
    // The base is built with a null buffer because lines_ is constructed after it; the buffer is
    // attached here.
    rdbuf(&lines_);
}

MessageStream::~MessageStream() {
    flush();
}

MessageStream::Lines::int_type MessageStream::Lines::overflow(int_type c) {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        pending_ += traits_type::to_char_type(c);
    }
    // not_eof keeps an eof argument from being reported as a write failure.
    return traits_type::not_eof(c);
}

std::streamsize MessageStream::Lines::xsputn(const char* text, std::streamsize count) {
    pending_.append(text, static_cast<size_t>(count));
    return count;
}

int MessageStream::Lines::sync() {
    if (pending_.empty()) {
        return 0;
    }
    // Only one trailing newline is dropped, because std::endl adds its own: "done\n" flushed
    // prints "done" once.
    if (pending_.back() == '\n') {
        pending_.pop_back();
    }
    const std::string line = wzresults::shownOnTerminal(pending_);
    pending_.clear();
    if (logged_) {
        HOST_STEP("%s", line.c_str());
    }
    to_ << line << std::endl;
    // Returning -1 when `to` failed makes the stream set badbit.
    return to_ ? 0 : -1;
}

}  // namespace fclhost
