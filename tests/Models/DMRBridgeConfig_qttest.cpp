// The DMR bridge settings: the stored form in the settings file and the
// keychain, the defaults, and what the settings derive (configured or not,
// the bridge URL, the "config" message).
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include "PTTInfra/Models/DMRBridgeConfig.h"
#include "support/qt/MemoryKeychain.h"
#include "support/qt/OwnProcess.h"
#include "support/qt/SecretServiceSession.h"
#include "support/qt/TaskRunner.h"

using namespace ptt;
using namespace ptt::test;

namespace {

using ptt::test::runTask;

// Runs the load task to its end. A task that fails is recorded as a test failure, and the caller
// goes on with a default result instead of reading an empty optional.
DMRBridgeConfig::LoadResult loadResultFrom(QSettings& settings, KeychainHelper& keychain) {
    auto outcome = runTask(DMRBridgeConfig::load(settings, keychain));
    EXPECT_TRUE(outcome.succeeded());
    return outcome.value.value_or(DMRBridgeConfig::LoadResult{});
}

// For tests that need just the settings: the flags about unknown secrets and a waiting keyring are
// dropped.
DMRBridgeConfig loadFrom(QSettings& settings, KeychainHelper& keychain) {
    return loadResultFrom(settings, keychain).config;
}

// Checks that the task ran, not that the keychain took the secrets. Tests that care about that
// read the SaveResult themselves.
void saveTo(const DMRBridgeConfig& config, QSettings& settings, KeychainHelper& keychain) {
    EXPECT_TRUE(runTask(config.save(settings, keychain)).succeeded());
}

// The task's value is an optional inside an optional. Flattening it makes a failed read and an
// absent item both come back as nullopt.
std::optional<QString> read(KeychainHelper& keychain, const QString& key) {
    return runTask(keychain.get(key)).value.value_or(std::nullopt);
}

// Every test gets a fresh fixture with its own settings file and in-memory keychain. The order of
// the members matters: settings takes its path from dir, and being destroyed first it can still
// write its file before the directory is removed.
class BridgeSettings : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QSettings settings{dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat};
    MemoryKeychain keychain;

    DMRBridgeConfig load() { return loadFrom(settings, keychain.helper); }

    // Writes the record directly, past save(), so a test can plant what save() would not write,
    // such as a password inside the JSON.
    void storeJson(const QJsonObject& object) {
        settings.setValue(DMRBridgeConfig::settingsKey, QJsonDocument(object).toJson(QJsonDocument::Compact));
    }

    // Bytes that are no JSON object come back as an empty object, so later checks on its keys fail
    // rather than crash.
    QJsonObject storedJson() {
        return QJsonDocument::fromJson(settings.value(DMRBridgeConfig::settingsKey).toByteArray()).object();
    }

    // Values differ from the defaults where those are known here (port 8443 against 443, talkgroup
    // 91 against 46001, slot 1 against 2), so a field lost in a round trip shows up in a
    // comparison. The device token stays empty, as for a bridge being set up.
    static DMRBridgeConfig sample() {
        DMRBridgeConfig c;
        c.bridgeServer = QStringLiteral("bridge.example.org");
        c.bridgePort = 8443;
        c.callsign = QStringLiteral("BG7ABC");
        c.dmrID = 4601234;
        c.password = QStringLiteral("hotspot-Pw-7");
        c.talkgroup = 91;
        c.networkType = DMRNetworkType::xlx;
        c.dmrServer = QStringLiteral("xlx.example.net");
        c.dmrPort = 62030;
        c.colorCode = 3;
        c.slot = 1;
        c.essid = 12;
        c.module = QStringLiteral("B");
        c.bmOptions = QStringLiteral("TS2=46001;");
        return c;
    }
};

// A version 4 UUID in lower case: the third group starts with the version digit 4, and the fourth
// with 8, 9, a or b, whose top two bits are the variant 10.
const QRegularExpression kLowerUuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));

