/*
 * Answers the HTTP requests of a small radio platform from in-memory JSON rows for users, groups,
 * devices, registrations and nodes. The constructor fills the rows and registers a responder for
 * each path on the peer; login issues a token, and answer() turns the token of a later request
 * back into a Caller before its handler runs. Handlers edit the rows in place, so a later request
 * sees earlier edits. Account changes, and device changes of group or status, are passed on
 * through optional callbacks. The responders capture this, so the peer must not serve requests
 * after this object is gone.
 */
#include "support/qt/DemoPlatform.h"

#include <QJsonArray>
#include <QUuid>

#include <algorithm>

namespace ptt::test {

namespace {

constexpr int kOk = 20000;

// Builds the refusals of all handlers, with the reason in the code and no data. The reply to a
// request without a valid login is the exception: answer() composes it with a 401.
PeerReply failure(int code, const QString& message) {
    return PeerReply::envelope(code, QJsonValue::Undefined, message);
}

PeerReply notAllowed() { return failure(40300, QStringLiteral("没有权限")); }
PeerReply unknownDevice() { return failure(40400, QStringLiteral("设备不存在")); }

QString text(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toString(); }
// Reads a number sent either as a JSON number or as a decimal string: 12 and "12" both give 12. A
// missing value, null, a fraction such as 1.5 or a string such as "12a" gives the fallback. The
// default of -1 stands for "no id", and restoreAccounts refuses user records with a negative id.
qint64 integer(const QJsonObject& o, const char* key, qint64 fallback = -1) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isString()) {
        bool ok = false;
        const qint64 parsed = v.toString().toLongLong(&ok);
        return ok ? parsed : fallback;
    }
    return v.toInteger(fallback);
}

// Gives the name a station has in callbacks and in the groupDevices reply, for example "DEMO1-7"
// for callsign DEMO1 with ssid 7. A missing ssid counts as 0.
QString stationKey(const QJsonObject& device) {
    return text(device, "callsign") + QLatin1Char('-') + QString::number(integer(device, "ssid", 0));
}

QJsonArray rowsOf(const QList<QJsonObject>& rows) {
    QJsonArray array;
    for (const QJsonObject& row : rows) array.append(row);
    return array;
}

// Copies the members of `changes` named in `keys` onto `record`.
void overlay(QJsonObject& record, const QJsonObject& changes, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const auto it = changes.constFind(QLatin1String(key));
        // An absent key leaves the record's value as it is, while an explicit null replaces it.
        // Values are copied in the JSON type they were sent in, so a number may end up stored as a
        // string; integer() reads both.
        if (it != changes.constEnd()) record.insert(QLatin1String(key), *it);
    }
}

// Seed data for one group row. The owner is stored as the row's callsign, which updateGroup and
// deleteGroup compare with the caller's callsign.
struct DemoGroup {
    qint64 id;
    const char* name;
    qint64 type;
    const char* note;
    const char* owner;  // callsign
};

// Seed data for one station row. A null name or qth leaves that member out of the JSON row instead
// of storing an empty string.
struct DemoDevice {
    const char* callsign;
    int ssid;
    const char* name;  // nullptr: no name
    qint64 group;
    qint64 devModel;
    qint64 rfType;
    const char* qth;
};

}  // namespace

