#pragma once

// The local demo's talking station: a station of its own on a KZV21 voice
// server on 127.0.0.1 that, like an operator in a group, talks a short
// phrase every so often (G.711 or Opus), sends a text now and then, and
// reports a position that moves: in its heartbeats and as "[loc]" texts,
// going round a circle.
//
// It runs on a thread of its own and in real time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/KZV21TestPeer.h"

namespace ptt::test {

class DemoStation {
public:
    struct Options {
        uint16_t serverPort = 0;  // the voice server on 127.0.0.1
        std::string callSign = "DEMO9";
        uint8_t ssid = 3;
        bool opus = false;  // else G.711
        // From the start, then every interval; zero: never.
        std::chrono::milliseconds phraseInterval{20000};
        std::chrono::milliseconds textInterval{90000};
        std::chrono::milliseconds positionInterval{5000};
        std::chrono::milliseconds firstPhraseAfter{4000};
        // The circle the station goes round, once per `lapTime`.
        double centreLatitude = 39.1256;
        double centreLongitude = 117.1901;
        double radiusMetres = 600;
        std::chrono::seconds lapTime{600};
    };

    explicit DemoStation(Options options);
    ~DemoStation();
    DemoStation(const DemoStation&) = delete;
    DemoStation& operator=(const DemoStation&) = delete;

    std::string stationKey() const { return options_.callSign + "-" + std::to_string(options_.ssid); }
    uint64_t phrasesTalked() const { return phrases_.load(); }
    uint64_t textsSent() const { return texts_.load(); }
    uint64_t positionsSent() const { return positions_.load(); }

    // The phrase as 16 kHz samples: syllables of a voiced sound with a
    // falling pitch, about two seconds.
    static std::vector<int16_t> phraseSamples();
    // The position at `elapsed` from the start.
    static std::pair<double, double> positionAt(const Options& options, std::chrono::milliseconds elapsed);

private:
    void run();
    void send(const kzv21::Datagram& datagram);

    const Options options_;
    LoopbackSocket socket_;
    const Endpoint server_;
    std::vector<std::vector<uint8_t>> frames_;  // the phrase, one payload per 20 ms
    uint16_t seq_ = 0;
    std::atomic<uint64_t> phrases_{0};
    std::atomic<uint64_t> texts_{0};
    std::atomic<uint64_t> positions_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace ptt::test
