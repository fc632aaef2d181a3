#pragma once

// A list for QML whose rows are maps keyed by an id, changed by the rows
// that changed: setRows() removes the rows whose key went, moves and inserts
// the others into the new order and reports a changed value only for its
// row. A view over it keeps its delegates (and a finger on one of them)
// when other rows come, go or change. Each row is the role "modelData", so
// delegates read it as they would an entry of a plain list.

#include <QAbstractListModel>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <utility>
#include <vector>

namespace ptt {

class KeyedListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    using Row = std::pair<QString, QVariantMap>;

    explicit KeyedListModel(QObject* parent = nullptr);

    // Keys are unique; a repeated key keeps its first row.
    void setRows(std::vector<Row> rows);
    const std::vector<Row>& rows() const { return rows_; }

    int count() const { return static_cast<int>(rows_.size()); }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // What the last setRows() did (tests, benchmarks).
    struct Changes {
        int inserted = 0;
        int removed = 0;
        int moved = 0;
        int changed = 0;
    };
    const Changes& lastChanges() const { return lastChanges_; }

signals:
    void countChanged();

private:
    std::vector<Row> rows_;
    Changes lastChanges_;
};

}  // namespace ptt
