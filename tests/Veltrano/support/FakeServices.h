/*
 * Stands in for the voice, keyring, platform, microphone, Live Activity, watch, audio engine and
 * bridge services, so that tests need none of them. A test sets answers in public fields, the code
 * under test calls the overridden methods, and the test then reads the records or raises events
 * through the stored handlers. Answers that wait on a timer arrive on a later turn of the event
 * loop, so the test has to pump the loop before it looks. The voice, engine and bridge fakes each
 * start with a CallLog of their own; order across them shows only after the test gives them the
 * same one.
 */
#pragma once

// Scripted fakes of the view model's service seams. Each records what it is
// told; the voice fake raises events from any thread the test chooses, as
// the real service does from its queues.

#include <QCoroTimer>
#include <QList>
#include <QMap>
#include <QString>

#include <QStringList>
#include <QThread>

#include <atomic>
#include <deque>
#include <thread>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <cctype>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "PTTInfra/Services/PttApiError.h"
#include "Veltrano/Seams/AudioEngineControl.h"
#include "Veltrano/Seams/LiveActivityControl.h"
#include "Veltrano/Seams/MicrophonePermission.h"
#include "Veltrano/Watch/WatchTransport.h"
#include "Veltrano/Seams/DmrBridgeSession.h"
#include "Veltrano/Seams/PlatformClient.h"
#include "Veltrano/Seams/SecretStore.h"
#include "Veltrano/Seams/VoiceService.h"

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
    // Returns a copy, so a test can walk through the entries while other threads go on adding.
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

// Records and handlers are guarded by mutex_, the simple states are atomics. A call is noted in
// calls_, in log, or in both as setTxCodec does. The scripted fields are read without a common
// lock, so set them before starting the operation they steer.
class FakeVoiceService final : public VoiceService {
public:
    // One value holds all of these records, so calls() can copy it and clearCalls() can reset it
    // as a whole under a single lock.
    struct Calls {
        // The volumes playback was set to (a speaker volume given unmuted).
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
        // Kept apart from recordingVolumes although setMicVolume and setRecordingVolume change the
        // same recording volume, so a test can tell which of the two was called.
        std::vector<float> micVolumes;
        std::vector<UserConfig> connects;
        // Link and talk operations in call order: "connect", "disconnect",
        // "startTalking", "stopTalking", "clearUserConfig",
        // "stopBackgroundKeepAlive", "enterBackground", "enterForeground".
        std::vector<std::string> operations;
    };

    // ---- what the view model told it
    Calls calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void clearCalls() {
        // Resets the records only. Scripted outcomes, the talking and linked states, the mutes and
        // the shared log stay as they are.
        std::lock_guard lock(mutex_);
        calls_ = {};
    }
    bool hasTranscriptionCallback() const {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(transcription_);
    }

    // ---- raising events (any thread)
    void raiseState(const PTTServiceState& s) { with([&](auto& e) { if (e.stateChanged) e.stateChanged(s); }); }
    // An event without a handler is dropped; it is not kept for a later setEvents.
    void raiseSpeaker(const std::optional<std::string>& s) {
        with([&](auto& e) { if (e.speakerChanged) e.speakerChanged(s); });
    }
    void raiseLevel(float level) { with([&](auto& e) { if (e.volumeLevel) e.volumeLevel(level); }); }
    void raiseCallEnded(const CallRecord& r) { with([&](auto& e) { if (e.callEnded) e.callEnded(r); }); }
    void raiseText(const TextMessage& m) { with([&](auto& e) { if (e.textReceived) e.textReceived(m); }); }
    void raiseHeartbeat(const std::string& c, int64_t ssid, std::optional<double> lat, std::optional<double> lon) {
        with([&](auto& e) { if (e.heartbeatReceived) e.heartbeatReceived(c, ssid, lat, lon); });
    }
    void raiseTranscription(const std::string& speaker, const Uuid& sessionId, const std::string& text,
                            bool isFinal) {
        // Copied under the lock and called after it is released. The callback may then use this
        // fake again, which would deadlock on the non-recursive mutex if the lock were still held.
        TranscriptionCallback cb;
        {
            std::lock_guard lock(mutex_);
            cb = transcription_;
        }
        if (cb) cb(speaker, sessionId, text, isFinal);
    }

