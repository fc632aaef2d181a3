#pragma once

// The administrators' list of registration requests (newest first; delete
// at once) and the review form that approves or rejects a pending request
// with an optional remark.

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

#include "PTTInfra/Services/PttApiAdminModels.h"
#include "Veltrano/Admin/AdminBase.h"

namespace ptt::adminui {

class AdminOperations;

// Opens an address outside the app (the licence picture); false when it
// could not.
using UrlOpener = std::function<bool(const QUrl&)>;

class RegistrationReviewForm : public AdminForm {
    Q_OBJECT
    Q_PROPERTY(QString stationLabel READ stationLabel NOTIFY changed)
    Q_PROPERTY(QString phone READ phone NOTIFY changed)
    Q_PROPERTY(QString createTime READ createTime NOTIFY changed)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY changed)
    Q_PROPERTY(QString note READ note WRITE setNote NOTIFY changed)

public:
    RegistrationReviewForm(AdminOperations& operations, UrlOpener openUrl, QObject* parent = nullptr);

    // Each opening starts with an empty remark.
    void open(const PttRegistration& registration);
    Q_INVOKABLE void approve() { review(true); }
    Q_INVOKABLE void reject() { review(false); }
    // Shows the licence picture in the browser; only an http(s) address
    // from the platform is opened.
    Q_INVOKABLE void openImage();

    QString stationLabel() const;
    QString phone() const;
    QString createTime() const;
    bool hasImage() const;
    const QString& note() const { return note_; }
    void setNote(const QString& note) { set(note_, note); }

protected:
    void clearFields() override;

private:
    void review(bool approve);

    AdminOperations& operations_;
    UrlOpener openUrl_;
    std::optional<PttRegistration> registration_;
    QString note_;
};

class RegistrationListModel : public AdminListModel {
    Q_OBJECT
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

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE void show();
    Q_INVOKABLE void load();
    // At once, without confirmation; the list loads again after it.
    Q_INVOKABLE void deleteRegistration(qint64 registrationId);
    Q_INVOKABLE void openReview(qint64 registrationId);

    QString body() const override;
    RegistrationReviewForm* review() const { return review_; }
    const QList<PttRegistration>& registrations() const { return registrations_; }

protected:
    std::vector<int> filteredRows() const override;

private:
    const PttRegistration* find(qint64 registrationId) const;

    AdminOperations& operations_;
    RegistrationReviewForm* review_;
    QList<PttRegistration> registrations_;
};

}  // namespace ptt::adminui
