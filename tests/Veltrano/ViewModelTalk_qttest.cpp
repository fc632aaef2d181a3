// Talk control: the voice service's states mapped onto the published flags
// (raised from worker threads, applied on the main thread), the talk clock,
// the press checks, and releases that arrive while a press is still on its
// way.
#include <gtest/gtest.h>

#include <QThread>

#include "Veltrano/support/ViewModelFixture.h"

using namespace ptt;
using namespace ptt::test;
using namespace std::chrono_literals;

namespace {

// Drives the view model against fakes for the voice service, microphone permission, watch, live
// activity and clock, then compares its published flags with the calls those fakes recorded.
// startConnected() supplies a linked view model with empty call logs, and run() takes a coroutine
// to its end; the pending-press test starts its press by hand so that it can stay in flight.
// Service events reach the view model through the event loop, so a raise is followed by settle()
// or pumpUntil() before its effect is checked. Talk seconds pass by advancing the fake clock.
class ViewModelTalk : public ViewModelFixture {
protected:
    void startConnected() {
        start();
        voice->reportsStates = true;
        voice->raiseStateFromWorker(PTTServiceState::connected());
        settle();
        ASSERT_TRUE(vm->isConnected());
        // Cleared after the link is up, so tests can compare whole call lists without entries from
        // connecting.
        voice->clearCalls();
        liveActivity->calls.clear();
    }
    // Runs a task to its end on the event loop.
    void run(QCoro::Task<void> task) {
        bool done = false;
        // The task and the flag go in as parameters, not captures: parameters live in the
        // coroutine frame, while the lambda object is gone at the end of this statement, long
        // before the coroutine resumes.
        auto waiter = [](QCoro::Task<void> t, bool& flag) -> QCoro::Task<void> {
            co_await t;
            flag = true;
        }(std::move(task), done);
        ASSERT_TRUE(pumpUntil([&] { return done; }));
        settle();
    }
    std::vector<std::string> operations() const { return voice->calls().operations; }
};

TEST_F(ViewModelTalk, StatesFromWorkerThreadsMapOntoTheFlagsOnTheMainThread) {
    start();
    watchTransport->reachable = true;
    struct Step {
        const char* what;
        PTTServiceState state;
        bool serviceTalking;
        bool connected, connecting, talking;
        std::optional<QString> speaker;
        bool clockRunning;
    };
    // The rows run in order on one view model, each starting from what the last one left. That is
    // why "connecting" still expects BG2BB-1, heard a row earlier, and "link lost" clears it. The
    // two rows around "connected while still keyed" show that a connected state does not end the
    // own turn as long as the service is keyed.
    const std::vector<Step> steps = {
        {"link up", PTTServiceState::connected(), false, true, false, false, std::nullopt, false},
        {"someone talks", PTTServiceState::receiving("BG1AA-7"), false, true, false, false, QStringLiteral("BG1AA-7"),
         false},
        {"their turn ends", PTTServiceState::connected(), false, true, false, false, std::nullopt, false},
        {"own turn", PTTServiceState::talking(), true, true, false, true, std::nullopt, true},
        {"connected while still keyed", PTTServiceState::connected(), true, true, false, true, std::nullopt, true},
        {"heard after the service stopped", PTTServiceState::receiving("BG2BB-1"), false, true, false, false,
         QStringLiteral("BG2BB-1"), false},
        {"connecting", PTTServiceState::connecting(), false, true, true, false, QStringLiteral("BG2BB-1"), false},
        {"link lost", PTTServiceState::disconnected(), false, false, false, false, std::nullopt, false},
    };
    // Set before the loop so that the check after it can show the last row clearing it.
    vm->setCurrentGroupDetail(GroupDetail{5, {}});
    size_t statusSent = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Brings the fake's keying in line with the row before the state is raised, because the
        // mapping depends on both.
        if (step.serviceTalking) {
            run(voice->startTalking());  // the fake keys itself without reporting
        } else if (voice->isTalking()) {
            run(voice->stopTalking());
        }
        voice->raiseStateFromWorker(step.state);
        settle();
        EXPECT_EQ(vm->isConnected(), step.connected);
        EXPECT_EQ(vm->isConnecting(), step.connecting);
        EXPECT_EQ(vm->isTalking(), step.talking);
        EXPECT_EQ(vm->currentSpeaker(), step.speaker);
        EXPECT_EQ(clock->activeTimers() > 0, step.clockRunning);
        // Every mapping ends with the watch told the new state.
        const auto sent = watchTransport->sentMessages();
        // Exactly one message per row: keying or unkeying the fake must not send one of its own,
        // and a row that changes no flag, such as the repeated connected state, must still send
        // one.
        ASSERT_EQ(sent.size(), ++statusSent);
        const QVariantMap status = sent.back().value("status").toMap();
        EXPECT_EQ(status.value("connected").toBool(), step.connected);
        EXPECT_EQ(status.value("talking").toBool(), step.talking);
        EXPECT_EQ(status.value("speaker").toString(), step.speaker.value_or(QString()));
    }
    // Losing the link forgets the group's device list.
    EXPECT_FALSE(vm->currentGroupDetail());
}

