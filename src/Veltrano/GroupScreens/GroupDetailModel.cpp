/*
 * Keeps the state of one group's screen: two device lists, a search text and switches, from which
 * the getters build cards, rows and texts anew on each read. reload() fills the two lists, and
 * listChanged tells the screen to read again. The device actions copy what they need up front and
 * pass their steps to runAction(), which holds the operating flag and catches the failure.
 * Coroutines hold the model through a QPointer and check it after waiting, because the screen may
 * close meanwhile. Opening a sheet first closes the others, so at most one is held at a time.
 */
#include "Veltrano/GroupScreens/GroupDetailModel.h"

#include "Veltrano/GroupScreens/GroupRules.h"
#include "Veltrano/History/TextBounds.h"
#include "Veltrano/Session/PTTViewModel.h"

namespace ptt::groups {

namespace {

QString describe(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

}  // namespace

GroupDetailModel::GroupDetailModel(PTTViewModel& viewModel, PttGroup group, QObject* parent)
    : QObject(parent), vm_(viewModel), groupsModel_(*viewModel.groupsModel()), group_(std::move(group)) {
    // The admin right goes into each device card as well, so the list has to be read again, not
    // only isAdmin.
    connect(&vm_, &PTTViewModel::isAdminChanged, this, [this] {
        emit adminChanged();
        emit listChanged();
    });
    connect(&groupsModel_, &GroupsModel::currentGroupChanged, this, &GroupDetailModel::currentChanged);
    connect(&groupsModel_, &GroupsModel::groupsChanged, this, &GroupDetailModel::targetsChanged);
    // The rows of the user's other devices show group names looked up in the groups, so a change
    // there makes the list stale too.
    connect(&groupsModel_, &GroupsModel::groupsChanged, this, &GroupDetailModel::listChanged);
}

GroupDetailModel::~GroupDetailModel() = default;

QVariantMap GroupDetailModel::groupValue() const {
    return GroupsModel::groupValue(group_);
}

QString GroupDetailModel::groupName() const {
    return shownPeerName(group_.name);
}

bool GroupDetailModel::isAdmin() const {
    return vm_.isAdmin();
}

// Compares ids only, so a current group whose name or counts were reloaded still matches the copy
// held here. Without a current group the answer is false.
bool GroupDetailModel::isCurrent() const {
    return groupsModel_.currentGroup() && groupsModel_.currentGroup()->id == group_.id;
}

void GroupDetailModel::setSearchText(const QString& text) {
    if (text == searchText_) return;
    searchText_ = text;
    emit listChanged();
}

void GroupDetailModel::setShowOnlyOnline(bool on) {
    if (on == onlyOnline_) return;
    onlyOnline_ = on;
    emit listChanged();
}

void GroupDetailModel::setMyDevicesExpanded(bool open) {
    if (open == myDevicesExpanded_) return;
    myDevicesExpanded_ = open;
    emit listChanged();
}

// Filters on each read and leaves devices_ whole, so clearing the search or the switch brings
// devices back without a request.
QList<PttDevice> GroupDetailModel::shownDevices() const {
    return filteredDevices(devices_, searchText_, onlyOnline_);
}

QVariantList GroupDetailModel::deviceCards() const {
    QVariantList cards;
    for (const PttDevice& d : shownDevices()) {
        // Ownership is a match by id against the user's own devices. Until those have been loaded
        // no card counts as own.
        const bool own = std::any_of(myDevices_.begin(), myDevices_.end(), [&d](const PttDevice& m) { return m.id == d.id; });
        cards.append(deviceCardValue(d, vm_.isAdmin(), own));
    }
    return cards;
}

QString GroupDetailModel::emptyText() const {
    return emptyDeviceText(searchText_, onlyOnline_);
}

QVariantList GroupDetailModel::myDevicesNotInGroupValue() const {
    QVariantList rows;
    for (const PttDevice& d : devicesNotInGroup(myDevices_, group_.id)) {
        // The namespace is spelled out because the member groupName() would otherwise hide the
        // free function of that name.
        const std::optional<QString> name = groups::groupName(groupsModel_.groups(), d.groupId);
        rows.append(QVariantMap{{QStringLiteral("id"), static_cast<qlonglong>(d.id)},
                                {QStringLiteral("title"), shownDeviceName(d)},
                                {QStringLiteral("groupName"), name ? QStringLiteral("[") + shownPeerName(*name) + QStringLiteral("]") : QString()},
                                {QStringLiteral("nickname"), shownPeerName(d.name.value_or(QString()))},
                                {QStringLiteral("icon"), d.devModelIcon()},
                                {QStringLiteral("isOnline"), d.isOnline}});
    }
    return rows;
}

QVariantList GroupDetailModel::targetGroupList() const {
    QVariantList list;
    for (const PttGroup& g : targetGroups(groupsModel_.groups(), group_.id)) {
        QVariantMap value = GroupsModel::groupValue(g);
        value.insert(QStringLiteral("shownName"), shownPeerName(g.name));
        list.append(value);
    }
    return list;
}

// Looks in the group's list first, so a device in both lists is taken from there. It returns a
// copy, which stays valid when a reload replaces the lists while an action is running.
std::optional<PttDevice> GroupDetailModel::deviceById(int64_t id) const {
    for (const QList<PttDevice>* list : {&devices_, &myDevices_}) {
        for (const PttDevice& d : *list) {
            if (d.id == id) return d;
        }
    }
    return std::nullopt;
}

QString GroupDetailModel::changeGroupQuestion(int deviceId) const {
    const std::optional<PttDevice> d = deviceById(deviceId);
    return d ? QStringLiteral("将 ") + shownDeviceName(*d) + QStringLiteral(" 移至哪个群组？") : QString();
}

QString GroupDetailModel::deleteQuestion(int deviceId) const {
    const std::optional<PttDevice> d = deviceById(deviceId);
    return d ? QStringLiteral("此操作将删除设备 ") + shownDeviceName(*d) +
                   QStringLiteral("，设备上线后会重新创建设备，是否继续？")
             : QString();
}

// ---- loading

void GroupDetailModel::loadDevices() {
    // A QCoro task starts at once and runs on after its task object is dropped, so nothing has to
    // keep it.
    QCoro::Task<void> task = reload();
    Q_UNUSED(task);
}

void GroupDetailModel::pullReleased(qreal pulledBy) {
    if (pullRefreshes(pulledBy)) loadDevices();
}

QCoro::Task<void> GroupDetailModel::reload() {
    // The model may be deleted during any wait below. After a co_await members are reached only
    // through self, once it has been checked.
    QPointer<GroupDetailModel> self(this);
    isLoading_ = true;
    error_.reset();
    emit stateChanged();
    GroupsModel* groups = &groupsModel_;
    const int64_t groupId = group_.id;
    // Both requests are under way before either answer is read.
    QCoro::Task<GroupDetail> detail = groups->getGroupDetail(groupId);
    QCoro::Task<QList<PttDevice>> mine = groups->getMyDevices();
    // C++ allows no co_await inside a catch block, so the failure is carried out of it and handled
    // below.
    std::optional<QString> failure;
    try {
        GroupDetail loaded = co_await std::move(detail);
        // Replaced only on success: a failed load leaves the earlier devices in place, hidden
        // behind the failure view.
        if (self) self->devices_ = std::move(loaded.devices);
    } catch (const std::exception& e) {
        failure = describe(e);
    }
    if (failure) {
        const QString text = *failure;
        try {
            // The second request is waited for although its answer is dropped, so isLoading_ stays
            // true until both requests have ended.
            co_await std::move(mine);
        } catch (const std::exception&) {
        }
        if (!self) co_return;
        self->error_ = text;
        self->isLoading_ = false;
        emit self->stateChanged();
        emit self->listChanged();
        co_return;
    }
    try {
        QList<PttDevice> own = co_await std::move(mine);
        // If this request fails, myDevices_ keeps what an earlier load gave and no error is set.
        if (self) self->myDevices_ = std::move(own);
    } catch (const std::exception&) {
        // The user's own devices are a convenience: the list stands without them.
    }
    if (!self) co_return;
    self->isLoading_ = false;
    emit self->stateChanged();
    emit self->listChanged();
}

// ---- actions

void GroupDetailModel::setOperating(bool on) {
    if (on == isOperating_) return;
    isOperating_ = on;
    emit stateChanged();
}

void GroupDetailModel::runAction(std::function<QCoro::Task<void>(QPointer<GroupDetailModel>)> steps,
                                 std::function<void(GroupDetailModel&)> cleanUp) {
    setOperating(true);
    // The lambda captures nothing on purpose: its temporary object dies at the end of this
    // statement, while the parameters are moved into the coroutine's frame. The steps live there
    // too, so their own captures last through every wait.
    QCoro::Task<void> task = [](QPointer<GroupDetailModel> self,
                                std::function<QCoro::Task<void>(QPointer<GroupDetailModel>)> run,
                                std::function<void(GroupDetailModel&)> after) -> QCoro::Task<void> {
        std::optional<QString> failure;
        try {
            // The steps run one after another and the first exception skips the rest. A reload()
            // among them doesn't throw for a failed request but sets error_ itself.
            co_await run(self);
        } catch (const std::exception& e) {
            failure = describe(e);
        }
        if (!self) co_return;
        // The failure view takes the list's place until "重试" or another
        // load; the devices are hidden, not cleared.
        if (failure) {
            self->error_ = *failure;
            emit self->stateChanged();
        }
        if (after) after(*self);
        self->setOperating(false);
    }(QPointer<GroupDetailModel>(this), std::move(steps), std::move(cleanUp));
    Q_UNUSED(task);
}

void GroupDetailModel::joinGroup() {
    // The steps use this pointer and a copy of the group, not the model, so they can finish after
    // the screen has closed. The groups model has to outlive them.
    GroupsModel* groups = &groupsModel_;
    const PttGroup group = group_;
    runAction([groups, group](QPointer<GroupDetailModel>) -> QCoro::Task<void> {
        co_await groups->joinGroup(group);
        co_await groups->refreshGroupDetail();
        co_await groups->loadGroups();
    });
}

void GroupDetailModel::moveDeviceToCurrentGroup(int deviceId) {
    const std::optional<PttDevice> device = deviceById(deviceId);
    if (!device) return;
    GroupsModel* groups = &groupsModel_;
    const PttGroup group = group_;
    runAction([groups, group, d = *device](QPointer<GroupDetailModel> self) -> QCoro::Task<void> {
        co_await groups->changeDeviceGroup(d.callsign, d.ssid, group.id);
        co_await groups->joinGroup(group);
        co_await groups->refreshGroupDetail();
        // The device has moved and the group is joined by now, whether or not the screen is still
        // open. Only the refresh of its list depends on that.
        if (self) co_await self->reload();
    });
}

void GroupDetailModel::toggleMuteReceive(int deviceId) {
    const std::optional<PttDevice> device = deviceById(deviceId);
    if (!device) return;
    GroupsModel* groups = &groupsModel_;
    runAction([groups, d = *device](QPointer<GroupDetailModel> self) -> QCoro::Task<void> {
        // Sends the opposite of the state in the copied device, as last loaded: one shown as not
        // muted is sent true. The reload then shows what the platform holds.
        co_await groups->setDeviceMuteReceive(d.callsign, d.ssid, !d.isMuteReceive());
        if (self) co_await self->reload();
    });
}

void GroupDetailModel::toggleMuteTransmit(int deviceId) {
    const std::optional<PttDevice> device = deviceById(deviceId);
    if (!device) return;
    GroupsModel* groups = &groupsModel_;
    runAction([groups, d = *device](QPointer<GroupDetailModel> self) -> QCoro::Task<void> {
        co_await groups->setDeviceMuteTransmit(d.callsign, d.ssid, !d.isMuteTransmit());
        if (self) co_await self->reload();
    });
}

void GroupDetailModel::changeDeviceGroup(int deviceId, int groupId) {
    const std::optional<PttDevice> device = deviceById(deviceId);
    const std::optional<PttGroup> target = groupsModel_.groupById(groupId);
    // Both ids must still be known. Otherwise nothing is sent and no failure is shown.
    if (!device || !target) return;
    GroupsModel* groups = &groupsModel_;
    runAction([groups, d = *device, t = *target](QPointer<GroupDetailModel> self) -> QCoro::Task<void> {
        co_await groups->changeDeviceGroup(d.callsign, d.ssid, t.id);
        co_await groups->joinGroup(t);
        co_await groups->refreshGroupDetail();
        if (self) co_await self->reload();
    });
}

void GroupDetailModel::deleteDevice(int deviceId) {
    const std::optional<PttDevice> device = deviceById(deviceId);
    if (!device) return;
    GroupsModel* groups = &groupsModel_;
    runAction([groups, d = *device](QPointer<GroupDetailModel> self) -> QCoro::Task<void> {
        const bool accepted = co_await groups->deleteDevice(d);
        // A delete that is not accepted ends quietly, with the list unchanged; only an exception
        // brings up the failure view.
        if (!accepted || !self) co_return;
        // Takes the card out of the loaded list directly, without another request.
        self->devices_.removeIf([&d](const PttDevice& x) { return x.id == d.id; });
        emit self->listChanged();
    });
}

// ---- sheets

void GroupDetailModel::closeSheet(QPointer<QObject>& sheet) {
    // Gives null for the other kinds of sheet and for an empty pointer, so only a group form can
    // take the waiting branch.
    auto* groupForm = qobject_cast<GroupEditForm*>(sheet.data());
    if (groupForm && groupForm->isLoading()) {
        // Cancelled while its save or delete runs: the sheet goes, the form
        // stays to the end, so that a completed save still closes this
        // screen; a failed one just ends.
        connect(groupForm, &GroupEditForm::changed, groupForm, [groupForm] {
            if (!groupForm->isLoading()) groupForm->deleteLater();
        });
    } else if (sheet) {
        sheet->deleteLater();
    }
    // Cleared at once, because deleteLater() waits for the event loop and the screen should see no
    // sheet as soon as sheetsChanged is emitted.
    sheet = nullptr;
}

void GroupDetailModel::closeSheets() {
    closeSheet(groupEdit_);
    closeSheet(deviceEdit_);
    closeSheet(atConsole_);
    emit sheetsChanged();
}

void GroupDetailModel::openGroupEdit() {
    closeSheets();
    auto* form = new GroupEditForm(groupsModel_, group_, this);
    connect(form, &GroupEditForm::completed, this, [this, form] {
        // The completed form may be one whose sheet was closed while it was saving, with another
        // opened since. The pointer is cleared only if it still means this form, which is deleted
        // here in either case.
        if (groupEdit_ == form) groupEdit_ = nullptr;
        form->deleteLater();
        closeSheets();
        emit closeRequested();
    });
    groupEdit_ = form;
    emit sheetsChanged();
}

void GroupDetailModel::openDeviceEdit(int deviceId) {
    const std::optional<PttDevice> device = deviceById(deviceId);
    // Checked before closeSheets(), so an unknown id leaves the open sheet alone.
    if (!device) return;
    closeSheets();
    auto* form = new DeviceEditForm(groupsModel_, *device, this, this);
    // Closing from the form's own signal works because closeSheet() defers the deletion until the
    // signal has returned.
    connect(form, &DeviceEditForm::saved, this, &GroupDetailModel::closeSheets);
    deviceEdit_ = form;
    emit sheetsChanged();
}

void GroupDetailModel::openATConsole(int deviceId) {
    const std::optional<PttDevice> device = deviceById(deviceId);
    if (!device) return;
    closeSheets();
    atConsole_ = new ATConsole(groupsModel_, *device, this);
    emit sheetsChanged();
}

}  // namespace ptt::groups
