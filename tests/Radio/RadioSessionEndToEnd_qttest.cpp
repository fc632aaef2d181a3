// The radio-control session end to end: the real view model and voice
// service on a KZV21 test server on loopback, with the radio-interface
// peer as another station of the group. The session's timers run on the
// manual clock; the voice service on a simulated runtime pumped here, so
// datagrams flow on real sockets while the 1.0 s and 2.0 s rules are
// checked in simulated time.
#include <gtest/gtest.h>

#include <QProcess>

#include <fstream>
#include <malloc.h>
#include <random>

#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"
#include "Radio/RadioTestSupport.h"
#include "Radio/RadioVoiceServerFixture.h"
#include "Veltrano/App/Adapters/PTTVoiceService.h"
#include "Veltrano/support/ViewModelFixture.h"
#include "support/KZV21TestPeer.h"
#include "support/RadioInterfacePeer.h"
#include "support/VoiceStation.h"

using namespace ptt;
using namespace ptt::test;
using namespace std::chrono_literals;
using State = YaesuViewModel::ConnectionState;
using nlohmann::json;

namespace {

class RadioEndToEnd : public RadioVoiceServerFixture {
protected:
    explicit RadioEndToEnd(bool keepRecords = true) : RadioVoiceServerFixture(keepRecords) {}

    std::unique_ptr<YaesuViewModel> session;

    void SetUp() override {
        startOnVoiceServer();
        session = std::make_unique<YaesuViewModel>();
    }
    void TearDown() override {
        session.reset();
        vm.reset();
    }

    // The texts the voice server got from the app's station, as objects.
    std::vector<QJsonObject> appTexts() const {
        std::vector<std::string> texts;
        for (const auto& r : voiceServer.receivedOfType(kzv21::kText)) {
            if (r.datagram->stationKey() != "BG5ME-7") continue;
            texts.emplace_back(r.datagram->payload.begin(), r.datagram->payload.end());
        }
        return radioMessages(texts);
    }
    bool serverKnows(const std::string& key) {
        return pump([&] { return voiceServer.clientOf(key).has_value(); });
    }
    // Whether the voice server has had a state of `radio` at this frequency.
    bool serverHasState(const RadioInterfacePeer& radio, int64_t hz) const {
        for (const auto& r : voiceServer.receivedOfType(kzv21::kText)) {
            if (r.datagram->stationKey() != radio.stationKey()) continue;
            const std::string text(r.datagram->payload.begin(), r.datagram->payload.end());
            for (const QJsonObject& m : radioMessages({text}))
                if (m.value("op").toString() == "state" && m.value("hz").toInteger() == hz) return true;
        }
        return false;
    }
    // The radio's messages are handled in order: once a marker state with
    // this S-meter value has shown, everything sent before it has been read.
    // The session reads them in batches and announces a property once a
    // batch, with its last value: the marker goes only once the radio has
    // nothing more to say unasked (its answers are in at the server), or an
    // answer right after it in the same batch would hide it.
    void settleAfter(RadioInterfacePeer& radio, int64_t marker) {
        bool seen = false;
        const auto connection = QObject::connect(session.get(), &YaesuViewModel::sMeterChanged, [&] {
            if (session->sMeter() == marker) seen = true;
        });
        radio.sendMessage({{"kind", "radio"}, {"op", "state"}, {"smeter", marker}});
        const bool handled = pump([&] { return seen; });
        QObject::disconnect(connection);
        ASSERT_TRUE(handled) << marker;
    }
};

TEST_F(RadioEndToEnd, AgainstTheVoiceServerTheSessionAnnouncesReadsAndGivesTheCodecBack) {
    ASSERT_EQ(vm->txCodec(), AudioCodec::g711);
    session->attach(vm.get());
    ASSERT_TRUE(pump([&] { return appTexts().size() == 1; }));
    EXPECT_EQ(appTexts()[0], (QJsonObject{{"kind", "radio"}, {"op", "app_active"}}));
    EXPECT_EQ(station->service->txCodec(), AudioCodec::opus);
    EXPECT_EQ(defaults().string("ptt_tx_codec"), "opus");

    clock->advance(999ms);
    pump([] { return false; }, 200ms);
    EXPECT_EQ(appTexts().size(), 1u);
    clock->advance(1ms);
    ASSERT_TRUE(pump([&] { return appTexts().size() == 9; }));
    auto texts = appTexts();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(texts[static_cast<size_t>(i) + 1],
                  (QJsonObject{{"kind", "radio"}, {"op", "get_param"}, {"req", QString("y%1").arg(i + 1)},
                               {"param", YaesuViewModel::paramNames()[i]}}));
    }

