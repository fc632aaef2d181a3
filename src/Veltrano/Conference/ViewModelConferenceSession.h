#pragma once

// The conference screen's session in the app: the view model's published
// state and operations, and the voice service's volumes and mute flag as
// they are in force (the screen's controls start from them).

#include <memory>

#include "Veltrano/Conference/ConferenceSession.h"

namespace ptt {
class GroupsModel;
class PTTViewModel;
class VoiceService;
}  // namespace ptt

namespace ptt::conference {

class ViewModelConferenceSession final : public ConferenceSession {
    Q_OBJECT

public:
    ViewModelConferenceSession(PTTViewModel& viewModel, std::shared_ptr<VoiceService> voice,
                               QObject* parent = nullptr);

    std::optional<PttGroup> currentGroup() const override;
    QList<PttGroup> groups() const override;
    std::optional<GroupDetail> groupDetail() const override;
    QString callSign() const override;
    int64_t ssid() const override;
    std::optional<QString> currentSpeaker() const override;
    bool isTalking() const override;
    std::optional<int> latency() const override;
    float level() const override;
    int talkingDuration() const override;
    QString pttMode() const override;
    std::vector<TextMessage> groupTexts() const override;
    QString caption() const override;
    QString notice() const override;
    void dismissNotice() override;
    AudioSettings audioSettings() const override;

    QCoro::Task<void> joinGroup(PttGroup group) override;
    QCoro::Task<void> refreshGroupDetail() override;
    void sendText(const QString& text) override;

private:
    PTTViewModel& vm_;
    GroupsModel& groups_;
    std::shared_ptr<VoiceService> voice_;
};

}  // namespace ptt::conference