    // Scripted outcome of the next connect: none succeeds.
    std::optional<std::string> connectError;
    // Outcomes of the next connects, one each (empty text: success); when
    // none is left, connectError decides.
    std::deque<std::string> connectOutcomes;
    // When set, the link and talk operations report their states as the
    // real service does: from another thread, after the change.
    bool reportsStates = false;
    // How long a connect takes.
    std::chrono::milliseconds connectLatency{1};
    // How long a start of talking takes, and its failure when set.
    std::chrono::milliseconds startLatency{1};
    std::optional<std::string> startError;

    // Raises the state from a thread of its own, as the service's queues do.
    void raiseStateFromWorker(const PTTServiceState& s) {
        // The join makes the handlers run on another thread and yet be finished when this returns.
        // A handler that waits for the calling thread would therefore hang both.
        std::thread([this, s] { raiseState(s); }).join();
    }

    // ---- VoiceService
    void setEvents(VoiceServiceEvents events) override {
        std::lock_guard lock(mutex_);
        events_ = std::move(events);
    }
    void setOnTranscriptionUpdate(TranscriptionCallback callback) override {
        std::lock_guard lock(mutex_);
        transcription_ = std::move(callback);
    }
    // The outcome is fixed at the call, before the wait. With connectOutcomes {"busy", ""} and
    // connectError "down", the first connect throws "busy", the second succeeds and the third
    // throws "down". A failed connect leaves the linked state as it was and reports no state.
    QCoro::Task<void> connect(UserConfig config) override {
        std::optional<std::string> error = connectError;
        record([&](Calls& c) {
            // Noted before the wait and before the outcome is known, so failed attempts are in the
            // record too.
            c.connects.push_back(config);
            c.operations.push_back("connect");
            if (!connectOutcomes.empty()) {
                const std::string outcome = connectOutcomes.front();
                connectOutcomes.pop_front();
                // An empty text replaces even a set connectError, so a queued success wins over
                // the standing failure.
                error = outcome.empty() ? std::nullopt : std::optional<std::string>(outcome);
            }
        });
        co_await QCoro::sleepFor(connectLatency);
        if (error) throw std::runtime_error(*error);
        // Set before the report, so that a handler asking isLinked() already sees the new value.
        linked_ = true;
        if (reportsStates) raiseStateFromWorker(PTTServiceState::connected());
    }
    // Ends talking along with the link and completes without waiting. The disconnected state is
    // reported even if there was no link.
    QCoro::Task<void> disconnect() override {
        record([&](Calls& c) { c.operations.push_back("disconnect"); });
        talking_ = false;
        linked_ = false;
        if (reportsStates) raiseStateFromWorker(PTTServiceState::disconnected());
        co_return;
    }
    // isTalking() stays false until startLatency has passed, and a failed start never sets it. The
    // link is not looked at, so a test can start talking without a connect.
    QCoro::Task<void> startTalking() override {
        record([&](Calls& c) { c.operations.push_back("startTalking"); });
        // Taken before the wait: changing startError meanwhile affects the next start, not this
        // one.
        const std::optional<std::string> error = startError;
        co_await QCoro::sleepFor(startLatency);
        if (error) throw std::runtime_error(*error);
        talking_ = true;
        if (reportsStates) raiseStateFromWorker(PTTServiceState::talking());
    }
    // Goes back to connected, not to disconnected, whatever the linked state is.
    QCoro::Task<void> stopTalking() override {
        record([&](Calls& c) { c.operations.push_back("stopTalking"); });
        talking_ = false;
        if (reportsStates) raiseStateFromWorker(PTTServiceState::connected());
        co_return;
    }
    void clearUserConfig() override { record([&](Calls& c) { c.operations.push_back("clearUserConfig"); }); }
    void stopBackgroundKeepAlive() override {
        record([&](Calls& c) { c.operations.push_back("stopBackgroundKeepAlive"); });
    }
    void onEnterBackground() override { record([&](Calls& c) { c.operations.push_back("enterBackground"); }); }
    void onEnterForeground() override { record([&](Calls& c) { c.operations.push_back("enterForeground"); }); }
    bool isLinked() const { return linked_; }
    bool isTalking() const override { return talking_; }
    std::optional<std::string> currentSpeakerDmrID() const override { return std::nullopt; }
    void setMuted(bool m) override {
        record([&](Calls& c) { c.muted.push_back(m); });
        muted_ = m;
    }
    // As the service: stored, and played at once unless muted (then the
    // playback stays silent until the unmute).
    void setSpeakerVolume(float v) override {
        // Example: setSpeakerVolume(0.5) while muted adds 0.5 to speakerVolumes and nothing to
        // playbackVolumes, yet playbackVolume() returns 0.5. A later setMuted(false) adds no
        // playback entry.
        const bool muted = muted_;
        record([&](Calls& c) {
            c.speakerVolumes.push_back(v);
            if (!muted) c.playbackVolumes.push_back(v);
        });
        playbackVolume_ = v;
    }
    void setMicVolume(float v) override {
        record([&](Calls& c) { c.micVolumes.push_back(v); });
        recordingVolume_ = v;
    }
    void setRecordingVolume(float v) override {
        record([&](Calls& c) { c.recordingVolumes.push_back(v); });
        recordingVolume_ = v;
    }
    bool isMuted() const override { return muted_; }
    float playbackVolume() const override { return playbackVolume_; }
    float recordingVolume() const override { return recordingVolume_; }
    void setTxCodec(AudioCodec codec) override {
        record([&](Calls& c) { c.txCodecs.push_back(codec); });
        log->add("codec " + std::string(rawValue(codec)));
    }
    AudioCodec receiveCodec() const override { return AudioCodec::g711; }
    void setSpeechRecognitionEnabled(bool on) override { record([&](Calls& c) { c.speechRecognition.push_back(on); }); }
    bool isSpeechRecognitionAvailable() const override { return speechRecognitionAvailable; }
    bool speechRecognitionAvailable = true;  // a test sets it before the view model is made
    void setCurrentLocation(std::optional<std::pair<double, double>>) override {}
    // This and the other calls that write to log leave nothing in Calls unless they also use
    // record(); look for them in the log, where their place among the engine's and bridges'
    // entries can be checked.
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
    // As the service: the mute is kept by upper-cased key, and a session of
    // a muted key (one the test sets later too) is muted.
    void toggleSpeakerMute(const std::string& key) override {
        // Logged with the key as given, not upper-cased, and before this fake's own lock is taken.
        log->add("mute " + key);
        std::lock_guard lock(mutex_);
        const std::string kept = upperKey(key);
        // Without a session of this key, the toggle simply turns the kept mute around.
        bool muted = !mutedKeys_.contains(kept);
        for (auto& s : speakers) {
            // A session counts as muted by its own flag or by the kept key. For a session set with
            // muted = true and no kept key, the line above gives true, but this one gives false,
            // so the toggle unmutes it. Sessions are matched by exact text, the kept mutes by
            // upper case.
            if (s.key == key) muted = !(s.muted || mutedKeys_.contains(kept));
        }
        // A second pass, so that the direction is settled before a flag changes and all sessions
        // with this key end up alike.
        for (auto& s : speakers) {
            if (s.key == key) s.muted = muted;
        }
        if (muted)
            mutedKeys_.insert(kept);
        else
            mutedKeys_.erase(kept);
    }
    std::vector<std::string> mutedSpeakerKeys() const override {
        std::lock_guard lock(mutex_);
        // The keys come out upper-cased and sorted, since they are read from an ordered set; the
        // order of muting is lost.
        return {mutedKeys_.begin(), mutedKeys_.end()};
    }
    // Leaving the room forgets the mutes.
    void forgetMutes() {
        // Clears the kept keys only. A session in speakers whose own flag is set still shows as
        // muted in the snapshot.
        std::lock_guard lock(mutex_);
        mutedKeys_.clear();
    }