    clock->advance(999ms);
    pump([] { return false; }, 200ms);
    EXPECT_EQ(appTexts().size(), 9u);
    clock->advance(1ms);  // 2.0 s
    ASSERT_TRUE(pump([&] { return appTexts().size() == 10; }));
    clock->advance(2s);  // 4.0 s
    ASSERT_TRUE(pump([&] { return appTexts().size() == 11; }));
    EXPECT_EQ(opsOf(appTexts()).back(), "app_active");
    EXPECT_FALSE(appTexts().back().contains("req"));

    session->detach();
    ASSERT_TRUE(pump([&] { return appTexts().size() == 12; }));
    EXPECT_EQ(appTexts().back(), (QJsonObject{{"kind", "radio"}, {"op", "app_inactive"}}));
    EXPECT_EQ(station->service->txCodec(), AudioCodec::g711);
    EXPECT_EQ(defaults().string("ptt_tx_codec"), "g711");
    clock->advance(10s);
    pump([] { return false; }, 200ms);
    EXPECT_EQ(appTexts().size(), 12u);
}

TEST_F(RadioEndToEnd, TheMirrorFollowsTheRadioInterface) {
    RadioInterfacePeer radio({.serverPort = voiceServer.port()});
    ASSERT_TRUE(serverKnows(radio.stationKey()));
    RadioInterfacePeer::Radio rig;
    rig.hz = 7074000;
    rig.mode = "USB";
    rig.bandwidthHz = 3000;
    rig.tx = true;
    rig.sMeter = 7;
    rig.powerPct = 80;
    rig.swr = 1.3;
    rig.params = {{"power", "+40"}, {"agc", "slow"}, {"dnr", "TRUE"},  {"dnr_level", "3"},
                  {"nb", "true"},   {"preamp", "ipo"}, {"comp", "1"}, {"comp_level", "40.0"}};
    radio.setRadio(rig);
    session->setDnrOn(true);
    session->setCompOn(true);

    // Announced, greeted, and the state copied.
    session->attach(vm.get());
    ASSERT_TRUE(pump([&] { return session->connection() == State::connected && session->frequencyHz() == 7074000; }));
    EXPECT_EQ(session->radioStation(), "RADIO-9");
    EXPECT_EQ(session->radioModel(), "FTDX10");
    EXPECT_EQ(session->radioFreqRangeHz(), std::make_pair(uint64_t{30000}, uint64_t{75000000}));
    EXPECT_EQ(session->mode(), "USB");
    EXPECT_EQ(session->bandwidthHz(), 3000);
    EXPECT_TRUE(session->isTransmitting());
    EXPECT_EQ(session->sMeter(), 7);
    EXPECT_EQ(session->powerWatt(), 80);
    EXPECT_DOUBLE_EQ(session->swr(), 1.3);

    // The eight reads, answered in the radio's own words.
    clock->advance(1s);
    ASSERT_TRUE(pump([&] { return radio.receivedOp("get_param").size() == 8 && session->pendingGetParamCount() == 0; }));
    EXPECT_EQ(session->powerWatt(), 40);
    EXPECT_EQ(session->agcMode(), "SLOW");
    EXPECT_FALSE(session->dnrOn());
    EXPECT_EQ(session->dnrLevel(), 3);
    EXPECT_TRUE(session->nbOn());
    EXPECT_EQ(session->preamp(), "IPO");
    EXPECT_FALSE(session->compOn());
    EXPECT_EQ(session->compLevel(), 50);  // "40.0" is no integer

    // A tuning request reaches the radio, which reports back.
    session->setFrequency(14074000);
    ASSERT_TRUE(pump([&] { return radio.radio().hz == 14074000 && serverHasState(radio, 14074000); }));
    settleAfter(radio, 1);
    EXPECT_EQ(session->frequencyHz(), 14074000u);
    EXPECT_FALSE(session->hasLastError());

    // A negative frequency and an empty mode change nothing; texts that are
    // not exactly radio-control texts are not read.
    radio.sendMessage({{"kind", "radio"}, {"op", "state"}, {"hz", -5}, {"mode", ""}});
    radio.sendText(R"([JSON]{"kind":"radio","op":"state","hz":1000000,"mode":"AM"})");
    radio.sendText(R"( [json]{"kind":"radio","op":"state","hz":1000000,"mode":"AM"})");
    settleAfter(radio, 2);
    EXPECT_EQ(session->frequencyHz(), 14074000u);
    EXPECT_EQ(session->mode(), "USB");

    // A refused request shows the radio's error; the optimistic mode stays.
    radio.failRequests("set_mode", "模式不支持");
    session->setMode("FM");
    ASSERT_TRUE(pump([&] { return session->hasLastError(); }));
    EXPECT_EQ(session->lastError(), QStringLiteral("模式不支持"));
    EXPECT_EQ(session->mode(), "FM");

    // Once bound, another interface's state is not heard.
    RadioInterfacePeer other({.serverPort = voiceServer.port(), .callSign = "OTHER", .ssid = 3});
    ASSERT_TRUE(serverKnows(other.stationKey()));
    RadioInterfacePeer::Radio otherRig;
    otherRig.hz = 3573000;
    other.setRadio(otherRig);
    other.sendState();
    // Relayed before the marker, so read before it.
    ASSERT_TRUE(pump([&] {
        for (const auto& r : voiceServer.receivedOfType(kzv21::kText))
            if (r.datagram->stationKey() == "OTHER-3") return true;
        return false;
    }));
    settleAfter(radio, 3);
    EXPECT_EQ(session->frequencyHz(), 14074000u);
    EXPECT_EQ(session->radioStation(), "RADIO-9");

    // Ids wrap at 2^32, and the answer to "y0" still finds its request.
    YaesuViewModelTestAccess::setRequestCounter(*session, 4294967295u);
    rig = radio.radio();
    rig.params["power"] = "55";
    radio.setRadio(rig);
    session->getParam("power");
    ASSERT_TRUE(pump([&] { return session->powerWatt() == 55; }));
    EXPECT_EQ(radio.receivedOp("get_param").back().message.value("req", ""), "y0");
    EXPECT_EQ(session->pendingGetParamCount(), 0u);
}

