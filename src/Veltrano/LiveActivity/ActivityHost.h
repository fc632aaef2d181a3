#pragma once

// The operating system's side of Live Activities, which Linux lacks: it keeps
// the app's activities, hands their content to the widget program and reports
// what becomes of them. `ProcessActivityHost` is the real one; tests script a
// fake of this interface.

#include "Veltrano/LiveActivity/PTTActivityAttributes.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace ptt {

// A content as the host shows it: the state, when it goes stale (seconds since
// 2001-01-01 UTC; none: never) and its relevance among the app's activities.
struct ActivityContent {
    ActivityContentState state;
    std::optional<double> staleDate;
    double relevanceScore = 0.0;

    friend bool operator==(const ActivityContent&, const ActivityContent&) = default;
};

enum class ActivityState { active, stale, ended, dismissed };
QString activityStateName(ActivityState state);

// How long an ended activity stays visible: gone at once, or as long as the
// host keeps ended activities.
enum class DismissalPolicy { immediate, systemDefault };

// A request the host refused (activities switched off, the widget program
// missing or failing to start).
class ActivityRequestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ActivityHandle : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual QString id() const = 0;
    virtual ActivityState activityState() const = 0;
    virtual PTTActivityAttributes attributes() const = 0;

    // Replaces the content; ignored once the activity has ended.
    virtual void update(const ActivityContent& content) = 0;
    // Ends with an optional final content; completes when the host has ended
    // it. Ending an ended activity does nothing.
    virtual QCoro::Task<> end(std::optional<ActivityContent> finalContent, DismissalPolicy policy) = 0;

signals:
    // Each change of the activity's state, in order. After ended or dismissed
    // nothing more is reported.
    void stateChanged(ptt::ActivityState state);
};

class ActivityHost : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool areActivitiesEnabled() const = 0;
    // The app's activities that have not ended, oldest first.
    virtual QList<std::shared_ptr<ActivityHandle>> activities() const = 0;
    // Throws ActivityRequestError when refused.
    virtual std::shared_ptr<ActivityHandle> request(const PTTActivityAttributes& attributes,
                                                    const ActivityContent& content) = 0;
};

}  // namespace ptt
