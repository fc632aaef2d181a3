/*
 * Shows activities as cards through a separate child program, talking to it in text lines over its
 * standard input and output. An activity writes its start, updates and end through the host, and
 * the host reads dismissals back and passes them to the matching activity. A started activity
 * stays in live_ until finish() retires it; once live_ is empty, the program's input is closed,
 * either at once or after the linger timer. process_ names the one program in use, and the signal
 * handlers compare against it, so a program already being closed can no longer affect the
 * activities.
 */
#include "Veltrano/LiveActivity/ProcessActivityHost.h"

#include "Veltrano/LiveActivity/ActivityWire.h"

#include <QCoreApplication>
#include <QCoroProcess>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace ptt {

// Moves between active and stale as its content ages, until ended or dismissed closes it for good.
// Callers may keep a handle longer than the host lives, hence the guarded pointer to the host.
class ProcessActivity final : public ActivityHandle {
    Q_OBJECT

public:
    // The upper-case id is also the key of a dismissal report. readReports() compares it
    // case-sensitively, so the program has to echo it exactly as sent.
    ProcessActivity(ProcessActivityHost& host, const PTTActivityAttributes& attributes)
        : host_(&host), id_(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()), attributes_(attributes) {
        staleTimer_.setSingleShot(true);
        connect(&staleTimer_, &QTimer::timeout, this, [this] {
            if (state_ == ActivityState::active) setState(ActivityState::stale);
        });
    }

    // request() calls this before the activity joins live_. A stale date already past arms a 0 ms
    // timer, which fires from the event loop and so not before request() has returned.
    void begin(const ActivityContent& content) {
        host_->send(wire::startLine(id_, attributes_, content));
        scheduleStale(content);
    }

    QString id() const override { return id_; }
    ActivityState activityState() const override { return state_; }
    PTTActivityAttributes attributes() const override { return attributes_; }

    void update(const ActivityContent& content) override {
        if (isOver() || !host_) return;
        host_->send(wire::updateLine(id_, content));
        // Fresh content revives a stale card. Content without a stale date leaves the timer
        // stopped, so the card then stays active until it is over.
        scheduleStale(content);
        if (state_ == ActivityState::stale) setState(ActivityState::active);
    }

    QCoro::Task<> end(std::optional<ActivityContent> finalContent, DismissalPolicy policy) override {
        if (isOver()) co_return;
        // finish() emits stateChanged, and a receiver may destroy the host. After that call only
        // this local guarded pointer and the policy are used, no members.
        QPointer<ProcessActivityHost> host = host_;
        if (host) host->send(wire::endLine(id_, finalContent, policy));
        finish(ActivityState::ended);
        // Checked after finish() so that a receiver which requested a new activity in the meantime
        // keeps the program open.
        if (host && host->live_.isEmpty()) {
            if (policy == DismissalPolicy::immediate) {
                co_await host->closeProgram();
            } else {
                // The ended card stays up for the linger, 4 s by default. A request() within that
                // time stops the timer and reuses the same program.
                host->lingerTimer_.start(host->timing_.defaultDismissalLinger);
            }
        }
    }

    // The user closed the card, or the program went away.
    void finish(ActivityState state) {
        // The first final state wins: a dismissal already recorded is not overwritten by a later
        // end. Retiring comes before the signal, so receivers see a live list without this
        // activity; retire() keeps the object alive meanwhile.
        if (isOver()) return;
        staleTimer_.stop();
        if (host_) host_->retire(this);
        setState(state);
    }

    bool isOver() const { return state_ == ActivityState::ended || state_ == ActivityState::dismissed; }

private:
    // Emits without comparing, so callers must make sure that the state really changes, as the
    // timer, update() and finish() do.
    void setState(ActivityState state) {
        state_ = state;
        emit stateChanged(state);
    }

    void scheduleStale(const ActivityContent& content) {
        staleTimer_.stop();
        if (!content.staleDate || !host_) return;
        const double seconds = *content.staleDate - host_->clock_.wallSecondsSinceReferenceDate();
        // Rounded up so the card does not go stale early: 2.0004 s becomes 2001 ms. A past date
        // gives 0, and the cap of 86,400,000 ms, one day, fits a 32-bit timer interval.
        const double ms = std::clamp(std::ceil(seconds * 1000.0), 0.0, 24.0 * 3600.0 * 1000.0);
        staleTimer_.start(std::chrono::milliseconds(static_cast<long long>(ms)));
    }

