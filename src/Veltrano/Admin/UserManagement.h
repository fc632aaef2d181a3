#pragma once

// The administrators' account list (search, status switch, deletion) and
// its add/edit form. The list shows what it last loaded from the platform,
// newest account first; nothing is kept once the screen is left.

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

#include "PTTInfra/Services/PttApiAdminModels.h"

namespace ptt::adminui {

class AdminOperations;

class UserEditForm : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY changed)
    Q_PROPERTY(bool isEditing READ isEditing NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString passwordPlaceholder READ passwordPlaceholder NOTIFY changed)
    Q_PROPERTY(QString phone READ phone WRITE setPhone NOTIFY changed)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QString callsign READ callsign WRITE setCallsign NOTIFY changed)
    Q_PROPERTY(bool isAdmin READ isAdmin WRITE setIsAdmin NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)

public:
    explicit UserEditForm(AdminOperations& operations, QObject* parent = nullptr);

    // Empty fields for a new account; an account's own values (never its
    // password) for an edit.
    void openAdd();
    void openEdit(const PttUser& user);
    // Closes the sheet and forgets everything typed, the password included.
    Q_INVOKABLE void close();
    Q_INVOKABLE void save();

    bool isOpen() const { return isOpen_; }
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
    bool isLoading() const { return isLoading_; }
    QString errorMessage() const { return error_.value_or(QString()); }
    bool isValid() const;
    bool canSave() const { return isValid() && !isLoading_; }

signals:
    void changed();
    // A save went through; the list loads again.
    void saved();

private:
    void set(QString& field, const QString& value);
    void reset();

    AdminOperations& operations_;
    bool isOpen_ = false;
    // Each opening is one session: a save that ends after its sheet was
    // closed or reopened touches only the list, not the new form.
    int session_ = 0;
    std::optional<PttUser> editing_;
    QString phone_;
    QString password_;
    QString name_;
    QString callsign_;
    bool isAdmin_ = false;
    bool isLoading_ = false;
    std::optional<QString> error_;
};

class UserListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
    // "loading", "empty" or "list".
    Q_PROPERTY(QString body READ body NOTIFY stateChanged)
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

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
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

    const QString& searchText() const { return searchText_; }
    void setSearchText(const QString& text);
    bool isLoading() const { return isLoading_; }
    QString errorMessage() const { return error_.value_or(QString()); }
    QString body() const;
    bool showDeleteAlert() const { return showDeleteAlert_; }
    QString deleteMessage() const;
    UserEditForm* form() const { return form_; }

    // The loaded accounts in display order, and the filtered ones.
    const QList<PttUser>& users() const { return users_; }
    QList<PttUser> shownUsers() const;
    bool switchOn(qint64 userId) const;

signals:
    void searchTextChanged();
    void stateChanged();

private:
    const PttUser* find(qint64 userId) const;
    void refilter();
    void switchChanged(qint64 userId);

    AdminOperations& operations_;
    UserEditForm* form_;
    QList<PttUser> users_;
    std::vector<int> rows_;
    QString searchText_;
    bool isLoading_ = false;
    std::optional<QString> error_;
    // Switch positions chosen on cards, until the next load or a failure.
    QHash<qint64, bool> chosen_;
    bool showDeleteAlert_ = false;
    std::optional<PttUser> userToDelete_;
    // Bumped by show(): answers for an earlier visit are dropped.
    int visit_ = 0;
};

}  // namespace ptt::adminui
