/*
 * Frames protocol messages over a nonblocking stream socket. A send encodes the record into m_tx
 * behind a 12-byte header, fills in the length and code, then writes the frame whole, waiting in
 * poll whenever the socket is full. A receive fills a read-ahead buffer, reads the length word,
 * checks its bounds and waits for the whole frame. It then decodes the record into the caller's
 * buffer and skips the frame. Sends and receives hold separate mutexes, so one thread can send
 * while another receives. Both sides share m_broken, which breakWith sets and nothing clears, and
 * a set flag makes every later send and receive fail at once. The eventfd lets another thread end
 * a receive wait early.
 */
#include "platform/session/CWzNetwork.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/session/FsrWireTable.h"
#include "platform/session/XdrCodec.h"
#include "platform/support/FXErrorUtil.h"

namespace {

// The length word counts the 8 code bytes but not itself, so a frame of exactly kHeader bytes
// carries an empty record and has a length word of 8.
constexpr size_t kHeader = 12;  // length word and code
// Starting room of the receive buffer. Because recv asks for all free room, one call can bring in
// several small frames.
constexpr size_t kReadAhead = 64 * 1024;

using Clock = std::chrono::steady_clock;

// Milliseconds left before `deadline`, for poll; -1 without one.
int msLeft(bool limited, Clock::time_point deadline) {
    // With no limit, poll gets -1, which waits without end.
    if (!limited) {
        return -1;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A passed deadline is clamped to 0 so that poll returns at once instead of getting a negative
    // value, which would mean no limit.
    return left > 0 ? int(left) : 0;
}

// Waits until `fd` is ready for `events`; false when the time ran out or `wakeFd` (when given) was signalled,
// which the wait consumes.
bool waitFor(int fd, short events, bool limited, Clock::time_point deadline, int wakeFd = -1) {
    for (;;) {
        // The second entry is only handed to poll when a wake fd exists. Otherwise the count is 1
        // and p[1] is never looked at.
        pollfd p[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        int ms = msLeft(limited, deadline);
        int r = poll(p, wakeFd >= 0 ? 2 : 1, ms);
        // The wake is checked before socket readiness, so a wake-up ends the wait even when data
        // is also ready. Reading an eventfd returns its counter and resets it to zero.
        if (r > 0 && (p[1].revents & POLLIN) != 0) {
            uint64_t count = 0;
            if (::read(wakeFd, &count, sizeof count) < 0) {
                // Already consumed by an earlier wait: the wake-up was seen.
            }
            return false;
        }
        if (r > 0) {
            return true;
        }
        if (r == 0) {
            return false;
        }
        // After EINTR the loop recomputes the milliseconds left from the same deadline, so
        // interruptions do not stretch the time-out.
        if (errno != EINTR) {
            return true;  // the next read or write reports the error
        }
    }
}

// Takes one injected fault, if any is left. The compare-exchange stops two threads from both
// taking the last one, and on failure it reloads n. For example, with a count of 2, two calls
// return true and the third returns false.
bool takeFault(std::atomic<int>& faults) {
    int n = faults.load();
    while (n > 0) {
        if (faults.compare_exchange_weak(n, n - 1)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// With a negative fd the session starts broken, with no eventfd and no receive room. Every send
// and receive then fails before touching either.
CWzNetwork::CWzNetwork(int fd) : m_fd(fd) {
    if (m_fd < 0) {
        m_broken = true;
        return;
    }
    // Every wait goes through poll, so the time-outs hold whatever the socket would do.
    int flags = fcntl(m_fd, F_GETFL);
    // A failure here marks the session broken, but construction goes on, so the fd is still owned
    // and closed by the destructor.
    if (flags < 0 || fcntl(m_fd, F_SETFL, flags | O_NONBLOCK) < 0 || fcntl(m_fd, F_SETFD, FD_CLOEXEC) < 0) {
        m_broken = true;
    }
    // If eventfd fails, m_wakeFd stays -1: wakeReceiver then does nothing and receive waits poll
    // only the socket.
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_rx.grow(kReadAhead, 0);
}

// Only ever enlarges, and the new bytes are left uninitialised. The caller must pass a keep no
// larger than the current size.
void CWzNetwork::ReceiveRoom::grow(size_t n, size_t keep) {
    if (n <= size_) {
        return;
    }
    std::unique_ptr<unsigned char[]> bigger(new unsigned char[n]);
    if (keep > 0) {
        std::memcpy(bigger.get(), bytes_.get(), keep);
    }
    bytes_ = std::move(bigger);
    size_ = n;
}

// Closes both descriptors the constructor opened, or was given.
CWzNetwork::~CWzNetwork() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
    }
}

// Adds 1 to the eventfd counter. Several wakes before one wait collapse into a single wake-up,
// because the waiting read resets the counter. A wake with no wait pending ends the next wait.
void CWzNetwork::wakeReceiver() {
    if (m_wakeFd >= 0) {
        uint64_t one = 1;
        if (::write(m_wakeFd, &one, sizeof one) < 0) {
            // The counter is already signalled (it cannot overflow in practice): the receiver wakes anyway.
        }
    }
}

// Does not close the fd and does not set m_broken itself. A receive blocked in poll wakes, recv
// returns 0 and readFrame breaks the session. A later send fails and breaks it as well.
void CWzNetwork::shutdown() {
    if (m_fd >= 0) {
        ::shutdown(m_fd, SHUT_RDWR);
    }
}

// The errno is stored before the count. A receive that takes one of the new faults therefore reads
// the matching errno.
void CWzNetwork::injectReceiveErrors(int count, int errnum) {
    m_receiveFaultErrno = errnum;
    m_receiveFaults = count;
}

void CWzNetwork::injectSendErrors(int count, int errnum) {
    m_sendFaultErrno = errnum;
    m_sendFaults = count;
}

// Sets the sticky broken flag. From here on, sends report EPIPE and receives report ECONNRESET
// without touching the socket.
CQiError CWzNetwork::breakWith(int errnum, const char* why) {
    m_broken = true;
    return FXErrorUtil::ErrorErrNo(FX_HERE, errnum, "session broken: %s", why);
}

CQiError CWzNetwork::SendXDRMessage(unsigned long code, wzsDatabuf_v2* buffer, int, int timeoutSeconds,
                                    bool& timedOut) {
    timedOut = false;
    std::lock_guard<std::mutex> hold(m_sendLock);
    // Injected faults are checked before the broken flag, so a test hook fires even on a broken
    // session.
    if (takeFault(m_sendFaults)) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, m_sendFaultErrno, "injected send error");
    }
    if (m_broken) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, EPIPE, "the session is broken");
    }
    m_tx.clear();
    // Reserves room for the header, which can only be filled once the encoded length is known.
    m_tx.extend(kHeader);
    // A null buffer, or one with no data, sends just the header, with a length word of 8.
    const char* data = buffer != nullptr ? buffer->getDataBuffer() : nullptr;
    if (data != nullptr) {
        const wzsession::WireCode* entry = wzsession::findWireCode(code);
        size_t length = buffer->getValidLen();
        std::string why;
        bool ok = true;
        // The 12 header bytes already in m_tx count against this limit, because the Writer checks
        // the whole buffer size. The frame thus stays within 4 + kMaxMessage bytes, so N ≤
        // kMaxMessage, which is what readFrame accepts.
        const size_t limit = 4 + kMaxMessage;
        // A code with a record layout is encoded field by field. Any other code with data goes out
        // as length-prefixed raw bytes, and a zero length with no layout leaves the body empty.
        if (entry != nullptr && entry->record != nullptr) {
            ok = wzsession::encodeRecord(*entry->record, data, length, m_tx, limit, &why);
        } else if (length > 0) {
            ok = wzsession::encodeOpaque(data, length, m_tx, limit, &why);
        }
        // Nothing reached the socket, so the session is not broken. Only this message fails.
        if (!ok) {
            m_tx.clear();
            return FXErrorUtil::ErrorErrNo(FX_HERE, EMSGSIZE, "cannot send %s: %s", WZS_PRIM_STRING(code), why.c_str());
        }
    }
    unsigned char* header = m_tx.data();
    // The length excludes the word itself. For example, a 20-byte record gives a 32-byte frame and
    // a length word of 28.
    wzsession::putBe32(header, uint32_t(m_tx.size() - 4));
    // The code goes out high half first, then low half, in big-endian order.
    wzsession::putBe32(header + 4, uint32_t(code >> 32));
    wzsession::putBe32(header + 8, uint32_t(code));
    return writeAll(timeoutSeconds, timedOut);
}

