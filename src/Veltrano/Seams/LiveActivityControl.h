#pragma once

// The view model's seam to the Live Activity controller. The app uses
// GlintcardLiveActivity (App/Adapters) over ptt::GlintcardService::shared(); tests use
// FakeLiveActivity (tests/Veltrano/support). Without one (a null seam) the
// view model makes no Live Activity calls at all.

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace ptt {

class LiveActivityControl {
public:
    virtual ~LiveActivityControl() = default;
    virtual bool start(const QString& channelName, int64_t channelId, const QString& myCallSign,
                       int64_t onlineCount) = 0;
    // Replaces the handler told when the system ended the activity.
    virtual void setOnActivityTerminated(std::function<void()> handler) = 0;
    virtual void updateSpeaker(const std::optional<QString>& speaker, int64_t onlineCount) = 0;
    virtual void updateTransmitting(int64_t duration, int64_t onlineCount) = 0;
    virtual void updateListening(int64_t onlineCount) = 0;
    // The voice link went down without a disconnect by the user.
    virtual void updateLinkLost() = 0;
    virtual QCoro::Task<void> end(bool immediately) = 0;
    virtual bool hasCurrentActivity() const = 0;
};

}  // namespace ptt
