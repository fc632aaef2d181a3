// The talk side of the view model: presses, releases and taps from the
// screens and the watch, the voice service's events mapped onto the
// published state, the talk clock, and the Live Activity and watch kept in
// step with them.
#include <QPointer>

#include <exception>

#include "PTTInfra/Network/ShownPeerText.h"
#include "Veltrano/Session/PTTViewModel.h"

namespace ptt {

namespace {

const QString kNotConnectedText = QStringLiteral("未连接到服务器");
const QString kMicrophoneDeniedText = QStringLiteral("需要麦克风权限，请在设置中开启");

QCoro::Task<void> nothingToDo() {
    co_return;
}

}  // namespace

// ---- service events (main thread)

void PTTViewModel::handleStateChange(const PTTServiceState& state) {
    // Whatever the kind, the two calls after the switch run last, so the watch gets the fields as
    // this event left them.
    switch (state.kind()) {
        case PTTServiceState::Kind::disconnected: {
            // Read before the next line clears the flag. The test for a lost link below needs the
            // old value, and a repeated disconnected event must not report a loss again.
            const bool wasConnected = isConnected_;
            assign(isConnected_, false, &PTTViewModel::isConnectedChanged);
            assign(isConnecting_, false, &PTTViewModel::isConnectingChanged);
            assign(isTalking_, false, &PTTViewModel::isTalkingChanged);
            assign(currentSpeaker_, std::optional<QString>(), &PTTViewModel::currentSpeakerChanged);
            stopTalkingTimer();
            clearCurrentGroupDetail();
            // A link lost under a running activity: the card must not go on
            // showing the group as listened to (a disconnect by the user has
            // ended the activity before). Last, after the talk clock's own
            // listening update.
            if (wasConnected && services_.liveActivity) services_.liveActivity->updateLinkLost();
            break;
        }
        case PTTServiceState::Kind::connecting:
            assign(isConnecting_, true, &PTTViewModel::isConnectingChanged);
            break;
        case PTTServiceState::Kind::connected:
            // Back after a loss: the card listens again.
            if (!isConnected_ && services_.liveActivity) services_.liveActivity->updateListening(onlineCount());
            // Set only after the check above, which tells a return from a loss by the flag still
            // being false.
            assign(isConnected_, true, &PTTViewModel::isConnectedChanged);
            assign(isConnecting_, false, &PTTViewModel::isConnectingChanged);
            // A connected event can arrive while the voice service still transmits. The talking
            // flag and the running clock are then left alone.
            if (!services_.voice->isTalking()) {
                assign(isTalking_, false, &PTTViewModel::isTalkingChanged);
                stopTalkingTimer();
            }
            assign(currentSpeaker_, std::optional<QString>(), &PTTViewModel::currentSpeakerChanged);
            break;
        case PTTServiceState::Kind::talking:
            assign(isTalking_, true, &PTTViewModel::isTalkingChanged);
            // Resets the duration to 0 before the card is updated, so the card shows the
            // transmission from 0 at once and not only from the first tick a second later.
            startTalkingTimer();
            updateLiveActivityTransmitting();
            break;
        case PTTServiceState::Kind::receiving:
            // Still transmitting while receiving keeps the clock going. Testing isTalking_ as well
            // avoids needless calls of stopTalkingTimer(), which sends the card back to listening
            // even when no clock runs.
            if (!services_.voice->isTalking() && isTalking_) {
                assign(isTalking_, false, &PTTViewModel::isTalkingChanged);
                stopTalkingTimer();
            }
            assign(currentSpeaker_, std::optional<QString>(peerTextFromUtf8(state.speaker())),
                   &PTTViewModel::currentSpeakerChanged);
            break;
    }
    refreshReceiveDetails();
    sendStatusToWatch();
}

// With a speaker, playback is stopped before the name is published. Without one, the same path
// clears the name on the screen, the card and the watch.
void PTTViewModel::handleSpeakerChange(const std::optional<std::string>& speaker) {
    if (speaker) stopPlayback();
    const std::optional<QString> text =
        speaker ? std::optional<QString>(peerTextFromUtf8(*speaker)) : std::nullopt;
    assign(currentSpeaker_, text, &PTTViewModel::currentSpeakerChanged);
    refreshReceiveDetails();
    updateLiveActivitySpeaker(text);
    sendStatusToWatch();
}

// ---- press, release, tap

QCoro::Task<void> PTTViewModel::pttDown() {
    // A press waits twice, for the permission and for the start of the transmission. A release
    // during either wait is only noted, and is acted on here once that wait is over.
    if (!isConnected_) {
        assign(errorMessage_, std::optional<QString>(kNotConnectedText), &PTTViewModel::errorMessageChanged);
        co_return;
    }
    if (isTalking_) co_return;
    // For example down, up, down during the permission request: the up sets releaseRequested_, the
    // second down clears it, and the first press goes on to talk without a second start.
    if (pressInFlight_) {
        // The finger is back on before the first press completed.
        releaseRequested_ = false;
        co_return;
    }
    // The number lets a resumed press see whether it is still the current one. If press 1 is
    // dropped while waiting and press 2 begins, endPress(1) finds 2 in flight, returns true and
    // leaves that entry in place.
    const uint64_t press = ++lastPressId_;
    pressInFlight_ = press;
    releaseRequested_ = false;

    // The view model may be destroyed while this coroutine is suspended, so self is tested after
    // each wait before a member is touched. The shared pointer keeps the voice service usable even
    // then.
    QPointer<PTTViewModel> self(this);
    std::shared_ptr<VoiceService> voice = services_.voice;
    const bool granted = co_await checkMicrophonePermission();
    if (!self) co_return;
    if (!granted) {
        endPress(press);
        assign(errorMessage_, std::optional<QString>(kMicrophoneDeniedText), &PTTViewModel::errorMessageChanged);
        co_return;
    }
    if (endPress(press)) co_return;  // released while the permission was asked
    // endPress() has just cleared the entry, so it is set again for the second wait. Without it, a
    // release during startTalking() would not be noted. Nothing suspends between the two lines, so
    // no other press can slip in.
    pressInFlight_ = press;

    // The error is carried out of the handler as text because co_await is not allowed inside a
    // catch block, and the steps below may still have to wait.
    std::optional<QString> failure;
    try {
        co_await voice->startTalking();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self) {
        // Nobody is left to release it.
        if (!failure && voice->isTalking()) co_await voice->stopTalking();
        co_return;
    }
    // Comes before the failure check so that a failed start also clears the entry. Otherwise later
    // presses would be taken for repeats of this one and never start.
    const bool released = endPress(press);
    if (failure) {
        assign(errorMessage_, failure, &PTTViewModel::errorMessageChanged);
        co_return;
    }
    assign(errorMessage_, std::optional<QString>(), &PTTViewModel::errorMessageChanged);
    // The release came while the transmission was starting, when pttUp() could only note it, so
    // the stop is made up for here.
    if (released) co_await releaseTalk();
}

bool PTTViewModel::endPress(uint64_t pressId) {
    // True when the press was released (or dropped by a logout) meanwhile.
    const bool released = pressInFlight_ != pressId || releaseRequested_;
    // Clears only its own entry, since a newer press may have taken the place.
    if (pressInFlight_ == pressId) pressInFlight_.reset();
    releaseRequested_ = false;
    return released;
}

QCoro::Task<void> PTTViewModel::pttUp() {
    // Until the press completes there may be no transmission to stop. The note makes pttDown()
    // give up or stop as soon as it resumes.
    if (pressInFlight_) {
        releaseRequested_ = true;
        co_return;
    }
    co_await releaseTalk();
}

// Toggles by the voice service's own state, not by isTalking_, which follows later with the
// service's events. A tap during a pending press counts as its release.
QCoro::Task<void> PTTViewModel::pttTap() {
    if (services_.voice->isTalking()) {
        co_await pttUp();
    } else if (pressInFlight_) {
        releaseRequested_ = true;
    } else {
        co_await pttDown();
    }
}

QCoro::Task<void> PTTViewModel::releaseTalk() {
    std::shared_ptr<VoiceService> voice = services_.voice;
    // A release after a refused or failed press ends here, without touching the clock or the card.
    if (!voice->isTalking()) co_return;
    // Stopped before the wait, so the duration returns to 0 and the card to listening at once.
    // isTalking_ is left for the service's next state event to clear.
    stopTalkingTimer();
    QPointer<PTTViewModel> self(this);
    std::optional<QString> failure;
    try {
        co_await voice->stopTalking();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (self && failure) {
        log_.error("停止发射失败: " + failure->toStdString());
        assign(errorMessage_, failure, &PTTViewModel::errorMessageChanged);
    }
}

QCoro::Task<bool> PTTViewModel::checkMicrophonePermission() {
    // The local shared pointer keeps the permission object alive over the request. No member is
    // used after the wait, so the caller's test of self is enough.
    std::shared_ptr<MicrophonePermission> microphone = services_.microphone;
    switch (microphone->recordPermission()) {
        case MicrophonePermission::State::granted:
            co_return true;
        case MicrophonePermission::State::undetermined:
            co_return co_await microphone->requestRecordPermission();
        case MicrophonePermission::State::denied:
            break;
    }
    co_return false;
}

// ---- talk clock

void PTTViewModel::startTalkingTimer() {
    // A talking event may come while a clock runs. The old one is cancelled first, so that two
    // clocks never count the same transmission.
    if (talkingTimer_) talkingTimer_->cancel();
    assign(talkingDuration_, 0, &PTTViewModel::talkingDurationChanged);
    talkingTimer_ = services_.clock->repeating(std::chrono::seconds(1), this, [this] { onTalkingTick(); });
}

void PTTViewModel::onTalkingTick() {
    // The duration is the number of ticks: after three of them it is 3, and the card is given that
    // value.
    assign(talkingDuration_, talkingDuration_ + 1, &PTTViewModel::talkingDurationChanged);
    updateLiveActivityTransmitting();
}

// May be called with no clock running; the duration is still reset and the card still set to
// listening. A caller that wants another card state must set it afterwards.
void PTTViewModel::stopTalkingTimer() {
    if (talkingTimer_) {
        talkingTimer_->cancel();
        talkingTimer_.reset();
    }
    assign(talkingDuration_, 0, &PTTViewModel::talkingDurationChanged);
    if (services_.liveActivity) services_.liveActivity->updateListening(onlineCount());
}

// ---- Live Activity

int64_t PTTViewModel::onlineCount() const {
    return currentGroup() ? currentGroup()->onlineCount : 0;
}

void PTTViewModel::startLiveActivity() {
    LiveActivityControl* activity = services_.liveActivity.get();
    if (!activity) return;
    const std::optional<PttGroup>& group = currentGroup();
    // Without a current group the card starts with the name "PTT", id 0 and a count of 0.
    const QString channelName = group ? group->name : QStringLiteral("PTT");
    const int64_t channelId = group ? group->id : 0;
    const int64_t count = onlineCount();
    // Registered before the start. An activity that ends while the link is up is started again,
    // with the group and call sign read afresh. The guarded pointer covers a callback that comes
    // after the view model has gone.
    activity->setOnActivityTerminated([self = QPointer<PTTViewModel>(this)] {
        if (self && self->isConnected_) self->startLiveActivity();
    });
    // Call sign "ABC" with ssid 106 gives "ABC-106".
    const QString myCallSign = callSign_ + QLatin1Char('-') + QString::number(ssid_);
    activity->start(channelName, channelId, myCallSign, count);
}

void PTTViewModel::updateLiveActivitySpeaker(const std::optional<QString>& speaker) {
    if (services_.liveActivity) services_.liveActivity->updateSpeaker(speaker, onlineCount());
}

void PTTViewModel::updateLiveActivityTransmitting() {
    if (services_.liveActivity) services_.liveActivity->updateTransmitting(talkingDuration_, onlineCount());
}

// ---- watch

void PTTViewModel::setupWatchConnectivity() {
    WatchSessionManager* watch = services_.watch.get();
    if (!watch) return;
    watch->activate();
    // The callback has to return a task in either case, so nothingToDo() supplies one that is
    // already complete when the view model has gone.
    watch->onPTTStart = [self = QPointer<PTTViewModel>(this)] { return self ? self->pttDown() : nothingToDo(); };
    watch->onPTTStop = [self = QPointer<PTTViewModel>(this)] { return self ? self->pttUp() : nothingToDo(); };
}

void PTTViewModel::sendStatusToWatch() {
    if (!services_.watch) return;
    const std::optional<PttGroup>& group = currentGroup();
    const std::optional<QString> room = group ? std::optional<QString>(group->name) : std::nullopt;
    // Sends the published fields as they stand, so callers update them first.
    services_.watch->sendStatusToWatch(isConnected_, isTalking_, currentSpeaker_, room);
}

// ---- forwarded to the voice service

void PTTViewModel::setCurrentLocation(double latitude, double longitude) {
    services_.voice->setCurrentLocation(std::make_pair(latitude, longitude));
}

std::optional<std::string> PTTViewModel::currentSpeakerDmrID() const {
    return services_.voice->currentSpeakerDmrID();
}

}  // namespace ptt
