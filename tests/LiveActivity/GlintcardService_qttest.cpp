#include "Veltrano/LiveActivity/GlintcardService.h"

#include "LiveActivity/FakeActivityHost.h"
#include "support/qt/TaskRunner.h"

#include <gtest/gtest.h>

#include <functional>

namespace ptt {
namespace {

using ptt::test::runTask;
using test::drainEvents;
using test::FakeActivityHost;
using test::HostEvent;
using test::ManualClock;
using Kind = HostEvent::Kind;
using State = ActivityContentState;

class GlintcardServiceTest : public ::testing::Test {
protected:
    bool startDefault(qint64 onlineCount = 3) {
        const bool started = service.start(QStringLiteral("业余无线电"), 12, QStringLiteral("BG5ABC-106"), onlineCount);
        drainEvents();
        return started;
    }

    std::vector<State> sentStates() const {
        std::vector<State> states;
        for (const auto& event : host.events(Kind::update)) states.push_back(event.content->state);
        return states;
    }

    FakeActivityHost host;
    ManualClock clock;
    GlintcardService service{host, clock};
};

TEST_F(GlintcardServiceTest, StartRequestsAListeningActivityWithAStaleDate) {
    ASSERT_TRUE(startDefault(3));
    const auto requests = host.events(Kind::request);
    ASSERT_EQ(requests.size(), 1u);
    const ActivityContent& content = *requests[0].content;
    EXPECT_EQ(content.state, (State{PTTLiveStatus::listening, std::nullopt, 0, 3}));
    EXPECT_EQ(content.staleDate, clock.wallSecondsSinceReferenceDate() + 30.0);
    EXPECT_EQ(content.relevanceScore, 0.0);
    const auto attributes = service.currentActivity()->attributes();
    EXPECT_EQ(attributes.channelName, QStringLiteral("业余无线电"));
    EXPECT_EQ(attributes.channelId, 12);
    EXPECT_EQ(attributes.myCallSign, QStringLiteral("BG5ABC-106"));
    EXPECT_TRUE(service.isActive());
}

// Each step advances the clock and then makes one call; the table gives the
// states that reach the host, in order.
struct ThrottleCase {
    const char* name;
    std::vector<std::pair<double, std::function<void(GlintcardService&)>>> steps;
    std::vector<State> sent;
};

TEST_F(GlintcardServiceTest, ThrottleSkipsOnlyUnchangedUpdatesWithinHalfASecond) {
    const auto speaker = [](const char* s) { return std::optional<QString>(QString::fromUtf8(s)); };
    const std::vector<ThrottleCase> cases = {
        {"same speaker 0.3 s apart",
         {{0, [&](auto& s) { s.updateSpeaker(speaker("BD4XYZ-7"), 0); }},
          {0.3, [&](auto& s) { s.updateSpeaker(speaker("BD4XYZ-7"), 0); }}},
         {{PTTLiveStatus::receiving, QStringLiteral("BD4XYZ-7"), 0, 0}}},
        {"talk clock ticks within the window carry no news",
         {{0, [](auto& s) { s.updateTransmitting(4, 2); }}, {0.4, [](auto& s) { s.updateTransmitting(5, 2); }}},
         {{PTTLiveStatus::transmitting, std::nullopt, 4, 2}}},
        {"talk clock ticks a second apart both go",
         {{0, [](auto& s) { s.updateTransmitting(4, 2); }}, {1.0, [](auto& s) { s.updateTransmitting(5, 2); }}},
         {{PTTLiveStatus::transmitting, std::nullopt, 4, 2}, {PTTLiveStatus::transmitting, std::nullopt, 5, 2}}},
        {"exactly half a second is outside the window",
         {{0, [](auto& s) { s.updateListening(1); }}, {0.5, [](auto& s) { s.updateListening(1); }}},
         {{PTTLiveStatus::listening, std::nullopt, 0, 1}, {PTTLiveStatus::listening, std::nullopt, 0, 1}}},
        {"a new status goes at once",
         {{0, [](auto& s) { s.updateTransmitting(7, 2); }}, {0.1, [](auto& s) { s.updateListening(2); }}},
         {{PTTLiveStatus::transmitting, std::nullopt, 7, 2}, {PTTLiveStatus::listening, std::nullopt, 0, 2}}},
        {"a new speaker or count goes at once",
         {{0, [&](auto& s) { s.updateSpeaker(speaker("A-1"), 2); }},
          {0.1, [&](auto& s) { s.updateSpeaker(speaker("B-1"), 2); }},
          {0.1, [&](auto& s) { s.updateSpeaker(speaker("B-1"), 3); }}},
         {{PTTLiveStatus::receiving, QStringLiteral("A-1"), 0, 2},
          {PTTLiveStatus::receiving, QStringLiteral("B-1"), 0, 2},
          {PTTLiveStatus::receiving, QStringLiteral("B-1"), 0, 3}}},
        {"the speaker leaving turns receiving into listening",
         {{0, [&](auto& s) { s.updateSpeaker(speaker("A-1"), 2); }},
          {0.2, [&](auto& s) { s.updateSpeaker(std::nullopt, 2); }}},
         {{PTTLiveStatus::receiving, QStringLiteral("A-1"), 0, 2}, {PTTLiveStatus::listening, std::nullopt, 0, 2}}},
        {"a skipped update does not move the window",
         {{0, [](auto& s) { s.updateTransmitting(1, 0); }},
          {0.3, [](auto& s) { s.updateTransmitting(1, 0); }},
          {0.3, [](auto& s) { s.updateTransmitting(2, 0); }}},
         {{PTTLiveStatus::transmitting, std::nullopt, 1, 0}, {PTTLiveStatus::transmitting, std::nullopt, 2, 0}}},
        {"force goes through the window",
         {{0, [](auto& s) { s.updateListening(1); }},
          {0.1, [](auto& s) { s.update(PTTLiveStatus::listening, std::nullopt, 0, 1, true); }}},
         {{PTTLiveStatus::listening, std::nullopt, 0, 1}, {PTTLiveStatus::listening, std::nullopt, 0, 1}}},
    };
    for (const auto& c : cases) {
        FakeActivityHost caseHost;
        ManualClock caseClock;
        GlintcardService caseService(caseHost, caseClock);
        ASSERT_TRUE(caseService.start(QStringLiteral("g"), 1, QStringLiteral("me-1"), 0));
        // Far from the start, so the first update is never inside a window.
        caseClock.advance(10);
        for (const auto& [advance, call] : c.steps) {
            caseClock.advance(advance);
            call(caseService);
        }
        drainEvents();
        std::vector<State> sent;
        for (const auto& event : caseHost.events(Kind::update)) sent.push_back(event.content->state);
        EXPECT_EQ(sent, c.sent) << c.name;
    }
}

TEST_F(GlintcardServiceTest, UpdatesArriveInCallOrderWithTheStaleDateOfDelivery) {
    ASSERT_TRUE(startDefault());
    service.updateTransmitting(1, 3);
    service.updateListening(3);
    service.updateSpeaker(QStringLiteral("BD4XYZ-7"), 3);
    service.updateListening(3);
    clock.advance(2.0);  // the contents are built when delivered
    drainEvents();
    const auto updates = host.events(Kind::update);
    ASSERT_EQ(updates.size(), 4u);
    EXPECT_EQ(updates[0].content->state.status, PTTLiveStatus::transmitting);
    EXPECT_EQ(updates[1].content->state.status, PTTLiveStatus::listening);
    EXPECT_EQ(updates[2].content->state.status, PTTLiveStatus::receiving);
    EXPECT_EQ(updates[3].content->state.status, PTTLiveStatus::listening);
    for (const auto& update : updates) {
        EXPECT_EQ(update.content->staleDate, clock.wallSecondsSinceReferenceDate() + 30.0);
        EXPECT_EQ(update.content->relevanceScore, 0.0);
        EXPECT_EQ(update.id, service.currentActivity()->id());
    }
}

TEST_F(GlintcardServiceTest, UpdatesCalledBeforeAnEndReachTheHostBeforeIt) {
    for (bool endAll : {false, true}) {
        FakeActivityHost caseHost;
        ManualClock caseClock;
        GlintcardService caseService(caseHost, caseClock);
        ASSERT_TRUE(caseService.start(QStringLiteral("g"), 1, QStringLiteral("me-1"), 0));
        caseService.updateTransmitting(3, 0);
        // No event loop turn in between.
        ASSERT_TRUE(runTask(endAll ? caseService.endAll() : caseService.end(true)).succeeded());
        ASSERT_EQ(caseHost.log.size(), 3u);
        EXPECT_EQ(caseHost.log[1].kind, Kind::update);
        EXPECT_EQ(caseHost.log[1].content->state.status, PTTLiveStatus::transmitting);
        EXPECT_EQ(caseHost.log[2].kind, Kind::end);
    }
}

TEST_F(GlintcardServiceTest, UpdatesWithoutAnActivityChangeNothing) {
    service.updateTransmitting(5, 1);
    service.updateSpeaker(QStringLiteral("A-1"), 1);
    drainEvents();
    EXPECT_TRUE(host.log.empty());
    EXPECT_FALSE(service.lastState().has_value());

    // Nor after the activity has ended.
    ASSERT_TRUE(startDefault());
    service.updateListening(4);
    runTask(service.end(true));
    service.updateTransmitting(9, 4);
    drainEvents();
    EXPECT_EQ(service.lastState(), (State{PTTLiveStatus::listening, std::nullopt, 0, 4}));
}

TEST_F(GlintcardServiceTest, StartWithActivitiesOffReturnsFalseAndKeepsTheCurrentOne) {
    ASSERT_TRUE(startDefault());
    const auto current = service.currentActivity();
    host.enabled = false;
    EXPECT_FALSE(service.start(QStringLiteral("other"), 2, QStringLiteral("me-1"), 0));
    drainEvents();
    EXPECT_EQ(service.currentActivity(), current);
    EXPECT_EQ(host.events(Kind::request).size(), 1u);
    EXPECT_TRUE(host.events(Kind::end).empty());
}

TEST_F(GlintcardServiceTest, StartEndsTheActivitiesListedBeforeIt) {
    host.addLeftover();
    ASSERT_TRUE(startDefault());
    const QString first = service.currentActivity()->id();
    ASSERT_TRUE(startDefault());
    const QString second = service.currentActivity()->id();

    const auto ends = host.events(Kind::end);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].id, QStringLiteral("A1"));  // the leftover
    EXPECT_EQ(ends[1].id, first);
    for (const auto& end : ends) {
        EXPECT_FALSE(end.content.has_value());
        EXPECT_EQ(end.policy, DismissalPolicy::immediate);
    }
    ASSERT_EQ(host.activities().size(), 1);
    EXPECT_EQ(host.activities().front()->id(), second);
}

