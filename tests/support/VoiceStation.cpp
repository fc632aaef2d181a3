/*
 * Builds a voice station on a virtual sound device, records what its service reports, and drives
 * it in simulated time while its datagrams cross real sockets. The connections are wrapped so that
 * sends and handled receives land in a shared tally, and runStationsFor compares that tally with
 * the peer's own counters to know when nothing is in flight. Socket threads queue their events
 * onto the simulated runtime, so the waiting helpers run the runtime's due work between looks at
 * their condition. Real time serves for time-outs and pacing here, while the runtime's clock moves
 * when a helper advances it.
 */
#include "support/VoiceStation.h"

#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "PTTCodec/G711Codec.h"
#include "PTTInfra/Audio/OpusCodec.h"

namespace ptt::test {

// ---------------------------------------------------------------- events

void ServiceEvents::attach(PTTService& service) {
    // The callbacks capture this shared pointer and not `this`, so they stay valid when the
    // ServiceEvents object is gone before the service.
    const auto log = log_;
    // Each callback gets its own copy of `add`, and all copies lock the same mutex. The inner
    // lambdas may capture their arguments by reference because `append` runs before `add` returns.
    const auto add = [log](auto&& append) {
        std::lock_guard lock(log->mutex);
        append(*log);
    };
    service.setOnStateChanged([add](const PTTServiceState& s) { add([&](Log& l) { l.states.push_back(s); }); });
    service.setOnSpeakerChanged(
        [add](const std::optional<std::string>& s) { add([&](Log& l) { l.speakers.push_back(s); }); });
    service.setOnCallEnded([add](const CallRecord& r) { add([&](Log& l) { l.records.push_back(r); }); });
    service.setOnTextReceived([add](const TextMessage& m) { add([&](Log& l) { l.texts.push_back(m); }); });
    service.setOnHeartbeatReceived(
        [add](const std::string& callSign, int64_t ssid, std::optional<double> lat, std::optional<double> lon) {
            add([&](Log& l) { l.heartbeats.push_back({callSign, ssid, lat, lon}); });
        });
    service.setOnVolumeLevel([add](float level) { add([&](Log& l) { l.volumeLevels.push_back(level); }); });
}

// The lambda returns by value, so the list is copied while the lock is held. The caller gets a
// snapshot that later callbacks don't change, as with the getters below.
std::vector<PTTServiceState> ServiceEvents::states() const {
    return read([](const Log& l) { return l.states; });
}
std::vector<std::optional<std::string>> ServiceEvents::speakers() const {
    return read([](const Log& l) { return l.speakers; });
}
std::vector<CallRecord> ServiceEvents::records() const {
    return read([](const Log& l) { return l.records; });
}
std::vector<TextMessage> ServiceEvents::texts() const {
    return read([](const Log& l) { return l.texts; });
}
std::vector<ServiceEvents::Heartbeat> ServiceEvents::heartbeats() const {
    return read([](const Log& l) { return l.heartbeats; });
}
std::vector<float> ServiceEvents::volumeLevels() const {
    return read([](const Log& l) { return l.volumeLevels; });
}
// Counts under the lock without copying the list, so it is cheap enough to poll from a wait
// predicate.
size_t ServiceEvents::stateCount(PTTServiceState::Kind kind) const {
    return read([&](const Log& l) {
        size_t n = 0;
        for (const auto& s : l.states) n += s.kind() == kind ? 1 : 0;
        return n;
    });
}
// Empties the six lists under one lock, so no event can land between two of them. Sizes taken
// earlier no longer serve as a baseline afterwards: a wait for "more heartbeats than before" would
// start again from zero.
void ServiceEvents::clear() {
    read([](Log& l) {
        l.states.clear();
        l.speakers.clear();
        l.records.clear();
        l.texts.clear();
        l.heartbeats.clear();
        l.volumeLevels.clear();
        return 0;
    });
}

// ---------------------------------------------------------------- station

namespace {

// Forwards to the wrapped connection and counts on the way. The completions hold the tally
// themselves and not this object, so one that runs after the wrapper is destroyed still has a
// valid counter.
class CountingConnection : public DatagramConnection {
public:
    CountingConnection(std::shared_ptr<DatagramConnection> inner, std::shared_ptr<DatagramTally> tally)
        : inner_(std::move(inner)), tally_(std::move(tally)) {}
    void setStateUpdateHandler(StateHandler handler) override { inner_->setStateUpdateHandler(std::move(handler)); }
    void start(QueuePtr queue) override { inner_->start(std::move(queue)); }
    void cancel() override { inner_->cancel(); }
    void receiveMessage(ReceiveCompletion completion) override {
        inner_->receiveMessage([tally = tally_, completion = std::move(completion)](
                                   std::optional<std::span<const uint8_t>> content,
                                   const std::optional<SocketError>& error) {
            // The completion runs before the count goes up. A waiter that sees the new count
            // therefore knows the receiver's completion has returned; counting first would let
            // simulated time move on too early. Errors without content are passed on but not
            // counted.
            if (completion) completion(content, error);
            if (content) tally->received.fetch_add(1);
        });
    }
    // Only datagrams the socket took count: a failed send never arrives.
    void send(std::span<const uint8_t> datagram, SendCompletion completion) override {
        inner_->send(datagram, [tally = tally_, completion = std::move(completion)](
                                   const std::optional<SocketError>& error) {
            if (!error) tally->sent.fetch_add(1);
            if (completion) completion(error);
        });
    }
    // The result is known on return, so the count is made here and not in a completion. It follows
    // the same rule as send: a datagram that failed isn't counted.
    std::optional<SocketError> sendNow(std::span<const uint8_t> datagram) override {
        auto error = inner_->sendNow(datagram);
        if (!error) tally_->sent.fetch_add(1);
        return error;
    }

private:
    std::shared_ptr<DatagramConnection> inner_;
    std::shared_ptr<DatagramTally> tally_;
};

}  // namespace

// Every connection the returned factory makes adds to the same tally, so a station that reconnects
// keeps one running total and the counters never restart.
DatagramConnectionFactory countingConnections(std::shared_ptr<DatagramTally> tally, DatagramConnectionFactory inner) {
    return [tally = std::move(tally), inner = std::move(inner)](const std::string& host, uint16_t port) {
        auto connection = inner ? inner(host, port) : makeUdpConnection(host, port);
        return std::static_pointer_cast<DatagramConnection>(
            std::make_shared<CountingConnection>(std::move(connection), tally));
    };
}

// Delegates to the constructor below, with the device's default options apart from the pacing.
VoiceStation::VoiceStation(Runtime& runtime, VirtualAudioDevice::Pacing pacing,
                           DatagramConnectionFactory connectionFactory)
    : VoiceStation(runtime, [pacing] {
          VirtualAudioDevice::Options options;
          options.pacing = pacing;
          return options;
      }(), std::move(connectionFactory)) {}

VoiceStation::VoiceStation(Runtime& runtime, VirtualAudioDevice::Options deviceOptions,
                           DatagramConnectionFactory connectionFactory) {
    // The order follows the dependencies: the engine needs the device and session, and the service
    // needs the engine and the same session. The tally already exists, since its member
    // initializer runs before this body. The recorders are attached last, before the caller can
    // reach the service to connect it.
    device = std::make_shared<VirtualAudioDevice>(deviceOptions);
    session = std::make_shared<AudioSession>();
    engine = std::make_shared<AudioUnitEngine>(runtime, device, session);
    service = std::make_shared<PTTService>(runtime, engine, session,
                                           countingConnections(datagrams, std::move(connectionFactory)));
    events.attach(*service);
}

// Gives up the station's hold on the service first, while the engine is still running, and stops
// the engine after that. Members are destroyed only after this body, so the engine, session and
// device are still there for both steps.
VoiceStation::~VoiceStation() {
    service.reset();
    engine->stop();
}

UserConfig configFor(const KZV21TestPeer& peer, std::string callSign, int64_t ssid, int64_t groupId) {
    return UserConfig{"127.0.0.1", peer.port(), std::move(callSign), ssid, groupId, std::nullopt};
}

// ---------------------------------------------------------------- driving simulated time

bool pumpUntil(SimulatedRuntime& runtime, const std::function<bool()>& done, std::chrono::milliseconds realTimeout) {
    const auto end = std::chrono::steady_clock::now() + realTimeout;
    for (;;) {
        // Due work runs before the condition is tested, so `done` sees the effect of events
        // already queued, and it is tested at least once even with a zero time-out. The short
        // sleep below leaves the socket threads time to queue more.
        runtime.runUntilIdle();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void callWhilePumping(SimulatedRuntime& runtime, const std::function<void()>& call, Duration advanceStep,
                      std::chrono::milliseconds realTimeout) {
    // The call needs a thread of its own because it blocks on work that this thread has to run.
    // Waiting on it here directly would leave both sides stuck.
    auto result = std::async(std::launch::async, call);
    const auto end = std::chrono::steady_clock::now() + realTimeout;
    while (result.wait_for(std::chrono::microseconds(200)) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() >= end) throw std::runtime_error("blocking call did not return");
        // With the default step of zero the clock stands still and just the work due now is run. A
        // positive step lets the call's own time-outs expire: at 100 ms a round, a 5 s time-out
        // passes after 50 rounds.
        runtime.advance(advanceStep);
    }
    // Handles what the call queued just before it returned, so the caller finds the runtime idle.
    // The get() that follows rethrows the call's exception.
    runtime.runUntilIdle();
    result.get();
}

void connectStation(SimulatedRuntime& runtime, VoiceStation& station, const KZV21TestPeer& peer,
                    const UserConfig& config) {
    // Both baselines are taken before connecting, so traffic from an earlier connection or another
    // station doesn't count as this station's first heartbeat or answer.
    const size_t before = peer.receivedCount();
    const auto heartbeatsBefore = station.events.heartbeats().size();
    callWhilePumping(runtime, [&] { station.service->connect(config); });
    // Keeps the simulated queues running while it waits: the first heartbeat
    // may still sit on one of them, posted by a socket thread after the
    // connect returned.
    const bool answered =
        pumpUntil(runtime, [&] { return peer.receivedCount() > before; }, std::chrono::seconds(10));
    if (!answered) throw std::runtime_error("no heartbeat reached the peer");
    // The answer (when the peer gives one) is handled at the current instant.
    pumpUntil(runtime, [&] { return station.events.heartbeats().size() > heartbeatsBefore; },
              std::chrono::milliseconds(200));
}

namespace {

// Steps the devices and the runtime through 10 ms periods for `d`, each at
// least `realPerPeriod` of real time, running `settle` (when given) before
// each period and once at the end.
void runPeriods(SimulatedRuntime& runtime, const std::vector<VirtualAudioDevice*>& devices, Duration d,
                std::chrono::microseconds realPerPeriod, const std::function<void()>& settle = {}) {
    constexpr Duration period = 10ms;
    // The end is fixed on the simulated clock. For a `d` of 25 ms the loop runs two full periods,
    // and the last advanceTo covers the remaining 5 ms without stepping the devices.
    const auto end = runtime.now() + d;
    auto due = std::chrono::steady_clock::now();
    while (runtime.now() + period <= end) {
        if (settle) settle();
        // Devices are stepped before the clock moves, so the work their audio queues is handled
        // within the same period.
        for (auto* device : devices) device->step(1);
        runtime.advance(period);
        due += realPerPeriod;
        std::this_thread::sleep_until(due);
        // Never let the pace fall behind for good: a slow build catches up
        // by running simulated time at its own speed.
        const auto now = std::chrono::steady_clock::now();
        if (due < now) due = now;
    }
    if (settle) settle();
    runtime.advanceTo(end);
}

}  // namespace

void runStationsFor(SimulatedRuntime& runtime, const std::vector<VirtualAudioDevice*>& devices, Duration d,
                    std::chrono::microseconds realPerPeriod) {
    runPeriods(runtime, devices, d, realPerPeriod);
}

void runStationsFor(SimulatedRuntime& runtime, const KZV21TestPeer& peer, const std::vector<VoiceStation*>& stations,
                    Duration d, std::chrono::microseconds realPerPeriod) {
    std::vector<VirtualAudioDevice*> devices;
    for (auto* s : stations) devices.push_back(s->device.get());
    // A datagram that never arrives (the kernel dropped it) costs the wait's
    // limit once and is then written off.
    uint64_t lostOutbound = 0, lostInbound = 0;
    // Datagrams still in flight, as {stations to peer, peer to stations}. What the peer dropped on
    // arrival and what was written off count as arrived. The counters are read one after another
    // while threads change them, so a difference that would go below zero is taken as zero instead
    // of wrapping round to a huge unsigned number.
    const auto pending = [&] {
        uint64_t sent = 0, received = 0;
        for (auto* s : stations) {
            sent += s->datagrams->sent.load();
            received += s->datagrams->received.load();
        }
        const uint64_t arrived = peer.receivedTotal() + peer.inboundDropped() + lostOutbound;
        const uint64_t handled = received + lostInbound;
        const uint64_t relayed = peer.sentTotal();
        return std::pair<uint64_t, uint64_t>{sent > arrived ? sent - arrived : 0,
                                             relayed > handled ? relayed - handled : 0};
    };
    const auto settle = [&] {
        if (pumpUntil(runtime, [&] { return pending() == std::pair<uint64_t, uint64_t>{0, 0}; },
                      std::chrono::milliseconds(500)))
            return;
        // Writes off what is still missing after 500 ms. With 12 sent and 10 arrived, lostOutbound
        // grows by 2, the next look finds 12 against 12, and later periods don't pay the wait
        // again.
        const auto [outbound, inbound] = pending();
        lostOutbound += outbound;
        lostInbound += inbound;
    };
    runPeriods(runtime, devices, d, realPerPeriod, settle);
}

size_t countOfType(const std::vector<KZV21TestPeer::Received>& records, uint8_t type) {
    size_t n = 0;
    for (const auto& r : records) n += r.type() == type ? 1 : 0;
    return n;
}

// ---------------------------------------------------------------- audio helpers

std::vector<int16_t> decodeRecordAudio(const Bytes& audio, AudioCodec codec) {
    if (codec == AudioCodec::g711) return G711Codec::decode(audio);
    // One decoder serves all the frames, because Opus carries state from frame to frame. A frame
    // that fails to decode adds no samples, so the result gets shorter and no silence fills the
    // gap.
    OpusCodec decoder(true);
    std::vector<int16_t> pcm;
    for (const auto frame : archivedOpusFrames(audio)) {
        try {
            const auto samples = decoder.decodeSamples(frame);
            pcm.insert(pcm.end(), samples.begin(), samples.end());
        } catch (const OpusError&) {
        }
    }
    return pcm;
}

std::vector<float> toFloat(const std::vector<int16_t>& samples) {
    std::vector<float> out(samples.size());
    // Dividing by 32768 maps -32768 to exactly -1.0 and 16384 to 0.5, while 32767 stays just below
    // 1.0.
    for (size_t i = 0; i < samples.size(); ++i) out[i] = static_cast<float>(samples[i]) / 32768.0f;
    return out;
}

}  // namespace ptt::test
