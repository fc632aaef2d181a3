#pragma once

// One group's screen: its header, the device list with search and online
// switch, the user's devices of other groups, the device actions and the
// sheets opened from it. Actions run to their end when the screen closes;
// what they would show then is dropped.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

#include "PTTInfra/Services/PttApiGroupModels.h"
#include "Veltrano/GroupScreens/GroupSheets.h"

namespace ptt {
class GroupsModel;
class PTTViewModel;
}

namespace ptt::groups {

class GroupDetailModel : public QObject {
    Q_OBJECT
    // The group as the screen was opened with it: a reload of the groups
    // changes neither its name nor its counts here.
    Q_PROPERTY(QVariantMap group READ groupValue CONSTANT)
    // The group's name as shown (shownPeerName).
    Q_PROPERTY(QString groupName READ groupName CONSTANT)
    Q_PROPERTY(QString typeName READ typeName CONSTANT)
    Q_PROPERTY(QString typeIcon READ typeIcon CONSTANT)
    Q_PROPERTY(bool isAdmin READ isAdmin NOTIFY adminChanged)
    Q_PROPERTY(bool isCurrent READ isCurrent NOTIFY currentChanged)
    Q_PROPERTY(QString joinText READ joinText NOTIFY currentChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY stateChanged)
    Q_PROPERTY(bool isOperating READ isOperating NOTIFY stateChanged)
    // The failure of the last load or action: the failure view with "重试"
    // in the list's place.
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
    Q_PROPERTY(bool failureShown READ failureShown NOTIFY stateChanged)
    Q_PROPERTY(bool listShown READ listShown NOTIFY stateChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY listChanged)
    Q_PROPERTY(bool showOnlyOnline READ showOnlyOnline WRITE setShowOnlyOnline NOTIFY listChanged)
    Q_PROPERTY(QVariantList deviceCards READ deviceCards NOTIFY listChanged)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY listChanged)
    Q_PROPERTY(QVariantList myDevicesNotInGroup READ myDevicesNotInGroupValue NOTIFY listChanged)
    Q_PROPERTY(bool myDevicesExpanded READ myDevicesExpanded WRITE setMyDevicesExpanded NOTIFY listChanged)
    Q_PROPERTY(QVariantList targetGroups READ targetGroupList NOTIFY targetsChanged)
    Q_PROPERTY(QObject* groupEdit READ groupEdit NOTIFY sheetsChanged)
    Q_PROPERTY(QObject* deviceEdit READ deviceEdit NOTIFY sheetsChanged)
    Q_PROPERTY(QObject* atConsole READ atConsole NOTIFY sheetsChanged)

public:
    GroupDetailModel(PTTViewModel& viewModel, PttGroup group, QObject* parent = nullptr);
    ~GroupDetailModel() override;

    const PttGroup& group() const { return group_; }
    QVariantMap groupValue() const;
    QString groupName() const;
    QString typeName() const { return group_.typeName(); }
    QString typeIcon() const { return group_.typeIcon(); }
    bool isAdmin() const;
    bool isCurrent() const;
    QString joinText() const { return isCurrent() ? QStringLiteral("当前群组") : QStringLiteral("加入群组"); }
    bool isLoading() const { return isLoading_; }
    bool isOperating() const { return isOperating_; }
    QString errorMessage() const { return error_.value_or(QString()); }
    bool failureShown() const { return !isLoading_ && error_.has_value(); }
    bool listShown() const { return !isLoading_ && !error_.has_value(); }
    const QString& searchText() const { return searchText_; }
    void setSearchText(const QString& text);
    bool showOnlyOnline() const { return onlyOnline_; }
    void setShowOnlyOnline(bool on);
    const QList<PttDevice>& devices() const { return devices_; }
    const QList<PttDevice>& myDevices() const { return myDevices_; }
    QList<PttDevice> shownDevices() const;
    QVariantList deviceCards() const;
    QString emptyText() const;
    QVariantList myDevicesNotInGroupValue() const;
    bool myDevicesExpanded() const { return myDevicesExpanded_; }
    void setMyDevicesExpanded(bool open);
    QVariantList targetGroupList() const;
    QObject* groupEdit() const { return groupEdit_; }
    QObject* deviceEdit() const { return deviceEdit_; }
    QObject* atConsole() const { return atConsole_; }

    // Loads the group's devices and the user's own devices side by side.
    Q_INVOKABLE void loadDevices();
    // The list was let go after a pull down past its top by this much.
    Q_INVOKABLE void pullReleased(qreal pulledBy);
    QCoro::Task<void> reload();
    Q_INVOKABLE void joinGroup();
    Q_INVOKABLE void moveDeviceToCurrentGroup(int deviceId);
    Q_INVOKABLE void toggleMuteReceive(int deviceId);
    Q_INVOKABLE void toggleMuteTransmit(int deviceId);
    Q_INVOKABLE void changeDeviceGroup(int deviceId, int groupId);
    Q_INVOKABLE void deleteDevice(int deviceId);
    // "将 CALL-7 移至哪个群组？", "此操作将删除设备 CALL-7，..."
    Q_INVOKABLE QString changeGroupQuestion(int deviceId) const;
    Q_INVOKABLE QString deleteQuestion(int deviceId) const;

    Q_INVOKABLE void openGroupEdit();
    Q_INVOKABLE void openDeviceEdit(int deviceId);
    Q_INVOKABLE void openATConsole(int deviceId);
    Q_INVOKABLE void closeSheets();

signals:
    void adminChanged();
    void currentChanged();
    void stateChanged();
    void listChanged();
    void targetsChanged();
    void sheetsChanged();
    // The group was saved or deleted from its sheet: the screen closes.
    void closeRequested();

private:
    std::optional<PttDevice> deviceById(int64_t id) const;
    // The frame of every action: the overlay while it runs, its first
    // failure in the failure view, then the clean-up.
    void runAction(std::function<QCoro::Task<void>(QPointer<GroupDetailModel>)> steps,
                   std::function<void(GroupDetailModel&)> cleanUp = {});
    void setOperating(bool on);
    void closeSheet(QPointer<QObject>& sheet);

    PTTViewModel& vm_;
    // The groups and the current group; their changes come from it.
    GroupsModel& groupsModel_;
    PttGroup group_;
    bool isLoading_ = true;
    bool isOperating_ = false;
    std::optional<QString> error_;
    QString searchText_;
    bool onlyOnline_ = false;
    bool myDevicesExpanded_ = false;
    QList<PttDevice> devices_;
    QList<PttDevice> myDevices_;
    QPointer<QObject> groupEdit_;
    QPointer<QObject> deviceEdit_;
    QPointer<QObject> atConsole_;
};

}  // namespace ptt::groups