    // ---- the room's sessions, as the test sets them
    std::vector<RoomSpeakerSession> speakers;
    std::vector<RoomSpeakerSession> snapshotActiveSpeakers() const override {
        std::lock_guard lock(mutex_);
        // The kept mutes are merged into a copy, so speakers keeps the flags as the test or the
        // toggle set them.
        std::vector<RoomSpeakerSession> out = speakers;
        for (auto& s : out) s.muted = s.muted || mutedKeys_.contains(upperKey(s.key));
        return out;
    }
    // Replaces the list without raising an event; a test that wants the join noticed calls
    // raiseSpeakerJoined as well.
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
    // True only when both handlers are set, so a half-done registration counts as none.
    bool hasSpeakerHandlers() const {
        std::lock_guard lock(mutex_);
        return joined_ && left_;
    }
    // Tells the handler only and does not add the session to speakers, so a snapshot taken in the
    // handler shows it only if the test put it there before.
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
        // The lock is held while f runs, so f must touch only the record and plain fields. Calling
        // a method that locks, such as calls(), would deadlock.
        std::lock_guard lock(mutex_);
        f(calls_);
    }
    // Raises outside the lock, as the real service does.
    template <class F>
    void with(F&& f) {
        // The whole set is copied, so a handler stays alive for the length of its call even if
        // setEvents replaces it, and a raise already under way still uses the old set.
        VoiceServiceEvents events;
        {
            std::lock_guard lock(mutex_);
            events = events_;
        }
        f(events);
    }

    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which bytes outside ASCII can have where char is signed. Example: "bg1aa-7" becomes
    // "BG1AA-7".
    static std::string upperKey(std::string key) {
        for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return key;
    }

    // Guards the members down to calls_ and the public speakers list as the methods here use it.
    // The atomics below are read and written without it.
    mutable std::mutex mutex_;
    std::set<std::string> mutedKeys_;
    VoiceServiceEvents events_;
    TranscriptionCallback transcription_;
    std::function<void(const RoomSpeakerSession&)> joined_;
    std::function<void(const std::string&, int64_t)> left_;
    Calls calls_;
    std::atomic<bool> muted_{false};
    std::atomic<float> playbackVolume_{1.0f};
    std::atomic<float> recordingVolume_{1.0f};
    std::atomic<bool> talking_{false};
    std::atomic<bool> linked_{false};
};