TEST_F(GlintcardServiceTest, RefusedStartEndsNothingAndKeepsTheEarlierMonitor) {
    int terminated = 0;
    service.onActivityTerminated = [&] { ++terminated; };
    ASSERT_TRUE(startDefault());
    const QString first = service.currentActivity()->id();
    host.refuseRequests = true;
    EXPECT_FALSE(startDefault());
    EXPECT_EQ(service.currentActivity(), nullptr);
    EXPECT_TRUE(host.events(Kind::end).empty());

    host.find(first)->report(ActivityState::dismissed);
    drainEvents();
    EXPECT_EQ(terminated, 1);
}

TEST_F(GlintcardServiceTest, EndSendsAFinalListeningContentWithThePolicyAndKeepsTheThrottleState) {
    for (bool immediately : {true, false}) {
        FakeActivityHost caseHost;
        ManualClock caseClock;
        GlintcardService caseService(caseHost, caseClock);
        int terminated = 0;
        caseService.onActivityTerminated = [&] { ++terminated; };
        ASSERT_TRUE(caseService.start(QStringLiteral("g"), 1, QStringLiteral("me-1"), 5));
        caseService.updateSpeaker(QStringLiteral("A-1"), 5);
        drainEvents();

        ASSERT_TRUE(runTask(caseService.end(immediately)).succeeded());
        drainEvents();
        const auto ends = caseHost.events(Kind::end);
        ASSERT_EQ(ends.size(), 1u);
        ASSERT_TRUE(ends[0].content.has_value());
        EXPECT_EQ(ends[0].content->state, (State{PTTLiveStatus::listening, std::nullopt, 0, 0}));
        EXPECT_FALSE(ends[0].content->staleDate.has_value());
        EXPECT_EQ(ends[0].policy, immediately ? DismissalPolicy::immediate : DismissalPolicy::systemDefault);
        EXPECT_EQ(caseService.currentActivity(), nullptr);
        // Ending through the controller is not a termination to report.
        EXPECT_EQ(terminated, 0);

        // The throttle state outlives the activity: a new activity within
        // the window skips an update equal to the last one sent.
        caseClock.advance(0.2);
        ASSERT_TRUE(caseService.start(QStringLiteral("g"), 1, QStringLiteral("me-1"), 5));
        caseService.updateSpeaker(QStringLiteral("A-1"), 5);
        drainEvents();
        EXPECT_EQ(caseHost.events(Kind::update).size(), 1u);
    }
}

