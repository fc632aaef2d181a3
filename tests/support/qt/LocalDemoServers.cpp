/*
 * Runs a self-contained demo backend inside the calling process: a platform and a UDP voice server
 * from the start, and a bridge, stations, a radio peer and a maker site as the options ask. The
 * constructor does the wiring: changes of group and mute state in the demo platform are passed on
 * to the voice server, and the stations and the radio peer connect to the port that server got.
 * With a data folder, the accounts are locked, loaded and saved before those optional parts start,
 * and saved again on each reported change. Start-up trouble with the folder is thrown as a
 * one-line message. The remaining methods report addresses, keys and the password as text.
 */
#include "support/qt/LocalDemoServers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "PTTInfra/Network/ShownPeerText.h"
#include "PTTInfra/Storage/PrivateFiles.h"

#include "support/DemoStation.h"
#include "support/RadioInterfacePeer.h"
#include "support/qt/DemoBridge.h"

namespace ptt::test {

namespace {

// A voicePort of 0 is passed on as it is, so the port in use is known only from voice_.port()
// afterwards. Code here asks the peer for it and not the options.
KZV21TestPeer::Options voiceOptions(const LocalDemoServers::Options& demo) {
    KZV21TestPeer::Options options;
    options.port = demo.voicePort;
    options.keepRecords = demo.keepRecords;
    return options;
}

// The alphabet has no i, l, o, 0 or 1, which are easily misread when the password is typed from
// the screen.
QString freshPassword() {
    // A fresh password per start: nothing built in that opens the servers.
    static const char kAlphabet[] = "abcdefghjkmnpqrstuvwxyz23456789";
    QString password;
    for (int i = 0; i < 10; ++i) {
        // sizeof counts the terminating NUL: 32 bytes for 31 characters, so bounded(31) gives an
        // index from 0 to 30 and the NUL is never picked.
        password += QLatin1Char(kAlphabet[QRandomGenerator::system()->bounded(int(sizeof kAlphabet - 1))]);
    }
    return password;
}

// Title and body go into the markup unescaped, so a caller with plain text must escape it first,
// as privacyText() does with the path. The two-argument arg() replaces both markers in one pass;
// chained calls would also replace a "%1" or "%2" that the inserted text happens to contain.
PeerReply page(const char* title, const QString& body) {
    PeerReply reply = PeerReply::raw(QStringLiteral("<!DOCTYPE html><html lang=\"zh\"><head><meta charset=\"utf-8\">"
                                                    "<meta name=\"viewport\" content=\"width=device-width\">"
                                                    "<title>%1</title></head><body><h1>%1</h1>%2</body></html>")
                                         .arg(QString::fromUtf8(title), body)
                                         .toUtf8());
    reply.contentType = "text/html; charset=utf-8";
    return reply;
}

// The result carries its article because the callers put it straight into a sentence: "<path> is a
// socket, not a regular file".
QString kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return QStringLiteral("a folder");
    if (S_ISREG(mode)) return QStringLiteral("a file");
    if (S_ISFIFO(mode)) return QStringLiteral("a named pipe");
    if (S_ISSOCK(mode)) return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("a device");
    return QStringLiteral("something else");
}

// What is at `path` when something other than a regular file is there (a
// link is followed); empty when a regular file or nothing is.
QString notARegularFile(const QString& path) {
    struct stat st {};
    // A failing stat() also gives the empty answer, whatever the reason, for instance a parent
    // folder that may not be searched. The open() that follows in both callers then meets the
    // error and reports it.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode)) return {};
    return kindOf(st.st_mode);
}

// The bytes of the regular file at `path`; nothing when there is none. What
// is there but cannot be read as a file throws, saying what to do.
std::optional<QByteArray> readRegularFile(const QString& path, const char* keeps) {
    const std::string name = path.toStdString();
    if (const QString what = notARegularFile(path); !what.isEmpty()) {
        throw std::runtime_error(name + " is " + what.toStdString() + ", not a regular file: the demo keeps " + keeps +
                                 " in a file there. Remove it (or move it away) and start again");
    }
    // Not blocking and checked again once open, should something else have
    // been put there in between.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Only ENOENT counts as "no file yet". Were another error, such as EACCES, taken the same
        // way, keepAccounts() would go on to save new accounts over a file that is there.
        if (errno == ENOENT) return std::nullopt;
        throw std::runtime_error(name + " cannot be read (" + std::strerror(errno) +
                                 "): make it readable, or remove it, and start again");
    }
    struct stat st {};
    // fstat() looks at the descriptor already open, so what it checks is what gets read, even if
    // the path has come to name something else.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error(name + " is no longer a regular file: remove it (or move it away) and start again");
    }
    QFile file;
    // After a successful open the QFile owns the descriptor and closes it on return. The failure
    // paths before that close it themselves.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw std::runtime_error(name + " cannot be read: " + file.errorString().toStdString());
    }
    return file.readAll();
}

