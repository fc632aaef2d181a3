/*
 * Plays a radio interface against a voice server on 127.0.0.1. One thread alternates between
 * heartbeats and receiving; a text that holds a radio message is recorded, waiters are woken, and
 * then it is answered on that same thread. Tests call the setters and senders from their own
 * threads, so the radio, the behaviour, the failures, the greeted stations and the record share
 * one mutex, while the counters are atomic. That mutex is not recursive and the builders of hello
 * and state take it themselves, so it has to be released before either is sent.
 */
#include "support/RadioInterfacePeer.h"

#include <string_view>

#include "support/KZV21TestCodec.h"

namespace ptt::test {

namespace {

constexpr std::string_view kPrefix = "[json]";

// The text a parameter's value is kept as, whatever JSON type it came in.
std::string paramText(const nlohmann::json& value) {
    // A string is taken bare, because dump() would put quotes round it: "fast" is kept as fast,
    // while the number 50 becomes the text 50.
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

// A key's text; empty when absent or of another type.
std::string textOf(const nlohmann::json& message, const char* key) {
    const auto it = message.find(key);
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// The port and the behaviour are read from options_, not from the moved parameter; this relies on
// options_ being declared before server_ and behaviour_.
RadioInterfacePeer::RadioInterfacePeer(Options options)
    : options_(std::move(options)), server_{0x7F000001, options_.serverPort}, behaviour_(options_.behaviour) {
    // Sent before the thread starts, so a heartbeat precedes every text of this peer; run() sends
    // the next one an interval later.
    sendHeartbeat();
    thread_ = std::thread([this] { run(); });
}

RadioInterfacePeer::~RadioInterfacePeer() {
    // run() looks at the flag between datagrams, so an answer already under way, a flood included,
    // is finished before the join returns.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

// ---- the radio

RadioInterfacePeer::Radio RadioInterfacePeer::radio() const {
    std::lock_guard lock(mutex_);
    return radio_;
}

void RadioInterfacePeer::setRadio(const Radio& radio) {
    std::lock_guard lock(mutex_);
    // Replaces the whole radio, its parameters too, and sends nothing: a test that wants the group
    // to hear of it calls sendState().
    radio_ = radio;
}

void RadioInterfacePeer::setBehaviour(Behaviour behaviour) {
    std::lock_guard lock(mutex_);
    behaviour_ = behaviour;
}

void RadioInterfacePeer::failRequests(const std::string& op, const std::string& err) {
    std::lock_guard lock(mutex_);
    if (err.empty()) {
        failures_.erase(op);
    } else {
        failures_[op] = err;
    }
}

// ---- sending

void RadioInterfacePeer::sendText(const std::string& text) {
    // The test's thread and the answering thread may send at once; the atomic step gives them
    // different numbers, though the higher one may leave first. After 65535 comes 0.
    const uint16_t seq = seq_++;
    kzv21::Datagram datagram = kzv21::text(options_.callSign, options_.ssid, text);
    datagram.seq = seq;
    socket_.sendTo(server_, datagram.encode());
    // Counts texts only; heartbeats do not pass through here.
    ++sentTotal_;
}

void RadioInterfacePeer::sendMessage(const nlohmann::json& message) {
    sendText(std::string(kPrefix) + message.dump());
}

nlohmann::json RadioInterfacePeer::helloMessage() const {
    std::lock_guard lock(mutex_);
    // "kind" and "op" stay right so that the message is still taken for a hello; the model is a
    // number, the modes mix text with a number, and the range starts below zero.
    if (behaviour_ == Behaviour::wrongTypes) {
        return {{"kind", "radio"}, {"op", "hello"}, {"radio_model", 10},
                {"radio_caps", {{"modes", {"USB", 1}}, {"freq_range_hz", {-1, 5}}}}};
    }
    return {{"kind", "radio"},
            {"op", "hello"},
            {"radio_model", options_.model},
            {"radio_caps", {{"modes", options_.modes}, {"freq_range_hz", {options_.lowHz, options_.highHz}}}}};
}

nlohmann::json RadioInterfacePeer::stateMessage() const {
    std::lock_guard lock(mutex_);
    // The values keep some sense in the wrong form: 7050000 Hz goes out as the text "7050000" and
    // tx as the number 1. The mode is still a text, but an empty one.
    if (behaviour_ == Behaviour::wrongTypes) {
        return {{"kind", "radio"}, {"op", "state"},  {"hz", std::to_string(radio_.hz)}, {"mode", ""},
                {"bw", 2400.5},    {"tx", 1},        {"smeter", true},                 {"power_pct", "100"},
                {"swr", "1.5"}};
    }
    return {{"kind", "radio"},     {"op", "state"},      {"hz", radio_.hz},         {"mode", radio_.mode},
            {"bw", radio_.bandwidthHz}, {"tx", radio_.tx}, {"smeter", radio_.sMeter}, {"power_pct", radio_.powerPct},
            {"swr", radio_.swr}};
}

void RadioInterfacePeer::sendHello() { sendMessage(helloMessage()); }

void RadioInterfacePeer::sendState() { sendMessage(stateMessage()); }

void RadioInterfacePeer::sendEvent(const std::string& name, const nlohmann::json& detail) {
    sendMessage({{"kind", "radio"}, {"op", "event"}, {"name", name}, {"detail", detail}});
}

void RadioInterfacePeer::sendHeartbeat() {
    socket_.sendTo(server_, kzv21::heartbeat(options_.callSign, options_.ssid).encode());
}

// ---- receiving

void RadioInterfacePeer::run() {
    auto nextHeartbeat = std::chrono::steady_clock::now() + options_.heartbeatInterval;
    while (!stopping_) {
        if (std::chrono::steady_clock::now() >= nextHeartbeat) {
            sendHeartbeat();
            // Stepped from the planned time, not from now, so the pace does not drift; after a
            // long answer the overdue heartbeats go out one per pass.
            nextHeartbeat += options_.heartbeatInterval;
        }
        // The short wait lets the loop return to the heartbeat and the stop flag when nothing
        // arrives.
        if (auto bytes = socket_.receive(std::chrono::milliseconds(20))) handleDatagram(*bytes);
    }
}

void RadioInterfacePeer::handleDatagram(const std::vector<uint8_t>& bytes) {
    const auto datagram = kzv21::Datagram::decode(bytes);
    if (!datagram || !datagram->hasValidMagic() || datagram->type != kzv21::kText) return;
    const std::string text(datagram->payload.begin(), datagram->payload.end());
    if (!text.starts_with(kPrefix)) return;
    // With exceptions off, malformed JSON gives a discarded value, which is no object and is
    // dropped below, instead of a throw that would end the process from this thread.
    const nlohmann::json message = nlohmann::json::parse(text.substr(kPrefix.size()), nullptr, false);
    // The object test has to come first, since value() throws on anything else. A missing "kind"
    // reads as null and so does not match.
    if (!message.is_object() || message.value("kind", nlohmann::json()) != "radio") return;
    const std::string from = datagram->stationKey();
    {
        // Recorded before it is answered, so whoever has seen the answer finds the request in the
        // record.
        std::lock_guard lock(mutex_);
        if (options_.keepReceived) received_.push_back({from, message, std::chrono::steady_clock::now()});
    }
    changed_.notify_all();
    answer(from, message);
}

// The order of the checks decides what wins: silence first, then the two app_ ops, then a failure
// set for the op, then wrong types. So failRequests() has no effect on app_active or app_inactive,
// and a silent peer does not forget a station that leaves.
void RadioInterfacePeer::answer(const std::string& from, const nlohmann::json& message) {
    const auto opValue = message.value("op", nlohmann::json());
    if (!opValue.is_string()) return;
    const std::string op = opValue.get<std::string>();
    // Echoed in the ack just as it came, whatever its type; null when absent.
    const nlohmann::json req = message.value("req", nlohmann::json());
    Behaviour behaviour;
    std::optional<std::string> failure;
    {
        std::lock_guard lock(mutex_);
        behaviour = behaviour_;
        if (auto it = failures_.find(op); it != failures_.end()) failure = it->second;
    }
    if (behaviour == Behaviour::silent) return;

    if (op == "app_active") {
        bool first = false;
        {
            std::lock_guard lock(mutex_);
            // insert() reports true only for a station not yet in the set, so a repeated
            // app_active brings no second hello until app_inactive has removed it.
            first = greeted_.insert(from).second;
        }
        if (first) sendHello();
        const int states = behaviour == Behaviour::flood ? options_.floodCount : 1;
        for (int i = 0; i < states; ++i) sendState();
        return;
    }
    if (op == "app_inactive") {
        std::lock_guard lock(mutex_);
        greeted_.erase(from);
        return;
    }
    // Checked before the op is carried out, so a failed set_freq leaves the frequency as it was.
    if (failure) {
        ack(req, false, failure, std::nullopt);
        return;
    }
    if (behaviour == Behaviour::wrongTypes) {
        // "ok" as a text, "data" as a number.
        sendMessage({{"kind", "radio"}, {"op", "ack"}, {"req", req}, {"ok", "true"}, {"data", 40}});
        return;
    }
    if (op == "get_param") {
        const std::string name = textOf(message, "param");
        std::optional<std::string> data;
        {
            std::lock_guard lock(mutex_);
            if (auto it = radio_.params.find(name); it != radio_.params.end()) data = it->second;
        }
        if (data) {
            ack(req, true, std::nullopt, data);
        } else {
            ack(req, false, "unknown param", std::nullopt);
        }
    } else if (op == "set_freq") {
        const auto hz = message.value("hz", nlohmann::json());
        // The parser keeps whole numbers from zero up as unsigned, so 7100000 passes, while -1,
        // 7100000.5 and "7100000" are refused.
        if (!hz.is_number_unsigned()) {
            ack(req, false, "bad hz", std::nullopt);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            radio_.hz = hz.get<uint64_t>();
        }
        ack(req, true, std::nullopt, std::nullopt);
        // Follows the ack and is built after the new value was stored, so it carries the new
        // frequency.
        sendState();
    } else if (op == "set_mode") {
        const auto mode = message.value("mode", nlohmann::json());
        if (!mode.is_string() || mode.get<std::string>().empty()) {
            ack(req, false, "bad mode", std::nullopt);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            radio_.mode = mode.get<std::string>();
        }
        ack(req, true, std::nullopt, std::nullopt);
        sendState();
    } else if (op == "set_param") {
        const std::string name = textOf(message, "param");
        {
            std::lock_guard lock(mutex_);
            // An unknown name is added, so a later get_param finds it.
            radio_.params[name] = paramText(message.value("value", nlohmann::json()));
        }
        ack(req, true, std::nullopt, std::nullopt);
    }
}

void RadioInterfacePeer::ack(const nlohmann::json& req, bool ok, const std::optional<std::string>& err,
                             const std::optional<std::string>& data) {
    nlohmann::json message{{"kind", "radio"}, {"op", "ack"}, {"req", req}, {"ok", ok}};
    // "err" and "data" are left out when there is nothing to say, not sent as null.
    if (err) message["err"] = *err;
    if (data) message["data"] = *data;
    sendMessage(message);
}

// ---- what arrived

std::vector<RadioInterfacePeer::Received> RadioInterfacePeer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<RadioInterfacePeer::Received> RadioInterfacePeer::receivedOp(const std::string& op) const {
    std::vector<Received> out;
    // Filters a copy, so the lock is not held meanwhile and messages can go on arriving.
    for (auto& r : received())
        if (r.message.value("op", nlohmann::json()) == op) out.push_back(r);
    return out;
}

size_t RadioInterfacePeer::receivedCount() const {
    std::lock_guard lock(mutex_);
    return received_.size();
}

void RadioInterfacePeer::clearReceived() {
    std::lock_guard lock(mutex_);
    received_.clear();
}

bool RadioInterfacePeer::waitUntil(const std::function<bool(const std::vector<Received>&)>& done,
                                   std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate runs under the mutex, so it must judge by the list it is given and not call
    // received() or receivedCount(). It is tried at once, after each wake-up and a last time at
    // the timeout.
    return changed_.wait_for(lock, timeout, [&] { return done(received_); });
}

}  // namespace ptt::test
