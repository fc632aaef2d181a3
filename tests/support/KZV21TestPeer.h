#pragma once

// A small KZV21 voice server for tests, on 127.0.0.1 only. It answers
// heartbeats with a heartbeat of its own identity, relays voice and text
// datagrams unchanged to the other clients of the sender's group (voice
// neither from nor to a station muted that way), records
// everything it receives (with the traffic-class byte it arrived with), sends
// scripted datagrams, and can drop, delay, duplicate or reorder what it sends
// at rates the test sets (seeded, so runs repeat). It can be stopped and
// started again on the same port, like a voice server that restarts.
//
// It runs on real threads and real time, independent of any Runtime.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "KZV21TestCodec.h"

namespace ptt::test {

using SteadyTime = std::chrono::steady_clock::time_point;

// An IPv4 address and port, both in host order.
struct Endpoint {
    uint32_t address = 0x7F000001;  // 127.0.0.1
    uint16_t port = 0;

    std::string toString() const;
    auto operator<=>(const Endpoint&) const = default;
};

// A plain UDP socket bound to 127.0.0.1 on an ephemeral port, for tests that
// need a second sender or a bare receiver.
class LoopbackSocket {
public:
    LoopbackSocket();
    ~LoopbackSocket();
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    Endpoint endpoint() const { return {0x7F000001, port_}; }
    bool sendTo(const Endpoint& to, std::span<const uint8_t> bytes);
    // One datagram, or nothing when none came within the time-out.
    std::optional<std::vector<uint8_t>> receive(std::chrono::milliseconds timeout, Endpoint* from = nullptr);
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

class KZV21TestPeer {
public:
    struct Options {
        std::string callSign = "SERVER";  // identity of the heartbeat answers
        uint8_t ssid = 1;
        bool answerHeartbeats = true;
        bool relay = true;
        uint16_t port = 0;  // 0: an ephemeral port
        // Keep every datagram received and sent for assertions; benchmarks
        // turn it off and read only the totals.
        bool keepRecords = true;
    };

    // Applied to every datagram the peer sends (answers, relays, scripted).
    struct Impairment {
        double dropRate = 0;       // share of datagrams not sent
        double duplicateRate = 0;  // share sent twice
        double reorderRate = 0;    // share held back and sent after the next one to the same client
        std::chrono::milliseconds delay{0};   // added to every datagram
        std::chrono::milliseconds jitter{0};  // plus a uniform random share of this
        // A held-back datagram with no successor is sent after this long.
        std::chrono::milliseconds reorderHoldLimit{200};
    };

    struct Received {
        std::vector<uint8_t> bytes;
        std::optional<kzv21::Datagram> datagram;  // when at least 48 bytes long
        Endpoint from;
        SteadyTime at;
        int trafficClass = -1;  // the IP TOS byte, when the kernel reported it

        bool isValid() const { return datagram && datagram->hasValidMagic(); }
        uint8_t type() const { return datagram ? datagram->type : 0; }
    };

    struct Sent {
        std::vector<uint8_t> bytes;
        Endpoint to;
        SteadyTime at;
    };

    KZV21TestPeer();
    explicit KZV21TestPeer(Options options);
    ~KZV21TestPeer();
    KZV21TestPeer(const KZV21TestPeer&) = delete;
    KZV21TestPeer& operator=(const KZV21TestPeer&) = delete;

    uint16_t port() const;
    Endpoint endpoint() const { return {0x7F000001, port()}; }

    // stop() closes the socket (datagrams to the port then get "port
    // unreachable"); start() binds the same port again. Known clients are
    // forgotten, as by a server that restarts; records stay.
    void stop();
    void start();
    bool isRunning() const;

    // ---- what arrived ----
    std::vector<Received> received() const;
    std::vector<Received> receivedOfType(uint8_t type) const;
    size_t receivedCount() const;
    // Every datagram received (not dropped) and sent since construction, kept or not.
    uint64_t receivedTotal() const;
    uint64_t sentTotal() const;
    void clearReceived();
    // Waits (real time) until the records satisfy the predicate.
    bool waitUntil(const std::function<bool(const std::vector<Received>&)>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    bool waitForCount(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Datagrams that arrived and were thrown away by the inbound drop rate.
    uint64_t inboundDropped() const;

    // ---- clients and groups ----
    // Senders of valid datagrams since the last start, in order of first contact.
    std::vector<Endpoint> clients() const;
    std::optional<Endpoint> clientOf(const std::string& stationKey) const;
    // Groups by station key ("CALL-SSID"); every station starts in group 0.
    void setGroup(const std::string& stationKey, int group);
    // A station whose receiving is muted gets no voice relayed to it; one
    // whose transmitting is muted has its voice relayed to nobody. Texts
    // pass either way. Every station starts with neither.
    void setMuted(const std::string& stationKey, bool receiving, bool transmitting);

    // ---- sending ----
    void sendTo(const Endpoint& to, std::span<const uint8_t> bytes);
    void sendTo(const Endpoint& to, const kzv21::Datagram& datagram) { sendTo(to, datagram.encode()); }
    // To every known client.
    void sendToAll(std::span<const uint8_t> bytes);
    void sendToAll(const kzv21::Datagram& datagram) { sendToAll(datagram.encode()); }
    std::vector<Sent> sent() const;

    void setImpairment(const Impairment& impairment, uint32_t seed = 1);
    void setInboundDropRate(double rate, uint32_t seed = 1);

private:
    struct Outgoing {
        SteadyTime due;
        uint64_t order;
        Endpoint to;
        std::vector<uint8_t> bytes;
    };
    struct Held {
        Endpoint to;
        std::vector<uint8_t> bytes;
        SteadyTime since;
    };

    void run(int fd, int wakeFd);
    void handleIncoming(std::vector<uint8_t> bytes, const Endpoint& from, int tos);
    // Applies the impairment; call with mutex_ held.
    void enqueueLocked(const Endpoint& to, std::vector<uint8_t> bytes);
    void scheduleLocked(const Endpoint& to, std::vector<uint8_t> bytes, SteadyTime due);
    void transmitLocked(const Endpoint& to, const std::vector<uint8_t>& bytes);
    void flushDueLocked(SteadyTime now);
    std::optional<SteadyTime> nextDueLocked() const;
    void wake() const;
    void wakeLocked() const;

    Options options_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    int fd_ = -1;
    int wakeFd_ = -1;
    uint16_t port_ = 0;
    bool running_ = false;
    std::thread thread_;

    std::vector<Received> received_;
    std::vector<Sent> sent_;
    std::vector<Endpoint> clients_;
    std::map<Endpoint, std::string> stationOf_;
    std::map<std::string, int> groups_;
    std::set<std::string> receiveMuted_;
    std::set<std::string> transmitMuted_;
    uint64_t inboundDropped_ = 0;
    uint64_t receivedTotal_ = 0;
    uint64_t sentTotal_ = 0;

    Impairment impairment_;
    std::mt19937 outRng_{1};
    double inboundDropRate_ = 0;
    std::mt19937 inRng_{1};
    std::vector<Outgoing> queue_;
    uint64_t nextOrder_ = 0;
    std::map<Endpoint, Held> held_;
};

// Entries of /proc/self/fd: the process's open file descriptors.
size_t countOpenFileDescriptors();
// Entries of /proc/self/task: the process's threads.
size_t countThreads();

}  // namespace ptt::test
