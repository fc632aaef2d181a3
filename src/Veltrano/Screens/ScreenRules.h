#pragma once

// What the root, login and server screens decide, as plain functions over
// plain values, so that every rule is tested without a window. The QML files
// only lay out and bind to the results.

#include <QColor>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <optional>

namespace ptt::screens {

// ---- numbers typed by the user

// Digits only with one optional leading "+", leading zeros allowed, the
// value at most `max`; anything else (spaces, letters, a lone sign, a minus,
// an overflow) gives nothing. No locale is involved.
std::optional<uint64_t> parseStrictUnsigned(const QString& text, uint64_t max);
// The same rule read as a count: anything that does not parse is 0.
int64_t strictIntOrZero(const QString& text);
// Spaces and tabs removed at both ends; line breaks stay.
QString trimSpacesAndTabs(const QString& text);

// ---- texts from peers

// A text from outside as a screen lays it out: at most `maxLines` lines and
// `maxChars` characters, cut with "…" where it was cut (never inside a
// surrogate pair), so that no peer can make a layout grow without bound.
QString cutForLayout(const QString& text, qsizetype maxChars, qsizetype maxLines);

// ---- root view: tabs and full-screen modes

enum class FullScreenMode { none, conference, multiSpeaker, kzvdmr, yaesu };

struct GroupRef {
    int64_t id = 0;
    int64_t type = 0;
};

// The group a `currentGroup` value of the view model names: a map or an
// object with "id" and "type"; nothing for an absent or empty value.
std::optional<GroupRef> groupRefFrom(const QVariant& group);

// The conference (type 7), multi-speaker (type 10) and DMR (id -1) screens
// take the talk tab; the radio panel only when none of them does and the
// voice style is exactly "yaesu". Every other tab shows no full screen.
FullScreenMode fullScreenMode(int selectedTab, const std::optional<GroupRef>& group, const QString& voiceUIStyle);
// The talk tab draws nothing of its own while a group kind owns the screen.
bool talkTabShowsVoiceTab(const std::optional<GroupRef>& group);
QString fullScreenModeName(FullScreenMode mode);

// ---- header

QColor groupTypeAccentColor(int64_t type);
// "CALL-7": the key of a station everywhere (header, map).
QString stationKey(const QString& callSign, int64_t ssid);

// ---- header

// The server the header names: the one chosen in the picker; else, while the
// link is up, the listed server (public, then custom) at the connected host
// and port, or the host itself; else none: "未连接" over "—".
struct HeaderServer {
    QString name;
    QString host;
};
HeaderServer headerServer(const QVariantMap& selected, bool isConnected, const QString& host, int port,
                          const QVariantList& publicServers, const QVariantList& customServers);

// ---- login screen

enum class ServerStatus { loading, failed, available, empty };
ServerStatus serverStatus(bool isLoading, bool hasError, bool hasServers);
QColor serverStatusColor(ServerStatus status);
bool loginButtonEnabled(bool isLoggingIn, bool agreedToTerms);
// "自定义" for a custom server, else online "/" total " 在线".
QString onlineInfo(const QVariantMap& server);
// What the server row of the login form says when no server is selected.
QString serverRowPlaceholder(bool isLoadingServers);

// ---- server picker

// Stable by "online", most first; equal counts keep the platform's order.
QVariantList sortedServers(const QVariantList& servers);
// The add form's first failing rule, or nothing.
std::optional<QString> customServerValidationError(const QString& host, const QString& port);
// Rows are marked by id (host ":" port), so a custom and a public server
// with the same address are both marked.
bool isSelectedServer(const QVariant& selected, const QVariantMap& row);
QString serverId(const QVariantMap& server);

}  // namespace ptt::screens