// Makes the demo's data folder (0700), or says in one line why it cannot.
void makeDataFolder(const QString& dir) {
    const std::string name = dir.toStdString();
    struct stat st {};
    // A link to a folder passes, since stat() follows it. A path that is not there yet fails
    // stat() and goes on to be made below.
    if (::stat(QFile::encodeName(dir).constData(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        throw std::runtime_error(name + " is " + kindOf(st.st_mode).toStdString() +
                                 ", not a folder: the demo keeps its accounts in a folder there. Move it away (or "
                                 "name another folder with --data-dir) and start again");
    }
    if (ptt::private_files::makeDirectory(dir)) return;
    // The deepest part of the path that is there says what stood in the way.
    QString at = QFileInfo(dir).absoluteFilePath();
    while (!QFileInfo::exists(at) && at != QFileInfo(at).absolutePath()) at = QFileInfo(at).absolutePath();
    // For /a/b/c where /a/b is a file, the climb stops at /a/b and the message names that file.
    // Where /a is the last part that exists and is a folder, the message below names /a instead.
    // The root is its own parent, which ends the loop.
    if (!QFileInfo(at).isDir()) {
        throw std::runtime_error(at.toStdString() + " is a file, not a folder, so the demo's data folder " + name +
                                 " cannot be made there. Move it away (or name another folder with --data-dir) "
                                 "and start again");
    }
    throw std::runtime_error("the demo's data folder " + name + " cannot be made in " + at.toStdString() +
                             ": make that folder writable, or name another folder with --data-dir");
}

// What the demo keeps, for its privacy page: the accounts file when there
// is one, else nothing.
QString privacyText(const QString& accountsPath) {
    if (accountsPath.isEmpty()) {
        return QStringLiteral("<p>演示中的账号、群组和位置都是虚构的。这次演示不保存任何数据："
                              "账号、密码、群组、设备和位置只在演示服务器运行期间留在本机内存里，退出即清除。</p>");
    }
    // The path is escaped because it is shown inside HTML, where a "<" or "&" in a folder name
    // would be taken as markup.
    return QStringLiteral("<p>演示中的账号、群组和位置都是虚构的，数据只在本机。</p>"
                          "<p>演示服务器把账号和密码（包括在应用里改过的密码、管理员添加的账号）保存在本机的文件 "
                          "<code>%1</code> 里，只有你自己能读，退出后仍然保留，下次启动接着用；"
                          "删除这个文件，下次启动就换成新的账号和密码。</p>"
                          "<p>群组、设备和位置只在演示服务器运行期间留在内存里，退出即清除。</p>")
        .arg(accountsPath.toHtmlEscaped());
}

// The maker's site as the app reads it: the version file, the two legal
// pages and the download page the update prompt opens.
void scriptMakerSite(PlatformTestPeer& site, bool newer, const QString& accountsPath) {
    // The version file is served in both cases; with `newer` off it names 0.0.0, build 0, so the
    // check gets an answer that offers nothing newer.
    site.setReply(QStringLiteral("/version.json"),
                  PeerReply::json(newer ? QJsonObject{{"version", "9.9.9"},
                                                      {"build", "999999"},
                                                      {"releaseNotes", "本地演示的更新说明：这是一个假的新版本。"}}
                                        : QJsonObject{{"version", "0.0.0"}, {"build", "0"}}));
    site.setReply(QStringLiteral("/privacy.html"),
                  page("隐私政策（本地演示）", QStringLiteral("<p>这是本地演示服务器提供的隐私政策页面。</p>") +
                                                     privacyText(accountsPath)));
    site.setReply(QStringLiteral("/eula.html"),
                  page("用户许可协议（本地演示）",
                       QStringLiteral("<p>这是本地演示服务器提供的许可协议页面。</p>"
                                      "<p>本软件按现状提供；使用业余无线电设备请遵守当地法规。</p>")));
    site.setReply(QStringLiteral("/"), page("下载（本地演示）", QStringLiteral("<p>本地演示没有可下载的安装包。</p>")));
}

}  // namespace

// Members are initialised in the order the header declares them, so platform_, voice_ and
// password_ are ready before the body builds the DemoPlatform from them. Keep them declared ahead
// of demo_. The local `options` is still whole here, as options_ took a copy.
LocalDemoServers::LocalDemoServers(Options options)
    : options_(options), voice_(voiceOptions(options)), password_(freshPassword()) {
    platform_.setKeepRequests(options.keepRecords);
    demo_ = std::make_unique<DemoPlatform>(platform_, password_, voice_.port());
    // The voice server relays within a group only, the group the platform
    // has for the station.
    demo_->onDeviceGroupChanged = [this](const QString& station, qint64 group) {
        // The callbacks capture `this` and use voice_, which is declared before demo_ and so
        // outlives it at destruction.
        voice_.setGroup(station.toStdString(), static_cast<int>(group));
    };
    // ... and holds back voice as the device's mute bits say, as the
    // platform's voice servers do.
    demo_->onDeviceStatusChanged = [this](const QString& station, qint64 status) {
        // Bits 0 and 1 are passed on as two separate flags: status 2 gives false and true, status
        // 3 gives true and true. Higher bits are ignored.
        voice_.setMuted(station.toStdString(), (status & 1) != 0, (status & 2) != 0);
    };
    // Both callbacks are set before this call, so group or mute changes it reports already reach
    // the voice server.
    demo_->announceDevices();
    // Done before the optional parts are made: if the folder cannot be used, this throws before a
    // bridge, station or radio peer has been started.
    if (!options.dataDir.isEmpty()) keepAccounts();

    if (options.makerSite) {
        site_ = std::make_unique<PlatformTestPeer>();
        site_->setKeepRequests(options.keepRecords);
        scriptMakerSite(*site_, options.newerVersion, accountsPath());
    }
    if (options.bridge) bridge_ = std::make_unique<DemoBridge>(options.bridgeCallInterval);
    if (options.station) {
        // The index i ties a device's values together: its SSID, its shown name (counted from 1),
        // its first phrase and the centre of its circle all come from it.
        for (qsizetype i = 0; i < options.stationGroups.size(); ++i) {
            const int64_t group = options.stationGroups[i];
            const int ssid = DemoPlatform::stationSsid(static_cast<int>(i));
            demo_->placeDevice(DemoPlatform::kStationCallsign, ssid, group,
                               QStringLiteral("演示电台 %1 号机").arg(i + 1));
            // The multi-speaker room talks Opus; the rest G.711.
            bool opus = false;
            // A group id that is not in the list leaves `opus` false, so such a station talks
            // G.711.
            for (const QJsonObject& g : demo_->groups()) {
                if (g.value("id").toInteger() == group) opus = g.value("type").toInteger() == 10;
            }
            // Device 0 first talks after 4000 ms and circles longitude 117.1901; device 1 follows
            // at 11000 ms around 117.2051. The order of stations_ matches stationGroups, and
            // describe() relies on that.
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
        // Like the stations, this peer needs the port voice_ really got, which may differ from
        // options.voicePort when that is 0.
        radio_ = std::make_unique<RadioInterfacePeer>(RadioInterfacePeer::Options{.serverPort = voice_.port(),
                                                                                  .callSign = DemoPlatform::kRadioCallsign,
                                                                                  .ssid = DemoPlatform::kRadioSsid,
                                                                                  .keepReceived = options.keepRecords});
        demo_->setOnline(DemoPlatform::kRadioCallsign, DemoPlatform::kRadioSsid, true);
    }
}

// Defined here because the header only forward-declares the bridge, station and radio types, and
// unique_ptr needs them complete to delete them. Members go in reverse order: the radio peer,
// stations and bridge first, then demo_, then the lock, and the voice server and platform after
// that.
LocalDemoServers::~LocalDemoServers() = default;

LocalDemoServers::HeldLock::~HeldLock() {
    // Closing the descriptor releases the flock. A value of -1 means no lock was taken, as when
    // there is no data folder.
    if (fd >= 0) ::close(fd);
}

QString LocalDemoServers::accountsPath() const {
    return options_.dataDir.isEmpty() ? QString() : QDir(options_.dataDir).filePath(QStringLiteral("accounts.json"));
}

QString LocalDemoServers::lockPath() const {
    return options_.dataDir.isEmpty() ? QString() : QDir(options_.dataDir).filePath(QStringLiteral("servers.lock"));
}

// The order matters: the folder must exist before the lock file can be made in it, and the lock
// must be held before the accounts are read or written, or two demos starting together could both
// do so.
void LocalDemoServers::keepAccounts() {
    makeDataFolder(options_.dataDir);
    lockDataFolder();
    const QString path = accountsPath();
    // Opening a named pipe for reading would wait for a writer that never
    // comes; only a regular file is read.
    const std::optional<QByteArray> bytes = readRegularFile(path, "its accounts");
    if (bytes) {
        const QJsonObject saved = ptt::peerJsonFromUtf8(*bytes).object();
        const QString password = saved.value("password").toString();
        // The saved password is taken over only once the accounts are restored. Until then
        // password_ stays the random one that demo_ was built with, so the two agree if the file
        // is turned down.
        if (!password.isEmpty() && demo_->restoreAccounts(saved)) {
            password_ = password;
        } else {
            // Not ours to write over: kept beside, and the accounts start afresh.
            const QString aside =
                path + QStringLiteral(".unreadable-") + QString::number(QDateTime::currentSecsSinceEpoch());
            // QFile::rename() does not overwrite: if a file of that name exists already, it
            // returns false and the start stops here with both files untouched.
            if (!QFile::rename(path, aside)) {
                throw std::runtime_error(path.toStdString() +
                                         " cannot be read and cannot be moved aside: move it away yourself and "
                                         "start again");
            }
            // Remembered so that describe() and readyFileExtras() can tell that earlier logins are
            // void.
            accountsAside_ = aside;
        }
    }
    QString error;
    // Saved at once, even with nothing changed: a first start has to leave its random password on
    // disk for the next one, and a folder that cannot be written shows up while the start can
    // still fail.
    if (!saveAccounts(&error)) {
        throw std::runtime_error(path.toStdString() + " cannot be written (" + error.toStdString() +
                                 "): make its folder writable, or name another with --data-dir");
    }
    // Set only after the restore and the first save, so restoring does not itself trigger a write
    // through this callback. A failed save from here on is reported on stderr and the servers keep
    // running.
    demo_->onAccountsChanged = [this] {
        if (!saveAccounts()) {
            std::fprintf(stderr, "veltrano_local_servers: %s cannot be written; the change is lost at the next start\n",
                         qPrintable(accountsPath()));
        }
    };
}

void LocalDemoServers::lockDataFolder() {
    // One demo per data folder: two would write each other's accounts over.
    // The lock goes with the process, so a demo that died leaves none.
    const QString path = lockPath();
    if (const QString what = notARegularFile(path); !what.isEmpty()) {
        throw std::runtime_error(path.toStdString() + " is " + what.toStdString() +
                                 ", not a regular file: the demo locks its data folder with a file there. Remove "
                                 "it (or move it away) and start again");
    }
    const QByteArray name = QFile::encodeName(path);
    // notARegularFile() follows links, so a link to a regular file gets past it; O_NOFOLLOW makes
    // the open fail on one. There is no O_TRUNC because the file may hold the process id of a demo
    // that is running, which the message below needs. O_CLOEXEC keeps programs started from here
    // from inheriting the descriptor, and the lock with it.
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error(path.toStdString() + " cannot be opened (" + std::strerror(errno) +
                                 "): remove it (or move it away) and start again");
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error(path.toStdString() +
                                 " is no longer a regular file: remove it (or move it away) and start again");
    }
    // LOCK_NB makes a second demo fail at once instead of waiting for the first to end.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char owner[32] = {};
        // One byte is left for the terminating NUL. An empty file or a failed read gives n <= 0,
        // and the message then leaves the process id out.
        const ssize_t n = ::pread(fd, owner, sizeof owner - 1, 0);
        ::close(fd);
        const QString pid = QString::fromLatin1(owner, n > 0 ? int(n) : 0).trimmed();
        throw std::runtime_error("another demo already runs on the data folder " + options_.dataDir.toStdString() +
                                 (pid.isEmpty() ? std::string() : " (process " + pid.toStdString() + ")") +
                                 ": use that one (scripts/run.sh --local joins the demo it started), or stop it first");
    }
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    // Truncated first, as a shorter id would leave the tail of a longer one: "99" and a newline
    // written over "12345" and a newline would keep "45" on a second line. It runs only with the
    // lock held, so a running demo's id is not wiped.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) != pid.size()) {
        // The pid only helps a message; the lock holds without it.
    }
    // From here lock_ owns the descriptor. The file itself is left in place when the demo ends:
    // whether a demo runs is told by the lock, not by the file being there.
    lock_.fd = fd;
}

