// The watch link: what the phone sends and when, how it reads the watch's
// talk requests (only the exact texts count; every message that asks for a
// reply gets one), the flags, and the byte path.
#include <gtest/gtest.h>

#include <QThread>

#include <thread>

#include "Veltrano/Watch/WatchSessionManager.h"
#include "Veltrano/support/FakeServices.h"
#include "Veltrano/support/ViewModelFixture.h"

using namespace ptt;
using namespace ptt::test;
using namespace std::chrono_literals;

namespace {

// Joins a real WatchSessionManager to the fake transport. A test plays the watch by setting the
// transport's flags and raising its events, then reads the manager's flags, the two counters or
// the transport's records. Nothing is activated here, so a test can set flags first.
class WatchLink : public ::testing::Test {
protected:
    // Declared before the manager because the manager's initializer reads it; members are built in
    // this order and destroyed in the reverse one.
    std::shared_ptr<FakeWatchTransport> transport = std::make_shared<FakeWatchTransport>();
    std::unique_ptr<WatchSessionManager> manager = std::make_unique<WatchSessionManager>(transport);
    int starts = 0;
    int stops = 0;

    // The handlers count when they are called, before the returned task ends, so a start that
    // fails is counted as well. They capture the fixture, but the tasks come from static functions
    // and use nothing of the lambda once it has returned.
    void installHandlers(bool failingStart = false) {
        manager->onPTTStart = [this, failingStart]() -> QCoro::Task<void> {
            ++starts;
            return failingStart ? fail() : nothing();
        };
        manager->onPTTStop = [this] {
            ++stops;
            return nothing();
        };
    }
    static QCoro::Task<void> nothing() { co_return; }
    // The wait comes first, so the exception is raised on a later turn of the event loop and
    // reaches only someone who awaits the task, not the caller of the handler.
    static QCoro::Task<void> fail() {
        co_await QCoro::sleepFor(1ms);
        throw std::runtime_error("busy");
    }
    // The condition never holds, so the pump has the full 20 ms to run. This suits checks that
    // nothing more happens, for which there is no condition to wait on.
    static void settle() {
        pumpUntil([] { return false; }, 20ms);
    }
};

TEST_F(WatchLink, WithoutWatchSupportNothingIsEverSent) {
    transport->supported = false;
    // Reachable on purpose: the missing support is then the only reason left for sending nothing.
    transport->reachable = true;
    manager->activate();
    EXPECT_EQ(manager->session(), nullptr);
    EXPECT_EQ(transport->activations, 0);
    manager->sendStatusToWatch(true, false, std::nullopt, std::nullopt);
    manager->sendAudioToWatch("abc");
    EXPECT_TRUE(transport->sentMessages().empty());
    EXPECT_TRUE(transport->sentData().empty());
}

TEST_F(WatchLink, StatusGoesOutOnlyWhileTheWatchIsReachable) {
    manager->activate();
    manager->sendStatusToWatch(true, false, QStringLiteral("BG1AA-7"), QStringLiteral("本地"));
    EXPECT_TRUE(transport->sentMessages().empty());  // dropped, not queued

    // Only the flag changes and no reachability event is raised, yet the next two messages are
    // expected to go out. A count of exactly two also shows that the earlier status was not sent
    // late.
    transport->reachable = true;
    manager->sendStatusToWatch(true, true, std::nullopt, std::nullopt);
    manager->sendStatusToWatch(false, false, QStringLiteral("BG1AA-7"), QStringLiteral("本地"));
    const auto sent = transport->sentMessages();
    ASSERT_EQ(sent.size(), 2u);
    // A speaker or room that is not given is expected as an empty string under its key, not as a
    // missing key.
    const QVariantMap expected[] = {
        {{"connected", true}, {"talking", true}, {"speaker", ""}, {"room", ""}},
        {{"connected", false}, {"talking", false}, {"speaker", "BG1AA-7"}, {"room", "本地"}},
    };
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(sent[i].keys(), QStringList{"status"});
        EXPECT_EQ(sent[i].value("status").toMap(), expected[i]);
    }
}