TEST_F(RadioEndToEnd, AMisbehavingRadioInterfaceChangesOnlyWhatItSaysProperly) {
    RadioInterfacePeer radio({.serverPort = voiceServer.port(), .behaviour = RadioInterfacePeer::Behaviour::wrongTypes});
    ASSERT_TRUE(serverKnows(radio.stationKey()));
    session->attach(vm.get());
    // Every key of its hello and state is of the wrong type: connected, nothing copied.
    ASSERT_TRUE(pump([&] { return session->connection() == State::connected && radio.receivedCount() >= 1; }));
    clock->advance(1s);
    ASSERT_TRUE(pump([&] { return radio.receivedOp("get_param").size() == 8; }));
    settleAfter(radio, 4);
    EXPECT_EQ(session->radioModel(), "—");
    EXPECT_EQ(session->frequencyHz(), 14270000u);
    EXPECT_EQ(session->mode(), "USB");
    EXPECT_FALSE(session->isTransmitting());
    EXPECT_EQ(session->powerWatt(), 50);
    EXPECT_EQ(session->bandwidthHz(), 2400);
    EXPECT_DOUBLE_EQ(session->swr(), 1.0);

    // A flood of states is read to the last one.
    radio.setBehaviour(RadioInterfacePeer::Behaviour::flood);
    auto rig = radio.radio();
    rig.hz = 28074000;
    radio.setRadio(rig);
    clock->advance(1s);  // the next announcement
    ASSERT_TRUE(pump([&] { return session->frequencyHz() == 28074000; }));

    // A silent one is simply not heard; the session stays as it was.
    radio.setBehaviour(RadioInterfacePeer::Behaviour::silent);
    const size_t before = radio.receivedCount();
    clock->advance(4s);
    ASSERT_TRUE(pump([&] { return radio.receivedCount() >= before + 2; }));
    EXPECT_EQ(session->connection(), State::connected);
}

