#pragma once

// The controller of the app's one Live Activity. It requests an activity when
// the view model has connected (ending those left from before), sends content
// updates at a bounded rate, ends the activity at disconnect and logout, ends
// every activity at launch and termination, and tells the view model when the
// host or the user ended its activity so that it can start a new one.
//
// Lives on the Qt main thread; every call comes from there. Content updates
// reach the host from the event loop, in call order, and always before an
// end that was called after them.
// It writes no log lines and shows nothing: its failures are silent.

#include "Veltrano/LiveActivity/ActivityHost.h"

#include "PTTInfra/Runtime/Clock.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace ptt {

class ProcessActivityHost;

class GlintcardService final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isActive READ isActive NOTIFY currentActivityChanged)

public:
    static constexpr double autoRestartCooldown = 3.0;  // seconds between two termination reports
    static constexpr double minUpdateInterval = 0.5;    // throttle window of updates
    static constexpr double staleDateInterval = 30.0;   // stale date after the content is built

    // Time comes from `clock`: intervals from its monotonic instant, stale
    // dates from its wall time.
    GlintcardService(ActivityHost& host, const ptt::Clock& clock, QObject* parent = nullptr);
    ~GlintcardService() override;

    // The app's instance, over the widget-program host and the system clock,
    // created on first use and owned by the application object.
    static GlintcardService& shared();
    // The host under the shared instance (it is told whether the app's own
    // window is the active one).
    static ProcessActivityHost& sharedHost();

    // Requests a new activity listening with the given count. False when
    // activities are off or the request is refused (nothing changes then).
    bool start(const QString& channelName, qint64 channelId, const QString& myCallSign, qint64 onlineCount);

    // Sends a content update unless the throttle skips it: within 0.5 s of
    // the last one sent, with status, speaker and count unchanged (the
    // duration alone never forces an update).
    void update(PTTLiveStatus status, const std::optional<QString>& speaker, qint64 speakingDuration,
                qint64 onlineCount, bool force);
    // Receiving with the speaker when one is given, else listening.
    void updateSpeaker(const std::optional<QString>& speaker, qint64 onlineCount);
    void updateTransmitting(qint64 duration, qint64 onlineCount);
    void updateListening(qint64 onlineCount);
    // The voice link is down: listening with no one online, sent at once as
    // content that is already stale, so the card shows the link lost rather
    // than the last state it had. The next update after it always goes out.
    void updateLinkLost();

    // Ends the current activity with a final listening content.
    QCoro::Task<> end(bool immediately);
    // Ends every activity of the app, one after the other.
    QCoro::Task<> endAll();

    std::shared_ptr<ActivityHandle> currentActivity() const { return currentActivity_; }
    bool isActive() const { return currentActivity_ != nullptr; }

    // Called (on this object's thread, after the report) when the host or
    // the user ended the current activity; at most once per activity and not
    // again within the cool-down. May call start() again.
    std::function<void()> onActivityTerminated;

    // The content of the last update sent, for inspection.
    std::optional<ActivityContentState> lastState() const { return lastState_; }

signals:
    void currentActivityChanged();

private:
    void setCurrentActivity(std::shared_ptr<ActivityHandle> activity);
    void startStateMonitor(const std::shared_ptr<ActivityHandle>& activity);
    void cancelStateMonitor();
    void onMonitoredState(ActivityState state);
    QCoro::Task<> endEarlier(QStringList ids);
    ActivityContent freshContent(const ActivityContentState& state) const;
    void deliverPendingUpdates();
    void queueUpdate(const ActivityContentState& state, bool stale);

    ActivityHost& host_;
    const ptt::Clock& clock_;
    std::shared_ptr<ActivityHandle> currentActivity_;
    QMetaObject::Connection stateMonitor_;
    std::optional<ptt::TimePoint> lastAutoRestartTime_;  // none: the distant past
    std::optional<ptt::TimePoint> lastUpdateTime_;
    std::optional<ActivityContentState> lastState_;

    // Updates accepted but not yet handed to the host, oldest first.
    struct PendingUpdate {
        std::weak_ptr<ActivityHandle> target;
        ActivityContentState state;
        bool stale = false;
    };
    std::deque<PendingUpdate> pendingUpdates_;
    bool deliveryQueued_ = false;
    bool linkLost_ = false;
};

}  // namespace ptt
