#pragma once

// The activity host of the Linux build: every activity is one run of the
// widget program, which gets the activity's lines on its standard input and
// exits when that input closes. Because the pipe closes when the app dies,
// activities never outlive the app. Runs on the thread that created it.

#include "Veltrano/LiveActivity/ActivityHost.h"

#include "PTTInfra/Runtime/Clock.h"

#include <QStringList>

#include <chrono>

namespace ptt {

class ProcessActivity;

struct ProcessHostTiming {
    // How long an activity ended with the default policy stays shown.
    std::chrono::milliseconds defaultDismissalLinger{4000};
    // How long an ended program gets to exit before it is killed.
    std::chrono::milliseconds exitGrace{3000};
};

class ProcessActivityHost final : public ActivityHost {
    Q_OBJECT

public:
    using Timing = ProcessHostTiming;

    // An empty program means the widget program was not found: activities
    // are then reported as not enabled.
    explicit ProcessActivityHost(QString program, const ptt::Clock& clock = ptt::SystemClock::instance(),
                                 Timing timing = Timing{}, QObject* parent = nullptr);

    // Arguments given to every run of the program.
    void setProgramArguments(QStringList arguments) { arguments_ = std::move(arguments); }
    ~ProcessActivityHost() override;

    // The widget program: $VELTRANO_GLINTCARD_PROGRAM when set, else
    // "glintcard" beside the app or in the build tree's Glintcard folder;
    // empty when none of them is an executable file.
    static QString findProgram();

    // The user's switch for Live Activities (on by default).
    void setActivitiesEnabled(bool enabled) { userEnabled_ = enabled; }

    bool areActivitiesEnabled() const override;
    QList<std::shared_ptr<ActivityHandle>> activities() const override;
    std::shared_ptr<ActivityHandle> request(const PTTActivityAttributes& attributes,
                                            const ActivityContent& content) override;

    QString program() const { return program_; }
    // The widget program's process id for an activity of this host, 0 when
    // none runs.
    qint64 processIdOf(const ActivityHandle& activity) const;

private:
    friend class ProcessActivity;
    void retire(const ProcessActivity* activity);
    void release(const ProcessActivity* activity);

    QString program_;
    QStringList arguments_;
    const ptt::Clock& clock_;
    Timing timing_;
    bool userEnabled_ = true;
    QList<std::shared_ptr<ProcessActivity>> live_;
    // Ended, their program not yet exited.
    QList<std::shared_ptr<ProcessActivity>> retiring_;
};

}  // namespace ptt
