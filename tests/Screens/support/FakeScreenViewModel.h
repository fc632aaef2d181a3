#pragma once

// A stand-in for the view model as the screens see it: the properties the
// QML binds to, by the view model's names, beside the servers', the groups'
// and the DMR link's own models over scripted services, and a scripted
// ScreenActions that records every call and changes the stand-ins the way the
// view model would.

#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <QCoroTask>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Veltrano/Core/AppPaths.h"
#include "Veltrano/DmrLink/DmrLinkModel.h"
#include "Veltrano/Groups/GroupsModel.h"
#include "Veltrano/Screens/ScreenActions.h"
#include "Veltrano/Servers/ServersModel.h"
#include "Veltrano/Settings/UserDefaults.h"
#include "Veltrano/support/FakeServices.h"
#include "Veltrano/support/ManualClock.h"

namespace ptt::test {

#define FAKE_VM_PROPERTY(Type, name)                                        \
    Q_PROPERTY(Type name MEMBER name NOTIFY name##Changed)                  \
public:                                                                     \
    Type name{};                                                            \
    void set_##name(const Type& value) {                                    \
        name = value;                                                       \
        emit name##Changed();                                               \
    }                                                                       \
    Q_SIGNAL void name##Changed();                                          \
                                                                            \
private:

class FakeScreenViewModel : public QObject {
    Q_OBJECT
    FAKE_VM_PROPERTY(bool, isLoggedIn)
    // A read function, as the view model's, which the login screen follows.
    Q_PROPERTY(bool isLoggingIn READ isLoggingIn NOTIFY isLoggingInChanged)
public:
    bool isLoggingIn() const { return loggingIn_; }
    void set_isLoggingIn(bool value) {
        loggingIn_ = value;
        emit isLoggingInChanged();
    }
    Q_SIGNAL void isLoggingInChanged();

private:
    bool loggingIn_ = false;
    FAKE_VM_PROPERTY(bool, showTokenExpiredAlert)
    FAKE_VM_PROPERTY(QString, loginError)
    FAKE_VM_PROPERTY(QString, username)
    FAKE_VM_PROPERTY(QString, password)
    FAKE_VM_PROPERTY(bool, rememberMe)
    FAKE_VM_PROPERTY(bool, isConnected)
    FAKE_VM_PROPERTY(QString, notice)
    FAKE_VM_PROPERTY(QString, keyringWindowNote)
    FAKE_VM_PROPERTY(QString, storageNotice)
    FAKE_VM_PROPERTY(QString, serverHost)
    FAKE_VM_PROPERTY(int, serverPort)
    FAKE_VM_PROPERTY(QString, callSign)
    FAKE_VM_PROPERTY(int, ssid)
    FAKE_VM_PROPERTY(QVariant, currentGroup)
    FAKE_VM_PROPERTY(QVariantList, groups)
    FAKE_VM_PROPERTY(QString, dmrConnectionState)
    FAKE_VM_PROPERTY(QVariantMap, dmrBridgeConfig)
    FAKE_VM_PROPERTY(bool, isAdmin)
public:
    using QObject::QObject;
    // As the view model's: the notice is dismissed until what it says changes.
    Q_INVOKABLE void dismissStorageNotice() {
        ++storageNoticeDismissals;
        set_storageNotice(QString());
    }
    int storageNoticeDismissals = 0;
};

// The update service's properties as the update alert reads them.
class FakeUpdateService : public QObject {
    Q_OBJECT
    FAKE_VM_PROPERTY(bool, hasUpdate)
    FAKE_VM_PROPERTY(QString, newVersion)
    FAKE_VM_PROPERTY(QString, releaseNotes)
    FAKE_VM_PROPERTY(QString, downloadURL)
    FAKE_VM_PROPERTY(bool, showUpdateAlert)
public:
    using QObject::QObject;
};

#undef FAKE_VM_PROPERTY

inline PlatformServer serverOf(const QString& name, const QString& host, const QString& port, qint64 online,
                               qint64 total, bool isCustom = false) {
    PlatformServer server{name, host, port, online, total, isCustom};
    return server;
}

inline PlatformServer serverOf(const QVariant& value) {
    const QVariantMap m = value.toMap();
    return serverOf(m.value("name").toString(), m.value("host").toString(), m.value("port").toString(),
                    m.value("online").toLongLong(), m.value("total").toLongLong(), m.value("isCustom").toBool());
}

// The servers' own model in a scratch folder, its public list scripted.
struct StandInServers {
    QTemporaryDir dir;
    std::shared_ptr<FakePlatformClient> platform = std::make_shared<FakePlatformClient>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    AppPaths paths = AppPaths::under(dir.path());
    UserDefaults defaults{paths.settingsFile};
    ServersModel model{platform, clock, paths, defaults};

