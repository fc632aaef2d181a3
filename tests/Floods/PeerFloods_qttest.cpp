// Floods from peers through the real receive path: the view model and the
// voice service on a KZV21 test server on loopback, the location service
// wired as the app wires it with the map tab's lists over it, the history
// list over the texts and the radio session attached. Frames pass on the
// manual clock while the events are pumped. What is checked is boundedness
// (caps, drops counted, rows changed rather than the list reset, notices at
// most once a frame), never timing.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <functional>
#include <string>

#include "PTTInfra/Runtime/SimulatedRuntime.h"
#include "Radio/RadioTestSupport.h"
#include "Veltrano/App/Adapters/PTTVoiceService.h"
#include "Veltrano/Location/LocationService.h"
#include "Veltrano/Location/LocationWiring.h"
#include "Veltrano/Map/MapTabModel.h"
#include "Veltrano/Radio/YaesuViewModel.h"
#include "Veltrano/Seams/FrameGate.h"
#include "Veltrano/Voice/VoiceHistoryModel.h"
#include "Veltrano/support/ViewModelFixture.h"
#include "Location/ScriptedPositionSource.h"
#include "support/KZV21TestCodec.h"
#include "support/KZV21TestPeer.h"
#include "support/VoiceStation.h"
#include "support/qt/PumpWithQtEvents.h"

using namespace ptt;
using namespace ptt::test;
using namespace ptt::location;
using namespace std::chrono_literals;

namespace {

class PeerFloods : public ViewModelFixture {
protected:
    SimulatedRuntime simulated;
    KZV21TestPeer voiceServer;
    std::unique_ptr<VoiceStation> station = std::make_unique<VoiceStation>(simulated);
    std::shared_ptr<PTTVoiceService> realVoice;
    std::unique_ptr<UserDefaults> store;
    std::unique_ptr<LocationService> location;
    std::unique_ptr<map::MapTabModel> mapTab;
    voice::VoiceHistoryModel historyList;
    std::unique_ptr<YaesuViewModel> radio;
    int frames = 0;

    void SetUp() override {
        realVoice = std::make_shared<PTTVoiceService>(Runtime::system(), station->service);
        AppServices s = services();
        s.voice = realVoice;
        vm = std::make_unique<PTTViewModel>(s);
        ASSERT_TRUE(pumpUntil([&] { return vm->isStartupFinished(); }));
        PTTViewModelTestAccess::setStation(*vm, QStringLiteral("BG5ME"), 7);
        callWhilePumping(simulated, [&] { station->service->connect(configFor(voiceServer, "BG5ME", 7)); });
        // Connected, and the server has heard the client on its own thread:
        // a flood sent to all before that would reach nobody.
        ASSERT_TRUE(pump([&] { return vm->isConnected() && !voiceServer.clients().empty(); }));
        store = std::make_unique<UserDefaults>(paths.settingsFile);
        location = std::make_unique<LocationService>(clock, std::make_shared<ScriptedPositionSource>(), *store);
        wireLocation(*vm, *location);
        mapTab = std::make_unique<map::MapTabModel>(*location, *store, clock, std::string("BG5ME-7"),
                                                    [](QUrl) -> QCoro::Task<map::LaunchOutcome> {
                                                        co_return map::LaunchOutcome{true, {}};
                                                    });
        // The voice tab's list follows the history as the screen wires it.
        QObject::connect(vm.get(), &PTTViewModel::textMessagesChanged, &historyList, [this] {
            historyList.setSources(vm->currentGroupCallHistory(), vm->currentGroupTextMessages());
        });
        radio = std::make_unique<YaesuViewModel>();
        radio->attach(vm.get());
    }
    void TearDown() override {
        radio.reset();
        mapTab.reset();
        location.reset();
        vm.reset();
    }

    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
        return pumpWithQtEvents(simulated, done, limit);
    }
    // Pumps with a frame of simulated time passing on each round.
    bool pumpFrames(const std::function<bool()>& done) {
        return pump([&] {
            clock->advance(FrameGate::defaultFrame);
            ++frames;
            return done();
        });
    }
};

struct Flood {
    const char* name;
    int count;
    // Sent in bursts of this many, a frame apart.
    int burst;
    // The i-th text's sender and content; the last text (count - 1) is the
    // marker the test waits for.
    std::function<std::pair<std::string, std::string>(int)> text;
    // Whether the marker has been handled; what else holds afterwards.
    std::function<bool()> shown;
    std::function<void()> check;
};

