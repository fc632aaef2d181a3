/*
 * Declares the QObjects that QML binds to for editing a group, editing a device and sending it AT
 * commands. Edits stay in the object until save() hands them to the GroupsModel, which is borrowed
 * by reference and must outlive the object and its requests. In each class a single changed signal
 * serves all properties that can change, so one emit makes QML read them all again. isLoading_
 * admits one request at a time.
 */
#pragma once

// The group, device and AT sheets. Each works through the session's groups;
// a request started from a sheet runs to its end when the sheet closes (the
// groups are updated, the sheet's own state is not).

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <optional>

#include "PTTInfra/Services/PttApiGroupModels.h"
#include "Veltrano/GroupScreens/GroupRules.h"

namespace ptt {
class GroupsModel;
}

namespace ptt::groups {

class GroupDetailModel;

// Creates a group (no group given) or edits and deletes one.
class GroupEditForm : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEditing READ isEditing CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(int selectedType READ selectedType WRITE setSelectedType NOTIFY changed)
    Q_PROPERTY(int selectedTypeRow READ selectedTypeRow NOTIFY changed)
    Q_PROPERTY(QString note READ note WRITE setNote NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(QVariantList typeOptions READ typeOptions CONSTANT)
    Q_PROPERTY(QString deleteConfirmation READ deleteConfirmation CONSTANT)

public:
    // The presence of a group selects the mode. The sheet keeps its own copy, so later changes to
    // the model's list do not alter the fields being edited.
    GroupEditForm(GroupsModel& groups, std::optional<PttGroup> group, QObject* parent = nullptr);

    bool isEditing() const { return group_.has_value(); }
    QString title() const;
    const QString& name() const { return name_; }
    void setName(const QString& name);
    // Group types are held as 64-bit codes and narrowed to int for QML.
    int selectedType() const { return static_cast<int>(type_); }
    void setSelectedType(int type);
    int selectedTypeRow() const;
    const QString& note() const { return note_; }
    void setNote(const QString& note);
    bool isLoading() const { return isLoading_; }
    QString errorMessage() const { return error_.value_or(QString()); }
    // False while a request runs, which is what keeps save() from starting a second one.
    bool canSave() const { return !name_.isEmpty() && !isLoading_; }
    QVariantList typeOptions() const { return groupTypeOptions(); }
    QString deleteConfirmation() const;

    Q_INVOKABLE void save();
    // Does nothing for a group that is still being created.
    Q_INVOKABLE void remove();

signals:
    // Must follow every change to a member that a NOTIFY property reads, or QML goes on showing
    // the old value.
    void changed();
    // After a successful save or delete; the sheet closes.
    void completed();

private:
    void fail(const QString& prefix, const std::exception& e);

    // Running requests hold its address even after the sheet is gone, so it has to outlive them as
    // well.
    GroupsModel& groups_;
    // Set by the constructor and not changed afterwards; isEditing, title and deleteConfirmation
    // are CONSTANT properties and rely on that.
    std::optional<PttGroup> group_;
    QString name_;
    int64_t type_ = 0;
    QString note_;
    // True from the start of a request until it fails; success leaves it true.
    bool isLoading_ = false;
    // Unset means no error, which errorMessage() reports as an empty string. A new request resets
    // it.
    std::optional<QString> error_;
};

// A device's platform settings.
class DeviceEditForm : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QString dmrid READ dmrid WRITE setDmrid NOTIFY changed)
    Q_PROPERTY(QString dmridError READ dmridError NOTIFY changed)
    Q_PROPERTY(int groupRow READ groupRow WRITE setGroupRow NOTIFY changed)
    Q_PROPERTY(int devModelRow READ devModelRow WRITE setDevModelRow NOTIFY changed)
    Q_PROPERTY(int rfTypeRow READ rfTypeRow WRITE setRfTypeRow NOTIFY changed)
    Q_PROPERTY(int priority READ priority WRITE setPriority NOTIFY changed)
    Q_PROPERTY(bool canDecrease READ canDecrease NOTIFY changed)
    Q_PROPERTY(bool canIncrease READ canIncrease NOTIFY changed)
    Q_PROPERTY(bool muteReceive READ muteReceive WRITE setMuteReceive NOTIFY changed)
    Q_PROPERTY(bool muteTransmit READ muteTransmit WRITE setMuteTransmit NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(QVariantList groupOptions READ groupOptions CONSTANT)
    Q_PROPERTY(QVariantList devModelOptions READ devModelOptionList CONSTANT)
    Q_PROPERTY(QVariantList rfTypeOptions READ rfTypeOptionList CONSTANT)

public:
    // `detail` is reloaded after a save, also when this sheet has closed.
    DeviceEditForm(GroupsModel& groups, PttDevice device, GroupDetailModel* detail, QObject* parent = nullptr);

    static QString refusedText();
    static QString dmridErrorText();

    QString title() const;  // shownDeviceName
    const QString& name() const { return form_.name; }
    void setName(const QString& v);
    const QString& dmrid() const { return form_.dmrid; }
    void setDmrid(const QString& v);
    QString dmridError() const;
    // Gives -1 when the device's group is not among the options; form_ still holds the real id, so
    // saving without a pick does not change the group.
    int groupRow() const { return rowOf(groupOptions_, form_.groupId); }
    void setGroupRow(int row);
    int devModelRow() const { return rowOf(devModelOptions_, form_.devModel); }
    void setDevModelRow(int row);
    int rfTypeRow() const { return rowOf(rfTypeOptions_, form_.rfType); }
    void setRfTypeRow(int row);
    int priority() const { return static_cast<int>(form_.priority); }
    void setPriority(int v);
    // With canIncrease this keeps the steps within 0 to 255: the last step down goes from 1 to 0,
    // the last step up from 254 to 255.
    bool canDecrease() const { return form_.priority >= 1; }
    bool canIncrease() const { return form_.priority <= 254; }
    Q_INVOKABLE void decrease();
    Q_INVOKABLE void increase();
    bool muteReceive() const { return form_.muteReceive; }
    void setMuteReceive(bool v);
    bool muteTransmit() const { return form_.muteTransmit; }
    void setMuteTransmit(bool v);
    bool isLoading() const { return isLoading_; }
    QString errorMessage() const { return error_.value_or(QString()); }
    const QVariantList& groupOptions() const { return groupOptions_; }
    const QVariantList& devModelOptionList() const { return devModelOptions_; }
    const QVariantList& rfTypeOptionList() const { return rfTypeOptions_; }
    // The form as typed: name and DMR id are trimmed only when they are checked or sent.
    const DeviceForm& form() const { return form_; }

    // Does nothing while a request runs or while dmridError() has a text.
    Q_INVOKABLE void save();

signals:
    void changed();
    // Emitted only when the update was accepted; a refusal shows up through errorMessage instead.
    void saved();

private:
    // Emits changed only if the picked row holds a value other than the current one.
    void pick(const QVariantList& options, int row, int64_t& field);

    GroupsModel& groups_;
    // The device as it was when the sheet opened, and the baseline for finding what changed. It
    // must be declared before form_, whose initialiser reads it; the constructor's parameter has
    // been moved from by then.
    PttDevice device_;
    // Becomes null when the detail screen is destroyed, in which case the reload after a save is
    // skipped.
    QPointer<GroupDetailModel> detail_;
    DeviceForm form_;
    bool isLoading_ = false;
    std::optional<QString> error_;
    // The three lists are filled once by the constructor, so a row index keeps its meaning for as
    // long as the sheet lives.
    QVariantList groupOptions_;
    QVariantList devModelOptions_;
    QVariantList rfTypeOptions_;
};

