#pragma once

// What the administration lists and forms share: a list shows rows of what
// it last loaded (a load, its failure text, the screen's visit that answers
// belong to); a form is open or not, runs one request at a time, and closes
// itself after a success unless it has been closed or reopened meanwhile.

#include <QAbstractListModel>
#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "Veltrano/Admin/AdminTask.h"

namespace ptt::adminui {

class AdminListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
    // "loading", "empty" or "list".
    Q_PROPERTY(QString body READ body NOTIFY stateChanged)

public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;

    const QString& searchText() const { return searchText_; }
    void setSearchText(const QString& text);
    bool isLoading() const { return isLoading_; }
    QString errorMessage() const { return error_.value_or(QString()); }
    virtual QString body() const = 0;

signals:
    void searchTextChanged();
    void stateChanged();

protected:
    // The positions of the loaded records shown, in order.
    virtual std::vector<int> filteredRows() const = 0;
    // Shows the rows filteredRows() gives now.
    void refilter();
    // Position of a shown row in the loaded records.
    int recordAt(const QModelIndex& index) const;
    bool isShown(const QModelIndex& index) const;

    // A new visit of the screen: no rows, no search, no text.
    void beginVisit();
    // Starts a load: `loaded` takes the records, `failed` the description.
    template <typename T>
    void fetch(QCoro::Task<T> request, std::function<void(T)> loaded, std::function<void(const QString&)> failed) {
        isLoading_ = true;
        error_.reset();
        emit stateChanged();
        const int visit = visit_;
        startRequest(
            this, std::move(request),
            [this, visit, loaded = std::move(loaded)](T value) {
                if (visit != visit_) return;
                loaded(std::move(value));
                isLoading_ = false;
                emit stateChanged();
            },
            [this, visit, failed = std::move(failed)](const QString& description) {
                if (visit != visit_) return;
                failed(description);
                isLoading_ = false;
                emit stateChanged();
            });
    }
    // Starts an action: `done` after a success; else `undo` (when given),
    // then the failure text after `failurePrefix`.
    void act(QCoro::Task<void> request, std::function<void()> done, QString failurePrefix,
             std::function<void()> undo = {});
    void setError(std::optional<QString> text);

private:
    QString searchText_;
    std::vector<int> rows_;
    bool isLoading_ = false;
    std::optional<QString> error_;
    // Bumped by each visit: answers for an earlier one are dropped.
    int visit_ = 0;
};

class AdminForm : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)

public:
    using QObject::QObject;

    // Closes the sheet and forgets everything typed.
    Q_INVOKABLE void close();

    bool isOpen() const { return isOpen_; }
    bool isLoading() const { return isLoading_; }
    QString errorMessage() const { return error_.value_or(QString()); }

signals:
    void changed();
    // A request went through; the list loads again.
    void completed();

protected:
    // Puts every field back to its empty value.
    virtual void clearFields() = 0;
    // Starts a new opening with empty fields; the caller fills them, then
    // calls shown().
    void beginOpening();
    void shown();
    void set(QString& field, const QString& value);
    // Runs the form's request; a failure keeps the form open with the text
    // after `failurePrefix`.
    void submit(QCoro::Task<void> request, QString failurePrefix);

private:
    void reset();

    bool isOpen_ = false;
    bool isLoading_ = false;
    std::optional<QString> error_;
    // Each opening is one session: a request that ends after its sheet was
    // closed or reopened touches only the list, not the new form.
    int session_ = 0;
};

}  // namespace ptt::adminui
