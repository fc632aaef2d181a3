#pragma once

// The root view's own state and what its handlers do: the login gate's tab
// reset, the login-expired alert, the scene phase, the tabs with their
// full-screen modes and exits, and the header's room picker. It follows the
// groups' current group and list, the DMR link's state and the settings'
// voice style itself; QML lays out what the outputs say.

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <QCoroTask>

#include "PTTInfra/Network/ShownPeerText.h"
#include "Veltrano/Screens/ScreenRules.h"

namespace ptt {
class DmrLinkModel;
class GroupsModel;
}  // namespace ptt

namespace ptt::screens {

class AppSettings;
class ScreenActions;

class RootController : public QObject {
    Q_OBJECT
    Q_PROPERTY(int selectedTab READ selectedTab WRITE setSelectedTab NOTIFY selectedTabChanged)
    Q_PROPERTY(bool showMainRoomPicker READ showMainRoomPicker WRITE setShowMainRoomPicker
                   NOTIFY showMainRoomPickerChanged)
    Q_PROPERTY(QVariant currentGroup READ currentGroup NOTIFY currentGroupChanged)
    Q_PROPERTY(QString fullScreenMode READ fullScreenModeText NOTIFY screenChanged)
    Q_PROPERTY(bool isInConferenceFullscreen READ isInConferenceFullscreen NOTIFY screenChanged)
    Q_PROPERTY(bool isInSFUFullscreen READ isInSFUFullscreen NOTIFY screenChanged)
    Q_PROPERTY(bool isInKZVDMRFullscreen READ isInKZVDMRFullscreen NOTIFY screenChanged)
    Q_PROPERTY(bool isInYaesuFullscreen READ isInYaesuFullscreen NOTIFY screenChanged)
    Q_PROPERTY(double columnOpacity READ columnOpacity NOTIFY screenChanged)
    Q_PROPERTY(bool talkTabShowsVoiceTab READ talkTabShowsVoiceTab NOTIFY screenChanged)
    Q_PROPERTY(bool hasCurrentGroup READ hasCurrentGroup NOTIFY currentGroupChanged)
    Q_PROPERTY(QColor groupAccentColor READ groupAccentColor NOTIFY currentGroupChanged)
    Q_PROPERTY(bool isKZVDMRMode READ isKZVDMRMode NOTIFY currentGroupChanged)
    // The header's group button: the current group's name, else "未连接".
    Q_PROPERTY(QString groupButtonTitle READ groupButtonTitle NOTIFY currentGroupChanged)
    // The room picker's rows (see RoomPickerRows.h).
    Q_PROPERTY(QVariantList pickerRows READ pickerRows NOTIFY pickerRowsChanged)

public:
    // The models outlive the controller.
    RootController(ScreenActions& actions, GroupsModel& groups, DmrLinkModel& dmrLink, AppSettings& settings,
                   QObject* parent = nullptr);

    int selectedTab() const { return selectedTab_; }
    // Every change to the groups tab reloads the groups; the same value
    // again changes nothing and reloads nothing.
    void setSelectedTab(int tab);
    bool showMainRoomPicker() const { return showMainRoomPicker_; }
    void setShowMainRoomPicker(bool shown);
    // The groups' current group as the screens read it (null without one).
    QVariant currentGroup() const;

    FullScreenMode fullScreenMode() const;
    QString fullScreenModeText() const { return fullScreenModeName(fullScreenMode()); }
    bool isInConferenceFullscreen() const { return fullScreenMode() == FullScreenMode::conference; }
    bool isInSFUFullscreen() const { return fullScreenMode() == FullScreenMode::multiSpeaker; }
    bool isInKZVDMRFullscreen() const { return fullScreenMode() == FullScreenMode::kzvdmr; }
    bool isInYaesuFullscreen() const { return fullScreenMode() == FullScreenMode::yaesu; }
    double columnOpacity() const { return fullScreenMode() == FullScreenMode::none ? 1.0 : 0.0; }
    bool talkTabShowsVoiceTab() const { return screens::talkTabShowsVoiceTab(groupRefFrom(currentGroup())); }
    bool hasCurrentGroup() const;
    // The accent of the current group's type, of -1 without a group.
    QColor groupAccentColor() const;
    bool isKZVDMRMode() const;
    QString groupButtonTitle() const;
    QVariantList pickerRows() const;

    // The header's server name and host ({name, host}), see headerServer().
    Q_INVOKABLE QVariantMap headerServer(const QVariant& selected, bool isConnected, const QString& host, int port,
                                         const QVariantList& publicServers, const QVariantList& customServers) const;
    // The login gate: a change to logged out selects the talk tab.
    Q_INVOKABLE void loginStateChanged(bool isLoggedIn);
    // "background" / "active" (any other phase does nothing); called on
    // changes only.
    Q_INVOKABLE void scenePhaseChanged(const QString& phase);
    // The window's visibility (QWindow::Visibility) as the scene phase:
    // hidden or minimised is the background, shown is active; only changes
    // reach the view model, so the phase at the first call does nothing.
    Q_INVOKABLE void windowVisibilityChanged(int visibility);
    // The expired-login alert's "确定": the flag goes down, then logout.
    Q_INVOKABLE void confirmTokenExpired();
    // The exit of whichever full-screen screen is shown.
    Q_INVOKABLE void exitFullScreen();
    // The groups tab entered a room: back to the talk tab.
    Q_INVOKABLE void enterConferenceMode() { setSelectedTab(0); }
    // The header's group button: opens the picker while a group is current.
    Q_INVOKABLE void openRoomPicker();
    // The room picker's rows; the current room's row does nothing.
    Q_INVOKABLE void selectGroup(const QVariant& group);
    Q_INVOKABLE void selectKZVDMR();

    // "CALL-SSID" of the own station as the header shows it (shownPeerName).
    Q_INVOKABLE QString shownStation(const QString& callSign, qint64 ssid) const {
        return shownPeerName(callSign) + QLatin1Char('-') + QString::number(ssid);
    }
    Q_INVOKABLE QColor accentColorForType(qint64 type) const { return groupTypeAccentColor(type); }

signals:
    void selectedTabChanged();
    void showMainRoomPickerChanged();
    void currentGroupChanged();
    void screenChanged();
    void pickerRowsChanged();
    // A join started from the picker has finished (closed the picker).
    void roomSelectionFinished(bool joined);

private:
    QCoro::Task<void> runJoin(QVariant group);
    QCoro::Task<void> runLogout();
    void start(QCoro::Task<void>&& task);

    ScreenActions& actions_;
    GroupsModel& groups_;
    DmrLinkModel& dmrLink_;
    AppSettings& settings_;
    int selectedTab_ = 0;
    bool showMainRoomPicker_ = false;
    QString scenePhase_;
};

}  // namespace ptt::screens