// One deadline covers the whole frame, however many partial sends it takes.
CQiError CWzNetwork::writeAll(int timeoutSeconds, bool& timedOut) {
    const bool limited = timeoutSeconds >= 0;
    // Without a limit no deadline is read: a send or receive per item would pay for a clock it never looks at.
    const Clock::time_point deadline =
        limited ? Clock::now() + std::chrono::seconds(timeoutSeconds) : Clock::time_point();
    size_t sent = 0;
    CQiError result = CQiError::Success();
    while (sent < m_tx.size()) {
        // MSG_NOSIGNAL makes a closed peer come back as EPIPE instead of raising SIGPIPE.
        ssize_t n = ::send(m_fd, m_tx.data() + sent, m_tx.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // No wake fd is passed here, so wakeReceiver never cuts a send short.
            if (waitFor(m_fd, POLLOUT, limited, deadline)) {
                continue;
            }
            timedOut = true;
            // If no byte went out, the peer has seen nothing and the stream is still aligned on a
            // frame boundary. After a partial send the peer holds a fragment that cannot be
            // completed, so the session is broken.
            if (sent == 0) {
                // Nothing went: the message is not sent, and the session goes on.
                m_tx.clear();
                return FXErrorUtil::ErrorErrNo(FX_HERE, ETIMEDOUT, "send timed out");
            }
            result = breakWith(ETIMEDOUT, "send timed out inside a message");
        } else {
            // A send returning 0 has no errno, so EPIPE is reported in its place.
            result = breakWith(n < 0 ? errno : EPIPE, "send failed");
        }
        break;
    }
    // m_tx is cleared on every path, keeping its room for the next send.
    m_tx.clear();
    return result;
}

