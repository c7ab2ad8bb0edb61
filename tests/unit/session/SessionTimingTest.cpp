// Receive time-outs, messages split across time-outs, concurrent senders, and sessions over real addresses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "protocol/FsrMessages.h"
#include "protocol/FsrRecords.h"
#include "tests/common/Concurrency.h"
#include "tests/common/TestSupport.h"
#include "tests/unit/session/SessionPair.h"

namespace {

using Clock = std::chrono::steady_clock;
using sessiontest::frameHeader;
using sessiontest::SessionPair;

class SessionTiming : public SessionPair {};

TEST_F(SessionTiming, AReceiveTimesOutWhenNothingComes) {
    wzsDatabuf_v2 buffer;
    unsigned long code = 0;
    bool timedOut = false;
    Clock::time_point start = Clock::now();
    CQiError error = receiver->ReceiveXDRMessage(&code, &buffer, nullptr, 0, 1, timedOut);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_TRUE(error.IsError());
    EXPECT_TRUE(timedOut);
    EXPECT_GE(seconds, 0.9);
    EXPECT_LT(seconds, 10.0);
    EXPECT_FALSE(receiver->isBroken());

    error = receiver->ReceiveXDRMessage(&code, &buffer, nullptr, 0, 0, timedOut);
    EXPECT_TRUE(timedOut);
}

// A receiver with a long time-out must learn of its job's end at once: the wake-up ends the wait, whether it comes
// during the wait or just before it, and the session carries on (half a message already read included).
TEST_F(SessionTiming, AWakeUpEndsAReceiveAndTheSessionGoesOn) {
    wzsDatabuf_v2 buffer;
    unsigned long code = 0;
    bool timedOut = false;
    CQiError error;
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        receiver->wakeReceiver();
    });
    fcltest::finishesWithin(std::chrono::seconds(30), "a woken receive",
                            [&] { error = receiver->ReceiveXDRMessage(&code, &buffer, nullptr, 0, 600, timedOut); });
    waker.join();
    EXPECT_TRUE(error.IsError());
    EXPECT_TRUE(timedOut);
    EXPECT_FALSE(receiver->isBroken());

    // Signalled before the receive began, with half a message on the wire: the wait still ends, nothing is lost.
    std::vector<unsigned char> frame = frameHeader(8 + 8 + 8 + 4, FSR_MSG_SRC_PATH);
    frame.insert(frame.end(), {0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0});
    writeRaw(std::vector<unsigned char>(frame.begin(), frame.begin() + 15));
    receiver->wakeReceiver();
    fcltest::finishesWithin(std::chrono::seconds(30), "a receive woken in advance",
                            [&] { error = receiver->ReceiveXDRMessage(&code, &buffer, nullptr, 0, 600, timedOut); });
    EXPECT_TRUE(timedOut);
    writeRaw(std::vector<unsigned char>(frame.begin() + 15, frame.end()));
    error = receiver->ReceiveXDRMessage(&code, &buffer, nullptr, 0, 5, timedOut);
    ASSERT_FALSE(error.IsError()) << error.AsString();
    EXPECT_EQ(code, FSR_MSG_SRC_PATH);
    EXPECT_EQ(reinterpret_cast<const FSRSrcPath*>(buffer.getDataBuffer())->index, 7);
}

TEST_F(SessionTiming, AMessageSplitAcrossATimeOutArrivesWhole) {
    std::vector<unsigned char> frame = frameHeader(8 + 8 + 8 + 4, FSR_MSG_SRC_PATH);
    frame.insert(frame.end(), {0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0});
    writeRaw(std::vector<unsigned char>(frame.begin(), frame.begin() + 15));
    wzsDatabuf_v2 buffer;
    unsigned long code = 0;
    bool timedOut = false;
    EXPECT_TRUE(receiver->ReceiveXDRMessage(&code, &buffer, nullptr, 0, 0, timedOut).IsError());
    EXPECT_TRUE(timedOut);
    writeRaw(std::vector<unsigned char>(frame.begin() + 15, frame.end()));
    CQiError error = receiver->ReceiveXDRMessage(&code, &buffer, nullptr, 0, 5, timedOut);
    ASSERT_FALSE(error.IsError()) << error.AsString();
    EXPECT_EQ(code, FSR_MSG_SRC_PATH);
    const auto* path = reinterpret_cast<const FSRSrcPath*>(buffer.getDataBuffer());
    EXPECT_EQ(path->index, 9);
    EXPECT_EQ(path->stripLevel, 1u);
    EXPECT_EQ(path->path, nullptr);
}

