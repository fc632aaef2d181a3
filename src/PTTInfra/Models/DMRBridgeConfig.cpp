/*
 * Turns the bridge settings into their stored form and back, and into what opens a bridge link. A
 * load decodes the JSON record strictly, falls back to the defaults when that fails, and adds the
 * secrets from the keychain once the bridge counts as configured. A save goes the other way: the
 * record with blanked secrets first, then the keychain items. The URL and the config message are
 * built from the fields as they stand in memory, so they need the secrets a load or save has
 * filled in.
 */
#include "PTTInfra/Models/DMRBridgeConfig.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QSettings>
#include <QStringList>

#include <cmath>
#include <limits>

#include "PTTInfra/Network/ShownPeerText.h"
#include "PTTInfra/Runtime/Uuid.h"
#include "PTTInfra/Storage/KeychainHelper.h"

namespace ptt {

namespace {

// Public hosts of the presets. The bridge server is the maker's; the master
// servers are the networks' own.
const QString kBrandmeisterMaster = QStringLiteral("4601.master.brandmeister.network");
const QString kFreeDMRServer = QStringLiteral("freedmr.cymru");
const QString kTGIFServer = QStringLiteral("tgif.network");
const QString kBrandmeisterSelfCare = QStringLiteral("brandmeister.network");

}  // namespace

const QString DMRBridgeConfig::defaultBridgeServer = QStringLiteral("dmr.morvane.example");
// Statics within one source file are initialised from top to bottom, so kBrandmeisterMaster has to
// stay above this copy of it.
const QString DMRBridgeConfig::defaultDmrServer = kBrandmeisterMaster;
const QString DMRBridgeConfig::settingsKey = QString::fromLatin1(settingsKeyName);
const QString DMRBridgeConfig::passwordKey = QString::fromLatin1(passwordKeyName);
const QString DMRBridgeConfig::deviceTokenKey = QString::fromLatin1(deviceTokenKeyName);

namespace dmr_network {

// These strings go both into the stored record and into the config message. Changing one makes
// records that hold the old string undecodable, and a load then falls back to the defaults.
QString rawValue(DMRNetworkType type) {
    switch (type) {
        case DMRNetworkType::brandmeister: return QStringLiteral("brandmeister");
        case DMRNetworkType::freedmr: return QStringLiteral("freedmr");
        case DMRNetworkType::tgif: return QStringLiteral("tgif");
        case DMRNetworkType::hblink: return QStringLiteral("hblink");
        case DMRNetworkType::dmr8601: return QStringLiteral("8601");
        case DMRNetworkType::xlx: return QStringLiteral("xlx");
    }
    // With no default case, the compiler can warn about an enumerator that the switch lacks; only
    // a value outside the enumerators gets here.
    return {};
}

// Compares with the output of rawValue() for each entry of allCases, so the two directions cannot
// drift apart. A network left out of allCases could be written but not read back. The match is
// exact: "xlx" is found, "XLX" is not.
std::optional<DMRNetworkType> fromRawValue(const QString& raw) {
    for (DMRNetworkType type : allCases) {
        if (rawValue(type) == raw) return type;
    }
    return std::nullopt;
}

QString displayName(DMRNetworkType type) {
    switch (type) {
        case DMRNetworkType::brandmeister: return QStringLiteral("BrandMeister");
        case DMRNetworkType::freedmr: return QStringLiteral("FreeDMR");
        case DMRNetworkType::tgif: return QStringLiteral("TGIF");
        case DMRNetworkType::hblink: return QStringLiteral("HBLink (自建)");
        case DMRNetworkType::dmr8601: return QStringLiteral("8601 国服");
        case DMRNetworkType::xlx: return QStringLiteral("XLX 反射器");
    }
    return {};
}

QString defaultServer(DMRNetworkType type) {
    switch (type) {
        case DMRNetworkType::brandmeister: return kBrandmeisterMaster;
        case DMRNetworkType::freedmr: return kFreeDMRServer;
        case DMRNetworkType::tgif: return kTGIFServer;
        case DMRNetworkType::hblink:
        case DMRNetworkType::dmr8601:
        case DMRNetworkType::xlx: return {};
    }
    return {};
}

int defaultPort(DMRNetworkType type) {
    switch (type) {
        case DMRNetworkType::dmr8601: return 62035;
        case DMRNetworkType::xlx: return 62030;
        // Unlike the other switches, this one has a default, so a new network takes 62031 without
        // a compiler warning.
        default: return 62031;
    }
}

QString hint(DMRNetworkType type) {
    switch (type) {
        case DMRNetworkType::brandmeister:
            return QStringLiteral("全球最大 DMR 网络（需在 ") + kBrandmeisterSelfCare + QStringLiteral(" 注册）");
        case DMRNetworkType::freedmr: return QStringLiteral("BrandMeister 中国镜像，协议兼容");
        case DMRNetworkType::tgif: return QStringLiteral("TGIF 北美爱好者网络");
        case DMRNetworkType::hblink: return QStringLiteral("自建 HBLink 服务器，端口/密码自行约定");
        case DMRNetworkType::dmr8601: return QStringLiteral("国内 8601 私网，DMRD 帧需附加 BER+RSSI（55 字节）");
        case DMRNetworkType::xlx: return QStringLiteral("XLX 反射器，需要选择模块字母（A-Z）");
    }
    return {};
}

}  // namespace dmr_network

namespace {

// A JSON number that is a whole number within int's range (a stored
// setting of another type or size is a decoding failure, not a truncation).
std::optional<int> wholeInt(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const double d = value.toDouble();
    if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
    // The range is checked before the cast because converting an out-of-range double to int is
    // undefined behaviour. 2147483647 passes and 2147483648 is refused; both are exact in a
    // double.
    if (d < static_cast<double>(std::numeric_limits<int>::min()) ||
        d > static_cast<double>(std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    return static_cast<int>(d);
}

// A missing key yields an undefined value, which is not a string, so it fails just like a wrong
// type. An empty string is valid, which lets a record with blanked secrets decode.
std::optional<QString> text(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

std::optional<int> integer(const QJsonObject& object, const char* key) {
    return wholeInt(object.value(QLatin1String(key)));
}

// Four dotted decimal octets, each 0...255 with one to three digits.
std::optional<std::array<int, 4>> ipv4Literal(const QString& host) {
    // The split keeps empty parts, so "10..0.1" still gives four parts and is refused below for
    // the empty one, while a trailing dot makes five.
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4) return std::nullopt;
    std::array<int, 4> octets{};
    for (int i = 0; i < 4; ++i) {
        const QString& part = parts[i];
        // Three digits at most keep the running value at 999 or less, so it cannot overflow before
        // the 255 check.
        if (part.isEmpty() || part.size() > 3) return std::nullopt;
        int value = 0;
        for (QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
            // For "192" the value goes 1, 19, 192. Leading zeros are read as decimal, so "010" is
            // 10.
            value = value * 10 + (c.unicode() - '0');
        }
        if (value > 255) return std::nullopt;
        octets[static_cast<size_t>(i)] = value;
    }
    return octets;
}

}  // namespace

QJsonObject TGItem::toJson() const {
    return QJsonObject{{QStringLiteral("tgID"), tgID}, {QStringLiteral("name"), name}};
}

std::optional<TGItem> TGItem::fromJson(const QJsonObject& object) {
    auto id = integer(object, "tgID");
    auto itemName = text(object, "name");
    if (!id || !itemName) return std::nullopt;
    return TGItem{*id, *itemName};
}

// Writes the secrets as the object holds them; save() calls this on a copy whose secrets are
// cleared. The key names must match those in fromJson().
QJsonObject DMRBridgeConfig::toJson() const {
    return QJsonObject{
        {QStringLiteral("bridgeServer"), bridgeServer},
        {QStringLiteral("bridgePort"), bridgePort},
        {QStringLiteral("callsign"), callsign},
        {QStringLiteral("dmrID"), dmrID},
        {QStringLiteral("password"), password},
        {QStringLiteral("talkgroup"), talkgroup},
        {QStringLiteral("deviceToken"), deviceToken},
        {QStringLiteral("networkType"), dmr_network::rawValue(networkType)},
        {QStringLiteral("dmrServer"), dmrServer},
        {QStringLiteral("dmrPort"), dmrPort},
        {QStringLiteral("colorCode"), colorCode},
        {QStringLiteral("slot"), slot},
        {QStringLiteral("essid"), essid},
        {QStringLiteral("module"), module},
        {QStringLiteral("bmOptions"), bmOptions},
    };
}

std::optional<DMRBridgeConfig> DMRBridgeConfig::fromJson(const QJsonObject& o) {
    auto bridgeServer = text(o, "bridgeServer");
    auto bridgePort = integer(o, "bridgePort");
    auto callsign = text(o, "callsign");
    auto dmrID = integer(o, "dmrID");
    auto password = text(o, "password");
    auto talkgroup = integer(o, "talkgroup");
    auto deviceToken = text(o, "deviceToken");
    auto networkRaw = text(o, "networkType");
    auto dmrServer = text(o, "dmrServer");
    auto dmrPort = integer(o, "dmrPort");
    auto colorCode = integer(o, "colorCode");
    auto slot = integer(o, "slot");
    auto essid = integer(o, "essid");
    auto module = text(o, "module");
    auto bmOptions = text(o, "bmOptions");
    // One absent or mistyped field rejects the whole record. A field added to this list therefore
    // makes records stored without it undecodable, and load() then returns defaults for
    // everything, not just for that field.
    if (!bridgeServer || !bridgePort || !callsign || !dmrID || !password || !talkgroup || !deviceToken ||
        !networkRaw || !dmrServer || !dmrPort || !colorCode || !slot || !essid || !module || !bmOptions) {
        return std::nullopt;
    }
    auto network = dmr_network::fromRawValue(*networkRaw);
    if (!network) return std::nullopt;

    DMRBridgeConfig c;
    c.bridgeServer = *bridgeServer;
    c.bridgePort = *bridgePort;
    c.callsign = *callsign;
    c.dmrID = *dmrID;
    c.password = *password;
    c.talkgroup = *talkgroup;
    c.deviceToken = *deviceToken;
    c.networkType = *network;
    c.dmrServer = *dmrServer;
    c.dmrPort = *dmrPort;
    c.colorCode = *colorCode;
    c.slot = *slot;
    c.essid = *essid;
    c.module = *module;
    c.bmOptions = *bmOptions;
    return c;
}

std::optional<DMRBridgeConfig> DMRBridgeConfig::decode(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = peerJsonFromUtf8(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return fromJson(document.object());
}

namespace {

// The keychain's device token, or one made and stored now when the keychain
// looked and has none; nothing when it could not look.
QCoro::Task<std::optional<QString>> loadOrCreateDeviceToken(KeychainAction& keychain) {
    KeychainAction::Item stored = co_await keychain.read(DMRBridgeConfig::deviceTokenKey);
    if (stored.state == KeychainAction::Item::State::found) co_return std::move(stored.text);
    // Unknown must not be treated as absent: a token made here would be saved over one the
    // keychain may still hold.
    if (stored.state == KeychainAction::Item::State::unknown) co_return std::nullopt;
    // The result of the save below is ignored, so the caller gets a usable token for this run even
    // if the keychain refused it.
    const QString token = QString::fromStdString(Uuid::random().toString()).toLower();
    (void)co_await keychain.save(token, DMRBridgeConfig::deviceTokenKey);
    co_return token;
}

}  // namespace

QCoro::Task<DMRBridgeConfig::LoadResult> DMRBridgeConfig::load(QSettings& settings, KeychainHelper& keychain) {
    LoadResult result;
    DMRBridgeConfig& config = result.config;
    const QVariant stored = settings.value(settingsKey);
    if (stored.isValid()) {
        // Undecodable data gives the defaults and stays where it is.
        if (auto decoded = decode(stored.toByteArray())) config = *decoded;
    }
    // The keychain holds the bridge's secrets only once a bridge is set up;
    // before that none is read (a locked keychain would otherwise prompt at
    // every start). Whether there is a keyring at all is asked all the same,
    // without a window: the screen says from the start where the identifier
    // a setup makes will be kept.
    if (!config.isConfigured()) {
        result.keyringMissing = co_await keychain.keyringMissing();
        co_return result;
    }
    // One action: a locked keyring makes the load wait once, not per item.
    KeychainAction action = keychain.action();
    const std::optional<QString> token = co_await loadOrCreateDeviceToken(action);
    // The keychain's answer replaces whatever token the record carried, and an unknown one leaves
    // it empty.
    config.deviceToken = token.value_or(QString());
    result.tokenUnknown = !token;
    const KeychainAction::Item password = co_await action.read(passwordKey);
    // When the item is absent or unknown the record's own password stays. Only unknown raises the
    // flag below; absent is a definite answer.
    if (password.state == KeychainAction::Item::State::found) config.password = password.text;
    result.passwordUnknown = password.state == KeychainAction::Item::State::unknown;
    result.keyringWaiting = action.keyringWaiting();
    result.keyringMissing = action.keyringMissing();
    co_return result;
}

// This object's fields are read only before the first co_await; after it the code uses local
// copies and the parameters. Anything added further down must keep to that, since the object may
// no longer exist.
QCoro::Task<DMRBridgeConfig::SaveResult> DMRBridgeConfig::save(QSettings& settings, KeychainHelper& keychain,
                                                               bool passwordKnown) const {
    // The record may be gone once the keychain answers: keep what is written.
    const bool configured = isConfigured();
    QString token = deviceToken;
    const QString secret = password;
    // The secrets become empty strings but their keys remain, because fromJson() refuses a record
    // that lacks them.
    DMRBridgeConfig blanked = *this;
    blanked.password.clear();
    blanked.deviceToken.clear();
    settings.setValue(settingsKey, QJsonDocument(blanked.toJson()).toJson(QJsonDocument::Compact));
    // This is the final answer for an unconfigured bridge: the token as held, and secretsStored
    // true because no keychain write was attempted.
    SaveResult result{token, true, std::nullopt, false, false};
    if (!configured) co_return result;
    // One action: a locked keyring makes the save wait once, not per item.
    KeychainAction action = keychain.action();
    // A bridge being set up gets its device token now: the one an earlier
    // setup left in the keychain, or a new one; none while the keychain
    // cannot say which.
    if (token.isEmpty()) token = (co_await loadOrCreateDeviceToken(action)).value_or(QString());
    // A token made just above is saved a second time, since loadOrCreateDeviceToken() does not
    // report whether its own save worked. An empty token is never written and counts as not
    // stored.
    const bool tokenStored = !token.isEmpty() && co_await action.save(token, deviceTokenKey);
    bool passwordStored = false;
    // A known password is written as it is, even when empty.
    if (passwordKnown) {
        passwordStored = co_await action.save(secret, passwordKey);
    } else {
        // Found keeps the keychain's password and hands it to the caller; absent stores the one
        // held here. Unknown writes nothing and leaves passwordStored false, so secretsStored ends
        // up false even if the token was saved.
        KeychainAction::Item kept = co_await action.read(passwordKey);
        if (kept.state == KeychainAction::Item::State::found) {
            result.storedPassword = std::move(kept.text);
            passwordStored = true;
        } else if (kept.state == KeychainAction::Item::State::absent) {
            passwordStored = co_await action.save(secret, passwordKey);
        }
    }
    result.deviceToken = token;
    result.secretsStored = tokenStored && passwordStored;
    result.keyringWaiting = action.keyringWaiting();
    result.keyringMissing = action.keyringMissing();
    co_return result;
}

// Decides whether load() and save() touch the secrets at all. Password, token and ports are not
// looked at, and the default dmrID of 0 counts as not set.
bool DMRBridgeConfig::isConfigured() const {
    return !bridgeServer.isEmpty() && !callsign.isEmpty() && dmrID > 0;
}

QString DMRBridgeConfig::wsScheme() const {
    const QString host = bridgeServer.toLower();
    if (host == QStringLiteral("localhost") || host == QStringLiteral("127.0.0.1")) return QStringLiteral("ws");
    // Only true literals get this far: a name such as "10.example.com" has three parts and falls
    // through to wss. Octets starting 192, 168 give ws, while 192, 169 give wss.
    if (auto octets = ipv4Literal(host)) {
        if ((*octets)[0] == 10) return QStringLiteral("ws");
        if ((*octets)[0] == 192 && (*octets)[1] == 168) return QStringLiteral("ws");
    }
    return QStringLiteral("wss");
}

QString DMRBridgeConfig::wsURL() const {
    // The port is always written out, even the default 443.
    return wsScheme() + QStringLiteral("://") + bridgeServer + QLatin1Char(':') + QString::number(bridgePort) +
           QStringLiteral("/ws/voice");
}

// The key names here differ from the stored ones (dmr_id against dmrID), so a new field needs a
// name in both forms. Password and token are included as held, even when empty.
QJsonObject DMRBridgeConfig::toConfigMessage() const {
    QJsonObject message{
        {QStringLiteral("type"), QStringLiteral("config")},
        {QStringLiteral("device_token"), deviceToken},
        {QStringLiteral("callsign"), callsign},
        {QStringLiteral("dmr_id"), dmrID},
        {QStringLiteral("dmr_server"), dmrServer},
        {QStringLiteral("dmr_port"), dmrPort},
        {QStringLiteral("dmr_password"), password},
        {QStringLiteral("talkgroup"), talkgroup},
        {QStringLiteral("color_code"), colorCode},
        {QStringLiteral("slot"), slot},
        {QStringLiteral("network_type"), dmr_network::rawValue(networkType)},
        {QStringLiteral("essid"), essid},
    };
    // A module letter left over from an earlier XLX setup stays in the record but is not sent for
    // another network.
    if (networkType == DMRNetworkType::xlx && !module.isEmpty()) message.insert(QStringLiteral("module"), module);
    // Depends only on the text being non-empty, whatever the network type.
    if (!bmOptions.isEmpty()) message.insert(QStringLiteral("bm_options"), bmOptions);
    return message;
}

}  // namespace ptt