TEST_F(GlintcardServiceTest, EndWithoutAnActivityOnlyStopsTheMonitor) {
    int terminated = 0;
    service.onActivityTerminated = [&] { ++terminated; };
    ASSERT_TRUE(startDefault());
    const QString first = service.currentActivity()->id();
    host.refuseRequests = true;
    EXPECT_FALSE(startDefault());  // no current activity, the first one's monitor still runs

    ASSERT_TRUE(runTask(service.end(false)).succeeded());
    EXPECT_TRUE(host.events(Kind::end).empty());
    host.find(first)->report(ActivityState::dismissed);
    drainEvents();
    EXPECT_EQ(terminated, 0);
}

TEST_F(GlintcardServiceTest, AStartWhileAnEndIsInProgressKeepsItsActivity) {
    for (bool endAll : {false, true}) {
        FakeActivityHost caseHost;
        ManualClock caseClock;
        GlintcardService caseService(caseHost, caseClock);
        caseHost.holdEnds = true;
        caseHost.endGate.setSingleShot(true);
        ASSERT_TRUE(caseService.start(QStringLiteral("g"), 1, QStringLiteral("me-1"), 0));
        auto ending = endAll ? caseService.endAll() : caseService.end(false);
        // Reconnected before the host finished ending the old activity.
        ASSERT_TRUE(caseService.start(QStringLiteral("g"), 1, QStringLiteral("me-1"), 0));
        const auto fresh = caseService.currentActivity();
        caseHost.endGate.start(0);
        ASSERT_TRUE(runTask(std::move(ending)).succeeded());
        EXPECT_EQ(caseService.currentActivity(), fresh) << endAll;
    }
}

