#include "Veltrano/Admin/UserManagement.h"

#include "PTTInfra/Network/ShownPeerText.h"
#include "Veltrano/Admin/AdminOperations.h"
#include "Veltrano/Admin/AdminRules.h"
#include "Veltrano/Screens/ScreenRules.h"

namespace ptt::adminui {

using screens::trimSpacesAndTabs;

// ---- the form

UserEditForm::UserEditForm(AdminOperations& operations, QObject* parent)
    : AdminForm(parent), operations_(operations) {}

void UserEditForm::clearFields() {
    editing_.reset();
    phone_.clear();
    password_.clear();
    name_.clear();
    callsign_.clear();
    isAdmin_ = false;
}

void UserEditForm::openAdd() {
    beginOpening();
    shown();
}

void UserEditForm::openEdit(const PttUser& user) {
    beginOpening();
    editing_ = user;
    phone_ = user.phone;
    name_ = user.name;
    callsign_ = user.callsign;
    isAdmin_ = user.isAdmin();
    shown();
}

QString UserEditForm::title() const {
    return editing_ ? QStringLiteral("编辑用户") : QStringLiteral("添加用户");
}

QString UserEditForm::passwordPlaceholder() const {
    return editing_ ? QStringLiteral("新密码（留空不修改）") : QStringLiteral("密码");
}

void UserEditForm::setIsAdmin(bool v) {
    if (v == isAdmin_) return;
    isAdmin_ = v;
    emit changed();
}

bool UserEditForm::isValid() const {
    if (trimSpacesAndTabs(phone_).isEmpty()) return false;
    // A new account needs a password; an edit keeps the old one when empty.
    return editing_ || !password_.isEmpty();
}

void UserEditForm::save() {
    if (!isOpen() || !canSave()) return;
    const QString phone = trimSpacesAndTabs(phone_);
    const QString name = trimSpacesAndTabs(name_);
    const QString callsign = trimSpacesAndTabs(callsign_).toUpper();
    const QStringList roles = userRoles(isAdmin_);
    if (editing_) {
        // The radio identifiers stay the account's own.
        submit(operations_.updateUser(
                   *editing_,
                   PttUserUpdate{
                       .phone = phone,
                       .password = password_.isEmpty() ? std::nullopt : std::optional<QString>(password_),
                       .name = name,
                       .callsign = callsign,
                       .roles = roles,
                   }),
               QStringLiteral("保存失败: "));
    } else {
        submit(operations_.addUser(phone, password_, name.isEmpty() ? std::nullopt : std::optional<QString>(name),
                                   callsign.isEmpty() ? std::nullopt : std::optional<QString>(callsign), roles),
               QStringLiteral("保存失败: "));
    }
}

// ---- the list

UserListModel::UserListModel(AdminOperations& operations, QObject* parent)
    : AdminListModel(parent), operations_(operations), form_(new UserEditForm(operations, this)) {
    connect(form_, &UserEditForm::completed, this, &UserListModel::load);
}

QVariant UserListModel::data(const QModelIndex& index, int role) const {
    if (!isShown(index)) return {};
    const PttUser& user = users_.at(recordAt(index));
    switch (role) {
        case UserIdRole:
            return static_cast<qlonglong>(user.id);
        // What the platform holds, as shownPeerName shows it.
        case DisplayNameRole:
            return shownPeerName(user.displayName());
        case NameRole:
            return shownPeerName(user.name);
        case PhoneRole:
            return shownPeerName(user.phone);
        case CreateTimeRole:
            return shownPeerName(user.createTime.value_or(QString()));
        case IsAdminRole:
            return user.isAdmin();
        case SwitchOnRole:
            return switchOn(user.id);
        default:
            return {};
    }
}

QHash<int, QByteArray> UserListModel::roleNames() const {
    return {
        {UserIdRole, "userId"},   {DisplayNameRole, "displayName"}, {NameRole, "name"},
        {PhoneRole, "phone"},     {CreateTimeRole, "createTime"},   {IsAdminRole, "isAdmin"},
        {SwitchOnRole, "switchOn"},
    };
}

std::vector<int> UserListModel::filteredRows() const {
    return filterUsers(users_, searchText());
}

void UserListModel::show() {
    users_.clear();
    chosen_.clear();
    showDeleteAlert_ = false;
    userToDelete_.reset();
    beginVisit();
    form_->close();
    load();
}

void UserListModel::load() {
    fetch<QList<PttUser>>(
        operations_.getUserList(),
        [this](QList<PttUser> loaded) {
            users_ = sortedByIdDescending(std::move(loaded));
            chosen_.clear();
            refilter();
        },
        [this](const QString& description) { setError(QStringLiteral("加载失败: ") + description); });
}

void UserListModel::setUserEnabled(qint64 userId, bool enabled) {
    const PttUser* user = find(userId);
    if (!user || switchOn(userId) == enabled) return;
    chosen_.insert(userId, enabled);
    switchChanged(userId);
    act(
        operations_.setUserEnabled(*user, enabled), [this] { load(); }, QStringLiteral("更新状态失败: "),
        // A refused change puts the switch back where the platform has it.
        [this, userId] {
            chosen_.remove(userId);
            switchChanged(userId);
        });
}

void UserListModel::askDelete(qint64 userId) {
    const PttUser* user = find(userId);
    if (!user) return;
    userToDelete_ = *user;
    showDeleteAlert_ = true;
    emit stateChanged();
}

void UserListModel::cancelDelete() {
    showDeleteAlert_ = false;
    emit stateChanged();
}

void UserListModel::confirmDelete() {
    showDeleteAlert_ = false;
    emit stateChanged();
    if (!userToDelete_) return;
    const qint64 userId = userToDelete_->id;
    // Gone from the list at once; nothing is loaded again.
    act(
        operations_.deleteUser(userId),
        [this, userId] {
            users_.removeIf([userId](const PttUser& u) { return u.id == userId; });
            chosen_.remove(userId);
            refilter();
            emit stateChanged();
        },
        QStringLiteral("删除失败: "));
}

void UserListModel::openAdd() {
    form_->openAdd();
}

void UserListModel::openEdit(qint64 userId) {
    if (const PttUser* user = find(userId)) form_->openEdit(*user);
}

QString UserListModel::body() const {
    return listBodyName(listBody(isLoading(), users_.isEmpty()));
}

QString UserListModel::deleteMessage() const {
    return userDeleteMessage(userToDelete_ ? userToDelete_->displayName() : QString());
}

QList<PttUser> UserListModel::shownUsers() const {
    QList<PttUser> shown;
    for (int row = 0; row < rowCount(); ++row) shown.append(users_.at(recordAt(index(row))));
    return shown;
}

bool UserListModel::switchOn(qint64 userId) const {
    if (auto it = chosen_.constFind(userId); it != chosen_.constEnd()) return *it;
    const PttUser* user = find(userId);
    return user && user->isEnabled();
}

const PttUser* UserListModel::find(qint64 userId) const {
    for (const PttUser& user : users_)
        if (user.id == userId) return &user;
    return nullptr;
}

void UserListModel::switchChanged(qint64 userId) {
    for (int row = 0; row < rowCount(); ++row) {
        if (users_.at(recordAt(index(row))).id != userId) continue;
        emit dataChanged(index(row), index(row), {SwitchOnRole});
    }
}

}  // namespace ptt::adminui
