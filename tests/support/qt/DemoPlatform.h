#pragma once

// The records and rules of the local demo's platform, answering on a
// PlatformTestPeer: accounts with a login token each, groups of every type
// the screens tell apart, devices (the users' own, some in no listed group,
// some without a name), group and device editing, AT commands with a canned
// reply, the profile and password changes, and for the administrator the
// users, registrations and server nodes.
//
// Every path but the login and the public server list wants a token it
// gave out; the administration paths want the administrator's; a user
// changes only their own devices, groups and record (the administrator any).
//
//   DemoPlatform demo(peer, password, voicePort);
//   demo.onDeviceGroupChanged = [&](QString station, qint64 group) { voice.setGroup(...); };

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <optional>

#include "support/qt/PlatformTestPeer.h"

namespace ptt::test {

class DemoPlatform {
public:
    // The demo's accounts: two users and the administrator.
    static constexpr const char* kAdminUsername = "demoadmin";
    static QStringList usernames() {
        return {QStringLiteral("demo1"), QStringLiteral("demo2"), QString::fromLatin1(kAdminUsername)};
    }
    // The groups' ids, by what the screens do with them.
    static constexpr qint64 kPlainGroup = 1;
    static constexpr qint64 kSecondGroup = 2;
    static constexpr qint64 kConferenceGroup = 3;
    static constexpr qint64 kMultiSpeakerGroup = 4;
    // A plain group where the demo station talks, for the call history.
    static constexpr qint64 kStationGroup = 5;
    // A group id devices may carry that no group of the list has.
    static constexpr qint64 kUnlistedGroup = 99;
    // The demo station's and the radio interface's devices (the station
    // has one device per group it talks in, SSIDs 3, 5, 7, ...).
    static constexpr const char* kStationCallsign = "DEMO9";
    static constexpr int kStationSsid = 3;
    static int stationSsid(int index) { return kStationSsid + 2 * index; }
    static constexpr const char* kRadioCallsign = "RADIO";
    static constexpr int kRadioSsid = 9;

    // Every account starts with `password`; `voicePort` is the voice server
    // the server lists name.
    DemoPlatform(PlatformTestPeer& peer, QString password, uint16_t voicePort);

    // Called with "CALL-SSID" and the group whenever a device's group is set
    // (at the start for every device, then on each change), so the voice
    // server can keep the groups apart.
    std::function<void(const QString& station, qint64 groupId)> onDeviceGroupChanged;
    // Called with "CALL-SSID" and the device's status whenever it is set (at
    // the start for every device, then on each change), so the voice server
    // can hold back voice as the mute bits say: bit 0 its receiving, bit 1
    // its transmitting.
    std::function<void(const QString& station, qint64 status)> onDeviceStatusChanged;
    // Tells the voice server of every device's group and status now.
    void announceDevices() const;

    // Marks the device online or offline (the station and the radio
    // interface are online while they run).
    void setOnline(const QString& callsign, qint64 ssid, bool online);
    // Puts the device in the group (and tells the voice server); a device
    // the platform does not have yet is added with that name.
    void placeDevice(const QString& callsign, qint64 ssid, qint64 groupId, const QString& name);

    std::optional<QJsonObject> device(const QString& callsign, qint64 ssid) const;
    std::optional<QJsonObject> user(const QString& username) const;
    QList<QJsonObject> groups() const { return groups_; }
    // The password `username` logs in with (none: no account of that name).
    std::optional<QString> passwordOf(const QString& username) const;

    // What a remembered login needs of the platform across its starts: the
    // users' records and their passwords, {"users": [...], "passwords":
    // {username: password}}.
    QJsonObject accounts() const;
    // Takes back what accounts() gave; false, changing nothing, when
    // `saved` is not that (a user without a login name or id, a password
    // that is no text).
    bool restoreAccounts(const QJsonObject& saved);
    // Called after each change of a user's record or password.
    std::function<void()> onAccountsChanged;

private:
    struct Caller {
        QString username;
        QJsonObject user;
        bool isAdmin = false;
    };
    using Handler = std::function<PeerReply(const Caller&, const QJsonObject& body)>;
    // Answers `path` for a caller with a valid token (and the administrator's
    // when `adminOnly`).
    void answer(const QString& path, bool adminOnly, Handler handler);
    std::optional<Caller> callerOf(const RecordedRequest& request) const;

    PeerReply login(const QJsonObject& body);
    PeerReply userInfo(const Caller& caller) const;
    PeerReply changePassword(const Caller& caller, const QJsonObject& body);
    PeerReply serverList() const;

    PeerReply groupList() const;
    PeerReply createGroup(const Caller& caller, const QJsonObject& body);
    PeerReply updateGroup(const Caller& caller, const QJsonObject& body);
    PeerReply deleteGroup(const Caller& caller, const QJsonObject& body);
    PeerReply groupDevices(const QJsonObject& body) const;

    PeerReply myDevices(const Caller& caller) const;
    PeerReply queryDevice(const QJsonObject& body) const;
    PeerReply updateDevice(const Caller& caller, const QJsonObject& body);
    PeerReply deleteDevice(const Caller& caller, const QJsonObject& body);
    PeerReply atCommand(const QJsonObject& body) const;

    PeerReply userList(const Caller& caller) const;
    PeerReply createUser(const QJsonObject& body);
    PeerReply updateUser(const Caller& caller, const QJsonObject& body);
    PeerReply deleteUser(const Caller& caller, const QJsonObject& body);
    PeerReply registrationList() const;
    PeerReply reviewRegistration(const QJsonObject& body);
    PeerReply deleteRegistration(const QJsonObject& body);
    PeerReply nodeList(const QJsonObject& body) const;
    PeerReply createNode(const QJsonObject& body);
    PeerReply updateNode(const QJsonObject& body);
    PeerReply deleteNode(const QJsonObject& body);

    void accountsChanged() const;
    QJsonObject* findDevice(const QString& callsign, qint64 ssid);
    QJsonObject* findById(QList<QJsonObject>& rows, qint64 id);
    bool ownsDevice(const Caller& caller, const QJsonObject& device) const;
    qint64 onlineDevices(std::optional<qint64> groupId) const;
    void announce(const QJsonObject& device) const;

    PlatformTestPeer& peer_;
    uint16_t voicePort_;
    QHash<QString, QString> passwords_;  // username -> password
    QHash<QString, QString> tokens_;     // token -> username
    QList<QJsonObject> users_;           // each with "username" besides the platform's keys
    QList<QJsonObject> groups_;
    QList<QJsonObject> devices_;
    QList<QJsonObject> registrations_;
    QList<QJsonObject> nodes_;
    qint64 nextId_ = 100;
};

}  // namespace ptt::test
