#include "Veltrano/App/Adapters/GlintcardLiveActivity.h"

#include "Veltrano/LiveActivity/GlintcardService.h"

namespace ptt {

bool GlintcardLiveActivity::start(const QString& channelName, int64_t channelId, const QString& myCallSign,
                                  int64_t onlineCount) {
    return service_.start(channelName, channelId, myCallSign, onlineCount);
}

void GlintcardLiveActivity::setOnActivityTerminated(std::function<void()> handler) {
    service_.onActivityTerminated = std::move(handler);
}

void GlintcardLiveActivity::updateSpeaker(const std::optional<QString>& speaker, int64_t onlineCount) {
    service_.updateSpeaker(speaker, onlineCount);
}

void GlintcardLiveActivity::updateTransmitting(int64_t duration, int64_t onlineCount) {
    service_.updateTransmitting(duration, onlineCount);
}

void GlintcardLiveActivity::updateListening(int64_t onlineCount) {
    service_.updateListening(onlineCount);
}

void GlintcardLiveActivity::updateLinkLost() {
    service_.updateLinkLost();
}

QCoro::Task<void> GlintcardLiveActivity::end(bool immediately) {
    ptt::GlintcardService* service = &service_;
    co_await service->end(immediately);
}

bool GlintcardLiveActivity::hasCurrentActivity() const {
    return service_.isActive();
}

}  // namespace ptt