// The heap the process has in use, in kB (every arena).
long heapInUseKilobytes() { return static_cast<long>(mallinfo2().uordblks / 1024); }

// What the kernel says the process holds in memory, in kB.
long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
}

// Counts log lines and keeps none: the storm below logs a line for most texts.
class CountingSink final : public LogSink {
public:
    void write(const LogEntry&) override { ++count; }
    std::atomic<uint64_t> count{0};
};

// Malformed radio-control texts of many shapes, from a seeded generator.
class MalformedRadioTexts {
public:
    explicit MalformedRadioTexts(uint32_t seed) : rng_(seed) {}

    std::string next() {
        json message{{"kind", "radio"}, {"op", pick({"hello", "state", "ack", "event", "get_param", "zz", ""})}};
        const char* keys[] = {"hz",  "mode", "bw",   "tx",   "smeter", "power_pct", "swr",  "req",       "ok",
                              "err", "data", "name", "detail", "radio_model", "radio_caps", "kind", "op", "param"};
        const int count = static_cast<int>(below(6));
        for (int i = 0; i < count; ++i) message[keys[below(std::size(keys))]] = anyValue(0);
        if (below(4) == 0) message["req"] = "y" + std::to_string(below(400));
        std::string text = "[json]" + message.dump();
        switch (below(8)) {
        case 0: text.resize(below(text.size() + 1)); break;                     // cut anywhere
        case 1:                                                                  // bytes changed
            for (int i = 0; i < 4 && text.size() > 6; ++i) text[6 + below(text.size() - 6)] = static_cast<char>(32 + below(95));
            break;
        case 2: text = "[json]" + std::string(below(3000), '[') ; break;         // deep and unclosed
        case 3: text = "[json]{\"kind\":\"radio\",\"op\":\"state\",\"hz\":" + std::to_string(below(1000)) + "e" +
                       std::to_string(below(400)) + "}";
                break;
        case 4: if (below(10) == 0) text = pick({"[JSON]", " [json]", "[json "}) + text.substr(6); break;
        default: break;
        }
        return text;
    }

private:
    size_t below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    std::string pick(std::initializer_list<const char*> options) { return *(options.begin() + below(options.size())); }
    json anyValue(int depth) {
        switch (below(depth < 3 ? 12 : 9)) {
        case 0: return static_cast<int64_t>(rng_()) - 2147483648LL;
        case 1: return -static_cast<int64_t>(below(100));
        case 2: return std::uniform_real_distribution<double>(-1e20, 1e20)(rng_);
        case 3: return below(2) == 0;
        case 4: return nullptr;
        case 5: return std::string(below(8000), static_cast<char>('a' + below(26)));
        case 6: return pick({"true", "TRUE", "+40", "40.0", "", "slow", "\xe4\xb8\xad", "cat_timeout"});
        case 7: return 18446744073709551615ull;
        case 8: return 1.5;
        case 9: return json::array({anyValue(depth + 1), anyValue(depth + 1)});
        case 10: return json{{"modes", anyValue(depth + 1)}, {"freq_range_hz", anyValue(depth + 1)}};
        default: return json::array();
        }
    }
    std::mt19937 rng_;
};

