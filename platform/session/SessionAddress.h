#pragma once
// Where a session is made: a Unix-socket path, or a loopback address with a port. A restore host takes jobs from this
// machine only, so the side that listens and the side that connects read these texts alike, and any other address
// is refused before a socket is made.
#include <cstdint>
#include <string>

namespace wzsession {

struct SessionAddress {
    enum class Kind { UnixSocket, Inet4, Inet6 };
    Kind kind = Kind::UnixSocket;
    std::string path;   // UnixSocket: the socket's path
    std::string host;   // Inet4, Inet6: the address as inet_pton reads it ("127.0.0.1", "::1")
    uint16_t port = 0;  // 0: any free port (listening only)
};

// The forms a session address takes, in one line, for a message that names them.
extern const char kSessionAddressForms[];

// Whether port 0 is taken: a listener lets the system choose a free one; a peer cannot connect to it.
enum class PortZero { Refused, AnyFreePort };

// A text holding a '/' is a Unix-socket path ("./NAME" for one in the working directory). Otherwise it must be
// 127.x.x.x:PORT, localhost:PORT (127.0.0.1) or [::1]:PORT, PORT decimal. False with what is wrong in `why` (the
// text itself is not repeated) for anything else: another address, a host name, a missing or malformed port, a path
// too long for a socket.
bool parseSessionAddress(const std::string& text, PortZero zero, SessionAddress* address, std::string* why);

}  // namespace wzsession
