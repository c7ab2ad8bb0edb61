/*
 * The FIR's receiving side of a job session. A thread started in the constructor loops on
 * ReceiveXDRMessage: it copies each message out, shows it to the observer, notes a final status,
 * answers or holds error reports, and then records the message into the counts, the kept lists and
 * the unread queue under m_lock. Callers send with send() and read with next() or waitFor(). These
 * drain m_unread and otherwise sleep on m_changed, which is woken only when record() sees a code
 * that some wait registered in m_waits, on a fault, or when the session ends. Error-report answers
 * go out under m_answering, so readers of answers always see a send together with its record.
 */
#include "tools/fir/FirSession.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/log/LogWriter.h"
#include "protocol/FsrMessages.h"

namespace fir {
namespace {

// How long the receiver sleeps once it has taken every per-item message that had come, and after how many per-item
// messages in a row it begins to (see receiveLoop).
constexpr std::chrono::microseconds kItemStreamNap{500};
// Example: after 64 progress reports in a row, each further per-item message that finds the socket
// empty is followed by a 500 µs nap, until any other code resets the streak.
constexpr unsigned kItemStreamBeforeNaps = 64;

// Answers a host may leave unread while the job goes on (one per message of the FIR's at most); more is a flood.
constexpr size_t kUnreadAnswersAllowed = 64;

// The text a failure's record carries, without the end a C string gives it, cut at kReasonKept; "" for none.
std::string reasonIn(const std::string& record) {
    // find gives npos when the record has no NUL, so the min falls back to the whole record.
    const size_t end = std::min(record.find('\0'), record.size());
    std::string text = record.substr(0, std::min(end, kReasonKept));
    // Only trailing newlines and spaces are trimmed, and only from the part kept.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    // The cut mark depends on the length before the NUL, not on the trimmed text: a 5000-byte
    // reason keeps 4096 bytes plus "...".
    if (end > kReasonKept) {
        text += "...";
    }
    return text;
}

// Hex text for fault messages, e.g. code 255 gives "0xff".
std::string codeName(unsigned long code) {
    char text[32];
    snprintf(text, sizeof text, "0x%lx", code);
    return text;
}

}  // namespace

bool sentPerItem(unsigned long code) {
    switch (code) {
        case FSR_MSG_RESTORE_ITEM:
        case FSR_MSG_PROGRESS_REPORT_5_9:
        case FSR_MSG_PROGRESS_REPORT_11_14:
        case FSR_MSG_IMG_EXTENT_RESTORE_STATUS:
        case FSR_MSG_ERROR_REPORT:
        case FSR_MSG_SRC_PATH:
        case FSR_MSG_META_DATA_FOLDER:
            return true;
        default:
            return false;
    }
}

bool answerCode(unsigned long code) {
    switch (code) {
        case FSR_MSG_SUCCESS:
        case FSR_MSG_FAILURE:
        case FSR_MSG_FATAL_ERROR:
        case FSR_MSG_WAIT_ARCHIVE_CLOSED:
        case FSR_MSG_RESTORE_END:
        case FSR_MSG_IMG_RESTORE_END:
            return true;
        default:
            return false;
    }
}

bool hostSends(unsigned long code) {
    switch (code) {
        case FSR_MSG_HI_WATER_MARK:
        case FSR_MSG_LO_WATER_MARK:
        case FSR_MSG_REBOOT_REQUIRED:
        case FSR_MSG_KEEPALIVE:
        case FSR_MSG_CLOSE_ARCHIVE:
        case FSR_MSG_OPEN_CHUNK:
        case FSR_MSG_PROBE_RESTORE_HEAD:
        case FSR_MSG_READ_ALL:
        case FSR_MSG_STOP:
            return true;
        default:
            // Every per-item and answer code also counts as host-sent, so under answersOnly only
            // codes outside all three lists fault.
            return sentPerItem(code) || answerCode(code);
    }
}

FirSession::FirSession(std::unique_ptr<CWzNetwork> session, FirKeep keep)
    : m_session(std::move(session)), m_keep(std::move(keep)) {
    // Started in the body, after every member is constructed, because the loop touches them all.
    m_receiver = std::thread([this] { receiveLoop(); });
}

FirSession::~FirSession() {
    // The loop returns only after a failed receive on a broken session, so the session is shut
    // down first; otherwise the join could wait forever.
    close();
    m_receiver.join();
}

void FirSession::close() {
    m_session->shutdown();
}

CQiError FirSession::send(unsigned long code, const void* record, size_t length) {
    wzsDatabuf_v2 buffer;
    buffer.setExternalBuffer(static_cast<char*>(const_cast<void*>(record)), record != nullptr ? length : 0);
    bool timedOut = false;
    // A null record sends the code alone and ignores length; the send's timeout flag is discarded.
    return m_session->SendXDRMessage(code, record != nullptr ? &buffer : nullptr, 0, -1, timedOut);
}

void FirSession::receiveLoop() {
    unsigned itemStream = 0;  // per-item messages since the last other one
    for (;;) {
        wzsDatabuf_v2 buffer;
        unsigned long code = 0;
        bool timedOut = false;
        CQiError error = m_session->ReceiveXDRMessage(&code, &buffer, nullptr, 0, -1, timedOut);
        // A timeout, or an error while the session is still whole, loses one message but not the
        // session.
        if (error.IsError() && (timedOut || !m_session->isBroken())) {
            // A record that did not decode is lost; the session goes on, unless it was the job's failure: the job
            // ended, and why cannot be told.
            FCL_ERROR("FIR: message refused: %s", error.AsString().c_str());
            // An undecodable failure is still counted and becomes the final status with an empty
            // reason; the fault stops waiters that would otherwise wait for an answer that will
            // never come.
            if (!timedOut && (code == FSR_MSG_FAILURE || code == FSR_MSG_FATAL_ERROR)) {
                std::lock_guard<std::mutex> hold(m_lock);
                ++m_count;
                ++m_counts[code];
                m_finalStatus = code;
                m_finalReason.clear();
                fault("the host sent a failure whose record does not decode");
            }
            continue;
        }
        // Any other error means the session is gone: mark it ended, keep the error, wake every
        // waiter and stop the thread.
        if (error.IsError()) {
            std::lock_guard<std::mutex> hold(m_lock);
            m_ended = true;
            m_endError = error;
            m_changed.notify_all();
            return;
        }
        // Copied out before FreeReceivedMessage releases the received buffer.
        FirMessage message = copyOut(code, buffer);
        m_session->FreeReceivedMessage(code, &buffer);
        // The observer is copied under the lock but called outside it, so it may call the
        // session's locking getters without deadlock.
        Observer observer;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            observer = m_observer;
        }
        if (observer) {
            observer(message);
        }
        std::optional<FSRErrorReport> toAnswer;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            // The final status is the last of these three codes to arrive; only failures carry a
            // reason.
            if (code == FSR_MSG_RESTORE_END || code == FSR_MSG_FAILURE || code == FSR_MSG_FATAL_ERROR) {
                m_finalStatus = code;
                m_finalReason = code != FSR_MSG_RESTORE_END ? reasonIn(message.bytes) : std::string();
            }
            if (message.errorReport.has_value()) {
                if (m_answerReports) {
                    // The report is copied here and answered after the lock is released, because
                    // answer() takes m_lock itself and sends over the network.
                    toAnswer = message.errorReport->record;
                } else {
                    m_heldReports.push_back(message.errorReport->record);
                }
            }
            // The message is moved into record(), so everything read from it has to come before
            // this line.
            record(std::move(message));
        }
        if (toAnswer) {
            answer(*toAnswer);
        }
        // The engine sends a message per item, thousands a second: a receiver that waits on the socket is woken by
        // each of them, and the engine pays for each wake-up on the thread that restores. Sleeping a moment once
        // they are all taken lets the next ones gather in the socket, to be taken by one receive. Only a long
        // stream of them is worth it: in a job of a few items a nap would only hold back the answers that follow.
        itemStream = sentPerItem(code) ? itemStream + 1 : 0;
        if (itemStream >= kItemStreamBeforeNaps && !m_session->messageWaiting()) {
            std::this_thread::sleep_for(kItemStreamNap);
        }
    }
}

