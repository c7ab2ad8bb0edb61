#pragma once
// What the host tells the user on standard error: each message one line of text a terminal shows as text.
#include <ostream>
#include <streambuf>
#include <string>

namespace fclhost {

// The host's messages to `to`. A message is what is written up to a flush (std::endl ends one); it goes out as one
// line, spelled by wzresults::shownOnTerminal, so that a name from the backup inside it can neither drive the
// terminal (an escape sequence, a C1 control, bytes that are not UTF-8) nor break it into lines that look like the
// host's own. With `logged`, each line also goes to the job's log as a step of the host, at every log level, so that
// a job nobody watched keeps what its user would have been told.
class MessageStream : public std::ostream {
public:
    explicit MessageStream(std::ostream& to, bool logged = false);
    // A message not yet ended goes out.
    ~MessageStream() override;
    MessageStream(const MessageStream&) = delete;
    MessageStream& operator=(const MessageStream&) = delete;

private:
    class Lines : public std::streambuf {
    public:
        Lines(std::ostream& to, bool logged) : to_(to), logged_(logged) {}

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* text, std::streamsize count) override;
        int sync() override;

    private:
        std::ostream& to_;
        const bool logged_;
        std::string pending_;
    };
    Lines lines_;
};

}  // namespace fclhost
