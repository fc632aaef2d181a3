#pragma once

// A scripted activity host for controller tests: it records every request,
// update and end in order, can be switched off or told to refuse requests,
// and lets the test play the system or the user ending an activity.

#include "Veltrano/LiveActivity/ActivityHost.h"

#include "PTTInfra/Runtime/Clock.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QTimer>

#include <vector>

namespace ptt::test {

struct HostEvent {
    enum class Kind { request, update, end };
    Kind kind;
    QString id;
    std::optional<ActivityContent> content;
    DismissalPolicy policy = DismissalPolicy::immediate;
};

class FakeActivityHost;

class FakeActivity final : public ActivityHandle {
public:
    FakeActivity(FakeActivityHost& host, QString id, PTTActivityAttributes attributes)
        : host_(host), id_(std::move(id)), attributes_(std::move(attributes)) {}

    QString id() const override { return id_; }
    ActivityState activityState() const override { return state_; }
    PTTActivityAttributes attributes() const override { return attributes_; }
    void update(const ActivityContent& content) override;
    QCoro::Task<> end(std::optional<ActivityContent> finalContent, DismissalPolicy policy) override;

    // The system or the user changes the activity's state.
    void report(ActivityState state);

private:
    FakeActivityHost& host_;
    QString id_;
    PTTActivityAttributes attributes_;
    ActivityState state_ = ActivityState::active;
};

class FakeActivityHost final : public ActivityHost {
public:
    bool enabled = true;
    bool refuseRequests = false;
    // When set, an end completes only once `endGate` fires (start it).
    bool holdEnds = false;
    QTimer endGate;
    std::vector<HostEvent> log;

    bool areActivitiesEnabled() const override { return enabled; }

    QList<std::shared_ptr<ActivityHandle>> activities() const override {
        QList<std::shared_ptr<ActivityHandle>> list;
        for (const auto& activity : live_) list.append(activity);
        return list;
    }

    std::shared_ptr<ActivityHandle> request(const PTTActivityAttributes& attributes,
                                            const ActivityContent& content) override {
        if (refuseRequests) throw ActivityRequestError("refused");
        auto activity = add(attributes);
        log.push_back({HostEvent::Kind::request, activity->id(), content});
        return activity;
    }

    // An activity left from an earlier run of the app.
    std::shared_ptr<FakeActivity> addLeftover() { return add({QStringLiteral("old"), 9, QStringLiteral("OLD-1")}); }

    std::shared_ptr<FakeActivity> find(const QString& id) const {
        for (const auto& activity : all_) {
            if (activity->id() == id) return activity;
        }
        return nullptr;
    }

    std::vector<HostEvent> events(HostEvent::Kind kind) const {
        std::vector<HostEvent> matching;
        for (const auto& event : log) {
            if (event.kind == kind) matching.push_back(event);
        }
        return matching;
    }

    void forget(const FakeActivity* activity) {
        live_.removeIf([activity](const auto& candidate) { return candidate.get() == activity; });
    }

private:
    std::shared_ptr<FakeActivity> add(const PTTActivityAttributes& attributes) {
        auto activity = std::make_shared<FakeActivity>(*this, QStringLiteral("A%1").arg(++counter_), attributes);
        live_.append(activity);
        all_.append(activity);
        return activity;
    }

    int counter_ = 0;
    QList<std::shared_ptr<FakeActivity>> live_;
    QList<std::shared_ptr<FakeActivity>> all_;
};

inline void FakeActivity::update(const ActivityContent& content) {
    if (state_ == ActivityState::ended || state_ == ActivityState::dismissed) return;
    host_.log.push_back({HostEvent::Kind::update, id_, content});
}

inline QCoro::Task<> FakeActivity::end(std::optional<ActivityContent> finalContent, DismissalPolicy policy) {
    if (state_ == ActivityState::ended || state_ == ActivityState::dismissed) co_return;
    host_.log.push_back({HostEvent::Kind::end, id_, finalContent, policy});
    report(ActivityState::ended);
    if (host_.holdEnds) co_await qCoro(&host_.endGate, &QTimer::timeout);
}

inline void FakeActivity::report(ActivityState state) {
    state_ = state;
    if (state == ActivityState::ended || state == ActivityState::dismissed) host_.forget(this);
    emit stateChanged(state);
}

// Monotonic and wall time that move only when the test says so.
class ManualClock final : public ptt::Clock {
public:
    ptt::TimePoint now() const noexcept override { return ptt::TimePoint(ptt::fromSeconds(elapsed_)); }
    double wallSecondsSinceReferenceDate() const noexcept override { return kWallStart + elapsed_; }
    void advance(double seconds) { elapsed_ += seconds; }

    static constexpr double kWallStart = 808000000.0;

private:
    double elapsed_ = 1000.0;
};

// Runs the queued calls (and the ones they queue in turn).
inline void drainEvents() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

}  // namespace ptt::test
