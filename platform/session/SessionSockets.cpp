// Making sessions: joined pairs, connecting, listening.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/files/FileCalls.h"
#include "platform/session/CWzNetwork.h"
#include "platform/session/SessionAddress.h"
#include "platform/support/FXErrorUtil.h"

namespace {

// Holds a socket address of any family, along with the length that bind and connect receive.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_UNSPEC;
};

// The address as parseSessionAddress reads it; an address it refuses is EINVAL, with what is wrong.
CQiError parseAddress(const std::string& address, wzsession::PortZero zero, SocketAddress* out) {
    wzsession::SessionAddress where;
    std::string why;
    // Port 0 is accepted only when the caller passes AnyFreePort, and that is only done for
    // listening.
    if (!wzsession::parseSessionAddress(address, zero, &where, &why)) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, EINVAL, "'%s' is not a session address: %s", address.c_str(),
                                       why.c_str());
    }
    switch (where.kind) {
        case wzsession::SessionAddress::Kind::UnixSocket: {
            auto* un = reinterpret_cast<sockaddr_un*>(&out->storage);
            un->sun_family = AF_UNIX;
            // The copy includes the NUL. parseSessionAddress keeps the path at least one byte
            // shorter than sun_path, so it fits.
            memcpy(un->sun_path, where.path.c_str(), where.path.size() + 1);
            // The length covers the family field, the path and its NUL.
            out->length = socklen_t(offsetof(sockaddr_un, sun_path) + where.path.size() + 1);
            out->family = AF_UNIX;
            break;
        }
        case wzsession::SessionAddress::Kind::Inet4: {
            auto* in = reinterpret_cast<sockaddr_in*>(&out->storage);
            in->sin_family = AF_INET;
            in->sin_port = htons(where.port);
            // isLoopback has already read this host with inet_pton, so it converts here.
            inet_pton(AF_INET, where.host.c_str(), &in->sin_addr);
            out->length = sizeof(sockaddr_in);
            out->family = AF_INET;
            break;
        }
        case wzsession::SessionAddress::Kind::Inet6: {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&out->storage);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(where.port);
            // After parsing, the IPv6 host is always "::1", so the loopback constant is used
            // directly.
            in6->sin6_addr = in6addr_loopback;
            out->length = sizeof(sockaddr_in6);
            out->family = AF_INET6;
            break;
        }
    }
    return CQiError::Success();
}

bool isInet(int family) {
    return family == AF_INET || family == AF_INET6;
}

// TCP_NODELAY sends small frames at once instead of holding them back. Unix sockets have no such
// option, and a failure to set it is ignored.
void noDelay(int fd, int family) {
    if (isInet(family)) {
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
}

}  // namespace

// Each end's constructor makes it nonblocking. Both are Unix sockets, so no TCP option applies.
CQiError CWzNetwork::makePair(std::unique_ptr<CWzNetwork>* first, std::unique_ptr<CWzNetwork>* second) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, errno, "socketpair failed");
    }
    first->reset(new CWzNetwork(fds[0]));
    second->reset(new CWzNetwork(fds[1]));
    return CQiError::Success();
}

CQiError CWzNetwork::connect(const std::string& address, std::unique_ptr<CWzNetwork>* session) {
    SocketAddress where;
    // Port 0 is refused here because there is nothing to connect to.
    CQiError error = parseAddress(address, wzsession::PortZero::Refused, &where);
    if (error.IsError()) {
        return error;
    }
    int fd = socket(where.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, errno, "socket failed");
    }
    int r;
    // This connect blocks, since the socket is made without SOCK_NONBLOCK. It is retried when
    // interrupted.
    do {
        r = ::connect(fd, reinterpret_cast<sockaddr*>(&where.storage), where.length);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        int saved = errno;
        ::close(fd);
        return FXErrorUtil::ErrorErrNo(FX_HERE, saved, "cannot connect to '%s'", address.c_str());
    }
    noDelay(fd, where.family);
    // The constructor turns the connected socket nonblocking.
    session->reset(new CWzNetwork(fd));
    return CQiError::Success();
}

CWzListener::CWzListener(int fd, std::string address, std::string unixPath)
    : m_fd(fd), m_address(std::move(address)), m_unixPath(std::move(unixPath)) {}

// Removing the socket file lets a later listen on the same path bind again. Otherwise bind would
// fail because the file exists.
CWzListener::~CWzListener() {
    ::close(m_fd);
    if (!m_unixPath.empty()) {
        unlink_utf(m_unixPath.c_str());
    }
}

CQiError CWzListener::listen(const std::string& address, std::unique_ptr<CWzListener>* listener) {
    SocketAddress where;
    CQiError error = parseAddress(address, wzsession::PortZero::AnyFreePort, &where);
    if (error.IsError()) {
        return error;
    }
    // The listening socket is nonblocking. accept waits for it in poll and only then calls
    // accept4.
    int fd = socket(where.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, errno, "socket failed");
    }
    if (isInet(where.family)) {
        int on = 1;
        // SO_REUSEADDR lets a port still held by closed connections be bound again at once.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    // A Unix socket's file is made through the file calls, as any file is; a port makes none.
    const int made = where.family == AF_UNIX
                         ? bind_utf(fd, reinterpret_cast<const sockaddr_un*>(&where.storage)->sun_path)
                         : bind(fd, reinterpret_cast<sockaddr*>(&where.storage), where.length);
    // bind and listen share one error path, with errno saved before close can change it.
    if (made != 0 || ::listen(fd, 8) != 0) {
        int saved = errno;
        ::close(fd);
        return FXErrorUtil::ErrorErrNo(FX_HERE, saved, "cannot listen on '%s'", address.c_str());
    }
    std::string bound = address;
    std::string unixPath;
    if (where.family == AF_INET) {
        sockaddr_in in{};
        socklen_t length = sizeof in;
        getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length);
        char ip[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &in.sin_addr, ip, sizeof ip);
        bound = std::string(ip) + ":" + std::to_string(ntohs(in.sin_port));
    } else if (where.family == AF_INET6) {
        sockaddr_in6 in6{};
        socklen_t length = sizeof in6;
        getsockname(fd, reinterpret_cast<sockaddr*>(&in6), &length);
        bound = "[::1]:" + std::to_string(ntohs(in6.sin6_port));
    } else {
        // The path is kept so the destructor can unlink it, and the address is reported as given.
        unixPath = address;
    }
    listener->reset(new CWzListener(fd, bound, unixPath));
    return CQiError::Success();
}

CQiError CWzListener::accept(int timeoutSeconds, std::unique_ptr<CWzNetwork>* session) {
    pollfd p{m_fd, POLLIN, 0};
    int r;
    do {
        // Seconds are turned into milliseconds for poll; a negative value waits without limit.
        r = poll(&p, 1, timeoutSeconds < 0 ? -1 : timeoutSeconds * 1000);
    } while (r < 0 && errno == EINTR);
    if (r == 0) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, ETIMEDOUT, "no peer within %d seconds", timeoutSeconds);
    }
    // The accepted socket is made nonblocking by the CWzNetwork constructor.
    int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, errno, "accept failed");
    }
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // The local address of the accepted socket supplies its family, which decides whether
    // TCP_NODELAY applies.
    getsockname(fd, reinterpret_cast<sockaddr*>(&peer), &length);
    noDelay(fd, peer.ss_family);
    session->reset(new CWzNetwork(fd));
    return CQiError::Success();
}
