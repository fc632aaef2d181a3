#pragma once

#include <memory>

#include "PTTInfra/Runtime/Runtime.h"
#include "PTTInfra/Services/PTTService.h"
#include "Veltrano/Seams/VoiceService.h"

namespace ptt {

// The voice seam over the real PTTService. connect, disconnect and the start
// and end of talking block (a connect waits up to 3 s for the link; ending an
// Opus transmission drains its queue), so they run one after another on the
// worker queue "com.morvane.veltrano.voice-calls" and the awaiting
// coroutine resumes on its own thread. The rest are quick and run on the
// caller's thread.
class PTTVoiceService final : public VoiceService {
public:
    PTTVoiceService(Runtime& runtime, std::shared_ptr<PTTService> service);
    ~PTTVoiceService() override;

    const std::shared_ptr<PTTService>& service() const noexcept { return service_; }

    void setEvents(VoiceServiceEvents events) override;
    void setOnTranscriptionUpdate(TranscriptionCallback callback) override;

    QCoro::Task<void> connect(UserConfig config) override;
    QCoro::Task<void> disconnect() override;
    QCoro::Task<void> startTalking() override;
    QCoro::Task<void> stopTalking() override;
    void clearUserConfig() override;
    void stopBackgroundKeepAlive() override;
    void onEnterBackground() override;
    void onEnterForeground() override;

    bool isTalking() const override;
    std::optional<std::string> currentSpeakerDmrID() const override;

    void setMuted(bool muted) override;
    void setSpeakerVolume(float volume) override;
    void setMicVolume(float volume) override;
    void setRecordingVolume(float volume) override;
    void setTxCodec(AudioCodec codec) override;
    AudioCodec receiveCodec() const override;
    void setSpeechRecognitionEnabled(bool enabled) override;
    bool isSpeechRecognitionAvailable() const override;
    void setCurrentLocation(std::optional<std::pair<double, double>> latitudeLongitude) override;
    void setRxPlaybackSuspended(bool suspended) override;
    void setConferenceMode(bool enabled) override;
    void setCurrentGroupType(int64_t type) override;
    bool isMuted() const override;
    float playbackVolume() const override;
    float recordingVolume() const override;

    void sendText(const std::string& text) override;
    void sendCompactText(const std::string& text) override;
    void playRecordAudio(const Bytes& audio, AudioCodec codec) override;
    void stopRecordPlayback() override;

    void restoreAudioCallbacks() override;
    void leaveSFURoom() override;
    void toggleSpeakerMute(const std::string& speakerKey) override;
    std::vector<std::string> mutedSpeakerKeys() const override;
    std::vector<RoomSpeakerSession> snapshotActiveSpeakers() const override;
    void setSpeakerJoinedHandler(std::function<void(const RoomSpeakerSession&)> handler) override;
    void setSpeakerLeftHandler(std::function<void(const std::string& callSign, int64_t ssid)> handler) override;

private:
    std::shared_ptr<PTTService> service_;
    QueuePtr calls_;
};

}  // namespace ptt
