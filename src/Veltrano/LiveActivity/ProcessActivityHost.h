#pragma once

// The activity host of the Linux build: one run of the widget program shows
// the app's activities, one after the other. The program gets the
// activities' lines on its standard input and exits when that input closes;
// the host closes it once no activity is left (after the linger of a default
// dismissal). A new activity while another is shown (a room switch) goes to
// the same program, which updates its card in place. Because the pipe closes
// when the app dies, the card never outlives the app. Runs on the thread
// that created it.

#include "Veltrano/LiveActivity/ActivityHost.h"

#include "PTTInfra/Runtime/Clock.h"

#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <memory>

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

    // Whether one of the app's own windows is the active one: the card
    // hides meanwhile, as the phone shows no activity over its own app.
    void setAppActive(bool active);
    bool isAppActive() const { return appActive_; }

    bool areActivitiesEnabled() const override;
    QList<std::shared_ptr<ActivityHandle>> activities() const override;
    std::shared_ptr<ActivityHandle> request(const PTTActivityAttributes& attributes,
                                            const ActivityContent& content) override;

    QString program() const { return program_; }
    // The running widget program's process id, 0 when none runs.
    qint64 programProcessId() const;
    // How many times the program has been started.
    int programStarts() const { return programStarts_; }

private:
    friend class ProcessActivity;
    void send(const QByteArray& line);
    void startProgram();
    void readReports();
    void onProgramFinished();
    // The activity is over: it leaves the live list; the program closes
    // when nothing is left to show.
    void retire(const ProcessActivity* activity);
    // Closes the program's input and waits (without blocking) for it to
    // exit, killing it after the grace time.
    QCoro::Task<> closeProgram();

    QString program_;
    QStringList arguments_;
    const ptt::Clock& clock_;
    Timing timing_;
    bool userEnabled_ = true;
    bool appActive_ = false;
    int programStarts_ = 0;
    QList<std::shared_ptr<ProcessActivity>> live_;
    // The running program; a closing one is no longer here. Children of
    // this object.
    QProcess* process_ = nullptr;
    QTimer lingerTimer_;
};

}  // namespace ptt
