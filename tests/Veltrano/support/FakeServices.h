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

#include "PTTInfra/Services/PttApiError.h"
#include "Veltrano/Services/AudioEngineControl.h"
#include "Veltrano/Services/DmrBridgeSession.h"
#include "Veltrano/Services/PlatformClient.h"
#include "Veltrano/Services/SecretStore.h"
#include "Veltrano/Services/VoiceService.h"

namespace ptt::test {

// One ordered record of what the view model told the voice service, the
// engine and the bridge sessions, shared between the fakes so that tests can
// check the order across them.
class CallLog {
public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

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
    void setTxCodec(AudioCodec codec) override {
        record([&](Calls& c) { c.txCodecs.push_back(codec); });
        log->add("codec " + std::string(rawValue(codec)));
    }
    AudioCodec receiveCodec() const override { return AudioCodec::g711; }
    void setSpeechRecognitionEnabled(bool on) override { record([&](Calls& c) { c.speechRecognition.push_back(on); }); }
    void setCurrentLocation(std::optional<std::pair<double, double>>) override {}
    void setRxPlaybackSuspended(bool on) override { log->add(on ? "suspend playback" : "resume playback"); }
    void setConferenceMode(bool on) override { log->add(on ? "conference on" : "conference off"); }
    void setCurrentGroupType(int64_t type) override { log->add("type " + std::to_string(type)); }
    void sendText(const std::string& t) override { record([&](Calls& c) { c.sentTexts.push_back(t); }); }
    void sendCompactText(const std::string& t) override {
        record([&](Calls& c) { c.sentCompactTexts.push_back(t); });
    }
    void playRecordAudio(const Bytes& audio, AudioCodec codec) override {
        record([&](Calls& c) { c.playedRecords.emplace_back(audio, codec); });
    }
    void stopRecordPlayback() override { record([&](Calls& c) { ++c.stopRecordPlaybackCount; }); }
    void restoreAudioCallbacks() override { log->add("restore callbacks"); }
    void leaveSFURoom() override {}
    void toggleSpeakerMute(const std::string& key) override {
        log->add("mute " + key);
        std::lock_guard lock(mutex_);
        for (auto& s : speakers) {
            if (s.key == key) s.muted = !s.muted;
        }
    }

    // ---- the room's sessions, as the test sets them
    std::vector<RoomSpeakerSession> speakers;
    std::vector<RoomSpeakerSession> snapshotActiveSpeakers() const override {
        std::lock_guard lock(mutex_);
        return speakers;
    }
    void setSpeakers(std::vector<RoomSpeakerSession> s) {
        std::lock_guard lock(mutex_);
        speakers = std::move(s);
    }
    void setSpeakerJoinedHandler(std::function<void(const RoomSpeakerSession&)> handler) override {
        std::lock_guard lock(mutex_);
        joined_ = std::move(handler);
    }
    void setSpeakerLeftHandler(std::function<void(const std::string&, int64_t)> handler) override {
        std::lock_guard lock(mutex_);
        left_ = std::move(handler);
    }
    bool hasSpeakerHandlers() const {
        std::lock_guard lock(mutex_);
        return joined_ && left_;
    }
    void raiseSpeakerJoined(const RoomSpeakerSession& s) {
        std::function<void(const RoomSpeakerSession&)> h;
        {
            std::lock_guard lock(mutex_);
            h = joined_;
        }
        if (h) h(s);
    }

    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();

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
    std::function<void(const RoomSpeakerSession&)> joined_;
    std::function<void(const std::string&, int64_t)> left_;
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

    // ---- groups and devices: scripted answers, a record of the calls
    QList<PttGroup> groups;
    std::optional<std::string> groupsError;
    bool tokenExpired = false;
    bool joinAnswer = true;
    std::vector<int64_t> joins;
    QMap<int64_t, GroupDetail> details;
    std::optional<std::string> detailError;
    // While set, group-detail answers wait.
    bool holdDetails = false;
    std::vector<int64_t> detailRequests;
    std::vector<std::string> calls;

