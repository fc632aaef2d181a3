#pragma once

#include <atomic>

// A voice station for tests: a virtual sound device, its audio session, the
// real audio engine and a PTTService on top, with everything the service
// reports recorded. Plus the helpers that let blocking service calls and
// real loopback sockets work with a SimulatedRuntime.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PTTInfra/Audio/AudioSession.h"
#include "PTTInfra/Audio/AudioUnitEngine.h"
#include "PTTInfra/Audio/VirtualAudioDevice.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"
#include "PTTInfra/Services/PTTService.h"
#include "support/KZV21TestPeer.h"

namespace ptt::test {

// Everything a service reports through its callbacks, in order, from
// whatever thread raised it. The recorders share what they record, so a
// callback raised late (by a task still finishing) never outlives it.
class ServiceEvents {
public:
    struct Heartbeat {
        std::string callSign;
        int64_t ssid = 0;
        std::optional<double> latitude;
        std::optional<double> longitude;
    };

    // Installs recorders for every callback of `service`.
    void attach(PTTService& service);

    std::vector<PTTServiceState> states() const;
    std::vector<std::optional<std::string>> speakers() const;
    std::vector<CallRecord> records() const;
    std::vector<TextMessage> texts() const;
    std::vector<Heartbeat> heartbeats() const;
    std::vector<float> volumeLevels() const;
    size_t stateCount(PTTServiceState::Kind kind) const;
    void clear();

private:
    struct Log {
        mutable std::mutex mutex;
        std::vector<PTTServiceState> states;
        std::vector<std::optional<std::string>> speakers;
        std::vector<CallRecord> records;
        std::vector<TextMessage> texts;
        std::vector<Heartbeat> heartbeats;
        std::vector<float> volumeLevels;
    };
    template <class F>
    auto read(F&& f) const {
        std::lock_guard lock(log_->mutex);
        return f(*log_);
    }
    std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

// What a station's connections have sent and handed over (each datagram
// once its receive completion ran), so that a test on real sockets can wait
// for the traffic in flight instead of a fixed time.
struct DatagramTally {
    std::atomic<uint64_t> sent{0};
    std::atomic<uint64_t> received{0};
};

// Wraps the connections `inner` makes (real UDP when empty) so that they
// count into `tally`.
DatagramConnectionFactory countingConnections(std::shared_ptr<DatagramTally> tally,
                                              DatagramConnectionFactory inner = {});

struct VoiceStation {
    // A manually stepped device unless `pacing` says otherwise.
    explicit VoiceStation(Runtime& runtime,
                          VirtualAudioDevice::Pacing pacing = VirtualAudioDevice::Pacing::manual,
                          DatagramConnectionFactory connectionFactory = {});
    // On a virtual device built with these options (its voice processing,
    // its pacing).
    VoiceStation(Runtime& runtime, VirtualAudioDevice::Options deviceOptions,
                 DatagramConnectionFactory connectionFactory = {});
    ~VoiceStation();

    std::shared_ptr<VirtualAudioDevice> device;
    std::shared_ptr<AudioSession> session;
    std::shared_ptr<AudioUnitEngine> engine;
    std::shared_ptr<PTTService> service;
    ServiceEvents events;
    std::shared_ptr<DatagramTally> datagrams = std::make_shared<DatagramTally>();
};

// The configuration that reaches `peer` on loopback.
UserConfig configFor(const KZV21TestPeer& peer, std::string callSign, int64_t ssid, int64_t groupId = 7);

// Runs the simulated runtime's due work (without moving its clock) until
// `done` holds or `realTimeout` of real time has passed; answers whether it
// held. Lets events of real sockets, which their threads queue onto the
// runtime, be handled.
bool pumpUntil(SimulatedRuntime& runtime, const std::function<bool()>& done,
               std::chrono::milliseconds realTimeout = std::chrono::seconds(5));

// Runs `call` on a helper thread while this thread runs the runtime's due
// work, until the call returns; its exception is rethrown here. For blocking
// calls that wait on the runtime's queues (connect). With `advanceStep` the
// simulated clock moves by that much per round, for calls that wait on a
// time-out.
void callWhilePumping(SimulatedRuntime& runtime, const std::function<void()>& call,
                      Duration advanceStep = Duration::zero(),
                      std::chrono::milliseconds realTimeout = std::chrono::seconds(20));

// Connects the station's service to `peer` and waits until the peer has its
// first heartbeat (and the answer, if the peer answers, has been handled).
void connectStation(SimulatedRuntime& runtime, VoiceStation& station, const KZV21TestPeer& peer,
                    const UserConfig& config);

// Steps every device one I/O period (10 ms) and runs the runtime through
// that period, for `d`. Each period takes at least `realPerPeriod` of real
// time, so that datagrams on loopback arrive in step with simulated time.
void runStationsFor(SimulatedRuntime& runtime, const std::vector<VirtualAudioDevice*>& devices, Duration d,
                    std::chrono::microseconds realPerPeriod = std::chrono::microseconds(1000));

// The same for stations that talk only through `peer`; before each period
// it also waits (real time, with a generous limit) until every datagram the
// stations sent has reached the peer and every one the peer has sent has
// been handled, so that a loaded machine, whose socket threads lag behind,
// does not stretch the gaps between datagrams in simulated time. What the
// peer holds back on purpose (delay, jitter, reordering) is not waited for.
void runStationsFor(SimulatedRuntime& runtime, const KZV21TestPeer& peer, const std::vector<VoiceStation*>& stations,
                    Duration d, std::chrono::microseconds realPerPeriod = std::chrono::microseconds(1000));

// Datagrams of one type among the peer's records (for predicates of
// KZV21TestPeer::waitUntil, which runs them under the peer's lock: they must
// not call the peer).
size_t countOfType(const std::vector<KZV21TestPeer::Received>& records, uint8_t type);

// The G.711 record or payload bytes as PCM; the Opus form (each frame after
// its 2-byte little-endian length) decoded frame by frame. Nothing decodable
// after a bad length.
std::vector<int16_t> decodeRecordAudio(const Bytes& audio, AudioCodec codec);

// 16-bit samples as floats on the full scale.
std::vector<float> toFloat(const std::vector<int16_t>& samples);

// A voice server that never answers heartbeats, for the silence rules.
inline KZV21TestPeer::Options silentPeer() {
    KZV21TestPeer::Options o;
    o.answerHeartbeats = false;
    return o;
}

}  // namespace ptt::test
