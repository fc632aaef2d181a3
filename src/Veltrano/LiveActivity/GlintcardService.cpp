/*
 * Keeps one current activity on the host and feeds it content. Updates pass a throttle, wait in a
 * queue and reach the host from the event loop, while end and endAll flush that queue themselves
 * before ending anything. A state monitor, connected to one activity at a time, turns a final
 * state into a queued call of onActivityTerminated; both ending methods cut it first so that their
 * own work is not reported as a termination.
 */
#include "Veltrano/LiveActivity/GlintcardService.h"

#include "Veltrano/LiveActivity/ProcessActivityHost.h"

#include <QCoreApplication>
#include <QPointer>

namespace ptt {

namespace {

// Compares everything except the speaking duration, so a running transmission that only counts up
// stays under the throttle.
bool staysWithinThrottle(const ActivityContentState& last, const ActivityContentState& next) {
    return last.status == next.status && last.speaker == next.speaker && last.onlineCount == next.onlineCount;
}

}  // namespace

GlintcardService::GlintcardService(ActivityHost& host, const ptt::Clock& clock, QObject* parent)
    : QObject(parent), host_(host), clock_(clock) {}

GlintcardService::~GlintcardService() {
    cancelStateMonitor();
}

namespace {

QPointer<ProcessActivityHost> sharedHostInstance;

}  // namespace

// The service is a child of the host, and the host a child of the application object, so both go
// together. The guarded pointer then turns null and a later call builds a new pair.
GlintcardService& GlintcardService::shared() {
    static QPointer<GlintcardService> instance;
    if (!instance) {
        QObject* owner = QCoreApplication::instance();
        auto* host = new ProcessActivityHost(ProcessActivityHost::findProgram(), ptt::SystemClock::instance(),
                                             ProcessActivityHost::Timing{}, owner);
        sharedHostInstance = host;
        instance = new GlintcardService(*host, ptt::SystemClock::instance(), host);
    }
    return *instance;
}

ProcessActivityHost& GlintcardService::sharedHost() {
    // Creates the pair if needed; the host pointer is set only there.
    shared();
    return *sharedHostInstance;
}

// A wall time of 1000 gives a stale date of 1030, so content that is not renewed within 30 seconds
// goes stale.
ActivityContent GlintcardService::freshContent(const ActivityContentState& state) const {
    return ActivityContent{state, clock_.wallSecondsSinceReferenceDate() + staleDateInterval, 0.0};
}

bool GlintcardService::start(const QString& channelName, qint64 channelId, const QString& myCallSign,
                             qint64 onlineCount) {
    // Checked before anything is touched: with activities switched off, a current activity and its
    // monitor stay as they are.
    if (!host_.areActivitiesEnabled()) return false;

    // Noted before the request, so the new activity's id is not among those endEarlier ends.
    QStringList earlier;
    for (const auto& activity : host_.activities()) earlier.append(activity->id());

    // The previous activity is no longer this controller's, whatever the
    // request's outcome; its monitor goes on until a request succeeds.
    currentActivity_.reset();
    // The new activity must be able to receive its own link-lost content.
    linkLost_ = false;

    const PTTActivityAttributes attributes{channelName, channelId, myCallSign};
    const ActivityContentState first{PTTLiveStatus::listening, std::nullopt, 0, onlineCount};
    std::shared_ptr<ActivityHandle> activity;
    try {
        activity = host_.request(attributes, freshContent(first));
    } catch (const ActivityRequestError&) {
        emit currentActivityChanged();
        return false;
    }
    if (!activity) {
        emit currentActivityChanged();
        return false;
    }

    setCurrentActivity(activity);
    startStateMonitor(activity);
    // Queued, so start returns before the earlier activities are ended, and a refused request
    // leaves them running.
    QMetaObject::invokeMethod(
        this, [this, earlier] { endEarlier(earlier); }, Qt::QueuedConnection);
    return true;
}

// The ids are taken by value because the coroutine can outlive the lambda that starts it.
QCoro::Task<> GlintcardService::endEarlier(QStringList ids) {
    QPointer<GlintcardService> self(this);
    const auto activities = host_.activities();
    for (const auto& activity : activities) {
        if (!ids.contains(activity->id())) continue;
        co_await activity->end(std::nullopt, DismissalPolicy::immediate);
        // The service may have been destroyed during the wait; the guarded pointer tells without
        // touching members.
        if (!self) co_return;
    }
}

void GlintcardService::update(PTTLiveStatus status, const std::optional<QString>& speaker, qint64 speakingDuration,
                              qint64 onlineCount, bool force) {
    if (!currentActivity_) return;
    const ptt::TimePoint now = clock_.now();
    const ActivityContentState next{status, speaker, speakingDuration, onlineCount};
    const bool withinWindow = lastUpdateTime_ && ptt::toSeconds(now - *lastUpdateTime_) < minUpdateInterval;
    // After an update at 10.0 s, one at 10.3 s that differs only in duration is dropped, while a
    // new speaker at 10.3 s goes out. The first update after a lost link passes even if its state
    // equals the last one. A dropped update leaves the window's start unmoved, so steady calls
    // cannot hold updates back for longer than the window.
    if (!force && !linkLost_ && withinWindow && lastState_ && staysWithinThrottle(*lastState_, next)) return;

    lastUpdateTime_ = now;
    linkLost_ = false;
    queueUpdate(next, false);
}

void GlintcardService::updateLinkLost() {
    // Repeated calls during one outage queue a single content.
    if (!currentActivity_ || linkLost_) return;
    linkLost_ = true;
    lastUpdateTime_ = clock_.now();
    queueUpdate(ActivityContentState{PTTLiveStatus::listening, std::nullopt, 0, 0}, true);
}

void GlintcardService::queueUpdate(const ActivityContentState& state, bool stale) {
    lastState_ = state;
    // The target is fixed now, so an update still waiting when start replaces the activity cannot
    // land on the new one. The queue holds it weakly and does not keep the activity alive.
    pendingUpdates_.push_back({currentActivity_, state, stale});
    // One queued call empties the whole queue, so further updates before it runs need none of
    // their own.
    if (!deliveryQueued_) {
        deliveryQueued_ = true;
        QMetaObject::invokeMethod(this, &GlintcardService::deliverPendingUpdates, Qt::QueuedConnection);
    }
}

void GlintcardService::deliverPendingUpdates() {
    // Cleared first, so that an update queued from now on schedules a delivery again.
    deliveryQueued_ = false;
    while (!pendingUpdates_.empty()) {
        const PendingUpdate pending = pendingUpdates_.front();
        pendingUpdates_.pop_front();
        // The stale date is counted from the moment the content is built.
        const auto activity = pending.target.lock();
        if (!activity) continue;
        // A stale date equal to the present makes the content stale on arrival; other content gets
        // 30 seconds from now, however long it waited.
        if (pending.stale) {
            activity->update(ActivityContent{pending.state, clock_.wallSecondsSinceReferenceDate(), 0.0});
        } else {
            activity->update(freshContent(pending.state));
        }
    }
}

void GlintcardService::updateSpeaker(const std::optional<QString>& speaker, qint64 onlineCount) {
    if (speaker) {
        update(PTTLiveStatus::receiving, speaker, 0, onlineCount, false);
    } else {
        update(PTTLiveStatus::listening, std::nullopt, 0, onlineCount, false);
    }
}

void GlintcardService::updateTransmitting(qint64 duration, qint64 onlineCount) {
    update(PTTLiveStatus::transmitting, std::nullopt, duration, onlineCount, false);
}

void GlintcardService::updateListening(qint64 onlineCount) {
    update(PTTLiveStatus::listening, std::nullopt, 0, onlineCount, false);
}

QCoro::Task<> GlintcardService::end(bool immediately) {
    // The monitor goes first, or the ended state caused here would count as a termination and
    // could bring on a restart. The direct delivery then puts waiting updates ahead of the end.
    cancelStateMonitor();
    deliverPendingUpdates();
    // This own reference keeps the handle alive through the wait and later shows whether the
    // current activity is still the same one.
    const std::shared_ptr<ActivityHandle> activity = currentActivity_;
    if (!activity) co_return;
    QPointer<GlintcardService> self(this);
    const ActivityContent finalContent{ActivityContentState{PTTLiveStatus::listening, std::nullopt, 0, 0}, std::nullopt,
                                       0.0};
    co_await activity->end(finalContent, immediately ? DismissalPolicy::immediate : DismissalPolicy::systemDefault);
    // A start made while the end was in progress owns the new activity;
    // only the one ended here is let go.
    if (self && currentActivity_ == activity) setCurrentActivity(nullptr);
}

QCoro::Task<> GlintcardService::endAll() {
    cancelStateMonitor();
    deliverPendingUpdates();
    QPointer<GlintcardService> self(this);
    const auto activities = host_.activities();
    for (const auto& activity : activities) {
        co_await activity->end(std::nullopt, DismissalPolicy::immediate);
        if (!self) co_return;
    }
    // Keep an activity started while these were being ended.
    if (currentActivity_ &&
        (activities.contains(currentActivity_) || currentActivity_->activityState() == ActivityState::ended ||
         currentActivity_->activityState() == ActivityState::dismissed)) {
        setCurrentActivity(nullptr);
    }
}

void GlintcardService::setCurrentActivity(std::shared_ptr<ActivityHandle> activity) {
    currentActivity_ = std::move(activity);
    emit currentActivityChanged();
}

void GlintcardService::startStateMonitor(const std::shared_ptr<ActivityHandle>& activity) {
    // Dropping the old connection first keeps a replaced activity from being reported as the
    // current one.
    cancelStateMonitor();
    stateMonitor_ = connect(activity.get(), &ActivityHandle::stateChanged, this, &GlintcardService::onMonitoredState);
}

void GlintcardService::cancelStateMonitor() {
    if (stateMonitor_) disconnect(stateMonitor_);
    stateMonitor_ = {};
}

void GlintcardService::onMonitoredState(ActivityState state) {
    if (state != ActivityState::ended && state != ActivityState::dismissed) return;
    // The monitor's work is done with its first final state.
    cancelStateMonitor();
    const ptt::TimePoint now = clock_.now();
    // With a report at 10 s, an end at 12 s is not reported, while one at 14 s is. This bounds
    // restart loops when new activities end at once.
    if (lastAutoRestartTime_ && ptt::toSeconds(now - *lastAutoRestartTime_) < autoRestartCooldown) return;
    lastAutoRestartTime_ = now;
    setCurrentActivity(nullptr);
    // Queued so that the handler runs after the activity's signal has returned and may call start.
    // The handler is looked up when the call runs, not when it is queued.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (onActivityTerminated) onActivityTerminated();
        },
        Qt::QueuedConnection);
}

}  // namespace ptt