// Seeds the rows first and registers the responders last, so no request meets half-filled lists.
// The one password is shared by the seeded accounts that usernames() names, and voicePort is the
// port that the server list and the first node report.
DemoPlatform::DemoPlatform(PlatformTestPeer& peer, QString password, uint16_t voicePort)
    : peer_(peer), voicePort_(voicePort) {
    struct DemoUser {
        const char* username;
        const char* name;
        const char* callsign;
        const char* role;
        qint64 status;
    };
    const DemoUser users[] = {
        {"demo1", "演示用户一", "DEMO1", "ham", 1},
        {"demo2", "演示用户二", "DEMO2", "ham", 1},
        {kAdminUsername, "演示管理员", "DEMOA", "admin", 1},
        {"13800000004", "停用的用户", "DEMO4", "user", 0},
    };
    // Seeded users are numbered 1 to 4 by this local counter, while createUser draws from nextId_.
    // For ids to stay unique, nextId_ has to be past 4 when the constructor ends.
    qint64 id = 1;
    for (const DemoUser& u : users) {
        const QString username = QString::fromUtf8(u.username);
        users_.append(QJsonObject{{"id", id++},
                                  {"name", QString::fromUtf8(u.name)},
                                  {"phone", username},
                                  {"callsign", QString::fromUtf8(u.callsign)},
                                  {"roles", QJsonArray{QString::fromUtf8(u.role)}},
                                  {"sex", 0},
                                  {"status", u.status},
                                  {"group_id", kPlainGroup},
                                  {"alarm_msg", false},
                                  {"create_time", "2026-01-05T08:00:00.000Z"}});
        // A seeded user outside usernames() gets a record but no password entry. Login needs both,
        // so such an account is listed but cannot log in.
        if (usernames().contains(username)) passwords_.insert(username, password);
    }

    const DemoGroup groups[] = {
        {kPlainGroup, "演示群组一", 0, "默认群组：demo1、demo2 登录后都在这里", "DEMOA"},
        {kSecondGroup, "演示群组二", 4, "第二个群组，用来试换房间", "DEMOA"},
        {kConferenceGroup, "演示会议室", 7, "会议组：全员可讲的会议房间", "DEMO1"},
        {kMultiSpeakerGroup, "多人同讲室", 10, "多人同讲：演示电台定时在这里讲话", "DEMOA"},
        {kStationGroup, "演示电台频道", 0, "演示电台定时讲话、发消息和位置，可回放", "DEMOA"},
    };
    for (const DemoGroup& g : groups) {
        // Only the kPlainGroup row is the default one. That flag is what makes deleteGroup refuse
        // it, and new users are put in the same group.
        groups_.append(QJsonObject{{"id", g.id},
                                   {"name", QString::fromUtf8(g.name)},
                                   {"type", g.type},
                                   {"note", QString::fromUtf8(g.note)},
                                   {"is_default", g.id == kPlainGroup},
                                   {"status", 0},
                                   {"password", ""},
                                   {"allow_callsign_ssid", QJsonArray{}},
                                   {"callsign", QString::fromUtf8(g.owner)}});
    }

    // No group row is made from kUnlistedGroup, so groupList has no entry that counts DEMO1-7,
    // although myDevices and queryDevice still return the station.
    const DemoDevice devices[] = {
        {"DEMO1", 1, "DEMO1", kPlainGroup, 101, 0, "北京"},
        {"DEMO1", 7, "DEMO1 车台", kUnlistedGroup, 20, 4, "北京"},
        {"DEMO1", 9, nullptr, kConferenceGroup, 23, 0, nullptr},
        {"DEMO2", 1, "DEMO2", kPlainGroup, 101, 0, "上海"},
        {"DEMO2", 5, nullptr, kMultiSpeakerGroup, 1, 1, nullptr},
        {"DEMO2", 2, "DEMO2 中继", kSecondGroup, 8, 2, "上海"},
        {"DEMOA", 1, "DEMOA", kPlainGroup, 101, 0, "广州"},
        {kRadioCallsign, kRadioSsid, "远程电台 FTDX10", kPlainGroup, 11, 4, "天津"},
    };
    for (const DemoDevice& d : devices) {
        // Stations start offline; login() and setOnline() change that. Their ids come from
        // nextId_, shared with the groups, users, nodes and devices created later.
        QJsonObject device{{"id", nextId_++},
                           {"callsign", QString::fromUtf8(d.callsign)},
                           {"ssid", d.ssid},
                           {"group_id", d.group},
                           {"status", 0},
                           {"is_online", false},
                           {"dev_model", d.devModel},
                           {"dev_type", 0},
                           {"rf_type", d.rfType},
                           {"priority", 100},
                           {"dmrid", 0},
                           {"last_voice_end_time", "2026-01-05T08:30:00.000Z"}};
        if (d.name) device.insert("name", QString::fromUtf8(d.name));
        if (d.qth) device.insert("qth", QString::fromUtf8(d.qth));
        devices_.append(device);
    }

    // Two rows start with status 0 and one with status 2. reviewRegistration accepts only 1 or 2,
    // so a reviewed row cannot go back to 0.
    registrations_ = {
        QJsonObject{{"id", 1}, {"name", "申请人甲"}, {"phone", "13800000011"}, {"callsign", "BG0AAA"},
                    {"status", 0}, {"create_time", "2026-01-04T09:00:00.000Z"}},
        QJsonObject{{"id", 2}, {"name", "申请人乙"}, {"phone", "13800000012"}, {"callsign", "BG0BBB"},
                    {"status", 0}, {"note", "执照照片稍后补上"}, {"create_time", "2026-01-04T10:00:00.000Z"}},
        QJsonObject{{"id", 3}, {"name", "申请人丙"}, {"phone", "13800000013"}, {"callsign", "BG0CCC"},
                    {"status", 2}, {"note", "已核对"}, {"create_time", "2026-01-03T10:00:00.000Z"}},
    };
    // The ids 1 and 2 are fixed here, while createNode takes its ids from nextId_. The port is
    // held as a string, as in the serverList reply.
    nodes_ = {
        QJsonObject{{"id", 1}, {"name", "本地演示节点"}, {"server_type", 2}, {"ip_addr", "127.0.0.1"},
                    {"udp_port", QString::number(voicePort)}, {"status", 1}, {"is_online", true},
                    {"cpu_type", 1}, {"mem_size", 8}, {"note", "veltrano_local_servers 的语音服务器"},
                    {"ower_callsign", "DEMOA"}},
        QJsonObject{{"id", 2}, {"name", "备用节点"}, {"server_type", 4}, {"ip_addr", "127.0.0.1"},
                    {"udp_port", "60051"}, {"status", 2}, {"is_online", false}, {"note", "已停止的示例"}},
    };

    // These two paths are registered directly on the peer instead of through answer(), because a
    // client has no token yet when it picks a server and logs in.
    peer_.setResponder(QStringLiteral("/user/login"),
                       [this](const RecordedRequest& r) { return login(r.json().toObject()); });
    peer_.setResponder(QStringLiteral("/platform/list"), [this](const RecordedRequest&) { return serverList(); });
    // Adapts a member function to a Handler. The parameter is generic because the member functions
    // passed in may differ in type, for example in being const.
    const auto own = [this](auto method) {
        return [this, method](const Caller& c, const QJsonObject& b) { return (this->*method)(c, b); };
    };
    answer(QStringLiteral("/user/info"), false, [this](const Caller& c, const QJsonObject&) { return userInfo(c); });
    answer(QStringLiteral("/user/password"), false, own(&DemoPlatform::changePassword));
    answer(QStringLiteral("/group/list/mini"), false, [this](const Caller&, const QJsonObject&) { return groupList(); });
    answer(QStringLiteral("/group/create"), false, own(&DemoPlatform::createGroup));
    // Not limited to administrators here, because an owner may edit too. The update and delete
    // handlers for groups and devices compare callsigns themselves, so a new path registered with
    // false needs a check of its own if it touches other users' rows.
    answer(QStringLiteral("/group/update"), false, own(&DemoPlatform::updateGroup));
    answer(QStringLiteral("/group/delete"), false, own(&DemoPlatform::deleteGroup));
    answer(QStringLiteral("/device/db/list"), false,
           [this](const Caller&, const QJsonObject& b) { return groupDevices(b); });
    answer(QStringLiteral("/device/mydevlist"), false,
           [this](const Caller& c, const QJsonObject&) { return myDevices(c); });
    answer(QStringLiteral("/device/query"), false,
           [this](const Caller&, const QJsonObject& b) { return queryDevice(b); });
    answer(QStringLiteral("/device/update"), false, own(&DemoPlatform::updateDevice));
    answer(QStringLiteral("/device/delete"), false, own(&DemoPlatform::deleteDevice));
    // The app offers AT commands to administrators only; the platform holds
    // the same line.
    answer(QStringLiteral("/device/at"), true, [this](const Caller&, const QJsonObject& b) { return atCommand(b); });
    // A user reads their own record through the list (for the profile's
    // identifiers) and updates it; the administrator all of them.
    answer(QStringLiteral("/user/list"), false, [this](const Caller& c, const QJsonObject&) { return userList(c); });
    answer(QStringLiteral("/user/update"), false, own(&DemoPlatform::updateUser));
    answer(QStringLiteral("/user/create"), true, [this](const Caller&, const QJsonObject& b) { return createUser(b); });
    // The handler gets the caller so that it can refuse to delete the caller's own record.
    answer(QStringLiteral("/user/delete"), true, own(&DemoPlatform::deleteUser));
    answer(QStringLiteral("/user/reg/list"), true,
           [this](const Caller&, const QJsonObject&) { return registrationList(); });
    answer(QStringLiteral("/user/reg/update"), true,
           [this](const Caller&, const QJsonObject& b) { return reviewRegistration(b); });
    answer(QStringLiteral("/user/reg/delete"), true,
           [this](const Caller&, const QJsonObject& b) { return deleteRegistration(b); });
    answer(QStringLiteral("/server/list"), true, [this](const Caller&, const QJsonObject& b) { return nodeList(b); });
    answer(QStringLiteral("/server/create"), true,
           [this](const Caller&, const QJsonObject& b) { return createNode(b); });
    answer(QStringLiteral("/server/update"), true,
           [this](const Caller&, const QJsonObject& b) { return updateNode(b); });
    answer(QStringLiteral("/server/delete"), true,
           [this](const Caller&, const QJsonObject& b) { return deleteNode(b); });
}