// Called with the lock held.
void FirSession::record(FirMessage&& message) {
    const unsigned long code = message.code;
    ++m_count;
    ++m_counts[code];
    if (message.progress) {
        m_lastProgress = message.progress;
    }
    // A ring of the last m_keep.recent messages: the oldest is dropped once it is full.
    if (m_keep.recent > 0) {
        if (m_recent.size() == m_keep.recent) {
            m_recent.pop_front();
        }
        m_recent.push_back(message);
    }
    const bool awaited = waitedFor(code);
    // answersOnly keeps nothing in m_kept; only answer codes, or codes a current wait asks for,
    // are queued as unread.
    if (m_keep.answersOnly) {
        if (!hostSends(code)) {
            fault("the host sent code " + codeName(code) + ", which no restore host sends");
        } else if (answerCode(code) || awaited) {
            m_unread.push_back(std::move(message));
            // Example: a 65th unread answer faults the session and ends every wait.
            if (m_unread.size() > kUnreadAnswersAllowed) {
                fault("the host sent more than " + std::to_string(kUnreadAnswersAllowed) +
                      " answers the job did not ask for");
            }
        }
    } else {
        // Under the normal rule, per-item codes are kept only when keep.all is set or the code is
        // named; every other code is always kept.
        const bool kept = m_keep.all || !sentPerItem(code) || m_keep.codes.count(code) != 0;
        if (kept) {
            m_kept.push_back(message);
        }
        // A message that is not kept but is awaited still goes to m_unread, so the waiter already
        // waiting can take it.
        if (kept || awaited) {
            m_unread.push_back(std::move(message));
        }
    }
    // A waiter wakes only for a code it waits for: the per-item stream passes by without a wake-up.
    if (awaited) {
        m_changed.notify_all();
    }
}