    QPointer<ProcessActivityHost> host_;
    QString id_;
    PTTActivityAttributes attributes_;
    ActivityState state_ = ActivityState::active;
    QTimer staleTimer_;
};

// The clock is kept by reference and must outlive the host.
ProcessActivityHost::ProcessActivityHost(QString program, const ptt::Clock& clock, Timing timing, QObject* parent)
    : ActivityHost(parent), program_(std::move(program)), clock_(clock), timing_(timing) {
    lingerTimer_.setSingleShot(true);
    connect(&lingerTimer_, &QTimer::timeout, this, [this] {
        if (live_.isEmpty()) closeProgram();
    });
}

ProcessActivityHost::~ProcessActivityHost() {
    // The programs are this object's children: close their input first so
    // that they exit on their own rather than being killed.
    const auto processes = findChildren<QProcess*>(Qt::FindDirectChildrenOnly);
    for (QProcess* process : processes) {
        // The handlers would otherwise run on a host that is half destroyed while the waits below
        // deliver finished().
        process->disconnect(this);
        process->closeWriteChannel();
    }
    // A second loop, so that all programs are already exiting while the first is waited for. One
    // that hangs costs at most about a second: 500 ms before the kill and 500 ms after.
    for (QProcess* process : processes) {
        if (process->state() != QProcess::NotRunning && !process->waitForFinished(500)) {
            process->kill();
            process->waitForFinished(500);
        }
    }
}

QString ProcessActivityHost::findProgram() {
    const auto executable = [](const QString& path) {
        const QFileInfo info(path);
        return !path.isEmpty() && info.isFile() && info.isExecutable();
    };
    const QString fromEnvironment = qEnvironmentVariable("VELTRANO_GLINTCARD_PROGRAM");
    // A set variable is final: if it names no executable file the result is empty, with no
    // fallback to the folders below.
    if (!fromEnvironment.isEmpty()) return executable(fromEnvironment) ? fromEnvironment : QString();
    if (QCoreApplication::instance()) {
        const QString dir = QCoreApplication::applicationDirPath();
        for (const QString& candidate : {dir + "/glintcard", dir + "/../Glintcard/glintcard"}) {
            if (executable(candidate)) return QFileInfo(candidate).canonicalFilePath();
        }
    }
    return {};
}

void ProcessActivityHost::setAppActive(bool active) {
    if (active == appActive_) return;
    appActive_ = active;
    // Lost when no program runs, which does no harm: startProgram() sends the stored state to each
    // new program.
    send(wire::appActiveLine(active));
}

// The file is looked up on disk at each call, so a program removed or installed while the app runs
// changes the answer.
bool ProcessActivityHost::areActivitiesEnabled() const {
    if (!userEnabled_ || program_.isEmpty()) return false;
    const QFileInfo info(program_);
    return info.isFile() && info.isExecutable();
}

QList<std::shared_ptr<ActivityHandle>> ProcessActivityHost::activities() const {
    QList<std::shared_ptr<ActivityHandle>> list;
    for (const auto& activity : live_) list.append(activity);
    return list;
}

// Throws ActivityRequestError when activities are disabled or the program does not start; live_ is
// then unchanged.
std::shared_ptr<ActivityHandle> ProcessActivityHost::request(const PTTActivityAttributes& attributes,
                                                             const ActivityContent& content) {
    if (!areActivitiesEnabled()) throw ActivityRequestError("Live Activities are not enabled");
    // A pending linger would otherwise close the program under the new card.
    lingerTimer_.stop();
    if (!process_ || process_->state() == QProcess::NotRunning) startProgram();
    // Deleted later rather than at once: the last reference may go while one
    // of the activity's own signals is being delivered.
    std::shared_ptr<ProcessActivity> activity(new ProcessActivity(*this, attributes),
                                              [](ProcessActivity* a) { a->deleteLater(); });
    activity->begin(content);
    live_.append(activity);
    return activity;
}

