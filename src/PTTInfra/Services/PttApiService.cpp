#include "PTTInfra/Services/PttApiService.h"

#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <mutex>

#include "PTTInfra/Network/HttpUrl.h"
#include "PTTInfra/Network/ShownPeerText.h"
#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Services/PttApiJson.h"

#ifndef PTT_PLATFORM_ORIGIN
#error "PTT_PLATFORM_ORIGIN (the built-in platform origin) must be defined by the build"
#endif

namespace ptt {

namespace {

const Logger& log() {
    static const Logger& logger = *new Logger("com.morvane.ptt", "PttApiService");
    return logger;
}

QString withoutFinalSlash(QString text) {
    if (text.endsWith(QLatin1Char('/'))) text.chop(1);
    return text;
}

// Errors the transport reports for a reply that did arrive with an HTTP
// status (4xx and 5xx); those are judged by the status checks, not passed on
// as transport failures.
bool isHttpStatusError(QNetworkReply::NetworkError error) {
    const int code = static_cast<int>(error);
    return (code >= 201 && code <= 299) || (code >= 401 && code <= 499);
}

QString transportDescription(QNetworkReply::NetworkError code, const QString& qtText) {
    switch (code) {
        case QNetworkReply::ConnectionRefusedError:
            return QStringLiteral("未能连接到服务器。");
        case QNetworkReply::HostNotFoundError:
            return QStringLiteral("未能找到使用指定主机名的服务器。");
        case QNetworkReply::TimeoutError:
            return QStringLiteral("请求超时。");
        case QNetworkReply::RemoteHostClosedError:
            return QStringLiteral("网络连接已中断。");
        case QNetworkReply::SslHandshakeFailedError:
            return QStringLiteral("发生了SSL错误，无法建立与该服务器的安全连接。");
        default:
            return QStringLiteral("网络错误（%1）").arg(qtText);
    }
}

struct OriginSetting {
    std::mutex lock;
    std::optional<QString> origin;  // an override made by setPlatformOrigin()
};

OriginSetting& originSetting() {
    static OriginSetting setting;
    return setting;
}

// What ended an exchange early, set the moment it is known.
struct ReplyLimits {
    bool timedOut = false;
    bool tooLarge = false;
    bool redirectRefused = false;
};

// A redirect is followed only to the same origin (scheme, host and port),
// so the token never reaches another server, and only for a request without
// a body: Qt turns a POST into a GET for 301, 302 and 303 (which would answer
// an update with whatever the target gives for a read), and cannot send the
// body again for 307 and 308.
bool redirectIsFollowed(const QUrl& from, const QUrl& to, const QByteArray& method) {
    const auto port = [](const QUrl& url) { return url.port(url.scheme() == QLatin1String("https") ? 443 : 80); };
    const bool sameOrigin = from.scheme() == to.scheme() &&
                            from.host().compare(to.host(), Qt::CaseInsensitive) == 0 && port(from) == port(to);
    return sameOrigin && (method == "GET" || method == "HEAD");
}

}  // namespace

struct PttApiService::State {
    mutable std::mutex baseURLLock;
    QString baseURL;
    mutable std::mutex tokenLock;
    std::optional<QString> token;
    std::atomic<int64_t> limitMs{kExchangeTimeLimit.count()};
    // The network session; used and destroyed on the service's thread.
    QNetworkAccessManager session;

