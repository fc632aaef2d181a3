#include "Veltrano/Admin/AdminBase.h"

namespace ptt::adminui {

// ---- lists

int AdminListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

void AdminListModel::setSearchText(const QString& text) {
    if (text == searchText_) return;
    searchText_ = text;
    refilter();
    emit searchTextChanged();
}

void AdminListModel::refilter() {
    beginResetModel();
    rows_ = filteredRows();
    endResetModel();
}

bool AdminListModel::isShown(const QModelIndex& index) const {
    return index.isValid() && index.row() >= 0 && index.row() < rowCount();
}

int AdminListModel::recordAt(const QModelIndex& index) const {
    return rows_[static_cast<size_t>(index.row())];
}

void AdminListModel::beginVisit() {
    ++visit_;
    beginResetModel();
    rows_.clear();
    endResetModel();
    error_.reset();
    if (!searchText_.isEmpty()) {
        searchText_.clear();
        emit searchTextChanged();
    }
}

void AdminListModel::act(QCoro::Task<void> request, std::function<void()> done, QString failurePrefix,
                         std::function<void()> undo) {
    const int visit = visit_;
    startRequest(
        this, std::move(request),
        [this, visit, done = std::move(done)] {
            if (visit == visit_) done();
        },
        [this, visit, failurePrefix = std::move(failurePrefix), undo = std::move(undo)](const QString& description) {
            if (visit != visit_) return;
            if (undo) undo();
            setError(failurePrefix + description);
        });
}

void AdminListModel::setError(std::optional<QString> text) {
    if (text == error_) return;
    error_ = std::move(text);
    emit stateChanged();
}

// ---- forms

void AdminForm::reset() {
    ++session_;
    isLoading_ = false;
    error_.reset();
    clearFields();
}

void AdminForm::beginOpening() {
    reset();
}

void AdminForm::shown() {
    isOpen_ = true;
    emit changed();
}

void AdminForm::close() {
    reset();
    isOpen_ = false;
    emit changed();
}

void AdminForm::set(QString& field, const QString& value) {
    if (field == value) return;
    field = value;
    emit changed();
}

void AdminForm::submit(QCoro::Task<void> request, QString failurePrefix) {
    isLoading_ = true;
    error_.reset();
    emit changed();
    const int session = session_;
    startRequest(
        this, std::move(request),
        [this, session] {
            emit completed();
            if (session == session_) close();
        },
        [this, session, failurePrefix = std::move(failurePrefix)](const QString& description) {
            if (session != session_) return;
            isLoading_ = false;
            error_ = failurePrefix + description;
            emit changed();
        });
}

}  // namespace ptt::adminui
