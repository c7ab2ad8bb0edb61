#include "tools/fcl-restore/FirListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/files/FileCalls.h"
#include "platform/files/MediaGuard.h"
#include "platform/log/LogWriter.h"
#include "protocol/FsrMessages.h"
#include "tools/cli/OwnDirectory.h"

namespace fclhost {
namespace {

std::string failure(const std::string& what, int error) {
    return what + ": " + strerror(error);
}

sockaddr_un unixAddress(const std::string& path) {
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    memcpy(un.sun_path, path.c_str(), path.size() + 1);
    return un;
}

// While the socket is made: the media is guarded, so that the file calls refuse the socket at or in it under
// whatever name of it the path takes (a link, a bind mount), and their log lines are kept from the terminal, where no
// job log is open yet (the host's one line says why). Nothing else of the host runs meanwhile.
class SocketMaking {
public:
    explicit SocketMaking(const std::string& media)
        : on_(!media.empty() && wzfiles::guardMediaDirectory(media) == 0), media_(media) {}
    ~SocketMaking() {
        if (on_) {
            wzfiles::clearMediaGuard();
        }
    }
    SocketMaking(const SocketMaking&) = delete;
    SocketMaking& operator=(const SocketMaking&) = delete;

    // Why the socket cannot be made at `path`, the file calls having answered `error`.
    std::string refusal(const std::string& path, int error) const {
        const std::string cannot = "cannot listen on " + path + ": ";
        if (error == EPERM && on_) {
            return cannot + "it lies inside the media directory " + media_ +
                   ", which the job reads: name a socket path outside it";
        }
        std::string planted;
        if (error == ELOOP) {
            fcltool::resolvedPath(path, &planted);
        }
        return planted.empty() ? failure("cannot listen on " + path, error)
                               : cannot + planted + ", so that user chose where it leads: name a path without it";
    }

private:
    const wzlog::ScopedCapture quiet_{-1};
    bool on_;
    std::string media_;
};

// An existing socket at `path`: one nobody listens on any more is removed; a live one, another user's, or anything
// that is not a socket is left alone and refused.
bool clearStaleSocket(const std::string& path, const SocketMaking& making, std::string* why) {
    struct stat st;
    if (lstat_utf(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        *why = making.refusal(path, errno);
        return false;
    }
    if (!S_ISSOCK(st.st_mode)) {
        *why = "cannot listen on " + path + ": it exists and is not a socket";
        return false;
    }
    if (st.st_uid != geteuid()) {
        *why = "cannot listen on " + path + ": it is a socket of user " + std::to_string(st.st_uid);
        return false;
    }
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        *why = failure("cannot listen on " + path, errno);
        return false;
    }
    sockaddr_un un = unixAddress(path);
    int connected = connect(probe, reinterpret_cast<sockaddr*>(&un), sizeof un);
    int error = errno;
    close(probe);
    if (connected == 0) {
        *why = "cannot listen on " + path + ": another process listens there";
        return false;
    }
    if (error != ECONNREFUSED) {
        *why = failure("cannot listen on " + path, error);
        return false;
    }
    struct stat again;
    if (lstat_utf(path.c_str(), &again) == 0 && again.st_dev == st.st_dev && again.st_ino == st.st_ino &&
        unlink_utf(path.c_str()) != 0) {
        *why = making.refusal(path, errno);
        return false;
    }
    return true;
}

// /proc/net/tcp and tcp6 print an address as the hex of its 32-bit words in the machine's order, then the port.
std::string kernelHex(const sockaddr_storage& address) {
    char text[64] = "";
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        snprintf(text, sizeof text, "%08X:%04X", in.sin_addr.s_addr, ntohs(in.sin_port));
        return text;
    }
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    std::string hex;
    for (int i = 0; i < 4; ++i) {
        uint32_t word;
        memcpy(&word, &in6.sin6_addr.s6_addr[4 * i], sizeof word);
        snprintf(text, sizeof text, "%08X", word);
        hex += text;
    }
    snprintf(text, sizeof text, ":%04X", ntohs(in6.sin6_port));
    return hex + text;
}

// The owner of the TCP socket whose own end is `peer` and whose other end is `local`.
bool tcpOwner(const sockaddr_storage& local, const sockaddr_storage& peer, uid_t* uid) {
    std::ifstream table(local.ss_family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
    const std::string peerEnd = kernelHex(peer);
    const std::string localEnd = kernelHex(local);
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, own, other, state, queues, timer, retransmits;
        unsigned long owner = 0;
        if (fields >> slot >> own >> other >> state >> queues >> timer >> retransmits >> owner && own == peerEnd &&
            other == localEnd) {
            *uid = static_cast<uid_t>(owner);
            return true;
        }
    }
    return false;
}

// A FIR turned away is told why, as the text of a failure, before its session ends. What it sent meanwhile is read
// and dropped until it leaves, for a second at most: a close with its bytes unread would reset the session, and the
// FIR would read only that.
void refuse(int fd, std::string why) {
    CWzNetwork session(fd);
    wzsDatabuf_v2 text;
    text.setExternalBuffer(&why[0], why.size() + 1);
    bool timedOut = false;
    session.SendXDRMessage(FSR_MSG_FATAL_ERROR, &text, 0, 1, timedOut);
    ::shutdown(fd, SHUT_WR);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    char dropped[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0 || read(fd, dropped, sizeof dropped) <= 0) {
            break;
        }
    }
}

}  // namespace

