#pragma once

#include <QJsonParseError>
#include <QNetworkReply>
#include <QString>

#include <stdexcept>

namespace ptt {

// The platform client's own failures. what() is the UTF-8 form of
// errorDescription(), the Chinese text shown to users.
class PttApiError : public std::runtime_error {
public:
    enum class Kind { serverError, invalidURL, networkError, parseError, notAuthenticated, tokenExpired };

    static PttApiError serverError(QString message) { return {Kind::serverError, std::move(message)}; }
    static PttApiError invalidURL(QString url) { return {Kind::invalidURL, std::move(url)}; }
    static PttApiError networkError() { return {Kind::networkError, {}}; }
    static PttApiError parseError() { return {Kind::parseError, {}}; }
    static PttApiError notAuthenticated() { return {Kind::notAuthenticated, {}}; }
    static PttApiError tokenExpired() { return {Kind::tokenExpired, {}}; }

    Kind kind() const noexcept { return kind_; }
    // The server's message for serverError, the URL text for invalidURL,
    // empty for the others.
    const QString& payload() const noexcept { return payload_; }
    QString errorDescription() const;
    bool isTokenExpired() const noexcept { return kind_ == Kind::tokenExpired; }

    friend bool operator==(const PttApiError& a, const PttApiError& b) {
        return a.kind_ == b.kind_ && a.payload_ == b.payload_;
    }

private:
    PttApiError(Kind kind, QString payload);

    Kind kind_;
    QString payload_;
};

const char* toString(PttApiError::Kind kind) noexcept;

// A failure of the HTTP transport (no connection, host not found, time-out,
// a reply that is not well-formed HTTP), passed on unchanged by the platform
// operations. Kept apart from PttApiError so that callers can tell them apart.
class NetworkTransportError : public std::runtime_error {
public:
    NetworkTransportError(QNetworkReply::NetworkError code, QString description, bool timedOut = false);

    QNetworkReply::NetworkError code() const noexcept { return code_; }
    bool isTimeout() const noexcept { return timedOut_; }
    QString errorDescription() const { return QString::fromUtf8(what()); }

private:
    QNetworkReply::NetworkError code_;
    bool timedOut_;
};

// The JSON reader's refusal of a reply body (not JSON, or a bare value at the
// top level), passed on unchanged by the platform operations.
class JsonReaderError : public std::runtime_error {
public:
    explicit JsonReaderError(const QJsonParseError& error);

    QJsonParseError::ParseError code() const noexcept { return code_; }
    int offset() const noexcept { return offset_; }
    QString errorDescription() const { return QString::fromUtf8(what()); }

private:
    QJsonParseError::ParseError code_;
    int offset_;
};

// The text a caller shows for any error of a platform operation.
QString describeError(const std::exception& error);

}  // namespace ptt