// An in-memory keychain that answers on a later turn of the event loop.
class FakeSecretStore final : public SecretStore {
public:
    // Open to the test, both to preload entries and to see what was stored. There is no lock, so
    // the store belongs to one thread.
    QMap<QString, QString> items;
    // Has no effect while holdSaves is set, because a held save returns before this is looked at.
    bool failSaves = false;
    // Saves are held up by the keyring (its unlock window open, or no answer
    // in time): each is pending until the test ends them with endPending().
    bool holdSaves = false;
    // A get is counted at the call, a save or remove only after its 1 ms wait. Right after a call
    // to save, saves is still unchanged.
    int gets = 0;
    int saves = 0;
    int removes = 0;

    QCoro::Task<std::optional<QString>> get(QString key) override {
        ++gets;
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        // A missing key gives nullopt, while a key stored with an empty value gives that empty
        // value.
        if (!items.contains(key)) co_return std::nullopt;
        co_return items.value(key);
    }
    QCoro::Task<SaveOutcome> save(QString value, QString key, std::function<void(bool)> settled) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        ++saves;
        if (holdSaves) {
            // Captures copies, because the coroutine and its parameters are gone by the time
            // endPending runs this. The value enters items only then, and only if the save ends as
            // stored.
            held_.append([this, value, key, settled](bool stored) {
                if (stored) items.insert(key, value);
                if (settled) settled(stored);
            });
            // Pending makes sense only for a caller that can be told the end later; without a
            // settled callback the answer is notStored. The save is held in both cases, so
            // endPending(true) still stores its value.
            co_return settled ? SaveOutcome::pending : SaveOutcome::notStored;
        }
        if (failSaves) co_return SaveOutcome::notStored;
        items.insert(key, value);
        co_return SaveOutcome::stored;
    }
    // Answers true for a missing key as well. Held saves are not touched: one that ends as stored
    // afterwards puts its key back.
    QCoro::Task<bool> remove(QString key) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        ++removes;
        items.remove(key);
        co_return true;
    }
    bool unlockWindowOpen() const override { return windowOpen_; }
    void setOnUnlockWindowChanged(std::function<void(bool)> handler) override { onWindow_ = std::move(handler); }

    // The keyring's unlock window opens or closes.
    void setUnlockWindowOpen(bool open) {
        // The flag changes first, so a handler that asks unlockWindowOpen() gets the new state.
        // The handler is called even if the state is the same as before.
        windowOpen_ = open;
        if (onWindow_) onWindow_(open);
    }
    // The held-up saves end: stored or not.
    void endPending(bool stored) {
        // Holding stops first, so a save started from a settled callback is no longer held up.
        holdSaves = false;
        // Moved out before the loop, so a callback that leads to new held saves cannot change the
        // list being walked. The saves end in the order they were made; of two for one key, the
        // later value stays.
        const QList<std::function<void(bool)>> ending = std::exchange(held_, {});
        for (const auto& end : ending) end(stored);
    }