bool peerUid(int fd, uid_t* uid) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return false;
    }
    if (local.ss_family == AF_UNIX) {
        ucred credentials{};
        socklen_t size = sizeof credentials;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
            return false;
        }
        *uid = credentials.uid;
        return true;
    }
    sockaddr_storage peer{};
    length = sizeof peer;
    if ((local.ss_family != AF_INET && local.ss_family != AF_INET6) ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        return false;
    }
    return tcpOwner(local, peer, uid);
}

bool peerMayRunJobs(uid_t peer, uid_t host) {
    return peer == host || peer == 0;
}

FirListener::FirListener(int fd, std::string printable, std::string path, dev_t device, ino_t inode)
    : fd_(fd),
      wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      printable_(std::move(printable)),
      path_(std::move(path)),
      device_(device),
      inode_(inode) {}

FirListener::~FirListener() {
    close(fd_);
    if (wakeFd_ >= 0) {
        close(wakeFd_);
    }
    struct stat st;
    if (!path_.empty() && lstat_utf(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) {
        unlink_utf(path_.c_str());
    }
}

bool FirListener::open(const ListenAddress& address, std::unique_ptr<FirListener>* listener, std::string* why,
                       const std::string& mediaDir) {
    if (address.kind == ListenAddress::Kind::UnixSocket) {
        const std::string& path = address.path;
        const SocketMaking making(mediaDir);
        if (!clearStaleSocket(path, making, why)) {
            return false;
        }
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            *why = failure("cannot listen on " + path, errno);
            return false;
        }
        // Made through the door: in the directory the path reaches without another user's link, never at or in the
        // media, over nothing already at the name (a link neither), and open to its owner only.
        const int bound = bind_utf(fd, path.c_str());
        if (bound != 0 || ::listen(fd, 8) != 0) {
            const int error = errno;
            close(fd);
            *why = bound != 0 ? making.refusal(path, error) : failure("cannot listen on " + path, error);
            return false;
        }
        struct stat st;
        if (lstat_utf(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid() ||
            (st.st_mode & 077) != 0) {
            close(fd);
            *why = "cannot listen on " + path + ": the socket made there was replaced or is open to others";
            return false;
        }
        listener->reset(new FirListener(fd, path, path, st.st_dev, st.st_ino));
        return true;
    }

    const bool v6 = address.kind == ListenAddress::Kind::Inet6;
    sockaddr_storage where{};
    socklen_t length;
    if (v6) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(where);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(address.port);
        inet_pton(AF_INET6, address.host.c_str(), &in6.sin6_addr);
        length = sizeof in6;
    } else {
        auto& in = reinterpret_cast<sockaddr_in&>(where);
        in.sin_family = AF_INET;
        in.sin_port = htons(address.port);
        inet_pton(AF_INET, address.host.c_str(), &in.sin_addr);
        length = sizeof in;
    }
    const std::string named = v6 ? "[" + address.host + "]:" + std::to_string(address.port)
                                 : address.host + ":" + std::to_string(address.port);
    int fd = socket(where.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *why = failure("cannot listen on " + named, errno);
        return false;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (v6) {
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&where), length) != 0 || ::listen(fd, 8) != 0) {
        int error = errno;
        close(fd);
        *why = failure("cannot listen on " + named, error);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    const uint16_t port =
        ntohs(v6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port : reinterpret_cast<sockaddr_in&>(bound).sin_port);
    const std::string printable =
        v6 ? "[" + address.host + "]:" + std::to_string(port) : address.host + ":" + std::to_string(port);
    listener->reset(new FirListener(fd, printable, "", 0, 0));
    return true;
}

void FirListener::wake() {
    const uint64_t one = 1;
    // A write refused because the count is at its top leaves the descriptor readable all the same.
    const ssize_t written = wakeFd_ >= 0 ? write(wakeFd_, &one, sizeof one) : 0;
    static_cast<void>(written);
}

FirListener::Wait FirListener::accept(int timeoutMs, std::unique_ptr<CWzNetwork>* session, std::string* why) {
    // A wake descriptor that could not be made (-1) is passed over by poll.
    pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    int ready;
    do {
        ready = poll(p, 2, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        *why = failure("waiting for the FIR", errno);
        return Wait::Failed;
    }
    if ((p[1].revents & POLLIN) != 0) {
        return Wait::Woken;
    }
    if (ready == 0) {
        return Wait::TimedOut;
    }
    int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR) {
            return Wait::TimedOut;
        }
        *why = failure("waiting for the FIR", errno);
        return Wait::Failed;
    }
    uid_t uid = 0;
    if (!peerUid(fd, &uid)) {
        *why = "refused a FIR that cannot be identified";
        refuse(fd, "the host " + printable_ + " " + *why);
        return Wait::Refused;
    }
    if (!peerMayRunJobs(uid, geteuid())) {
        *why = "refused a FIR running as user " + std::to_string(uid) + ": only user " + std::to_string(geteuid()) +
               " or root may run a job here";
        refuse(fd, "the host " + printable_ + " " + *why);
        return Wait::Refused;
    }
    if (path_.empty()) {
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    session->reset(new CWzNetwork(fd));
    return Wait::Accepted;
}

}  // namespace fclhost
