#pragma once

// The administrators' account list (search, status switch, deletion) and
// its add/edit form. The list shows what it last loaded from the platform,
// newest account first; nothing is kept once the screen is left.

#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

#include "PTTInfra/Services/PttApiAdminModels.h"
#include "Veltrano/Admin/AdminBase.h"

namespace ptt::adminui {

class AdminOperations;

class UserEditForm : public AdminForm {
    Q_OBJECT
    Q_PROPERTY(bool isEditing READ isEditing NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString passwordPlaceholder READ passwordPlaceholder NOTIFY changed)
    Q_PROPERTY(QString phone READ phone WRITE setPhone NOTIFY changed)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QString callsign READ callsign WRITE setCallsign NOTIFY changed)
    Q_PROPERTY(bool isAdmin READ isAdmin WRITE setIsAdmin NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)

public:
    explicit UserEditForm(AdminOperations& operations, QObject* parent = nullptr);

    // Empty fields for a new account; an account's own values (never its
    // password) for an edit. Closing forgets the input, the password too.
    void openAdd();
    void openEdit(const PttUser& user);
    Q_INVOKABLE void save();

    bool isEditing() const { return editing_.has_value(); }
    QString title() const;
    QString passwordPlaceholder() const;
    const QString& phone() const { return phone_; }
    void setPhone(const QString& v) { set(phone_, v); }
    const QString& password() const { return password_; }
    void setPassword(const QString& v) { set(password_, v); }
    const QString& name() const { return name_; }
    void setName(const QString& v) { set(name_, v); }
    const QString& callsign() const { return callsign_; }
    void setCallsign(const QString& v) { set(callsign_, v); }
    bool isAdmin() const { return isAdmin_; }
    void setIsAdmin(bool v);
    bool isValid() const;
    bool canSave() const { return isValid() && !isLoading(); }

protected:
    void clearFields() override;

private:
    AdminOperations& operations_;
    std::optional<PttUser> editing_;
    QString phone_;
    QString password_;
    QString name_;
    QString callsign_;
    bool isAdmin_ = false;
};

class UserListModel : public AdminListModel {
    Q_OBJECT
    Q_PROPERTY(bool showDeleteAlert READ showDeleteAlert NOTIFY stateChanged)
    Q_PROPERTY(QString deleteMessage READ deleteMessage NOTIFY stateChanged)
    Q_PROPERTY(ptt::adminui::UserEditForm* form READ form CONSTANT)

public:
    enum Role {
        UserIdRole = Qt::UserRole + 1,
        DisplayNameRole,
        NameRole,
        PhoneRole,
        CreateTimeRole,
        IsAdminRole,
        SwitchOnRole,
    };

    explicit UserListModel(AdminOperations& operations, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The screen came on screen: an empty list, no search, then a load.
    Q_INVOKABLE void show();
    Q_INVOKABLE void load();
    // The card's switch: shows the choice at once; a failure sets it back
    // to the account's loaded status.
    Q_INVOKABLE void setUserEnabled(qint64 userId, bool enabled);
    Q_INVOKABLE void askDelete(qint64 userId);
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void cancelDelete();
    Q_INVOKABLE void openAdd();
    Q_INVOKABLE void openEdit(qint64 userId);

    QString body() const override;
    bool showDeleteAlert() const { return showDeleteAlert_; }
    QString deleteMessage() const;
    UserEditForm* form() const { return form_; }

    // The loaded accounts in display order, and the filtered ones.
    const QList<PttUser>& users() const { return users_; }
    QList<PttUser> shownUsers() const;
    bool switchOn(qint64 userId) const;

protected:
    std::vector<int> filteredRows() const override;

private:
    const PttUser* find(qint64 userId) const;
    void switchChanged(qint64 userId);

    AdminOperations& operations_;
    UserEditForm* form_;
    QList<PttUser> users_;
    // Switch positions chosen on cards, until the next load or a failure.
    QHash<qint64, bool> chosen_;
    bool showDeleteAlert_ = false;
    std::optional<PttUser> userToDelete_;
};

}  // namespace ptt::adminui