private:
    bool windowOpen_ = false;
    std::function<void(bool)> onWindow_;
    QList<std::function<void(bool)>> held_;
};

// Notes a call first and answers or throws afterwards, so failed calls are in the record too. A
// scripted error stays in force until the test clears it. Changing calls leave the scripted data
// alone: a created group or updated user does not show up in later answers unless the test puts it
// there.
class FakePlatformClient final : public PlatformClient {
public:
    QString url;
    // What it answers; an error set here is thrown instead.
    UserInfo user;
    QList<PttGroup> groups;
    QList<PttDevice> devices;
    // Each one fails the call it is named after; groupsError fails createGroup as well as
    // getGroups.
    std::optional<PttApiError> loginError, userInfoError, groupsError, devicesError, changePasswordError;
    // When set, a login with another password is refused.
    std::optional<QString> acceptedPassword;
    PttUser pttUser;
    bool updateUserAnswer = true;
    // refreshError strikes getUserInfo from its second call on, userLookupError strikes
    // getCurrentUserAsPttUser, and deviceError strikes getDevice.
    std::optional<PttApiError> userLookupError, refreshError, deviceError;
    // Every call, e.g. "login BG5ABC secret", "changePassword 5 new".
    QStringList calls;
    // Kept because the line in calls holds only the method's name, not the changes asked for.
    std::vector<PttUserUpdate> userUpdates;
    std::vector<std::pair<PttDevice, QString>> deviceDmrIdUpdates;

    void setServerUrl(const QString& u) override {
        url = u;
        calls << QStringLiteral("setServerUrl ") + u;
    }
    QString serverUrl() const override { return url; }
    QCoro::Task<LoginResult> login(QString name, QString password) override {
        calls << QStringLiteral("login %1 %2").arg(name, password);
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        // Comes before the password check, so a set loginError is thrown even for the accepted
        // password. With neither field set, any name and password log in.
        if (loginError) throw *loginError;
        if (acceptedPassword && password != *acceptedPassword) {
            throw PttApiError::serverError(QStringLiteral("用户名或密码错误"));
        }
        co_return LoginResult{QStringLiteral("token")};
    }
    QCoro::Task<UserInfo> getUserInfo() override {
        calls << QStringLiteral("getUserInfo");
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (userInfoError) throw *userInfoError;
        // The present call is already in the list, so the count is 1 on the first call and the
        // error waits for the second. Clearing calls in between starts the count again.
        if (refreshError && calls.count(QStringLiteral("getUserInfo")) > 1) throw *refreshError;
        UserInfo answer = user;  // a copy: co_return must never move the member
        co_return answer;
    }
    // Does not touch acceptedPassword; a test that logs in with the new password afterwards has to
    // set that itself.
    QCoro::Task<void> changePassword(int64_t userId, QString newPassword) override {
        calls << QStringLiteral("changePassword %1 %2").arg(userId).arg(newPassword);
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (changePasswordError) throw *changePasswordError;
    }
    void logout() override { calls << QStringLiteral("logout"); }
    QString extractUdpHost() const override { return QStringLiteral("127.0.0.1"); }
    // The public server list it answers.
    QList<PlatformServer> platformList;
    // While set, the list's answer waits.
    bool holdPlatformList = false;
    QCoro::Task<QList<PlatformServer>> fetchPlatformList() override {
        while (holdPlatformList) co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        // Taken after the hold ends, so the answer is the list as it stands at the release, not at
        // the request. This request leaves no line in calls.
        QList<PlatformServer> answer = platformList;  // a copy: co_return must never move the member
        co_return answer;
    }
    QCoro::Task<QList<PttGroup>> getGroups() override {
        calls << QStringLiteral("getGroups");
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        // Takes precedence over groupsError, and only getGroups looks at it.
        if (tokenExpired) throw PttApiError::tokenExpired();
        if (groupsError) throw *groupsError;
        QList<PttGroup> answer = groups;  // a copy: co_return must never move the member
        co_return answer;
    }
    // ---- groups and devices: scripted answers, a record of the calls
    bool tokenExpired = false;
    bool joinAnswer = true;
    std::vector<int64_t> joins;
    QMap<int64_t, GroupDetail> details;
    std::optional<std::string> detailError;
    // While set, group-detail answers wait.
    bool holdDetails = false;
    // Filled at the call, before any wait, so a test can see that a request was made while
    // holdDetails still keeps back its answer.
    std::vector<int64_t> detailRequests;