CQiError CWzNetwork::ReceiveXDRMessage(unsigned long* code, wzsDatabuf_v2* buffer, wzsHostProtocolHeader*, int,
                                       int timeoutSeconds, bool& timedOut) {
    timedOut = false;
    if (code == nullptr || buffer == nullptr) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, EINVAL, "no code or buffer to receive into");
    }
    std::lock_guard<std::mutex> hold(m_receiveLock);
    // Memory from the previous receive is released first, even if this receive then fails.
    buffer->releaseSessionMemory();
    if (takeFault(m_receiveFaults)) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, m_receiveFaultErrno, "injected receive error");
    }
    if (m_broken) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, ECONNRESET, "the session is broken");
    }
    CQiError error = readFrame(timeoutSeconds, timedOut);
    if (error.IsError()) {
        return error;
    }
    // The frame is only skipped by advancing m_rxStart. Its bytes stay in place until the next
    // readFrame moves them, so `frame` remains valid through decodeInto, which runs under the same
    // lock.
    const unsigned char* frame = m_rx.data() + m_rxStart;
    // The record length is the frame without its header. For example, a length word of 20 gives
    // m_rxNeed 24 and a 12-byte record.
    size_t n = m_rxNeed - kHeader;
    m_rxStart += m_rxNeed;
    m_rxHave -= m_rxNeed;
    // Back to 4, so that the next readFrame starts by parsing the next length word.
    m_rxNeed = 4;
    *code = uint64_t(wzsession::be32(frame + 4)) << 32 | wzsession::be32(frame + 8);
    // By this point the frame has been consumed. A record that fails to decode is therefore an
    // error for this message only, and the stream stays aligned.
    return decodeInto(*code, frame + kHeader, n, buffer);
}

bool CWzNetwork::messageWaiting() {
    std::lock_guard<std::mutex> hold(m_receiveLock);
    // The length word is read straight from m_rxStart, whether or not readFrame has parsed it yet.
    // For example, with 30 bytes held and a length word of 20, 30 ≥ 24 and the result is true.
    return m_rxHave >= 4 && m_rxHave >= 4 + size_t(wzsession::be32(m_rx.data() + m_rxStart));
}