TEST_F(ViewModelTalk, TheSpeakerCallbackShowsTheSpeakerEverywhere) {
    startConnected();
    watchTransport->reachable = true;
    voice->raiseSpeaker("BG1AA-7");
    EXPECT_FALSE(vm->currentSpeaker());  // nothing on the raising thread
    settle();
    EXPECT_EQ(vm->currentSpeaker(), QStringLiteral("BG1AA-7"));
    EXPECT_EQ(liveActivity->calls, QStringList{"speaker BG1AA-7 0"});
    ASSERT_FALSE(watchTransport->sentMessages().empty());
    EXPECT_EQ(watchTransport->sentMessages().back().value("status").toMap().value("speaker"), "BG1AA-7");

    voice->raiseSpeaker(std::nullopt);
    settle();
    EXPECT_FALSE(vm->currentSpeaker());
    // An absent speaker is logged as "-", so the end of a turn is passed on too, not just its
    // start.
    EXPECT_EQ(liveActivity->calls.back(), "speaker - 0");
}

TEST_F(ViewModelTalk, TheTalkClockCountsWholeSecondsAndReleaseResetsIt) {
    startConnected();
    run(vm->pttDown());
    ASSERT_TRUE(vm->isTalking());
    // Half a second past the third tick: 3500 ms counts as 3, not 4. The activity gets four
    // updates, one at 0 when the turn starts and one for each full second.
    clock->advance(3500ms);
    EXPECT_EQ(vm->talkingDuration(), 3);
    EXPECT_EQ(liveActivity->calls,
              (QStringList{"transmitting 0 0", "transmitting 1 0", "transmitting 2 0", "transmitting 3 0"}));

    run(vm->pttUp());
    EXPECT_EQ(vm->talkingDuration(), 0);
    EXPECT_FALSE(vm->isTalking());
    EXPECT_FALSE(voice->isTalking());
    EXPECT_EQ(liveActivity->calls.last(), "listening 0");
    EXPECT_EQ(clock->activeTimers(), 0u);
    EXPECT_EQ(operations(), (std::vector<std::string>{"startTalking", "stopTalking"}));

    // A release with nothing keyed leaves everything as it is.
    voice->reportsStates = false;
    // The state alone starts the talk clock although startTalking was never called again. The
    // release then finds no keyed service, sends no second stop and leaves the count at 2.
    voice->raiseStateFromWorker(PTTServiceState::talking());
    settle();
    clock->advance(2000ms);
    run(vm->pttUp());
    EXPECT_EQ(vm->talkingDuration(), 2);
    EXPECT_EQ(operations(), (std::vector<std::string>{"startTalking", "stopTalking"}));
}

