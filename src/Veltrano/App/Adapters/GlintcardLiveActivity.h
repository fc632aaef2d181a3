#pragma once

// The Live Activity seam over the status widget's service.

#include "Veltrano/Seams/LiveActivityControl.h"

namespace ptt {

class GlintcardService;

class GlintcardLiveActivity final : public LiveActivityControl {
public:
    explicit GlintcardLiveActivity(ptt::GlintcardService& service) : service_(service) {}
    bool start(const QString& channelName, int64_t channelId, const QString& myCallSign, int64_t onlineCount) override;
    void setOnActivityTerminated(std::function<void()> handler) override;
    void updateSpeaker(const std::optional<QString>& speaker, int64_t onlineCount) override;
    void updateTransmitting(int64_t duration, int64_t onlineCount) override;
    void updateListening(int64_t onlineCount) override;
    void updateLinkLost() override;
    QCoro::Task<void> end(bool immediately) override;
    bool hasCurrentActivity() const override;

private:
    ptt::GlintcardService& service_;
};

}  // namespace ptt