// Blocks for up to 5 s while the program starts. process_ is set only after success, so a failed
// start leaves no dangling pointer behind.
void ProcessActivityHost::startProgram() {
    auto* process = new QProcess(this);
    // Reports come on standard output; the program's own error lines go to
    // the app's standard error.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setReadChannel(QProcess::StandardOutput);
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        if (process == process_) readReports();
    });
    // A program that is being closed is deleted by its closing, which
    // still waits on it.
    connect(process, &QProcess::finished, this, [this, process] {
        if (process != process_) return;
        onProgramFinished();
        process->deleteLater();
    });
    process->start(program_, arguments_);
    if (!process->waitForStarted(5000)) {
        // Copied before the delete, as the text belongs to the process object.
        const std::string reason = process->errorString().toStdString();
        delete process;
        throw ActivityRequestError("the widget program could not be started: " + reason);
    }
    process_ = process;
    ++programStarts_;
    // Before the first card: it must not flash up over the app's window.
    send(wire::appActiveLine(appActive_));
}

void ProcessActivityHost::send(const QByteArray& line) {
    if (process_ && process_->state() != QProcess::NotRunning) process_->write(line);
}

void ProcessActivityHost::readReports() {
    static constexpr qint64 kLongestReport = 4096;
    // process_ is tested on each pass because closeProgram(), called below, sets it to null.
    while (process_ && process_->canReadLine()) {
        const QList<QByteArray> words = process_->readLine().trimmed().split(' ');
        if (words.size() != 2 || words[0] != wire::kDismissedReport) continue;
        const QString id = QString::fromUtf8(words[1]);
        for (const auto& activity : live_) {
            if (activity->id() != id) continue;
            // finish() takes the activity out of live_, which invalidates the loop's reference and
            // iterators. Hence the copy, and the break right after it.
            const std::shared_ptr<ProcessActivity> keep = activity;
            keep->finish(ActivityState::dismissed);
            break;
        }
        // Also reached while an ended card lingers: live_ is empty then, so a dismissal report
        // closes the program without waiting for the timer.
        if (live_.isEmpty()) closeProgram();
    }
    // Output that never ends a line is no report; do not keep it.
    if (process_ && process_->bytesAvailable() > kLongestReport) process_->readAll();
}

void ProcessActivityHost::onProgramFinished() {
    // A program that ends on its own (crashed, or killed) ends every
    // activity it showed; a dismissal has been reported before it exits.
    readReports();
    // Cleared before the activities finish, so a receiver that requests a new one starts a new
    // program. Walking a copy is needed as finish() shrinks live_, and it spares activities added
    // by such receivers.
    process_ = nullptr;
    const auto ending = live_;
    for (const auto& activity : ending) activity->finish(ActivityState::ended);
}

// Only removes the activity; closing the program is left to end() and readReports().
void ProcessActivityHost::retire(const ProcessActivity* activity) {
    for (qsizetype i = 0; i < live_.size(); ++i) {
        if (live_[i].get() == activity) {
            // Dropped after the current signal delivery is over.
            QTimer::singleShot(0, this, [keep = live_.takeAt(i)] {});
            return;
        }
    }
}

// The task starts running when called, so callers may drop the result. process_ is cleared first:
// a request() during the wait then starts a fresh program.
QCoro::Task<> ProcessActivityHost::closeProgram() {
    lingerTimer_.stop();
    QPointer<QProcess> process = process_;
    process_ = nullptr;
    if (!process) co_return;
    process->closeWriteChannel();
    if (process->state() != QProcess::NotRunning) co_await qCoro(process.data()).waitForFinished(timing_.exitGrace);
    // The host's destructor may have deleted the process during the wait. If it still exists, so
    // does the host, its parent, and timing_ may be read.
    if (process && process->state() != QProcess::NotRunning) {
        process->kill();
        co_await qCoro(process.data()).waitForFinished(timing_.exitGrace);
    }
    if (process) process->deleteLater();
}

// A program that is being closed counts as none, since process_ is already cleared.
qint64 ProcessActivityHost::programProcessId() const {
    return process_ ? process_->processId() : 0;
}

}  // namespace ptt

#include "ProcessActivityHost.moc"
