// Location sharing end to end: the real view model and voice service on a
// KZV21 test server on loopback, the location service wired as the root
// view wires it, a scripted position source and the send tick on the manual
// clock. Another station of the group sends positions through the real
// receive path.
#include <gtest/gtest.h>

#include <QLocale>

#include <charconv>
#include <clocale>
#include <random>

#include "Location/ScriptedPositionSource.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"
#include "Radio/RadioTestSupport.h"
#include "Veltrano/Location/LocationService.h"
#include "Veltrano/Location/LocationWiring.h"
#include "Veltrano/App/Adapters/PTTVoiceService.h"
#include "Veltrano/support/ViewModelFixture.h"
#include "support/KZV21TestPeer.h"
#include "support/VoiceStation.h"
#include "support/qt/PumpWithQtEvents.h"

using namespace ptt;
using namespace ptt::test;
using namespace ptt::location;
using namespace std::chrono_literals;

namespace {

// Locale-free, as the texts are written.
double readNumber(const std::string& text) {
    double value = 0;
    // from_chars ignores the locale; strtod under a comma-decimal one would stop at the point and
    // read 31.23 as 31. Text that can't be read leaves the value at 0.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

class LocationEndToEnd : public ViewModelFixture {
protected:
    // The station is built from this runtime in its own initializer, so the runtime has to be
    // declared before it and is also destroyed after it.
    SimulatedRuntime simulated;
    KZV21TestPeer voiceServer;
    std::unique_ptr<VoiceStation> station = std::make_unique<VoiceStation>(simulated);
    std::shared_ptr<PTTVoiceService> realVoice;
    std::shared_ptr<ScriptedPositionSource> source = std::make_shared<ScriptedPositionSource>();
    std::unique_ptr<UserDefaults> store;
    std::unique_ptr<LocationService> service;
    // Default-constructed, so it holds the default locale in force when the fixture is created,
    // before SetUp() changes it.
    QLocale previousLocale;

    void SetUp() override {
        // A comma-decimal locale must not reach the texts on the link.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // setlocale() changes nothing where de_DE.UTF-8 isn't installed; then only the Qt default
        // is German.
        std::setlocale(LC_ALL, "de_DE.UTF-8");
        realVoice = std::make_shared<PTTVoiceService>(Runtime::system(), station->service);
        AppServices s = services();
        s.voice = realVoice;
        vm = std::make_unique<PTTViewModel>(s);
        ASSERT_TRUE(pumpUntil([&] { return vm->isStartupFinished(); }));
        PTTViewModelTestAccess::setStation(*vm, QStringLiteral("BG5ME"), 7);
        callWhilePumping(simulated, [&] { station->service->connect(configFor(voiceServer, "BG5ME", 7)); });
        ASSERT_TRUE(pump([&] { return vm->isConnected(); }));
        store = std::make_unique<UserDefaults>(paths.settingsFile);
        startService();
    }
    void TearDown() override {
        // The service is wired to the view model, so it goes first.
        service.reset();
        vm.reset();
        QLocale::setDefault(previousLocale);
        std::setlocale(LC_ALL, "C");
    }
    void startService() {
        // Needs the view model and the store to exist. The restart test calls this again, and the
        // new service has to be wired like the first.
        service = std::make_unique<LocationService>(clock, source, *store);
        wireLocation(*vm, *service);
    }

    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        return pumpWithQtEvents(simulated, done, limit);
    }
    // The condition never holds, so this runs for its full 150 ms. That gives an unwanted text
    // time to arrive before a test checks that none did.
    void settle() { pump([] { return false; }, 150ms); }
    std::vector<std::string> sentTexts() const {
        std::vector<std::string> texts;
        for (const auto& r : voiceServer.receivedOfType(kzv21::kText)) {
            // The server also receives the other stations' texts, which must not count as sent by
            // the app.
            if (r.datagram->stationKey() != "BG5ME-7") continue;
            texts.emplace_back(r.datagram->payload.begin(), r.datagram->payload.end());
        }
        return texts;
    }
    std::unique_ptr<VoiceStation> otherStation(const std::string& callSign, int64_t ssid) {
        auto other = std::make_unique<VoiceStation>(simulated);
        callWhilePumping(simulated, [&] { other->service->connect(configFor(voiceServer, callSign, ssid)); });
        // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
        // function that has to return one. The wait makes sure the server knows the station before
        // a test sends through it.
        EXPECT_TRUE(pump([&] { return voiceServer.clientOf(callSign + "-" + std::to_string(ssid)).has_value(); }));
        return other;
    }
};

TEST_F(LocationEndToEnd, TheOwnPositionGoesOutEveryThreeSecondsOnlyWhileSharingInTheForegroundAndConnected) {
    source->authorize(LocationAuthorization::authorizedWhenInUse);
    ASSERT_TRUE(service->isLocating());
    // The sent numbers are not the delivered ones: latitude becomes 31.230416 - 0.001942 =
    // 31.228474 and longitude 121.473701 + 0.004523 = 121.478224. They are written with a decimal
    // point, which the German locale must not turn into a comma.
    source->deliver(31.230416, 121.473701);
    const std::string expected = "[loc]31.228474,121.478224";

    // One millisecond short of the tick; the missing one is added below to pin the boundary.
    clock->advance(2999ms);
    settle();
    EXPECT_TRUE(sentTexts().empty());
    clock->advance(1ms);
    ASSERT_TRUE(pump([&] { return sentTexts().size() == 1; }));
    EXPECT_EQ(sentTexts()[0], expected);
    clock->advance(3000ms);
    ASSERT_TRUE(pump([&] { return sentTexts().size() == 2; }));
    EXPECT_EQ(sentTexts()[1], expected);

    // Sharing off: the tick keeps nothing going out.
    service->mutableSettings().locationShareEnabled = false;
    // Three whole ticks pass; without the switch the count would reach 5.
    clock->advance(9000ms);
    settle();
    EXPECT_EQ(sentTexts().size(), 2u);
    service->mutableSettings().locationShareEnabled = true;

    // The background stops locating; the foreground starts the tick anew.
    service->appDidEnterBackground();
    clock->advance(9000ms);
    settle();
    EXPECT_EQ(sentTexts().size(), 2u);
    service->appWillEnterForeground();
    // A full three seconds after the return brings exactly one text: the ticks missed in the
    // background aren't made up.
    clock->advance(3000ms);
    ASSERT_TRUE(pump([&] { return sentTexts().size() == 3; }));

    // The link down: the tick skips quietly, with no error for the user.
    callWhilePumping(simulated, [&] { station->service->disconnect(); });
    ASSERT_TRUE(pump([&] { return !vm->isConnected(); }));
    const size_t before = sentTexts().size();
    clock->advance(9000ms);
    settle();
    EXPECT_EQ(sentTexts().size(), before);
    EXPECT_FALSE(vm->errorMessage());
}

TEST_F(LocationEndToEnd, APeerPositionMakesThePeerWithATrackAndSettingsSurviveARestart) {
    auto other = otherStation("BG7ABC", 1);
    other->service->sendText("[loc]39.915,116.404");
    ASSERT_TRUE(pump([&] { return service->peers().contains("BG7ABC-1"); }));
    // Refers into the service's peers, so it must not be used after the service is reset below.
    const auto& peer = service->peers().at("BG7ABC-1");
    // A received position is kept exactly as written, without the shift the app's own position
    // gets on sending.
    EXPECT_EQ(peer.latitude, 39.915);
    EXPECT_EQ(peer.longitude, 116.404);
    ASSERT_NE(service->getTrack("BG7ABC-1"), nullptr);
    EXPECT_EQ(service->getTrack("BG7ABC-1")->pointCount(), 1);
    // Received texts are positions, not chat.
    EXPECT_TRUE(vm->textMessages().empty());

    service->mutableSettings().filterMinutes = 15;
    service->mutableSettings().locationShareEnabled = false;
    service->saveSettings();
    service.reset();
    // The settings are written out and reopened from the same file, so the values checked below
    // come from there and not from memory.
    store->sync();
    store = std::make_unique<UserDefaults>(paths.settingsFile);
    startService();
    EXPECT_EQ(service->settings().filterMinutes, 15);
    EXPECT_FALSE(service->settings().locationShareEnabled);
}

// Random position texts, well-formed and broken, through the real receive
// path: a text is taken exactly when it is two finite numbers on the globe,
// and then with the values written. Each text is followed by a marker
// position, so the test knows the text before it has been handled.
TEST_F(LocationEndToEnd, RandomPositionTextsAreTakenExactlyWhenValid) {
    auto other = otherStation("BG7ABC", 1);
    std::mt19937 rng(4711);
    auto pick = [&](std::initializer_list<const char*> list) {
        return std::string(list.begin()[std::uniform_int_distribution<size_t>(0, list.size() - 1)(rng)]);
    };
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    auto number = [&](double limit) {
        // Writes zero to nine decimals. Rounding can reach the limit itself, as 89.7 with no
        // decimals becomes 90, which is still valid.
        return formatFixed(unit(rng) * limit, std::uniform_int_distribution<int>(0, 9)(rng));
    };
    int marker = 0;
    for (int i = 0; i < 150; ++i) {
        std::string text;
        std::optional<std::pair<double, double>> valid;
        const int kind = std::uniform_int_distribution<int>(0, 5)(rng);
        if (kind <= 1) {
            const std::string lat = number(90), lon = number(180);
            text = "[loc]" + lat + "," + lon;
            // Read back from the text, because rounding has already changed the random value:
            // 12.3456 with one decimal is sent as 12.3.
            valid = std::pair{readNumber(lat), readNumber(lon)};
        } else if (kind == 2) {
            text = "[loc]" + pick({"nan", "inf", "-inf", "1e999", "0x10", "", " 1", "1e", "+-1"}) + "," + number(180);
        } else if (kind == 3) {
            text = "[loc]" + pick({"90.0001", "-91", "1e3"}) + "," + number(180);
            if (rng() % 2) text = "[loc]" + number(90) + "," + pick({"180.5", "-181", "360"});
        } else if (kind == 4) {
            // Both numbers are good here and only the separator is wrong; even a blank after the
            // comma makes the text invalid.
            text = "[loc]" + number(90) + pick({";", ",1,", ", ", ",,x", "，"}) + number(180);
        } else {
            text = "[loc]";
            const int n = std::uniform_int_distribution<int>(0, 20)(rng);
            for (int k = 0; k < n; ++k) text += static_cast<char>(std::uniform_int_distribution<int>(1, 255)(rng));
        }
        if (text == "[loc]0,0") valid = std::pair{0.0, 0.0};
        std::vector<std::pair<double, double>> taken;
        const auto connection = QObject::connect(service.get(), &LocationService::peerUpdated, [&] {
            const auto& p = service->peers().at("BG7ABC-1");
            // The values are copied at each signal, because the marker soon overwrites the peer's
            // position.
            taken.emplace_back(p.latitude, p.longitude);
        });
        other->service->sendText(text);
        ++marker;
        // Markers run from 1 to 150, so they stay within the longitude limit of 180 and differ
        // from round to round.
        const std::string markerText = "[loc]0.5," + std::to_string(marker);
        other->service->sendText(markerText);
        ASSERT_TRUE(pump([&] {
            const auto it = service->peers().find("BG7ABC-1");
            return it != service->peers().end() && it->second.longitude == marker;
        })) << text;
        // The list ends with this round, so the lambda that refers to it has to be disconnected
        // first.
        QObject::disconnect(connection);
        // A valid text gives two updates, its own and the marker's; a refused one leaves just the
        // marker's. The text is sent before its marker, so the first of two entries is the one
        // under test.
        ASSERT_EQ(taken.size(), valid ? 2u : 1u) << text;
        if (valid) {
            EXPECT_EQ(taken[0], *valid) << text;
        }
    }
}

}  // namespace
