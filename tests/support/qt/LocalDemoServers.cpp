#include "support/qt/LocalDemoServers.h"

#include <QFile>
#include <QRandomGenerator>

namespace ptt::test {

namespace {

KZV21TestPeer::Options voiceOptions(const LocalDemoServers::Options& demo) {
    KZV21TestPeer::Options options;
    options.port = demo.voicePort;
    options.keepRecords = demo.keepVoiceRecords;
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

}  // namespace

LocalDemoServers::LocalDemoServers(Options options)
    : voice_(voiceOptions(options)), password_(freshPassword()) {
    demo_ = std::make_unique<DemoPlatform>(platform_, password_, voice_.port());
    // The voice server relays within a group only, the group the platform
    // has for the station.
    demo_->onDeviceGroupChanged = [this](const QString& station, int64_t group) {
        voice_.setGroup(station.toStdString(), static_cast<int>(group));
    };
    demo_->announceDeviceGroups();
}

QString LocalDemoServers::describe() const {
    return QStringLiteral(
               "Local platform: %1\nLocal voice server: 127.0.0.1:%2 (UDP)\n"
               "Log in as demo1 or demo2 (users) or %3 (administrator) with the password %4\n")
        .arg(platformOrigin())
        .arg(voice_.port())
        .arg(adminUsername(), password_);
}

QStringList LocalDemoServers::readyFileExtras() const {
    return {QStringLiteral("admin=") + adminUsername()};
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
