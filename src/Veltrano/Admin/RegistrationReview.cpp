#include "Veltrano/Admin/RegistrationReview.h"

#include <numeric>

#include "PTTInfra/Network/ShownPeerText.h"
#include "Veltrano/Admin/AdminOperations.h"
#include "Veltrano/Admin/AdminRules.h"

namespace ptt::adminui {

// ---- the review form

RegistrationReviewForm::RegistrationReviewForm(AdminOperations& operations, UrlOpener openUrl, QObject* parent)
    : AdminForm(parent), operations_(operations), openUrl_(std::move(openUrl)) {}

void RegistrationReviewForm::clearFields() {
    registration_.reset();
    note_.clear();
}

void RegistrationReviewForm::open(const PttRegistration& registration) {
    beginOpening();
    registration_ = registration;
    shown();
}

QString RegistrationReviewForm::stationLabel() const {
    return registration_ ? adminui::stationLabel(registration_->callsign) : QString();
}

QString RegistrationReviewForm::phone() const {
    return registration_ ? shownPeerName(registration_->phone) : QString();
}

QString RegistrationReviewForm::createTime() const {
    return registration_ ? shownPeerName(registration_->createTime.value_or(QString())) : QString();
}

bool RegistrationReviewForm::hasImage() const {
    return registration_ && registration_->imageUrl && !registration_->imageUrl->isEmpty();
}

void RegistrationReviewForm::openImage() {
    if (!registration_ || !openUrl_) return;
    if (const std::optional<QUrl> url = registration_->imageHttpUrl()) openUrl_(*url);
}

void RegistrationReviewForm::review(bool approve) {
    if (!registration_ || isLoading()) return;
    // The remark goes as typed (spaces too); an empty one is not sent.
    const std::optional<QString> note = note_.isEmpty() ? std::nullopt : std::optional<QString>(note_);
    const int64_t status = approve ? PttRegistration::kApproved : PttRegistration::kRejected;
    submit(operations_.reviewRegistration(registration_->id, status, note), QStringLiteral("操作失败: "));
}

// ---- the list

RegistrationListModel::RegistrationListModel(AdminOperations& operations, UrlOpener openUrl, QObject* parent)
    : AdminListModel(parent),
      operations_(operations),
      review_(new RegistrationReviewForm(operations, std::move(openUrl), this)) {
    connect(review_, &RegistrationReviewForm::completed, this, &RegistrationListModel::load);
}

QVariant RegistrationListModel::data(const QModelIndex& index, int role) const {
    if (!isShown(index)) return {};
    const PttRegistration& r = registrations_.at(recordAt(index));
    switch (role) {
        case RegistrationIdRole:
            return static_cast<qlonglong>(r.id);
        case StationLabelRole:
            return stationLabel(r.callsign);
        // What the platform holds, as shownPeerName (the note: visiblePeerText)
        // shows it.
        case PhoneRole:
            return shownPeerName(r.phone);
        case CreateTimeRole:
            return shownPeerName(r.createTime.value_or(QString()));
        case NoteRole:
            return isolatedPeerText(visiblePeerText(r.note.value_or(QString())));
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

std::vector<int> RegistrationListModel::filteredRows() const {
    std::vector<int> rows(static_cast<size_t>(registrations_.size()));
    std::iota(rows.begin(), rows.end(), 0);
    return rows;
}

void RegistrationListModel::show() {
    registrations_.clear();
    beginVisit();
    review_->close();
    load();
}

void RegistrationListModel::load() {
    fetch<QList<PttRegistration>>(
        operations_.getRegistrationList(),
        [this](QList<PttRegistration> loaded) {
            registrations_ = sortedByIdDescending(std::move(loaded));
            refilter();
        },
        [this](const QString& description) { setError(QStringLiteral("加载失败: ") + description); });
}

void RegistrationListModel::deleteRegistration(qint64 registrationId) {
    if (!find(registrationId)) return;
    act(operations_.deleteRegistration(registrationId), [this] { load(); }, QStringLiteral("删除失败: "));
}

void RegistrationListModel::openReview(qint64 registrationId) {
    const PttRegistration* r = find(registrationId);
    // Only a pending request can be reviewed.
    if (r && registrationLook(r->status).reviewable) review_->open(*r);
}

QString RegistrationListModel::body() const {
    return listBodyName(listBody(isLoading(), registrations_.isEmpty()));
}

const PttRegistration* RegistrationListModel::find(qint64 registrationId) const {
    for (const PttRegistration& r : registrations_)
        if (r.id == registrationId) return &r;
    return nullptr;
}

}  // namespace ptt::adminui
