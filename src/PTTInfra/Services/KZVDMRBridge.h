#pragma once

// One session with a DMR bridge server: it owns one bridge link and one Opus
// codec, borrows the app's audio engine, turns the link's events into
// published values, plays received DMR voice through the engine at 16 kHz
// and, while its talk key is held, borrows the engine's single recording
// handler, encodes the microphone at 16 kHz and sends the frames to the
// bridge. It also keeps the most recently heard stations and a pending
// talk-group change.
//
// Threads: every operation is called on the thread that made the session
// (the Qt main thread), which is also the link's thread. Published values
// change there, one event-loop turn after the event that caused them. The
// codec is used under one lock from three places: the main thread (connect,
// disconnect), the link's received voice (decode) and the engine's
// recording drain (encode); an encoded frame is handed to the link without
// waiting for the network.
//
// The transmitting flag is set inside pttDown() itself (the published
// isPTTActive follows a turn later), so a release, stopAudioEngine() or
// disconnect() in the same turn as the press still ends the transmission:
// recording stopped, "ptt stop" sent, the recording handler given back.
//
// The session never starts or stops the engine. It touches the engine's
// recording only while it holds the recording handler, and it gives the
// handler back by removing it (the app core restores the voice link's own).

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "PTTInfra/Audio/AudioUnitEngine.h"
#include "PTTInfra/Audio/OpusCodec.h"
#include "PTTInfra/Models/DMRBridgeConfig.h"
#include "PTTInfra/Network/WSVoiceClient.h"
#include "PTTInfra/Runtime/Runtime.h"
#include "PTTInfra/Runtime/Uuid.h"

class QObject;

namespace ptt {

// One heard DMR station.
struct KZVDMRLastHeardItem {
    Uuid id;
    QString callsign;
    uint32_t dmrID = 0;
    double timestamp = 0;  // seconds since 2001-01-01 UTC
    bool isTx = false;
};

// A published value: observers get the current value when they subscribe and
// every later value. Main thread only.
template <class T>
class Published {
public:
    using Observer = std::function<void(const T&)>;

    explicit Published(T initial = T{}) : value_(std::move(initial)) {}

    const T& value() const { return value_; }
    // Calls the observer at once with the current value; the id removes it.
    int subscribe(Observer observer) {
        const int id = nextId_++;
        observers_.emplace(id, observer);
        observer(value_);
        return id;
    }
    void unsubscribe(int id) { observers_.erase(id); }

private:
    friend class KZVDMRBridge;
    void set(T value, const std::function<void()>& willChange) {
        if (willChange) willChange();
        value_ = std::move(value);
        // A copy: an observer may subscribe or unsubscribe while told.
        const auto observers = observers_;
        for (const auto& [id, observer] : observers) observer(value_);
    }

    T value_;
    std::map<int, Observer> observers_;
    int nextId_ = 1;
};

class KZVDMRBridge {
public:
    static constexpr int kMaxLastHeard = 20;
    static constexpr double kLevelInterval = 0.05;       // s
    static constexpr double kTGSwitchTimeout = 10.0;     // s
    static constexpr int kSampleRate = 16000;

    explicit KZVDMRBridge(std::shared_ptr<AudioUnitEngine> sharedAudioEngine, Runtime& runtime = Runtime::system());
    ~KZVDMRBridge();
    KZVDMRBridge(const KZVDMRBridge&) = delete;
    KZVDMRBridge& operator=(const KZVDMRBridge&) = delete;

    // Told before each change of a published value.
    std::function<void()> onObjectWillChange;

    // Published values, in this order: link state, the bridge's DMR-side
    // text, transmitting, level monitoring, last station, receiving, talk
    // groups, meter level, last heard (newest first, at most 20), and a
    // talk-group switch in progress.
    Published<WSVoiceClient::State> state{WSVoiceClient::State::disconnected()};
    Published<QString> dmrState{QStringLiteral("disconnected")};
    Published<bool> isPTTActive{false};
    Published<bool> isAudioEngineRunning{false};
    Published<QString> rxCallsign;
    Published<uint32_t> rxDMRID{0};
    Published<bool> isReceiving{false};
    Published<QList<TGItem>> tgList;
    Published<float> audioLevel{0.0f};
    Published<QList<KZVDMRLastHeardItem>> lastHeardList;
    Published<bool> isSwitchingTG{false};

    // Creates the codec, installs the link's callbacks and opens the link.
    // A codec that cannot be made leaves the link closed and the state an
    // error "Opus 初始化失败: ...".
    void connect(const DMRBridgeConfig& config);
    // Ends any transmission, stops the level timer, detaches from the link,
    // closes it, drops the codec and resets the link values at once.
    void disconnect();
    // Starts a transmission; only while the state is active.
    void pttDown();
    // Ends the transmission, if any.
    void pttUp();
    // Asks for another talk group; only while connected or active.
    void changeTG(int talkgroup);
    // The 50 ms level timer.
    void startAudioEngine();
    void stopAudioEngine();
    void addLastHeard(const QString& callsign, uint32_t dmrID, bool isTx);

    // The received voice frames so far by what they became (DTX silence,
    // damage); kept across links.
    OpusReceiveTally receivedVoice() const;

    // Whether a transmission runs right now (ahead of isPTTActive).
    bool isTransmitting() const { return transmitting_; }
    // Whether the engine's recording handler is this session's.
    bool holdsRecordingHandler() const;

    // The codec and the link as the audio threads reach them (private to
    // the implementation).
    struct VoicePath;

private:
    friend struct KZVDMRBridgeProbe;

    void setupWSCallbacks();
    void detachWSCallbacks();
    void startLevelTimer();
    void stopLevelTimer();
    void stopTGSwitchTimer();
    void releaseRecording();
    void handleReceivedVoice(const QByteArray& frame);

    // Queues a change of a published value for the next turn.
    template <class T>
    void publish(Published<T>& property, T value);
    // The same, dropped when disconnect() ran in between.
    template <class T>
    void publishLink(Published<T>& property, T value);
    template <class T>
    void setNow(Published<T>& property, T value) { property.set(std::move(value), onObjectWillChange); }
    void post(std::function<void()> fn);

    const std::shared_ptr<AudioUnitEngine> audioEngine_;
    Runtime& runtime_;
    QueuePtr timerQueue_;
    // Receiver of queued changes; deleted one turn after the session, so an
    // observer may drop the session while being told. Queued work checks
    // `alive_` first.
    QObject* context_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::unique_ptr<WSVoiceClient> wsClient_;
    const std::shared_ptr<VoicePath> voice_;
    bool transmitting_ = false;
    uint64_t linkEpoch_ = 0;
    std::shared_ptr<ScheduledWork> levelTimer_;
    std::shared_ptr<ScheduledWork> tgSwitchTimer_;
    uint64_t tgSwitchTicket_ = 0;
};

}  // namespace ptt
