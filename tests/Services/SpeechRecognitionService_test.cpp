// Live captions on a scripted recogniser, in simulated time: which texts reach
// whom, under which speaker and session, on which queue, and which
// recognition each result ends.

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"
#include "PTTInfra/Services/SpeechRecognitionService.h"
#include "support/ScriptedSpeechFramework.h"

using namespace ptt;
using namespace ptt::test;

namespace {

// Runs the speech recognition service on a scripted recogniser and checks what its listeners get:
// texts on the main queue, errors on the service's own queue. In simulated time, starts, audio and
// scripted results wait in queues until runUntilIdle drains them; the tests then compare the
// collected updates and errors with the samples each scripted task heard. Permission has to be
// asked for first, since a start without it does nothing. A test that swaps in a new service calls
// SetUp again when it needs the listeners. The last test uses real threads instead, and guards its
// shared state with a mutex.
struct Update {
    std::string speaker;
    Uuid sessionId;
    std::string text;
    bool isFinal = false;
    bool onMainQueue = false;
    bool operator==(const Update&) const = default;
};

// Builds a rising ramp, so that blocks with different first values can be told apart in what a
// task heard: block(160, 100) holds 100 to 259, block(160, -500) holds -500 to -341.
std::vector<int16_t> block(size_t n, int16_t first) {
    std::vector<int16_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>(first + static_cast<int16_t>(i));
    return out;
}

class SpeechTest : public ::testing::Test {
protected:
    ScopedLogCapture logs;
    SimulatedRuntime rt;
    std::shared_ptr<ScriptedSpeechFramework> framework = std::make_shared<ScriptedSpeechFramework>();
    // Initialised from rt and framework, so it must stay declared after both; it is also destroyed
    // before them.
    std::shared_ptr<SpeechRecognitionService> service = SpeechRecognitionService::create(rt, framework);
    std::vector<Update> updates;
    std::vector<std::pair<SpeechRecognitionError, std::string>> errors;  // with the queue it came on
    const Uuid sessionA = Uuid::random();
    const Uuid sessionB = Uuid::random();

    // Also called by tests that replace the service, because the listeners are set on one service
    // object and a new one starts without them.
    void SetUp() override {
        service->setOnTranscriptionUpdate([this](const std::string& speaker, const Uuid& id, const std::string& text,
                                                 bool isFinal) {
            updates.push_back({speaker, id, text, isFinal, rt.mainQueue()->isCurrent()});
        });
        service->setOnError([this](const SpeechRecognitionError& e) {
            // An empty label stands for a call made outside any dispatch queue, which can't pass
            // for the speech queue when the label is compared.
            const auto* q = DispatchQueue::current();
            errors.emplace_back(e, q ? q->label() : "");
        });
    }

