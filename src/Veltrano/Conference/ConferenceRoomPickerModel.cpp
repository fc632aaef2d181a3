#include "Veltrano/Conference/ConferenceRoomPickerModel.h"

#include "Veltrano/Conference/ConferenceRules.h"

namespace ptt::conference {

ConferenceRoomPickerModel::ConferenceRoomPickerModel(QObject* parent) : QObject(parent) {}

void ConferenceRoomPickerModel::setGroups(const QVariantList& groups) {
    groups_ = groups;
    emit groupsChanged();
    rebuild();
}

QVariant ConferenceRoomPickerModel::currentGroupIdValue() const {
    return currentGroupId_ ? QVariant(*currentGroupId_) : QVariant();
}

void ConferenceRoomPickerModel::setCurrentGroupId(const QVariant& id) {
    const std::optional<qint64> next = optionalId(id);
    if (next == currentGroupId_) return;
    currentGroupId_ = next;
    emit currentGroupIdChanged();
    rebuild();
}

void ConferenceRoomPickerModel::pick(qint64 id) {
    // Checked again here: the current row is drawn disabled, and a tap that
    // reaches it anyway does nothing.
    if (!roomPickable(id, currentGroupId_)) return;
    for (const RoomRow& row : roomRows(groups_, currentGroupId_)) {
        if (row.id == id) {
            emit selected(row.group);
            return;
        }
    }
}

void ConferenceRoomPickerModel::rebuild() {
    rows_ = roomRowValues(roomRows(groups_, currentGroupId_));
    emit rowsChanged();
}

}  // namespace ptt::conference