TEST_F(BridgeSettings, ABridgeNotSetUpLeavesTheKeychainAlone) {
    DMRBridgeConfig defaults = load();
    EXPECT_EQ(defaults, DMRBridgeConfig{});
    EXPECT_TRUE(defaults.deviceToken.isEmpty());
    // Settings of a bridge not set up (no callsign) are kept without secrets.
    defaults.talkgroup = 91;
    // The talkgroup alone does not make the bridge configured, so this save writes the JSON and
    // skips the keychain.
    saveTo(defaults, settings, keychain.helper);
    EXPECT_EQ(load().talkgroup, 91);
    // Covers both loads and the save: the counters only add up, so a sum of 0 means that no read,
    // write or removal took place.
    EXPECT_EQ(keychain.items->reads + keychain.items->writes + keychain.items->removes, 0);
}

TEST_F(BridgeSettings, SettingUpTheBridgeMakesAStableDeviceToken) {
    saveTo(sample(), settings, keychain.helper);
    const DMRBridgeConfig first = load();

    DMRBridgeConfig expected = sample();
    // The token is random, so it is copied into the expected settings. The comparison then covers
    // the other fields, and the token's form is checked separately below.
    expected.deviceToken = first.deviceToken;
    EXPECT_EQ(first, expected);
    EXPECT_EQ(DMRBridgeConfig{}.password, QString()) << "no built-in hotspot password";
    EXPECT_EQ(DMRBridgeConfig{}.talkgroup, 46001);
    EXPECT_EQ(DMRBridgeConfig{}.bridgePort, 443);
    EXPECT_EQ(DMRBridgeConfig{}.dmrServer, dmr_network::defaultServer(DMRNetworkType::brandmeister));
    EXPECT_FALSE(DMRBridgeConfig{}.bridgeServer.isEmpty());

    EXPECT_TRUE(kLowerUuid.match(first.deviceToken).hasMatch()) << first.deviceToken.toStdString();
    // The item holds the token's plain UTF-8 bytes under a fixed account name. A renamed account
    // would lose the tokens already stored.
    EXPECT_EQ(keychain.items->byAccount.value(QStringLiteral("kzvdmr_device_token")), first.deviceToken.toUtf8());
    // A second load must find the stored token instead of making another.
    EXPECT_EQ(load().deviceToken, first.deviceToken);
}

TEST_F(BridgeSettings, TokenSurvivesClearedSettingsButNotARefusingKeychain) {
    // The record goes in without a save, so it is the load that finds a configured bridge with no
    // token, makes one and stores it.
    storeJson(sample().toJson());
    const QString token = load().deviceToken;
    // Clearing removes the whole record. The token comes back after the record is restored because
    // it lives in the keychain alone.
    settings.clear();
    storeJson(sample().toJson());
    EXPECT_EQ(load().deviceToken, token);

    MemoryKeychain refusing;
    // Reads still work and find nothing, so each load makes a token, fails to store it and has
    // forgotten it by the next load. That is why the two differ.
    refusing.items->failWrites = true;
    const QString a = loadFrom(settings, refusing.helper).deviceToken;
    const QString b = loadFrom(settings, refusing.helper).deviceToken;
    EXPECT_NE(a, b);
}

// A save of settings without a token (a bridge being set up) answers with the
// token it stored: the keychain's from an earlier setup, else a new one, which
// the next save keeps. A keychain that refuses is reported, not ignored.
TEST_F(BridgeSettings, SaveAnswersWithTheTokenItKeptAndWhetherTheKeychainTookIt) {
    // The fallback has an empty token and false flags, so a save task that failed outright does
    // not pass for one that stored its secrets.
    const auto saveOf = [&](const DMRBridgeConfig& c, KeychainHelper& k) {
        return runTask(c.save(settings, k)).value.value_or(DMRBridgeConfig::SaveResult{{}, false, std::nullopt, false, false});
    };
    const auto made = saveOf(sample(), keychain.helper);
    EXPECT_TRUE(kLowerUuid.match(made.deviceToken).hasMatch());
    EXPECT_TRUE(made.secretsStored);
    // The sample carries no token this time either, so the equal answer can only come from the
    // keychain item the first save wrote.
    EXPECT_EQ(saveOf(sample(), keychain.helper).deviceToken, made.deviceToken);
    EXPECT_EQ(keychain.items->byAccount.value(QStringLiteral("kzvdmr_device_token")), made.deviceToken.toUtf8());

    MemoryKeychain locked;
    // Only writing fails here. The keychain can still say that it holds no token, and that is what
    // allows the save to make a new one. A keychain that cannot even be read is the next test's
    // subject.
    locked.items->failWrites = true;
    const auto refused = saveOf(sample(), locked.helper);
    EXPECT_FALSE(refused.secretsStored);
    EXPECT_FALSE(refused.deviceToken.isEmpty()) << "a token for this run all the same";
    DMRBridgeConfig unconfigured;
    // True although this keychain refuses writes: an unconfigured bridge has no secrets to store,
    // so nothing went wrong.
    EXPECT_TRUE(saveOf(unconfigured, locked.helper).secretsStored) << "nothing to keep";
}