// The start password is added under "password", the key keepAccounts() looks for; without it the
// next start would move the file aside. `error` may be null, as in the change callback.
bool LocalDemoServers::saveAccounts(QString* error) const {
    QJsonObject saved = demo_->accounts();
    saved.insert("password", password_);
    return ptt::private_files::write(accountsPath(), QJsonDocument(saved).toJson(), error);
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
        // Compares with the common start password, so the text names the users for whom the
        // password printed above does not work.
        if (demo_->user(user) && demo_->passwordOf(user) != password_) changed << user;
    }
    if (!changed.isEmpty()) {
        text += QStringLiteral("(%1: the password changed in the app)\n").arg(changed.join(QStringLiteral(", ")));
    }
    if (!options_.dataDir.isEmpty()) {
        text += QStringLiteral("Accounts and password kept in %1 (remove it for a new password)\n").arg(accountsPath());
    }
    if (site_) text += QStringLiteral("Maker site (update check, legal pages): %1\n").arg(site_->origin());
    if (bridge_) {
        text += QStringLiteral("DMR bridge: server 127.0.0.1, port %1 (any callsign, DMR id and password)\n")
                    .arg(bridge_->port());
    }
    // stations_[i] talks in stationGroups[i], because the constructor adds one station per group
    // in that order.
    for (qsizetype i = 0; i < qsizetype(stations_.size()); ++i) {
        text += QStringLiteral("Demo station %1 talks, texts and moves in group %2\n")
                    .arg(QString::fromStdString(stations_[i]->stationKey()))
                    .arg(options_.stationGroups[i]);
    }
    if (radio_) text += QStringLiteral("Radio interface %1 in group %2\n").arg(radioInterfaceKey()).arg(DemoPlatform::kPlainGroup);
    // Last and framed: every login remembered so far no longer works.
    if (!accountsAside_.isEmpty()) {
        // The frame line is 72 characters wide and is used twice through %1. All four values go
        // into one arg() call, so a "%" followed by a digit in a path is not taken for a marker.
        const QString rule(72, QLatin1Char('='));
        text += QStringLiteral("\n%1\n%2 could not be read; it is kept as %3.\n"
                               "The demo starts with NEW accounts. Log in with the NEW password: %4\n"
                               "(a login an app remembered no longer works)\n%1\n")
                    .arg(rule, accountsPath(), accountsAside_, password_);
    }
    return text;
}