TEST_F(ViewModelTalk, APressIsCheckedBeforeItKeys) {
    using State = MicrophonePermission::State;
    struct Case {
        const char* what;
        bool connected;
        State permission;
        bool answer;
        std::optional<std::string> startError;
        std::optional<QString> error;
        bool keyed;
        int asked;
    };
    const std::vector<Case> cases = {
        {"not connected", false, State::granted, true, std::nullopt, QStringLiteral("未连接到服务器"), false, 0},
        {"granted", true, State::granted, true, std::nullopt, std::nullopt, true, 0},
        {"denied", true, State::denied, true, std::nullopt, QStringLiteral("需要麦克风权限，请在设置中开启"), false, 0},
        {"undecided, then allowed", true, State::undetermined, true, std::nullopt, std::nullopt, true, 1},
        {"undecided, then refused", true, State::undetermined, false, std::nullopt,
         QStringLiteral("需要麦克风权限，请在设置中开启"), false, 1},
        {"the service refuses", true, State::granted, true, "频道忙", QStringLiteral("频道忙"), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // New fakes for each row, in place before start(), so the asked count begins at 0 and no
        // keying or start error carries over from the row before.
        microphone = std::make_shared<FakeMicrophonePermission>();
        microphone->state = c.permission;
        microphone->answer = c.answer;
        voice = std::make_shared<FakeVoiceService>();
        voice->reportsStates = true;
        voice->startError = c.startError;
        vm.reset();
        start();
        if (c.connected) {
            voice->raiseStateFromWorker(PTTServiceState::connected());
            settle();
        }
        // Leaves only errors caused by the press itself to be compared below.
        vm->clearError();
        run(vm->pttDown());
        EXPECT_EQ(vm->errorMessage(), c.error);
        EXPECT_EQ(voice->isTalking(), c.keyed);
        EXPECT_EQ(vm->isTalking(), c.keyed);
        // Only an undecided permission brings up the question; granted and denied are settled
        // without asking.
        EXPECT_EQ(microphone->asked, c.asked);
    }

    // A second press while talking does nothing, not even clear the error
    // the last case left.
    ASSERT_EQ(vm->errorMessage(), QStringLiteral("频道忙"));
    // With the refusal lifted, a press that got through would show up as startTalking, so the
    // empty list below means the press was ignored.
    voice->startError.reset();
    voice->raiseStateFromWorker(PTTServiceState::talking());
    settle();
    ASSERT_TRUE(vm->isTalking());
    voice->clearCalls();
    run(vm->pttDown());
    EXPECT_TRUE(operations().empty());
    EXPECT_EQ(vm->errorMessage(), QStringLiteral("频道忙"));
}

TEST_F(ViewModelTalk, ReleasesDuringAPendingPressAreNeverLost) {
    using State = MicrophonePermission::State;
    struct Case {
        const char* what;
        State permission;
        std::chrono::milliseconds askDelay, startLatency;
        std::function<void()> release;
        std::vector<std::string> expected;
    };
    // A release during the question means startTalking is never called, hence the empty list. In
    // the other rows the start is already under way, so a stop has to follow it.
    const std::vector<Case> cases = {
        {"release while the permission is asked", State::undetermined, 80ms, 1ms, [this] { run(vm->pttUp()); }, {}},
        {"release during the start",
         State::granted,
         1ms,
         80ms,
         [this] { run(vm->pttUp()); },
         {"startTalking", "stopTalking"}},
        {"second tap during the start",
         State::granted,
         1ms,
         80ms,
         [this] { run(vm->pttTap()); },
         {"startTalking", "stopTalking"}},
        {"watch stop during the start",
         State::granted,
         1ms,
         80ms,
         [this] {
             watchTransport->deliver({{"ptt", "stop"}});
         },
         {"startTalking", "stopTalking"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vm.reset();
        microphone->state = c.permission;
        microphone->askDelay = c.askDelay;
        voice->startLatency = c.startLatency;
        startConnected();

        bool pressDone = false;
        // Not started through run(), which would wait for the end. The press runs to its first
        // wait and stays pending while the release is sent.
        auto press = [](PTTViewModel& m, bool& flag) -> QCoro::Task<void> {
            co_await m.pttTap();
            flag = true;
        }(*vm, pressDone);
        settle();
        // The 80 ms delay has to outlast settle(); otherwise the release would come after the
        // press and test nothing.
        ASSERT_FALSE(pressDone);  // still asking or starting
        c.release();
        ASSERT_TRUE(pumpUntil([&] { return pressDone; }));
        // The watch message returns before its stop is carried out, so the calls are waited for.
        // The empty list of the first row matches at once, and the checks after settle() decide
        // that case.
        ASSERT_TRUE(pumpUntil([&] { return operations() == c.expected; }, 2s));
        settle();
        EXPECT_FALSE(voice->isTalking());
        EXPECT_FALSE(vm->isTalking());
        EXPECT_EQ(vm->talkingDuration(), 0);
        EXPECT_EQ(clock->activeTimers(), 0u);

        // The next press works as usual.
        voice->startLatency = 1ms;
        microphone->askDelay = 1ms;
        // A release still remembered from the round above would cancel this press. The first tap
        // keys and the second lets go.
        run(vm->pttTap());
        EXPECT_TRUE(voice->isTalking());
        run(vm->pttTap());
        EXPECT_FALSE(voice->isTalking());
    }
}

TEST_F(ViewModelTalk, TheWatchStartsAndStopsTalking) {
    startConnected();
    watchTransport->deliver({{"ptt", "start"}});
    ASSERT_TRUE(pumpUntil([&] { return vm->isTalking(); }));
    EXPECT_TRUE(voice->isTalking());
    watchTransport->deliver({{"ptt", "stop"}});
    ASSERT_TRUE(pumpUntil([&] { return !vm->isTalking(); }));
    EXPECT_FALSE(voice->isTalking());

    // A stop with nothing keyed does nothing.
    voice->clearCalls();
    // The reply shows that the message was handled; without waiting for it, the empty list could
    // just mean that nothing had run yet.
    watchTransport->deliverExpectingReply({{"ptt", "stop"}});
    ASSERT_TRUE(pumpUntil([&] { return watchTransport->replies().size() == 1; }));
    EXPECT_TRUE(operations().empty());
}

}  // namespace
