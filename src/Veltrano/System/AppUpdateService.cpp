#include "Veltrano/System/AppUpdateService.h"

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <limits>

#include "PTTInfra/Network/HttpUrl.h"
#include "PTTInfra/Network/QtPeerText.h"
#include "Veltrano/System/MakerSite.h"

namespace ptt {

namespace {

// Absent and null both count as absent; any other non-string value spoils
// the document.
bool readOptionalString(const QJsonObject& object, const QString& key, std::optional<QString>& out) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        out.reset();
        return true;
    }
    if (!value.isString()) return false;
    out = value.toString();
    return true;
}

}  // namespace

// --- The version document -------------------------------------------------------

std::optional<AppUpdateService::VersionInfo> AppUpdateService::VersionInfo::decode(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue version = object.value(QStringLiteral("version"));
    const QJsonValue build = object.value(QStringLiteral("build"));
    if (!version.isString() || !build.isString()) return std::nullopt;
    VersionInfo info;
    // The shown texts are another site's words: kept without controls and
    // direction overrides, as a station's texts are.
    info.version = sanitizedPeerText(version.toString());
    info.build = build.toString();
    if (!readOptionalString(object, QStringLiteral("releaseNotes"), info.releaseNotes)) return std::nullopt;
    if (info.releaseNotes) info.releaseNotes = sanitizedPeerText(*info.releaseNotes);
    if (!readOptionalString(object, QStringLiteral("contact_qr"), info.contactQR)) return std::nullopt;
    return info;
}

QByteArray AppUpdateService::VersionInfo::encode() const {
    QJsonObject object{{QStringLiteral("version"), version}, {QStringLiteral("build"), build}};
    if (releaseNotes) object.insert(QStringLiteral("releaseNotes"), *releaseNotes);
    if (contactQR) object.insert(QStringLiteral("contact_qr"), *contactQR);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// --- The service -----------------------------------------------------------------

// The network session, shared with checks in flight so that the service may
// go away while a reply is pending.
struct AppUpdateService::Session {
    QNetworkAccessManager network;
};

AppUpdateService::Options AppUpdateService::defaultOptions() {
    Options options;
    options.siteOrigin = maker_site::origin();
    options.runningBuild = AppIdentity::current().build;
    return options;
}

AppUpdateService::AppUpdateService(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), session_(std::make_shared<Session>()) {}

AppUpdateService::~AppUpdateService() = default;

AppUpdateService& AppUpdateService::shared() {
    // Never destroyed: it outlives every screen that reads it.
    static AppUpdateService* instance = new AppUpdateService(defaultOptions());
    return *instance;
}

std::optional<QUrl> AppUpdateService::documentURL() const {
    return httpUrl(options_.siteOrigin + QStringLiteral("/version.json"));
}

QString AppUpdateService::downloadAddress() const {
    return options_.siteOrigin + QLatin1Char('/');
}

void AppUpdateService::checkForUpdate() {
    // The task runs on by itself; its frame goes when it ends.
    (void)check();
}

QCoro::Task<void> AppUpdateService::check() {
    const std::optional<QUrl> url = documentURL();
    if (!url) return []() -> QCoro::Task<void> { co_return; }();
    return run(session_, QPointer<AppUpdateService>(this), *url, options_.timeLimit);
}

QCoro::Task<void> AppUpdateService::run(std::shared_ptr<Session> session, QPointer<AppUpdateService> self, QUrl url,
                                        std::chrono::milliseconds limit) {
    QNetworkRequest request(url);
    // Always from the server: neither a local nor a remote cached copy.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    QNetworkReply* reply = session->network.get(request);
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply,
                                                                         [](QNetworkReply* r) { r->deleteLater(); });

    // One bound for the whole request: Qt's own transfer time-out restarts
    // with every byte, so a server that trickles would never be cut off.
    bool cutOff = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, [reply, &cutOff] {
        cutOff = true;
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, &cutOff](qint64 received, qint64 total) {
        if (!cutOff && (received > kMaxDocumentBytes || total > kMaxDocumentBytes)) {
            cutOff = true;
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
        }
    });
    deadline.start(limit);
    co_await reply;
    deadline.stop();

    if (cutOff) co_return;
    // A reply with any HTTP status counts; only a failed exchange does not.
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) co_return;
    const QByteArray body = reply->readAll();
    if (body.isEmpty()) co_return;
    const std::optional<VersionInfo> info = VersionInfo::decode(body);
    if (!info || self.isNull()) co_return;
    self->compareVersion(*info);
}

qint64 AppUpdateService::buildNumber(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    if (i == text.size()) return 0;
    // Accumulated as a negative number, whose range holds the minimum.
    constexpr qint64 minimum = std::numeric_limits<qint64>::min();
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return 0;
        const int digit = c - u'0';
        if (value < (minimum + digit) / 10) return 0;
        value = value * 10 - digit;
    }
    if (negative) return value;
    if (value == minimum) return 0;
    return -value;
}

void AppUpdateService::compareVersion(const VersionInfo& info) {
    const qint64 offered = buildNumber(info.build);
    const qint64 running = buildNumber(options_.runningBuild.value_or(QStringLiteral("0")));
    // Every document that decodes sets the contact address, newer or not. The
    // offer is set before the flag, so the alert never sees the flag alone.
    contactQRURL_ = info.contactQR;
    emit contactQRURLChanged();
    if (offered <= running) return;
    setUpdateAvailable(UpdateInfo{info.version, info.build, info.releaseNotes.value_or(QString()), downloadAddress()});
    setShowUpdateAlert(true);
}

void AppUpdateService::setShowUpdateAlert(bool show) {
    showUpdateAlert_ = show;
    emit showUpdateAlertChanged();
}

void AppUpdateService::setUpdateAvailable(std::optional<UpdateInfo> info) {
    updateAvailable_ = std::move(info);
    emit updateAvailableChanged();
}

}  // namespace ptt