// Works as a two-step state machine. While m_rxNeed is 4, the length word is not parsed; once it
// is, m_rxNeed is 4 + length, which is at least 12, so it is never parsed twice.
CQiError CWzNetwork::readFrame(int timeoutSeconds, bool& timedOut) {
    const bool limited = timeoutSeconds >= 0;
    const Clock::time_point deadline =
        limited ? Clock::now() + std::chrono::seconds(timeoutSeconds) : Clock::time_point();
    for (;;) {
        if (m_rxNeed == 4 && m_rxHave >= 4) {
            uint32_t length = wzsession::be32(m_rx.data() + m_rxStart);
            // Fewer than 8 bytes cannot hold the code.
            if (length < 8) {
                return breakWith(EPROTO, "message shorter than its code");
            }
            // The limit is checked before any growth, so a length word alone never makes the
            // buffer larger than 4 + kMaxMessage.
            if (length > kMaxMessage) {
                return breakWith(EMSGSIZE, "message over the size limit");
            }
            m_rxNeed = 4 + size_t(length);
        }
        if (m_rxHave >= m_rxNeed) {
            return CQiError::Success();
        }
        // What is left of the buffer moves to its start, and the receive takes whatever has arrived, so that a
        // stream of small messages costs one receive for many of them.
        if (m_rxStart != 0) {
            // memmove, because the kept bytes and their new place can overlap.
            std::memmove(m_rx.data(), m_rx.data() + m_rxStart, m_rxHave);
            m_rxStart = 0;
        }
        // Room already holds at least kReadAhead bytes from the constructor, so this only grows
        // for a frame longer than that.
        m_rx.grow(m_rxNeed, m_rxHave);
        ssize_t n = ::recv(m_fd, m_rx.data() + m_rxHave, m_rx.size() - m_rxHave, MSG_DONTWAIT);
        if (n > 0) {
            m_rxHave += size_t(n);
            continue;
        }
        // An orderly close from the peer. Any partial frame already held is lost along with the
        // session.
        if (n == 0) {
            return breakWith(ECONNRESET, m_rxHave == 0 ? "the peer closed the session"
                                                       : "the peer closed the session inside a message");
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return breakWith(errno, "receive failed");
        }
        // A wake-up and a time-out both come back as a time-out. The bytes and m_rxNeed are kept,
        // so the next call continues the same frame.
        if (!waitFor(m_fd, POLLIN, limited, deadline, m_wakeFd)) {
            timedOut = true;
            return FXErrorUtil::ErrorErrNo(FX_HERE, ETIMEDOUT, "no message within %d seconds", timeoutSeconds);
        }
    }
}

// Measures the record first, then decodes it into the attached buffer when that buffer fits.
// Otherwise the fixed part goes into session memory, and out-of-line data always does.
CQiError CWzNetwork::decodeInto(unsigned long code, const unsigned char* body, size_t n, wzsDatabuf_v2* buffer) {
    if (n == 0) {
        buffer->m_data = nullptr;
        return CQiError::Success();
    }
    const wzsession::WireCode* entry = wzsession::findWireCode(code);
    const wzsession::RecordLayout* layout = entry != nullptr ? entry->record : nullptr;
    wzsession::DecodedSize size;
    std::string why;
    // Measuring validates every length without writing anything, so nothing is allocated for a
    // message that does not decode.
    if (!wzsession::measureRecord(layout, body, n, &size, &why)) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, EBADMSG, "%s does not decode: %s", WZS_PRIM_STRING(code), why.c_str());
    }
    if (size.fixed == 0) {
        buffer->m_data = nullptr;
        return CQiError::Success();
    }
    char* attached = buffer->m_buffer.Ptr();
    // The attached buffer is used only when it is large enough and aligned for uint64_t, since the
    // decoded fields are stored in place.
    const bool fits = attached != nullptr && size.fixed <= buffer->m_buffer.Capacity() &&
                      reinterpret_cast<uintptr_t>(attached) % alignof(uint64_t) == 0;
    // The fixed part is rounded up to 8 so that the out-of-line data after it starts 8-aligned,
    // matching Decoder::take. For example, a 20-byte fixed part takes 24 bytes.
    const size_t fixedInSession = fits ? 0 : (size.fixed + 7) & ~size_t(7);
    char* session = nullptr;
    // A single allocation holds the fixed part, when it does not fit the attached buffer, followed
    // by the out-of-line data.
    if (fixedInSession + size.outOfLine > 0) {
        session = buffer->m_session.Allocate(fixedInSession + size.outOfLine);
    }
    char* fixed = fits ? attached : session;
    // A zero measured outOfLine means take was never called when measuring, so the null
    // out-of-line base is never used here.
    wzsession::decodeRecord(layout, body, n, fixed, session != nullptr ? session + fixedInSession : nullptr);
    buffer->m_data = fixed;
    // The valid length includes any Tail bytes copied after the fixed layout.
    buffer->m_validLen = size.fixed;
    return CQiError::Success();
}

// The code is ignored. Only the session memory is released, and the attached buffer is left alone.
CQiError CWzNetwork::FreeReceivedMessage(unsigned long, wzsDatabuf_v2* buffer) {
    if (buffer != nullptr) {
        buffer->releaseSessionMemory();
    }
    return CQiError::Success();
}