    bool authorize() {
        std::optional<bool> answer;
        service->requestAuthorization([&](bool ok) { answer = ok; });
        rt.runUntilIdle();
        // Throws if the answer never came, so a lost callback fails the test and is not mistaken
        // for a refusal.
        return answer.value();
    }
    // Drains the queues after each block, so a task's samples can be read straight after the call.
    void append(const std::vector<int16_t>& samples, int rate) {
        service->appendAudio(samples, rate);
        rt.runUntilIdle();
    }
    // Sets onMainQueue to true, so comparing a received update with this one checks its queue as
    // well as its text.
    static Update update(const std::string& speaker, const Uuid& id, const std::string& text, bool isFinal) {
        return {speaker, id, text, isFinal, true};
    }
};

TEST_F(SpeechTest, AuthorisationIsKeptOnTheMainQueueAndAnsweredThere) {
    struct Case {
        SpeechAuthorizationStatus status;
        bool granted;
    };
    // One service goes through all four statuses, so each request must take up the current status
    // and not the first answer. Only authorized counts as granted; notDetermined is a no.
    for (const auto& c : {Case{SpeechAuthorizationStatus::authorized, true},
                          Case{SpeechAuthorizationStatus::denied, false},
                          Case{SpeechAuthorizationStatus::restricted, false},
                          Case{SpeechAuthorizationStatus::notDetermined, false}}) {
        framework->setAuthorization(c.status);
        std::optional<bool> answer;
        bool onMain = false;
        service->requestAuthorization([&](bool ok) {
            answer = ok;
            onMain = rt.mainQueue()->isCurrent();
        });
        EXPECT_FALSE(answer.has_value());  // not before the main queue runs
        rt.runUntilIdle();
        EXPECT_EQ(answer, c.granted);
        EXPECT_TRUE(onMain);
        EXPECT_EQ(service->isAuthorized(), c.granted);
        EXPECT_EQ(service->authorizationStatus(), c.status);
    }
    // A single entry after four requests: the locale is asked for once, not per request.
    EXPECT_EQ(framework->localesAsked(), std::vector<std::string>{"zh-CN"});
}

// Start, audio, end of audio, then the recogniser's texts: every update of
// the turn carries its speaker and session, on the main queue, and the final
// one leaves the service idle.
TEST_F(SpeechTest, ATurnIsCaptionedUnderItsSpeakerAndSession) {
    ASSERT_TRUE(authorize());
    service->startRecognitionSession("BG5AAA-1", sessionA, 8000);
    EXPECT_FALSE(service->isRecognizing());  // queued, not done on the caller's thread
    rt.runUntilIdle();
    ASSERT_TRUE(service->isRecognizing());
    auto task = framework->task(0);
    EXPECT_TRUE(task->request().shouldReportPartialResults);
    EXPECT_EQ(task->request().taskHint, SpeechTaskHint::dictation);
    EXPECT_FALSE(task->request().requiresOnDeviceRecognition);

    const auto first = block(160, 100);
    const auto second = block(160, -500);
    append(first, 8000);
    append(second, 8000);
    // The task must hear both blocks whole and in order, 320 samples in all, while the rates below
    // show that they stay two separate buffers.
    auto fed = first;
    fed.insert(fed.end(), second.begin(), second.end());
    EXPECT_EQ(task->samples(), fed);
    EXPECT_EQ(task->bufferRates(), (std::vector<int>{8000, 8000}));

    // Stopping ends the audio but does not cancel the task, which is why the texts scripted below
    // are still delivered although the service already counts as idle.
    service->stopRecognition();
    rt.runUntilIdle();
    EXPECT_TRUE(task->audioEnded());
    EXPECT_FALSE(task->isCancelled());
    EXPECT_FALSE(service->isRecognizing());

    task->sayPartial("你好");
    task->sayPartial("你好世界");
    EXPECT_TRUE(updates.empty());  // nothing until the queues run
    task->sayFinal("你好，世界。");
    task->sayPartial("stray");  // a recogniser talking after its final text
    rt.runUntilIdle();
    EXPECT_EQ(updates, (std::vector<Update>{update("BG5AAA-1", sessionA, "你好", false),
                                            update("BG5AAA-1", sessionA, "你好世界", false),
                                            update("BG5AAA-1", sessionA, "你好，世界。", true)}));
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(logs->messages().empty());

    // Idle again: the next start makes a new recognition.
    service->startRecognitionSession("BG5AAA-1", sessionB, 16000);
    rt.runUntilIdle();
    EXPECT_EQ(framework->tasks().size(), 2u);
}

TEST_F(SpeechTest, WithoutASessionIdEachRecognitionGetsAFreshOne) {
    ASSERT_TRUE(authorize());
    service->startRecognition("BG5AAA-1", 16000);
    // Queued right behind the first start with no stop between them. The first recognition still
    // delivers its final text afterwards, under its own session.
    service->startRecognition("BG5AAA-1", 16000);
    rt.runUntilIdle();
    framework->task(0)->sayFinal("one");
    framework->task(1)->sayPartial("two");
    framework->task(1)->sayFinal("two.");
    rt.runUntilIdle();
    ASSERT_EQ(updates.size(), 3u);
    // A default-constructed Uuid would mean that no session had been made up.
    EXPECT_NE(updates[0].sessionId, Uuid());
    EXPECT_NE(updates[0].sessionId, updates[1].sessionId);
    EXPECT_EQ(updates[1].sessionId, updates[2].sessionId);
}

// A new speaker ends the old audio without cancelling it. Whatever the old
// recognition still reports comes under its own speaker and session, and
// however it ends, the new one goes on hearing its audio.
TEST_F(SpeechTest, AnOldRecognitionsLateEndNeitherEndsNorJoinsTheNewOne) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing; each
        // scripts one way for the old recognition to end.
        void (*end)(ScriptedSpeechTask&);
        size_t errorsReported;
    };
    const Case cases[] = {
        {"final", [](ScriptedSpeechTask& t) { t.sayFinal("A 的话。"); }, 0},
        {"no speech", [](ScriptedSpeechTask& t) { t.fail(kAssistantErrorDomain, kNoSpeechDetectedCode); }, 0},
        {"failure", [](ScriptedSpeechTask& t) { t.fail("kLSRErrorDomain", 301); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new framework per case makes task 0 and task 1 the two recognitions of this case;
        // tasks of an earlier case would shift the numbers.
        framework = std::make_shared<ScriptedSpeechFramework>();
        service = SpeechRecognitionService::create(rt, framework);
        updates.clear();
        errors.clear();
        SetUp();
        ASSERT_TRUE(authorize());

        service->startRecognitionSession("BG5AAA-1", sessionA, 8000);
        append(block(160, 1), 8000);
        // No stop is called before this: the start itself has to end the first speaker's audio.
        service->startRecognitionSession("BG5BBB-2", sessionB, 16000);
        rt.runUntilIdle();
        ASSERT_EQ(framework->tasks().size(), 2u);
        auto a = framework->task(0);
        auto b = framework->task(1);
        EXPECT_TRUE(a->audioEnded());
        EXPECT_FALSE(a->isCancelled());
        EXPECT_TRUE(service->isRecognizing());

        // Comes before the ending, so in all three cases it is the first update delivered.
        a->sayPartial("A 的");
        c.end(*a);
        rt.runUntilIdle();
        EXPECT_TRUE(service->isRecognizing());
        // By now the old task has ended, and this block must go to the new one alone.
        append(block(320, 7), 16000);
        EXPECT_EQ(a->samples(), block(160, 1));
        EXPECT_EQ(b->samples(), block(320, 7));
        EXPECT_EQ(errors.size(), c.errorsReported);

        b->sayFinal("B 的话。");
        rt.runUntilIdle();
        EXPECT_FALSE(service->isRecognizing());
        // The case that ends with a final text gives three updates, the other two give two.
        ASSERT_GE(updates.size(), 2u);
        EXPECT_EQ(updates.front(), update("BG5AAA-1", sessionA, "A 的", false));
        EXPECT_EQ(updates.back(), update("BG5BBB-2", sessionB, "B 的话。", true));
        // Compares two truth values: an update has the first speaker's name exactly when it has
        // the first session, so a mix-up either way fails.
        for (const auto& u : updates) EXPECT_EQ(u.speaker == "BG5AAA-1", u.sessionId == sessionA);
    }
}

// Any error ends the recognition; only "no speech detected" of the
// assistant's domain goes unreported. A result that comes with an error is
// not shown.
TEST_F(SpeechTest, ErrorsEndTheRecognitionAndAllButNoSpeechAreReportedOnTheSpeechQueue) {
    struct Case {
        std::string domain;
        int64_t code;
        bool reported;
    };
    // Domain and code must both match for the silence: 1101 in the assistant's domain is reported,
    // and so is 1110 in another domain.
    for (const auto& c : {Case{kAssistantErrorDomain, 1110, false}, Case{kAssistantErrorDomain, 1101, true},
                          Case{"kLSRErrorDomain", 1110, true}}) {
        SCOPED_TRACE(c.domain + " " + std::to_string(c.code));
        errors.clear();
        updates.clear();
        ASSERT_TRUE(authorize());
        service->startRecognitionSession("BG5AAA-1", sessionA, 8000);
        rt.runUntilIdle();
        // The service and framework are shared by the three cases and tasks pile up, so the newest
        // is the last one. That it exists at all shows that an error leaves the service able to
        // start again.
        auto task = framework->tasks().back();
        task->report(SpeechRecognitionResult{"half a word", false},
                     SpeechRecognitionError{c.domain, c.code, "scripted"});
        rt.runUntilIdle();
        EXPECT_FALSE(service->isRecognizing());
        // Sent after the error has been handled; the task must hear none of it.
        append(block(160, 3), 8000);
        EXPECT_TRUE(task->samples().empty());
        EXPECT_TRUE(updates.empty());
        if (c.reported) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].first.domain, c.domain);
            EXPECT_EQ(errors[0].first.code, c.code);
            EXPECT_EQ(errors[0].second, SpeechRecognitionService::kQueueLabel);
        } else {
            EXPECT_TRUE(errors.empty());
        }
    }
    EXPECT_TRUE(logs->messages().empty());
}