// Wraps a handler with the checks shared by the logged-in paths: first the token, then the
// administrator role if the path needs it, and only then the handler. A body that is not a JSON
// object reaches the handler as an empty one, so its ids read as -1 and its texts as empty.
void DemoPlatform::answer(const QString& path, bool adminOnly, Handler handler) {
    peer_.setResponder(path, [this, adminOnly, handler = std::move(handler)](const RecordedRequest& request) {
        const std::optional<Caller> caller = callerOf(request);
        // A missing token, an unknown one and one whose user record is gone all get this same
        // reply.
        if (!caller) return PeerReply::json(QJsonObject{{"code", 40101}, {"message", "登录已过期"}}, 401);
        if (adminOnly && !caller->isAdmin) return notAllowed();
        return handler(*caller, request.json().toObject());
    });
}

// Resolves the x-token header to a user name and then to the record as it stands now. Roles are
// read again for each request, so a change of role takes effect on the next one without a new
// login. Caller holds a copy of the record, which does not follow edits the handler makes.
std::optional<DemoPlatform::Caller> DemoPlatform::callerOf(const RecordedRequest& request) const {
    const QString token = QString::fromUtf8(request.header("x-token").value_or(QByteArray()));
    const auto name = tokens_.constFind(token);
    if (token.isEmpty() || name == tokens_.constEnd()) return std::nullopt;
    const std::optional<QJsonObject> record = user(*name);
    if (!record) return std::nullopt;
    const bool admin = record->value("roles").toArray().contains(QStringLiteral("admin"));
    return Caller{*name, *record, admin};
}

