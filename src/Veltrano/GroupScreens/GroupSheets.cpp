/*
 * Carries out the edits and requests of the group, device and AT sheets. Setters store a value and
 * emit changed, mostly only when it differs; a request sets isLoading_, announces it and starts a
 * coroutine. That coroutine holds copies of the values and a QPointer to the sheet, so it can go
 * on without the sheet and touches it only if it still exists. The GroupsModel is passed as a
 * plain pointer and must outlive every running request. Failures end the loading state and leave
 * the sheet usable.
 */
#include "Veltrano/GroupScreens/GroupSheets.h"

#include <QCoroTask>

#include "Veltrano/GroupScreens/GroupDetailModel.h"
#include "Veltrano/Groups/GroupsModel.h"
#include "Veltrano/History/TextBounds.h"

namespace ptt::groups {

namespace {

QString describe(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

}  // namespace

// ---- group sheet

GroupEditForm::GroupEditForm(GroupsModel& groups, std::optional<PttGroup> group, QObject* parent)
    : QObject(parent), groups_(groups), group_(std::move(group)) {
    // Without a group the fields keep their defaults: empty name and note, type 0.
    if (group_) {
        name_ = group_->name;
        type_ = group_->type;
        note_ = group_->description.value_or(QString());
    }
}

QString GroupEditForm::title() const {
    return group_ ? QStringLiteral("编辑群组") : QStringLiteral("创建群组");
}

void GroupEditForm::setName(const QString& name) {
    if (name == name_) return;
    name_ = name;
    emit changed();
}

void GroupEditForm::setSelectedType(int type) {
    if (type == type_) return;
    type_ = type;
    emit changed();
}

// Gives -1 when the group's type is not in the table, so the picker has no row for it while type_
// keeps its value.
int GroupEditForm::selectedTypeRow() const {
    return rowOf(groupTypeOptions(), type_);
}

void GroupEditForm::setNote(const QString& note) {
    if (note == note_) return;
    note_ = note;
    emit changed();
}

QString GroupEditForm::deleteConfirmation() const {
    return QStringLiteral("确定要删除群组「") + (group_ ? shownPeerName(group_->name) : QString()) +
           QStringLiteral("」吗？此操作不可恢复。");
}

// Error and loading state change before the single signal, so QML reads both in their final form.
void GroupEditForm::fail(const QString& prefix, const std::exception& e) {
    error_ = prefix + describe(e);
    isLoading_ = false;
    emit changed();
}

void GroupEditForm::save() {
    // Checked again here because QML can call save() whatever the button shows; it also stops a
    // second request while one runs.
    if (!canSave()) return;
    isLoading_ = true;
    error_.reset();
    emit changed();
    // In edit mode the description goes as typed, so clearing it clears it.
    std::optional<QString> sentNote;
    // A new group with an empty note sends no description at all.
    if (group_ || !note_.isEmpty()) sentNote = note_;
    // The lambda captures nothing on purpose. Parameters are copied into the coroutine's frame,
    // while captures would live in the temporary lambda, which is gone after this statement
    // although the coroutine may still be waiting.
    QCoro::Task<void> task = [](QPointer<GroupEditForm> self, GroupsModel* groups, std::optional<PttGroup> group, QString name, int64_t type,
       std::optional<QString> note) -> QCoro::Task<void> {
        try {
            if (group) {
                co_await groups->updateGroup(*group, name, type, note);
            } else {
                co_await groups->createGroup(name, type, note);
            }
        } catch (const std::exception& e) {
            // The QPointer is null if the sheet was destroyed during the co_await; the error then
            // has nowhere to go and is dropped.
            if (self) self->fail(QStringLiteral("保存失败: "), e);
            co_return;
        }
        // isLoading_ stays true after success, so canSave() remains false while the sheet closes.
        if (self) emit self->completed();
    }(QPointer<GroupEditForm>(this), &groups_, group_, name_, type_, sentNote);
    // Dropping the task does not cancel the work: QCoro starts the coroutine at the call and lets
    // it finish detached.
    Q_UNUSED(task);
}

void GroupEditForm::remove() {
    // The first test also protects the group_->id below, since a sheet that creates a group has
    // none.
    if (!group_ || isLoading_) return;
    isLoading_ = true;
    error_.reset();
    emit changed();
    QCoro::Task<void> task = [](QPointer<GroupEditForm> self, GroupsModel* groups, int64_t id) -> QCoro::Task<void> {
        try {
            co_await groups->deleteGroup(id);
        } catch (const std::exception& e) {
            if (self) self->fail(QStringLiteral("删除失败: "), e);
            co_return;
        }
        if (self) emit self->completed();
    }(QPointer<GroupEditForm>(this), &groups_, group_->id);
    Q_UNUSED(task);
}

// ---- device sheet

DeviceEditForm::DeviceEditForm(GroupsModel& groups, PttDevice device, GroupDetailModel* detail, QObject* parent)
    : QObject(parent),
      groups_(groups),
      device_(std::move(device)),
      detail_(detail),
      form_(DeviceForm::from(device_)),
      devModelOptions_(devModelOptions()),
      rfTypeOptions_(rfTypeOptions()) {
    // The choices are copied once, so a group added while the sheet is open does not appear in it.
    for (const PttGroup& g : groups_.groups()) {
        groupOptions_.append(QVariantMap{{QStringLiteral("value"), static_cast<qlonglong>(g.id)},
                                         {QStringLiteral("name"), shownPeerName(g.name)}});
    }
}

QString DeviceEditForm::title() const { return shownDeviceName(device_); }

QString DeviceEditForm::refusedText() {
    return QStringLiteral("保存失败: 平台未接受此修改");
}

QString DeviceEditForm::dmridErrorText() {
    return QStringLiteral("DMR ID 只能是数字");
}

void DeviceEditForm::setName(const QString& v) {
    if (v == form_.name) return;
    form_.name = v;
    emit changed();
}

void DeviceEditForm::setDmrid(const QString& v) {
    if (v == form_.dmrid) return;
    form_.dmrid = v;
    emit changed();
}

// Trimmed just as deviceUpdate trims it, so " 460 " is not reported and is sent as "460".
QString DeviceEditForm::dmridError() const {
    return isDmrIdText(trimSpacesAndTabs(form_.dmrid)) ? QString() : dmridErrorText();
}

// One body for the three pickers: field refers to the form_ member to change, and row indexes the
// list that was shown.
void DeviceEditForm::pick(const QVariantList& options, int row, int64_t& field) {
    // Only a real row replaces the value; a value without a row stands.
    if (row < 0 || row >= options.size()) return;
    const int64_t value = options[row].toMap().value(QStringLiteral("value")).toLongLong();
    if (value == field) return;
    field = value;
    emit changed();
}

void DeviceEditForm::setGroupRow(int row) { pick(groupOptions_, row, form_.groupId); }
void DeviceEditForm::setDevModelRow(int row) { pick(devModelOptions_, row, form_.devModel); }
void DeviceEditForm::setRfTypeRow(int row) { pick(rfTypeOptions_, row, form_.rfType); }

void DeviceEditForm::setPriority(int v) {
    const int64_t clamped = clampPriority(v);
    if (clamped == form_.priority) {
        // With 255 stored, typing 300 clamps to 255 and changes nothing, yet the field still
        // displays 300 until this signal makes it read again.
        emit changed();  // the field shows the clamped value again
        return;
    }
    form_.priority = clamped;
    emit changed();
}

void DeviceEditForm::decrease() {
    // A device may arrive with a priority beyond the range: from 300 one step down asks for 299,
    // which setPriority clamps to 255.
    if (canDecrease()) setPriority(static_cast<int>(form_.priority - 1));
}

void DeviceEditForm::increase() {
    if (canIncrease()) setPriority(static_cast<int>(form_.priority + 1));
}

void DeviceEditForm::setMuteReceive(bool v) {
    if (v == form_.muteReceive) return;
    form_.muteReceive = v;
    emit changed();
}

void DeviceEditForm::setMuteTransmit(bool v) {
    if (v == form_.muteTransmit) return;
    form_.muteTransmit = v;
    emit changed();
}

void DeviceEditForm::save() {
    if (isLoading_) return;
    // No error_ is set, because dmridError already carries the message.
    if (!dmridError().isEmpty()) return;
    isLoading_ = true;
    error_.reset();
    emit changed();
    // The update is computed at the call, so edits made while the request runs are not part of it.
    QCoro::Task<void> task = [](QPointer<DeviceEditForm> self, GroupsModel* groups, PttDevice device, DeviceUpdate update,
       QPointer<GroupDetailModel> detail) -> QCoro::Task<void> {
        bool accepted = false;
        try {
            // A request can fail in two ways, by an exception or by returning false. Both leave
            // the sheet open with a message and ready for another try.
            accepted = co_await groups->updateDevice(device, update);
        } catch (const std::exception& e) {
            if (self) {
                self->error_ = QStringLiteral("保存失败: ") + describe(e);
                self->isLoading_ = false;
                emit self->changed();
            }
            co_return;
        }
        if (!accepted) {
            if (self) {
                self->error_ = refusedText();
                self->isLoading_ = false;
                emit self->changed();
            }
            co_return;
        }
        // The list shows the saved device even when this sheet has closed.
        if (detail) detail->loadDevices();
        // Emitted after the reload has been started, not after it has finished.
        if (self) emit self->saved();
    }(QPointer<DeviceEditForm>(this), &groups_, device_, deviceUpdate(device_, form_), detail_);
    Q_UNUSED(task);
}

// ---- AT console

ATConsole::ATConsole(GroupsModel& groups, PttDevice device, QObject* parent)
    : QObject(parent), groups_(groups), device_(std::move(device)) {}

QString ATConsole::title() const { return shownDeviceName(device_); }

void ATConsole::setCommand(const QString& c) {
    if (c == command_) return;
    command_ = c;
    emit changed();
}

// Suggestions only: send() accepts other text and does not compare it with this list.
QStringList ATConsole::commonCommands() const {
    return {QStringLiteral("AT+INFO"), QStringLiteral("AT+VER"), QStringLiteral("AT+RESET"),
            QStringLiteral("AT+STATUS")};
}

// Replies pass through visiblePeerText, error texts are kept as they are. No signal is emitted
// here; callers do that once the remaining state is set.
void ATConsole::append(const QString& command, const QString& response, bool isError) {
    history_.append(QVariantMap{{QStringLiteral("command"), command},
                                {QStringLiteral("response"), isError ? response : visiblePeerText(response)},
                                {QStringLiteral("isError"), isError}});
}

void ATConsole::send() {
    // "  AT+VER\t" is sent and recorded as "AT+VER".
    const QString sent = trimSpacesAndTabs(command_);
    if (sent.isEmpty() || isLoading_) return;
    isLoading_ = true;
    emit changed();
    QCoro::Task<void> task = [](QPointer<ATConsole> self, GroupsModel* groups, PttDevice device, QString trimmed) -> QCoro::Task<void> {
        QString reply;
        try {
            reply = co_await groups->sendATCommand(device, trimmed);
        } catch (const std::exception& e) {
            if (!self) co_return;
            // The command stays in the field after a failure so it can be sent again; only success
            // clears it.
            self->append(trimmed, describe(e), true);
            self->isLoading_ = false;
            emit self->changed();
            co_return;
        }
        if (!self) co_return;
        self->append(trimmed, reply, false);
        self->command_.clear();
        self->isLoading_ = false;
        emit self->changed();
    }(QPointer<ATConsole>(this), &groups_, device_, sent);
    Q_UNUSED(task);
}

// A request still running is not affected and adds its entry to the emptied history when it ends.
void ATConsole::clearHistory() {
    if (history_.isEmpty()) return;
    history_.clear();
    emit changed();
}

}  // namespace ptt::groups