    // Recorded in joins rather than in calls, and before the wait. The groups list does not
    // change, whatever joinAnswer says.
    QCoro::Task<bool> joinGroup(int64_t groupId, QString, int64_t) override {
        joins.push_back(groupId);
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return joinAnswer;
    }
    QCoro::Task<GroupDetail> getGroupDetail(int64_t groupId) override {
        detailRequests.push_back(groupId);
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        while (holdDetails) co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        // Looked at after the hold, so a test can still choose between failure and success while
        // the request waits.
        if (detailError) throw std::runtime_error(*detailError);
        // An id without scripted details gets an empty detail that carries the id; it is not an
        // error.
        co_return details.value(groupId, GroupDetail{groupId, {}});
    }
    // The arguments are ignored and the returned id is the same on each call, so two created
    // groups cannot be told apart by it.
    QCoro::Task<int64_t> createGroup(QString, int64_t, std::optional<QString>) override {
        calls << QStringLiteral("createGroup");
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (groupsError) throw *groupsError;
        co_return 77;
    }
    QCoro::Task<void> updateGroup(PttGroup, std::optional<QString>, std::optional<int64_t>,
                                  std::optional<QString>) override {
        calls << QStringLiteral("updateGroup");
        co_return;
    }
    QCoro::Task<void> deleteGroup(int64_t) override {
        calls << QStringLiteral("deleteGroup");
        co_return;
    }
    // A fixed refusal, whereas muting the transmission below is accepted; neither leaves a record.
    // changeDeviceGroup is refused as well, but noted.
    QCoro::Task<bool> setDeviceMuteReceive(QString, int64_t, bool) override { co_return false; }
    QCoro::Task<bool> setDeviceMuteTransmit(QString, int64_t, bool) override { co_return true; }
    QCoro::Task<bool> changeDeviceGroup(QString, int64_t, int64_t) override {
        calls << QStringLiteral("changeDeviceGroup");
        co_return false;
    }
    QCoro::Task<QList<PttDevice>> getMyDevices() override {
        calls << QStringLiteral("getMyDevices");
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (devicesError) throw *devicesError;
        QList<PttDevice> answer = devices;  // a copy: co_return must never move the member
        co_return answer;
    }
    QCoro::Task<PttUser> getCurrentUserAsPttUser(int64_t userId) override {
        calls << QStringLiteral("getCurrentUserAsPttUser %1").arg(userId);
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (userLookupError) throw *userLookupError;
        PttUser answer = pttUser;  // a copy: co_return must never move the member
        co_return answer;
    }
    // The changes are kept for the test but not applied to pttUser, so a later lookup still
    // returns the old user.
    QCoro::Task<bool> updateUser(PttUser, PttUserUpdate changes) override {
        calls << QStringLiteral("updateUser");
        userUpdates.push_back(changes);
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return updateUserAnswer;
    }
    QCoro::Task<std::optional<PttDevice>> getDevice(QString callsign, int64_t ssid) override {
        calls << QStringLiteral("getDevice %1 %2").arg(callsign).arg(ssid);
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (deviceError) throw *deviceError;
        for (const auto& d : devices) {
            // Both callsign and ssid have to match, and the first match wins. Without one the
            // answer is nullopt, which differs from the thrown deviceError.
            if (d.callsign == callsign && d.ssid == ssid) co_return d;
        }
        co_return std::nullopt;
    }
    QCoro::Task<bool> updateDeviceDmrId(PttDevice device, QString dmrid) override {
        calls << QStringLiteral("updateDeviceDmrId %1").arg(dmrid);
        // Keeps the device as it was passed in; the entry in devices keeps its old value.
        deviceDmrIdUpdates.emplace_back(device, dmrid);
        co_return true;
    }
    QCoro::Task<bool> updateDevice(PttDevice, std::optional<QString>, std::optional<int64_t>, std::optional<int64_t>,
                                   std::optional<int64_t>, std::optional<int64_t>, std::optional<int64_t>,
                                   std::optional<QString>) override {
        calls << QStringLiteral("updateDevice");
        co_return true;
    }
    QCoro::Task<bool> deleteDevice(PttDevice) override {
        calls << QStringLiteral("deleteDevice");
        co_return true;
    }
    QCoro::Task<QString> sendATCommand(QString, int64_t, QString command) override {
        calls << QStringLiteral("sendATCommand ") + command;
        co_return QStringLiteral("OK");
    }
};