// Senders on several threads share one session; each message still arrives whole, each thread's in its order.
// Long paths make the writes partial, so interleaving would show.
// A receiver that falls behind takes many messages in one receive: small ones packed together, large ones beyond
// what it reads ahead, and messages split anywhere between receives all arrive whole and in order.
TEST_F(SessionTiming, MessagesQueuedBeforeTheReceiverLooksArriveWholeAndInOrder) {
    const size_t sizes[] = {1, 37, 1000, 70 * 1024, 5, 300 * 1024, 64 * 1024 - 12, 0};
    const size_t count = 400;
    auto bytesOf = [&](size_t i) {
        std::string bytes(sizes[i % (sizeof sizes / sizeof sizes[0])], '\0');
        for (size_t k = 0; k < bytes.size(); ++k) {
            bytes[k] = char((i * 131 + k) % 251);
        }
        return bytes;
    };
    std::thread sending([&] {
        for (size_t i = 0; i < count; ++i) {
            std::string bytes = bytesOf(i);
            CQiError sent = bytes.empty() ? sendEmpty(FSR_JOB_END) : send(FSR_JOB_END, &bytes[0], bytes.size());
            ASSERT_FALSE(sent.IsError()) << i;
        }
    });
    for (size_t i = 0; i < count; ++i) {
        wzsDatabuf_v2 buffer;
        unsigned long code = 0;
        CQiError error = receive(&code, &buffer);
        ASSERT_FALSE(error.IsError()) << i << ": " << error.AsString();
        ASSERT_EQ(code, static_cast<unsigned long>(FSR_JOB_END));
        const std::string want = bytesOf(i);
        ASSERT_EQ(buffer.getValidLen(), want.size()) << i;
        if (!want.empty()) {
            ASSERT_EQ(std::string(buffer.getDataBuffer(), buffer.getValidLen()), want) << i;
        }
    }
    sending.join();
}

