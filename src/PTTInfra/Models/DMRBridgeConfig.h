#pragma once

// The settings of the DMR bridge: where the bridge server is, who the
// operator is on the DMR network, and which network, master server, talk
// group, colour code and slot to use; plus the device token that identifies
// this installation to the bridge server.
//
// Stored in two places: the ordinary fields as one JSON document under the
// settings key "kzvdmr_bridge_config" (the hotspot password and the device
// token always written there as empty strings), and the two secrets as the
// keychain items "kzvdmr_password" and "kzvdmr_device_token".
//
// load() and save() run on the caller's thread (the keychain needs a Qt event
// dispatcher there, normally the main thread): an unreadable store gives the
// defaults; save() reports whether the keychain took the secrets.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <array>
#include <optional>

#include <QCoroTask>

class QSettings;

namespace ptt {

class KeychainHelper;

// The group id under which the DMR bridge appears as a pseudo-group and room.
inline constexpr int kKZVDMRRoomID = -1;

// The DMR networks the bridge can reach, each with its preset master server.
enum class DMRNetworkType { brandmeister, freedmr, tgif, hblink, dmr8601, xlx };

namespace dmr_network {
inline constexpr std::array<DMRNetworkType, 6> allCases = {
    DMRNetworkType::brandmeister, DMRNetworkType::freedmr, DMRNetworkType::tgif,
    DMRNetworkType::hblink,       DMRNetworkType::dmr8601, DMRNetworkType::xlx};

// "brandmeister", "freedmr", "tgif", "hblink", "8601", "xlx".
QString rawValue(DMRNetworkType type);
// Exactly the six raw values; anything else gives nothing.
std::optional<DMRNetworkType> fromRawValue(const QString& raw);
// The identity of a case is its raw value.
inline QString id(DMRNetworkType type) { return rawValue(type); }
QString displayName(DMRNetworkType type);
// Empty for the networks without a public master server.
QString defaultServer(DMRNetworkType type);
int defaultPort(DMRNetworkType type);
// One line of help shown with the network choice.
QString hint(DMRNetworkType type);
}  // namespace dmr_network

// A talk group announced by the bridge.
struct TGItem {
    int tgID = 0;
    QString name;

    int id() const { return tgID; }
    friend bool operator==(const TGItem&, const TGItem&) = default;

    // {"tgID": ..., "name": ...}
    QJsonObject toJson() const;
    static std::optional<TGItem> fromJson(const QJsonObject& object);
};

struct DMRBridgeConfig {
    static const QString defaultBridgeServer;
    static const QString defaultDmrServer;
    static constexpr int defaultBridgePort = 443;
    static constexpr int defaultDmrPort = 62031;
    static constexpr int defaultTalkgroup = 46001;
    static constexpr int defaultColorCode = 1;
    static constexpr int defaultSlot = 2;

    // Settings key and keychain items (listed with the app's other stored
    // keys in its table of them).
    static constexpr const char* settingsKeyName = "kzvdmr_bridge_config";
    static constexpr const char* passwordKeyName = "kzvdmr_password";
    static constexpr const char* deviceTokenKeyName = "kzvdmr_device_token";
    static const QString settingsKey;
    static const QString passwordKey;
    static const QString deviceTokenKey;

    QString bridgeServer = defaultBridgeServer;
    int bridgePort = defaultBridgePort;
    QString callsign;
    int dmrID = 0;
    // The hotspot password of the DMR master server. There is no built-in
    // one: the operator enters it in the settings.
    QString password;
    int talkgroup = defaultTalkgroup;
    QString deviceToken;
    DMRNetworkType networkType = DMRNetworkType::brandmeister;
    QString dmrServer = defaultDmrServer;
    int dmrPort = defaultDmrPort;
    int colorCode = defaultColorCode;
    int slot = defaultSlot;
    int essid = 0;
    QString module;
    QString bmOptions;

    friend bool operator==(const DMRBridgeConfig&, const DMRBridgeConfig&) = default;

