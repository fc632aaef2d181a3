#pragma once

// The room switcher's list: every group it is given (of every type) sorted
// by id, the current room marked and not pickable. A pick hands the group
// on; the sheet neither joins nor closes by itself.

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace ptt::conference {

class ConferenceRoomPickerModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList groups READ groups WRITE setGroups NOTIFY groupsChanged)
    // The current room's id; null or undefined when no room is current.
    Q_PROPERTY(QVariant currentGroupId READ currentGroupIdValue WRITE setCurrentGroupId NOTIFY currentGroupIdChanged)
    // {id, name, channelText, conference, badgeColor, badgeIcon, countText,
    // countGreen, current}, sorted by id.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(QString title READ title CONSTANT)

public:
    explicit ConferenceRoomPickerModel(QObject* parent = nullptr);

    QVariantList groups() const { return groups_; }
    void setGroups(const QVariantList& groups);
    QVariant currentGroupIdValue() const;
    std::optional<qint64> currentGroupId() const { return currentGroupId_; }
    void setCurrentGroupId(const QVariant& id);
    QVariantList rows() const { return rows_; }
    QString title() const { return QStringLiteral("切换会议房间"); }

    // A tap on the row of `id`: runs `selected` with that group unless it is
    // the current room.
    Q_INVOKABLE void pick(qint64 id);

signals:
    void groupsChanged();
    void currentGroupIdChanged();
    void rowsChanged();
    void selected(const QVariantMap& group);

private:
    void rebuild();

    QVariantList groups_;
    std::optional<qint64> currentGroupId_;
    QVariantList rows_;
};

}  // namespace ptt::conference