// Only "admin=" is there on every start. A reader should look the other keys up by name and not by
// position, since each line is left out when its part is off.
QStringList LocalDemoServers::readyFileExtras() const {
    QStringList extras{QStringLiteral("admin=") + adminUsername()};
    if (site_) extras << QStringLiteral("site=") + site_->origin();
    if (bridge_) extras << QStringLiteral("bridge=127.0.0.1:%1").arg(bridge_->port());
    if (!stations_.empty()) extras << QStringLiteral("station=") + stationKeys().join(QLatin1Char(','));
    if (radio_) extras << QStringLiteral("radio=") + radioInterfaceKey();
    if (!accountsAside_.isEmpty()) extras << QStringLiteral("renewed=") + accountsAside_;
    return extras;
}

bool LocalDemoServers::writeReadyFile(const QString& path) const {
    constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile file(path);
    // Created owner-only; a file that was there already is made so before
    // the password goes into it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly)) return false;
    if (!file.setPermissions(ownerOnly)) return false;
    // The first three lines have no key and are told apart by position: origin, port, password.
    // Anything new belongs after them, as "key=value".
    QStringList lines{platformOrigin(), QString::number(voicePort()), password_};
    lines += readyFileExtras();
    const QByteArray text = (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
    // write() may only fill QFile's buffer, so flush() is needed for an error such as a full disk
    // to show in the result.
    return file.write(text) == text.size() && file.flush();
}

}  // namespace ptt::test
