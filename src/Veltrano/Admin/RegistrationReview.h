#pragma once

// The administrators' list of registration requests (newest first; delete
// at once) and the review form that approves or rejects a pending request
// with an optional remark.

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

#include "PTTInfra/Services/PttApiAdminModels.h"

namespace ptt::adminui {

class AdminOperations;

// Opens an address outside the app (the licence picture); false when it
// could not.
using UrlOpener = std::function<bool(const QUrl&)>;

class RegistrationReviewForm : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY changed)
    Q_PROPERTY(QString stationLabel READ stationLabel NOTIFY changed)
    Q_PROPERTY(QString phone READ phone NOTIFY changed)
    Q_PROPERTY(QString createTime READ createTime NOTIFY changed)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY changed)
    Q_PROPERTY(QString note READ note WRITE setNote NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)

public:
    RegistrationReviewForm(AdminOperations& operations, UrlOpener openUrl, QObject* parent = nullptr);

    void open(const PttRegistration& registration);
    Q_INVOKABLE void close();
    Q_INVOKABLE void approve() { review(true); }
    Q_INVOKABLE void reject() { review(false); }
    // Shows the licence picture in the browser; only an http(s) address
    // from the platform is opened.
    Q_INVOKABLE void openImage();

    bool isOpen() const { return registration_.has_value(); }
    QString stationLabel() const;
    QString phone() const;
    QString createTime() const;
    bool hasImage() const;
    const QString& note() const { return note_; }
    void setNote(const QString& note);
    bool isLoading() const { return isLoading_; }
    QString errorMessage() const { return error_.value_or(QString()); }

signals:
    void changed();
    // A review went through; the list loads again.
    void reviewed();

private:
    void review(bool approve);

    AdminOperations& operations_;
    UrlOpener openUrl_;
    int session_ = 0;
    std::optional<PttRegistration> registration_;
    QString note_;
    bool isLoading_ = false;
    std::optional<QString> error_;
};

class RegistrationListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
    // "loading", "empty" or "list".
    Q_PROPERTY(QString body READ body NOTIFY stateChanged)
    Q_PROPERTY(ptt::adminui::RegistrationReviewForm* review READ review CONSTANT)

public:
    enum Role {
        RegistrationIdRole = Qt::UserRole + 1,
        StationLabelRole,
        PhoneRole,
        CreateTimeRole,
        NoteRole,
        StatusTextRole,
        StatusColorRole,
        StatusSymbolRole,
        ReviewableRole,
    };

    RegistrationListModel(AdminOperations& operations, UrlOpener openUrl, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE void show();
    Q_INVOKABLE void load();
    // At once, without confirmation; the list loads again after it.
    Q_INVOKABLE void deleteRegistration(qint64 registrationId);
    Q_INVOKABLE void openReview(qint64 registrationId);

    bool isLoading() const { return isLoading_; }
    QString errorMessage() const { return error_.value_or(QString()); }
    QString body() const;
    RegistrationReviewForm* review() const { return review_; }
    const QList<PttRegistration>& registrations() const { return registrations_; }

signals:
    void stateChanged();

private:
    const PttRegistration* find(qint64 registrationId) const;

    AdminOperations& operations_;
    RegistrationReviewForm* review_;
    QList<PttRegistration> registrations_;
    bool isLoading_ = false;
    std::optional<QString> error_;
    int visit_ = 0;
};

}  // namespace ptt::adminui