TEST_F(SessionTiming, ConcurrentSendersEachDeliverWholeMessages) {
    const int kThreads = 4;
    const int kEach = 60;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                std::string text(size_t(1000 + (i * 7919) % 200000), char('a' + t));
                FSRSrcPath path;
                path.index = t * 1000 + i;
                path.stripLevel = text.size();
                path.path = &text[0];
                if (send(FSR_MSG_SRC_PATH, &path, sizeof path).IsError()) {
                    ++failures;
                }
            }
        });
    }
    std::vector<int> next(kThreads, 0);
    for (int received = 0; received < kThreads * kEach; ++received) {
        wzsDatabuf_v2 buffer;
        unsigned long code = 0;
        CQiError error = receive(&code, &buffer, 30);
        ASSERT_FALSE(error.IsError()) << error.AsString();
        const auto* path = reinterpret_cast<const FSRSrcPath*>(buffer.getDataBuffer());
        int t = int(path->index / 1000);
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(path->index % 1000, next[t]++);
        ASSERT_EQ(strlen(path->path), path->stripLevel);
        EXPECT_EQ(std::string(path->path), std::string(path->stripLevel, char('a' + t)));
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

// A receive waiting without limit returns when its own session is shut down.
TEST_F(SessionTiming, ShutdownWakesAWaitingReceive) {
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        wzsDatabuf_v2 buffer;
        unsigned long code = 0;
        bool timedOut = false;
        receiver->ReceiveXDRMessage(&code, &buffer, nullptr, 0, -1, timedOut);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    receiver->shutdown();
    waiter.join();
    EXPECT_TRUE(returned.load());
}

// Listens on `address`, whose listener must give an address beginning with `bound`, and exchanges a message over it.
void exchangeOver(const std::string& address, const std::string& bound) {
    std::unique_ptr<CWzListener> listener;
    CQiError error = CWzListener::listen(address, &listener);
    ASSERT_FALSE(error.IsError()) << error.AsString();
    EXPECT_EQ(listener->address().rfind(bound, 0), 0u) << listener->address();
    EXPECT_NE(listener->address(), bound + "0");
    std::unique_ptr<CWzNetwork> client, server;
    ASSERT_FALSE(CWzNetwork::connect(listener->address(), &client).IsError());
    ASSERT_FALSE(listener->accept(10, &server).IsError());
    FSRSetParams params;
    params.destDir = const_cast<char*>("/d");
    params.numSrcPaths = 2;
    wzsDatabuf_v2 out;
    out.setExternalBuffer(reinterpret_cast<char*>(&params), sizeof params);
    bool timedOut = false;
    ASSERT_FALSE(client->SendXDRMessage(FSR_MSG_SET_PARAMS, &out, 0, -1, timedOut).IsError());
    wzsDatabuf_v2 in;
    unsigned long code = 0;
    ASSERT_FALSE(server->ReceiveXDRMessage(&code, &in, nullptr, 0, 10, timedOut).IsError());
    const auto* got = reinterpret_cast<const FSRSetParams*>(in.getDataBuffer());
    EXPECT_STREQ(got->destDir, "/d");
    EXPECT_EQ(got->numSrcPaths, 2u);
}

// Each loopback form listens on a port the system chose, and the address the listener gives is one to connect to.
TEST(SessionAddresses, TcpOnLoopbackWithAChosenPort) {
    const std::pair<const char*, const char*> cases[] = {{"127.0.0.1:0", "127.0.0.1:"},
                                                         {"127.1.2.3:0", "127.1.2.3:"},
                                                         {"localhost:0", "127.0.0.1:"},
                                                         {"[::1]:0", "[::1]:"}};
    for (const auto& [listen, bound] : cases) {
        SCOPED_TRACE(listen);
        exchangeOver(listen, bound);
    }
}

TEST(SessionAddresses, UnixDomainSocketPath) {
    fcltest::ScratchDir dir("session");
    exchangeOver(dir / "fir.sock", dir / "fir.sock");
}

// Anything but a socket path or a loopback address with a port is refused before a socket is made: a text without a
// '/' is never taken for a socket's name in the working directory.
TEST(SessionAddresses, OtherTextsAreRefusedSayingWhy) {
    const std::pair<const char*, const char*> cases[] = {
        {"fir.sock", "neither a path nor an address with a port"},
        {"127.0.0.1:99999", "\"99999\" is not a port (0 to 65535; 0 for any free port)"},
        {"192.0.2.1:4000", "192.0.2.1 is not a loopback address"},
        {"[::1]:x", "\"x\" is not a port"},
    };
    for (const auto& [address, says] : cases) {
        std::unique_ptr<CWzListener> listener;
        CQiError error = CWzListener::listen(address, &listener);
        EXPECT_NE(error.AsString(eErrorOutputPlain).find(says), std::string::npos)
            << address << ": " << error.AsString(eErrorOutputPlain);
        EXPECT_EQ(listener, nullptr);
        std::unique_ptr<CWzNetwork> session;
        EXPECT_TRUE(CWzNetwork::connect(address, &session).IsError()) << address;
    }
}

TEST(SessionAddresses, AcceptTimesOutWithoutAPeer) {
    std::unique_ptr<CWzListener> listener;
    ASSERT_FALSE(CWzListener::listen("127.0.0.1:0", &listener).IsError());
    std::unique_ptr<CWzNetwork> session;
    EXPECT_TRUE(listener->accept(0, &session).IsError());
    EXPECT_EQ(session, nullptr);
}

}  // namespace