    QCoro::Task<QList<PttGroup>> getGroups() override {
        calls.push_back("getGroups");
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (tokenExpired) throw PttApiError::tokenExpired();
        if (groupsError) throw std::runtime_error(*groupsError);
        co_return groups;
    }
    QCoro::Task<bool> joinGroup(int64_t groupId, QString, int64_t) override {
        joins.push_back(groupId);
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return joinAnswer;
    }
    QCoro::Task<GroupDetail> getGroupDetail(int64_t groupId) override {
        detailRequests.push_back(groupId);
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        while (holdDetails) co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (detailError) throw std::runtime_error(*detailError);
        co_return details.value(groupId, GroupDetail{groupId, {}});
    }
    QCoro::Task<int64_t> createGroup(QString, int64_t, std::optional<QString>) override {
        calls.push_back("createGroup");
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (groupsError) throw std::runtime_error(*groupsError);
        co_return 77;
    }
    QCoro::Task<void> updateGroup(PttGroup, std::optional<QString>, std::optional<int64_t>,
                                  std::optional<QString>) override {
        calls.push_back("updateGroup");
        co_return;
    }
    QCoro::Task<void> deleteGroup(int64_t) override {
        calls.push_back("deleteGroup");
        co_return;
    }
    QCoro::Task<QList<PttDevice>> getMyDevices() override { co_return QList<PttDevice>{}; }
    QCoro::Task<bool> setDeviceMuteReceive(QString, int64_t, bool) override { co_return false; }
    QCoro::Task<bool> setDeviceMuteTransmit(QString, int64_t, bool) override { co_return true; }
    QCoro::Task<bool> changeDeviceGroup(QString, int64_t, int64_t) override {
        calls.push_back("changeDeviceGroup");
        co_return false;
    }
};

class FakeAudioEngineControl final : public AudioEngineControl {
public:
    int clears = 0;
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    void clearPlayBuffer() override {
        ++clears;
        log->add("clear playback");
    }
    std::shared_ptr<AudioUnitEngine> engine() const override { return nullptr; }
};

// A bridge session that records what it is told and reports the status the
// test gives it.
class FakeDmrBridgeSession final : public DmrBridgeSession {
public:
    std::vector<std::string> calls;
    std::vector<int64_t> talkGroups;
    std::vector<DMRBridgeConfig> configs;
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();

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
    bool hasHandler() {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(handler_);
    }
    void connect(const DMRBridgeConfig& config) override {
        configs.push_back(config);
        note("connect");
    }
    void disconnect() override { note("disconnect"); }
    void pttDown() override { note("pttDown"); }
    void pttUp() override { note("pttUp"); }
    void changeTG(int64_t tg) override {
        note("changeTG");
        talkGroups.push_back(tg);
    }
    void startAudioEngine() override { note("startAudioEngine"); }
    void stopAudioEngine() override { note("stopAudioEngine"); }
    int number = 0;  // 1 for the first session made

private:
    void note(const std::string& what) {
        calls.push_back(what);
        log->add("bridge" + std::to_string(number) + " " + what);
    }

public:

private:
    std::mutex mutex_;
    std::function<void(const DmrBridgeStatus&)> handler_;
};

// Hands out fake sessions and keeps them for the test.
struct FakeDmrBridges {
    std::vector<std::shared_ptr<FakeDmrBridgeSession>> made;
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    DmrBridgeFactory factory() {
        return [this](std::shared_ptr<AudioUnitEngine>) {
            auto session = std::make_shared<FakeDmrBridgeSession>();
            session->log = log;
            session->number = static_cast<int>(made.size()) + 1;
            log->add("bridge" + std::to_string(session->number) + " made");
            made.push_back(session);
            return session;
        };
    }
};

}  // namespace ptt::test