// The AT console of one device.
class ATConsole : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString modelName READ modelName CONSTANT)
    Q_PROPERTY(QString icon READ icon CONSTANT)
    Q_PROPERTY(bool isOnline READ isOnline CONSTANT)
    Q_PROPERTY(QString command READ command WRITE setCommand NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool canSend READ canSend NOTIFY changed)
    Q_PROPERTY(QVariantList history READ history NOTIFY changed)
    Q_PROPERTY(QStringList commonCommands READ commonCommands CONSTANT)

public:
    ATConsole(GroupsModel& groups, PttDevice device, QObject* parent = nullptr);

    QString title() const;  // shownDeviceName
    QString modelName() const { return device_.devModelName(); }
    QString icon() const { return device_.devModelIcon(); }
    // Taken from the copy made at opening, so it does not follow the device going on or off line.
    bool isOnline() const { return device_.isOnline; }
    const QString& command() const { return command_; }
    void setCommand(const QString& c);
    bool isLoading() const { return isLoading_; }
    // Uses the same trimming as send(), so a command of spaces and tabs alone cannot be sent.
    bool canSend() const { return !isLoading_ && !trimSpacesAndTabs(command_).isEmpty(); }
    // {command, response, isError}, oldest first.
    const QVariantList& history() const { return history_; }
    QStringList commonCommands() const;

    // There is no separate error property: a failed command becomes a history entry with isError
    // set.
    Q_INVOKABLE void send();
    Q_INVOKABLE void clearHistory();

signals:
    void changed();

private:
    void append(const QString& command, const QString& response, bool isError);

    GroupsModel& groups_;
    PttDevice device_;
    // Held as typed; send() trims its own copy.
    QString command_;
    bool isLoading_ = false;
    // Grows with each finished request until clearHistory() empties it, and is lost with the
    // console.
    QVariantList history_;
};

}  // namespace ptt::groups
