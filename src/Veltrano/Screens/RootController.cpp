#include "Veltrano/Screens/RootController.h"

#include <QWindow>

#include <exception>
#include <string>

#include "PTTInfra/Network/ShownPeerText.h"
#include "PTTInfra/Runtime/Log.h"
#include "Veltrano/DmrLink/DmrLinkModel.h"
#include "Veltrano/Groups/GroupsModel.h"
#include "Veltrano/Screens/AppSettings.h"
#include "Veltrano/Screens/RoomPickerRows.h"
#include "Veltrano/Screens/ScreenActions.h"

namespace ptt::screens {

namespace {
const Logger& log() {
    static const Logger& logger = *new Logger{"com.morvane.veltrano", "Screens"};
    return logger;
}

// A detached operation must not take the event loop down with it.
QCoro::Task<void> guarded(QCoro::Task<void> task, const char* what) {
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        log().error(std::string(what) + " failed: " + e.what());
    }
}
}  // namespace

RootController::RootController(ScreenActions& actions, GroupsModel& groups, DmrLinkModel& dmrLink,
                               AppSettings& settings, QObject* parent)
    : QObject(parent), actions_(actions), groups_(groups), dmrLink_(dmrLink), settings_(settings) {
    connect(&groups_, &GroupsModel::currentGroupChanged, this, [this] {
        emit currentGroupChanged();
        emit screenChanged();
        emit pickerRowsChanged();
    });
    connect(&settings_, &AppSettings::voiceUIStyleChanged, this, &RootController::screenChanged);
    connect(&groups_, &GroupsModel::groupsChanged, this, &RootController::pickerRowsChanged);
    connect(&dmrLink_, &DmrLinkModel::dmrConnectionStateChanged, this, &RootController::pickerRowsChanged);
    connect(&dmrLink_, &DmrLinkModel::dmrBridgeConfigChanged, this, &RootController::pickerRowsChanged);
}

void RootController::start(QCoro::Task<void>&& task) {
    // QCoro tasks run on without their handle; the coroutine frees itself.
    auto detached = std::move(task);
}

QVariantMap RootController::headerServer(const QVariant& selected, bool isConnected, const QString& host, int port,
                                         const QVariantList& publicServers, const QVariantList& customServers) const {
    const HeaderServer server =
        screens::headerServer(selected.toMap(), isConnected, host, port, publicServers, customServers);
    return {{QStringLiteral("name"), shownPeerName(server.name)}, {QStringLiteral("host"), shownPeerName(server.host)}};
}

void RootController::setSelectedTab(int tab) {
    if (tab == selectedTab_) return;
    selectedTab_ = tab;
    emit selectedTabChanged();
    emit screenChanged();
    if (tab == 1) start(guarded(actions_.loadGroups(), "loadGroups"));
}

void RootController::setShowMainRoomPicker(bool shown) {
    if (shown == showMainRoomPicker_) return;
    showMainRoomPicker_ = shown;
    emit showMainRoomPickerChanged();
}

QVariant RootController::currentGroup() const { return groups_.currentGroupValue(); }

FullScreenMode RootController::fullScreenMode() const {
    return screens::fullScreenMode(selectedTab_, groupRefFrom(currentGroup()), settings_.voiceUIStyle());
}

bool RootController::hasCurrentGroup() const { return groups_.currentGroup().has_value(); }

QColor RootController::groupAccentColor() const {
    const std::optional<PttGroup>& group = groups_.currentGroup();
    return groupTypeAccentColor(group ? group->type : -1);
}

bool RootController::isKZVDMRMode() const { return groups_.isInDmrRoom(); }

QString RootController::groupButtonTitle() const {
    const std::optional<PttGroup>& group = groups_.currentGroup();
    return group ? shownPeerName(group->name) : QStringLiteral("未连接");
}

void RootController::loginStateChanged(bool isLoggedIn) {
    if (!isLoggedIn) {
        setShowMainRoomPicker(false);
        setSelectedTab(0);
    }
}

void RootController::scenePhaseChanged(const QString& phase) {
    if (phase == QLatin1String("background")) {
        actions_.onEnterBackground();
    } else if (phase == QLatin1String("active")) {
        actions_.onEnterForeground();
    }
}

void RootController::windowVisibilityChanged(int visibility) {
    const bool background = visibility == QWindow::Hidden || visibility == QWindow::Minimized;
    const QString phase = background ? QStringLiteral("background") : QStringLiteral("active");
    const bool first = scenePhase_.isEmpty();
    if (phase == scenePhase_) return;
    scenePhase_ = phase;
    if (!first) scenePhaseChanged(phase);
}

void RootController::confirmTokenExpired() {
    actions_.setShowTokenExpiredAlert(false);
    start(runLogout());
}

QCoro::Task<void> RootController::runLogout() {
    co_await guarded(actions_.logout(), "logout");
}

void RootController::exitFullScreen() {
    if (fullScreenMode() == FullScreenMode::kzvdmr) actions_.leaveKZVDMR();
    setSelectedTab(1);
}

void RootController::openRoomPicker() {
    if (hasCurrentGroup()) setShowMainRoomPicker(true);
}

QVariantList RootController::pickerRows() const {
    return roomPickerRowValues(groups_.groupList(), currentGroup(), dmrLink_.dmrConnectionStateText(),
                               dmrLink_.dmrBridgeConfigValue(), true);
}

void RootController::selectGroup(const QVariant& group) {
    const auto picked = groupRefFrom(group);
    const std::optional<PttGroup>& current = groups_.currentGroup();
    if (picked && current && picked->id == current->id) return;
    start(runJoin(group));
}

QCoro::Task<void> RootController::runJoin(QVariant group) {
    QPointer<RootController> self(this);
    bool joined = false;
    try {
        co_await actions_.joinGroup(group);
        joined = true;
    } catch (const std::exception& e) {
        // The picker closes without a message; the current group is the
        // view model's to keep.
        log().info(std::string("join from the room picker failed: ") + e.what());
    }
    if (!self) co_return;
    if (joined) {
        co_await guarded(actions_.refreshGroupDetail(), "refreshGroupDetail");
        if (!self) co_return;
    }
    setShowMainRoomPicker(false);
    emit roomSelectionFinished(joined);
}

void RootController::selectKZVDMR() {
    if (isKZVDMRMode()) return;
    actions_.joinKZVDMR();
    setShowMainRoomPicker(false);
    setSelectedTab(0);
}

}  // namespace ptt::screens