// A locked keyring that does not unlock (its window cancelled, or left
// unanswered until the time limit) or that answers with an error says
// nothing of what it holds: a load and a save each ask it once, make no
// device token and write nothing over its items; they go on with what they
// have and say which secrets they could not get.
TEST_F(BridgeSettings, AKeychainThatCannotLookMakesNoTokenAndWritesNothing) {
    using Lock = MemoryKeychainBackend::Items::Lock;
    struct Case {
        const char* name;
        Lock lock;
        bool waiting;  // its window still open afterwards
    };
    const Case cases[] = {
        {"window cancelled", Lock::cancelled, false},
        {"window unanswered", Lock::unanswered, true},
        {"keyring refuses", Lock::refused, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryKeychain locked;
        // Placed straight in the map, before the lock is set, so neither the write counter nor the
        // unlock counter moves.
        locked.items->byAccount.insert(QStringLiteral("kzvdmr_device_token"), "tok-Stored-1");
        locked.items->byAccount.insert(QStringLiteral("kzvdmr_password"), "hotspot-Stored-2");
        // The planted record carries the sample's password, which the load falls back on when the
        // keychain's cannot be read.
        storeJson(sample().toJson());
        locked.items->lock = c.lock;
        // A snapshot of the items, compared at the end to show that neither the load nor the two
        // saves changed them.
        const auto items = locked.items->byAccount;

        const DMRBridgeConfig::LoadResult loaded = loadResultFrom(settings, locked.helper);
        // A load wants two secrets, the token and the password, but one failed unlock has to
        // settle both. Asking again for the second would open another window on the user.
        EXPECT_EQ(locked.items->unlocks, 1);
        EXPECT_TRUE(loaded.config.deviceToken.isEmpty()) << "no token made up";
        // These flags separate "could not look" from "holds nothing". Without them a caller would
        // take the empty token for a missing one and replace the stored one.
        EXPECT_TRUE(loaded.tokenUnknown);
        EXPECT_TRUE(loaded.passwordUnknown);
        EXPECT_EQ(loaded.config.password, sample().password) << "the record's own";
        // Only the unanswered window is still open after the load. A cancelled or refused unlock
        // leaves nothing to wait for.
        EXPECT_EQ(loaded.keyringWaiting, c.waiting);

        // The rule must hold both with no token and with one at hand: the first must not make a
        // new token, the second must not write its own over the stored item.
        for (const QString& token : {QString(), QStringLiteral("tok-Stored-1")}) {
            SCOPED_TRACE(token.isEmpty() ? "a bridge being set up" : "a token at hand");
            DMRBridgeConfig config = sample();
            config.deviceToken = token;
            // The counter runs on across the case: the load brings it to 1 and the two saves to 2
            // and 3, so each save is measured by its difference.
            const int before = locked.items->unlocks;
            // The false says that the password is not known to be the keychain's own, as after a
            // load that reported it unknown.
            const auto result = runTask(config.save(settings, locked.helper, false)).value;
            // ASSERT rather than EXPECT, since the lines below dereference the optional and must
            // not run when it is empty.
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(locked.items->unlocks - before, 1);
            EXPECT_FALSE(result->secretsStored);
            // The save hands back the token it was given, so an empty one stays empty until the
            // keychain can be asked again.
            EXPECT_EQ(result->deviceToken, token) << "none made";
            EXPECT_EQ(result->storedPassword, std::nullopt);
            EXPECT_EQ(result->keyringWaiting, c.waiting);
        }
        EXPECT_EQ(locked.items->byAccount, items) << "nothing written over";
        // The equal items above would not show a write of the same value; the counter does.
        EXPECT_EQ(locked.items->writes, 0);
        // Closes the window that the unanswered case left open, before the keychain it belongs to
        // is destroyed at the end of the pass.
        locked.items->closeWindow(false);
    }
}

// A save whose password stands in for one the keychain could not give keeps
// the keychain's (and says what it is); where the keychain has none, the
// settings' is stored.
TEST_F(BridgeSettings, AStandInPasswordNeverReplacesTheKeychainsOwn) {
    for (const bool stored : {true, false}) {
        SCOPED_TRACE(stored ? "the keychain has one" : "the keychain has none");
        // Both passes share the fixture's keychain, so the items the first one left, its new token
        // included, are removed here.
        keychain.items->byAccount.clear();
        if (stored) keychain.items->byAccount.insert(QStringLiteral("kzvdmr_password"), "hotspot-Kept-3");
        DMRBridgeConfig config = sample();
        config.password = QStringLiteral("stand-in");
        const auto result = runTask(config.save(settings, keychain.helper, false)).value;
        ASSERT_TRUE(result.has_value());
        EXPECT_TRUE(result->secretsStored);
        // The caller needs the kept password, because the one in its settings is not the one in
        // force. An empty optional means that the settings' own password was stored.
        EXPECT_EQ(result->storedPassword, stored ? std::optional<QString>(QStringLiteral("hotspot-Kept-3")) : std::nullopt);
        EXPECT_EQ(keychain.items->byAccount.value(QStringLiteral("kzvdmr_password")),
                  stored ? QByteArray("hotspot-Kept-3") : QByteArray("stand-in"));
    }
}

TEST_F(BridgeSettings, SaveKeepsSecretsOutOfTheJsonAndLoadRestoresThem) {
    DMRBridgeConfig config = sample();
    storeJson(sample().toJson());
    // This load makes the token and stores it. With it copied in, config equals what a later load
    // must return.
    config.deviceToken = load().deviceToken;
    saveTo(config, settings, keychain.helper);

    const QJsonObject json = storedJson();
    const QStringList keys{"bridgeServer", "bridgePort", "callsign", "dmrID", "password", "talkgroup", "deviceToken",
                           "networkType", "dmrServer", "dmrPort", "colorCode", "slot", "essid", "module", "bmOptions"};
    // The equal count together with the check of each name proves that the record holds exactly
    // these 15 keys, no more and no fewer.
    EXPECT_EQ(QStringList(json.keys()).size(), keys.size());
    for (const QString& key : keys) EXPECT_TRUE(json.contains(key)) << key.toStdString();
    // The two secrets keep their keys with empty values instead of being left out: a record that
    // lacks a field it should have, such as bmOptions, reads as damaged and gives the defaults.
    EXPECT_EQ(json.value(QStringLiteral("password")), QJsonValue(QString()));
    EXPECT_EQ(json.value(QStringLiteral("deviceToken")), QJsonValue(QString()));
    EXPECT_EQ(json.value(QStringLiteral("networkType")), QJsonValue(QStringLiteral("xlx")));
    EXPECT_EQ(json.value(QStringLiteral("dmrID")), QJsonValue(4601234));
    EXPECT_EQ(json.value(QStringLiteral("bmOptions")), QJsonValue(QStringLiteral("TS2=46001;")));

    EXPECT_EQ(keychain.items->byAccount.value(QStringLiteral("kzvdmr_password")), QByteArray("hotspot-Pw-7"));
    // The full settings come back from two places: the plain fields from the JSON, the password
    // and the token from the keychain.
    EXPECT_EQ(load(), config);

    // Empty secrets are written too, replacing the earlier items.
    config.password.clear();
    saveTo(config, settings, keychain.helper);
    EXPECT_EQ(keychain.items->byAccount.value(QStringLiteral("kzvdmr_password")), QByteArray());
    EXPECT_EQ(load().password, QString());
}

// The order of precedence: a readable keychain item wins over the password in the JSON, and the
// JSON counts when there is no item or its bytes are not valid UTF-8.
TEST_F(BridgeSettings, PasswordComesFromTheKeychainItemWhenThereIsOne) {
    struct Case {
        const char* name;
        // The optional keeps two cases apart: an engaged empty string stores a record with an
        // empty password, while nullopt stores no record at all.
        std::optional<QString> jsonPassword;  // none: no JSON stored
        std::optional<QByteArray> item;       // none: no keychain item
        QString expected;
    };
    const Case cases[] = {
        {"saved JSON, no item", QString(), std::nullopt, QString()},
        {"JSON written elsewhere, no item", QStringLiteral("from-json"), std::nullopt, QStringLiteral("from-json")},
        {"no JSON, empty item", std::nullopt, QByteArray(), QString()},
        {"JSON and item", QStringLiteral("from-json"), QByteArray("from-item"), QStringLiteral("from-item")},
        {"item not UTF-8", QStringLiteral("from-json"), QByteArray("\xff\xfe", 2), QStringLiteral("from-json")},
    };
    for (const Case& c : cases) {
        // Loads can leave a token in the keychain, so both stores are emptied to keep one case
        // from feeding the next.
        settings.clear();
        keychain.items->byAccount.clear();
        if (c.jsonPassword) {
            QJsonObject json = sample().toJson();
            json.insert(QStringLiteral("password"), *c.jsonPassword);
            storeJson(json);
        }
        if (c.item) keychain.items->byAccount.insert(QStringLiteral("kzvdmr_password"), *c.item);
        EXPECT_EQ(load().password, c.expected) << c.name;
    }
}

TEST_F(BridgeSettings, AnyFaultInTheStoredJsonGivesTheDefaultsAndKeepsTheData) {
    const QJsonObject good = sample().toJson();
    // Both helpers change a copy of the good record, so each case holds a single fault and the
    // load's answer can be put down to it.
    auto without = [&](const char* key) {
        QJsonObject o = good;
        o.remove(QLatin1String(key));
        return QJsonDocument(o).toJson();
    };
    auto with = [&](const char* key, const QJsonValue& value) {
        QJsonObject o = good;
        o.insert(QLatin1String(key), value);
        return QJsonDocument(o).toJson();
    };
    // Types and ranges are strict: "443" is text and not a number, 1.5 is no whole number, and
    // 1e12 lies beyond the largest 32-bit int, 2147483647. None of these is converted or rounded.
    const std::pair<const char*, QByteArray> cases[] = {
        {"missing bmOptions", without("bmOptions")},
        {"missing dmrID", without("dmrID")},
        {"unknown network", with("networkType", QStringLiteral("dstar"))},
        {"network display name", with("networkType", QStringLiteral("BrandMeister"))},
        {"port as text", with("bridgePort", QStringLiteral("443"))},
        {"fractional id", with("dmrID", 1.5)},
        {"id beyond int", with("dmrID", 1e12)},
        {"callsign as number", with("callsign", 7)},
        {"null module", with("module", QJsonValue::Null)},
        {"not JSON", QByteArray("{bridgeServer:")},
        {"array", QByteArray("[1,2]")},
        {"empty", QByteArray()},
    };
    for (const auto& [name, data] : cases) {
        // Stored as raw bytes and not through storeJson, because some cases are not JSON objects
        // at all.
        settings.setValue(DMRBridgeConfig::settingsKey, data);
        const DMRBridgeConfig loaded = load();
        DMRBridgeConfig expected;
        expected.deviceToken = loaded.deviceToken;
        // One bad field discards the whole record: the good callsign beside it is dropped too, so
        // the settings are never a mix of stored and default values.
        EXPECT_EQ(loaded, expected) << name;
        // The load must leave the bytes as they were, since writing the defaults back would
        // destroy a record that might still be repaired.
        EXPECT_EQ(settings.value(DMRBridgeConfig::settingsKey).toByteArray(), data) << name;
    }
    // The same document unharmed decodes fully.
    storeJson(good);
    EXPECT_EQ(load().callsign, QStringLiteral("BG7ABC"));
}

// Server, callsign and a positive DMR ID are each required: the ID 0 is as good as none, and -5 is
// refused too.
TEST(BridgeSettingsDerived, IsConfigured) {
    struct Case {
        QString server;
        QString callsign;
        int dmrID;
        bool expected;
    };
    const Case cases[] = {
        {"b.example", "BG7ABC", 4601234, true}, {"b.example", "BG7ABC", 0, false},
        {"b.example", "BG7ABC", -5, false},     {"b.example", "", 4601234, false},
        {"", "BG7ABC", 4601234, false},
    };
    for (const Case& c : cases) {
        DMRBridgeConfig config;
        config.bridgeServer = c.server;
        config.callsign = c.callsign;
        config.dmrID = c.dmrID;
        // The password is empty in the configured case as well, which shows that it is not needed
        // to count as configured.
        config.password.clear();
        EXPECT_EQ(config.isConfigured(), c.expected) << c.server.toStdString() << " " << c.dmrID;
    }
}

TEST(BridgeSettingsDerived, PlainWebSocketOnlyForLoopbackAndPrivateIPv4Literals) {
    const std::pair<const char*, const char*> cases[] = {
        {"localhost", "ws"},         {"LOCALHOST", "ws"},          {"127.0.0.1", "ws"},
        {"10.0.0.7", "ws"},          {"10.255.255.255", "ws"},     {"192.168.1.5", "ws"},
        {"172.16.0.1", "wss"},       {"127.0.0.2", "wss"},         {"192.169.0.1", "wss"},
        {"10.evil.example", "wss"},  {"192.168.evil.example", "wss"}, {"10.0.0.7.evil.example", "wss"},
        {"10.0.0.256", "wss"},       {"10.0.0", "wss"},            {"10.0.0.07x", "wss"},
        {"bridge.example.org", "wss"}, {"", "wss"},
    };
    for (const auto& [host, scheme] : cases) {
        DMRBridgeConfig config;
        config.bridgeServer = QString::fromUtf8(host);
        EXPECT_EQ(config.wsScheme(), QString::fromUtf8(scheme)) << host;
    }

    DMRBridgeConfig config;
    config.bridgeServer = QStringLiteral("192.168.1.5");
    config.bridgePort = 8080;
    // The port is written out even when it is the scheme's default, as 443 is below, and the host
    // keeps its upper and lower case.
    EXPECT_EQ(config.wsURL(), QStringLiteral("ws://192.168.1.5:8080/ws/voice"));
    config.bridgeServer = QStringLiteral("Bridge.Example.org");
    config.bridgePort = 443;
    EXPECT_EQ(config.wsURL(), QStringLiteral("wss://Bridge.Example.org:443/ws/voice"));
}

TEST(BridgeSettingsDerived, ConfigMessageForEveryNetwork) {
    // Each network is tried with the module and the options both absent, each alone, and both
    // together, since the two optional keys follow different rules.
    for (DMRNetworkType network : dmr_network::allCases) {
        for (const QString& module : {QString(), QStringLiteral("A")}) {
            for (const QString& options : {QString(), QStringLiteral("TS1=9;")}) {
                DMRBridgeConfig c;
                c.networkType = network;
                c.dmrServer = dmr_network::defaultServer(network);
                c.dmrPort = dmr_network::defaultPort(network);
                c.callsign = QStringLiteral("BG7ABC");
                c.dmrID = 4601234;
                c.password = QStringLiteral("pw");
                c.deviceToken = QStringLiteral("tok");
                c.module = module;
                c.bmOptions = options;
                const QJsonObject m = c.toConfigMessage();
                const std::string where = dmr_network::rawValue(network).toStdString() + " module '" +
                                          module.toStdString() + "' options '" + options.toStdString() + "'";

                // The keys every message must carry. Talkgroup 46001, colour code 1, slot 2 and
                // essid 0 are not set above, so they also pin the defaults.
                const QJsonObject always{
                    {"type", "config"},         {"device_token", "tok"},
                    {"callsign", "BG7ABC"},     {"dmr_id", 4601234},
                    {"dmr_server", c.dmrServer}, {"dmr_port", c.dmrPort},
                    {"dmr_password", "pw"},     {"talkgroup", 46001},
                    {"color_code", 1},          {"slot", 2},
                    {"network_type", dmr_network::rawValue(network)}, {"essid", 0},
                };
                for (auto it = always.begin(); it != always.end(); ++it) {
                    EXPECT_EQ(m.value(it.key()), it.value()) << where << " key " << it.key().toStdString();
                }
                // The module is sent to xlx alone, so one left over from an earlier choice of
                // network stays out of the message. The options are sent to any network when they
                // are not empty.
                const bool wantModule = network == DMRNetworkType::xlx && !module.isEmpty();
                const bool wantOptions = !options.isEmpty();
                EXPECT_EQ(m.contains(QStringLiteral("module")), wantModule) << where;
                EXPECT_EQ(m.contains(QStringLiteral("bm_options")), wantOptions) << where;
                // The exact size rules out stray keys: 12 as a rule, and 14 for xlx with both a
                // module and options.
                EXPECT_EQ(m.size(), always.size() + (wantModule ? 1 : 0) + (wantOptions ? 1 : 0)) << where;
                // The message uses its own key names, not those of the stored record, and the
                // bridge's address has no place in it.
                EXPECT_FALSE(m.contains(QStringLiteral("bridgeServer")));
            }
        }
    }
}

TEST(BridgeSettingsDerived, NetworkRawValuesRoundTripAndNothingElseReads) {
    for (DMRNetworkType network : dmr_network::allCases) {
        // The raw value is what the settings file stores, so one that did not read back would make
        // the whole record count as damaged.
        EXPECT_EQ(dmr_network::fromRawValue(dmr_network::rawValue(network)), network);
    }
    EXPECT_EQ(dmr_network::rawValue(DMRNetworkType::dmr8601), QStringLiteral("8601"));
    // Matching is exact, with no trimming or folding of case: "XLX" and "8601 " are refused, and
    // so is "dmr8601", which is the enumerator's name and not its raw value.
    for (const char* raw : {"", "BrandMeister", "dmr8601", "8601 ", "XLX"}) {
        EXPECT_EQ(dmr_network::fromRawValue(QString::fromUtf8(raw)), std::nullopt) << raw;
    }
    EXPECT_EQ(dmr_network::defaultPort(DMRNetworkType::dmr8601), 62035);
    EXPECT_EQ(dmr_network::defaultPort(DMRNetworkType::xlx), 62030);
    EXPECT_EQ(dmr_network::defaultPort(DMRNetworkType::tgif), 62031);
}

// True when a file under dir holds the bytes: the secret went to disk in the clear.
bool anyFileHolds(const QString& dir, const QByteArray& bytes) {
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(bytes)) return true;
    }
    return false;
}

