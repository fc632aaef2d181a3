/*
 * Builds the texts of the client's exception types and turns a caught exception back into text for
 * display. A PttApiError passes its kind and payload through one describing function, once for
 * what() and again for errorDescription(), so the two agree. The transport and JSON reader errors
 * fix their text at construction and keep the machine-readable code beside it.
 */
#include "PTTInfra/Services/PttApiError.h"

namespace ptt {

namespace {

// The payload shows up only for serverError, where it is the whole text, and for invalidURL, where
// it follows a prefix.
QString describe(PttApiError::Kind kind, const QString& payload) {
    switch (kind) {
        case PttApiError::Kind::serverError:
            return payload;
        case PttApiError::Kind::invalidURL:
            return QStringLiteral("无效的 URL: ") + payload;
        case PttApiError::Kind::networkError:
            return QStringLiteral("网络请求失败");
        case PttApiError::Kind::parseError:
            return QStringLiteral("数据解析失败");
        case PttApiError::Kind::notAuthenticated:
            return QStringLiteral("未登录");
        case PttApiError::Kind::tokenExpired:
            return QStringLiteral("登录已过期，请重新登录");
    }
    return QStringLiteral("网络请求失败");
}

}  // namespace

// The base class is initialised before the members, so describe reads the payload before it is
// moved into payload_.
PttApiError::PttApiError(Kind kind, QString payload)
    : std::runtime_error(describe(kind, payload).toStdString()), kind_(kind), payload_(std::move(payload)) {}

QString PttApiError::errorDescription() const {
    return describe(kind_, payload_);
}

// Gives fixed identifiers, independent of the Chinese texts and the payload.
const char* toString(PttApiError::Kind kind) noexcept {
    switch (kind) {
        case PttApiError::Kind::serverError:
            return "serverError";
        case PttApiError::Kind::invalidURL:
            return "invalidURL";
        case PttApiError::Kind::networkError:
            return "networkError";
        case PttApiError::Kind::parseError:
            return "parseError";
        case PttApiError::Kind::notAuthenticated:
            return "notAuthenticated";
        case PttApiError::Kind::tokenExpired:
            return "tokenExpired";
    }
    return "unknown";
}

NetworkTransportError::NetworkTransportError(QNetworkReply::NetworkError code, QString description, bool timedOut)
    : std::runtime_error(description.toStdString()), code_(code), timedOut_(timedOut) {}

JsonReaderError::JsonReaderError(const QJsonParseError& error)
    : std::runtime_error(QStringLiteral("未能读取数据，因为它的格式不正确（%1，位置 %2）")
                             .arg(error.errorString())
                             .arg(error.offset)
                             .toStdString()),
      code_(error.error),
      offset_(error.offset) {}

QString describeError(const std::exception& error) {
    // A PttApiError rebuilds its QString from kind and payload. Other exceptions are read through
    // what(), which must hold UTF-8.
    if (const auto* api = dynamic_cast<const PttApiError*>(&error)) return api->errorDescription();
    return QString::fromUtf8(error.what());
}

}  // namespace ptt
