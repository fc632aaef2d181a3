/*
 * Backs the profile page and the forms that change a radio identifier or the password. The profile
 * copies no account data: its getters read the view model and the groups on each call, and one
 * shared signal tells the page to read again. The forms hold their own input, mark themselves busy
 * and pass the view model's task to a common runner. The runner hands back either no text or the
 * failure's text, and the form then updates its state.
 */
#include "Veltrano/SettingsTab/AccountModels.h"

#include <QCoroTask>

#include <exception>

#include "PTTInfra/Network/ShownPeerText.h"
#include "PTTInfra/Services/PttApiError.h"
#include "Veltrano/Session/PTTViewModel.h"

namespace ptt::settingstab {

namespace {

// Runs `operation` and reports its failure's text (none on success) to
// `done`, on the main thread; the form may be gone by then.
template <class Form, class Done>
QCoro::Task<void> runReporting(QPointer<Form> form, QCoro::Task<void> operation, Done done) {
    // Collected first and reported after the try block, so an exception thrown by `done` is not
    // mistaken for a failure of the operation.
    std::optional<QString> failure;
    try {
        co_await std::move(operation);
    } catch (const std::exception& e) {
        failure = describeError(e);
    }
    // The guarded pointer is null once the form has been destroyed. The operation has still run to
    // its end; only its report is dropped.
    if (form) done(*form, failure);
}

}  // namespace

// ---- profile

ProfileModel::ProfileModel(PTTViewModel& viewModel, GroupsModel& groups, QObject* parent)
    : QObject(parent), vm_(viewModel), groups_(groups) {
    // One loop can connect them all because the signals share one signature, which the braced list
    // needs to deduce its type.
    for (auto signal : {&PTTViewModel::callSignChanged, &PTTViewModel::dmridChanged, &PTTViewModel::mdcidChanged,
                        &PTTViewModel::ssidChanged, &PTTViewModel::usernameChanged, &PTTViewModel::isAdminChanged,
                        &PTTViewModel::serverUrlChanged, &PTTViewModel::isConnectedChanged}) {
        connect(&vm_, signal, this, &ProfileModel::changed);
    }
    connect(&groups_, &GroupsModel::currentGroupChanged, this, &ProfileModel::changed);
}

QString ProfileModel::callSign() const { return shownPeerName(vm_.callSign()); }
QString ProfileModel::dmrText() const { return valueOrUnset(vm_.dmrid()); }
bool ProfileModel::dmrSet() const { return !vm_.dmrid().isEmpty(); }
QString ProfileModel::mdcText() const { return valueOrUnset(vm_.mdcid()); }
bool ProfileModel::mdcSet() const { return !vm_.mdcid().isEmpty(); }
QString ProfileModel::ssidText() const { return QString::number(vm_.ssid()); }
QString ProfileModel::username() const { return shownPeerName(vm_.username()); }
bool ProfileModel::showsRole() const { return vm_.isAdmin(); }
QString ProfileModel::groupName() const {
    // Empty while no group is selected.
    return groups_.currentGroup() ? shownPeerName(groups_.currentGroup()->name) : QString();
}
QString ProfileModel::serverUrl() const { return vm_.serverUrl(); }
QString ProfileModel::connectionText() const {
    return vm_.isConnected() ? QStringLiteral("已连接") : QStringLiteral("未连接");
}

void ProfileModel::setOpenSheet(const QString& name) {
    // Setting the same name again emits nothing, so a two-way binding comes to rest.
    if (name == openSheet_) return;
    openSheet_ = name;
    emit openSheetChanged();
}

// ---- one radio identifier

EditIdForm::EditIdForm(PTTViewModel& viewModel, IdType type, QObject* parent)
    : QObject(parent), vm_(viewModel), type_(type), value_(type == IdType::dmr ? vm_.dmrid() : vm_.mdcid()) {}

void EditIdForm::setValue(const QString& value) {
    if (value == value_) return;
    value_ = value;
    emit valueChanged();
}

void EditIdForm::save() {
    // A second save while the first is under way is ignored.
    if (isLoading_) return;
    // Must be set before the operation starts. A QCoro task runs at once and may finish without
    // suspending; setting the flag afterwards would then leave the form busy for good.
    isLoading_ = true;
    errorMessage_.clear();
    emit stateChanged();
    auto operation = type_ == IdType::mdc ? vm_.updateMdcId(value_) : vm_.updateDmrId(value_);
    // The returned task is not kept: it runs on by itself, and the guarded pointer covers a form
    // closed meanwhile.
    runReporting(QPointer<EditIdForm>(this), std::move(operation), [](EditIdForm& form, std::optional<QString> failure) {
        if (!failure) {
            // The sheet closes; its button stays busy until then.
            emit form.saved();
            return;
        }
        form.errorMessage_ = QStringLiteral("保存失败: ") + *failure;
        // The text and the flag are both in place before the single signal, so the error appears
        // together with the freed button.
        form.isLoading_ = false;
        emit form.stateChanged();
    });
}

// ---- the password

PasswordForm::PasswordForm(PTTViewModel& viewModel, QObject* parent) : QObject(parent), vm_(viewModel) {
    // Validity and the error text depend on the input, so each edit also counts as a change of
    // state.
    connect(this, &PasswordForm::inputChanged, this, &PasswordForm::stateChanged);
}

void PasswordForm::setOldPassword(const QString& text) {
    if (text == old_) return;
    old_ = text;
    emit inputChanged();
}

void PasswordForm::setNewPassword(const QString& text) {
    if (text == new_) return;
    new_ = text;
    emit inputChanged();
}

void PasswordForm::setConfirmPassword(const QString& text) {
    if (text == confirm_) return;
    confirm_ = text;
    emit inputChanged();
}

bool PasswordForm::isValid() const { return passwordFormValid(old_, new_, confirm_); }

// Looks only at the new password and its confirmation; the old one plays a part in isValid()
// alone.
QString PasswordForm::passwordErrorText() const { return passwordError(new_, confirm_).value_or(QString()); }

void PasswordForm::confirm() {
    if (!canConfirm()) return;
    isLoading_ = true;
    errorMessage_.clear();
    emit stateChanged();
    // The confirmation is not passed on, as it serves only the check in the form.
    runReporting(QPointer<PasswordForm>(this), vm_.changePassword(old_, new_),
                 [](PasswordForm& form, std::optional<QString> failure) {
                     // Unlike the identifier form, this one stops being busy on success too, since
                     // it stays to show the result.
                     form.isLoading_ = false;
                     if (failure) {
                         form.errorMessage_ = QStringLiteral("修改失败: ") + *failure;
                     } else {
                         form.showSuccess_ = true;
                     }
                     emit form.stateChanged();
                 });
}

}  // namespace ptt::settingstab