void FirSession::fault(const std::string& why) {
    // The first fault wins; later ones only wake the waiters again.
    if (m_hostFault.empty()) {
        m_hostFault = why;
    }
    m_changed.notify_all();
}

bool FirSession::waitedFor(unsigned long code) const {
    for (const std::vector<unsigned long>* codes : m_waits) {
        // An empty code list stands for next(), which waits on every code.
        if (codes->empty() || std::find(codes->begin(), codes->end(), code) != codes->end()) {
            return true;
        }
    }
    return false;
}
void FirSession::answer(const FSRErrorReport& report) {
    // Held across the send and its record, in the same lock order (m_answering, then m_lock) as
    // the readers of answers.
    std::lock_guard<std::mutex> answering(m_answering);
    ReportNamer namer;
    size_t receivedBefore = 0;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        namer = m_namer;
        // Taken before the send, so receivedBefore counts only messages that came before the
        // answer left.
        receivedBefore = m_count;
    }
    FSRErrorReport reply = report;
    std::string name = namer ? namer(report) : std::string();
    // The name points into the local string, which lives until the send returns.
    reply.name = &name[0];
    if (send(FSR_MSG_ERROR_REPORT_7_0, &reply, sizeof reply).IsError()) {
        // A failed send leaves the report uncounted and absent from answers().
        return;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_answered;
    m_answers.push_back({name, receivedBefore});
}

bool FirSession::next(FirMessage* message, int timeoutMs) {
    return waitFor({}, timeoutMs, message);
}

bool FirSession::waitFor(std::initializer_list<unsigned long> codes, int timeoutMs, FirMessage* message) {
    return waitFor(std::vector<unsigned long>(codes), timeoutMs, message);
}

