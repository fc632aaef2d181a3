#pragma once

// The floating comments as rows keyed by message id: the newest six of the
// group's texts, newest on track 0. A new text inserts a row and pushes the
// others one track down; a text that falls off the sixth track removes only
// its own row. Rows that stay keep their identity, so their delegates (and
// the trip they are on) live on.

#include <QAbstractListModel>
#include <QString>

#include <vector>

#include "PTTInfra/Services/PTTRecords.h"

namespace ptt::conference {

class CommentTrackModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // The block's height: one track per row.
    Q_PROPERTY(int blockHeight READ blockHeight NOTIFY countChanged)

public:
    enum Role {
        MessageIdRole = Qt::UserRole + 1,
        TimeTextRole,
        SenderRole,
        ContentRole,
        TrackRole,
        TravelMsRole,
        FadeDelayMsRole,
    };

    using QAbstractListModel::QAbstractListModel;

    // The group's texts, newest first (any number).
    void setMessages(const std::vector<TextMessage>& newestFirst);

    int count() const { return static_cast<int>(rows_.size()); }
    int blockHeight() const;
    // The messages' ids in track order.
    QStringList ids() const;

    // Where a row of this track starts, in a block this wide.
    Q_INVOKABLE double startX(double containerWidth, int track) const;
    // The widest a row's text is drawn, beside a time this wide.
    Q_INVOKABLE double textMaxWidth(double containerWidth, double timeWidth) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    struct Row {
        QString id;
        QString timeText;
        QString sender;
        QString content;
        int travelMs = 0;
    };
    static Row rowFor(const TextMessage& message);

    std::vector<Row> rows_;
};

}  // namespace ptt::conference