// The voice server keeps no records here: they would grow with the storm.
class RadioStorm : public RadioEndToEnd {
protected:
    RadioStorm() : RadioEndToEnd(false) {}
};

TEST_F(RadioStorm, MalformedRadioTextsThroughTheReceivePathNeitherCrashNorGrowMemory) {
    auto sink = std::make_shared<CountingSink>();
    struct Restore {
        std::shared_ptr<LogSink> previous;
        ~Restore() { LogRouter::setSink(previous); }
    } restore{LogRouter::setSink(sink)};
    RadioInterfacePeer radio({.serverPort = voiceServer.port(), .behaviour = RadioInterfacePeer::Behaviour::silent});
    ASSERT_TRUE(serverKnows(radio.stationKey()));
    session->attach(vm.get());
    radio.sendHello();
    ASSERT_TRUE(pump([&] { return session->radioStation() == "RADIO-9"; }));

    MalformedRadioTexts texts(20261214);
    // Sent in batches that the receive path takes in before the next.
    const auto storm = [&](int total) {
        for (int sent = 0; sent < total; sent += 25) {
            const uint64_t before = station->datagrams->received.load();
            for (int i = 0; i < 25; ++i) radio.sendText(texts.next());
            // A few reads, so that answers find requests now and then.
            session->getParam("power");
            pump([&] { return station->datagrams->received.load() >= before + 25; }, 2s);
            // The radio's records would grow with the storm.
            radio.clearReceived();
        }
        pump([] { return false; }, 50ms);
    };
    storm(1500);  // settles the allocator and Qt's caches
    const long settledResident = residentKilobytes();
    const long settledHeap = heapInUseKilobytes();
    storm(4500);
    const long resident = residentKilobytes();
    const long heap = heapInUseKilobytes();


    EXPECT_GT(sink->count.load(), 100u);
    EXPECT_LE(session->pendingGetParamCount(), YaesuViewModel::maxPendingGetParam);
    EXPECT_LE(vm->textMessages().size(), static_cast<size_t>(PTTViewModel::maxTextMessageCount));
    // A copy of each text kept anywhere would be megabytes.
    EXPECT_LT(heap - settledHeap, 1024) << "heap " << settledHeap << " kB -> " << heap << " kB";
    EXPECT_LT(resident - settledResident, 3 * 1024) << "resident " << settledResident << " kB -> " << resident << " kB";

    // Still listening, still the same radio.
    radio.sendMessage({{"kind", "radio"}, {"op", "state"}, {"hz", 50313000}, {"smeter", 1}});
    ASSERT_TRUE(pump([&] { return session->frequencyHz() == 50313000; }));
    EXPECT_EQ(session->radioStation(), "RADIO-9");
}

// The peer as a program of its own answers like the library class.
TEST_F(RadioEndToEnd, TheRadioPeerProgramAnswersThePanel) {
    QProcess program;
    program.start(RADIO_PEER_PROGRAM, {"--voice-port", QString::number(voiceServer.port()), "--callsign", "RIG",
                                       "--ssid", "4"});
    ASSERT_TRUE(program.waitForStarted());
    ASSERT_TRUE(serverKnows("RIG-4"));
    session->attach(vm.get());
    ASSERT_TRUE(pump([&] { return session->connection() == State::connected && session->radioModel() == "FTDX10"; }));
    EXPECT_EQ(session->radioStation(), "RIG-4");
    // The program tunes and reports its new frequency to the group.
    session->setFrequency(18100000);
    ASSERT_TRUE(pump([&] {
        for (const auto& r : voiceServer.receivedOfType(kzv21::kText)) {
            const std::string text(r.datagram->payload.begin(), r.datagram->payload.end());
            if (r.datagram->stationKey() == "RIG-4" && text.find("\"hz\":18100000") != std::string::npos) return true;
        }
        return false;
    }));
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(5000));
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(program.readAllStandardOutput().contains("Radio interface RIG-4"));
}

}  // namespace
