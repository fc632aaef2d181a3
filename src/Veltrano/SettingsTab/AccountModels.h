#pragma once

// The profile page and its two forms over the view model (the current
// group's name from the groups): the page's rows, the editor of one radio
// identifier and the password form. The forms
// keep only their input and their run; every change goes through the view
// model's operations, which go on when a form closes under them.

#include <QObject>
#include <QPointer>
#include <QString>

#include "Veltrano/SettingsTab/SettingsRules.h"

namespace ptt {
class GroupsModel;
class PTTViewModel;
}

namespace ptt::settingstab {

class ProfileModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString callSign READ callSign NOTIFY changed)
    Q_PROPERTY(QString dmrText READ dmrText NOTIFY changed)
    Q_PROPERTY(bool dmrSet READ dmrSet NOTIFY changed)
    Q_PROPERTY(QString mdcText READ mdcText NOTIFY changed)
    Q_PROPERTY(bool mdcSet READ mdcSet NOTIFY changed)
    Q_PROPERTY(QString ssidText READ ssidText NOTIFY changed)
    Q_PROPERTY(QString username READ username NOTIFY changed)
    Q_PROPERTY(bool showsRole READ showsRole NOTIFY changed)
    // Empty while no group is current (the row is left out).
    Q_PROPERTY(QString groupName READ groupName NOTIFY changed)
    Q_PROPERTY(QString serverUrl READ serverUrl NOTIFY changed)
    Q_PROPERTY(QString connectionText READ connectionText NOTIFY changed)
    // "dmr", "mdc", "password" or "" for none.
    Q_PROPERTY(QString openSheet READ openSheet WRITE setOpenSheet NOTIFY openSheetChanged)

public:
    ProfileModel(PTTViewModel& viewModel, GroupsModel& groups, QObject* parent = nullptr);

    QString callSign() const;
    QString dmrText() const;
    bool dmrSet() const;
    QString mdcText() const;
    bool mdcSet() const;
    QString ssidText() const;
    QString username() const;
    bool showsRole() const;
    QString groupName() const;
    QString serverUrl() const;
    QString connectionText() const;
    QString openSheet() const { return openSheet_; }
    void setOpenSheet(const QString& name);

signals:
    void changed();
    void openSheetChanged();

private:
    PTTViewModel& vm_;
    GroupsModel& groups_;
    QString openSheet_;
};

class EditIdForm : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString label READ label CONSTANT)
    Q_PROPERTY(QString hint READ hint CONSTANT)
    Q_PROPERTY(QString value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)

public:
    // Starts with the view model's current identifier of `type`.
    EditIdForm(PTTViewModel& viewModel, IdType type, QObject* parent = nullptr);

    QString title() const { return idSheetTitle(type_); }
    QString label() const { return idLabel(type_); }
    QString hint() const { return idHint(type_); }
    QString value() const { return value_; }
    void setValue(const QString& value);
    bool isLoading() const { return isLoading_; }
    QString errorMessage() const { return errorMessage_; }

    // Sends the value exactly as typed (no trimming, no check); `saved` on
    // success, "保存失败: " and the error otherwise.
    Q_INVOKABLE void save();

signals:
    void valueChanged();
    void stateChanged();
    void saved();

private:
    PTTViewModel& vm_;
    IdType type_;
    QString value_;
    bool isLoading_ = false;
    QString errorMessage_;
};

class PasswordForm : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString oldPassword READ oldPassword WRITE setOldPassword NOTIFY inputChanged)
    Q_PROPERTY(QString newPassword READ newPassword WRITE setNewPassword NOTIFY inputChanged)
    Q_PROPERTY(QString confirmPassword READ confirmPassword WRITE setConfirmPassword NOTIFY inputChanged)
    Q_PROPERTY(bool isValid READ isValid NOTIFY inputChanged)
    // The rule broken ("" for none), and the footer: the rule broken in red,
    // else the neutral hint.
    Q_PROPERTY(QString passwordError READ passwordErrorText NOTIFY inputChanged)
    Q_PROPERTY(bool canConfirm READ canConfirm NOTIFY stateChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
    Q_PROPERTY(bool showSuccess READ showSuccess NOTIFY stateChanged)

public:
    explicit PasswordForm(PTTViewModel& viewModel, QObject* parent = nullptr);

    QString oldPassword() const { return old_; }
    QString newPassword() const { return new_; }
    QString confirmPassword() const { return confirm_; }
    void setOldPassword(const QString& text);
    void setNewPassword(const QString& text);
    void setConfirmPassword(const QString& text);
    bool isValid() const;
    QString passwordErrorText() const;
    bool canConfirm() const { return isValid() && !isLoading_; }
    bool isLoading() const { return isLoading_; }
    QString errorMessage() const { return errorMessage_; }
    bool showSuccess() const { return showSuccess_; }

    // "确认": the view model checks the current password by logging in with
    // it, and only then sends the new one.
    Q_INVOKABLE void confirm();

signals:
    void inputChanged();
    void stateChanged();

private:
    PTTViewModel& vm_;
    QString old_, new_, confirm_;
    bool isLoading_ = false;
    QString errorMessage_;
    bool showSuccess_ = false;
};

}  // namespace ptt::settingstab
