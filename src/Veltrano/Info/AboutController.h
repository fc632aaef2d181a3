#pragma once

// The About page: the app's version and build as the header shows them, and
// the page's own update check. The check reads the maker's version document
// once per tap (never two at a time); a newer build goes into the shared
// update service, whose alert then shows over the window; otherwise the page
// answers with its own up-to-date alert. A failed request, one that runs out
// of time or a document that does not decode ends the check with an alert
// that says so in a sentence. Closing the page does not cancel a running
// check.

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <optional>

#include "PTTInfra/Runtime/ThreadPriority.h"

class QNetworkAccessManager;

namespace ptt {
class AppUpdateService;
}

namespace ptt::info {

class AboutController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
    Q_PROPERTY(QString buildNumber READ buildNumber CONSTANT)
    Q_PROPERTY(QString versionLine READ versionLine CONSTANT)
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY isCheckingChanged)
    Q_PROPERTY(bool showNoUpdateAlert READ showNoUpdateAlert WRITE setShowNoUpdateAlert NOTIFY showNoUpdateAlertChanged)
    Q_PROPERTY(QString noUpdateMessage READ noUpdateMessage CONSTANT)
    Q_PROPERTY(bool showFailureAlert READ showFailureAlert WRITE setShowFailureAlert NOTIFY failureChanged)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY failureChanged)
    Q_PROPERTY(QString audioSchedulingLine READ audioSchedulingLine CONSTANT)

public:
    struct Options {
        std::optional<QString> version;  // the app's version, none when the build names none
        std::optional<QString> build;    // the app's build number, likewise
        QString siteOrigin;              // the maker's web site, no final "/"
        std::chrono::milliseconds timeLimit{60'000};  // the whole check's, from its start
        // What the audio threads were granted; none: the process's, as the
        // page opens.
        std::optional<ThreadPriorityRegistry::Summary> scheduling = std::nullopt;
    };
    // This app and the maker's site (with its environment override).
    static Options defaultOptions();

    // QML makes the page's controller over the app's update service.
    explicit AboutController(QObject* parent = nullptr);
    AboutController(Options options, AppUpdateService* updates, QObject* parent = nullptr);

    QString appVersion() const { return options_.version.value_or(QStringLiteral("1.0.0")); }
    QString buildNumber() const { return options_.build.value_or(QStringLiteral("1")); }
    // "版本 1.2 (Build 12)"
    QString versionLine() const;
    QString noUpdateMessage() const;
    // The audio threads' scheduling, for the diagnostics a user can read out
    // to a helper: "音频线程：实时调度" and the like.
    QString audioSchedulingLine() const { return audioSchedulingLineFor(scheduling_); }
    static QString audioSchedulingLineFor(const ThreadPriorityRegistry::Summary& summary);
    bool isChecking() const { return isChecking_; }
    bool showNoUpdateAlert() const { return showNoUpdateAlert_; }
    void setShowNoUpdateAlert(bool show);
    // Why the last check found out nothing, while its alert is up.
    bool showFailureAlert() const { return !failureMessage_.isEmpty(); }
    void setShowFailureAlert(bool show);
    const QString& failureMessage() const { return failureMessage_; }
    static QString unreachableText() { return QStringLiteral("无法连接更新服务器，请检查网络后重试。"); }
    static QString timedOutText() { return QStringLiteral("更新服务器长时间没有回答，请稍后重试。"); }
    static QString unreadableText() { return QStringLiteral("更新服务器的回答无法识别，请稍后重试。"); }

    // "检查更新". Does nothing while a check runs.
    Q_INVOKABLE void checkForUpdate();

signals:
    void isCheckingChanged();
    void showNoUpdateAlertChanged();
    void failureChanged();

private:
    void apply(const QByteArray& body);
    void fail(const QString& message);

    Options options_;
    ThreadPriorityRegistry::Summary scheduling_;
    QPointer<AppUpdateService> updates_;
    QNetworkAccessManager* network_ = nullptr;
    bool isChecking_ = false;
    bool showNoUpdateAlert_ = false;
    QString failureMessage_;
};

}  // namespace ptt::info