    QString readBaseURL() const {
        std::lock_guard guard(baseURLLock);
        return baseURL;
    }
    std::optional<QString> readToken() const {
        std::lock_guard guard(tokenLock);
        return token;
    }
    void writeToken(std::optional<QString> value) {
        std::lock_guard guard(tokenLock);
        token = std::move(value);
    }
};

PttApiService::PttApiService() : state_(std::make_shared<State>()) {
    state_->baseURL = platformOrigin();
}

PttApiService::~PttApiService() = default;

void PttApiService::setServerUrl(const QString& url) {
    QString stored = withoutFinalSlash(url);
    std::lock_guard guard(state_->baseURLLock);
    state_->baseURL = std::move(stored);
}

QString PttApiService::getServerUrl() const {
    return state_->readBaseURL();
}

std::optional<QString> PttApiService::currentToken() const {
    return state_->readToken();
}

void PttApiService::replaceToken(std::optional<QString> token) {
    state_->writeToken(std::move(token));
}

void PttApiService::setExchangeTimeLimit(std::chrono::milliseconds limit) {
    state_->limitMs = limit.count();
}

// --- Built-in endpoints ------------------------------------------------------

QString PttApiService::builtInPlatformOrigin() {
    return QStringLiteral(PTT_PLATFORM_ORIGIN);
}

QString PttApiService::defaultVoiceHost() {
    // The voice server of the maker's service lives on the platform's host.
    return QUrl(builtInPlatformOrigin(), QUrl::StrictMode).host();
}

QString PttApiService::platformOrigin() {
    {
        OriginSetting& setting = originSetting();
        std::lock_guard guard(setting.lock);
        if (setting.origin) return *setting.origin;
    }
    const QString fromEnvironment = qEnvironmentVariable("VELTRANO_PLATFORM_ORIGIN");
    if (!fromEnvironment.isEmpty() && httpUrl(fromEnvironment)) return withoutFinalSlash(fromEnvironment);
    return builtInPlatformOrigin();
}

bool PttApiService::setPlatformOrigin(const QString& origin) {
    std::optional<QString> value;
    if (!origin.isEmpty()) {
        if (!httpUrl(origin)) return false;
        value = withoutFinalSlash(origin);
    }
    OriginSetting& setting = originSetting();
    std::lock_guard guard(setting.lock);
    setting.origin = std::move(value);
    return true;
}

// --- The request frame -------------------------------------------------------

QCoro::Task<PttApiService::HttpReply> PttApiService::exchange(Request request) {
    return exchangeOn(state_, std::move(request));
}

QCoro::Task<PttApiService::HttpReply> PttApiService::exchangeOn(std::shared_ptr<State> state, Request request) {
    // 1. Token: read before the base URL, held only for the read.
    std::optional<QString> token;
    if (request.sendsToken) {
        token = state->readToken();
        if (!token) throw PttApiError::notAuthenticated();
    }

    // 2. URL: base URL and path as text, parsed as a whole.
    const QString text = state->readBaseURL() + request.path;
    const std::optional<QUrl> url = httpUrl(text);
    if (!url) throw PttApiError::invalidURL(text);

    // 3. Request headers. The token goes out exactly as stored.
    QNetworkRequest networkRequest(*url);
    networkRequest.setRawHeader("Accept", "application/json");
    if (request.body) networkRequest.setRawHeader("Content-Type", "application/json");
    if (token) {
        // A null value would drop the header; an empty token is still sent.
        QByteArray value = token->toUtf8();
        if (value.isNull()) value = QByteArray("");
        networkRequest.setRawHeader("x-token", value);
    }

    // Redirects are judged one by one (below): only those of a GET within
    // the origin are followed.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::UserVerifiedRedirectPolicy);

    // 4 and 5. One exchange, bounded as a whole: Qt's transfer time-out
    // restarts with every received byte, so a slow trickle would never end.
    QNetworkReply* reply = request.body
                               ? state->session.sendCustomRequest(networkRequest, request.method, *request.body)
                               : state->session.sendCustomRequest(networkRequest, request.method);
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply,
                                                                         [](QNetworkReply* r) { r->deleteLater(); });
    // Qt holds no more than this of the body unread: the rest waits in the
    // socket until it is read below, so an oversized reply costs the cap at most.
    reply->setReadBufferSize(kReplyReadChunkBytes);