TEST_F(PeerFloods, FloodsStayBoundedAndReachTheScreensByTheRowsThatChanged) {
    int frequencyBefore = 0;
    QSignalSpy frequencyNotices(radio.get(), &YaesuViewModel::frequencyHzChanged);
    const Flood floods[] = {
        {"texts from one station", 3000, 100,
         [](int i) { return std::pair{std::string("BG1AA"), "m" + std::to_string(i)}; },
         [&] {
             return !vm->textMessages().empty() && vm->textMessages().front().content() == "m2999" &&
                    historyList.count() == static_cast<int>(vm->currentGroupTextMessages().size());
         },
         [&] {
             EXPECT_EQ(vm->textMessages().size(), static_cast<size_t>(HistoryModel::maxTextMessageCount));
             EXPECT_EQ(historyList.count(), HistoryModel::maxTextMessageCount);
         }},
        {"positions of made-up stations", 2500, 100,
         [](int i) { return std::pair{"S" + std::to_string(i), std::string("[loc]30.1,120.1")}; },
         [&] { return location->peers().contains("S2499-1"); },
         [&] {
             // Datagrams may be lost on a loaded machine: the cap holds
             // whatever number of stations got through.
             EXPECT_LE(location->peers().size(), LocationService::kMaxPeers);
             if (location->forgottenPeers() > 0) {
                 EXPECT_EQ(location->peers().size(), LocationService::kMaxPeers);
             }
             for (const auto& [key, track] : location->tracks()) EXPECT_LE(track->heldSlots(), 2u) << key;
         }},
        {"radio state texts", 5000, 5000,
         [](int i) {
             return std::pair{std::string("RADIO"), R"([json]{"kind":"radio","op":"state","hz":)" +
                                                        std::to_string(14000000 + i) + R"(,"smeter":)" +
                                                        std::to_string(i % 16) + "}"};
         },
         [&] { return radio->frequencyHz() == 14004999u; },
         [&] {
             EXPECT_EQ(radio->connection(), YaesuViewModel::ConnectionState::connected);
             EXPECT_LT(frequencyNotices.count() - frequencyBefore, 2500);
         }},
    };
    QSignalSpy historyResets(&historyList, &QAbstractItemModel::modelReset);
    QSignalSpy pinResets(mapTab->pinModel(), &QAbstractItemModel::modelReset);
    QSignalSpy tagResets(mapTab->tagModel(), &QAbstractItemModel::modelReset);
    QSignalSpy textNotices(vm.get(), &PTTViewModel::textMessagesChanged);
    QSignalSpy peerNotices(location.get(), &LocationService::peersChanged);
    QSignalSpy batches(radio.get(), &YaesuViewModel::batchAnnounced);

    for (const Flood& flood : floods) {
        SCOPED_TRACE(flood.name);
        frames = 0;
        const int textNoticesBefore = static_cast<int>(textNotices.count());
        const int peerNoticesBefore = static_cast<int>(peerNotices.count());
        frequencyBefore = static_cast<int>(frequencyNotices.count());
        const uint64_t mapRefreshesBefore = mapTab->refreshCount();
        const auto [lastSender, lastText] = flood.text(flood.count - 1);
        for (int i = 0; i < flood.count; ++i) {
            const auto [sender, text] = flood.text(i);
            voiceServer.sendToAll(kzv21::text(sender, 1, text));
            if (i % flood.burst == flood.burst - 1) {
                const int next = frames + 1;
                pumpFrames([&] { return frames >= next; });
            }
        }
        // Waits for the marker; datagrams may be lost on the way, so it is
        // sent again until it shows.
        ASSERT_TRUE(pumpFrames([&, &lastSender = lastSender, &lastText = lastText] {
            const bool shown = flood.shown();
            if (!shown && frames % 50 == 49) voiceServer.sendToAll(kzv21::text(lastSender, 1, lastText));
            return shown;
        }));
        // The last frame's notices go out.
        const int lastFrame = frames + 2;
        pumpFrames([&] { return frames >= lastFrame; });

        // Caps, and the lists changed row by row.
        EXPECT_LE(vm->textMessages().size(), static_cast<size_t>(HistoryModel::maxTextMessageCount));
        EXPECT_LE(location->peers().size(), LocationService::kMaxPeers);
        EXPECT_LE(mapTab->pinModel()->count(), static_cast<int>(LocationService::kMaxPeers) + 1);
        EXPECT_EQ(historyResets.count(), 0);
        EXPECT_EQ(pinResets.count(), 0);
        EXPECT_EQ(tagResets.count(), 0);
        // The screens hear at most once a frame (and once more at once).
        EXPECT_LE(textNotices.count() - textNoticesBefore, frames + 1);
        EXPECT_LE(peerNotices.count() - peerNoticesBefore, frames + 1);
        EXPECT_LE(static_cast<int>(mapTab->refreshCount() - mapRefreshesBefore), frames + 1);
        // Radio texts are read in batches, each property told once a batch.
        EXPECT_LE(frequencyNotices.count() - frequencyBefore, batches.count());
        flood.check();
    }
}

}  // namespace