TEST_F(WatchLink, OnlyExactTalkRequestsCountAndEveryQuestionIsAnswered) {
    manager->activate();
    installHandlers();
    struct Case {
        const char* what;
        WatchMessage message;
        // How often each handler must run for one delivery of the message.
        int starts, stops;
    };
    const std::vector<Case> cases = {
        {"start", {{"ptt", "start"}}, 1, 0},
        {"stop", {{"ptt", "stop"}}, 0, 1},
        {"capitals", {{"ptt", "START"}}, 0, 0},
        {"a number", {{"ptt", 1}}, 0, 0},
        {"a list holding the text", {{"ptt", QStringList{"start"}}}, 0, 0},
        {"no ptt key", {{"talk", "start"}}, 0, 0},
        {"other keys beside it", {{"ptt", "stop"}, {"extra", 3}}, 0, 1},
    };
    // The seven cases run once without and once with a reply asked for: 14 deliveries and 7
    // replies in all. Replies pile up in the transport over the loop, so each round compares with
    // the count taken before it, while the counters are set back to zero.
    for (bool expectsReply : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (expectsReply ? " (reply)" : ""));
            starts = stops = 0;
            const size_t repliesBefore = transport->replies().size();
            // Delivered from the transport's own thread.
            std::thread([&] {
                if (expectsReply) {
                    transport->deliverExpectingReply(c.message);
                } else {
                    transport->deliver(c.message);
                }
            }).join();
            // The thread has been joined but the event loop has not run since, so a count above
            // zero would mean the handler ran on the wrong thread.
            EXPECT_EQ(starts, 0);  // nothing on the delivering thread
            settle();
            EXPECT_EQ(starts, c.starts);
            EXPECT_EQ(stops, c.stops);
            const auto replies = transport->replies();
            // Must stop the test on a mismatch, since replies.back() below needs a non-empty list.
            ASSERT_EQ(replies.size(), repliesBefore + (expectsReply ? 1 : 0));
            if (expectsReply) {
                EXPECT_EQ(replies.back(), (WatchMessage{{"received", true}}));
            }
        }
    }
}

TEST_F(WatchLink, AFailingStartStillGetsItsReply) {
    manager->activate();
    installHandlers(true);
    transport->deliverExpectingReply({{"ptt", "start"}});
    ASSERT_TRUE(pumpUntil([&] { return transport->replies().size() == 1; }));
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(transport->replies()[0], (WatchMessage{{"received", true}}));

    // Without handlers a request is answered all the same.
    manager->onPTTStart = nullptr;
    transport->deliverExpectingReply({{"ptt", "start"}});
    ASSERT_TRUE(pumpUntil([&] { return transport->replies().size() == 2; }));
}

TEST_F(WatchLink, FlagsFollowTheSessionOnTheMainThread) {
    manager->activate();
    transport->reachable = true;
    transport->paired = true;
    transport->installed = true;
    // Raised from another thread with no event loop turn after it, so the flag checked next must
    // still be false; it may change only once settle() has run the loop.
    std::thread([&] { transport->events().activationCompleted(); }).join();
    EXPECT_FALSE(manager->isWatchPaired());
    settle();
    EXPECT_TRUE(manager->isWatchReachable());
    EXPECT_TRUE(manager->isWatchPaired());
    EXPECT_TRUE(manager->isWatchAppInstalled());

    transport->reachable = false;
    // Cleared together with reachable but announced later: the reachability event must leave the
    // paired flag alone, and watchStateChanged then brings it up to date.
    transport->paired = false;
    std::thread([&] { transport->events().reachabilityChanged(); }).join();
    settle();
    EXPECT_FALSE(manager->isWatchReachable());
    EXPECT_TRUE(manager->isWatchPaired());  // only reachability is read
    std::thread([&] { transport->events().watchStateChanged(); }).join();
    settle();
    EXPECT_FALSE(manager->isWatchPaired());

    // A deactivated session is activated again at once, on the caller's thread.
    const int before = transport->activations;
    std::thread([&] { transport->events().deactivated(); }).join();
    // No settle() before this check: the reactivation has to happen inside the event itself.
    EXPECT_EQ(transport->activations, before + 1);
}

TEST_F(WatchLink, BytesFromTheWatchAreDroppedWithoutAHandler) {
    manager->activate();
    transport->events().dataReceived("dropped");
    // Lets the first bytes reach the manager while it has no handler. Set too early, the handler
    // could still receive them and the list would hold two entries.
    settle();
    QList<QByteArray> received;
    manager->onWatchAudioData = [&](const QByteArray& b) { received << b; };
    transport->events().dataReceived("kept");
    settle();
    EXPECT_EQ(received, QList<QByteArray>{"kept"});

    transport->reachable = true;
    manager->sendAudioToWatch("out");
    EXPECT_EQ(transport->sentData(), std::vector<QByteArray>{"out"});
}

}  // namespace
