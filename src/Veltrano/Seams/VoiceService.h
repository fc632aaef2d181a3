#pragma once

// The view model's seam to the voice link. The app uses PTTVoiceService
// (over PTTService); tests use tests/Veltrano/support/FakeVoiceService.h.
//
// Events may be raised on any thread; the view model brings each onto the
// main thread itself. The long operations are coroutines that resume on the
// thread that awaits them; a real implementation runs their blocking work
// elsewhere, never on the GUI thread. Errors are exceptions whose what() is
// the text to show or log.

#include <QCoroTask>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "PTTInfra/Audio/AudioCodec.h"
#include "PTTInfra/Runtime/Uuid.h"
#include "PTTInfra/Services/PTTRecords.h"

namespace ptt {

struct VoiceServiceEvents {
    std::function<void(const PTTServiceState&)> stateChanged;
    std::function<void(const std::optional<std::string>& speaker)> speakerChanged;
    // Every recorded or decoded block's level; raised on audio queues at
    // block rate, so its receiver only hands the value on.
    std::function<void(float level)> volumeLevel;
    std::function<void(const CallRecord&)> callEnded;
    std::function<void(const TextMessage&)> textReceived;
    std::function<void(const std::string& callSign, int64_t ssid, std::optional<double> latitude,
                       std::optional<double> longitude)>
        heartbeatReceived;
    std::function<void(const std::string& callSign, int64_t ssid)> speakerLeft;
};

// One live speaker session of the multi-speaker room. `key` is the call sign
// as received, "-", the SSID.
struct RoomSpeakerSession {
    std::string key;
    std::string callsign;
    int64_t ssid = 0;
    float audioLevel = 0;
    bool muted = false;
};

// Caption updates of received voice: speaker key, recognition session,
// text, final flag.
using TranscriptionCallback =
    std::function<void(const std::string& speaker, const Uuid& sessionId, const std::string& text, bool isFinal)>;

class VoiceService {
public:
    virtual ~VoiceService() = default;

    // Replaces every event handler at once; empty members are none. After
    // it returns no handler of the earlier set starts.
    virtual void setEvents(VoiceServiceEvents events) = 0;
    virtual void setOnTranscriptionUpdate(TranscriptionCallback callback) = 0;

    // ---- the link (coroutines; blocking work runs off the caller's thread)
    virtual QCoro::Task<void> connect(UserConfig config) = 0;
    virtual QCoro::Task<void> disconnect() = 0;
    virtual QCoro::Task<void> startTalking() = 0;
    virtual QCoro::Task<void> stopTalking() = 0;
    virtual void clearUserConfig() = 0;
    virtual void stopBackgroundKeepAlive() = 0;
    virtual void onEnterBackground() = 0;
    virtual void onEnterForeground() = 0;

    virtual bool isTalking() const = 0;
    virtual std::optional<std::string> currentSpeakerDmrID() const = 0;

    // ---- settings
    virtual void setMuted(bool muted) = 0;
    // Kept for playback, which takes it at once unless received audio is
    // muted (then at the unmute).
    virtual void setSpeakerVolume(float volume) = 0;
    virtual void setMicVolume(float volume) = 0;
    virtual void setRecordingVolume(float volume) = 0;
    virtual void setTxCodec(AudioCodec codec) = 0;
    virtual AudioCodec receiveCodec() const = 0;
    virtual void setSpeechRecognitionEnabled(bool enabled) = 0;
    // Whether received voice can be captioned on this machine at all.
    virtual bool isSpeechRecognitionAvailable() const = 0;
    virtual void setCurrentLocation(std::optional<std::pair<double, double>> latitudeLongitude) = 0;
    virtual void setRxPlaybackSuspended(bool suspended) = 0;
    virtual void setConferenceMode(bool enabled) = 0;
    virtual void setCurrentGroupType(int64_t type) = 0;
    // What the settings above left in force: received audio muted, the
    // playback and the recording volume.
    virtual bool isMuted() const = 0;
    virtual float playbackVolume() const = 0;
    virtual float recordingVolume() const = 0;

    // ---- texts and records
    virtual void sendText(const std::string& text) = 0;
    virtual void sendCompactText(const std::string& text) = 0;
    virtual void playRecordAudio(const Bytes& audio, AudioCodec codec) = 0;
    virtual void stopRecordPlayback() = 0;

    // ---- shared engine and rooms
    virtual void restoreAudioCallbacks() = 0;
    virtual void leaveSFURoom() = 0;
    // The user's mute of a room's speaker, kept by key while the room is
    // entered (also for a member without a session, and for the speaker's
    // later sessions).
    virtual void toggleSpeakerMute(const std::string& speakerKey) = 0;
    // The keys muted now, upper-cased.
    virtual std::vector<std::string> mutedSpeakerKeys() const = 0;

    // ---- the multi-speaker room's sessions
    // The room's speaker sessions, loudest first.
    virtual std::vector<RoomSpeakerSession> snapshotActiveSpeakers() const = 0;
    // Told (on any thread) when a speaker session starts or ends; empty
    // functions remove them.
    virtual void setSpeakerJoinedHandler(std::function<void(const RoomSpeakerSession&)> handler) = 0;
    virtual void setSpeakerLeftHandler(std::function<void(const std::string& callSign, int64_t ssid)> handler) = 0;
};

}  // namespace ptt