// The microphone permission in each of its states; an undecided one asks
// and gives `answer` after `askDelay`.
class FakeMicrophonePermission final : public MicrophonePermission {
public:
    State state = State::granted;
    bool answer = true;
    std::chrono::milliseconds askDelay{1};
    int asked = 0;

    State recordPermission() const override { return state; }
    // Asks whatever the present state is and counts each request. The state changes only after
    // askDelay, so recordPermission() gives the old one while the question is open.
    QCoro::Task<bool> requestRecordPermission() override {
        ++asked;
        // Read before the wait, so changing answer while the question is open affects only the
        // next request.
        const bool given = answer;
        co_await QCoro::sleepFor(askDelay);
        state = given ? State::granted : State::denied;
        co_return given;
    }
};

// Records the Live Activity calls as lines: "start <name> <id> <callsign>
// <count>", "speaker <text or -> <count>", "transmitting <s> <count>",
// "listening <count>", "end".
class FakeLiveActivity final : public LiveActivityControl {
public:
    QStringList calls;
    bool active = false;
    // Whether the user allows Live Activities: a refused start leaves none.
    bool allowed = true;
    std::function<void()> terminated;

    // The system ends the activity.
    void terminate() {
        // Cleared before the handler runs, so that hasCurrentActivity() is already false when the
        // handler asks.
        active = false;
        if (terminated) terminated();
    }

    // A refused start is noted like an allowed one, and it also clears active if an activity was
    // running.
    bool start(const QString& name, int64_t id, const QString& callSign, int64_t count) override {
        calls << QStringLiteral("start %1 %2 %3 %4").arg(name).arg(id).arg(callSign).arg(count);
        active = allowed;
        return allowed;
    }
    void setOnActivityTerminated(std::function<void()> handler) override { terminated = std::move(handler); }
    void updateSpeaker(const std::optional<QString>& speaker, int64_t count) override {
        calls << QStringLiteral("speaker %1 %2").arg(speaker.value_or(QStringLiteral("-"))).arg(count);
    }
    void updateTransmitting(int64_t duration, int64_t count) override {
        calls << QStringLiteral("transmitting %1 %2").arg(duration).arg(count);
    }
    void updateListening(int64_t count) override { calls << QStringLiteral("listening %1").arg(count); }
    void updateLinkLost() override { calls << QStringLiteral("link lost"); }
    // Ends the activity from the app's side, so the terminated handler is not called. The flag
    // passed in is not recorded.
    QCoro::Task<void> end(bool) override {
        calls << QStringLiteral("end");
        active = false;
        co_return;
    }
    bool hasCurrentActivity() const override { return active; }
};

// A watch session the test drives: flags to set, messages to deliver (from
// any thread), and what the phone sent.
class FakeWatchTransport final : public WatchTransport {
public:
    // These flags only answer the manager's questions. Changing one raises nothing; the test
    // announces it through events(). They are atomic because the test and the events may use
    // different threads.
    std::atomic<bool> supported{true};
    std::atomic<bool> reachable{false};
    std::atomic<bool> paired{false};
    std::atomic<bool> installed{false};
    std::atomic<int> activations{0};

