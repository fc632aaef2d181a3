#pragma once

// A remote radio interface for tests and demos: a station of its own that
// speaks through a KZV21 voice server on 127.0.0.1 like any other (it
// announces itself with heartbeats and exchanges text datagrams), and
// answers the radio-control texts ("[json]" and a JSON object with "kind"
// "radio") of the app's radio panel as a transceiver behind it would:
//
//   app_active   "hello" to a station heard for the first time, then "state"
//   get_param    "ack" with the parameter's text in "data"
//   set_freq     "ack", then "state" with the new frequency
//   set_mode     "ack", then "state" with the new mode
//   set_param    "ack"; the value is kept for the next get_param
//
// It can misbehave: stay silent, answer with keys of the wrong types, flood
// the group with states, fail the requests of one op; and the test can send
// any text it likes. Everything it receives is recorded.
//
// It runs on a thread of its own and in real time, independent of any
// Runtime.

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/KZV21TestPeer.h"

namespace ptt::test {

class RadioInterfacePeer {
public:
    enum class Behaviour {
        normal,
        silent,      // answers nothing
        wrongTypes,  // answers with every key of a wrong JSON type
        flood,       // answers each app_active with floodCount states
    };

    struct Options {
        uint16_t serverPort = 0;  // the voice server on 127.0.0.1
        std::string callSign = "RADIO";
        uint8_t ssid = 9;
        std::string model = "FTDX10";
        std::vector<std::string> modes{"LSB", "USB", "CW", "AM", "FM", "RTTY", "DATA"};
        uint64_t lowHz = 30000;
        uint64_t highHz = 75000000;
        Behaviour behaviour = Behaviour::normal;
        int floodCount = 200;
        std::chrono::milliseconds heartbeatInterval{2000};
        // Off: messages are answered but not kept (a demo that runs for hours).
        bool keepReceived = true;
    };

    // The transceiver behind the interface.
    struct Radio {
        uint64_t hz = 7050000;
        std::string mode = "LSB";
        int64_t bandwidthHz = 2400;
        bool tx = false;
        int64_t sMeter = 5;
        int64_t powerPct = 100;
        double swr = 1.2;
        // What get_param answers in "data", by parameter name.
        std::map<std::string, std::string> params{{"power", "100"}, {"agc", "fast"},  {"dnr", "false"},
                                                  {"dnr_level", "1"}, {"nb", "false"},  {"preamp", "amp1"},
                                                  {"comp", "false"},  {"comp_level", "50"}};
    };

    explicit RadioInterfacePeer(Options options);
    ~RadioInterfacePeer();
    RadioInterfacePeer(const RadioInterfacePeer&) = delete;
    RadioInterfacePeer& operator=(const RadioInterfacePeer&) = delete;

    std::string stationKey() const { return options_.callSign + "-" + std::to_string(options_.ssid); }

    // ---- the radio and how the interface answers
    Radio radio() const;
    void setRadio(const Radio& radio);
    void setBehaviour(Behaviour behaviour);
    // Requests of `op` are answered "ok": false with `err` (empty: no more).
    void failRequests(const std::string& op, const std::string& err);

    // ---- sending (to every other station of the group)
    void sendText(const std::string& text);
    void sendMessage(const nlohmann::json& message);  // "[json]" + compact JSON
    void sendHello();
    void sendState();
    void sendEvent(const std::string& name, const nlohmann::json& detail);
    // The radio messages above as they are built, for a test's own use.
    nlohmann::json helloMessage() const;
    nlohmann::json stateMessage() const;

    // ---- what arrived: every radio message, parsed, with its sender
    struct Received {
        std::string from;  // "CALL-SSID"
        nlohmann::json message;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Received> received() const;
    std::vector<Received> receivedOp(const std::string& op) const;
    size_t receivedCount() const;
    void clearReceived();
    bool waitUntil(const std::function<bool(const std::vector<Received>&)>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Texts sent in all (answers, floods and the test's own).
    uint64_t sentTotal() const { return sentTotal_.load(); }

private:
    void run();
    void handleDatagram(const std::vector<uint8_t>& bytes);
    void answer(const std::string& from, const nlohmann::json& message);
    void ack(const nlohmann::json& req, bool ok, const std::optional<std::string>& err,
             const std::optional<std::string>& data);
    void sendHeartbeat();

    const Options options_;
    LoopbackSocket socket_;
    const Endpoint server_;
    std::atomic<uint16_t> seq_{0};
    std::atomic<uint64_t> sentTotal_{0};

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Radio radio_;
    Behaviour behaviour_;
    std::map<std::string, std::string> failures_;  // op -> err
    std::set<std::string> greeted_;
    std::vector<Received> received_;

    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace ptt::test
