#pragma once

// The room's seam over the app's view model: the speakers, groups, speaker
// mute and joins of its groups' model, and the session's latency, floor and
// station.

#include <QMetaObject>

#include "Veltrano/MultiSpeaker/SpeakerRoom.h"

namespace ptt {
class GroupsModel;
class PTTViewModel;
}  // namespace ptt

namespace ptt::multispeaker {

class ViewModelSpeakerRoom final : public SpeakerRoom {
public:
    explicit ViewModelSpeakerRoom(PTTViewModel& viewModel);
    ~ViewModelSpeakerRoom() override;

    std::vector<SpeakerInfo> activeSpeakers() const override;
    std::optional<PttGroup> currentGroup() const override;
    QList<PttGroup> groups() const override;
    std::optional<int> latency() const override;
    std::optional<QString> currentSpeaker() const override;
    bool isTalking() const override;
    QString ownStation() const override;
    QString notice() const override;
    void setOnSpeakersChanged(std::function<void()> handler) override;
    void setOnRoomChanged(std::function<void()> handler) override;
    void toggleSpeakerMute(const QString& speakerId) override;
    void dismissNotice() override;
    QCoro::Task<void> joinGroup(PttGroup group) override;
    QCoro::Task<void> refreshGroupDetail() override;

private:
    PTTViewModel& vm_;
    GroupsModel& groups_;
    std::function<void()> onSpeakers_;
    std::function<void()> onRoom_;
    QList<QMetaObject::Connection> connections_;
};

}  // namespace ptt::multispeaker
