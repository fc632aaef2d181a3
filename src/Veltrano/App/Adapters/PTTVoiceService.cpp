#include "Veltrano/App/Adapters/PTTVoiceService.h"

#include <stdexcept>

#include "Veltrano/Core/OffThread.h"

namespace ptt {

PTTVoiceService::PTTVoiceService(Runtime& runtime, std::shared_ptr<PTTService> service)
    : service_(std::move(service)),
      calls_(runtime.makeSerialQueue("com.morvane.veltrano.voice-calls", QoS::userInitiated)) {
    if (!service_) throw std::invalid_argument("PTTVoiceService needs a voice service");
}

PTTVoiceService::~PTTVoiceService() {
    setEvents({});
    service_->setOnTranscriptionUpdate(nullptr);
}

void PTTVoiceService::setEvents(VoiceServiceEvents events) {
    // The service's slots copy a handler under their lock before calling it,
    // so a replaced handler may still finish a call already under way; the
    // view model's handlers are safe against that (they only post).
    service_->setOnStateChanged(std::move(events.stateChanged));
    service_->setOnSpeakerChanged(std::move(events.speakerChanged));
    service_->setOnVolumeLevel(std::move(events.volumeLevel));
    service_->setOnCallEnded(std::move(events.callEnded));
    service_->setOnTextReceived(std::move(events.textReceived));
    service_->setOnHeartbeatReceived(std::move(events.heartbeatReceived));
}

void PTTVoiceService::setOnTranscriptionUpdate(TranscriptionCallback callback) {
    service_->setOnTranscriptionUpdate(std::move(callback));
}

// Not coroutines themselves: the calls and their captures go to the worker
// queue before anything is awaited.
QCoro::Task<void> PTTVoiceService::connect(UserConfig config) {
    return runOnQueue(calls_, [service = service_, config = std::move(config)] { service->connect(config); });
}

QCoro::Task<void> PTTVoiceService::disconnect() {
    return runOnQueue(calls_, [service = service_] { service->disconnect(); });
}

QCoro::Task<void> PTTVoiceService::startTalking() {
    return runOnQueue(calls_, [service = service_] { service->startTalking(); });
}

QCoro::Task<void> PTTVoiceService::stopTalking() {
    return runOnQueue(calls_, [service = service_] { service->stopTalking(); });
}

void PTTVoiceService::clearUserConfig() {
    service_->clearUserConfig();
}

// The service keeps its background keep-alive to itself for now: leaving and
// entering the background is all it is told.
void PTTVoiceService::stopBackgroundKeepAlive() {}

void PTTVoiceService::onEnterBackground() {
    service_->setInBackground(true);
}

void PTTVoiceService::onEnterForeground() {
    service_->setInBackground(false);
}

bool PTTVoiceService::isTalking() const {
    return service_->isTalking();
}

std::optional<std::string> PTTVoiceService::currentSpeakerDmrID() const {
    return service_->currentSpeakerDmrID();
}

void PTTVoiceService::setMuted(bool muted) {
    service_->setMuted(muted);
}

bool PTTVoiceService::isMuted() const {
    return service_->isMuted();
}

float PTTVoiceService::playbackVolume() const {
    return service_->playbackVolume();
}

float PTTVoiceService::recordingVolume() const {
    return service_->recordingVolume();
}

void PTTVoiceService::setSpeakerVolume(float volume) {
    service_->setSpeakerVolume(volume);
}

void PTTVoiceService::setMicVolume(float volume) {
    service_->setMicVolume(volume);
}

void PTTVoiceService::setRecordingVolume(float volume) {
    service_->setRecordingVolume(volume);
}

void PTTVoiceService::setTxCodec(AudioCodec codec) {
    service_->setTxCodec(codec);
}

AudioCodec PTTVoiceService::receiveCodec() const {
    return service_->receiveCodec();
}

bool PTTVoiceService::isSpeechRecognitionAvailable() const {
    return service_->isSpeechRecognitionAvailable();
}

void PTTVoiceService::setSpeechRecognitionEnabled(bool enabled) {
    service_->setSpeechRecognitionEnabled(enabled);
}

void PTTVoiceService::setCurrentLocation(std::optional<std::pair<double, double>> latitudeLongitude) {
    if (latitudeLongitude) {
        service_->setCurrentLocation(PTTService::Location{latitudeLongitude->first, latitudeLongitude->second});
    } else {
        service_->setCurrentLocation(std::nullopt);
    }
}

void PTTVoiceService::setRxPlaybackSuspended(bool suspended) {
    service_->setRxPlaybackSuspended(suspended);
}

void PTTVoiceService::setConferenceMode(bool enabled) {
    service_->setConferenceMode(enabled);
}

void PTTVoiceService::setCurrentGroupType(int64_t type) {
    service_->setCurrentGroupType(type);
}

void PTTVoiceService::sendText(const std::string& text) {
    service_->sendText(text);
}

void PTTVoiceService::sendCompactText(const std::string& text) {
    service_->sendCompactText(text);
}

void PTTVoiceService::playRecordAudio(const Bytes& audio, AudioCodec codec) {
    service_->playRecordAudio(audio, codec);
}
void PTTVoiceService::stopRecordPlayback() {
    service_->stopRecordPlayback();
}
void PTTVoiceService::leaveSFURoom() {
    service_->leaveSFURoom();
}
void PTTVoiceService::toggleSpeakerMute(const std::string& speakerKey) {
    service_->toggleSpeakerMute(speakerKey);
}
std::vector<std::string> PTTVoiceService::mutedSpeakerKeys() const {
    return service_->mutedSpeakerKeys();
}

namespace {

RoomSpeakerSession roomSpeaker(const SpeakerSession& session) {
    return {session.key(), session.callsign(), int64_t{session.ssid()}, session.audioLevel(), session.muted()};
}

}  // namespace

std::vector<RoomSpeakerSession> PTTVoiceService::snapshotActiveSpeakers() const {
    std::vector<RoomSpeakerSession> out;
    for (const auto& session : service_->snapshotActiveSpeakers()) out.push_back(roomSpeaker(*session));
    return out;
}
void PTTVoiceService::setSpeakerJoinedHandler(std::function<void(const RoomSpeakerSession&)> handler) {
    if (!handler) {
        service_->setOnSpeakerJoined(nullptr);
        return;
    }
    service_->setOnSpeakerJoined(
        [handler = std::move(handler)](const SpeakerSession& session) { handler(roomSpeaker(session)); });
}
void PTTVoiceService::setSpeakerLeftHandler(std::function<void(const std::string&, int64_t)> handler) {
    service_->setOnSpeakerLeft(std::move(handler));
}

void PTTVoiceService::restoreAudioCallbacks() {
    service_->restoreAudioCallbacks();
}

}  // namespace ptt
