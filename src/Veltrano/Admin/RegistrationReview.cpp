#include "Veltrano/Admin/RegistrationReview.h"

#include "Veltrano/Admin/AdminOperations.h"
#include "Veltrano/Admin/AdminRules.h"
#include "Veltrano/Admin/AdminTask.h"

namespace ptt::adminui {

// ---- the review form

RegistrationReviewForm::RegistrationReviewForm(AdminOperations& operations, UrlOpener openUrl, QObject* parent)
    : QObject(parent), operations_(operations), openUrl_(std::move(openUrl)) {}

void RegistrationReviewForm::open(const PttRegistration& registration) {
    ++session_;
    registration_ = registration;
    note_.clear();
    isLoading_ = false;
    error_.reset();
    emit changed();
}

void RegistrationReviewForm::close() {
    ++session_;
    registration_.reset();
    note_.clear();
    isLoading_ = false;
    error_.reset();
    emit changed();
}

QString RegistrationReviewForm::stationLabel() const {
    return registration_ ? adminui::stationLabel(registration_->callsign) : QString();
}

QString RegistrationReviewForm::phone() const {
    return registration_ ? registration_->phone : QString();
}

QString RegistrationReviewForm::createTime() const {
    return registration_ ? registration_->createTime.value_or(QString()) : QString();
}

bool RegistrationReviewForm::hasImage() const {
    return registration_ && registration_->imageUrl && !registration_->imageUrl->isEmpty();
}

void RegistrationReviewForm::setNote(const QString& note) {
    if (note == note_) return;
    note_ = note;
    emit changed();
}

void RegistrationReviewForm::openImage() {
    if (!registration_ || !openUrl_) return;
    if (const std::optional<QUrl> url = registration_->imageHttpUrl()) openUrl_(*url);
}

void RegistrationReviewForm::review(bool approve) {
    if (!registration_ || isLoading_) return;
    isLoading_ = true;
    error_.reset();
    emit changed();
    // The remark goes as typed (spaces too); an empty one is not sent.
    const std::optional<QString> note = note_.isEmpty() ? std::nullopt : std::optional<QString>(note_);
    const int64_t status = approve ? PttRegistration::kApproved : PttRegistration::kRejected;
    const int session = session_;
    startRequest(
        this, operations_.reviewRegistration(registration_->id, status, note),
        [this, session] {
            emit reviewed();
            if (session == session_) close();
        },
        [this, session](const QString& description) {
            if (session != session_) return;
            isLoading_ = false;
            error_ = QStringLiteral("操作失败: ") + description;
            emit changed();
        });
}

// ---- the list

RegistrationListModel::RegistrationListModel(AdminOperations& operations, UrlOpener openUrl, QObject* parent)
    : QAbstractListModel(parent),
      operations_(operations),
      review_(new RegistrationReviewForm(operations, std::move(openUrl), this)) {
    connect(review_, &RegistrationReviewForm::reviewed, this, &RegistrationListModel::load);
}

int RegistrationListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(registrations_.size());
}

QVariant RegistrationListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const PttRegistration& r = registrations_.at(index.row());
    switch (role) {
        case RegistrationIdRole:
            return static_cast<qlonglong>(r.id);
        case StationLabelRole:
            return stationLabel(r.callsign);
        case PhoneRole:
            return r.phone;
        case CreateTimeRole:
            return r.createTime.value_or(QString());
        case NoteRole:
            return r.note.value_or(QString());
        case StatusTextRole:
            return registrationLook(r.status).text;
        case StatusColorRole:
            return registrationLook(r.status).color;
        case StatusSymbolRole:
            return registrationLook(r.status).symbol;
        case ReviewableRole:
            return registrationLook(r.status).reviewable;
        default:
            return {};
    }
}

QHash<int, QByteArray> RegistrationListModel::roleNames() const {
    return {
        {RegistrationIdRole, "registrationId"}, {StationLabelRole, "stationLabel"}, {PhoneRole, "phone"},
        {CreateTimeRole, "createTime"},         {NoteRole, "note"},                 {StatusTextRole, "statusText"},
        {StatusColorRole, "statusColor"},       {StatusSymbolRole, "statusSymbol"}, {ReviewableRole, "reviewable"},
    };
}

void RegistrationListModel::show() {
    ++visit_;
    beginResetModel();
    registrations_.clear();
    endResetModel();
    error_.reset();
    review_->close();
    load();
}

void RegistrationListModel::load() {
    isLoading_ = true;
    error_.reset();
    emit stateChanged();
    const int visit = visit_;
    startRequest(
        this, operations_.getRegistrationList(),
        [this, visit](QList<PttRegistration> loaded) {
            if (visit != visit_) return;
            beginResetModel();
            registrations_ = sortedByIdDescending(std::move(loaded));
            endResetModel();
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

void RegistrationListModel::deleteRegistration(qint64 registrationId) {
    if (!find(registrationId)) return;
    const int visit = visit_;
    startRequest(
        this, operations_.deleteRegistration(registrationId),
        [this, visit] {
            if (visit == visit_) load();
        },
        [this, visit](const QString& description) {
            if (visit != visit_) return;
            error_ = QStringLiteral("删除失败: ") + description;
            emit stateChanged();
        });
}

void RegistrationListModel::openReview(qint64 registrationId) {
    const PttRegistration* r = find(registrationId);
    // Only a pending request can be reviewed.
    if (r && registrationLook(r->status).reviewable) review_->open(*r);
}

QString RegistrationListModel::body() const {
    return listBodyName(listBody(isLoading_, registrations_.isEmpty()));
}

const PttRegistration* RegistrationListModel::find(qint64 registrationId) const {
    for (const PttRegistration& r : registrations_)
        if (r.id == registrationId) return &r;
    return nullptr;
}

}  // namespace ptt::adminui