    std::vector<WatchMessage> sentMessages() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    std::vector<QByteArray> sentData() const {
        std::lock_guard lock(mutex_);
        return sentData_;
    }
    std::vector<WatchMessage> replies() const {
        std::lock_guard lock(mutex_);
        return replies_;
    }
    // Hands out a copy, so handlers are called without the lock. This matters for a reply given at
    // once: storing it takes the same mutex and would deadlock.
    WatchSessionEvents events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Runs the handler on the calling thread. Before activate() there are no handlers, and the
    // message is dropped.
    void deliver(const WatchMessage& m) {
        if (auto e = events(); e.messageReceived) e.messageReceived(m);
    }
    void deliverExpectingReply(const WatchMessage& m) {
        if (auto e = events(); e.messageReceivedWithReply) {
            // May be called later and from another thread. It captures this fake, which therefore
            // has to outlive the reply.
            e.messageReceivedWithReply(m, [this](const WatchMessage& reply) {
                std::lock_guard lock(mutex_);
                replies_.push_back(reply);
            });
        }
    }

    bool isSupported() const override { return supported; }
    void activate(WatchSessionEvents e) override {
        std::lock_guard lock(mutex_);
        events_ = std::move(e);
        ++activations;
    }
    // Counted together with activate() but keeps the events already registered.
    void reactivate() override { ++activations; }
    bool isReachable() const override { return reachable; }
    bool isPaired() const override { return paired; }
    bool isWatchAppInstalled() const override { return installed; }
    // Records the message even while reachable is false, so holding it back is left to the caller.
    // Neither the reply nor the error handler is ever called.
    void sendMessage(const WatchMessage& message, WatchReplyHandler, WatchErrorHandler) override {
        std::lock_guard lock(mutex_);
        sent_.push_back(message);
    }
    void sendMessageData(const QByteArray& data, WatchErrorHandler) override {
        std::lock_guard lock(mutex_);
        sentData_.push_back(data);
    }

private:
    mutable std::mutex mutex_;
    WatchSessionEvents events_;
    std::vector<WatchMessage> sent_;
    std::vector<QByteArray> sentData_;
    std::vector<WatchMessage> replies_;
};

class FakeAudioEngineControl final : public AudioEngineControl {
public:
    int clears = 0;
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    void clearPlayBuffer() override {
        ++clears;
        log->add("clear playback");
    }
    // There is no real engine behind this fake, so a caller gets null.
    std::shared_ptr<AudioUnitEngine> engine() const override { return nullptr; }
};

// A bridge session that records what it is told and reports the status the
// test gives it.
class FakeDmrBridgeSession final : public DmrBridgeSession {
public:
    // These records have no lock, since mutex_ covers the handler alone; read them on the thread
    // that drives the session.
    std::vector<std::string> calls;
    std::vector<int64_t> talkGroups;
    std::vector<DMRBridgeConfig> configs;
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();

    // The status comes only from here: connect() and the other calls report nothing by themselves.
    // The handler runs on the calling thread, outside the lock, so it may replace itself through
    // setOnStatusChanged.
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
        // The line in calls has no number in it; the talk group goes into talkGroups, one entry
        // for each change in the same order.
        note("changeTG");
        talkGroups.push_back(tg);
    }
    void startAudioEngine() override { note("startAudioEngine"); }
    void stopAudioEngine() override { note("stopAudioEngine"); }
    // Stays 0 for a session made without FakeDmrBridges, whose log lines then start with
    // "bridge0".
    int number = 0;  // 1 for the first session made

private:
    // Example for the second session made: connect() adds "connect" to its own calls and "bridge2
    // connect" to the log, where several sessions may be mixed.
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
    // Holds a share of each session, so a test can still inspect one that the code under test has
    // let go.
    std::vector<std::shared_ptr<FakeDmrBridgeSession>> made;
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    // The returned function captures this object, which must stay in place and outlive it. The
    // engine passed in is ignored.
    DmrBridgeFactory factory() {
        return [this](std::shared_ptr<AudioUnitEngine>) {
            auto session = std::make_shared<FakeDmrBridgeSession>();
            // Replaces the session's own log before anyone can use it. The log is read at the time
            // of making, so a test may exchange it before the first session.
            session->log = log;
            // Relies on the session not being in made yet: an empty list gives 1, the next session
            // gets 2.
            session->number = static_cast<int>(made.size()) + 1;
            log->add("bridge" + std::to_string(session->number) + " made");
            made.push_back(session);
            return session;
        };
    }
};

}  // namespace ptt::test
