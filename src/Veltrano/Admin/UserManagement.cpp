#include "Veltrano/Admin/UserManagement.h"

#include "Veltrano/Admin/AdminOperations.h"
#include "Veltrano/Admin/AdminRules.h"
#include "Veltrano/Admin/AdminTask.h"
#include "Veltrano/Screens/ScreenRules.h"

namespace ptt::adminui {

using screens::trimSpacesAndTabs;

// ---- the form

UserEditForm::UserEditForm(AdminOperations& operations, QObject* parent)
    : QObject(parent), operations_(operations) {}

void UserEditForm::reset() {
    ++session_;
    editing_.reset();
    phone_.clear();
    password_.clear();
    name_.clear();
    callsign_.clear();
    isAdmin_ = false;
    isLoading_ = false;
    error_.reset();
}

void UserEditForm::openAdd() {
    reset();
    isOpen_ = true;
    emit changed();
}

void UserEditForm::openEdit(const PttUser& user) {
    reset();
    editing_ = user;
    phone_ = user.phone;
    name_ = user.name;
    callsign_ = user.callsign;
    isAdmin_ = user.isAdmin();
    isOpen_ = true;
    emit changed();
}

void UserEditForm::close() {
    reset();
    isOpen_ = false;
    emit changed();
}

QString UserEditForm::title() const {
    return editing_ ? QStringLiteral("编辑用户") : QStringLiteral("添加用户");
}

QString UserEditForm::passwordPlaceholder() const {
    return editing_ ? QStringLiteral("新密码（留空不修改）") : QStringLiteral("密码");
}

void UserEditForm::set(QString& field, const QString& value) {
    if (field == value) return;
    field = value;
    emit changed();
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
    if (!isOpen_ || !canSave()) return;
    isLoading_ = true;
    error_.reset();
    emit changed();

    const QString phone = trimSpacesAndTabs(phone_);
    const QString name = trimSpacesAndTabs(name_);
    const QString callsign = trimSpacesAndTabs(callsign_).toUpper();
    const QStringList roles = userRoles(isAdmin_);
    QCoro::Task<void> request =
        editing_ ? operations_.updateUser(*editing_, PttUserUpdate{
                                                         .phone = phone,
                                                         .password = password_.isEmpty()
                                                                         ? std::nullopt
                                                                         : std::optional<QString>(password_),
                                                         .name = name,
                                                         .callsign = callsign,
                                                         .roles = roles,
                                                     })
                 : operations_.addUser(phone, password_, name.isEmpty() ? std::nullopt : std::optional<QString>(name),
                                       callsign.isEmpty() ? std::nullopt : std::optional<QString>(callsign), roles);
    const int session = session_;
    startRequest(
        this, std::move(request),
        [this, session] {
            emit saved();
            if (session == session_) close();
        },
        [this, session](const QString& description) {
            if (session != session_) return;
            isLoading_ = false;
            error_ = QStringLiteral("保存失败: ") + description;
            emit changed();
        });
}

// ---- the list

UserListModel::UserListModel(AdminOperations& operations, QObject* parent)
    : QAbstractListModel(parent), operations_(operations), form_(new UserEditForm(operations, this)) {
    connect(form_, &UserEditForm::saved, this, &UserListModel::load);
}

int UserListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant UserListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const PttUser& user = users_.at(rows_[static_cast<size_t>(index.row())]);
    switch (role) {
        case UserIdRole:
            return static_cast<qlonglong>(user.id);
        case DisplayNameRole:
            return user.displayName();
        case NameRole:
            return user.name;
        case PhoneRole:
            return user.phone;
        case CreateTimeRole:
            return user.createTime.value_or(QString());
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

void UserListModel::show() {
    ++visit_;
    beginResetModel();
    users_.clear();
    rows_.clear();
    chosen_.clear();
    endResetModel();
    searchText_.clear();
    showDeleteAlert_ = false;
    userToDelete_.reset();
    error_.reset();
    form_->close();
    emit searchTextChanged();
    load();
}

void UserListModel::load() {
    isLoading_ = true;
    error_.reset();
    emit stateChanged();
    const int visit = visit_;
    startRequest(
        this, operations_.getUserList(),
        [this, visit](QList<PttUser> loaded) {
            if (visit != visit_) return;
            users_ = sortedByIdDescending(std::move(loaded));
            chosen_.clear();
            refilter();
            isLoading_ = false;
            emit stateChanged();
        },
        [this, visit](const QString& description) {
            if (visit != visit_) return;
            error_ = QStringLiteral("加载失败: ") + description;
            isLoading_ = false;
            emit stateChanged();
        });
}

void UserListModel::setUserEnabled(qint64 userId, bool enabled) {
    const PttUser* user = find(userId);
    if (!user || switchOn(userId) == enabled) return;
    chosen_.insert(userId, enabled);
    switchChanged(userId);
    const int visit = visit_;
    startRequest(
        this, operations_.setUserEnabled(*user, enabled),
        [this, visit] {
            if (visit == visit_) load();
        },
        [this, visit, userId](const QString& description) {
            if (visit != visit_) return;
            chosen_.remove(userId);
            switchChanged(userId);
            error_ = QStringLiteral("更新状态失败: ") + description;
            emit stateChanged();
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
    const int visit = visit_;
    startRequest(
        this, operations_.deleteUser(userId),
        [this, visit, userId] {
            if (visit != visit_) return;
            users_.removeIf([userId](const PttUser& u) { return u.id == userId; });
            chosen_.remove(userId);
            refilter();
            emit stateChanged();
        },
        [this, visit](const QString& description) {
            if (visit != visit_) return;
            error_ = QStringLiteral("删除失败: ") + description;
            emit stateChanged();
        });
}

void UserListModel::openAdd() {
    form_->openAdd();
}

void UserListModel::openEdit(qint64 userId) {
    if (const PttUser* user = find(userId)) form_->openEdit(*user);
}

void UserListModel::setSearchText(const QString& text) {
    if (text == searchText_) return;
    searchText_ = text;
    refilter();
    emit searchTextChanged();
}

QString UserListModel::body() const {
    return listBodyName(listBody(isLoading_, users_.isEmpty()));
}

QString UserListModel::deleteMessage() const {
    return userDeleteMessage(userToDelete_ ? userToDelete_->displayName() : QString());
}

QList<PttUser> UserListModel::shownUsers() const {
    QList<PttUser> shown;
    for (int row : rows_) shown.append(users_.at(row));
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

void UserListModel::refilter() {
    beginResetModel();
    rows_ = filterUsers(users_, searchText_);
    endResetModel();
}

void UserListModel::switchChanged(qint64 userId) {
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (users_.at(rows_[i]).id != userId) continue;
        const QModelIndex at = index(static_cast<int>(i));
        emit dataChanged(at, at, {SwitchOnRole});
    }
}

}  // namespace ptt::adminui
