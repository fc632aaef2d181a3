#include "Veltrano/Core/KeyedListModel.h"

#include <QHash>
#include <QSet>

namespace ptt {

KeyedListModel::KeyedListModel(QObject* parent) : QAbstractListModel(parent) {}

int KeyedListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant KeyedListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count() || role != Qt::UserRole + 1) return {};
    return rows_[static_cast<std::size_t>(index.row())].second;
}

QHash<int, QByteArray> KeyedListModel::roleNames() const { return {{Qt::UserRole + 1, "modelData"}}; }

void KeyedListModel::setRows(std::vector<Row> rows) {
    const int before = count();
    lastChanges_ = {};
    {
        QSet<QString> seen;
        std::erase_if(rows, [&](const Row& r) {
            if (seen.contains(r.first)) return true;
            seen.insert(r.first);
            return false;
        });
    }
    QSet<QString> wanted;
    wanted.reserve(static_cast<qsizetype>(rows.size()));
    for (const Row& r : rows) wanted.insert(r.first);

    // Rows gone, bottom up in runs.
    for (int row = count() - 1; row >= 0;) {
        if (wanted.contains(rows_[static_cast<std::size_t>(row)].first)) {
            --row;
            continue;
        }
        int first = row;
        while (first > 0 && !wanted.contains(rows_[static_cast<std::size_t>(first - 1)].first)) --first;
        beginRemoveRows({}, first, row);
        rows_.erase(rows_.begin() + first, rows_.begin() + row + 1);
        endRemoveRows();
        lastChanges_.removed += row - first + 1;
        row = first - 1;
    }

    // Then row by row into the new order: in place, moved up, or new.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Row& next = rows[i];
        const int at = static_cast<int>(i);
        if (i < rows_.size() && rows_[i].first == next.first) {
            if (rows_[i].second != next.second) {
                rows_[i].second = std::move(next.second);
                ++lastChanges_.changed;
                emit dataChanged(index(at), index(at));
            }
            continue;
        }
        std::size_t found = i + 1;
        while (found < rows_.size() && rows_[found].first != next.first) ++found;
        if (found < rows_.size()) {
            beginMoveRows({}, static_cast<int>(found), static_cast<int>(found), {}, at);
            Row moving = std::move(rows_[found]);
            rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(found));
            rows_.insert(rows_.begin() + at, std::move(moving));
            endMoveRows();
            ++lastChanges_.moved;
            if (rows_[i].second != next.second) {
                rows_[i].second = std::move(next.second);
                ++lastChanges_.changed;
                emit dataChanged(index(at), index(at));
            }
            continue;
        }
        beginInsertRows({}, at, at);
        rows_.insert(rows_.begin() + at, std::move(next));
        endInsertRows();
        ++lastChanges_.inserted;
    }
    if (count() != before) emit countChanged();
}

}  // namespace ptt
