#include "Veltrano/LiveActivity/ProcessActivityHost.h"

#include "Veltrano/LiveActivity/ActivityWire.h"

#include <QCoreApplication>
#include <QCoroProcess>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace ptt {

class ProcessActivity final : public ActivityHandle {
    Q_OBJECT

public:
    ProcessActivity(ProcessActivityHost& host, const PTTActivityAttributes& attributes)
        : host_(&host), id_(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()), attributes_(attributes) {
        staleTimer_.setSingleShot(true);
        connect(&staleTimer_, &QTimer::timeout, this, [this] {
            if (state_ == ActivityState::active) setState(ActivityState::stale);
        });
        // Reports come on standard output; the program's own error lines go
        // to the app's standard error.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.setReadChannel(QProcess::StandardOutput);
        connect(&process_, &QProcess::readyReadStandardOutput, this, &ProcessActivity::readReports);
        connect(&process_, &QProcess::finished, this, [this] {
            // A program that ends on its own (crashed, or killed) ends its
            // activity; a dismissal has been reported before it exits.
            readReports();
            if (!isOver()) finish(ActivityState::ended);
            if (host_) host_->release(this);
        });
    }

    ~ProcessActivity() override {
        if (process_.state() != QProcess::NotRunning) {
            process_.closeWriteChannel();
            if (!process_.waitForFinished(500)) {
                process_.kill();
                process_.waitForFinished(500);
            }
        }
    }

    void launch(const QString& program, const QStringList& arguments, const ActivityContent& content) {
        process_.start(program, arguments);
        if (!process_.waitForStarted(5000)) {
            throw ActivityRequestError("the widget program could not be started: " +
                                       process_.errorString().toStdString());
        }
        process_.write(wire::startLine(id_, attributes_, content));
        scheduleStale(content);
        state_ = ActivityState::active;
    }

    QString id() const override { return id_; }
    ActivityState activityState() const override { return state_; }
    PTTActivityAttributes attributes() const override { return attributes_; }
    qint64 processId() const { return process_.processId(); }
    void closeInput() { process_.closeWriteChannel(); }

    void update(const ActivityContent& content) override {
        if (isOver()) return;
        process_.write(wire::updateLine(content));
        scheduleStale(content);
        if (state_ == ActivityState::stale) setState(ActivityState::active);
    }

    QCoro::Task<> end(std::optional<ActivityContent> finalContent, DismissalPolicy policy) override {
        if (isOver()) co_return;
        process_.write(wire::endLine(finalContent, policy));
        finish(ActivityState::ended);
        if (policy == DismissalPolicy::systemDefault) {
            const auto linger = host_ ? host_->timing_.defaultDismissalLinger : std::chrono::milliseconds(0);
            QTimer::singleShot(linger, this, [this] { process_.closeWriteChannel(); });
            co_return;
        }
        process_.closeWriteChannel();
        const auto grace = host_ ? host_->timing_.exitGrace : std::chrono::milliseconds(3000);
        QPointer<ProcessActivity> self(this);
        if (process_.state() != QProcess::NotRunning) {
            co_await qCoro(process_).waitForFinished(grace);
        }
        if (self && process_.state() != QProcess::NotRunning) process_.kill();
    }

private:
    bool isOver() const { return state_ == ActivityState::ended || state_ == ActivityState::dismissed; }

    void setState(ActivityState state) {
        state_ = state;
        emit stateChanged(state);
    }

    void finish(ActivityState state) {
        staleTimer_.stop();
        // The host keeps the object until its program has exited, so an
        // ended activity lingers even when nobody else holds it.
        if (host_) host_->retire(this);
        setState(state);
    }

    void scheduleStale(const ActivityContent& content) {
        staleTimer_.stop();
        if (!content.staleDate || !host_) return;
        const double seconds = *content.staleDate - host_->clock_.wallSecondsSinceReferenceDate();
        const double ms = std::clamp(std::ceil(seconds * 1000.0), 0.0, 24.0 * 3600.0 * 1000.0);
        staleTimer_.start(std::chrono::milliseconds(static_cast<long long>(ms)));
    }

    void readReports() {
        while (process_.canReadLine()) {
            const QByteArray line = process_.readLine().trimmed();
            if (line == wire::kDismissedReport && !isOver()) {
                finish(ActivityState::dismissed);
                process_.closeWriteChannel();
            }
        }
        // Output that never ends a line is no report; do not keep it.
        if (process_.bytesAvailable() > kLongestReport) process_.readAll();
    }

    static constexpr qint64 kLongestReport = 4096;

    QPointer<ProcessActivityHost> host_;
    QString id_;
    PTTActivityAttributes attributes_;
    ActivityState state_ = ActivityState::active;
    QProcess process_;
    QTimer staleTimer_;
};

ProcessActivityHost::ProcessActivityHost(QString program, const ptt::Clock& clock, Timing timing, QObject* parent)
    : ActivityHost(parent), program_(std::move(program)), clock_(clock), timing_(timing) {}

ProcessActivityHost::~ProcessActivityHost() {
    // Closing their input ends the programs even when their objects are only
    // deleted later, or never (the event loop may be gone).
    for (const auto* list : {&live_, &retiring_}) {
        for (const auto& activity : *list) activity->closeInput();
    }
}

QString ProcessActivityHost::findProgram() {
    const auto executable = [](const QString& path) {
        const QFileInfo info(path);
        return !path.isEmpty() && info.isFile() && info.isExecutable();
    };
    const QString fromEnvironment = qEnvironmentVariable("VELTRANO_GLINTCARD_PROGRAM");
    if (!fromEnvironment.isEmpty()) return executable(fromEnvironment) ? fromEnvironment : QString();
    if (QCoreApplication::instance()) {
        const QString dir = QCoreApplication::applicationDirPath();
        for (const QString& candidate : {dir + "/glintcard", dir + "/../Glintcard/glintcard"}) {
            if (executable(candidate)) return QFileInfo(candidate).canonicalFilePath();
        }
    }
    return {};
}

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

std::shared_ptr<ActivityHandle> ProcessActivityHost::request(const PTTActivityAttributes& attributes,
                                                             const ActivityContent& content) {
    if (!areActivitiesEnabled()) throw ActivityRequestError("Live Activities are not enabled");
    // Deleted later rather than at once: the last reference may go while one
    // of the activity's own signals is being delivered.
    std::shared_ptr<ProcessActivity> activity(new ProcessActivity(*this, attributes),
                                              [](ProcessActivity* a) { a->deleteLater(); });
    activity->launch(program_, arguments_, content);
    live_.append(activity);
    return activity;
}

void ProcessActivityHost::retire(const ProcessActivity* activity) {
    for (qsizetype i = 0; i < live_.size(); ++i) {
        if (live_[i].get() == activity) {
            retiring_.append(live_.takeAt(i));
            return;
        }
    }
}

void ProcessActivityHost::release(const ProcessActivity* activity) {
    for (qsizetype i = 0; i < retiring_.size(); ++i) {
        if (retiring_[i].get() == activity) {
            // Dropped after the current signal delivery is over.
            QTimer::singleShot(0, this, [keep = retiring_.takeAt(i)] {});
            return;
        }
    }
}

qint64 ProcessActivityHost::processIdOf(const ActivityHandle& activity) const {
    for (const auto* list : {&live_, &retiring_}) {
        for (const auto& candidate : *list) {
            if (candidate.get() == &activity) return candidate->processId();
        }
    }
    return 0;
}

}  // namespace ptt

#include "ProcessActivityHost.moc"
