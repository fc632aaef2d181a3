/*
 * Drives an in-process audio session the way an app and its system would, and checks three things
 * it offers: a log of the configuration calls, failures armed per operation, and events raised to
 * observers. Settings change only when a call succeeds, while the log also keeps the failed ones.
 * Events reach an observer through its queue, which the tests run by hand with runUntilIdle, or on
 * the raising thread when the queue is null. An observer stays subscribed as long as its
 * observation handle is alive and not cancelled.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "PTTInfra/Audio/AudioSession.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"

using namespace ptt;
namespace opt = audio_session_option;

namespace {
// The flags combine to 1 + 4 + 8 = 13, the value the log and the getters are compared with.
constexpr AudioSessionCategoryOptions kPlayAndRecordOptions = opt::mixWithOthers | opt::allowBluetooth | opt::defaultToSpeaker;
// These combine to 1 + 32 = 33.
constexpr AudioSessionCategoryOptions kPlaybackOptions = opt::mixWithOthers | opt::allowBluetoothA2DP;
}  // namespace

// The option sums are checked first because later expectations use the plain numbers 13 and 33.
// The getters show the latest state, and the log must show how it was reached, in order.
TEST(AudioSession, RecordsEveryCallWithExactlyItsValues) {
    EXPECT_EQ(kPlayAndRecordOptions, 13u);
    EXPECT_EQ(kPlaybackOptions, 33u);

    AudioSession session;
    EXPECT_EQ(session.category(), AudioSessionCategory::soloAmbient);
    EXPECT_FALSE(session.isActive());

    // The engine's start-up configuration, then a background downgrade and a
    // restart's deactivation.
    session.setCategory(AudioSessionCategory::playAndRecord, AudioSessionMode::spokenAudio, kPlayAndRecordOptions);
    session.setPreferredIOBufferDuration(0.01);
    session.setPreferredSampleRate(48000);
    session.setActive(true);
    EXPECT_EQ(session.category(), AudioSessionCategory::playAndRecord);
    EXPECT_EQ(session.mode(), AudioSessionMode::spokenAudio);
    EXPECT_EQ(session.categoryOptions(), 13u);
    EXPECT_EQ(session.preferredIOBufferDuration(), 0.01);
    EXPECT_EQ(session.preferredSampleRate(), 48000);
    EXPECT_TRUE(session.isActive());

    session.setCategory(AudioSessionCategory::playback, AudioSessionMode::spokenAudio, kPlaybackOptions);
    session.setActive(false, kAudioSessionNotifyOthersOnDeactivation);
    EXPECT_EQ(session.category(), AudioSessionCategory::playback);
    EXPECT_EQ(session.categoryOptions(), 33u);
    EXPECT_FALSE(session.isActive());

    // Six setter calls give six entries; the getters called in between leave no trace. Activation
    // and deactivation are separate entries although both go through setActive, and the 1 is the
    // notify-others option.
    const std::vector<AudioSessionCall> want = {
        AudioSessionCall::setCategory(AudioSessionCategory::playAndRecord, AudioSessionMode::spokenAudio, 13),
        AudioSessionCall::setPreferredIOBufferDuration(0.01),
        AudioSessionCall::setPreferredSampleRate(48000),
        AudioSessionCall::activate(),
        AudioSessionCall::setCategory(AudioSessionCategory::playback, AudioSessionMode::spokenAudio, 33),
        AudioSessionCall::deactivate(1),
    };
    EXPECT_EQ(session.calls(), want);
    // Options are printed in hexadecimal, so 13 appears as 0xd.
    EXPECT_EQ(toString(want[0]), "setCategory(playAndRecord, spokenAudio, 0xd)");
    session.clearCalls();
    EXPECT_TRUE(session.calls().empty());
}

// Each case arms one failure, makes the call twice and expects the first to throw and the second
// to take effect. Deactivation is tested separately at the end because it needs an active session
// to start from.
TEST(AudioSession, AFailingCallThrowsItsStatusAndKeepsThePreviousSetting) {
    struct Case {
        AudioSessionOperation operation;
        std::function<void(AudioSession&)> call;
        // The entry as a successful call would log it; the check adds the failure status to it.
        AudioSessionCall recorded;
        // True on a fresh session and false once the call has taken effect, so it serves for both
        // the failed and the repeated call.
        std::function<bool(const AudioSession&)> unchanged;
        const char* text;
    };
    const Case cases[] = {
        {AudioSessionOperation::setCategory,
         [](AudioSession& s) { s.setCategory(AudioSessionCategory::playAndRecord, AudioSessionMode::voiceChat, 13); },
         AudioSessionCall::setCategory(AudioSessionCategory::playAndRecord, AudioSessionMode::voiceChat, 13),
         [](const AudioSession& s) { return s.category() == AudioSessionCategory::soloAmbient && s.categoryOptions() == 0; },
         "Audio session setCategory failed with status -50"},
        {AudioSessionOperation::setPreferredIOBufferDuration, [](AudioSession& s) { s.setPreferredIOBufferDuration(0.01); },
         AudioSessionCall::setPreferredIOBufferDuration(0.01),
         [](const AudioSession& s) { return s.preferredIOBufferDuration() == 0; },
         "Audio session setPreferredIOBufferDuration failed with status -50"},
        {AudioSessionOperation::setPreferredSampleRate, [](AudioSession& s) { s.setPreferredSampleRate(48000); },
         AudioSessionCall::setPreferredSampleRate(48000), [](const AudioSession& s) { return s.preferredSampleRate() == 0; },
         "Audio session setPreferredSampleRate failed with status -50"},
        {AudioSessionOperation::activate, [](AudioSession& s) { s.setActive(true); }, AudioSessionCall::activate(),
         [](const AudioSession& s) { return !s.isActive(); }, "Audio session activate failed with status -50"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(toString(c.operation)));
        AudioSession session;
        // The last argument limits the failure to one call; without it the failure lasts until it
        // is cleared.
        session.failOperation(c.operation, -50, 1);
        try {
            c.call(session);
            // This records a failure without leaving the test, so the state and log checks below
            // still run.
            ADD_FAILURE() << "did not throw";
        } catch (const AudioSessionError& e) {
            EXPECT_EQ(e.operation(), c.operation);
            EXPECT_EQ(e.status(), -50);
            EXPECT_STREQ(e.what(), c.text);
        }
        EXPECT_TRUE(c.unchanged(session));
        // A failed call is logged as well, marked with its status, and it is the only entry so
        // far.
        EXPECT_EQ(session.calls(), std::vector{c.recorded.failed(-50)});
        // One failure only.
        EXPECT_NO_THROW(c.call(session));
        // The repeated call must change the setting, which also proves that the predicate can tell
        // a change from no change.
        EXPECT_FALSE(c.unchanged(session));
    }

    // A deactivation can fail on its own, and a lasting failure lasts.
    AudioSession session;
    session.setActive(true);
    // Only deactivation is armed, so setActive(true) keeps working below while setActive(false)
    // keeps throwing.
    session.failOperation(AudioSessionOperation::deactivate, 560557684);
    for (int i = 0; i < 3; ++i) EXPECT_THROW(session.setActive(false), AudioSessionError);
    EXPECT_TRUE(session.isActive());
    EXPECT_NO_THROW(session.setActive(true));
    session.clearFailures();
    EXPECT_NO_THROW(session.setActive(false));
    EXPECT_FALSE(session.isActive());
}

// Events are raised first and then delivered by running the main queue, so the test can check the
// session's own state before the observers hear anything. The callbacks write to locals, and the
// handles o1 to o4 must stay in scope for the subscriptions to last.
TEST(AudioSession, RaisesEachEventToItsObserversOnTheirQueue) {
    SimulatedRuntime runtime;
    auto main = runtime.mainQueue();
    AudioSession session;
    session.setActive(true);

    std::vector<AudioSessionInterruption> interruptions;
    std::vector<AudioSessionRouteChange> routeChanges;
    int resets = 0;
    std::vector<float> volumes;
    auto o1 = session.observeInterruptions(main, [&](const AudioSessionInterruption& i) { interruptions.push_back(i); });
    auto o2 = session.observeRouteChanges(main, [&](const AudioSessionRouteChange& r) { routeChanges.push_back(r); });
    auto o3 = session.observeMediaServicesReset(main, [&] { ++resets; });
    auto o4 = session.observeOutputVolume(main, [&](float v) { volumes.push_back(v); });

    session.beginInterruption();
    EXPECT_FALSE(session.isActive());  // the system takes the session away at once
    EXPECT_TRUE(interruptions.empty());  // observers hear of it on their queue
    session.endInterruption(false);
    session.endInterruption(true);
    session.postInterruption({});  // no type at all
    runtime.runUntilIdle();
    // An assertion that ends the test, since the lines below index into the vector.
    ASSERT_EQ(interruptions.size(), 4u);
    EXPECT_EQ(interruptions[0].type, audio_session_interruption::began);
    EXPECT_FALSE(interruptions[0].options);
    EXPECT_EQ(interruptions[1].type, audio_session_interruption::ended);
    // An ended interruption carries options even when they are zero, unlike the began event, which
    // has none at all.
    EXPECT_EQ(interruptions[1].options, 0u);
    EXPECT_EQ(interruptions[2].options, audio_session_interruption::shouldResume);
    EXPECT_FALSE(interruptions[3].type);
    EXPECT_FALSE(session.isActive());  // the app reactivates it itself

    const AudioSessionRoute headset{{{"HeadsetMic", "Headset"}}, {{"Headphones", "Headset"}}};
    session.changeRoute(headset, audio_session_route_change::newDeviceAvailable);
    session.postRouteChange({});
    runtime.runUntilIdle();
    // The empty notice posted after the change carried no route and left the current one alone.
    EXPECT_EQ(session.currentRoute(), headset);
    ASSERT_EQ(routeChanges.size(), 2u);
    EXPECT_EQ(routeChanges[0].reason, audio_session_route_change::newDeviceAvailable);
    // The event carries the route that was in use before the change, here the one a new session
    // starts with.
    EXPECT_EQ(routeChanges[0].previousRoute, AudioSession::defaultRoute());
    EXPECT_FALSE(routeChanges[1].reason);

    // Moves the session away from its defaults, so that the reset has something to undo.
    session.setCategory(AudioSessionCategory::playAndRecord, AudioSessionMode::spokenAudio, 13);
    session.setActive(true);
    session.resetMediaServices();
    EXPECT_EQ(session.category(), AudioSessionCategory::soloAmbient);
    EXPECT_EQ(session.categoryOptions(), 0u);
    EXPECT_FALSE(session.isActive());
    runtime.runUntilIdle();
    EXPECT_EQ(resets, 1);

    // Volume: clamped, reported only when it changes, nonsense ignored.
    for (float v : {1.0f, 0.3f, 0.3f, 1.7f, -2.0f, NAN}) session.setOutputVolume(v);
    runtime.runUntilIdle();
    // The first 1.0 equals the starting volume and is not reported. Then 0.3 is reported once, 1.7
    // becomes 1.0, -2.0 becomes 0.0, and NaN is dropped.
    EXPECT_EQ(volumes, (std::vector<float>{0.3f, 1.0f, 0.0f}));
    EXPECT_EQ(session.outputVolume(), 0.0f);

    // Each kind reached only its own observer.
    EXPECT_EQ(interruptions.size(), 4u);
    EXPECT_EQ(routeChanges.size(), 2u);
}

// Three ways a subscription can change hands or end: an explicit cancel with a delivery still
// waiting, a handle destroyed after being moved from, and a handle moved into an empty one, which
// must go on hearing events.
TEST(AudioSession, ACancelledObserverHearsNothingMoreEvenWhatWasQueued) {
    SimulatedRuntime runtime;
    AudioSession session;
    int queued = 0, inline_ = 0, moved = 0;
    auto onQueue = session.observeMediaServicesReset(runtime.mainQueue(), [&] { ++queued; });
    auto direct = session.observeMediaServicesReset(nullptr, [&] { ++inline_; });
    AudioSessionObservation target;
    // Move assignment hands over the subscription; the temporary that is destroyed here must not
    // cancel it.
    target = session.observeMediaServicesReset(nullptr, [&] { ++moved; });

    session.resetMediaServices();
    EXPECT_EQ(inline_, 1);  // no queue: on the raising thread, at once
    EXPECT_EQ(moved, 1);
    EXPECT_EQ(queued, 0);
    // The reset is already queued at this point, so the cancel has to be honoured at delivery and
    // not only when an event is raised.
    onQueue.cancel();
    runtime.runUntilIdle();
    EXPECT_EQ(queued, 0);
    EXPECT_FALSE(onQueue);

    { auto dropped = std::move(direct); }
    // The inner block above moved the direct handle into a local that died at the closing brace,
    // so this reset reaches only the moved observer.
    session.resetMediaServices();
    runtime.runUntilIdle();
    EXPECT_EQ(inline_, 1);
    EXPECT_EQ(moved, 2);
    EXPECT_EQ(queued, 0);
}

// The prepared answer counts only while the permission is undetermined, and then it becomes the
// permission. In the third row the answer would be yes, but an earlier denial stands.
TEST(AudioSession, RecordPermissionIsAskedOnlyWhileUndetermined) {
    struct Case {
        AudioSessionRecordPermission before;
        bool answer;
        bool granted;
        AudioSessionRecordPermission after;
    };
    using P = AudioSessionRecordPermission;
    const Case cases[] = {
        {P::undetermined, true, true, P::granted},
        {P::undetermined, false, false, P::denied},
        {P::denied, true, false, P::denied},
        {P::granted, false, true, P::granted},
    };
    for (const auto& c : cases) {
        AudioSession session;
        session.setRecordPermission(c.before);
        session.setRecordPermissionAnswer(c.answer);
        // Starts empty, so the comparison below also fails if the callback has not run by the time
        // the request returns.
        std::optional<bool> got;
        session.requestRecordPermission([&](bool granted) { got = granted; });
        EXPECT_EQ(got, c.granted);
        EXPECT_EQ(session.recordPermission(), c.after);
    }
}

TEST(AudioSession, CallsAndEventsFromManyThreadsAreAllKept) {
    AudioSession session;
    // Atomic because observers without a queue run on whichever of the four threads raised the
    // event.
    std::atomic<int> heard{0};
    auto observation = session.observeRouteChanges(nullptr, [&](const AudioSessionRouteChange&) { heard.fetch_add(1); });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                session.setCategory(t % 2 ? AudioSessionCategory::playback : AudioSessionCategory::playAndRecord,
                                    AudioSessionMode::spokenAudio, t % 2 ? 33 : 13);
                session.setActive(i % 2 == 0);
                // The route is the same each time, yet every change still raises an event, which
                // makes the total predictable.
                session.changeRoute(AudioSession::defaultRoute(), audio_session_route_change::categoryChange);
                (void)session.category();
            }
        });
    }
    for (auto& th : threads) th.join();
    // Each round logs two calls, the category and the activation, giving 4 * 200 * 2 = 1600. Route
    // changes and getters are not logged.
    EXPECT_EQ(session.calls().size(), 4u * 200 * 2);
    EXPECT_EQ(heard.load(), 4 * 200);
}
