#pragma once

// Scripted fakes of the view model's service seams. Each records what it is
// told; the voice fake raises events from any thread the test chooses, as
// the real service does from its queues.

#include <QCoroTimer>
#include <QMap>
#include <QString>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Veltrano/Services/AudioEngineControl.h"
#include "Veltrano/Services/DmrBridgeSession.h"
#include "Veltrano/Services/PlatformClient.h"
#include "Veltrano/Services/SecretStore.h"
#include "Veltrano/Services/VoiceService.h"

namespace ptt::test {

class FakeVoiceService final : public VoiceService {
public:
    struct Calls {
        std::vector<float> playbackVolumes;
        std::vector<float> recordingVolumes;
        std::vector<AudioCodec> txCodecs;
        std::vector<bool> speechRecognition;
        std::vector<std::string> sentTexts;
        std::vector<std::string> sentCompactTexts;
        std::vector<std::pair<Bytes, AudioCodec>> playedRecords;
        int stopRecordPlaybackCount = 0;
        std::vector<bool> muted;
        std::vector<float> speakerVolumes;
        std::vector<float> micVolumes;
        std::vector<UserConfig> connects;
    };

    // ---- what the view model told it
    Calls calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void clearCalls() {
        std::lock_guard lock(mutex_);
        calls_ = {};
    }
    bool hasTranscriptionCallback() const {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(transcription_);
    }

    // ---- raising events (any thread)
    void raiseState(const PTTServiceState& s) { with([&](auto& e) { if (e.stateChanged) e.stateChanged(s); }); }
    void raiseSpeaker(const std::optional<std::string>& s) {
        with([&](auto& e) { if (e.speakerChanged) e.speakerChanged(s); });
    }
    void raiseLevel(float level) { with([&](auto& e) { if (e.volumeLevel) e.volumeLevel(level); }); }
    void raiseCallEnded(const CallRecord& r) { with([&](auto& e) { if (e.callEnded) e.callEnded(r); }); }
    void raiseText(const TextMessage& m) { with([&](auto& e) { if (e.textReceived) e.textReceived(m); }); }
    void raiseHeartbeat(const std::string& c, int64_t ssid, std::optional<double> lat, std::optional<double> lon) {
        with([&](auto& e) { if (e.heartbeatReceived) e.heartbeatReceived(c, ssid, lat, lon); });
    }
    void raiseTranscription(const std::string& speaker, const std::string& text, bool isFinal) {
        TranscriptionCallback cb;
        {
            std::lock_guard lock(mutex_);
            cb = transcription_;
        }
        if (cb) cb(speaker, Uuid::random(), text, isFinal);
    }

    // Scripted outcome of the next connect: none succeeds.
    std::optional<std::string> connectError;

    // ---- VoiceService
    void setEvents(VoiceServiceEvents events) override {
        std::lock_guard lock(mutex_);
        events_ = std::move(events);
    }
    void setOnTranscriptionUpdate(TranscriptionCallback callback) override {
        std::lock_guard lock(mutex_);
        transcription_ = std::move(callback);
    }
    QCoro::Task<void> connect(UserConfig config) override {
        record([&](Calls& c) { c.connects.push_back(config); });
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (connectError) throw std::runtime_error(*connectError);
    }
    QCoro::Task<void> disconnect() override { co_return; }
    QCoro::Task<void> startTalking() override {
        talking_ = true;
        co_return;
    }
    QCoro::Task<void> stopTalking() override {
        talking_ = false;
        co_return;
    }
    void clearUserConfig() override {}
    void stopBackgroundKeepAlive() override {}
    void onEnterBackground() override {}
    void onEnterForeground() override {}
    bool isTalking() const override { return talking_; }
    std::optional<std::string> currentSpeakerDmrID() const override { return std::nullopt; }
    void setMuted(bool m) override { record([&](Calls& c) { c.muted.push_back(m); }); }
    void setSpeakerVolume(float v) override { record([&](Calls& c) { c.speakerVolumes.push_back(v); }); }
    void setMicVolume(float v) override { record([&](Calls& c) { c.micVolumes.push_back(v); }); }
    void setPlaybackVolume(float v) override { record([&](Calls& c) { c.playbackVolumes.push_back(v); }); }
    void setRecordingVolume(float v) override { record([&](Calls& c) { c.recordingVolumes.push_back(v); }); }
    void setTxCodec(AudioCodec codec) override { record([&](Calls& c) { c.txCodecs.push_back(codec); }); }
    AudioCodec receiveCodec() const override { return AudioCodec::g711; }
    void setSpeechRecognitionEnabled(bool on) override { record([&](Calls& c) { c.speechRecognition.push_back(on); }); }
    void setCurrentLocation(std::optional<std::pair<double, double>>) override {}
    void setRxPlaybackSuspended(bool) override {}
    void setConferenceMode(bool) override {}
    void setCurrentGroupType(int64_t) override {}
    void sendText(const std::string& t) override { record([&](Calls& c) { c.sentTexts.push_back(t); }); }
    void sendCompactText(const std::string& t) override {
        record([&](Calls& c) { c.sentCompactTexts.push_back(t); });
    }
    void playRecordAudio(const Bytes& audio, AudioCodec codec) override {
        record([&](Calls& c) { c.playedRecords.emplace_back(audio, codec); });
    }
    void stopRecordPlayback() override { record([&](Calls& c) { ++c.stopRecordPlaybackCount; }); }
    void restoreAudioCallbacks() override {}
    void leaveSFURoom() override {}
    void toggleSpeakerMute(const std::string&) override {}

private:
    template <class F>
    void record(F&& f) {
        std::lock_guard lock(mutex_);
        f(calls_);
    }
    // Raises outside the lock, as the real service does.
    template <class F>
    void with(F&& f) {
        VoiceServiceEvents events;
        {
            std::lock_guard lock(mutex_);
            events = events_;
        }
        f(events);
    }

