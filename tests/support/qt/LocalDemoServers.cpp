#include "support/qt/LocalDemoServers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <cstdio>
#include <stdexcept>

#include "PTTInfra/Storage/PrivateFiles.h"

#include "support/DemoStation.h"
#include "support/RadioInterfacePeer.h"
#include "support/qt/DemoBridge.h"

namespace ptt::test {

namespace {

KZV21TestPeer::Options voiceOptions(const LocalDemoServers::Options& demo) {
    KZV21TestPeer::Options options;
    options.port = demo.voicePort;
    options.keepRecords = demo.keepRecords;
    return options;
}

QString freshPassword() {
    // A fresh password per start: nothing built in that opens the servers.
    static const char kAlphabet[] = "abcdefghjkmnpqrstuvwxyz23456789";
    QString password;
    for (int i = 0; i < 10; ++i) {
        password += QLatin1Char(kAlphabet[QRandomGenerator::system()->bounded(int(sizeof kAlphabet - 1))]);
    }
    return password;
}

PeerReply page(const char* title, const char* body) {
    PeerReply reply = PeerReply::raw(QStringLiteral("<!DOCTYPE html><html lang=\"zh\"><head><meta charset=\"utf-8\">"
                                                    "<meta name=\"viewport\" content=\"width=device-width\">"
                                                    "<title>%1</title></head><body><h1>%1</h1>%2</body></html>")
                                         .arg(QString::fromUtf8(title), QString::fromUtf8(body))
                                         .toUtf8());
    reply.contentType = "text/html; charset=utf-8";
    return reply;
}

// The maker's site as the app reads it: the version file, the two legal
// pages and the download page the update prompt opens.
void scriptMakerSite(PlatformTestPeer& site, bool newer) {
    site.setReply(QStringLiteral("/version.json"),
                  PeerReply::json(newer ? QJsonObject{{"version", "9.9.9"},
                                                      {"build", "999999"},
                                                      {"releaseNotes", "本地演示的更新说明：这是一个假的新版本。"}}
                                        : QJsonObject{{"version", "0.0.0"}, {"build", "0"}}));
    site.setReply(QStringLiteral("/privacy.html"),
                  page("隐私政策（本地演示）",
                       "<p>这是本地演示服务器提供的隐私政策页面。</p>"
                       "<p>演示中的账号、群组和位置都是虚构的，数据只保存在本机的演示服务器里，退出即清除。</p>"));
    site.setReply(QStringLiteral("/eula.html"),
                  page("用户许可协议（本地演示）",
                       "<p>这是本地演示服务器提供的许可协议页面。</p>"
                       "<p>本软件按现状提供；使用业余无线电设备请遵守当地法规。</p>"));
    site.setReply(QStringLiteral("/"), page("下载（本地演示）", "<p>本地演示没有可下载的安装包。</p>"));
}

}  // namespace

LocalDemoServers::LocalDemoServers(Options options)
    : options_(options), voice_(voiceOptions(options)), password_(freshPassword()) {
    platform_.setKeepRequests(options.keepRecords);
    demo_ = std::make_unique<DemoPlatform>(platform_, password_, voice_.port());
    // The voice server relays within a group only, the group the platform
    // has for the station.
    demo_->onDeviceGroupChanged = [this](const QString& station, qint64 group) {
        voice_.setGroup(station.toStdString(), static_cast<int>(group));
    };
    // ... and holds back voice as the device's mute bits say, as the
    // platform's voice servers do.
    demo_->onDeviceStatusChanged = [this](const QString& station, qint64 status) {
        voice_.setMuted(station.toStdString(), (status & 1) != 0, (status & 2) != 0);
    };
    demo_->announceDevices();
    if (!options.dataDir.isEmpty()) keepAccounts();

    if (options.makerSite) {
        site_ = std::make_unique<PlatformTestPeer>();
        site_->setKeepRequests(options.keepRecords);
        scriptMakerSite(*site_, options.newerVersion);
    }
    if (options.bridge) bridge_ = std::make_unique<DemoBridge>(options.bridgeCallInterval);
    if (options.station) {
        for (qsizetype i = 0; i < options.stationGroups.size(); ++i) {
            const int64_t group = options.stationGroups[i];
            const int ssid = DemoPlatform::stationSsid(static_cast<int>(i));
            demo_->placeDevice(DemoPlatform::kStationCallsign, ssid, group,
                               QStringLiteral("演示电台 %1 号机").arg(i + 1));
            // The multi-speaker room talks Opus; the rest G.711.
            bool opus = false;
            for (const QJsonObject& g : demo_->groups()) {
                if (g.value("id").toInteger() == group) opus = g.value("type").toInteger() == 10;
            }
            stations_.push_back(std::make_unique<DemoStation>(DemoStation::Options{
                .serverPort = voice_.port(),
                .callSign = DemoPlatform::kStationCallsign,
                .ssid = static_cast<uint8_t>(ssid),
                .opus = opus,
                .phraseInterval = options.stationPhraseInterval,
                // The devices take turns rather than all talk at once.
                .firstPhraseAfter = std::chrono::milliseconds(4000 + 7000 * i),
                // Each device goes round a circle of its own.
                .centreLongitude = 117.1901 + 0.015 * static_cast<double>(i),
            }));
            demo_->setOnline(DemoPlatform::kStationCallsign, ssid, true);
        }
    }
    if (options.radioInterface) {
        radio_ = std::make_unique<RadioInterfacePeer>(RadioInterfacePeer::Options{.serverPort = voice_.port(),
                                                                                  .callSign = DemoPlatform::kRadioCallsign,
                                                                                  .ssid = DemoPlatform::kRadioSsid,
                                                                                  .keepReceived = options.keepRecords});
        demo_->setOnline(DemoPlatform::kRadioCallsign, DemoPlatform::kRadioSsid, true);
    }
}

LocalDemoServers::~LocalDemoServers() = default;

QString LocalDemoServers::accountsPath() const {
    return options_.dataDir.isEmpty() ? QString() : QDir(options_.dataDir).filePath(QStringLiteral("accounts.json"));
}

void LocalDemoServers::keepAccounts() {
    if (!ptt::private_files::makeDirectory(options_.dataDir)) {
        throw std::runtime_error("the demo's data folder " + options_.dataDir.toStdString() + " cannot be made");
    }
    const QString path = accountsPath();
    QFile file(path);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            throw std::runtime_error(path.toStdString() + " cannot be read: " + file.errorString().toStdString());
        }
        const QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        const QString password = saved.value("password").toString();
        if (!password.isEmpty() && demo_->restoreAccounts(saved)) {
            password_ = password;
        } else {
            // Not ours to write over: kept beside, and the accounts start afresh.
            const QString aside =
                path + QStringLiteral(".unreadable-") + QString::number(QDateTime::currentSecsSinceEpoch());
            if (!QFile::rename(path, aside)) {
                throw std::runtime_error(path.toStdString() + " cannot be read and cannot be moved aside");
            }
            accountsNote_ =
                QStringLiteral("%1 could not be read: moved aside to %2; new accounts and password\n").arg(path, aside);
        }
    }
    if (!saveAccounts()) throw std::runtime_error(path.toStdString() + " cannot be written");
    demo_->onAccountsChanged = [this] {
        if (!saveAccounts()) {
            std::fprintf(stderr, "veltrano_local_servers: %s cannot be written; the change is lost at the next start\n",
                         qPrintable(accountsPath()));
        }
    };
}

