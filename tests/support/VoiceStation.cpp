#include "support/VoiceStation.h"

#include <future>
#include <stdexcept>
#include <thread>

#include "PTTCodec/G711Codec.h"
#include "PTTInfra/Audio/OpusCodec.h"

namespace ptt::test {

// ---------------------------------------------------------------- events

void ServiceEvents::attach(PTTService& service) {
    service.setOnStateChanged([this](const PTTServiceState& s) {
        std::lock_guard lock(mutex_);
        states_.push_back(s);
    });
    service.setOnSpeakerChanged([this](const std::optional<std::string>& s) {
        std::lock_guard lock(mutex_);
        speakers_.push_back(s);
    });
    service.setOnCallEnded([this](const CallRecord& r) {
        std::lock_guard lock(mutex_);
        records_.push_back(r);
    });
    service.setOnTextReceived([this](const TextMessage& m) {
        std::lock_guard lock(mutex_);
        texts_.push_back(m);
    });
    service.setOnHeartbeatReceived(
        [this](const std::string& callSign, int64_t ssid, std::optional<double> lat, std::optional<double> lon) {
            std::lock_guard lock(mutex_);
            heartbeats_.push_back({callSign, ssid, lat, lon});
        });
    service.setOnVolumeLevel([this](float level) {
        std::lock_guard lock(mutex_);
        volumeLevels_.push_back(level);
    });
}

std::vector<PTTServiceState> ServiceEvents::states() const {
    std::lock_guard lock(mutex_);
    return states_;
}
std::vector<std::optional<std::string>> ServiceEvents::speakers() const {
    std::lock_guard lock(mutex_);
    return speakers_;
}
std::vector<CallRecord> ServiceEvents::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}
std::vector<TextMessage> ServiceEvents::texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
}
std::vector<ServiceEvents::Heartbeat> ServiceEvents::heartbeats() const {
    std::lock_guard lock(mutex_);
    return heartbeats_;
}
std::vector<float> ServiceEvents::volumeLevels() const {
    std::lock_guard lock(mutex_);
    return volumeLevels_;
}
size_t ServiceEvents::stateCount(PTTServiceState::Kind kind) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& s : states_) n += s.kind() == kind ? 1 : 0;
    return n;
}
void ServiceEvents::clear() {
    std::lock_guard lock(mutex_);
    states_.clear();
    speakers_.clear();
    records_.clear();
    texts_.clear();
    heartbeats_.clear();
    volumeLevels_.clear();
}

// ---------------------------------------------------------------- station

VoiceStation::VoiceStation(Runtime& runtime, VirtualAudioDevice::Pacing pacing,
                           DatagramConnectionFactory connectionFactory) {
    VirtualAudioDevice::Options options;
    options.pacing = pacing;
    device = std::make_shared<VirtualAudioDevice>(options);
    session = std::make_shared<AudioSession>();
    engine = std::make_shared<AudioUnitEngine>(runtime, device, session);
    service = PTTService::create(runtime, engine, session, std::move(connectionFactory));
    events.attach(*service);
}

VoiceStation::~VoiceStation() {
    // The recorders point into this station: nothing may raise them later.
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
        runtime.runUntilIdle();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void callWhilePumping(SimulatedRuntime& runtime, const std::function<void()>& call, Duration advanceStep,
                      std::chrono::milliseconds realTimeout) {
    auto result = std::async(std::launch::async, call);
    const auto end = std::chrono::steady_clock::now() + realTimeout;
    while (result.wait_for(std::chrono::microseconds(200)) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() >= end) throw std::runtime_error("blocking call did not return");
        runtime.advance(advanceStep);
    }
    runtime.runUntilIdle();
    result.get();
}

void connectStation(SimulatedRuntime& runtime, VoiceStation& station, const KZV21TestPeer& peer,
                    const UserConfig& config) {
    const size_t before = peer.receivedCount();
    const auto heartbeatsBefore = station.events.heartbeats().size();
    callWhilePumping(runtime, [&] { station.service->connect(config); });
    const bool answered = peer.waitUntil([&](const auto& records) { return records.size() > before; });
    if (!answered) throw std::runtime_error("no heartbeat reached the peer");
    // The answer (when the peer gives one) is handled at the current instant.
    pumpUntil(runtime, [&] { return station.events.heartbeats().size() > heartbeatsBefore; },
              std::chrono::milliseconds(200));
}

void runStationsFor(SimulatedRuntime& runtime, const std::vector<VirtualAudioDevice*>& devices, Duration d,
                    std::chrono::microseconds realPerPeriod) {
    constexpr Duration period = 10ms;
    const auto end = runtime.now() + d;
    auto due = std::chrono::steady_clock::now();
    while (runtime.now() + period <= end) {
        for (auto* device : devices) device->step(1);
        runtime.advance(period);
        due += realPerPeriod;
        std::this_thread::sleep_until(due);
        // Never let the pace fall behind for good: a slow build catches up
        // by running simulated time at its own speed.
        const auto now = std::chrono::steady_clock::now();
        if (due < now) due = now;
    }
    runtime.advanceTo(end);
}

size_t countOfType(const std::vector<KZV21TestPeer::Received>& records, uint8_t type) {
    size_t n = 0;
    for (const auto& r : records) n += r.type() == type ? 1 : 0;
    return n;
}

// ---------------------------------------------------------------- audio helpers

std::vector<int16_t> decodeRecordAudio(const Bytes& audio, AudioCodec codec) {
    if (codec == AudioCodec::g711) return G711Codec::decode(audio);
    OpusCodec decoder(true);
    std::vector<int16_t> pcm;
    size_t at = 0;
    while (audio.size() - at >= 2) {
        const size_t length = size_t{audio[at]} | (size_t{audio[at + 1]} << 8);
        if (length == 0 || at + 2 + length > audio.size()) break;
        const auto frame = std::span<const uint8_t>(audio).subspan(at + 2, length);
        try {
            const auto samples = decoder.decodeSamples(frame);
            pcm.insert(pcm.end(), samples.begin(), samples.end());
        } catch (const OpusError&) {
        }
        at += 2 + length;
    }
    return pcm;
}

std::vector<float> toFloat(const std::vector<int16_t>& samples) {
    std::vector<float> out(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) out[i] = static_cast<float>(samples[i]) / 32768.0f;
    return out;
}

}  // namespace ptt::test
