#include "Veltrano/Conference/ConferenceTopBarModel.h"

#include <limits>

#include "PTTInfra/Network/ShownPeerText.h"
#include "Veltrano/Conference/ConferenceRules.h"

namespace ptt::conference {

QString ConferenceTopBarModel::groupName() const {
    return shownPeerName(groupName_);
}

ConferenceTopBarModel::ConferenceTopBarModel(QObject* parent)
    : QObject(parent), picker_(new ConferenceRoomPickerModel(this)) {
    connect(picker_, &ConferenceRoomPickerModel::groupsChanged, this, &ConferenceTopBarModel::groupsChanged);
    connect(picker_, &ConferenceRoomPickerModel::currentGroupIdChanged, this,
            &ConferenceTopBarModel::currentGroupIdChanged);
    connect(picker_, &ConferenceRoomPickerModel::selected, this, [this](const QVariantMap& group) {
        // The sheet goes first, then the room switches.
        setShowRoomPicker(false);
        emit switchRoom(group);
    });
}

void ConferenceTopBarModel::setGroupName(const QString& name) {
    if (groupName_ == name) return;
    groupName_ = name;
    emit groupNameChanged();
}

void ConferenceTopBarModel::setChannelNumber(const QString& text) {
    if (channelNumber_ == text) return;
    channelNumber_ = text;
    emit channelNumberChanged();
}

void ConferenceTopBarModel::setOnlineCount(int count) {
    if (onlineCount_ == count) return;
    onlineCount_ = count;
    emit onlineCountChanged();
}

void ConferenceTopBarModel::setSessionDuration(int seconds) {
    if (sessionDuration_ == seconds) return;
    sessionDuration_ = seconds;
    emit sessionDurationChanged();
}

void ConferenceTopBarModel::setLatency(const QVariant& latency) {
    std::optional<int> next;
    if (const std::optional<qint64> ms = optionalId(latency)) {
        if (*ms >= std::numeric_limits<int>::min() && *ms <= std::numeric_limits<int>::max()) {
            next = static_cast<int>(*ms);
        }
    }
    if (next == latency_) return;
    latency_ = next;
    emit latencyChanged();
}

void ConferenceTopBarModel::setGroups(const QVariantList& groups) { picker_->setGroups(groups); }

void ConferenceTopBarModel::setCurrentGroupId(const QVariant& id) { picker_->setCurrentGroupId(id); }

QString ConferenceTopBarModel::clockText() const { return sessionClockText(sessionDuration_); }

QString ConferenceTopBarModel::latencyText() const {
    return latency_ ? conference::latencyText(*latency_) : QString();
}

QString ConferenceTopBarModel::latencyColor() const {
    return latency_ ? conference::latencyColor(*latency_) : QString();
}

void ConferenceTopBarModel::exit() { emit exitRequested(); }

void ConferenceTopBarModel::openRoomPicker() { setShowRoomPicker(true); }

void ConferenceTopBarModel::closeRoomPicker() { setShowRoomPicker(false); }

void ConferenceTopBarModel::setShowRoomPicker(bool shown) {
    if (showRoomPicker_ == shown) return;
    showRoomPicker_ = shown;
    emit showRoomPickerChanged();
}

}  // namespace ptt::conference