bool LocalDemoServers::saveAccounts() const {
    QJsonObject saved = demo_->accounts();
    saved.insert("password", password_);
    return ptt::private_files::write(accountsPath(), QJsonDocument(saved).toJson());
}

QString LocalDemoServers::makerSiteOrigin() const { return site_ ? site_->origin() : QString(); }
quint16 LocalDemoServers::bridgePort() const { return bridge_ ? bridge_->port() : 0; }
QStringList LocalDemoServers::stationKeys() const {
    QStringList keys;
    for (const auto& station : stations_) keys << QString::fromStdString(station->stationKey());
    return keys;
}
QString LocalDemoServers::radioInterfaceKey() const {
    return radio_ ? QString::fromStdString(radio_->stationKey()) : QString();
}

QString LocalDemoServers::describe() const {
    QString text = QStringLiteral(
                       "Local platform: %1\nLocal voice server: 127.0.0.1:%2 (UDP)\n"
                       "Log in as demo1 or demo2 (users) or %3 (administrator) with the password %4\n")
                       .arg(platformOrigin())
                       .arg(voice_.port())
                       .arg(adminUsername(), password_);
    QStringList changed;
    for (const QString& user : usernames()) {
        if (demo_->user(user) && demo_->passwordOf(user) != password_) changed << user;
    }
    if (!changed.isEmpty()) {
        text += QStringLiteral("(%1: the password changed in the app)\n").arg(changed.join(QStringLiteral(", ")));
    }
    if (!options_.dataDir.isEmpty()) {
        text += accountsNote_;
        text += QStringLiteral("Accounts and password kept in %1 (remove it for a new password)\n").arg(accountsPath());
    }
    if (site_) text += QStringLiteral("Maker site (update check, legal pages): %1\n").arg(site_->origin());
    if (bridge_) {
        text += QStringLiteral("DMR bridge: server 127.0.0.1, port %1 (any callsign, DMR id and password)\n")
                    .arg(bridge_->port());
    }
    for (qsizetype i = 0; i < qsizetype(stations_.size()); ++i) {
        text += QStringLiteral("Demo station %1 talks, texts and moves in group %2\n")
                    .arg(QString::fromStdString(stations_[i]->stationKey()))
                    .arg(options_.stationGroups[i]);
    }
    if (radio_) text += QStringLiteral("Radio interface %1 in group %2\n").arg(radioInterfaceKey()).arg(DemoPlatform::kPlainGroup);
    return text;
}

QStringList LocalDemoServers::readyFileExtras() const {
    QStringList extras{QStringLiteral("admin=") + adminUsername()};
    if (site_) extras << QStringLiteral("site=") + site_->origin();
    if (bridge_) extras << QStringLiteral("bridge=127.0.0.1:%1").arg(bridge_->port());
    if (!stations_.empty()) extras << QStringLiteral("station=") + stationKeys().join(QLatin1Char(','));
    if (radio_) extras << QStringLiteral("radio=") + radioInterfaceKey();
    return extras;
}

bool LocalDemoServers::writeReadyFile(const QString& path) const {
    constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile file(path);
    // Created owner-only; a file that was there already is made so before
    // the password goes into it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly)) return false;
    if (!file.setPermissions(ownerOnly)) return false;
    QStringList lines{platformOrigin(), QString::number(voicePort()), password_};
    lines += readyFileExtras();
    const QByteArray text = (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
    return file.write(text) == text.size() && file.flush();
}

}  // namespace ptt::test
