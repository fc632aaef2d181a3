#include "Veltrano/App/Adapters/DesktopUrlLauncher.h"

#include <QCoroSignal>
#include <QObject>
#include <QProcess>

#include "PTTInfra/Runtime/Log.h"
#include "Veltrano/Seams/AppClock.h"

namespace ptt {

namespace {

const Logger& log() {
    static const Logger& logger = *new Logger("com.morvane.veltrano", "DesktopUrlLauncher");
    return logger;
}

// Tells once how one launch went: the process ended, could not start, or
// outlasted the patience.
class LaunchWatch : public QObject {
    Q_OBJECT
public:
    void tell(map::LaunchOutcome outcome) {
        if (told_) return;
        told_ = true;
        emit done(outcome);
    }
signals:
    void done(ptt::map::LaunchOutcome outcome);

private:
    bool told_ = false;
};

}  // namespace

DesktopUrlLauncher::DesktopUrlLauncher(std::shared_ptr<AppClock> clock, QString program, QStringList arguments,
                                       std::chrono::milliseconds patience)
    : clock_(std::move(clock)), program_(std::move(program)), arguments_(std::move(arguments)), patience_(patience) {}

map::UrlOpener DesktopUrlLauncher::opener() const {
    return [launcher = *this](QUrl url) { return launcher.open(std::move(url)); };
}

QCoro::Task<map::LaunchOutcome> DesktopUrlLauncher::open(QUrl url) const {
    const QString program = program_;
    // The process outlives this call when it outlasts the patience; it then
    // deletes itself when it ends.
    auto* process = new QProcess;
    // The answer resumes this call from inside the watch's own signal: the
    // watch goes on a later turn.
    auto* w = new LaunchWatch;
    QObject::connect(process, &QProcess::errorOccurred, w, [w, program](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        w->tell({false, QStringLiteral("找不到打开网址的程序 %1").arg(program)});
    });
    QObject::connect(process, &QProcess::finished, w, [w, program](int exitCode, QProcess::ExitStatus status) {
        if (status == QProcess::NormalExit && exitCode == 0) {
            w->tell({true, {}});
        } else if (status == QProcess::NormalExit) {
            w->tell({false, QStringLiteral("%1 没能打开它（退出码 %2），可能没有可用的浏览器").arg(program).arg(exitCode)});
        } else {
            w->tell({false, QStringLiteral("%1 意外退出").arg(program)});
        }
    });
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) process->deleteLater();
    });
    const std::shared_ptr<AppTimer> patience = clock_->singleShot(patience_, w, [w] { w->tell({true, {}}); });
    // Connected before the start, so an answer that comes at once is heard.
    auto outcome = qCoro(w, &LaunchWatch::done);
    process->setProgram(program);
    process->setArguments(QStringList(arguments_) << url.toString(QUrl::FullyEncoded));
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start();
    const map::LaunchOutcome result = co_await std::move(outcome);
    patience->cancel();
    w->deleteLater();
    if (!result.opened) log().notice("[Launcher] " + result.reason.toStdString());
    co_return result;
}

}  // namespace ptt

#include "DesktopUrlLauncher.moc"
