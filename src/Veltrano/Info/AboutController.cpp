/*
 * Turns one download of the version document into one of three results: an update handed to the
 * shared service, the up-to-date alert or a failure sentence. checkForUpdate sends the request,
 * its finished handler sorts out the failures, and apply decodes the body and compares build
 * numbers. isChecking_ goes up before the request and comes down in the finished handler, which an
 * aborted reply reaches too. The failure alert has no flag of its own: it is up while
 * failureMessage_ is not empty.
 */
#include "Veltrano/Info/AboutController.h"

#include "Veltrano/System/AppUpdateService.h"
#include "Veltrano/System/MakerSite.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace ptt::info {

AboutController::Options AboutController::defaultOptions() {
    const AppIdentity identity = AppIdentity::current();
    return {.version = identity.version, .build = identity.build, .siteOrigin = maker_site::origin()};
}

AboutController::AboutController(QObject* parent)
    : AboutController(defaultOptions(), &AppUpdateService::shared(), parent) {}

// Members are initialised in the order the class declares them, so options_ must stay declared
// before scheduling_, which reads it.
AboutController::AboutController(Options options, AppUpdateService* updates, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      scheduling_(options_.scheduling.value_or(ThreadPriorityRegistry::process().summary())),
      updates_(updates),
      network_(new QNetworkAccessManager(this)) {}

// The best any audio thread got: the device's loop asks for real time, the
// rest for a raised nice level, so real time anywhere means the loop has it.
QString AboutController::audioSchedulingLineFor(const ThreadPriorityRegistry::Summary& summary) {
    if (summary.realtime > 0) return QStringLiteral("音频线程：实时调度");
    if (summary.raisedNice > 0) return QStringLiteral("音频线程：较高优先级");
    if (summary.normal > 0) return QStringLiteral("音频线程：普通优先级（系统未允许提高）");
    return QStringLiteral("音频线程：尚未启动");
}

QString AboutController::versionLine() const {
    return QStringLiteral("版本 ") + appVersion() + QStringLiteral(" (Build ") + buildNumber() + QStringLiteral(")");
}

QString AboutController::noUpdateMessage() const {
    return QStringLiteral("当前版本 ") + appVersion() + QStringLiteral(" (Build ") + buildNumber() +
           QStringLiteral(") 已是最新版本");
}

void AboutController::setShowNoUpdateAlert(bool show) {
    if (show == showNoUpdateAlert_) return;
    showNoUpdateAlert_ = show;
    emit showNoUpdateAlertChanged();
}

void AboutController::setShowFailureAlert(bool show) {
    if (show) return;  // only a check raises it, with its reason
    fail(QString());
}

// An empty message takes the alert down. An unchanged message emits nothing, so checkForUpdate
// clears it first and the same failure on a second try is signalled again.
void AboutController::fail(const QString& message) {
    if (message == failureMessage_) return;
    failureMessage_ = message;
    emit failureChanged();
}

void AboutController::checkForUpdate() {
    if (isChecking_) return;
    fail(QString());
    const QUrl url(options_.siteOrigin + QStringLiteral("/version.json"));
    // With an empty origin the address is just "/version.json", which is a valid relative URL, so
    // the host is tested as well.
    if (!url.isValid() || url.host().isEmpty()) return fail(unreachableText());
    isChecking_ = true;
    emit isCheckingChanged();

    QNetworkReply* reply = network_->get(QNetworkRequest(url));
    // A total deadline: Qt's transfer timeout restarts with every byte, so a
    // server that trickles would keep the check (and its spinner) alive forever.
    QTimer::singleShot(options_.timeLimit, reply, [reply] {
        // Marked before abort(), because aborting makes the reply emit finished, and that handler
        // reads the mark to tell a timeout from the size limit's abort.
        reply->setProperty("timedOut", true);
        reply->abort();
    });
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > AppUpdateService::kMaxDocumentBytes) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        isChecking_ = false;
        emit isCheckingChanged();
        // The status is not looked at: any answer whose body decodes counts.
        if (reply->property("timedOut").toBool()) return fail(timedOutText());
        if (reply->error() == QNetworkReply::OperationCanceledError) return fail(unreadableText());  // too large
        // The status attribute is set only once an HTTP answer has arrived. A 404 is therefore an
        // error that was answered: its body goes to apply, and the unreachable text is kept for
        // requests without an answer.
        const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        if (reply->error() != QNetworkReply::NoError && !answered) return fail(unreachableText());
        apply(reply->readAll());
    });
}

void AboutController::apply(const QByteArray& body) {
    const auto document = body.isEmpty() ? std::nullopt : AppUpdateService::VersionInfo::decode(body);
    if (!document) return fail(unreadableText());
    const qint64 remote = AppUpdateService::buildNumber(document->build);
    // An app without a build number is compared as "0". Equal builds, like an older remote one,
    // end in the up-to-date alert.
    const qint64 local = AppUpdateService::buildNumber(options_.build.value_or(QStringLiteral("0")));
    if (remote > local) {
        if (!updates_) return;
        // The details are stored before the alert is raised, so it has them when it shows.
        updates_->setUpdateAvailable(AppUpdateService::UpdateInfo{
            .newVersion = document->version,
            .newBuild = document->build,
            .releaseNotes = document->releaseNotes.value_or(QString()),
            .downloadURL = options_.siteOrigin + QStringLiteral("/"),
        });
        updates_->setShowUpdateAlert(true);
    } else {
        setShowNoUpdateAlert(true);
    }
}

}  // namespace ptt::info