    ReplyLimits limits;
    QByteArray body;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    // Aborts are queued: abort() finishes the reply, which resumes this
    // coroutine at once, and it must not resume inside a signal of an object
    // that it is about to destroy. The flags are set at once, so a reply that
    // finishes before the abort runs is still judged by them.
    const auto abortLater = [reply] { QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection); };
    QObject::connect(&deadline, &QTimer::timeout, reply, [&limits, abortLater] {
        limits.timedOut = true;
        abortLater();
    });
    // The body is counted as it is read; nothing past the cap is kept.
    const auto readBody = [reply, &body, &limits, abortLater] {
        if (limits.tooLarge || !reply->isOpen()) return;
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if (announced.isValid() && announced.toLongLong() > kMaxReplyBytes) limits.tooLarge = true;
        const qint64 available = reply->bytesAvailable();
        if (!limits.tooLarge && body.size() + available > kMaxReplyBytes) limits.tooLarge = true;
        if (limits.tooLarge) {
            body.clear();
            body.squeeze();
            abortLater();
            return;
        }
        body.append(reply->read(available));
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, readBody);
    const QUrl origin = *url;
    const QByteArray method = request.method;
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, origin, method, &limits, abortLater](const QUrl& to) {
        if (redirectIsFollowed(origin, to, method)) {
            emit reply->redirectAllowed();
            return;
        }
        limits.redirectRefused = true;
        abortLater();
    });
    deadline.start(std::chrono::milliseconds(state->limitMs.load()));

    co_await reply;
    deadline.stop();
    readBody();

    const QString label = QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path;
    const QNetworkReply::NetworkError error = reply->error();
    if (limits.tooLarge) {
        log().error(QStringLiteral("[PttApi] %1 回复过大").arg(label).toStdString());
        throw NetworkTransportError(QNetworkReply::UnknownContentError, QStringLiteral("服务器的回复过大。"));
    }
    if (limits.redirectRefused) {
        log().error(QStringLiteral("[PttApi] %1 拒绝重定向").arg(label).toStdString());
        throw NetworkTransportError(QNetworkReply::InsecureRedirectError, QStringLiteral("服务器把请求转到了别处，已拒绝。"));
    }
    if (limits.timedOut && error == QNetworkReply::OperationCanceledError) {
        log().error(QStringLiteral("[PttApi] %1 超时").arg(label).toStdString());
        throw NetworkTransportError(QNetworkReply::TimeoutError, transportDescription(QNetworkReply::TimeoutError, {}),
                                    true);
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt names some failures of its own with the codes of HTTP statuses (a
    // body that will not unpack is an "unknown content" error): only a reply
    // whose status is an HTTP error is left to the status checks.
    const bool statusError = isHttpStatusError(error) && status.toInt() >= 400;
    if (!status.isValid() || (error != QNetworkReply::NoError && !statusError)) {
        const QString description = transportDescription(error, reply->errorString());
        log().error(QStringLiteral("[PttApi] %1 传输失败: %2").arg(label, description).toStdString());
        throw NetworkTransportError(error, description, error == QNetworkReply::TimeoutError);
    }
    HttpReply result{status.toInt(), std::move(body)};
    log().debug(QStringLiteral("[PttApi] %1 → %2").arg(label).arg(result.status).toStdString());
    co_return result;
}

void PttApiService::checkStatus(State& state, const HttpReply& reply, StatusCheck check) {
    switch (check) {
        case StatusCheck::checkResponse:
            if (reply.status >= 200 && reply.status <= 299) return;
            if (reply.status == 401 || reply.status == 403) {
                state.writeToken(std::nullopt);
                throw PttApiError::tokenExpired();
            }
            throw PttApiError::networkError();
        case StatusCheck::exact200:
            if (reply.status == 200) return;
            throw PttApiError::networkError();
    }
    throw PttApiError::networkError();
}

QJsonObject PttApiService::readObject(const QByteArray& body) {
    QJsonParseError error{};
    const QJsonDocument document = peerJsonFromUtf8(body, &error);
    if (error.error != QJsonParseError::NoError) throw JsonReaderError(error);
    if (document.isArray()) throw PttApiError::parseError();
    if (!document.isObject()) {
        // The reader knows only objects and arrays at the top level.
        QJsonParseError bare{};
        bare.error = QJsonParseError::IllegalValue;
        throw JsonReaderError(bare);
    }
    return document.object();
}

QByteArray PttApiService::jsonBody(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QCoro::Task<QJsonObject> PttApiService::send(Request request, StatusCheck check) {
    return sendOn(state_, std::move(request), check);
}

QCoro::Task<QJsonObject> PttApiService::sendOn(std::shared_ptr<State> state, Request request, StatusCheck check) {
    const HttpReply reply = co_await exchangeOn(state, std::move(request));
    checkStatus(*state, reply, check);
    co_return readObject(reply.body);
}

// --- Session -----------------------------------------------------------------

QCoro::Task<LoginResult> PttApiService::login(QString username, QString password) {
    std::shared_ptr<State> state = state_;
    Request request;
    request.path = QStringLiteral("/user/login");
    request.sendsToken = false;
    request.body =
        jsonBody(QJsonObject{{QStringLiteral("username"), username}, {QStringLiteral("password"), password}});
    const HttpReply reply = co_await exchangeOn(state, std::move(request));
    checkStatus(*state, reply, StatusCheck::exact200);
    const QJsonObject object = readObject(reply.body);
    if (!apijson::isSuccess(object)) throw apijson::envelopeFailure(object, QStringLiteral("登录失败"));

    std::optional<QString> token;
    if (const auto data = apijson::object(object.value(QLatin1String("data")))) {
        token = apijson::text(data->value(QLatin1String("token")));
    }
    if (!token || token->isEmpty()) throw PttApiError::serverError(QStringLiteral("用户名或密码错误"));
    state->writeToken(*token);
    co_return LoginResult{*token};
}

QCoro::Task<UserInfo> PttApiService::getUserInfo() {
    Request request;
    request.method = "GET";
    request.path = QStringLiteral("/user/info");
    request.body = std::nullopt;
    const QJsonObject object = co_await send(std::move(request), StatusCheck::checkResponse);
    if (!apijson::isSuccess(object)) throw apijson::envelopeFailure(object, QStringLiteral("获取用户信息失败"));
    const auto data = apijson::object(object.value(QLatin1String("data")));
    if (!data) throw PttApiError::parseError();
    co_return UserInfo::fromJson(*data);
}

QCoro::Task<void> PttApiService::changePassword(int64_t userId, QString newPassword) {
    Request request;
    request.path = QStringLiteral("/user/password");
    request.body = jsonBody(
        QJsonObject{{QStringLiteral("id"), static_cast<qint64>(userId)}, {QStringLiteral("password"), newPassword}});
    const QJsonObject object = co_await send(std::move(request), StatusCheck::exact200);
    if (!apijson::isSuccess(object)) throw apijson::envelopeFailure(object, QStringLiteral("修改密码失败"));
}

void PttApiService::logout() {
    state_->writeToken(std::nullopt);
}

// --- Public server list and voice host ---------------------------------------

QCoro::Task<QList<PlatformServer>> PttApiService::fetchPlatformList() {
    // A session of its own, dropped when the operation ends; no token.
    auto state = std::make_shared<State>();
    state->baseURL = platformOrigin();
    Request request;
    request.path = QStringLiteral("/platform/list");
    request.sendsToken = false;
    const HttpReply reply = co_await exchangeOn(state, std::move(request));
    checkStatus(*state, reply, StatusCheck::exact200);
    const QJsonObject object = readObject(reply.body);
    if (!apijson::isSuccess(object, /*alsoAlternateCode=*/false)) {
        throw apijson::envelopeFailure(object, QStringLiteral("获取服务器列表失败"));
    }
    QList<PlatformServer> servers;
    for (const QJsonObject& row : apijson::rows(object.value(QLatin1String("data")), {apijson::RowPlace::itemsArray})) {
        if (auto server = PlatformServer::fromJson(row)) servers.append(std::move(*server));
    }
    co_return servers;
}

QString PttApiService::extractUdpHost() const {
    const QUrl url(state_->readBaseURL(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return defaultVoiceHost();
    return url.host();
}

}  // namespace ptt