TEST(BridgeSettingsSecretService, SecretsLiveInTheSecretServiceOnly) {
    // Keeps the session this test starts, and whatever it sets for the process, away from the
    // other tests.
    PTT_TEST_IN_A_PROCESS_OF_ITS_OWN();
    SecretServiceSession session;
    // A machine without the means to run a Secret Service skips the test instead of failing it.
    if (!session.isRunning()) GTEST_SKIP() << "no private Secret Service: " << session.failure().toStdString();
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    // The real backend in place of the in-memory one, so the secrets pass through QtKeychain to
    // the session started above.
    KeychainHelper keychain(std::make_unique<QtKeychainBackend>());

    DMRBridgeConfig config = loadFrom(settings, keychain);
    EXPECT_TRUE(config.deviceToken.isEmpty());  // nothing set up yet

    config.callsign = QStringLiteral("BG7KEY");
    config.dmrID = 4607777;
    config.password = QStringLiteral("hotspot-Keyring-5");
    saveTo(config, settings, keychain);
    // QSettings may hold its changes back in memory. Without the sync the search below could read
    // a file that does not yet hold them, and would then prove nothing.
    settings.sync();
    const std::optional<QString> token = read(keychain, QStringLiteral("kzvdmr_device_token"));
    // Stops the test if there is no token, because the next line dereferences it.
    ASSERT_TRUE(token && kLowerUuid.match(*token).hasMatch());
    config.deviceToken = *token;

    EXPECT_EQ(read(keychain, QStringLiteral("kzvdmr_password")), QStringLiteral("hotspot-Keyring-5"));
    // The search covers the whole directory and not just settings.ini, so a copy or a temporary
    // file left beside it would be found as well.
    EXPECT_FALSE(anyFileHolds(dir.path(), "hotspot-Keyring-5"));
    EXPECT_FALSE(anyFileHolds(dir.path(), token->toUtf8()));

    const DMRBridgeConfig loaded = loadFrom(settings, keychain);
    // Shows that the secrets were moved and not lost: the files do not hold them, yet a load gives
    // back the same password and token.
    EXPECT_EQ(loaded, config);
    EXPECT_EQ(loaded.deviceToken, *token);
}

}  // namespace