bool FirSession::waitFor(const std::vector<unsigned long>& wanted, int timeoutMs, FirMessage* message) {
    // The deadline is used only for a non-negative timeout.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    auto matches = [&wanted](unsigned long code) {
        return wanted.empty() || std::find(wanted.begin(), wanted.end(), code) != wanted.end();
    };
    std::unique_lock<std::mutex> hold(m_lock);
    // The address of the list is registered so record() knows to wake this waiter; Done removes it
    // on every return path.
    m_waits.push_back(&wanted);
    struct Done {
        std::vector<const std::vector<unsigned long>*>& waits;
        const std::vector<unsigned long>* mine;
        ~Done() { waits.erase(std::find(waits.begin(), waits.end(), mine)); }
    } done{m_waits, &wanted};
    for (;;) {
        while (!m_unread.empty()) {
            FirMessage m = std::move(m_unread.front());
            m_unread.pop_front();
            // Unread messages that do not match are dropped: a later wait will not see them.
            if (matches(m.code)) {
                if (message != nullptr) {
                    *message = std::move(m);
                }
                return true;
            }
        }
        // Unread messages are drained first, so anything that came before the end or the fault is
        // still returned.
        if (m_ended || !m_hostFault.empty()) {
            return false;
        }
        if (timeoutMs < 0) {
            m_changed.wait(hold);
        } else if (m_changed.wait_until(hold, deadline) == std::cv_status::timeout && m_unread.empty()) {
            return false;
        }
    }
}

void FirSession::keep(FirKeep rule) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_keep = std::move(rule);
    // Trims the ring to the new limit; m_kept and m_unread are left as they are.
    while (m_recent.size() > m_keep.recent) {
        m_recent.pop_front();
    }
}

std::vector<FirMessage> FirSession::received() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_kept;
}

std::vector<FirMessage> FirSession::received(unsigned long code) const {
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<FirMessage> some;
    for (const FirMessage& m : m_kept) {
        if (m.code == code) {
            some.push_back(m);
        }
    }
    return some;
}

std::vector<FirMessage> FirSession::recent() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return std::vector<FirMessage>(m_recent.begin(), m_recent.end());
}

size_t FirSession::receivedCount() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_count;
}

size_t FirSession::receivedCount(unsigned long code) const {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_counts.find(code);
    return it != m_counts.end() ? it->second : 0;
}

std::optional<FirProgress> FirSession::lastProgress() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_lastProgress;
}

unsigned long FirSession::finalStatus() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_finalStatus;
}

std::string FirSession::finalReason() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_finalReason;
}

std::string FirSession::hostFault() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_hostFault;
}

void FirSession::endWaits(const std::string& why) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // The fault is set under the lock; close() runs outside it.
        fault(why);
    }
    close();
}

bool FirSession::ended() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_ended;
}

CQiError FirSession::endError() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_endError;
}

size_t FirSession::reportsAnswered() const {
    // Waits for any answer in flight so that its send and its record are seen together.
    std::lock_guard<std::mutex> answering(m_answering);
    std::lock_guard<std::mutex> hold(m_lock);
    return m_answered;
}

std::vector<FirAnswer> FirSession::answers() const {
    std::lock_guard<std::mutex> answering(m_answering);
    std::lock_guard<std::mutex> hold(m_lock);
    return m_answers;
}

void FirSession::setAnswerErrorReports(bool on) {
    std::vector<FSRErrorReport> held;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_answerReports = on;
        if (on) {
            // Held reports are taken out under the lock and answered outside it, on the caller's
            // thread; turning answering off holds later reports without answering them.
            held.swap(m_heldReports);
        }
    }
    for (const FSRErrorReport& report : held) {
        answer(report);
    }
}

void FirSession::setReportNamer(ReportNamer namer) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_namer = std::move(namer);
}

void FirSession::setObserver(Observer observer) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_observer = std::move(observer);
}

}  // namespace fir