    // The platform answers `list`, fetched as the picker would.
    void showPublic(QList<PlatformServer> list) {
        platform->platformList = std::move(list);
        model.fetchPlatformServers();
    }
    void showCustom(const QList<PlatformServer>& list) {
        const QList<PlatformServer> earlier = model.customServers();
        for (const PlatformServer& s : earlier) model.deleteCustomServer(s);
        for (const PlatformServer& s : list) model.addCustomServer(s.name, s.host, s.port);
    }
};

// Runs the Qt event loop until `done` holds or a few seconds pass.
template <class Pred>
bool waitUntil(Pred done) {
    QDeadlineTimer deadline(5000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The groups' and the DMR link's own models over scripted services, wired to
// each other as the view model wires them.
struct StandInGroups {
    QTemporaryDir dir;
    std::shared_ptr<FakePlatformClient> platform = std::make_shared<FakePlatformClient>();
    std::shared_ptr<FakeVoiceService> voice = std::make_shared<FakeVoiceService>();
    std::shared_ptr<FakeAudioEngineControl> engine = std::make_shared<FakeAudioEngineControl>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    FakeDmrBridges bridges;
    UserDefaults defaults{dir.filePath(QStringLiteral("groups.conf"))};
    AudioCodec txCodec = AudioCodec::g711;
    GroupsModel groups{platform, voice, clock, defaults, groupsSession()};
    DmrLinkModel dmrLink{voice, engine, bridges.factory(), clock, {}, defaults, dmrSession()};

    StandInGroups() {
        QObject::connect(&groups, &GroupsModel::currentGroupChanged, &dmrLink, &DmrLinkModel::currentGroupChanged);
    }

    // The platform's list, loaded as the groups tab loads it.
    void show(QList<PttGroup> list) {
        platform->groups = std::move(list);
        auto load = groups.loadGroups();
        waitUntil([&] { return groups.groups() == platform->groups; });
    }
    // The bridge's link reports `state`: a session is made for it first.
    void reportDmr(DmrBridgeStatus::LinkState state) {
        if (!dmrLink.hasKZVDMRSession()) dmrLink.connectKZVDMR();
        DmrBridgeStatus status;
        status.state = state;
        bridges.made.back()->report(status);
        waitUntil([&] { return dmrLink.dmrConnectionState() == state; });
    }
    void setTalkgroup(int64_t talkgroup) {
        DMRBridgeConfig config = dmrLink.dmrBridgeConfig();
        config.talkgroup = talkgroup;
        dmrLink.setDmrBridgeConfig(config);
    }

private:
    GroupsModel::Session groupsSession() {
        GroupsModel::Session s;
        s.callSign = [] { return QStringLiteral("BG7ABC"); };
        s.ssid = [] { return int64_t{106}; };
        s.leaveDmrRoom = [this] { dmrLink.leaveKZVDMR(); };
        s.groupIdChanged = [](std::optional<int64_t>) {};
        s.txCodec = [this] { return txCodec; };
        s.assignTxCodec = [this](AudioCodec codec) { txCodec = codec; };
        s.groupEntered = [] {};
        s.groupsFailed = [](const std::exception&) {};
        s.syncDeviceGroup = []() -> QCoro::Task<void> { co_return; };
        return s;
    }
    DmrLinkModel::Session dmrSession() {
        DmrLinkModel::Session s;
        s.currentGroup = [this]() -> const std::optional<PttGroup>& { return groups.currentGroup(); };
        s.setCurrentGroup = [this](std::optional<PttGroup> group) { groups.setCurrentGroup(std::move(group)); };
        s.groups = [this]() -> const QList<PttGroup>& { return groups.groups(); };
        s.isInDmrRoom = [this] { return groups.isInDmrRoom(); };
        s.defaultGroup = [this] { return groups.defaultGroup(); };
        return s;
    }
};

inline PttGroup groupOf(int64_t id, const QString& name, int64_t type) {
    return PttGroup::make(id, name, type, std::nullopt);
}

inline QVariantMap groupMap(qint64 id, const QString& name, qint64 type) {
    return {{QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("type"), type}};
}

inline QVariantMap serverMap(const QString& name, const QString& host, const QString& port, qint64 online,
                             qint64 total, bool isCustom = false) {
    return {{QStringLiteral("id"), host + QLatin1Char(':') + port},
            {QStringLiteral("name"), name},
            {QStringLiteral("host"), host},
            {QStringLiteral("port"), port},
            {QStringLiteral("online"), online},
            {QStringLiteral("total"), total},
            {QStringLiteral("isCustom"), isCustom}};
}

class FakeScreenActions : public screens::ScreenActions {
public:
    // `servers`: where a pick lands (none: the pick is only recorded);
    // `groups`: where joins and the DMR room land (none: only recorded).
    explicit FakeScreenActions(FakeScreenViewModel& vm, ServersModel* servers = nullptr,
                               StandInGroups* groups = nullptr)
        : vm_(vm), servers_(servers), groups_(groups) {}

    std::vector<std::string> calls;
    bool joinFails = false;
    bool addResult = true;

    QCoro::Task<void> login() override {
        calls.emplace_back("login");
        vm_.set_isLoggedIn(true);
        co_return;
    }
    QCoro::Task<void> logout() override {
        calls.emplace_back("logout(alert=" + std::string(vm_.showTokenExpiredAlert ? "up" : "down") + ")");
        vm_.set_isLoggedIn(false);
        co_return;
    }
    void setShowTokenExpiredAlert(bool shown) override {
        calls.emplace_back(shown ? "raiseAlert" : "clearAlert");
        vm_.set_showTokenExpiredAlert(shown);
    }
    void onEnterBackground() override { calls.emplace_back("onEnterBackground"); }
    void onEnterForeground() override { calls.emplace_back("onEnterForeground"); }
    QCoro::Task<void> loadGroups() override {
        calls.emplace_back("loadGroups");
        co_return;
    }
    QCoro::Task<void> joinGroup(QVariant group) override {
        calls.emplace_back("joinGroup(" + group.toMap().value(QStringLiteral("id")).toString().toStdString() + ")");
        if (joinFails) throw std::runtime_error("加入群组失败");
        if (groups_) groups_->groups.setCurrentGroup(groups_->groups.groupFromValue(group));
        co_return;
    }
    QCoro::Task<void> refreshGroupDetail() override {
        calls.emplace_back("refreshGroupDetail");
        co_return;
    }
    void joinKZVDMR() override {
        calls.emplace_back("joinKZVDMR");
        if (groups_) groups_->dmrLink.joinKZVDMR();
    }
    void leaveKZVDMR() override {
        calls.emplace_back("leaveKZVDMR");
        if (groups_) groups_->dmrLink.leaveKZVDMR();
    }
    QCoro::Task<void> fetchPlatformServers() override {
        calls.emplace_back("fetchPlatformServers");
        co_return;
    }
    void selectPlatformServer(QVariant server) override {
        calls.emplace_back("selectPlatformServer");
        if (servers_) servers_->selectPlatformServer(serverOf(server));
    }
    bool addCustomServer(QString name, QString host, QString port) override {
        calls.emplace_back("addCustomServer(" + name.toStdString() + "," + host.toStdString() + "," +
                           port.toStdString() + ")");
        return addResult;
    }
    void deleteCustomServer(QVariant) override { calls.emplace_back("deleteCustomServer"); }
    void setLoginError(QString text) override {
        calls.emplace_back("setLoginError");
        vm_.set_loginError(text);
    }
    void setRememberMe(bool remember) override {
        calls.emplace_back(remember ? "rememberMe(on)" : "rememberMe(off)");
        vm_.set_rememberMe(remember);
    }

    size_t count(const std::string& call) const {
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
    }

private:
    FakeScreenViewModel& vm_;
    ServersModel* servers_;
    StandInGroups* groups_;
};

}  // namespace ptt::test