TEST_F(GlintcardServiceTest, EndAllEndsEveryActivityImmediatelyWithoutReporting) {
    int terminated = 0;
    service.onActivityTerminated = [&] { ++terminated; };
    host.addLeftover();
    host.addLeftover();
    ASSERT_TRUE(service.start(QStringLiteral("g"), 1, QStringLiteral("me-1"), 0));  // leftovers not yet ended

    ASSERT_TRUE(runTask(service.endAll()).succeeded());
    drainEvents();
    const auto ends = host.events(Kind::end);
    ASSERT_EQ(ends.size(), 3u);
    EXPECT_EQ(ends[0].id, QStringLiteral("A1"));
    EXPECT_EQ(ends[1].id, QStringLiteral("A2"));
    EXPECT_EQ(ends[2].id, QStringLiteral("A3"));
    for (const auto& end : ends) {
        EXPECT_FALSE(end.content.has_value());
        EXPECT_EQ(end.policy, DismissalPolicy::immediate);
    }
    EXPECT_TRUE(host.activities().isEmpty());
    EXPECT_EQ(service.currentActivity(), nullptr);
    EXPECT_EQ(terminated, 0);
}

TEST_F(GlintcardServiceTest, TerminationIsReportedOnceThenNotAgainWithinTheCoolDown) {
    int terminated = 0;
    service.onActivityTerminated = [&] {
        ++terminated;
        startDefault();  // what the view model does while connected
    };
    ASSERT_TRUE(startDefault());
    const auto first = host.find(service.currentActivity()->id());

    first->report(ActivityState::stale);  // not final: nothing happens
    first->report(ActivityState::active);
    EXPECT_EQ(terminated, 0);

    first->report(ActivityState::dismissed);
    // Reported from the event loop, after the controller let go of it.
    EXPECT_EQ(terminated, 0);
    EXPECT_EQ(service.currentActivity(), nullptr);
    drainEvents();
    EXPECT_EQ(terminated, 1);
    const auto second = host.find(service.currentActivity()->id());
    ASSERT_NE(second, first);

    clock.advance(2.9);
    second->report(ActivityState::dismissed);
    drainEvents();
    EXPECT_EQ(terminated, 1);
    // The dismissed activity stays current until the next start or end.
    EXPECT_EQ(service.currentActivity(), second);
    EXPECT_EQ(host.events(Kind::request).size(), 2u);
}

TEST_F(GlintcardServiceTest, CoolDownCountsThreeSecondsAsPassed) {
    const struct {
        double gap;
        int reports;
    } cases[] = {{2.999, 1}, {3.0, 2}, {10.0, 2}};
    for (const auto& c : cases) {
        FakeActivityHost caseHost;
        ManualClock caseClock;
        GlintcardService caseService(caseHost, caseClock);
        int terminated = 0;
        caseService.onActivityTerminated = [&] { ++terminated; };
        ASSERT_TRUE(caseService.start(QStringLiteral("g"), 1, QStringLiteral("me-1"), 0));
        // The system ending it counts like the user dismissing it.
        caseHost.find(caseService.currentActivity()->id())->report(ActivityState::ended);
        drainEvents();
        ASSERT_TRUE(caseService.start(QStringLiteral("g"), 1, QStringLiteral("me-1"), 0));
        caseClock.advance(c.gap);
        caseHost.find(caseService.currentActivity()->id())->report(ActivityState::dismissed);
        drainEvents();
        EXPECT_EQ(terminated, c.reports) << c.gap;
    }
}

TEST_F(GlintcardServiceTest, AMonitorReportsOnlyItsFirstFinalState) {
    int terminated = 0;
    service.onActivityTerminated = [&] { ++terminated; };
    ASSERT_TRUE(startDefault());
    const auto first = host.find(service.currentActivity()->id());
    first->report(ActivityState::dismissed);
    clock.advance(10);
    first->report(ActivityState::ended);
    drainEvents();
    EXPECT_EQ(terminated, 1);
}

}  // namespace
}  // namespace ptt