    mutable std::mutex mutex_;
    VoiceServiceEvents events_;
    TranscriptionCallback transcription_;
    Calls calls_;
    std::atomic<bool> talking_{false};
};

// An in-memory keychain that answers on a later turn of the event loop.
class FakeSecretStore final : public SecretStore {
public:
    QMap<QString, QString> items;
    bool failSaves = false;
    int saves = 0;
    int removes = 0;

    QCoro::Task<std::optional<QString>> get(QString key) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (!items.contains(key)) co_return std::nullopt;
        co_return items.value(key);
    }
    QCoro::Task<bool> save(QString value, QString key) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        ++saves;
        if (failSaves) co_return false;
        items.insert(key, value);
        co_return true;
    }
    QCoro::Task<bool> remove(QString key) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        ++removes;
        items.remove(key);
        co_return true;
    }
};

class FakePlatformClient final : public PlatformClient {
public:
    QString url;
    void setServerUrl(const QString& u) override { url = u; }
    QString serverUrl() const override { return url; }
    QCoro::Task<LoginResult> login(QString, QString) override { co_return LoginResult{QStringLiteral("token")}; }
    QCoro::Task<UserInfo> getUserInfo() override { co_return UserInfo{}; }
    QCoro::Task<void> changePassword(int64_t, QString) override { co_return; }
    void logout() override {}
    QString extractUdpHost() const override { return QStringLiteral("127.0.0.1"); }
    QCoro::Task<QList<PlatformServer>> fetchPlatformList() override { co_return QList<PlatformServer>{}; }
};

class FakeAudioEngineControl final : public AudioEngineControl {
public:
    int clears = 0;
    void clearPlayBuffer() override { ++clears; }
    std::shared_ptr<AudioUnitEngine> engine() const override { return nullptr; }
};

// A bridge session that records what it is told and reports the status the
// test gives it.
class FakeDmrBridgeSession final : public DmrBridgeSession {
public:
    std::vector<std::string> calls;
    std::vector<int64_t> talkGroups;

    void report(const DmrBridgeStatus& status) {
        std::function<void(const DmrBridgeStatus&)> handler;
        {
            std::lock_guard lock(mutex_);
            handler = handler_;
        }
        if (handler) handler(status);
    }

    void setOnStatusChanged(std::function<void(const DmrBridgeStatus&)> handler) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    void connect() override { calls.push_back("connect"); }
    void disconnect() override { calls.push_back("disconnect"); }
    void pttDown() override { calls.push_back("pttDown"); }
    void pttUp() override { calls.push_back("pttUp"); }
    void changeTG(int64_t tg) override {
        calls.push_back("changeTG");
        talkGroups.push_back(tg);
    }
    void startAudioEngine() override { calls.push_back("startAudioEngine"); }
    void stopAudioEngine() override { calls.push_back("stopAudioEngine"); }

private:
    std::mutex mutex_;
    std::function<void(const DmrBridgeStatus&)> handler_;
};

// Hands out fake sessions and keeps them for the test.
struct FakeDmrBridges {
    std::vector<std::shared_ptr<FakeDmrBridgeSession>> made;
    DmrBridgeFactory factory() {
        return [this](std::shared_ptr<AudioUnitEngine>) {
            auto session = std::make_shared<FakeDmrBridgeSession>();
            made.push_back(session);
            return session;
        };
    }
};

}  // namespace ptt::test