// Looks a user up by login name, which is stored as "phone". createUser and updateUser refuse a
// phone that is already taken, which keeps this lookup unambiguous.
std::optional<QJsonObject> DemoPlatform::user(const QString& username) const {
    for (const QJsonObject& u : users_) {
        if (text(u, "phone") == username) return u;
    }
    return std::nullopt;
}

// Nothing is returned for an account without a password entry, which differs from an entry holding
// an empty string.
std::optional<QString> DemoPlatform::passwordOf(const QString& username) const {
    const auto it = passwords_.constFind(username);
    return it == passwords_.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

// Gives the snapshot that restoreAccounts takes back: the user records and the passwords by login
// name. Groups, devices and tokens are not part of it.
QJsonObject DemoPlatform::accounts() const {
    QJsonObject passwords;
    for (auto it = passwords_.constBegin(); it != passwords_.constEnd(); ++it) passwords.insert(it.key(), it.value());
    return QJsonObject{{"users", rowsOf(users_)}, {"passwords", passwords}};
}

// Puts back a snapshot made by accounts(). Everything is checked and collected in local lists
// first, so a false return leaves the current accounts untouched. The accounts-changed callback is
// not called, so a listener that saves on change is not triggered by a restore.
bool DemoPlatform::restoreAccounts(const QJsonObject& saved) {
    const QJsonValue users = saved.value("users");
    const QJsonValue passwords = saved.value("passwords");
    if (!users.isArray() || !passwords.isObject()) return false;
    QList<QJsonObject> records;
    for (const QJsonValue& u : users.toArray()) {
        const QJsonObject record = u.toObject();
        // The phone is the login name and the id is how later requests address the record, so one
        // bad entry rejects the whole snapshot.
        if (!u.isObject() || text(record, "phone").isEmpty() || integer(record, "id") < 0) return false;
        records.append(record);
    }
    QHash<QString, QString> restored;
    const QJsonObject byName = passwords.toObject();
    for (auto it = byName.constBegin(); it != byName.constEnd(); ++it) {
        if (!it.value().isString()) return false;
        restored.insert(it.key(), it.value().toString());
    }
    // From here on nothing can fail, so users and passwords are replaced together.
    users_ = records;
    passwords_ = restored;
    // New records get ids after the restored ones.
    for (const QJsonObject& u : users_) nextId_ = std::max(nextId_, integer(u, "id") + 1);
    return true;
}

// Callers invoke this after both the records and the passwords are up to date, so a listener may
// call accounts() at once and get the new state.
void DemoPlatform::accountsChanged() const {
    if (onAccountsChanged) onAccountsChanged();
}

// Returns a copy, for read-only handlers. Use findDevice to edit the stored row.
std::optional<QJsonObject> DemoPlatform::device(const QString& callsign, qint64 ssid) const {
    for (const QJsonObject& d : devices_) {
        if (text(d, "callsign") == callsign && integer(d, "ssid") == ssid) return d;
    }
    return std::nullopt;
}

// Returns a pointer into devices_, or null for an unknown station. The pointer is good only until
// the list is next appended to or has rows removed.
QJsonObject* DemoPlatform::findDevice(const QString& callsign, qint64 ssid) {
    for (QJsonObject& d : devices_) {
        if (text(d, "callsign") == callsign && integer(d, "ssid") == ssid) return &d;
    }
    return nullptr;
}

// The same pointer rule holds here: it points into the given list and must not be used after rows
// are added or removed.
QJsonObject* DemoPlatform::findById(QList<QJsonObject>& rows, qint64 id) {
    for (QJsonObject& row : rows) {
        if (integer(row, "id") == id) return &row;
    }
    return nullptr;
}

// Ownership goes by callsign alone, so a user owns all stations under their callsign whatever the
// ssid. An administrator passes for every device.
bool DemoPlatform::ownsDevice(const Caller& caller, const QJsonObject& device) const {
    return caller.isAdmin || text(device, "callsign") == text(caller.user, "callsign");
}

// Sends both the group and the status even when only one of them changed, so listeners must accept
// repeated values.
void DemoPlatform::announce(const QJsonObject& device) const {
    if (onDeviceGroupChanged) onDeviceGroupChanged(stationKey(device), integer(device, "group_id", 0));
    if (onDeviceStatusChanged) onDeviceStatusChanged(stationKey(device), integer(device, "status", 0));
}

// Reports the current state of every station. The constructor announces nothing while seeding, so
// a listener attached afterwards needs this call to learn the initial groups and states.
void DemoPlatform::announceDevices() const {
    for (const QJsonObject& d : devices_) announce(d);
}

// An unknown station is ignored, and no callback is called for a change of presence.
void DemoPlatform::setOnline(const QString& callsign, qint64 ssid, bool online) {
    if (QJsonObject* d = findDevice(callsign, ssid)) d->insert("is_online", online);
}

// Moves a station to a group, creating it first if it is not there yet. The name is used only on
// creation; an existing station keeps its own. The station is announced in either case, even when
// the group stays the same.
void DemoPlatform::placeDevice(const QString& callsign, qint64 ssid, qint64 groupId, const QString& name) {
    QJsonObject* d = findDevice(callsign, ssid);
    if (!d) {
        devices_.append(QJsonObject{{"id", nextId_++},
                                    {"callsign", callsign},
                                    {"ssid", ssid},
                                    {"name", name},
                                    {"status", 0},
                                    {"is_online", false},
                                    {"dev_model", 200},
                                    {"dev_type", 0},
                                    {"rf_type", 0},
                                    {"priority", 100},
                                    {"dmrid", 0},
                                    {"qth", "天津"}});
        // Taken after the append, because growing the list can move its rows.
        d = &devices_.last();
    }
    d->insert("group_id", groupId);
    announce(*d);
}

// Counts stations marked online, in one group or, without a group id, on the whole platform.
qint64 DemoPlatform::onlineDevices(std::optional<qint64> groupId) const {
    qint64 count = 0;
    for (const QJsonObject& d : devices_) {
        if (groupId && integer(d, "group_id") != *groupId) continue;
        if (d.value("is_online").toBool()) ++count;
    }
    return count;
}

// --- Session -------------------------------------------------------------------

PeerReply DemoPlatform::login(const QJsonObject& body) {
    const QString username = text(body, "username");
    const auto password = passwords_.constFind(username);
    const std::optional<QJsonObject> record = user(username);
    // An unknown name, an account without a password entry and a wrong password give the same
    // reply. The reply for a disabled account comes only after the password has matched.
    if (password == passwords_.constEnd() || !record || text(body, "password") != *password) {
        return failure(40001, QStringLiteral("用户名或密码错误"));
    }
    if (integer(*record, "status") != 1) return failure(40003, QStringLiteral("账号已停用"));
    // Each login adds a fresh token and leaves the user's earlier ones in place, so several
    // clients can be logged in to one account at once.
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    tokens_.insert(token, username);
    // The user's first station counts as online from the login on.
    setOnline(text(*record, "callsign"), 1, true);
    return PeerReply::success(QJsonObject{{"token", token}});
}

PeerReply DemoPlatform::userInfo(const Caller& caller) const {
    // The ssid is fixed at 1, the same station that login() marks online. The two extra
    // identifiers appear only if the record has them, so a new user's reply lacks them.
    QJsonObject info{{"id", caller.user.value("id")},
                     {"callsign", caller.user.value("callsign")},
                     {"ssid", 1},
                     {"roles", caller.user.value("roles")},
                     {"group_id", caller.user.value("group_id")}};
    overlay(info, caller.user, {"dmrid", "mdcid"});
    return PeerReply::success(info);
}

PeerReply DemoPlatform::changePassword(const Caller& caller, const QJsonObject& body) {
    const qint64 id = integer(body, "id");
    const QString password = text(body, "password");
    // Permission is checked before existence, so an ordinary user gets the same refusal for any id
    // but their own, whether or not it exists.
    if (id != integer(caller.user, "id") && !caller.isAdmin) return notAllowed();
    if (password.size() < 6) return failure(40002, QStringLiteral("密码至少6位"));
    for (const QJsonObject& u : users_) {
        if (integer(u, "id") != id) continue;
        const QString username = text(u, "phone");
        // Only an existing password is replaced. A user without an entry ends in the "not found"
        // reply below, and no entry is created.
        if (!passwords_.contains(username)) break;
        passwords_.insert(username, password);
        accountsChanged();
        return PeerReply::success();
    }
    return failure(40400, QStringLiteral("用户不存在"));
}

PeerReply DemoPlatform::serverList() const {
    // The figures are counted at the time of the request. The port goes out as a string, and total
    // includes offline stations.
    return PeerReply::success(QJsonObject{
        {"items", QJsonArray{QJsonObject{{"name", "本地演示服务器"},
                                         {"host", "127.0.0.1"},
                                         {"port", QString::number(voicePort_)},
                                         {"online", static_cast<qint64>(onlineDevices(std::nullopt))},
                                         {"total", static_cast<qint64>(devices_.size())}}}}});
}

// --- Groups --------------------------------------------------------------------

PeerReply DemoPlatform::groupList() const {
    QJsonArray list;
    for (const QJsonObject& g : groups_) {
        const qint64 id = integer(g, "id");
        qint64 total = 0;
        for (const QJsonObject& d : devices_) {
            if (integer(d, "group_id") == id) ++total;
        }
        // The counts go into a copy, so the stored group row never holds figures that would go
        // stale. They are worked out from the devices on each request, so a station that has just
        // been moved counts in its new group at once.
        QJsonObject row = g;
        row.insert("online_dev_number", static_cast<qint64>(onlineDevices(id)));
        row.insert("total_dev_number", static_cast<qint64>(total));
        list.append(row);
    }
    return PeerReply::success(list);
}

// Any logged-in user may create a group and becomes its owner. Ownership is later judged by the
// stored callsign, not by ower_id. The name is stored trimmed, and a missing type becomes 0.
PeerReply DemoPlatform::createGroup(const Caller& caller, const QJsonObject& body) {
    const QString name = text(body, "name").trimmed();
    if (name.isEmpty()) return failure(40002, QStringLiteral("群组名称不能为空"));
    const qint64 id = nextId_++;
    groups_.append(QJsonObject{{"id", id},
                               {"name", name},
                               {"type", integer(body, "type", 0)},
                               {"note", text(body, "note")},
                               {"is_default", false},
                               {"status", 0},
                               {"password", ""},
                               {"allow_callsign_ssid", QJsonArray{}},
                               {"ower_id", caller.user.value("id")},
                               {"callsign", caller.user.value("callsign")}});
    return PeerReply::success(QJsonObject{{"id", id}});
}

PeerReply DemoPlatform::updateGroup(const Caller& caller, const QJsonObject& body) {
    QJsonObject* group = findById(groups_, integer(body, "id"));
    if (!group) return failure(40400, QStringLiteral("群组不存在"));
    if (!caller.isAdmin && text(*group, "callsign") != text(caller.user, "callsign")) return notAllowed();
    // A request without a name keeps the old one; only a name that is sent but blank is refused.
    if (body.contains("name") && text(body, "name").trimmed().isEmpty()) {
        return failure(40002, QStringLiteral("群组名称不能为空"));
    }
    // The id, callsign and is_default are left out of this list, so an update can neither hand the
    // group to another owner nor lift the protection of the default group.
    overlay(*group, body, {"name", "type", "note", "password", "status", "allow_callsign_ssid"});
    return PeerReply::success();
}

PeerReply DemoPlatform::deleteGroup(const Caller& caller, const QJsonObject& body) {
    const qint64 id = integer(body, "id");
    QJsonObject* group = findById(groups_, id);
    if (!group) return failure(40400, QStringLiteral("群组不存在"));
    if (!caller.isAdmin && text(*group, "callsign") != text(caller.user, "callsign")) return notAllowed();
    // Applies to administrators too, since new users are assigned to this group.
    if (group->value("is_default").toBool()) return failure(40004, QStringLiteral("默认群组不能删除"));
    // This invalidates the group pointer, so every check that reads through it has to come before.
    groups_.removeIf([id](const QJsonObject& g) { return integer(g, "id") == id; });
    return PeerReply::success();
}

PeerReply DemoPlatform::groupDevices(const QJsonObject& body) const {
    const qint64 groupId = integer(body, "group_id");
    // The reply is an object keyed by station, such as "DEMO1-1", and not an array as in
    // myDevices. A group without stations gives an empty object.
    QJsonObject items;
    for (const QJsonObject& d : devices_) {
        if (integer(d, "group_id") == groupId) items.insert(stationKey(d), d);
    }
    return PeerReply::success(QJsonObject{{"items", items}});
}

// --- Devices -------------------------------------------------------------------

PeerReply DemoPlatform::myDevices(const Caller& caller) const {
    // Compares callsigns directly instead of calling ownsDevice, which would give an administrator
    // every station on the platform.
    QList<QJsonObject> own;
    for (const QJsonObject& d : devices_) {
        if (text(d, "callsign") == text(caller.user, "callsign")) own.append(d);
    }
    return PeerReply::success(rowsOf(own));
}

PeerReply DemoPlatform::queryDevice(const QJsonObject& body) const {
    // Any logged-in user may look up any station. A request without an ssid reads as -1 and so
    // does not find one of the seeded stations.
    const auto found = device(text(body, "callsign"), integer(body, "ssid"));
    return found ? PeerReply::success(*found) : unknownDevice();
}

PeerReply DemoPlatform::updateDevice(const Caller& caller, const QJsonObject& body) {
    QJsonObject* device = findDevice(text(body, "callsign"), integer(body, "ssid"));
    if (!device) return unknownDevice();
    if (!ownsDevice(caller, *device)) return notAllowed();
    // Read before the overlay, which writes into the same row; afterwards the old values would be
    // gone.
    const qint64 groupBefore = integer(*device, "group_id", 0);
    const qint64 statusBefore = integer(*device, "status", 0);
    // Identity and presence stay the platform's.
    overlay(*device, body,
            {"name", "group_id", "status", "dev_model", "rf_type", "priority", "dmrid", "qth", "chan_name"});
    // The comparison is numeric, so sending group_id "5" for a station already in group 5
    // announces nothing. Edits of the other fields are not announced either.
    if (integer(*device, "group_id", 0) != groupBefore || integer(*device, "status", 0) != statusBefore) {
        announce(*device);
    }
    return PeerReply::success();
}

PeerReply DemoPlatform::deleteDevice(const Caller& caller, const QJsonObject& body) {
    const QString callsign = text(body, "callsign");
    const qint64 ssid = integer(body, "ssid");
    const QJsonObject* device = findDevice(callsign, ssid);
    if (!device) return unknownDevice();
    if (!ownsDevice(caller, *device)) return notAllowed();
    // Matches by the copied callsign and ssid, because the device pointer is no longer usable once
    // rows are removed. No callback reports the deletion.
    devices_.removeIf([&](const QJsonObject& d) { return text(d, "callsign") == callsign && integer(d, "ssid") == ssid; });
    return PeerReply::success();
}

PeerReply DemoPlatform::atCommand(const QJsonObject& body) const {
    const auto found = device(text(body, "callsign"), integer(body, "ssid"));
    if (!found) return unknownDevice();
    // Whatever was asked, the canned answer of a healthy device.
    const QString command = text(body, "command");
    // The reply repeats at most the first 64 characters of the command, and the stored device row
    // is not changed.
    return PeerReply::success(
        QJsonObject{{"response", QStringLiteral("%1\r\nOK (演示设备的固定回复)").arg(command.left(64))}});
}

// --- Administration --------------------------------------------------------------

PeerReply DemoPlatform::userList(const Caller& caller) const {
    // An ordinary user gets the same reply shape with just their own record in it, so a client can
    // parse both cases alike.
    if (!caller.isAdmin) return PeerReply::success(QJsonObject{{"items", QJsonArray{caller.user}}});
    return PeerReply::success(QJsonObject{{"items", rowsOf(users_)}});
}

PeerReply DemoPlatform::createUser(const QJsonObject& body) {
    const QString phone = text(body, "phone").trimmed();
    if (phone.isEmpty()) return failure(40002, QStringLiteral("手机号不能为空"));
    // The phone is the key of both the user lookup and the password table, so two records must not
    // share one.
    if (user(phone)) return failure(40005, QStringLiteral("手机号已注册"));
    // If the request has no roles, the value is undefined and QJsonObject leaves the member out;
    // callerOf then treats the user as an ordinary one.
    QJsonObject record{{"id", nextId_++}, {"phone", phone}, {"status", 1}, {"sex", 0}, {"group_id", kPlainGroup},
                       {"alarm_msg", false}, {"roles", body.value("roles")}};
    overlay(record, body, {"name", "callsign"});
    users_.append(record);
    // The new account can log in to the demo with the password it was given.
    if (!text(body, "password").isEmpty()) passwords_.insert(phone, text(body, "password"));
    accountsChanged();
    return PeerReply::success();
}

PeerReply DemoPlatform::updateUser(const Caller& caller, const QJsonObject& body) {
    const qint64 id = integer(body, "id");
    QJsonObject* record = findById(users_, id);
    if (!record) return failure(40400, QStringLiteral("用户不存在"));
    if (!caller.isAdmin && id != integer(caller.user, "id")) return notAllowed();
    // Roles, state, login name and password only the administrator changes,
    // and never on their own record (that could lock the demo out).
    const bool administering = caller.isAdmin && id != integer(caller.user, "id");
    // Kept because the password entry is still filed under this name when the phone changes below.
    const QString before = text(*record, "phone");
    // Left empty unless an administrator edits someone else, so a phone sent by an ordinary user,
    // or for one's own record, is ignored without an error.
    const QString phone = administering ? text(body, "phone").trimmed() : QString();
    // Checked before the first overlay, so a refused request leaves the record unchanged. Sending
    // the record's present phone again is not a conflict.
    if (!phone.isEmpty() && phone != before && user(phone)) return failure(40005, QStringLiteral("手机号已注册"));
    overlay(*record, body,
            {"name", "callsign", "sex", "birthday", "avatar", "Address", "Mail", "introduction", "gird", "nickname",
             "dmrid", "mdcid", "pid", "alarm_msg"});
    // A user's own edit ends here, so any roles, status, group or password in the body has no
    // effect.
    if (!administering) {
        accountsChanged();
        return PeerReply::success();
    }
    overlay(*record, body, {"roles", "status", "group_id"});
    if (!phone.isEmpty() && phone != before) {
        record->insert("phone", phone);
        // Moves the password along with the login name: renaming "demo2" to "demo3" takes the
        // entry out under the old name and files it under the new one. Tokens still hold the old
        // name, so the renamed user has to log in again.
        if (passwords_.contains(before)) passwords_.insert(phone, passwords_.take(before));
    }
    // Has to follow the rename, because it files the password under the phone the record has by
    // now. A password sent in the same request replaces the one just moved.
    if (!text(body, "password").isEmpty()) passwords_.insert(text(*record, "phone"), text(body, "password"));
    accountsChanged();
    return PeerReply::success();
}

PeerReply DemoPlatform::deleteUser(const Caller& caller, const QJsonObject& body) {
    const qint64 id = integer(body, "id");
    // Keeps the acting administrator's account in place, so at least one administrator remains
    // after any deletion.
    if (id == integer(caller.user, "id")) return failure(40004, QStringLiteral("不能删除自己"));
    if (!findById(users_, id)) return failure(40400, QStringLiteral("用户不存在"));
    // Tokens need no cleaning up here: callerOf looks the record up on each request and finds none
    // for the deleted user.
    users_.removeIf([id](const QJsonObject& u) { return integer(u, "id") == id; });
    accountsChanged();
    return PeerReply::success();
}

PeerReply DemoPlatform::registrationList() const {
    return PeerReply::success(QJsonObject{{"items", rowsOf(registrations_)}});
}

PeerReply DemoPlatform::reviewRegistration(const QJsonObject& body) {
    QJsonObject* row = findById(registrations_, integer(body, "id"));
    if (!row) return failure(40400, QStringLiteral("申请不存在"));
    const qint64 status = integer(body, "status");
    // A missing status reads as -1 and is refused here, before the row is touched.
    if (status != 1 && status != 2) return failure(40002, QStringLiteral("审核状态无效"));
    // A review changes only the application row; no user account is made from it. That takes a
    // separate createUser request.
    overlay(*row, body, {"status", "note"});
    return PeerReply::success();
}

PeerReply DemoPlatform::deleteRegistration(const QJsonObject& body) {
    const qint64 id = integer(body, "id");
    // Looked up first because removeIf does not report an error when nothing matches, and the
    // client should learn that the id is unknown.
    if (!findById(registrations_, id)) return failure(40400, QStringLiteral("申请不存在"));
    registrations_.removeIf([id](const QJsonObject& r) { return integer(r, "id") == id; });
    return PeerReply::success();
}

PeerReply DemoPlatform::nodeList(const QJsonObject& body) const {
    // An empty or missing search lists all nodes. Otherwise a node is kept if its name, address or
    // DNS name contains the text: "127" finds both seeded nodes through their address. A node
    // without a DNS name reads as having an empty one, which no search text matches.
    const QString search = text(body, "search");
    QList<QJsonObject> rows;
    for (const QJsonObject& node : nodes_) {
        if (search.isEmpty() || text(node, "name").contains(search, Qt::CaseInsensitive) ||
            text(node, "ip_addr").contains(search) || text(node, "dns_name").contains(search, Qt::CaseInsensitive)) {
            rows.append(node);
        }
    }
    return PeerReply::success(QJsonObject{{"items", rowsOf(rows)}});
}

PeerReply DemoPlatform::createNode(const QJsonObject& body) {
    if (text(body, "name").trimmed().isEmpty()) return failure(40002, QStringLiteral("节点名称不能为空"));
    // A new node starts offline, and neither this field list nor the one in updateNode includes
    // is_online, so a client cannot set it.
    QJsonObject node{{"id", nextId_++}, {"is_online", false}};
    overlay(node, body, {"name", "server_type", "udp_port", "status", "ip_addr", "dns_name", "note"});
    nodes_.append(node);
    return PeerReply::success();
}

PeerReply DemoPlatform::updateNode(const QJsonObject& body) {
    QJsonObject* node = findById(nodes_, integer(body, "id"));
    if (!node) return failure(40400, QStringLiteral("节点不存在"));
    // Accepts more fields than createNode, such as the rates and the network card, so those can
    // only be filled in by an update after creation. The id is not in the list and stays fixed.
    overlay(*node, body,
            {"name", "server_type", "udp_port", "status", "cpu_type", "mem_size", "input_rate", "output_rate",
             "ip_type", "ip_addr", "dns_name", "note", "netcard", "join_key"});
    return PeerReply::success();
}

PeerReply DemoPlatform::deleteNode(const QJsonObject& body) {
    const qint64 id = integer(body, "id");
    if (!findById(nodes_, id)) return failure(40400, QStringLiteral("节点不存在"));
    // Ends the use of any pointer into nodes_, which is why the lookup above serves only as a test
    // and its result is not kept.
    nodes_.removeIf([id](const QJsonObject& n) { return integer(n, "id") == id; });
    return PeerReply::success();
}

}  // namespace ptt::test
