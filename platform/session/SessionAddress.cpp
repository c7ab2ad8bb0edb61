#include "platform/session/SessionAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

namespace wzsession {

const char kSessionAddressForms[] =
    "a Unix-socket path holding a '/' (./NAME for one in the working directory) or a loopback address with a port: "
    "127.0.0.1:PORT (any of 127.0.0.0/8), localhost:PORT or [::1]:PORT";

namespace {

// One byte of sun_path is held back for the terminating NUL, which parseAddress copies along with
// the path.
constexpr size_t kLongestSocketPath = sizeof(sockaddr_un{}.sun_path) - 1;

bool wrong(std::string* why, std::string what) {
    *why = std::move(what);
    return false;
}

bool readPort(const std::string& digits, PortZero zero, uint16_t* port, std::string* why) {
    // At most 5 digits keeps std::stoul from overflowing or throwing, and it rules out signs and
    // spaces. Leading zeros pass, so "00080" reads as 80.
    const bool decimal = !digits.empty() && digits.size() <= 5 && digits.find_first_not_of("0123456789") == digits.npos;
    const unsigned long value = decimal ? std::stoul(digits) : 0;
    const unsigned long lowest = zero == PortZero::AnyFreePort ? 0 : 1;
    if (!decimal || value < lowest || value > 65535) {
        return wrong(why, "\"" + digits + "\" is not a port (" +
                              (zero == PortZero::AnyFreePort ? "0 to 65535; 0 for any free port" : "1 to 65535") + ")");
    }
    *port = static_cast<uint16_t>(value);
    return true;
}

// "[HOST]:PORT" or "HOST:PORT" taken apart; the kind is Inet6 for the bracketed form.
bool splitHostAndPort(const std::string& text, SessionAddress* address, std::string* port, std::string* why) {
    if (!text.empty() && text[0] == '[') {
        // The first "]:" ends the host. "[::1]:" leaves an empty port, which readPort refuses.
        const size_t close = text.find("]:");
        if (close == std::string::npos) {
            return wrong(why, "a bracketed address needs its port after \"]:\"");
        }
        address->kind = SessionAddress::Kind::Inet6;
        address->host = text.substr(1, close - 1);
        *port = text.substr(close + 2);
        return true;
    }
    // The last colon separates the port. "::1:80" written without brackets leaves "::1" as the
    // host, which the colon check below refuses.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        return wrong(why, "neither a path nor an address with a port");
    }
    address->kind = SessionAddress::Kind::Inet4;
    address->host = text.substr(0, colon);
    *port = text.substr(colon + 1);
    if (address->host.find(':') != std::string::npos) {
        return wrong(why, "an IPv6 address is written in brackets, as [::1]:PORT");
    }
    if (address->host == "localhost") {
        address->host = "127.0.0.1";
    }
    return true;
}

bool isLoopback(const SessionAddress& address, std::string* why) {
    bool read = false;
    bool loopback = false;
    if (address.kind == SessionAddress::Kind::Inet6) {
        in6_addr ip{};
        read = inet_pton(AF_INET6, address.host.c_str(), &ip) == 1;
        loopback = read && IN6_IS_ADDR_LOOPBACK(&ip);
    } else {
        in_addr ip{};
        read = inet_pton(AF_INET, address.host.c_str(), &ip) == 1;
        loopback = read && (ntohl(ip.s_addr) >> 24) == 127;
    }
    if (!read) {
        return wrong(why, "\"" + address.host + "\" is not an " +
                              (address.kind == SessionAddress::Kind::Inet6
                                   ? std::string("IPv6 address")
                                   : "IPv4 address (host names other than localhost are not looked up)"));
    }
    if (!loopback) {
        return wrong(why, address.host + " is not a loopback address: the host takes jobs from this machine only");
    }
    return true;
}

}  // namespace

bool parseSessionAddress(const std::string& text, PortZero zero, SessionAddress* address, std::string* why) {
    SessionAddress read;
    if (text.find('/') != std::string::npos) {
        if (text.size() > kLongestSocketPath) {
            return wrong(why, "the path is too long for a Unix socket (at most " + std::to_string(kLongestSocketPath) +
                                  " bytes)");
        }
        read.path = text;
        *address = read;
        return true;
    }
    std::string port;
    // The checks run in order: split, then loopback, then port. The first to fail leaves its
    // reason in *why.
    if (!splitHostAndPort(text, &read, &port, why) || !isLoopback(read, why) ||
        !readPort(port, zero, &read.port, why)) {
        return false;
    }
    if (read.kind == SessionAddress::Kind::Inet6) {
        // Every IPv6 spelling that passed the loopback test, such as "0:0:0:0:0:0:0:1", is stored
        // as "::1".
        read.host = "::1";
    }
    *address = read;
    return true;
}

}  // namespace wzsession
