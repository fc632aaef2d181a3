#pragma once

// The speaker grid's rows, kept by speaker id. The room's list is
// republished up to 20 times a second with new levels; a new list updates
// the rows of known ids in place (dataChanged), so the grid animates only
// when speakers come, go or move, and each tile keeps its own state.

#include <QAbstractListModel>
#include <QColor>
#include <QString>

#include <vector>

#include "Veltrano/Groups/SpeakerInfo.h"

namespace ptt::multispeaker {

class SpeakerTileList : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        SpeakerIdRole = Qt::UserRole + 1,
        CallsignRole,
        PrefixRole,
        AudioLevelRole,
        ArcEndRole,
        MutedRole,
        TalkingRole,
        StateColorRole,
        HaloColorRole,
        BadgeSymbolRole,
        CallsignOpacityRole,
        MenuTextRole,
        MenuSymbolRole,
    };

    using QAbstractListModel::QAbstractListModel;

    // Brings the rows to `speakers` (in its order) with the fewest row
    // changes. Returns whether the set or order of ids changed.
    bool setSpeakers(const std::vector<SpeakerInfo>& speakers);
    const std::vector<SpeakerInfo>& speakers() const { return rows_; }
    int count() const { return static_cast<int>(rows_.size()); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();
    // The ids or their order changed (not only levels or flags).
    void layoutKeysChanged();

private:
    std::vector<SpeakerInfo> rows_;
};

}  // namespace ptt::multispeaker