    // What a load found: the stored settings completed from the keychain,
    // or the defaults, and which secrets the keychain could not give.
    struct LoadResult;
    // The stored settings completed from the keychain, or the defaults. Only
    // a configured bridge reads the keychain: the device token, which a load
    // that finds the keychain without one makes (a lower-case UUID) and
    // stores, and the password; an unconfigured one leaves both empty and
    // only asks whether there is a keyring at all (no window opens). A
    // keychain that cannot look (locked and not unlocked, no answer in time,
    // an error) makes no token and writes nothing: the secrets it could not
    // give are told, the token left empty and the password the record's own.
    // The keychain answers asynchronously, so both are coroutines; the
    // settings and the keychain must outlive them. The settings are the
    // app's own store (the caller names the file).
    static QCoro::Task<LoadResult> load(QSettings& settings, KeychainHelper& keychain);
    // What a save did with the secrets: the device token the bridge has now
    // (for a configured one without a token, the keychain's if it holds one,
    // else one made now, so a session keeps one token however often it
    // saves; empty when the keychain could not say whether it holds one),
    // and whether the keychain took the token and the password (false when
    // it is locked, missing or refusing: both then live only as long as the
    // settings in memory).
    struct SaveResult {
        QString deviceToken;
        bool secretsStored = true;
        // The keychain's password, read because the settings' own stood in
        // for one that could not be read (`passwordKnown` false).
        std::optional<QString> storedPassword;
        // The keychain could not answer and its unlock window is still open:
        // it may yet be unlocked there (KeychainHelper::unlockWindowClosed).
        bool keyringWaiting = false;
        // There is no keyring at all: the secrets live only as long as the
        // settings in memory, and the next start makes a new token.
        bool keyringMissing = false;
    };
    // Writes the JSON (secrets blanked) at once, then, for a configured
    // bridge, the device token and the password to the keychain. With
    // `passwordKnown` false the settings' password stands in for one the
    // keychain could not give: the keychain's own stays when it has one.
    // Nothing of the keychain's is written over on a guess.
    QCoro::Task<SaveResult> save(QSettings& settings, KeychainHelper& keychain, bool passwordKnown = true) const;

    // Enough to open a bridge link: a bridge server, a callsign and a DMR id
    // above 0.
    bool isConfigured() const;
    // "ws" only for the loopback and private-network IPv4 hosts (localhost,
    // 127.0.0.1, 10.0.0.0/8 and 192.168.0.0/16 literals), else "wss": the
    // first frame carries the hotspot password and the device token.
    QString wsScheme() const;
    // scheme://bridgeServer:bridgePort/ws/voice, the server as entered.
    QString wsURL() const;
    // The body of the "config" message that opens every bridge link.
    QJsonObject toConfigMessage() const;

    // The stored JSON form: all fifteen keys. decode() needs every key with
    // its JSON type and a known network; anything else gives nothing.
    QJsonObject toJson() const;
    static std::optional<DMRBridgeConfig> fromJson(const QJsonObject& object);
    static std::optional<DMRBridgeConfig> decode(const QByteArray& json);
};

// Where the device token is kept: in the keyring (or on its way there, or
// there but unreadable for now), which outlives a reinstall; for this run
// only, because the keyring did not take the last save's; or nowhere: there
// is no keyring, so every start makes a new one.
enum class DeviceTokenKeeping { keyring, notStored, noKeyring };

struct DMRBridgeConfig::LoadResult {
    DMRBridgeConfig config;
    // The keychain could not give the device token (it is empty) or the
    // password (it is the record's): it could not look, which says nothing
    // of what it holds.
    bool tokenUnknown = false;
    bool passwordUnknown = false;
    // ... and its unlock window is still open: it may yet be unlocked there.
    bool keyringWaiting = false;
    // There is no keyring at all: the token is new (made for this run), and
    // the password the record's own; for a bridge not set up yet, the token
    // its setup makes will last that run only.
    bool keyringMissing = false;
};

}  // namespace ptt