// No permission, no recogniser, an unavailable one, or one that will not
// take the request: the start does nothing, quietly, and audio is dropped.
TEST_F(SpeechTest, WithoutPermissionOrAWorkingRecognizerNothingStarts) {
    struct Case {
        const char* name;
        std::function<void(ScriptedSpeechFramework&)> script;
        bool askPermission;
    };
    const Case cases[] = {
        {"permission never asked", [](ScriptedSpeechFramework&) {}, false},
        {"permission denied", [](ScriptedSpeechFramework& f) { f.setAuthorization(SpeechAuthorizationStatus::denied); },
         true},
        {"no recogniser", [](ScriptedSpeechFramework& f) { f.setHasRecognizer(false); }, true},
        {"unavailable", [](ScriptedSpeechFramework& f) { f.setAvailable(false); }, true},
        {"request refused", [](ScriptedSpeechFramework& f) { f.setRefusesTasks(true); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        framework = std::make_shared<ScriptedSpeechFramework>();
        // Scripted before the service is created, so that the service finds the framework in this
        // state from the outset.
        c.script(*framework);
        service = SpeechRecognitionService::create(rt, framework);
        SetUp();
        // The answer is ignored on purpose, as it is false when permission is denied; the other
        // cases differ in what fails after it.
        if (c.askPermission) authorize();
        // Start, audio and stop are queued together, so the audio and the stop are handled after a
        // start that came to nothing and must cope with that.
        service->startRecognitionSession("BG5AAA-1", sessionA, 8000);
        service->appendAudio(block(160, 1), 8000);
        service->stopRecognition();
        rt.runUntilIdle();
        EXPECT_FALSE(service->isRecognizing());
        EXPECT_TRUE(framework->tasks().empty());
    }
    // The lists are not cleared inside the loop, so these checks cover all five cases.
    EXPECT_TRUE(updates.empty());
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(logs->messages().empty());

    // Availability is asked at every start: a recogniser that comes back is used.
    framework = std::make_shared<ScriptedSpeechFramework>();
    framework->setAvailable(false);
    service = SpeechRecognitionService::create(rt, framework);
    ASSERT_TRUE(authorize());
    service->startRecognitionSession("BG5AAA-1", sessionA, 8000);
    rt.runUntilIdle();
    framework->setAvailable(true);
    service->startRecognitionSession("BG5AAA-1", sessionB, 8000);
    rt.runUntilIdle();
    // The start made while the recogniser was unavailable left no task, not even a delayed one;
    // the only task belongs to the second start.
    EXPECT_EQ(framework->tasks().size(), 1u);
    EXPECT_TRUE(service->isRecognizing());
}

TEST_F(SpeechTest, OnlyBlocksAt8000Or16000HzWhileRecognisingAreFed) {
    ASSERT_TRUE(authorize());
    append(block(160, 1), 8000);  // before any start
    service->startRecognitionSession("BG5AAA-1", sessionA, 16000);
    rt.runUntilIdle();
    // Each of these rates is dropped, not resampled; zero and a negative rate are ignored like any
    // other unsupported one.
    for (int rate : {44100, 48000, 0, -16000, 11025}) append(block(160, 9), rate);
    append({}, 16000);
    append(block(320, 5), 16000);
    // The session was started at 16000 Hz, yet an 8000 Hz block is fed too, under its own rate.
    append(block(160, 6), 8000);
    // Not drained here, but the next block is queued behind it, so the end of audio is handled
    // first and the block is dropped.
    service->stopRecognition();
    append(block(320, 7), 16000);  // after the end of audio
    // Only the two accepted blocks are expected: 320 samples, then 160, making 480.
    auto fed = block(320, 5);
    const auto tail = block(160, 6);
    fed.insert(fed.end(), tail.begin(), tail.end());
    EXPECT_EQ(framework->task(0)->samples(), fed);
    EXPECT_EQ(framework->task(0)->bufferRates(), (std::vector<int>{16000, 8000}));
}

TEST_F(SpeechTest, ACancelledRecognitionIsNeverHeardFromAgain) {
    ASSERT_TRUE(authorize());
    service->startRecognitionSession("BG5AAA-1", sessionA, 8000);
    append(block(160, 1), 8000);
    service->cancelRecognition();
    rt.runUntilIdle();
    auto task = framework->task(0);
    EXPECT_TRUE(task->isCancelled());
    EXPECT_FALSE(service->isRecognizing());
    task->sayPartial("late");
    task->fail("kLSRErrorDomain", 301);  // what a recogniser says of a cancel
    task->sayFinal("later");
    // Besides offering audio, this runs the queues, so the three late reports above have had their
    // chance to arrive before the lists are checked.
    append(block(160, 2), 8000);
    EXPECT_TRUE(updates.empty());
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(task->samples(), block(160, 1));

    // A cancel silences only its own recognition: the next one starts and is heard as usual.
    service->startRecognitionSession("BG5BBB-2", sessionB, 8000);
    rt.runUntilIdle();
    framework->task(1)->sayFinal("again");
    rt.runUntilIdle();
    EXPECT_EQ(updates, std::vector<Update>{update("BG5BBB-2", sessionB, "again", true)});
}

// Results that come after the service is gone, or whose delivery is pending
// when it goes, are dropped; the recognition it left is cancelled.
TEST_F(SpeechTest, ResultsOutlivingTheServiceAreDropped) {
    ASSERT_TRUE(authorize());
    service->startRecognitionSession("BG5AAA-1", sessionA, 8000);
    rt.runUntilIdle();
    auto task = framework->task(0);
    // This text and the audio block after it are still queued when the service goes.
    task->sayPartial("pending");
    service->appendAudio(block(160, 1), 8000);
    // Queued work must not keep the service alive: the check below expects the cancel at once,
    // before any queue has run.
    service.reset();
    EXPECT_TRUE(task->isCancelled());
    rt.runUntilIdle();
    task->sayFinal("after");
    rt.runUntilIdle();
    EXPECT_TRUE(updates.empty());
    // The block queued before the reset was dropped as well, not fed to the cancelled task.
    EXPECT_TRUE(task->samples().empty());
}

// The app's default: captions stay off without a word.
TEST(UnavailableSpeech, GrantsPermissionButNeverRecognises) {
    ScopedLogCapture logs;
    SimulatedRuntime rt;
    auto service = SpeechRecognitionService::create(rt, std::make_shared<UnavailableSpeechFramework>());
    EXPECT_FALSE(service->isAvailable());  // so that the captions switch can say so
    std::optional<bool> granted;
    service->requestAuthorization([&](bool ok) { granted = ok; });
    size_t updates = 0;
    service->setOnTranscriptionUpdate([&](const std::string&, const Uuid&, const std::string&, bool) { ++updates; });
    rt.runUntilIdle();
    EXPECT_EQ(granted, true);
    // Three turns of 50 blocks each, to show that a user who leaves captions on gets neither log
    // lines nor updates, however much is said.
    for (int turn = 0; turn < 3; ++turn) {
        service->startRecognition("BG5AAA-1", 8000);
        for (int i = 0; i < 50; ++i) service->appendAudio(block(160, 1), 8000);
        service->stopRecognition();
        rt.runUntilIdle();
        EXPECT_FALSE(service->isRecognizing());
    }
    EXPECT_EQ(updates, 0u);
    EXPECT_TRUE(logs->messages().empty());
}

// Real threads: turns started, fed and ended from one thread while the
// recogniser answers from another. Every text arrives under the session of
// the recognition that produced it, each session ends exactly once.
TEST(SpeechThreads, TextsKeepTheirSessionsAcrossThreads) {
    ThreadRuntime rt;
    auto framework = std::make_shared<ScriptedSpeechFramework>();
    auto service = SpeechRecognitionService::create(rt, framework);
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, Uuid> sessionOf;  // speaker → session, written before the start
    std::vector<Update> updates;
    service->setOnTranscriptionUpdate([&](const std::string& speaker, const Uuid& id, const std::string& text, bool fin) {
        std::lock_guard lock(mutex);
        updates.push_back({speaker, id, text, fin, rt.mainQueue()->isCurrent()});
        changed.notify_all();
    });
    {
        // The mutex is held while asking, and the callback needs it too. wait_for releases it
        // while waiting, so the answer can't slip in unnoticed; this works only because the
        // callback runs on another thread.
        std::unique_lock lock(mutex);
        bool granted = false;
        service->requestAuthorization([&](bool ok) {
            std::lock_guard inner(mutex);
            granted = ok;
            changed.notify_all();
        });
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return granted; }));
    }

    constexpr int kTurns = 20;
    std::thread receiver([&] {
        for (int i = 0; i < kTurns; ++i) {
            const std::string speaker = "BG5S" + std::to_string(i) + "-1";
            const Uuid id = Uuid::random();
            {
                // Recorded before the start, so the entry exists by the time any text of this
                // speaker is checked.
                std::lock_guard lock(mutex);
                sessionOf[speaker] = id;
            }
            service->startRecognitionSession(speaker, id, 8000);
            for (int k = 0; k < 5; ++k) service->appendAudio(block(160, static_cast<int16_t>(k)), 8000);
            // Turns 0, 2 and so on up to 18 end by a stop; the odd ones are ended by the start of
            // the following turn.
            if (i % 2 == 0) service->stopRecognition();  // odd turns are cut short by the next speaker
        }
        // Turn 19 is odd and has no successor to end it, so it is stopped here.
        service->stopRecognition();
    });
    std::thread recognizer([&] {
        size_t answered = 0;
        // Bounds the loop: if a start were lost, fewer than 20 tasks would appear and the thread
        // would otherwise never finish.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (answered < kTurns && std::chrono::steady_clock::now() < deadline) {
            const auto tasks = framework->tasks();
            // Answers each task once as soon as it shows up, possibly while the other thread is
            // still feeding it or has moved on to a later speaker.
            for (; answered < tasks.size(); ++answered) {
                tasks[answered]->sayPartial("p" + std::to_string(answered));
                tasks[answered]->sayFinal("f" + std::to_string(answered));
            }
            std::this_thread::yield();
        }
    });
    receiver.join();
    recognizer.join();

    std::unique_lock lock(mutex);
    // Each of the 20 turns gives one partial and one final text, so 40 updates are due. A lost
    // text lets the wait run out, and so does a start that made no task.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return updates.size() == 2 * kTurns; }));
    std::map<std::string, int> finals;
    for (const auto& u : updates) {
        EXPECT_TRUE(u.onMainQueue);
        // at() throws for a speaker that was never started, so an invented name can't pass.
        EXPECT_EQ(u.sessionId, sessionOf.at(u.speaker)) << u.speaker;
        if (u.isFinal) ++finals[u.speaker];
    }
    // Together with the count of one per speaker below, this shows that all 20 turns got their
    // final text and none got it twice.
    EXPECT_EQ(finals.size(), static_cast<size_t>(kTurns));
    for (const auto& [speaker, n] : finals) EXPECT_EQ(n, 1) << speaker;
    EXPECT_FALSE(service->isRecognizing());
}

}  // namespace
